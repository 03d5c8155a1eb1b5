#pragma once

#include <functional>

class QCoreApplication;

// SIGTERM, SIGINT and SIGHUP (the session ending, the user stopping the
// program) call aOnQuit on the main thread, from whichever event loop runs
// then (a modal dialog's too), so that shutdown runs its steps instead of the
// process dying.  Without aOnQuit the event loop is ended.
void InstallQuitSignalHandlers(QCoreApplication* application, std::function<void()> aOnQuit = nullptr);
// How many of those signals have arrived (also before any event loop ran).
int QuitSignalCount();
