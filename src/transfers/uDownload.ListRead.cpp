// Reading the download list file, ahead of the window or when it is loaded.
#include "uDownload.ListRead.h"

#include "uDownload.JobWorker.h"
#include "uDownload.ListFile.h"
#include "uDownload.LocalFile.h"
#include "uListFile.Saver.h"
#include "uShared.LocalPath.h"
#include "uThreadEx.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace {

// The looks at the entries' files, shared by the worker and the main
// thread: each entry is claimed by one of them, the worker from the first
// entry on, the main thread (once it needs them) from the last one back.
// The entries are read by several threads at once, so they are only ever
// read through const access: a detaching call on the list would write it.
class TSharedLooks {
public:
    void Prepare(const QList<TDownloadPtr>& aDownloads) {
        FDownloads = aDownloads;
        FClaimed = std::vector<std::atomic<bool>>(static_cast<size_t>(aDownloads.size()));
        FLooks.resize(static_cast<size_t>(aDownloads.size()));
    }
    // False once the entry was claimed.
    bool LookIfFree(qsizetype aIndex) {
        const auto i = static_cast<size_t>(aIndex);
        if (FClaimed[i].exchange(true)) {
            return false;
        }
        FLooks[i] = LookAtLocalFile(FDownloads.at(aIndex)->ExpectedFileLocation());
        return true;
    }
    qsizetype Count() const { return FDownloads.size(); }
    // Once both sides are done.
    QHash<quint64, TLocalFileLook> ByIdentity() {
        QHash<quint64, TLocalFileLook> looks;
        looks.reserve(FDownloads.size());
        for (qsizetype i = 0; i < FDownloads.size(); ++i) {
            looks.insert(FDownloads.at(i)->Id(), std::move(FLooks[static_cast<size_t>(i)]));
        }
        return looks;
    }

private:
    QList<TDownloadPtr> FDownloads;
    std::vector<std::atomic<bool>> FClaimed;
    std::vector<TLocalFileLook> FLooks;
};

class TListReadThread : public TThreadEx {
public:
    TListReadThread() : TThreadEx(QStringLiteral("Download list read"), false) {}

    // Main thread: waits until the entries and rows are made (or the body
    // ended without them).
    std::optional<TDownloadListRead> TakeRead() {
        std::unique_lock lock(FMutex);
        FReadWake.wait(lock, [this] { return FReadMade || FBodyEnded; });
        if (!FReadMade) {
            return std::nullopt;
        }
        FReadMade = false;
        return std::move(FRead);
    }
    // Main thread, after TakeRead: looks at the entries the worker has not
    // reached, from the last back, then waits for the worker's last one.
    QHash<quint64, TLocalFileLook> TakeLooks() {
        for (qsizetype i = FLooks.Count() - 1; i >= 0; --i) {
            FLooks.LookIfFree(i);
        }
        WaitFor();
        return FLooks.ByIdentity();
    }

protected:
    void Execute() override {
        // However the body ends, a waiter for its read wakes.
        struct TEndGuard {
            TListReadThread& Self;
            ~TEndGuard() {
                {
                    const std::lock_guard lock(Self.FMutex);
                    Self.FBodyEnded = true;
                }
                Self.FReadWake.notify_all();
            }
        } endGuard{*this};
        TDownloadListRead read;
        read.Downloads = ReadDownloadListFile();
        // Made before the rows, so that the looks, once let go, leave a gap
        // the heap can hand back rather than a free end of it.
        FLooks.Prepare(read.Downloads);
        // The files are looked at beside the making of the rows, so that the
        // looks are there too when the window checks the files; without a
        // second worker this one looks at them all after the rows.
        TJobWorker looker(QStringLiteral("Download list look"));
        looker.Post([this] { LookFromTheFront(); });
        read.Rows = TDownloadListModel::PrepareRows(read.Downloads);
        {
            const std::lock_guard lock(FMutex);
            FRead = std::move(read);
            FReadMade = true;
        }
        FReadWake.notify_all();
        LookFromTheFront();
        looker.Stop();
    }

private:
    // The entries not claimed yet, until the read ahead is let go.
    void LookFromTheFront() {
        for (qsizetype i = 0; i < FLooks.Count() && !Terminated(); ++i) {
            FLooks.LookIfFree(i);
        }
    }

    std::mutex FMutex;
    std::condition_variable FReadWake;
    TDownloadListRead FRead;
    bool FReadMade = false;
    bool FBodyEnded = false;
    TSharedLooks FLooks;
};

std::unique_ptr<TListReadThread>& ReadAhead() {
    static std::unique_ptr<TListReadThread> thread;
    return thread;
}

// The worker whose entries were taken, until its looks are.
std::unique_ptr<TListReadThread>& LooksPending() {
    static std::unique_ptr<TListReadThread> thread;
    return thread;
}

} // namespace

TLocalFileLook LookAtLocalFile(const QString& aLocation) {
    TLocalFileLook look;
    look.LocationHash = qHash(aLocation);
    if (aLocation.isEmpty()) {
        return look;
    }
    // One look at the disk, by the path's bytes as the engine takes its file.
    const TLocalFileState file = LocalFileState(aLocation);
    look.IsFile = file.Regular;
    look.Size = file.Regular ? file.Size : 0;
    // A link to a regular file (the user moved the file and left a link in
    // its place) still names the download's file: it is there, with the
    // size it leads to.  Only the engine refuses to write through a link.
    struct stat target {};
    if (file.Link && ::stat(s_LocalPathBytes(aLocation).constData(), &target) == 0 &&
        S_ISREG(target.st_mode)) {
        look.IsFile = true;
        look.Size = static_cast<qint64>(target.st_size);
    }
    return look;
}

bool LookedAt(const TLocalFileLook& aLook, const QString& aLocation) {
    return aLook.LocationHash == qHash(aLocation);
}

QList<TDownloadPtr> ReadDownloadListFile() {
    return ReadListFileEntries(TSettingsPersistence::TFile::DownURLs, QStringLiteral("Download list"),
                               &TDownloadListFile::Read);
}

void TDownloadListReadAhead::Start() {
    std::unique_ptr<TListReadThread>& thread = ReadAhead();
    if (thread || LooksPending()) {
        return;
    }
    thread = std::make_unique<TListReadThread>();
    // Without a worker the window reads the list itself.
    if (!thread->Start()) {
        thread.reset();
    }
}

std::optional<TDownloadListRead> TDownloadListReadAhead::Take() {
    std::unique_ptr<TListReadThread> thread = std::move(ReadAhead());
    if (!thread) {
        return std::nullopt;
    }
    // The body asks nothing of the main thread.
    std::optional<TDownloadListRead> read = thread->TakeRead();
    if (read) {
        LooksPending() = std::move(thread);
    } else {
        thread->WaitFor();
    }
    return read;
}

QHash<quint64, TLocalFileLook> TDownloadListReadAhead::TakeLooks() {
    const std::unique_ptr<TListReadThread> thread = std::move(LooksPending());
    return thread ? thread->TakeLooks() : QHash<quint64, TLocalFileLook>();
}

void TDownloadListReadAhead::Discard() {
    for (std::unique_ptr<TListReadThread>* slot : {&ReadAhead(), &LooksPending()}) {
        if (const std::unique_ptr<TListReadThread> thread = std::move(*slot)) {
            thread->Terminate();
            thread->WaitFor();
        }
    }
}
