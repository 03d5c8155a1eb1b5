#pragma once

#include "QDV.APIS.Enums.h"
#include "uThreadEx.h"
#include "uUpload.Batch.h"

#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// The commit of one upload batch: waits for files whose post failed after
// all their bytes were sent, moves the batch's files into the target folder
// and gives them their visibility in one bulk request, then confirms the
// batch.  It works on what it copied from the batch when it was made; the
// statuses change only in the batch's completion handler on the main thread.
// What a batch's commit holds while it runs: its thread (its event loop's
// pipe) and the client of its service calls.  A commit is a few short
// requests: it takes the short calls' reserve, so it never waits behind
// transfers.
inline constexpr TRoomCost cBatchCommitRoom{4, 1, TRoomShare::ShortCalls};

class T2018UploadBatchCommitThread : public TThreadEx {
public:
    // What the thread does: the commit, or (before the user's delete of a
    // batch whose confirmation may have been applied) the question whether
    // the service confirmed it, asked by cancelling the batch: a batch
    // cancelled can no longer be confirmed, and one confirmed is answered
    // as such.
    enum class TWork { Commit, AskBeforeDelete };
    // What the service told of the batch before the delete.
    enum class TDeleteAnswer { Unknown, Confirmed, NotConfirmed };

    // Main thread: copies what the commit needs from the batch.
    explicit T2018UploadBatchCommitThread(const TUploadBatchPtr& aBatch, TWork aWork = TWork::Commit);

    // The waits between the re-check rounds: aWait waits up to aMs
    // milliseconds and gives false when the thread was told to stop.  Tests
    // set a quicker one; none restores the real wait.
    using TWait = std::function<bool(TThreadEx& aThread, int aMs)>;
    static void SetWait(TWait aWait);

    static constexpr int cRecheckRounds = 18;
    static constexpr int cRecheckWaitMs = 10000;

    const std::weak_ptr<T2018UploadBatch> fthrBatch;
    // Read on the main thread after the body ended.
    bool fthrCommitResult = false;
    QString fthrCommitError;
    // The commit failed without an answer of the service: a request got
    // none (a time-out, a lost connection) or the commit was stopped.
    bool fthrAnswerLost = false;
    // The body ran: a commit stopped while it waited for room to start
    // asked nothing, and is asked again as one that got no answer.
    bool fthrRan = false;
    const TWork fthrWork;
    // The confirmation was sent: without its answer the service may have
    // confirmed the batch.
    bool fthrConfirmSent = false;
    // The confirmation got an answer (success, or an error status).
    bool fthrConfirmAnswered = false;
    // With TWork::AskBeforeDelete.
    TDeleteAnswer fthrDeleteAnswer = TDeleteAnswer::Unknown;
    // The start waits for room (the short calls' reserve is full); the
    // batch and its uploads show it until the body begins.
    std::atomic<bool> fthrWaitingForRoom{false};
    // Batch file ids of uploads whose file never showed in the batch or
    // that the bulk update refused: they get the commit error.
    QSet<qint32> fthrFailedBatchFileIDs;
    // The slugs the bulk update refused: they find uploads of lists that
    // did not store the batch file id.
    QSet<QString> fthrRefusedSlugs;

protected:
    void Execute() override;
    // Says in the batch's uploads' logs that the commit waits for room.
    void StartWaitsForRoom() override;

private:
    struct TListedFile {
        qint32 BatchFileID = 0;
        QString Slug; // empty: listed without its file
    };

    bool InternalCommitBatch();
    // Waits until the upload list holds the batch's uploads as the commit
    // found them; false when the commit was told to stop meanwhile.
    bool p_WaitForListOnDisk();
    QList<TListedFile> p_ReadBatchFiles() const;
    // The problem uploads' ids not yet listed with their file.
    QList<qint32> p_MissingProblemIDs(const QList<TListedFile>& aFiles) const;
    bool p_WaitForProblemFiles(QList<TListedFile>& aFiles, bool& aRead);
    void p_CheckListing(const QList<TListedFile>& aFiles) const;
    bool p_BulkUpdate(const QList<TListedFile>& aFiles, const QString& aFolderSlug);
    // The batch list on disk says that the confirmation may be applied
    // before it leaves; false when it could not be written or the commit
    // was told to stop.
    bool p_NoteConfirmOnDisk();
    void p_SendStatus(BatchStatusEnum aStatus);
    void p_Confirm();
    // Cancels the batch on the service and reads what that tells.
    void p_AskBeforeDelete();
    bool p_Stopping() const;
    // Whether the start waits for room; the main thread's rows follow.
    void p_SetWaitingForRoom(bool aWaiting);
    void p_LogToUpload(qint32 aBatchFileID, const QString& aMsg, int aKind, bool aExpert) const;
    // The commit error line to the upload of a file the bulk update refused.
    void p_LogToRefusedFile(qint32 aBatchFileID, const QString& aSlug, const QString& aMsg) const;

    // Copied from the batch at the start.
    const QString FBatchID;
    const QString FOwner;
    const QString FInternalBatchGUID;
    const QString FFolder;
    const bool FIsUploadDefault;
    const QList<qint32> FProblemIDs;
    const VirtualItemVisibilityEnum FVisibility;
    const qint32 FSuccessCount;
    // The batch's mark that a confirmation may have been applied.
    const std::shared_ptr<std::atomic<bool>> FConfirmSent;
    // The upload list's and the batch list's latest save requests when the
    // commit began.
    const quint64 FListTicket;
    const quint64 FBatchListTicket;
};
