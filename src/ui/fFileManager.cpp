/*
 * Builds and runs the main window's file manager page: a top strip with the account combo, the
 * filter and the path bar, above a splitter holding the folder tree and the file list.
 * RefreshLoginAndTokens loads the chosen account's root folders into the path bar and the tree.
 * Choosing a folder in either one sets fCurrSelectedFolder, and FillFilesList reads and lists that
 * folder's content. flag_Trees_Update_Level and flagRefreshIsRunning stop these steps from
 * re-entering one another. FileManagerAttach creates the single frame when its page is first shown
 * and chains the main window's hooks; steps started from signals run inside Guarded, which shows
 * their errors.
 */
#include "fFileManager.h"

#include "fFileManager.PathBar.h"
#include "fMain.h"
#include "uDesktopOpen.h"
#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.h"
#include "uIniFile.h"
#include "uListViewHelper.h"
#include "uQDVAnalyticsIntf.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.Forms.h"
#include "uShared.Links.h"
#include "uShared.Messages.h"
#include "uUpload.Hooks.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Section of the setup INI that LoadLayout reads and p_SaveLayout writes.
const QString cSettingsSection = QStringLiteral("settings");
// Least width of the account combo; ShowEmptyUsersText only ever widens it beyond this.
constexpr int cMinimumUsersWidth = 180;

// Nesting count shared by all TWaitCursor objects: only the first one sets the wait cursor, and
// only the last one restores the normal cursor.
int WaitCursorCount = 0;

// A strip of controls that scrolls sideways where the window is narrower
// than the strip needs (a large scale factor), rather than its controls
// being drawn over one another; as tall as the strip, and the scroll bar
// while that shows.
class TSidewaysScroller : public QScrollArea {
public:
    // With widgetResizable set, the strip is stretched to the area's width but never below its own
    // least width; only below that does the horizontal bar appear. Vertical scrolling stays off.
    TSidewaysScroller(QWidget* aStrip, QWidget* parent) : QScrollArea(parent) {
        setObjectName(aStrip->objectName() + QStringLiteral("Scroller"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setWidget(aStrip);
        setFixedHeight(StripHeight());
    }

protected:
    // The strip's least width changes with its texts, the room with the window.
    bool event(QEvent* event) override {
        const bool handled = QScrollArea::event(event);
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) {
            // A layout request or a resize can show or hide the scroll bar, so the height is
            // measured again after the base class has handled the event.
            if (const int height = StripHeight(); height != this->height()) {
                setFixedHeight(height);
            }
        }
        return handled;
    }

private:
    // The strip's height hint or its minimum, whichever is larger, plus the scroll bar's height
    // when the area is narrower than the strip's least width. For example, a 71-pixel strip with a
    // 15-pixel bar gives 86.
    int StripHeight() const {
        const QWidget* strip = widget();
        const int own = std::max(strip->sizeHint().height(), strip->minimumHeight());
        const bool sideways = width() < strip->minimumSizeHint().width();
        return own + (sideways ? horizontalScrollBar()->sizeHint().height() : 0);
    }
};

QPointer<TFileManagerFrame>& TheFrame() {
    // Holds the single frame; QPointer turns null when the frame is deleted, and the destructor
    // also clears it.
    static QPointer<TFileManagerFrame> frame;
    return frame;
}

QIcon ThemeIcon(const char* aName, QStyle::StandardPixmap aFallback) {
    // Uses the theme's icon of that name, or the style's standard icon when the theme has none.
    return QIcon::fromTheme(QLatin1String(aName), QApplication::style()->standardIcon(aFallback));
}

// The folder picture with the lock painted beside it.
QIcon WithLock(const QIcon& aIcon, const QIcon& aLock) {
    // A transparent 32 × 16 picture: the icon fills the left 16 pixels and the lock the right 16.
    QPixmap pixmap(32, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.drawPixmap(0, 0, aIcon.pixmap(16, 16));
    painter.drawPixmap(16, 0, aLock.pixmap(16, 16));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

TFileManagerHooks& FileManagerHooks() {
    // Process-wide hooks; FilesListStartDrag and FillFilesList use a slot only when it has been
    // set.
    static TFileManagerHooks hooks;
    return hooks;
}

TWaitCursor::TWaitCursor() {
    // Post-increment: a count of 0 before this object means it is the outermost one.
    if (WaitCursorCount++ == 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

TWaitCursor::~TWaitCursor() {
    if (--WaitCursorCount == 0) {
        QApplication::restoreOverrideCursor();
    }
}

// ---- creation ------------------------------------------------------------------------

TFileManagerFrame::TFileManagerFrame(TMainForm* aOwner, QWidget* aParent) : QFrame(aParent), FOwner(aOwner) {
    // Stays hidden until p_ShowFrame adds it to its page's layout.
    hide();
    setObjectName(QStringLiteral("FileManagerFrame"));
    // The page takes what the window leaves it, as the transfer pages do:
    // once made, its least size would count on the other pages too (they
    // share one stack) and grow a low window past its screen.
    setMinimumSize(1, 1);
    // Order matters: BuildImages fills ilFiles before BuildComponents gives ilFiles.value(0) to
    // the list model, and AddActionsToMainMenu copies entries from PopupFolderTV and
    // PopupFilesList, so it runs after BuildMenus.
    BuildImages();
    BuildComponents();
    BuildActions();
    BuildMenus();
    AddActionsToMainMenu();
    llSelectedFolder->clear();
    // The combo stays disabled until RefreshLoginAndTokens has logins to list.
    cmbUsers->setEnabled(false);
    lblIncompleteFileList->hide();
}

TFileManagerFrame::~TFileManagerFrame() {
    fCurrSelectedFolder.reset();
    // When the account list can still be reached, the frame stops receiving its messages, because
    // the subscription's callback captures this.
    if (TAccounts* accounts = TAccounts::AccessInstance(0)) {
        accounts->UnSubscribe(this);
    }
    // Clears the page's pointer only when it points to this frame.
    if (TheFrame() == this) {
        TheFrame() = nullptr;
    }
}

void TFileManagerFrame::BuildImages() {
    const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon lock = ThemeIcon("object-locked", QStyle::SP_MessageBoxWarning);
    // By type: root 0, gallery 1, audios 2, favorites 3, videos 4,
    // documents 5, normal 6; the lock last.
    ilFolders = {ThemeIcon("user-home", QStyle::SP_DirHomeIcon),
                 ThemeIcon("folder-pictures", QStyle::SP_DirIcon),
                 ThemeIcon("folder-music", QStyle::SP_DirIcon),
                 ThemeIcon("folder-favorites", QStyle::SP_DirLinkIcon),
                 ThemeIcon("folder-videos", QStyle::SP_DirIcon),
                 ThemeIcon("folder-documents", QStyle::SP_DirIcon),
                 folder,
                 lock};
    // Lock 0, sorted descending 1, ascending 2.
    ilFiles = {lock, QApplication::style()->standardIcon(QStyle::SP_ArrowDown),
               QApplication::style()->standardIcon(QStyle::SP_ArrowUp)};
    // Marks where the folder icons start inside ilFiles: after the three entries above, so folder
    // type index 6 becomes ilFiles entry 9.
    ilFilesNewOffset = static_cast<int>(ilFiles.size());
    ilFiles.append(ilFolders);
    const int exe = s_AddIconAndFree(&ilFiles, ThemeIcon("application-x-executable", QStyle::SP_FileIcon));
    // The .exe icon is cached under its extension only when its index is not negative.
    if (exe >= 0) {
        fFileTypeExtensionsList.insert(QStringLiteral(".exe"), exe);
    }
    // UnknownICO is the fallback index that ExtensionImageIndex returns when an extension has no
    // icon.
    UnknownICO = s_AddIconAndFree(&ilFiles, QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    ilActions = {ThemeIcon("view-refresh", QStyle::SP_BrowserReload),
                 ThemeIcon("document-properties", QStyle::SP_FileDialogDetailedView),
                 ThemeIcon("go-down", QStyle::SP_ArrowDown),
                 ThemeIcon("folder-new", QStyle::SP_FileDialogNewFolder),
                 ThemeIcon("document-save", QStyle::SP_DialogSaveButton)};
    s_AddStdToolbarImages(&ilActions);
}

void TFileManagerFrame::BuildComponents() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    AdvSmoothPanel1 = new QWidget(this);
    AdvSmoothPanel1->setObjectName(QStringLiteral("AdvSmoothPanel1"));
    AdvSmoothPanel1->setMinimumHeight(71);
    auto* top = new QGridLayout(AdvSmoothPanel1);
    top->setContentsMargins(6, 4, 6, 4);
    lbLogin = new QLabel(AdvSmoothPanel1);
    cmbUsers = new QComboBox(AdvSmoothPanel1);
    cmbUsers->setObjectName(QStringLiteral("cmbUsers"));
    cmbUsers->setMinimumWidth(cMinimumUsersWidth);
    btnRefreshUsers = new QToolButton(AdvSmoothPanel1);
    btnRefreshUsers->setObjectName(QStringLiteral("btnRefreshUsers"));
    imgAvatar = new QLabel(AdvSmoothPanel1);
    imgAvatar->setObjectName(QStringLiteral("imgAvatar"));
    imgAvatar->setFixedSize(48, 48);
    imgAvatar->setScaledContents(true);
    lbServerFolder = new QLabel(AdvSmoothPanel1);
    FolderExplorerTreeview = new TFolderPathBar(AdvSmoothPanel1);
    FolderExplorerTreeview->setObjectName(QStringLiteral("FolderExplorerTreeview"));
    llSelectedFolder = new QLabel(AdvSmoothPanel1);
    llSelectedFolder->setObjectName(QStringLiteral("llSelectedFolder"));
    llSelectedFolder->setTextFormat(Qt::RichText);
    llSelectedFolder->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    llSelectedFolder->setOpenExternalLinks(false);
    lbShowOnly = new QLabel(AdvSmoothPanel1);
    cmbFilter = new QComboBox(AdvSmoothPanel1);
    cmbFilter->setObjectName(QStringLiteral("cmbFilter"));
    lblIncompleteFileList = new QLabel(AdvSmoothPanel1);
    lblIncompleteFileList->setObjectName(QStringLiteral("lblIncompleteFileList"));
    lblIncompleteFileList->setTextFormat(Qt::RichText);
    lblIncompleteFileList->setStyleSheet(QStringLiteral("color: red;"));
    // Row 0 holds the login label, the account combo, the refresh button, the filter label and
    // combo, and the incomplete-list notice. Row 1 holds the folder label, the path bar across
    // three columns and the folder link across two. The avatar spans both rows in column 6.
    top->addWidget(lbLogin, 0, 0);
    top->addWidget(cmbUsers, 0, 1);
    top->addWidget(btnRefreshUsers, 0, 2);
    top->addWidget(lbShowOnly, 0, 3, Qt::AlignRight);
    top->addWidget(cmbFilter, 0, 4);
    top->addWidget(lblIncompleteFileList, 0, 5);
    top->addWidget(imgAvatar, 0, 6, 2, 1);
    top->addWidget(lbServerFolder, 1, 0);
    top->addWidget(FolderExplorerTreeview, 1, 1, 1, 3);
    top->addWidget(llSelectedFolder, 1, 4, 1, 2);
    // Column 3, under the filter label, takes the spare width.
    top->setColumnStretch(3, 1);
    layout->addWidget(new TSidewaysScroller(AdvSmoothPanel1, this));

    FilesListSplitter = new QSplitter(Qt::Horizontal, this);
    FilesListSplitter->setObjectName(QStringLiteral("FilesListSplitter"));
    FilesListSplitter->setChildrenCollapsible(false);
    FolderTV = new QTreeView(FilesListSplitter);
    FolderTV->setObjectName(QStringLiteral("FolderTV"));
    FolderTV->setHeaderHidden(true);
    FolderTV->setIndentation(10);
    FolderTV->setRootIsDecorated(true);
    FolderTV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FolderTV->setContextMenuPolicy(Qt::CustomContextMenu);
    // Drops must be accepted on the viewport as well, where HandleDragEvent receives them through
    // the event filter installed below.
    FolderTV->setAcceptDrops(true);
    FolderTV->viewport()->setAcceptDrops(true);
    FolderModel = new TFolderTreeModel(this);
    // The tree asks the frame for each folder's icon, so protected folders get the lock painted
    // beside them.
    FolderModel->SetIconSource([this](const TServerFolder& folder) { return FolderIcon(folder); });
    FolderTV->setModel(FolderModel);
    FolderTV->resize(248, FolderTV->height());

    FilesList = new QTableView(FilesListSplitter);
    FilesList->setObjectName(QStringLiteral("FilesList"));
    FilesModel = new TFilesListModel(this);
    // Rows get their icons from RowIcon; ilFiles entry 0, the lock, is also given to the model.
    FilesModel->SetIconSources([this](const TFilesListItem& item) { return RowIcon(item); },
                               ilFiles.value(0));
    FilesList->setModel(FilesModel);
    FilesList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FilesList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FilesList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FilesList->setShowGrid(false);
    FilesList->setWordWrap(false);
    FilesList->setContextMenuPolicy(Qt::CustomContextMenu);
    FilesList->setAcceptDrops(true);
    FilesList->viewport()->setAcceptDrops(true);
    FilesList->verticalHeader()->hide();
    FilesList->verticalHeader()->setDefaultSectionSize(18);
    FilesList->horizontalHeader()->setFixedHeight(20);
    FilesList->horizontalHeader()->setSortIndicatorShown(true);
    FilesList->horizontalHeader()->setSectionsClickable(true);
    FilesList->horizontalHeader()->setHighlightSections(false);
    // The icon column keeps a fixed width of 24.
    FilesList->horizontalHeader()->setSectionResizeMode(TFilesListModel::colIcon, QHeaderView::Fixed);
    FilesList->setColumnWidth(TFilesListModel::colIcon, 24);
    FilesList->setColumnWidth(TFilesListModel::colName, 150);
    FilesList->setColumnWidth(TFilesListModel::colSize, 100);
    FilesList->setColumnWidth(TFilesListModel::colUploaded, 90);
    FilesList->setColumnWidth(TFilesListModel::colLock, 24);
    FilesListSplitter->setStretchFactor(1, 1);
    // The tree starts at 248 and the list at 752; with stretch factor 1, the list takes any extra
    // width.
    FilesListSplitter->setSizes({248, 752});
    layout->addWidget(FilesListSplitter, 1);

    // With automatic column widths no column is cut beside free width.
    // (The window's menu item holds the choice; on by default.)
    KeepColumnsFitted(FilesList, FilesList->horizontalHeader(), [] {
        const TMainForm* form = TMainForm::Instance();
        // Reads the window's menu item each time it is asked; with no window or no item, fitting
        // stays on.
        return !form || !form->menu_AutoColWidth || form->menu_AutoColWidth->isChecked();
    });
    if (const TMainForm* form = TMainForm::Instance(); form && form->menu_AutoColWidth) {
        connect(form->menu_AutoColWidth, &QAction::toggled, this, [this] { RefitColumnsSoon(FilesList); });
    }
    // The frame filters the list viewport's mouse and drag events, the list's key presses and the
    // tree viewport's drag events, all through eventFilter.
    FilesList->viewport()->installEventFilter(this);
    FilesList->installEventFilter(this);
    FolderTV->viewport()->installEventFilter(this);

    connect(cmbUsers, &QComboBox::activated, this, [this] { Guarded([this] { cmbUsersSelect(); }); });
    connect(cmbFilter, &QComboBox::activated, this, [this] { Guarded([this] { cmbFilterChange(); }); });
    // Every change of the tree's current node reaches FolderTVChange, including those made by
    // FillFolderTree and SelectFolderNode; it ignores the changes made during drags and updates.
    connect(FolderTV->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { Guarded([&] { FolderTVChange(current); }); });
    connect(FolderExplorerTreeview, &TFolderPathBar::FolderChosen, this,
            [this](const std::shared_ptr<TServerFolder>& folder) {
                Guarded([&] { FolderExplorerTreeviewSelect(folder); });
            });
    connect(llSelectedFolder, &QLabel::linkActivated, this,
            [this](const QString& link) { Guarded([&] { llSelectedFolderLinkClick(link); }); });
    connect(FilesList->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { FilesListColumnClick(column); });
    // A completed click disarms any drag the press had armed.
    connect(FilesList, &QTableView::clicked, this, [this] { DragArmed = false; });
    connect(FilesList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { alServerFilesUpdate(); });
    connect(FilesList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { alServerFilesUpdate(); });
}

void TFileManagerFrame::AddActionsToMainMenu() {
    // Copies the actions once: a menu that already has entries is left as it is, so calling again
    // adds nothing twice.
    if (!FOwner || !FOwner->menu_FileManager) {
        return;
    }
    QAction* entry = FOwner->menu_FileManager;
    QMenu* menu = entry->menu();
    if (menu && !menu->isEmpty()) {
        return;
    }
    if (!menu) {
        menu = new QMenu(FOwner);
        menu->setObjectName(QStringLiteral("menu_FileManagerSub"));
        entry->setMenu(menu);
    }
    // The group entry of the property actions has no action of its own: its
    // five actions stay in the pop-up menu only.
    const auto copyEntries = [menu](QMenu* popup) {
        for (QAction* action : popup->actions()) {
            if (!action->isSeparator() && !action->menu()) {
                menu->addAction(action);
            }
        }
    };
    copyEntries(PopupFolderTV);
    menu->addSeparator();
    copyEntries(PopupFilesList);
}

// ---- showing, texts and layout --------------------------------------------------------

void TFileManagerFrame::p_ShowFrame() {
    // Adds the frame to its page's layout, so that the frame fills the page.
    if (parentWidget() && parentWidget()->layout()) {
        parentWidget()->layout()->addWidget(this);
    }
    show();
    // The frame takes the page's size before the layout keys are checked against it.
    if (parentWidget() && parentWidget()->layout()) {
        parentWidget()->layout()->activate();
    }
    layout()->activate();
    // LoadLayout compares the saved splitter position with width(), so it runs after the layouts
    // above have been activated.
    LoadLayout();
    p_SetStrings();
    FShown = true;
    // The subscription's lambda captures this; the destructor unsubscribes it.
    GetAccounts()->Subscribe(this, [this](int message) {
        if (message == cMsgAccountsChanged) {
            Guarded([this] { WMAccountsChanged(); });
        }
    });
    ShowAvatar();
    FolderTV->setFocus();
    update();
    alServerFilesUpdate();
    // A session pass that already ended sent its message before the frame
    // listened: ask for the same step now.
    TAccounts* accounts = GetAccounts();
    if (accounts->fvUserTokenIdsTicks() != 0 && !accounts->UserTokenIdThreadRunning()) {
        // Queued, so that WMAccountsChanged runs from the event loop after p_ShowFrame has
        // returned.
        QMetaObject::invokeMethod(
            this, [this] { Guarded([this] { WMAccountsChanged(); }); }, Qt::QueuedConnection);
    }
}

void TFileManagerFrame::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Brings the action states up to date each time the page is shown again.
    alServerFilesUpdate();
}

QString TFileManagerFrame::EmptyUsersText() const {
    // Without an account no sign-in runs, nor ends: say so, and where to add one.
    if (GetAccounts()->p_Count(false) == 0) {
        return s_LangText(QStringLiteral("noaccountfm"));
    }
    // Picks text 563 before any accounts-changed message has arrived, and text 455 after one has.
    return s_LangText(fCounterWMUSERTOKENIDS < 1 ? 563 : 455);
}

// The placeholder says why there is no account to choose; the combo box is
// widened so that it reads whole, which a combo's own size hint ignores.
void TFileManagerFrame::ShowEmptyUsersText() {
    const QString text = EmptyUsersText();
    cmbUsers->setPlaceholderText(text);
    QStyleOptionComboBox option;
    option.initFrom(cmbUsers);
    const QFontMetrics metrics = cmbUsers->fontMetrics();
    const QSize contents(metrics.horizontalAdvance(text), metrics.height());
    const int needed =
        cmbUsers->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, cmbUsers).width();
    cmbUsers->setMinimumWidth(std::max(cMinimumUsersWidth, needed));
}

void TFileManagerFrame::p_SetStrings() {
    lbLogin->setText(s_LangText(147));
    lbServerFolder->setText(s_LangText(423));
    lbShowOnly->setText(s_LangText(356));
    UpdateSelectedFolderLink();
    btnRefreshUsers->setToolTip(s_LangText(477));
    lblIncompleteFileList->setText(s_LangText(639));
    s_SetListColumnCaption(FilesModel, TFilesListModel::colIcon, QStringLiteral(" "));
    s_SetListColumnCaption(FilesModel, TFilesListModel::colName, s_LangText(120));
    s_SetListColumnCaption(FilesModel, TFilesListModel::colExtension, s_LangText(35));
    s_SetListColumnCaption(FilesModel, TFilesListModel::colSize, s_LangText(36));
    s_SetListColumnCaption(FilesModel, TFilesListModel::colUploaded, s_LangText(566));
    s_SetListColumnCaption(FilesModel, TFilesListModel::colLock, QStringLiteral(" "));

    // Keeps the filter's position by index across the refill; an index of −1 becomes 0. Signals
    // are blocked so the refill sends none.
    const int kept = std::max(0, cmbFilter->currentIndex());
    cmbFilter->blockSignals(true);
    cmbFilter->clear();
    // The first entry carries scf_null as its data and is shown in bold; cmbFilterChange casts
    // each entry's data back to a filter.
    cmbFilter->addItem(s_LangText(385), static_cast<int>(TServerFileContentFilter::scf_null));
    QFont bold = cmbFilter->font();
    bold.setBold(true);
    cmbFilter->setItemData(0, bold, Qt::FontRole);
    for (TServerFileContentFilter filter :
         {TServerFileContentFilter::scf_video, TServerFileContentFilter::scf_audio,
          TServerFileContentFilter::scf_image, TServerFileContentFilter::scf_archive,
          TServerFileContentFilter::scf_document}) {
        cmbFilter->addItem(TuServerFilesManager::ServerFileContentFilterToString(filter),
                           static_cast<int>(filter));
    }
    cmbFilter->setCurrentIndex(kept);
    cmbFilter->blockSignals(false);

    const QList<std::pair<QAction*, QString>> captions{
        {act_DeleteServerFile, s_LangText(430)},
        {act_PasswordProtectServerFile, s_LangText(432)},
        {act_ChangeName, s_LangText(436)},
        {act_RefreshTreeView, s_LangText(442)},
        {act_RefreshFolderView, s_LangText(443)},
        {act_SelectAllFiles, s_LangText(475)},
        {act_OpenFile, s_LangText(245)},
        {act_FilesToDownloadList, s_LangText(457)},
        {act_ShowFileProps, s_LangText(459)},
        {act_FilesToClipboard, s_LangText(474)},
        {act_QuickDownload, s_LangText(554)},
        {act_NewFolder, s_LangText(486)},
        {act_DeleteFolder, s_LangText(619)},
        {act_UpdateFolderProperties, s_LangText(621)},
        {act_SetFileDescription, s_LangText(QStringLiteral("mprops06"))},
        {act_SetFileMaxDownloads, s_LangText(QStringLiteral("mprops07"))},
        {act_SetFileAccessibility, s_LangText(QStringLiteral("mprops01b"))},
        {act_SetFileDownloadLimit, s_LangText(QStringLiteral("mprops08"))},
        {act_MoveFilesToFolder, s_LangText(626)},
    };
    for (const auto& [action, caption] : captions) {
        action->setText(caption);
    }
    act_RefreshUsers->setToolTip(s_LangText(477));
    // These three calls refresh texts that also depend on the current state: the account
    // placeholder, the list pop-up and the root's name.
    ShowEmptyUsersText();
    PopupFilesListPopup();
    SetFolderNodesTexts();
}

void TFileManagerFrame::SetFolderNodesTexts() {
    // The root's name follows the language.
    if (fCurrRoots && !fCurrRoots->IsEmpty()) {
        // Last() is the root that FillFolderTree makes current; its tree row and the path bar
        // buttons are written again.
        FolderModel->RefreshFolder(FolderModel->IndexOf(fCurrRoots->Last().get()));
        FolderExplorerTreeview->RefreshTexts();
    }
}

void TFileManagerFrame::LoadLayout() {
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
    // Without a setup file, the built-in defaults stay in place.
    if (!ini) {
        return;
    }
    const int columns = FilesModel->columnCount();
    // Widths are read only when the saved column count equals the model's; after a column is
    // added, all saved widths are ignored.
    if (ini->ReadInteger(cSettingsSection, QStringLiteral("fileslistcolcount"), -1) == columns) {
        for (int i = 0; i < columns; ++i) {
            const int width =
                ini->ReadInteger(cSettingsSection, QStringLiteral("fileslistcolwidths%1").arg(i), -1);
            // The icon column keeps its fixed width.  A width other than
            // the column's own is the user's and stays as set; the others
            // are fitted to what the list shows.
            if (width >= 0 && i != TFilesListModel::colIcon) {
                const int own = FittedColumnWidthToKeep(FilesList, FilesList->horizontalHeader(), i);
                SetFittedColumnWidth(FilesList, i, width, width != own);
            }
        }
    }
    // A value of −1 means no sort was saved; FillFilesList then sorts by name.
    fFilesSortColumn = ini->ReadInteger(cSettingsSection, QStringLiteral("fileslistsortcol"), -1);
    fFilesSortDescending = ini->ReadBool(cSettingsSection, QStringLiteral("fileslistsordown"), false);
    const int splitterLeft = ini->ReadInteger(cSettingsSection, QStringLiteral("FilesListSplitterLeft"), -1);
    // Used only when more than 10 pixels remain on each side. For example, a saved 300 in a
    // 1000-wide frame gives sizes 299 and 700, and a saved 5 is ignored.
    if (splitterLeft > 10 && splitterLeft < width() - 10) {
        FilesListSplitter->setSizes({splitterLeft - 1, std::max(1, width() - splitterLeft)});
    }
}

void TFileManagerFrame::p_SaveLayout(TMemIniFile& aIni) {
    const int columns = FilesModel->columnCount();
    aIni.WriteInteger(cSettingsSection, QStringLiteral("fileslistcolcount"), columns);
    // The last column's width is not kept.
    for (int i = 0; i <= columns - 2; ++i) {
        aIni.WriteInteger(cSettingsSection, QStringLiteral("fileslistcolwidths%1").arg(i),
                          FittedColumnWidthToKeep(FilesList, FilesList->horizontalHeader(), i));
    }
    aIni.WriteInteger(cSettingsSection, QStringLiteral("fileslistsortcol"), fFilesSortColumn);
    aIni.WriteBool(cSettingsSection, QStringLiteral("fileslistsordown"), fFilesSortDescending);
    // The splitter sits right of the tree's one-pixel border.
    aIni.WriteInteger(cSettingsSection, QStringLiteral("FilesListSplitterLeft"),
                      FilesListSplitter->sizes().value(0) + 1);
}

// ---- counts ---------------------------------------------------------------------------

int TFileManagerFrame::ItemsSelectedCount() const {
    return SelectedRowCount(FilesList->selectionModel());
}

int TFileManagerFrame::FoldersTotalCount() const {
    int count = 0;
    for (const TFilesListItem& item : FilesModel->Items()) {
        // The parent-folder row is not counted as a folder.
        count += item.IsFolder() && !item.isParentFolderItem ? 1 : 0;
    }
    return count;
}

int TFileManagerFrame::FilesTotalCount() const {
    int count = 0;
    for (const TFilesListItem& item : FilesModel->Items()) {
        count += item.IsFile() ? 1 : 0;
    }
    return count;
}

QString TFileManagerFrame::FocusedItemName() const {
    // Gives the list's focused file, or else its focused folder, or else the folder being shown.
    if (const auto file = FocusedServerFile()) {
        return file->name();
    }
    if (const auto folder = FocusedServerFolder()) {
        return FolderDisplayName(folder.get());
    }
    return FolderDisplayName(fCurrSelectedFolder.get());
}

qint64 TFileManagerFrame::SelectedCredit() const {
    if (FSelectedLogin.isEmpty()) {
        // Gives −1 when no login is chosen or its account is not found.
        return -1;
    }
    const TUserParamsPtr account = GetAccounts()->p_GetUserParams(FSelectedLogin, 0);
    return account ? account->Credit() : -1;
}

// ---- accounts -------------------------------------------------------------------------

void TFileManagerFrame::WMAccountsChanged() {
    // Counting these messages tells EmptyUsersText that at least one has arrived.
    ++fCounterWMUSERTOKENIDS;
    ShowEmptyUsersText();
    // Passing the chosen login keeps the same account; an empty login, meaning none is chosen yet,
    // picks the first known one.
    RefreshLoginAndTokens(FSelectedLogin, false);
}

void TFileManagerFrame::WMRefreshFolderView() {
    update();
    if (fCurrSelectedFolder) {
        FillFilesList(fCurrSelectedFolder, true);
    }
}

void TFileManagerFrame::RefreshLoginAndTokens(const QString& NewLogin, bool ForceReread) {
    // Does nothing while FillFilesList is still running.
    if (flagRefreshIsRunning) {
        return;
    }
    bool changed = false;
    {
        TAccounts* accounts = GetAccounts();
        // Holds a read lock on the account list while logins and tokens are copied.
        TJXVReadGuard guard(accounts);
        for (const auto& account : accounts->fvUser()) {
            const QString login = account->Username();
            const QString token = account->user_token_id();
            // Logins are compared with CompareText. A known login takes its newest token, even an
            // empty one, while a new login is added only when it has a token.
            auto pair = std::find_if(fLoginAndTokens.begin(), fLoginAndTokens.end(), [&](const auto& known) {
                return TAccounts::CompareText(known.first, login) == 0;
            });
            if (pair != fLoginAndTokens.end()) {
                pair->second = token;
            } else if (!token.isEmpty()) {
                fLoginAndTokens.append({login, token});
            }
        }
    }
    if (!NewLogin.isEmpty()) {
        cmbUsers->blockSignals(true);
        for (const auto& [login, token] : fLoginAndTokens) {
            if (TAccounts::CompareText(login, NewLogin) == 0) {
                // Set when the matched login differs from the chosen one, or when a reread is
                // forced: choosing b while a is shown sets it, and choosing a again does not.
                changed = TAccounts::CompareText(FSelectedLogin, NewLogin) != 0 || ForceReread;
                FSelectedLogin = NewLogin;
                // An empty token leaves the previous FSelectedTokenId in place.
                if (!token.isEmpty()) {
                    FSelectedTokenId = token;
                }
            }
            // Logins missing from the combo are appended; MatchFixedString compares without regard
            // to case.
            if (cmbUsers->findText(login, Qt::MatchFixedString) < 0) {
                cmbUsers->addItem(login);
            }
        }
        const int shown = cmbUsers->findText(FSelectedLogin, Qt::MatchFixedString);
        if (shown >= 0) {
            cmbUsers->setCurrentIndex(shown);
        }
        cmbUsers->blockSignals(false);
        cmbUsers->setEnabled(cmbUsers->count() > 0);
    } else if (!fLoginAndTokens.isEmpty()) {
        cmbUsers->blockSignals(true);
        cmbUsers->clear();
        for (const auto& pair : fLoginAndTokens) {
            cmbUsers->addItem(pair.first);
        }
        cmbUsers->setCurrentIndex(0);
        cmbUsers->blockSignals(false);
        cmbUsers->setEnabled(cmbUsers->count() > 0);
        FSelectedLogin = fLoginAndTokens.first().first;
        FSelectedTokenId = fLoginAndTokens.first().second;
        changed = true;
    }
    if (changed) {
        {
            // The wait cursor lasts only for this clearing and loading block.
            TWaitCursor wait;
            fCurrSelectedFolder.reset();
            // Raising the level makes FolderTVChange and FolderExplorerTreeviewSelect ignore the
            // changes that clearing the models causes.
            ++flag_Trees_Update_Level;
            FolderExplorerTreeview->Clear();
            FilesModel->Clear();
            FolderModel->SetRoots(nullptr);
            --flag_Trees_Update_Level;
            fCurrRoots.reset();
            // ReArrangeRoots with srrFavorites orders the account's root folders, and the path bar
            // and the tree are then filled from them.
            fCurrRoots = TuServerFilesManager::ReArrangeRoots(
                ServerRootRearrangementEnum::srrFavorites,
                TuServerFilesManager::GetAllFoldersForUser(FSelectedLogin));
            FillExplorerTree();
            FillFolderTree();
        }
        ShowAvatar();
    }
    alServerFilesUpdate();
}

void TFileManagerFrame::cmbUsersSelect() {
    const QString chosen = cmbUsers->currentText();
    // Ignored before any login is chosen, when no entry is current, or when the same login is
    // picked again.
    if (FSelectedLogin.isEmpty() || cmbUsers->currentIndex() < 0 ||
        TAccounts::CompareText(chosen, FSelectedLogin) == 0) {
        return;
    }
    AnalyticsFileManagerEvent(QStringLiteral("Change selected login"), -1);
    RefreshLoginAndTokens(chosen, false);
}

void TFileManagerFrame::ShowAvatar() {
    s_LoadAvatarImage(FSelectedLogin, imgAvatar);
}

// ---- the folder views -----------------------------------------------------------------

void TFileManagerFrame::FillExplorerTree() {
    FolderExplorerTreeview->Clear();
    if (!fCurrRoots) {
        return;
    }
    // Added from last to first: since AddToDropDown puts each folder at the front, roots [A, B, C]
    // end up in the drop-down as [A, B, C].
    for (int i = fCurrRoots->Count() - 1; i >= 0; --i) {
        FolderExplorerTreeview->AddToDropDown((*fCurrRoots)[i]);
    }
}

void TFileManagerFrame::FillFolderTree() {
    FolderModel->SetRoots(fCurrRoots.get());
    // With no roots, the tree stays empty and the folder link shows whatever fCurrSelectedFolder
    // holds, which RefreshLoginAndTokens has already reset.
    if (!fCurrRoots || fCurrRoots->IsEmpty()) {
        UpdateSelectedFolderLink();
        return;
    }
    for (int row = 0; row < FolderModel->rowCount(); ++row) {
        FolderTV->expandRecursively(FolderModel->index(row, 0));
    }
    // Selecting the account root shows its files.
    FolderTV->setCurrentIndex(FolderModel->index(FolderModel->rowCount() - 1, 0));
    UpdateSelectedFolderLink();
}

QModelIndex TFileManagerFrame::FindFolderTreeNode(const TServerFolder* aFolder) const {
    return FolderModel->IndexOf(aFolder);
}

void TFileManagerFrame::SelectFolderNode(const TServerFolder* aFolder) {
    const QModelIndex node = FindFolderTreeNode(aFolder);
    // A folder that is not in the tree changes nothing.
    if (node.isValid()) {
        FolderTV->setCurrentIndex(node);
        FolderTV->scrollTo(node);
    }
}

void TFileManagerFrame::FolderTVChange(const QModelIndex& aIndex) {
    const std::shared_ptr<TServerFolder> folder = FolderModel->FolderAt(aIndex);
    // Returns during a drag, for the folder already shown, or during another tree update. For
    // example, SelectFolderNode in FolderExplorerTreeviewSelect fires this with the level raised,
    // so the list is filled only once.
    if (FDragging || !folder || folder == fCurrSelectedFolder || flag_Trees_Update_Level != 0) {
        return;
    }
    ++flag_Trees_Update_Level;
    // The guard lowers the level even when FillFilesList throws.
    const auto lower = qScopeGuard([this] { --flag_Trees_Update_Level; });
    fCurrSelectedFolder = folder;
    UpdateSelectedFolderLink();
    // SetCurrent does not emit FolderChosen, so showing the folder in the path bar does not loop
    // back into FolderExplorerTreeviewSelect.
    FolderExplorerTreeview->SetCurrent(folder);
    FolderExplorerTreeview->AddToDropDown(folder);
    FillFilesList(fCurrSelectedFolder, true);
}

void TFileManagerFrame::FolderExplorerTreeviewSelect(const std::shared_ptr<TServerFolder>& aFolder) {
    // Reached through FolderChosen, after Choose has already made the path bar show the folder.
    if (!aFolder || flag_Trees_Update_Level != 0) {
        return;
    }
    ++flag_Trees_Update_Level;
    const auto lower = qScopeGuard([this] { --flag_Trees_Update_Level; });
    fCurrSelectedFolder = aFolder;
    UpdateSelectedFolderLink();
    SelectFolderNode(aFolder.get());
    FolderExplorerTreeview->AddToDropDown(aFolder);
    FillFilesList(fCurrSelectedFolder, true);
}

int TFileManagerFrame::FolderTypeImageIndex(FolderTypeEnum aType) const {
    // Follows the ilFolders order set in BuildImages; tv and anonymous get −1, for which
    // QList::value returns a null icon.
    switch (aType) {
    case FolderTypeEnum::root:
        return 0;
    case FolderTypeEnum::gallery:
        return 1;
    case FolderTypeEnum::normal:
        return 6;
    case FolderTypeEnum::favorites:
        return 3;
    case FolderTypeEnum::documents:
        return 5;
    case FolderTypeEnum::audios:
        return 2;
    case FolderTypeEnum::videos:
        return 4;
    case FolderTypeEnum::tv:
    case FolderTypeEnum::anonymous:
        break;
    }
    return -1;
}

QIcon TFileManagerFrame::FolderIcon(const TServerFolder& aFolder) const {
    const QIcon icon = ilFolders.value(FolderTypeImageIndex(aFolder._type()));
    // Protected folders get a 32-pixel-wide icon with the last ilFolders entry, the lock, drawn
    // beside the folder picture.
    return aFolder.is_password_protected() ? WithLock(icon, ilFolders.last()) : icon;
}

// ---- the web link of the folder -------------------------------------------------------

void TFileManagerFrame::UpdateSelectedFolderLink() {
    if (!fCurrSelectedFolder) {
        llSelectedFolder->clear();
        return;
    }
    const QString link = fCurrSelectedFolder->file_manager_link();
    if (link.isEmpty()) {
        // Escaped because the label reads rich text.
        llSelectedFolder->setText(s_LangText(424).toHtmlEscaped());
        return;
    }
    // Resolved against the home page: the service may give a path only.
    const QUrl resolved =
        QUrl(GetSettings()->ProgramParams()->Homepage() + QLatin1Char('/')).resolved(QUrl(link));
    llSelectedFolder->setText(s_LinkifyURLs(resolved.toString()));
}

void TFileManagerFrame::llSelectedFolderLinkClick(const QString& aLink) {
    // Only the service's own pages over https are opened.
    const QUrl url(aLink);
    if (url.scheme() != QLatin1String("https") || !s_IsServiceURL(aLink)) {
        // Refused links are logged without their query part.
        GetGlobalLogger()->qdvSendDebugFmt(
            QStringLiteral("File manager: a link that is not the service's was not opened: %s"),
            {s_URLWithoutQuery(aLink)});
        return;
    }
    DesktopOpen::OpenUrl(url);
}

// ---- the file list --------------------------------------------------------------------

void TFileManagerFrame::cmbFilterChange() {
    AnalyticsFileManagerEvent(QStringLiteral("Change file filter"), -1);
    FilteringContent = static_cast<TServerFileContentFilter>(cmbFilter->currentData().toInt());
    // aRefresh is false, so the folder's data as last read is listed again without asking the
    // service.
    FillFilesList(fCurrSelectedFolder, false);
}

void TFileManagerFrame::FillFilesList(const std::shared_ptr<TServerFolder>& aFolder, bool aRefresh) {
    if (flagRefreshIsRunning) {
        return;
    }
    // Set before anything can throw; the scope guard below clears it on every exit.
    flagRefreshIsRunning = true;
    TWaitCursor wait;
    // Runs at scope exit, after writeRows, both on return and after an exception: it clears FDirty
    // and the running flag and updates the actions.
    const auto done = qScopeGuard([this] {
        FDirty = false;
        flagRefreshIsRunning = false;
        alServerFilesUpdate();
    });
    FilesModel->Clear();
    // The rows are written whatever happens to the requests: a failure
    // leaves the files read so far in the list.
    const auto writeRows = [&] {
        if (!aFolder) {
            return;
        }
        std::vector<TFilesListItem> rows;
        // The extra place is for the parent row.
        rows.reserve(static_cast<size_t>(aFolder->Folders().Count() + aFolder->Files().Count() + 1));
        if (const auto parent = aFolder->ParentFolder()) {
            // The parent, when there is one, comes first; its true flag sets it apart from the
            // subfolder rows.
            rows.push_back(TFilesListModel::FolderItem(parent, true));
        }
        for (const auto& folder : aFolder->Folders()) {
            rows.push_back(TFilesListModel::FolderItem(folder, false));
        }
        for (const auto& file : aFolder->Files()) {
            // Folders are always listed; only files must pass the content filter.
            if (TuServerFilesManager::ContentTypeMatchesFilter(file->content_type(), FilteringContent)) {
                rows.push_back(TFilesListModel::FileItem(file));
            }
        }
        FilesModel->SetItems(std::move(rows));
        // Sorts again without flipping the direction; with no saved column, rows are sorted by
        // name.
        SortFilesList(fFilesSortColumn == -1 ? TFilesListModel::colName : fFilesSortColumn, false);
    };
    try {
        // Only a refresh asks the service: first the folder's size, then its files, then the
        // subfolders' sizes when the fill succeeded. A false result shows the incomplete-list
        // notice.
        if (aRefresh && aFolder) {
            TuServerFilesManager::UpdateFolderSizeForUser(FSelectedLogin, aFolder);
            const IQDVgaugeInterfacePtr gauge =
                FileManagerHooks().NewGauge ? FileManagerHooks().NewGauge() : IQDVgaugeInterfacePtr();
            if (TuServerFilesManager::FillFilesInFolder(FSelectedLogin, aFolder, gauge)) {
                lblIncompleteFileList->hide();
                if (!aFolder->Folders().IsEmpty()) {
                    TuServerFilesManager::UpdateFolderSizesForUser(FSelectedLogin, aFolder->Folders());
                }
            } else {
                lblIncompleteFileList->show();
            }
        }
    } catch (...) {
        // The rows read so far are written, and the exception goes on to the caller.
        writeRows();
        throw;
    }
    writeRows();
}

void TFileManagerFrame::RefreshFileListItems(const std::vector<TFileListItemPair>& aPairs, bool aReRead) {
    for (const TFileListItemPair& pair : aPairs) {
        if (aReRead) {
            // With aReRead, each file's data is fetched again using the chosen token before its
            // row is redrawn.
            TuServerFilesManager::GetOwnFileInfo(pair.ServerFile.get(), FSelectedTokenId);
        }
        FilesModel->RefreshRow(FilesModel->RowOfFile(pair.ServerFile.get()));
    }
    SortFilesList(fFilesSortColumn == -1 ? TFilesListModel::colName : fFilesSortColumn, false);
    // The selection is cleared after sorting, because rows may have moved.
    FilesList->clearSelection();
}

void TFileManagerFrame::FilesListColumnClick(int aColumn) {
    SortFilesList(aColumn, true);
}

void TFileManagerFrame::SortFilesList(int aColumn, bool aByUser) {
    // The icon column sorts by extension.
    if (aColumn == TFilesListModel::colIcon) {
        aColumn = TFilesListModel::colExtension;
    }
    // A column the model does not have, such as a stale saved one, is ignored.
    if (aColumn < 0 || aColumn >= TFilesListModel::colCount) {
        return;
    }
    // A user's click on the sorted column flips the direction, and a click on another column
    // starts ascending; calls not made by the user keep the direction. Clicking Size twice gives
    // ascending, then descending.
    if (aColumn != fFilesSortColumn) {
        if (aByUser) {
            fFilesSortDescending = false;
        }
    } else if (aByUser) {
        fFilesSortDescending = !fFilesSortDescending;
    }
    fFilesSortColumn = aColumn;
    FilesList->horizontalHeader()->setSortIndicator(aColumn, fFilesSortDescending ? Qt::DescendingOrder
                                                                                  : Qt::AscendingOrder);
    FilesModel->SortRows(aColumn, fFilesSortDescending);
}

std::shared_ptr<TServerFile> TFileManagerFrame::FocusedServerFile() const {
    const QModelIndex current = FilesList->currentIndex();
    // Null when no row is current.
    return current.isValid() ? FilesModel->Item(current.row()).File : nullptr;
}

std::shared_ptr<TServerFolder> TFileManagerFrame::FocusedServerFolder() const {
    const QModelIndex current = FilesList->currentIndex();
    return current.isValid() ? FilesModel->Item(current.row()).Folder : nullptr;
}

int TFileManagerFrame::ExtensionImageIndex(const QString& aExtension) {
    // Icons are cached by extension string. An extension with no icon is not cached, so each later
    // lookup asks again and gets UnknownICO.
    const auto cached = fFileTypeExtensionsList.constFind(aExtension);
    if (cached != fFileTypeExtensionsList.constEnd()) {
        return cached.value();
    }
    const QIcon icon = s_GetExtensionIcon(aExtension);
    if (icon.isNull()) {
        return UnknownICO;
    }
    const int index = s_AddIconAndFree(&ilFiles, icon);
    fFileTypeExtensionsList.insert(aExtension, index);
    return index;
}

QIcon TFileManagerFrame::RowIcon(const TFilesListItem& aItem) {
    if (aItem.IsFile()) {
        return ilFiles.value(ExtensionImageIndex(aItem.File->extension()));
    }
    if (aItem.IsFolder()) {
        // All folder rows use the normal folder icon from the copy of ilFolders inside ilFiles: 6
        // + ilFilesNewOffset (3) = 9.
        return ilFiles.value(FolderTypeImageIndex(FolderTypeEnum::normal) + ilFilesNewOffset);
    }
    return {};
}

// ---- events ---------------------------------------------------------------------------

bool TFileManagerFrame::eventFilter(QObject* watched, QEvent* event) {
    // HandleDragEvent goes first; key presses on the list go to FilesListKeyDown, whose result
    // decides whether they are consumed.
    if (HandleDragEvent(watched, event)) {
        return true;
    }
    if (watched == FilesList && event->type() == QEvent::KeyPress) {
        return FilesListKeyDown(static_cast<QKeyEvent*>(event));
    }
    return QFrame::eventFilter(watched, event);
}

void TFileManagerFrame::Guarded(const std::function<void()>& aStep) {
    // EAbort shows nothing; the other two kinds show their message, HTML-escaped. Exceptions of
    // any other type are not caught here.
    try {
        aStep();
    } catch (const EAbort&) {
        // the user cancelled
    } catch (const Exception& e) {
        s_ShowError(e.Message().toHtmlEscaped());
    } catch (const std::exception& e) {
        s_ShowError(QString::fromUtf8(e.what()).toHtmlEscaped());
    }
}

// ---- the main window's page -----------------------------------------------------------

TFileManagerFrame* FileManagerFrame() {
    return TheFrame();
}

void FileManagerSaveLayout() {
    TFileManagerFrame* frame = TheFrame();
    // Does nothing before the page has been shown once.
    if (!frame) {
        return;
    }
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
    if (ini) {
        frame->p_SaveLayout(*ini.File());
    }
}

void FileManagerAttach(TMainForm* aForm) {
    const auto showPage = [aForm](int page) {
        // The frame is made when the server files page is first shown; later visits queue a folder
        // view refresh only when an upload has marked the frame dirty.
        if (page != TMainForm::pgServerFiles) {
            return;
        }
        if (!TheFrame()) {
            // Parented to the page widget, so it is deleted together with that page.
            TheFrame() = new TFileManagerFrame(aForm, aForm->tabServerFiles);
            TheFrame()->p_ShowFrame();
        } else if (TheFrame()->IsDirty()) {
            QMetaObject::invokeMethod(TheFrame(), &TFileManagerFrame::WMRefreshFolderView,
                                      Qt::QueuedConnection);
        }
    };
    QObject::connect(aForm->MainPageControl, &QTabWidget::currentChanged, aForm, showPage);
    // If the page is already current, no currentChanged signal will come, so it is shown at once.
    if (aForm->MainPageControl->currentIndex() == TMainForm::pgServerFiles) {
        showPage(TMainForm::pgServerFiles);
    }
    // A committed upload batch changed the files of its account.
    UploadHooks().AccountFilesChanged = [](const QString& aAccount) {
        TFileManagerFrame* frame = TheFrame();
        // Logins match without regard to case; uploads for other accounts change nothing here.
        if (frame && frame->SelectedLogin().compare(aAccount, Qt::CaseInsensitive) == 0) {
            frame->MarkDirty();
        }
    };
    TMainFormHooks& hooks = MainFormHooks();
    // Calls the earlier hook first, then saves this page's layout.
    hooks.SaveFrameLayouts.Chain([](const auto& previous) {
        CallMainFormHook(previous);
        FileManagerSaveLayout();
    });
    hooks.PageStatusTexts.Chain([](const auto& previous, int page, QString& selection, QString& item,
                                   QString& credit) {
        // Other pages go to the earlier hook. For this page, the texts are filled from the frame's
        // counts, focused name and credit, and nothing is set before the frame exists.
        if (page != TMainForm::pgServerFiles) {
            CallMainFormHook(previous, page, selection, item, credit);
            return;
        }
        TFileManagerFrame* frame = TheFrame();
        if (!frame) {
            return;
        }
        selection = FormatLogPattern(s_LangText(635), {frame->FoldersTotalCount(), frame->FilesTotalCount(),
                                                       frame->ItemsSelectedCount()});
        item = frame->FocusedItemName();
        credit = FormatLogPattern(QStringLiteral("  %s: %s"),
                                  {s_LangText(146), s_FormatCredit(frame->SelectedCredit())});
    });
}
