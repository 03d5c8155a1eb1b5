/*
 * Exercises shared transfer helpers: a terminal that keeps each transfer line in parallel text
 * columns, a speed tracker that averages bytes per second over a whole run and over a sliding
 * slice, and a report log that prepends diagnostic blocks when the settings allow it. The speed
 * tests inject a lambda clock that reads a local variable, so time moves only where the test adds
 * to it. The report tests share a process-wide log buffer, header builder and settings instance,
 * and cleanup resets these after every slot.
 */
#include "TestSupport.h"
#include "uGlobals.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.System.h"

#include <QtTest>

#include <memory>

class TestGlobals : public QObject {
    Q_OBJECT

    TTestHome FHome;

private Q_SLOTS:
    // QtTest runs this after each test function, so a header builder, log entries or a setting
    // such as SetLogTransferErrors left by one slot never reach the next.
    void cleanup() {
        SetDiagnosticHeaderBuilder({});
        ReportLogBuffer(true);
        TSettings::ReleaseInstance();
    }

    void terminalLines() {
        TTransferTerminal terminal;
        // CRLF in both message and status: the checks below expect each of the two characters to
        // become a space, so "line\r\none" reads back as "line  one".
        terminal.AddLine(30, true, "line\r\none", "ok\r\n");
        terminal.AddLine(50, false, "two", "");
        TJXVReadGuard guard(&terminal);
        QCOMPARE(terminal.LineCount(), 2);
        QCOMPARE(terminal._ERR().ToStringList(), (QStringList{"30", "50"}));
        QCOMPARE(terminal._EXPERT().ToStringList(), (QStringList{"1", "0"}));
        QCOMPARE(terminal._MSG()[0], QStringLiteral("line  one"));
        QCOMPARE(terminal._STATUS()[0], QStringLiteral("ok  "));
        // The time of day without a time zone (the tests run in the C locale).
        QVERIFY(QRegularExpression("^\\d{1,2}:\\d\\d:\\d\\d$").match(terminal._TIME()[1]).hasMatch());
        QCOMPARE(&terminal.Lines(TTransferTerminal::iMSG), &terminal._MSG());
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, terminal.Lines(5));
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, terminal.Lines(-1));
    }

    void speedRightAfterRestart() {
        qint64 now = 1000;
        // The lambda captures now by reference, so the tracker sees every later change; here it
        // stays 1000 and no time passes after Restart.
        TTransferSpeedInfo speed([&] { return now; });
        speed.Restart(500);
        double slice = -1, total = -1;
        speed.CalculateAvgSpeeds(500, slice, total);
        QCOMPARE(slice, 0.0);
        QCOMPARE(total, 0.0);
        // 9000 bytes but zero elapsed milliseconds: the total must stay 0 instead of dividing by
        // zero.
        speed.CalculateAvgSpeeds(9000, slice, total); // bytes, but no time yet
        QCOMPARE(total, 0.0);
    }

    void speedWindowHalving_data() {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("sliceTime");
        QTest::addColumn<qint64>("sliceBytes");
        QTest::addColumn<int>("counter");
        // Restart at 1000 ms with 100 bytes; Update with 10100 bytes.
        QTest::newRow("4999 ms") << qint64(4999) << qint64(1000) << qint64(100) << 0;
        // Row 5000 ms: slice speed is (10100 - 5100) / ((6000 - 3500) / 1000) = 2000 bytes/s,
        // equal to the total 10000 / 5.
        QTest::newRow("5000 ms") << qint64(5000) << qint64(3500) << qint64(5100) << 1;
        QTest::newRow("7001 ms") << qint64(7001) << qint64(4500) << qint64(5100) << 1;
    }
    void speedWindowHalving() {
        QFETCH(qint64, elapsed);
        QFETCH(qint64, sliceTime);
        QFETCH(qint64, sliceBytes);
        QFETCH(int, counter);
        qint64 now = 1000;
        TTransferSpeedInfo speed([&] { return now; });
        speed.Restart(100);
        now += elapsed;
        speed.Update(10100);
        const TTransferSpeedInfo::TFields f = speed.Fields();
        QCOMPARE(f.SliceTimeTransferred, sliceTime);
        QCOMPARE(f.SliceBytesTransferred, sliceBytes);
        QCOMPARE(f.UpdateCounter, counter);
        QCOMPARE(f.InitialTimeTransferred, qint64(1000));
        QCOMPARE(f.InitialBytesTransferred, qint64(100));

        double slice = 0, total = 0;
        speed.CalculateAvgSpeeds(10100, slice, total);
        // Total counts only bytes since Restart (10100 - 100) over seconds since it.
        QCOMPARE(total, 10000.0 / (static_cast<double>(elapsed) / 1000.0));
        QCOMPARE(slice, static_cast<double>(10100 - sliceBytes) /
                            (static_cast<double>(1000 + elapsed - sliceTime) / 1000.0));
    }

    void speedUpdateBeforeRestartDoesNothing() {
        qint64 now = 100000;
        TTransferSpeedInfo speed([&] { return now; });
        speed.Update(5000);
        QCOMPARE(speed.Fields().SliceTimeTransferred, qint64(0));
        double slice = -1, total = -1;
        speed.CalculateAvgSpeeds(5000, slice, total);
        QCOMPARE(slice, 0.0);
        QCOMPARE(total, 0.0);
    }

    void reportBlocksNewestFirst() {
        GetSettings()->SetLogTransferErrors(true);
        SetDiagnosticHeaderBuilder([] { return QStringList{"DATE=d", "TIME=t"}; });
        QVERIFY(p_AddReportLogBlock(ReportKindDownload, {"URL=u1", "ERROR=e1"}));
        QVERIFY(p_AddReportLogBlock(ReportKindUpload, {"URL=u2"}));
        // The block added last comes first; each opens with its kind in brackets, then the header
        // lines, then its own lines, and ends with an empty line.
        QCOMPARE(ReportLogLines(), (QStringList{"[UPLOAD]", "DATE=d", "TIME=t", "URL=u2", "", //
                                                "[DOWNLOAD]", "DATE=d", "TIME=t", "URL=u1", "ERROR=e1", ""}));
    }

    void reportBlocksNeedTheSetting() {
        GetSettings()->SetLogTransferErrors(false);
        QVERIFY(!p_AddReportLogBlock(ReportKindAPIS, {"LOGIN=a"}));
        QVERIFY(ReportLogLines().isEmpty());
    }

    void defaultHeaderAndFreeing() {
        // The server time is not measured here: no wait for it.
        GetSettings()->APISManager()->SetClock({[](int) {}, {}, {}});
        auto names = [](const QStringList& lines) {
            QStringList result;
            for (const QString& line : lines) {
                result << line.section('=', 0, 0);
            }
            return result;
        };
        const QStringList header = BuildDiagnosticReport();
        const QStringList block = BuildReportLogBlock(ReportKindAPIS, {"LOGIN=a"});
        QCOMPARE(block.first(), QStringLiteral("[APIS]"));
        // Only key names are compared, because header values such as the time differ between two
        // builds.
        QCOMPARE(names(block.mid(1, header.size())), names(header));
        QCOMPARE(block.mid(1 + header.size()), (QStringList{"LOGIN=a", ""}));

        p_PrependToReportLog(block);
        QCOMPARE(ReportLogLines().size(), block.size());
        // With true the buffer is freed; nullptr comes back and the next read sees an empty log.
        QCOMPARE(ReportLogBuffer(true), nullptr);
        QVERIFY(ReportLogLines().isEmpty()); // a new buffer on the next use
    }
};

QTEST_GUILESS_MAIN(TestGlobals)
#include "tst_Globals.moc"
