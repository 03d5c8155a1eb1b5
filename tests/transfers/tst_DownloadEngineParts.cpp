// Segments fetched in parallel parts: every faulty answer of a node is
// refused and fetched again, the file ends with the right bytes, the ranges
// asked are the split of the segment, and no more connections are open than
// parts were configured.
#include "DownloadEngineTestSupport.h"
#include "uDownload.Parts.h"
#include "uRunRoom.h"
#include "uThreadEx.h"

class TestDownloadEngineParts : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;

    // The parts of each segment as the run logged its plan.
    static QList<int> PartsOfSegments(const TDownloadPtr& aDownload) {
        const QString segment = s_LangText(88) + QStringLiteral(" #");
        const QString parts = s_LangText(60) + QStringLiteral(": ");
        QList<int> counts;
        for (const QString& line : TDownloadEngineFixture::Log(aDownload)) {
            if (line.startsWith(segment)) {
                counts.append(line.section(parts, -1).section(QLatin1Char('|'), 0, 0).toInt());
            }
        }
        return counts;
    }

    static QStringList Ranges(const QJsonArray& entries) {
        QStringList ranges;
        for (const QJsonValue& entry : entries) {
            ranges.append(JournalHeader(entry, "range"));
        }
        ranges.sort();
        return ranges;
    }

private slots:
    void initTestCase() { QVERIFY(F.Start()); }
    void cleanupTestCase() { F.Stop(); }
    void init() { F.Reset(); }

    void partFaultRetried_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("fails");
        const auto get = [](QJsonObject o) {
            o.insert(QStringLiteral("method"), QStringLiteral("GET"));
            o.insert(QStringLiteral("times"), 1);
            return o;
        };
        for (auto impl : AllStacks) {
            StackRow(impl, "Range ignored") << "/node/*" << get({{"ignore_range", true}}) << true;
            StackRow(impl, "shifted Content-Range") << "/node/*" << get({{"shift_range", 7}}) << true;
            StackRow(impl, "one byte short, then closed") << "/node/*" << get({{"short_by", 1}}) << true;
            StackRow(impl, "one byte extra") << "/node/*" << get({{"extra_bytes", 1}}) << true;
            StackRow(impl, "reset mid-body")
                << "/node/*" << get({{"drop_after", 20000}, {"reset", true}}) << true;
            StackRow(impl, "stalled") << "/node/*" << get({{"stall_after", 10000}}) << true;
            StackRow(impl, "503 with a body of the range's length")
                << "/node/*" << get({{"range_status", 503}}) << true;
            StackRow(impl, "Content-Length too short")
                << "/node/*" << get({{"content_length_delta", -1}}) << true;
            StackRow(impl, "throttled") << "/node/*" << get({{"throttle_bps", 400000}}) << false;
            StackRow(impl, "node token expires")
                << "/dl/*" << QJsonObject{{"token_uses", 2}, {"times", 1}} << true;
        }
    }
    void partFaultRetried() {
        QFETCH(int, impl);
        QFETCH(QString, route);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, fails);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(3);
        GetSettings()->SetdownHTTP_Timeout(1000);
        F.Emu().SetFault(route, fault);
        const qint64 size = 300000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 5, QStringLiteral("parts-bin")));
        QVERIFY(F.RunToEnd(d));
        QVERIFY2(d->fvStatus.load() == TDownloadStatus::dsFull, qPrintable(F.Log(d).join(QLatin1Char('\n'))));
        QCOMPARE(d->fvTotalSaved.load(), size);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(5).Sha256(0, size));
        QVERIFY(F.Logged(d, 108));
        QVERIFY(F.Analytics().isEmpty());
        // Three segments of three parts, and the refused part once more.
        const int gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size();
        QVERIFY2(fails ? gets > 9 : gets == 9, qPrintable(QString::number(gets)));
        if (!fails) {
            QVERIFY(!F.Logged(d, 91));
        }
    }

    // An answer that ends cleanly short of its range says so in the log
    // (segment check: error, size mismatch) before the segment is fetched
    // again; an answer that breaks off is a request failure instead.
    void shortAnswerLogged_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("parts");
        QTest::addColumn<bool>("withLength");
        for (auto impl : AllStacks) {
            StackRow(impl, "one part, ends short") << 1 << false;
            StackRow(impl, "three parts, one ends short") << 3 << false;
            StackRow(impl, "one part, breaks off") << 1 << true;
        }
    }
    void shortAnswerLogged() {
        QFETCH(int, impl);
        QFETCH(int, parts);
        QFETCH(bool, withLength);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(parts);
        GetSettings()->SetdownHTTP_Timeout(1000);
        QJsonObject fault{{"method", "GET"}, {"times", 1}, {"short_by", 1000}};
        if (!withLength) {
            fault.insert(QStringLiteral("no_content_length"), true);
        }
        F.Emu().SetFault(QStringLiteral("/node/*"), fault);
        const qint64 size = 300000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 9, QStringLiteral("short-bin")));
        QVERIFY(F.RunToEnd(d));
        const QStringList log = F.Log(d);
        QVERIFY2(d->fvStatus.load() == TDownloadStatus::dsFull, qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(9).Sha256(0, size));
        const QString line = s_LangText(90) + QStringLiteral(". ") + s_LangText(54) + QStringLiteral(" (") +
                             s_LangText(300) + QStringLiteral(")|");
        QCOMPARE(log.count(line), withLength ? 0 : 1);
        QVERIFY(F.Logged(d, 91));
    }

    void partitionAsked_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QStringList>("ranges");
        for (auto impl : AllStacks) {
            QStringList ten;
            for (int i = 0; i < 10; ++i) {
                ten << QStringLiteral("bytes=%1-%2")
                           .arg(i * 10239)
                           .arg(i == 9 ? 102399 : (i + 1) * 10239 - 1);
            }
            ten.sort();
            StackRow(impl, "102,400 bytes in 10 parts") << qint64(102400) << 10 << ten;
            StackRow(impl, "below 102,400 bytes: one part")
                << qint64(102399) << 10 << QStringList{"bytes=0-102398"};
        }
    }
    void partitionAsked() {
        QFETCH(int, impl);
        QFETCH(qint64, size);
        QFETCH(int, parts);
        QFETCH(QStringList, ranges);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(parts);
        const TDownloadPtr d = F.NewDownload(F.Link(size, 6, QStringLiteral("split-bin")));
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(Ranges(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"))), ranges);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(6).Sha256(0, size));
        QCOMPARE(F.Logged(d, 373), ranges.size() == 1);
        QCOMPARE(F.Logged(d, 58), ranges.size() > 1);
    }

    // The last segment of 5 bytes with 10 parts asks 4 ranges, none empty.
    void smallLastSegment() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        GetSettings()->SetMultiplyDownloads(10);
        const qint64 size = 102405;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 7, QStringLiteral("tail-bin")));
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        const QStringList ranges = Ranges(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")));
        QCOMPARE(ranges.size(), 14);
        QVERIFY(ranges.contains(QStringLiteral("bytes=102400-102400")));
        QVERIFY(ranges.contains(QStringLiteral("bytes=102403-102404")));
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(7).Sha256(0, size));
    }

    void connectionsWithinParts_data() { AddStackRows(QStringLiteral("4 parts")); }
    void connectionsWithinParts() {
        QFETCH(int, impl);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(4);
        GetSettings()->SetBufferSize(400000);
        // Slow enough that the parts overlap.
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 250000}});
        const qint64 size = 1200000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 8, QStringLiteral("wide-bin")));
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        const int most = F.MostInFlight(QStringLiteral("/node/*"));
        QVERIFY2(most >= 2 && most <= 4, qPrintable(QString::number(most)));
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(8).Sha256(0, size));
    }

    // Each part keeps its connection and its worker from segment to
    // segment: five segments of three parts are asked over three
    // connections, by no more threads than the run, its parts, its file
    // writer and the starter that makes run threads (made again when the
    // last one ended idle, as it may on a slow machine).
    void connectionsKept_data() { AddStackRows(QStringLiteral("5 segments of 3 parts")); }
    void connectionsKept() {
        QFETCH(int, impl);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(3);
        const qint64 size = 500000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 25, QStringLiteral("kept-bin")));
        std::atomic<int> threads{0};
        TThreadEx::SetStartedHook([&] { threads.fetch_add(1); });
        const bool ended = F.RunToEnd(d);
        TThreadEx::SetStartedHook({});
        QVERIFY(ended);
        QVERIFY2(threads.load() <= 1 + 3 + 1 + 1, qPrintable(QString::number(threads.load())));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(25).Sha256(0, size));
        const QJsonArray gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"));
        QCOMPARE(gets.size(), 15);
        QSet<int> connections;
        for (const QJsonValue& get : gets) {
            connections.insert(get.toObject().value(QStringLiteral("connection")).toInt());
        }
        QCOMPARE(connections.size(), 3);
    }

    // A part that has its range goes on at once with its range of the next
    // segment, over its own connection, while the slowest part of the
    // segment still runs.  When that slow part breaks, what was fetched
    // ahead is dropped and the segment is fetched again.
    void nextSegmentAhead_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("slowPartBreaks");
        for (auto impl : AllStacks) {
            StackRow(impl, "slow part ends well") << false;
            StackRow(impl, "slow part breaks") << true;
        }
    }
    void nextSegmentAhead() {
        QFETCH(int, impl);
        QFETCH(bool, slowPartBreaks);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(2);
        GetSettings()->SetBufferSize(400000);
        QJsonObject slow{{"method", "GET"}, {"throttle_bps", 100000}, {"times", 1}};
        if (slowPartBreaks) {
            slow.insert(QStringLiteral("drop_after"), 150000);
        }
        F.Emu().SetFault(QStringLiteral("/node/*"), slow);
        const qint64 size = 1200000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 27, QStringLiteral("ahead-bin")));
        d->p_StartDownload();
        // Whether a range of the second segment was asked while a part of
        // the first was still being answered.
        const auto askedAhead = [&] {
            bool ahead = false;
            bool firstStillSent = false;
            for (const QJsonValue& get : F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"))) {
                const qint64 first =
                    JournalHeader(get, "range").mid(6).section(QLatin1Char('-'), 0, 0).toLongLong();
                ahead = ahead || first >= 400000;
                firstStillSent = firstStillSent ||
                                 (first < 400000 && !get.toObject().contains(QStringLiteral("body_sent")));
            }
            return ahead && firstStillSent;
        };
        QTRY_VERIFY_WITH_TIMEOUT(askedAhead(), 20000);
        QCOMPARE(d->fvTotalSaved.load(), qint64(0));
        QVERIFY(F.WaitForEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(27).Sha256(0, size));
        if (!slowPartBreaks) {
            QSet<int> connections;
            for (const QJsonValue& get : F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"))) {
                connections.insert(get.toObject().value(QStringLiteral("connection")).toInt());
            }
            QCOMPARE(connections.size(), 2);
            QVERIFY(F.MostInFlight(QStringLiteral("/node/*")) <= 2);
        }
    }

    // One part of a segment is slow: a part that has its range takes over
    // the far half of the slow part's remaining bytes over its own kept
    // connection, instead of idling until the slow part ends (at the file's
    // end), or instead of going on with a range of the next segment that
    // would only wait for the slow part's bytes to reach the file.  The slow
    // part's answer is ended where the taken half begins; every byte is
    // right.
    void slowPartTakenOver_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<qint64>("size");
        for (auto impl : AllStacks) {
            StackRow(impl, "last segment") << qint64(3000000);
            StackRow(impl, "a segment before another") << qint64(6000000);
        }
    }
    void slowPartTakenOver() {
        QFETCH(int, impl);
        QFETCH(qint64, size);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(2);
        GetSettings()->SetBufferSize(3000000);
        const qint64 slowSize = SplitSegment(0, 2999999, 2).first().Size();
        F.Emu().SetFault(QStringLiteral("/node/*"),
                         {{"method", "GET"}, {"range", "bytes=0-*"}, {"throttle_bps", 300000}, {"times", 1}});
        const TDownloadPtr d = F.NewDownload(F.Link(size, 31, QStringLiteral("steal-bin")));
        QVERIFY(F.RunToEnd(d));
        QVERIFY2(d->fvStatus.load() == TDownloadStatus::dsFull, qPrintable(F.Log(d).join(QLatin1Char('\n'))));
        QCOMPARE(d->fvTotalSaved.load(), size);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(31).Sha256(0, size));
        QVERIFY(!F.Logged(d, 91));
        QVERIFY(F.Analytics().isEmpty());
        const QJsonArray gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"));
        // A range inside the slow part's, up to its end, was asked of another connection.
        int slowConnection = -1;
        int takerConnection = -1;
        for (const QJsonValue& get : gets) {
            const QString range = JournalHeader(get, "range");
            const qint64 first = range.mid(6).section(QLatin1Char('-'), 0, 0).toLongLong();
            const qint64 last = range.section(QLatin1Char('-'), 1, 1).toLongLong();
            const int connection = get.toObject().value(QStringLiteral("connection")).toInt();
            if (first == 0) {
                slowConnection = connection;
            } else if (first > 0 && first < slowSize && last == slowSize - 1 && takerConnection < 0) {
                takerConnection = connection;
            }
        }
        QVERIFY2(takerConnection >= 0, qPrintable(Ranges(gets).join(QLatin1Char(' '))));
        QVERIFY(takerConnection != slowConnection);
        // The slow answer was ended early: its connection was closed.
        const auto slowSent = [&] {
            for (const QJsonValue& get : F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"))) {
                if (JournalHeader(get, "range").startsWith(QLatin1String("bytes=0-"))) {
                    return get.toObject().value(QStringLiteral("body_sent")).toInteger(-1);
                }
            }
            return qint64(-1);
        };
        QTRY_VERIFY_WITH_TIMEOUT(slowSent() >= 0, 20000);
        QVERIFY2(slowSent() < slowSize, qPrintable(QString::number(slowSent())));
    }

    // Part 0 of a segment is held (then paused) or breaks while the parts
    // after it have their ranges: only what part 0 received is kept, since
    // nothing may follow a gap in the file; the bytes after it are asked
    // again, from exactly where the kept bytes end.
    void keptUpToTheGap_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("breaks");
        for (auto impl : AllStacks) {
            StackRow(impl, "paused while part 0 is held") << false;
            StackRow(impl, "part 0 breaks") << true;
        }
    }
    void keptUpToTheGap() {
        QFETCH(int, impl);
        QFETCH(bool, breaks);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(3);
        GetSettings()->SetBufferSize(300000);
        GetSettings()->SetdownHTTP_Timeout(60000);
        const qint64 size = 1000000;
        const qint64 gap = 30000;
        QJsonObject held{{"method", "GET"}, {"range", "bytes=0-*"}, {"times", 1}};
        if (breaks) {
            // Slow enough that the other parts are in first.
            held.insert(QStringLiteral("throttle_bps"), 100000);
            held.insert(QStringLiteral("drop_after"), gap);
        } else {
            held.insert(QStringLiteral("stall_after"), gap);
        }
        F.Emu().SetFault(QStringLiteral("/node/*"), held);
        const TDownloadPtr d = F.NewDownload(F.Link(size, 29, QStringLiteral("gap-bin")));
        d->p_StartDownload();
        if (!breaks) {
            const QList<TPartRange> parts = SplitSegment(0, 299999, 3);
            QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalTransferred.load() >= gap + parts[1].Size() + parts[2].Size(),
                                     20000);
            d->fvPaused.store(true);
            QTRY_VERIFY_WITH_TIMEOUT(F.Logged(d, 280), 20000);
            QCOMPARE(s_GetFileSize(d->fvSavePath.Get()), gap);
            QCOMPARE(d->fvTotalSaved.load(), gap);
            F.Emu().ClearFaults();
            d->p_ResumeHeld();
        }
        QVERIFY(F.WaitForEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(29).Sha256(0, size));
        // Part 0's bytes were asked once; the next segment begins at the gap.
        const QStringList ranges = Ranges(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")));
        QCOMPARE(ranges.filter(QRegularExpression(QStringLiteral("^bytes=0-"))).size(), 1);
        const TPartRange next = SplitSegment(gap, gap + 299999, 3).first();
        QVERIFY2(ranges.contains(QStringLiteral("bytes=%1-%2").arg(next.First).arg(next.Last)),
                 qPrintable(ranges.join(QLatin1Char(' '))));
    }

    // With error recovery, failed segments wait their minutes and go on.
    void recoveryAfterFailedSegments() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        GetSettings()->SetSegmentAttempts(2);
        GetSettings()->SetDownErrorRecovery({true, 1});
        UseFastEngineClock();
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"range_status", 503}, {"times", 2}});
        const TDownloadPtr d = F.NewDownload(F.Link(200000, 10, QStringLiteral("wait-bin")));
        QVERIFY(F.RunToEnd(d));
        QVERIFY(F.Logged(d, 111));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(10).Sha256(0, 200000));
        QVERIFY(F.Analytics().isEmpty());
    }

    // A node that always fails: the run ends after the configured failures,
    // reports them without the link's query, and writes nothing.
    void failuresEndTheRun() {
        UseStack(int(tHTTPClientImplementation::httpWinOS));
        GetSettings()->SetSegmentAttempts(3);
        GetSettings()->SetMultiplyDownloads(2);
        int reports = 0;
        DownloadHooks().ReportLogChanged = [&] { ++reports; };
        // The count lives on this test's stack only.
        const auto unhook = qScopeGuard([] { DownloadHooks().ReportLogChanged = nullptr; });
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"range_status", 503}});
        const TDownloadPtr d =
            F.NewDownload(F.Link(200000, 9, QStringLiteral("fail-bin")) + QStringLiteral("?secret=s3cr3t"));
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
        QVERIFY(F.Logged(d, 111));
        QCOMPARE(F.Analytics(), QStringList{QStringLiteral("Download failed-d111")});
        QCOMPARE(s_GetFileSize(d->fvSavePath.Get()), qint64(0));
        QCOMPARE(d->fvTotalSaved.load(), qint64(0));
        QTRY_COMPARE(reports, 1);
        const QStringList report = ReportLogLines();
        QCOMPARE(report.first(), QStringLiteral("[DOWNLOAD]"));
        QVERIFY(report.contains(QStringLiteral("URL=") + F.Link(200000, 9, QStringLiteral("fail-bin"))));
        QVERIFY(!report.join(QLatin1Char('\n')).contains(QLatin1String("s3cr3t")));
        QVERIFY(report.filter(QStringLiteral("ERROR=")).size() >= 3);
    }

    // Room for one run and three further parts: a run of four parts
    // takes no further part while another run waits to start, not even
    // room that run cannot use yet, so a growing run never passes a waiting
    // one.  What it holds already it keeps for its later segments.  The
    // waiting run starts once the first has ended; both files are whole.
    void partsLeaveTheRoomToWaitingRuns_data() {
        QTest::addColumn<bool>("waitsFromTheStart");
        QTest::addColumn<QList<int>>("partsOfSegments");
        QTest::newRow("a run waits before the first segment") << true << QList<int>{1, 1, 1, 1};
        QTest::newRow("a run waits after the first segment") << false << QList<int>{4, 4, 4, 4};
    }
    void partsLeaveTheRoomToWaitingRuns() {
        QFETCH(bool, waitsFromTheStart);
        QFETCH(QList<int>, partsOfSegments);
        UseStack(int(tHTTPClientImplementation::httpIndy));
        GetSettings()->SetMultiplyDownloads(4);
        RunRoom::SetCapacity({cDownloadRunRoom.Descriptors + cDownloadPartRoom.Descriptors * 3,
                              cDownloadRunRoom.Threads + cDownloadPartRoom.Threads * 3});
        const auto roomBack = qScopeGuard([] { RunRoom::SetCapacity({}); });
        const QString row = QString::number(int(waitsFromTheStart));
        const TDownloadPtr growing =
            F.NewDownload(F.Link(400000, 31, QStringLiteral("growing-%1-bin").arg(row)));
        const TDownloadPtr waiting =
            F.NewDownload(F.Link(300000, 32, QStringLiteral("waiting-%1-bin").arg(row)));
        // The first run's size query waits, or its parts' bytes come slowly.
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 200000}});
        if (waitsFromTheStart) {
            F.Emu().SetFault(QStringLiteral("/dl/*"), {{"hold_ms", 60000}});
        }
        growing->p_StartDownload();
        QTRY_VERIFY(waitsFromTheStart ? F.Requests(QStringLiteral("/dl/*"), QString()).size() > 0
                                      : PartsOfSegments(growing).size() == 1);
        waiting->p_StartDownload();
        QTRY_VERIFY(waiting->fvWaitingForRoom.load());
        if (waitsFromTheStart) {
            F.Emu().Control("DELETE", QStringLiteral("faults?route=/dl/*"));
        }
        QVERIFY(F.WaitForEnd(growing));
        QVERIFY(F.WaitForEnd(waiting));
        QCOMPARE(PartsOfSegments(growing), partsOfSegments);
        for (const auto& [d, seed, size] :
             {std::tuple{growing, 31, 400000}, std::tuple{waiting, 32, 300000}}) {
            QVERIFY2(d->fvStatus.load() == TDownloadStatus::dsFull,
                     qPrintable(F.Log(d).join(QLatin1Char('\n'))));
            QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(seed).Sha256(0, size));
        }
        QTRY_COMPARE(RunRoom::Held().Descriptors, 0);
    }
};

QTEST_GUILESS_MAIN(TestDownloadEngineParts)
#include "tst_DownloadEngineParts.moc"
