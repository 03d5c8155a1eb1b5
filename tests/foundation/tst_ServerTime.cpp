/*
 * Checks that the program's web links follow the chosen language file, and that the difference
 * between the local and the service clock is worked out from an HTTP Date header. Each test takes
 * the settings singleton through GetSettings. Tests that touch time give the API manager a clock
 * of three parts (sleep, tick count, current time) and a fake probe that returns the header text
 * or throws. So the results depend neither on the network nor on the real time. cleanup joins
 * workers, clears the probe, drops the singleton and resets the report log, so no state passes
 * from one test to the next.
 */
#include "TestSupport.h"
#include "uGlobals.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Crypto.h"
#include "uShared.System.h"
#include "uThreadEx.h"

#include <QtTest>

#include <atomic>

// Program parameters (user agent, web links, report account) and the
// measured difference between the local clock and the service's.
class TestServerTime : public QObject {
    Q_OBJECT

    TTestHome FHome;

private Q_SLOTS:
    // Workers are joined first, so no measurement a test started still runs against the probe or
    // the settings object that are reset next.
    void cleanup() {
        TWorkerRegistry::StopAndJoinAll();
        TAPISManager::SetServerDateProbe({});
        TSettings::ReleaseInstance();
        ReportLogBuffer(true);
    }

    // The rows cover a Czech file, a Slovak file named in capitals (so the name is matched
    // regardless of case), English, and any other language, which falls back to the international
    // host.
    void webLinksFollowLanguage_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("host");
        const TServiceHosts hosts = TURLManager::DefaultServiceHosts();
        QTest::newRow("Czech") << "cestina.lng" << hosts.WebCZ;
        QTest::newRow("Slovak in capitals") << "SLOVENCINA.LNG" << hosts.WebSK;
        QTest::newRow("English") << "english.lng" << hosts.WebINT;
        QTest::newRow("any other") << "deutsch.lng" << hosts.WebINT;
    }
    void webLinksFollowLanguage() {
        QFETCH(QString, file);
        QFETCH(QString, host);
        TSettings* settings = GetSettings();
        settings->Language()->SetLanguageFile(file);
        // The test sets the file and then announces the change; the links are expected to match
        // the new file only after this call.
        settings->LanguageFileChanged();
        const TProgramParams* params = settings->ProgramParams();
        // Homepage and Searching are the bare https address of the host; every other link is that
        // address plus a fixed path.
        const QString home = QStringLiteral("https://") + host;
        QCOMPARE(params->Homepage(), home);
        QCOMPARE(params->Searching(), home);
        QCOMPARE(params->Live(), home + QStringLiteral("/live/"));
        QCOMPARE(params->Registration(), home + QStringLiteral("/registrace/"));
        QCOMPARE(params->ChargeCredit(), home + QStringLiteral("/kredit/"));
        QCOMPARE(params->SupportPage(), home + QStringLiteral("/windowsapp"));
    }

    void userAgentAndReportAccount() {
        const TProgramParams* params = GetSettings()->ProgramParams();
        // The user agent is "QDV/" followed by the version text from s_GetProgramVersion(1,
        // false).
        QCOMPARE(params->UserAgent(), QStringLiteral("QDV/") + s_GetProgramVersion(1, false));
        QCOMPARE(params->BugReportAccountUser(), QStringLiteral("bugs.qdv"));
        // The stored password is expected to be 24 characters of ciphertext that decrypt with the
        // program key to something non-empty; the plain text is never compared.
        QCOMPARE(params->BugReportAccountPwd().size(), 24);
        QVERIFY(!DecryptText(params->BugReportAccountPwd(), params->ProgramKey()).isEmpty());
    }

    // The result is the local time less the server time, less half the round trip (t1 - t0 in ms).
    // Row one: 12:00:00 - 11:58:55 = 65 s, and the 2000 ms round trip takes off 1 s, giving 64. A
    // server that is ahead gives a negative value.
    void difference_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<quint64>("t0");
        QTest::addColumn<quint64>("t1");
        QTest::addColumn<int>("expected");
        // The local UTC time of every row is 12:00:00 on 6 Nov 1994.
        QTest::newRow("65 s behind, 2 s round trip")
            << "Sun, 06 Nov 1994 11:58:55 GMT" << quint64(1000) << quint64(3000) << 64;
        QTest::newRow("ahead, no round trip")
            << "Sun, 06 Nov 1994 12:00:30 GMT" << quint64(5) << quint64(5) << -30;
        // A later tick smaller than the earlier one is counted as no round trip, so only the 60 s
        // clock gap remains.
        QTest::newRow("tick count wrapped")
            << "Sun, 06 Nov 1994 11:59:00 GMT" << quint64(9000) << quint64(10) << 60;
        QTest::newRow("RFC 850") << "Sunday, 06-Nov-94 11:59:50 GMT" << quint64(0) << quint64(0) << 10;
        QTest::newRow("asctime") << "Sun Nov  6 11:59:50 1994" << quint64(0) << quint64(0) << 10;
        // 12:59:50 at +0100 is 11:59:50 UTC, 10 s behind the local noon.
        QTest::newRow("numeric zone") << "Sun, 06 Nov 1994 12:59:50 +0100" << quint64(0) << quint64(0) << 10;
    }
    void difference() {
        QFETCH(QString, header);
        QFETCH(quint64, t0);
        QFETCH(quint64, t1);
        QFETCH(int, expected);
        // A fixed local time keeps every row independent of the real clock.
        const QDateTime now(QDate(1994, 11, 6), QTime(12, 0), Qt::UTC);
        QCOMPARE(TAPISManager::CalcApiTimeDiff(header, t0, t1, now), std::optional<int>(expected));
    }

    // An empty header, free text, an impossible date such as 31 Feb, and a named zone other than
    // GMT must all give no value.
    void notADate() {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const char* header :
             {"", "yesterday", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 CET"}) {
            QVERIFY2(!TAPISManager::CalcApiTimeDiff(QLatin1String(header), 0, 0, now), header);
        }
    }

    // A signed request before the measurement waits 20 × 200 ms, then counts
    // the measurement as ended and uses 0.
    void waitIsBounded() {
        TAPISManager* apis = GetSettings()->APISManager();
        int sleeps = 0;
        // The sleep part adds 1 for each 200 ms wait and 1000 for a wait of any other length, so a
        // total of exactly 20 proves there were twenty waits of 200 ms each.
        apis->SetClock({[&](int ms) { sleeps += ms == 200 ? 1 : 1000; }, {}, {}});
        QCOMPARE(apis->GetApiTimeDiff(), 0);
        QCOMPARE(sleeps, 20);
        QVERIFY(apis->ApiTimeDiffReady());
        // Once the wait has timed out the measurement counts as ended, so a second call returns 0
        // at once without sleeping.
        QCOMPARE(apis->GetApiTimeDiff(), 0);
        QCOMPARE(sleeps, 20);
    }

    // The Date value is trimmed in the report line (" soon " becomes "soon"), while a thrown
    // request error is reported under its own key with the exception message.
    void failedMeasurementIsReported_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("raises");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("no Date header") << "" << false << "API_TIME_DIFF_HEADER=";
        QTest::newRow("Date header that is no date") << " soon " << false << "API_TIME_DIFF_HEADER=soon";
        QTest::newRow("request failed")
            << "connection refused" << true << "API_TIME_DIFF_ERROR=connection refused";
    }
    void failedMeasurementIsReported() {
        QFETCH(QString, answer);
        QFETCH(bool, raises);
        QFETCH(QString, lastLine);
        TSettings* settings = GetSettings();
        settings->SetLogTransferErrors(true);
        // The probe stands in for the request: it returns the Date header text, or throws to act
        // as a failed request.
        TAPISManager::SetServerDateProbe([=]() -> QString {
            if (raises) {
                throw Exception(answer);
            }
            return answer;
        });
        int sleeps = 0;
        settings->APISManager()->SetClock({[&](int) { ++sleeps; }, {}, {}});
        // The measurement runs on this thread here, so its report is complete when the call
        // returns.
        settings->APISManager()->p_MeasureApiTimeDiff();
        QVERIFY(settings->APISManager()->ApiTimeDiffReady());
        QCOMPARE(settings->APISManager()->GetApiTimeDiff(), 0);
        QCOMPARE(sleeps, 0); // the report did not wait for its own measurement
        const QStringList lines = ReportLogLines();
        // The report starts with an [APIS] header and ends with LOGIN=N/A, the reason line, and an
        // empty line.
        QCOMPARE(lines.first(), QStringLiteral("[APIS]"));
        QCOMPARE(lines.at(lines.size() - 3), QStringLiteral("LOGIN=N/A"));
        QCOMPARE(lines.at(lines.size() - 2), lastLine);
        QCOMPARE(lines.last(), QString());
    }

    void noReportWhenReportsAreOff() {
        TSettings* settings = GetSettings();
        // With transfer-error logging off, a failed measurement writes no report at all.
        settings->SetLogTransferErrors(false);
        TAPISManager::SetServerDateProbe([] { return QString(); });
        settings->APISManager()->p_MeasureApiTimeDiff();
        QVERIFY(ReportLogLines().isEmpty());
    }

    void measuredOnWorker() {
        TSettings* settings = GetSettings();
        const QDateTime now(QDate(2024, 3, 7), QTime(9, 5, 3), Qt::UTC);
        // The tick source is called from the worker thread, so the counter is atomic. fetch_add
        // returns the old value: 1000, then 5000, which is a 4000 ms round trip.
        std::atomic<quint64> ticks{1000};
        settings->APISManager()->SetClock({{}, [&] { return ticks.fetch_add(4000); }, [=] { return now; }});
        TAPISManager::SetServerDateProbe([] { return QStringLiteral("Thu, 07 Mar 2024 09:03:58 GMT"); });
        // This starts the measurement on a worker. QTRY_VERIFY polls until it is ready instead of
        // checking once.
        settings->RunUpdateApiTimeDiff();
        QTRY_VERIFY(settings->APISManager()->ApiTimeDiffReady());
        // 09:05:03 less 09:03:58 is 65 s, and half of the 4000 ms round trip takes off 2 s.
        QCOMPARE(settings->APISManager()->GetApiTimeDiff(), 63); // 65 s less half of a 4 s round trip
    }
};

QTEST_GUILESS_MAIN(TestServerTime)
#include "tst_ServerTime.moc"
