// The built program uploading against the emulator, killed and started
// again: what a run needs to go on is in its list files when it is killed.
#include "ProgramProcess.h"
#include "ServerFilesTestSupport.h"
#include "TestSupport.h"
#include "UploadRunTestSupport.h"
#include "uAccounts.h"
#include "uIniFile.h"
#include "uThreadEx.h"
#include "uUpload.ListFile.h"

#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>

class TestProgramUploads : public QObject {
    Q_OBJECT

    TTestHome FHome;
    std::unique_ptr<TEmulator> FEmulator;

    QString DataFile(const char* aName) const {
        return FHome.ConfigFolder() + QStringLiteral("/Kavrin File Manager/") + QLatin1String(aName);
    }
    QString UploadFile(const char* aName, char aFill) const {
        const QString path = FHome.Path() + QStringLiteral("/files/") + QLatin1String(aName);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(90000, aFill)) != 90000) {
            qFatal("cannot write the file to upload");
        }
        return path;
    }

    // Starts the program offscreen with the files to upload.
    // Puts "setup.ini" back as it is now and drops the download list when
    // the test ends.
    [[nodiscard]] auto SetupAndDownloadListRestored() const {
        return qScopeGuard([this, setup = FileBytes(DataFile("setup.ini"))] {
            QFile file(DataFile("setup.ini"));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(setup);
            }
            QFile::remove(DataFile("downloads.dat"));
        });
    }
    bool AppendToSetup(const QByteArray& aLines) const {
        QFile file(DataFile("setup.ini"));
        return file.open(QIODevice::Append) && file.write(aLines) == aLines.size();
    }
    void Start(TProgramProcess& aProcess, const QStringList& aArguments,
               QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
        const QString program = qEnvironmentVariable("KAVRIN_PROGRAM");
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), FHome.Path());
        aProcess.setProcessEnvironment(env);
        aProcess.start(program, aArguments);
        QVERIFY(aProcess.waitForStarted());
    }
    // A link list of these links in the home; its path.
    QString WriteLinkList(const char* aName, const QStringList& aLinks) const {
        const QString path = FHome.Path() + QLatin1Char('/') + QLatin1String(aName);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(aLinks.join(QLatin1Char('\n')).toUtf8() + '\n') <= 0) {
            qFatal("cannot write the link list");
        }
        return path;
    }
    // Starts the first copy and waits until its window's first steps ran
    // (they remove an old "report.log"); the link list is given on its
    // command line, or (aHandedOver) handed over by a later start that
    // cannot run beside it (another runtime folder, with "onlyoneinstance"
    // off), which then ends.
    void StartGivenLinkList(TProgramProcess& aFirst, const QString& aLinkList, bool aHandedOver) {
        {
            QFile report(DataFile("report.log"));
            QVERIFY(report.open(QIODevice::WriteOnly));
        }
        Start(aFirst, aHandedOver ? QStringList() : QStringList{aLinkList});
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(DataFile("report.log")), 30000);
        if (!aHandedOver) {
            return;
        }
        const QString runtime = FHome.Path() + QStringLiteral("/runtime-other");
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment secondEnv = QProcessEnvironment::systemEnvironment();
        secondEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        TProgramProcess second;
        Start(second, {aLinkList}, secondEnv);
        QVERIFY2(second.waitForFinished(30000), "the second start did not end");
        QCOMPARE(second.exitCode(), 0);
    }
    static void EndWithSignal(QProcess& aProcess) {
        ::kill(static_cast<pid_t>(aProcess.processId()), SIGTERM);
        QVERIFY2(aProcess.waitForFinished(30000), "still running 30 s after SIGTERM");
        QCOMPARE(aProcess.exitStatus(), QProcess::NormalExit);
    }

    QList<TUploadPtr> StoredUploads() const {
        return TUploadListFile::Read(FileBytes(DataFile("uploads.dat")));
    }
    // The stored uploads of these local files.
    QList<TUploadPtr> StoredUploadsOf(const QStringList& aPaths) const {
        QList<TUploadPtr> found;
        for (const TUploadPtr& upload : StoredUploads()) {
            if (aPaths.contains(upload->upFileInfo.ufiFilePath.Get())) {
                found.append(upload);
            }
        }
        return found;
    }
    // The statuses of the batches in "upbatch283.dat".
    QList<int> StoredBatchStatuses() const {
        const TMemIniFile ini(DataFile("upbatch283.dat"));
        QList<int> statuses;
        for (int i = 0; ini.SectionExists(QString::number(i)); ++i) {
            statuses.append(ini.ReadInteger(QString::number(i), QStringLiteral("status"), -1));
        }
        return statuses;
    }
    // The stored status of the batch of that identity; -1 when none.
    int StoredBatchStatus(const QString& aInternalBatchGUID) const {
        const TMemIniFile ini(DataFile("upbatch283.dat"));
        for (int i = 0; ini.SectionExists(QString::number(i)); ++i) {
            if (ini.ReadString(QString::number(i), QStringLiteral("internalid"), QString()) ==
                aInternalBatchGUID) {
                return ini.ReadInteger(QString::number(i), QStringLiteral("status"), -1);
            }
        }
        return -1;
    }
    // Whether "downloads.dat" holds every one of the links.
    bool ListFileHolds(const QStringList& aLinks) const {
        const QByteArray saved = FileBytes(DataFile("downloads.dat"));
        return std::all_of(aLinks.cbegin(), aLinks.cend(),
                           [&saved](const QString& link) { return saved.contains(link.toUtf8()); });
    }
    int Posts() const {
        return JournalRequests(*FEmulator, QStringLiteral("POST"), QStringLiteral("/upload/")).size();
    }

private slots:
    void initTestCase() {
        FEmulator = StartDemoEmulator(FHome.Path());
        QVERIFY(SignInAccounts({{QStringLiteral("demo"), QStringLiteral("demo")}}));
        GetAccounts()->p_SaveToINI();
        TWorkerRegistry::StopAndJoinAll();
        // A later start (no welcome, no update check); private multi-file
        // batches committed by the program itself.
        QFile setup(DataFile("setup.ini"));
        QVERIFY(setup.open(QIODevice::WriteOnly));
        setup.write("[settings]\nruncounter=1\nautocheckupdate=0\nupinitaccess=2\n"
                    "[up_batch]\nmode=1\nautocommit=1\n");
    }
    void cleanupTestCase() { FEmulator.reset(); }

    // A link list given at the start, or handed over by a later start that
    // cannot run beside this copy (here: another runtime folder, with
    // "onlyoneinstance" off), lands in the download list and its file, also
    // when it comes while the account is still signing in: links are taken
    // for an account with credit, which the sign-in tells.
    void linkListReachesTheDownloadListWhileSigningIn_data() {
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("own command line") << false;
        QTest::newRow("handed over") << true;
    }
    void linkListReachesTheDownloadListWhileSigningIn() {
        QFETCH(bool, handedOver);
        const auto restoreSetup = SetupAndDownloadListRestored();
        QVERIFY(AppendToSetup("[settings]\nonlyoneinstance=0\n"));
        const QString host = qEnvironmentVariable("KAVRIN_SERVICE_HOST");
        const QStringList links{QStringLiteral("https://%1/file/handed01/handed-first.zip/").arg(host),
                                QStringLiteral("https://%1/file/handed02/handed-second.zip/").arg(host),
                                QStringLiteral("https://%1/file/handed03/handed-third.zip/").arg(host)};
        const QString linkList = WriteLinkList("handed.qdv", links);
        // The sign-in waits until the list has come.
        const QString signIn = QStringLiteral("/v5/session");
        FEmulator->SetFault(signIn, {{"method", "PUT"}, {"hold_ms", 60000}});
        const auto release = qScopeGuard([this] { FEmulator->ClearFaults(); });
        TProgramProcess first;
        StartGivenLinkList(first, linkList, handedOver);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(!JournalRequests(*FEmulator, QStringLiteral("PUT"), signIn).isEmpty());
        FEmulator->ClearFaults();
        // Written once added, not only when the program ends.
        QTRY_VERIFY_WITH_TIMEOUT(ListFileHolds(links), 30000);
        EndWithSignal(first);
    }

    // Credit that is not known is not "no credit": while the sign-in is held,
    // fails, answers garbage or is never answered, a link list (given at the
    // start or handed over by a later start) is added to the download list
    // and written at once, before the service has told anything; a program
    // ended before the sign-in answers has written it too.
    void linkListKeptWhileCreditIsNotKnown_data() {
        QTest::addColumn<QJsonObject>("signInFault");
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<bool>("endFirst");
        const QJsonObject held{{"hold_ms", 60000}};
        QTest::newRow("sign-in held") << held << false << false;
        QTest::newRow("sign-in held, handed over") << held << true << false;
        QTest::newRow("sign-in held, program ended") << held << false << true;
        QTest::newRow("sign-in held, handed over, program ended") << held << true << true;
        QTest::newRow("sign-in fails") << QJsonObject{{"status", 503}} << false << false;
        QTest::newRow("sign-in answers garbage")
            << QJsonObject{{"status", 201}, {"body", "<html>busy</html>"}} << true << false;
        QTest::newRow("sign-in answers no session")
            << QJsonObject{{"status", 201}, {"body", QJsonObject{}}} << false << false;
        QTest::newRow("sign-in answer lost") << QJsonObject{{"lose_answer", true}} << true << false;
        QTest::newRow("service not reached") << QJsonObject{{"hangup", true}} << false << false;
    }
    void linkListKeptWhileCreditIsNotKnown() {
        QFETCH(QJsonObject, signInFault);
        QFETCH(bool, handedOver);
        QFETCH(bool, endFirst);
        const auto restoreSetup = SetupAndDownloadListRestored();
        QVERIFY(AppendToSetup("[settings]\nonlyoneinstance=0\n"));
        const QString host = qEnvironmentVariable("KAVRIN_SERVICE_HOST");
        const QStringList links{QStringLiteral("https://%1/file/unknown01/credit-first.zip/").arg(host),
                                QStringLiteral("https://%1/file/unknown02/credit-second.zip/").arg(host)};
        const QString linkList = WriteLinkList("unknown-credit.qdv", links);
        const QString signIn = QStringLiteral("/v5/session");
        signInFault.insert(QStringLiteral("method"), QStringLiteral("PUT"));
        FEmulator->SetFault(signIn, signInFault);
        const auto release = qScopeGuard([this] { FEmulator->ClearFaults(); });
        TProgramProcess first;
        StartGivenLinkList(first, linkList, handedOver);
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(!JournalRequests(*FEmulator, QStringLiteral("PUT"), signIn).isEmpty(),
                                 30000);
        if (endFirst) {
            // Still held: the service has told nothing of the credit.
            EndWithSignal(first);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(ListFileHolds(links), 30000);
            QCOMPARE(first.state(), QProcess::Running);
            EndWithSignal(first);
        }
        QVERIFY(ListFileHolds(links));
    }

    // Killed while the commit of its batch waits for the service, the run
    // has the uploads' addresses and their batch on disk: the next start
    // commits that batch, uploading nothing again.
    void killedDuringTheCommit() {
        const QStringList files{UploadFile("held-1.bin", '1'), UploadFile("held-2.bin", '2')};
        // The commit first reads the private batch's files: held there.
        FEmulator->SetFault(QStringLiteral("/v7/upload-batch/private/*"),
                            {{"method", "GET"}, {"stall_after", 0}, {"stall_ms", 60000}});
        TProgramProcess first;
        Start(first, files);
        QTRY_VERIFY_WITH_TIMEOUT(
            !JournalRequests(*FEmulator, QStringLiteral("GET"), QStringLiteral("/v7/upload-batch/private/"))
                 .isEmpty(),
            60000);
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        FEmulator->ClearFaults();
        QCOMPARE(Posts(), 2);

        const QList<TUploadPtr> killed = StoredUploads();
        QCOMPARE(killed.size(), 2);
        for (const TUploadPtr& upload : killed) {
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
            QVERIFY(!upload->upFileInfo.ufiServerURL.Get().isEmpty());
            QVERIFY(!upload->fvLastInternalBatchGUID.Get().isEmpty());
        }
        QCOMPARE(StoredBatchStatuses(), QList<int>{2}); // ready to commit

        TProgramProcess second;
        Start(second, {});
        QTRY_VERIFY_WITH_TIMEOUT(
            !JournalRequests(*FEmulator, QStringLiteral("PATCH"), QStringLiteral("/v5/upload-batch/private/"))
                 .isEmpty(),
            60000);
        EndWithSignal(second);
        const QList<TUploadPtr> committed = StoredUploads();
        QCOMPARE(committed.size(), 2);
        for (const TUploadPtr& upload : committed) {
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usCommited);
        }
        QCOMPARE(Posts(), 2);
    }

    // Killed after the service confirmed the batch, before its answer
    // arrived: the next start's commit is answered that the batch is
    // confirmed already, and both uploads are committed without a second
    // post of either file.
    void killedAfterTheServiceConfirmed() {
        const QStringList files{UploadFile("confirmed-1.bin", '3'), UploadFile("confirmed-2.bin", '4')};
        FEmulator->ClearJournal();
        const QString confirm = QStringLiteral("/v5/upload-batch/private/");
        FEmulator->SetFault(confirm + QLatin1Char('*'),
                            {{"method", "PATCH"}, {"lose_answer", "hold"}, {"stall_ms", 60000}});
        TProgramProcess first;
        Start(first, files);
        // The service has applied the confirmation; its answer is held.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<QJsonObject> patches =
                    JournalRequests(*FEmulator, QStringLiteral("PATCH"), confirm);
                return !patches.isEmpty() && patches.first().value("answer_lost").toBool();
            }(),
            60000);
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        FEmulator->ClearFaults();
        QCOMPARE(Posts(), 2);
        const QList<TUploadPtr> killed = StoredUploadsOf(files);
        QCOMPARE(killed.size(), 2);
        for (const TUploadPtr& upload : killed) {
            QVERIFY(!upload->upFileInfo.ufiServerURL.Get().isEmpty());
        }

        TProgramProcess second;
        Start(second, {});
        const auto committedOnDisk = [&] {
            const QList<TUploadPtr> stored = StoredUploadsOf(files);
            return stored.size() == 2 && std::all_of(stored.cbegin(), stored.cend(), [](const TUploadPtr& u) {
                       return u->fvStatus.load() == TUploadStatus::usCommited;
                   });
        };
        QTRY_VERIFY_WITH_TIMEOUT(committedOnDisk(), 60000);
        const QList<QJsonObject> patches = JournalRequests(*FEmulator, QStringLiteral("PATCH"), confirm);
        QCOMPARE(patches.size(), 2);
        QCOMPARE(patches.last().value("status").toInt(), 409);
        EndWithSignal(second);
        const QList<TUploadPtr> committed = StoredUploadsOf(files);
        QCOMPARE(committed.size(), 2);
        for (const TUploadPtr& upload : committed) {
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usCommited);
            QVERIFY(!upload->fvUploadCommitError.load());
        }
        QCOMPARE(Posts(), 2);
    }

    // The confirmation of the batch got no answer (a time-out, a lost
    // connection; the service did confirm it): shown as failed, and the
    // next start asks again, which commits the uploads without a second
    // post.  A confirmation the service refused stays failed at the next
    // start, which asks nothing of that batch while it commits its own.
    void unansweredConfirmationAtTheNextStart_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("committed");
        QTest::newRow("time-out") << QJsonObject{{"lose_answer", "hold"}, {"stall_ms", 60000}} << true;
        QTest::newRow("lost connection") << QJsonObject{{"lose_answer", true}} << true;
        QTest::newRow("error answer") << QJsonObject{{"status", 500}} << false;
    }
    void unansweredConfirmationAtTheNextStart() {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, committed);
        const auto forget = qScopeGuard([this] {
            FEmulator->ClearFaults();
            QFile::remove(DataFile("uploads.dat"));
            QFile::remove(DataFile("upbatch283.dat"));
        });
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '-');
        const QStringList files{UploadFile(qPrintable(tag + QStringLiteral("-1.bin")), '5'),
                                UploadFile(qPrintable(tag + QStringLiteral("-2.bin")), '6')};
        FEmulator->ClearJournal();
        const QString confirm = QStringLiteral("/v5/upload-batch/private/");
        fault.insert("method", "PATCH");
        fault.insert("times", 1);
        FEmulator->SetFault(confirm + QLatin1Char('*'), fault);
        TProgramProcess first;
        Start(first, files);
        QString guid;
        const auto failedOnDisk = [&] {
            const QList<TUploadPtr> stored = StoredUploadsOf(files);
            if (stored.size() != 2 || !std::all_of(stored.cbegin(), stored.cend(), [](const TUploadPtr& u) {
                    return u->fvUploadCommitError.load();
                })) {
                return false;
            }
            guid = stored.first()->fvLastInternalBatchGUID.Get();
            return StoredBatchStatus(guid) == static_cast<int>(TUploadBatchStatus::bsCommitError);
        };
        QTRY_VERIFY_WITH_TIMEOUT(failedOnDisk(), 60000);
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        FEmulator->ClearFaults();
        const QList<QJsonObject> firstPatches = JournalRequests(*FEmulator, QStringLiteral("PATCH"), confirm);
        QCOMPARE(firstPatches.size(), 1);
        const QString failedBatch = firstPatches.first().value("path").toString();
        QCOMPARE(Posts(), 2);

        // Without a re-ask to wait for, a file of its own shows that the
        // second start's timer has committed batches.
        const QStringList own{UploadFile(qPrintable(tag + QStringLiteral("-own.bin")), '7')};
        TProgramProcess second;
        Start(second, committed ? QStringList() : own);
        const auto committedOnDisk = [this](const QStringList& aFiles) {
            const QList<TUploadPtr> stored = StoredUploadsOf(aFiles);
            return stored.size() == aFiles.size() &&
                   std::all_of(stored.cbegin(), stored.cend(), [](const TUploadPtr& u) {
                       return u->fvStatus.load() == TUploadStatus::usCommited &&
                              !u->fvUploadCommitError.load();
                   });
        };
        QTRY_VERIFY_WITH_TIMEOUT(committedOnDisk(committed ? files : own), 60000);
        EndWithSignal(second);
        QList<QJsonObject> patches;
        for (const QJsonObject& patch : JournalRequests(*FEmulator, QStringLiteral("PATCH"), confirm)) {
            if (patch.value("path").toString() == failedBatch) {
                patches.append(patch);
            }
        }
        if (committed) {
            QCOMPARE(patches.size(), 2);
            QCOMPARE(patches.last().value("status").toInt(), 409);
            QCOMPARE(Posts(), 2);
        } else {
            QCOMPARE(patches.size(), 1);
            QCOMPARE(StoredBatchStatus(guid), static_cast<int>(TUploadBatchStatus::bsCommitError));
            const QList<TUploadPtr> failed = StoredUploadsOf(files);
            QCOMPARE(failed.size(), 2);
            for (const TUploadPtr& upload : failed) {
                QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
                QVERIFY(upload->fvUploadCommitError.load());
            }
        }
    }
};

QTEST_MAIN(TestProgramUploads)
#include "tst_ProgramUploads.moc"
