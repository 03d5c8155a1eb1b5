#include "uDownload.Writer.h"

#include "uShared.LocalPath.h"
#include "uSharedValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How much of a segment's last bytes is written before the buffer space
// they held is handed back to the next segment's parts.
constexpr qint64 cReleaseStep = 2 * 1024 * 1024;

std::mutex gClaimMutex;
QSet<QString>& ClaimedPaths() {
    static QSet<QString> paths;
    return paths;
}

// One key per file, however the path was spelled.
QString ClaimKey(const QString& aPath) {
    const QFileInfo info(aPath);
    const QString folder = info.absoluteDir().canonicalPath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

TSharedValue<TSegmentSyncHook>& SyncHook() {
    static TSharedValue<TSegmentSyncHook> hook;
    return hook;
}

TSharedValue<TSegmentTailHook>& TailHook() {
    static TSharedValue<TSegmentTailHook> hook;
    return hook;
}

std::atomic<int> gBufferWaits{0};

QString SystemError(const char* aWhat) {
    return QStringLiteral("%1: %2").arg(QLatin1String(aWhat), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

void SetSegmentSyncHook(TSegmentSyncHook aHook) {
    SyncHook().Set(std::move(aHook));
}

void SetSegmentTailHook(TSegmentTailHook aHook) {
    TailHook().Set(std::move(aHook));
}

int SegmentBufferWaits() {
    return gBufferWaits.load();
}

std::unique_ptr<TSavePathClaim> TSavePathClaim::Claim(const QString& aPath) {
    const QString key = ClaimKey(aPath);
    std::lock_guard lock(gClaimMutex);
    if (ClaimedPaths().contains(key)) {
        return {};
    }
    ClaimedPaths().insert(key);
    return std::unique_ptr<TSavePathClaim>(new TSavePathClaim(key, aPath));
}

TSavePathClaim::~TSavePathClaim() {
    std::lock_guard lock(gClaimMutex);
    ClaimedPaths().remove(FKey);
}

bool TSavePathClaim::Claimed(const QString& aPath) {
    const QString key = ClaimKey(aPath);
    std::lock_guard lock(gClaimMutex);
    return ClaimedPaths().contains(key);
}

void TSegmentBufferGate::Hold(qint64 aFrom, qint64 aTo, quint64 aGeneration) {
    std::lock_guard lock(FMutex);
    FFreeBelow = aFrom;
    FHeldEnd = aTo;
    FGeneration = aGeneration;
}

void TSegmentBufferGate::Release(qint64 aUpTo) {
    {
        std::lock_guard lock(FMutex);
        FFreeBelow = aUpTo;
    }
    FFreed.notify_all();
}

void TSegmentBufferGate::ReleaseAll() {
    {
        std::lock_guard lock(FMutex);
        FFreeBelow = FHeldEnd = 0;
    }
    FFreed.notify_all();
}

bool TSegmentBufferGate::Held(qint64 aOffset, qint64 aSize, quint64 aGeneration) const {
    return aGeneration > FGeneration && aOffset + aSize > FFreeBelow && aOffset < FHeldEnd;
}

bool TSegmentBufferGate::WaitUntilFree(qint64 aOffset, qint64 aSize, quint64 aGeneration,
                                       const std::atomic<bool>& aAbort) const {
    std::unique_lock lock(FMutex);
    if (!Held(aOffset, aSize, aGeneration)) {
        return true;
    }
    gBufferWaits.fetch_add(1);
    FFreed.wait(lock, [&] { return aAbort.load() || !Held(aOffset, aSize, aGeneration); });
    return !aAbort.load();
}

void TSegmentBufferGate::Wake() const {
    {
        // Taken so that a part between its look at the flag and its wait
        // cannot miss this.
        std::lock_guard lock(FMutex);
    }
    FFreed.notify_all();
}

TSegmentFileWriter::~TSegmentFileWriter() {
    Close();
}

bool TSegmentFileWriter::Open(const QString& aPath) {
    Close(); // also waits for a finish under way
    const QByteArray path = s_LocalPathBytes(aPath);
    FFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (FFd < 0) {
        FError = SystemError("open");
        return false;
    }
    struct stat st {};
    if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        FError = QStringLiteral("not a regular file");
        Close();
        return false;
    }
    if (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
        FError = SystemError("lock");
        Close();
        return false;
    }
    FError.clear();
    return true;
}

TSegmentFileWriter::TIdentity TSegmentFileWriter::Identity() const {
    struct stat st {};
    if (FFd < 0 || ::fstat(FFd, &st) != 0) {
        return {};
    }
    return {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

qint64 TSegmentFileWriter::Size() const {
    struct stat st {};
    if (FFd < 0 || ::fstat(FFd, &st) != 0) {
        return -1;
    }
    return st.st_size;
}

TSegmentFileWriter::TResult TSegmentFileWriter::Write(qint64 aOffset, const char* aData, qint64 aSize) {
    const TResult result = Append(aOffset, aData, aSize);
    return result == TResult::Written ? Sync(aOffset) : result;
}

TSegmentFileWriter::TResult TSegmentFileWriter::Append(qint64 aOffset, const char* aData, qint64 aSize) {
    if (FFd < 0) {
        return TResult::OpenFailed;
    }
    if (Size() != aOffset) {
        FError = QStringLiteral("the file holds %1 bytes, expected %2").arg(Size()).arg(aOffset);
        return TResult::SizeMismatch;
    }
    qint64 done = 0;
    while (done < aSize) {
        const ssize_t n = ::pwrite(FFd, aData + done, static_cast<size_t>(aSize - done), aOffset + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            FError = n < 0 ? SystemError("write") : QStringLiteral("write: no progress");
            // A half-written segment would be taken for saved bytes by a resume.
            CutBackAfterFailure(aOffset);
            return TResult::WriteFailed;
        }
        done += n;
    }
    // The disk starts on them now, so that the segment's sync finds little
    // left to write (a hint: a failure shows in the sync).
    ::sync_file_range(FFd, aOffset, aSize, SYNC_FILE_RANGE_WRITE);
    return TResult::Written;
}

TSegmentFileWriter::TResult TSegmentFileWriter::Sync(qint64 aOffset) {
    const TResult result = SyncOnly(FError);
    if (result == TResult::WriteFailed) {
        CutBackAfterFailure(aOffset);
    }
    return result;
}

TSegmentFileWriter::TResult TSegmentFileWriter::SyncOnly(QString& aError) {
    if (FFd < 0) {
        return TResult::OpenFailed;
    }
    const TSegmentSyncHook hook = SyncHook().Get();
    const bool refused = hook && !hook();
    if (refused) {
        errno = EIO;
    }
    if (refused || ::fdatasync(FFd) != 0) {
        aError = SystemError("sync");
        return TResult::WriteFailed;
    }
    return TResult::Written;
}

void TSegmentFileWriter::StartFinish(qint64 aOffset, const char* aBuffer, qint64 aFrom, qint64 aTo,
                                     TSegmentBufferGate& aGate, quint64 aGeneration,
                                     std::function<void(TResult)> aDone) {
    AwaitFinish();
    FFinishStarted = true;
    FFinishAppended.store(false);
    FFinishRunning.store(true);
    aGate.Hold(aFrom, aTo, aGeneration);
    const bool posted = FFinishWorker.Post([this, aOffset, aBuffer, aFrom, aTo, &aGate, done = aDone] {
        TResult result = TResult::Written;
        for (qint64 at = aFrom; at < aTo && result == TResult::Written;) {
            const qint64 n = std::min(cReleaseStep, aTo - at);
            const TSegmentTailHook hook = TailHook().Get();
            if (hook && !hook()) {
                errno = EIO;
                FError = SystemError("write");
                result = TResult::WriteFailed;
                break;
            }
            result = Append(aOffset + at, aBuffer + at, n);
            at += n;
            aGate.Release(at);
        }
        aGate.ReleaseAll();
        if (result == TResult::Written) {
            // From here the caller may append behind these bytes: a failed
            // sync is cut back on its thread.
            FFinishAppended.store(true);
            result = SyncOnly(FFinishError);
            if (result != TResult::Written) {
                FFinishCutTo = aOffset;
            }
        } else if (result == TResult::WriteFailed) {
            CutBackAfterFailure(aOffset);
        }
        FFinishResult = result;
        if (done) {
            done(result);
        }
        FFinishRunning.store(false);
    });
    if (!posted) {
        aGate.ReleaseAll();
        FError = QStringLiteral("the writer's thread could not be started");
        CutBackAfterFailure(aOffset);
        FFinishResult = TResult::WriteFailed;
        FFinishRunning.store(false);
        if (aDone) {
            aDone(FFinishResult);
        }
    }
}

bool TSegmentFileWriter::CutBack(qint64 aSize) {
    if (FFd < 0) {
        FError = QStringLiteral("the file is not open");
        return false;
    }
    if (::ftruncate(FFd, aSize) != 0) {
        FError = SystemError("truncate");
        return false;
    }
    return true;
}

void TSegmentFileWriter::CutBackAfterFailure(qint64 aSize) {
    if (::ftruncate(FFd, aSize) != 0) {
        FError += QStringLiteral("; ") + SystemError("truncate");
    }
}

std::optional<TSegmentFileWriter::TResult> TSegmentFileWriter::AwaitFinish() {
    if (!FFinishStarted) {
        return std::nullopt;
    }
    FFinishWorker.Wait();
    FFinishStarted = false;
    FFinishAppended.store(false);
    if (FFinishCutTo >= 0) {
        FError = FFinishError;
        CutBackAfterFailure(FFinishCutTo);
        FFinishCutTo = -1;
    }
    return FFinishResult;
}

void TSegmentFileWriter::Close() {
    AwaitFinish();
    FFinishWorker.Stop();
    if (FFd >= 0) {
        ::close(FFd); // also releases the lock
        FFd = -1;
    }
}
