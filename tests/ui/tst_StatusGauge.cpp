/*
 * Tests the main window's status-bar gauge against a seeded service whose account "big" has one
 * folder of cFiles files. Each test gets a freshly shown TMainForm, and cleanup destroys it and
 * clears the global AppClosing flag that closingOrNoWindow sets. A gauge is driven through
 * StartGauge, then UpdateGauge, then EndGauge, and UpdateGauge's return value means "go on". The
 * stop test presses the gauge's stop button from a zero-delay timer while FillFilesInFolder reads
 * the folder, answers the question box through TModalDriver, and then reads the global debug log
 * to see whether the interruption was written.
 */
#include "ServerFilesTestSupport.h"
#include "WidgetTestSupport.h"
#include "fMain.h"
#include "uGlobalQDVLog.h"
#include "uStatusGauge.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QtTest>

// The status-bar gauge: its percentage, its stop button and question, and a
// stop reaching a folder's files being read from the service.
class TestStatusGauge : public QObject {
    Q_OBJECT

    TSeededService FService;
    // Reset in cleanup, and in the middle of closingOrNoWindow so the gauge outlives its window.
    std::unique_ptr<TMainForm> FForm;

    // The Yes case expects the reading to end with fewer files than this, so the folder is made
    // large.
    static constexpr int cFiles = 600;

    static QJsonObject Seed() {
        QJsonArray files;
        for (int i = 0; i < cFiles; ++i) {
            // Names are padded to four digits, so i=7 gives "f0007.bin" with slug "f7" and size 7.
            files.append(QJsonObject{{"name", QStringLiteral("f%1.bin").arg(i, 4, 10, QLatin1Char('0'))},
                                     {"slug", QStringLiteral("f%1").arg(i)},
                                     {"size", i}});
        }
        const QJsonObject account{{"login", "big"},
                                  {"password", "big-pw"},
                                  {"root_folder_slug", "bigroot"},
                                  {"folders", QJsonArray{SeedFolder("Big", "bigf", {}, files)}}};
        return QJsonObject{{"accounts", QJsonArray{account}}};
    }

    // Finds "/Big" among the user's rearranged roots and updates its size. That is what makes
    // files_count report cFiles before any file is filled.
    std::shared_ptr<TServerFolder> BigFolder() {
        auto roots = TuServerFilesManager::ReArrangeRoots(ServerRootRearrangementEnum::srrFavorites,
                                                          TuServerFilesManager::GetAllFoldersForUser("big"));
        auto folder = TuServerFilesManager::FindFolderWithMyFolderPath("/Big", roots.get());
        if (folder) {
            TuServerFilesManager::UpdateFolderSizeForUser("big", folder);
        }
        return folder;
    }

    QProgressBar* Bar() const { return TStatusGaugeBar::Of(FForm.get())->GaugeBar(); }

    // Presses the stop button as soon as the events are handled.
    void PressStopSoon() {
        // The timer fires only when events are processed, which here happens inside
        // FillFilesInFolder. Using the form as context drops the timer if the form is gone.
        QTimer::singleShot(0, FForm.get(), [this] {
            QVERIFY(FForm->btnGaugeStop->isVisible());
            QTest::mouseClick(FForm->btnGaugeStop, Qt::LeftButton);
        });
    }

    // Looks a button up by object name; it returns null if the box has none.
    static QAbstractButton* Button(QWidget* box, const char* name) {
        return box->findChild<QAbstractButton*>(QLatin1String(name));
    }

private slots:
    void initTestCase() { QVERIFY(FService.Start(Seed(), {{"big", "big-pw"}})); }
    void cleanupTestCase() { FService.Stop(); }
    void init() {
        FService.Reset();
        GetSettings()->SetRunCounter(5);
        GetSettings()->SetAutoCheckUpdate(false);
        FForm = std::make_unique<TMainForm>();
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    }
    void cleanup() {
        FForm.reset();
        AppClosing = false;
    }

    // The position as a percentage of the total, 100 without a total and
    // never outside 0..100.
    void percentage_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("percent");
        QTest::newRow("a quarter") << 200 << 50 << 25;
        // 2 × 100 / 3 is 66.67, and the gauge shows 66.
        QTest::newRow("rounded down") << 3 << 2 << 66;
        QTest::newRow("no total") << 0 << 5 << 100;
        QTest::newRow("past the total") << 200 << 300 << 100;
        QTest::newRow("below zero") << 200 << -10 << 0;
        // 1,000,000,000 × 100 exceeds the int range, yet the expected value is 50.
        QTest::newRow("large numbers") << 2000000000 << 1000000000 << 50;
    }
    void percentage() {
        QFETCH(int, total);
        QFETCH(int, position);
        QFETCH(int, percent);
        // StartGauge must clear this message, as checked below.
        FForm->StatusPanels[3]->setText(QStringLiteral("a message"));
        IQDVgaugeInterfacePtr gauge = FForm->GetQDVGauge();
        gauge->StartGauge(QStringLiteral("Reading"), QStringLiteral("Stop?"), total);
        QVERIFY(Bar()->isVisible());
        QVERIFY(!FForm->StatusPanels[2]->isVisible());
        QCOMPARE(Bar()->value(), 0);
        // The caption, two spaces, then Qt's percent placeholder.
        QCOMPARE(Bar()->format(), QStringLiteral("Reading  %p%"));
        QCOMPARE(FForm->StatusPanels[3]->text(), QString());
        QVERIFY(FForm->btnGaugeStop->isVisible());
        QCOMPARE(FForm->btnGaugeStop->text(), s_LangText(638));
        QVERIFY(FForm->btnGaugeStop->font().bold());
        QVERIFY(gauge->UpdateGauge(position));
        QCOMPARE(Bar()->value(), percent);
        gauge->EndGauge();
        QVERIFY(!Bar()->isVisible());
        QVERIFY(!FForm->btnGaugeStop->isVisible());
        QVERIFY(FForm->StatusPanels[2]->isVisible());
        // EndGauge leaves the hidden bar at 100.
        QCOMPARE(Bar()->value(), 100);
    }

    // While the program closes, and once the window is gone, the gauge
    // answers "stop" and does no harm.
    void closingOrNoWindow() {
        IQDVgaugeInterfacePtr gauge = FForm->GetQDVGauge();
        gauge->StartGauge(QStringLiteral("Reading"), QStringLiteral("Stop?"), 10);
        // With AppClosing set, UpdateGauge answers "stop". It answers "go on" again once the flag
        // is cleared.
        AppClosing = true;
        QVERIFY(!gauge->UpdateGauge(5));
        AppClosing = false;
        QVERIFY(gauge->UpdateGauge(5));
        FForm.reset();
        QVERIFY(!gauge->UpdateGauge(6));
        gauge->EndGauge();
        // A gauge built with no window, started and updated like any other.
        TQdvGaugeImpl orphan(nullptr);
        orphan.StartGauge(QStringLiteral("Reading"), QStringLiteral("Stop?"), 10);
        QVERIFY(!orphan.UpdateGauge(1));
        orphan.EndGauge();
    }

    // The stop button pressed while a folder's files are read: the stop
    // prompt is asked; Yes ends the reading early with a debug line, No lets
    // it read every file.  The flag is cleared either way, so the question
    // comes once.
    void stopReachesFolderFilling_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }
    void stopReachesFolderFilling() {
        QFETCH(bool, stop);
        TQDVGlobalLogger* log = GetGlobalLogger();
        const QString logFile = FService.HomePath() + QStringLiteral("/gauge-debug.txt");
        // Removing the file first means that a line written by the earlier data row cannot count.
        QFile::remove(logFile);
        log->SetLogFilePath(logFile);
        log->SetActive(true);
        const auto folder = BigFolder();
        QVERIFY(folder);
        QCOMPARE(folder->files_count(), cFiles);
        TModalDriver driver;
        QString question;
        // Records the question's text, then clicks btnOK for Yes or btnNo for No.
        driver.Then([&question, stop](QWidget* box) {
            question = box->findChild<QLabel*>(QStringLiteral("lblMessage"))->text();
            QTest::mouseClick(Button(box, stop ? "btnOK" : "btnNo"), Qt::LeftButton);
        });
        PressStopSoon();
        // Returns true only when the folder was read to the end.
        const bool complete = TuServerFilesManager::FillFilesInFolder("big", folder, FForm->GetQDVGauge());
        QCOMPARE(complete, !stop);
        QCOMPARE(question, s_LangText(637));
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(driver.Unexpected(), 0);
        if (stop) {
            QVERIFY(folder->Files().Count() > 0);
            QVERIFY(folder->Files().Count() < cFiles);
        } else {
            QCOMPARE(folder->Files().Count(), cFiles);
        }
        QVERIFY(!Bar()->isVisible());
        QVERIFY(!FForm->btnGaugeStop->isVisible());
        QVERIFY(!TStatusGaugeBar::Of(FForm.get())->flagGaugeStopped);
        // Flushes the log so that the file holds the line before it is read.
        log->Flush();
        log->SetActive(false);
        QFile file(logFile);
        // False when the file cannot be opened, which also covers a log that was never written.
        const bool logged =
            file.open(QIODevice::ReadOnly) &&
            QString::fromUtf8(file.readAll()).contains(QStringLiteral("GAUGE process interrupted by user"));
        QCOMPARE(logged, stop);
    }
};

QTEST_MAIN(TestStatusGauge)
#include "tst_StatusGauge.moc"
