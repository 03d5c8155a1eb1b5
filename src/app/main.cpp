#include "JXV.LIB.Json.TimeZone.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uCommandLine.h"
#include "uEventDispatcher.h"
#include "uFileSizeSignal.h"
#include "uGlobalQDVLog.h"
#include "uInitDone.h"
#include "uKavrinApplication.h"
#include "uMemoryTuning.h"
#include "uOpenFileLimit.h"
#include "uProgramEnd.h"
#include "uSettings.h"
#include "uShared.Messages.h"

#include <QApplication>

#include <cstdio>
#include <memory>

namespace {

// A request to end the program (a signal, the session) closes the window
// without questions: Qt asks the windows to close before it quits.
class TQuitRequestWatch : public QObject {
public:
    explicit TQuitRequestWatch(TMainForm& aForm) : FForm(aForm) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit) {
            FForm.bEndSessionRequested = true;
        }
        return false;
    }

private:
    TMainForm& FForm;
};

// A start that cannot go on says why, on the terminal and on the screen.
void ReportStartFailure(const QString& aText) {
    std::fprintf(stderr, "%s\n", aText.toLocal8Bit().constData());
    s_ShowError(aText.toHtmlEscaped());
}

} // namespace

int main(int argc, char* argv[]) {
    IgnoreFileSizeSignal();
    KeepFreedBuffersForReuse();
    // Every running transfer holds sockets, files and threads (each with its
    // event loop's pipe): the desktop's soft limit of 1,024 is too little.
    OpenFileLimit::RaiseSoftToHard();
    TKavrinApplication application(argc, argv);
    UseQtDispatcherInNewThreads();
    PinLocalTimeZone();
    QApplication::setApplicationName(QStringLiteral("Kavrin File Manager"));
    QApplication::setApplicationVersion(QStringLiteral(KAVRIN_VERSION));
    CommandLine::SetArguments(QApplication::arguments());
    EndProgramOnSignals(&application);

    int exitCode = 0;
    if (InitProgram()) {
        // Made hidden; shown once creation has finished.  Its first-run steps
        // run when the message loop takes them.
        ConnectMainFormDialogs();
        auto mainForm = std::make_unique<TMainForm>();
        // Closed means ended, also while another top-level window is open.
        QObject::connect(mainForm.get(), &TMainForm::ClosingDone, &application, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        TQuitRequestWatch quitRequests(*mainForm);
        application.installEventFilter(&quitRequests);
        SetWindowToEnd(mainForm.get());
        if (!mainForm->bEndSessionRequested) {
            mainForm->show();
            mainForm->activateWindow();
        }
        exitCode = QApplication::exec();
        // Left by a signal or a quit request: the lists are saved and the
        // workers stopped all the same, without questions.
        mainForm->p_CloseWithoutQuestions();
        SetWindowToEnd(nullptr);
        application.removeEventFilter(&quitRequests);
        mainForm.reset();
        DisconnectMainFormDialogs();
    } else if (!InitProgramFailure().isEmpty()) {
        ReportStartFailure(InitProgramFailure());
        exitCode = 1;
    }
    DoneProgram();
    return exitCode;
}
