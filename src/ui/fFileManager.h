#pragma once

// The file-manager page of the main window: the files of one of the user's
// accounts on the service.  A top bar (account chooser with its picture, the
// folder path bar, the folder's web link, the content filter, the notice of
// an incomplete list), the folder tree and, beside a splitter, the list of
// the selected folder: its parent, its subfolders and the files that pass
// the filter.  The actions of its menus and dragging files onto folders
// live in fFileManager.Actions.cpp and fFileManager.DragDrop.cpp.
// Everything runs on the main thread.

#include "fServerFileProps.Actions.h"
#include "uAccounts.h"
#include "uDownload.h"
#include "uGaugeInterface.h"
#include "uHook.h"
#include "uServerFiles.Views.h"
#include "uServerFiles.h"
#include "uShared.Icons.h"

#include <QFrame>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QDrag;
class QDropEvent;
class QDragMoveEvent;
class QLabel;
class QMenu;
class QMouseEvent;
class QSplitter;
class QTableView;
class QToolButton;
class QTreeView;
class TFolderPathBar;
class TMainForm;
class TMemIniFile;

// What the move action asks the remote-folder chooser.
struct TSelectFolderAsk {
    QString Login;
    QString StartPath;
    QString Caption;
    QString PanelText;
};

// The windows the frame opens that are built elsewhere, and the gauge of the
// main window.  Unset hooks: no gauge, the dialogs answer Cancel, links go
// straight to the download list.
struct TFileManagerHooks {
    // A fresh gauge of the main window for a long listing.
    THook<IQDVgaugeInterfacePtr()> NewGauge;
    // The file-properties dialog (modal); it sends changes through aActions.
    THook<void(const std::shared_ptr<TServerFile>& aFile, IfrmServerFilePropsActions* aActions)>
        ShowFileProps;
    // The new-folder dialog under the named folder; true on OK.
    THook<bool(const QString& aParentName, TCreateFolderProps& aProps)> NewFolder;
    // The folder-properties dialog of the named folder; true on OK.
    THook<bool(const QString& aFolderName, TCreateFolderProps& aProps)> FolderProps;
    // The remote-folder chooser; true on OK with the chosen folder's path and slug.
    THook<bool(const TSelectFolderAsk& aAsk, QString& aPath, QString& aSlug)> SelectFolder;
    // The add-download dialog with the links for the account.
    THook<void(const QStringList& aLinks, const TUserParamsPtr& aAccount, bool aAutoAccept,
               tWhenDownloadItemAddedAction aWhenAdded)>
        AddDownloads;
    // Runs a drag of file rows: RunFileDrag in the program; tests drive their own.
    THook<Qt::DropAction(QDrag* aDrag)> ExecDrag;
};

TFileManagerHooks& FileManagerHooks();
// How the program runs a drag of file rows: the desktop's own drag loop.
Qt::DropAction RunFileDrag(QDrag* aDrag);

// The hourglass while long work runs; nested uses show it once.
class TWaitCursor {
public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// A file with the list row that shows it.
struct TFileListItemPair {
    std::shared_ptr<TServerFile> ServerFile;
    int ListItem = -1;
};

class TFileManagerFrame : public QFrame, public IfrmServerFilePropsActions {
    Q_OBJECT

public:
    static constexpr int cDragThreshold = 15;
    // The dragged names listed at most in the drag image.
    static constexpr int cDragImageNames = 7;

    TFileManagerFrame(TMainForm* aOwner, QWidget* aParent);
    ~TFileManagerFrame() override;

    void p_ShowFrame();
    void p_SetStrings();
    void p_SaveLayout(TMemIniFile& aIni);
    void LoadLayout();

    int ItemsSelectedCount() const;
    int FoldersTotalCount() const;
    int FilesTotalCount() const;

    void RefreshLoginAndTokens(const QString& NewLogin, bool ForceReread);
    void FillFilesList(const std::shared_ptr<TServerFolder>& aFolder, bool aRefresh);
    void FillExplorerTree();
    void FillFolderTree();
    void RefreshFileListItems(const std::vector<TFileListItemPair>& aPairs, bool aReRead);
    void SortFilesList(int aColumn, bool aByUser);
    std::shared_ptr<TServerFile> FocusedServerFile() const;
    std::shared_ptr<TServerFolder> FocusedServerFolder() const;
    int FolderTypeImageIndex(FolderTypeEnum aType) const;
    int ExtensionImageIndex(const QString& aExtension);
    QModelIndex FindFolderTreeNode(const TServerFolder* aFolder) const;
    void ShowAvatar();
    void UpdateSelectedFolderLink();
    void OpenFocusedItem();
    bool MoveSelectedFilesToFolder(const std::shared_ptr<TServerFolder>& aTarget);
    void SelectAllFiles();

    // Message 1002 of the accounts store and 1041 of the main window.
    void WMAccountsChanged();
    void WMRefreshFolderView();

    void ApplyFileUpdates(TServerFile* aFile, const TObjectList<TAPIFileUpdate>& aUpdates) override;

    // ---- state the main window and tests read ----
    QString SelectedLogin() const { return FSelectedLogin; }
    QString SelectedTokenId() const { return FSelectedTokenId; }
    std::shared_ptr<TServerFolder> CurrentFolder() const { return fCurrSelectedFolder; }
    const TServerFolderList* CurrentRoots() const { return fCurrRoots.get(); }
    bool IsDirty() const { return FDirty; }
    // The account's files changed elsewhere: read anew when the page shows.
    void MarkDirty() { FDirty = true; }
    int SortColumn() const { return fFilesSortColumn; }
    bool SortDescending() const { return fFilesSortDescending; }
    TServerFileContentFilter Filter() const { return FilteringContent; }
    // The file or folder name of the focused row (the status bar's item text).
    QString FocusedItemName() const;
    // The selected account's credit (-1 without one).
    qint64 SelectedCredit() const;
    // The drag image of the selected file rows (also the drag's picture).
    // The names, the line of the others and the footer are kept as the
    // image's texts "names", "others" and "footer".
    QImage DragImage() const;

    // ---- components ----
    QWidget* AdvSmoothPanel1 = nullptr;
    QLabel* lbLogin = nullptr;
    QComboBox* cmbUsers = nullptr;
    QToolButton* btnRefreshUsers = nullptr;
    QLabel* imgAvatar = nullptr;
    QLabel* lbServerFolder = nullptr;
    TFolderPathBar* FolderExplorerTreeview = nullptr;
    QLabel* llSelectedFolder = nullptr;
    QLabel* lbShowOnly = nullptr;
    QComboBox* cmbFilter = nullptr;
    QLabel* lblIncompleteFileList = nullptr;
    QTreeView* FolderTV = nullptr;
    QSplitter* FilesListSplitter = nullptr;
    QTableView* FilesList = nullptr;
    TFolderTreeModel* FolderModel = nullptr;
    TFilesListModel* FilesModel = nullptr;
    QMenu* PopupFolderTV = nullptr;
    QMenu* PopupFilesList = nullptr;
    QMenu* pf_changepropsgroup = nullptr;

    QAction *act_SelectAllFiles = nullptr, *act_RefreshFolderView = nullptr, *act_OpenFile = nullptr,
            *act_QuickDownload = nullptr, *act_ShowFileProps = nullptr, *act_ChangeName = nullptr,
            *act_PasswordProtectServerFile = nullptr, *act_SetFileDescription = nullptr,
            *act_SetFileMaxDownloads = nullptr, *act_SetFileAccessibility = nullptr,
            *act_SetFileDownloadLimit = nullptr, *act_MoveFilesToFolder = nullptr,
            *act_DeleteServerFile = nullptr, *act_FilesToDownloadList = nullptr,
            *act_FilesToClipboard = nullptr, *act_NewFolder = nullptr, *act_UpdateFolderProperties = nullptr,
            *act_DeleteFolder = nullptr, *act_RefreshTreeView = nullptr, *act_RefreshUsers = nullptr;

    // The pictures: folders by type (the lock last), files (lock, sort
    // pictures, the folders copied in, icons by extension), actions.
    TImageList ilFolders;
    TImageList ilFiles;
    TImageList ilActions;
    int ilFilesNewOffset = 0;
    int UnknownICO = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The commands are off while the page is hidden (an accounts message
    // may arrive then); shown again, they take their states anew.
    void showEvent(QShowEvent* event) override;

private:
    // ---- creation and layout (fFileManager.cpp) ----
    void BuildComponents();
    void BuildImages();
    void BuildActions();
    void BuildMenus();
    void AddActionsToMainMenu();
    QAction* NewAction(const char* aName, int aImageIndex, const QKeySequence& aShortcut = {});
    void SetFolderNodesTexts();
    void cmbUsersSelect();
    void cmbFilterChange();
    void FolderTVChange(const QModelIndex& aIndex);
    void FolderExplorerTreeviewSelect(const std::shared_ptr<TServerFolder>& aFolder);
    void llSelectedFolderLinkClick(const QString& aLink);
    void FilesListColumnClick(int aColumn);
    QIcon FolderIcon(const TServerFolder& aFolder) const;
    QIcon RowIcon(const TFilesListItem& aItem);
    QString EmptyUsersText() const;
    void ShowEmptyUsersText();
    void SelectFolderNode(const TServerFolder* aFolder);
    // Runs a user step; a failure shows its message in an error box.
    void Guarded(const std::function<void()>& aStep);

    // ---- actions (fFileManager.Actions.cpp) ----
    void alServerFilesUpdate();
    void PopupFilesListPopup();
    bool FilesListKeyDown(QKeyEvent* aEvent);
    std::vector<TFileListItemPair> SelectedFilePairs() const;
    QList<int> SelectedRows() const;
    QStringList CollectLinks(const TUserParamsPtr& aAccount);
    QString FileLink(const TServerFile& aFile) const;
    void UpdateSelectedFiles(const TObjectList<TAPIFileUpdate>& aUpdates);
    bool PickFileAccessibility(int& aIndex);
    void ShowTargetFolder(const std::shared_ptr<TServerFolder>& aFolder);
    std::shared_ptr<TServerFolder> FindFolderBySlug(const QString& aSlug) const;
    void act_SelectAllFilesExecute();
    void act_RefreshFolderViewExecute();
    void act_OpenFileExecute();
    void act_QuickDownloadExecute();
    void act_ShowFilePropsExecute();
    void act_ChangeNameExecute();
    void act_PasswordProtectServerFileExecute();
    void act_SetFileDescriptionExecute();
    void act_SetFileMaxDownloadsExecute();
    void act_SetFileAccessibilityExecute();
    void act_SetFileDownloadLimitExecute();
    void act_MoveFilesToFolderExecute();
    void act_DeleteServerFileExecute();
    void act_FilesToDownloadListExecute();
    void act_FilesToClipboardExecute();
    void act_NewFolderExecute();
    void act_UpdateFolderPropertiesExecute();
    void act_DeleteFolderExecute();
    void act_RefreshTreeViewExecute();
    void act_RefreshUsersExecute();

    // ---- drag and drop (fFileManager.DragDrop.cpp) ----
    void FilesListMouseDown(QMouseEvent* aEvent);
    void FilesListMouseMove(QMouseEvent* aEvent);
    void FilesListStartDrag();
    bool AcceptsDropOn(const std::shared_ptr<TServerFolder>& aFolder, const QDropEvent* aEvent) const;
    void FolderTVDragOver(QDragMoveEvent* aEvent);
    void FolderTVDragDrop(QDropEvent* aEvent);
    void FilesListDragOver(QDragMoveEvent* aEvent);
    void FilesListDragDrop(QDropEvent* aEvent);
    void FilesListEndDrag();
    void DropOnFolder(const std::shared_ptr<TServerFolder>& aFolder);
    bool HandleDragEvent(QObject* aWatched, QEvent* aEvent);

    QPointer<TMainForm> FOwner;
    std::unique_ptr<TServerFolderList> fCurrRoots;
    QMap<QString, int> fFileTypeExtensionsList;
    QList<std::pair<QString, QString>> fLoginAndTokens;
    bool FDirty = false;
    qint64 fCounterWMUSERTOKENIDS = 0;
    std::shared_ptr<TServerFolder> fCurrSelectedFolder;
    TServerFileContentFilter FilteringContent = TServerFileContentFilter::scf_null;
    int flag_Trees_Update_Level = 0;
    QString FSelectedLogin;
    QString FSelectedTokenId;
    bool flagRefreshIsRunning = false;
    int fFilesSortColumn = -1;
    bool fFilesSortDescending = false;
    bool FShown = false;

    // The drag of file rows: armed by a left press, where it went down; the
    // tree node selected when it began and the folder the files went into.
    bool DragArmed = false;
    QPoint DragStart;
    // The press went down on a selected row, whose selection it kept.
    bool FPressOnSelected = false;
    // A drag began since the press: its release is not a click on the list.
    bool FDragSincePress = false;
    bool FDragging = false;
    QPersistentModelIndex fInitialFolderNode;
    std::shared_ptr<TServerFolder> fDroppedInFolder;
};

// Puts the file manager on the main window's file-manager page: made when
// the page is first shown; its layout saved with the window's, its status
// texts written to the status bar.
void FileManagerAttach(TMainForm* aForm);
// The frame of the main window, none before its page was shown.
TFileManagerFrame* FileManagerFrame();
// Writes the frame's layout keys into "setup.ini" (nothing without a frame).
void FileManagerSaveLayout();
