// The upload page's commands: what is enabled, and what each does.
#include "fUploadList.h"

#include "fMain.h"
#include "fSelectAccountAndFolder.h"
#include "uAccounts.h"
#include "uListViewHelper.Frame.h"
#include "uListViewHelper.h"
#include "uSettings.h"
#include "uShared.ProgramFile.h"
#include "uShared.System.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>

namespace {

// False for a null upload, for an empty path, and for a path that is not a regular file, such as a
// folder or a missing file; the open commands and "start queue from here" depend on it.
bool LocalFileExists(const TUploadPtr& aUpload) {
    const QString path = aUpload ? aUpload->upFileInfo.ufiFilePath.Get() : QString();
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// A null upload counts as not running; otherwise the upload's atomic running flag is read at the
// moment of the call.
bool IsRunning(const TUploadPtr& aUpload) {
    return aUpload && aUpload->fvUploadRunning.load();
}

// Each stop command reports its name through the analytics hook, always with -1 as the number that
// goes with it.
void UploadAnalytics(const char* aAction) {
    CallUploadHook(UploadHooks().AnalyticsEvent, QLatin1String(aAction), qint64(-1));
}

} // namespace

// The same int carries the initial visibility into the dialog and the chosen one back out, because
// the dialog takes and returns it as an int. On cancel the result is empty and nothing in chosen
// is used.
std::optional<TUploadParams> SelectUploadParamsDialog(const TUploadParams& aInitial) {
    TUploadParams chosen;
    int visibility = static_cast<int>(aInitial.Visibility);
    if (!TfrmSelectAccountAndFolder::SelectUploadParams(aInitial.Account, visibility, aInitial.Folder,
                                                        aInitial.Adult, chosen.Account, visibility,
                                                        chosen.Folder, chosen.Adult)) {
        return std::nullopt;
    }
    chosen.Visibility = static_cast<VirtualItemVisibilityEnum>(visibility);
    return chosen;
}

// Each action gets an object name, a theme icon name (nullptr for none) with a standard-style icon
// as fallback, and for some a shortcut. Texts and tooltips come later from p_SetStrings, and the
// batch actions' icons from p_BuildColumns.
void TUpListViewFrame::BuildActions() {
    aStartQ = NewListAction(this, "aStartQ", "media-seek-forward", QStyle::SP_MediaSeekForward, Qt::Key_F6);
    auStartQFromHere =
        NewListAction(this, "auStartQFromHere", "media-seek-forward", QStyle::SP_MediaSeekForward);
    aStart = NewListAction(this, "aStart", "media-playback-start", QStyle::SP_MediaPlay, Qt::Key_F5);
    aStop = NewListAction(this, "aStop", "media-playback-stop", QStyle::SP_MediaStop, Qt::Key_F10);
    aStopAll = NewListAction(this, "aStopAll", nullptr, QStyle::SP_MediaStop);
    aStopAllExceptQ = NewListAction(this, "aStopAllExceptQ", nullptr, QStyle::SP_MediaStop);
    aStopOnlyQ = NewListAction(this, "aStopOnlyQ", nullptr, QStyle::SP_MediaStop);
    aAdd = NewListAction(this, "aAdd", "list-add", QStyle::SP_FileDialogNewFolder, Qt::Key_Insert);
    aRemove = NewListAction(this, "aRemove", "list-remove", QStyle::SP_TrashIcon, Qt::Key_Delete);
    aRemoveFinished = NewListAction(this, "aRemoveFinished", "list-remove", QStyle::SP_TrashIcon,
                                    QKeySequence(Qt::CTRL | Qt::Key_Delete));
    aMoveFirst = NewListAction(this, "aMoveFirst", "go-top", QStyle::SP_ArrowUp);
    aMoveUp = NewListAction(this, "aMoveUp", "go-up", QStyle::SP_ArrowUp);
    aMoveDown = NewListAction(this, "aMoveDown", "go-down", QStyle::SP_ArrowDown);
    aMoveLast = NewListAction(this, "aMoveLast", "go-bottom", QStyle::SP_ArrowDown);
    auExternalyOpen = NewListAction(this, "auExternalyOpen", nullptr, QStyle::SP_FileIcon);
    auOpenFileLocation = NewListAction(this, "auOpenFileLocation", nullptr, QStyle::SP_DirIcon);
    auOpenURL = NewListAction(this, "auOpenURL", nullptr, QStyle::SP_DriveNetIcon);
    auSaveURLS = NewListAction(this, "auSaveURLS", nullptr, QStyle::SP_DialogSaveButton);
    auChangeAccount = NewListAction(this, "auChangeAccount", nullptr, QStyle::SP_DirHomeIcon);
    aCommitAllBatches = NewListAction(this, "aCommitAllBatches", nullptr, QStyle::SP_DialogSaveButton);
    aCommitSelectedBatches =
        NewListAction(this, "aCommitSelectedBatches", nullptr, QStyle::SP_DialogSaveButton);
    aDeleteAllBatches = NewListAction(this, "aDeleteAllBatches", nullptr, QStyle::SP_TrashIcon);
    aDeleteSelectedBatches = NewListAction(this, "aDeleteSelectedBatches", nullptr, QStyle::SP_TrashIcon);
    aStopAllBatches = NewListAction(this, "aStopAllBatches", nullptr, QStyle::SP_MediaStop);
    aStopSelectedBatches = NewListAction(this, "aStopSelectedBatches", nullptr, QStyle::SP_MediaStop);

    // The start commands re-sort afterwards, but only while the list is sorted by column 0 (see
    // SortWhenByStatus), so the user's other sorts stay as they are.
    const auto sortWhenByStatus = [this] { SortWhenByStatus(); };
    // aStartQ prepares the queue with false and no row; auStartQFromHere below passes true
    // together with the selected source row.
    connect(aStartQ, &QAction::triggered, this, [sortWhenByStatus] {
        TuUploadViews::UPW_PrepareForQueueUpload(false);
        sortWhenByStatus();
    });
    connect(auStartQFromHere, &QAction::triggered, this, [this, sortWhenByStatus] {
        TuUploadViews::UPW_PrepareForQueueUpload(true, SelectedRow());
        sortWhenByStatus();
    });
    connect(aStart, &QAction::triggered, this, [this, sortWhenByStatus] {
        TuUploadViews::UPW_UploadSelectedItems(SelectedRows());
        sortWhenByStatus();
    });
    // Each stop command sends its analytics event before it stops anything.
    connect(aStop, &QAction::triggered, this, [this] {
        UploadAnalytics("Stop uploads");
        TuUploadViews::UPW_StopSelectedUploads(SelectedRows());
    });
    connect(aStopAll, &QAction::triggered, this, [] {
        UploadAnalytics("Stop all uploads");
        TuUpload::UP_StopAllUploads(false);
    });
    connect(aStopAllExceptQ, &QAction::triggered, this, [] {
        UploadAnalytics("Stop all uploads except queue");
        TuUpload::UP_StopUploadsNOTQueue();
    });
    connect(aStopOnlyQ, &QAction::triggered, this, [] {
        UploadAnalytics("Stop upload queue");
        TuUpload::UP_StopUploadQueue();
    });
    // Adding goes through the frame hook, so with no ShowAddUpload set only the re-sort happens.
    connect(aAdd, &QAction::triggered, this, [] {
        CallUploadHook(UploadListFrameHooks().ShowAddUpload);
        TuUploadViews::UPW_UpViewSort();
    });
    connect(aRemove, &QAction::triggered, this, [this] { RemoveExecute(); });
    connect(aRemoveFinished, &QAction::triggered, this, [this] { RemoveFinishedExecute(); });
    // The step is -1 upwards and +1 downwards; true moves the row as far as it can go within its
    // group.
    connect(aMoveFirst, &QAction::triggered, this, [this] { MoveSelected(-1, true); });
    connect(aMoveUp, &QAction::triggered, this, [this] { MoveSelected(-1, false); });
    connect(aMoveDown, &QAction::triggered, this, [this] { MoveSelected(1, false); });
    connect(aMoveLast, &QAction::triggered, this, [this] { MoveSelected(1, true); });
    // p_OpenSelected takes 0 to open the file, 1 to show it in its folder, and 2 to open its
    // server link.
    connect(auExternalyOpen, &QAction::triggered, this, [this] { p_OpenSelected(0); });
    connect(auOpenFileLocation, &QAction::triggered, this, [this] { p_OpenSelected(1); });
    connect(auOpenURL, &QAction::triggered, this, [this] { p_OpenSelected(2); });
    connect(auSaveURLS, &QAction::triggered, this, [] { TuUpload::UP_SaveURLsOfUploaded(); });
    connect(auChangeAccount, &QAction::triggered, this, [this] { p_ChangeAccount(); });
    // The "selected" variant passes true; UPW_CommitUploads then picks the batches by itself,
    // since no rows are passed.
    connect(aCommitAllBatches, &QAction::triggered, this, [] { TuUploadViews::UPW_CommitUploads(false); });
    connect(aCommitSelectedBatches, &QAction::triggered, this,
            [] { TuUploadViews::UPW_CommitUploads(true); });
    // For UPW_StopBatches the first argument is true for the selected-batch variants, which also
    // pass SelectedBatchRows(). The second is true for the delete commands and false for the stop
    // commands.
    connect(aDeleteAllBatches, &QAction::triggered, this,
            [] { TuUploadViews::UPW_StopBatches(false, true); });
    connect(aDeleteSelectedBatches, &QAction::triggered, this,
            [this] { TuUploadViews::UPW_StopBatches(true, true, SelectedBatchRows()); });
    connect(aStopAllBatches, &QAction::triggered, this, [] { TuUploadViews::UPW_StopBatches(false, false); });
    connect(aStopSelectedBatches, &QAction::triggered, this,
            [this] { TuUploadViews::UPW_StopBatches(true, false, SelectedBatchRows()); });
}

// Must run after BuildActions, because every entry is an action made there. The stop submenu's
// title stays empty until p_SetStrings. The two column menus stay empty until p_BuildColumns fills
// them, and QDVCreateFrame may first swap menu_UColumns for the window's menu.
void TUpListViewFrame::BuildMenus() {
    PopupUploadMenu = new QMenu(this);
    PopupUploadMenu->setObjectName(QStringLiteral("PopupUploadMenu"));
    PopupUploadMenu->addActions({aStart, auStartQFromHere});
    pu_Stop = PopupUploadMenu->addMenu(QString());
    pu_Stop->setObjectName(QStringLiteral("pu_Stop"));
    pu_Stop->addActions({aStop, aStopAll, aStopAllExceptQ, aStopOnlyQ});
    PopupUploadMenu->addSeparator();
    PopupUploadMenu->addActions({aAdd, aRemove, aRemoveFinished, auChangeAccount});
    PopupUploadMenu->addSeparator();
    PopupUploadMenu->addActions({auExternalyOpen, auOpenFileLocation, auOpenURL, auSaveURLS});
    mnuitemsUploadColumnsList = new QMenu(this);
    mnuitemsUploadColumnsList->setObjectName(QStringLiteral("mnuitemsUploadColumnsList"));
    menu_UColumns = new QMenu(this);
    menu_UColumns->setObjectName(QStringLiteral("menu_UColumns"));
}

// ---- what is enabled ---------------------------------------------------------------------

void TUpListViewFrame::UploadActionsUpdate() {
    // changed records whether any action's enabled state actually flipped, so the window's
    // mirrored copies are only refreshed when needed.
    bool changed = false;
    // While the page is hidden, every action of the frame is disabled, the popup-only ones
    // included.
    if (!ListPageShown(this)) {
        for (QAction* action : actions()) {
            SetActionEnabled(action, false, changed);
        }
        return;
    }
    const TUploadPtr selected = SelectedUpload();
    // A non-null queue pointer means a queue is under way. Starting a queue is then off, and the
    // queue-stop commands are on.
    const bool queue = UploadQueuePointer() != nullptr;
    const bool selectedRow = SelectedRow() >= 0;
    const QList<int> batchRows = SelectedBatchRows();
    const QList<TUploadPtr> uploads = GetUploadList().Items();
    const bool anyRunning =
        std::any_of(uploads.cbegin(), uploads.cend(), [](const TUploadPtr& u) { return IsRunning(u); });
    const bool canQueue = std::any_of(uploads.cbegin(), uploads.cend(), [](const TUploadPtr& u) {
        return TuUpload::gCanStartQueueUploadClassPredicate(u);
    });
    SetActionEnabled(aStartQ, !queue && canQueue, changed);
    // Start acts on each selected row that can start; the others say why.
    QList<TUploadPtr> selectedUploads;
    // The selected source rows are mapped to their uploads, and AnyCanStartByUser decides whether
    // at least one of them may start.
    for (const int row : SelectedRows()) {
        selectedUploads.append(TuUploadViews::GetListedUpload(row));
    }
    SetActionEnabled(aStart, TuUpload::AnyCanStartByUser(selectedUploads), changed);
    // Stop and Remove look only at the current row, but RemoveExecute itself then works on every
    // selected row that is not running.
    SetActionEnabled(aStop, IsRunning(selected), changed);
    SetActionEnabled(aStopAll, anyRunning, changed);
    // "Stop all but the queue" needs a queue and a count above one from UP_RunningUploadsCount.
    SetActionEnabled(aStopAllExceptQ, queue && TuUpload::UP_RunningUploadsCount(2) > 1, changed);
    SetActionEnabled(aStopOnlyQ, queue, changed);
    // Adding needs at least one account counted by p_Count(true).
    SetActionEnabled(aAdd, GetAccounts()->p_Count(true) > 0, changed);
    SetActionEnabled(aRemove, selected && !IsRunning(selected), changed);
    SetActionEnabled(aRemoveFinished, TuUpload::UP_FinishedUploadExists(), changed);
    // The position is taken within the row's group in UP_URLView. Both upward moves share one flag
    // and both downward moves the other; with no row selected, all four are off.
    const bool notFirst = selectedRow && SelectedIndexInGroup(UP_URLView) > 0;
    const bool notLast = selectedRow && !SelectedIsLastInGroup(UP_URLView);
    SetActionEnabled(aMoveFirst, notFirst, changed);
    SetActionEnabled(aMoveUp, notFirst, changed);
    SetActionEnabled(aMoveDown, notLast, changed);
    SetActionEnabled(aMoveLast, notLast, changed);
    SetActionEnabled(aCommitAllBatches, TuUploadViews::UPW_CommittableBatchExists(false), changed);
    SetActionEnabled(aCommitSelectedBatches, TuUploadViews::UPW_CommittableBatchExists(true, batchRows),
                     changed);
    // Deleting all batches needs only a row in the batch view; committing and stopping ask the
    // batch views whether a matching batch exists.
    SetActionEnabled(aDeleteAllBatches, UP_BatchListView->RowCount() > 0, changed);
    SetActionEnabled(aDeleteSelectedBatches, !batchRows.isEmpty(), changed);
    SetActionEnabled(aStopAllBatches, TuUploadViews::UPW_RunningBatchExists(false), changed);
    SetActionEnabled(aStopSelectedBatches, TuUploadViews::UPW_RunningBatchExists(true, batchRows), changed);
    if (changed) {
        MirrorFrameActions();
    }
}

// UploadActionsUpdate runs first; the popup-only actions are then set directly, so these states
// are not mirrored to the window.
void TUpListViewFrame::PopupUploadMenuPopup() {
    UploadActionsUpdate();
    const TUploadPtr selected = SelectedUpload();
    if (selected) {
        const bool exists = LocalFileExists(selected);
        auOpenURL->setEnabled(!selected->upFileInfo.ufiServerURL.Get().isEmpty());
        auExternalyOpen->setEnabled(exists);
        auOpenFileLocation->setEnabled(exists);
        // Starting the queue from here needs the local file, no queue already under way, and the
        // queue-class predicate true for this upload.
        auStartQFromHere->setEnabled(exists && !UploadQueuePointer() &&
                                     TuUpload::gCanStartQueueUploadClassPredicate(selected));
    } else {
        for (QAction* action : {auOpenURL, auExternalyOpen, auOpenFileLocation, auStartQFromHere}) {
            action->setEnabled(false);
        }
    }
    // Saving links is on when any listed upload has a non-empty server URL, whatever is selected.
    const QList<TUploadPtr> uploads = GetUploadList().Items();
    auSaveURLS->setEnabled(std::any_of(uploads.cbegin(), uploads.cend(), [](const TUploadPtr& u) {
        return !u->upFileInfo.ufiServerURL.Get().isEmpty();
    }));
    // Changing the account is on when FirstListItemThat finds a row (a result of 0 or more) for
    // which the change-props predicate holds.
    auChangeAccount->setEnabled(
        FirstListItemThat(UP_URLView, &TuUpload::gCanChangeUploadPropsListItemPredicate, true, true) >= 0);
}

// ---- the commands ---------------------------------------------------------------------------

void TUpListViewFrame::SortWhenByStatus() {
    // Column 0 is the only sort column after which a start re-sorts; with any other column, or
    // none (-1), the order is left alone.
    if (GetSettings()->UpViewSort().Column == 0) {
        TuUploadViews::UPW_UpViewSort();
    }
}

// After rows are gone: progress is rewritten, the info labels are cleared, and the list is
// re-sorted before the selected transfer and terminal are redrawn. The main-window steps are
// skipped when there is no main form.
void TUpListViewFrame::AfterRowsRemoved() {
    TuUploadViews::UPW_WriteUpURLViewProgress();
    if (TMainForm* form = TMainForm::Instance()) {
        form->p_ClearInfoLabels();
    }
    TuUploadViews::UPW_UpViewSort();
    if (TMainForm* form = TMainForm::Instance()) {
        form->p_UpdateSelectedTransfer();
        form->p_DrawTerminal();
    }
}

// With no current row nothing happens. Running uploads among the selected rows are skipped; if
// none is left, message 47 is shown instead of the question.
void TUpListViewFrame::RemoveExecute() {
    if (SelectedRow() < 0) {
        return;
    }
    QList<TUploadPtr> removable;
    for (const int row : SelectedRows()) {
        const TUploadPtr upload = TuUploadViews::GetListedUpload(row);
        if (upload && !IsRunning(upload)) {
            removable.append(upload);
        }
    }
    if (removable.isEmpty()) {
        CallUploadHook(UploadHooks().ShowMessage, s_LangText(47));
        return;
    }
    // The confirmation (text 46) is asked only when the settings ask for it; a "no" leaves every
    // row in place.
    if (GetSettings()->ConfirmFileRemove() && !AskUploadQuestion(s_LangText(46))) {
        return;
    }
    // Repainting is paused while the uploads are erased, so the view does not redraw after each
    // one.
    UP_URLView->setUpdatesEnabled(false);
    // The uploads are erased by pointer, in the reverse of the order in which the selection listed
    // them.
    for (auto it = removable.crbegin(); it != removable.crend(); ++it) {
        TuUploadViews::UPW_EraseUpload(*it);
    }
    UP_URLView->setUpdatesEnabled(true);
    AfterRowsRemoved();
}

// Finished means the whole file is on the server and the upload is not running. The confirmation
// (text 291) comes before anything is collected.
void TUpListViewFrame::RemoveFinishedExecute() {
    if (GetSettings()->ConfirmFileRemove() && !AskUploadQuestion(s_LangText(291))) {
        return;
    }
    UP_URLView->setUpdatesEnabled(false);
    // Every finished upload is collected first, so erasing happens outside the loop over the
    // model's uploads.
    QList<TUploadPtr> finished;
    for (const TUploadPtr& upload : TuUploadViews::Model()->Uploads()) {
        if (upload->FullFileIsOnServer() && !IsRunning(upload)) {
            finished.append(upload);
        }
    }
    for (const TUploadPtr& upload : finished) {
        TuUploadViews::UPW_EraseUpload(upload);
    }
    UP_URLView->setUpdatesEnabled(true);
    TuUploadViews::UPW_WriteUpURLViewProgress();
    // The click handler runs again for whatever row is now selected, so the details follow the new
    // selection.
    TuUploadViews::UPW_UploadURLViewDoOnClick(SelectedRow());
    TuUploadViews::UPW_UpViewSort();
    if (TMainForm* form = TMainForm::Instance()) {
        form->p_UpdateSelectedTransfer();
        form->p_DrawTerminal();
    }
}

// Nothing happens with no row selected. Moving by hand switches sorting off (column -1) and
// refreshes the headers, so the arrow goes and the new order is not re-sorted away.
void TUpListViewFrame::MoveSelected(int aStep, bool aToEnd) {
    const int source = SelectedRow();
    if (source < 0) {
        return;
    }
    TListViewSort sort = GetSettings()->UpViewSort();
    sort.Column = -1;
    GetSettings()->SetUpViewSort(sort);
    TuUploadViews::Model()->HeadersChanged();
    // Step by step past the neighbours of the same group (all rows without
    // groups), so rows of other groups keep their places.
    const int group = UP_URLView->GroupOfViewRow(UP_URLView->ViewRow(source));
    // neighbour walks view rows in the step's direction and returns the first row in the same
    // group (any row when the view has no groups), or -1 at the list's edge.
    const auto neighbour = [&](int aFrom) {
        for (int row = aFrom + aStep; row >= 0 && row < UP_URLView->RowCount(); row += aStep) {
            if (!UP_URLView->GroupView() || UP_URLView->GroupOfViewRow(row) == group) {
                return row;
            }
        }
        return -1;
    };
    int at = UP_URLView->ViewRow(source);
    // Without aToEnd the loop runs at most once. With it, the row keeps swapping until there is no
    // neighbour. Example with no groups: view row 3 moving up swaps 3↔2, 2↔1 and 1↔0, then
    // neighbour(0) is -1. With group A on rows 0–1 and B on rows 2–3, row 3 moving up stops at 2.
    for (int next = neighbour(at); next >= 0; next = aToEnd ? neighbour(at) : -1) {
        SwapListItems(UP_URLView, at, next);
        at = next;
    }
    // at is a view row, so it is mapped back to a source row before it is selected. The action
    // states are refreshed because the row's first/last position changed.
    UP_URLView->SelectSourceRow(UP_URLView->SourceRow(at));
    TuUploadViews::UPW_RepaintupProgressBars();
    UploadActionsUpdate();
}

void TUpListViewFrame::p_ChangeAccount() {
    // The dialog starts from the first row found by FirstListItemThat with the change-props
    // predicate. When none is found, GetListedUpload returns nothing and the defaults stay: the
    // settings' default visibility and an empty account.
    const int first =
        FirstListItemThat(UP_URLView, &TuUpload::gCanChangeUploadPropsListItemPredicate, false, true);
    TUploadParams initial;
    initial.Visibility = GetSettings()->UploadDefaultVisibility();
    if (const TUploadPtr upload = TuUploadViews::GetListedUpload(first)) {
        const TUploadOptionsRecord options = upload->upOptions();
        initial = {options.uoptTargetAccount, options.GetPrivacy(), options.uoptTargetFolder,
                   options.uoptPornByUploader};
    }
    if (initial.Account.isEmpty()) {
        initial.Account = QStringLiteral("\r\n");
    }
    // With no SelectUploadParams hook set, or when the dialog is cancelled, no upload is touched.
    const auto& choose = UploadListFrameHooks().SelectUploadParams;
    const std::optional<TUploadParams> chosen = choose ? choose(initial) : std::nullopt;
    if (!chosen) {
        return;
    }
    int changed = 0;
    for (const int row : SelectedRows()) {
        const TUploadPtr upload = TuUploadViews::GetListedUpload(row);
        // Null rows, running uploads and uploads that KeptForBatchCommit holds back from a target
        // change are skipped.
        if (!upload || IsRunning(upload) ||
            TuUpload::KeptForBatchCommit(upload, TuUpload::TRequestedAction::raChangeTarget)) {
            continue;
        }
        TUploadOptionsRecord options = upload->upOptions();
        options.uoptTargetAccount = chosen->Account;
        options.SetPrivacy(chosen->Visibility);
        options.uoptTargetFolder = chosen->Folder;
        options.uoptPornByUploader = chosen->Adult;
        upload->SetUpOptions(options);
        // A retargeted upload starts over: its status is new, its last internal batch GUID is
        // cleared, and its shown progress is -1. The row is then rewritten.
        upload->fvStatus.store(TUploadStatus::usNew);
        upload->fvLastInternalBatchGUID.Set(QString());
        upload->upTransferInfo.utiDisplayProgress.store(-1);
        TuUploadViews::UPW_WriteUploadItem(upload);
        ++changed;
    }
    // Groups are rebuilt and the viewport repainted only when at least one upload changed.
    if (changed > 0) {
        TuUploadViews::UPW_UpdateListGroups();
        UP_URLView->viewport()->update();
    }
}

void TUpListViewFrame::p_OpenSelected(int aWhat) {
    const TUploadPtr upload = SelectedUpload();
    if (!upload) {
        return;
    }
    const QString path = upload->upFileInfo.ufiFilePath.Get();
    switch (aWhat) {
    case 0:
        if (LocalFileExists(upload)) {
            // A program is run only after the user agreed.
            const QString question = s_OpenProgramQuestion(path);
            // An empty question opens the file without asking; otherwise it opens only when the
            // user answers yes.
            if (question.isEmpty() || AskUploadQuestion(question)) {
                s_ShellOpen(path);
            }
        }
        break;
    // Showing the folder and opening the link do not check that the local file exists.
    case 1:
        s_ShowInExplorer(path);
        break;
    case 2:
        OpenListLink(upload->upFileInfo.ufiServerURL.Get());
        break;
    default:
        break;
    }
}
