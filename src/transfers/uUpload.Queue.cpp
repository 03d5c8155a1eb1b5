// Operations on the upload list as a whole: starting and stopping single
// uploads, batches or all of them, and the queries of the main window.
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"

#include "uAccounts.h"
#include "uGlobalQDVLog.h"
#include "uSettings.Language.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

constexpr int cTextStopUploads = 64;
constexpr int cTextLocalFileMissing = 190;
constexpr int cKindLocalFileMissing = 59;
const QString cTextAccountLost = QStringLiteral("uplostaccount");
// Shown like a missing file: the user has to mend it.
constexpr int cKindAccountLost = cKindLocalFileMissing;
const QString cTextPathWithLineBreak = QStringLiteral("uppathlinebreak");
const QString cTextAwaitsBatchCommit = QStringLiteral("upawaitscommit");
const QString cTextAwaitsBatchCommitChange = QStringLiteral("upawaitscommitchange");
const QString cTextAwaitsAutoCommit = QStringLiteral("upawaitscommitauto");
const QString cTextAwaitsCommitRetry = QStringLiteral("upawaitscommitretry");
// The user has to act, or wait for the commit.
constexpr int cKindAwaitsBatchCommit = cKindLocalFileMissing;

bool IsRunning(const TUploadPtr& aUpload) {
    return aUpload->fvUploadRunning.load();
}

// Uploaded into a kept batch that is not committed yet.
bool UploadedIntoBatch(const TUploadPtr& aUpload) {
    return aUpload && !IsRunning(aUpload) && aUpload->fvStatus.load() == TUploadStatus::usFull &&
           !aUpload->fvLastInternalBatchGUID.Get().isEmpty();
}

bool Uncommitted(const T2018UploadBatch& aBatch) {
    return aBatch.BatchStatus() != TUploadBatchStatus::bsCommited;
}

// The kept batch, not committed, that the upload was uploaded into; none.
TUploadBatchPtr BatchAwaited(const TUploadPtr& aUpload) {
    if (!UploadedIntoBatch(aUpload)) {
        return {};
    }
    const QString guid = aUpload->fvLastInternalBatchGUID.Get();
    for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
        if (batch->InternalBatchGUID() == guid && Uncommitted(*batch)) {
            return batch;
        }
    }
    return {};
}

// Why the upload is left as it is, and what the user can do or wait for.
QString AwaitsBatchCommitText(const T2018UploadBatch& aBatch, TuUpload::TRequestedAction aAction) {
    // The batch panel, with its commit and delete, shows in the multi-file
    // mode only; in the simple mode every batch is committed by itself.
    if (TuUploadViews::GroupView()) {
        return s_LangText(aAction == TuUpload::TRequestedAction::raStart ? cTextAwaitsBatchCommit
                                                                         : cTextAwaitsBatchCommitChange);
    }
    if (aBatch.CommitUnanswered()) {
        const QString at = aBatch.NextCommitRetryTime().toString(QStringLiteral("HH:mm:ss"));
        return FormatLogPattern(s_LangText(cTextAwaitsCommitRetry), {at});
    }
    return s_LangText(cTextAwaitsAutoCommit);
}

// Stops every running upload the filter accepts, last to first; the queue
// pointer is cleared first when clearQueue says so.
template <class Filter> void StopRunning(bool aClearQueue, Filter&& accept) {
    const QList<TUploadPtr> list = GetUploadList().Items();
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        const TUploadPtr& upload = *it;
        if (!IsRunning(upload) || !accept(upload)) {
            continue;
        }
        if (aClearQueue) {
            SetUploadQueuePointer(nullptr);
        }
        TuUpload::StopOneUpload(upload);
    }
}

} // namespace

bool AskUploadQuestion(const QString& aText) {
    const auto& ask = UploadHooks().AskYesNo;
    return ask && ask(aText);
}

// ---- queries ----------------------------------------------------------------------

bool TuUpload::gCanStartQueueUploadClassPredicate(const TUploadPtr& aUpload) {
    return aUpload && !aUpload->upFileInfo.ufiFilePath.Get().isEmpty() && !IsRunning(aUpload) &&
           aUpload->fvStatus.load() == TUploadStatus::usNew &&
           !AccountStillLost(aUpload->upOptions().uoptTargetAccount, aUpload->fvAccountLost.load());
}

bool TuUpload::AwaitsBatchCommit(const TUploadPtr& aUpload) {
    return BatchAwaited(aUpload) != nullptr;
}

bool TuUpload::KeptForBatchCommit(const TUploadPtr& aUpload, TRequestedAction aAction) {
    const TUploadBatchPtr batch = BatchAwaited(aUpload);
    if (!batch) {
        return false;
    }
    aUpload->p_AddToTerminal(AwaitsBatchCommitText(*batch, aAction), QString(), cKindAwaitsBatchCommit,
                             false);
    CallUploadHook(UploadHooks().RedrawTerminal);
    return true;
}

bool TuUpload::CanStartByUser(const TUploadPtr& aUpload) {
    return aUpload && !IsRunning(aUpload) && !AwaitsBatchCommit(aUpload);
}

bool TuUpload::AnyCanStartByUser(const QList<TUploadPtr>& aUploads) {
    // One look-up a row: a selection of every row stays linear.
    QSet<QString> uncommitted;
    for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
        if (Uncommitted(*batch)) {
            uncommitted.insert(batch->InternalBatchGUID());
        }
    }
    return std::any_of(aUploads.cbegin(), aUploads.cend(), [&](const TUploadPtr& upload) {
        if (UploadedIntoBatch(upload)) {
            return !uncommitted.contains(upload->fvLastInternalBatchGUID.Get());
        }
        return upload && !IsRunning(upload);
    });
}

bool TuUpload::gCanChangeUploadPropsListItemPredicate(int aRow) {
    // Changed, it would be uploaded anew while its batch may still confirm
    // the copy on the service.
    return CanStartByUser(TuUploadViews::GetListedUpload(aRow));
}

int TuUpload::UP_RunningUploadsCount(int aMaxCount) {
    int count = 0;
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        if (IsRunning(upload)) {
            ++count;
            if (aMaxCount > 0 && count >= aMaxCount) {
                break;
            }
        }
    }
    return count;
}

bool TuUpload::UP_FinishedUploadExists() {
    const QList<TUploadPtr> list = GetUploadList().Items();
    return std::any_of(list.cbegin(), list.cend(),
                       [](const TUploadPtr& u) { return !IsRunning(u) && u->FullFileIsOnServer(); });
}

bool TuUpload::UP_AcceptUploadPath(const QString& aPath) {
    // The list file holds one line per value and the row one line per
    // cell: such a path could be neither stored nor shown as it is.
    if (!aPath.contains(QLatin1Char('\n')) && !aPath.contains(QLatin1Char('\r'))) {
        return true;
    }
    QString shown = aPath;
    shown.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    CallUploadHook(UploadHooks().ShowMessage, FormatLogPattern(s_LangText(cTextPathWithLineBreak), {shown}));
    return false;
}

// ---- single uploads -----------------------------------------------------------------

void TuUpload::UP_StartUpload(const TUploadPtr& aUpload) {
    // A running upload is left alone: clearing its counters and status
    // would undo what its thread has written.
    if (!aUpload || IsRunning(aUpload)) {
        return;
    }
    // Left as it is, whatever it reached, until its account is back.
    const QString account = aUpload->upOptions().uoptTargetAccount;
    if (AccountStillLost(account, aUpload->fvAccountLost.load())) {
        aUpload->p_AddToTerminal(FormatLogPattern(s_LangText(cTextAccountLost), {account}), QString(),
                                 cKindAccountLost, false);
        CallUploadHook(UploadHooks().RedrawTerminal);
        return;
    }
    // Its batch's commit, ready, under way, waiting or to be tried again,
    // would confirm the copy posted already beside a new one.
    if (KeptForBatchCommit(aUpload, TRequestedAction::raStart)) {
        return;
    }
    aUpload->fvAccountLost.store(false);
    aUpload->p_ClearUploadVars();
    aUpload->Terminal().Clear();
    if (QFileInfo(aUpload->upFileInfo.ufiFilePath.Get()).isFile()) {
        aUpload->p_StartUpload();
    } else if (UploadQueuePointer() != aUpload) {
        aUpload->p_AddToTerminal(s_LangText(cTextLocalFileMissing), aUpload->upFileInfo.ufiFilePath.Get(),
                                 cKindLocalFileMissing, false);
        CallUploadHook(UploadHooks().RedrawTerminal);
    }
}

void TuUpload::StopOneUpload(const TUploadPtr& aUpload) {
    if (aUpload && aUpload->UploadThread() != nullptr) {
        aUpload->fvWantUpload.store(false);
        aUpload->p_StopUpload();
    }
}

void TuUpload::StopOneBatch(const TUploadBatchPtr& aBatch) {
    StopRunning(true, [&](const TUploadPtr& upload) { return upload->fvUploadBatch() == aBatch; });
}

// ---- several uploads ------------------------------------------------------------------

void TuUpload::UP_StopAllUploads(bool Unconditional) {
    if (UP_RunningUploadsCount(1) == 0) {
        return;
    }
    if (!Unconditional && !AskUploadQuestion(s_LangText(cTextStopUploads))) {
        return;
    }
    StopRunning(true, [](const TUploadPtr&) { return true; });
}

void TuUpload::UP_StopUploadQueue() {
    const TUploadPtr pointer = UploadQueuePointer();
    if (!pointer || !AskUploadQuestion(s_LangText(cTextStopUploads))) {
        return;
    }
    SetUploadQueuePointer(nullptr);
    StopOneUpload(pointer);
}

void TuUpload::UP_StopUploadsNOTQueue() {
    const TUploadPtr pointer = UploadQueuePointer();
    if (UP_RunningUploadsCount(2) - (pointer ? 1 : 0) <= 0 ||
        !AskUploadQuestion(s_LangText(cTextStopUploads))) {
        return;
    }
    StopRunning(false, [&](const TUploadPtr& upload) { return upload != pointer; });
}

void TuUpload::UP_SaveURLsOfUploaded() {
    CallUploadHook(UploadHooks().SaveURLsOfUploaded);
}

// ---- entries of accounts the store lacks -------------------------------------------

TuUpload::TEntryAccount TuUpload::StoredEntryAccount(const QString& aAccount, bool aMarkedLost) {
    TAccounts* accounts = GetAccounts();
    if (accounts->p_GetIndexOfUser(aAccount) >= 0) {
        return TEntryAccount::eaKnown;
    }
    // An entry without an account never had one to lose.
    if (!aAccount.isEmpty() && (aMarkedLost || accounts->AccountsFileDamaged())) {
        return TEntryAccount::eaLost;
    }
    return TEntryAccount::eaRemoved;
}

bool TuUpload::AccountStillLost(const QString& aAccount, bool aMarkedLost) {
    return aMarkedLost && GetAccounts()->p_GetIndexOfUser(aAccount) < 0;
}
