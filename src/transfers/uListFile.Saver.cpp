// Saving a list file on a worker, with tickets for durable saves.
#include "uListFile.Saver.h"

#include "uGlobalQDVLog.h"
#include "uQueuedCall.h"
#include "uThreadEx.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {

// A save that failed (a full disk, say) is tried again after this pause.
constexpr int cRetryMs = 5000;
constexpr auto cWaitSlice = std::chrono::milliseconds(100);

bool OnMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

class TListFileSaver::TSaveThread : public TThreadEx {
public:
    TSaveThread(TListFileSaver& aSaver, TSerialiser aSerialiser, quint64 aCovered)
        : TThreadEx(QStringLiteral("Save ") + aSaver.FName), FSaver(aSaver),
          FSerialiser(std::move(aSerialiser)), FCovered(aCovered) {}

protected:
    // Not stopped by Terminate: a save that began ends, so the file is whole.
    // The text goes to the file in pieces: no megabytes of it are left with
    // this thread's heap arena to hand back (which trimming could not).
    void Execute() override { FSaved = FSaver.Write(FSerialiser, FCovered); }
    void DoTerminate() override {
        FSerialiser = nullptr;
        FSaver.SaveEnded(FSaved && !FatalException());
    }

private:
    TListFileSaver& FSaver;
    TSerialiser FSerialiser;
    const quint64 FCovered;
    bool FSaved = false;
};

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
    auto* thread = new TSaveThread(*this, std::move(serialiser), covered);
    thread->Start();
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
    }
    FChanged.notify_all();
    return {};
}

void TListFileSaver::LogNotSaved(const std::exception& aError) const {
    GetGlobalLogger()->qdvSendDebugError(
        QStringLiteral("%1 not saved: %2").arg(FName, QString::fromUtf8(aError.what())));
}

bool TListFileSaver::Write(const TSerialiser& aSerialiser, quint64 aCovered) {
    bool saved = false;
    try {
        GetSettings()->Persistence()->ReplaceFile(FFile, aSerialiser);
        saved = true;
    } catch (const std::exception& e) {
        LogNotSaved(e);
    }
    {
        const std::lock_guard lock(FMutex);
        if (saved && aCovered > FDurable) {
            FDurable = aCovered;
        } else if (!saved && aCovered > FFailed) {
            FFailed = aCovered;
        }
        FBusy = false;
    }
    FChanged.notify_all();
    return saved;
}

void TListFileSaver::SaveEnded(bool aSaved) {
    bool again = false;
    {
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
    std::unique_lock lock(FMutex);
    while (FDurable < aTicket) {
        if (FFailed >= aTicket || (aStop && aStop())) {
            return false;
        }
        FChanged.wait_for(lock, cWaitSlice);
    }
    return true;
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
