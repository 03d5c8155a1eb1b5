// The set of running downloads, kept by their running flags.
#include "uDownload.Runs.h"

#include "uDownload.h"
#include "uQueuedCall.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>
#include <vector>

namespace {

std::mutex& SetMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by SetMutex.
std::vector<TRunningFlag*>& Set() {
    static std::vector<TRunningFlag*> set;
    return set;
}

} // namespace

TRunningFlag::~TRunningFlag() {
    const std::lock_guard lock(SetMutex());
    if (FValue.load()) {
        TDownloadRuns::Leave(*this);
    }
}

void TRunningFlag::store(bool aValue) {
    // The flag changes only on the main thread (a run's start and end); a
    // store that changes nothing takes no lock the window takes too.
    if (FValue.load() == aValue) {
        return;
    }
    {
        const std::lock_guard lock(SetMutex());
        if (FValue.exchange(aValue) == aValue) {
            return;
        }
        if (aValue) {
            TDownloadRuns::Enter(*this);
        } else {
            TDownloadRuns::Leave(*this);
        }
    }
    TDownloadRuns::Tell();
}

TDownloadRuns& TDownloadRuns::Instance() {
    static TDownloadRuns* const runs = [] {
        auto* made = new TDownloadRuns;
        if (const QCoreApplication* app = QCoreApplication::instance()) {
            made->moveToThread(app->thread());
        }
        return made;
    }();
    return *runs;
}

void TDownloadRuns::Enter(TRunningFlag& aFlag) {
    aFlag.FSlot = static_cast<qsizetype>(Set().size());
    Set().push_back(&aFlag);
}

void TDownloadRuns::Leave(TRunningFlag& aFlag) {
    std::vector<TRunningFlag*>& set = Set();
    if (aFlag.FSlot < 0 || aFlag.FSlot >= static_cast<qsizetype>(set.size())) {
        return;
    }
    // The last one takes the place of the one that left.
    TRunningFlag* last = set.back();
    set[static_cast<size_t>(aFlag.FSlot)] = last;
    last->FSlot = aFlag.FSlot;
    set.pop_back();
    aFlag.FSlot = -1;
}

void TDownloadRuns::Tell() {
    TDownloadRuns& runs = Instance();
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        emit runs.Changed();
    } else {
        PostQueuedCall(&runs, [&runs] { emit runs.Changed(); });
    }
}

int TDownloadRuns::Count() {
    const std::lock_guard lock(SetMutex());
    return static_cast<int>(Set().size());
}

QList<std::shared_ptr<TDownloadClass>> TDownloadRuns::Downloads() {
    QList<std::shared_ptr<TDownloadClass>> downloads;
    const std::lock_guard lock(SetMutex());
    downloads.reserve(static_cast<qsizetype>(Set().size()));
    for (TRunningFlag* flag : Set()) {
        // A record being freed has left its owners; its flag leaves the set
        // once this lock is let go.
        if (std::shared_ptr<TDownloadClass> download = flag->FOwner.weak_from_this().lock()) {
            downloads.append(std::move(download));
        }
    }
    return downloads;
}
