#pragma once

#include <QStringList>

// The program's command line.  An argument is a switch only when it is "-"
// or "/" followed by a known switch name and nothing else (letter case
// ignored); any other argument is a path (on Linux "/" also starts every
// absolute path).
namespace CommandLine {

// Stored once by the program body before anything reads it.
void SetArguments(const QStringList& arguments);
// Every argument after the program's own path.
QStringList Arguments();
// The whole command line (program path first), for the single-instance hand-over.
QStringList FullCommandLine();

bool IsKnownSwitchArgument(const QString& argument);
bool FindCmdLineSwitch(const QString& name);
// The arguments that are not switches.
QStringList PathArguments();

} // namespace CommandLine
