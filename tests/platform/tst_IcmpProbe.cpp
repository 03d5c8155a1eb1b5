// The ICMP prober over both socket kinds, on the loopback of a network
// namespace of the test's own (so the namespace's settings can be changed):
// net.ipv4.ping_group_range opens or closes the datagram socket (closed, the
// prober falls back to a raw socket) and net.ipv4.icmp_echo_ignore_all makes
// the destination silent.  Routers and time-exceeded reports are in the
// route tracer's test.

#include "uIcmpProbe.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const quint32 cLoopback = 0x7F000001;

bool WriteSetting(const QString& aPath, const QByteArray& aValue) {
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly) && file.write(aValue + '\n') == aValue.size() + 1;
}

bool BringLoopbackUp() {
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    ::close(control);
    return up;
}

// Whether this machine's hosts file names 127.0.0.1 "localhost" (a minimal
// system may have no hosts file at all).
bool HostsFileNamesLocalhost() {
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::ReadOnly)) {
        return false;
    }
    while (!hosts.atEnd()) {
        const QList<QByteArray> fields = hosts.readLine().split('#').first().simplified().split(' ');
        if (fields.size() > 1 && fields.first() == "127.0.0.1" && fields.contains("localhost")) {
            return true;
        }
    }
    return false;
}

} // namespace

class tst_IcmpProbe : public QObject {
    Q_OBJECT

private:
    QString FNoNamespace;

    // The socket kind for this row, and a silent or answering loopback.
    bool Prepare(bool aDatagram, bool aSilent) {
        return WriteSetting("/proc/sys/net/ipv4/ping_group_range", aDatagram ? "0 2147483647" : "1 0") &&
               WriteSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", aSilent ? "1" : "0");
    }

    // A prober of the row's socket kind; null when the test is skipped or failed.
    std::unique_ptr<TIcmpProber> ProberFor(bool aDatagram, bool aSilent) {
        if (!FNoNamespace.isEmpty()) {
            QTest::qSkip(qPrintable(FNoNamespace), __FILE__, __LINE__);
            return nullptr;
        }
        if (!Prepare(aDatagram, aSilent)) {
            QTest::qFail("the namespace's settings cannot be written", __FILE__, __LINE__);
            return nullptr;
        }
        QString error;
        auto prober = CreateIcmpProber(error);
        if (!prober) {
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        }
        return prober;
    }

private slots:
    void initTestCase() {
        // Only this (main) thread moves, and the threads it starts later.
        if (::geteuid() != 0) {
            FNoNamespace = QStringLiteral("a network namespace of the test's own needs root");
        } else if (::unshare(CLONE_NEWNET) != 0) {
            FNoNamespace =
                QStringLiteral("network namespaces cannot be made here: ") + qt_error_string(errno);
        } else if (!BringLoopbackUp()) {
            FNoNamespace = QStringLiteral("the namespace's loopback cannot be brought up");
        }
    }

    void echo_data() {
        QTest::addColumn<bool>("datagram");
        QTest::addColumn<bool>("silent");
        QTest::newRow("datagram socket, answered") << true << false;
        QTest::newRow("raw socket, answered") << false << false;
        QTest::newRow("datagram socket, destination ignores echo requests") << true << true;
        QTest::newRow("raw socket, destination ignores echo requests") << false << true;
    }
    void echo() {
        QFETCH(bool, datagram);
        QFETCH(bool, silent);
        const auto prober = ProberFor(datagram, silent);
        if (!prober) {
            return;
        }
        // The second probe must not take the first one's answer for its own.
        for (int probe = 0; probe < 2; ++probe) {
            const TIcmpReply reply = prober->Echo(cLoopback, 64, silent ? 200 : 10000);
            QCOMPARE(reply.Answered, !silent);
            QCOMPARE(reply.Address, silent ? 0 : cLoopback);
            QVERIFY(reply.RoundTripMs >= 0);
        }
    }

    // Cancel and the stop check wake a probe that would wait a minute, and
    // a cancelled prober sends nothing more.
    void stopWakesTheWait_data() {
        QTest::addColumn<bool>("datagram");
        QTest::addColumn<bool>("throughStopCheck");
        QTest::newRow("datagram socket, Cancel") << true << false;
        QTest::newRow("raw socket, Cancel") << false << false;
        QTest::newRow("datagram socket, stop check") << true << true;
        QTest::newRow("raw socket, stop check") << false << true;
    }
    void stopWakesTheWait() {
        QFETCH(bool, datagram);
        QFETCH(bool, throughStopCheck);
        const auto prober = ProberFor(datagram, true);
        if (!prober) {
            return;
        }
        std::atomic<bool> stop{false};
        prober->SetStopCheck([&stop] { return stop.load(); });

        std::atomic<bool> waiting{false};
        std::atomic<bool> returned{false};
        std::atomic<bool> answered{true};
        std::thread probe([&] {
            waiting = true;
            answered = prober->Echo(cLoopback, 64, 60000).Answered;
            returned = true;
        });
        QTRY_VERIFY(waiting.load());
        if (throughStopCheck) {
            stop = true;
        } else {
            prober->Cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 20000);
        probe.join();
        QVERIFY(!answered.load());

        QVERIFY(Prepare(datagram, false));
        QVERIFY(!prober->Echo(cLoopback, 64, 60000).Answered);
    }

    void resolveHost_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("found");
        QTest::addColumn<quint32>("address");
        QTest::newRow("dotted address") << "198.51.100.7" << true << quint32(0xC6336407);
        QTest::newRow("name from the hosts file") << "localhost" << true << cLoopback;
        QTest::newRow("unknown name") << "nowhere.invalid" << false << quint32(0);
        QTest::newRow("empty") << "" << false << quint32(0);
    }
    void resolveHost() {
        QFETCH(QString, host);
        QFETCH(bool, found);
        QFETCH(quint32, address);
        if (host == QLatin1String("localhost") && !HostsFileNamesLocalhost()) {
            QSKIP("this machine's hosts file does not name localhost");
        }
        quint32 resolved = 0;
        QString error;
        QCOMPARE(IcmpNames::ResolveHost(host, resolved, error), found);
        QCOMPARE(error.isEmpty(), found);
        if (found) {
            QCOMPARE(resolved, address);
        }
    }

    void reverseName() {
        // Documentation addresses have no names.
        QCOMPARE(IcmpNames::ReverseName(0xC0000263), QString());
        if (!HostsFileNamesLocalhost()) {
            QSKIP("this machine's hosts file does not name localhost");
        }
        QCOMPARE(IcmpNames::ReverseName(cLoopback), QStringLiteral("localhost"));
    }

    void dotted_data() {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("documentation") << quint32(0xCB00710A) << "203.0.113.10";
        QTest::newRow("zero") << quint32(0) << "0.0.0.0";
        QTest::newRow("broadcast") << quint32(0xFFFFFFFF) << "255.255.255.255";
    }
    void dotted() {
        QFETCH(quint32, address);
        QFETCH(QString, text);
        QCOMPARE(IcmpNames::Dotted(address), text);
    }
};

QTEST_GUILESS_MAIN(tst_IcmpProbe)
#include "tst_IcmpProbe.moc"
