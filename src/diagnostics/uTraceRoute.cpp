#include "uTraceRoute.h"

#include "uQueuedCall.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <optional>

namespace {

// The probes of one hop.
constexpr int kProbesPerHop = 3;
// A worker waits for the main thread in slices, looking at its stop flag.
constexpr auto kHandOverSlice = std::chrono::milliseconds(100);

struct TTraceSeams {
    TTraceThread::TProberFactory ProberFactory;
    TTraceThread::TResolver Resolver;
    TTraceThread::TReverseResolver ReverseResolver;
    TTraceThread::TClock Clock;
};

std::mutex seamsMutex;
TTraceSeams seams;

qint64 SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The set seams, the system's where none is set.
TTraceSeams CurrentSeams() {
    TTraceSeams current;
    {
        std::lock_guard lock(seamsMutex);
        current = seams;
    }
    if (!current.ProberFactory) {
        current.ProberFactory = CreateIcmpProber;
    }
    if (!current.Resolver) {
        current.Resolver = IcmpNames::ResolveHost;
    }
    if (!current.ReverseResolver) {
        current.ReverseResolver = IcmpNames::ReverseName;
    }
    if (!current.Clock) {
        current.Clock = SteadyMilliseconds;
    }
    return current;
}

// One line on its way to the main thread.
struct TLineDelivery {
    std::mutex Mutex;
    std::condition_variable Delivered;
    bool Done = false;
};

} // namespace

TTraceThread::TTraceThread(bool aCreateSuspended, bool aFreeOnTerminate)
    : TThreadEx(QStringLiteral("TTraceThread"), aFreeOnTerminate), FMainThread(std::make_unique<QObject>()) {
    if (QCoreApplication::instance()) {
        FMainThread->moveToThread(QCoreApplication::instance()->thread());
    }
    if (!aCreateSuspended) {
        Start();
    }
}

// An owner that frees a tracer it did not stop would pull the prober and
// the fields from under a running trace.
TTraceThread::~TTraceThread() {
    Terminate();
    WaitFor();
}

void TTraceThread::Terminate() {
    TThreadEx::Terminate();
    std::lock_guard lock(FHandleMutex);
    if (TraceHandle) {
        TraceHandle->Cancel();
    }
}

void TTraceThread::SetProberFactory(TProberFactory aFactory) {
    std::lock_guard lock(seamsMutex);
    seams.ProberFactory = std::move(aFactory);
}

void TTraceThread::SetResolver(TResolver aResolver) {
    std::lock_guard lock(seamsMutex);
    seams.Resolver = std::move(aResolver);
}

void TTraceThread::SetReverseResolver(TReverseResolver aResolver) {
    std::lock_guard lock(seamsMutex);
    seams.ReverseResolver = std::move(aResolver);
}

void TTraceThread::SetClock(TClock aClock) {
    std::lock_guard lock(seamsMutex);
    seams.Clock = std::move(aClock);
}

void TTraceThread::Execute() {
    const TTraceSeams system = CurrentSeams();
    QString error;
    if (!system.Resolver(FDestAddress, DestAddr, error)) {
        Log(QStringLiteral("ERR=") + error);
        return;
    }
    std::unique_ptr<TIcmpProber> prober = system.ProberFactory(error);
    if (!prober) {
        Log(QStringLiteral("ERR=") + error);
        return;
    }
    // The base's Terminate only sets the flag; the prober asks it while it waits.
    prober->SetStopCheck([this] { return Terminated(); });
    {
        std::lock_guard lock(FHandleMutex);
        TraceHandle = std::move(prober);
    }
    if (FLogCallBack) {
        Log(QStringLiteral("TRACING_ADR=%1=%2").arg(FDestAddress, IcmpNames::Dotted(DestAddr)));
        Log(QStringLiteral("MAX_HOPS=%1").arg(FMaxHops));
    }

    int ttl = 0;
    std::optional<quint32> lastAnswer;
    while (lastAnswer != DestAddr && ttl < FMaxHops && !Terminated()) {
        ++ttl;
        std::optional<quint32> lastAnswering;
        for (int probe = 0; probe < kProbesPerHop; ++probe) {
            if (probe == 0) {
                Log(QStringLiteral("TTL=%1").arg(ttl));
            }
            const qint64 sent = system.Clock();
            const TIcmpReply reply = TraceHandle->Echo(DestAddr, ttl, FIcmpTimeOut);
            const qint64 elapsed = std::max<qint64>(system.Clock() - sent, 0);
            // The hop's last probe decides whether the destination was reached.
            lastAnswer = reply.Answered ? std::optional<quint32>(reply.Address) : std::nullopt;
            if (reply.Answered) {
                lastAnswering = reply.Address;
                Log(QStringLiteral("TIME=%1").arg(elapsed));
            } else {
                Log(QStringLiteral("TIME=*"));
            }
            if (Terminated()) {
                break;
            }
        }
        if (!lastAnswering) {
            Log(QStringLiteral("TIMEOUT"));
            continue;
        }
        Log(QStringLiteral("HOSTIP=") + IcmpNames::Dotted(*lastAnswering));
        if (FResolveHostName) {
            const QString name = system.ReverseResolver(*lastAnswering);
            if (!name.isEmpty()) {
                Log(QStringLiteral("HOSTNAME=") + name);
            }
        }
    }

    {
        std::lock_guard lock(FHandleMutex);
        TraceHandle.reset();
    }
    Log(QStringLiteral("DONE"));
}

void TTraceThread::Log(const QString& aLine) {
    FLogString = aLine;
    if (FLogCallBack) {
        HandOver(FLogString.startsWith(QLatin1String("TTL")) ? FLogString
                                                             : QStringLiteral("    ") + FLogString);
    }
}

// The handler runs on the main thread and the trace waits for it, so lines
// reach it at the pace of the trace.  A stop ends the waiting: the rest of the
// lines are only queued, still in order and before the completion handler.
void TTraceThread::HandOver(const QString& aLine) {
    auto delivery = std::make_shared<TLineDelivery>();
    PostQueuedCall(FMainThread.get(), [handler = FLogCallBack, aLine, delivery] {
        handler(aLine);
        // Woken under the lock: the trace cannot see Done and drop the
        // delivery before this side has let go of it.
        std::lock_guard lock(delivery->Mutex);
        delivery->Done = true;
        delivery->Delivered.notify_all();
    });
    std::unique_lock lock(delivery->Mutex);
    while (!delivery->Done && !Terminated()) {
        delivery->Delivered.wait_for(lock, kHandOverSlice);
    }
}
