// Adds an account (by default the emulator's demo account, "demo" with the
// password "demo") to the accounts of a run against the emulator, so that
// the program that scripts/run.sh starts opens with it.  An account of that
// name that is there already is left as it is.
//
//   kavrin-demo-account [LOGIN PASSWORD]
//
// The settings folder is the program's ($XDG_CONFIG_HOME).

#include "uAccounts.h"
#include "uThreadEx.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kavrin File Manager"));
    const QStringList arguments = QCoreApplication::arguments();
    const QString login = arguments.value(1, QStringLiteral("demo"));
    const QString password = arguments.value(2, QStringLiteral("demo"));
    TAccounts* accounts = GetAccounts();
    if (!accounts->p_GetUserParams(login, 0)) {
        accounts->p_AddNewUser({login, password});
        accounts->p_SaveToINI();
        std::fprintf(stderr, "Account %s added\n", qPrintable(login));
    }
    // The sign-in the new account started is not waited for: the program
    // signs in itself.
    TWorkerRegistry::StopAndJoinAll();
    return 0;
}
