#include "uDownload.Writer.h"

#include "uDownload.LocalFile.h"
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

// Bytes go to the disk straight from the caller's memory, past the page
// cache, where file offset and memory are aligned alike to this: copying
// every byte into the cache is a large share of a download's CPU.  Shorter
// runs are not worth the switch.
constexpr qint64 cDirectAlign = 4096;
constexpr qint64 cDirectLeast = 256 * 1024;
constexpr qint64 cStageBytes = 2 * 1024 * 1024;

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

// Writes all aSize bytes at aOffset through aFd; false (errno set) on failure.
bool WriteAll(int aFd, const char* aData, qint64 aSize, qint64 aOffset) {
    qint64 done = 0;
    while (done < aSize) {
        const ssize_t n = ::pwrite(aFd, aData + done, static_cast<size_t>(aSize - done), aOffset + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += n;
    }
    return true;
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
    // Read as well as written: the digest of its durable bytes is read back
    // from this very file.  A file the user may only write is still written.
    FFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (FFd < 0 && errno == EACCES) {
        FFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    FOpenWantedDescriptor = FFd < 0 && (errno == EMFILE || errno == ENFILE);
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
    OpenDirect();
    // Whatever an earlier writer left in the cache goes out before a direct write.
    FCachedFrom = 0;
    FError.clear();
    return true;
}

void TSegmentFileWriter::OpenDirect() {
    // The same file again, by its descriptor: a path could have been
    // replaced meanwhile.  File systems without direct writes refuse here.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(FFd);
    FDirectFd = ::open(self.constData(), O_WRONLY | O_CLOEXEC | O_DIRECT);
    const TIdentity file = Identity();
    struct stat st {};
    if (FDirectFd >= 0 && (::fstat(FDirectFd, &st) != 0 || static_cast<quint64>(st.st_dev) != file.Device ||
                           static_cast<quint64>(st.st_ino) != file.Inode)) {
        CloseDirect();
    }
}

void TSegmentFileWriter::CloseDirect() {
    if (FDirectFd >= 0) {
        ::close(FDirectFd);
        FDirectFd = -1;
    }
}

// The aligned middle of the bytes goes past the cache, the rest through it.
bool TSegmentFileWriter::WriteAt(const char* aData, qint64 aSize, qint64 aOffset) {
    const qint64 head = std::min(aSize, (cDirectAlign - aOffset % cDirectAlign) % cDirectAlign);
    const qint64 middle = (aSize - head) / cDirectAlign * cDirectAlign;
    if (FDirectFd < 0 || middle < cDirectLeast) {
        return WriteCached(aData, aSize, aOffset);
    }
    if (!WriteCached(aData, head, aOffset) || !WriteOutCached(aOffset + head)) {
        return false;
    }
    if (WriteDirect(aData + head, middle, aOffset + head)) {
        return WriteCached(aData + head + middle, aSize - head - middle, aOffset + head + middle);
    }
    if (errno != EINVAL && errno != EOPNOTSUPP) {
        return false;
    }
    // Direct writes refused after all: the cache takes the rest, from
    // where the file ends now.
    CloseDirect();
    const qint64 size = Size();
    if (size < aOffset + head || size > aOffset + head + middle) {
        return false;
    }
    const qint64 at = size - aOffset;
    return WriteCached(aData + at, aSize - at, size);
}

bool TSegmentFileWriter::WriteCached(const char* aData, qint64 aSize, qint64 aOffset) {
    if (aSize > 0 && (FCachedFrom < 0 || aOffset < FCachedFrom)) {
        FCachedFrom = aOffset;
    }
    return WriteAll(FFd, aData, aSize, aOffset);
}

// A direct write moves the file's end on the disk at once, while bytes
// before it may still wait in the cache without a place on the disk: a
// crash would leave a hole of zeros there, inside the file's length, that a
// resume would keep.  So those bytes reach the disk first.
bool TSegmentFileWriter::WriteOutCached(qint64 aUpTo) {
    if (FCachedFrom < 0 || FCachedFrom >= aUpTo) {
        return true;
    }
    if (::sync_file_range(FFd, FCachedFrom, aUpTo - FCachedFrom,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) !=
        0) {
        return false;
    }
    FCachedFrom = -1;
    return true;
}

// aOffset and aSize are aligned; memory out of step with the file goes
// through an aligned stage, a copy that costs far less than the cache's.
bool TSegmentFileWriter::WriteDirect(const char* aData, qint64 aSize, qint64 aOffset) {
    if (reinterpret_cast<quintptr>(aData) % cDirectAlign == 0) {
        return WriteAll(FDirectFd, aData, aSize, aOffset);
    }
    FStage.Reserve(cStageBytes);
    for (qint64 done = 0; done < aSize;) {
        const qint64 n = std::min<qint64>(cStageBytes, aSize - done);
        std::memcpy(FStage.Data(), aData + done, static_cast<size_t>(n));
        if (!WriteAll(FDirectFd, FStage.Data(), n, aOffset + done)) {
            return false;
        }
        done += n;
    }
    return true;
}

TSegmentFileWriter::TIdentity TSegmentFileWriter::Identity() const {
    struct stat st {};
    if (FFd < 0 || ::fstat(FFd, &st) != 0) {
        return {};
    }
    return {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

QByteArray TSegmentFileWriter::TailDigest(qint64 aEnd) const {
    return OpenFileTailDigest(FFd, aEnd);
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
    if (!WriteAt(aData, aSize, aOffset)) {
        FError = SystemError("write");
        // A half-written segment would be taken for saved bytes by a resume.
        CutBackAfterFailure(aOffset);
        return TResult::WriteFailed;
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
    CloseDirect();
    if (FFd >= 0) {
        ::close(FFd); // also releases the lock
        FFd = -1;
    }
}
