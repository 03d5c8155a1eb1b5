// The download page's commands: what is enabled, and what each does.
#include "fDownloadList.h"

#include "fMain.h"
#include "uDownload.Hooks.h"
#include "uDownload.LocalFile.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uListViewHelper.Frame.h"
#include "uListViewHelper.h"
#include "uSettings.h"
#include "uShared.ProgramFile.h"
#include "uShared.System.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

// Creates each command with an icon name, a fallback style icon and an optional shortcut, then
// connects it to its handler. BuildMenus adds these action pointers, so this must run first.
void TDownListViewFrame::BuildActions() {
    aStartQ = NewListAction(this, "aStartQ", "media-seek-forward", QStyle::SP_MediaSeekForward, Qt::Key_F6);
    aStartDownQ = NewListAction(this, "aStartDownQ", "media-seek-forward", QStyle::SP_MediaSeekForward);
    adStartQFromHere =
        NewListAction(this, "adStartQFromHere", "media-seek-forward", QStyle::SP_MediaSeekForward);
    aStart = NewListAction(this, "aStart", "media-playback-start", QStyle::SP_MediaPlay, Qt::Key_F5);
    aStop = NewListAction(this, "aStop", "media-playback-stop", QStyle::SP_MediaStop, Qt::Key_F10);
    aStopAll = NewListAction(this, "aStopAll", nullptr, QStyle::SP_MediaStop);
    aStopAllExceptQ = NewListAction(this, "aStopAllExceptQ", nullptr, QStyle::SP_MediaStop);
    aStopOnlyQ = NewListAction(this, "aStopOnlyQ", nullptr, QStyle::SP_MediaStop);
    aPause = NewListAction(this, "aPause", "media-playback-pause", QStyle::SP_MediaPause, Qt::Key_F11);
    aAdd = NewListAction(this, "aAdd", "list-add", QStyle::SP_FileDialogNewFolder, Qt::Key_Insert);
    aRemove = NewListAction(this, "aRemove", "list-remove", QStyle::SP_TrashIcon, Qt::Key_Delete);
    aRemoveFinished = NewListAction(this, "aRemoveFinished", "list-remove", QStyle::SP_TrashIcon,
                                    QKeySequence(Qt::CTRL | Qt::Key_Delete));
    aMoveFirst = NewListAction(this, "aMoveFirst", "go-top", QStyle::SP_ArrowUp);
    aMoveUp = NewListAction(this, "aMoveUp", "go-up", QStyle::SP_ArrowUp);
    aMoveDown = NewListAction(this, "aMoveDown", "go-down", QStyle::SP_ArrowDown);
    aMoveLast = NewListAction(this, "aMoveLast", "go-bottom", QStyle::SP_ArrowDown);
    adExternalyOpen = NewListAction(this, "adExternalyOpen", nullptr, QStyle::SP_FileIcon);
    adOpenFileLocation = NewListAction(this, "adOpenFileLocation", nullptr, QStyle::SP_DirIcon);
    adOpenURL = NewListAction(this, "adOpenURL", nullptr, QStyle::SP_DriveNetIcon);
    adSaveURLS = NewListAction(this, "adSaveURLS", nullptr, QStyle::SP_DialogSaveButton);
    aAddDownloadFromClipboard = NewListAction(this, "aAddDownloadFromClipboard", nullptr, QStyle::SP_FileIcon,
                                              QKeySequence(Qt::CTRL | Qt::Key_V));
    // Pasting a link belongs to the list; other fields of the window paste text.
    aAddDownloadFromClipboard->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    adChangeAccount = NewListAction(this, "adChangeAccount", "go-down", QStyle::SP_ArrowDown);

    // Both queue commands start the queue from the top. Only adStartQFromHere passes true, which
    // starts from the selected row.
    connect(aStartQ, &QAction::triggered, this, [this] { QueueExecute(false); });
    connect(aStartDownQ, &QAction::triggered, this, [this] { QueueExecute(false); });
    connect(adStartQFromHere, &QAction::triggered, this, [this] { QueueExecute(true); });
    connect(aStart, &QAction::triggered, this, [this] { StartExecute(); });
    // Acts on every selected row, not just the current one.
    connect(aStop, &QAction::triggered, this,
            [this] { TuDownloadViews::DOWNW_StopDownloads(SelectedRows()); });
    connect(aStopAll, &QAction::triggered, this, [] { TuDownload::DOWN_StopAllDownloads(false); });
    connect(aStopAllExceptQ, &QAction::triggered, this, [] { TuDownload::DOWN_StopDownloadsNotQueue(); });
    connect(aStopOnlyQ, &QAction::triggered, this, [] { TuDownload::DOWN_StopDownloadQueue(); });
    connect(aPause, &QAction::triggered, this, [this] { PauseExecute(); });
    connect(aAdd, &QAction::triggered, this, [this] { AddExecute(false); });
    connect(aAddDownloadFromClipboard, &QAction::triggered, this, [this] { AddExecute(true); });
    connect(aRemove, &QAction::triggered, this, [this] { RemoveExecute(); });
    connect(aRemoveFinished, &QAction::triggered, this, [this] { RemoveFinishedExecute(); });
    connect(aMoveFirst, &QAction::triggered, this, [this] { p_MoveSelectedFirst(); });
    connect(aMoveUp, &QAction::triggered, this, [this] { p_MoveSelectedUp(); });
    connect(aMoveDown, &QAction::triggered, this, [this] { p_MoveSelectedDown(); });
    connect(aMoveLast, &QAction::triggered, this, [this] { p_MoveSelectedLast(); });
    // p_OpenSelected takes a code: 0 opens the file, 1 shows it in its folder, and 2 opens its
    // link.
    connect(adExternalyOpen, &QAction::triggered, this, [this] { p_OpenSelected(0); });
    connect(adOpenFileLocation, &QAction::triggered, this, [this] { p_OpenSelected(1); });
    connect(adOpenURL, &QAction::triggered, this, [this] { p_OpenSelected(2); });
    connect(adSaveURLS, &QAction::triggered, this,
            [] { CallDownloadHook(DownloadListFrameHooks().SaveURLsOfDownload); });
    connect(adChangeAccount, &QAction::triggered, this, [this] { p_ChangeAccount(); });
}

void TDownListViewFrame::BuildMenus() {
    // The context menu holds start, start from here, a stop submenu with the four stop commands
    // and pause, then the list edits, then the open and save commands. The two column menus are
    // created empty.
    PopupDownloadMenu = new QMenu(this);
    PopupDownloadMenu->setObjectName(QStringLiteral("PopupDownloadMenu"));
    PopupDownloadMenu->addAction(aStart);
    PopupDownloadMenu->addAction(adStartQFromHere);
    // The stop submenu is created with an empty title.
    pd_Stop = PopupDownloadMenu->addMenu(QString());
    pd_Stop->setObjectName(QStringLiteral("pd_Stop"));
    pd_Stop->addActions({aStop, aStopAll, aStopAllExceptQ, aStopOnlyQ});
    PopupDownloadMenu->addAction(aPause);
    PopupDownloadMenu->addSeparator();
    PopupDownloadMenu->addActions({aAdd, aRemove, aRemoveFinished, adChangeAccount});
    PopupDownloadMenu->addSeparator();
    PopupDownloadMenu->addActions({adExternalyOpen, adOpenFileLocation, adOpenURL, adSaveURLS});
    mnuitemsDownloadColumnsList = new QMenu(this);
    mnuitemsDownloadColumnsList->setObjectName(QStringLiteral("mnuitemsDownloadColumnsList"));
    menu_DColumns = new QMenu(this);
    menu_DColumns->setObjectName(QStringLiteral("menu_DColumns"));
}

// ---- what is enabled ---------------------------------------------------------------------

void TDownListViewFrame::DownloadActionsUpdate() {
    bool changed = false;
    // While the page is hidden, every action of the frame is disabled, so none of their shortcuts
    // fire. This branch returns without mirroring.
    if (!ListPageShown(this)) {
        for (QAction* action : actions()) {
            SetActionEnabled(action, false, changed);
        }
        return;
    }
    const TDownloadPtr selected = SelectedDownload();
    // With no selection, running and paused are both false, so the row commands turn off.
    const bool running = selected && selected->fvDownloadRunning.load();
    const bool paused = selected && selected->fvPaused.load();
    // A queue run exists while DownloadQueuePointer is set. During one, the queue start commands
    // are off and aStopOnlyQ is on.
    const bool queue = DownloadQueuePointer() != nullptr;
    // index is the selected row's place in the view order. Moving up or first needs index > 0.
    // Moving down or last needs index <= count - 2: with 5 rows, index 3 can move down, but index
    // 4, the last, cannot.
    const int index = Down_URLView->ViewRow(SelectedRow());
    const int count = Down_URLView->RowCount();
    SetActionEnabled(aAdd, true, changed);
    SetActionEnabled(aRemove, selected && !running, changed);
    SetActionEnabled(aRemoveFinished, TuDownload::DOWN_FinishedDownloadExists(), changed);
    SetActionEnabled(aAddDownloadFromClipboard, fClipboardHasText, changed);
    const bool canQueue = !queue && TuDownload::DOWN_NonRunningDownloadExists();
    SetActionEnabled(aStartQ, canQueue, changed);
    SetActionEnabled(aStartDownQ, canQueue, changed);
    // Start is offered for a selected row that is not running, or one that is running but paused.
    SetActionEnabled(aStart, selected && (!running || paused), changed);
    // A row whose start waits for its turn is stopped as a running one.
    SetActionEnabled(aStop, running || (selected && TuDownload::DOWN_IsWaitingToStart(*selected)), changed);
    SetActionEnabled(aStopAll, TuDownload::DOWN_RunningDownloads(true, 1) > 0, changed);
    SetActionEnabled(aStopOnlyQ, queue, changed);
    SetActionEnabled(aStopAllExceptQ, queue && TuDownload::DOWN_RunningDownloads(true, 2) > 1, changed);
    // Only a running, unpaused row whose download allows pausing can be paused. Here running is
    // true only with a selection, so selected is not null.
    SetActionEnabled(aPause, running && !paused && selected->fvPauseAllowed.load(), changed);
    SetActionEnabled(aMoveUp, index > 0, changed);
    SetActionEnabled(aMoveFirst, index > 0, changed);
    SetActionEnabled(aMoveDown, index >= 0 && index <= count - 2, changed);
    SetActionEnabled(aMoveLast, index >= 0 && index <= count - 2, changed);
    // The window's tool buttons and menu items mirror the page's commands.
    if (changed) {
        MirrorFrameActions();
    }
}

void TDownListViewFrame::PopupDownloadMenuPopup() {
    // Refreshes the shared states first. The lines below then set the actions that only the menu
    // uses, which DownloadActionsUpdate does not set.
    DownloadActionsUpdate();
    const TDownloadPtr selected = SelectedDownload();
    if (selected) {
        // Opening the file or its folder needs a regular file at the expected location.
        const bool exists = LocalFileState(selected->ExpectedFileLocation()).Regular;
        adOpenURL->setEnabled(true);
        adExternalyOpen->setEnabled(exists);
        adOpenFileLocation->setEnabled(exists);
        // Start from here needs no queue run, a row that is not running, and a status other than
        // dsFull.
        adStartQFromHere->setEnabled(!DownloadQueuePointer() && !selected->fvDownloadRunning.load() &&
                                     selected->fvStatus.load() != TDownloadStatus::dsFull);
    } else {
        for (QAction* action : {adOpenURL, adExternalyOpen, adOpenFileLocation, adStartQFromHere}) {
            action->setEnabled(false);
        }
    }
    adSaveURLS->setEnabled(Down_URLView->RowCount() > 0);
    // Change account is enabled when FirstListItemThat finds a listed row, returning an index of 0
    // or more, that passes the same predicate p_ChangeAccount checks.
    adChangeAccount->setEnabled(FirstListItemThat(
                                    Down_URLView,
                                    [](int row) {
                                        return TuDownload::gCanChangeDownloadPropsPredicate(
                                            TuDownloadViews::GetListedDownload(row));
                                    },
                                    true, true) >= 0);
}

// ---- the commands ---------------------------------------------------------------------------

void TDownListViewFrame::SortWhenByStatus() {
    // Column 0 is the sort by status. Start, queue and pause change statuses, so they sort again
    // only while that sort is in use.
    if (GetSettings()->DownViewSort().Column == 0) {
        TuDownloadViews::DOWNW_DownViewSort();
    }
}

void TDownListViewFrame::StartExecute() {
    // The completion callback holds the frame through a QPointer, so if the frame is destroyed
    // before the callback runs, the sort is skipped.
    TuDownloadViews::DOWNW_DownloadSelectedItems(SelectedRows(), [frame = QPointer(this)] {
        if (frame) {
            frame->SortWhenByStatus();
        }
    });
}

void TDownListViewFrame::QueueExecute(bool aFromHere) {
    TuDownloadViews::DOWNW_PrepareForQueueDownload(aFromHere, SelectedRow());
    SortWhenByStatus();
}

void TDownListViewFrame::PauseExecute() {
    CallDownloadHook(DownloadHooks().AnalyticsEvent, QStringLiteral("Pause download"), qint64(-1));
    for (const int row : SelectedRows()) {
        const TDownloadPtr download = TuDownloadViews::GetListedDownload(row);
        // Only running, unpaused rows are paused. The other selected rows are skipped.
        if (download && download->fvDownloadRunning.load() && !download->fvPaused.load()) {
            TuDownload::DOWN_PauseDownload(download);
        }
    }
    TuDownloadViews::DOWNW_RepaintDownProgressBars();
    SortWhenByStatus();
}

void TDownListViewFrame::AfterRowsRemoved() {
    if (TMainForm* form = TMainForm::Instance()) {
        form->p_UpdateSelectedTransfer();
        form->p_DrawTerminal();
    }
}

void TDownListViewFrame::RemoveExecute() {
    // Painting is off while rows are erased, so the view repaints once afterwards.
    Down_URLView->setUpdatesEnabled(false);
    TuDownloadViews::DOWNW_EraseSelected(SelectedRows());
    Down_URLView->setUpdatesEnabled(true);
    AfterRowsRemoved();
    CallDownloadHook(DownloadHooks().ArchiveClearView);
}

void TDownListViewFrame::RemoveFinishedExecute() {
    // When removal needs confirmation, answering no to text 290 leaves the list as it is.
    if (GetSettings()->ConfirmFileRemove() && !AskDownloadQuestion(s_LangText(290))) {
        return;
    }
    Down_URLView->setUpdatesEnabled(false);
    // The local copy lets the loop walk its own list while rows are erased from the model.
    const QList<TDownloadPtr> rows = TuDownloadViews::Model()->Downloads();
    for (const TDownloadPtr& download : rows) {
        // Only finished rows (dsFull) that are not running are erased.
        if (download->fvStatus.load() == TDownloadStatus::dsFull && !download->fvDownloadRunning.load()) {
            TuDownloadViews::DOWNW_EraseDownload(download);
        }
    }
    Down_URLView->setUpdatesEnabled(true);
    TuDownloadViews::DOWNW_RepaintDownProgressBars();
    TuDownloadViews::DOWNW_WriteDownURLViewProgress();
    // Refreshes the details for whichever row is selected after the removal.
    TuDownloadViews::DOWNW_DownloadURLViewDoOnClick(SelectedRow());
    TuDownloadViews::DOWNW_DownViewSort();
    AfterRowsRemoved();
}

void TDownListViewFrame::p_MoveSelectedUp() {
    const int row = Down_URLView->ViewRow(SelectedRow());
    if (row <= 0) {
        return;
    }
    // Swaps in view order, then selects the source row now at row - 1, so the selection follows
    // the moved download.
    SwapListItems(Down_URLView, row, row - 1);
    Down_URLView->SelectSourceRow(Down_URLView->SourceRow(row - 1));
    AfterMove();
}

void TDownListViewFrame::p_MoveSelectedDown() {
    const int row = Down_URLView->ViewRow(SelectedRow());
    // Does nothing with no selection or on the last row, RowCount() - 1.
    if (row < 0 || row >= Down_URLView->RowCount() - 1) {
        return;
    }
    SwapListItems(Down_URLView, row, row + 1);
    Down_URLView->SelectSourceRow(Down_URLView->SourceRow(row + 1));
    AfterMove();
}

void TDownListViewFrame::p_MoveSelectedFirst() {
    const QList<int> selected = SelectedRows();
    TDownloadListModel* model = TuDownloadViews::Model();
    // In their order, each to the next place from the top; the selection
    // follows the rows.
    for (int i = 0; i < selected.size(); ++i) {
        // The i-th selected row goes to place i.
        model->MoveRow(selected[i], i);
    }
    if (!selected.isEmpty()) {
        Down_URLView->scrollTo(model->index(0, 0));
    }
    AfterMove();
}

void TDownListViewFrame::p_MoveSelectedLast() {
    const QList<int> selected = SelectedRows();
    TDownloadListModel* model = TuDownloadViews::Model();
    const int last = model->rowCount() - 1;
    // Walks the selection from its end, placing rows upward from the bottom: with 10 rows and 2
    // selected, the second goes to place 9 and the first to place 8.
    for (int i = static_cast<int>(selected.size()) - 1, place = last; i >= 0; --i, --place) {
        model->MoveRow(selected[i], place);
    }
    if (!selected.isEmpty()) {
        Down_URLView->scrollTo(model->index(last, 0));
    }
    AfterMove();
}

void TDownListViewFrame::AfterMove() {
    TuDownloadViews::DOWNW_RepaintDownProgressBars();
    // The rows are in the user's order now, which is the queue's order.
    TuDownloadViews::DOWNW_ShowDownSortIcons(true);
    DownloadActionsUpdate();
}

void TDownListViewFrame::AddExecute(bool aAutoAccept) {
    // With no hook nothing is shown, but the list is still sorted again.
    const auto& show = DownloadListFrameHooks().ShowAddDownload;
    if (show) {
        show(aAutoAccept);
    }
    TuDownloadViews::DOWNW_DownViewSort();
}

void TDownListViewFrame::p_ChangeAccount() {
    const auto& choose = DownloadListFrameHooks().SelectDownloadAccount;
    // Passes CR LF to the hook. Without a hook, or with an empty optional from it, nothing
    // changes.
    const std::optional<QString> account = choose ? choose(QStringLiteral("\r\n")) : std::nullopt;
    if (!account) {
        return;
    }
    int changed = 0;
    for (const int row : SelectedRows()) {
        const TDownloadPtr download = TuDownloadViews::GetListedDownload(row);
        // Rows the predicate refuses, and rows already on the chosen account, are skipped and not
        // counted.
        if (!TuDownload::gCanChangeDownloadPropsPredicate(download) ||
            download->fvAccount.Get() == *account) {
            continue;
        }
        download->fvAccount.Set(*account);
        // Starts the row's file-info thread again, now under the new account.
        download->p_LaunchDownFileInfoThread();
        // Only the row's account column is rewritten.
        TuDownloadViews::Model()->WriteCells(row, {TDownloadListModel::colAccount});
        ++changed;
    }
    // The event carries the number of downloads changed. When none changed, there is no event and
    // no repaint.
    if (changed > 0) {
        CallDownloadHook(DownloadHooks().AnalyticsEvent, QStringLiteral("Change download items account"),
                         qint64(changed));
        Down_URLView->viewport()->update();
    }
}

void TDownListViewFrame::p_OpenSelected(int aWhat) {
    const TDownloadPtr download = SelectedDownload();
    if (!download) {
        return;
    }
    const QString location = download->ExpectedFileLocation();
    switch (aWhat) {
    case 0:
        // Opening needs a regular file at the location. When s_OpenProgramQuestion gives a
        // question, the user must agree first; an empty question opens the file directly.
        if (LocalFileState(location).Regular) {
            // A program is run only after the user agreed.
            const QString question = s_OpenProgramQuestion(location);
            if (question.isEmpty() || AskDownloadQuestion(question)) {
                s_ShellOpen(location);
            }
        }
        break;
    case 1:
        if (LocalFileState(location).Regular) {
            s_ShowInExplorer(location);
        }
        break;
    case 2:
        // The link is opened even when no file has been downloaded yet.
        OpenListLink(download->fvURL.Get());
        break;
    default:
        break;
    }
}
