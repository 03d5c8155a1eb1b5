#include "DownloadEngineTestSupport.h"
#include "ProgramProcess.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uCommandLine.h"
#include "uDownload.Views.h"
#include "uGlobals.Closing.h"
#include "uModalWindowsEnd.h"
#include "uProgramEnd.h"
#include "uThreadEx.h"
#include "uWindowHooks.h"

#include <QApplication>
#include <QtTest>

#include <csignal>
#include <unistd.h>

// A signal (the session ending, the user stopping the program) ends the
// program within seconds in every state of its window, saving the lists
// and asking nothing: a dialog or a question open, a download receiving,
// the window minimised.  The program's own signal handling and window,
// each state reached as the user reaches it, a real signal to this process.
class TestProgramEnd : public QObject {
    Q_OBJECT

    static QString DataFile(const char* aName) {
        return GetSettings()->Folders()->UserAppDataFile(QLatin1String(aName));
    }

private slots:
    void initTestCase() { EndProgramOnSignals(qApp); }
    void init() { FailOnTimerWarnings(); }

    void signalEndsEveryState_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("signal");
        const QList<std::pair<const char*, int>> quitSignals{
            {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
        for (const char* state : {"settings dialog", "question", "download running", "minimised"}) {
            for (const auto& [name, number] : quitSignals) {
                QTest::addRow("%s, %s", state, name) << QString::fromLatin1(state) << number;
            }
        }
    }
    void signalEndsEveryState() {
        QFETCH(QString, state);
        QFETCH(int, signal);
        TSeededService service;
        const QJsonObject seed{
            {"accounts",
             QJsonArray{QJsonObject{{"login", "demo"}, {"password", "demo"}, {"credit", 1000000000}}}}};
        QVERIFY(service.Start(seed, {{"demo", "demo"}}));
        TEmulator& emu = service.Emu();
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        TSettings* settings = GetSettings();
        settings->SetRunCounter(5);
        settings->SetAutoCheckUpdate(false);
        // Closing by hand asks first: the question state.
        settings->SetConfirmEnd(true);
        settings->Folders()->SetDefaultSaveDir(service.HomePath() + QStringLiteral("/save"));
        QDir().mkpath(settings->Folders()->DefaultSaveDir());
        ConnectWindowHooks();
        ConnectMainFormDialogs();
        AppClosing = false;
        const QString link = emu.BaseUrl() + QStringLiteral("/dl/g50000000-7/big.bin/");
        {
            QFile list(DataFile("downloads.dat"));
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write(QStringLiteral("[0]\naddress=%1\naccount=demo\n").arg(link).toUtf8());
        }
        {
            TMainForm form;
            QSignalSpy firstRun(&form, &TMainForm::FirstRunDone);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QTRY_COMPARE(firstRun.count(), 1);
            SetWindowToEnd(&form);
            QSignalSpy closed(&form, &TMainForm::ClosingDone);
            QCOMPARE(GetDownloadList().size(), 1);
            const TDownloadPtr download = GetDownloadList().first();

            // Sent from inside the state's own event loop, where a dialog waits.
            QElapsedTimer ending;
            const auto sendSignal = [&] {
                ending.start();
                ::kill(::getpid(), signal);
            };
            QString dialogSeen;
            QTimer inDialog;
            inDialog.setInterval(5);
            connect(&inDialog, &QTimer::timeout, this, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (modal && modal->isVisible() && dialogSeen.isEmpty()) {
                    dialogSeen = QLatin1String(modal->metaObject()->className());
                    sendSignal();
                }
            });
            if (state == QLatin1String("settings dialog")) {
                inDialog.start();
                QTest::keyClick(&form, Qt::Key_F4);
            } else if (state == QLatin1String("question")) {
                inDialog.start();
                // The user closes the window; the program asks whether to end.
                form.close();
            } else if (state == QLatin1String("download running")) {
                emu.SetFault("/node/*", {{"throttle_bps", 20000}});
                download->p_StartDownload();
                QTRY_VERIFY_WITH_TIMEOUT(download->fvTotalTransferred.load() > 0, 20000);
                sendSignal();
            } else {
                form.showMinimized();
                QTRY_VERIFY(form.isMinimized());
                sendSignal();
            }
            QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 20000);
            QVERIFY2(ending.elapsed() < 8000, qPrintable(QString::number(ending.elapsed())));
            inDialog.stop();
            if (state == QLatin1String("settings dialog")) {
                QCOMPARE(dialogSeen, QStringLiteral("TfrmSettings"));
            } else if (state == QLatin1String("question")) {
                QCOMPARE(dialogSeen, QStringLiteral("TfrmBoxInfo"));
            }
            // Nothing is left open and nothing asked after the signal.
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QVERIFY(form.ClosingFinished());
            QVERIFY(!download->fvDownloadRunning.load());
            // The list was written anew and keeps the download, for resume
            // when it was receiving.
            // (Only the program writes a status; an inode would not tell, as a
            // number freed by an earlier rename may come back.)
            QFile list(DataFile("downloads.dat"));
            QVERIFY(list.open(QIODevice::ReadOnly));
            const QByteArray saved = list.readAll();
            QVERIFY(saved.contains("\nstatus="));
            QVERIFY(saved.contains(link.toUtf8()));
            if (state == QLatin1String("download running")) {
                QVERIFY(saved.contains("exitdprogress=edpActive"));
            }
            SetWindowToEnd(nullptr);
        }
        StopClosingModalWindows();
        TWorkerRegistry::StopAndJoinAll();
        DisconnectMainFormDialogs();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        MainFormHooks() = TMainFormHooks();
        MainMenuHooks() = TMainMenuHooks();
        AppClosing = false;
        service.Stop();
    }
};

QTEST_MAIN(TestProgramEnd)
#include "tst_ProgramEnd.moc"
