/*
 * Tests how Measurement Protocol hit bodies are built: which pair each parameter group gives, the
 * fixed order of the groups, the percent-encoding and code-page conversion, and the checks that
 * refuse a body or a custom entry. Each test fills a TGAPayload directly and compares what
 * GetPayLoad returns. Refusals are read through RaisedMessage, which gives the message of the
 * exception a call raises, or an empty string when nothing is raised. The settings singleton
 * exists for the whole run.
 */
#include "TestSupport.h"
#include "uGoogleAnalytics.h"
#include "uSettings.h"

#include <QTest>

// The body of one Measurement Protocol hit: the groups' pairs, their order,
// the encodings and the checks that refuse a body.
class TestGoogleAnalytics : public QObject {
    Q_OBJECT

    TTestHome FHome;

    // The smallest body the checks accept for an event: a tracking ID, a client ID (a client or
    // user ID is required) and the event hit type.
    static TGAPayload EventPayload() {
        TGAPayload payload("UA-1-2");
        payload.FUserParams.FClientID = QStringLiteral("client");
        payload.FHitParams.FHitType = tGAHitType::ht_event;
        return payload;
    }

private slots:
    void initTestCase() { TSettings::Instance(); }
    void cleanupTestCase() { TSettings::ReleaseInstance(); }

    void urlEncode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        // A blank becomes %20 and a tilde is escaped too, while non-ASCII letters become their
        // UTF-8 bytes: "ä" gives %C3%A4.
        QTest::newRow("blank, tilde, umlaut") << QStringLiteral("a b~ä") << QStringLiteral("a%20b%7E%C3%A4");
        QTest::newRow("unreserved kept") << QStringLiteral("AZaz09-._") << QStringLiteral("AZaz09-._");
        QTest::newRow("separators") << QStringLiteral("&=+/?#%") << QStringLiteral("%26%3D%2B%2F%3F%23%25");
        QTest::newRow("czech") << QStringLiteral("Přidat") << QStringLiteral("P%C5%99idat");
        QTest::newRow("empty") << QString() << QString();
    }
    void urlEncode() {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(TGAParamsBase::UrlEncode(text), encoded);
    }

    // Every parameter of every group, in the order of the body.
    void everyParameterInOrder() {
        // The tracking ID "UA-9 x" appears as "tid=UA-9 x" with its blank unescaped, unlike the
        // other values.
        TGAPayload p("UA-9 x");
        TGAGeneralParams& g = p.FGeneralParams;
        g.FDataSource = "app";
        g.FQueueTime = 560;
        g.FCacheBuster = "777";
        p.FUserParams.FClientID = "c 1";
        p.FUserParams.FUserID = "u1";
        p.FSessionParams.FSessionControl = tGASessionControlValue::sc_Start;
        p.FSessionParams.FIPOverride = "1.2.3.4";
        p.FSessionParams.FUserAgentOverride = "Agent/1";
        p.FSessionParams.FGeographicalOverride = "CZ";
        TGATrafficSourcesParams& t = p.FTrafficSourcesParams;
        t.FCampaignContent = "cc";
        t.FCampaignID = "ci";
        t.FCampaignKeyword = "ck";
        t.FCampaignMedium = "cm";
        t.FCampaignName = "cn";
        t.FCampaignSource = "cs";
        t.FDocumentReferrer = "http://r/";
        t.FGoogleAdWordsID = "g";
        t.FGoogleDisplayAdsID = "d";
        TGASystemInfoParams& s = p.FSystemInfoParams;
        s.FDocumentEncoding = "UTF-8";
        s.FFlashVersion = "96";
        s.FJavaEnabled = true;
        s.FScreenColors = "24-bits";
        s.FScreenResolution = "1920x1080";
        s.FUserLanguage = "cestina";
        s.FViewportsize = "-1x-1";
        p.FAppTrackingParams.FApplicationID = "QDV";
        p.FAppTrackingParams.FApplicationInstallerID = "Linux";
        p.FAppTrackingParams.FApplicationName = "Kavrin File Manager";
        p.FAppTrackingParams.FApplicationVersion = "2.84(x64)";
        p.FContentExperimentsParams.FExperimentID = "x";
        p.FContentExperimentsParams.FExperimentVariant = "1";
        p.AddCustomDimension(7).FCustomDimension = "dim ension";
        // The empty dimension gives no pair, so only cd7 and cm2 appear, dimensions before
        // metrics.
        p.AddCustomDimension(3); // empty: no pair
        p.AddCustomMetric(2).FCustomMetric = -5;
        p.FHitParams.FHitType = tGAHitType::ht_event;
        p.FHitParams.FNonInteractionHit = true;
        TGAContentInformationParams& c = p.FContentInformationParams;
        // Content group index 1 comes out as "cg2": the body numbers content groups from one.
        c.FContentGroup[1] = "group 2";
        c.FDocumentHostName = "h";
        c.FDocumentlocationURL = "http://h/p";
        c.FDocumentPath = "/p";
        c.FDocumentTitle = "T";
        c.FLinkID = "l";
        c.FScreenName = "S";
        p.FEventTrackingParams.FEventAction = "Add new download";
        p.FEventTrackingParams.FEventCategory = "Download";
        p.FEventTrackingParams.FEventLabel = "Add new download 3";
        p.FEventTrackingParams.FEventValue = 3;

        // The groups follow a fixed order: general, user, session, traffic sources, system info,
        // app tracking, experiments, custom entries, hit, content, then the hit-type group.
        // "aip=1" is always written after the tracking ID, and the cache buster "z" always comes
        // last.
        const QByteArray expected =
            "v=1&tid=UA-9 x&aip=1&ds=app&qt=560"
            "&cid=c%201&uid=u1"
            "&sc=start&uip=1.2.3.4&ua=Agent%2F1&geoid=CZ"
            "&cc=cc&ci=ci&ck=ck&cm=cm&cn=cn&cs=cs&dr=http%3A%2F%2Fr%2F&gclid=g&dclid=d"
            "&de=UTF-8&fl=96&je=1&sd=24-bits&sr=1920x1080&ul=cestina&vp=-1x-1"
            "&aid=QDV&aiid=Linux&an=Kavrin%20File%20Manager&av=2.84%28x64%29"
            "&xid=x&xvar=1"
            "&cd7=dim%20ension&cm2=-5"
            "&t=event&ni=1"
            "&cg2=group%202&dh=h&dl=http%3A%2F%2Fh%2Fp&dp=%2Fp&dt=T&linkid=l&cd=S"
            "&ea=Add%20new%20download&ec=Download&el=Add%20new%20download%203&ev=3"
            "&z=777";
        QCOMPARE(p.GetPayLoad(), expected);
    }

    // The event, exception and timing groups go only with their hit type.
    void groupsOfTheHitType_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("event") << int(tGAHitType::ht_event) << QByteArray("t=event&ea=a");
        QTest::newRow("exception") << int(tGAHitType::ht_exception)
                                   << QByteArray("t=exception&exd=boom&exf=0");
        QTest::newRow("timing") << int(tGAHitType::ht_timing) << QByteArray("t=timing&utt=12");
        QTest::newRow("transaction") << int(tGAHitType::ht_transaction) << QByteArray("t=transaction");
        QTest::newRow("item") << int(tGAHitType::ht_item) << QByteArray("t=item");
        QTest::newRow("social") << int(tGAHitType::ht_social) << QByteArray("t=social");
    }
    void groupsOfTheHitType() {
        QFETCH(int, type);
        QFETCH(QByteArray, tail);
        TGAPayload p = EventPayload();
        p.FHitParams.FHitType = static_cast<tGAHitType>(type);
        p.FEventTrackingParams.FEventAction = "a";
        p.FExceptionsParams.FExceptionDescription = "boom";
        p.FExceptionsParams.FIsExceptionFatal = false;
        // Only the user timing is set. The page timings keep their default of -999, which gives no
        // pairs, so the timing row ends with "utt=12" alone.
        p.FTimingParams.FUserTimingTime = 12; // the page timings keep their -999: no pairs
        const QByteArray body = p.GetPayLoad();
        // Only the hit type's own group is written; the transaction, item and social rows end with
        // "t=..." and nothing else.
        QVERIFY2(body.endsWith("&" + tail), body.constData());
        // With no cache buster set, no "z" pair is written at all.
        QVERIFY(!body.contains("&z="));
    }

    void eventValue_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QByteArray>("tail");
        // -1 means no event value; 0 is a real value and is written.
        QTest::newRow("none") << -1 << QByteArray("&ea=a");
        QTest::newRow("zero") << 0 << QByteArray("&ea=a&ev=0");
        QTest::newRow("twelve") << 12 << QByteArray("&ea=a&ev=12");
    }
    void eventValue() {
        QFETCH(int, value);
        QFETCH(QByteArray, tail);
        TGAPayload p = EventPayload();
        p.FEventTrackingParams.FEventAction = "a";
        p.FEventTrackingParams.FEventValue = value;
        QVERIFY2(p.GetPayLoad().endsWith(tail), p.GetPayLoad().constData());
    }

    void fatalExceptionHasNoFlag() {
        TGAPayload p = EventPayload();
        p.FHitParams.FHitType = tGAHitType::ht_exception;
        p.FExceptionsParams.FExceptionDescription = "Public error: x";
        // With the fatal flag left at its default, no "exf" pair is written; the groups test shows
        // that false gives "exf=0".
        QVERIFY(p.GetPayLoad().endsWith("&t=exception&exd=Public%20error%3A%20x"));
    }

    void refusedBodies_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("withClient");
        QTest::addColumn<QString>("error");
        QTest::newRow("no client nor user")
            << int(tGAHitType::ht_event) << false << "Either ClientID or UserID must be set";
        QTest::newRow("page view without location")
            << int(tGAHitType::ht_pageview) << true
            << "PageView hit must specify either dl, or both dh and dp";
        QTest::newRow("screen view without name")
            << int(tGAHitType::ht_screenview) << true << "ScreenView hit must specify Screen name";
    }
    void refusedBodies() {
        QFETCH(int, type);
        QFETCH(bool, withClient);
        QFETCH(QString, error);
        TGAPayload p("UA-1");
        p.FHitParams.FHitType = static_cast<tGAHitType>(type);
        if (withClient) {
            p.FUserParams.FClientID = "c";
        }
        // The checks run inside GetPayLoad, so building the body raises the message.
        QCOMPARE(RaisedMessage([&] { p.GetPayLoad(); }), error);
    }

    void userIdAloneIsEnough() {
        TGAPayload p("UA-1");
        p.FUserParams.FUserID = "u";
        p.FHitParams.FHitType = tGAHitType::ht_pageview;
        p.FContentInformationParams.FDocumentHostName = "h";
        p.FContentInformationParams.FDocumentPath = "/";
        // A user ID alone satisfies the client-or-user check, and a host with a path satisfies the
        // page-view check without a location.
        QCOMPARE(p.GetPayLoad(), QByteArray("v=1&tid=UA-1&aip=1&uid=u&t=pageview&dh=h&dp=%2F"));
    }

    void emptyTrackingIdRefused() {
        // An empty tracking ID is refused by the constructor itself.
        QCOMPARE(RaisedMessage([] { (void)TGAPayload(QByteArray()); }),
                 QStringLiteral("Tracking ID is required"));
    }

    void customEntries_data() {
        QTest::addColumn<bool>("metric");
        QTest::newRow("dimensions") << false;
        QTest::newRow("metrics") << true;
    }
    void customEntries() {
        QFETCH(bool, metric);
        const QString kind = metric ? QStringLiteral("metric") : QStringLiteral("dimension");
        TGAPayload p = EventPayload();
        const auto add = [&](int index) {
            if (metric) {
                p.AddCustomMetric(index);
            } else {
                p.AddCustomDimension(index);
            }
        };
        const QString range = metric ? QStringLiteral("Metric index must be between 1 and 200")
                                     : QStringLiteral("Dimension index must be between 1 and 200");
        // Indexes 0 and 201 are outside 1 to 200 and are refused. A refused add does not count
        // toward the limit of 20.
        QCOMPARE(RaisedMessage([&] { add(0); }), range);
        QCOMPARE(RaisedMessage([&] { add(201); }), range);
        QCOMPARE(RaisedMessage([&] { add(200); }), QString());
        // 200 was added once already, so adding it again is refused as a duplicate.
        QCOMPARE(RaisedMessage([&] { add(200); }),
                 QStringLiteral("You cannot add duplicate custom %1 index (200)").arg(kind));
        // 200 plus 1 to 19 makes 20 entries, the maximum, so the next add (150) is refused as a
        // 21st entry.
        for (int i = 1; i < 20; ++i) {
            QCOMPARE(RaisedMessage([&] { add(i); }), QString()); // the 20th entry is accepted
        }
        QCOMPARE(RaisedMessage([&] { add(150); }),
                 QStringLiteral("You can have at max 20 custom %1s").arg(kind));
        QCOMPARE(metric ? p.FCustomMetrics.size() : p.FCustomDimensions.size(), size_t(20));
    }

    // The tracking identifier travels as it is; the rest in the program's code page.
    void codePageOfTheBody() {
        TGAPayload p = EventPayload();
        p.FSessionParams.FIPOverride = QStringLiteral("ž");
        // The IP override must appear in the body as one raw byte in the program's code page, not
        // percent-escaped.
        QVERIFY(p.GetPayLoad().contains("&uip=\x9e")); // windows-1250
    }
};

QTEST_GUILESS_MAIN(TestGoogleAnalytics)
#include "tst_GoogleAnalytics.moc"
