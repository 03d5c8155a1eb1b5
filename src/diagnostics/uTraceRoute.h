#pragma once

#include "uIcmpProbe.h"
#include "uThreadEx.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// Receives each line of a trace; runs on the main thread.
using ProcTraceLogCallBack = std::function<void(const QString& aLine)>;

// Traces the route to one host, hop by hop, with ICMP echo requests of
// growing time-to-live, and hands each step to FLogCallBack as a short text
// line ("TTL=3", "    TIME=12", "    HOSTIP=192.0.2.1", "    DONE" ...).
// Set the fields, the handler and OnTerminate, then Start.
class TTraceThread : public TThreadEx {
public:
    explicit TTraceThread(bool aCreateSuspended = true, bool aFreeOnTerminate = true);
    ~TTraceThread() override;

    QString FDestAddress;
    quint16 FMaxHops = 30;
    bool FResolveHostName = true;
    quint16 FIcmpTimeOut = 5000;
    ProcTraceLogCallBack FLogCallBack;

    // Asks the trace to stop after the current probe, waking a probe that
    // waits for its answer.  (The base's Terminate reaches the waiting probe
    // too, a moment later.)
    void Terminate();

    // Tests: the prober, the name lookups and the millisecond clock of every
    // tracer started afterwards; an empty function restores the system's.
    using TProberFactory = std::function<std::unique_ptr<TIcmpProber>(QString& aError)>;
    using TResolver = std::function<bool(const QString& aHost, quint32& aAddress, QString& aError)>;
    using TReverseResolver = std::function<QString(quint32 aAddress)>;
    using TClock = std::function<qint64()>;
    static void SetProberFactory(TProberFactory aFactory);
    static void SetResolver(TResolver aResolver);
    static void SetReverseResolver(TReverseResolver aResolver);
    static void SetClock(TClock aClock);

protected:
    void Execute() override;

private:
    void Log(const QString& aLine);
    void HandOver(const QString& aLine);

    QString FLogString;
    quint32 DestAddr = 0;
    std::mutex FHandleMutex; // guards TraceHandle against Terminate from the main thread
    std::unique_ptr<TIcmpProber> TraceHandle;
    std::unique_ptr<QObject> FMainThread; // the handler's lines are queued to it
};
