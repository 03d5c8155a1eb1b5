#pragma once

// The detection of a hung main thread: a timer of the event loop feeds the
// watchdog; when it has not been fed for the time-out, the watchdog thread
// reports a freeze once (again only after the loop was fed meanwhile).  Off
// while a debugger is attached, whose breakpoints stop the loop.

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QTimer;

class TFreezeWatchdog {
public:
    // Milliseconds of a steady clock; tests give their own.
    using TClock = std::function<qint64()>;
    // Called on the watchdog thread when the loop was not fed for aTimeoutMs.
    using TOnFreeze = std::function<void()>;

    TFreezeWatchdog(qint64 aTimeoutMs, TOnFreeze aOnFreeze, TClock aClock = {}, int aCheckIntervalMs = 500);
    ~TFreezeWatchdog();
    TFreezeWatchdog(const TFreezeWatchdog&) = delete;
    TFreezeWatchdog& operator=(const TFreezeWatchdog&) = delete;

    // The event loop answered (any thread; the main thread's timer calls it).
    void Feed();
    // Checks once now (the watchdog thread does this every interval).
    void Check();
    int FreezesReported() const { return FReported.load(); }

private:
    void Run();
    qint64 Now() const;

    const qint64 FTimeoutMs;
    const TOnFreeze FOnFreeze;
    const TClock FClock;
    const int FCheckIntervalMs;
    std::atomic<qint64> FLastFed;
    std::atomic<bool> FFrozen{false};
    std::atomic<int> FReported{0};
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};

// Whether a debugger (any tracer) is attached to this process.
bool DebuggerAttached();

// Starts the detection for the main thread with the reporter's time-out (a
// timer on the main thread feeds it); stops a running one first.  Nothing
// while a debugger is attached.  Main thread.
void RestartFreezeDetection();
void StopFreezeDetection();
