// The main window's menu, its own commands and their enabled states, the
// pictures of the tool bar and the bottom panel's visibility.

#include "fMain.Menus.h"

#include "fAbout.h"
#include "fMain.Intake.h"
#include "fMain.h"
#include "fShutdownCountdown.h"
#include "fWelcome.h"
#include "uDownload.Queue.h"
#include "uQDVAnalyticsIntf.h"
#include "uRar.h"
#include "uSettings.Folders.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Forms.h"
#include "uShared.Messages.h"
#include "uShared.System.h"
#include "uUpload.Batch.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

// Builds the main window's menu bar and its commands, connects each command to a handler, and
// keeps their texts and states current. BuildMainMenu calls BuildMainActions to create the
// commands, then places them with the tool bar's own actions into menus and makes three pictures
// clickable. Many commands call the function slots of the single hooks object returned here (a
// function-local static, made on the first call) through CallMainMenuHook. p_SetMenuStrings fills
// in the texts from language ids, MainActionsUpdate sets states from the shown page, the selection
// and the running counts, and each menu refreshes these just before it opens.
TMainMenuHooks& MainMenuHooks() {
    static TMainMenuHooks hooks;
    return hooks;
}

namespace {

// A picture of the tool bar that acts on a click.
class TClickFilter : public QObject {
public:
    // The filter is parented to the target widget, so it is deleted with that widget and no
    // pointer to it needs keeping.
    TClickFilter(QWidget* aTarget, std::function<void()> aOnClick)
        : QObject(aTarget), FOnClick(std::move(aOnClick)) {
        aTarget->installEventFilter(this);
        aTarget->setCursor(Qt::PointingHandCursor);
    }

protected:
    // Only a left-button release runs the action, and returning true keeps the widget from seeing
    // it; presses and other buttons pass through unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            FOnClick();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FOnClick;
};

// The action is created without text, which p_SetMenuStrings sets later. Adding it to the owner
// lets its shortcut work in that window even before it is placed in a menu. An empty key sequence
// means no shortcut.
QAction* NewMenuAction(QWidget* owner, const char* name, const QKeySequence& shortcut = {}) {
    auto* action = new QAction(owner);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(shortcut);
    owner->addAction(action);
    return action;
}

// The title is left empty; p_SetMenuStrings finds the menu by this object name, so the name must
// match an entry in its table.
QMenu* NewMenu(QMenuBar* bar, const char* name) {
    QMenu* menu = bar->addMenu(QString());
    menu->setObjectName(QLatin1String(name));
    return menu;
}

QMenu* NewSubMenu(QMenu* parent, const char* name) {
    QMenu* menu = parent->addMenu(QString());
    menu->setObjectName(QLatin1String(name));
    return menu;
}

TProgramParams* Params() {
    return GetSettings()->ProgramParams();
}

} // namespace

// TBAccounts and TBSettings must already exist here, because their icons are copied onto the new
// actions.
void TMainForm::BuildMainActions() {
    aCloseApplication = NewMenuAction(this, "aCloseApplication");
    aAccounts = NewMenuAction(this, "aAccounts");
    aSettings = NewMenuAction(this, "aSettings", QKeySequence(Qt::Key_F4));
    aImportLinks = NewMenuAction(this, "aImportLinks");
    aSpeedTest = NewMenuAction(this, "aSpeedTest");
    aSaveTerminal = NewMenuAction(this, "aSaveTerminal");
    aCheckUpdate = NewMenuAction(this, "aCheckUpdate");
    aShowNewVersionAvailable = NewMenuAction(this, "aShowNewVersionAvailable");
    aAboutBox = NewMenuAction(this, "aAboutBox");
    aChargeCredit = NewMenuAction(this, "aChargeCredit");
    aOpenDefaultSaveDir = NewMenuAction(this, "aOpenDefaultSaveDir");
    aStopAll2 = NewMenuAction(this, "aStopAll2");
    aRestoreApplication = NewMenuAction(this, "aRestoreApplication");
    aSetPassword = NewMenuAction(this, "aSetPassword");
    aExtractAll = NewMenuAction(this, "aExtractAll");
    aShowEurekaLogTestForm = NewMenuAction(this, "aShowEurekaLogTestForm");
    menu_StopSelected = NewMenuAction(this, "menu_StopSelected", QKeySequence(Qt::Key_F10));
    menu_Homepage = NewMenuAction(this, "menu_Homepage");
    menu_Register = NewMenuAction(this, "menu_Register");
    menu_Conditions = NewMenuAction(this, "menu_Conditions");
    menu_Facebook = NewMenuAction(this, "menu_Facebook");
    aAccounts->setIcon(TBAccounts->icon());
    aSettings->setIcon(TBSettings->icon());
    // The menu's shortcuts of the frame commands the tool bar shares.
    TBStart->setShortcut(QKeySequence(Qt::Key_F5));
    tbStartQ->setShortcut(QKeySequence(Qt::Key_F6));
    TBPause->setShortcut(QKeySequence(Qt::Key_F11));
    TBRemoveFinished->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));

    // The form is the connection's context, so every handler is disconnected when the form is
    // destroyed.
    const auto onTrigger = [this](QAction* action, auto handler) {
        connect(action, &QAction::triggered, this, handler);
    };
    onTrigger(aCloseApplication, [this] { close(); });
    onTrigger(aAccounts, [] { CallMainMenuHook(MainMenuHooks().ShowAccounts); });
    // ShowSettings is called with 0 here; the auto-download picture calls it with 3.
    onTrigger(aSettings, [] { CallMainMenuHook(MainMenuHooks().ShowSettings, 0); });
    onTrigger(aImportLinks, [this] { aImportLinksExecute(); });
    onTrigger(aSpeedTest, [] { CallMainMenuHook(MainMenuHooks().ShowSpeedTest); });
    // The shown page is passed so the saved output follows that page's selection.
    onTrigger(aSaveTerminal, [this] { CallMainMenuHook(MainMenuHooks().SaveTerminal, ShownPage()); });
    onTrigger(aCheckUpdate, [] { CallMainMenuHook(MainMenuHooks().CheckUpdate); });
    // The new-version item only forwards to the update check, and only while that command is
    // visible and enabled, so it cannot run a check the update command itself would block.
    onTrigger(aShowNewVersionAvailable, [this] {
        if (aCheckUpdate->isVisible() && aCheckUpdate->isEnabled()) {
            aCheckUpdate->trigger();
        }
    });
    onTrigger(aAboutBox, [] { TfrmAbout::Show(); });
    onTrigger(aChargeCredit, [] { s_ShellOpen(Params()->ChargeCredit()); });
    // If the configured folder does not exist as a directory, nothing opens and no message is
    // shown.
    onTrigger(aOpenDefaultSaveDir, [] {
        const QString folder = GetSettings()->Folders()->DefaultSaveDir();
        if (QFileInfo(folder).isDir()) {
            s_ShowInExplorer(folder);
        }
    });
    onTrigger(aStopAll2, [this] {
        p_StopAllTransfers();
        s_ShowMessage(s_LangText(QStringLiteral("559b")));
    });
    onTrigger(aRestoreApplication, [this] { p_RestoreApplication(); });
    onTrigger(aSetPassword, [] { CallMainMenuHook(MainMenuHooks().SetArchivePassword); });
    onTrigger(aExtractAll, [] { CallMainMenuHook(MainMenuHooks().ExtractAll); });
    onTrigger(aShowEurekaLogTestForm, [] { CallMainMenuHook(MainMenuHooks().ShowCrashReporterTestForm); });
    // Stopping the selection always goes through the tool bar's stop action, so both share one
    // handler; MainActionsUpdate copies TBStop's enabled state onto this item.
    onTrigger(menu_StopSelected, [this] { TBStop->trigger(); });
    onTrigger(menu_Homepage, [] { s_ShellOpen(Params()->Homepage()); });
    onTrigger(menu_Register, [] { s_ShellOpen(Params()->Registration()); });
    onTrigger(menu_Conditions, [] { s_ShellOpen(GetSettings()->URLs()->URL_Podminky()); });
    onTrigger(menu_Facebook, [] { s_ShellOpen(GetSettings()->URLs()->URL_Facebook()); });
    // The tool bar's account and settings buttons are the same commands.
    connect(TBAccounts, &QAction::triggered, aAccounts, &QAction::trigger);
    connect(TBSettings, &QAction::triggered, aSettings, &QAction::trigger);
    // Only checking the item restores the relative widths; unchecking it leaves the current widths
    // as they are.
    connect(menu_AutoColWidth, &QAction::triggered, this, [](bool checked) {
        if (checked) {
            CallMainMenuHook(MainMenuHooks().RestoreRelativeColWidths);
        }
    });
}

// The actions must exist before the menus are filled, so BuildMainActions runs first. The menus
// appear on the bar in the order they are created here.
void TMainForm::BuildMainMenu() {
    BuildMainActions();
    QMenuBar* bar = menuBar();
    QMenu* main = NewMenu(bar, "menu_Main");
    main->addAction(aCloseApplication);
    main->addAction(aShowEurekaLogTestForm);

    QMenu* view = NewMenu(bar, "menu_View");
    view->addAction(menu_Bottom);
    menu_DColumns = NewSubMenu(view, "menu_DColumns");
    menu_UColumns = NewSubMenu(view, "menu_UColumns");
    view->addAction(menu_AutoColWidth);

    QMenu* action = NewMenu(bar, "menu_Action");
    action->addActions({TBStart, tbStartQ});
    QMenu* stop = NewSubMenu(action, "menu_Stop");
    stop->addActions({menu_StopSelected, menu_StopEverything, menu_StopNotQueue, menu_StopQueue});
    action->addAction(TBPause);
    action->addSeparator();
    action->addActions({TBAdd, TBRemove, TBRemoveFinished});

    // Filled by the file-manager frame; usable only on its page.
    menuFileManager = NewMenu(bar, "menu_FileManager");
    // The menu's own action is kept so the whole file-manager menu can be enabled or hidden
    // through one action.
    menu_FileManager = menuFileManager->menuAction();

    QMenu* tools = NewMenu(bar, "menu_Tools");
    tools->addActions({aAccounts, aSettings, aImportLinks, aSpeedTest, aOpenDefaultSaveDir, aSaveTerminal});
    QMenu* whenEnd = NewSubMenu(tools, "menu_WhenEnd");
    whenEnd->addActions({menu_NoAction, menu_WFACloseApplication, menu_TurnOff, menu_PcSleep});

    // Placed straight on the bar, between Tools and Help, rather than inside a menu;
    // MainActionsUpdate shows it only while the settings report a new version.
    bar->addAction(aShowNewVersionAvailable);

    QMenu* help = NewMenu(bar, "menu_Help");
    help->addActions({menu_Homepage, menu_Register, aChargeCredit, menu_Conditions, menu_Facebook,
                      aCheckUpdate, aAboutBox, BaseActions->actbaseSubmitSuggestion});

    // The filters are owned by the pictures, so no pointers to them are kept.
    new TClickFilter(ImageLogo, [] { s_ShellOpen(Params()->Homepage()); });
    new TClickFilter(ImageDownloadAuto, [] { CallMainMenuHook(MainMenuHooks().ShowSettings, 3); });
    new TClickFilter(ImageReminder, [] { CallMainMenuHook(MainMenuHooks().ShowNews); });
    // A menu shows its items' states as they are now, not as the last idle
    // pass left them.
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        connect(menu, &QMenu::aboutToShow, this, &TMainForm::p_BindActionsForMenu);
    }
}

void TMainForm::p_BindActionsForMenu() {
    // A menu opens at the user's hand: the running transfers are counted
    // afresh rather than as the status bar last counted them.
    FStatusBarWritten.invalidate();
    // The status bar is written first because its pass refreshes the running counts that
    // MainActionsUpdate reads when the actions are bound.
    p_WriteStatusBarAndIconHint();
    p_BindActionsToPage();
}

// The whole list is replaced on each call, so the frame must pass every item in order each time;
// an empty list leaves the menu empty.
void TMainForm::SetFileManagerMenuActions(const QList<QAction*>& aActions) {
    menuFileManager->clear();
    menuFileManager->addActions(aActions);
}

void TMainForm::p_SetMenuStrings() {
    const QList<std::pair<const char*, int>> menus{
        {"menu_Main", 3},      {"menu_View", 5},      {"menu_DColumns", 7},
        {"menu_UColumns", 63}, {"menu_Action", 8},    {"menu_Stop", 12},
        {"menu_Tools", 13},    {"menu_WhenEnd", 411}, {"menu_Help", 16}};
    for (const auto& [name, text] : menus) {
        // A name missing from the bar is skipped silently instead of failing.
        if (auto* menu = menuBar()->findChild<QMenu*>(QLatin1String(name))) {
            menu->setTitle(s_LangText(text));
        }
    }
    const QList<std::pair<QAction*, int>> actions{{aAccounts, 87},
                                                  {aSettings, 14},
                                                  {aImportLinks, 384},
                                                  {aSpeedTest, 336},
                                                  {aSaveTerminal, 184},
                                                  {aCheckUpdate, 310},
                                                  {aShowNewVersionAvailable, 309},
                                                  {aAboutBox, 18},
                                                  {aChargeCredit, 229},
                                                  {aOpenDefaultSaveDir, 487},
                                                  {aStopAll2, 559},
                                                  {aRestoreApplication, 561},
                                                  {aSetPassword, 177},
                                                  {aExtractAll, 44},
                                                  {menu_StopSelected, 330},
                                                  {menu_StopEverything, 331},
                                                  {menu_StopNotQueue, 332},
                                                  {menu_StopQueue, 333},
                                                  {menu_Bottom, 6},
                                                  {menu_AutoColWidth, 178},
                                                  {menu_Homepage, 17},
                                                  {menu_Register, 225},
                                                  {menu_Conditions, 347},
                                                  {menu_Facebook, 209},
                                                  {TBRemoveFinished, 270},
                                                  {TBPause, 279}};
    // Every pointer in the table is used without a check, so all of these actions must exist
    // before this runs.
    for (const auto& [action, text] : actions) {
        action->setText(s_LangText(text));
    }
    aAccounts->setToolTip(s_LangText(87));
    aSettings->setToolTip(s_LangText(14));
    aCloseApplication->setText(s_LangText(QStringLiteral("4b")));
    // This text is fixed and not translated.
    aShowEurekaLogTestForm->setText(QStringLiteral("EurekaLog tests"));
    // The title is copied from the tab, so the tab's text must be set before this runs.
    menuFileManager->setTitle(MainPageControl->tabText(pgServerFiles));
    ImageLogo->setToolTip(Params()->Homepage());
    ImageReminder->setToolTip(s_LangText(419));
    ImageDownloadAuto->setToolTip(s_LangText(540));
    btnGaugeStop->setText(s_LangText(638));
    PopupTrayPopup();
}

void TMainForm::MainActionsUpdate() {
    // While any modal dialog is open, these four commands are disabled so none of them can open a
    // window over it or close the application beneath it.
    const bool noModal = QApplication::activeModalWidget() == nullptr;
    for (QAction* action : {aCloseApplication, aAccounts, aSettings, aSpeedTest}) {
        action->setEnabled(noModal);
    }
    const int page = ShownPage();
    aImportLinks->setEnabled(page == pgDownload);
    bool rowSelected = false;
    // On the download page a selected download counts. On the upload page the selection must be
    // set and its first value at least 0, so a value of -1 disables saving. Every other page
    // leaves saving disabled.
    if (page == pgDownload) {
        rowSelected = SelectedDownload() != nullptr;
    } else if (page == pgUpload && FSelectedUpload) {
        rowSelected = FSelectedUpload().first >= 0;
    }
    aSaveTerminal->setEnabled(rowSelected);
    aShowNewVersionAvailable->setVisible(GetSettings()->NewVersionAvailable());
    // As the status bar last counted them: no walk over the lists here.
    aStopAll2->setEnabled(FRunningDownloads.Count > 0 || FRunningUploads.Count > 0);
    // Restoring is offered only while the window is minimized.
    aRestoreApplication->setEnabled(isMinimized());
    aShowEurekaLogTestForm->setVisible(GetSettings()->TEST_PARAMS().EnableEurekaLogTesting);
    menu_StopSelected->setEnabled(TBStop->isEnabled());
}

void TMainForm::p_RestoreApplication() {
    // When the application is hidden from the taskbar, the window may be hidden as well, so it is
    // shown before showNormal restores it from minimized.
    if (GetSettings()->HideAppFromTaskbar()) {
        show();
    }
    showNormal();
    // Raising and activating bring the restored window to the front and give it focus.
    raise();
    activateWindow();
    CallMainMenuHook(MainMenuHooks().ForgetEndSessionRequest);
}

void TMainForm::p_StopAllTransfers() {
    // The analytics event is sent before anything stops, so it is recorded even if stopping takes
    // time.
    AnalyticsOtherEvent(QStringLiteral("Stop all transfers"), -1);
    TuDownload::DOWN_StopAllDownloads(true);
    TuUpload::UP_StopAllUploads(true);
}

void TMainForm::p_UpdateBottomPanel() {
    // The panel shows only while its menu item is checked and the server-files page is not shown;
    // switching to that page hides the panel without unchecking the item.
    const bool show = menu_Bottom->isChecked() && ShownPage() != pgServerFiles;
    // Returning when nothing changes avoids resizing and refreshing the panel on every call.
    if (show == InfoPageControl->isVisible()) {
        return;
    }
    InfoPageControl->setVisible(show);
    if (show) {
        // A stored height of 0 or less leaves the panel at whatever height the layout gives it.
        if (FBottomPanelHeight > 0) {
            SetBottomPanelHeight(FBottomPanelHeight);
        }
        p_WriteInfoView();
        // What the panel shows was not kept up while it was hidden.
        if (RarPreview) {
            RarPreview->State().RarUserRefresh = true;
        }
        RefreshSelectionViews();
    }
}

void TMainForm::aImportLinksExecute() {
    // The dialog is built here each time and opens in the folder last used for importing. The
    // first filter shows every file and the second only the .qdv files.
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("OpenDialogImportLinks"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(GetSettings()->Folders()->LastImportLinksDir());
    dialog.setNameFilters(
        {s_LangText(385) + QStringLiteral(" (*)"), s_LangText(386) + QStringLiteral(" (*.qdv)")});
    // A cancel or an empty selection returns before any setting changes.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString file = dialog.selectedFiles().constFirst();
    // The folder is stored before the import starts, so the next dialog opens there whatever the
    // import's outcome.
    GetSettings()->Folders()->SetLastImportLinksDir(QFileInfo(file).absolutePath());
    AnalyticsDownloadEvent(QStringLiteral("Load download links from file"), -1);
    InterComm->ImportLinkList(file);
}

// ---- the dialogs the main window opens through its hooks ---------------------------------

void ConnectMainFormDialogs() {
    TMainFormHooks& hooks = MainFormHooks();
    hooks.AddFilesFromParameters = [] {
        // Does nothing if the form or its InterComm does not exist yet or no longer exists.
        if (TMainForm* form = TMainForm::Instance(); form && form->InterComm) {
            form->InterComm->p_AddFilesFromParameters();
        }
    };
    hooks.ShowWelcome = [] { TfrmWelcome::Show(); };
    // The result of the countdown dialog is passed back to whoever calls the hook.
    hooks.ShowShutdownCountdown = [] { return TfrmShutdownCountdown::Show(); };
}

// Clears all three hooks set by ConnectMainFormDialogs, so calls after this no longer reach the
// dialogs.
void DisconnectMainFormDialogs() {
    TMainFormHooks& hooks = MainFormHooks();
    hooks.AddFilesFromParameters = nullptr;
    hooks.ShowWelcome = nullptr;
    hooks.ShowShutdownCountdown = nullptr;
}
