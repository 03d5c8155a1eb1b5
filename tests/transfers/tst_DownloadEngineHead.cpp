// The size query of a run: the HEAD's redirects judged hop by hop, the
// answers that end a run with their log texts and analytics codes, and
// where the account's credentials go.
#include "DownloadEngineTestSupport.h"

class TestDownloadEngineHead : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;

private slots:
    void initTestCase() { QVERIFY(F.Start()); }
    void cleanupTestCase() { F.Stop(); }
    void init() { F.Reset(); }

    // Each row puts a fault on the answers to HEAD at one route and names what must end the run:
    // the log text, the analytics code that carries the same number, and how many HEADs reach the
    // link; rows with one attempt stop at the first answer, while the rows logging 116 go through
    // six link HEADs.
    void endsTheRun_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("text");
        QTest::addColumn<int>("attempts");
        // The fault only touches HEAD requests, so the file's GETs would be answered normally if
        // any were made.
        const QJsonObject head{{"method", "HEAD"}};
        // The object is taken by value, so nesting two calls adds both keys to a copy and the
        // shared head stays as it is for the next row.
        const auto with = [&](QJsonObject o, const char* key, const QJsonValue& value) {
            o.insert(QLatin1String(key), value);
            return o;
        };
        // Every case is repeated once for each HTTP stack in AllStacks.
        for (auto impl : AllStacks) {
            StackRow(impl, "404 with the file's length")
                << "/node/*" << with(head, "head_status", 404) << "Gs238" << 238 << 1;
            StackRow(impl, "404 without a length")
                << "/node/*" << with(with(head, "head_status", 404), "no_content_length", true) << "Gs238"
                << 238 << 1;
            StackRow(impl, "403 with the file's length")
                << "/node/*" << with(head, "head_status", 403) << "Gs558" << 558 << 1;
            StackRow(impl, "410 with the file's length")
                << "/node/*" << with(head, "head_status", 410) << "Gs141" << 141 << 1;
            StackRow(impl, "429 with the file's length")
                << "/node/*" << with(head, "head_status", 429) << "Gs116" << 116 << 6;
            StackRow(impl, "500 with the file's length")
                << "/node/*" << with(head, "head_status", 500) << "Gs116" << 116 << 6;
            StackRow(impl, "503 with an error body")
                << "/node/*" << with(head, "status", 503) << "Gs116" << 116 << 6;
            // Unlike the rows before it, this fault sits on the link route itself, yet it is
            // judged the same as a 503 from the node.
            StackRow(impl, "503 at the link") << "/dl/*" << with(head, "status", 503) << "Gs116" << 116 << 6;
            StackRow(impl, "redirect to the not-found page")
                << "/dl/*" << with(head, "redirect_to", "notfound") << "Gs238" << 238 << 1;
            StackRow(impl, "redirect to error404")
                << "/dl/*" << with(head, "redirect_to", "error404") << "Gs238" << 238 << 1;
            StackRow(impl, "redirect to the removed page")
                << "/dl/*" << with(head, "redirect_to", "removed") << "Gs238" << 238 << 1;
            // A redirect to the home page is not counted with the not-found pages: it gives 141,
            // like the 410 row.
            StackRow(impl, "redirect to the home page")
                << "/dl/*" << with(head, "redirect_to", "home") << "Gs141" << 141 << 1;
            // An answer with no length or a length of 0 gives no size, and it is retried like a
            // server error rather than treated as missing.
            StackRow(impl, "chunked, no length")
                << "/node/*" << with(head, "chunked", true) << "Gs116" << 116 << 6;
            StackRow(impl, "length 0") << "/node/*" << with(head, "content_length", 0) << "Gs116" << 116 << 6;
        }
    }
    void endsTheRun() {
        QFETCH(int, impl);
        QFETCH(QString, route);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, code);
        QFETCH(int, text);
        QFETCH(int, attempts);
        UseStack(impl);
        F.Emu().SetFault(route, fault);
        const TDownloadPtr d = F.NewDownload(F.Link(5000, 1, QStringLiteral("a-bin")));
        // The status is set to dsPart beforehand, so the check below shows that a failed size
        // query leaves it untouched.
        d->fvStatus.store(TDownloadStatus::dsPart);
        QVERIFY(F.RunToEnd(d));
        // If the check fails, the whole run log is printed.
        QVERIFY2(F.Logged(d, text), qPrintable(F.Log(d).join(QLatin1Char('\n'))));
        QCOMPARE(F.Analytics(), QStringList{QStringLiteral("Download failed-") + code});
        QVERIFY(d->fvStoppedDuringGetSize.load());
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
        QCOMPARE(d->fvFileLength.load(), qint64(0));
        // Every attempt starts again from the link; no byte is asked for.
        QCOMPARE(F.Requests(QStringLiteral("/dl/*"), QStringLiteral("HEAD")).size(), attempts);
        QCOMPARE(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size(), 0);
        QCOMPARE(QDir(F.SaveFolder()).entryList(QDir::Files), QStringList());
        // Only the retried rows log these two further texts.
        if (text == 116) {
            QVERIFY(F.Logged(d, 334));
            QVERIFY(F.Logged(d, 383));
        }
    }

    // A 403 at the last attempt stands beside the abandoned query.
    void codesSideBySide() {
        // The 503 fault covers the first five node HEADs and the 403 fault skips five, so the
        // sixth and last attempt meets the 403; the analytics code then holds Gs558 followed by
        // Gs116.
        UseStack(int(tHTTPClientImplementation::httpIndy));
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "HEAD"}, {"head_status", 503}, {"times", 5}});
        F.Emu().SetFault(QStringLiteral("^/node/.*"),
                         {{"method", "HEAD"}, {"head_status", 403}, {"skip", 5}});
        const TDownloadPtr d = F.NewDownload(F.Link(5000, 1, QStringLiteral("a-bin")));
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(F.Analytics(), QStringList{QStringLiteral("Download failed-Gs558Gs116")});
    }

    void credentials_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("node");
        for (auto impl : AllStacks) {
            StackRow(impl, "node on the service's host") << "";
            StackRow(impl, "node on a foreign host") << "foreign";
        }
    }
    // The account's password goes to the link host only; the node gets none.
    void credentials() {
        QFETCH(int, impl);
        QFETCH(QString, node);
        UseStack(impl);
        if (!node.isEmpty()) {
            F.Emu().SetFault(QStringLiteral("/dl/*"), {{"node_host", node}});
        }
        const TDownloadPtr d = F.NewDownload(F.Link(5000, 2, QStringLiteral("b-bin")));
        QVERIFY(F.RunToEnd(d));
        QVERIFY2(d->fvStatus.load() == TDownloadStatus::dsFull, qPrintable(F.Log(d).join(QLatin1Char('\n'))));
        const QJsonArray links = F.Requests(QStringLiteral("/dl/*"), QStringLiteral("HEAD"));
        // The link is asked exactly once, with Basic credentials and this content type.
        QCOMPARE(links.size(), 1);
        QVERIFY(JournalHeader(links[0], "authorization").startsWith(QLatin1String("Basic ")));
        QCOMPARE(JournalHeader(links[0], "content-type"), QStringLiteral("text/html; charset=utf-8"));
        // The node gets one HEAD and one GET, and neither of them carries an authorization header.
        for (const char* method : {"HEAD", "GET"}) {
            const QJsonArray nodes = F.Requests(QStringLiteral("/node/*"), QLatin1String(method));
            QCOMPARE(nodes.size(), 1);
            QCOMPARE(JournalHeader(nodes[0], "authorization"), QString());
            QCOMPARE(nodes[0].toObject().value(QStringLiteral("host")).toString(),
                     node.isEmpty() ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2"));
        }
        // The saved file is compared with content seed 2 over its 5000 bytes, so the name and the
        // bytes both come from this link.
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(2).Sha256(0, 5000));
        QCOMPARE(d->fvFileName.Get(), QStringLiteral("b-bin"));
        // The header lines of the transfer log.
        const QStringList log = F.Log(d);
        // Each header line is a label and a value separated by "|".
        for (const char* line :
             {"Download started|", "IP|n/a", "Account|demo", "Connection time-out|10000 ms",
              "Transfer buffer|1024 B", "Attempts per segment|10", "Segment size|fixed"}) {
            QVERIFY2(log.contains(QLatin1String(line)), line);
        }
        // 5000 bytes are shown both as "5 kB" and as the exact count.
        QVERIFY(log.contains(QStringLiteral("File size: |5 kB  (5000 B)")));
    }

    void noCredentials_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("base");
        for (auto impl : AllStacks) {
            StackRow(impl, "plain http") << "plain";
            StackRow(impl, "a host that is not the service's") << "foreign";
        }
    }
    // Over plain http, or to another host, no password is sent at all.
    void noCredentials() {
        QFETCH(int, impl);
        QFETCH(QString, base);
        UseStack(impl);
        QString link = F.Link(5000, 1, QStringLiteral("a-bin"));
        // The service's base URL is swapped for the plain or foreign base, so the link leaves the
        // service's secure host.
        link.replace(F.Emu().BaseUrl(), RedirectBase(F.Emu(), base));
        const TDownloadPtr d = F.NewDownload(link);
        QVERIFY(F.RunToEnd(d));
        const QJsonArray links = F.Requests(QStringLiteral("/dl/*"), QStringLiteral("HEAD"));
        QVERIFY(!links.isEmpty());
        // Every retried HEAD is checked, not only the first one.
        for (const QJsonValue& entry : links) {
            QCOMPARE(JournalHeader(entry, "authorization"), QString());
        }
        // With no credentials the link never gives a size, so the run ends as a retried failure.
        QCOMPARE(F.Analytics(), QStringList{QStringLiteral("Download failed-Gs116")});
    }

    // With error recovery the abandoned query waits its minutes and starts over.
    void recoveryWaitsAndStartsOver() {
        UseStack(int(tHTTPClientImplementation::httpWinOS));
        GetSettings()->SetDownErrorRecovery({true, 2});
        // The engine clock is sped up, so the two-minute wait passes within the test's time.
        UseFastEngineClock();
        // Six failing node HEADs use up the first query's attempts; after the wait the seventh
        // link HEAD finds a working node, which is why there are 7 link HEADs and no failure
        // report.
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "HEAD"}, {"head_status", 503}, {"times", 6}});
        const TDownloadPtr d = F.NewDownload(F.Link(5000, 3, QStringLiteral("c-bin")));
        QVERIFY(F.RunToEnd(d));
        QVERIFY(F.Logged(d, 116));
        QVERIFY(F.Log(d).contains(QStringLiteral("The download will be tried again in 2 minutes|")));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(F.Requests(QStringLiteral("/dl/*"), QStringLiteral("HEAD")).size(), 7);
        QVERIFY(F.Analytics().isEmpty());
    }

    // A stop ends the wait of error recovery at once.
    void stopDuringRecovery() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        GetSettings()->SetDownErrorRecovery({true, 60});
        // The fault has no "times", so every query fails and the run sits in its 60-minute wait
        // until it is stopped.
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "HEAD"}, {"head_status", 503}});
        const TDownloadPtr d = F.NewDownload(F.Link(5000, 3, QStringLiteral("c-bin")));
        d->p_StartDownload();
        // The wait only begins once 116 has been logged; up to 20 s is allowed for the attempts
        // before that.
        QTRY_VERIFY_WITH_TIMEOUT(F.Logged(d, 116), 20000);
        d->p_StopRun();
        // Ending within 5 s shows the stop did not wait out the 60 minutes; 112 is logged and
        // there is no failure report.
        QVERIFY(F.WaitForEnd(d, 5000));
        QVERIFY(F.Logged(d, 112));
        QVERIFY(F.Analytics().isEmpty());
    }

    // A server that answers the query with a header line every 8 s never
    // lets the read time-out run out: the low-speed rule ends the attempt,
    // and the next one fetches the file.
    void trickledAnswerEndsTheAttempt_data() { AddStackRows("trickled"); }
    void trickledAnswerEndsTheAttempt() {
        QFETCH(int, impl);
        UseStack(impl);
        // 30 lines at 8 s apart would take 240 s, far beyond the 90 s limit of the run below, so
        // only an early end of the attempt lets it pass.
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "HEAD"},
                                                     {"header_lines", 30},
                                                     {"header_line_size", 40},
                                                     {"header_line_gap_ms", 8000},
                                                     {"times", 1}});
        const TDownloadPtr d = F.NewDownload(F.Link(5000, 1, QStringLiteral("a-bin")));
        QVERIFY(F.RunToEnd(d, 90000));
        QVERIFY2(F.Logged(d, 82), qPrintable(F.Log(d).join(QLatin1Char('\n'))));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        // Two node HEADs: the trickled one, which was cut, and the one that succeeds.
        QCOMPARE(F.Requests(QStringLiteral("/node/*"), QStringLiteral("HEAD")).size(), 2);
    }

    // A user stop during the query ends the run without a failure report.
    void stopDuringTheQuery() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        // The node holds its HEAD answer for 5 s.
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "HEAD"}, {"delay_ms", 5000}});
        const TDownloadPtr d = F.NewDownload(F.Link(5000, 1, QStringLiteral("a-bin")));
        d->p_StartDownload();
        // The stop is only sent once the query has reached the node.
        QTRY_VERIFY(F.Requests(QStringLiteral("/node/*"), QStringLiteral("HEAD")).size() == 1);
        d->p_StopRun();
        // 4 s is less than the 5 s delay, so the stop has to cut the pending query rather than
        // wait for its answer.
        QVERIFY(F.WaitForEnd(d, 4000));
        QVERIFY(F.Logged(d, 112));
        QVERIFY(F.Analytics().isEmpty());
        // The status stays dsNew, since the run never got past the size query.
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsNew);
    }
};

// The test runs with a Qt core application and no GUI.
QTEST_GUILESS_MAIN(TestDownloadEngineHead)
#include "tst_DownloadEngineHead.moc"
