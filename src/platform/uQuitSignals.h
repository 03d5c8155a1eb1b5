#pragma once

class QCoreApplication;

// Ends the event loop of the application on SIGTERM, SIGINT and SIGHUP (the
// session ending or the user stopping the program), so that shutdown runs
// its steps instead of the process dying.
void InstallQuitSignalHandlers(QCoreApplication* application);
