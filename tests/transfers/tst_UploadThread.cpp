#include "UploadRunTestSupport.h"
#include "uRunRoom.h"
#include "uUpload.Views.h"

#include <QtTest>

#include <mutex>

// The upload thread over both HTTP stacks against the emulator: files
// posted into a batch and identified, refused and broken posts, retries,
// the file-information request after a good post and a file that changes
// while it is sent.
class TestUploadThread : public QObject {
    Q_OBJECT

    TSeededService FService;
    QTemporaryDir FDir;
    std::mutex FAnalyticsMutex;
    QStringList FAnalyticsErrors;

    TEmulator& Emu() { return FService.Emu(); }

    QStringList AnalyticsErrors() {
        std::lock_guard lock(FAnalyticsMutex);
        return FAnalyticsErrors;
    }
    QList<QJsonObject> Posts() { return JournalRequests(Emu(), "POST", "/upload/"); }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        QVERIFY(StartUploadService(FService));
        InstallUploadThreadHooks();
        UploadHooks().AnalyticsError = [this](const QString& text) {
            std::lock_guard lock(FAnalyticsMutex);
            FAnalyticsErrors.append(text);
        };
    }
    void cleanupTestCase() {
        QVERIFY(ClearUploadLists());
        UploadHooks() = TUploadHooks();
        FService.Stop();
    }
    void init() {
        FService.Reset();
        QVERIFY(ClearUploadLists());
        ResetUploadSettings();
        std::lock_guard lock(FAnalyticsMutex);
        FAnalyticsErrors.clear();
    }

    // Several files go into one batch with their batch file ids; each is
    // identified by the service with its upload token and gets its address.
    void batchOfFilesPosted_data() { AddStackRows("three files"); }
    void batchOfFilesPosted() {
        QFETCH(int, impl);
        UseStack(impl);
        ResetUploadSettings(TUploadBatchModeEnum::ubmMultifileBatch);
        QList<TUploadPtr> uploads;
        for (int n = 0; n < 3; ++n) {
            const QString path = WriteUploadFile(FDir, QStringLiteral("photo %1.jpg").arg(n), 100000 + n);
            uploads.append(NewListedUpload(path, "/Photos", VirtualItemVisibilityEnum::visvialink));
        }
        uploads[1]->SetUpOptions([&] {
            TUploadOptionsRecord options = uploads[1]->upOptions();
            options.uoptPornByUploader = true;
            return options;
        }());
        for (const TUploadPtr& upload : uploads) {
            QVERIFY(RunUploadToEnd(upload));
        }
        QCOMPARE(GetUploadBatchList().size(), 1);
        const TUploadBatchPtr batch = GetUploadBatchList().first();
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitReady);
        QCOMPARE(batch->InternalSuccessCounter(), 3);

        const QList<QJsonObject> posts = Posts();
        QCOMPARE(posts.size(), 3);
        for (int n = 0; n < 3; ++n) {
            const QString query = posts[n].value("query").toString();
            QVERIFY2(query.contains(QStringLiteral("&batch_file_id=%1&").arg(n + 1)), qPrintable(query));
            QVERIFY(query.endsWith(n == 1 ? "is_porn=true" : "is_porn=false"));
            QCOMPARE(posts[n].value("status").toInt(), 200);
        }
        const QList<QJsonObject> infos = JournalRequests(Emu(), "GET", "/v6/file/");
        QCOMPARE(infos.size(), 3);
        for (int n = 0; n < 3; ++n) {
            const TUploadPtr& upload = uploads[n];
            QCOMPARE(upload->fvPostResult.load(), TUploadPostResult::urOk);
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
            QCOMPARE(upload->upTransferInfo.utiTotalTransferred.load(),
                     upload->upTransferInfo.utiTotalToTransfer.load());
            QVERIFY(upload->upTransferInfo.utiTotalToTransfer.load() > upload->upFileInfo.ufiFileSize.load());
            // The service's address of the file and the file's document name.
            const QString serverURL = upload->upFileInfo.ufiServerURL.Get();
            QVERIFY2(serverURL.startsWith(Emu().BaseUrl() + "/file/"), qPrintable(serverURL));
            QVERIFY(serverURL.endsWith(QStringLiteral("/photo-%1-jpg").arg(n)));
            // The service's address of the file ends with a slash: the
            // document is joined with one.
            QVERIFY2(!QUrl(serverURL).path().contains(QStringLiteral("//")), qPrintable(serverURL));
            QCOMPARE(infos[n].value("headers").toObject().value("x-upload-token").toString(),
                     QStringLiteral("%1:%2").arg(batch->BatchID()).arg(n + 1));
            const QStringList lines = UploadLogLines(upload);
            QCOMPARE(CountLinesStartingWith(lines, s_LangText(244) + ": "), 1);
            QCOMPARE(CountLinesStartingWith(lines, s_LangText(201) + "|"), 1);
            // The link's key stays out of the transfer log.
            QVERIFY(!lines.join('\n').contains("upload_key"));
        }
        QVERIFY(AnalyticsErrors().isEmpty());
    }

    // An answer other than 2xx fails the post, a redirect too: the file is
    // never carried to another address.
    void refusedPost_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("status");
        for (auto impl : AllStacks) {
            StackRow(impl, "302") << 302;
            StackRow(impl, "500") << 500;
        }
    }
    void refusedPost() {
        QFETCH(int, impl);
        QFETCH(int, status);
        UseStack(impl);
        QJsonObject fault{{"status", status}};
        if (status == 302) {
            fault.insert("headers", QJsonObject{{"Location", Emu().ForeignBaseUrl() + "/upload/elsewhere"}});
        }
        Emu().SetFault("/upload/*", fault);
        const TUploadPtr upload = NewListedUpload(WriteUploadFile(FDir, "refused.bin", 5000));
        QVERIFY(RunUploadToEnd(upload));

        QCOMPARE(upload->fvPostResult.load(), TUploadPostResult::urError);
        const QString expected = QStringLiteral("POST ERROR %1").arg(status);
        const QStringList lines = UploadLogLines(upload);
        QVERIFY2(lines.contains(s_LangText(193) + ": |" + expected), qPrintable(lines.join('\n')));
        QCOMPARE(Posts().size(), 1);
        QCOMPARE(JournalRequests(Emu(), "POST", "/upload/elsewhere").size(), 0);
        QVERIFY(JournalRequests(Emu(), "GET", "/v6/file/").isEmpty());
        // Every byte went out before the answer: the batch re-checks the file
        // at its commit, so this is no failed upload for the analytics.
        QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
        QVERIFY(AnalyticsErrors().isEmpty());
        QVERIFY(!lines.join('\n').contains("upload_key"));
    }

    // After a good post the file-information request fails: the upload
    // stays a success without an address, and nothing is reported as an error.
    void fileInformationFails_data() { AddStackRows("information 500"); }
    void fileInformationFails() {
        QFETCH(int, impl);
        UseStack(impl);
        Emu().SetFault("/v6/file/*", {{"status", 500}});
        GetSettings()->SetLogTransferErrors(true);
        const int reportLines = ReportLogBuffer()->Lines(0).Count();
        const TUploadPtr upload = NewListedUpload(WriteUploadFile(FDir, "info.bin", 3000));
        QVERIFY(RunUploadToEnd(upload));
        GetSettings()->SetLogTransferErrors(false);

        QCOMPARE(upload->fvPostResult.load(), TUploadPostResult::urOk);
        QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
        QVERIFY(upload->upFileInfo.ufiServerURL.Get().isEmpty());
        const QStringList lines = UploadLogLines(upload);
        QCOMPARE(lines.last(), s_LangText(266) + "|");
        QCOMPARE(CountLinesStartingWith(lines, s_LangText(303)), 0);
        QCOMPARE(ReportLogBuffer()->Lines(0).Count(), reportLines);
        QCOMPARE(JournalRequests(Emu(), "GET", "/v6/file/").size(), 1);
        QCOMPARE(GetUploadBatchList().first()->BatchStatus(), TUploadBatchStatus::bsCommitReady);
    }

    // A failed post is tried again as often as "uploadattempts" allows;
    // each attempt writes its header with its number.
    void retries_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("broken");
        QTest::addColumn<int>("posts");
        QTest::addColumn<bool>("ok");
        for (auto impl : AllStacks) {
            StackRow(impl, "one attempt, broken") << 1 << 1 << 1 << false;
            StackRow(impl, "three attempts, one broken") << 3 << 1 << 2 << true;
            StackRow(impl, "two attempts, all broken") << 2 << 5 << 2 << false;
        }
    }
    void retries() {
        QFETCH(int, impl);
        QFETCH(int, attempts);
        QFETCH(int, broken);
        QFETCH(int, posts);
        QFETCH(bool, ok);
        UseStack(impl);
        GetSettings()->SetUploadAttempts(attempts);
        Emu().SetFault("/upload/*", {{"status", 503}, {"times", broken}});
        const TUploadPtr upload = NewListedUpload(WriteUploadFile(FDir, "retry.bin", 20000));
        QVERIFY(RunUploadToEnd(upload));

        QCOMPARE(upload->fvPostResult.load(), ok ? TUploadPostResult::urOk : TUploadPostResult::urError);
        QCOMPARE(Posts().size(), posts);
        QStringList attemptsLogged;
        for (const QString& line : UploadLogLines(upload)) {
            if (line.startsWith(s_LangText(381) + "|")) {
                attemptsLogged.append(line.section('|', 1));
            }
        }
        QStringList expected;
        for (int n = 1; n <= posts; ++n) {
            expected.append(QString::number(n));
        }
        QCOMPARE(attemptsLogged, expected);
        // One link serves every attempt of the batch.
        QCOMPARE(JournalRequests(Emu(), "POST", "/v5/upload/link").size(), 1);
    }

    // A file that grows while it is sent fails the post instead of sending a
    // body that does not match its announced length; it is not on the server.
    void fileChangesWhilePosted_data() { AddStackRows("grows"); }
    void fileChangesWhilePosted() {
        QFETCH(int, impl);
        UseStack(impl);
        Emu().SetFault("/upload/*", {{"read_bps", 16 * 1024 * 1024}});
        const QString path = WriteUploadFile(FDir, "growing.bin", 24 * 1024 * 1024);
        const TUploadPtr upload = NewListedUpload(path);
        upload->p_StartUpload();
        QTRY_VERIFY_WITH_TIMEOUT(upload->upTransferInfo.utiTotalTransferred.load() > 0, 30000);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("more");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!upload->fvUploadRunning.load(), 60000);

        QCOMPARE(upload->fvPostResult.load(), TUploadPostResult::urError);
        QCOMPARE(upload->fvStatus.load(), TUploadStatus::usNew);
        const QStringList lines = UploadLogLines(upload);
        QVERIFY2(lines.join('\n').contains("grew while it was being sent"), qPrintable(lines.join('\n')));
        const QStringList errors = AnalyticsErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith("Upload failed-"));
        const QJsonArray uploads = Emu().Control("GET", "uploads").toArray();
        QVERIFY(!uploads.isEmpty());
        QVERIFY(!uploads.last().toObject().value("complete").toBool());
        QCOMPARE(GetUploadBatchList().first()->InternalFailureCounter(), 1);
    }

    // An upload without an account fails at once, however many attempts
    // are allowed, and asks the service nothing.
    void noAccount() {
        GetSettings()->SetUploadAttempts(3);
        const TUploadPtr upload = NewListedUpload(WriteUploadFile(FDir, "none.bin", 10), {},
                                                  VirtualItemVisibilityEnum::vispublic, QString());
        QVERIFY(RunUploadToEnd(upload));
        QCOMPARE(upload->fvPostResult.load(), TUploadPostResult::urError);
        const QStringList lines = UploadLogLines(upload);
        QCOMPARE(CountLinesStartingWith(lines, s_LangText(575) + "|"), 1);
        QVERIFY(Emu().Journal().isEmpty());
    }

    // An account without a session is waited for: its header and line are
    // written once however long the wait, no attempt is counted and nothing
    // is asked of the service; a stop ends the wait with no result.
    void waitsForSession() {
        TUploadThread::SetSessionWaitMs(5);
        const TUploadPtr upload = NewListedUpload(WriteUploadFile(FDir, "wait.bin", 10), {},
                                                  VirtualItemVisibilityEnum::vispublic, "nobody");
        upload->p_StartUpload();
        const QString waiting = s_LangText(188) + ": nobody|";
        QTRY_VERIFY(UploadLogLines(upload).contains(waiting));
        // Many rounds of the session check pass meanwhile.
        QTest::qWait(200);
        QVERIFY(upload->fvUploadRunning.load());
        upload->fvWantUpload.store(false);
        upload->p_StopUpload();
        QTRY_VERIFY(!upload->fvUploadRunning.load());
        TUploadThread::SetSessionWaitMs(500);

        QCOMPARE(upload->fvPostResult.load(), TUploadPostResult::urNA);
        const QStringList lines = UploadLogLines(upload);
        QCOMPARE(CountLinesStartingWith(lines, waiting), 1);
        QCOMPARE(CountLinesStartingWith(lines, s_LangText(187) + "|"), 1);
        QVERIFY(lines.contains(s_LangText(381) + "|1"));
        QVERIFY(Emu().Journal().isEmpty());
    }

    // With room for one run, held by an upload that waits for its account's
    // session, the queue started meanwhile waits for room in its row: its
    // image is the waiting one with the queue's mark, another row's that
    // waits is the plain waiting one.
    void waitingQueueUploadKeepsItsQueueMark() {
        RunRoom::SetCapacity(cUploadRunRoom);
        TUploadThread::SetSessionWaitMs(5);
        const auto restore = qScopeGuard([] {
            RunRoom::SetCapacity({});
            TUploadThread::SetSessionWaitMs(500);
            TuUploadViews::Model()->Clear();
        });
        const auto listed = [this](const QString& aName, const QString& aAccount) {
            auto upload = std::make_shared<TUploadClass>();
            TUploadOptionsRecord options;
            options.uoptTargetAccount = aAccount;
            upload->SetUpOptions(options);
            upload->upFileInfo.ufiFilePath.Set(WriteUploadFile(FDir, aName, 10));
            return TuUploadViews::UPW_AddItemToUploadView(upload) ? upload : nullptr;
        };
        const TUploadPtr holder = listed(QStringLiteral("holder.bin"), QStringLiteral("nobody"));
        const TUploadPtr queued = listed(QStringLiteral("queued.bin"), QStringLiteral("alice"));
        const TUploadPtr other = listed(QStringLiteral("other.bin"), QStringLiteral("alice"));
        QVERIFY(holder && queued && other);
        TuUpload::UP_StartUpload(holder);
        QTRY_VERIFY(UploadLogLines(holder).contains(s_LangText(188) + ": nobody|"));
        TuUploadViews::UPW_PrepareForQueueUpload(false);
        QCOMPARE(UploadQueuePointer(), queued);
        TuUpload::UP_StartUpload(other);
        QTRY_VERIFY(queued->fvWaitingForRoom.load() && other->fvWaitingForRoom.load());
        constexpr int cWaiting = 6;
        constexpr int cWaitingInQueue = 11;
        QCOMPARE(queued->p_GetProgressIconIndex(), cWaitingInQueue);
        QCOMPARE(other->p_GetProgressIconIndex(), cWaiting);
        QVERIFY(ClearUploadLists());
    }

    // A stop during the post breaks it off; the run ends stopped.
    void stopDuringPost_data() { AddStackRows("stop"); }
    void stopDuringPost() {
        QFETCH(int, impl);
        UseStack(impl);
        Emu().SetFault("/upload/*", {{"read_bps", 4 * 1024 * 1024}});
        const TUploadPtr upload = NewListedUpload(WriteUploadFile(FDir, "stopped.bin", 64 * 1024 * 1024));
        upload->p_StartUpload();
        QTRY_VERIFY_WITH_TIMEOUT(upload->upTransferInfo.utiTotalTransferred.load() > 0, 30000);
        upload->fvWantUpload.store(false);
        upload->p_StopUpload();
        QTRY_VERIFY_WITH_TIMEOUT(!upload->fvUploadRunning.load(), 20000);
        QVERIFY(upload->fvPostResult.load() != TUploadPostResult::urOk);
        QCOMPARE(upload->fvStatus.load(), TUploadStatus::usNew);
        const QStringList lines = UploadLogLines(upload);
        QCOMPARE(lines.last(), s_LangText(191) + "|");
        QVERIFY(AnalyticsErrors().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUploadThread)
#include "tst_UploadThread.moc"
