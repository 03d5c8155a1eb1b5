// The program as its body starts it (start-up, the dialogs, the main window)
// against the emulator: every hook of every table is wired once, the tool
// bar's commands open their dialog once, and the end of an upload's run puts
// its state into "uploads.dat" while the program runs, so a kill after that
// save loses nothing.
#include "UploadRunTestSupport.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uHookAudit.h"
#include "uIniFile.h"
#include "uInitDone.h"
#include "uSettings.Folders.h"
#include "uUpload.ListFile.h"
#include "uUpload.Views.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QToolBar>

class TestStartedProgram : public QObject {
    Q_OBJECT

    TTestHome FHome;
    std::unique_ptr<TEmulator> FEmulator;
    std::unique_ptr<TMainForm> FForm;

    // "uploads.dat" as a fresh start would read it now.
    static QList<TUploadPtr> StoredUploads() {
        const QString path = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("uploads.dat"));
        if (!QFile::exists(path)) {
            return {};
        }
        return TUploadListFile::Read(FileBytes(path));
    }

private slots:
    void initTestCase() {
        const QString temp = FHome.Path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(temp));
        qputenv("TMPDIR", temp.toUtf8());
        // Not the first start (the welcome dialog would wait for the user),
        // no update check (its failure box would wait as well).
        const QString dataFolder = FHome.ConfigFolder() + QStringLiteral("/Kavrin File Manager");
        QVERIFY(QDir().mkpath(dataFolder));
        QFile setup(dataFolder + QStringLiteral("/setup.ini"));
        QVERIFY(setup.open(QIODevice::WriteOnly));
        setup.write("[settings]\nruncounter=1\nautocheckupdate=0\n");
        setup.close();
        FEmulator = StartDemoEmulator(FHome.Path());
        // The program folder with the language files.
        const QString program = FHome.Path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(program));
        QVERIFY(QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/english.lng"),
                            program + QStringLiteral("/english.lng")));
        TFoldersManager::SetStartFolderOverride(program);
        QVERIFY(InitProgram());
        GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
        GetLanguageManager()->LoadLanguageFile();
        QVERIFY(SignInAccounts({{QStringLiteral("demo"), QStringLiteral("demo")}}));
        ConnectMainFormDialogs();
        FForm = std::make_unique<TMainForm>();
        QSignalSpy done(FForm.get(), &TMainForm::FirstRunDone);
        QVERIFY(done.wait(20000));
    }
    void cleanupTestCase() {
        QVERIFY(ClearUploadLists());
        FForm.reset();
        DisconnectMainFormDialogs();
        DoneProgram();
        FEmulator.reset();
        TFoldersManager::SetStartFolderOverride(QString());
    }

    // A hook left unset would make its call do nothing, silently; one set
    // twice would lose the first part's call.
    void everyHookWiredOnce() {
        const QStringList faults = HookWiringFaults();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral(", "))));
    }

    // The tool bar's accounts and settings buttons open their dialog once,
    // as their menu items do.
    void toolBarOpensItsDialogOnce_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("menuCommand");
        QTest::newRow("accounts") << QStringLiteral("TBAccounts") << QStringLiteral("aAccounts");
        QTest::newRow("settings") << QStringLiteral("TBSettings") << QStringLiteral("aSettings");
    }
    void toolBarOpensItsDialogOnce() {
        QFETCH(QString, command);
        QFETCH(QString, menuCommand);
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QWidget* button = FForm->ToolBar1->widgetForAction(FForm->findChild<QAction*>(command));
        QVERIFY(button);
        // The window enables its dialog commands again once its event loop
        // waits after a dialog closed (the row before closed one), as after
        // any pause of a user's; a wait that only handles events never lets
        // it.
        QAction* dialogCommand = FForm->findChild<QAction*>(menuCommand);
        if (!dialogCommand->isEnabled()) {
            QSignalSpy enabled(dialogCommand, &QAction::enabledChanged);
            QVERIFY(enabled.wait(10000));
        }
        QVERIFY(dialogCommand->isEnabled());
        int opened = 0;
        QPointer<QWidget> last;
        QTimer closer;
        closer.setInterval(5);
        connect(&closer, &QTimer::timeout, this, [&opened, &last] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible() && modal != last) {
                last = modal;
                ++opened;
                modal->close();
            }
        });
        closer.start();
        // Every dialog the click opens has been closed when it returns.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(opened, 1);
    }

    // The run ends, its batch is committed by the upload timer, and the
    // list file on disk holds the committed upload without a close.
    void uploadEndSavesTheList() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = WriteUploadFile(dir, QStringLiteral("saved.bin"), 120000);
        auto upload = std::make_shared<TUploadClass>();
        TUploadOptionsRecord options;
        options.uoptTargetAccount = QStringLiteral("demo");
        upload->SetUpOptions(options);
        upload->upFileInfo.ufiFilePath.Set(path);
        QVERIFY(TuUploadViews::UPW_AddItemToUploadView(upload));
        TuUpload::UP_StartUpload(upload);
        QTRY_COMPARE_WITH_TIMEOUT(upload->fvStatus.load(), TUploadStatus::usCommited, 30000);
        const auto storedStatus = [&path] {
            for (const TUploadPtr& stored : StoredUploads()) {
                if (stored->upFileInfo.ufiFilePath.Get() == path) {
                    return static_cast<int>(stored->fvStatus.load());
                }
            }
            return -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(storedStatus(), static_cast<int>(TUploadStatus::usCommited), 30000);
    }
};

QTEST_MAIN(TestStartedProgram)
#include "tst_StartedProgram.moc"
