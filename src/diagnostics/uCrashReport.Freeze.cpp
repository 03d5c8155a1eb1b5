/*
 * Watches for a hung main thread. A watchdog thread checks a last-fed time every interval, and a
 * one-second QTimer on the main thread's event loop feeds it. When the feeds stop for the
 * time-out, the watchdog reports a freeze through ReportFailure. The feed timer holds a raw
 * pointer to the watchdog, so the timer is always destroyed before the watchdog.
 */
#include "uCrashReport.Freeze.h"

#include "uCrashReport.Capture.h"
#include "uCrashReport.Environment.h"
#include "uCrashReport.Texts.h"
#include "uCrashReport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <memory>

namespace {

// Milliseconds since the first call; call_once starts the shared timer only once, even when
// threads race.
qint64 SteadyMs() {
    static QElapsedTimer timer;
    static std::once_flag started;
    std::call_once(started, [] { timer.start(); });
    return timer.elapsed();
}

struct TMainThreadDetection {
    std::unique_ptr<TFreezeWatchdog> Watchdog;
    std::unique_ptr<QTimer> FeedTimer;
};
TMainThreadDetection& detection() {
    static TMainThreadDetection value;
    return value;
}

} // namespace

// FClock is declared before FLastFed, so Now() can use it here. The thread starts in the body,
// after every member is set.
TFreezeWatchdog::TFreezeWatchdog(qint64 aTimeoutMs, TOnFreeze aOnFreeze, TClock aClock, int aCheckIntervalMs)
    : FTimeoutMs(aTimeoutMs), FOnFreeze(std::move(aOnFreeze)), FClock(std::move(aClock)),
      FCheckIntervalMs(aCheckIntervalMs), FLastFed(Now()) {
    FThread = std::thread([this] { Run(); });
}

TFreezeWatchdog::~TFreezeWatchdog() {
    {
        // FStop is set under the mutex so the waiting thread cannot miss the wake-up. The join
        // then waits for the check that is running, if any.
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

qint64 TFreezeWatchdog::Now() const {
    return FClock ? FClock() : SteadyMs();
}

void TFreezeWatchdog::Feed() {
    FLastFed.store(Now());
    // Clearing the flag lets the next hang be reported again.
    FFrozen.store(false);
}

void TFreezeWatchdog::Check() {
    // With a 10000 ms time-out, last fed at 5000 and now 15000, the difference is not below the
    // limit, so a report follows.
    if (FFrozen.load() || Now() - FLastFed.load() < FTimeoutMs) {
        return;
    }
    // One report per hang.
    if (!FFrozen.exchange(true)) {
        ++FReported;
        if (FOnFreeze) {
            FOnFreeze();
        }
    }
}

void TFreezeWatchdog::Run() {
    std::unique_lock lock(FMutex);
    // Loops until FStop; the mutex is released during Check, so the destructor is not blocked by a
    // slow report.
    while (!FWake.wait_for(lock, std::chrono::milliseconds(FCheckIntervalMs), [this] { return FStop; })) {
        lock.unlock();
        Check();
        lock.lock();
    }
}

bool DebuggerAttached() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("TracerPid:")) {
            // mid(10) skips "TracerPid:"; a nonzero tracer pid means something is tracing the
            // process.
            return line.mid(10).trimmed().toLongLong() != 0;
        }
    }
    return false;
}

void StopFreezeDetection() {
    // The timer goes first, because its slot uses the raw watchdog pointer.
    detection().FeedTimer.reset();
    detection().Watchdog.reset();
}

void RestartFreezeDetection() {
    StopFreezeDetection();
    QCoreApplication* application = QCoreApplication::instance();
    const int timeout = CrashReportOptions().FreezeTimeout;
    if (!application || timeout <= 0 || DebuggerAttached()) {
        return;
    }
    // The time-out setting is in seconds: 30 gives 30000 ms. The callback runs on the watchdog
    // thread.
    detection().Watchdog = std::make_unique<TFreezeWatchdog>(static_cast<qint64>(timeout) * 1000, [timeout] {
        // A debugger attached later stops the loop at its breakpoints.
        if (DebuggerAttached()) {
            return;
        }
        ReportFailure(TCrashReportKind::crkFreeze, QStringLiteral("EFrozenApplication"),
                      CrashText(QStringLiteral("mtException_AntiFreeze")) +
                          QStringLiteral(" (%1 s)").arg(timeout),
                      QStringLiteral("Main"));
    });
    detection().FeedTimer = std::make_unique<QTimer>();
    detection().FeedTimer->setInterval(1000);
    TFreezeWatchdog* watchdog = detection().Watchdog.get();
    // The slot runs on the main thread's event loop, so while that loop hangs no feeds arrive; it
    // also refreshes the download counts.
    QObject::connect(detection().FeedTimer.get(), &QTimer::timeout, [watchdog] {
        watchdog->Feed();
        RefreshTransferCountsSnapshot();
    });
    detection().FeedTimer->start();
}
