// The upload list's rows, its list file, groups, clicks and the queue.
#include "uUpload.Views.h"

#include "uAccounts.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uListFile.Saver.h"
#include "uMemoryTuning.h"
#include "uShared.ProgramFile.h"
#include "uShared.System.h"
#include "uUpload.Hooks.h"
#include "uUpload.ListFile.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Ids handed to s_LangText for the confirmation questions in UPW_StopSelectedUploads and
// UPW_StopBatches; the text each one selects lives in the language table.
constexpr int cTextStopUploads = 64;
constexpr int cTextDeleteSelectedBatches = 593;
constexpr int cTextDeleteAllBatches = 594;
constexpr int cTextStopSelectedBatches = 597;
constexpr int cTextStopAllBatches = 598;

// The row chosen last, selected again when a click leaves no selection.
int gViewTag = -1;

// An empty path returns false without touching the file system, and isFile is false for a
// directory, so the queue skips both.
bool LocalFileExists(const TUploadPtr& aUpload) {
    const QString path = aUpload->upFileInfo.ufiFilePath.Get();
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// A null upload gives -1 without asking the model; callers such as UPW_WriteUploadItem treat a
// negative row as nothing to write.
int RowOf(const TUploadPtr& aUpload) {
    return aUpload ? TuUploadViews::Model()->RowOf(aUpload.get()) : -1;
}

// The uploads of the rows, in row order, each once.
QList<TUploadPtr> UploadsOfRows(QList<int> aRows) {
    // Sorting and then unique removes repeated rows, so {3, 1, 3} becomes {1, 3} and no upload is
    // started or stopped twice; rows for which GetListedUpload gives null are dropped.
    std::sort(aRows.begin(), aRows.end());
    aRows.erase(std::unique(aRows.begin(), aRows.end()), aRows.end());
    QList<TUploadPtr> uploads;
    for (const int row : aRows) {
        if (TUploadPtr upload = TuUploadViews::GetListedUpload(row)) {
            uploads.append(upload);
        }
    }
    return uploads;
}

// The batches of the batch view's rows (all, or the selected ones), in row
// order.
QList<TUploadBatchPtr> BatchesOfRows(bool aSelectedOnly, const QList<int>& aSelectedRows) {
    // Without aSelectedOnly every row is taken and aSelectedRows is ignored; with it, each row is
    // kept only if it is in the list, whatever order the selection came in.
    TUploadBatchListModel* model = TuUploadViews::BatchModel();
    QList<TUploadBatchPtr> batches;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (!aSelectedOnly || aSelectedRows.contains(row)) {
            batches.append(model->Batch(row));
        }
    }
    return batches;
}

// Scans the whole upload list on each call and matches the batch by pointer, so a running upload
// counts only while it is still linked to this batch.
bool BatchHasRunningUpload(const TUploadBatchPtr& aBatch) {
    const QList<TUploadPtr> uploads = GetUploadList().Items();
    return std::any_of(uploads.cbegin(), uploads.cend(), [&](const TUploadPtr& upload) {
        return upload->fvUploadRunning.load() && upload->fvUploadBatch() == aBatch;
    });
}

// The queue's upload ended: the next startable upload below it starts.
void QueueUploadEnded(const TUploadPtr& aUpload) {
    // Recomputes the pointer from the ended upload's row onward; when nothing startable is left,
    // the pointer stays null and the queue simply ends.
    TuUploadViews::SetNextUploadQueuePointer(aUpload);
    if (const TUploadPtr next = UploadQueuePointer()) {
        try {
            TuUpload::UP_StartUpload(next);
        } catch (const std::exception& e) {
            // Not started: the queue stops here rather than end the run's
            // completion with an error.
            SetUploadQueuePointer(nullptr);
            GetGlobalLogger()->qdvSendDebugWarning(
                QStringLiteral("Upload queue not continued: %1").arg(QString::fromUtf8(e.what())));
        }
        // The next upload's row is written whether or not its start threw, so the view shows the
        // state it actually reached.
        TuUploadViews::UPW_WriteUploadState(RowOf(next));
    }
}

// The upload's batch is gone.  A file the service gave an address stays
// uploaded: the service holds it, and the queue would upload it again.  One
// whose post was never answered can only be uploaded anew.
void LeaveBatch(TUploadClass& aUpload) {
    // The batch link is cleared in every case; the transfer variables are cleared only for a full
    // upload that has no service address.
    aUpload.fvLastInternalBatchGUID.Set(QString());
    if (aUpload.fvStatus.load() == TUploadStatus::usFull && aUpload.upFileInfo.ufiServerURL.Get().isEmpty()) {
        aUpload.p_ClearUploadVars();
    }
}

// The user deleted the upload's batch: a file that was uploaded but not
// committed is new again and can be uploaded anew.  A run still stopping
// sets its status itself.
void UploadAnew(TUploadClass& aUpload) {
    aUpload.fvLastInternalBatchGUID.Set(QString());
    // A run that is still stopping keeps its status; the commit error flag is reset only together
    // with the transfer variables.
    if (!aUpload.fvUploadRunning.load() && aUpload.fvStatus.load() == TUploadStatus::usFull) {
        aUpload.p_ClearUploadVars();
        aUpload.fvUploadCommitError.store(false);
    }
}

// The engine's calls into the views; set again should the hooks have been
// replaced as a whole.
void InstallViewHooks() {
    // Each hook is filled only while it is empty, so a hook set elsewhere is kept; this runs on
    // every Model() and BatchModel() call, which makes the check cheap once all hooks are set.
    TUploadHooks& hooks = UploadHooks();
    if (!hooks.WriteUploadItem) {
        hooks.WriteUploadItem = [](const TUploadPtr& upload) { TuUploadViews::UPW_WriteUploadItem(upload); };
    }
    if (!hooks.UploadErased) {
        hooks.UploadErased = [](const TUploadPtr& upload) {
            // The row is looked up while the upload is still in the model; a null or unlisted
            // upload gives row -1.
            TuUploadViews::Model()->RemoveRow(RowOf(upload));
        };
    }
    if (!hooks.RepaintProgressBars) {
        hooks.RepaintProgressBars = [] { TuUploadViews::UPW_RepaintupProgressBars(); };
    }
    if (!hooks.SortUploadView) {
        hooks.SortUploadView = [] { TuUploadViews::UPW_UpViewSort(); };
    }
    if (!hooks.QueueUploadEnded) {
        hooks.QueueUploadEnded = QueueUploadEnded;
    }
    if (!hooks.BatchAdded) {
        hooks.BatchAdded = [](const TUploadBatchPtr& batch) {
            TUploadBatchListModel* model = TuUploadViews::BatchModel();
            // The new batch goes to the end of the list, so its cells are written at rowCount() -
            // 1 right after it is appended.
            model->AppendRow(batch);
            model->WriteCells(model->rowCount() - 1);
        };
    }
    if (!hooks.EraseBatch) {
        hooks.EraseBatch = [](const TUploadBatchPtr& batch) { TuUploadViews::UPW_EraseBatch(batch); };
    }
}

} // namespace

TUploadListModel* TuUploadViews::Model() {
    // The model is built on the first call and lives until program exit; InstallViewHooks follows,
    // so any code that reaches a view also has the engine hooks set.
    static const std::unique_ptr<TUploadListModel> model = std::make_unique<TUploadListModel>();
    InstallViewHooks();
    return model.get();
}

TUploadBatchListModel* TuUploadViews::BatchModel() {
    static const std::unique_ptr<TUploadBatchListModel> model = std::make_unique<TUploadBatchListModel>();
    InstallViewHooks();
    return model.get();
}

bool TuUploadViews::GroupView() {
    // Rows are grouped, and the queue works group by group, only in multifile batch mode.
    return GetSettings()->UpBatchSettings().UploadBatchMode == TUploadBatchModeEnum::ubmMultifileBatch;
}

// ---- the list file ------------------------------------------------------------------

void TuUploadViews::UPW_ListViewLoad() {
    // Entries whose account was removed, or whose path is no longer accepted, are dropped without
    // being added to the upload list; the others get their lost-account flag refreshed.
    const QList<TUploadPtr> loaded = ReadListFileEntries(
        TSettingsPersistence::TFile::UpURLs, QStringLiteral("Upload list"), &TUploadListFile::Read);
    QList<TUploadPtr> listed;
    listed.reserve(loaded.size());
    for (const TUploadPtr& upload : loaded) {
        const TuUpload::TEntryAccount account =
            TuUpload::StoredEntryAccount(upload->upOptions().uoptTargetAccount, upload->fvAccountLost.load());
        if (account == TuUpload::TEntryAccount::eaRemoved ||
            !TuUpload::UP_AcceptUploadPath(upload->upFileInfo.ufiFilePath.Get())) {
            continue;
        }
        upload->fvAccountLost.store(account == TuUpload::TEntryAccount::eaLost);
        // As a row written anew shows it (UPW_WriteUploadItem).
        const double progress = upload->upTransferInfo.utiRealProgress();
        // A progress of 0 is shown as -1 and any other value is rounded, so 42.6 is shown as 43.
        upload->upTransferInfo.utiDisplayProgress.store(
            progress != 0 ? static_cast<int>(std::nearbyint(progress)) : -1);
        GetUploadList().Add(upload);
        listed.append(upload);
    }
    // One insertion for all rows: the views lay out once.
    Model()->AppendRows(listed);
    // The groups are built from the model's rows, so this has to run after AppendRows.
    UPW_UpdateListGroups();
    // Memory is handed back only after a load that actually read entries.
    if (!loaded.isEmpty()) {
        ReturnFreedMemory();
    }
}

TListFileSaver& TuUploadViews::ListSaver() {
    // The outer lambda runs each time a save is taken and captures the list as it is at that
    // moment; uploads added after that go into the next save.
    static TListFileSaver saver(QStringLiteral("Upload list"), TSettingsPersistence::TFile::UpURLs, [] {
        // The records are safe to read on the worker; the list is copied.
        return [list = GetUploadList().Items()](const auto& write) {
            TIniTextWriter text(write);
            TUploadListFile::Write(text, list);
            text.Flush();
        };
    });
    return saver;
}

bool TuUploadViews::UPW_ListViewSave() {
    // The writer puts the whole list into a new file and renames it over the
    // old one, so an interrupted save leaves the old list whole.
    return ListSaver().SaveNow();
}

quint64 TuUploadViews::UPW_RequestListSave() {
    // Only asks for a save; the write happens later, through the saver.
    return ListSaver().RequestSave();
}

void TuUploadViews::UPW_SaveLists() {
    // Requests saves of both the upload list and the batch list without waiting for either of
    // them.
    UPW_RequestListSave();
    BatchListSaver().RequestSave();
}

void TuUploadViews::UPW_ReturnOrphanedUploads() {
    // Collects the GUIDs of the batches that still exist. An upload that names any other GUID, is
    // not running and is full has lost its batch; empty GUIDs are skipped.
    QSet<QString> kept;
    for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
        kept.insert(batch->InternalBatchGUID());
    }
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        const QString guid = upload->fvLastInternalBatchGUID.Get();
        if (guid.isEmpty() || kept.contains(guid) || upload->fvUploadRunning.load() ||
            upload->fvStatus.load() != TUploadStatus::usFull) {
            continue;
        }
        // Uploaded into a batch that was never committed and is gone: the
        // upload waits for no commit.
        LeaveBatch(*upload);
        UPW_WriteUploadItem(upload);
    }
}

void TuUploadViews::UPW_ResumeStoredBatches() {
    const QList<TUploadPtr> uploads = GetUploadList().Items();
    for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
        // Every batch gets the same snapshot of the uploads taken before the loop; its row is
        // rewritten after it resumes, and all progress states are written at the end.
        batch->ResumeAfterStart(uploads);
        UPW_WriteBatchItem(batch);
    }
    UPW_RepaintupProgressBars();
}

// ---- rows -----------------------------------------------------------------------------

TUploadPtr TuUploadViews::GetListedUpload(int aIndex) {
    return Model()->Upload(aIndex);
}

bool TuUploadViews::UPW_AddItemToUploadView(const TUploadPtr& aUpload) {
    // Null uploads and paths that are not accepted are refused and never listed.
    if (!aUpload || !TuUpload::UP_AcceptUploadPath(aUpload->upFileInfo.ufiFilePath.Get())) {
        return false;
    }
    // Unless the whole file is already on the service, the row starts with no progress shown.
    if (!aUpload->FullFileIsOnServer()) {
        aUpload->upTransferInfo.utiDisplayProgress.store(-1);
    }
    // The upload is added to the list and to the model before its row is written; without a model
    // row, UPW_WriteUploadItem would find row -1 and write nothing.
    GetUploadList().Add(aUpload);
    Model()->AppendRow(aUpload);
    UPW_WriteUploadItem(aUpload);
    return true;
}

void TuUploadViews::UPW_UpdateListGroups() {
    TUploadListModel* model = Model();
    QList<TUploadGroupInfoPtr>& groups = GetUploadGroupList();
    for (int row = 0; row < model->rowCount(); ++row) {
        // Each row takes the first group whose parameters match its options, so the group list is
        // searched once per row.
        const TUploadOptionsRecord options = model->Upload(row)->upOptions();
        const auto found =
            std::find_if(groups.cbegin(), groups.cend(), [&](const TUploadGroupInfoPtr& group) {
                return group->BatchParams.MatchesOptions(options);
            });
        if (found != groups.cend()) {
            model->SetGroupId(row, (*found)->GroupID);
            continue;
        }
        // Groups are never removed, so a parameter set keeps its number.
        auto group = std::make_shared<TUploadGroupInfo>();
        group->BatchParams.UpdateFromUploadOptions(options);
        // The new group's number is the current group count, so with groups 0 and 1 already
        // present, the next one gets 2.
        group->GroupID = static_cast<qint32>(groups.size());
        groups.append(group);
        model->AddGroup(group->GroupID, group->Grouplabel());
        model->SetGroupId(row, group->GroupID);
    }
}

void TuUploadViews::UPW_EraseUpload(const TUploadPtr& aUpload) {
    if (!aUpload) {
        return;
    }
    // The row is removed while RowOf can still find it, before the list forgets the upload.
    Model()->RemoveRow(RowOf(aUpload));
    // Erase also forgets it as the queue pointer.
    GetUploadList().Erase(aUpload);
}

void TuUploadViews::UPW_EraseBatch(const TUploadBatchPtr& aBatch, bool aUploadsAnew) {
    if (!aBatch) {
        return;
    }
    // The batch row is removed first. Every upload still linked to the batch is unlinked, and the
    // uploads that name its GUID are then reset as shown below.
    BatchModel()->RemoveRow(BatchModel()->RowOf(aBatch.get()));
    const QString guid = aBatch->InternalBatchGUID();
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        if (upload->fvUploadBatch() == aBatch) {
            upload->SetUploadBatch(nullptr);
        }
        if (upload->fvLastInternalBatchGUID.Get() != guid) {
            continue;
        }
        // No commit of the batch will start now.
        upload->fvCommitWaitingForRoom.store(false);
        // When the uploads are made new again, their rows are rewritten here; LeaveBatch changes
        // no row, and the hook calls this function with the batch alone.
        if (aUploadsAnew) {
            UploadAnew(*upload);
            UPW_WriteUploadItem(upload);
        } else {
            LeaveBatch(*upload);
        }
    }
    // removeAll drops every copy of the pointer from the batch list.
    GetUploadBatchList().removeAll(aBatch);
}

// ---- batches ----------------------------------------------------------------------------

bool TuUploadViews::UPW_RunningBatchExists(bool aSelectedOnly, const QList<int>& aSelectedBatchRows) {
    const QList<TUploadBatchPtr> batches = BatchesOfRows(aSelectedOnly, aSelectedBatchRows);
    return std::any_of(batches.cbegin(), batches.cend(), BatchHasRunningUpload);
}

bool TuUploadViews::UPW_CommittableBatchExists(bool aSelectedOnly, const QList<int>& aSelectedBatchRows) {
    // A batch counts only if it is ready to commit or its commit failed, and no delete has been
    // requested for it yet.
    const TUploadBatchStatuses committable{TUploadBatchStatus::bsCommitReady,
                                           TUploadBatchStatus::bsCommitError};
    const QList<TUploadBatchPtr> batches = BatchesOfRows(aSelectedOnly, aSelectedBatchRows);
    return std::any_of(batches.cbegin(), batches.cend(), [&](const TUploadBatchPtr& batch) {
        return committable.Contains(batch->BatchStatus()) && !batch->DeleteRequested();
    });
}

bool TuUploadViews::UPW_BatchInStatusExists(const TUploadBatchStatuses& aStatuses, bool aSelectedOnly,
                                            const QList<int>& aSelectedBatchRows) {
    const QList<TUploadBatchPtr> batches = BatchesOfRows(aSelectedOnly, aSelectedBatchRows);
    return std::any_of(batches.cbegin(), batches.cend(), [&](const TUploadBatchPtr& batch) {
        return aStatuses.Contains(batch->BatchStatus());
    });
}

void TuUploadViews::UPW_StopBatches(bool aSelectedOnly, bool aDoDelete,
                                    const QList<int>& aSelectedBatchRows) {
    // The batches are a snapshot of the rows taken before anything is stopped or deleted.
    const QList<TUploadBatchPtr> batches = BatchesOfRows(aSelectedOnly, aSelectedBatchRows);
    const TUploadBatchStatuses finished{TUploadBatchStatus::bsCommited, TUploadBatchStatus::bsCommitError};
    // A delete asks first only if some batch is neither dead, committed, failed at commit nor
    // already marked for delete. A stop asks only if one of its uploads is running.
    const bool needsQuestion =
        std::any_of(batches.cbegin(), batches.cend(), [&](const TUploadBatchPtr& batch) {
            return aDoDelete ? !batch->IsDeadBatch() && !finished.Contains(batch->BatchStatus()) &&
                                   !batch->DeleteRequested()
                             : BatchHasRunningUpload(batch);
        });
    const int question = aDoDelete ? (aSelectedOnly ? cTextDeleteSelectedBatches : cTextDeleteAllBatches)
                                   : (aSelectedOnly ? cTextStopSelectedBatches : cTextStopAllBatches);
    if (!needsQuestion || AskUploadQuestion(s_LangText(question))) {
        // Works from the last row to the first. Each batch is stopped before any delete is
        // requested for it.
        for (auto it = batches.crbegin(); it != batches.crend(); ++it) {
            TuUpload::StopOneBatch(*it);
            if (!aDoDelete) {
                continue;
            }
            // A confirmation under way or sent without an answer: what the
            // service tells decides what its uploads become.
            (*it)->RequestDelete();
            // When ProcessRequestedDelete returns false, the batch row is rewritten to show the
            // request.
            if (!(*it)->ProcessRequestedDelete(true)) {
                UPW_WriteBatchItem(*it);
            }
        }
        // The uploads that are new again stay so after a crash.
        if (aDoDelete && !batches.isEmpty()) {
            UPW_SaveLists();
        }
    }
    // The progress bars are repainted even when the user declined the question.
    UPW_RepaintupProgressBars();
}

// ---- selected rows ------------------------------------------------------------------------

void TuUploadViews::UPW_StopSelectedUploads(const QList<int>& aSelectedRows) {
    const QList<TUploadPtr> selected = UploadsOfRows(aSelectedRows);
    const bool anyRunning = std::any_of(selected.cbegin(), selected.cend(), [](const TUploadPtr& upload) {
        return upload->fvUploadRunning.load();
    });
    // No question means nothing to stop; if the user declines, nothing is stopped.
    if (!anyRunning || !AskUploadQuestion(s_LangText(cTextStopUploads))) {
        return;
    }
    for (const TUploadPtr& upload : selected) {
        if (!upload->fvUploadRunning.load()) {
            continue;
        }
        // The queue's current upload stops being the queue pointer before it is stopped.
        if (UploadQueuePointer() == upload) {
            SetUploadQueuePointer(nullptr);
        }
        TuUpload::StopOneUpload(upload);
    }
}

void TuUploadViews::UPW_UploadSelectedItems(const QList<int>& aSelectedRows) {
    // Uploads start in row order; a row's state is written only after its start succeeded.
    for (const TUploadPtr& upload : UploadsOfRows(aSelectedRows)) {
        try {
            TuUpload::UP_StartUpload(upload);
            UPW_WriteUploadState(RowOf(upload));
        } catch (const std::exception& e) {
            // One upload that cannot start does not keep the others back.
            GetGlobalLogger()->qdvSendDebugWarning(
                QStringLiteral("Upload not started: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

// ---- clicks ---------------------------------------------------------------------------

int TuUploadViews::UPW_UploadURLViewDoOnClick(int aSelectedRow) {
    int selected = aSelectedRow;
    // A negative row, meaning nothing is selected, picks the last remembered row if it is still
    // inside the list. With a remembered row of 5 and only 3 rows, the negative value is returned
    // as it was.
    if (selected < 0) {
        if (gViewTag >= 0 && gViewTag < Model()->rowCount()) {
            selected = gViewTag;
        }
    } else {
        gViewTag = selected;
    }
    CallUploadHook(UploadHooks().SelectionViewsChanged);
    return selected;
}

void TuUploadViews::UPW_UploadURLViewDoOnDblClick(int aSelectedRow) {
    // The analytics hook gets the value -1 along with the event name.
    CallUploadHook(UploadHooks().AnalyticsEvent, QStringLiteral("Dblclick on upload"), qint64(-1));
    if (const TUploadPtr upload = GetListedUpload(aSelectedRow)) {
        const QString path = upload->upFileInfo.ufiFilePath.Get();
        // A program is run only after the user agreed, as with downloads.
        if (const QString question = s_OpenProgramQuestion(path);
            question.isEmpty() || AskUploadQuestion(question)) {
            s_ShellOpen(path);
        }
    }
}

// ---- sorting and writing rows ----------------------------------------------------------

void TuUploadViews::UPW_UpViewSort() {
    // The timer asks every tick: rows move and the view hears of it only
    // when a sort key changed the order.
    if (Model()->SortBySetting()) {
        UPW_RepaintupProgressBars();
    }
    UPW_ShowUpSortIcons(false);
}

void TuUploadViews::UPW_ShowUpSortIcons(bool ClearSortInfo) {
    // Clearing sets the stored sort column to -1 before the headers are updated from the stored
    // settings.
    if (ClearSortInfo) {
        TListViewSort sort = GetSettings()->UpViewSort();
        sort.Column = -1;
        GetSettings()->SetUpViewSort(sort);
    }
    const TListViewSort sort = GetSettings()->UpViewSort();
    Model()->HeadersFollow(sort.Column, sort.Kind);
}

void TuUploadViews::UPW_WriteUpURLViewProgress() {
    // Only running uploads change their progress, so only their rows are rewritten.
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        if (upload->fvUploadRunning.load()) {
            UPW_WriteUploadItem(upload);
        }
    }
}

void TuUploadViews::UPW_WriteBatchViewProgress() {
    TUploadBatchListModel* model = BatchModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        model->WriteCells(row);
    }
}

void TuUploadViews::UPW_RepaintupProgressBars() {
    TUploadListModel* model = Model();
    // Writes each row's state only; the text cells stay as they were.
    for (int row = 0; row < model->rowCount(); ++row) {
        model->WriteState(row);
    }
}

void TuUploadViews::UPW_WriteBatchItem(const TUploadBatchPtr& aBatch) {
    if (aBatch) {
        BatchModel()->WriteCells(BatchModel()->RowOf(aBatch.get()));
    }
}

void TuUploadViews::UPW_WriteUploadItem(const TUploadPtr& aUpload) {
    // Uploads that are not in the model are skipped.
    const int row = RowOf(aUpload);
    if (row < 0) {
        return;
    }
    Model()->WriteCells(row);
    // The cells are written first, then the display progress is set (0 becomes -1, 42.6 becomes
    // 43), and then the state drawn from it.
    const double progress = aUpload->upTransferInfo.utiRealProgress();
    aUpload->upTransferInfo.utiDisplayProgress.store(
        progress != 0 ? static_cast<int>(std::nearbyint(progress)) : -1);
    UPW_WriteUploadState(row);
}

void TuUploadViews::UPW_WriteUploadState(int aRow) {
    Model()->WriteState(aRow);
}

// ---- the queue ---------------------------------------------------------------------------

void TuUploadViews::SetNextUploadQueuePointer(const TUploadPtr& aAfter) {
    // The pointer is null while the scan runs.
    SetUploadQueuePointer(nullptr);
    TUploadListModel* model = Model();
    // With no upload to start after, the scan counts as past it from the very first row.
    bool crossed = !aAfter;
    // One scan over the rows (of one group, or all with aGroup -1).
    const auto scan = [&](int aGroup) -> TUploadPtr {
        for (int row = 0; row < model->rowCount(); ++row) {
            const TUploadPtr upload = model->Upload(row);
            if (aGroup >= 0 && model->GroupId(row) != aGroup) {
                continue;
            }
            // The upload to start after is never picked itself; it only marks where candidates
            // begin.
            if (upload == aAfter) {
                crossed = true;
                continue;
            }
            // A candidate has to pass the queue predicate and have its local file present.
            if (crossed && TuUpload::gCanStartQueueUploadClassPredicate(upload) && LocalFileExists(upload)) {
                return upload;
            }
        }
        return nullptr;
    };
    TUploadPtr next;
    if (!GroupView()) {
        next = scan(-1);
    } else {
        // Groups are scanned in list order, and crossed carries over from one group to the next.
        // With rows A(g1), B(g0) and C(g1), and A ended, group 0 is scanned before A is crossed,
        // so C is picked and B is not. If the upload is no longer listed, nothing is picked.
        for (const TUploadGroupInfoPtr& group : GetUploadGroupList()) {
            if ((next = scan(group->GroupID))) {
                break;
            }
        }
    }
    SetUploadQueuePointer(next);
}

void TuUploadViews::UPW_PrepareForQueueUpload(bool FromCurrentPos, int aSelectedRow) {
    SetUploadQueuePointer(nullptr);
    // With no rows the pointer stays null and nothing starts.
    if (Model()->rowCount() == 0) {
        return;
    }
    if (FromCurrentPos) {
        // From the current position, only the selected upload itself is tried; when it cannot
        // start, nothing further down is searched.
        const TUploadPtr selected = GetListedUpload(aSelectedRow);
        if (TuUpload::gCanStartQueueUploadClassPredicate(selected) && LocalFileExists(selected)) {
            SetUploadQueuePointer(selected);
        }
    } else {
        // Otherwise the first startable upload, counted from the top of the list, becomes the
        // pointer.
        SetNextUploadQueuePointer(nullptr);
    }
    if (const TUploadPtr pointer = UploadQueuePointer()) {
        // The upload the pointer names is started and its row state is written.
        TuUpload::UP_StartUpload(pointer);
        UPW_WriteUploadState(RowOf(pointer));
    }
}
