#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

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

// One open, locked target file.
class TSegmentFileWriter {
public:
    enum class TResult { Written, OpenFailed, Locked, SizeMismatch, WriteFailed };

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
    // Sync on a worker of its own, so that the caller can fetch the next
    // bytes meanwhile; aDone gets the result on that worker as soon as the
    // sync has ended.  Nothing else may use the file until FinishSync has
    // returned the result (empty when no sync was started).
    void StartSync(qint64 aOffset, std::function<void(TResult)> aDone);
    std::optional<TResult> FinishSync();
    // Whether a sync was started and its worker has not ended yet.
    bool SyncUnderWay() const { return FSyncRunning.load(); }
    // Cuts the file back to aSize bytes; false with ErrorText on failure.
    bool CutBack(qint64 aSize);
    bool IsOpen() const { return FFd >= 0; }
    // The size of the open file (-1 when it cannot be read).
    qint64 Size() const;
    void Close();
    const QString& ErrorText() const { return FError; }

private:
    int FFd = -1;
    QString FError;
    std::thread FSyncWorker;
    std::atomic<bool> FSyncRunning{false};
    TResult FSyncResult = TResult::Written;
};
