#pragma once

#include "uDownload.JobWorker.h"
#include "uLargePageBuffer.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Where downloads write their bytes.  A local file is written by one record
// at a time: a path is claimed in this process before a run uses it, and the
// open file is locked (flock) against other processes.  A segment is
// written only when the file holds exactly the bytes before it, at its
// offset, and made durable before the caller counts it as saved.

// Called before each sync of a written segment, on the thread that syncs;
// false fails the sync as a disk error would.  For tests: an empty hook
// restores the plain sync.
using TSegmentSyncHook = std::function<bool()>;
void SetSegmentSyncHook(TSegmentSyncHook aHook);
// Called on the writer's worker before it appends each piece of a segment's
// last bytes; false fails that write as a disk error would.  For tests, like
// the sync hook.
using TSegmentTailHook = std::function<bool()>;
void SetSegmentTailHook(TSegmentTailHook aHook);
// How often a part has had to wait for buffer bytes that a write still held
// (for tests).
int SegmentBufferWaits();

// A save path one run holds for itself.  Released when the claim goes.
class TSavePathClaim {
public:
    // An empty claim when another run of this process holds the path.
    static std::unique_ptr<TSavePathClaim> Claim(const QString& aPath);
    ~TSavePathClaim();
    TSavePathClaim(const TSavePathClaim&) = delete;
    TSavePathClaim& operator=(const TSavePathClaim&) = delete;

    const QString& Path() const { return FPath; }
    static bool Claimed(const QString& aPath);

private:
    explicit TSavePathClaim(QString aKey, QString aPath) : FKey(std::move(aKey)), FPath(std::move(aPath)) {}
    QString FKey;
    QString FPath;
};

// Keeps the parts of a later segment off the bytes of the segment buffer
// that an earlier segment has not yet put into the file.  Each fetch of a
// segment has a generation, higher than any before it: a hold keeps out
// the parts of later generations only, never those of the segment whose
// bytes it holds.
class TSegmentBufferGate {
public:
    // Bytes aFrom..aTo (exclusive) of the buffer, of the fetch of that
    // generation, are held until released.
    void Hold(qint64 aFrom, qint64 aTo, quint64 aGeneration);
    // The held bytes below aUpTo are free again.
    void Release(qint64 aUpTo);
    void ReleaseAll();
    // Returns once the buffer's bytes aOffset..aOffset+aSize may be written
    // by a part of that generation: true, or false once aAbort is set (see
    // Wake).
    bool WaitUntilFree(qint64 aOffset, qint64 aSize, quint64 aGeneration,
                       const std::atomic<bool>& aAbort) const;
    // Lets the waiting parts look at their abort flags again.
    void Wake() const;

private:
    bool Held(qint64 aOffset, qint64 aSize, quint64 aGeneration) const;

    mutable std::mutex FMutex;
    mutable std::condition_variable FFreed;
    qint64 FFreeBelow = 0;   // under FMutex
    qint64 FHeldEnd = 0;     // under FMutex
    quint64 FGeneration = 0; // under FMutex
};

// One open, locked target file.
class TSegmentFileWriter {
public:
    enum class TResult { Written, OpenFailed, SizeMismatch, WriteFailed };

    TSegmentFileWriter() = default;
    ~TSegmentFileWriter();
    TSegmentFileWriter(const TSegmentFileWriter&) = delete;
    TSegmentFileWriter& operator=(const TSegmentFileWriter&) = delete;

    // Opens (or creates) the file without following a link and takes its
    // lock; false with ErrorText when either fails.
    bool Open(const QString& aPath);
    // Writes the bytes at aOffset when the file's size is aOffset, then
    // flushes them to the disk.  On failure nothing beyond aOffset stays.
    TResult Write(qint64 aOffset, const char* aData, qint64 aSize);
    // The write alone: the bytes are in the file but not yet durable.
    TResult Append(qint64 aOffset, const char* aData, qint64 aSize);
    // Makes the bytes written so far durable; on failure the file is cut
    // back to aOffset, where its durable bytes end.
    TResult Sync(qint64 aOffset);
    // Finishes a segment on the writer's worker, so that the caller can
    // fetch the next one meanwhile: appends the bytes aFrom..aTo of the
    // segment's buffer (the bytes before aFrom are in the file already) and
    // makes the segment durable.  The buffer's bytes stay held in aGate
    // against fetches of later generations than aGeneration until written.
    // aDone gets the result on that worker.  Until the finish has appended
    // its bytes (FinishAppended) nothing else may use the file; while it
    // syncs, the caller may append the next segment's bytes behind it.  On
    // failure the file is cut back to aOffset, where the segment began
    // (a failed sync is cut back by AwaitFinish, on the caller's thread,
    // so that it takes the bytes appended behind it too).  AwaitFinish
    // returns the result (empty when nothing was started).
    void StartFinish(qint64 aOffset, const char* aBuffer, qint64 aFrom, qint64 aTo, TSegmentBufferGate& aGate,
                     quint64 aGeneration, std::function<void(TResult)> aDone);
    std::optional<TResult> AwaitFinish();
    // Whether a finish was started and has not ended yet.
    bool FinishUnderWay() const { return FFinishRunning.load(); }
    // Whether the finish under way has appended its bytes (and now syncs).
    bool FinishAppended() const { return FFinishAppended.load(); }
    // Cuts the file back to aSize bytes; false with ErrorText on failure.
    bool CutBack(qint64 aSize);
    bool IsOpen() const { return FFd >= 0; }
    // The size of the open file (-1 when it cannot be read).
    qint64 Size() const;
    // Device and inode of the open file (both 0 when none is open).
    struct TIdentity {
        quint64 Device = 0;
        quint64 Inode = 0;
    };
    TIdentity Identity() const;
    // The digest of the open file's last bytes before aEnd (as
    // LocalFileTailDigest), read through the writer's own descriptor: the
    // bytes this run wrote, even when its path now names another file.
    // Empty when they cannot be read.  Any thread; the bytes before aEnd
    // must not change meanwhile.
    QByteArray TailDigest(qint64 aEnd) const;
    void Close();
    const QString& ErrorText() const { return FError; }
    // Whether the last Open failed for want of a descriptor (the process's
    // or the system's limit): one frees as other work ends.
    bool OpenWantedDescriptor() const { return FOpenWantedDescriptor; }

private:
    // The sync alone: a failure leaves the file as it is and says why in aError.
    TResult SyncOnly(QString& aError);
    // After a failed write or sync: the file goes back to aSize bytes; a
    // failure of that is added to ErrorText.
    void CutBackAfterFailure(qint64 aSize);
    void OpenDirect();
    void CloseDirect();
    // Writes all the bytes at aOffset; false (errno set) on failure.
    bool WriteAt(const char* aData, qint64 aSize, qint64 aOffset);
    bool WriteDirect(const char* aData, qint64 aSize, qint64 aOffset);
    bool WriteCached(const char* aData, qint64 aSize, qint64 aOffset);
    bool WriteOutCached(qint64 aUpTo);

    int FFd = -1;
    // The same file opened for direct writes (-1 where they are refused).
    int FDirectFd = -1;
    // Aligned memory for direct writes of bytes out of step with the file;
    // one writer at a time uses it (the finish appends before the caller).
    TLargePageBuffer FStage;
    // Where the bytes written through the cache since they were last
    // written out begin (-1: none); used by one writer at a time, as FStage.
    qint64 FCachedFrom = -1;
    QString FError;
    bool FOpenWantedDescriptor = false;
    TJobWorker FFinishWorker{QStringLiteral("TSegmentFinishThread")};
    bool FFinishStarted = false;
    std::atomic<bool> FFinishRunning{false};
    std::atomic<bool> FFinishAppended{false};
    TResult FFinishResult = TResult::Written;
    // Where a failed sync leaves the file's durable bytes: the caller cuts
    // the file back there (-1: nothing to cut).
    qint64 FFinishCutTo = -1;
    // Why the finish failed, apart from ErrorText while the caller appends.
    QString FFinishError;
};
