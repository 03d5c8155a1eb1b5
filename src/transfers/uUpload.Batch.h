#pragma once

#include "JXV.LIB.Containers.h"
#include "uSettings.h"
#include "uUpload.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>

class TAPICreateUploadLlinkResponse;
class TIniTextWriter;
class TMemIniFile;
class T2018UploadBatchCommitThread;
class TUploadListModel;
class TUploadBatchListModel;
class TListFileSaver;

// The stored order of these values is written to "upbatch283.dat".
enum class TUploadBatchStatus { bsNew, bsInUse, bsCommitReady, bsCommitting, bsCommited, bsCommitError };

// A set of batch statuses.
class TUploadBatchStatuses {
public:
    TUploadBatchStatuses(std::initializer_list<TUploadBatchStatus> aStatuses) {
        for (const TUploadBatchStatus status : aStatuses) {
            FBits |= Bit(status);
        }
    }
    bool Contains(TUploadBatchStatus aStatus) const { return (FBits & Bit(aStatus)) != 0; }

private:
    static unsigned Bit(TUploadBatchStatus aStatus) { return 1u << static_cast<unsigned>(aStatus); }
    unsigned FBits = 0;
};

// At most this many files go into one batch.
inline constexpr int cMaxUploadsPerBatch = 350;

// What the captcha question carries to the main thread: the text of the box
// and the verification address to offer as a link.  The link is empty unless
// the service gave an https address; the text holds the address as written.
struct TCaptchaQuestion {
    QString Text;
    QString LinkURL;
};
Q_DECLARE_METATYPE(TCaptchaQuestion)

// The parameters all files of a batch share.
struct T2018UploadBatchParamsRecord {
    QString FTargetAccount;
    QString FTargetFolder; // "/" path; empty = root
    VirtualItemVisibilityEnum FTargetVisibility = VirtualItemVisibilityEnum::vispublic;

    void UpdateFromUploadOptions(const TUploadOptionsRecord& aOptions);
    bool MatchesOptions(const TUploadOptionsRecord& aOptions) const;
    bool MatchesParams(const T2018UploadBatchParamsRecord& aParams) const;
    // No folder and public: the commit changes nothing on the files.
    bool IsUploadDefault() const;
    QString AccesibilityLabel() const;
};

// The client's picture of one server-side upload batch.  The main thread
// registers uploads, counts their ends and changes the status without the
// batch's lock, so the status and the counters are atomics; the upload
// threads obtain links under the batch's write lock (the main thread never
// takes it: a worker holds it while it asks the user for a captcha).
class T2018UploadBatch : public TJXVCustomThreadSafeBase,
                         public std::enable_shared_from_this<T2018UploadBatch> {
public:
    // Polled while the captcha question waits: true when the asking upload
    // was told to stop.
    using TStopRequested = std::function<bool()>;

    T2018UploadBatch();
    ~T2018UploadBatch() override;
    static TUploadBatchPtr CreateFromOptions(const TUploadOptionsRecord& aOptions);

    QString BatchID() const { return FBatchID.Get(); }
    TUploadBatchStatus BatchStatus() const { return FBatchStatus.load(); }
    void SetBatchStatus(TUploadBatchStatus value) { FBatchStatus.store(value); }
    TUploadBatchModeEnum CreatedForBatchMode() const { return FCreatedForBatchMode.load(); }
    QString InternalBatchGUID() const { return FInternalBatchGUID.Get(); }
    QDateTime TimeCreated() const { return FTimeCreated.Get(); }
    T2018UploadBatchParamsRecord BatchParams() const { return FBatchParams.Get(); }
    bool IsDeadBatch() const;

    qint32 InternalRegisteredCounter() const { return FInternalRegisteredCounter.load(); }
    qint32 InternalSuccessCounter() const { return fvInternalSuccessCounter.load(); }
    qint32 InternalFailureCounter() const { return fvInternalFailureCounter.load(); }
    QList<qint32> ProblematicBatchIDList() const { return fvProblematicBatchIDList.Get(); }
    QString FirstRegisteredUploadFile() const { return fvFirstRegisteredUploadFile.Get(); }
    // Kept although its account is missing (see TUploadClass::fvAccountLost):
    // not committed until the account is back.
    bool AccountLost() const { return FAccountLost.load(); }
    void SetAccountLost(bool value) { FAccountLost.store(value); }

    // The captcha state of the last link request.
    QString CaptchaToken() const { return fvCaptchaToken.Get(); }
    QString CaptchaURL() const { return fvCaptchaURL.Get(); }
    bool CaptchaValidated() const { return fvCaptchaValidated.load(); }
    bool WaitingForCaptcha() const { return fvWaitingForCaptcha.load(); }

    // ---- main thread ----
    // Raises Exception when the upload cannot join the batch.
    void RegisterUpload(const TUploadPtr& aUpload);
    void p_UploadFinished(const TUploadPtr& aUpload, bool aSuccess);
    bool CommitThreadIsRunning() const { return FCommitThread != nullptr; }
    // The commit's start waits for room: its row and its uploads' rows
    // show it as waiting.
    bool CommitWaitsForRoom() const;
    // Starts the commit thread of a batch that is ready (with aIgnoreErrors
    // also of one whose commit failed); nothing while one runs.
    void Commit(bool aIgnoreErrors);
    // Asks a running commit thread to stop (the program closes, the batch
    // is erased); its waits end at once.
    void StopCommitThread();
    // The commit thread's outcome, on the main thread.
    void CommitThreadTerminated(T2018UploadBatchCommitThread& aThread);
    // The user deleted the batch.  One whose commit runs is erased once the
    // commit has ended, as its outcome tells (see CommitThreadTerminated);
    // one whose confirmation may have been applied is erased once the
    // service has told whether it was (see AskServiceBeforeDelete).  Stored
    // as "deleterequested", so a restart goes on with it.
    void RequestDelete();
    bool DeleteRequested() const { return FDeleteRequested.load(); }
    // The service is being asked whether it confirmed the batch, on the
    // way to erasing it.
    bool DeleteAsksService() const;
    // The user's delete, or a restart that found it stored: erased at once
    // unless a confirmation may have been applied or a commit runs; then
    // the service is asked, at once with aAskNow (the user's command),
    // otherwise when its pause has passed, and its answer decides.  False
    // while the batch is kept.
    bool ProcessRequestedDelete(bool aAskNow);
    // The last commit failed without an answer of the service (a time-out,
    // a lost connection, the program closing while it waited): the service
    // may have confirmed the batch.  Stored as "commitunanswered".
    bool CommitUnanswered() const { return FCommitUnanswered.load(); }
    // A confirmation left, or is about to leave, and no answer to it is
    // known: the service may hold the batch confirmed.  Written to disk
    // before the confirmation leaves ("confirmsent").
    bool ConfirmMayHaveApplied() const { return FConfirmSent->load(); }
    // Set by the commit thread before it sends the confirmation; shared
    // with it, so that the thread never touches the batch itself.
    std::shared_ptr<std::atomic<bool>> ConfirmSentFlag() const { return FConfirmSent; }
    // The upload timer: a commit that got no answer is asked again once its
    // pause has passed and its account is signed in (at once after a
    // start), in both batch modes: the user's commit, or the simple mode's,
    // was under way.  The service answers a batch it confirmed already as
    // such, which commits the uploads.
    void RetryUnansweredCommit();
    // A batch read at start-up: counts the uploads whose runs the end of
    // the program cut off as ended, as their stored states tell, and tells
    // its uploads on the service that its commit is pending.
    void ResumeAfterStart(const QList<TUploadPtr>& aUploads);
    // When that asks again, on the wall clock; now when it would at once.
    QDateTime NextCommitRetryTime() const;
    // The pause before the first try again, doubled for each further try
    // up to the longest.
    static constexpr qint64 cUnansweredRetryFirstMs = 30000;
    static constexpr qint64 cUnansweredRetryLongestMs = 15 * 60000;
    // The milliseconds those pauses are measured in; tests set their own.
    // None restores the steady clock.
    using TRetryClock = std::function<qint64()>;
    static void SetRetryClock(TRetryClock aClock);

    // ---- upload thread ----
    // The upload link for one post; empty when none could be had.  Runs
    // under the batch's write lock, so the uploads of one batch obtain links
    // one at a time and wait while one of them waits for the captcha.
    QString p_GetUploadURL(const TStopRequested& aStopRequested);

    // ---- the lines a batch writes into its uploads' logs (any thread) ----
    // To aUpload only when given, else to every upload of the list that was
    // last uploaded into the batch of that identity.
    static void p_AddToTerminal(const QString& aInternalBatchGUID, const QString& aMsg, const QString& aValue,
                                int aKind, bool aExpert, const TUploadPtr& aUpload = {});
    // To the first upload of that batch with that batch file id.
    static void p_AddToTerminal(const QString& aInternalBatchGUID, const QString& aMsg, const QString& aValue,
                                int aKind, bool aExpert, qint32 aBatchFileID);

    // ---- labels for the views (main thread) ----
    QString BatchLabel() const;
    QString BatchDetailInfo() const;
    QString BatchStatusLabel() const;
    // Every label BatchStatusLabel gives, in the language in use.
    static QStringList StatusLabels();

    // ---- "upbatch283.dat" ----
    // Any thread: the fields are read through their own locks.
    void p_SaveToINI(TIniTextWriter& aIni, const QString& aSection) const;
    void p_LoadFromINI(const TMemIniFile& aIni, const QString& aSection);

private:
    QString p_FetchUploadLink();
    bool p_FetchCaptchaURL();
    void p_CheckCaptchaStatus();
    // Asks the user to solve the captcha; false when the upload was stopped
    // or the program closes before the question was answered.
    bool p_AskUserForCaptcha(const TStopRequested& aStopRequested);
    // The service wants a captcha (again): a new token makes the address
    // and the verified flag of the former one worthless.
    void p_CaptchaDemanded(const QString& aToken);
    void p_LogToBatch(const QString& aMsg, const QString& aValue, int aKind, bool aExpert) const;
    // Starts the commit thread: the commit, or the question before a
    // delete (main thread).
    void p_StartCommitThread(bool aAskBeforeDelete);
    // The outcome of the commit thread: the statuses of the batch and its
    // uploads.
    void p_TakeCommitOutcome(T2018UploadBatchCommitThread& aThread);
    // What the service answered to the question before a delete.
    void p_TakeDeleteAnswer(const T2018UploadBatchCommitThread& aThread);
    // The delete the user asked for, once no commit runs.
    void p_GoOnWithDelete();
    // The next try of an unanswered commit or delete question waits twice
    // as long as the one before.
    void p_ScheduleRetry();
    void p_ClearRetry();
    bool p_RetryDue() const;

    // Guarded by FFetchUploadURLGuard.
    std::unique_ptr<TAPICreateUploadLlinkResponse> FAPICreateUploadLinkResponse;
    TSharedValue<QString> FBatchID;
    std::atomic<TUploadBatchStatus> FBatchStatus{TUploadBatchStatus::bsNew};
    std::atomic<TUploadBatchModeEnum> FCreatedForBatchMode{TUploadBatchModeEnum::ubmSimple};
    TSharedValue<QString> FInternalBatchGUID;
    TSharedValue<QDateTime> FTimeCreated;
    TSharedValue<QString> fvCaptchaToken;
    TSharedValue<QString> fvCaptchaURL;
    std::atomic<bool> fvCaptchaValidated{false};
    std::atomic<bool> fvWaitingForCaptcha{false};
    TSharedValue<QString> fvFirstRegisteredUploadFile;
    std::atomic<qint32> fvInternalFailureCounter{0};
    std::atomic<qint32> fvInternalSuccessCounter{0};
    TSharedValue<QList<qint32>> fvProblematicBatchIDList;
    std::mutex FFetchUploadURLGuard;
    std::atomic<qint32> FInternalRegisteredCounter{0};
    std::atomic<bool> FAccountLost{false};
    // Read by the list saver's worker.
    std::atomic<bool> FCommitUnanswered{false};
    const std::shared_ptr<std::atomic<bool>> FConfirmSent = std::make_shared<std::atomic<bool>>(false);
    // Set by the commit (main thread only).
    T2018UploadBatchCommitThread* FCommitThread = nullptr;
    std::atomic<bool> FDeleteRequested{false};
    // When an unanswered commit is asked again (none: at once) and how
    // often it was (main thread only).
    std::optional<qint64> FCommitRetryAtMs;
    int FCommitRetries = 0;
    TSharedValue<T2018UploadBatchParamsRecord> FBatchParams;
};

// One distinct parameter set shown as a group of the upload view.
class TUploadGroupInfo {
public:
    T2018UploadBatchParamsRecord BatchParams;
    qint32 GroupID = 0;

    QString Grouplabel() const;
};

using TUploadGroupInfoPtr = std::shared_ptr<TUploadGroupInfo>;

// ---- process-wide lists (main thread only) ----
QList<TUploadBatchPtr>& GetUploadBatchList();
QList<TUploadGroupInfoPtr>& GetUploadGroupList();

// The label of a batch status for a rich-text cell; also used for the state
// cell of upload rows.  Empty for a value outside the statuses.
QString StatusLabelHTML(int aValue);

// Operations on uploads and batches (main thread).
class TuUpload {
public:
    TuUpload() = delete;
    // Registers a starting upload in a batch: in the multi-file mode the
    // first open batch of its parameters with room left, else a new one,
    // which joins the batch list.
    static void GetBatchFor(const TUploadPtr& aUpload);
    static bool UP_BatchInStatusExists(const TUploadBatchStatuses& aStatuses);

    // ---- the upload list and its queue (uUpload.Queue.cpp) ----
    // The upload exists, has a file path, does not run and is usNew.
    static bool gCanStartQueueUploadClassPredicate(const TUploadPtr& aUpload);
    // Uploaded into a batch that is kept and not committed: that batch's
    // commit would confirm the copy on the service, so the upload is not
    // started anew (a second copy would be confirmed by its new batch).
    static bool AwaitsBatchCommit(const TUploadPtr& aUpload);
    // What the user asked of an upload.
    enum class TRequestedAction { raStart, raChangeTarget };
    // An upload that awaits its batch's commit is left as it is: true, with
    // a line in its log that says why and how the commit comes.
    static bool KeptForBatchCommit(const TUploadPtr& aUpload, TRequestedAction aAction);
    // The user's Start can start it: it does not run and awaits no commit.
    static bool CanStartByUser(const TUploadPtr& aUpload);
    // Some of them can: what Start is enabled by.
    static bool AnyCanStartByUser(const QList<TUploadPtr>& aUploads);
    // The row carries an upload that does not run and awaits no commit.
    static bool gCanChangeUploadPropsListItemPredicate(int aRow);
    // Running uploads; stops counting at aMaxCount when that is above 0.
    static int UP_RunningUploadsCount(int aMaxCount);
    static bool UP_FinishedUploadExists();
    // A path that can be stored and shown: no line break.  Otherwise the
    // user is told and false comes back; the intake then leaves it out.
    static bool UP_AcceptUploadPath(const QString& aPath);
    static void UP_StartUpload(const TUploadPtr& aUpload);
    static void StopOneUpload(const TUploadPtr& aUpload);
    static void StopOneBatch(const TUploadBatchPtr& aBatch);
    // Each asks first (text 64), unless Unconditional.
    static void UP_StopAllUploads(bool Unconditional);
    static void UP_StopUploadQueue();
    static void UP_StopUploadsNOTQueue();
    static void UP_SaveURLsOfUploaded();

    // ---- entries of accounts the store lacks ----
    // How a stored entry of that account loads: an account the store has;
    // one that may only be missing because "accounts.ini" was damaged (this
    // run, or a run that marked the entry); or one the user removed, whose
    // entries are left out.
    enum class TEntryAccount { eaKnown, eaLost, eaRemoved };
    static TEntryAccount StoredEntryAccount(const QString& aAccount, bool aMarkedLost);
    // A lost account that is still missing; false once it is back.
    static bool AccountStillLost(const QString& aAccount, bool aMarkedLost);
};

// The batch list file and the batch list (main thread).
class TuUploadViews {
public:
    TuUploadViews() = delete;
    // Appends a batch to the batch list and gives it its row.
    static void UPW_AddItemToBatchView(const TUploadBatchPtr& aBatch);
    // Reads "upbatch283.dat" into the batch list; batches of accounts that
    // are no longer in the accounts store are left out, unless the account
    // may only be missing with a damaged accounts file.
    static void UPW_BatchListViewLoad();
    // Writes the open multi-file batches into "upbatch283.dat" now, after a
    // save under way has ended; false when the file could not be written
    // (the old file stays).
    static bool UPW_BatchListViewSave();
    // The saver of "upbatch283.dat" (tickets, durable waits).
    static TListFileSaver& BatchListSaver();

    // ---- the commit (main thread) ----
    // The batch's uploads that are on the server without a commit error
    // become committed.
    static void MarkBatchUploadsAsCommited(const QString& aInternalBatchGUID);
    // The commit-error flag of the batch's uploads that are on the server.
    static void SetUploadsCommitErrorForBatch(const QString& aInternalBatchGUID, bool aValue);
    // The batch's uploads show whether its commit waits for room, as the
    // batch of that identity tells now (not at all when it is gone).
    static void ShowCommitWaitingForBatch(const QString& aInternalBatchGUID);
    // The upload timer: commits simple batches whose upload ended, asks
    // again a commit that got no answer, goes on with the deletes asked for
    // and erases the dead and the finished ones.
    static void UPW_SimpleModeBatchProcessing();
    // The upload timer: erases committed multi-file batches, goes on with
    // the deletes asked for, asks again a commit that got no answer and,
    // with "autocommit", commits the ready ones.
    static void UPW_MultifileBatchProcessing();
    // The user's commit command: every (selected) batch, failed ones again.
    static void UPW_CommitUploads(bool aSelectedOnly);
    // ---- the upload list, its rows and the queue (uUpload.Views.cpp) ----
    // Operations on the user's selection take the selected rows from the
    // caller (the frame).
    static TUploadListModel* Model();
    static TUploadBatchListModel* BatchModel();
    // The rows are grouped by parameter set: the multi-file batch mode.
    static bool GroupView();

    // Reads "uploads.dat"; entries of accounts no longer in the accounts
    // store are left out.  Never raises.
    static void UPW_ListViewLoad();
    // Saves the list now, after a save under way has ended; false when the
    // file could not be written (the old file stays).
    static bool UPW_ListViewSave();
    // Asks for a save on the list saver's worker; returns its ticket.
    static quint64 UPW_RequestListSave();
    // The saver of "uploads.dat" (tickets, durable waits).
    static TListFileSaver& ListSaver();
    // Asks for saves of both list files, "uploads.dat" and "upbatch283.dat",
    // on the savers' worker.  Failures are logged and tried again.
    static void UPW_SaveLists();
    // Uploads stored as uploaded into a batch that is no longer kept go back
    // to usNew, so they can be uploaded again.  Runs after the batch list
    // was read.
    static void UPW_ReturnOrphanedUploads();
    // The batches read at start-up go on as the end of the program left
    // them (see T2018UploadBatch::ResumeAfterStart).  Runs once both lists
    // were read.
    static void UPW_ResumeStoredBatches();

    // False (with a message) for a path that cannot be stored.
    static bool UPW_AddItemToUploadView(const TUploadPtr& aUpload);
    static void UPW_UpdateListGroups();
    static void UPW_EraseUpload(const TUploadPtr& aUpload);
    // Removes the batch and its row; its uploads leave it.  With
    // aUploadsAnew (the user deleted it) those that were uploaded but not
    // committed are new again and can be uploaded anew; otherwise they
    // keep what the service may hold (see LeaveBatch).
    static void UPW_EraseBatch(const TUploadBatchPtr& aBatch, bool aUploadsAnew = false);

    static bool UPW_RunningBatchExists(bool aSelectedOnly, const QList<int>& aSelectedBatchRows = {});
    static bool UPW_BatchInStatusExists(const TUploadBatchStatuses& aStatuses, bool aSelectedOnly,
                                        const QList<int>& aSelectedBatchRows = {});
    // Some (selected) batch the user's commit would start: ready, or failed,
    // and not deleted.
    static bool UPW_CommittableBatchExists(bool aSelectedOnly, const QList<int>& aSelectedBatchRows = {});
    static void UPW_StopBatches(bool aSelectedOnly, bool aDoDelete,
                                const QList<int>& aSelectedBatchRows = {});
    static void UPW_StopSelectedUploads(const QList<int>& aSelectedRows);
    static void UPW_UploadSelectedItems(const QList<int>& aSelectedRows);

    // None outside 0..count-1.
    static TUploadPtr GetListedUpload(int aIndex);
    // The selection changed; returns the row selected afterwards (the one
    // chosen last when the click left none and it still exists), -1 for none.
    static int UPW_UploadURLViewDoOnClick(int aSelectedRow);
    static void UPW_UploadURLViewDoOnDblClick(int aSelectedRow);

    static void UPW_UpViewSort();
    static void UPW_ShowUpSortIcons(bool ClearSortInfo);
    // The timer's refresh: running uploads' rows, every batch row.
    static void UPW_WriteUpURLViewProgress();
    static void UPW_WriteBatchViewProgress();
    static void UPW_RepaintupProgressBars();
    static void UPW_WriteBatchItem(const TUploadBatchPtr& aBatch);
    static void UPW_WriteUploadItem(const TUploadPtr& aUpload);
    static void UPW_WriteUploadState(int aRow);

    // ---- the queue ----
    // The first startable upload after aAfter (from the top when none), by
    // group in group view, becomes the queue pointer; none when none can.
    static void SetNextUploadQueuePointer(const TUploadPtr& aAfter);
    // Starts the queue from the top, or (FromCurrentPos) at the selected row.
    static void UPW_PrepareForQueueUpload(bool FromCurrentPos, int aSelectedRow = -1);
};
