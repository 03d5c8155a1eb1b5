// Saving a list file on a worker, with tickets for durable saves.
#include "uListFile.Saver.h"

#include "uGlobalQDVLog.h"
#include "uQueuedCall.h"
#include "uThreadEx.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <deque>

#include <sys/stat.h>

namespace {

// A save that failed (a full disk, say) is tried again after this pause.
constexpr int cRetryMs = 5000;
constexpr auto cWaitSlice = std::chrono::milliseconds(100);
// How long the worker waits for the next save before it ends: a burst of
// saves is served by one thread, and an idle program keeps none.
constexpr auto cWorkerLinger = std::chrono::milliseconds(2000);
// How often the waiting worker looks whether shutdown asks it to end.
constexpr auto cStopLook = std::chrono::milliseconds(20);
constexpr auto cDigest = QCryptographicHash::Sha256;

// The file as the system knows it (device, inode, size, change time); empty
// when there is none.  Another file in its place, or the file changed by
// another program, shows as another identity.
QByteArray FileIdentity(const QString& aPath) {
    struct stat status {};
    if (::stat(QFile::encodeName(aPath).constData(), &status) != 0) {
        return {};
    }
    QByteArray identity;
    for (const qint64 field :
         {qint64(status.st_dev), qint64(status.st_ino), qint64(status.st_size), qint64(status.st_mtim.tv_sec),
          qint64(status.st_mtim.tv_nsec), qint64(status.st_ctim.tv_sec), qint64(status.st_ctim.tv_nsec)}) {
        identity.append(reinterpret_cast<const char*>(&field), sizeof field);
    }
    return identity;
}

// Raised inside a save whose text the file holds already: the writer then
// drops the new file.  Not an error.
struct TUnchanged {};

bool OnMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The saves of every list, served in order by one worker, which is made
// when the first save comes and ends when none came for a while.  Shutdown
// stops it like every worker; it ends only once the saves handed to it are
// done, so the file of a save that began is whole.
class TSaveQueue {
public:
    using TJob = std::function<void()>;

    static TSaveQueue& Instance() {
        // Never freed: a worker that lingers when the process ends still
        // waits on it.
        static auto* const queue = new TSaveQueue;
        return *queue;
    }

    // Main thread (or a worker's body): the job runs on the worker.
    void Add(TJob aJob) {
        bool start = false;
        {
            const std::lock_guard lock(FMutex);
            FJobs.push_back(std::move(aJob));
            start = !FWorkerLive;
            FWorkerLive = true;
        }
        FWake.notify_all();
        if (start && !(new TWorker(*this))->Start()) {
            // No thread to be had: the saves are done here rather than lost.
            Serve(nullptr);
        }
    }

private:
    class TWorker : public TThreadEx {
    public:
        explicit TWorker(TSaveQueue& aQueue) : TThreadEx(QStringLiteral("Save lists")), FQueue(aQueue) {}

    protected:
        void Execute() override { FQueue.Serve(this); }

    private:
        TSaveQueue& FQueue;
    };

    // Runs the jobs until none is left and none comes within the linger
    // (or at once when the worker is asked to stop, or without a worker).
    void Serve(const TWorker* aWorker) {
        std::unique_lock lock(FMutex);
        auto idleSince = std::chrono::steady_clock::now();
        for (;;) {
            if (FJobs.empty()) {
                // The stop flag is looked at between slices of the wait.
                if (!aWorker || aWorker->Terminated() ||
                    std::chrono::steady_clock::now() - idleSince >= cWorkerLinger) {
                    break;
                }
                FWake.wait_for(lock, cStopLook);
                continue;
            }
            TJob job = std::move(FJobs.front());
            FJobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            idleSince = std::chrono::steady_clock::now();
        }
        FWorkerLive = false;
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<TJob> FJobs;
    // A worker serves the queue (from the job that made it until it ends).
    bool FWorkerLive = false;
};

} // namespace

TListFileSaver::TListFileSaver(QString aName, TSettingsPersistence::TFile aFile, TSnapshot aSnapshot)
    : FName(std::move(aName)), FFile(aFile), FSnapshot(std::move(aSnapshot)),
      FContext(std::make_unique<QObject>()) {
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        FContext->moveToThread(app->thread());
    }
}

TListFileSaver::~TListFileSaver() {
    // A worker still running uses this saver: shutdown joins every worker
    // before the savers go; wait here too should one be left.
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [this] { return !FBusy; });
}

quint64 TListFileSaver::RequestSave() {
    quint64 ticket = 0;
    {
        const std::lock_guard lock(FMutex);
        ticket = ++FRequested;
    }
    if (OnMainThread()) {
        StartIfIdle();
    } else {
        PostQueuedCall(FContext.get(), [this] { StartIfIdle(); });
    }
    return ticket;
}

void TListFileSaver::StartIfIdle() {
    quint64 covered = 0;
    {
        const std::lock_guard lock(FMutex);
        if (FBusy || FWorkerLive) {
            FPending = true;
            return;
        }
        if (FRequested <= FDurable) {
            return; // a save after every request is on disk already
        }
        FBusy = true;
        FWorkerLive = true;
        FPending = false;
        covered = FRequested;
    }
    TSerialiser serialiser = TakeSnapshot();
    if (!serialiser) {
        const std::lock_guard lock(FMutex);
        FWorkerLive = false;
        return;
    }
    TSaveQueue::Instance().Add([this, covered, serialiser = std::move(serialiser)]() mutable {
        const bool saved = WriteFile(serialiser);
        // The list's copy goes back to the main thread: a record that left
        // the list meanwhile is freed there, as every record is.  Posted as
        // the save counts as ended, under the lock: a saver is freed only
        // after that, and the main thread finds the save ended, never
        // waiting for this worker.
        Finished(saved, covered, [this, saved, copy = std::move(serialiser)]() mutable {
            PostQueuedCall(FContext.get(), [this, saved, copy = std::move(copy)]() mutable {
                copy = nullptr;
                SaveEnded(saved);
            });
        });
    });
}

TListFileSaver::TSerialiser TListFileSaver::TakeSnapshot() {
    try {
        return FSnapshot();
    } catch (const std::exception& e) {
        LogNotSaved(e);
    }
    {
        const std::lock_guard lock(FMutex);
        FFailed = FRequested;
        FBusy = false;
        PublishTickets(FDurable, FFailed);
        FChanged.notify_all();
    }
    return {};
}

void TListFileSaver::LogNotSaved(const std::exception& aError) const {
    GetGlobalLogger()->qdvSendDebugError(
        QStringLiteral("%1 not saved: %2").arg(FName, QString::fromUtf8(aError.what())));
}

QByteArray TListFileSaver::DiskDigest() {
    const QString path = GetSettings()->Persistence()->UserFilePath(FFile);
    const QByteArray identity = FileIdentity(path);
    {
        const std::lock_guard lock(FMutex);
        if (!FDiskFile.Digest.isEmpty() && FDiskFile.Identity == identity) {
            return FDiskFile.Digest;
        }
    }
    if (identity.isEmpty()) {
        return {}; // no file: written, also for an empty list
    }
    // Renames over it happen only in this saver: the file read is one whole
    // version.
    QFile file(path);
    QCryptographicHash hash(cDigest);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file) || file.error() != QFileDevice::NoError) {
        return {}; // unknown: the file is written
    }
    const QByteArray digest = hash.result();
    const std::lock_guard lock(FMutex);
    FDiskFile = {digest, identity};
    return digest;
}

void TListFileSaver::NoteDiskDigest(const QByteArray& aDigest) {
    const QByteArray identity = FileIdentity(GetSettings()->Persistence()->UserFilePath(FFile));
    const std::lock_guard lock(FMutex);
    FDiskFile = {aDigest, identity};
}

bool TListFileSaver::Write(const TSerialiser& aSerialiser, quint64 aCovered) {
    const bool saved = WriteFile(aSerialiser);
    Finished(saved, aCovered, {});
    return saved;
}

bool TListFileSaver::WriteFile(const TSerialiser& aSerialiser) {
    try {
        const QByteArray before = DiskDigest();
        QCryptographicHash hash(cDigest);
        try {
            GetSettings()->Persistence()->ReplaceFile(FFile, [&](const auto& aWrite) {
                aSerialiser([&](QByteArrayView aPiece) {
                    hash.addData(aPiece);
                    aWrite(aPiece);
                });
                if (!before.isEmpty() && hash.resultView() == before) {
                    // Leaves the new file unsynced, and the old one as it is.
                    throw TUnchanged();
                }
            });
        } catch (const TUnchanged&) {
            // The same text is on the disk already: no rename, no sync.
        }
        NoteDiskDigest(hash.result());
        return true;
    } catch (const std::exception& e) {
        LogNotSaved(e);
        // What the file holds after a failure is not known for sure.
        const std::lock_guard lock(FMutex);
        FDiskFile = {};
    }
    return false;
}

void TListFileSaver::Finished(bool aSaved, quint64 aCovered, const std::function<void()>& aEnded) {
    quint64 durable = 0;
    quint64 failed = 0;
    {
        const std::lock_guard lock(FMutex);
        if (aSaved && aCovered > FDurable) {
            FDurable = aCovered;
        } else if (!aSaved && aCovered > FFailed) {
            FFailed = aCovered;
        }
        durable = FDurable;
        failed = FFailed;
    }
    // Not under FMutex: hundreds of runs waiting for their tickets take the
    // waiters' lock, and the window takes FMutex.  Saves are one at a time
    // (FBusy), so the tickets published are the latest.
    PublishTickets(durable, failed);
    const std::lock_guard lock(FMutex);
    FBusy = false;
    if (aEnded) {
        aEnded();
    }
    // Under the lock: the saver's destructor may end the moment it sees the
    // save ended, and the condition must not go before the notify.
    FChanged.notify_all();
}

void TListFileSaver::PublishTickets(quint64 aDurable, quint64 aFailed) {
    {
        const std::lock_guard lock(FWaitMutex);
        FWaitDurable = std::max(FWaitDurable, aDurable);
        FWaitFailed = std::max(FWaitFailed, aFailed);
    }
    FWaitChanged.notify_all();
}

void TListFileSaver::SaveEnded(bool aSaved) {
    bool again = false;
    {
        // The worker posted this as it marked the save ended.
        const std::lock_guard lock(FMutex);
        FWorkerLive = false;
        again = FPending || (!aSaved && FRequested > FDurable);
        FPending = false;
    }
    if (!again) {
        return;
    }
    if (aSaved) {
        StartIfIdle();
    } else {
        QTimer::singleShot(cRetryMs, FContext.get(), [this] { StartIfIdle(); });
    }
}

bool TListFileSaver::SaveNow() {
    quint64 covered = 0;
    {
        std::unique_lock lock(FMutex);
        // The worker asks nothing of the main thread: waiting for it is safe.
        FChanged.wait(lock, [this] { return !FBusy; });
        FBusy = true;
        covered = ++FRequested;
    }
    const TSerialiser serialiser = TakeSnapshot();
    if (!serialiser) {
        return false;
    }
    return Write(serialiser, covered);
}

quint64 TListFileSaver::RequestedTicket() const {
    const std::lock_guard lock(FMutex);
    return FRequested;
}

quint64 TListFileSaver::DurableTicket() const {
    const std::lock_guard lock(FMutex);
    return FDurable;
}

bool TListFileSaver::Busy() const {
    const std::lock_guard lock(FMutex);
    return FBusy;
}

bool TListFileSaver::WaitDurable(quint64 aTicket, const std::function<bool()>& aStop) {
    for (;;) {
        {
            std::unique_lock lock(FWaitMutex);
            if (FWaitDurable >= aTicket) {
                return true;
            }
            if (FWaitFailed >= aTicket) {
                return false;
            }
            FWaitChanged.wait_for(lock, cWaitSlice);
            if (FWaitDurable >= aTicket) {
                return true;
            }
        }
        // Asked without the lock, which the other waiters want too.
        if (aStop && aStop()) {
            return false;
        }
    }
}

void ReadListFile(TSettingsPersistence::TFile aFile, const QString& aName,
                  const std::function<bool(const QByteArray&)>& aRead) {
    try {
        GetSettings()->Persistence()->ReadUserFile(aFile, aRead);
    } catch (const std::exception& e) {
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("%1 not read: %2").arg(aName, QString::fromUtf8(e.what())));
    }
}
