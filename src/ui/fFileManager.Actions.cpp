// The actions of the file manager: what the user does with the files and
// folders of the chosen account from the pop-up menus, the keyboard and the
// main window's file-manager menu.

#include "fFileManager.h"
#include "fBoxInfo.h"
#include "fFileManager.PathBar.h"
#include "uAPISLibrary.h"
#include "uDesktopOpen.h"
#include "uDownload.Queue.h"
#include "uDownload.Thread.h"
#include "uGlobalQDVLog.h"
#include "uQDVAnalyticsIntf.h"
#include "uSettings.CountText.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Clipboard.h"
#include "uShared.Format.h"
#include "uShared.InputQuery.h"
#include "uShared.Links.h"
#include "uShared.Messages.h"

#include <QAction>
#include <QApplication>
#include <QCollator>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Sends an analytics event for a file-manager action, always passing -1 as the second argument.
void FileManagerEvent(const QString& aAction) {
    AnalyticsFileManagerEvent(aAction, -1);
}

// Text 448 for one, 449 for two to four, 450 for more (and none).
QString CountText(int aCount) {
    // Text 448 is returned as it stands, while texts 449 and 450 are patterns that get the count
    // filled in. For example, 3 uses pattern 449 with 3, and both 0 and 7 use pattern 450.
    if (aCount == 1) {
        return s_LangText(448);
    }
    return FormatLogPattern(s_LangText(aCount >= 2 && aCount <= 4 ? 449 : 450), {aCount});
}

// A web address of the service's own pages over https, else empty.
QString ServicePage(const QString& aPathOrURL) {
    // The trailing slash makes relative paths resolve beneath the home page. With a home page
    // ending in "/app", the path "f/1" resolves to "/app/f/1"; without the slash it would replace
    // "app" and give "/f/1".
    const QUrl home(GetSettings()->ProgramParams()->Homepage() + QLatin1Char('/'));
    // An absolute address ignores the base when resolved, so it comes through unchanged and still
    // has to pass the check below.
    const QString link = home.resolved(QUrl(aPathOrURL)).toString();
    // Both tests must hold: the scheme must be https (compared case-insensitively) and
    // s_IsServiceURL must accept the address. Otherwise the link is logged and an empty string is
    // returned, which callers treat as "no link".
    if (!link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) || !s_IsServiceURL(link)) {
        // Only the address without its query goes to the debug log.
        GetGlobalLogger()->qdvSendDebugFmt(
            QStringLiteral("File manager: a link outside the service was left out: %s"),
            {s_URLWithoutQuery(link)});
        // An empty string here makes FileLink, CollectLinks, quick download and open-file all skip
        // this link.
        return {};
    }
    return link;
}

// Wraps the bulk-operation error as a general API error and throws it with status 422. Because of
// [[noreturn]], callers need no code after the call.
[[noreturn]] void RaiseSlugsError(std::unique_ptr<TAPISlugsOperationFailedErrorResponse> aError) {
    throw EQDVApisException(std::unique_ptr<TAPIErrorResponse>(std::move(aError))).WithStatus(422);
}

} // namespace

// ---- actions and menus ----------------------------------------------------------------

QAction* TFileManagerFrame::NewAction(const char* aName, int aImageIndex, const QKeySequence& aShortcut) {
    // The action is owned by the frame. An icon is set only for an index of 0 or more, and a
    // shortcut only when one is given.
    auto* action = new QAction(this);
    action->setObjectName(QLatin1String(aName));
    if (aImageIndex >= 0) {
        action->setIcon(ilActions.value(aImageIndex));
    }
    if (!aShortcut.isEmpty()) {
        action->setShortcut(aShortcut);
        // With this context, the shortcut fires only while focus is inside this frame or its
        // children. Delete or Ctrl+C pressed elsewhere in the main window do not reach these
        // actions.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    // A shortcut only works for an action added to a widget, so each action is also added to the
    // frame itself.
    addAction(action);
    return action;
}

void TFileManagerFrame::BuildActions() {
    // Some icons are counted from the end of the image list and others from the start. With 20
    // images, n is 5, so open-file uses image 15, delete uses 10 and clipboard uses 6, while the
    // fixed indices 0 to 4 always count from the front.
    const int n = static_cast<int>(ilActions.size()) - 15;
    act_SelectAllFiles = NewAction("act_SelectAllFiles", -1);
    act_RefreshFolderView = NewAction("act_RefreshFolderView", 0);
    act_OpenFile = NewAction("act_OpenFile", n + 10);
    act_QuickDownload = NewAction("act_QuickDownload", 4, QKeySequence(Qt::CTRL | Qt::Key_Q));
    act_ShowFileProps = NewAction("act_ShowFileProps", 1, QKeySequence(Qt::CTRL | Qt::Key_P));
    act_ChangeName = NewAction("act_ChangeName", -1);
    act_PasswordProtectServerFile = NewAction("act_PasswordProtectServerFile", -1);
    act_SetFileDescription = NewAction("act_SetFileDescription", -1);
    act_SetFileMaxDownloads = NewAction("act_SetFileMaxDownloads", -1);
    act_SetFileAccessibility = NewAction("act_SetFileAccessibility", -1);
    act_SetFileDownloadLimit = NewAction("act_SetFileDownloadLimit", -1);
    act_MoveFilesToFolder = NewAction("act_MoveFilesToFolder", -1);
    act_DeleteServerFile = NewAction("act_DeleteServerFile", n + 5, QKeySequence(Qt::Key_Delete));
    act_FilesToDownloadList = NewAction("act_FilesToDownloadList", 2, QKeySequence(Qt::CTRL | Qt::Key_D));
    act_FilesToClipboard = NewAction("act_FilesToClipboard", n + 1, QKeySequence(Qt::CTRL | Qt::Key_C));
    act_NewFolder = NewAction("act_NewFolder", 3);
    act_UpdateFolderProperties = NewAction("act_UpdateFolderProperties", -1);
    act_DeleteFolder = NewAction("act_DeleteFolder", -1);
    act_RefreshTreeView = NewAction("act_RefreshTreeView", 0);
    act_RefreshUsers = NewAction("act_RefreshUsers", 0);

    // Pairs each action with its member-function handler, so the wiring below is one loop rather
    // than twenty separate connects.
    const QList<std::pair<QAction*, void (TFileManagerFrame::*)()>> handlers{
        {act_SelectAllFiles, &TFileManagerFrame::act_SelectAllFilesExecute},
        {act_RefreshFolderView, &TFileManagerFrame::act_RefreshFolderViewExecute},
        {act_OpenFile, &TFileManagerFrame::act_OpenFileExecute},
        {act_QuickDownload, &TFileManagerFrame::act_QuickDownloadExecute},
        {act_ShowFileProps, &TFileManagerFrame::act_ShowFilePropsExecute},
        {act_ChangeName, &TFileManagerFrame::act_ChangeNameExecute},
        {act_PasswordProtectServerFile, &TFileManagerFrame::act_PasswordProtectServerFileExecute},
        {act_SetFileDescription, &TFileManagerFrame::act_SetFileDescriptionExecute},
        {act_SetFileMaxDownloads, &TFileManagerFrame::act_SetFileMaxDownloadsExecute},
        {act_SetFileAccessibility, &TFileManagerFrame::act_SetFileAccessibilityExecute},
        {act_SetFileDownloadLimit, &TFileManagerFrame::act_SetFileDownloadLimitExecute},
        {act_MoveFilesToFolder, &TFileManagerFrame::act_MoveFilesToFolderExecute},
        {act_DeleteServerFile, &TFileManagerFrame::act_DeleteServerFileExecute},
        {act_FilesToDownloadList, &TFileManagerFrame::act_FilesToDownloadListExecute},
        {act_FilesToClipboard, &TFileManagerFrame::act_FilesToClipboardExecute},
        {act_NewFolder, &TFileManagerFrame::act_NewFolderExecute},
        {act_UpdateFolderProperties, &TFileManagerFrame::act_UpdateFolderPropertiesExecute},
        {act_DeleteFolder, &TFileManagerFrame::act_DeleteFolderExecute},
        {act_RefreshTreeView, &TFileManagerFrame::act_RefreshTreeViewExecute},
        {act_RefreshUsers, &TFileManagerFrame::act_RefreshUsersExecute},
    };
    for (const auto& [action, handler] : handlers) {
        // The handler is copied in by an explicit init-capture because a structured binding cannot
        // be captured by name before C++20.
        connect(action, &QAction::triggered, this, [this, handler = handler] {
            // Enabled states are recalculated before the handler runs, and again after it, since
            // handlers change the selection, the current folder or the listed rows.
            alServerFilesUpdate();
            Guarded([this, handler] { (this->*handler)(); });
            alServerFilesUpdate();
        });
    }
    // The refresh-users button takes its text, icon and enabled state from the action, and the
    // explorer tree receives the folder refresh action for its own use.
    btnRefreshUsers->setDefaultAction(act_RefreshUsers);
    FolderExplorerTreeview->SetRefreshAction(act_RefreshFolderView);
}

void TFileManagerFrame::BuildMenus() {
    PopupFilesList = new QMenu(this);
    PopupFilesList->setObjectName(QStringLiteral("PopupFilesList"));
    PopupFilesList->addActions({act_SelectAllFiles, act_RefreshFolderView});
    PopupFilesList->addSeparator();
    PopupFilesList->addActions({act_OpenFile, act_QuickDownload, act_ShowFileProps, act_ChangeName});
    // The property submenu is created with an empty title; PopupFilesListPopup sets the real title
    // each time the menu opens.
    pf_changepropsgroup = PopupFilesList->addMenu(QString());
    pf_changepropsgroup->setObjectName(QStringLiteral("pf_changepropsgroup"));
    pf_changepropsgroup->addActions({act_PasswordProtectServerFile, act_SetFileDescription,
                                     act_SetFileMaxDownloads, act_SetFileAccessibility,
                                     act_SetFileDownloadLimit});
    PopupFilesList->addActions(
        {act_MoveFilesToFolder, act_DeleteServerFile, act_FilesToDownloadList, act_FilesToClipboard});

    PopupFolderTV = new QMenu(this);
    PopupFolderTV->setObjectName(QStringLiteral("PopupFolderTV"));
    PopupFolderTV->addActions({act_NewFolder, act_UpdateFolderProperties, act_DeleteFolder});
    PopupFolderTV->addSeparator();
    PopupFolderTV->addAction(act_RefreshTreeView);

    // Before showing the menu, the submenu title and action states are updated. The position
    // arrives in viewport coordinates and is mapped to global coordinates for popup.
    connect(FilesList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupFilesListPopup();
        alServerFilesUpdate();
        PopupFilesList->popup(FilesList->viewport()->mapToGlobal(pos));
    });
    // The folder menu has no submenu, so only the action states are updated before it opens.
    connect(FolderTV, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        alServerFilesUpdate();
        PopupFolderTV->popup(FolderTV->viewport()->mapToGlobal(pos));
    });
}

void TFileManagerFrame::PopupFilesListPopup() {
    // Only file rows are counted, so selecting folders alone gives 0 and disables the whole
    // property submenu.
    const int files = static_cast<int>(SelectedFilePairs().size());
    pf_changepropsgroup->setTitle(
        FormatLogPattern(s_LangText(QStringLiteral("mprops00")), {CountText(files)}));
    pf_changepropsgroup->setEnabled(files > 0);
}

QList<int> TFileManagerFrame::SelectedRows() const {
    // selectedRows() only returns rows whose every column is selected. The result is sorted so
    // that callers process rows from top to bottom.
    QList<int> rows;
    for (const QModelIndex& index : FilesList->selectionModel()->selectedRows()) {
        rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<TFileListItemPair> TFileManagerFrame::SelectedFilePairs() const {
    std::vector<TFileListItemPair> pairs;
    for (int row : SelectedRows()) {
        // Folder rows, including the parent-folder entry, are skipped. Each pair keeps the file
        // together with its current row.
        if (FilesModel->Item(row).IsFile()) {
            pairs.push_back({FilesModel->Item(row).File, row});
        }
    }
    return pairs;
}

void TFileManagerFrame::alServerFilesUpdate() {
    // Returns early until BuildActions has created the actions; act_RefreshUsers is created last,
    // so the other actions exist once it does.
    if (!act_RefreshUsers) {
        return;
    }
    // While the frame is hidden or a refresh is running, every action is disabled, including
    // refresh-users.
    const bool usable = isVisible() && !flagRefreshIsRunning;
    bool selectedFile = false;
    bool linkSource = false;
    for (int row : SelectedRows()) {
        const TFilesListItem& item = FilesModel->Item(row);
        if (item.IsFile()) {
            selectedFile = true;
            // Any selected file enables the bulk actions, even without a URL. Only files with a
            // URL, or real folders with files_count above 0, count as link sources.
            linkSource = linkSource || !item.File->url().isEmpty();
        } else if (item.IsFolder() && !item.isParentFolderItem) {
            linkSource = linkSource || item.Folder->files_count() > 0;
        }
    }
    // The single-file actions (rename, quick download, properties) follow the focused file, not
    // the selection.
    const auto focused = FocusedServerFile();
    const bool folder = fCurrSelectedFolder != nullptr;
    const auto enable = [usable](QAction* action, bool condition) {
        action->setEnabled(usable && condition);
    };
    for (QAction* action : {act_ChangeName, act_QuickDownload, act_ShowFileProps}) {
        enable(action, focused != nullptr);
    }
    for (QAction* action : {act_DeleteServerFile, act_PasswordProtectServerFile, act_SetFileDescription,
                            act_SetFileMaxDownloads, act_SetFileAccessibility, act_SetFileDownloadLimit,
                            act_MoveFilesToFolder}) {
        enable(action, selectedFile);
    }
    enable(act_RefreshFolderView, !FSelectedLogin.isEmpty());
    enable(act_RefreshTreeView, folder);
    enable(act_OpenFile, focused && !focused->url().isEmpty());
    enable(act_FilesToDownloadList, linkSource);
    enable(act_FilesToClipboard, linkSource);
    enable(act_RefreshUsers, true);
    // A new folder can be created under any folder except favorites, but only normal folders can
    // be deleted or have their properties changed.
    enable(act_NewFolder, folder && fCurrSelectedFolder->_type() != FolderTypeEnum::favorites);
    enable(act_DeleteFolder, folder && fCurrSelectedFolder->_type() == FolderTypeEnum::normal);
    enable(act_UpdateFolderProperties, folder && fCurrSelectedFolder->_type() == FolderTypeEnum::normal);
}

bool TFileManagerFrame::FilesListKeyDown(QKeyEvent* aEvent) {
    // Returns true when the key was handled here and false to let the list process it. Return and
    // Enter open the focused item.
    if (aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter) {
        Guarded([this] { OpenFocusedItem(); });
        return true;
    }
    // Only Delete with no modifiers is handled here; with Shift or another modifier the key is
    // left to the list. The action fires only if it is still enabled after recalculation.
    if (aEvent->key() == Qt::Key_Delete && aEvent->modifiers() == Qt::NoModifier) {
        alServerFilesUpdate();
        if (act_DeleteServerFile->isEnabled()) {
            act_DeleteServerFile->trigger();
        }
        return true;
    }
    // Uses the platform's select-all sequence, but selects file rows only.
    if (aEvent->matches(QKeySequence::SelectAll)) {
        SelectAllFiles();
        return true;
    }
    return false;
}

void TFileManagerFrame::OpenFocusedItem() {
    // A focused folder is tried first and opened in the tree; otherwise a focused file is opened.
    if (const auto folder = FocusedServerFolder()) {
        SelectFolderNode(folder.get());
    } else if (FocusedServerFile()) {
        // A file is opened through the action rather than by calling the handler directly. This
        // keeps the rule that it needs a URL, and runs the handler inside the wrapper from
        // BuildActions.
        alServerFilesUpdate();
        if (act_OpenFile->isEnabled()) {
            act_OpenFile->trigger();
        }
    }
}

void TFileManagerFrame::SelectAllFiles() {
    // Collects every file row from column 0 to the last column as one selection. Full rows are
    // required because SelectedRows only counts fully selected rows.
    QItemSelection selection;
    for (int row = 0; row < FilesModel->rowCount(); ++row) {
        if (FilesModel->Item(row).IsFile()) {
            selection.select(FilesModel->index(row, 0),
                             FilesModel->index(row, TFilesListModel::colCount - 1));
        }
    }
    // ClearAndSelect replaces the previous selection, so any folders that were selected are
    // deselected.
    FilesList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// ---- links ------------------------------------------------------------------------------

QString TFileManagerFrame::FileLink(const TServerFile& aFile) const {
    // A file without a URL gives an empty link without logging; any other URL must pass
    // ServicePage.
    return aFile.url().isEmpty() ? QString() : ServicePage(aFile.url());
}

// The account argument is not used. Links are gathered from selected rows in row order, and empty
// links are dropped.
QStringList TFileManagerFrame::CollectLinks(const TUserParamsPtr&) {
    QStringList links;
    const auto add = [&links](const QString& link) {
        if (!link.isEmpty()) {
            links.append(link);
        }
    };
    for (int row : SelectedRows()) {
        const TFilesListItem item = FilesModel->Item(row);
        if (item.IsFile()) {
            add(FileLink(*item.File));
        } else if (item.IsFolder() && !item.isParentFolderItem && item.Folder->files_count() > 0) {
            // A progress gauge is passed only when the hook that creates one is set; otherwise an
            // empty pointer goes to the loader.
            const IQDVgaugeInterfacePtr gauge =
                FileManagerHooks().NewGauge ? FileManagerHooks().NewGauge() : IQDVgaugeInterfacePtr();
            // Loads the folder's files before reading them. A failed load stops the whole loop, so
            // later rows are skipped and only the links gathered so far are returned.
            if (!TuServerFilesManager::FillFilesInFolder(FSelectedLogin, item.Folder, gauge)) {
                break;
            }
            for (const auto& file : item.Folder->Files()) {
                add(FileLink(*file));
            }
        }
    }
    return links;
}

void TFileManagerFrame::act_FilesToClipboardExecute() {
    FileManagerEvent(QStringLiteral("Links to clipboard"));
    const QStringList links = CollectLinks(nullptr);
    if (!links.isEmpty()) {
        // Links go one per line. The clipboard is left untouched when there are none.
        TuSharedClipboard::QDVSetCliboardAsText(links.join(QLatin1Char('\n')));
    }
}

namespace {

void AddDownloads(const QStringList& aLinks, const TUserParamsPtr& aAccount,
                  tWhenDownloadItemAddedAction aAction) {
    // The hook takes precedence when set. Otherwise the links are added under the account's user
    // name, or an empty name when there is no account.
    if (FileManagerHooks().AddDownloads) {
        FileManagerHooks().AddDownloads(aLinks, aAccount, true, aAction);
        return;
    }
    TuDownload::DOWN_AddLinks(aLinks, aAccount ? aAccount->Username() : QString(), aAction, true);
}

} // namespace

void TFileManagerFrame::act_FilesToDownloadListExecute() {
    // Nothing is added unless the user answers Yes.
    if (s_ShowQuestion(s_LangText(458), false, QStringLiteral("serverfiledownload")) != mrYes) {
        return;
    }
    // The account can be null, which AddDownloads accepts by passing an empty user name.
    const TUserParamsPtr account = GetAccounts()->p_GetUserParams(FSelectedLogin, 0);
    FileManagerEvent(QStringLiteral("Links to download list"));
    const QStringList links = CollectLinks(account);
    if (!links.isEmpty()) {
        // Links from the selection are added with wdaNone, whereas quick download below uses
        // wdaRun for its single link.
        AddDownloads(links, account, tWhenDownloadItemAddedAction::wdaNone);
    }
}

void TFileManagerFrame::act_QuickDownloadExecute() {
    const auto file = FocusedServerFile();
    if (!file || file->url().isEmpty()) {
        return;
    }
    // A URL that fails ServicePage ends here silently; it is logged but no question is asked.
    const QString link = FileLink(*file);
    if (link.isEmpty()) {
        return;
    }
    // The question shows the file name taken from the checked link, not the server's name for the
    // file.
    if (s_ShowQuestion(s_BoxText(s_LangText(555), {DOWN_GetFileNameFromURL(link)}), false,
                       QStringLiteral("quickserverfiledownload")) != mrYes) {
        return;
    }
    FileManagerEvent(QStringLiteral("Quick download"));
    AddDownloads({link}, GetAccounts()->p_GetUserParams(FSelectedLogin, 0),
                 tWhenDownloadItemAddedAction::wdaRun);
}

void TFileManagerFrame::act_OpenFileExecute() {
    const auto file = FocusedServerFile();
    if (!file || file->url().isEmpty()) {
        return;
    }
    FileManagerEvent(QStringLiteral("Open file url"));
    const QString link = FileLink(*file);
    if (!link.isEmpty()) {
        // The link is handed to the desktop, so it opens in the system's default handler for web
        // addresses.
        DesktopOpen::OpenUrl(QUrl(link));
    }
}

// ---- single files -----------------------------------------------------------------------

void TFileManagerFrame::act_ShowFilePropsExecute() {
    const auto file = FocusedServerFile();
    if (!file) {
        return;
    }
    {
        // The wait cursor lives only in this block, so it is restored before the row refresh and
        // before any dialog opens.
        TWaitCursor wait;
        FileManagerEvent(QStringLiteral("Show file properties"));
        TuServerFilesManager::GetOwnFileInfo(file.get(), FSelectedTokenId);
    }
    // The row is refreshed so it shows the info just fetched, even when no properties hook is set.
    FilesModel->RefreshRow(FilesModel->RowOfFile(file.get()));
    if (FileManagerHooks().ShowFileProps) {
        FileManagerHooks().ShowFileProps(file, this);
        // The dialog may have changed the file.
        FilesModel->RefreshRow(FilesModel->RowOfFile(file.get()));
    }
}

void TFileManagerFrame::ApplyFileUpdates(TServerFile* aFile, const TObjectList<TAPIFileUpdate>& aUpdates) {
    // Does nothing for a null file or an empty update list.
    if (!aFile || aUpdates.IsEmpty()) {
        return;
    }
    TWaitCursor wait;
    // The request URL is built from the file's slug. The stored object is replaced only when a
    // view comes back; otherwise the file keeps its old data.
    std::unique_ptr<TAPIPrivateViewFileV2> view = TAPIPrivateFilesLib::UpdateFile(
        TAPILibBase::FormatURL(GetSettings()->URLs()->URL_APIS_PrivateFile(), {aFile->slug()}),
        FSelectedTokenId, aUpdates);
    if (view) {
        aFile->ReplaceAPIObject(std::shared_ptr<TAPIPrivateViewFileV2>(std::move(view)));
    }
}

void TFileManagerFrame::act_ChangeNameExecute() {
    const auto file = FocusedServerFile();
    if (!file) {
        return;
    }
    const QString name = file->name();
    // Only the part before the last dot is offered for editing, and only when that dot is not the
    // first character. "report.final.pdf" offers "report.final", while ".profile" is offered
    // whole.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString oldName = dot > 0 ? name.left(dot) : name;
    QStringList values{oldName};
    // The dialog accepts only a non-empty name that differs from the offered one, so cancelling or
    // leaving it unchanged sends nothing.
    if (!s_InputQuery(s_LangText(436), {s_LangText(437)}, values, [&oldName](const QStringList& entered) {
            return !entered.value(0).isEmpty() && entered.value(0) != oldName;
        })) {
        return;
    }
    // The extension comes from the file's own extension field, with a dot added when it lacks one.
    // "pdf" becomes ".pdf", so typing "summary" sends "summary.pdf".
    QString extension = file->extension();
    if (!extension.isEmpty() && !extension.startsWith(QLatin1Char('.'))) {
        extension.prepend(QLatin1Char('.'));
    }
    {
        TWaitCursor wait;
        FileManagerEvent(QStringLiteral("Change file name"));
        TObjectList<TAPIFileUpdate> updates;
        auto update = std::make_shared<TAPIFileUpdateName>();
        update->name = values.value(0) + extension;
        updates.Add(update);
        ApplyFileUpdates(file.get(), updates);
    }
    // The row is looked up again after the refresh rather than reused. A row below 0 means the
    // file is no longer listed, so nothing is selected.
    RefreshFileListItems({{file, FilesModel->RowOfFile(file.get())}}, false);
    const int row = FilesModel->RowOfFile(file.get());
    if (row >= 0) {
        FilesList->selectionModel()->setCurrentIndex(
            FilesModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        FilesList->scrollTo(FilesModel->index(row, 0));
    }
}

// ---- the property group ----------------------------------------------------------------

void TFileManagerFrame::UpdateSelectedFiles(const TObjectList<TAPIFileUpdate>& aUpdates) {
    TWaitCursor wait;
    // All selected files are sent in one bulk request, identified by their slugs.
    const std::vector<TFileListItemPair> pairs = SelectedFilePairs();
    TAPISlugsRequest slugs;
    for (const TFileListItemPair& pair : pairs) {
        slugs.slugs.append(pair.ServerFile->slug());
    }
    std::unique_ptr<TAPISlugsOperationFailedErrorResponse> error;
    std::unique_ptr<TObjectList<TAPIPrivateViewFileV2>> views =
        TAPIPrivateFilesLib::UpdateMultipleFiles(GetSettings()->URLs()->URL_APIS_PrivateBulkUpdate(),
                                                 FSelectedTokenId, &slugs, &aUpdates, error, true);
    // An error response is thrown before anything is changed locally, so the list keeps the old
    // values.
    if (error) {
        RaiseSlugsError(std::move(error));
    }
    // The returned views replace the file objects in the current folder, and then the selected
    // rows are redrawn.
    if (fCurrSelectedFolder && views) {
        fCurrSelectedFolder->ReplaceFilesAPIObjects(views.get());
    }
    RefreshFileListItems(pairs, false);
}

void TFileManagerFrame::act_PasswordProtectServerFileExecute() {
    QStringList values{QString()};
    // The password is typed into a masked field.
    if (!s_InputQuery(s_LangText(432), {cPasswordPrompt + s_LangText(433)}, values)) {
        return;
    }
    // An empty answer clears the password: the update is sent with its password field left unset.
    const QString password = values.value(0);
    FileManagerEvent(password.isEmpty() ? QStringLiteral("Clear file password")
                                        : QStringLiteral("Set file password"));
    TObjectList<TAPIFileUpdate> updates;
    auto update = std::make_shared<TAPIFileUpdatePassword>();
    if (!password.isEmpty()) {
        update->password = password;
    }
    updates.Add(update);
    UpdateSelectedFiles(updates);
}

void TFileManagerFrame::act_SetFileDescriptionExecute() {
    QStringList values{QString()};
    if (!s_InputQuery(s_LangText(QStringLiteral("mprops06")), {s_LangText(549)}, values)) {
        return;
    }
    // An empty answer sends the update without a description, which clears it.
    const QString description = values.value(0);
    FileManagerEvent(description.isEmpty() ? QStringLiteral("Clear file description")
                                           : QStringLiteral("Set file description"));
    TObjectList<TAPIFileUpdate> updates;
    auto update = std::make_shared<TAPIFileUpdateDescription>();
    if (!description.isEmpty()) {
        update->description = description;
    }
    updates.Add(update);
    UpdateSelectedFiles(updates);
}

void TFileManagerFrame::act_SetFileMaxDownloadsExecute() {
    // Accepts a trimmed whole number from 1 to 2147483647. " 25 " gives 25, while "0" and
    // "3000000000" are refused.
    const auto read = [](const QString& text, qint64& value) {
        return s_TryStrToInt64(text.trimmed(), value) && value > 0 &&
               value <= std::numeric_limits<qint32>::max();
    };
    QStringList values{QString()};
    if (!s_InputQuery(s_LangText(QStringLiteral("mprops07")), {s_LangText(550)}, values,
                      [&read](const QStringList& entered) {
                          qint64 value = 0;
                          // An empty field is allowed and means "no limit". Anything else must
                          // pass the check above before the dialog closes.
                          return entered.value(0).isEmpty() || read(entered.value(0), value);
                      })) {
        return;
    }
    // -1 marks "clear". The update then goes out with expire_download left unset.
    qint64 maxDownloads = -1;
    if (!values.value(0).isEmpty()) {
        read(values.value(0), maxDownloads);
    }
    FileManagerEvent(maxDownloads >= 0 ? QStringLiteral("Set file max downloads")
                                       : QStringLiteral("Clear file max downloads"));
    TObjectList<TAPIFileUpdate> updates;
    auto update = std::make_shared<TAPIFileUpdateExpire_download>();
    if (maxDownloads >= 0) {
        update->expire_download = static_cast<qint32>(maxDownloads);
    }
    updates.Add(update);
    UpdateSelectedFiles(updates);
}

void TFileManagerFrame::act_SetFileDownloadLimitExecute() {
    // A day as the user's locale writes it; an unreadable text counts as
    // yesterday, which is refused.
    const auto read = [](const QString& text) {
        const QDate date = s_ReadUserDate(text, QLocale());
        return date.isValid() ? date : QDate::currentDate().addDays(-1);
    };
    QStringList values{QString()};
    if (!s_InputQuery(s_LangText(QStringLiteral("mprops08")), {s_LangText(551)}, values,
                      [&read](const QStringList& entered) {
                          // An empty field is allowed. Otherwise the date must be today or later.
                          return entered.value(0).isEmpty() || read(entered.value(0)) >= QDate::currentDate();
                      })) {
        return;
    }
    std::optional<QDateTime> limit;
    if (!values.value(0).isEmpty()) {
        // The limit is the start of the entered day in local time, so entering today sets a limit
        // at today's midnight.
        limit = read(values.value(0)).startOfDay();
    }
    FileManagerEvent(limit ? QStringLiteral("Set file download limit")
                           : QStringLiteral("Clear file download limit"));
    TObjectList<TAPIFileUpdate> updates;
    auto update = std::make_shared<TAPIFileUpdateExpire_time>();
    // With no date the optional stays empty, which sends a cleared limit.
    update->expire_time = limit;
    updates.Add(update);
    UpdateSelectedFiles(updates);
}

bool TFileManagerFrame::PickFileAccessibility(int& aIndex) {
    // A frameless tool dialog with three choices; the first is preselected.
    QDialog dialog(this, Qt::Tool | Qt::FramelessWindowHint);
    dialog.setObjectName(QStringLiteral("pdFileAccessibility"));
    dialog.setWindowTitle(s_LangText(QStringLiteral("mprops01")));
    dialog.setFixedSize(280, 270);
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->addItems({s_LangText(QStringLiteral("mprops02")), s_LangText(QStringLiteral("mprops03")),
                    s_LangText(QStringLiteral("mprops04"))});
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(s_LangText(370));
    buttons->button(QDialogButtonBox::Cancel)->setText(s_LangText(456));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double-click accepts at once, like OK.
    connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    // Cancelling, or closing with no current row, returns false and leaves aIndex unchanged;
    // otherwise aIndex is 0, 1 or 2.
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) {
        return false;
    }
    aIndex = list->currentRow();
    return true;
}

void TFileManagerFrame::act_SetFileAccessibilityExecute() {
    int index = 0;
    if (!PickFileAccessibility(index)) {
        return;
    }
    // The event counts the choices from 1, so the second choice is logged as (2).
    FileManagerEvent(FormatLogPattern(QStringLiteral("Change file Accessibility (%d)"), {index + 1}));
    TObjectList<TAPIFileUpdate> updates;
    auto update = std::make_shared<TAPIFileUpdatePrivacy>();
    // The row number is cast straight to the visibility enum, so the list order must match the
    // enum's order.
    update->privacy =
        tQDVAPISEnumLib::VirtualItemVisibilityToItemPrivacy(static_cast<VirtualItemVisibilityEnum>(index));
    updates.Add(update);
    UpdateSelectedFiles(updates);
}

// ---- deleting and moving files -------------------------------------------------------

void TFileManagerFrame::act_DeleteServerFileExecute() {
    if (s_ShowQuestion(s_LangText(431)) != mrYes) {
        return;
    }
    TWaitCursor wait;
    FileManagerEvent(QStringLiteral("Delete selected"));
    TAPISlugsRequest slugs;
    // Slugs of all selected files go into one bulk delete request.
    for (const TFileListItemPair& pair : SelectedFilePairs()) {
        slugs.slugs.append(pair.ServerFile->slug());
    }
    TAPIPrivateFilesLib::DeleteMultipleFiles(GetSettings()->URLs()->URL_APIS_PrivateBulkDelete(),
                                             FSelectedTokenId, slugs);
    // Pending events are processed before the local list is changed.
    QApplication::processEvents();
    // Rows are removed by slug rather than by the remembered row numbers.
    const QSet<QString> deleted(slugs.slugs.begin(), slugs.slugs.end());
    FilesModel->RemoveRowsIf([&deleted](const TFilesListItem& item) {
        return item.IsFile() && deleted.contains(item.File->slug());
    });
    // The folder forgets them too, so a filter change does not list them again.
    if (fCurrSelectedFolder) {
        TServerFileList& files = fCurrSelectedFolder->Files();
        // Walks backwards so that deleting entry i does not shift entries not yet visited.
        for (int i = files.Count() - 1; i >= 0; --i) {
            if (deleted.contains(files[i]->slug())) {
                files.Delete(i);
            }
        }
    }
}

bool TFileManagerFrame::MoveSelectedFilesToFolder(const std::shared_ptr<TServerFolder>& aTarget) {
    // Returns false, and asks nothing, when there is no token or no target.
    if (FSelectedTokenId.isEmpty() || !aTarget) {
        return false;
    }
    // The target folder's name is shown in bold in the question; any answer but Yes returns false.
    if (s_ShowQuestion(s_BoxText(s_LangText(451) + QStringLiteral(" <b>%s</b>?"),
                                 {FolderDisplayName(aTarget.get())})) != mrYes) {
        return false;
    }
    {
        TWaitCursor wait;
        TAPISlugsRequest slugs;
        for (const TFileListItemPair& pair : SelectedFilePairs()) {
            slugs.slugs.append(pair.ServerFile->slug());
        }
        QApplication::processEvents();
        TObjectList<TAPIFileUpdate> updates;
        auto update = std::make_shared<TAPIFileUpdateFolder_slug>();
        // Every selected file receives the same single update: the target folder's slug.
        update->folder_slug = aTarget->slug();
        updates.Add(update);
        std::unique_ptr<TAPISlugsOperationFailedErrorResponse> error;
        TAPIPrivateFilesLib::UpdateMultipleFiles(GetSettings()->URLs()->URL_APIS_PrivateBulkUpdate(),
                                                 FSelectedTokenId, &slugs, &updates, error, false);
        // An error is thrown before the analytics event, so only a successful move is counted or
        // returns true.
        if (error) {
            RaiseSlugsError(std::move(error));
        }
    }
    FileManagerEvent(QStringLiteral("Change file folder"));
    return true;
}

std::shared_ptr<TServerFolder> TFileManagerFrame::FindFolderBySlug(const QString& aSlug) const {
    // Linear search over every node in the tree; returns the first folder with a matching slug, or
    // null.
    for (const QModelIndex& index : FolderModel->AllIndexes()) {
        const auto folder = FolderModel->FolderAt(index);
        if (folder && folder->slug() == aSlug) {
            return folder;
        }
    }
    return nullptr;
}

void TFileManagerFrame::ShowTargetFolder(const std::shared_ptr<TServerFolder>& aFolder) {
    // The selection is cleared before the tree switches to the target, so the new folder does not
    // open with a stale selection.
    FilesList->clearSelection();
    FolderExplorerTreeview->Choose(aFolder);
}

void TFileManagerFrame::act_MoveFilesToFolderExecute() {
    // Nothing happens with no selected files or when no folder-picker hook is set.
    const int count = static_cast<int>(SelectedFilePairs().size());
    if (count == 0 || !FileManagerHooks().SelectFolder) {
        return;
    }
    // The picker receives the login, the current folder's path (empty without one), text 624, and
    // pattern 625 chosen for the count and filled with the count and login.
    const TSelectFolderAsk ask{
        FSelectedLogin, fCurrSelectedFolder ? fCurrSelectedFolder->MyFolderPath() : QString(),
        s_LangText(624), FormatLogPattern(s_LangCountText(625, count), {count, FSelectedLogin})};
    QString path;
    QString slug;
    if (!FileManagerHooks().SelectFolder(ask, path, slug)) {
        return;
    }
    // By slug: two folders may differ in letter case only.
    std::shared_ptr<TServerFolder> target = slug.isEmpty() ? nullptr : FindFolderBySlug(slug);
    // The path is used only when the picker returned no slug. A slug that matches no folder is not
    // retried by path and goes straight to the error below.
    if (!target && slug.isEmpty()) {
        for (const QModelIndex& index : FolderModel->AllIndexes()) {
            const auto folder = FolderModel->FolderAt(index);
            if (folder->MyFolderPath() == path) {
                target = folder;
                break;
            }
        }
    }
    if (!target) {
        // Thrown as an expected error carrying the picked path.
        throw EQDVExpectedError(FormatLogPattern(s_LangText(535), {path}));
    }
    if (MoveSelectedFilesToFolder(target)) {
        ShowTargetFolder(target);
    }
}

// ---- folders ----------------------------------------------------------------------------

void TFileManagerFrame::act_NewFolderExecute() {
    // The new folder goes under the current folder. Nothing happens without one or without the
    // dialog hook.
    const auto parent = fCurrSelectedFolder;
    if (!parent || !FileManagerHooks().NewFolder) {
        return;
    }
    TCreateFolderProps props;
    if (!FileManagerHooks().NewFolder(FolderDisplayName(parent.get()), props)) {
        return;
    }
    std::shared_ptr<TServerFolder> created;
    {
        TWaitCursor wait;
        // The folders cache is cleared before the server call, under the wait cursor.
        GetServerFoldersCache()->Clear();
        created = TuServerFilesManager::AddNewFolder(FSelectedLogin, parent, props);
    }
    // A null result stops here, so no event is sent and the tree is left as it is.
    if (!created) {
        return;
    }
    FileManagerEvent(QStringLiteral("New folder"));
    const QModelIndex parentNode = FindFolderTreeNode(parent.get());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const QString name = FolderDisplayName(created.get());
    int row = 0;
    // Finds the first child whose name is not less than the new name, ignoring case. With children
    // "alpha" and "Gamma", "beta" goes to row 1. This relies on the children already being in that
    // order.
    while (row < FolderModel->rowCount(parentNode) &&
           collator.compare(
               FolderDisplayName(FolderModel->FolderAt(FolderModel->index(row, 0, parentNode)).get()), name) <
               0) {
        ++row;
    }
    // After insertion the parent is expanded and the new folder selected, which opens it.
    FolderModel->InsertFolder(parentNode, row, created);
    FolderTV->expand(parentNode);
    SelectFolderNode(created.get());
}

void TFileManagerFrame::act_UpdateFolderPropertiesExecute() {
    const auto folder = fCurrSelectedFolder;
    if (!folder || !FileManagerHooks().FolderProps) {
        return;
    }
    TCreateFolderProps props;
    // The dialog starts from the folder's current name and visibility. The password-change flag
    // starts false.
    props.Folder_Name = folder->name();
    props.Folder_Visibility = folder->visibility();
    props.ChangeFolder_Password = false;
    if (!FileManagerHooks().FolderProps(FolderDisplayName(folder.get()), props)) {
        return;
    }
    {
        TWaitCursor wait;
        TuServerFilesManager::UpdateFolderProps(FSelectedLogin, folder, props);
    }
    // Both the tree model's node and the explorer's texts are refreshed, since each shows the
    // folder's name.
    FolderModel->RefreshFolder(FindFolderTreeNode(folder.get()));
    FolderExplorerTreeview->RefreshTexts();
}

void TFileManagerFrame::act_DeleteFolderExecute() {
    const auto folder = fCurrSelectedFolder;
    // The folder type is checked again here because the action can be triggered while its enabled
    // state is stale.
    if (!folder || folder->_type() != FolderTypeEnum::normal) {
        return;
    }
    if (s_ShowQuestion(s_BoxText(s_LangText(620), {FolderDisplayName(folder.get())})) != mrYes) {
        return;
    }
    const QModelIndex node = FindFolderTreeNode(folder.get());
    // If the folder has no tree node, nothing is deleted even after a Yes.
    if (!node.isValid()) {
        return;
    }
    // The sibling above, else the one below, else the parent.
    QPersistentModelIndex next = node.sibling(node.row() - 1, 0);
    if (!next.isValid()) {
        next = node.sibling(node.row() + 1, 0);
    }
    if (!next.isValid()) {
        next = node.parent();
    }
    // A lone top-level folder has no sibling or parent, so it is not deleted.
    if (!next.isValid()) {
        return;
    }
    {
        TWaitCursor wait;
        GetServerFoldersCache()->Clear();
        TuServerFilesManager::DeleteFolder(FSelectedLogin, folder);
    }
    // No view keeps the deleted folder: the list, the current folder, the
    // path bar and the tree forget it before its neighbour is shown.
    ++flag_Trees_Update_Level;
    FilesModel->Clear();
    fCurrSelectedFolder.reset();
    FolderExplorerTreeview->RemoveFolder(folder.get());
    // The node is looked up again, because a plain model index is not guaranteed to stay valid
    // after the model has changed.
    FolderModel->RemoveFolder(FindFolderTreeNode(folder.get()));
    --flag_Trees_Update_Level;
    FolderTV->setCurrentIndex(next);
    // If setting the current index did not load a folder (for example, when no change was
    // signalled), the change handler is called directly so the list is filled.
    if (!fCurrSelectedFolder) {
        FolderTVChange(next);
    }
}

// ---- refreshing -------------------------------------------------------------------------

void TFileManagerFrame::act_RefreshFolderViewExecute() {
    TWaitCursor wait;
    // Without a current folder this does nothing and sends no event. The true argument asks
    // FillFilesList to reload.
    if (fCurrSelectedFolder) {
        FileManagerEvent(QStringLiteral("Refresh folder view"));
        FillFilesList(fCurrSelectedFolder, true);
    }
}

void TFileManagerFrame::act_RefreshTreeViewExecute() {
    // The folders cache is cleared before the account and its tokens are reloaded, so the tree is
    // rebuilt from fresh server data.
    GetServerFoldersCache()->Clear();
    TWaitCursor wait;
    FileManagerEvent(QStringLiteral("Refresh tree view"));
    RefreshLoginAndTokens(FSelectedLogin, true);
}

void TFileManagerFrame::act_RefreshUsersExecute() {
    FileManagerEvent(QStringLiteral("Refresh user accounts"));
    // Passes true to ask for a fresh update of all user accounts.
    GetAccounts()->p_Update_Users_Params(true);
}

void TFileManagerFrame::act_SelectAllFilesExecute() {
    // Sends the event, then uses the same files-only selection as the select-all key.
    FileManagerEvent(QStringLiteral("Select all files"));
    SelectAllFiles();
}
