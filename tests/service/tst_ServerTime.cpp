/*
 * Tests the measured offset between the local clock and the "Date" header of the emulator's answer
 * to "/", once on each HTTP stack. Faults on "/" shift that header, change the status or drop the
 * header. Each result is checked against the shift, allowing for the round trip. The report log
 * shows what a failed measurement wrote, and the journal shows the request that was sent.
 */
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uGlobals.h"
#include "uServerTime.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uThreadEx.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

// The server-time measurement against the emulator's "Date" header, on
// both stacks.
class TestServerTimeProbe : public QObject {
    Q_OBJECT

    TTestHome FHome;
    std::unique_ptr<TEmulator> FEmulator;

    // Only the measured offset, dropping the elapsed time.
    static int Measure() { return MeasureServerTimeDiff().Diff; }

private slots:
    void initTestCase() {
        FEmulator = std::make_unique<TEmulator>();
        UseEmulator(*FEmulator);
        GetSettings()->SetLogTransferErrors(true);
        InstallServerDateProbe();
        WarmUpStacks(*FEmulator);
    }

    void cleanupTestCase() {
        // Workers stop first, so none is still measuring while the probe, the settings and the
        // emulator are torn down.
        TWorkerRegistry::StopAndJoinAll();
        TAPISManager::SetServerDateProbe({});
        TSettings::ReleaseInstance();
        FEmulator.reset();
    }

    void init() {
        FEmulator->ClearFaults();
        FEmulator->ClearJournal();
        ReportLogBuffer(true);
    }

    // The status of the answer does not matter, only its "Date".
    void skewedDate_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("skew");
        QTest::addColumn<int>("status");
        // Three rows for each stack.
        for (auto impl : AllStacks) {
            StackRow(impl, "65 s behind") << -65 << 200;
            StackRow(impl, "an hour ahead") << 3600 << 200;
            StackRow(impl, "error status") << -65 << 503;
        }
    }
    void skewedDate() {
        QFETCH(int, impl);
        QFETCH(int, skew);
        QFETCH(int, status);
        UseStack(impl);
        QJsonObject fault{{"date_skew", skew}};
        // The status is only added to the fault when it is not 200.
        if (status != 200) {
            fault.insert("status", status);
        }
        FEmulator->SetFault(QStringLiteral("/"), fault);
        const TMeasuredTimeDiff measured = MeasureServerTimeDiff();
        // The offset must match the skew within the time the request took.
        QVERIFY2(TimeDiffFitsRoundTrip(measured.Diff, skew, measured.ElapsedMs),
                 qPrintable(QStringLiteral("%1 after %2 ms").arg(measured.Diff).arg(measured.ElapsedMs)));
        // A successful measurement logs nothing, even with a 503 status.
        QVERIFY(ReportLogLines().isEmpty());
        const QJsonArray journal = JournalOf(*FEmulator, QStringLiteral("/"));
        // A single GET, sent with "Connection: close" and the program's user agent.
        QCOMPARE(journal.size(), 1);
        QCOMPARE(journal[0].toObject().value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(JournalHeader(journal[0], "connection"), QStringLiteral("close"));
        QCOMPARE(JournalHeader(journal[0], "user-agent"), GetSettings()->ProgramParams()->UserAgent());
    }

    void noDateHeader_data() { AddStackRows("no Date"); }
    void noDateHeader() {
        QFETCH(int, impl);
        UseStack(impl);
        // A null "date" makes the emulator send no Date header; the offset falls back to 0.
        FEmulator->SetFault(QStringLiteral("/"), {{"date", QJsonValue::Null}});
        QCOMPARE(Measure(), 0);
        const QStringList lines = ReportLogLines();
        QVERIFY(!lines.isEmpty());
        // The second-to-last report line records the header as empty.
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("API_TIME_DIFF_HEADER="));
    }

    void unreachableService_data() { AddStackRows("refused"); }
    void unreachableService() {
        QFETCH(int, impl);
        UseStack(impl);
        // Port 1 on loopback refuses the connection.
        qputenv("KAVRIN_SERVICE_HOST", "127.0.0.1:1");
        const int diff = Measure();
        // The host is restored before any compare, since a failing QCOMPARE returns early and
        // would leave the wrong host for later tests.
        qputenv("KAVRIN_SERVICE_HOST", FEmulator->Host().toUtf8());
        QCOMPARE(diff, 0);
        const QStringList lines = ReportLogLines();
        QVERIFY(!lines.isEmpty());
        QVERIFY(lines.at(lines.size() - 2).startsWith(QStringLiteral("API_TIME_DIFF_ERROR=")));
    }

    // As at start-up: on its own worker thread.
    void measuredOnWorker_data() { AddStackRows("worker"); }
    void measuredOnWorker() {
        QFETCH(int, impl);
        TSettings* settings = GetSettings();
        UseStack(impl);
        FEmulator->SetFault(QStringLiteral("/"), {{"date_skew", -120}});
        QElapsedTimer timer;
        timer.start();
        // Runs the measurement on a worker thread; the timer also covers the wait for that worker,
        // which loosens the round-trip bound.
        settings->RunUpdateApiTimeDiff();
        QTRY_COMPARE(TWorkerRegistry::LiveCount(), 0);
        const qint64 elapsed = timer.elapsed();
        QVERIFY(settings->APISManager()->ApiTimeDiffReady());
        QCOMPARE(JournalOf(*FEmulator, QStringLiteral("/")).size(), 1);
        const int diff = settings->APISManager()->GetApiTimeDiff();
        QVERIFY2(TimeDiffFitsRoundTrip(diff, -120, elapsed),
                 qPrintable(QStringLiteral("%1 after %2 ms").arg(diff).arg(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TestServerTimeProbe)
#include "tst_ServerTime.moc"
