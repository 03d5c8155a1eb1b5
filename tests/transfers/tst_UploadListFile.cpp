#include "FileIdentityTestSupport.h"
#include "UploadListTestSupport.h"
#include "uGlobalQDVLog.h"
#include "uListFile.Saver.h"
#include "uShared.Format.h"
#include "uThreadEx.h"
#include "uUpload.ListFile.h"

// "uploads.dat" and "upbatch283.dat" as the upload list reads and writes
// them: round trips, old and damaged entries, uploads whose batch is gone,
// and paths that cannot be stored.
class TestUploadListFile : public QObject {
    Q_OBJECT

    TUploadListFixture F;

    QString ListFilePath() const { return F.UserFile(QStringLiteral("uploads.dat")); }
    void WriteListFile(const QByteArray& aText) {
        QFile file(ListFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(aText);
    }
    QString ReadListFile() const {
        QFile file(ListFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    static QStringList LogMessages(const TUploadPtr& aUpload) {
        TTransferTerminal& terminal = aUpload->Terminal();
        TJXVReadGuard guard(&terminal);
        return terminal._MSG().ToStringList();
    }
    // Both lists as the window saves them when a transfer ends, on disk.
    static void SaveListsAndWait() {
        TuUploadViews::UPW_SaveLists();
        const quint64 list = TuUploadViews::ListSaver().RequestedTicket();
        const quint64 batches = TuUploadViews::BatchListSaver().RequestedTicket();
        QTRY_VERIFY(TuUploadViews::ListSaver().DurableTicket() >= list &&
                    TuUploadViews::BatchListSaver().DurableTicket() >= batches);
    }
    // The lists as the main window loads them at start: uploads, then batches.
    void Reload() {
        GetUploadList().Clear();
        GetUploadBatchList().clear();
        TuUploadViews::Model()->Clear();
        TuUploadViews::BatchModel()->Clear();
        TuUploadViews::UPW_ListViewLoad();
        TuUploadViews::UPW_BatchListViewLoad();
    }

private slots:
    void initTestCase() { QVERIFY(F.Start({QStringLiteral("alice"), QStringLiteral("bob")})); }
    void cleanupTestCase() { F.Stop(); }
    void init() {
        F.Reset();
        QFile::remove(ListFilePath());
        QFile::remove(F.UserFile(QStringLiteral("upbatch283.dat")));
        const QDir folder = QFileInfo(ListFilePath()).dir();
        for (const QString& copy : folder.entryList({QStringLiteral("uploads.dat.bad-*")}, QDir::Files)) {
            QFile::remove(folder.filePath(copy));
        }
    }

    // Every status in both batch modes.  An upload waiting for the commit of
    // an open batch keeps waiting after a restart, in both modes: its batch
    // is kept with it.
    void roundTrip_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("loadedStatus");
        QTest::addColumn<bool>("keepsBatch");
        const int simple = static_cast<int>(TUploadBatchModeEnum::ubmSimple);
        const int multi = static_cast<int>(TUploadBatchModeEnum::ubmMultifileBatch);
        const int n = static_cast<int>(TUploadStatus::usNew);
        const int f = static_cast<int>(TUploadStatus::usFull);
        const int c = static_cast<int>(TUploadStatus::usCommited);
        QTest::newRow("new, simple") << n << simple << n << false;
        QTest::newRow("full, simple: batch kept") << f << simple << f << true;
        QTest::newRow("committed, simple") << c << simple << c << true;
        QTest::newRow("new, multi-file") << n << multi << n << false;
        QTest::newRow("full, multi-file: batch kept") << f << multi << f << true;
        QTest::newRow("committed, multi-file") << c << multi << c << true;
    }
    void roundTrip() {
        QFETCH(int, status);
        QFETCH(int, mode);
        QFETCH(int, loadedStatus);
        QFETCH(bool, keepsBatch);
        TUploadListFixture::SetBatchMode(static_cast<TUploadBatchModeEnum>(mode));
        const QString path = F.MakeFile(QStringLiteral("Léto <&> ☀.jpg"), 2500);
        const TUploadPtr upload =
            TUploadListFixture::NewUpload(path, QStringLiteral("bob"), QStringLiteral("/Fotky/2026"),
                                          VirtualItemVisibilityEnum::visformeonly);
        TUploadOptionsRecord options = upload->upOptions();
        options.uoptPornByUploader = true;
        upload->SetUpOptions(options);
        QVERIFY(TuUploadViews::UPW_AddItemToUploadView(upload));
        const TUploadPtr other = TUploadListFixture::NewUpload(F.MakeFile(QStringLiteral("b.txt")));
        QVERIFY(TuUploadViews::UPW_AddItemToUploadView(other));
        if (status != static_cast<int>(TUploadStatus::usNew)) {
            TuUpload::GetBatchFor(upload);
            upload->SetUploadBatch(nullptr);
            upload->fvStatus = static_cast<TUploadStatus>(status);
            upload->upFileInfo.ufiServerURL.Set(QStringLiteral("https://kavrin.example/f/a1b2/Leto.jpg"));
        }
        const QString guid = upload->fvLastInternalBatchGUID.Get();
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        TuUploadViews::UPW_BatchListViewSave();

        Reload();
        const QList<TUploadPtr> loaded = GetUploadList().Items();
        QCOMPARE(loaded.size(), 2);
        const TUploadPtr back = loaded[0];
        QCOMPARE(static_cast<int>(back->fvStatus.load()), loadedStatus);
        QCOMPARE(back->upFileInfo.ufiFilePath.Get(), path);
        QCOMPARE(back->upFileInfo.ufiFileSize.load(), 2500);
        QCOMPARE(back->upFileInfo.ufiDateAdded.Get(), QDate(2026, 12, 13));
        QCOMPARE(back->upFileInfo.ufiTimeAdded.Get(), QTime(9, 5, 3));
        QCOMPARE(back->upFileInfo.ufiServerURL.Get(), upload->upFileInfo.ufiServerURL.Get());
        QCOMPARE(back->upOptions().uoptTargetAccount, QStringLiteral("bob"));
        QCOMPARE(back->upOptions().uoptTargetFolder, QStringLiteral("/Fotky/2026"));
        QCOMPARE(back->upOptions().GetPrivacy(), VirtualItemVisibilityEnum::visformeonly);
        QVERIFY(back->upOptions().uoptPornByUploader);
        QCOMPARE(back->fvLastInternalBatchGUID.Get(), keepsBatch ? guid : QString());
        QCOMPARE(loaded[1]->upFileInfo.ufiFilePath.Get(), other->upFileInfo.ufiFilePath.Get());
        QCOMPARE(TuUploadViews::Model()->rowCount(), 2);
        QCOMPARE(TuUploadViews::GetListedUpload(0), back);
        // A file on the service was sent whole.
        const bool sent = loadedStatus != static_cast<int>(TUploadStatus::usNew);
        QCOMPARE(TuUploadViews::Model()->CellText(0, TUploadListModel::colSent),
                 sent ? s_FormatSize(2500, 1000) : QString());
        QCOMPARE(back->upTransferInfo.utiRealProgress(), sent ? 100.0 : 0.0);
    }

    // The state cell of a loaded upload that waits for a commit, has been
    // committed or whose commit failed.
    void commitErrorKept() {
        const TUploadPtr upload = TUploadListFixture::NewUpload(F.MakeFile(QStringLiteral("c.txt")));
        upload->fvStatus = TUploadStatus::usCommited;
        upload->fvUploadCommitError = true;
        QVERIFY(TuUploadViews::UPW_AddItemToUploadView(upload));
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        Reload();
        QCOMPARE(GetUploadList().Count(), 1);
        QVERIFY(GetUploadList().Items()[0]->fvUploadCommitError.load());
        QCOMPARE(TuUploadViews::Model()->CellText(0, TUploadListModel::colState), StatusLabelHTML(5));
    }

    // A list that did not change since it was written stays the file it
    // was, also an empty batch list; what changed is written.
    void unchangedListsAreNotWrittenAgain() {
        TUploadListFixture::SetBatchMode(TUploadBatchModeEnum::ubmMultifileBatch);
        const QString batchFile = F.UserFile(QStringLiteral("upbatch283.dat"));
        const TUploadPtr upload = TUploadListFixture::NewUpload(F.MakeFile(QStringLiteral("u.txt")));
        QVERIFY(TuUploadViews::UPW_AddItemToUploadView(upload));
        SaveListsAndWait();
        const QByteArray listWritten = FileIdentity(ListFilePath());
        const QByteArray noBatchWritten = FileIdentity(batchFile);
        QVERIFY(!noBatchWritten.isEmpty());
        SaveListsAndWait();
        QCOMPARE(FileIdentity(ListFilePath()), listWritten);
        QCOMPARE(FileIdentity(batchFile), noBatchWritten);

        TuUpload::GetBatchFor(upload);
        upload->SetUploadBatch(nullptr);
        upload->fvStatus = TUploadStatus::usFull;
        SaveListsAndWait();
        QVERIFY(FileIdentity(ListFilePath()) != listWritten);
        const QByteArray batchWritten = FileIdentity(batchFile);
        QVERIFY(!batchWritten.isEmpty());
        SaveListsAndWait();
        QCOMPARE(FileIdentity(batchFile), batchWritten);
        Reload();
        QCOMPARE(GetUploadBatchList().size(), 1);
    }

    // Lists written before "visibility" existed carry "accessibility".
    void legacyVisibility_data() {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("expected");
        const int byDefault = static_cast<int>(VirtualItemVisibilityEnum::visvialink);
        QTest::newRow("accessibility 2") << QByteArray("accessibility=2\n") << 1;
        QTest::newRow("accessibility 1") << QByteArray("accessibility=1\n") << 0;
        QTest::newRow("accessibility 0: default") << QByteArray("accessibility=0\n") << byDefault;
        QTest::newRow("accessibility 5: default") << QByteArray("accessibility=5\n") << byDefault;
        QTest::newRow("neither: default") << QByteArray() << byDefault;
        QTest::newRow("visibility wins") << QByteArray("visibility=2\naccessibility=1\n") << 2;
        QTest::newRow("visibility out of range") << QByteArray("visibility=7\n") << 0;
    }
    void legacyVisibility() {
        QFETCH(QByteArray, keys);
        QFETCH(int, expected);
        GetSettings()->SetUploadDefaultVisibility(VirtualItemVisibilityEnum::visvialink);
        WriteListFile("[0]\nstatus=0\ntargetaccount=alice\npath=/tmp/x.bin\n" + keys);
        TuUploadViews::UPW_ListViewLoad();
        GetSettings()->SetUploadDefaultVisibility(VirtualItemVisibilityEnum::vispublic);
        QCOMPARE(GetUploadList().Count(), 1);
        QCOMPARE(static_cast<int>(GetUploadList().Items()[0]->upOptions().GetPrivacy()), expected);
    }

    // A damaged entry and one of a removed account are left out; the good
    // ones around them load, and the next save keeps exactly those.
    void damagedEntries() {
        WriteListFile("[0]\nstatus=1\ntargetaccount=alice\npath=/tmp/one.bin\n"
                      "[1]\nstatus=7\ntargetaccount=alice\npath=/tmp/bad-status.bin\n"
                      "[2]\nstatus=x\ntargetaccount=alice\npath=/tmp/bad-status2.bin\n"
                      "[3]\nstatus=0\ntargetaccount=alice\n"
                      "[4]\nstatus=0\ntargetaccount=removed\npath=/tmp/removed.bin\n"
                      "[5]\nstatus=0\ntargetaccount=bob\npath=/tmp/two.bin\ndateadded=garbage\n"
                      "[7]\nstatus=0\ntargetaccount=bob\npath=/tmp/after-gap.bin\n");
        TuUploadViews::UPW_ListViewLoad();
        const QList<TUploadPtr> loaded = GetUploadList().Items();
        QCOMPARE(loaded.size(), 3);
        QCOMPARE(loaded[0]->upFileInfo.ufiFilePath.Get(), QStringLiteral("/tmp/one.bin"));
        QCOMPARE(loaded[0]->fvStatus.load(), TUploadStatus::usFull);
        QCOMPARE(loaded[1]->upFileInfo.ufiFilePath.Get(), QStringLiteral("/tmp/two.bin"));
        QCOMPARE(loaded[1]->upFileInfo.ufiDateAdded.Get(), QDate::currentDate());
        // A gap in the numbers costs nothing.
        QCOMPARE(loaded[2]->upFileInfo.ufiFilePath.Get(), QStringLiteral("/tmp/after-gap.bin"));

        QVERIFY(TuUploadViews::UPW_ListViewSave());
        const QString text = ReadListFile();
        QVERIFY(text.contains(QStringLiteral("path=/tmp/one.bin")));
        QVERIFY(text.contains(QStringLiteral("path=/tmp/two.bin")));
        QVERIFY(text.contains(QStringLiteral("path=/tmp/after-gap.bin")));
        QVERIFY(!text.contains(QStringLiteral("removed")));
        QVERIFY(!text.contains(QStringLiteral("[3]")));
    }

    // "accounts.ini" damaged: the accounts it held are missing, but their
    // uploads and open batches stay, shown and unstarted, through closing
    // (the accounts file saved with the accounts read) and a start before
    // the accounts are back; once the accounts are back they are all there.
    void damagedAccountsFile_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QStringList>("lost");
        QTest::newRow("bytes that are not text")
            << QByteArray("\x80\x81\x00[acc\x01\n\x9f\xc3", 11) << QStringList{"alice", "bob"};
        QTest::newRow("a damaged account section")
            << QByteArray("[account(0)]\nusername=alice\n[acc\0unt(1)]\nusername=bob\n", 54)
            << QStringList{"bob"};
    }
    void damagedAccountsFile() {
        QFETCH(QByteArray, damaged);
        QFETCH(QStringList, lost);
        QFile accounts(F.UserFile(QStringLiteral("accounts.ini")));
        const QByteArray whole("[account(0)]\nusername=alice\n[account(1)]\nusername=bob\n");
        // The next test finds the accounts whole, whatever happens here.
        const auto restore = qScopeGuard([&accounts, whole] {
            if (accounts.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                accounts.write(whole);
                accounts.close();
            }
            TAccounts::ReleaseInstance();
            GetAccounts();
        });
        const QString batchGuid = QStringLiteral("{B0B}");
        WriteListFile("[0]\nstatus=0\ntargetaccount=alice\npath=/tmp/a-new.bin\n"
                      "[1]\nstatus=1\ntargetaccount=bob\npath=/tmp/b-full.bin\nbatchid=" +
                      batchGuid.toUtf8() +
                      "\nbatchfileid=1\n"
                      "[2]\nstatus=2\ntargetaccount=bob\npath=/tmp/b-committed.bin\n"
                      "[3]\nstatus=0\ntargetaccount=bob\npath=" +
                      F.MakeFile(QStringLiteral("b-new.bin")).toUtf8() + "\n");
        QFile batches(F.UserFile(QStringLiteral("upbatch283.dat")));
        QVERIFY(batches.open(QIODevice::WriteOnly));
        batches.write("[0]\nbatchid=bslug\nstatus=2\nforbmode=1\ninternalid=" + batchGuid.toUtf8() +
                      "\nregistered=1\nsuccess=1\nfailures=0\naccount=bob\nfolder=\nprivacy=0\n");
        batches.close();
        const auto loadsWhole = [&] {
            Reload();
            const QList<TUploadPtr> loaded = GetUploadList().Items();
            QCOMPARE(loaded.size(), 4);
            QCOMPARE(TuUploadViews::Model()->rowCount(), 4);
            QCOMPARE(loaded[1]->fvStatus.load(), TUploadStatus::usFull);
            QCOMPARE(loaded[1]->fvLastInternalBatchGUID.Get(), batchGuid);
            QCOMPARE(loaded[2]->fvStatus.load(), TUploadStatus::usCommited);
            QCOMPARE(GetUploadBatchList().size(), 1);
            QCOMPARE(GetUploadBatchList().first()->BatchStatus(), TUploadBatchStatus::bsCommitReady);
        };
        const auto close = [] {
            QVERIFY(TuUploadViews::UPW_ListViewSave());
            TuUploadViews::UPW_BatchListViewSave();
            GetAccounts()->p_SaveToINI();
        };

        QVERIFY(accounts.open(QIODevice::WriteOnly | QIODevice::Truncate));
        accounts.write(damaged);
        accounts.close();
        for (int start = 0; start < 2; ++start) {
            TAccounts::ReleaseInstance();
            QCOMPARE(GetAccounts()->AccountsFileDamaged(), start == 0);
            loadsWhole();
            if (QTest::currentTestFailed()) {
                return;
            }
            // Bob's upload does not start while bob is missing, and says why.
            const TUploadPtr bobNew = GetUploadList().Items()[3];
            QVERIFY(!TuUpload::gCanStartQueueUploadClassPredicate(bobNew));
            TuUpload::UP_StartUpload(bobNew);
            QVERIFY(F.Started.isEmpty());
            QVERIFY(LogMessages(bobNew).contains(
                FormatLogPattern(s_LangText(QStringLiteral("uplostaccount")), {QStringLiteral("bob")})));
            QCOMPARE(TuUpload::gCanStartQueueUploadClassPredicate(GetUploadList().Items()[0]),
                     !lost.contains(QStringLiteral("alice")));
            // Its batch waits for bob instead of failing its commit.
            GetUploadBatchList().first()->Commit(true);
            QVERIFY(!GetUploadBatchList().first()->CommitThreadIsRunning());
            QCOMPARE(GetUploadBatchList().first()->BatchStatus(), TUploadBatchStatus::bsCommitReady);
            close();
        }

        // The accounts are back.
        QVERIFY(accounts.open(QIODevice::WriteOnly | QIODevice::Truncate));
        accounts.write(whole);
        accounts.close();
        TAccounts::ReleaseInstance();
        QVERIFY(!GetAccounts()->AccountsFileDamaged());
        loadsWhole();
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            QVERIFY(!upload->fvAccountLost.load());
        }
        QVERIFY(!GetUploadBatchList().first()->AccountLost());
        TuUpload::UP_StartUpload(GetUploadList().Items()[3]);
        QCOMPARE(F.Started.size(), 1);
        close();
        QVERIFY(!ReadListFile().contains(QStringLiteral("accountlost")));
    }

    // Uploaded into a batch that did not come back (a multi-file batch
    // lost with its file, a simple batch whose commit was stopped at exit):
    // an upload whose post was never answered is new again and can be
    // started; one the service gave its address stays uploaded, shown so,
    // and the queue passes it by; one whose batch is kept still waits for it.
    void awaitingCommitBatchGone() {
        TUploadListFixture::SetBatchMode(TUploadBatchModeEnum::ubmMultifileBatch);
        const TUploadPtr orphan = TUploadListFixture::NewUpload(F.MakeFile(QStringLiteral("o.txt")));
        const TUploadPtr posted = TUploadListFixture::NewUpload(F.MakeFile(QStringLiteral("p.txt"), 2400));
        const TUploadPtr waiting =
            TUploadListFixture::NewUpload(F.MakeFile(QStringLiteral("w.txt")), QStringLiteral("bob"));
        for (const TUploadPtr& upload : {orphan, posted, waiting}) {
            QVERIFY(TuUploadViews::UPW_AddItemToUploadView(upload));
            TuUpload::GetBatchFor(upload);
            upload->SetUploadBatch(nullptr);
            upload->fvStatus = TUploadStatus::usFull;
        }
        const QString address = QStringLiteral("https://kavrin.example/file/p1a2/p.txt");
        posted->upFileInfo.ufiServerURL.Set(address);
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        // Only bob's batch is kept.
        GetUploadBatchList().removeFirst();
        TuUploadViews::UPW_BatchListViewSave();

        Reload();
        const QList<TUploadPtr> loaded = GetUploadList().Items();
        QCOMPARE(loaded.size(), 3);
        TUploadListModel* model = TuUploadViews::Model();
        QCOMPARE(loaded[0]->fvStatus.load(), TUploadStatus::usNew);
        QVERIFY(loaded[0]->fvLastInternalBatchGUID.Get().isEmpty());
        QVERIFY(TuUpload::gCanStartQueueUploadClassPredicate(loaded[0]));
        QVERIFY(model->CellText(0, TUploadListModel::colState).isEmpty());

        QCOMPARE(loaded[1]->fvStatus.load(), TUploadStatus::usFull);
        QCOMPARE(loaded[1]->upFileInfo.ufiServerURL.Get(), address);
        QVERIFY(loaded[1]->fvLastInternalBatchGUID.Get().isEmpty());
        QVERIFY(!TuUpload::gCanStartQueueUploadClassPredicate(loaded[1]));
        QCOMPARE(model->CellText(1, TUploadListModel::colState), StatusLabelHTML(2));
        QCOMPARE(model->CellText(1, TUploadListModel::colSent), s_FormatSize(2400, 1000));
        TuUploadViews::SetNextUploadQueuePointer(nullptr);
        QCOMPARE(UploadQueuePointer(), loaded[0]);
        TuUploadViews::SetNextUploadQueuePointer(loaded[0]);
        QCOMPARE(UploadQueuePointer(), TUploadPtr());

        QCOMPARE(loaded[2]->fvStatus.load(), TUploadStatus::usFull);
        QCOMPARE(loaded[2]->fvLastInternalBatchGUID.Get(), waiting->fvLastInternalBatchGUID.Get());
        QCOMPARE(model->CellText(2, TUploadListModel::colState), StatusLabelHTML(2));

        // Saved again, the posted upload keeps its place on the service.
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        Reload();
        QCOMPARE(GetUploadList().Items()[1]->fvStatus.load(), TUploadStatus::usFull);
    }

    // A path with a line break could be neither stored nor shown: refused
    // with a message that names it, nothing is added.
    void lineBreakPathRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("LF") << QStringLiteral("/tmp/one\ntwo.txt");
        QTest::newRow("CR") << QStringLiteral("/tmp/one\rtwo.txt");
    }
    void lineBreakPathRefused() {
        QFETCH(QString, path);
        QVERIFY(!TuUploadViews::UPW_AddItemToUploadView(TUploadListFixture::NewUpload(path)));
        QCOMPARE(GetUploadList().Count(), 0);
        QCOMPARE(TuUploadViews::Model()->rowCount(), 0);
        QCOMPARE(F.Messages.size(), 1);
        QVERIFY(F.Messages[0].contains(QStringLiteral("/tmp/one two.txt")));
        QVERIFY(F.Messages[0].contains(QStringLiteral("line break")));
    }

    // A damaged header costs only its own entry; the file is kept aside
    // before the next save replaces it, and the user is told once.
    void damagedFileKeptAside() {
        // The saves that the ends of earlier tests' runs and commits asked
        // for are done before the file is written here.
        TWorkerRegistry::StopAndJoinAll();
        QCoreApplication::sendPostedEvents();
        // The kept-aside state of an earlier test ends with a save.
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        QByteArray text;
        for (int n = 0; n < 1000; ++n) {
            text += QStringLiteral("[%1]\r\nstatus=0\r\ntargetaccount=alice\r\npath=/tmp/f%1.bin\r\n\r\n")
                        .arg(n)
                        .toUtf8();
        }
        text.replace("\r\n[500]\r\n", "\r\n[500\r\n");
        WriteListFile(text);
        // Messages of earlier tests are out of the way.
        QCoreApplication::sendPostedEvents();
        QSignalSpy told(GetSettings()->Persistence()->Notifier(),
                        &TSettingsPersistenceNotifier::FileKeptAside);
        Reload();
        QCOMPARE(GetUploadList().Count(), 999);
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        Reload();
        QCOMPARE(GetUploadList().Count(), 999);
        QCOMPARE(GetUploadList().Items().last()->upFileInfo.ufiFilePath.Get(),
                 QStringLiteral("/tmp/f999.bin"));
        const QStringList kept = QDir(QFileInfo(ListFilePath()).path())
                                     .entryList({QStringLiteral("uploads.dat.bad-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile copy(QFileInfo(ListFilePath()).dir().filePath(kept.first()));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), text);
        QTRY_COMPARE(told.count(), 1);
        QCOMPARE(told.at(0).at(0).toString(), ListFilePath());
        QVERIFY(copy.remove());
    }

    // A long list reads and writes in one go.
    void longList() {
        for (int n = 0; n < 3000; ++n) {
            auto upload = TUploadListFixture::NewUpload(QStringLiteral("/tmp/f%1.bin").arg(n));
            GetUploadList().Add(upload);
        }
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        GetUploadList().Clear();
        TuUploadViews::UPW_ListViewLoad();
        QCOMPARE(GetUploadList().Count(), 3000);
        QCOMPARE(GetUploadList().Items().last()->upFileInfo.ufiFilePath.Get(),
                 QStringLiteral("/tmp/f2999.bin"));
    }
};

QTEST_MAIN(TestUploadListFile)
#include "tst_UploadListFile.moc"
