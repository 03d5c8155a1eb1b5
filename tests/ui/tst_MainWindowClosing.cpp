#include "DownloadEngineTestSupport.h"
#include "TestDBus.h"
#include "UploadRunTestSupport.h"
#include "WidgetTestSupport.h"
#include "fMain.h"
#include "uCommandLine.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uQuestionBroker.h"
#include "uSettings.Language.h"
#include "uShared.Format.h"
#include "uThreadEx.h"

#include <QDBusContext>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <poll.h>
#include <unistd.h>

// logind on a private bus: power requests, the delay lock and the signal
// that the machine shuts down.
class TFakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~TFakeLogind() override {
        if (FLockReadEnd >= 0) {
            ::close(FLockReadEnd);
        }
    }

    std::atomic<int> PowerOffCalls{0};
    std::atomic<int> SuspendCalls{0};
    std::atomic<int> InteractiveCalls{0};
    std::atomic<int> InhibitCalls{0};

    // The delay lock was handed out and every copy of it is closed again.
    bool LockReleased() const {
        if (FLockReadEnd < 0) {
            return false;
        }
        pollfd fd{FLockReadEnd, POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP) != 0;
    }

public slots:
    QString CanSuspend() { return QStringLiteral("yes"); }
    void PowerOff(bool interactive) {
        ++PowerOffCalls;
        InteractiveCalls += interactive ? 1 : 0;
    }
    void Suspend(bool interactive) {
        ++SuspendCalls;
        InteractiveCalls += interactive ? 1 : 0;
    }
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&,
                                    const QString& mode) {
        ++InhibitCalls;
        int ends[2] = {-1, -1};
        if (what != QLatin1String("shutdown") || mode != QLatin1String("delay") || ::pipe(ends) != 0) {
            return {};
        }
        FLockReadEnd = ends[0];
        QDBusUnixFileDescriptor lock(ends[1]);
        ::close(ends[1]);
        return lock;
    }
    // Test only: the machine goes down now.
    void StartShutdown() {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForShutdown"));
        signal << true;
        connection().send(signal);
    }

private:
    int FLockReadEnd = -1;
};

// Closing the main window: the question about running work, saving and
// stopping everything with the event loop running, the end of the session
// and the action after all transfers are done.
class TestMainWindowClosing : public QObject {
    Q_OBJECT

    TPrivateDBus FBus;
    TFakeLogind* FLogind = nullptr;
    std::unique_ptr<TFakeDBusService> FLogindService;
    std::unique_ptr<TProgramWithTexts> FProgram;

    static QString DataFile(const char* aName) {
        return GetSettings()->Folders()->UserAppDataFile(QLatin1String(aName));
    }

    // A download that counts as running until it is told to stop.
    static TDownloadPtr FakeRunningDownload(QObject* aContext) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvURL.Set(QStringLiteral("https://127.0.0.1:1/file/id1/name/"));
        download->fvDownloadRunning.store(true);
        download->fvWantDownload.store(true);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        auto* stopWatch = new QTimer(aContext);
        QObject::connect(stopWatch, &QTimer::timeout, aContext, [download] {
            if (!download->fvWantDownload.load()) {
                download->fvDownloadRunning.store(false);
            }
        });
        stopWatch->start(5);
        return download;
    }

    // The user adds the emulated service's big file and starts it.
    static TDownloadPtr StartBigDownload(const TEmulator& aEmu) {
        TDownloadPtr download = TuDownload::NewDownloadRecord(
            aEmu.BaseUrl() + QStringLiteral("/dl/g50000000-7/big.bin/"), QStringLiteral("demo"));
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        download->p_StartDownload();
        return download;
    }

    static void StartForm(TMainForm& aForm) {
        QSignalSpy done(&aForm, &TMainForm::FirstRunDone);
        aForm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&aForm));
        QTRY_COMPARE(done.count(), 1);
    }

    // A later start of the program whose downloads go to a folder of the
    // emulated service's home.
    static void ProgramOverService(const TSeededService& aService) {
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        TSettings* settings = GetSettings();
        settings->SetRunCounter(5);
        settings->SetAutoCheckUpdate(false);
        settings->SetConfirmEnd(false);
        settings->Folders()->SetDefaultSaveDir(aService.HomePath() + QStringLiteral("/save"));
        QDir().mkpath(settings->Folders()->DefaultSaveDir());
    }

private slots:
    void initTestCase() {
        QVERIFY2(!FBus.Address().isEmpty(), "dbus-daemon did not start");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", FBus.Address().toUtf8());
    }
    void init() {
        FLogind = new TFakeLogind;
        FLogindService =
            std::make_unique<TFakeDBusService>(FBus.Address(), QStringLiteral("org.freedesktop.login1"),
                                               QStringLiteral("/org/freedesktop/login1"), FLogind);
        QVERIFY(FLogindService->IsRegistered());
        FProgram = std::make_unique<TProgramWithTexts>();
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        GetSettings()->SetRunCounter(5);
        GetSettings()->SetAutoCheckUpdate(false);
        GetSettings()->SetConfirmEnd(false);
    }
    void cleanup() {
        MainFormHooks() = TMainFormHooks();
        AppClosing = false;
        WhenFinishedAction = 0;
        TWorkerRegistry::StopAndJoinAll();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        FProgram.reset();
        FLogindService.reset();
    }

    // A running download is named in the question above the bold question;
    // No keeps the window open and changes nothing.
    void questionListsRunningWork() {
        TMainForm form;
        StartForm(form);
        const TDownloadPtr download = FakeRunningDownload(this);
        TModalDriver driver;
        QString asked;
        driver.Then([&asked](QWidget* box) {
            asked = box->findChild<QLabel*>(QStringLiteral("lblMessage"))->text();
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("btnNo")), Qt::LeftButton);
        });
        QSignalSpy closed(&form, &TMainForm::ClosingDone);
        QVERIFY(!form.close());
        QVERIFY2(asked.startsWith(QStringLiteral("<ul><li>%1</li></ul>").arg(s_LangText(617))),
                 qPrintable(asked));
        QVERIFY2(asked.endsWith(QStringLiteral("<b>%1</b>").arg(s_LangText(214))), qPrintable(asked));
        QCOMPARE(asked.count(QStringLiteral("<li>")), 1);
        QVERIFY(form.isVisible());
        QVERIFY(!AppClosing.load());
        QVERIFY(download->fvWantDownload.load());
        QCOMPARE(download->fvExitDownloadProgress.load(), tExitDownloadProgress::edpInactive);
        QCOMPARE(closed.count(), 0);
        QCOMPARE(driver.Unexpected(), 0);
    }

    // Nothing runs: with "confirmend" off the window closes at once, with it
    // on after text 45 is answered Yes; the lists and settings are saved.
    void closingWithNothingRunning_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmend off") << false;
        QTest::newRow("confirmend on") << true;
    }
    void closingWithNothingRunning() {
        QFETCH(bool, confirm);
        GetSettings()->SetConfirmEnd(confirm);
        int uploadListSaves = 0;
        TMainForm form;
        MainFormHooks().SaveUploadLists = [&uploadListSaves] { ++uploadListSaves; };
        StartForm(form);
        TModalDriver driver;
        QString asked;
        if (confirm) {
            driver.Then([&asked](QWidget* box) {
                asked = box->findChild<QLabel*>(QStringLiteral("lblMessage"))->text();
                QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
            });
        }
        QSignalSpy closed(&form, &TMainForm::ClosingDone);
        form.close();
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(form.ClosingFinished());
        QVERIFY(!form.isVisible());
        QCOMPARE(asked, confirm ? s_LangText(45) : QString());
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(AppClosing.load());
        QVERIFY(TQuestionBroker::Instance()->Closing());
        QVERIFY(QFile::exists(DataFile("downloads.dat")));
        QVERIFY(QFile::exists(DataFile("setup.ini")));
        // Saved with everything, and the lists again after the wait.
        QCOMPARE(uploadListSaves, 2);
    }

    // The machine shuts down: logind's signal closes the window without a
    // question while work runs, the running download is marked for resume,
    // and the delay lock is given back once everything is saved.
    void shutdownClosesWithoutQuestion() {
        TMainForm form;
        StartForm(form);
        QTRY_COMPARE(FLogind->InhibitCalls.load(), 1);
        QVERIFY(!FLogind->LockReleased());
        const TDownloadPtr download = FakeRunningDownload(this);
        TModalDriver driver;
        QSignalSpy closed(&form, &TMainForm::ClosingDone);
        QDBusInterface logind(QStringLiteral("org.freedesktop.login1"),
                              QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
        QVERIFY(logind.call(QStringLiteral("StartShutdown")).type() == QDBusMessage::ReplyMessage);
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(form.bEndSessionRequested);
        QCOMPARE(download->fvExitDownloadProgress.load(), tExitDownloadProgress::edpActive);
        QFile list(DataFile("downloads.dat"));
        QVERIFY(list.open(QIODevice::ReadOnly));
        QVERIFY(list.readAll().contains("exitdprogress=edpActive"));
        QTRY_VERIFY(FLogind->LockReleased());
        QCOMPARE(FLogind->PowerOffCalls.load(), 0);
    }

    // The event loop was left (a signal, a quit request): closing runs
    // without a question all the same and returns when it has finished.
    void closeWithoutQuestions() {
        GetSettings()->SetConfirmEnd(true);
        TMainForm form;
        StartForm(form);
        const TDownloadPtr download = FakeRunningDownload(this);
        TModalDriver driver;
        form.p_CloseWithoutQuestions();
        QVERIFY(form.ClosingFinished());
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(!download->fvDownloadRunning.load());
        QCOMPARE(download->fvExitDownloadProgress.load(), tExitDownloadProgress::edpActive);
    }

    // The action after all transfers: once nothing runs the window closes
    // and asks logind to power off or suspend, never interactively; a close
    // while work runs asks first and never powers off.
    void afterFinishActions_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("powerOffs");
        QTest::addColumn<int>("suspends");
        QTest::newRow("close") << 1 << false << 0 << 0;
        QTest::newRow("power off") << 2 << false << 1 << 0;
        QTest::newRow("suspend") << 3 << false << 0 << 1;
        QTest::newRow("power off, closed while a download runs") << 2 << true << 0 << 0;
    }
    void afterFinishActions() {
        QFETCH(int, action);
        QFETCH(bool, running);
        QFETCH(int, powerOffs);
        QFETCH(int, suspends);
        TMainForm form;
        StartForm(form);
        TDownloadPtr download;
        TModalDriver driver;
        QString asked;
        if (running) {
            download = FakeRunningDownload(this);
            driver.Then([&asked](QWidget* box) {
                asked = box->findChild<QLabel*>(QStringLiteral("lblMessage"))->text();
                QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
            });
        }
        WhenFinishedAction = action;
        QSignalSpy closed(&form, &TMainForm::ClosingDone);
        form.close();
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(asked.contains(s_LangText(617)), running);
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(FLogind->PowerOffCalls.load(), powerOffs);
        QCOMPARE(FLogind->SuspendCalls.load(), suspends);
        QCOMPARE(FLogind->InteractiveCalls.load(), 0);
        QVERIFY(QFile::exists(DataFile("downloads.dat")));
        if (running) {
            QCOMPARE(download->fvExitDownloadProgress.load(), tExitDownloadProgress::edpActive);
        }
    }

    // Real work against the emulator: a download receiving, an upload
    // waiting for its answer and a commit in its ten-second wait all end at
    // once; the lists keep the download for resume and no worker is left.
    void closingStopsRealWork() {
        FProgram.reset();
        TSeededService service;
        QVERIFY(StartDownloadAndUploadService(service));
        ProgramOverService(service);
        TSettings* settings = GetSettings();
        settings->SetdownHTTP_Timeout(30000);
        ResetUploadSettings(TUploadBatchModeEnum::ubmMultifileBatch);
        // Uploads run on their worker as the program starts them.
        InstallUploadThreadHooks();
        TEmulator& emu = service.Emu();
        QTemporaryDir files;
        {
            TMainForm form;
            StartForm(form);
            // A file whose post failed after its bytes were sent: its batch's
            // commit waits ten seconds between its looks at the batch.
            emu.SetFault("/upload/*", {{"fail_status", 500}, {"batch_join", false}});
            const TUploadPtr failed = NewListedUpload(WriteUploadFile(files, "failed.txt", 3000));
            QVERIFY(RunUploadToEnd(failed));
            emu.ClearFaults();
            QCOMPARE(GetUploadBatchList().size(), 1);
            const TUploadBatchPtr committing = GetUploadBatchList().first();
            committing->Commit(false);
            QTRY_VERIFY_WITH_TIMEOUT(!JournalRequests(emu, "GET", "/v7/upload-batch/private/").isEmpty(),
                                     20000);

            // An upload whose answer does not come and a download that trickles.
            emu.SetFault("/upload/*", {{"delay_ms", 120000}});
            emu.SetFault("/node/*", {{"throttle_bps", 20000}});
            const TUploadPtr waiting =
                NewListedUpload(WriteUploadFile(files, "waiting.txt", 2000), QStringLiteral("/Photos"));
            waiting->p_StartUpload();
            const TDownloadPtr download = StartBigDownload(emu);
            QTRY_VERIFY_WITH_TIMEOUT(download->fvTotalTransferred.load() > 0, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(waiting->upTransferInfo.utiTotalTransferred.load() > 0, 20000);
            QVERIFY(waiting->fvUploadRunning.load());
            QVERIFY(committing->CommitThreadIsRunning());

            TModalDriver driver;
            QString asked;
            driver.Then([&asked](QWidget* box) {
                asked = box->findChild<QLabel*>(QStringLiteral("lblMessage"))->text();
                QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
            });
            QSignalSpy closed(&form, &TMainForm::ClosingDone);
            QElapsedTimer closing;
            closing.start();
            form.close();
            QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 15000);
            // The whole wait may take ten seconds; the workers end long before.
            QVERIFY2(closing.elapsed() < 10000, qPrintable(QString::number(closing.elapsed())));
            for (const int text : {617, 213, 616}) {
                QVERIFY2(asked.contains(s_LangText(text)), qPrintable(asked));
            }
            QVERIFY(!download->fvDownloadRunning.load());
            QVERIFY(!waiting->fvUploadRunning.load());
            QVERIFY(!committing->CommitThreadIsRunning());
            QCOMPARE(download->fvExitDownloadProgress.load(), tExitDownloadProgress::edpActive);
            QFile list(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat")));
            QVERIFY(list.open(QIODevice::ReadOnly));
            QVERIFY(list.readAll().contains("exitdprogress=edpActive"));
            QVERIFY(QFile::exists(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("uploads.dat"))));
            QTRY_COMPARE_WITH_TIMEOUT(TWorkerRegistry::LiveCount(), 0, 10000);
        }
        QVERIFY(ClearUploadLists());
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        MainFormHooks() = TMainFormHooks();
        UploadHooks() = TUploadHooks();
        service.Stop();
    }

    // While a download trickles in, the status bar shows its totals whole,
    // in the default language and in English.
    void statusBarShowsRunningTotalsWhole_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("cestina") << QStringLiteral("cestina.lng");
        QTest::newRow("english") << QStringLiteral("english.lng");
    }
    void statusBarShowsRunningTotalsWhole() {
        QFETCH(QString, language);
        FProgram.reset();
        TSeededService service;
        const QJsonObject seed{
            {"accounts",
             QJsonArray{QJsonObject{{"login", "demo"}, {"password", "demo"}, {"credit", 1000000000}}}}};
        QVERIFY(service.Start(seed, {{"demo", "demo"}}));
        QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/") + language,
                    service.HomePath() + QStringLiteral("/program/") + language);
        GetLanguageManager()->SetLanguageFile(language);
        GetLanguageManager()->LoadLanguageFile();
        ProgramOverService(service);
        TEmulator& emu = service.Emu();
        emu.SetFault("/node/*", {{"throttle_bps", 20000}});
        {
            TMainForm form;
            StartForm(form);
            const TDownloadPtr download = StartBigDownload(emu);
            QTRY_VERIFY_WITH_TIMEOUT(download->fvTotalTransferred.load() > 0, 20000);
            const QLabel* panel = form.StatusPanels[0];
            const QString running = QLatin1Char(' ') + s_LangText(61) + QStringLiteral(": 1 | ");
            // Once the size is known and bytes arrive.
            const auto written = [&] {
                return panel->text().startsWith(running) && !panel->text().contains(QStringLiteral(" 0 B"));
            };
            QVERIFY2(WaitInLoop(written), qPrintable(panel->text()));
            for (const QLabel* shown : {form.StatusPanels[0], form.StatusPanels[1]}) {
                const int needed = shown->fontMetrics().horizontalAdvance(shown->text());
                QVERIFY2(needed <= shown->contentsRect().width(),
                         qPrintable(QStringLiteral("\"%1\" needs %2 pixels of %3")
                                        .arg(shown->text())
                                        .arg(needed)
                                        .arg(shown->contentsRect().width())));
            }
            TuDownload::DOWN_StopOneDownload(download);
            QTRY_VERIFY_WITH_TIMEOUT(!download->fvDownloadRunning.load(), 10000);
        }
        TWorkerRegistry::StopAndJoinAll();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        MainFormHooks() = TMainFormHooks();
        service.Stop();
    }
};

QTEST_MAIN(TestMainWindowClosing)
#include "tst_MainWindowClosing.moc"
