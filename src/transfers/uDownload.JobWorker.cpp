/*
 * Runs posted jobs one at a time, in order, on a single thread that is started lazily and ends
 * when asked to stop. All queue and status state lives in TShared, which both TJobWorker and the
 * thread hold through a shared_ptr, so the thread still has it after the owner is gone. Post
 * queues a job and, when no thread is live, starts a new TJobThread. Stop and Wait block on the
 * same condition variable that the thread signals after each job and when it ends.
 */
#include "uDownload.JobWorker.h"

#include "uThreadEx.h"

#include <condition_variable>
#include <deque>
#include <mutex>

// Every field is read and written only under Mutex. Changed is signalled whenever Running, Jobs or
// ThreadLive change.
struct TJobWorker::TShared {
    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    std::deque<std::function<void()>> Jobs; // under Mutex
    bool Running = false;                   // a job runs; under Mutex
    bool ThreadLive = false;                // under Mutex
    bool StopAsked = false;                 // under Mutex
};

namespace {

// How often an idle worker looks whether shutdown asks it to end.
constexpr auto cIdleLook = std::chrono::milliseconds(100);

class TJobThread : public TThreadEx {
public:
    TJobThread(QString aName, std::shared_ptr<TJobWorker::TShared> aShared)
        : TThreadEx(std::move(aName)), FShared(std::move(aShared)) {}

protected:
    void Execute() override {
        TJobWorker::TShared& s = *FShared;
        std::unique_lock lock(s.Mutex);
        for (;;) {
            // StopAsked is looked at only when the queue is empty, so jobs queued before Stop
            // still run before the thread ends.
            if (s.Jobs.empty()) {
                // Shutdown ends an idle worker too.
                if (s.StopAsked || Terminated()) {
                    break;
                }
                // The wait has a timeout because Terminated() is not signalled through Changed, so
                // an idle thread must poll it.
                s.Changed.wait_for(lock, cIdleLook);
                continue;
            }
            std::function<void()> job = std::move(s.Jobs.front());
            s.Jobs.pop_front();
            s.Running = true;
            // The job runs unlocked, so Post, Busy and Wait from other threads are not held up by
            // a long job.
            lock.unlock();
            try {
                job();
            } catch (...) {
                // The lock is released at this point, so Ended takes it again. Clearing the queue
                // and ThreadLive lets Stop and Wait return before the exception goes on to the
                // base.
                Ended(lock);
                throw;
            }
            // The job's captured objects are destroyed before Running turns false, so a Wait that
            // returns sees them released.
            job = nullptr; // what it holds goes here, on the worker
            lock.lock();
            s.Running = false;
            s.Changed.notify_all();
        }
        s.ThreadLive = false;
        s.Changed.notify_all();
    }

private:
    // After a job threw (the base reports it): no job runs any more.
    void Ended(std::unique_lock<std::mutex>& lock) {
        TJobWorker::TShared& s = *FShared;
        lock.lock();
        s.Running = false;
        s.Jobs.clear();
        s.ThreadLive = false;
        s.Changed.notify_all();
        lock.unlock();
    }

    std::shared_ptr<TJobWorker::TShared> FShared;
};

} // namespace

TJobWorker::TJobWorker(QString aName) : FName(std::move(aName)), FShared(std::make_shared<TShared>()) {}

TJobWorker::~TJobWorker() {
    Stop();
}

bool TJobWorker::Post(std::function<void()> aJob) {
    TShared& s = *FShared;
    {
        std::lock_guard lock(s.Mutex);
        s.Jobs.push_back(std::move(aJob));
        // A live thread only needs waking; it takes the job in its loop.
        if (s.ThreadLive) {
            s.Changed.notify_all();
            return true;
        }
        // Marking the thread live before unlocking keeps a concurrent Post from starting a second
        // thread. Clearing StopAsked lets a Post after Stop start a new thread.
        s.ThreadLive = true;
        s.StopAsked = false;
    }
    if ((new TJobThread(FName, FShared))->Start()) {
        return true;
    }
    {
        std::lock_guard lock(s.Mutex);
        // Every queued job is dropped here, including jobs that other callers posted meanwhile.
        s.Jobs.clear();
        s.ThreadLive = false;
    }
    s.Changed.notify_all();
    return false;
}

void TJobWorker::Stop() {
    TShared& s = *FShared;
    std::unique_lock lock(s.Mutex);
    s.StopAsked = true;
    s.Changed.notify_all();
    s.Changed.wait(lock, [&] { return !s.ThreadLive; });
}

bool TJobWorker::Busy() const {
    std::lock_guard lock(FShared->Mutex);
    return FShared->Running || !FShared->Jobs.empty();
}

void TJobWorker::Wait() const {
    TShared& s = *FShared;
    std::unique_lock lock(s.Mutex);
    // Also returns when nothing is running and no thread is left to take the queue.
    s.Changed.wait(lock, [&] { return !s.Running && (s.Jobs.empty() || !s.ThreadLive); });
}
