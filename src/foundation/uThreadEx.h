#pragma once

#include "uRunRoom.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// The base of every worker thread.  It runs its body at normal priority,
// catches every exception of the body and hands it to the crash-report
// layer, runs its completion handler on the main thread (queued), and then
// frees itself when FreeOnTerminate is set.  Every live worker is in a
// registry that shutdown stops and joins, so no worker outlives the objects
// it uses.  Make workers on the main thread or in a worker's body (a worker
// ends and completes independently of a starter still inside Start).  An
// owner that frees a worker itself (FreeOnTerminate false) stops it with
// Terminate and WaitFor first: the body may use members of the derived class.
class TThreadEx {
public:
    explicit TThreadEx(QString name, bool freeOnTerminate = true);
    virtual ~TThreadEx();
    TThreadEx(const TThreadEx&) = delete;
    TThreadEx& operator=(const TThreadEx&) = delete;

    // Starts the body.  When the system cannot make the thread (no memory or
    // thread slots left, or no descriptor for its event loop's pipe, whose
    // want would end the program in Qt), returns false and ends the worker as if its body
    // had failed at once: FatalException tells why, and OnTerminate and the
    // freeing run on the main thread as after any body.
    bool Start();
    // Main thread: hands the start to the one starter worker and returns at
    // once, so that a burst of starts never keeps the window waiting on
    // thread creation.  Starts are made in the order asked.  A worker whose
    // start is still queued at shutdown ends unstarted, through its
    // completion (Terminated, no FatalException); a failed start ends as in
    // Start.
    void StartSoon();
    // The same for a worker that holds aRoom of the runs' room while its
    // thread lives (a transfer's run, or a short service call in the
    // reserve of its share): its start waits in the starter, after the
    // starts of the same share asked before it, until that much room is
    // free, and the room is given back once the thread has ended.  A worker
    // asked to stop while it waits ends unstarted, through its completion.
    void StartSoon(TRoomCost aRoom);
    // Asks the body to stop; the body polls Terminated().
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    bool Finished() const { return FFinished.load(); }
    // Blocks until the body has ended.  Never on the main thread while the
    // body may still wait for an answer of the main thread.
    void WaitFor();

    const QString& Name() const { return FName; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    // The exception that ended the body, if one did.
    std::exception_ptr FatalException() const { return FFatalException; }

    // Runs on the main thread after the body has ended, before the worker is freed.
    std::function<void(TThreadEx*)> OnTerminate;

    // Sleeps up to ms milliseconds, waking early when the worker is asked to
    // stop; returns false when it was.
    bool SleepUnlessTerminated(int ms);

    // The crash-report layer's receiver of a body's exception (called on the
    // worker's thread).  Without one, the error is written to stderr.
    using TExceptionHandler = std::function<void(std::exception_ptr, const QString& threadName)>;
    static void SetExceptionHandler(TExceptionHandler handler);

    // Runs in Start right after the system made the thread, on the starting
    // thread.  Lets a test hold a starter there, as the system may when it
    // preempts it; nothing else sets it.
    static void SetStartedHook(std::function<void()> hook);

protected:
    virtual void Execute() = 0;
    // Main thread, after the body: calls OnTerminate.
    virtual void DoTerminate();
    // On the starter's thread, once, when the start has to wait: for room,
    // or for a thread or descriptor the system could not spare.
    virtual void StartWaitsForRoom() {}

private:
    class Runner;
    void Run();
    // On the worker's thread, once its body has ended and the thread is
    // ending: queues Completed.
    void Ended();
    // Main thread: once the thread has ended, frees the room and runs the
    // completion handler; looked at again shortly while it is still ending.
    void Completed();
    static constexpr int cEndLookMs = 1;
    void FreeWhenStartReturned();
    // The starter drops a worker whose start was still queued at shutdown.
    void EndUnstarted();
    // Start's steps: makes the thread (false when the system cannot), and
    // ends the worker as after a failed body.
    bool StartThread();
    void FailStart();
    // Gives back the room the worker holds, once.
    void GiveRoomBack();
    friend class TThreadStarter;

    QString FName;
    bool FFreeOnTerminate;
    std::unique_ptr<Runner> FThread;
    std::unique_ptr<QObject> FMainThreadContext;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    // Set by Start as its last touch of the worker: a worker started from
    // another worker may end and complete before its starter returns, and is
    // freed only after that.
    std::atomic<bool> FStartReturned{false};
    std::exception_ptr FFatalException;
    // The room the start waits for (the starter's), and whether the worker
    // holds it.
    TRoomCost FRoom;
    bool FRoomWaitTold = false;
    std::atomic<bool> FRoomHeld{false};
    std::mutex FSleepMutex;
    std::condition_variable FSleepWake;
};

// A worker whose body is a function (the anonymous threads of the program).
class TAnonymousThread : public TThreadEx {
public:
    TAnonymousThread(QString name, std::function<void(TAnonymousThread&)> body);
    static TAnonymousThread* CreateAndStart(QString name, std::function<void(TAnonymousThread&)> body);

protected:
    void Execute() override;

private:
    std::function<void(TAnonymousThread&)> FBody;
};

// The live workers.
namespace TWorkerRegistry {
int LiveCount();
// Asks every live worker to stop, waits for every body to end, then runs the
// completion handlers that are still due (which free the workers); a worker
// such a handler starts is stopped and joined too.
void StopAndJoinAll();
} // namespace TWorkerRegistry
