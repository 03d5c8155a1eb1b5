#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// One ICMP echo probe's outcome.  An answer is an echo reply of the
// destination or a router's time-exceeded or destination-unreachable report
// about our probe; Address is whoever sent it.
struct TIcmpReply {
    bool Answered = false;
    quint32 Address = 0; // IPv4, host order
    int RoundTripMs = 0;
};

// Sends ICMP echo requests with a chosen time-to-live and waits for the
// answer to each.  One prober serves one thread; Cancel may be called from
// any thread.
class TIcmpProber {
public:
    virtual ~TIcmpProber() = default;
    // Blocks until our probe is answered, the time-out passes or the prober
    // is cancelled (then it returns unanswered at once, now and later).
    virtual TIcmpReply Echo(quint32 aDestination, int aTtl, int aTimeoutMs) = 0;
    virtual void Cancel() = 0;
    // Asked a few times a second while a probe waits; true cancels the
    // prober as Cancel does.  Lets a worker's stop flag reach the wait.
    void SetStopCheck(std::function<bool()> aStopCheck) { FStopCheck = std::move(aStopCheck); }

protected:
    bool StopAsked() const { return FStopCheck && FStopCheck(); }

private:
    std::function<bool()> FStopCheck;
};

// A prober over the unprivileged ICMP datagram socket when the system allows
// it (net.ipv4.ping_group_range), else over a raw socket when the process
// may open one; null with the system's message in aError otherwise.
std::unique_ptr<TIcmpProber> CreateIcmpProber(QString& aError);

// Name lookups of the route tracer, through the system resolver (IPv4).
namespace IcmpNames {
// The first IPv4 address of aHost (a name or a dotted address); false with
// the resolver's message in aError when there is none.
bool ResolveHost(const QString& aHost, quint32& aAddress, QString& aError);
// The name registered for aAddress; empty when there is none.
QString ReverseName(quint32 aAddress);
// "192.0.2.1" for 0xC0000201.
QString Dotted(quint32 aAddress);
} // namespace IcmpNames
