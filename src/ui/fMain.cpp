#include "fMain.h"

#include "InstanceManager.h"
#include "fDownloadList.h"
#include "fFileManager.h"
#include "fMain.Intake.h"
#include "fUploadList.h"
#include "uAccounts.h"
#include "uCommandLine.h"
#include "uDownload.Hooks.h"
#include "uDownload.ListSave.h"
#include "uDownload.Views.h"
#include "uGlobalQDVLog.h"
#include "uPictures.h"
#include "uQDVAnalytics.h"
#include "uQDVAnalyticsIntf.h"
#include "uQtTranslations.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uShared.Messages.h"
#include "uShared.System.h"
#include "uStatusGauge.h"
#include "uThreadEx.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QTreeWidget>

std::atomic<int> WhenFinishedAction{0};
std::atomic<bool> ClosingForUpdate{false};

namespace {
TMainForm* mainForm = nullptr;
} // namespace

TMainForm::TMainForm(QWidget* parent) : TfrmQDVBase<QMainWindow>(parent) {
    setObjectName(QStringLiteral("mainForm"));
    mainForm = this;
    FormCreate();
}

TMainForm::~TMainForm() {
    qApp->removeEventFilter(this);
    DisconnectWorkerMessages();
    DisconnectTransferParts();
    DisconnectArchivePreview();
    TDownloadHooks& hooks = DownloadHooks();
    for (THook<void()>* hook : {&hooks.StartCreditRefresh, &hooks.RedrawTerminal, &hooks.SetFlagSaveLists,
                                &hooks.DurableProgressChanged, &hooks.SelectionViewsChanged,
                                &hooks.WriteInfoView, &hooks.ClearSelectionViews}) {
        *hook = nullptr;
    }
    hooks.AskYesNo = nullptr;
    hooks.ShowMessage = nullptr;
    hooks.SaveListDurably = nullptr;
    InstanceManagerSetHandler({});
    if (mainForm == this) {
        mainForm = nullptr;
    }
}

TMainForm* TMainForm::Instance() {
    return mainForm;
}

QString TMainForm::ApplicationTitle() {
    return QStringLiteral("Kavrin File Manager ") + s_GetProgramVersion(1, false);
}

void TMainForm::FormCreate() {
    BuildTimers();
    // A second copy hands its command line over; with "onlyoneinstance" on
    // it ends and this window comes to the front.
    InstanceManagerSetAnswer(GetSettings()->OnlyOneInstance());
    InstanceManagerSetHandler(
        {[this](const TInstanceHandOver& handOver) { return p_SecondInstanceEnds(handOver); },
         [this](const TInstanceHandOver& handOver) { p_OnSecondInstance(handOver); }});
    setMinimumWidth(300);
    BuildActions();
    BuildToolBarAndMenus();
    BuildPages();
    BuildBottomPanel();
    BuildArchiveView();
    BuildStatusBar();
    // Menus, tray, intake and gauge (fMain.Menus.cpp and beside it).
    BuildTray();
    TStatusGaugeBar::Install(this);
    MainPageControl->setCurrentIndex(pgDownload);
    p_InitializeForm();
    // Its files are synced as they are written: on a worker, so the window
    // never waits for a slow disk before it shows.
    TAnonymousThread::CreateAndStart(QStringLiteral("File type"),
                                     [](TAnonymousThread&) { s_RegisterFileAssociation(); });
    p_PrepareInfoView();
    p_ApplySettings();
    ConnectDownloadHooks();
    ConnectArchivePreview();
    ConnectTransferParts();
    ConnectWorkerMessages();
    ConnectSessionEnd();
    // The file manager takes its page when the page is first shown.
    FileManagerAttach(this);
    // The transfer pages' frames.
    InstallDownloadListFrame(this);
    InstallUploadListFrame(this);
    p_CreateIntake();
    // Queued, so that the message of a file kept aside at the settings'
    // creation ("setup.ini") or at loading the lists reaches this window.
    connect(GetSettings()->Persistence()->Notifier(), &TSettingsPersistenceNotifier::FileKeptAside, this,
            [](const QString& file, const QString& kept) {
                s_ShowMessage(
                    FormatLogPattern(s_LangText(QStringLiteral("filekeptaside")),
                                     {QDir::toNativeSeparators(file), QDir::toNativeSeparators(kept)}));
            });
    LoadLists();
    if (lastrunMaximized) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    if (GetSettings()->RunCounter() <= 0) {
        CallMainFormHook(MainFormHooks().ShowWelcome);
    }
    // Saved with the settings at exit; the first-run steps read it counted up.
    GetSettings()->SetRunCounter(GetSettings()->RunCounter() + 1);
    // Queued by the store, so a message of its loading ("accounts.ini" kept
    // aside) reaches this window.
    connect(GetAccounts()->Notifier(), &TAccountsNotifier::ShowMessage, this,
            [](const QString& text) { s_ShowMessage(text); });
    s_GetIP(true);
    menu_PcSleep->setEnabled(s_IsSuspendAllowed());
    p_UpdateSelectedTransfer();
    p_BindActionsToPage();
    // Queued, so that the steps run once the window is shown and the message
    // loop runs, never inside creation.
    QMetaObject::invokeMethod(this, &TMainForm::p_FirstRunSteps, Qt::QueuedConnection);
}

void TMainForm::p_InitializeForm() {
    TLanguageManager* language = GetLanguageManager();
    GetSettings()->RunUpdateApiTimeDiff();
    UseQtTranslations();
    if (!language->LanguageFileValid()) {
        s_ShowMessage(QStringLiteral("Jazykovy soubor je neplatný / Language file not valid\r\n[") +
                      language->LanguageFile() + QLatin1Char(']'));
    }
    // The caption is the whole title: no display name is appended to it.
    QGuiApplication::setApplicationDisplayName(QString());
    setWindowTitle(ApplicationTitle() + QStringLiteral(" (64-bit)"));
    setWindowIcon(ProgramIcon());
    InfoPageControl->setCurrentWidget(tabInfo);
    fvIconHint = ApplicationTitle();
    AppClosing = false;
    WhenFinishedAction = 0;
    ClosingForUpdate = false;
    TimerDownTicks = 0;
    TimerUpTicks = 0;
    SetDownloadQueuePointer(nullptr);
    TimerUp->setInterval(500);
    TimerDown->setInterval(500);
    TimerRefreshCredit->setInterval(5000);
    TimerAnimateReminder->setInterval(650);
    TimerAppMaintenance->setInterval(cMaintenanceSlowMs);
    FTerminalTag = 0;
    ImgFrame->hide();
    InfoPageControl->setTabVisible(ipRAR, false);
    FillTerminalColors();
    p_ReadLayout();
    p_ArrangeStatusPanels();
}

void TMainForm::ConnectDownloadHooks() {
    TDownloadHooks& hooks = DownloadHooks();
    hooks.StartCreditRefresh = [this] { StartCreditRefresh(); };
    hooks.RedrawTerminal = [this] { p_DrawTerminal(); };
    hooks.SetFlagSaveLists = [this] { p_SetFlagSaveLists(); };
    // What a run made durable reaches the list at the maintenance tick.
    hooks.DurableProgressChanged = [this] { p_SetFlagSaveLists(); };
    // A run's own file is named in the list on the disk before its first byte.
    hooks.SaveListDurably = RequestDurableDownloadListSave;
    hooks.SelectionViewsChanged = [this] {
        FTerminalTag = -1;
        p_DrawTerminal();
        p_WriteInfoView();
    };
    hooks.WriteInfoView = [this] { p_WriteInfoView(); };
    hooks.ClearSelectionViews = [this] {
        Terminal->clear();
        p_ClearInfoLabels();
    };
    hooks.AskYesNo = [](const QString& text) { return s_ShowQuestion(text) == 6; };
    hooks.ShowMessage = [](const QString& text) { s_ShowMessage(text); };
}

void TMainForm::LoadLists() {
    TuDownloadViews::DOWNW_ListViewLoad();
    CallMainFormHook(MainFormHooks().LoadUploadLists);
    InterComm->p_LoadLinksFromQdvFile();
    TuDownloadViews::DOWNW_DownViewSort();
    TuDownloadViews::DOWNW_FindExistingFiles();
    CallDownloadHook(DownloadHooks().ArchiveClearView);
}

void TMainForm::p_FirstRunSteps() {
    // Ended before its first steps (a signal while the window was made).
    if (AppClosing || bEndSessionRequested) {
        return;
    }
    AnalyticsStartSending();
    if (CommandLine::FindCmdLineSwitch(QStringLiteral("cleanupupdate"))) {
        raise();
        activateWindow();
        for (const QString& file : {GetSettings()->Folders()->InstallDownloadDestination(),
                                    GetSettings()->Folders()->InstallBatchDestination()}) {
            if (!file.isEmpty() && QFile::exists(file)) {
                QFile::remove(file);
            }
        }
    } else {
        TUpdateCheckResult result = TUpdateCheckResult::ucrNothing;
        if (GetSettings()->AutoCheckUpdate() && GetSettings()->RunCounter() > 0 &&
            MainFormHooks().RunUpdateCheck) {
            result = MainFormHooks().RunUpdateCheck(TUpdateCheckMode::ucmStartup);
            if (result == TUpdateCheckResult::ucrNothing) {
                fvLastUpdateCheckTicks = Ticks();
            }
        }
        if (result == TUpdateCheckResult::ucrInstallerStarted) {
            AnalyticsStopSending();
            ClosingForUpdate = true;
            QCoreApplication::quit();
            return;
        }
        AnalyticsSettingsEvent();
    }
    CallMainFormHook(MainFormHooks().AddFilesFromParameters);
    TimerAppMaintenance->setInterval(cMaintenanceFastMs);
    TimerAppMaintenance->start();
    // A file of earlier versions.
    const QString oldReport = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("report.log"));
    if (QFile::exists(oldReport)) {
        QFile::remove(oldReport);
    }
    TimerUp->start();
    TimerDown->start();
    p_BindActionsToPage();
    emit FirstRunDone();
}

void TMainForm::p_SetFlagSaveLists() {
    fvFlagSaveLists.exchange(1);
}
