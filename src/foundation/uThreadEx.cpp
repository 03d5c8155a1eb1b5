#include "uThreadEx.h"

#include "uExceptions.h"
#include "uQueuedCall.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <deque>
#include <set>
#include <vector>

class TThreadEx::Runner : public QThread {
public:
    explicit Runner(TThreadEx* owner) : FOwner(owner) {}

protected:
    void run() override { FOwner->Run(); }

private:
    TThreadEx* FOwner;
};

namespace {

std::mutex registryMutex;
std::set<TThreadEx*> liveWorkers;
// Workers ever registered (under registryMutex): tells whether completion
// handlers started new ones.
quint64 registeredWorkers = 0;

std::mutex handlerMutex;
TThreadEx::TExceptionHandler exceptionHandler;

std::mutex startedHookMutex;
std::function<void()> startedHook;

void runStartedHook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(startedHookMutex);
        hook = startedHook;
    }
    if (hook) {
        hook();
    }
}

void reportException(std::exception_ptr error, const QString& threadName) {
    TThreadEx::TExceptionHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = exceptionHandler;
    }
    if (handler) {
        handler(error, threadName);
        return;
    }
    std::fprintf(stderr, "Unhandled exception in thread %s: %s\n", qPrintable(threadName),
                 qPrintable(ExceptionMessage(error)));
}

} // namespace

// Makes the threads of the workers handed to StartSoon, one after another, on
// a worker of its own.  Made on the main thread, a burst of hundreds of
// threads holds the window for seconds: each new thread maps its stack while
// the running ones fault in their pages under the same lock of the process.
// The worker lingers a little after its last start, so a burst costs the
// main thread one thread creation.  Starts that wait for room wait in one
// line per share of the room, so that a short service call never waits
// behind the transfers' runs waiting for theirs.
class TThreadStarter {
public:
    static TThreadStarter& Instance() {
        // Never freed: a lingering worker may still look at it at exit.
        static auto* const starter = new TThreadStarter;
        return *starter;
    }

    void Add(TThreadEx* aWorker) {
        {
            const std::lock_guard lock(FMutex);
            FQueue.push_back(aWorker);
            // Waits from now on: a run that grows meanwhile leaves it the room.
            CountWaiting(aWorker, 1);
        }
        Serve();
    }

    // Room was given back: a start waiting for it may be made now.
    void RoomFreed() {
        bool waiting = false;
        {
            const std::lock_guard lock(FMutex);
            waiting = AnyWaiting() && !FClosing;
        }
        if (waiting) {
            Serve();
        }
    }

    // Main thread, at shutdown: nothing queued is started any more, and no
    // start is under way when this returns.  The workers still queued end
    // unstarted.
    void DropQueued() {
        std::deque<TThreadEx*> dropped;
        {
            std::unique_lock lock(FMutex);
            FClosing = true;
            FWake.notify_all();
            FIdle.wait(lock, [this] { return !FWorkerLive; });
            dropped.swap(FQueue);
            for (std::deque<TThreadEx*>* line : {&FWaitingShortCalls, &FWaiting}) {
                dropped.insert(dropped.end(), line->begin(), line->end());
                line->clear();
            }
            for (const TThreadEx* worker : dropped) {
                CountWaiting(worker, -1);
            }
            FClosing = false;
        }
        for (TThreadEx* worker : dropped) {
            worker->EndUnstarted();
        }
    }

private:
    class TWorker : public TThreadEx {
    public:
        explicit TWorker(TThreadStarter& aStarter)
            : TThreadEx(QStringLiteral("Thread starter")), FStarter(aStarter) {}

    protected:
        void Execute() override { FStarter.Serve(this); }

    private:
        TThreadStarter& FStarter;
    };

    static constexpr auto cLinger = std::chrono::seconds(2);
    // How often waiting starts look whether they were stopped meanwhile,
    // and how soon a start the system refused is tried again.
    static constexpr auto cWaitLook = std::chrono::milliseconds(100);

    TThreadStarter() {
        RunRoom::SetFreedListener([this] { RoomFreed(); });
    }

    // Wakes the starter worker, or makes one when none serves the queue.
    void Serve() {
        bool makeWorker = false;
        {
            const std::lock_guard lock(FMutex);
            makeWorker = !FWorkerLive;
            FWorkerLive = true;
        }
        FWake.notify_all();
        if (makeWorker && !(new TWorker(*this))->Start()) {
            // No thread for the starter: the starts are made here, and the
            // ones that wait for room stay until room is given back.
            Serve(nullptr);
        }
    }

    bool AnyWaiting() const { return !FWaitingShortCalls.empty() || !FWaiting.empty(); }

    // The room's count of the starts that wait for it, from the start's
    // ask until it is started or dropped; under FMutex.
    static void CountWaiting(const TThreadEx* aWorker, int aDelta) {
        if (!aWorker->FRoom.IsNone()) {
            RunRoom::AddWaitingStarts(aWorker->FRoom.Share, aDelta);
        }
    }

    std::deque<TThreadEx*>& LineOf(const TThreadEx* aWorker) {
        return aWorker->FRoom.Share == TRoomShare::ShortCalls ? FWaitingShortCalls : FWaiting;
    }

    // Starts the queued workers until none is left and none comes within the
    // linger, or until shutdown.  A worker that needs room waits in the line
    // of its share, in the order asked, until the room is free; the short
    // calls' line is served first.  Without a starter worker (aWorker
    // null), only what can start now is started.
    void Serve(const TWorker* aWorker) {
        std::unique_lock lock(FMutex);
        auto idleSince = std::chrono::steady_clock::now();
        while (!FClosing && !(aWorker && aWorker->Terminated())) {
            if (!FQueue.empty()) {
                TThreadEx* const worker = FQueue.front();
                FQueue.pop_front();
                if (!worker->FRoom.IsNone()) {
                    LineOf(worker).push_back(worker);
                    continue;
                }
                lock.unlock();
                worker->Start();
                lock.lock();
                idleSince = std::chrono::steady_clock::now();
                continue;
            }
            if (AnyWaiting()) {
                if (DropStoppedWaiting(lock)) {
                    continue;
                }
                if (StartFront(FWaitingShortCalls, lock) || StartFront(FWaiting, lock)) {
                    idleSince = std::chrono::steady_clock::now();
                    continue;
                }
                // No room, or the system had no thread or descriptor to
                // spare although the room was free: tried again soon, or
                // once room is given back (which wakes this); a stop is
                // looked at between slices.
                if (!aWorker) {
                    break;
                }
                FWake.wait_for(lock, cWaitLook);
                idleSince = std::chrono::steady_clock::now();
                continue;
            }
            if (!aWorker || std::chrono::steady_clock::now() - idleSince >= cLinger) {
                break;
            }
            // Termination is looked at between slices of the wait.
            FWake.wait_for(lock, cWaitLook);
        }
        FWorkerLive = false;
        FIdle.notify_all();
    }

    // Starts the first of a waiting line when its share has room for it
    // (whether it did); when not, or when the system had no thread or
    // descriptor to spare for it, every start of that line is told it
    // waits.
    bool StartFront(std::deque<TThreadEx*>& aLine, std::unique_lock<std::mutex>& lock) {
        if (aLine.empty()) {
            return false;
        }
        TThreadEx* const worker = aLine.front();
        if (!RunRoom::TryTake(worker->FRoom)) {
            TellWaiting(aLine, lock);
            return false;
        }
        aLine.pop_front();
        worker->FRoomHeld.store(true);
        lock.unlock();
        const bool started = StartWithRoom(worker);
        lock.lock();
        if (!started) {
            aLine.push_front(worker);
            TellWaiting(aLine, lock);
        } else {
            CountWaiting(worker, -1);
        }
        return started;
    }

    // The first in line could not start, so every start in line waits:
    // each says so once, not only when it is the next to start.
    void TellWaiting(const std::deque<TThreadEx*>& aLine, std::unique_lock<std::mutex>& lock) {
        std::vector<TThreadEx*> untold;
        for (TThreadEx* waiting : aLine) {
            if (!waiting->FRoomWaitTold) {
                waiting->FRoomWaitTold = true;
                untold.push_back(waiting);
            }
        }
        if (untold.empty()) {
            return;
        }
        lock.unlock();
        for (TThreadEx* waiting : untold) {
            waiting->StartWaitsForRoom();
        }
        lock.lock();
    }

    // Ends the waiting workers that were asked to stop; whether there was one.
    bool DropStoppedWaiting(std::unique_lock<std::mutex>& lock) {
        std::vector<TThreadEx*> stopped;
        const auto dropStopped = [&](TThreadEx* aWaiting) {
            if (!aWaiting->Terminated()) {
                return false;
            }
            CountWaiting(aWaiting, -1);
            stopped.push_back(aWaiting);
            return true;
        };
        std::erase_if(FWaitingShortCalls, dropStopped);
        std::erase_if(FWaiting, dropStopped);
        if (stopped.empty()) {
            return false;
        }
        lock.unlock();
        for (TThreadEx* worker : stopped) {
            worker->EndUnstarted();
        }
        lock.lock();
        return true;
    }

    // Starts a worker that holds its room.  When the system refuses the
    // thread while others hold room (of either share), the room goes back
    // and the start waits for them (false); with none, the start fails as
    // any does.
    static bool StartWithRoom(TThreadEx* aWorker) {
        if (!DescriptorFreeForThread() || !aWorker->StartThread()) {
            const TRoomCost runs = RunRoom::Held(TRoomShare::Runs);
            const TRoomCost shortCalls = RunRoom::Held(TRoomShare::ShortCalls);
            if (runs.Threads + shortCalls.Threads > aWorker->FRoom.Threads ||
                runs.Descriptors + shortCalls.Descriptors > aWorker->FRoom.Descriptors) {
                aWorker->GiveRoomBack();
                return false;
            }
            aWorker->FailStart();
        }
        return true;
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::deque<TThreadEx*> FQueue;
    // Workers whose start waits for room, in the order asked: short service
    // calls, and the transfers' runs.
    std::deque<TThreadEx*> FWaitingShortCalls;
    std::deque<TThreadEx*> FWaiting;
    // A starter worker serves the queue (from the Add that made it until it ends).
    bool FWorkerLive = false;
    bool FClosing = false;
};

namespace {

// Every worker meets the window's thread at the completion queue, so the
// order its lock gives is also marked for the thread sanitizer beside the
// lock.  Now and then the sanitizer passes over the window thread's lock
// call while it still checks that thread's accesses, and then reports the
// queue's fields, which are only touched under the lock, as raced.  The
// marks order nothing else: an access outside the lock still shows.
class TQueueLock {
public:
    explicit TQueueLock(std::mutex& aMutex) : FLock(aMutex) { MarkTakenOver(&aMutex); }
    ~TQueueLock() { MarkHandedOver(FLock.mutex()); }
    TQueueLock(const TQueueLock&) = delete;
    TQueueLock& operator=(const TQueueLock&) = delete;

private:
    std::unique_lock<std::mutex> FLock;
};

// Completions reach the main thread through one queue that runs them in
// slices: hundreds of workers that end together (downloads that one list
// save lets go on) would otherwise hold the window for all their handlers
// at once.  Between slices the window handles what the user does.
class TCompletionQueue {
public:
    static TCompletionQueue& Instance() {
        // Never freed: a worker may still end while the process exits.
        static auto* const queue = new TCompletionQueue;
        return *queue;
    }

    // Any thread.  False without an application to run the queue on: the
    // caller posts the completion by itself.
    bool Add(const TThreadEx* aWorker, std::function<void()> aCompletion) {
        QCoreApplication* const app = QCoreApplication::instance();
        if (!app) {
            return false;
        }
        const TQueueLock lock(FMutex);
        FQueue.push_back({aWorker, std::move(aCompletion)});
        if (!FPosted) {
            FPosted = true;
            PostQueuedCall(app, [this] { RunSlice(); });
        }
        return true;
    }

    // Main thread: a completion whose thread is still taking its last
    // steps is queued again a moment later, or at shutdown once every
    // thread is joined, so that it is never left behind.
    void Defer(const TThreadEx* aWorker, int aAfterMs, std::function<void()> aCompletion) {
        bool first = false;
        {
            const TQueueLock lock(FMutex);
            first = FDeferred.empty();
            FDeferred.push_back({aWorker, std::move(aCompletion)});
        }
        if (first) {
            QTimer::singleShot(aAfterMs, QCoreApplication::instance(), [this] { Requeue(); });
        }
    }

    // A worker freed before its completion ran takes it back.
    void Forget(const TThreadEx* aWorker) {
        const TQueueLock lock(FMutex);
        const auto ofWorker = [aWorker](const TEntry& aEntry) { return aEntry.Worker == aWorker; };
        std::erase_if(FQueue, ofWorker);
        std::erase_if(FDeferred, ofWorker);
    }

    // Main thread: every completion queued (at shutdown).
    void RunAll() {
        Requeue();
        while (std::function<void()> completion = Next()) {
            completion();
        }
    }

private:
    struct TEntry {
        const TThreadEx* Worker;
        std::function<void()> Completion;
    };
    static constexpr qint64 cSliceMs = 15;

    void Requeue() {
        std::deque<TEntry> deferred;
        {
            const TQueueLock lock(FMutex);
            deferred.swap(FDeferred);
        }
        for (TEntry& entry : deferred) {
            Add(entry.Worker, std::move(entry.Completion));
        }
    }

    std::function<void()> Next() {
        const TQueueLock lock(FMutex);
        if (FQueue.empty()) {
            return {};
        }
        std::function<void()> completion = std::move(FQueue.front().Completion);
        FQueue.pop_front();
        return completion;
    }

    void RunSlice() {
        QElapsedTimer slice;
        slice.start();
        for (;;) {
            std::function<void()> completion;
            {
                const TQueueLock lock(FMutex);
                if (FQueue.empty()) {
                    FPosted = false;
                    return;
                }
                if (slice.elapsed() >= cSliceMs) {
                    // The rest after the events that came meanwhile.
                    PostQueuedCall(QCoreApplication::instance(), [this] { RunSlice(); });
                    return;
                }
                completion = std::move(FQueue.front().Completion);
                FQueue.pop_front();
            }
            completion();
        }
    }

    std::mutex FMutex;
    std::deque<TEntry> FQueue;
    // Completions of threads still ending, queued again shortly.
    std::deque<TEntry> FDeferred;
    // A slice is posted and will run.
    bool FPosted = false;
};

} // namespace

TThreadEx::TThreadEx(QString name, bool freeOnTerminate)
    : FName(std::move(name)), FFreeOnTerminate(freeOnTerminate), FThread(std::make_unique<Runner>(this)),
      FMainThreadContext(std::make_unique<QObject>()) {
    if (QCoreApplication::instance()) {
        FMainThreadContext->moveToThread(QCoreApplication::instance()->thread());
    }
    // Queued as the thread's last step after its body, not right after the
    // body: the completion waits for the thread to end, and a thread that has
    // not got a processor yet for its last steps (hundreds of runs ending on
    // a busy machine) would keep the window waiting there.
    QObject::connect(
        FThread.get(), &QThread::finished, FThread.get(), [this] { Ended(); }, Qt::DirectConnection);
    std::lock_guard lock(registryMutex);
    liveWorkers.insert(this);
    ++registeredWorkers;
}

TThreadEx::~TThreadEx() {
    {
        std::lock_guard lock(registryMutex);
        liveWorkers.erase(this);
    }
    if (FThread->isRunning()) {
        Terminate();
        FThread->wait();
    }
    GiveRoomBack();
    // After the body: it queues its completion as its last step.
    TCompletionQueue::Instance().Forget(this);
}

void TThreadEx::SetExceptionHandler(TExceptionHandler handler) {
    std::lock_guard lock(handlerMutex);
    exceptionHandler = std::move(handler);
}

void TThreadEx::SetStartedHook(std::function<void()> hook) {
    std::lock_guard lock(startedHookMutex);
    startedHook = std::move(hook);
}

bool TThreadEx::Start() {
    if (DescriptorFreeForThread() && StartThread()) {
        return true;
    }
    FailStart();
    return false;
}

bool TThreadEx::StartThread() {
    FThread->start(QThread::NormalPriority);
    // QThread only warns when the thread cannot be made; it is then neither
    // running nor finished, and no body will ever end it.
    if (FThread->isRunning() || FThread->isFinished()) {
        runStartedHook();
        FStartReturned.store(true); // the last touch: the worker may be freed from here on
        return true;
    }
    return false;
}

void TThreadEx::FailStart() {
    GiveRoomBack();
    FFatalException =
        std::make_exception_ptr(Exception(QStringLiteral("The thread %1 could not be started").arg(FName)));
    FFinished.store(true);
    FStartReturned.store(true);
    PostQueuedCall(FMainThreadContext.get(), [this] { Completed(); });
}

void TThreadEx::StartSoon() {
    TThreadStarter::Instance().Add(this);
}

void TThreadEx::StartSoon(TRoomCost aRoom) {
    FRoom = aRoom;
    TThreadStarter::Instance().Add(this);
}

void TThreadEx::GiveRoomBack() {
    if (FRoomHeld.exchange(false)) {
        RunRoom::Give(FRoom);
    }
}

void TThreadEx::EndUnstarted() {
    Terminate();
    FFinished.store(true, std::memory_order_release);
    FStartReturned.store(true);
    PostQueuedCall(FMainThreadContext.get(), [this] { Completed(); });
}

void TThreadEx::Terminate() {
    {
        std::lock_guard lock(FSleepMutex);
        FTerminated.store(true);
    }
    FSleepWake.notify_all();
}

void TThreadEx::WaitFor() {
    FThread->wait();
    // Pairs with the body's last store: what the body did is ordered before
    // what the waiter does next also for a checker that cannot see inside
    // the thread library's join.
    (void)FFinished.load(std::memory_order_acquire);
}

bool TThreadEx::SleepUnlessTerminated(int ms) {
    std::unique_lock lock(FSleepMutex);
    return !FSleepWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FTerminated.load(); });
}

void TThreadEx::Run() {
    try {
        Execute();
    } catch (...) {
        FFatalException = std::current_exception();
        reportException(FFatalException, FName);
    }
    // Publishes the body's results to Completed, which reads them first.
    // The completion is queued once the thread is on its way out (Ended).
    FFinished.store(true, std::memory_order_release);
}

void TThreadEx::Ended() {
    // The context object lives on the main thread; freeing the worker drops
    // a completion that has not run yet.
    QObject* const context = FMainThreadContext.get();
    if (!TCompletionQueue::Instance().Add(this, [this] { Completed(); })) {
        PostQueuedCall(context, [this] { Completed(); });
    }
}

void TThreadEx::DoTerminate() {
    if (OnTerminate) {
        OnTerminate(this);
    }
}

void TThreadEx::Completed() {
    // Pairs with the body's last store: what it left (its results, its last
    // touches of this object) is ordered before what follows by this, not
    // only by the event queue's own lock.
    (void)FFinished.load(std::memory_order_acquire);
    // The thread takes its last steps (its event loop's pipe closed) after
    // it queued this; on a busy machine it may wait a while for a processor
    // to take them, and the window does not wait with it.
    if (!FThread->wait(QDeadlineTimer(0))) {
        if (QCoreApplication::instance()) {
            TCompletionQueue::Instance().Defer(this, cEndLookMs, [this] { Completed(); });
            return;
        }
        FThread->wait();
    }
    // Its thread, and the thread's event-loop pipe, are gone now.
    GiveRoomBack();
    try {
        DoTerminate();
    } catch (...) {
        reportException(std::current_exception(), FName);
    }
    if (FFreeOnTerminate) {
        FreeWhenStartReturned();
    }
}

void TThreadEx::FreeWhenStartReturned() {
    if (!FStartReturned.load()) {
        // The starter (another worker) is still inside Start; it returns
        // without waiting for anything, so asking again soon is enough.
        QThread::yieldCurrentThread();
        PostQueuedCall(FMainThreadContext.get(), [this] { FreeWhenStartReturned(); });
        return;
    }
    delete this;
}

TAnonymousThread::TAnonymousThread(QString name, std::function<void(TAnonymousThread&)> body)
    : TThreadEx(std::move(name)), FBody(std::move(body)) {}

TAnonymousThread* TAnonymousThread::CreateAndStart(QString name,
                                                   std::function<void(TAnonymousThread&)> body) {
    auto* thread = new TAnonymousThread(std::move(name), std::move(body));
    thread->Start();
    return thread;
}

void TAnonymousThread::Execute() {
    FBody(*this);
}

namespace TWorkerRegistry {

int LiveCount() {
    std::lock_guard lock(registryMutex);
    return static_cast<int>(liveWorkers.size());
}

namespace {

quint64 RegisteredWorkers() {
    std::lock_guard lock(registryMutex);
    return registeredWorkers;
}

// Rounds until no worker is left unjoined: a worker may start another one
// (its sub-workers) while it ends.
void JoinLiveWorkers() {
    std::set<TThreadEx*> joined;
    for (;;) {
        std::vector<TThreadEx*> workers;
        {
            std::lock_guard lock(registryMutex);
            for (TThreadEx* worker : liveWorkers) {
                if (joined.count(worker) == 0) {
                    workers.push_back(worker);
                }
            }
        }
        if (workers.empty()) {
            break;
        }
        for (TThreadEx* worker : workers) {
            worker->Terminate();
        }
        for (TThreadEx* worker : workers) {
            worker->WaitFor();
            joined.insert(worker);
        }
    }
}

} // namespace

void StopAndJoinAll() {
    for (;;) {
        // Starts still queued would otherwise be made after their workers
        // were counted as joined.
        TThreadStarter::Instance().DropQueued();
        JoinLiveWorkers();
        if (!QCoreApplication::instance()) {
            return;
        }
        // Let the queued completion handlers run (and free their workers).
        // One may start a new worker (a list save asked while the last one
        // ran): that one is stopped and joined too before this returns.
        const quint64 before = RegisteredWorkers();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        TCompletionQueue::Instance().RunAll();
        if (RegisteredWorkers() == before) {
            return;
        }
    }
}

} // namespace TWorkerRegistry
