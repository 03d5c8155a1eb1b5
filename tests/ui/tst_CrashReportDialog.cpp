#include "CrashReportTestSupport.h"
#include "WidgetTestSupport.h"
#include "fBoxInfo.h"
#include "fCrashReport.h"
#include "uCrashReport.Capture.h"
#include "uCrashReport.Texts.h"
#include "uKavrinApplication.h"
#include "uThreadEx.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// The error dialog as the user meets it: an exception in a button handler
// and in a worker, an expected error, the suggestion form on Ctrl+Alt+S, the
// sending with its success or failure message.
class TestCrashReportDialog : public QObject {
    Q_OBJECT

    TSeededService FService;

    TEmulator& Emu() { return FService.Emu(); }
    QString ReportsFolder() const { return CrashReportOptions().OutputPath; }

    // A window with a button whose handler does the given work.
    struct TButtonWindow {
        TfrmQDVBase<QDialog> Window;
        QPushButton* Button = new QPushButton(QStringLiteral("Do"), &Window);
        explicit TButtonWindow(std::function<void()> aWork) {
            QObject::connect(Button, &QPushButton::clicked, [aWork] { aWork(); });
            Window.show();
            Window.activateWindow();
        }
    };

    static QString BoxText(QWidget* aDialog) {
        QString text;
        for (QLabel* label : aDialog->findChildren<QLabel*>()) {
            text += label->text() + QLatin1Char('\n');
        }
        return text;
    }

private slots:
    void initTestCase() {
        QVERIFY(FService.Start(QJsonObject{{"accounts", QJsonArray{ReportAccountSeed()}}}, {}));
        InitCrashReports();
        QVERIFY(!ReportsFolder().isEmpty());
    }
    void cleanupTestCase() {
        DoneCrashReports();
        FService.Stop();
    }
    void init() {
        FService.Reset();
        UseReportAccount();
        QDir(ReportsFolder()).removeRecursively();
        QDir().mkpath(ReportsFolder());
    }

    void buttonExceptionShowsDialogAndSavesReport() {
        TModalDriver driver;
        QString caption;
        QString message;
        driver.Then([&](QWidget* dialog) {
            auto* form = qobject_cast<TfrmCrashReport*>(dialog);
            QVERIFY(form);
            caption = form->windowTitle();
            message = form->lblError->text();
            // The details show the report itself.
            QVERIFY(!form->memDetails->isVisible());
            QTest::mouseClick(form->btnDetails, Qt::LeftButton);
            QVERIFY(form->memDetails->isVisible());
            QVERIFY(form->memDetails->toPlainText().contains("Class: Exception"));
            QTest::mouseClick(form->btnDontSend, Qt::LeftButton);
        });
        TButtonWindow window([] { throw Exception(QStringLiteral("List index out of bounds (3)")); });
        QTest::mouseClick(window.Button, Qt::LeftButton);
        QTRY_COMPARE(driver.Pending(), 0);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(caption, QStringLiteral("Error occurred"));
        QVERIFY(message.contains("List index out of bounds (3)"));
        QCOMPARE(driver.Unexpected(), 0);
        const QStringList texts = SavedReportTexts(ReportsFolder());
        QCOMPARE(texts.size(), 1);
        QVERIFY(texts.first().contains("Message: List index out of bounds (3)"));
        QVERIFY(texts.first().contains("Thread: Main"));
        QVERIFY(texts.first().contains("Top account ID: <unknown>"));
        // Nothing was sent.
        QCOMPARE(Emu().Journal().size(), 0);
    }

    void expectedErrorShowsOnlyItsMessage() {
        TModalDriver driver;
        QString shown;
        bool isBox = false;
        driver.Then([&](QWidget* dialog) {
            isBox = qobject_cast<TfrmBoxInfo*>(dialog) != nullptr;
            shown = BoxText(dialog);
            dialog->close();
        });
        TButtonWindow window(
            [] { throw EQDVExpectedError(QStringLiteral("Only positive numbers are allowed")); });
        QTest::mouseClick(window.Button, Qt::LeftButton);
        QTRY_COMPARE(driver.Pending(), 0);
        QVERIFY(isBox);
        QVERIFY(shown.contains("Only positive numbers are allowed"));
        QVERIFY(SavedCrashReports(ReportsFolder()).isEmpty());
        // A silent abort shows nothing at all.
        TButtonWindow aborting([] { throw EAbort(); });
        QTest::mouseClick(aborting.Button, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(SavedCrashReports(ReportsFolder()).isEmpty());
    }

    void workerExceptionShowsOneDialog() {
        TModalDriver driver;
        QString message;
        driver.Then([&](QWidget* dialog) {
            auto* form = qobject_cast<TfrmCrashReport*>(dialog);
            QVERIFY(form);
            message = form->lblError->text();
            QTest::mouseClick(form->btnDontSend, Qt::LeftButton);
        });
        TAnonymousThread::CreateAndStart(QStringLiteral("TFailingWorker"), [](TAnonymousThread&) {
            throw Exception(QStringLiteral("failure in a worker"));
        });
        QTRY_COMPARE(driver.Pending(), 0);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(message.contains("failure in a worker"));
        const QStringList texts = SavedReportTexts(ReportsFolder());
        QCOMPARE(texts.size(), 1);
        QVERIFY(texts.first().contains("Thread: TFailingWorker"));
        QCOMPARE(driver.Unexpected(), 0);
    }

    void suggestionIsSentAndSucceeds() {
        TModalDriver driver;
        QString caption;
        QString success;
        driver.Then([&](QWidget* dialog) {
            auto* form = qobject_cast<TfrmCrashReport*>(dialog);
            QVERIFY(form);
            caption = form->windowTitle();
            QVERIFY(!form->btnDetails->isVisible());
            QTest::keyClicks(form->memReproduce, "Please add dark colours");
            QTest::keyClicks(form->edtEmail, "user@example.com");
            QTest::mouseClick(form->btnSend, Qt::LeftButton);
        });
        driver.Then([](QWidget* dialog) {
            // The progress of the sending closes by itself.
            QVERIFY(qobject_cast<TfrmCrashReportSend*>(dialog));
        });
        driver.Then([&](QWidget* dialog) {
            success = BoxText(dialog);
            dialog->close();
        });
        TButtonWindow window([] {});
        QTest::keyClick(&window.Window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(driver.Pending(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000);
        QCOMPARE(caption, s_LangText(631));
        QVERIFY(success.contains("The message was sent successfully."));
        QCOMPARE(JournalRequests(Emu(), "PATCH", "/v5/upload-batch/private/").size(), 1);
        const QList<QJsonObject> posts = JournalRequests(Emu(), "POST", "/upload/");
        QCOMPARE(posts.size(), 1);
        // A suggestion is no failure: no report is kept.
        QVERIFY(SavedCrashReports(ReportsFolder()).isEmpty());
        QCOMPARE(driver.Unexpected(), 0);
    }

    void failedSendingKeepsTheReport() {
        UseReportAccount(cReportLogin, "not the password");
        TModalDriver driver;
        QString failure;
        driver.Then([&](QWidget* dialog) {
            auto* form = qobject_cast<TfrmCrashReport*>(dialog);
            QVERIFY(form);
            QTest::keyClicks(form->memReproduce, "I clicked the button");
            QTest::mouseClick(form->btnSend, Qt::LeftButton);
        });
        driver.Then([](QWidget* dialog) { QVERIFY(qobject_cast<TfrmCrashReportSend*>(dialog)); });
        driver.Then([&](QWidget* dialog) {
            failure = BoxText(dialog);
            dialog->close();
        });
        TButtonWindow window([] { throw Exception(QStringLiteral("failure to send")); });
        QTest::mouseClick(window.Button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(driver.Pending(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000);
        QVERIFY(failure.contains("Sorry, sending the message didn't work."));
        QVERIFY(failure.contains(s_LangText(QStringLiteral("crashreportkept"))));
        // The saved report carries what the user wrote, and the packed one is kept.
        const QStringList saved = SavedCrashReports(ReportsFolder());
        QStringList zips;
        for (const QString& path : saved) {
            if (path.endsWith(".zip")) {
                zips << path;
            }
        }
        QCOMPARE(zips.size(), 1);
        QVERIFY(failure.contains(QFileInfo(zips.first()).fileName()));
        QVERIFY(SavedReportTexts(ReportsFolder()).join('\n').contains("I clicked the button"));
        QCOMPARE(JournalRequests(Emu(), "POST", "/upload/").size(), 0);
        QCOMPARE(driver.Unexpected(), 0);
    }

    void dialogFollowsTheInterfaceLanguage() {
        SetCrashReportEnvironment(std::make_shared<TLanguageEnvironment>(2));
        TranslateCrashReporter();
        TCrashReportPtr report = BuildCrashReport(TCrashReportKind::crkException, "Exception", "x", "Main");
        TfrmCrashReport form(report);
        QCOMPARE(form.windowTitle(), QStringLiteral("Vyskytla sa chyba"));
        QCOMPARE(form.btnDontSend->text(), CrashText("mtMSDialog_NoSendButtonCaption"));
        SetCrashReportEnvironment(std::make_shared<TQdvELEnvironmentImpl>());
        TranslateCrashReporter();
    }
};

int main(int argc, char** argv) {
    TKavrinApplication application(argc, argv);
    TestCrashReportDialog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CrashReportDialog.moc"
