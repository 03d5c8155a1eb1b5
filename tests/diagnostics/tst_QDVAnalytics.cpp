#include "Emulator.h"
#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uQDVAnalytics.h"
#include "uQDVAnalyticsIntf.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.System.h"
#include "uThreadEx.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

#include <functional>
#include <map>
#include <memory>

using TPairs = QList<QPair<QString, QString>>;

// The analytics service against the emulator's collector: the hits as the
// collector receives them, the queue, the sender and its stop.
class TestQDVAnalytics : public QObject {
    Q_OBJECT

    TTestHome FHome;
    std::unique_ptr<TEmulator> FEmulator;

    static TQDVAnalytics* Service() { return dynamic_cast<TQDVAnalytics*>(GetQDVAnalytics().get()); }

    // The hits the collector has received, oldest first.
    QJsonArray Hits() const { return JournalOf(*FEmulator, QStringLiteral("/collect")); }

    static TPairs PairsOf(const QJsonValue& entry) {
        return QUrlQuery(QString::fromLatin1(JournalBody(entry))).queryItems(QUrl::FullyDecoded);
    }

    // The pairs every hit of the program begins with, up to "t".
    static TPairs IdentityPairs() {
        TSettings* settings = GetSettings();
        return {{"v", "1"},
                {"tid", "UA-61502738-1"},
                {"aip", "1"},
                {"ds", "app"},
                {"cid", settings->UserID()},
                {"ci", settings->SessionID()},
                {"fl", "96"},
                {"sd", "24-bits"},
                {"sr", "2560x1440"},
                {"ul", "cestina"},
                {"vp", "-1x-1"},
                {"aid", "QDV"},
                {"aiid", s_GetOSDescription()},
                {"an", "Kavrin File Manager"},
                {"av", s_GetProgramVersion(1, true)}};
    }

    // Waits for a post in flight.
    static bool WaitPosting() {
        return QTest::qWaitFor([] { return Service()->Posting(); }, 20000);
    }

private slots:
    void initTestCase() {
        FEmulator = std::make_unique<TEmulator>();
        UseEmulator(*FEmulator);
        TSettings::Instance();
        SetAnalyticsScreenFacts({2560, 1440, 24, 96, -1, -1});
        WarmUpStacks(*FEmulator);
    }

    void init() {
        FEmulator->ClearJournal();
        FEmulator->ClearFaults();
        CreateAnalyticsService();
    }

    void cleanup() {
        FreeAnalyticsService();
        TWorkerRegistry::StopAndJoinAll();
        TTestParams params = GetSettings()->TEST_PARAMS();
        params.DontSendGA = false;
        GetSettings()->SetTEST_PARAMS(params);
        GetSettings()->ProgramParams()->SetAnalyticsTrackingID(QLatin1String(cAnalyticsTrackingIDDefault));
    }

    void cleanupTestCase() {
        FEmulator.reset();
        TSettings::ReleaseInstance();
    }

    // One hit of each kind, queued before the sender starts, arrives field by
    // field, in the order queued.
    void hitKinds_data() { AddStackRows(QStringLiteral("three kinds")); }
    void hitKinds() {
        QFETCH(int, impl);
        UseStack(impl);
        AnalyticsOtherEvent(QStringLiteral("Accounts - Added new"), 12);
        GetQDVAnalytics()->AddTiming(QStringLiteral("Start-up"), 1234);
        AnalyticsError(QStringLiteral("Public error: disk & folder ž"));
        QCOMPARE(Service()->QueuedHits(), 3);
        AnalyticsStartSending();
        QTRY_COMPARE_WITH_TIMEOUT(Hits().size(), 3, 20000);
        QCOMPARE(Service()->QueuedHits(), 0);

        const QJsonArray hits = Hits();
        for (const QJsonValue& hit : hits) {
            QCOMPARE(hit.toObject().value("method").toString(), QStringLiteral("POST"));
        }
        const TPairs event = {{"t", "event"},
                              {"ea", "Accounts - Added new"},
                              {"ec", "Other"},
                              {"el", "Accounts - Added new 12"},
                              {"ev", "12"}};
        const TPairs timing = {{"t", "timing"}, {"utc", "Application"}, {"utt", "1234"}, {"utv", "Start-up"}};
        const TPairs error = {{"t", "exception"}, {"exd", "Public error: disk & folder ž"}};
        QCOMPARE(PairsOf(hits[0]), IdentityPairs() + event);
        QCOMPARE(PairsOf(hits[1]), IdentityPairs() + timing);
        QCOMPARE(PairsOf(hits[2]), IdentityPairs() + error);
    }

    // The value travels as the event value and inside the label; none: neither.
    void eventValue_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("tail"); // the pairs after "t=event", as a query
        QTest::newRow("none") << "Download"
                              << "Pause download" << -1 << "ea=Pause download&ec=Download";
        QTest::newRow("zero") << "Settings"
                              << "s" << 0 << "ea=s&ec=Settings&el=s 0&ev=0";
        QTest::newRow("twelve") << "Upload"
                                << "Upload finshed OK" << 12
                                << "ea=Upload finshed OK&ec=Upload&el=Upload finshed OK 12&ev=12";
        QTest::newRow("a place marker in the action")
            << "Other"
            << "100%1 done" << 7 << "ea=100%251 done&ec=Other&el=100%251 done 7&ev=7";
    }
    void eventValue() {
        QFETCH(QString, category);
        QFETCH(QString, action);
        QFETCH(int, value);
        QFETCH(QString, tail);
        GetQDVAnalytics()->AddEvent(category, action, value);
        AnalyticsStartSending();
        QTRY_COMPARE_WITH_TIMEOUT(Hits().size(), 1, 20000);
        const TPairs pairs = PairsOf(Hits()[0]);
        const TPairs expected =
            IdentityPairs() + TPairs{{"t", "event"}} + QUrlQuery(tail).queryItems(QUrl::FullyDecoded);
        QCOMPARE(pairs, expected);
    }

    void forwardingRoutinesNameTheirCategory_data() {
        QTest::addColumn<QString>("category");
        QTest::newRow("Application") << "Application";
        QTest::newRow("Download") << "Download";
        QTest::newRow("Upload") << "Upload";
        QTest::newRow("File Manager") << "File Manager";
        QTest::newRow("Other") << "Other";
        QTest::newRow("Page change") << "Page change";
    }
    void forwardingRoutinesNameTheirCategory() {
        QFETCH(QString, category);
        const QString action = QStringLiteral("act");
        const std::map<QString, std::function<void()>> report = {
            {"Application", [&] { AnalyticsApplicationEvent(action, -1); }},
            {"Download", [&] { AnalyticsDownloadEvent(action, -1); }},
            {"Upload", [&] { AnalyticsUploadEvent(action, -1); }},
            {"File Manager", [&] { AnalyticsFileManagerEvent(action, -1); }},
            {"Other", [&] { AnalyticsOtherEvent(action, -1); }},
            // No forwarding routine: the service's own operation.
            {"Page change", [&] { GetQDVAnalytics()->AddPageChangeEvent(action, -1); }},
        };
        report.at(category)();
        AnalyticsStartSending();
        QTRY_COMPARE_WITH_TIMEOUT(Hits().size(), 1, 20000);
        QVERIFY(PairsOf(Hits()[0]).contains(qMakePair(QStringLiteral("ec"), category)));
    }

    void settingsEventCarriesTheSummary() {
        AnalyticsSettingsEvent();
        AnalyticsStartSending();
        QTRY_COMPARE_WITH_TIMEOUT(Hits().size(), 1, 20000);
        const TPairs pairs = PairsOf(Hits()[0]);
        QVERIFY(pairs.contains(qMakePair(QStringLiteral("ec"), QStringLiteral("Settings"))));
        QVERIFY(pairs.contains(qMakePair(QStringLiteral("ea"), GetSettings()->SettingsString())));
        QVERIFY(pairs.contains(qMakePair(QStringLiteral("ev"), QStringLiteral("0"))));
    }

    // While the collector holds a post, a report from the main thread goes
    // into the queue and returns; the held post is still under way.
    void reportWhileThePostHangs_data() { AddStackRows(QStringLiteral("collector silent")); }
    void reportWhileThePostHangs() {
        QFETCH(int, impl);
        UseStack(impl);
        FEmulator->SetFault(QStringLiteral("/collect"), {{"delay_ms", 120000}, {"times", 1}});
        AnalyticsDownloadEvent(QStringLiteral("first"), -1);
        AnalyticsStartSending();
        QVERIFY(WaitPosting());
        QTRY_COMPARE_WITH_TIMEOUT(Hits().size(), 1, 20000);

        AnalyticsDownloadEvent(QStringLiteral("second"), -1);
        AnalyticsError(QStringLiteral("third"));
        QCOMPARE(Service()->QueuedHits(), 2);
        QVERIFY(Service()->Posting()); // the reports came back before the post did

        // The stop breaks the held post off; the queued reports stay.
        AnalyticsStopSending();
        QVERIFY(!Service()->Sending());
        QVERIFY(!Service()->Posting());
        QCOMPARE(Service()->QueuedHits(), 2);
        QCOMPARE(Hits().size(), 1);

        // A new sender goes on with the queue, oldest first.
        AnalyticsStartSending();
        QTRY_COMPARE_WITH_TIMEOUT(Hits().size(), 3, 20000);
        QVERIFY(PairsOf(Hits()[1]).contains(qMakePair(QStringLiteral("ea"), QStringLiteral("second"))));
        QVERIFY(PairsOf(Hits()[2]).contains(qMakePair(QStringLiteral("exd"), QStringLiteral("third"))));
    }

    // Shutdown's steps with a post held by the collector: the stop breaks it
    // off, the join ends the sender, and the service goes with its queue.
    void shutdownWithAHitInFlight() {
        FEmulator->SetFault(QStringLiteral("/collect"), {{"delay_ms", 120000}, {"times", 1}});
        AnalyticsDownloadEvent(QStringLiteral("held"), -1);
        AnalyticsDownloadEvent(QStringLiteral("never sent"), -1);
        AnalyticsStartSending();
        QVERIFY(WaitPosting());
        const std::weak_ptr<IQDVAnalytics> service = GetQDVAnalytics();

        AnalyticsStopSending();
        TWorkerRegistry::StopAndJoinAll();
        QCOMPARE(TWorkerRegistry::LiveCount(), 0);
        FreeAnalyticsService();
        QVERIFY(service.expired());

        // Reports after the service is gone are ignored.
        AnalyticsDownloadEvent(QStringLiteral("late"), -1);
        AnalyticsError(QStringLiteral("late"));
        AnalyticsStartSending();
        QCOMPARE(TWorkerRegistry::LiveCount(), 0);
        QCOMPARE(Hits().size(), 1);
    }

    void stopWhileIdle() {
        AnalyticsStartSending();
        QVERIFY(Service()->Sending());
        AnalyticsStopSending();
        QVERIFY(!Service()->Sending());
        AnalyticsStopSending(); // nothing runs: nothing to do
        QCOMPARE(Hits().size(), 0);
    }

    // A second start replaces the sender: one sender posts the queue.
    void restartKeepsOneSender() {
        AnalyticsStartSending();
        AnalyticsStartSending();
        QVERIFY(Service()->Sending());
        AnalyticsOtherEvent(QStringLiteral("once"), -1);
        QTRY_COMPARE_WITH_TIMEOUT(Hits().size(), 1, 20000);
        QTRY_COMPARE(TWorkerRegistry::LiveCount(), 1);
    }

    void dontSendGAQueuesNothing() {
        TTestParams params = GetSettings()->TEST_PARAMS();
        params.DontSendGA = true;
        GetSettings()->SetTEST_PARAMS(params);
        QVERIFY(!AnalyticsEnabled());
        AnalyticsSettingsEvent();
        AnalyticsApplicationEvent(QStringLiteral("a"), 1);
        AnalyticsDownloadEvent(QStringLiteral("a"), 1);
        AnalyticsUploadEvent(QStringLiteral("a"), 1);
        AnalyticsFileManagerEvent(QStringLiteral("a"), 1);
        AnalyticsOtherEvent(QStringLiteral("a"), 1);
        AnalyticsError(QStringLiteral("a"));
        QCOMPARE(Service()->QueuedHits(), 0);
        AnalyticsStartSending(); // start and stop still work
        QVERIFY(Service()->Sending());
        AnalyticsStopSending();
        QVERIFY(!Service()->Sending());
    }

    // An empty tracking identifier makes analytics inert; a hit that cannot
    // be built is dropped by every kind of report, errors included.
    void emptyTrackingIdIsInert() {
        GetSettings()->ProgramParams()->SetAnalyticsTrackingID(QString());
        QVERIFY(!AnalyticsEnabled());
        AnalyticsDownloadEvent(QStringLiteral("a"), 1);
        AnalyticsError(QStringLiteral("a"));
        TQDVAnalytics* service = Service();
        service->AddEvent(QStringLiteral("Download"), QStringLiteral("a"), 1);
        service->AddTiming(QStringLiteral("a"), 1);
        service->AddError(QStringLiteral("a"));
        QCOMPARE(service->QueuedHits(), 0);
    }

    // A hit whose body cannot be built at sending time is dropped; the next
    // one goes out.
    void unbuildableBodyIsDropped() {
        const QString userID = GetSettings()->UserID();
        GetSettings()->SetUserID(QString()); // no client id: no body
        AnalyticsOtherEvent(QStringLiteral("dropped"), -1);
        GetSettings()->SetUserID(userID);
        AnalyticsOtherEvent(QStringLiteral("sent"), -1);
        AnalyticsStartSending();
        QTRY_COMPARE_WITH_TIMEOUT(Hits().size(), 1, 20000);
        QTRY_COMPARE(Service()->QueuedHits(), 0);
        QVERIFY(PairsOf(Hits()[0]).contains(qMakePair(QStringLiteral("ea"), QStringLiteral("sent"))));
    }

    // A collector that fails is not retried.
    void failedPostIsNotRetried() {
        FEmulator->SetFault(QStringLiteral("/collect"), {{"status", 500}, {"times", 1}});
        AnalyticsOtherEvent(QStringLiteral("a"), -1);
        AnalyticsOtherEvent(QStringLiteral("b"), -1);
        AnalyticsStartSending();
        QTRY_COMPARE_WITH_TIMEOUT(Hits().size(), 2, 20000);
        QVERIFY(PairsOf(Hits()[1]).contains(qMakePair(QStringLiteral("ea"), QStringLiteral("b"))));
    }
};

QTEST_GUILESS_MAIN(TestQDVAnalytics)
#include "tst_QDVAnalytics.moc"
