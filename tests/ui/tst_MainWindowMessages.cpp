#include "ServerFilesTestSupport.h"
#include "WidgetTestSupport.h"
#include "fBoxInfo.h"
#include "fMain.h"
#include "uAccounts.h"
#include "uAlertsManager.h"
#include "uCommandLine.h"
#include "uDownload.FileExists.h"
#include "uDownload.Hooks.h"
#include "uDownload.Views.h"
#include "uQuestionBroker.h"
#include "uShared.Messages.h"
#include "uThreadEx.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"

#include <QDialog>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <atomic>

// Records the credit alerts it is asked for.
class TRecordingAlerts : public IQDVAlerts {
public:
    QStringList Credits;
    void AddAlertDownloadFinished(const TDownloadClass&) override {}
    void AddAlertNewAutoDownload(const TDownloadClass&) override {}
    void AddAlertUploadFinished(const TUploadClass&) override {}
    void AddAlertUserCredit(const TUserParams& Info) override { Credits.append(Info.Username()); }
};

// What workers hand to the main window: the questions (one box at a time,
// in order, none while closing), the captcha box, the error reports in
// "report2.log", the terminal CSV and the exceptions that reach the loop.
class TestMainWindowMessages : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;

    static QString ReportFile() {
        return GetSettings()->Folders()->UserAppDataFile(QStringLiteral("report2.log"));
    }

    static QStringList FileLines(const QString& aPath) {
        QFile file(aPath);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QString text = QString::fromUtf8(file.readAll());
        if (text.endsWith(QLatin1Char('\n'))) {
            text.chop(1);
        }
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    static QString BoxText(QWidget* aBox) {
        const auto* label = aBox->findChild<QLabel*>(QStringLiteral("lblMessage"));
        return label ? label->text() : QString();
    }

    static int OpenBoxes() {
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            open += qobject_cast<QDialog*>(widget) && widget->isVisible() ? 1 : 0;
        }
        return open;
    }

    static TDownloadPtr ListedDownload(const QString& aName) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvFileName.Set(aName);
        download->fvWantDownload.store(true);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        return download;
    }

    // A worker that asks whether the download's existing target is
    // overwritten, and keeps the answer.
    struct TAsker {
        std::atomic<bool> Asked{false};
        std::atomic<int> Answer{-1};
        void Start(const TDownloadPtr& aDownload) {
            TAnonymousThread::CreateAndStart(QStringLiteral("asker"), [this, aDownload](TAnonymousThread&) {
                Asked = true;
                Answer = int(AskFileExists(aDownload, {}));
            });
        }
    };

    // CSV rows as Python's csv module reads them.
    static QJsonArray PythonCsvRows(const QString& aPath) {
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import csv, json, sys\n"
                                     "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                     "    print(json.dumps(list(csv.reader(f))))\n"),
                      aPath});
        if (!python.waitForFinished(30000) || python.exitCode() != 0) {
            return {};
        }
        return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        GetSettings()->SetRunCounter(5);
        GetSettings()->SetAutoCheckUpdate(false);
        RegisterDefaultFileExistsAnswerer();
    }
    void cleanup() {
        MainFormHooks() = TMainFormHooks();
        DownloadHooks().ShowFileExistsDialog = nullptr;
        AppClosing = false;
        TWorkerRegistry::StopAndJoinAll();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        ReportLogBuffer(true);
        FProgram.reset();
    }

    // Two downloads ask at once: two boxes, one after the other, never one
    // over the other; each worker gets the answer of its own box.
    void twoQuestionsOneBoxAtATime() {
        GetSettings()->SetDownloadConflictAction(0);
        TMainForm form;
        DownloadHooks().ShowFileExistsDialog = [](const TDownloadPtr& aDownload) {
            return s_ShowQuestion(aDownload->fvFileName.Get()) == mrYes ? TFileExistsAction::feaOverwrite
                                                                        : TFileExistsAction::feaCancel;
        };
        const TDownloadPtr first = ListedDownload(QStringLiteral("first.bin"));
        const TDownloadPtr second = ListedDownload(QStringLiteral("second.bin"));
        TModalDriver driver;
        QStringList shown;
        QList<int> openAtOnce;
        bool servingWhileShown = false;
        for (const char* button : {"btnOK", "btnNo"}) {
            driver.Then([&, button](QWidget* box) {
                shown.append(BoxText(box));
                openAtOnce.append(OpenBoxes());
                servingWhileShown = form.p_ServingSyncCalls();
                QTest::mouseClick(box->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
            });
        }
        TAsker a;
        TAsker b;
        a.Start(first);
        b.Start(second);
        QTRY_VERIFY(a.Answer >= 0 && b.Answer >= 0);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(openAtOnce, (QList<int>{1, 1}));
        QVERIFY(servingWhileShown);
        QVERIFY(!form.p_ServingSyncCalls());
        QCOMPARE(driver.Unexpected(), 0);
        // The first box answered Yes, the second No, whoever asked first.
        const bool firstAskedFirst = shown.first() == QStringLiteral("first.bin");
        QCOMPARE(QSet<QString>(shown.begin(), shown.end()), (QSet<QString>{"first.bin", "second.bin"}));
        QCOMPARE(a.Answer.load(),
                 int(firstAskedFirst ? TFileExistsAction::feaOverwrite : TFileExistsAction::feaCancel));
        QCOMPARE(b.Answer.load(),
                 int(firstAskedFirst ? TFileExistsAction::feaCancel : TFileExistsAction::feaOverwrite));
    }

    // The captcha question shows its text in a warning box with the
    // verification address as a link; with "OnlyFirstCaptcha" the forced
    // captcha of the test switches is asked once.
    void captchaBox() {
        TTestParams test = GetSettings()->TEST_PARAMS();
        test.ForceUploadCaptcha = true;
        test.OnlyFirstCaptcha = true;
        GetSettings()->SetTEST_PARAMS(test);
        TMainForm form;
        TModalDriver driver;
        QString shown;
        driver.Then([&shown](QWidget* box) {
            shown = BoxText(box);
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        std::atomic<bool> answered{false};
        TAnonymousThread::CreateAndStart(QStringLiteral("captcha"), [&answered](TAnonymousThread&) {
            const TCaptchaQuestion question{QStringLiteral("Solve <it> at https://127.0.0.1/captcha?c=1 now"),
                                            QStringLiteral("https://127.0.0.1/captcha?c=1")};
            TQuestionBroker::Instance()->Ask({TQuestionBroker::qkCaptcha, QVariant::fromValue(question), 0});
            answered = true;
        });
        QTRY_VERIFY(answered.load());
        QCOMPARE(shown, QStringLiteral("Solve &lt;it&gt; at <a href=\"https://127.0.0.1/captcha?c=1\">"
                                       "https://127.0.0.1/captcha?c=1</a> now"));
        QVERIFY(!GetSettings()->TEST_PARAMS().ForceUploadCaptcha);
    }

    // "report2.log": the buffer's blocks come first, the file ends after
    // 5000 lines, and the buffer is empty afterwards; a worker's report
    // reaches the file through the window.
    void reportLogNewestFirstAndCapped() {
        TMainForm form;
        QStringList old;
        for (int i = 0; i < 4990; ++i) {
            old.append(QStringLiteral("old %1").arg(i));
        }
        {
            QFile file(ReportFile());
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write((old.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        }
        QStringList fresh;
        for (int i = 0; i < 20; ++i) {
            fresh.append(QStringLiteral("new %1 \u010d").arg(i));
        }
        p_PrependToReportLog(fresh);
        form.p_SaveErrorReports();
        const QStringList lines = FileLines(ReportFile());
        QCOMPARE(lines.size(), TMainForm::cReportLogMaxLines);
        QCOMPARE(lines.mid(0, 20), fresh);
        QCOMPARE(lines.mid(20), old.mid(0, 4980));
        QVERIFY(ReportLogLines().isEmpty());

        // From a worker: the report hook posts the save to the window.
        TAnonymousThread::CreateAndStart(QStringLiteral("reporter"), [](TAnonymousThread&) {
            p_PrependToReportLog({QStringLiteral("[DOWNLOAD]"), QStringLiteral("from a worker")});
            CallDownloadHook(DownloadHooks().ReportLogChanged);
        });
        QTRY_COMPARE(FileLines(ReportFile()).value(1), QStringLiteral("from a worker"));
        QCOMPARE(FileLines(ReportFile()).size(), TMainForm::cReportLogMaxLines);
    }

    // The terminal CSV: every row of the list into a given file, quotes
    // doubled and line breaks kept inside the quotes, addresses without
    // their query, a separator line between transfers; read back by
    // Python's csv module.
    void terminalCsvReadByPython() {
        TMainForm form;
        const TDownloadPtr first = ListedDownload(QStringLiteral("a.bin"));
        first->fvTerminal().AddLine(20, false, QStringLiteral("He said \"hi\"\nsecond line"),
                                    QStringLiteral("ok, fine"));
        first->fvTerminal().AddLine(30, true, QStringLiteral("GET https://node.example/f?token=secret done"),
                                    QStringLiteral("206"));
        const TDownloadPtr second = ListedDownload(QStringLiteral("b.bin"));
        second->fvTerminal().AddLine(41, false, QStringLiteral("Fertig \u017elu\u0165ou\u010dk\u00fd"),
                                     QString());
        const QString path = FProgram->Home().Path() + QStringLiteral("/terminal.csv");
        form.p_SaveTerminal(TMainForm::pgDownload, path);

        const QJsonArray rows = PythonCsvRows(path);
        QCOMPARE(rows.size(), 4);
        const auto row = [&rows](int i) {
            QStringList fields;
            for (const QJsonValue& v : rows.at(i).toArray()) {
                fields.append(v.toString());
            }
            return fields;
        };
        QCOMPARE(row(0).mid(1), (QStringList{"He said \"hi\"\nsecond line", "ok, fine"}));
        QVERIFY(!row(0).first().isEmpty());
        QCOMPARE(row(1).mid(1), (QStringList{"GET https://node.example/f done", "206"}));
        QCOMPARE(row(2), (QStringList{"", "", ""}));
        QCOMPARE(row(3).mid(1), (QStringList{QStringLiteral("Fertig \u017elu\u0165ou\u010dk\u00fd"), ""}));
    }

    // Without a path the user picks the file and only the selected rows
    // are written; with no row selected the file is empty.
    void terminalCsvOfSelection_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("lines");
        QTest::newRow("three selected") << QList<int>{0, 1, 2} << 5;
        QTest::newRow("none selected") << QList<int>{} << 0;
    }
    void terminalCsvOfSelection() {
        QFETCH(QList<int>, selected);
        QFETCH(int, lines);
        TMainForm form;
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
            ListedDownload(QLatin1String(name))
                ->fvTerminal()
                .AddLine(20, false, QLatin1String(name), QString());
        }
        MainFormHooks().SelectedRows = [selected](int aPage) {
            return aPage == TMainForm::pgDownload ? selected : QList<int>();
        };
        const QString path = FProgram->Home().Path() + QStringLiteral("/picked");
        TModalDriver driver;
        driver.Then([&path](QWidget* dialog) {
            auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
            QVERIFY(fileDialog);
            fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
            QTest::keyClick(fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")),
                            Qt::Key_Return);
        });
        form.p_SaveTerminal(TMainForm::pgDownload);
        QCOMPARE(driver.Unexpected(), 0);
        QFile file(path + QStringLiteral(".csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QCOMPARE(text.count("\r\n"), lines);
        QCOMPARE(text.count("\"\",\"\",\"\"\r\n"), selected.isEmpty() ? 0 : 2);
    }

    // After a session pass, an account whose credit fell from above two
    // billion to two billion or less is alerted once; one that was at two
    // billion already is not.
    void creditAlert() {
        FProgram.reset();
        const auto account = [](const char* aLogin, qint64 aCredit) {
            return QJsonObject{{"login", aLogin}, {"password", "pw"}, {"credit", aCredit}};
        };
        // The service counts credit in thousands.  Seeded after the start, so that a reset forgets them and a
        // new seed gives them other credits.
        TSeededService service;
        QVERIFY(service.Start(QJsonObject{}, {}));
        const auto seed = [&service, &account](qint64 aFalling, qint64 aLow) {
            service.Emu().Control("POST", "reset");
            service.Emu().Control(
                "POST", "seed",
                QJsonObject{{"accounts", QJsonArray{account("falling", aFalling), account("low", aLow)}}});
        };
        seed(2500000, 2000000);
        QVERIFY(SignInAccounts({{"falling", "pw"}, {"low", "pw"}}));
        {
            TMainForm form;
            auto alerts = std::make_shared<TRecordingAlerts>();
            SetAlertsService(alerts);
            seed(1999999, 1);
            QSignalSpy passDone(GetAccounts()->Notifier(), &TAccountsNotifier::UserTokenIdsDone);
            GetAccounts()->p_Update_Users_Params(true);
            QTRY_COMPARE_WITH_TIMEOUT(passDone.count(), 1, 20000);
            // Both accounts are looked at in the one call the pass's end makes.
            QTRY_COMPARE(alerts->Credits, QStringList{"falling"});
        }
        service.Stop();
        FProgram = std::make_unique<TProgramWithTexts>();
    }

    // Last: closing is for the rest of the run.  The session ends while
    // one box is open and a second question waits:
    // the waiting one is answered "cancel" without a box.
    void questionPendingAtClosingGetsNoBox() {
        GetSettings()->SetDownloadConflictAction(0);
        GetSettings()->SetConfirmEnd(true);
        TMainForm form;
        DownloadHooks().ShowFileExistsDialog = [](const TDownloadPtr&) {
            s_ShowQuestion(QStringLiteral("exists"));
            return TFileExistsAction::feaOverwrite;
        };
        TAsker a;
        TAsker b;
        TModalDriver driver;
        QSignalSpy closed(&form, &TMainForm::ClosingDone);
        driver.Then([&](QWidget* box) {
            b.Start(ListedDownload(QStringLiteral("second.bin")));
            QTRY_VERIFY(b.Asked.load());
            form.bEndSessionRequested = true;
            form.close();
            QTRY_VERIFY(b.Answer >= 0);
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        a.Start(ListedDownload(QStringLiteral("first.bin")));
        QTRY_VERIFY(a.Answer >= 0);
        QCOMPARE(b.Answer.load(), int(TFileExistsAction::feaCancel));
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(driver.Pending(), 0);
    }
};

QTEST_MAIN(TestMainWindowMessages)
#include "tst_MainWindowMessages.moc"
