// The main window's timers and idle work: every periodic job of the
// program runs here, on the main thread.

#include "fMain.h"
#include "uAccounts.h"
#include "uDownload.Views.h"
#include "uRar.h"
#include "uSettings.h"
#include "uShared.System.h"
#include "uUpload.Views.h"
#include "uUpload.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

#include <chrono>

namespace {

// Counts 1, 2, 1, 2: the work of every second tick runs at 2.
int NextTick(int aTicks) {
    // From 0 the first tick gives 1; after that the count runs 2, 1, 2, 1, so the "== 2" work runs
    // every other tick.
    return aTicks >= 2 ? 1 : aTicks + 1;
}

// Key, mouse and wheel events only; they stamp the last input time used by the idle check for
// updates.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

} // namespace

void TMainForm::BuildTimers() {
    // Each timer is owned by the window and calls its slot on timeout; intervals other than
    // timShutdown's one second are not set here.
    const auto timer = [this](const char* name, void (TMainForm::*slot)()) {
        auto* t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        connect(t, &QTimer::timeout, this, slot);
        return t;
    };
    timShutdown = timer("timShutdown", &TMainForm::timShutdownTimer);
    timShutdown->setInterval(1000);
    TimerDown = timer("TimerDown", &TMainForm::TimerDownTimer);
    TimerUp = timer("TimerUp", &TMainForm::TimerUpTimer);
    TimerRefreshCredit = timer("TimerRefreshCredit", &TMainForm::TimerRefreshCreditTimer);
    TimerAnimateReminder = timer("TimerAnimateReminder", &TMainForm::TimerAnimateReminderTimer);
    TimerAppMaintenance = timer("TimerAppMaintenance", &TMainForm::TimerAppMaintenanceTimer);
    // The idle work runs once after the events of a pass were handled, when
    // the loop is about to wait: a pass that handled only this timer arms
    // nothing, so an idle program does not spin.
    FIdleTimer = new QTimer(this);
    FIdleTimer->setSingleShot(true);
    FIdleTimer->setInterval(0);
    connect(FIdleTimer, &QTimer::timeout, this, &TMainForm::ApplicationEvents1Idle);
    // While events keep coming (thousands of runs), it runs within a budget.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        // FIdleDirty is set by eventFilter for any event not sent to FIdleTimer, so the idle
        // timer's own timeout does not re-arm it; FIdleBudget decides how long the next run is put
        // off.
        if (FIdleDirty && !FIdleTimer->isActive()) {
            FIdleDirty = false;
            FIdleTimer->start(FIdleBudget.DelayMs());
        }
    });
    FStatusBarTimer = new QTimer(this);
    FStatusBarTimer->setObjectName(QStringLiteral("StatusBarTimer"));
    FStatusBarTimer->setSingleShot(true);
    connect(FStatusBarTimer, &QTimer::timeout, this, &TMainForm::p_WriteStatusBarAndIconHint);
    // An application-wide filter, so events of every widget and object stamp user input and mark
    // the idle work due.
    qApp->installEventFilter(this);
}

void TMainForm::SetClock(TMainFormClock aClock) {
    // A member left unset falls back to the steady clock or to Qt's active window below.
    FClock = std::move(aClock);
}

quint32 TMainForm::Ticks() const {
    if (FClock.Ticks) {
        return FClock.Ticks();
    }
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    // Milliseconds truncated to 32 bits, which wrap about every 49.7 days; callers compare ticks
    // with unsigned subtraction or treat a smaller value as a wrap.
    return static_cast<quint32>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count());
}

bool TMainForm::IsActiveForm() const {
    if (FClock.IsActiveForm) {
        return FClock.IsActiveForm();
    }
    // Active only when the main window itself has focus and no modal dialog is open.
    return QApplication::activeWindow() == this && !QApplication::activeModalWidget();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (IsUserInput(event->type())) {
        fvLastUserInput_Ticks = Ticks();
    }
    if (watched != FIdleTimer) {
        FIdleDirty = true;
    }
    // Events are never consumed here; the filter only records.
    return QMainWindow::eventFilter(watched, event);
}

int TMainForm::ShownPage() const {
    return MainPageControl->currentIndex();
}

// ---- the transfer timers ----------------------------------------------------------

void TMainForm::TimerDownTimer() {
    // Every tick redraws the terminal of the shown download page; the heavier list and info work
    // runs on every second tick.
    TimerDownTicks = NextTick(TimerDownTicks);
    if (TimerDownTicks == 2) {
        if (ShownPage() == pgDownload) {
            const TDownloadPtr selected = SelectedDownload();
            // A finished RAR segment refreshes the archive preview once: the flag is cleared after
            // the refresh, and only while the info pages are visible.
            if (selected && selected->fvRARSegmentDone.load() && InfoPageControl->isVisible()) {
                RarPreview->State().RarUserRefresh = false;
                TuDownloadViews::DOWNW_DownloadURLViewDoOnClick(
                    TuDownloadViews::Model()->RowOf(selected.get()));
                selected->fvRARSegmentDone.store(false);
            }
            p_WriteInfoView();
            // Sort columns up to 5 are not re-sorted on the timer; higher ones are re-sorted every
            // second tick.
            if (GetSettings()->DownViewSort().Column > 5) {
                TuDownloadViews::DOWNW_DownViewSort();
            }
        }
        TuDownloadViews::DOWNW_WriteDownURLViewProgress();
        p_CheckAfterFinishAction();
    }
    if (ShownPage() == pgDownload) {
        p_DrawTerminal();
    }
}

void TMainForm::TimerUpTimer() {
    TimerUpTicks = NextTick(TimerUpTicks);
    if (TimerUpTicks == 2) {
        // The upload hook's batch processing and progress writing run whichever page is shown.
        CallMainFormHook(MainFormHooks().UploadTimerWork);
        if (ShownPage() == pgUpload) {
            p_WriteInfoView();
            if (GetSettings()->UpViewSort().Column > 5) {
                TuUploadViews::UPW_UpViewSort();
            }
        }
        p_CheckAfterFinishAction();
    }
    if (ShownPage() == pgUpload) {
        p_DrawTerminal();
    }
}

void TMainForm::p_CheckAfterFinishAction() {
    // While closing, neither the tray animation nor the shutdown countdown changes.
    if (AppClosing) {
        return;
    }
    // Without the hook, uploads count as none running.
    const int uploads = MainFormHooks().RunningUploads ? MainFormHooks().RunningUploads() : 0;
    if (TuDownload::DOWN_RunningDownloads(true, 1) > 0 || uploads > 0) {
        p_SetTrayAnimation(true);
        return;
    }
    fvIconHint = ApplicationTitle();
    p_SetTrayAnimation(false);
    if (FShutdownCountdownOpen || WhenFinishedAction == 0) {
        return;
    }
    // Without the hook, batches count as idle; all three checks must pass before the one-second
    // countdown timer starts.
    const bool batchesIdle = !MainFormHooks().UploadBatchesIdle || MainFormHooks().UploadBatchesIdle();
    if (!DownloadQueuePointer() && !UploadQueuePointer() && batchesIdle) {
        timShutdown->start();
    }
}

void TMainForm::p_SetTrayAnimation(bool aAnimate) {
    fvTrayAnimated = aAnimate;
    p_UpdateTrayIcon();
}

void TMainForm::timShutdownTimer() {
    timShutdown->stop();
    // The flag stops p_CheckAfterFinishAction from re-arming the timer while the countdown runs;
    // without the hook the action is taken as wanted whenever it is set.
    FShutdownCountdownOpen = true;
    const bool wanted = MainFormHooks().ShowShutdownCountdown ? MainFormHooks().ShowShutdownCountdown()
                                                              : WhenFinishedAction != 0;
    FShutdownCountdownOpen = false;
    if (!wanted) {
        // Cancelled: the action is not asked again for these transfers.
        WhenFinishedAction = 0;
    }
    if (WhenFinishedAction != 0) {
        // The window closes only when the action is still set after the countdown.
        close();
    }
}

// ---- credit and news -----------------------------------------------------------------

void TMainForm::StartCreditRefresh() {
    fvRefreshCreditStart = TuDownload::Now();
    TimerRefreshCredit->start();
}

void TMainForm::TimerRefreshCreditTimer() {
    // The first tick raises the interval to 20 s. Started with a shorter interval, the timer
    // refreshes at once, then again 20 s later, and stops there, since by then at least a second
    // has passed.
    if (TimerRefreshCredit->interval() < 20000) {
        TimerRefreshCredit->setInterval(20000);
    }
    GetAccounts()->p_GetCreditAndUserIdOfAll();
    if (fvRefreshCreditStart.secsTo(TuDownload::Now()) >= 1) {
        TimerRefreshCredit->stop();
    }
}

void TMainForm::TimerAnimateReminderTimer() {
    // The index flips between 0 and 1, and the picture is mirrored horizontally on each tick.
    fReminderBitmapIndex = 1 - fReminderBitmapIndex;
    ImageReminder->setPixmap(ImageReminder->pixmap().transformed(QTransform().scale(-1, 1)));
}

// ---- maintenance ---------------------------------------------------------------------

bool TMainForm::UpdateCheckRunning() const {
    return MainFormHooks().UpdateCheckRunning && MainFormHooks().UpdateCheckRunning();
}

quint32 TMainForm::UpdateInterval() const {
    const quint32 test = GetSettings()->TEST_PARAMS().TestNewVerInterval;
    // A test interval is in seconds: 30 gives 30000 ms; 0 means the built-in interval.
    return test != 0 ? test * 1000 : static_cast<quint32>(cUpdateIntervalMs);
}

bool TMainForm::UpdateCheckDue(quint32 aNow) const {
    if (FUpdateRetryPauseMs > 0) {
        // After a failure, the check is due once the retry pause has passed since that failure,
        // whatever the interval.
        return aNow - FUpdateRetryFromTicks >= FUpdateRetryPauseMs;
    }
    const quint32 interval = UpdateInterval();
    const quint32 last = fvLastUpdateCheckTicks;
    // A tick count below the last check's means the counter wrapped.
    return aNow < last || aNow - last > interval;
}

bool TMainForm::MaintenanceUpdateCheck(quint32 aNow) {
    // A check runs only when the hook is set, none is running and one is due; it also waits until
    // the window is active and the user has been idle for cUserIdleMs, unless the test setting
    // ignores activity.
    if (!MainFormHooks().RunUpdateCheck || UpdateCheckRunning() || !UpdateCheckDue(aNow)) {
        return false;
    }
    const bool userIdle = GetSettings()->TEST_PARAMS().TestNewVerIgnoreActivity ||
                          (IsActiveForm() && aNow - fvLastUserInput_Ticks >= cUserIdleMs);
    if (!userIdle) {
        return false;
    }
    // True tells the maintenance tick that it acted this time.
    UpdateCheckDone(MainFormHooks().RunUpdateCheck(TUpdateCheckMode::ucmPeriodic), aNow);
    return true;
}

void TMainForm::p_CheckUpdateOnRequest() {
    // A check on request ignores whether one is due and whether the user is idle.
    if (!MainFormHooks().RunUpdateCheck || UpdateCheckRunning()) {
        return;
    }
    const TUpdateCheckResult result = MainFormHooks().RunUpdateCheck(TUpdateCheckMode::ucmOnRequest);
    // Unreadable: the periodic check keeps its own clock and pause.
    if (result != TUpdateCheckResult::ucrUnreadable) {
        UpdateCheckDone(result, Ticks());
    }
}

void TMainForm::UpdateCheckDone(TUpdateCheckResult aResult, quint32 aNow) {
    switch (aResult) {
    case TUpdateCheckResult::ucrInstallerStarted:
        // The close is queued, so the running timer handler returns before the window starts
        // closing; ClosingForUpdate stops the maintenance tick meanwhile.
        ClosingForUpdate = true;
        QMetaObject::invokeMethod(
            this, [] { CallMainFormHook(MainFormHooks().CloseForUpdate); }, Qt::QueuedConnection);
        break;
    case TUpdateCheckResult::ucrNothing:
        // A readable answer resets the clock and ends any retry pause.
        fvLastUpdateCheckTicks = aNow;
        FUpdateRetryPauseMs = 0;
        break;
    case TUpdateCheckResult::ucrUnreadable:
        // Asked again after a pause that grows, not at every tick while the
        // update host is down.
        FUpdateRetryFromTicks = aNow;
        // With a first pause P the pauses run P, 2P, 4P and so on, never above the normal update
        // interval.
        FUpdateRetryPauseMs = std::min(UpdateInterval(), FUpdateRetryPauseMs == 0 ? cUpdateRetryFirstMs
                                                                                  : FUpdateRetryPauseMs * 2);
        break;
    }
}

void TMainForm::TimerAppMaintenanceTimer() {
    if (AppClosing) {
        return;
    }
    const quint32 now = Ticks();
    const bool updateRunning = UpdateCheckRunning();
    // The update check goes first; when it starts an installer, nothing else runs on this tick.
    bool acted = MaintenanceUpdateCheck(now);
    if (ClosingForUpdate) {
        return;
    }
    // The resume offer is made once per run: only on a tick when no update check ran or is
    // running, and only while the window is active.
    if (!acted && !updateRunning && IsActiveForm() && !flagResumeDownloadsChecked) {
        flagResumeDownloadsChecked = true;
        QMetaObject::invokeMethod(this, &TMainForm::OnResumeOffer, Qt::QueuedConnection);
        acted = true;
    }
    // The timed queue runs once while its flag stays set, again only on a tick with no other step
    // acting.
    if (!acted && !updateRunning && !flagTimedQueueChecked &&
        TDownloadTimedQueue::Due(GetSettings()->DownTimedQueue(), TuDownload::Now().time()) &&
        IsActiveForm()) {
        flagTimedQueueChecked = true;
        QMetaObject::invokeMethod(this, &TMainForm::OnTimedQueue, Qt::QueuedConnection);
        acted = true;
    }
    // Saving is never held back by another step, so the lists are not left
    // unsaved while, say, the update host is down.
    if (fvFlagSaveLists.exchange(0) > 0) {
        QMetaObject::invokeMethod(this, &TMainForm::OnSaveLists, Qt::QueuedConnection);
        acted = true;
    }
    // With nothing done, the tick slows to cMaintenanceSlowMs; the interval is only ever raised
    // here.
    if (!acted && TimerAppMaintenance->interval() < cMaintenanceSlowMs) {
        TimerAppMaintenance->setInterval(cMaintenanceSlowMs);
    }
}

void TMainForm::OnResumeOffer() {
    emit ResumeOfferPosted();
    TuDownload::DOWN_ResumeDownloads();
}

void TMainForm::OnTimedQueue() {
    emit TimedQueuePosted();
    FTimedQueue.Tick();
}

void TMainForm::OnSaveLists() {
    emit SaveListsPosted();
    // The list files are written on the savers' workers: the window only
    // copies the lists.
    TuUploadViews::UPW_SaveLists();
    TuDownloadViews::DOWNW_RequestListSave();
}

// ---- idle work -----------------------------------------------------------------------

void TMainForm::SetToolBarImageVisible(QLabel* aImage, bool aVisible) {
    for (QAction* action : ToolBar1->actions()) {
        // A label in the toolbar is shown or hidden through the action that wraps it; the action
        // changes only when its visibility differs.
        if (ToolBar1->widgetForAction(action) == aImage && action->isVisible() != aVisible) {
            action->setVisible(aVisible);
        }
    }
}

void TMainForm::ApplicationEvents1Idle() {
    // The budget is spent first, so the next delay from aboutToBlock reflects this run.
    FIdleBudget.Spend();
    p_BindActionsToPage();
    if (!AppClosing) {
        // Account refresh and the automatic download pass are skipped once the program is closing.
        GetAccounts()->p_CheckRefreshUserParams();
        CallMainFormHook(MainFormHooks().IdleDownloadAuto);
    }
    // The toolbar pictures are updated only while the window is visible; the download-auto picture
    // hides while closing.
    if (isVisible()) {
        SetToolBarImageVisible(ImageReminder, MainFormHooks().NewsExists && MainFormHooks().NewsExists());
        SetToolBarImageVisible(ImageDownloadAuto, !AppClosing && MainFormHooks().DownloadAutoOn &&
                                                      MainFormHooks().DownloadAutoOn());
    }
}
