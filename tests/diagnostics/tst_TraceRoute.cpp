// The route tracer against a scripted route: a fake prober answers each probe
// as the route says and moves a fake clock by the round trip, so the lines
// the handler receives are exact.  When the tests run as root, real traces
// run as well, through network namespaces: client - router1 - router2 -
// destination (and a destination that ignores echo requests), each trace in
// a child process started inside the client's namespace, which reads the
// namespace's own hosts file.

#include "TestNetwork.h"
#include "uTraceRoute.h"

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <linux/capability.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The address the fake resolver gives for cDestinationName and the reverse resolver maps back to
// that name, so every probe of a faked trace must carry it.
const quint32 cDestination = 0xCB00710A; // 203.0.113.10
const QString cDestinationName = QStringLiteral("dest.example");
const quint32 cRouter1 = 0xC0000201; // 192.0.2.1
const quint32 cRouter2 = 0xC6336401; // 198.51.100.1

// Fake clock that init installs through SetClock; the fake prober moves it by each scripted round
// trip, or by the whole time-out when a probe goes unanswered. It is atomic because the prober
// runs on the tracer's thread.
std::atomic<qint64> fakeNow{1000};

// One answer of the route: who answered and after how many milliseconds.
struct TScriptedAnswer {
    quint32 Address = 0;
    int Ms = 0;
};

// A route as text: one entry per hop, three probes each, "*" for no
// answer, "192.0.2.1/12" for an answer after 12 ms.  Hops past the end stay
// silent.
QList<QList<std::optional<TScriptedAnswer>>> ParseRoute(const QStringList& aRoute) {
    QList<QList<std::optional<TScriptedAnswer>>> route;
    for (const QString& hop : aRoute) {
        QList<std::optional<TScriptedAnswer>> probes;
        for (const QString& probe : hop.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (probe == QLatin1String("*")) {
                probes.append(std::nullopt);
                continue;
            }
            const QStringList parts = probe.split(QLatin1Char('/'));
            quint32 address = 0;
            QString error;
            IcmpNames::ResolveHost(parts[0], address, error);
            probes.append(TScriptedAnswer{address, parts[1].toInt()});
        }
        route.append(probes);
    }
    return route;
}

// The scripted route and what the tracer asked of it; shared by the test
// and the prober, which the tracer frees when it ends.
struct TFakeRoute {
    // One Echo call as the prober received it; the defaulted == lets a test compare the recorded
    // list with an expected one.
    struct TProbe {
        quint32 Destination;
        int Ttl;
        int TimeoutMs;
        bool operator==(const TProbe&) const = default;
    };

    QList<QList<std::optional<TScriptedAnswer>>> Hops;
    // The probe index is zero-based and counted per TTL, so (5, 1) holds the second probe of hop
    // 5.
    std::optional<std::pair<int, int>> HoldAt; // (hop, probe) that waits until cancelled
    std::mutex Mutex;
    std::condition_variable Wake;
    // Set by Cancel; after that, every probe that is not held returns no answer.
    bool Cancelled = false;
    // Set once the held probe starts waiting, so a test can poll IsHeld and act only while the
    // tracer is stuck.
    bool Held = false;
    // Counts the calls made with each TTL, so the nth probe of a hop takes the nth scripted
    // answer; a missing key starts at 0.
    QHash<int, int> ProbeOfHop;
    QList<TProbe> Probes;

    // Both accessors lock Mutex because Echo writes these fields on the tracer's thread.
    bool IsHeld() {
        std::lock_guard lock(Mutex);
        return Held;
    }
    QList<TProbe> AskedProbes() {
        std::lock_guard lock(Mutex);
        return Probes;
    }
};

class TFakeProber : public TIcmpProber {
public:
    explicit TFakeProber(std::shared_ptr<TFakeRoute> aRoute) : FRoute(std::move(aRoute)) {}

    // Records the call, then picks the outcome. A held probe waits for cancellation, a cancelled
    // route answers nothing, an unscripted or "*" probe costs the full time-out, and a scripted
    // answer costs its milliseconds.
    TIcmpReply Echo(quint32 aDestination, int aTtl, int aTimeoutMs) override {
        TFakeRoute& route = *FRoute;
        std::unique_lock lock(route.Mutex);
        route.Probes.append({aDestination, aTtl, aTimeoutMs});
        // Post-increment, so the first probe of a TTL gets index 0; TTLs start at 1, hence
        // Hops[aTtl - 1] below.
        const int probe = route.ProbeOfHop[aTtl]++;
        // An empty HoldAt never equals a pair, so without a hold this branch is skipped.
        if (route.HoldAt == std::make_pair(aTtl, probe)) {
            // Held until the prober is cancelled, as a real wait would be.
            route.Held = true;
            // Waits in 10 ms slices rather than one plain wait, so a stop request seen through
            // StopAsked ends the hold even though nothing notifies.
            while (!route.Cancelled && !StopAsked()) {
                route.Wake.wait_for(lock, std::chrono::milliseconds(10));
            }
            return {};
        }
        if (route.Cancelled) {
            return {};
        }
        // Silent when the TTL is past the script, the hop lists fewer probes, or the entry is "*".
        // For example, with two scripted hops, TTL 3 is silent.
        if (aTtl > route.Hops.size() || probe >= route.Hops[aTtl - 1].size() ||
            !route.Hops[aTtl - 1][probe]) {
            fakeNow += aTimeoutMs;
            return {};
        }
        const TScriptedAnswer answer = *route.Hops[aTtl - 1][probe];
        fakeNow += answer.Ms;
        return {true, answer.Address, answer.Ms};
    }

    // Sets the flag under the mutex so Echo's loop cannot miss it, and notifies so a held wait
    // ends at once instead of after its slice.
    void Cancel() override {
        std::lock_guard lock(FRoute->Mutex);
        FRoute->Cancelled = true;
        FRoute->Wake.notify_all();
    }

private:
    std::shared_ptr<TFakeRoute> FRoute;
    std::unique_ptr<TTestNetwork> FNetwork;
    QString FNetworkMissing;
};

// The lines of one fully answered hop.
QStringList AnsweredHop(int aTtl, const QString& aAddress, int aMs, const QString& aName = {}) {
    QStringList lines{QStringLiteral("TTL=%1").arg(aTtl)};
    for (int probe = 0; probe < 3; ++probe) {
        lines << QStringLiteral("    TIME=%1").arg(aMs);
    }
    lines << QStringLiteral("    HOSTIP=") + aAddress;
    if (!aName.isEmpty()) {
        lines << QStringLiteral("    HOSTNAME=") + aName;
    }
    return lines;
}

// Lines of a hop with no answer: three TIME=* lines ending in TIMEOUT instead of HOSTIP.
QStringList SilentHop(int aTtl) {
    return {QStringLiteral("TTL=%1").arg(aTtl), QStringLiteral("    TIME=*"), QStringLiteral("    TIME=*"),
            QStringLiteral("    TIME=*"), QStringLiteral("    TIMEOUT")};
}

// The two lines every trace of cDestinationName begins with; the default of 30 matches Start's
// default.
QStringList Opening(int aMaxHops = 30) {
    return {QStringLiteral("    TRACING_ADR=dest.example=203.0.113.10"),
            QStringLiteral("    MAX_HOPS=%1").arg(aMaxHops)};
}

const QString cDone = QStringLiteral("    DONE");

// One tracer run the way the speed-test dialog runs it: created suspended,
// freed when it ends, lines collected by the handler on the main thread.
struct TTraceRun {
    // Shared so that the handlers the tracer keeps can still write after the TTraceRun is gone.
    struct TSeen {
        QStringList Lines;
        QStringList LinesWhenEnded;
        bool Ended = false;
    };
    std::shared_ptr<TSeen> Seen = std::make_shared<TSeen>();
    TTraceThread* Trace = nullptr; // valid until Seen->Ended

    // The fields are set before Start. The time-out of 1234 is what every recorded probe must
    // carry in probesAskTheDestinationWithRisingTtl.
    void Start(const QString& aHost, int aMaxHops = 30, bool aResolveNames = true) {
        Trace = new TTraceThread(true);
        Trace->FDestAddress = aHost;
        Trace->FMaxHops = quint16(aMaxHops);
        Trace->FResolveHostName = aResolveNames;
        Trace->FIcmpTimeOut = 1234;
        // A line delivered off the main thread gets a prefix, so the exact comparison of lines
        // fails whenever the tracer hands a line over on its own thread.
        Trace->FLogCallBack = [seen = Seen](const QString& aLine) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                seen->Lines << aLine;
            } else {
                seen->Lines << QStringLiteral("(line off the main thread) ") + aLine;
            }
        };
        // Snapshots the lines at completion; trace compares this snapshot to show that no line
        // arrived after OnTerminate.
        Trace->OnTerminate = [seen = Seen](TThreadEx*) {
            seen->LinesWhenEnded = seen->Lines;
            seen->Ended = true;
        };
        QVERIFY(Trace->Start());
    }
    // A failed check leaves no tracer running into the next test.
    ~TTraceRun() {
        // Trace is only touched while Seen->Ended is false, since the tracer is freed when it
        // ends; the wait gives termination up to 20 s.
        if (Trace && !Seen->Ended) {
            Trace->Terminate();
            QTRY_VERIFY_WITH_TIMEOUT(Seen->Ended, 20000);
        }
    }
};

// The first argument that makes main run the trace child instead of the tests.
const QByteArray cTraceChild = "--trace-child";

// Gives up CAP_NET_RAW for good, as an ordinary user runs the program.
bool DropNetRaw() {
    // Removing the capability from the bounding set first means it cannot come back through a
    // later exec. The capget/capset pair then clears it from the effective, permitted and
    // inheritable sets, and any failing step returns false.
    if (::prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0) {
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    const auto bit = CAP_TO_MASK(CAP_NET_RAW);
    auto& word = data[CAP_TO_INDEX(CAP_NET_RAW)];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The child: traces argv[2] with the system's prober and names and prints
// every line the handler gets.  Arguments: host, maximum hops, time-out,
// "drop" to give up CAP_NET_RAW first.
int RunTraceChild(int argc, char** argv) {
    // argv[1] is the child flag, so six arguments are needed. Exit code 2 marks a set-up failure,
    // which realRoute's check for exit code 0 rejects; any word but "drop" keeps the capability.
    if (argc < 6 || (qstrcmp(argv[5], "drop") == 0 && !DropNetRaw())) {
        return 2;
    }
    // The event loop runs until OnTerminate quits it, so exec returns 0 only after the trace has
    // ended.
    QCoreApplication application(argc, argv);
    auto* trace = new TTraceThread(true);
    trace->FDestAddress = QString::fromLocal8Bit(argv[2]);
    trace->FMaxHops = quint16(QByteArray(argv[3]).toUInt());
    trace->FIcmpTimeOut = quint16(QByteArray(argv[4]).toUInt());
    trace->FLogCallBack = [](const QString& aLine) {
        // Flushing after every line lets the parent read the whole output even though the process
        // ends right after quit.
        std::fprintf(stdout, "%s\n", aLine.toUtf8().constData());
        std::fflush(stdout);
    };
    trace->OnTerminate = [](TThreadEx*) { QCoreApplication::quit(); };
    trace->Start();
    return application.exec();
}

// Round trips vary; the failure message's explanation too.
QStringList Normalised(QStringList aLines) {
    // Only digit times are replaced: "    TIME=12" becomes "    TIME=n" while "    TIME=*" stays.
    // An ERR line keeps only the text before its first " (".
    static const QRegularExpression time(QStringLiteral("^    TIME=\\d+$"));
    for (QString& line : aLines) {
        if (time.match(line).hasMatch()) {
            line = QStringLiteral("    TIME=n");
        } else if (line.startsWith(QLatin1String("    ERR="))) {
            line = line.section(QStringLiteral(" ("), 0, 0);
        }
    }
    return aLines;
}

} // namespace

// Tests with fake routes use hooks installed in init. Real routes run in child processes started
// from main through RunTraceChild, where those hooks are never installed.
class tst_TraceRoute : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<TFakeRoute> FRoute;
    // Built on the first realRoute row and kept until cleanupTestCase; a non-empty FNetworkMissing
    // means the build already failed, so it is tried at most once.
    std::unique_ptr<TTestNetwork> FNetwork;
    QString FNetworkMissing;
    bool FProberRefused = false;
    // Every host the fake resolver was asked about, in order; setUpErrors expects exactly one
    // lookup.
    QStringList FResolved;

    // A fresh TFakeRoute clears the flags and counters a previous test left. The prober factory
    // reads FRoute when the tracer creates its prober, so UseRoute must come before Start.
    void UseRoute(const QStringList& aRoute) {
        FRoute = std::make_shared<TFakeRoute>();
        FRoute->Hops = ParseRoute(aRoute);
    }

private slots:
    // The hooks are static on TTraceThread, so they apply to every tracer. The reverse resolver
    // knows only router1 and the destination, so any other answering address gets no HOSTNAME
    // line.
    void init() {
        FProberRefused = false;
        FResolved.clear();
        TTraceThread::SetClock([] { return fakeNow.load(); });
        // A refused prober returns null with an error text; the tracer reports it as an ERR line.
        TTraceThread::SetProberFactory([this](QString& aError) -> std::unique_ptr<TIcmpProber> {
            if (FProberRefused) {
                aError = QStringLiteral("Operation not permitted");
                return nullptr;
            }
            return std::make_unique<TFakeProber>(FRoute);
        });
        TTraceThread::SetResolver([this](const QString& aHost, quint32& aAddress, QString& aError) {
            FResolved << aHost;
            if (aHost != cDestinationName) {
                aError = QStringLiteral("Name or service not known");
                return false;
            }
            aAddress = cDestination;
            return true;
        });
        TTraceThread::SetReverseResolver([](quint32 aAddress) {
            static const QHash<quint32, QString> names{{cRouter1, QStringLiteral("r1.example")},
                                                       {cDestination, cDestinationName}};
            return names.value(aAddress);
        });
    }

    // The network goes first, then every hook is reset to an empty function.
    void cleanupTestCase() {
        FNetwork.reset();
        TTraceThread::SetClock({});
        TTraceThread::SetProberFactory({});
        TTraceThread::SetResolver({});
        TTraceThread::SetReverseResolver({});
    }

    void trace_data() {
        QTest::addColumn<QStringList>("route");
        QTest::addColumn<int>("maxHops");
        QTest::addColumn<bool>("resolveNames");
        QTest::addColumn<QStringList>("expected");

        const QString router1 = QStringLiteral("192.0.2.1");
        const QString destination = QStringLiteral("203.0.113.10");
        // The three probe times of hop 1 differ (3, 0, 5), so each TIME line must belong to its
        // own probe.
        QTest::newRow("destination at hop 2; names looked up")
            << QStringList{"192.0.2.1/3 192.0.2.1/0 192.0.2.1/5",
                           "203.0.113.10/7 203.0.113.10/7 203.0.113.10/7"}
            << 30 << true
            << Opening() + QStringList{"TTL=1",      "    TIME=3",           "    TIME=0",
                                       "    TIME=5", "    HOSTIP=192.0.2.1", "    HOSTNAME=r1.example"} +
                   AnsweredHop(2, destination, 7, cDestinationName) + QStringList{cDone};
        QTest::newRow("names not looked up")
            << QStringList{"192.0.2.1/3 192.0.2.1/3 192.0.2.1/3",
                           "203.0.113.10/7 203.0.113.10/7 203.0.113.10/7"}
            << 30 << false
            << Opening() + AnsweredHop(1, router1, 3) + AnsweredHop(2, destination, 7) + QStringList{cDone};

        // Hops 1 to 6 answer from addresses the reverse resolver does not know, so only hop 7
        // carries a name.
        QStringList reachedAt7 = Opening();
        for (int ttl = 1; ttl <= 6; ++ttl) {
            reachedAt7 += AnsweredHop(ttl, QStringLiteral("198.51.100.%1").arg(ttl), ttl);
        }
        reachedAt7 += AnsweredHop(7, destination, 20, cDestinationName) + QStringList{cDone};
        QStringList routeTo7;
        for (int ttl = 1; ttl <= 6; ++ttl) {
            routeTo7 << QStringLiteral("198.51.100.%1/%1 198.51.100.%1/%1 198.51.100.%1/%1").arg(ttl);
        }
        routeTo7 << "203.0.113.10/20 203.0.113.10/20 203.0.113.10/20";
        QTest::newRow("reached at hop 7 by all three probes") << routeTo7 << 30 << true << reachedAt7;

        // The hop's third probe decides: the destination answering the first
        // two is not enough, and a hop more follows.
        QTest::newRow("destination answers probes 1 and 2 but not 3")
            << QStringList{"203.0.113.10/4 203.0.113.10/4 *", "203.0.113.10/2 203.0.113.10/2 203.0.113.10/2"}
            << 30 << true
            << Opening() + QStringList{"TTL=1",
                                       "    TIME=4",
                                       "    TIME=4",
                                       "    TIME=*",
                                       "    HOSTIP=203.0.113.10",
                                       "    HOSTNAME=dest.example"} +
                   AnsweredHop(2, destination, 2, cDestinationName) + QStringList{cDone};
        // The destination answers only the third probe, yet the trace is done at hop 1.
        QTest::newRow("destination answers only probe 3")
            << QStringList{"* * 203.0.113.10/9"} << 30 << true
            << Opening() + QStringList{"TTL=1",
                                       "    TIME=*",
                                       "    TIME=*",
                                       "    TIME=9",
                                       "    HOSTIP=203.0.113.10",
                                       "    HOSTNAME=dest.example",
                                       cDone};
        // The last router that answered is named, even when a later probe was lost.
        QTest::newRow("silent hop, then routers answering some probes")
            << QStringList{"* * *", "192.0.2.1/6 198.51.100.1/9 *",
                           "203.0.113.10/1 203.0.113.10/1 203.0.113.10/1"}
            << 30 << true
            << Opening() + SilentHop(1) +
                   QStringList{"TTL=2", "    TIME=6", "    TIME=9", "    TIME=*", "    HOSTIP=198.51.100.1"} +
                   AnsweredHop(3, destination, 1, cDestinationName) + QStringList{cDone};

        // An empty route leaves all 30 hops silent: the opening, 30 hops of five lines each, then
        // DONE.
        QStringList allSilent = Opening();
        for (int ttl = 1; ttl <= 30; ++ttl) {
            allSilent += SilentHop(ttl);
        }
        QTest::newRow("every router drops the probes")
            << QStringList{} << 30 << true << allSilent + QStringList{cDone};
        // The script would reach the destination at hop 3, but the limit of 2 ends the trace after
        // the silent hop 2, still with DONE.
        QTest::newRow("maximum hops reached before the destination")
            << QStringList{"192.0.2.1/1 192.0.2.1/1 192.0.2.1/1", "* * *",
                           "203.0.113.10/1 203.0.113.10/1 203.0.113.10/1"}
            << 2 << true
            << Opening(2) + AnsweredHop(1, router1, 1, QStringLiteral("r1.example")) + SilentHop(2) +
                   QStringList{cDone};
        // A limit of 0 sends no probe at all.
        QTest::newRow("no hops allowed") << QStringList{} << 0 << true << Opening(0) + QStringList{cDone};
    }

    void trace() {
        QFETCH(QStringList, route);
        QFETCH(int, maxHops);
        QFETCH(bool, resolveNames);
        QFETCH(QStringList, expected);
        UseRoute(route);

        TTraceRun run;
        run.Start(cDestinationName, maxHops, resolveNames);
        QTRY_VERIFY_WITH_TIMEOUT(run.Seen->Ended, 20000);
        QCOMPARE(run.Seen->Lines, expected);
        // Every line reached the handler before the completion handler ran.
        QCOMPARE(run.Seen->LinesWhenEnded, expected);
    }

    // Hop 1's lost second probe is not repeated. Each of the six calls asks the destination itself
    // with the TTL of its hop and the run's time-out, and the answer at hop 2 ends the probing.
    void probesAskTheDestinationWithRisingTtl() {
        UseRoute({"192.0.2.1/1 * 192.0.2.1/1", "203.0.113.10/1 203.0.113.10/1 203.0.113.10/1"});
        TTraceRun run;
        run.Start(cDestinationName);
        QTRY_VERIFY_WITH_TIMEOUT(run.Seen->Ended, 20000);
        const QList<TFakeRoute::TProbe> expected{{cDestination, 1, 1234}, {cDestination, 1, 1234},
                                                 {cDestination, 1, 1234}, {cDestination, 2, 1234},
                                                 {cDestination, 2, 1234}, {cDestination, 2, 1234}};
        QVERIFY(FRoute->AskedProbes() == expected);
    }

    // Both rows must end the same way, whether Terminate is reached through the tracer's type or
    // through TThreadEx.
    void terminateDuringHop5_data() {
        QTest::addColumn<bool>("throughBase");
        QTest::newRow("the tracer's Terminate") << false;
        QTest::newRow("the base's Terminate") << true;
    }

    // Nine router hops, none of them the destination, with the second probe of hop 5 held. Hops 1
    // to 4 complete. Hop 5 shows the first probe's time, a "*" for the held probe and the first
    // answerer's address, then DONE, with no third probe and no TIMEOUT.
    void terminateDuringHop5() {
        QFETCH(bool, throughBase);
        QStringList route;
        for (int ttl = 1; ttl <= 9; ++ttl) {
            route << QStringLiteral("198.51.100.%1/2 198.51.100.%1/2 198.51.100.%1/2").arg(ttl);
        }
        UseRoute(route);
        FRoute->HoldAt = std::make_pair(5, 1);

        TTraceRun run;
        run.Start(cDestinationName);
        // Terminating only once the probe is held makes the stop land in the middle of a hop.
        QTRY_VERIFY_WITH_TIMEOUT(FRoute->IsHeld(), 20000);
        if (throughBase) {
            static_cast<TThreadEx*>(run.Trace)->Terminate();
        } else {
            run.Trace->Terminate();
        }
        QTRY_VERIFY_WITH_TIMEOUT(run.Seen->Ended, 20000);

        QStringList expected = Opening();
        for (int ttl = 1; ttl <= 4; ++ttl) {
            expected += AnsweredHop(ttl, QStringLiteral("198.51.100.%1").arg(ttl), 2);
        }
        expected += QStringList{"TTL=5", "    TIME=2", "    TIME=*", "    HOSTIP=198.51.100.5", cDone};
        QCOMPARE(run.Seen->Lines, expected);
    }

    void setUpErrors_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("proberRefused");
        QTest::addColumn<QString>("expected");
        // The host is not one the fake resolver knows, so resolution fails before any probe.
        QTest::newRow("unknown host") << "nowhere.invalid" << false << "    ERR=Name or service not known";
        // An empty host is still handed to the resolver and fails like an unknown name.
        QTest::newRow("empty host") << "" << false << "    ERR=Name or service not known";
        QTest::newRow("no ICMP socket allowed")
            << "dest.example" << true << "    ERR=Operation not permitted";
    }

    // A set-up failure yields the ERR line alone, without the opening lines. Every row, including
    // the refused prober, looks the host up exactly once, as given.
    void setUpErrors() {
        QFETCH(QString, host);
        QFETCH(bool, proberRefused);
        QFETCH(QString, expected);
        FProberRefused = proberRefused;
        UseRoute({"203.0.113.10/1 203.0.113.10/1 203.0.113.10/1"});

        TTraceRun run;
        run.Start(host);
        QTRY_VERIFY_WITH_TIMEOUT(run.Seen->Ended, 20000);
        QCOMPARE(run.Seen->Lines, QStringList{expected});
        QCOMPARE(FResolved, QStringList{host});
    }

    // An owner that frees its tracer while a probe waits stops it first.
    void freeingARunningTracer() {
        UseRoute({"192.0.2.1/1 192.0.2.1/1 192.0.2.1/1"});
        // Hop 1 answers from router1, so the tracer moves on and holds at the first probe of hop
        // 2.
        FRoute->HoldAt = std::make_pair(2, 0);
        auto* trace = new TTraceThread(true, false);
        trace->FDestAddress = cDestinationName;
        trace->FLogCallBack = [](const QString&) {};
        QVERIFY(trace->Start());
        QTRY_VERIFY_WITH_TIMEOUT(FRoute->IsHeld(), 20000);
        // FRoute outlives the prober because the test holds its own pointer, so Cancelled can be
        // read after the delete.
        delete trace;
        QVERIFY(FRoute->Cancelled);
    }

    // The tracer works without a handler (nothing to hand over).
    void traceWithoutHandler() {
        UseRoute({"203.0.113.10/1 203.0.113.10/1 203.0.113.10/1"});
        bool ended = false;
        // No FLogCallBack is set; the run must still end without a fatal exception, and ended,
        // captured by reference, is polled until OnTerminate sets it.
        auto* trace = new TTraceThread(true);
        trace->FDestAddress = cDestinationName;
        trace->OnTerminate = [&ended](TThreadEx* aThread) {
            QVERIFY(!aThread->FatalException());
            ended = true;
        };
        QVERIFY(trace->Start());
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    }

    // datagramAllowed sets the client namespace's ping_group_range: "0 2147483647" lets every
    // group open ICMP datagram sockets, while "1 0" is an empty range that lets none. dropNetRaw
    // makes the child give up CAP_NET_RAW, so "no ICMP socket allowed" has neither kind of socket.
    void realRoute_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("datagramAllowed");
        QTest::addColumn<bool>("dropNetRaw");
        QTest::addColumn<int>("maxHops");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QStringList>("expected");

        // Router2 answers hop 2 from its address on the link toward router1, and both names come
        // from the client namespace's hosts file.
        const QStringList routers{"TTL=1",
                                  "    TIME=n",
                                  "    TIME=n",
                                  "    TIME=n",
                                  "    HOSTIP=192.0.2.1",
                                  "    HOSTNAME=router1.example",
                                  "TTL=2",
                                  "    TIME=n",
                                  "    TIME=n",
                                  "    TIME=n",
                                  "    HOSTIP=198.51.100.2",
                                  "    HOSTNAME=router2.example"};
        const QStringList reached =
            QStringList{"    TRACING_ADR=dest.example=203.0.113.10", "    MAX_HOPS=30"} + routers +
            QStringList{"TTL=3",
                        "    TIME=n",
                        "    TIME=n",
                        "    TIME=n",
                        "    HOSTIP=203.0.113.10",
                        "    HOSTNAME=dest.example",
                        "    DONE"};
        // The quiet destination ignores echo requests, so hops 3 and 4 stay silent. The rows using
        // it set 4 hops and a 300 ms time-out to keep the run short.
        QStringList silent =
            QStringList{"    TRACING_ADR=quiet.example=203.0.113.20", "    MAX_HOPS=4"} + routers;
        for (int ttl = 3; ttl <= 4; ++ttl) {
            silent += SilentHop(ttl);
        }
        silent << "    DONE";

        QTest::newRow("raw socket") << "dest.example" << false << false << 30 << 5000 << reached;
        QTest::newRow("datagram socket without CAP_NET_RAW")
            << "dest.example" << true << true << 30 << 5000 << reached;
        QTest::newRow("destination ignores echo requests, raw socket")
            << "quiet.example" << false << false << 4 << 300 << silent;
        QTest::newRow("destination ignores echo requests, datagram socket")
            << "quiet.example" << true << true << 4 << 300 << silent;
        QTest::newRow("no ICMP socket allowed") << "dest.example" << false << true << 30 << 5000
                                                << QStringList{"    ERR=Operation not permitted"};
        QTest::newRow("unknown host") << "nowhere.example" << true << false << 30 << 5000
                                      << QStringList{"    ERR=Name or service not known"};
    }

    // The ping group range is set again for every row because the rows differ. The child runs
    // inside the client namespace, gets 120 s, and must exit with 0; empty output lines are
    // dropped before comparing.
    void realRoute() {
        QFETCH(QString, host);
        QFETCH(bool, datagramAllowed);
        QFETCH(bool, dropNetRaw);
        QFETCH(int, maxHops);
        QFETCH(int, timeoutMs);
        QFETCH(QStringList, expected);
        if (!FNetwork && FNetworkMissing.isEmpty()) {
            BuildNetwork();
        }
        if (!FNetworkMissing.isEmpty()) {
            QSKIP(qPrintable(FNetworkMissing));
        }
        QVERIFY2(
            FNetwork->Sysctl("client", "net.ipv4.ping_group_range", datagramAllowed ? "0 2147483647" : "1 0"),
            qPrintable(FNetwork->Error()));

        QProcess child;
        const QStringList command =
            FNetwork->Inside("client", QCoreApplication::applicationFilePath(),
                             {QString::fromLatin1(cTraceChild), host, QString::number(maxHops),
                              QString::number(timeoutMs), dropNetRaw ? "drop" : "keep"});
        child.start(command.first(), command.mid(1));
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(Normalised(lines), expected);
    }

private:
    // The && chain stops at the first failing step, and net.Error gives its reason. Router2 needs
    // only a route back to the client subnet, since its other subnets are directly attached.
    void BuildNetwork() {
        FNetworkMissing = TTestNetwork::Unavailable();
        if (!FNetworkMissing.isEmpty()) {
            return;
        }
        FNetwork = std::make_unique<TTestNetwork>();
        TTestNetwork& net = *FNetwork;
        const QByteArray hosts = "192.0.2.1 router1.example\n198.51.100.2 router2.example\n"
                                 "203.0.113.10 dest.example\n203.0.113.20 quiet.example\n";
        const bool built = net.AddNamespace("client") && net.AddNamespace("router1") &&
                           net.AddNamespace("router2") && net.AddNamespace("dest") &&
                           net.AddNamespace("quiet") &&
                           net.Connect("client", "192.0.2.2/24", "router1", "192.0.2.1/24") &&
                           net.Connect("router1", "198.51.100.1/24", "router2", "198.51.100.2/24") &&
                           net.Connect("router2", "203.0.113.1/28", "dest", "203.0.113.10/28") &&
                           net.Connect("router2", "203.0.113.17/28", "quiet", "203.0.113.20/28") &&
                           net.Ip("client", {"route", "add", "default", "via", "192.0.2.1"}) &&
                           net.Ip("router1", {"route", "add", "default", "via", "198.51.100.2"}) &&
                           net.Ip("router2", {"route", "add", "192.0.2.0/24", "via", "198.51.100.1"}) &&
                           net.Ip("dest", {"route", "add", "default", "via", "203.0.113.1"}) &&
                           net.Ip("quiet", {"route", "add", "default", "via", "203.0.113.17"}) &&
                           net.Sysctl("router1", "net.ipv4.ip_forward", "1") &&
                           net.Sysctl("router2", "net.ipv4.ip_forward", "1") &&
                           // Many traces in a row: no rate limit on the routers' reports.
                           net.Sysctl("router1", "net.ipv4.icmp_ratelimit", "0") &&
                           net.Sysctl("router2", "net.ipv4.icmp_ratelimit", "0") &&
                           net.Sysctl("quiet", "net.ipv4.icmp_echo_ignore_all", "1") &&
                           net.WriteEtcFile("client", "hosts", hosts) &&
                           // Names from the hosts file only: the namespace reaches no name server.
                           net.WriteEtcFile("client", "nsswitch.conf", "hosts: files\n");
        // The reason is kept and the partial network freed, so every later realRoute row skips
        // without building again.
        if (!built) {
            FNetworkMissing = QStringLiteral("the test network cannot be built: ") + net.Error();
            FNetwork.reset();
        }
    }
};

// A main of its own lets the same binary act as the trace child; that check runs before any test
// set-up.
int main(int argc, char** argv) {
    if (argc > 1 && cTraceChild == argv[1]) {
        return RunTraceChild(argc, argv);
    }
    QCoreApplication application(argc, argv);
    tst_TraceRoute test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_TraceRoute.moc"
