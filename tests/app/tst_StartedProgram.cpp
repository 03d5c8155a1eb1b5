// The program as its body starts it (start-up, the dialogs, the main window)
// against the emulator: every hook of every table is wired once, the tool
// bar's commands open their dialog once, and the end of an upload's run and
// of its batch's commit put their state into the list files at once, so a
// kill after that save loses nothing.
#include "ProgramProcess.h"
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
#include <QScopeGuard>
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
    static TUploadPtr StoredUpload(const QString& aPath) {
        for (const TUploadPtr& stored : StoredUploads()) {
            if (stored->upFileInfo.ufiFilePath.Get() == aPath) {
                return stored;
            }
        }
        return {};
    }
    // The status of the batch in "upbatch283.dat" on disk; -1 when absent.
    static int StoredBatchStatus(const QString& aInternalBatchGUID) {
        const TMemIniFile ini(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("upbatch283.dat")));
        for (int i = 0; ini.SectionExists(QString::number(i)); ++i) {
            const QString section = QString::number(i);
            if (ini.ReadString(section, QStringLiteral("internalid"), QString()) == aInternalBatchGUID) {
                return ini.ReadInteger(section, QStringLiteral("status"), -1);
            }
        }
        return -1;
    }
    static TUploadBatchPtr BatchByGUID(const QString& aInternalBatchGUID) {
        for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
            if (batch->InternalBatchGUID() == aInternalBatchGUID) {
                return batch;
            }
        }
        return {};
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
    void init() { FailOnTimerWarnings(); }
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

    // With no maintenance tick at all, the ends of two posts put the
    // uploads' addresses and their batch on disk before the upload timer's
    // commit of the batch starts, so a kill while the commit is held finds
    // both uploaded into a batch that a new start commits; each outcome of
    // the commit (failed, then done) is on disk as it arrives.
    void uploadStateIsOnDiskWithoutATick() {
        FForm->TimerAppMaintenance->stop();
        const auto restartTicks = qScopeGuard([this] { FForm->TimerAppMaintenance->start(); });
        TSettings* settings = GetSettings();
        TUploadBatchSettings batches = settings->UpBatchSettings();
        const auto restoreBatches =
            qScopeGuard([settings, batches] { settings->SetUpBatchSettings(batches); });
        TUploadBatchSettings multiFile = batches;
        multiFile.UploadBatchMode = TUploadBatchModeEnum::ubmMultifileBatch;
        multiFile.AutoCommit = true;
        settings->SetUpBatchSettings(multiFile);
        // A private batch's commit first reads the batch's files: held there.
        const QString batchFiles = QStringLiteral("/v7/upload-batch/private/*");
        FEmulator->SetFault(batchFiles, {{"method", "GET"}, {"stall_after", 0}, {"stall_ms", 60000}});
        const auto clearFaults = qScopeGuard([this] { FEmulator->ClearFaults(); });

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QList<TUploadPtr> uploads;
        for (const char* name : {"held-1.bin", "held-2.bin"}) {
            auto upload = std::make_shared<TUploadClass>();
            TUploadOptionsRecord options;
            options.uoptTargetAccount = QStringLiteral("demo");
            options.SetPrivacy(VirtualItemVisibilityEnum::visformeonly);
            upload->SetUpOptions(options);
            upload->upFileInfo.ufiFilePath.Set(WriteUploadFile(dir, QLatin1String(name), 90000));
            QVERIFY(TuUploadViews::UPW_AddItemToUploadView(upload));
            uploads.append(upload);
        }
        for (const TUploadPtr& upload : uploads) {
            TuUpload::UP_StartUpload(upload);
        }
        const QString guid = uploads.first()->fvLastInternalBatchGUID.Get();
        QVERIFY(!guid.isEmpty());
        QCOMPARE(uploads.last()->fvLastInternalBatchGUID.Get(), guid);
        QTRY_VERIFY_WITH_TIMEOUT(
            !JournalRequests(*FEmulator, QStringLiteral("GET"), QStringLiteral("/v7/upload-batch/private/"))
                 .isEmpty(),
            30000);
        QCOMPARE(BatchByGUID(guid)->BatchStatus(), TUploadBatchStatus::bsCommitting);

        // The files a start after a kill now would read.
        for (const TUploadPtr& upload : uploads) {
            const TUploadPtr stored = StoredUpload(upload->upFileInfo.ufiFilePath.Get());
            QVERIFY(stored);
            QCOMPARE(stored->fvStatus.load(), TUploadStatus::usFull);
            QVERIFY(!upload->upFileInfo.ufiServerURL.Get().isEmpty());
            QCOMPARE(stored->upFileInfo.ufiServerURL.Get(), upload->upFileInfo.ufiServerURL.Get());
            QCOMPARE(stored->fvLastInternalBatchGUID.Get(), guid);
            QCOMPARE(stored->BatchFileID(), upload->BatchFileID());
        }
        QCOMPARE(StoredBatchStatus(guid), static_cast<int>(TUploadBatchStatus::bsCommitReady));
        // A save of the lists meanwhile (any maintenance tick's) keeps the
        // batch under commit as ready to commit.
        TuUploadViews::UPW_SaveLists();
        QCOMPARE(StoredBatchStatus(guid), static_cast<int>(TUploadBatchStatus::bsCommitReady));

        // The held answer breaks off: the failed commit is on disk.
        FEmulator->ClearFaults();
        QTRY_COMPARE_WITH_TIMEOUT(BatchByGUID(guid)->BatchStatus(), TUploadBatchStatus::bsCommitError, 30000);
        for (const TUploadPtr& upload : uploads) {
            QTRY_VERIFY_WITH_TIMEOUT(
                StoredUpload(upload->upFileInfo.ufiFilePath.Get())->fvUploadCommitError.load(), 30000);
        }
        // The user commits again: the committed uploads are on disk.
        TuUploadViews::UPW_CommitUploads(false);
        QTRY_COMPARE_WITH_TIMEOUT(uploads.first()->fvStatus.load(), TUploadStatus::usCommited, 30000);
        for (const TUploadPtr& upload : uploads) {
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usCommited);
            QTRY_COMPARE_WITH_TIMEOUT(StoredUpload(upload->upFileInfo.ufiFilePath.Get())->fvStatus.load(),
                                      TUploadStatus::usCommited, 30000);
        }
    }
};

QTEST_MAIN(TestStartedProgram)
#include "tst_StartedProgram.moc"
