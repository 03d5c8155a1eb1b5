#pragma once

#include "fMain.Hooks.h"
#include "fQDVBase.h"
#include "uCoalescedCall.h"
#include "uDownload.Queue.h"
#include "uGaugeInterface.h"
#include "uRarArchive.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTime>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QDragEnterEvent;
class QDropEvent;
class TInterComm;
struct TInstanceHandOver;
class QScrollArea;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class TTerminalDelegate;
class TTransferTerminal;
class TLogindShutdownWatch;
// ---- archive preview ----
class QPlainTextEdit;
class QProgressBar;
class TRarPreview;

// What happens when every transfer is done: 0 nothing, 1 close the program,
// 2 turn the computer off, 3 suspend it.
extern std::atomic<int> WhenFinishedAction;
// The program closes because an installer was started.
extern std::atomic<bool> ClosingForUpdate;

// The clock of the main window's timers: the system tick count (32-bit
// milliseconds, it wraps) and whether the window counts as the active form.
// Tests inject their own.
struct TMainFormClock {
    std::function<quint32()> Ticks;
    std::function<bool()> IsActiveForm;
};

// The one main window: the transfer pages, the bottom panel (transfer log,
// info view, archive view), the status bar, the tool bar and menus, the
// layout kept in "setup.ini", the first-run steps and all periodic work.
class TMainForm : public TfrmQDVBase<QMainWindow> {
    Q_OBJECT

public:
    // Pages of MainPageControl and InfoPageControl.
    enum TMainPage { pgDownload = 0, pgUpload = 1, pgServerFiles = 2 };
    enum TInfoPage { ipInfo = 0, ipTerminal = 1, ipRAR = 2 };
    static constexpr int cUpdateIntervalMs = 43200000;
    static constexpr int cMaintenanceFastMs = 2000;
    static constexpr int cMaintenanceSlowMs = 10000;
    // The status bar and the tray hint are written at most this often.
    static constexpr qint64 cStatusBarMs = 250;
    // The user counts as idle this long after the last key or click.
    static constexpr quint32 cUserIdleMs = 10000;
    // An unreadable update information is asked again after this pause,
    // doubled after each failure up to the update interval.
    static constexpr quint32 cUpdateRetryFirstMs = 60000;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The process-wide window, none when there is none.
    static TMainForm* Instance();
    // "Kavrin File Manager " and the short program version.
    static QString ApplicationTitle();

    void p_SetStrings() override;
    void p_SaveLayout();
    void p_ApplySettings();
    void p_ArrangeStatusPanels();
    void p_DrawTerminal();
    void p_PrepareInfoView();
    void p_WriteInfoView();
    void p_ClearInfoLabels();
    void p_UpdateSelectedTransfer();
    void p_CheckAfterFinishAction();
    void p_BindActionsToPage();
    void p_BindActionsForMenu();
    void p_WriteStatusBarAndIconHint();
    // Widens panel 0, 1 or 4 to its text; true when its width changed.
    bool p_FitStatusPanel(size_t aPanel);
    // The width the status panel asks for; a narrow window gives it less.
    int StatusPanelWidth(size_t aPanel) const;
    // The width the status panel's text needs.
    int StatusTextWidth(size_t aPanel) const;
    // The room the status bar's own layout takes around and between its panels.
    int StatusBarOverhead() const;
    // Any thread: the lists are saved at the next maintenance tick.
    void p_SetFlagSaveLists();

    // The selected row of the download list, as the download frame gives
    // it; -1 while none is selected or there is no frame.
    using TSelectedRowSource = std::function<int()>;
    void SetSelectedDownloadSource(TSelectedRowSource aSource) { FSelectedDownloadRow = std::move(aSource); }
    // The selected upload's log and its list index, as the upload frame
    // gives them; -1 and none while it gives none.
    using TSelectedUploadSource = std::function<std::pair<int, TTransferTerminal*>()>;
    void SetSelectedUploadSource(TSelectedUploadSource aSource) { FSelectedUpload = std::move(aSource); }
    TDownloadPtr SelectedDownload() const;
    void SetClock(TMainFormClock aClock);
    // The frame actions the tool buttons and menu items take on a page.
    struct TFrameActions {
        QAction *aAdd = nullptr, *aRemove = nullptr, *aRemoveFinished = nullptr, *aStart = nullptr,
                *aStartQ = nullptr, *aStop = nullptr, *aStopAll = nullptr, *aStopAllExceptQ = nullptr,
                *aStopOnlyQ = nullptr, *aPause = nullptr, *aMoveDown = nullptr, *aMoveFirst = nullptr,
                *aMoveLast = nullptr, *aMoveUp = nullptr;
    };
    void SetFrameActions(int aPage, const TFrameActions& aActions);

    // ---- messages from workers (fMain.Messages.cpp) ----
    // True while a question of a worker is on screen (alerts stay quiet).
    bool p_ServingSyncCalls() const;
    // Puts the error-report buffer in front of "report2.log" (newest first,
    // at most cReportLogMaxLines lines) and empties the buffer.
    void p_SaveErrorReports();
    static constexpr int cReportLogMaxLines = 5000;
    // The transfer logs of a page's list as CSV: with a path every row into
    // it, silently; without one the selected rows into a file the user picks.
    void p_SaveTerminal(int aPageIndex, const QString& aDestFilePath = QString());
    // Any thread: news arrived, the news icon blinks.
    void p_NewsArrived();
    // The update check the user asks for; one that read the version
    // information starts the periodic check's interval anew.
    void p_CheckUpdateOnRequest();
    // ---- closing (fMain.Closing.cpp) ----
    void p_SaveAll();
    static void p_PowerOffComputer();
    static void p_SuspendComputer();
    // The program ends without asking (the session ends, the event loop was
    // left): closes unless closing has begun, and returns once it finished.
    void p_CloseWithoutQuestions();
    // The end of the session or a signal: every open dialog and question is
    // cancelled, then the window closes without questions (the lists saved,
    // the workers stopped) and ClosingDone follows.  Does not wait.
    void p_EndSession();
    bool ClosingFinished() const { return FClosingState == csDone; }
    // The desktop session ends: closing asks nothing.
    bool bEndSessionRequested = false;
    // Bringing the window back forgets a request that started no end; an
    // end under way (a signal, the session) is kept until it completes.
    void ForgetEndSessionRequest();

    // ---- fields other parts read ----
    bool flagResumeDownloadsChecked = false;
    bool flagTimedQueueChecked = false;
    bool lastrunMaximized = false;
    QString fvIconHint;
    bool fvTrayAnimated = false;
    quint32 fvLastUserInput_Ticks = 0;
    quint32 fvLastUpdateCheckTicks = 0;
    QDateTime fvRefreshCreditStart;
    int fReminderBitmapIndex = 0;
    std::array<quint32, 100> fvTerminalColor{};

    // ---- components ----
    QToolBar* ToolBar1 = nullptr;
    QLabel* ImageDownloadAuto = nullptr;
    QLabel* ImageReminder = nullptr;
    QLabel* ImageLogo = nullptr;
    QTabWidget* MainPageControl = nullptr;
    QWidget* tabDownload = nullptr;
    QWidget* tabUpload = nullptr;
    QWidget* tabServerFiles = nullptr;
    QSplitter* SplitterMainHorizontal = nullptr;
    QTabWidget* InfoPageControl = nullptr;
    QWidget* tabTerminal = nullptr;
    QWidget* tabInfo = nullptr;
    QWidget* tabRAR = nullptr;
    QTreeWidget* Terminal = nullptr;
    QTreeWidget* InfoView = nullptr;
    QScrollArea* ScrollRarInfo = nullptr;
    QTreeWidget* RARView = nullptr;
    QWidget* ImgFrame = nullptr;
    QStatusBar* StatusBar = nullptr;
    std::array<QLabel*, 6> StatusPanels{};
    QToolButton* btnGaugeStop = nullptr;
    QTimer* TimerDown = nullptr;
    QTimer* TimerUp = nullptr;
    QTimer* TimerRefreshCredit = nullptr;
    QTimer* TimerAnimateReminder = nullptr;
    QTimer* TimerAppMaintenance = nullptr;
    QTimer* timShutdown = nullptr;
    // Commands shared by the menu, the tool bar and their shortcuts.
    QAction *tbStartQ = nullptr, *TBStart = nullptr, *TBStop = nullptr, *TBPause = nullptr, *TBAdd = nullptr,
            *TBRemove = nullptr, *TBRemoveFinished = nullptr, *TBFirst = nullptr, *TBUp = nullptr,
            *TBDown = nullptr, *TBLast = nullptr, *TBAccounts = nullptr, *TBSettings = nullptr;
    QAction *menu_StopEverything = nullptr, *menu_StopNotQueue = nullptr, *menu_StopQueue = nullptr;
    QAction *menu_Bottom = nullptr, *menu_AutoColWidth = nullptr, *menu_FileManager = nullptr;
    QAction *menu_NoAction = nullptr, *menu_WFACloseApplication = nullptr, *menu_TurnOff = nullptr,
            *menu_PcSleep = nullptr;

    // ---- menus, tray, intake and gauge (fMain.Menus.cpp, fMain.Tray.cpp,
    // fMain.Intake.cpp, uStatusGauge.cpp) ----
    QAction *aCloseApplication = nullptr, *aAccounts = nullptr, *aSettings = nullptr, *aImportLinks = nullptr,
            *aSpeedTest = nullptr, *aSaveTerminal = nullptr, *aCheckUpdate = nullptr,
            *aShowNewVersionAvailable = nullptr, *aAboutBox = nullptr, *aChargeCredit = nullptr,
            *aOpenDefaultSaveDir = nullptr, *aStopAll2 = nullptr, *aRestoreApplication = nullptr,
            *aSetPassword = nullptr, *aExtractAll = nullptr, *aShowEurekaLogTestForm = nullptr;
    QAction *menu_StopSelected = nullptr, *menu_Homepage = nullptr, *menu_Register = nullptr,
            *menu_Conditions = nullptr, *menu_Facebook = nullptr;
    QMenu *menu_DColumns = nullptr, *menu_UColumns = nullptr, *menuFileManager = nullptr;
    QMenu* PopupTray = nullptr;
    // None where the desktop has no system tray.
    QSystemTrayIcon* TrayIcon1 = nullptr;
    // Whether the desktop shows tray icons, asked when the window is made
    // (the system's answer; a test on a display without a tray gives its own).
    static std::function<bool()>& SystemTrayAvailable();
    QTimer* TrayAnimationTimer = nullptr;
    TInterComm* InterComm = nullptr;
    // The file-manager frame puts its commands into menu_FileManager.
    void SetFileManagerMenuActions(const QList<QAction*>& aActions);
    // A fresh status-bar gauge for a long server operation.
    IQDVgaugeInterfacePtr GetQDVGauge();
    void p_RestoreApplication();
    // The single-instance guard's handler: whether a later start that handed
    // over ends, and, once it confirmed that it ends, what is done for it.
    std::optional<bool> p_SecondInstanceEnds(const TInstanceHandOver& aHandOver);
    void p_OnSecondInstance(const TInstanceHandOver& aHandOver);
    void p_StopAllTransfers();
    void p_UpdateBottomPanel();
    // The enabled and visible state of the window's own actions.
    void MainActionsUpdate();

    // ---- archive preview (fMain.Archive.cpp) ----
    // The archive reader of the listing (made with the window).
    std::shared_ptr<TRarArchive> RAR1;
    TRarPreview* RarPreview = nullptr;
    QLabel *LabelRARFilesCount = nullptr, *LabelRARLocked = nullptr, *LabelRARRightPassword = nullptr,
           *LabelRAREncrypted = nullptr, *LabelRARUncompressed = nullptr, *LabelRARMultivolume = nullptr,
           *LabelRARSolid = nullptr;
    QPlainTextEdit* MemoComment = nullptr;
    QProgressBar* RARProgress = nullptr;
    QLabel* ImageRAR = nullptr;
    QToolButton *btnExtractAll = nullptr, *btnSetPassword = nullptr;

signals:
    // The first-run steps have run (tests and the program body wait for it).
    void FirstRunDone();
    // Message 1004: the resume offer; 1005: the timed queue; 1035: save the lists.
    void ResumeOfferPosted();
    void TimedQueuePosted();
    void SaveListsPosted();
    // Closing has saved everything and stopped the workers it could.
    void ClosingDone();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // ---- creation (fMain.cpp) ----
    void FormCreate();
    void p_InitializeForm();
    void p_FirstRunSteps();
    void LoadLists();
    void ConnectDownloadHooks();
    void ConnectTransferParts();
    void DisconnectTransferParts();
    // ---- layout (fMain.Layout.cpp) ----
    void BuildActions();
    void BuildToolBarAndMenus();
    void BuildPages();
    void BuildBottomPanel();
    void BuildStatusBar();
    void p_ReadLayout();
    void SplitterMainHorizontalMoved();
    int BottomPanelHeight() const;
    void SetBottomPanelHeight(int aHeight);
    // ---- menus, tray and intake (fMain.Menus.cpp, fMain.Tray.cpp, fMain.Intake.cpp) ----
    void BuildMainActions();
    void BuildMainMenu();
    void p_SetMenuStrings();
    void aImportLinksExecute();
    void BuildTray();
    void PopupTrayPopup();
    void p_UpdateTrayIcon();
    void TrayAnimationTimerTimer();
    void p_CreateIntake();
    // ---- timers and idle work (fMain.Timers.cpp) ----
    void BuildTimers();
    void TimerDownTimer();
    void TimerUpTimer();
    void TimerRefreshCreditTimer();
    void TimerAnimateReminderTimer();
    void TimerAppMaintenanceTimer();
    void timShutdownTimer();
    void ApplicationEvents1Idle();
    void p_SetTrayAnimation(bool aAnimate);
    bool MaintenanceUpdateCheck(quint32 aNow);
    // What a check that ran at aNow came to: the closing for an installer,
    // the interval anew, or the pause before the next try.
    void UpdateCheckDone(TUpdateCheckResult aResult, quint32 aNow);
    bool UpdateCheckDue(quint32 aNow) const;
    bool UpdateCheckRunning() const;
    quint32 UpdateInterval() const;
    void SetToolBarImageVisible(QLabel* aImage, bool aVisible);
    void OnResumeOffer();
    void OnTimedQueue();
    void OnSaveLists();
    void StartCreditRefresh();
    quint32 Ticks() const;
    bool IsActiveForm() const;
    // ---- messages from workers (fMain.Messages.cpp) ----
    void ConnectWorkerMessages();
    void DisconnectWorkerMessages();
    void CreditAlert();
    // ---- closing (fMain.Closing.cpp) ----
    enum TClosingState { csOpen, csWaiting, csDone };
    void ConnectSessionEnd();
    void OnSessionEnding();
    QStringList RunningWork() const;
    bool FormCloseQuery(bool& aAfterFinish);
    void BeginClosing(bool aAfterFinish);
    bool WaitForAllDonePass();
    void ClosingTick();
    void FinishClosing();
    TClosingState FClosingState = csOpen;
    bool FEndSessionUnderway = false;
    bool FInCloseEvent = false;
    int FClosingPasses = 0;
    QTimer* FClosingTimer = nullptr;
    TLogindShutdownWatch* FShutdownWatch = nullptr;
    // ---- archive preview (fMain.Archive.cpp) ----
    void BuildArchiveView();
    void ConnectArchivePreview();
    void DisconnectArchivePreview();
    void p_SetArchiveStrings();
    void RAR1Error(int aErrorCode, TRAROperation aOperation);
    void RAR1ListFile(const TRARFileItem& aItem);
    bool RAR1PasswordRequired(bool aHeaderPassword, const QString& aFileName, QString& aNewPassword);
    void RARViewExtractSelected();
    void aExtractAllExecute();
    void aSetPasswordExecute();
    void ImageRARClick();
    void RunDownloadSelection();
    // The shown list's selected transfer is written anew into the bottom
    // panel (its log, info view and, for a download, archive preview).
    void RefreshSelectionViews();
    QList<QLabel*> FRarCaptions;
    // ---- terminal and info view (fMain.Views.cpp) ----
    void FillTerminalColors();
    void TerminalURLClick(const QString& aLink);
    int ShownPage() const;

    TMainFormClock FClock;
    TSelectedRowSource FSelectedDownloadRow;
    TSelectedUploadSource FSelectedUpload;
    std::array<TFrameActions, 2> FFrameActions{};
    std::array<bool, 2> FFrameActionsSet{};
    // Which frame action each command of the window runs now: looked at
    // after every pass of events, so kept here rather than as a property.
    QHash<QAction*, QAction*> FBoundActions;
    TTerminalDelegate* FTerminalDelegate = nullptr;
    TDownloadTimedQueue FTimedQueue;
    std::atomic<int> fvFlagSaveLists{0};
    int FTerminalTag = 0;
    // The bottom panel's height while it is shown.
    int FBottomPanelHeight = 0;
    int SplitterMainHorizontalYPos = 0;
    int SplitterMainHorizontalYRange = 0;
    int TimerDownTicks = 0;
    int TimerUpTicks = 0;
    // The pause before the update information is asked again after it
    // could not be read; 0 while the last attempt read it.
    quint32 FUpdateRetryPauseMs = 0;
    quint32 FUpdateRetryFromTicks = 0;
    bool FFirstShowDone = false;
    bool FShutdownCountdownOpen = false;
    // Events were handled since the idle work last ran.
    bool FIdleDirty = true;
    QTimer* FIdleTimer = nullptr;
    TRunBudget FIdleBudget{50};
    // The status bar and the tray hint count over whole lists: they are
    // written at most every cStatusBarMs, the last ask of a burst by this
    // timer once the pause is over.
    QTimer* FStatusBarTimer = nullptr;
    QElapsedTimer FStatusBarWritten;
    // The running transfers as the status bar last counted them.
    TTransferTotals FRunningDownloads;
    TTransferTotals FRunningUploads;
    int FTrayFrame = 0;
};
