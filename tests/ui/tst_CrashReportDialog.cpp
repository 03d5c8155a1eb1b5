/*
 * Tests the error dialog end to end against a seeded service emulator that starts once for the
 * whole case and is reset before each test. A window's button handler or a worker throws, the
 * program's handler shows TfrmCrashReport, and TCrashDialogs answers that form and every modal
 * dialog after it, recording what it saw. Afterwards the tests check the saved reports in the
 * reports folder, the emulator's request journal and the texts of the boxes that were closed.
 * TServiceOfTest points the whole program at another emulator for a single test and back again
 * when it ends.
 */
#include "CrashReportTestSupport.h"
#include "TestOpener.h"
#include "WidgetTestSupport.h"
#include "fAbout.LinkLabel.h"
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

#include <optional>

// Answers the dialogs of the error reports as they come: the error dialog
// or suggestion form by the test's action, the progress of a sending is
// counted (it closes by itself), any message box is read and closed.
class TCrashDialogs {
public:
    // Queues the first answer at once, so the very first modal dialog is handled as soon as it
    // opens.
    explicit TCrashDialogs(std::function<void(TfrmCrashReport*)> aFormAction)
        : FFormAction(std::move(aFormAction)) {
        AnswerNext();
    }
    // Copying is deleted because the queued actions capture this; a copy would leave them pointing
    // at the original.
    TCrashDialogs(const TCrashDialogs&) = delete;
    TCrashDialogs& operator=(const TCrashDialogs&) = delete;

    // Counters the tests read after the dialogs have closed: forms seen, sending progress dialogs
    // seen, and the label texts of each box closed.
    int Forms = 0;
    int Progress = 0;
    QStringList Boxes;
    // Whether the last box closed was a TfrmBoxInfo.
    bool BoxWasInfo = false;

private:
    // Queues the next action before answering the current dialog, so a dialog opened while this
    // one is being answered, such as the progress or the result box after Send, still finds an
    // action waiting.
    void AnswerNext() {
        FDriver.Then([this](QWidget* dialog) {
            AnswerNext();
            Answer(dialog);
        });
    }
    void Answer(QWidget* dialog) {
        if (auto* form = qobject_cast<TfrmCrashReport*>(dialog)) {
            ++Forms;
            FFormAction(form);
            return;
        }
        // The progress dialog is only counted, not closed, since it closes by itself when the
        // sending ends.
        if (qobject_cast<TfrmCrashReportSend*>(dialog)) {
            ++Progress;
            return;
        }
        QString text;
        // Joins every label's text, each followed by a newline, so the checks can search the whole
        // box at once.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            text += label->text() + QLatin1Char('\n');
        }
        BoxWasInfo = qobject_cast<TfrmBoxInfo*>(dialog) != nullptr;
        Boxes << text;
        dialog->close();
    }

    std::function<void(TfrmCrashReport*)> FFormAction;
    TModalDriver FDriver;
};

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
        // Declared after Window, so &Window is already built when the button is created as its
        // child, and the window deletes it.
        QPushButton* Button = new QPushButton(QStringLiteral("Do"), &Window);
        explicit TButtonWindow(std::function<void()> aWork) {
            // The work is copied into the lambda, so it outlives the constructor's argument.
            QObject::connect(Button, &QPushButton::clicked, [aWork] { aWork(); });
            Window.show();
            Window.activateWindow();
        }
    };

    // The program pointed at another emulator for one test, then back at
    // the test program's own.
    class TServiceOfTest {
    public:
        // Points the program at the given emulator now and back at aBack in the destructor.
        TServiceOfTest(TEmulator& aService, TEmulator& aBack) : FBack(aBack) { PointAt(aService); }
        ~TServiceOfTest() { PointAt(FBack); }
        TServiceOfTest(const TServiceOfTest&) = delete;
        TServiceOfTest& operator=(const TServiceOfTest&) = delete;

    private:
        // Stops and joins all workers before releasing accounts and settings, so none of them is
        // still using the old service; then the API time difference is measured and the English
        // language file is loaded again.
        static void PointAt(TEmulator& aService) {
            TWorkerRegistry::StopAndJoinAll();
            TAccounts::ReleaseInstance();
            TSettings::ReleaseInstance();
            UseEmulator(aService);
            GetSettings()->APISManager()->p_MeasureApiTimeDiff();
            GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
            GetLanguageManager()->LoadLanguageFile();
        }
        TEmulator& FBack;
    };

    // Waits up to 30 seconds until no modal dialog is left open.
    static void WaitUntilNoDialog() { QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000); }

private slots:
    void initTestCase() {
        // Starts the emulator seeded with the report account only.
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
        // Empties the reports folder before each test, so counting saved reports sees only this
        // test's.
        QDir(ReportsFolder()).removeRecursively();
        QDir().mkpath(ReportsFolder());
    }

    void buttonExceptionShowsDialogAndSavesReport() {
        QString caption;
        QString message;
        bool details = false;
        QString covered;
        TCrashDialogs dialogs([&](TfrmCrashReport* form) {
            caption = form->windowTitle();
            message = form->lblError->text();
            // The details show the report itself.
            const bool hidden = !form->memDetails->isVisible();
            QTest::mouseClick(form->btnDetails, Qt::LeftButton);
            // True only if the details were hidden before the click, shown after it, and show the
            // report's "Class: Exception" line.
            details = hidden && form->memDetails->isVisible() &&
                      form->memDetails->toPlainText().contains("Class: Exception");
            // The opened details push the buttons down; they cover none.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            for (QPushButton* button : {form->btnDetails, form->btnSend, form->btnDontSend}) {
                // A button counts as covered when it overlaps the details or sticks out of the
                // form; the object names gathered must stay empty.
                if (button->geometry().intersects(form->memDetails->geometry()) ||
                    !form->rect().contains(button->geometry())) {
                    covered.append(button->objectName());
                }
            }
            QTest::mouseClick(form->btnDontSend, Qt::LeftButton);
        });
        TButtonWindow window([] { throw Exception(QStringLiteral("List index out of bounds (3)")); });
        QTest::mouseClick(window.Button, Qt::LeftButton);
        QTRY_COMPARE(dialogs.Forms, 1);
        WaitUntilNoDialog();
        QCOMPARE(caption, QStringLiteral("Error occurred"));
        QVERIFY(message.contains("List index out of bounds (3)"));
        QVERIFY(details);
        QCOMPARE(covered, QString());
        QCOMPARE(dialogs.Boxes.size(), 0);
        const QStringList texts = SavedReportTexts(ReportsFolder());
        QCOMPARE(texts.size(), 1);
        QVERIFY(texts.first().contains("Message: List index out of bounds (3)"));
        QVERIFY(texts.first().contains("Thread: Main"));
        QVERIFY(texts.first().contains("Top account ID: <unknown>"));
        // Nothing was sent.
        QCOMPARE(Emu().Journal().size(), 0);
    }

    // The dialog shows the support page it was set up with; a click opens it.
    void supportLinkOpensThePage() {
        TFakeOpener opener;
        const QString page = CrashReportOptions().SupportURL;
        QVERIFY(page.startsWith(QLatin1String("https://")));
        QString text;
        TCrashDialogs dialogs([&](TfrmCrashReport* form) {
            // The text is left empty when the support label is hidden, so the comparison below
            // also checks that it is shown.
            text = form->lblSupport->isVisible() ? form->lblSupport->text() : QString();
            QTest::mouseClick(form->lblSupport, Qt::LeftButton);
            QTest::mouseClick(form->btnDontSend, Qt::LeftButton);
        });
        TButtonWindow window([] { throw Exception(QStringLiteral("support")); });
        QTest::mouseClick(window.Button, Qt::LeftButton);
        QTRY_COMPARE(dialogs.Forms, 1);
        WaitUntilNoDialog();
        QCOMPARE(text, QStringLiteral("Go to our support page"));
        QTRY_COMPARE(opener.Opened(), QStringList{page});
    }

    void expectedErrorShowsOnlyItsMessage() {
        // Rejects a form if one appears; the checks below expect none.
        TCrashDialogs dialogs([](TfrmCrashReport* form) { form->reject(); });
        TButtonWindow window(
            [] { throw EQDVExpectedError(QStringLiteral("Only positive numbers are allowed")); });
        QTest::mouseClick(window.Button, Qt::LeftButton);
        QTRY_COMPARE(dialogs.Boxes.size(), 1);
        QVERIFY(dialogs.BoxWasInfo);
        QVERIFY(dialogs.Boxes.first().contains("Only positive numbers are allowed"));
        // A silent abort shows nothing at all.
        TButtonWindow aborting([] { throw EAbort(); });
        QTest::mouseClick(aborting.Button, Qt::LeftButton);
        // Lets the thrown abort be handled before the check that no dialog is open, so a late
        // dialog is not missed.
        QCoreApplication::processEvents();
        WaitUntilNoDialog();
        QCOMPARE(dialogs.Forms, 0);
        QCOMPARE(dialogs.Boxes.size(), 1);
        QVERIFY(SavedCrashReports(ReportsFolder()).isEmpty());
    }

    void workerExceptionShowsOneDialog() {
        QString message;
        TCrashDialogs dialogs([&](TfrmCrashReport* form) {
            message = form->lblError->text();
            QTest::mouseClick(form->btnDontSend, Qt::LeftButton);
        });
        TAnonymousThread::CreateAndStart(QStringLiteral("TFailingWorker"), [](TAnonymousThread&) {
            throw Exception(QStringLiteral("failure in a worker"));
        });
        QTRY_COMPARE(dialogs.Forms, 1);
        WaitUntilNoDialog();
        QVERIFY(message.contains("failure in a worker"));
        const QStringList texts = SavedReportTexts(ReportsFolder());
        QCOMPARE(texts.size(), 1);
        QVERIFY(texts.first().contains("Thread: TFailingWorker"));
        // Checked again after the report checks, so a second form opened by the same failure would
        // still be seen.
        QCOMPARE(dialogs.Forms, 1);
    }

    // A suggestion is sent to the report account; the emulator's demo has
    // the report account the program carries, so one sent there arrives.
    void suggestionIsSentAndSucceeds_data() {
        QTest::addColumn<bool>("demo");
        QTest::newRow("the test's report account") << false;
        QTest::newRow("the demo, with the program's report account") << true;
    }
    void suggestionIsSentAndSucceeds() {
        QFETCH(bool, demo);
        std::unique_ptr<TEmulator> demoService;
        // Engaged only for the demo row; declared after demoService, so it is destroyed first and
        // points the program back before the demo emulator goes away.
        std::optional<TServiceOfTest> pointed;
        if (demo) {
            demoService = std::make_unique<TEmulator>(
                QStringLiteral(KAVRIN_SOURCE_DIR "/tests/emulator/demo-seed.json"));
            pointed.emplace(*demoService, Emu());
            TProgramParams* params = GetSettings()->ProgramParams();
            // Uses the program's default report account credentials, the account the demo emulator
            // holds.
            params->SetBugReportAccountUser(QLatin1String(cBugReportAccountUserDefault));
            params->SetBugReportAccountPwd(QLatin1String(cBugReportAccountPwdDefault));
        }
        TEmulator& service = demo ? *demoService : Emu();
        QString caption;
        QString sendCaption;
        bool detailsHidden = false;
        TCrashDialogs dialogs([&](TfrmCrashReport* form) {
            caption = form->windowTitle();
            sendCaption = form->btnSend->text();
            detailsHidden = !form->btnDetails->isVisible();
            QTest::keyClicks(form->memReproduce, "Please add dark colours");
            QTest::keyClicks(form->edtEmail, "user@example.com");
            QTest::mouseClick(form->btnSend, Qt::LeftButton);
        });
        // The handler does nothing: the window is there only to receive the shortcut.
        TButtonWindow window([] {});
        QVERIFY(QTest::qWaitForWindowActive(&window.Window));
        QTest::keyClick(&window.Window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        // The one box is the result of the sending; 30 seconds leaves time for the upload.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.Boxes.size(), 1, 30000);
        WaitUntilNoDialog();
        QCOMPARE(dialogs.Forms, 1);
        QCOMPARE(caption, s_LangText(631));
        // A suggestion is sent, not an error report.
        QCOMPARE(sendCaption, s_LangText(631));
        QVERIFY(detailsHidden);
        QVERIFY2(dialogs.Boxes.first().contains("The message was sent successfully."),
                 qPrintable(dialogs.Boxes.first()));
        // One PATCH and one POST in the journal of the service that was actually used.
        QCOMPARE(JournalRequests(service, "PATCH", "/v5/upload-batch/private/").size(), 1);
        QCOMPARE(JournalRequests(service, "POST", "/upload/").size(), 1);
        // A suggestion is no failure: no report is kept.
        QVERIFY(SavedCrashReports(ReportsFolder()).isEmpty());
    }

    void failedSendingKeepsTheReport() {
        // A wrong password for the report account makes the sending fail.
        UseReportAccount(cReportLogin, "not the password");
        TCrashDialogs dialogs([](TfrmCrashReport* form) {
            QTest::keyClicks(form->memReproduce, "I clicked the button");
            QTest::mouseClick(form->btnSend, Qt::LeftButton);
        });
        TButtonWindow window([] { throw Exception(QStringLiteral("failure to send")); });
        QTest::mouseClick(window.Button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.Boxes.size(), 1, 30000);
        WaitUntilNoDialog();
        const QString failure = dialogs.Boxes.first();
        QVERIFY2(failure.contains("Sorry, sending the message didn't work."), qPrintable(failure));
        QVERIFY(failure.contains(s_LangText(QStringLiteral("crashreportkept"))));
        // The saved report carries what the user wrote, and the packed one is kept.
        QStringList zips;
        for (const QString& path : SavedCrashReports(ReportsFolder())) {
            if (path.endsWith(".zip")) {
                zips << path;
            }
        }
        QCOMPARE(zips.size(), 1);
        // The failure box names the packed report, so the user can find the file.
        QVERIFY(failure.contains(QFileInfo(zips.first()).fileName()));
        QVERIFY(SavedReportTexts(ReportsFolder()).join('\n').contains("I clicked the button"));
        // No upload reached the service.
        QCOMPARE(JournalRequests(Emu(), "POST", "/upload/").size(), 0);
    }

    void dialogFollowsTheInterfaceLanguage() {
        // Switches the crash reporter to language 2 and translates it before the form is built.
        SetCrashReportEnvironment(std::make_shared<TLanguageEnvironment>(2));
        TranslateCrashReporter();
        TCrashReportPtr report = BuildCrashReport(TCrashReportKind::crkException, "Exception", "x", "Main");
        TfrmCrashReport form(report);
        // The normal environment is back before the checks, yet the form keeps the texts it was
        // built with.
        SetCrashReportEnvironment(std::make_shared<TQdvELEnvironmentImpl>());
        QCOMPARE(form.windowTitle(), QStringLiteral("Vyskytla sa chyba"));
        QCOMPARE(form.btnDontSend->text(), QStringLiteral("&Neodosiela\u0165"));
        // Translates again under the normal environment, so later tests get their usual texts.
        TranslateCrashReporter();
    }
};

int main(int argc, char** argv) {
    // The program's own application class is created in place of QTEST_MAIN, and the test object
    // is then run with qExec.
    TKavrinApplication application(argc, argv);
    TestCrashReportDialog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CrashReportDialog.moc"
