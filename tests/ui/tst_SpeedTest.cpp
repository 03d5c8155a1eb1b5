// The speed-test dialog against the emulator's test servers on both HTTP
// stacks: the result cells and report lines of a run, error answers,
// addresses that are not requested, stopping, closing during a run, the
// server list asked once, the saved report and the options in "setup.ini".
#include "DialogScript.h"
#include "DialogTestSupport.h"
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "SpeedTestSupport.h"
#include "WidgetTestSupport.h"
#include "fBoxInfo.h"
#include "fSpeedTest.h"
#include "uSettings.h"
#include "uShared.System.h"

#include <QBarSet>
#include <QChartView>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QtTest>

namespace {

// Bound for a whole run, including the 100 MB files on a throttled server.
constexpr int cRunTimeoutMs = 120000;

// A result cell or report line with "{base}" for the emulator's address and
// "{speed}" for any speed text.
QRegularExpression Pattern(const QString& aText, const QString& aBase) {
    // {base} is replaced before escaping, so the emulator's address is matched literally. Then the
    // escaped {speed} marker becomes a number, an optional fraction, a space, an optional prefix
    // and B. "{speed}/s" therefore matches "12.5 MB/s" or "800 kB/s".
    QString escaped = QRegularExpression::escape(QString(aText).replace(QStringLiteral("{base}"), aBase));
    escaped.replace(QRegularExpression::escape(QStringLiteral("{speed}")),
                    QStringLiteral("[0-9]+(\\.[0-9]+)? [kMGT]?B"));
    // Anchored at both ends, so the whole cell or line must match, not just part of it.
    return QRegularExpression(QStringLiteral("^") + escaped + QStringLiteral("$"));
}

// Keeps only the per-download result lines, which start with SPEED_TEST=, and drops the diagnostic
// lines around them.
QStringList SpeedTestLines(const TfrmSpeedTest& aForm) {
    return aForm.Memo->toPlainText()
        .split(QLatin1Char('\n'))
        .filter(QRegularExpression(QStringLiteral("^SPEED_TEST=")));
}

// The paths of the GETs below /download, in order.
QStringList DownloadPaths(TEmulator& aEmulator) {
    // The journal gives the requests in the order the emulator received them, so DownloadPaths
    // also shows the order of the test passes.
    QStringList paths;
    for (const QJsonValue& entry : JournalOf(aEmulator, QStringLiteral("/download/*"))) {
        paths.append(entry.toObject().value(QStringLiteral("path")).toString());
    }
    return paths;
}

} // namespace

// Each slot runs between BeginTest and EndTest, against an emulator started once in initTestCase.
class TestSpeedTest : public TSpeedTestCase {
    Q_OBJECT

    QString Base() const { return FEmulator->BaseUrl(); }

    // Replaces the server list that the emulator serves to the form.
    void SetServers(const QStringList& aServers) { SetSpeedTestServers(*FEmulator, aServers); }

    // Starts the test with the chosen files and waits for its end.
    void RunTest(TfrmSpeedTest* aForm, bool aOnlyTen) {
        // Chooses the file set, then starts the run with the start button.
        ClickEnabled(aOnlyTen ? aForm->rb10 : aForm->rbAll);
        ClickEnabled(aForm->btnSS);
        // Right after the start, the start button must show the running caption, text 343 of the
        // language table.
        QCOMPARE(aForm->btnSS->text(), s_LangText(343));
        // The run is over once saving to a file is enabled again.
        QTRY_VERIFY_WITH_TIMEOUT(aForm->btnSaveToFile->isEnabled(), cRunTimeoutMs);
    }

private slots:
    void initTestCase() { StartEmulator(); }
    void init() { BeginTest(); }
    void cleanup() { EndTest(); }

    // Cells as "address|10 MB|100 MB" per row.
    void run_data() {
        QTest::addColumn<int>("impl");
        // Each server address in this list is shown and reported as given, except for the trailing
        // slash the form adds.
        QTest::addColumn<QStringList>("servers"); // empty: the emulator's own list
        QTest::addColumn<bool>("onlyTen");
        QTest::addColumn<QString>("faultRoute");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QStringList>("report");
        // Exact paths and order of the GETs the emulator must receive under /download.
        QTest::addColumn<QStringList>("requested");
        // The addresses end with a slash, and the form appends a file name such as 10m.bin to
        // them.
        const QString one = QStringLiteral("{base}/download/speedtest-1/");
        const QString two = QStringLiteral("{base}/download/speedtest-2/");
        // Every case is repeated for each HTTP stack in AllStacks.
        for (auto impl : AllStacks) {
            // With 10 MB files only, the 100 MB column shows "-" and no 100m.bin request is made.
            StackRow(impl, QStringLiteral("10 MB files only"))
                << QStringList() << true << QString() << QJsonObject()
                << QStringList{one + QStringLiteral("|{speed}/s|-"), two + QStringLiteral("|{speed}/s|-")}
                << QStringList{QStringLiteral("SPEED_TEST=") + one + QStringLiteral("10m.bin ; {speed}/s"),
                               QStringLiteral("SPEED_TEST=") + two + QStringLiteral("10m.bin ; {speed}/s")}
                << QStringList{QStringLiteral("/download/speedtest-1/10m.bin"),
                               QStringLiteral("/download/speedtest-2/10m.bin")};
            // The report lists every server's 10 MB result before any 100 MB result, following the
            // order of the two passes.
            StackRow(impl, QStringLiteral("all files"))
                << QStringList() << false << QString() << QJsonObject()
                << QStringList{one + QStringLiteral("|{speed}/s|{speed}/s"),
                               two + QStringLiteral("|{speed}/s|{speed}/s")}
                << QStringList{QStringLiteral("SPEED_TEST=") + one + QStringLiteral("10m.bin ; {speed}/s"),
                               QStringLiteral("SPEED_TEST=") + two + QStringLiteral("10m.bin ; {speed}/s"),
                               QStringLiteral("SPEED_TEST=") + one + QStringLiteral("100m.bin ; {speed}/s"),
                               QStringLiteral("SPEED_TEST=") + two + QStringLiteral("100m.bin ; {speed}/s")}
                << QStringList{QStringLiteral("/download/speedtest-1/10m.bin"),
                               QStringLiteral("/download/speedtest-2/10m.bin"),
                               QStringLiteral("/download/speedtest-1/100m.bin"),
                               QStringLiteral("/download/speedtest-2/100m.bin")};
            // Server 2 answers 503. Its cell reads "E: 503" with a space, while its report line
            // reads "E:503" without one.
            StackRow(impl, QStringLiteral("a server answers an error"))
                << QStringList() << true << QStringLiteral("/download/speedtest-2/*")
                << QJsonObject{{"status", 503}}
                << QStringList{one + QStringLiteral("|{speed}/s|-"), two + QStringLiteral("|E: 503|-")}
                << QStringList{QStringLiteral("SPEED_TEST=") + one + QStringLiteral("10m.bin ; {speed}/s"),
                               QStringLiteral("SPEED_TEST=") + two + QStringLiteral("10m.bin ; E:503")}
                << QStringList{QStringLiteral("/download/speedtest-1/10m.bin"),
                               QStringLiteral("/download/speedtest-2/10m.bin")};
            // Only the whole file is a measurement; nothing past its size is read.
            const QList<std::pair<QString, QJsonObject>> wrongBodies{
                {QStringLiteral("a short 200 answer"), QJsonObject{{"answer_size", 2}}},
                {QStringLiteral("an endless 200 answer"),
                 QJsonObject{{"answer_size", 1e12}, {"no_content_length", true}}},
                {QStringLiteral("a longer 200 answer"), QJsonObject{{"answer_size", 10'000'001}}}};
            // Each of these bodies answers with status 200 yet ends as an error, so a 200 status
            // alone does not make a measurement.
            for (const auto& [name, fault] : wrongBodies) {
                StackRow(impl, name)
                    << QStringList() << true << QStringLiteral("/download/speedtest-2/*") << fault
                    << QStringList{one + QStringLiteral("|{speed}/s|-"), two + QStringLiteral("|E: 200|-")}
                    << QStringList{QStringLiteral("SPEED_TEST=") + one +
                                       QStringLiteral("10m.bin ; {speed}/s"),
                                   QStringLiteral("SPEED_TEST=") + two + QStringLiteral("10m.bin ; E:200")}
                    << QStringList{QStringLiteral("/download/speedtest-1/10m.bin"),
                                   QStringLiteral("/download/speedtest-2/10m.bin")};
            }
            // An address already ending in a slash gets no second one.
            StackRow(impl, QStringLiteral("an address with its slash"))
                << QStringList{one} << true << QString() << QJsonObject()
                << QStringList{one + QStringLiteral("|{speed}/s|-")}
                << QStringList{QStringLiteral("SPEED_TEST=") + one + QStringLiteral("10m.bin ; {speed}/s")}
                << QStringList{QStringLiteral("/download/speedtest-1/10m.bin")};
            // ftp and file addresses fail with "E: 0" and never reach the emulator. The base
            // address given without a slash gains one and is tested.
            StackRow(impl, QStringLiteral("addresses that are not web addresses"))
                << QStringList{QStringLiteral("ftp://127.0.0.1/download/speedtest-2"),
                               QStringLiteral("file:///download/speedtest-2"),
                               QStringLiteral("{base}/download/speedtest-1")}
                << true << QString() << QJsonObject()
                << QStringList{QStringLiteral("ftp://127.0.0.1/download/speedtest-2/|E: 0|-"),
                               QStringLiteral("file:///download/speedtest-2/|E: 0|-"),
                               one + QStringLiteral("|{speed}/s|-")}
                << QStringList{QStringLiteral(
                                   "SPEED_TEST=ftp://127.0.0.1/download/speedtest-2/10m.bin ; E:0"),
                               QStringLiteral("SPEED_TEST=file:///download/speedtest-2/10m.bin ; E:0"),
                               QStringLiteral("SPEED_TEST=") + one + QStringLiteral("10m.bin ; {speed}/s")}
                << QStringList{QStringLiteral("/download/speedtest-1/10m.bin")};
        }
    }
    void run() {
        QFETCH(int, impl);
        QFETCH(QStringList, servers);
        QFETCH(bool, onlyTen);
        QFETCH(QString, faultRoute);
        QFETCH(QJsonObject, fault);
        QFETCH(QStringList, cells);
        QFETCH(QStringList, report);
        QFETCH(QStringList, requested);
        UseStack(impl);
        if (!servers.isEmpty()) {
            SetServers(servers);
        }
        if (!faultRoute.isEmpty()) {
            // Installs the row's injected answer for every request matching the route, before the
            // form opens and asks for anything.
            FEmulator->SetFault(faultRoute, fault);
        }
        TfrmSpeedTest* form = OpenForm();
        QVERIFY(form);
        RunTest(form, onlyTen);

        // One string per grid row, its cells joined with "|".
        const QStringList rows = GridRows(form->Grid);
        QCOMPARE(rows.size(), cells.size());
        for (int row = 0; row < rows.size(); ++row) {
            // On failure the actual row is printed, so the cell that differs can be seen.
            QVERIFY2(Pattern(cells[row], Base()).match(rows[row]).hasMatch(), qPrintable(rows[row]));
        }
        const QStringList lines = SpeedTestLines(*form);
        QCOMPARE(lines.size(), report.size());
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY2(Pattern(report[i], Base()).match(lines[i]).hasMatch(), qPrintable(lines[i]));
        }
        // The report begins with the diagnostic lines.
        QCOMPARE(
            form->Memo->toPlainText().split(QLatin1Char('\n')).constFirst().section(QLatin1Char('='), 0, 0),
            BuildDiagnosticReport().constFirst().section(QLatin1Char('='), 0, 0));
        // Compares the exact order of requests, not just the set, so an extra or reordered
        // download also fails.
        QCOMPARE(DownloadPaths(*FEmulator), requested);
        // Status text 348, the one shown after a run ends normally.
        QCOMPARE(form->labelStatus->text(), s_LangText(348));
        QCOMPARE(form->ProgressBar->value(), 100);
        QCOMPARE(form->btnSS->text(), s_LangText(337));
        QVERIFY(form->btnTrace->isEnabled());
        // Every measured download has its bar.
        for (int row = 0; row < rows.size(); ++row) {
            // A bar is above zero exactly when its cell holds a speed. Section 1 is the 10 MB
            // column and section 2 the 100 MB column; "-" and "E:" cells must give an empty bar.
            QCOMPARE(form->Series1->at(row) > 0,
                     rows[row].section(QLatin1Char('|'), 1, 1).endsWith(QLatin1String("/s")));
            QCOMPARE(form->Series2->at(row) > 0,
                     rows[row].section(QLatin1Char('|'), 2, 2).endsWith(QLatin1String("/s")));
        }
    }

    // Stopping in the 100 MB pass cuts the slow download; the server after
    // it is not tested.
    void stopDuringLargeFiles_data() { AddStackRows(QStringLiteral("stop")); }
    void stopDuringLargeFiles() {
        QFETCH(int, impl);
        UseStack(impl);
        // Throttling server 1's 100 MB file to 1,000,000 bit/s keeps it downloading long enough to
        // be stopped.
        FEmulator->SetFault(QStringLiteral("/download/speedtest-1/100m.bin"), {{"throttle_bps", 1000000}});
        TfrmSpeedTest* form = OpenForm();
        QVERIFY(form);
        ClickEnabled(form->rbAll);
        ClickEnabled(form->btnSS);
        // "..." in row 0, column 2 marks server 1's 100 MB download as in progress.
        QTRY_COMPARE_WITH_TIMEOUT(GridCell(form->Grid, 0, 2), QStringLiteral("..."), cRunTimeoutMs);
        // One run at a time.
        QVERIFY(!form->btnTrace->isEnabled());
        // A second click on the same button stops the run.
        ClickEnabled(form->btnSS);
        QTRY_VERIFY_WITH_TIMEOUT(form->btnSaveToFile->isEnabled(), cRunTimeoutMs);
        QCOMPARE(form->labelStatus->text(), s_LangText(344));
        // The interrupted download ends as an error, and server 2's 100 MB cell keeps "-".
        QVERIFY(GridCell(form->Grid, 0, 2).startsWith(QLatin1String("E: ")));
        QCOMPARE(GridCell(form->Grid, 1, 2), QStringLiteral("-"));
        // Server 2's 10 MB result, from the first pass, is kept.
        QVERIFY(GridCell(form->Grid, 1, 1).endsWith(QLatin1String("/s")));
        QVERIFY(!DownloadPaths(*FEmulator).contains(QStringLiteral("/download/speedtest-2/100m.bin")));
        QVERIFY(form->btnSS->isEnabled());
        QCOMPARE(form->btnSS->text(), s_LangText(337));
        // The file choice can be changed again once the run is over.
        QVERIFY(form->gbFiles->isEnabled());
    }

    // Both result columns can be read whole, and the chart has room to show
    // its bars.
    void resultsAndChartInSight() {
        // Runs with the emulator's own servers and all files.
        TfrmSpeedTest* form = OpenForm();
        QVERIFY(form);
        RunTest(form, false);
        // The server column may cut a long address; the results never.
        QVERIFY2(CutCells(form->Grid, 1).isEmpty(), qPrintable(CutCells(form->Grid, 1).join(" ; ")));
        // Servers that differ only at the end of their addresses read apart
        // as shown, their full address in the tip.
        const QFontMetrics metrics(form->Grid->font());
        // Without word wrap, a cell too narrow for its text is elided rather than broken onto
        // lines.
        QVERIFY(!form->Grid->wordWrap());
        QStringList shown;
        for (int row = 0; row < form->Grid->rowCount(); ++row) {
            const QTableWidgetItem* server = form->Grid->item(row, 0);
            QVERIFY(server);
            QCOMPARE(server->toolTip(), server->text());
            // Elides each address as the grid would, measured against the column width less 10 px.
            shown.append(metrics.elidedText(server->text(), form->Grid->textElideMode(),
                                            form->Grid->columnWidth(0) - 10));
            // The last three characters of the address stay visible, so the ends that tell servers
            // apart are not cut.
            QVERIFY2(shown.last().endsWith(server->text().right(3)), qPrintable(shown.last()));
        }
        QCOMPARE(shown.size(), 2);
        // Both elided texts must still differ.
        QVERIFY2(shown[0] != shown[1], qPrintable(shown.join(" ; ")));
        // The chart must be at least 150 px tall.
        QVERIFY2(form->Chart->height() >= 150, qPrintable(QString::number(form->Chart->height())));
    }

    // A later activation keeps the list of the first.
    void serverListAskedOnce() {
        TfrmSpeedTest* form = OpenForm();
        QVERIFY(form);
        // Activating another window and then the form again gives the form a second activation.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // The emulator's list now names a different server, which the form must not ask for.
        SetServers({QStringLiteral("{base}/download/speedtest-9")});
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        RunTest(form, true);
        // The list was requested only once, and the run used the servers from that first answer.
        QCOMPARE(JournalOf(*FEmulator, QStringLiteral("/speedtest.json")).size(), 1);
        QCOMPARE(DownloadPaths(*FEmulator), (QStringList{QStringLiteral("/download/speedtest-1/10m.bin"),
                                                         QStringLiteral("/download/speedtest-2/10m.bin")}));
    }

    // A list the service cannot give is reported.  A start then asks for it
    // again: when it still cannot be had, nothing is tested and the status
    // says the list is not available, never that the test is finished; when
    // it comes, the test runs.
    void serverListError_data() {
        // The hangup row drops the connection; "times": 1 makes the 404 happen once and the next
        // request succeed.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("comesLater");
        QTest::newRow("not found") << QJsonObject{{"status", 404}} << false;
        QTest::newRow("server error") << QJsonObject{{"status", 500}} << false;
        QTest::newRow("unreachable") << QJsonObject{{"hangup", true}} << false;
        QTest::newRow("not found once") << QJsonObject{{"status", 404}, {"times", 1}} << true;
    }
    void serverListError() {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, comesLater);
        FEmulator->SetFault(QStringLiteral("/speedtest.json"), fault);
        TDialogScript script;
        QStringList messages;
        // Records each message box's text and closes it with its OK button.
        const auto readBox = [&](TfrmBoxInfo* box) {
            messages << BoxMessage(box);
            TDialogScript::Click(box->findChild<QPushButton*>(QStringLiteral("btnOK")));
        };
        // Answers the box shown when the list first fails at opening.
        script.When<TfrmBoxInfo>(readBox);
        TfrmSpeedTest* form = OpenForm();
        QVERIFY(form);
        QTRY_COMPARE_WITH_TIMEOUT(script.Pending(), 0, 30000);
        QCOMPARE(messages, QStringList{s_LangText(630)});
        // With no list, the grid holds one empty row.
        QCOMPARE(GridRows(form->Grid), QStringList{QStringLiteral("||")});
        // While the list stays unavailable, the start brings a second box, so a second answer is
        // queued for it.
        if (!comesLater) {
            script.When<TfrmBoxInfo>(readBox);
        }
        ClickEnabled(form->rb10);
        ClickEnabled(form->btnSS);
        if (comesLater) {
            // Once the list arrives on the second request, the run finishes with one report line
            // for each of the two servers and no further box.
            QTRY_VERIFY_WITH_TIMEOUT(form->btnSaveToFile->isEnabled(), cRunTimeoutMs);
            QCOMPARE(form->labelStatus->text(), s_LangText(348));
            QCOMPARE(SpeedTestLines(*form).size(), 2);
            QCOMPARE(messages.size(), 1);
        } else {
            // Waits for the second box to be answered, then for start to be enabled again.
            QTRY_COMPARE_WITH_TIMEOUT(script.Pending(), 0, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(form->btnSS->isEnabled(), 30000);
            QCOMPARE(messages, (QStringList{s_LangText(630), s_LangText(630)}));
            // The status shows text 630, the same text as both boxes, instead of the finished
            // text.
            QCOMPARE(form->labelStatus->text(), s_LangText(630));
            QCOMPARE(form->ProgressBar->value(), 0);
            QVERIFY(!form->btnSaveToFile->isEnabled());
            QVERIFY(SpeedTestLines(*form).isEmpty());
            QVERIFY(DownloadPaths(*FEmulator).isEmpty());
        }
        // One list request at opening and one at the start, in every row.
        QCOMPARE(JournalOf(*FEmulator, QStringLiteral("/speedtest.json")).size(), 2);
    }

    // Closing the window stops the download in progress and then closes it.
    void closingStopsTheRun_data() { AddStackRows(QStringLiteral("close")); }
    void closingStopsTheRun() {
        QFETCH(int, impl);
        UseStack(impl);
        // Throttling server 1's 10 MB file to 500,000 bit/s keeps the first download running when
        // the window closes.
        FEmulator->SetFault(QStringLiteral("/download/speedtest-1/10m.bin"), {{"throttle_bps", 500000}});
        TDialogScript script;
        // The first rule starts the run once the form is the active modal with start enabled.
        script.WhenTrue(
            [] {
                auto* form = qobject_cast<TfrmSpeedTest*>(TDialogScript::ActiveModal());
                return form && form->btnSS->isEnabled();
            },
            [](QWidget* active) { ClickEnabled(static_cast<TfrmSpeedTest*>(active)->btnSS); });
        // The second rule closes the window when row 0, column 1 shows "...", the first download
        // in progress.
        script.WhenTrue(
            [] {
                auto* form = qobject_cast<TfrmSpeedTest*>(TDialogScript::ActiveModal());
                return form && GridCell(form->Grid, 0, 1) == QLatin1String("...");
            },
            [](QWidget* active) { active->close(); });
        // Show blocks modally until the second rule closes the window.
        TfrmSpeedTest::Show();
        QCOMPARE(script.Pending(), 0);
        // Every worker thread must end within 30 s of the close.
        QTRY_COMPARE_WITH_TIMEOUT(TWorkerRegistry::LiveCount(), 0, 30000);
        // The run ended there: the next server was never asked.
        QVERIFY(JournalOf(*FEmulator, QStringLiteral("/download/speedtest-2/*")).isEmpty());
    }

    void savedReport() {
        TfrmSpeedTest* form = OpenForm();
        QVERIFY(form);
        RunTest(form, true);
        // Target file in the program's home folder.
        const QString target = FProgram->Home().Path() + QStringLiteral("/report.txt");
        TDialogScript script;
        QString folder;
        QString name;
        // Records the dialog's proposed folder and file name, types the target path and confirms
        // with Return.
        script.When<QFileDialog>([&](QFileDialog* files) {
            folder = files->directory().absolutePath();
            auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            name = edit->text();
            Retype(edit, target);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        ClickEnabled(form->btnSaveToFile);
        QCOMPARE(script.Pending(), 0);
        // The dialog opens in the documents folder.
        QCOMPARE(folder, QDir(s_GetMyDocumentsFolder()).absolutePath());
        QCOMPARE(name, QStringLiteral("kavrin-speed-test.txt"));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The file holds the memo text followed by one trailing newline.
        QCOMPARE(QString::fromUtf8(saved.readAll()), form->Memo->toPlainText() + QLatin1Char('\n'));
    }

    // "10mb_files" and "all_files": both alike choose every file.
    void options_data() {
        // Only 10mb_files=1 with all_files=0 chooses the 10 MB files. Every other combination,
        // including nothing stored, chooses all files.
        QTest::addColumn<QString>("tenOnly");
        QTest::addColumn<QString>("all");
        QTest::addColumn<bool>("tenChecked");
        QTest::newRow("none stored") << QString() << QString() << false;
        QTest::newRow("10 MB files") << QStringLiteral("1") << QStringLiteral("0") << true;
        QTest::newRow("all files") << QStringLiteral("0") << QStringLiteral("1") << false;
        QTest::newRow("both") << QStringLiteral("1") << QStringLiteral("1") << false;
        QTest::newRow("neither") << QStringLiteral("0") << QStringLiteral("0") << false;
    }
    void options() {
        QFETCH(QString, tenOnly);
        QFETCH(QString, all);
        QFETCH(bool, tenChecked);
        // An empty value writes nothing, so the form sees no stored option.
        if (!tenOnly.isEmpty()) {
            FProgram->WriteSetupIni({{QStringLiteral("speedtest"), QStringLiteral("10mb_files"), tenOnly},
                                     {QStringLiteral("speedtest"), QStringLiteral("all_files"), all}});
        }
        TfrmSpeedTest* form = OpenForm();
        QVERIFY(form);
        QCOMPARE(form->rb10->isChecked(), tenChecked);
        QCOMPARE(form->rbAll->isChecked(), !tenChecked);
        // The other choice is stored when the window closes.
        ClickEnabled(tenChecked ? form->rbAll : form->rb10);
        form->close();
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
        QVERIFY(ini);
        // Each default is the old value, so a key that was not written fails the comparison.
        QCOMPARE(ini->ReadBool(QStringLiteral("speedtest"), QStringLiteral("10mb_files"), tenChecked),
                 !tenChecked);
        QCOMPARE(ini->ReadBool(QStringLiteral("speedtest"), QStringLiteral("all_files"), !tenChecked),
                 tenChecked);
    }
};

QTEST_MAIN(TestSpeedTest)
#include "tst_SpeedTest.moc"
