/*
 * Keeps the process's argument list behind a mutex and splits it into switches and paths.
 * SetArguments stores a copy, and each reader gets its own copy under the lock. A switch is '-' or
 * '/' followed by exactly one of three fixed names, with letter case ignored; anything else counts
 * as a path.
 */
#include "uCommandLine.h"

#include <QMutex>

namespace {

QMutex argumentsLock;
QStringList storedArguments;

const QStringList& knownSwitches() {
    static const QStringList names{QStringLiteral("MULTIINSTANCE"), QStringLiteral("qdvdebug"),
                                   QStringLiteral("cleanupupdate")};
    return names;
}

QString switchName(const QString& argument) {
    // At least two characters are required, so a lone "-" or "/" counts as a path.
    if (argument.size() < 2 || (argument[0] != QLatin1Char('-') && argument[0] != QLatin1Char('/'))) {
        return {};
    }
    return argument.mid(1);
}

} // namespace

namespace CommandLine {

void SetArguments(const QStringList& arguments) {
    QMutexLocker lock(&argumentsLock);
    storedArguments = arguments;
}

QStringList FullCommandLine() {
    QMutexLocker lock(&argumentsLock);
    return storedArguments;
}

QStringList Arguments() {
    // Drops the first element, the program path; an empty list gives an empty result.
    return FullCommandLine().mid(1);
}

bool IsKnownSwitchArgument(const QString& argument) {
    const QString name = switchName(argument);
    return !name.isEmpty() && knownSwitches().contains(name, Qt::CaseInsensitive);
}

bool FindCmdLineSwitch(const QString& name) {
    for (const QString& argument : Arguments()) {
        // Only names in knownSwitches can match, so "-other" is never found, even when present.
        if (IsKnownSwitchArgument(argument) && switchName(argument).compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QStringList PathArguments() {
    QStringList paths;
    for (const QString& argument : Arguments()) {
        if (!IsKnownSwitchArgument(argument)) {
            paths.append(argument);
        }
    }
    return paths;
}

} // namespace CommandLine
