// The commit of an upload batch, its outcome on the main thread and the
// upload timer's routines that drive commits.
#include "uUpload.Commit.h"

#include "QDV.APIS.Enums.h"
#include "QDV.APIS.ErrorTypes.h"
#include "QDV.APIS.RequestTypes.h"
#include "QDV.APIS.ResponseTypes.h"
#include "uAPISLibrary.h"
#include "uAccounts.h"
#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.Closing.h"
#include "uListFile.Saver.h"
#include "uQDVHTTPClient.h"
#include "uQueuedCall.h"
#include "uServerFiles.h"
#include "uSettings.Language.h"
#include "uSettings.URLs.h"
#include "uShared.Format.h"
#include "uUpload.Hooks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace {

constexpr int cTextCommitStarted = 570;
constexpr int cTextCommitted = 571;
constexpr int cTextCommitError = 572;
constexpr int cTextWaitingForFile = 633;
const QString cTextFileNotInBatch = QStringLiteral("633b");
const QString cTextCommitWaitingForRoom = QStringLiteral("commitwaitingforroom");
const QString cTextCommitBegan = QStringLiteral("commitbegan");
const QString cTextDeleteKept = QStringLiteral("batchdeletekept");
const QString cTextDeleteFoundConfirmed = QStringLiteral("batchdeleteconfirmed");
const QString cTextDeleteFoundNotConfirmed = QStringLiteral("batchdeletenotconfirmed");

constexpr int cWaitSliceMs = 100;

QString SessionToken(const QString& aAccount) {
    return GetAccounts()->p_GetUser_Token_ID(aAccount);
}

// Sleeps in short slices, so a closing program or a stop request ends the
// wait at once.
bool RealWait(TThreadEx& aThread, int aMs) {
    // The commit ends on closing anyway: its sleep is cut short at once.
    const TAppClosingWake closingWake([&aThread] { aThread.Terminate(); });
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < aMs) {
        const int slice = static_cast<int>(std::min<qint64>(cWaitSliceMs, aMs - timer.elapsed()));
        if (!aThread.SleepUnlessTerminated(slice) || AppClosing.load()) {
            return false;
        }
    }
    return !aThread.Terminated() && !AppClosing.load();
}

TSharedValue<T2018UploadBatchCommitThread::TWait>& Wait() {
    static TSharedValue<T2018UploadBatchCommitThread::TWait> wait;
    return wait;
}

// The slug in an uploaded file's address, the folder its document sits in
// (".../file/<slug>/<document>").
QString SlugOfServerURL(const QString& aURL) {
    const QStringList parts = QUrl(aURL).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.size() >= 2 ? parts.at(parts.size() - 2) : QString();
}

// Whether the upload is a file of that batch named by its number in the
// batch or by the slug in its address; an upload of a list written before
// the numbers were kept has only its address.
bool IsBatchFile(const TUploadClass& aUpload, const QString& aInternalBatchGUID,
                 const std::function<bool(qint32)>& aIdMatches,
                 const std::function<bool(const QString&)>& aSlugMatches) {
    if (aUpload.fvLastInternalBatchGUID.Get() != aInternalBatchGUID) {
        return false;
    }
    const qint32 id = aUpload.BatchFileID();
    return (id > 0 && aIdMatches(id)) || aSlugMatches(SlugOfServerURL(aUpload.upFileInfo.ufiServerURL.Get()));
}

// The service confirms a batch once and answers a second confirmation so:
// the first one's answer was lost (a dropped connection, a program ended
// while it waited), and the batch is confirmed all the same.
bool IsConfirmedAlready(const EQDVApisException& aError) {
    static const QString cConfirmed = QStringLiteral("The upload batch is confirmed");
    const TAPIErrorResponse* body = aError.ErrorResponse();
    return aError.Status() == 409 && body != nullptr &&
           body->message.trimmed().compare(cConfirmed, Qt::CaseInsensitive) == 0;
}

// A request that got no answer: no connection, a time-out, a connection
// lost before the answer came.  A status the service sent, or an answer too
// large to take, is an answer.
bool IsNoAnswer(const EqdvHTTPError& aError) {
    return dynamic_cast<const EqdvHTTPProtocolException*>(&aError) == nullptr &&
           dynamic_cast<const EqdvHTTPTooLarge*>(&aError) == nullptr;
}

T2018UploadBatch::TRetryClock& RetryClock() {
    static T2018UploadBatch::TRetryClock clock;
    return clock;
}

qint64 RetryNowMs() {
    if (const T2018UploadBatch::TRetryClock& clock = RetryClock()) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool AccountSignedIn(const QString& aAccount) {
    // Not waiting for a sign-in under way: the timer asks again.
    const TUserParamsPtr user = GetAccounts()->p_GetUserParams(aAccount, 0);
    return user && user->IsValid();
}

// The batch list is changed by the erasures below: walk a copy.  In the
// list's order: commits asked together start in the order their batches
// were made, and those beyond the room wait in that order.
QList<TUploadBatchPtr> BatchesInOrder() {
    return GetUploadBatchList();
}

} // namespace

// ---- the batch's side (main thread) ----

void T2018UploadBatch::Commit(bool aIgnoreErrors) {
    // A batch the user deleted is not committed any more.
    if (FCommitThread != nullptr || DeleteRequested()) {
        return;
    }
    const TUploadBatchStatus status = BatchStatus();
    if (status != TUploadBatchStatus::bsCommitReady &&
        !(aIgnoreErrors && status == TUploadBatchStatus::bsCommitError)) {
        return;
    }
    // Its account may come back: a commit without it could only fail.
    if (TuUpload::AccountStillLost(BatchParams().FTargetAccount, AccountLost())) {
        return;
    }
    SetAccountLost(false);
    FCommitUnanswered.store(false);
    const QString guid = InternalBatchGUID();
    TuUploadViews::SetUploadsCommitErrorForBatch(guid, false);
    p_AddToTerminal(guid, s_LangText(cTextCommitStarted), QStringLiteral("1"), 20, false);
    SetBatchStatus(TUploadBatchStatus::bsCommitting);
    p_StartCommitThread(false);
}

void T2018UploadBatch::p_StartCommitThread(bool aAskBeforeDelete) {
    using TWork = T2018UploadBatchCommitThread::TWork;
    auto* thread = new T2018UploadBatchCommitThread(
        shared_from_this(), aAskBeforeDelete ? TWork::AskBeforeDelete : TWork::Commit);
    FCommitThread = thread;
    // A batch erased meanwhile hears nothing of its commit.
    const std::weak_ptr<T2018UploadBatch> batch = weak_from_this();
    thread->OnTerminate = [batch](TThreadEx* aThread) {
        if (const TUploadBatchPtr alive = batch.lock()) {
            alive->CommitThreadTerminated(static_cast<T2018UploadBatchCommitThread&>(*aThread));
        }
    };
    // Commits beyond the reserve's room wait for it.
    thread->StartSoon(cBatchCommitRoom);
}

bool T2018UploadBatch::CommitWaitsForRoom() const {
    return FCommitThread != nullptr && FCommitThread->fthrWaitingForRoom.load();
}

bool T2018UploadBatch::DeleteAsksService() const {
    return FCommitThread != nullptr &&
           FCommitThread->fthrWork == T2018UploadBatchCommitThread::TWork::AskBeforeDelete;
}

void T2018UploadBatch::StopCommitThread() {
    if (FCommitThread != nullptr) {
        FCommitThread->Terminate();
    }
}

void T2018UploadBatch::SetRetryClock(TRetryClock aClock) {
    RetryClock() = std::move(aClock);
}

void T2018UploadBatch::p_ScheduleRetry() {
    // Never a tight loop: each try waits twice as long as the one before,
    // up to the longest pause.
    const int doublings = std::min(FCommitRetries++, 10);
    FCommitRetryAtMs =
        RetryNowMs() + std::min(cUnansweredRetryFirstMs << doublings, cUnansweredRetryLongestMs);
}

void T2018UploadBatch::p_ClearRetry() {
    FCommitRetries = 0;
    FCommitRetryAtMs.reset();
}

bool T2018UploadBatch::p_RetryDue() const {
    return !FCommitRetryAtMs || RetryNowMs() >= *FCommitRetryAtMs;
}

void T2018UploadBatch::RetryUnansweredCommit() {
    if (FCommitThread != nullptr || DeleteRequested() || BatchStatus() != TUploadBatchStatus::bsCommitError ||
        !FCommitUnanswered.load() || !p_RetryDue()) {
        return;
    }
    // Without a session the service could only refuse it, which would
    // count as its answer.
    if (AccountSignedIn(BatchParams().FTargetAccount)) {
        Commit(true);
    }
}

QDateTime T2018UploadBatch::NextCommitRetryTime() const {
    const qint64 wait = FCommitRetryAtMs ? std::max<qint64>(*FCommitRetryAtMs - RetryNowMs(), 0) : 0;
    return QDateTime::currentDateTime().addMSecs(wait);
}

void T2018UploadBatch::RequestDelete() {
    FDeleteRequested.store(true);
    // A commit under way stops at once; what it reached decides.  The
    // question before the delete is left to end.
    if (FCommitThread != nullptr && FCommitThread->fthrWork == T2018UploadBatchCommitThread::TWork::Commit) {
        FCommitThread->Terminate();
    }
}

bool T2018UploadBatch::ProcessRequestedDelete(bool aAskNow) {
    if (!DeleteRequested() || FCommitThread != nullptr) {
        return false;
    }
    if (!ConfirmMayHaveApplied()) {
        // No confirmation of it can have been applied: its uploads are new
        // again, and nothing on the service will confirm them.
        if (BatchStatus() != TUploadBatchStatus::bsCommited) {
            p_AddToTerminal(InternalBatchGUID(), s_LangText(cTextDeleteFoundNotConfirmed), QString(), 41,
                            false);
        }
        TuUploadViews::UPW_EraseBatch(shared_from_this(), true);
        TuUploadViews::UPW_SaveLists();
        CallUploadHook(UploadHooks().RepaintProgressBars);
        return true;
    }
    if (aAskNow) {
        p_ClearRetry();
    }
    // Without a session the service could not tell.
    if (p_RetryDue() && AccountSignedIn(BatchParams().FTargetAccount)) {
        p_StartCommitThread(true);
    }
    TuUploadViews::UPW_WriteBatchItem(shared_from_this());
    return false;
}

void T2018UploadBatch::CommitThreadTerminated(T2018UploadBatchCommitThread& aThread) {
    // The erasure below may free the batch.
    const TUploadBatchPtr self = shared_from_this();
    if (aThread.fthrWork == T2018UploadBatchCommitThread::TWork::AskBeforeDelete) {
        FCommitThread = nullptr;
        p_TakeDeleteAnswer(aThread);
        return;
    }
    p_TakeCommitOutcome(aThread);
    if (DeleteRequested()) {
        // The question, when it is needed, goes at once.
        ProcessRequestedDelete(true);
    }
}

void T2018UploadBatch::p_TakeDeleteAnswer(const T2018UploadBatchCommitThread& aThread) {
    using TAnswer = T2018UploadBatchCommitThread::TDeleteAnswer;
    const QString guid = InternalBatchGUID();
    if (aThread.fthrWaitingForRoom.load()) {
        TuUploadViews::ShowCommitWaitingForBatch(guid);
    }
    switch (aThread.fthrDeleteAnswer) {
    case TAnswer::Unknown:
        // Kept, with the delete, until the service can tell.
        p_ScheduleRetry();
        p_AddToTerminal(guid, s_LangText(cTextDeleteKept), aThread.fthrCommitError, 61, false);
        TuUploadViews::UPW_WriteBatchItem(shared_from_this());
        CallUploadHook(UploadHooks().RepaintProgressBars);
        TuUploadViews::UPW_SaveLists();
        return;
    case TAnswer::Confirmed:
        FConfirmSent->store(false);
        FCommitUnanswered.store(false);
        SetBatchStatus(TUploadBatchStatus::bsCommited);
        p_AddToTerminal(guid, s_LangText(cTextDeleteFoundConfirmed), QString(), 41, false);
        // The files are in a confirmed batch, each of them.
        TuUploadViews::SetUploadsCommitErrorForBatch(guid, false);
        TuUploadViews::MarkBatchUploadsAsCommited(guid);
        CallUploadHook(UploadHooks().AccountFilesChanged, BatchParams().FTargetAccount);
        break;
    case TAnswer::NotConfirmed:
        FConfirmSent->store(false);
        p_AddToTerminal(guid, s_LangText(cTextDeleteFoundNotConfirmed), QString(), 41, false);
        break;
    }
    TuUploadViews::UPW_EraseBatch(shared_from_this(), true);
    TuUploadViews::UPW_SaveLists();
    CallUploadHook(UploadHooks().RepaintProgressBars);
}

void T2018UploadBatch::p_TakeCommitOutcome(T2018UploadBatchCommitThread& aThread) {
    FCommitThread = nullptr;
    const QString guid = InternalBatchGUID();
    // Stopped while it waited for room, it never began.
    if (aThread.fthrWaitingForRoom.load()) {
        TuUploadViews::ShowCommitWaitingForBatch(guid);
    }
    // An answer to the confirmation tells what the service holds; without
    // one, a confirmation that left (now or in an earlier run) may have
    // been applied.
    if (aThread.fthrCommitResult || aThread.fthrConfirmAnswered) {
        FConfirmSent->store(false);
    }
    const TUploadHooks& hooks = UploadHooks();
    if (!aThread.fthrCommitResult) {
        const bool unanswered = aThread.fthrAnswerLost || !aThread.fthrRan;
        SetBatchStatus(TUploadBatchStatus::bsCommitError);
        FCommitUnanswered.store(unanswered);
        if (unanswered) {
            p_ScheduleRetry();
        } else {
            p_ClearRetry();
        }
        CallUploadHook(hooks.AnalyticsError, QStringLiteral("Upload Batch commit error"));
        TuUploadViews::SetUploadsCommitErrorForBatch(guid, true);
        TuUploadViews::UPW_SaveLists();
        return;
    }
    SetBatchStatus(TUploadBatchStatus::bsCommited);
    p_ClearRetry();
    QString event = QStringLiteral("Upload Batch hand-commited");
    if (GetSettings()->UpBatchSettings().AutoCommit) {
        event = CreatedForBatchMode() == TUploadBatchModeEnum::ubmMultifileBatch
                    ? QStringLiteral("Upload Multifile Batch Auto Commited")
                    : QStringLiteral("Upload Simple Batch Auto Commited");
    }
    CallUploadHook(hooks.AnalyticsEvent, event, static_cast<qint64>(InternalSuccessCounter()));
    // Files that never showed in the batch or that the service refused are
    // not committed.
    if (!aThread.fthrFailedBatchFileIDs.isEmpty() || !aThread.fthrRefusedSlugs.isEmpty()) {
        const auto failedId = [&](qint32 id) { return aThread.fthrFailedBatchFileIDs.contains(id); };
        const auto refusedSlug = [&](const QString& slug) { return aThread.fthrRefusedSlugs.contains(slug); };
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            if (IsBatchFile(*upload, guid, failedId, refusedSlug)) {
                upload->fvUploadCommitError.store(true);
            }
        }
    }
    TuUploadViews::MarkBatchUploadsAsCommited(guid);
    CallUploadHook(hooks.AccountFilesChanged, BatchParams().FTargetAccount);
    // The committed states survive a crash.
    TuUploadViews::UPW_SaveLists();
}

// ---- the thread ----

T2018UploadBatchCommitThread::T2018UploadBatchCommitThread(const TUploadBatchPtr& aBatch, TWork aWork)
    : TThreadEx(QStringLiteral("T2018UploadBatchCommitThread")), fthrBatch(aBatch), fthrWork(aWork),
      FBatchID(aBatch->BatchID()), FOwner(aBatch->BatchParams().FTargetAccount),
      FInternalBatchGUID(aBatch->InternalBatchGUID()), FFolder(aBatch->BatchParams().FTargetFolder),
      FIsUploadDefault(aBatch->BatchParams().IsUploadDefault()),
      FProblemIDs(aBatch->ProblematicBatchIDList()), FVisibility(aBatch->BatchParams().FTargetVisibility),
      FSuccessCount(aBatch->InternalSuccessCounter()), FConfirmSent(aBatch->ConfirmSentFlag()),
      FListTicket(TuUploadViews::ListSaver().RequestedTicket()),
      FBatchListTicket(TuUploadViews::BatchListSaver().RequestedTicket()) {}

void T2018UploadBatchCommitThread::SetWait(TWait aWait) {
    Wait().Set(std::move(aWait));
}

bool T2018UploadBatchCommitThread::p_Stopping() const {
    return Terminated() || AppClosing.load();
}

void T2018UploadBatchCommitThread::p_LogToUpload(qint32 aBatchFileID, const QString& aMsg, int aKind,
                                                 bool aExpert) const {
    T2018UploadBatch::p_AddToTerminal(FInternalBatchGUID, aMsg, QString(), aKind, aExpert, aBatchFileID);
}

void T2018UploadBatchCommitThread::p_LogToRefusedFile(qint32 aBatchFileID, const QString& aSlug,
                                                      const QString& aMsg) const {
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        if (IsBatchFile(
                *upload, FInternalBatchGUID, [&](qint32 id) { return id == aBatchFileID; },
                [&](const QString& slug) { return !slug.isEmpty() && slug == aSlug; })) {
            upload->p_AddToTerminal(aMsg, QString(), 62, false);
            return;
        }
    }
}

void T2018UploadBatchCommitThread::StartWaitsForRoom() {
    p_SetWaitingForRoom(true);
    T2018UploadBatch::p_AddToTerminal(FInternalBatchGUID, s_LangText(cTextCommitWaitingForRoom), QString(),
                                      30, false);
}

void T2018UploadBatchCommitThread::p_SetWaitingForRoom(bool aWaiting) {
    if (fthrWaitingForRoom.exchange(aWaiting) == aWaiting) {
        return;
    }
    // The uploads' rows are the main thread's; it shows what the batch
    // tells when the call runs.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        PostQueuedCall(app, [guid = FInternalBatchGUID] { TuUploadViews::ShowCommitWaitingForBatch(guid); });
    }
}

void T2018UploadBatchCommitThread::Execute() {
    // The waiting line is not the log's last word once the commit runs;
    // the question before a delete writes its answer.
    if (fthrWaitingForRoom.load() && fthrWork == TWork::Commit) {
        T2018UploadBatch::p_AddToTerminal(FInternalBatchGUID, s_LangText(cTextCommitBegan), QString(), 20,
                                          false);
    }
    p_SetWaitingForRoom(false);
    fthrRan = true;
    if (fthrWork == TWork::AskBeforeDelete) {
        if (p_WaitForListOnDisk()) {
            p_AskBeforeDelete();
        }
        return;
    }
    fthrCommitResult = InternalCommitBatch();
    // Ended without an error of its own: it was stopped.
    fthrAnswerLost = !fthrCommitResult && (fthrAnswerLost || fthrCommitError.isEmpty());
    if (!fthrCommitError.isEmpty()) {
        T2018UploadBatch::p_AddToTerminal(
            FInternalBatchGUID, s_LangText(cTextCommitError) + QStringLiteral(": ") + fthrCommitError,
            QString(), 62, false);
    }
}

bool T2018UploadBatchCommitThread::p_WaitForListOnDisk() {
    // The uploads' addresses and batch, and the batch itself, live only in
    // the list files: a crash after the service heard of the commit must
    // not lose them.  A failed save does not hold the commit up; its
    // outcome asks for another.
    const auto stopping = [this] { return p_Stopping(); };
    TuUploadViews::ListSaver().WaitDurable(FListTicket, stopping);
    TuUploadViews::BatchListSaver().WaitDurable(FBatchListTicket, stopping);
    return !p_Stopping();
}

bool T2018UploadBatchCommitThread::InternalCommitBatch() {
    if (!p_WaitForListOnDisk()) {
        return false;
    }
    try {
        QList<TListedFile> files;
        bool read = false;
        if (!FProblemIDs.isEmpty() && !p_WaitForProblemFiles(files, read)) {
            return false;
        }
        if (!FIsUploadDefault) {
            const QString folderSlug = GetServerFoldersCache()->GetFolderSlugByPath(FOwner, FFolder);
            if (!read) {
                files = p_ReadBatchFiles();
                read = true;
            }
            p_CheckListing(files);
            if (!p_BulkUpdate(files, folderSlug)) {
                return false;
            }
        } else if (read) {
            p_CheckListing(files);
        }
        if (p_Stopping() || !p_NoteConfirmOnDisk()) {
            return false;
        }
        fthrConfirmSent = true;
        p_Confirm();
        return true;
    } catch (const EqdvHTTPError& e) {
        fthrCommitError = ExceptionMessage(std::current_exception());
        fthrAnswerLost = IsNoAnswer(e);
        return false;
    } catch (const std::exception&) {
        fthrCommitError = ExceptionMessage(std::current_exception());
        return false;
    }
}

QList<T2018UploadBatchCommitThread::TListedFile> T2018UploadBatchCommitThread::p_ReadBatchFiles() const {
    TObjectList<TAPIPrivateBatchViewFile> listed;
    TuServerFilesManager::FillFilesInBatch(FOwner, FBatchID, listed);
    QList<TListedFile> files;
    files.reserve(listed.Count());
    for (const auto& item : listed) {
        files.append({item->batch_file_id, item->_file ? item->_file->slug : QString()});
    }
    return files;
}

QList<qint32> T2018UploadBatchCommitThread::p_MissingProblemIDs(const QList<TListedFile>& aFiles) const {
    QSet<qint32> present;
    for (const TListedFile& file : aFiles) {
        if (!file.Slug.isEmpty()) {
            present.insert(file.BatchFileID);
        }
    }
    QList<qint32> missing;
    for (const qint32 id : FProblemIDs) {
        if (!present.contains(id)) {
            missing.append(id);
        }
    }
    return missing;
}

bool T2018UploadBatchCommitThread::p_WaitForProblemFiles(QList<TListedFile>& aFiles, bool& aRead) {
    const TWait wait = Wait().Get();
    QList<qint32> missing;
    for (int round = 0; round < cRecheckRounds; ++round) {
        if (p_Stopping()) {
            return false;
        }
        aFiles = p_ReadBatchFiles();
        aRead = true;
        missing = p_MissingProblemIDs(aFiles);
        if (missing.isEmpty()) {
            return true;
        }
        if (round == 0) {
            for (const qint32 id : missing) {
                p_LogToUpload(id, s_LangText(cTextWaitingForFile), 60, true);
            }
        }
        if (round + 1 < cRecheckRounds &&
            !(wait ? wait(*this, cRecheckWaitMs) : RealWait(*this, cRecheckWaitMs))) {
            return false;
        }
    }
    // The post of these failed and the service never showed their files.
    for (const qint32 id : missing) {
        fthrFailedBatchFileIDs.insert(id);
        p_LogToUpload(id,
                      s_LangText(cTextCommitError) + QStringLiteral(": ") + s_LangText(cTextFileNotInBatch),
                      62, false);
    }
    return true;
}

void T2018UploadBatchCommitThread::p_CheckListing(const QList<TListedFile>& aFiles) const {
    qint32 listed = 0;
    for (const TListedFile& file : aFiles) {
        if (!file.Slug.isEmpty()) {
            ++listed;
        }
    }
    // Uploads given up above are not expected; every other success is.
    const qint32 expected = FSuccessCount - static_cast<qint32>(fthrFailedBatchFileIDs.size());
    if (listed < expected) {
        throw Exception(
            QStringLiteral("The upload batch lists %1 of %2 uploaded files").arg(listed).arg(expected));
    }
}

bool T2018UploadBatchCommitThread::p_BulkUpdate(const QList<TListedFile>& aFiles,
                                                const QString& aFolderSlug) {
    TObjectList<TAPIFileUpdate> changes;
    auto privacy = std::make_shared<TAPIFileUpdatePrivacy>();
    privacy->privacy = tQDVAPISEnumLib::VirtualItemVisibilityToItemPrivacy(FVisibility);
    changes.Add(privacy);
    if (!aFolderSlug.isEmpty()) {
        auto folder = std::make_shared<TAPIFileUpdateFolder_slug>();
        folder->folder_slug = aFolderSlug;
        changes.Add(folder);
    }
    TAPISlugsRequest request;
    QHash<QString, qint32> idOfSlug;
    for (const TListedFile& file : aFiles) {
        if (file.Slug.isEmpty() || idOfSlug.contains(file.Slug)) {
            continue;
        }
        request.slugs.append(file.Slug);
        request.upload_tokens.AddStringPair(file.Slug, s_ComposeKey(FBatchID, file.BatchFileID));
        idOfSlug.insert(file.Slug, file.BatchFileID);
    }
    const QString url = GetSettings()->URLs()->URL_APIS_PrivateBulkUpdate();
    for (;;) {
        if (p_Stopping()) {
            return false;
        }
        if (request.slugs.isEmpty()) {
            return true;
        }
        std::unique_ptr<TAPISlugsOperationFailedErrorResponse> error;
        TAPIPrivateFilesLib::UpdateMultipleFiles(url, SessionToken(FOwner), &request, &changes, error, false);
        if (!error || !error->context || error->context->slugs.IsEmpty()) {
            return true;
        }
        const auto& refused = error->context->slugs;
        int removed = 0;
        for (int i = 0; i < refused.Count(); ++i) {
            const TAPISlugError* entry = refused.GetValueForIndex(i);
            const QString slug = refused.Names(i);
            if (entry == nullptr || entry->code == 0 || request.slugs.removeAll(slug) == 0) {
                continue;
            }
            ++removed;
            const int token = request.upload_tokens.IndexOfName(slug);
            if (token >= 0) {
                request.upload_tokens.Delete(token);
            }
            const qint32 id = idOfSlug.value(slug);
            fthrFailedBatchFileIDs.insert(id);
            fthrRefusedSlugs.insert(slug);
            p_LogToRefusedFile(id, slug,
                               s_LangText(cTextCommitError) + QStringLiteral(": ") + entry->message);
        }
        // The same request again would be refused again.
        if (removed == 0) {
            throw Exception(QStringLiteral("The bulk update was refused for files it did not name"));
        }
    }
}

bool T2018UploadBatchCommitThread::p_NoteConfirmOnDisk() {
    // A crash after the confirmation left must find the batch as one the
    // service may hold confirmed, never as one to upload anew.
    const bool before = FConfirmSent->exchange(true);
    const quint64 ticket = TuUploadViews::BatchListSaver().RequestSave();
    if (TuUploadViews::BatchListSaver().WaitDurable(ticket, [this] { return p_Stopping(); })) {
        return true;
    }
    // Not sent: as it was (the next save writes it so).
    FConfirmSent->store(before);
    if (!p_Stopping()) {
        throw Exception(QStringLiteral("The upload batch list could not be written, so the confirmation "
                                       "was not sent"));
    }
    return false;
}

void T2018UploadBatchCommitThread::p_SendStatus(BatchStatusEnum aStatus) {
    TAPIUploadBatchUpdateEntity entity;
    entity.owner_login = FOwner;
    entity.status = aStatus;
    TAPIUploadBatchLib::UpdateUploadBatchStatus(
        TAPILibBase::FormatURL(GetSettings()->URLs()->URL_APIS_PrivateUploadBatch(), {FBatchID}),
        SessionToken(FOwner), entity);
}

void T2018UploadBatchCommitThread::p_Confirm() {
    try {
        p_SendStatus(BatchStatusEnum::confirmed);
        fthrConfirmAnswered = true;
    } catch (const EQDVApisException& e) {
        fthrConfirmAnswered = true;
        if (!IsConfirmedAlready(e)) {
            throw;
        }
        GetGlobalLogger()->qdvSendDebug(
            QStringLiteral("Upload batch %1 was confirmed before: %2").arg(FBatchID, e.Message()));
    } catch (const EqdvHTTPError& e) {
        fthrConfirmAnswered = !IsNoAnswer(e);
        throw;
    }
}

void T2018UploadBatchCommitThread::p_AskBeforeDelete() {
    // No slug: no file reached the service in this batch.
    if (FBatchID.isEmpty()) {
        fthrDeleteAnswer = TDeleteAnswer::NotConfirmed;
        return;
    }
    try {
        p_SendStatus(BatchStatusEnum::canceled);
        fthrDeleteAnswer = TDeleteAnswer::NotConfirmed;
    } catch (const EQDVApisException& e) {
        if (IsConfirmedAlready(e)) {
            fthrDeleteAnswer = TDeleteAnswer::Confirmed;
        } else if (e.Status() == 409 || e.Status() == 404) {
            // Cancelled or deleted before, or unknown to the service: no
            // confirmation of it was applied.
            fthrDeleteAnswer = TDeleteAnswer::NotConfirmed;
        } else {
            fthrCommitError = e.Message();
        }
    } catch (const std::exception&) {
        fthrCommitError = ExceptionMessage(std::current_exception());
    }
}

// ---- the views' side (main thread) ----

void TuUploadViews::MarkBatchUploadsAsCommited(const QString& aInternalBatchGUID) {
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        if (upload->fvLastInternalBatchGUID.Get() == aInternalBatchGUID &&
            upload->fvStatus.load() == TUploadStatus::usFull && !upload->fvUploadCommitError.load()) {
            upload->fvStatus.store(TUploadStatus::usCommited);
            upload->p_AddToTerminal(s_LangText(cTextCommitted), QString(), 41, false);
            CallUploadHook(UploadHooks().AlertUploadFinished, upload);
        }
    }
    CallUploadHook(UploadHooks().RepaintProgressBars);
}

void TuUploadViews::SetUploadsCommitErrorForBatch(const QString& aInternalBatchGUID, bool aValue) {
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        if (upload->fvLastInternalBatchGUID.Get() == aInternalBatchGUID &&
            upload->fvStatus.load() == TUploadStatus::usFull) {
            upload->fvUploadCommitError.store(aValue);
        }
    }
    CallUploadHook(UploadHooks().RepaintProgressBars);
}

void TuUploadViews::ShowCommitWaitingForBatch(const QString& aInternalBatchGUID) {
    bool waiting = false;
    for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
        if (batch->InternalBatchGUID() == aInternalBatchGUID) {
            waiting = batch->CommitWaitsForRoom();
            break;
        }
    }
    for (const TUploadPtr& upload : GetUploadList().Items()) {
        if (upload->fvLastInternalBatchGUID.Get() == aInternalBatchGUID) {
            upload->fvCommitWaitingForRoom.store(waiting);
        }
    }
    CallUploadHook(UploadHooks().RepaintProgressBars);
}

void TuUploadViews::UPW_SimpleModeBatchProcessing() {
    for (const TUploadBatchPtr& batch : BatchesInOrder()) {
        if (batch->CreatedForBatchMode() == TUploadBatchModeEnum::ubmMultifileBatch) {
            continue;
        }
        if (batch->DeleteRequested()) {
            batch->ProcessRequestedDelete(false);
            continue;
        }
        const TUploadBatchStatus status = batch->BatchStatus();
        if (status == TUploadBatchStatus::bsCommitError && batch->CommitUnanswered()) {
            // The service may have confirmed it: kept and asked again after
            // its pause, until an answer lets it go.
            batch->RetryUnansweredCommit();
        } else if (!batch->IsDeadBatch() && status != TUploadBatchStatus::bsCommited &&
                   status != TUploadBatchStatus::bsCommitError) {
            batch->Commit(false);
        } else {
            CallUploadHook(UploadHooks().EraseBatch, batch);
        }
    }
    CallUploadHook(UploadHooks().RepaintProgressBars);
}

void TuUploadViews::UPW_MultifileBatchProcessing() {
    const bool autoCommit = GetSettings()->UpBatchSettings().AutoCommit;
    for (const TUploadBatchPtr& batch : BatchesInOrder()) {
        if (batch->CreatedForBatchMode() == TUploadBatchModeEnum::ubmSimple) {
            continue;
        }
        if (batch->DeleteRequested()) {
            batch->ProcessRequestedDelete(false);
        } else if (batch->BatchStatus() == TUploadBatchStatus::bsCommited) {
            CallUploadHook(UploadHooks().EraseBatch, batch);
        } else {
            if (autoCommit) {
                batch->Commit(false);
            }
            // A commit that got no answer is asked again by itself: the user's
            // commit, or the timer's, was under way.
            batch->RetryUnansweredCommit();
        }
    }
    CallUploadHook(UploadHooks().RepaintProgressBars);
}

void TuUploadViews::UPW_CommitUploads(bool aSelectedOnly) {
    const auto& selected = UploadHooks().BatchSelected;
    for (const TUploadBatchPtr& batch : BatchesInOrder()) {
        if (batch->BatchStatus() == TUploadBatchStatus::bsCommited) {
            CallUploadHook(UploadHooks().EraseBatch, batch);
        } else if (!aSelectedOnly || (selected && selected(batch))) {
            batch->Commit(true);
        }
    }
    CallUploadHook(UploadHooks().RepaintProgressBars);
}
