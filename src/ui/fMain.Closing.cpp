// Closing the main window: the question, saving everything, stopping the
// workers and waiting for them with the event loop running, the action
// after all transfers are done (close, power off, suspend) and the end of
// the desktop session.
#include "fMain.h"
#include "fMain.Intake.h"
#include "uAccounts.h"
#include "uDownload.Auto.h"
#include "uDownload.Views.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.Closing.h"
#include "uLogind.h"
#include "uModalWindowsEnd.h"
#include "uQDVAnalyticsIntf.h"
#include "uQuestionBroker.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uShared.Messages.h"
#include "uUpload.Batch.h"

#include <QApplication>

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

namespace {

constexpr int cTextConfirmEnd = 45;
constexpr int cTextUploadRuns = 213;
constexpr int cTextCloseAnyway = 214;
constexpr int cTextAutoDownloadOn = 541;
constexpr int cTextBatchCommits = 616;
constexpr int cTextDownloadRuns = 617;

// The wait for the workers: passes of this pause, at most this many.
constexpr int cWaitPassMs = 10;
constexpr int cMaxWaitPasses = 1000;
// How long an ending session waits for the open dialogs to go.
constexpr int cModalEndWaitMs = 2000;

// Runs one save step; its failure is logged and the next step runs anyway.
template <class Step> void SaveStep(const char* aName, Step&& aStep) {
    try {
        aStep();
    } catch (const std::exception&) {
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("Closing: %1 not saved: %2")
                .arg(QLatin1String(aName), ExceptionMessage(std::current_exception())));
    }
}

void SaveLists() {
    SaveStep("upload lists", [] { CallMainFormHook(MainFormHooks().SaveUploadLists); });
    SaveStep("download list", [] { TuDownloadViews::DOWNW_ListViewSave(); });
}

} // namespace

void TMainForm::ConnectSessionEnd() {
    FClosingTimer = new QTimer(this);
    FClosingTimer->setObjectName(QStringLiteral("ClosingTimer"));
    FClosingTimer->setInterval(cWaitPassMs);
    connect(FClosingTimer, &QTimer::timeout, this, &TMainForm::ClosingTick);
    MainFormHooks().CloseForUpdate = [this] { close(); };
    // The session manager of the desktop asks to save before the session ends.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { OnSessionEnding(); });
    // logind tells that the machine shuts down; its delay lock gives the
    // closing time to save the lists first.
    FShutdownWatch = new TLogindShutdownWatch(this);
    connect(FShutdownWatch, &TLogindShutdownWatch::PrepareForShutdown, this, &TMainForm::OnSessionEnding);
    FShutdownWatch->Start();
}

void TMainForm::OnSessionEnding() {
    p_EndSession();
}

void TMainForm::p_EndSession() {
    bEndSessionRequested = true;
    FEndSessionUnderway = true;
    // A question a worker waits for gets its default answer, and every
    // dialog or box on screen is cancelled, so no nested loop holds the end.
    TQuestionBroker::Instance()->SetClosing();
    if (!ModalWindowsEnding()) {
        // For this window's end only (a process may make another, as tests do).
        connect(this, &QObject::destroyed, qApp, [] { StopClosingModalWindows(); });
    }
    CloseModalWindowsForEnd();
    if (FClosingState != csOpen || findChild<QTimer*>(QStringLiteral("EndSessionTimer"))) {
        return;
    }
    // Closes once the dialogs' loops have ended, so closing never runs inside
    // one; a window that does not go within the wait is left behind.
    auto* wait = new QTimer(this);
    wait->setObjectName(QStringLiteral("EndSessionTimer"));
    wait->setInterval(cWaitPassMs);
    QElapsedTimer waited;
    waited.start();
    connect(wait, &QTimer::timeout, this, [this, wait, waited] {
        if (QApplication::activeModalWidget() && !waited.hasExpired(cModalEndWaitMs)) {
            return;
        }
        wait->deleteLater();
        if (FClosingState == csOpen) {
            close();
        }
    });
    wait->start();
}

void TMainForm::ForgetEndSessionRequest() {
    if (!FEndSessionUnderway && FClosingState == csOpen) {
        bEndSessionRequested = false;
    }
}

QStringList TMainForm::RunningWork() const {
    QStringList items;
    if (TuDownload::DOWN_RunningDownloads(true, 1) > 0) {
        items.append(s_LangText(cTextDownloadRuns));
    }
    if (TuUpload::UP_RunningUploadsCount(1) > 0) {
        items.append(s_LangText(cTextUploadRuns));
    }
    if (TuUpload::UP_BatchInStatusExists(
            {TUploadBatchStatus::bsCommitReady, TUploadBatchStatus::bsCommitting})) {
        items.append(s_LangText(cTextBatchCommits));
    }
    const TDownloadAutoManager* manager = TDownloadAutoManager::AccessInstance(0);
    if (manager && manager->Active()) {
        items.append(s_LangText(cTextAutoDownloadOn));
    }
    return items;
}

bool TMainForm::FormCloseQuery(bool& aAfterFinish) {
    const QStringList running = RunningWork();
    // The action after all transfers are done only once nothing runs: a
    // close while work runs goes the way of every close and never turns the
    // computer off under a transfer.
    aAfterFinish = WhenFinishedAction != 0 && running.isEmpty();
    if (aAfterFinish) {
        p_SaveAll();
        // The system is going down already when the session ends.
        if (!bEndSessionRequested) {
            if (WhenFinishedAction == 2) {
                p_PowerOffComputer();
            } else if (WhenFinishedAction == 3) {
                p_SuspendComputer();
            }
        }
        return true;
    }
    if (bEndSessionRequested || ClosingForUpdate) {
        return true;
    }
    if (!running.isEmpty()) {
        QString items;
        for (const QString& item : running) {
            items += FormatLogPattern(QStringLiteral("<li>%s</li>"), {item});
        }
        const QString question =
            FormatLogPattern(QStringLiteral("<ul>%s</ul>"), {items}) + QStringLiteral("\r\n") +
            FormatLogPattern(QStringLiteral("<b>%s</b>"), {s_LangText(cTextCloseAnyway)});
        return s_ShowQuestion(question, true) == 6;
    }
    return !GetSettings()->ConfirmEnd() || s_ShowQuestion(s_LangText(cTextConfirmEnd)) == 6;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (FClosingState == csDone) {
        QMainWindow::closeEvent(event);
        return;
    }
    // Closing ends when the workers have ended or the wait is over.
    event->ignore();
    if (FClosingState != csOpen) {
        return;
    }
    bool afterFinish = false;
    if (FormCloseQuery(afterFinish)) {
        FInCloseEvent = true;
        BeginClosing(afterFinish);
        FInCloseEvent = false;
    }
    // Nothing was left to wait for: closing has finished already.
    if (FClosingState == csDone) {
        QMainWindow::closeEvent(event);
    }
}

void TMainForm::BeginClosing(bool aAfterFinish) {
    FClosingState = csWaiting;
    SetAppClosing();
    // A question still waiting gets its default answer without a box.
    TQuestionBroker::Instance()->SetClosing();
    TimerAppMaintenance->stop();
    TimerRefreshCredit->stop();
    if (aAfterFinish) {
        p_SaveAll();
        FinishClosing();
        return;
    }
    // The running downloads are marked for resume before the first save, so
    // the marks are kept even when the session ends during the wait.
    FClosingPasses = 1;
    const bool done = WaitForAllDonePass();
    p_SaveAll();
    if (done) {
        FinishClosing();
    } else {
        FClosingTimer->start();
    }
}

bool TMainForm::WaitForAllDonePass() {
    TimerDown->stop();
    TimerUp->stop();
    bool allDone = true;
    // Completion handlers may take a download out of the list.
    const QList<TDownloadPtr> downloads = GetDownloadList();
    for (const TDownloadPtr& download : downloads) {
        if (FClosingPasses == 1) {
            download->fvExitDownloadProgress.store(tExitDownloadProgress::edpInactive);
        }
        if (download->fvDownloadRunning.load()) {
            download->fvExitDownloadProgress.store(DownloadQueuePointer() == download
                                                       ? tExitDownloadProgress::edpQueuePointer
                                                       : tExitDownloadProgress::edpActive);
            TuDownload::DOWN_StopOneDownload(download);
            allDone = false;
        }
        if (download->FDownFileInfoRequest) {
            download->StopFileInfoThread();
            allDone = false;
        }
    }
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        if (upload->fvUploadRunning.load()) {
            upload->p_StopUpload();
            allDone = false;
        }
    }
    const QList<TUploadBatchPtr> batches = GetUploadBatchList();
    for (const TUploadBatchPtr& batch : batches) {
        if (batch->CommitThreadIsRunning()) {
            batch->StopCommitThread();
            allDone = false;
        }
    }
    // The session pass and the avatar worker end by themselves.
    if (TAccounts::AccessInstance(0) &&
        (GetAccounts()->UserTokenIdThreadRunning() || GetAccounts()->AvatarThreadRunning())) {
        allDone = false;
    }
    if (TDownloadAutoManager* manager = TDownloadAutoManager::AccessInstance(0)) {
        if (manager->CheckThreadIsRunning()) {
            manager->StopCheckThread();
            allDone = false;
        }
    }
    return allDone;
}

void TMainForm::ClosingTick() {
    ++FClosingPasses;
    if (WaitForAllDonePass() || FClosingPasses >= cMaxWaitPasses) {
        FClosingTimer->stop();
        FinishClosing();
    }
}

void TMainForm::FinishClosing() {
    if (FClosingState == csDone) {
        return;
    }
    // Again: the exit states written during the wait are stored too.
    SaveLists();
    AnalyticsStopSending();
    FClosingState = csDone;
    // Saved: the shutdown may go on.
    FShutdownWatch->Release();
    if (!FInCloseEvent) {
        close();
    }
    emit ClosingDone();
}

void TMainForm::p_CloseWithoutQuestions() {
    if (FClosingState == csOpen) {
        bEndSessionRequested = true;
        close();
    }
    // The event loop may have ended already: the wait runs its own.
    while (FClosingState != csDone) {
        QEventLoop loop;
        connect(this, &TMainForm::ClosingDone, &loop, &QEventLoop::quit);
        QTimer::singleShot(cWaitPassMs * 10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void TMainForm::p_SaveAll() {
    // Before the list is written: a link list is often a browser's
    // temporary file, gone once the program has ended.
    if (InterComm) {
        SaveStep("waiting link lists", [this] { InterComm->p_KeepWaitingLinkLists(); });
    }
    SaveLists();
    SaveStep("layout", [this] { p_SaveLayout(); });
    SaveStep("settings", [] { GetSettings()->p_SaveToINI(); });
    SaveStep("accounts", [] { GetAccounts()->p_SaveToINI(); });
    SaveStep("error reports", [this] { p_SaveErrorReports(); });
    if (GetSettings()->RARDelTempDir()) {
        SaveStep("archive preview", [] { CallMainFormHook(MainFormHooks().RemoveArchiveTempFolder); });
    }
}

void TMainForm::p_PowerOffComputer() {
    if (!Logind::PowerOff()) {
        GetGlobalLogger()->qdvSendDebugWarning(QStringLiteral("Power-off request refused"));
    }
}

void TMainForm::p_SuspendComputer() {
    if (!Logind::Suspend()) {
        GetGlobalLogger()->qdvSendDebugWarning(QStringLiteral("Suspend request refused"));
    }
}
