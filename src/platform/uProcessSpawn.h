#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starting another program that runs on without us.  The child is made with
// posix_spawn, which lends it this process's memory until it has started
// the program: nothing is copied, and no page of ours is left
// write-protected, as a fork leaves every one of them, for each thread to
// fault on at its next write (a long list, a download's buffers).  The
// child gets a session of its own and no descriptor of ours but standard
// input, output and error; it is reaped once it has ended, by the main
// thread's event loop.
namespace ProcessSpawn {
// The program is found along PATH unless it names a path; it runs in
// aWorkingDirectory when one is given, else in ours.  False when it could
// not be started (not found, not executable, no such folder); then no child
// is left.
bool StartDetached(const QString& aProgram, const QStringList& aArguments,
                   const QProcessEnvironment& aEnvironment, qint64* aPid = nullptr,
                   const QString& aWorkingDirectory = {});
// The command line (program first) that starts the program with the
// open-file limit this process was given, when it raised its own: a program
// written for the usual limit may hand a descriptor numbered past it to
// select().  The command line as it is when the limit was not raised;
// empty when the program is not found or not executable.  For starts that
// do not go through StartDetached.
QStringList WithInheritedFileLimit(const QString& aProgram, const QStringList& aArguments);
// The same for a program named by its path, with the path and the arguments
// as bytes, as the system has them: they reach the program unchanged,
// whatever their encoding.  Empty when the limit was raised and the program
// is not executable.
QList<QByteArray> WithInheritedFileLimit(const QByteArray& aProgramPath, const QList<QByteArray>& aArguments);
} // namespace ProcessSpawn
