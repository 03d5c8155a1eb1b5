#include "fMain.Menus.h"
#include "fMain.h"
#include "uCommandLine.h"
#include "uEventDispatcher.h"
#include "uInitDone.h"
#include "uQuitSignals.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    UseQtDispatcherInNewThreads();
    QApplication::setApplicationName(QStringLiteral("Kavrin File Manager"));
    QApplication::setApplicationVersion(QStringLiteral(KAVRIN_VERSION));
    CommandLine::SetArguments(QApplication::arguments());
    InstallQuitSignalHandlers(&application);

    int exitCode = 0;
    if (InitProgram()) {
        // Made hidden; shown once creation has finished.  Its first-run steps
        // run when the message loop takes them.
        ConnectMainFormDialogs();
        auto mainForm = std::make_unique<TMainForm>();
        mainForm->show();
        mainForm->activateWindow();
        exitCode = QApplication::exec();
        mainForm.reset();
        DisconnectMainFormDialogs();
    }
    DoneProgram();
    return exitCode;
}
