#include "uEventDispatcher.h"

#include <QtGlobal>

#include <atomic>

namespace {

// Qt reads this when it gives a new thread its event dispatcher.
constexpr char cNoGlib[] = "QT_NO_GLIB";

std::atomic<bool> gSwitchedByUs{false};

} // namespace

void UseQtDispatcherInNewThreads() {
    if (qEnvironmentVariableIsSet(cNoGlib)) {
        return;
    }
    qputenv(cNoGlib, "1");
    gSwitchedByUs = true;
}

QProcessEnvironment EnvironmentForChildProcesses() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (gSwitchedByUs) {
        environment.remove(QString::fromLatin1(cNoGlib));
    }
    return environment;
}
