/*
 * Sends ICMP echo probes for a route tracer and looks up names for it. The factory opens an
 * unprivileged datagram ICMP socket, or a raw one when that is refused, plus an eventfd for
 * waking. A prober owns both and closes them. Each Echo drains stale input, sends one request with
 * the given time-to-live under a new sequence number, then polls the socket and the eventfd in
 * short slices. It stops when a matching echo reply or router report names the answerer, the
 * deadline passes or the prober is cancelled. A raw socket is matched on whole IP packets; a
 * datagram socket is matched on its payloads and its error queue.
 */
#include "uIcmpProbe.h"

#include <QRandomGenerator>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

using TSteadyClock = std::chrono::steady_clock;

// A probe's wait is cut into slices so that the stop check is asked often.
constexpr int kStopCheckSliceMs = 100;
// Type, code, checksum, identifier and sequence: the whole request we send, and the part a router
// quotes back.
constexpr size_t kEchoHeaderSize = 8;

QString SystemMessage(int aErrno) {
    return QString::fromLocal8Bit(std::strerror(aErrno));
}

// Sums big-endian 16-bit words and returns the ones' complement. For 08 00 00 00 12 34 00 01 the
// words sum to 0x1A35 and the result is 0xE5CA.
quint16 InternetChecksum(const unsigned char* aData, size_t aSize) {
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < aSize; i += 2) {
        sum += (quint32(aData[i]) << 8) | aData[i + 1];
    }
    // An odd last byte counts as the high byte of a word padded with zero.
    if (aSize % 2 != 0) {
        sum += quint32(aData[aSize - 1]) << 8;
    }
    // Carries are folded back in until none is left: 0x12345 becomes 0x2345 + 1 = 0x2346.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return quint16(~sum);
}

quint16 ReadBig16(const unsigned char* aData) {
    return quint16((aData[0] << 8) | aData[1]);
}

quint32 ReadBig32(const unsigned char* aData) {
    return (quint32(aData[0]) << 24) | (quint32(aData[1]) << 16) | (quint32(aData[2]) << 8) | aData[3];
}

sockaddr_in SocketAddress(quint32 aAddress) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(aAddress);
    return address;
}

// The echo request we send and expect back (in an answer or inside a
// router's report).
struct TProbeId {
    // Host order, as are all addresses read from packets here through ReadBig32 or ntohl.
    quint32 Destination = 0;
    quint16 Identifier = 0;
    quint16 Sequence = 0;
    // The datagram socket's identifier is the kernel's, which also routes
    // only our own answers to the socket.
    bool CheckIdentifier = true;

    // True only for an echo header of aType with code 0 and our sequence. The identifier is
    // compared only when CheckIdentifier is set, and fewer than eight bytes never match.
    bool MatchesEcho(const unsigned char* aIcmp, size_t aSize, quint8 aType) const {
        return aSize >= kEchoHeaderSize && aIcmp[0] == aType && aIcmp[1] == 0 &&
               (!CheckIdentifier || ReadBig16(aIcmp + 4) == Identifier) && ReadBig16(aIcmp + 6) == Sequence;
    }
};

// A raw socket hands over whole IP packets: our echo reply, or a router's
// time-exceeded or unreachable report quoting our request's IP header and
// first eight bytes.
std::optional<quint32> RawAnswerer(const unsigned char* aPacket, size_t aSize, const TProbeId& aProbe) {
    if (aSize < sizeof(iphdr)) {
        return std::nullopt;
    }
    // The low nibble of the first byte counts 32-bit words: 0x45 gives 5 words, so 20 bytes. The
    // check below also requires eight ICMP bytes after the header.
    const size_t headerSize = size_t(aPacket[0] & 0x0F) * 4;
    if (headerSize < sizeof(iphdr) || aSize < headerSize + kEchoHeaderSize) {
        return std::nullopt;
    }
    // Bytes 12 to 15 of an IPv4 header are its source: the host or router that answered.
    const quint32 sender = ReadBig32(aPacket + 12);
    const unsigned char* icmp = aPacket + headerSize;
    const size_t icmpSize = aSize - headerSize;
    // An echo reply counts only from the destination itself, because the raw socket also sees
    // replies meant for others.
    if (icmp[0] == ICMP_ECHOREPLY) {
        if (sender == aProbe.Destination && aProbe.MatchesEcho(icmp, icmpSize, ICMP_ECHOREPLY)) {
            return sender;
        }
        return std::nullopt;
    }
    if (icmp[0] != ICMP_TIME_EXCEEDED && icmp[0] != ICMP_DEST_UNREACH) {
        return std::nullopt;
    }
    // The report's own eight-byte header is skipped. After it comes the quoted IP header of our
    // request, whose length is read from its first byte as above.
    const unsigned char* quoted = icmp + kEchoHeaderSize;
    const size_t quotedSize = icmpSize - kEchoHeaderSize;
    if (quotedSize < sizeof(iphdr)) {
        return std::nullopt;
    }
    const size_t quotedHeaderSize = size_t(quoted[0] & 0x0F) * 4;
    if (quotedHeaderSize < sizeof(iphdr) || quotedSize < quotedHeaderSize + kEchoHeaderSize ||
        quoted[9] != IPPROTO_ICMP || ReadBig32(quoted + 16) != aProbe.Destination) {
        return std::nullopt;
    }
    if (!aProbe.MatchesEcho(quoted + quotedHeaderSize, quotedSize - quotedHeaderSize, ICMP_ECHO)) {
        return std::nullopt;
    }
    return sender;
}

class TSocketProber : public TIcmpProber {
public:
    // The identifier is random for each prober, so two probers on raw sockets seldom take each
    // other's answers.
    TSocketProber(int aSocket, int aWake, bool aDatagram)
        : FSocket(aSocket), FWake(aWake), FDatagram(aDatagram),
          FIdentifier(quint16(QRandomGenerator::global()->generate())) {}
    ~TSocketProber() override {
        ::close(FSocket);
        ::close(FWake);
    }

    TIcmpReply Echo(quint32 aDestination, int aTtl, int aTimeoutMs) override;

    // Sets the flag first, then adds one to the eventfd counter. That makes the eventfd's poll
    // entry readable and cuts the current wait short. If the write fails, the flag still ends the
    // wait within one slice.
    void Cancel() override {
        FCancelled.store(true);
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(FWake, &one, sizeof(one));
    }

private:
    // Latches: once the stop check says true the flag stays set, so every later Echo returns
    // unanswered at once, as after Cancel.
    bool Cancelled() {
        if (!FCancelled.load() && StopAsked()) {
            FCancelled.store(true);
        }
        return FCancelled.load();
    }
    bool Send(const TProbeId& aProbe, int aTtl);
    // Reads what the socket holds; the answerer when one is about our probe.
    std::optional<quint32> ReadPending(const TProbeId& aProbe);
    std::optional<quint32> ReadErrorQueue(const TProbeId& aProbe);
    std::optional<quint32> ReadData(const TProbeId& aProbe);

    int FSocket;
    int FWake;
    bool FDatagram;
    quint16 FIdentifier;
    quint16 FSequence = 0;
    std::atomic<bool> FCancelled{false};
};

TIcmpReply TSocketProber::Echo(quint32 aDestination, int aTtl, int aTimeoutMs) {
    if (Cancelled()) {
        return {};
    }
    // Each probe takes the next sequence number, wrapping from 65535 to 0. The identifier is
    // checked only on a raw socket.
    TProbeId probe{aDestination, FIdentifier, ++FSequence, !FDatagram};
    // Clears late answers to earlier probes (this one is not sent yet) and
    // a socket error they left behind.
    ReadPending(probe);
    const auto start = TSteadyClock::now();
    // A negative time-out counts as zero: the request is still sent, and the loop then returns
    // unanswered at once.
    const auto deadline = start + std::chrono::milliseconds(std::max(aTimeoutMs, 0));
    if (!Send(probe, aTtl)) {
        return {};
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSteadyClock::now()).count();
        if (left <= 0 || Cancelled()) {
            return {};
        }
        pollfd waits[2] = {{FSocket, POLLIN, 0}, {FWake, POLLIN, 0}};
        // Waits one slice at most: with 250 ms left it waits 100 ms, with 40 ms left only 40 ms.
        // This way the stop check runs at least every 100 ms.
        const int ready = ::poll(waits, 2, int(std::min<qint64>(left, kStopCheckSliceMs)));
        // An interrupted poll goes round again; any other poll failure ends the probe unanswered.
        if (ready < 0 && errno != EINTR) {
            return {};
        }
        if (Cancelled()) {
            return {};
        }
        // Only the socket's readiness leads to reading. Input that does not match this probe is
        // consumed, and the wait resumes until the deadline.
        if (ready > 0 && waits[0].revents != 0) {
            if (const auto answerer = ReadPending(probe)) {
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(TSteadyClock::now() - start);
                // The round trip is counted from just before the send.
                return {true, *answerer, int(elapsed.count())};
            }
        }
    }
}

bool TSocketProber::Send(const TProbeId& aProbe, int aTtl) {
    const int ttl = aTtl;
    // The time-to-live is set on the socket before every send, so it applies to this request and
    // stays until the next one.
    if (::setsockopt(FSocket, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) != 0) {
        return false;
    }
    // Type echo request, code 0, and a checksum field that must be zero while the checksum over
    // the eight bytes is computed.
    unsigned char request[kEchoHeaderSize] = {ICMP_ECHO, 0, 0, 0};
    request[4] = quint8(aProbe.Identifier >> 8);
    request[5] = quint8(aProbe.Identifier);
    request[6] = quint8(aProbe.Sequence >> 8);
    request[7] = quint8(aProbe.Sequence);
    const quint16 checksum = InternetChecksum(request, sizeof(request));
    request[2] = quint8(checksum >> 8);
    request[3] = quint8(checksum);
    const sockaddr_in to = SocketAddress(aProbe.Destination);
    ssize_t sent;
    do {
        sent = ::sendto(FSocket, request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof(to));
    } while (sent < 0 && errno == EINTR);
    // A short send fails like any error other than an interruption.
    return sent == ssize_t(sizeof(request));
}

// Drains both sources on every call, even after a match, so nothing stale is left for the next
// probe. The error queue's answer wins when both have one.
std::optional<quint32> TSocketProber::ReadPending(const TProbeId& aProbe) {
    std::optional<quint32> answerer;
    if (FDatagram) {
        answerer = ReadErrorQueue(aProbe);
    }
    if (const auto fromData = ReadData(aProbe); fromData && !answerer) {
        answerer = fromData;
    }
    return answerer;
}

// A datagram socket receives routers' reports on its error queue (IP_RECVERR):
// the reporting router, and our request's ICMP header as the payload.
std::optional<quint32> TSocketProber::ReadErrorQueue(const TProbeId& aProbe) {
    std::optional<quint32> answerer;
    for (;;) {
        // 64 bytes hold the eight-byte echo header that is matched.
        unsigned char quoted[64];
        alignas(cmsghdr) unsigned char control[512];
        sockaddr_in target{};
        iovec part{quoted, sizeof(quoted)};
        msghdr message{};
        message.msg_name = &target;
        message.msg_namelen = sizeof(target);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        // Non-blocking: once the queue is empty, or on any error other than an interruption, the
        // drain ends with whatever was found.
        const ssize_t size = ::recvmsg(FSocket, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (size < 0) {
            if (errno == EINTR) {
                continue;
            }
            return answerer;
        }
        // msg_name holds the address our request went to, which must be the destination. Entries
        // after the first match are still read, only to empty the queue.
        if (answerer || ntohl(target.sin_addr.s_addr) != aProbe.Destination ||
            !aProbe.MatchesEcho(quoted, size_t(size), ICMP_ECHO)) {
            continue;
        }
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level != SOL_IP || item->cmsg_type != IP_RECVERR) {
                continue;
            }
            const auto* report = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(item));
            // Only ICMP-originated time-exceeded or unreachable reports count; other queued errors
            // are consumed and skipped.
            if (report->ee_origin != SO_EE_ORIGIN_ICMP ||
                (report->ee_type != ICMP_TIME_EXCEEDED && report->ee_type != ICMP_DEST_UNREACH)) {
                continue;
            }
            // The offender address stored after the extended error is the router that sent the
            // report.
            const auto* router = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(report));
            if (router->sin_family == AF_INET) {
                answerer = ntohl(router->sin_addr.s_addr);
            }
        }
    }
}

std::optional<quint32> TSocketProber::ReadData(const TProbeId& aProbe) {
    std::optional<quint32> answerer;
    // A raw socket sees every ICMP packet of the host; a bounded number of
    // reads per wake-up keeps a flood from holding the probe.
    for (int read = 0; read < 256; ++read) {
        unsigned char packet[1500];
        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        const ssize_t size = ::recvfrom(FSocket, packet, sizeof(packet), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0) {
            // A pending socket error is reported (and cleared) by one read.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return answerer;
            }
            // Any other failure is retried and counts toward the 256 reads.
            continue;
        }
        // After a match the rest is read and dropped, so it cannot answer the next probe.
        if (answerer) {
            continue;
        }
        if (FDatagram) {
            const quint32 sender = ntohl(from.sin_addr.s_addr);
            if (sender == aProbe.Destination && aProbe.MatchesEcho(packet, size_t(size), ICMP_ECHOREPLY)) {
                answerer = sender;
            }
        } else {
            // A packet that matches nothing yields nullopt, which leaves answerer empty for the
            // next packet.
            answerer = RawAnswerer(packet, size_t(size), aProbe);
        }
    }
    return answerer;
}

} // namespace

std::unique_ptr<TIcmpProber> CreateIcmpProber(QString& aError) {
    bool datagram = true;
    int icmpSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (icmpSocket < 0) {
        // The first attempt's errno is overwritten by the second, so the message tells why the raw
        // socket failed.
        datagram = false;
        icmpSocket = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (icmpSocket < 0) {
        const int error = errno;
        aError = SystemMessage(error) +
                 QStringLiteral(" (no ICMP socket: this group is outside net.ipv4.ping_group_range "
                                "and the program may not open raw sockets)");
        return nullptr;
    }
    const int on = 1;
    // Without IP_RECVERR a datagram socket receives no router reports on its error queue, so the
    // prober is not made.
    if (datagram && ::setsockopt(icmpSocket, SOL_IP, IP_RECVERR, &on, sizeof(on)) != 0) {
        aError = SystemMessage(errno);
        ::close(icmpSocket);
        return nullptr;
    }
    // The counter starts at zero; only Cancel's write makes it readable.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        aError = SystemMessage(errno);
        ::close(icmpSocket);
        return nullptr;
    }
    // Emptied on success, so a message from an earlier failed call does not linger.
    aError.clear();
    return std::make_unique<TSocketProber>(icmpSocket, wake, datagram);
}

namespace IcmpNames {

bool ResolveHost(const QString& aHost, quint32& aAddress, QString& aError) {
    // A name with non-ASCII letters is turned into its ASCII form; when toAce yields nothing, the
    // name is passed on as UTF-8.
    QByteArray name = QUrl::toAce(aHost);
    if (name.isEmpty()) {
        name = aHost.toUtf8();
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // The socket-type hint keeps one result per address instead of one per socket type.
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (status != 0 || !found) {
        // EAI_SYSTEM means the reason is in errno; every other code has its own text.
        aError = status == EAI_SYSTEM ? SystemMessage(errno) : QString::fromLocal8Bit(::gai_strerror(status));
        return false;
    }
    // Only the first result is used, turned to host order before the list is freed.
    aAddress = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    aError.clear();
    return true;
}

QString ReverseName(quint32 aAddress) {
    const sockaddr_in address = SocketAddress(aAddress);
    char name[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof(address), name, sizeof(name),
                      nullptr, 0, NI_NAMEREQD) != 0) {
        return {};
    }
    return QString::fromUtf8(name);
}

QString Dotted(quint32 aAddress) {
    // Each arg fills the lowest marker left, from the high byte down: 0x0A000001 gives 10.0.0.1.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(aAddress >> 24)
        .arg((aAddress >> 16) & 0xFF)
        .arg((aAddress >> 8) & 0xFF)
        .arg(aAddress & 0xFF);
}

} // namespace IcmpNames
