#include "UploadRunTestSupport.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uSettings.Folders.h"
#include "uShared.Format.h"
#include "uUpload.Views.h"

#include <QtTest>

// The commit of upload batches over both HTTP stacks against the emulator:
// the bulk change of visibility and folder before the confirmation, the
// re-check of files whose post failed after their last byte, refused
// listings and bulk rounds, and a stop during the waits.
class TestUploadCommit : public QObject {
    Q_OBJECT

    TSeededService FService;
    QTemporaryDir FDir;
    int FFileNumber = 0;

    TEmulator& Emu() { return FService.Emu(); }

    // What a batch deleted while its commit ran leaves its upload.
    enum TDeleteOutcome { Committed, New, Kept };

    // Posts files into one batch and hands the batch back.
    TUploadBatchPtr UploadFiles(QList<TUploadPtr>& aUploads, int aCount, const QString& aFolder,
                                VirtualItemVisibilityEnum aVisibility) {
        ResetUploadSettings(TUploadBatchModeEnum::ubmMultifileBatch);
        for (int n = 0; n < aCount; ++n) {
            const QString path =
                WriteUploadFile(FDir, QStringLiteral("file%1.txt").arg(++FFileNumber), 4000 + n);
            aUploads.append(NewListedUpload(path, aFolder, aVisibility));
            if (!RunUploadToEnd(aUploads.last())) {
                return {};
            }
        }
        return GetUploadBatchList().size() == 1 ? GetUploadBatchList().first() : TUploadBatchPtr();
    }
    QString BatchStatusOnService(const QString& aBatchID) {
        for (const QJsonValue& value : Emu().Control("GET", "apis/batches").toArray()) {
            if (value.toObject().value("private_slug").toString() == aBatchID) {
                return value.toObject().value("status").toString();
            }
        }
        return {};
    }
    // The files of those batches that the service confirmed.
    int ConfirmedFilesOnService(const QStringList& aBatchIDs) {
        int files = 0;
        for (const QJsonValue& value : Emu().Control("GET", "apis/batches").toArray()) {
            if (aBatchIDs.contains(value.toObject().value("private_slug").toString()) &&
                value.toObject().value("status").toString() == QStringLiteral("confirmed")) {
                files += static_cast<int>(value.toObject().value("files").toArray().size());
            }
        }
        return files;
    }
    QList<QJsonObject> BulkRequests() { return JournalRequests(Emu(), "PATCH", "/v6/file-list/private"); }
    QList<QJsonObject> Confirmations() {
        return JournalRequests(Emu(), "PATCH", "/v5/upload-batch/private/");
    }
    QList<QJsonObject> Listings() { return JournalRequests(Emu(), "GET", "/v7/upload-batch/private/"); }
    // "uploads.dat" in the form of the versions before the files' numbers
    // in their batch were kept: each entry's keys in their writing order,
    // nothing else.
    static QString EarlierListText(const QString& aText) {
        static const QStringList keys{"status",       "dateadded", "timeadded",  "targetaccount",
                                      "targetfolder", "path",      "url",        "visibility",
                                      "pbu",          "batchid",   "commiterror"};
        QString earlier;
        for (const QString& line : aText.split(QRegularExpression(QStringLiteral("\r?\n")))) {
            if (line.startsWith(QLatin1Char('[')) || keys.contains(line.section(QLatin1Char('='), 0, 0))) {
                earlier += line + QStringLiteral("\r\n");
            }
        }
        return earlier;
    }
    // The lists read anew as the main window reads them at start.
    static void ReloadListsLikeStart() {
        TuUploadViews::Model()->Clear();
        TuUploadViews::BatchModel()->Clear();
        TuUploadViews::UPW_BatchListViewLoad();
        TuUploadViews::UPW_ListViewLoad();
        TuUploadViews::UPW_ReturnOrphanedUploads();
        TuUploadViews::UPW_ResumeStoredBatches();
    }

    // The program ended after a batch's commit failed and started again:
    // the lists saved, dropped and read as the next start reads them; the
    // one batch they hold, still failed, and the uploads.
    static void RestartAfterFailedCommit(TUploadBatchPtr& aBatch, QList<TUploadPtr>& aUploads) {
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        QVERIFY(TuUploadViews::UPW_BatchListViewSave());
        aUploads.clear();
        aBatch.reset();
        QVERIFY(ClearUploadLists());
        ReloadListsLikeStart();
        QCOMPARE(GetUploadBatchList().size(), 1);
        aBatch = GetUploadBatchList().first();
        QCOMPARE(aBatch->BatchStatus(), TUploadBatchStatus::bsCommitError);
        aUploads = GetUploadList().Items();
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        QVERIFY(StartUploadService(FService));
        InstallUploadThreadHooks();
    }
    void cleanupTestCase() {
        QVERIFY(ClearUploadLists());
        T2018UploadBatchCommitThread::SetWait({});
        UploadHooks() = TUploadHooks();
        FService.Stop();
    }
    void init() {
        FService.Reset();
        QVERIFY(ClearUploadLists());
        ResetUploadSettings();
        // The ten-second waits of the re-check pass quickly.
        T2018UploadBatchCommitThread::SetWait(
            [](TThreadEx& thread, int) { return thread.SleepUnlessTerminated(20); });
    }

    // A folder or a visibility other than public: one bulk request moves the
    // files and sets their visibility, then the batch is confirmed.
    void bulkThenConfirm_data() { AddStackRows("folder and link"); }
    void bulkThenConfirm() {
        QFETCH(int, impl);
        UseStack(impl);
        QList<TUploadPtr> uploads;
        const TUploadBatchPtr batch =
            UploadFiles(uploads, 3, "/Photos", VirtualItemVisibilityEnum::visvialink);
        QVERIFY(batch);
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitReady);
        Emu().ClearJournal();
        QVERIFY(RunCommitToEnd(batch));

        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommited);
        const QList<QJsonObject> bulk = BulkRequests();
        QCOMPARE(bulk.size(), 1);
        const QJsonObject body = JsonBody(bulk.first());
        QCOMPARE(body.value("slugs").toArray().size(), 3);
        QCOMPARE(body.value("privacy").toString(), QStringLiteral("with_link"));
        QCOMPARE(body.value("folder_slug").toString(), QStringLiteral("photos"));
        const QJsonObject tokens = body.value("upload_tokens").toObject();
        QCOMPARE(tokens.size(), 3);
        QVERIFY(tokens.value(body.value("slugs").toArray().first().toString())
                    .toString()
                    .startsWith(batch->BatchID() + ":"));
        const QList<QJsonObject> confirmations = Confirmations();
        QCOMPARE(confirmations.size(), 1);
        QCOMPARE(JsonBody(confirmations.first()).value("status").toString(), QStringLiteral("confirmed"));
        QVERIFY(bulk.first().value("seq").toInt() < confirmations.first().value("seq").toInt());
        QCOMPARE(BatchStatusOnService(batch->BatchID()), QStringLiteral("confirmed"));
        for (const TUploadPtr& upload : uploads) {
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usCommited);
            QVERIFY(!upload->fvUploadCommitError.load());
            QCOMPARE(CountLinesStartingWith(UploadLogLines(upload), s_LangText(571) + "|"), 1);
        }
    }

    // Public files in the root need no change: the batch is only confirmed.
    void defaultBatchOnlyConfirmed_data() { AddStackRows("root, public"); }
    void defaultBatchOnlyConfirmed() {
        QFETCH(int, impl);
        UseStack(impl);
        QList<TUploadPtr> uploads;
        const TUploadBatchPtr batch = UploadFiles(uploads, 1, {}, VirtualItemVisibilityEnum::vispublic);
        QVERIFY(batch);
        Emu().ClearJournal();
        QVERIFY(RunCommitToEnd(batch));
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommited);
        QVERIFY(BulkRequests().isEmpty());
        QVERIFY(Listings().isEmpty());
        QCOMPARE(Confirmations().size(), 1);
        QCOMPARE(uploads.first()->fvStatus.load(), TUploadStatus::usCommited);
    }

    // A post that failed after its last byte: the commit waits until the
    // service lists the file, at most 18 rounds; a file that never shows is
    // not committed, the others are.
    void problemFile_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("arrives");
        for (auto impl : AllStacks) {
            StackRow(impl, "arrives late") << true;
            StackRow(impl, "never arrives") << false;
        }
    }
    void problemFile() {
        QFETCH(int, impl);
        QFETCH(bool, arrives);
        UseStack(impl);
        QList<TUploadPtr> uploads;
        QVERIFY(UploadFiles(uploads, 1, {}, VirtualItemVisibilityEnum::visformeonly));
        // The file shows after a few rounds, however long the machine takes
        // from the failed post to the first listing.
        constexpr int cShowsAfterMs = 1500;
        constexpr int cRoundMs = 150;
        static_assert(cShowsAfterMs < T2018UploadBatchCommitThread::cRecheckRounds * cRoundMs);
        if (arrives) {
            T2018UploadBatchCommitThread::SetWait(
                [](TThreadEx& thread, int) { return thread.SleepUnlessTerminated(cRoundMs); });
        }
        QJsonObject fault{{"fail_status", 500}, {"times", 1}};
        fault.insert(arrives ? "batch_delay_ms" : "batch_join",
                     arrives ? QJsonValue(cShowsAfterMs) : QJsonValue(false));
        Emu().SetFault("/upload/*", fault);
        const QString path = WriteUploadFile(FDir, "problem.txt", 7000);
        const TUploadPtr problem = NewListedUpload(path, {}, VirtualItemVisibilityEnum::visformeonly);
        QVERIFY(RunUploadToEnd(problem));
        QCOMPARE(problem->fvPostResult.load(), TUploadPostResult::urError);
        QCOMPARE(problem->fvStatus.load(), TUploadStatus::usFull);
        const TUploadBatchPtr batch = GetUploadBatchList().first();
        QCOMPARE(batch->ProblematicBatchIDList(), QList<qint32>{2});
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitReady);

        Emu().ClearJournal();
        QVERIFY(RunCommitToEnd(batch));
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommited);
        const int listings = Listings().size();
        if (arrives) {
            QVERIFY2(listings >= 2 && listings < T2018UploadBatchCommitThread::cRecheckRounds + 1,
                     qPrintable(QStringLiteral("%1 listings").arg(listings)));
        } else {
            // The rounds and one listing for the bulk change.
            QCOMPARE(listings, T2018UploadBatchCommitThread::cRecheckRounds);
        }
        const QStringList lines = UploadLogLines(problem);
        QCOMPARE(CountLinesStartingWith(lines, s_LangText(633) + "|"), 1);
        QCOMPARE(problem->fvStatus.load(), arrives ? TUploadStatus::usCommited : TUploadStatus::usFull);
        QCOMPARE(problem->fvUploadCommitError.load(), !arrives);
        QCOMPARE(CountLinesStartingWith(lines, s_LangText(572) + ": "), arrives ? 0 : 1);
        QCOMPARE(JsonBody(BulkRequests().first()).value("slugs").toArray().size(), arrives ? 2 : 1);
        QCOMPARE(uploads.first()->fvStatus.load(), TUploadStatus::usCommited);
        QCOMPARE(Confirmations().size(), 1);
    }

    // A listing that fails or is short ends the commit as an error: the
    // batch is never confirmed without its change.  A later commit of a
    // failed batch starts only when errors are ignored.
    void failedListing_data() { AddStackRows("listing 500"); }
    void failedListing() {
        QFETCH(int, impl);
        UseStack(impl);
        QList<TUploadPtr> uploads;
        const TUploadBatchPtr batch = UploadFiles(uploads, 2, {}, VirtualItemVisibilityEnum::visvialink);
        QVERIFY(batch);
        Emu().SetFault("/v7/upload-batch/*", {{"status", 500}});
        QVERIFY(RunCommitToEnd(batch));

        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitError);
        QVERIFY(Confirmations().isEmpty());
        QVERIFY(BulkRequests().isEmpty());
        for (const TUploadPtr& upload : uploads) {
            QVERIFY(upload->fvUploadCommitError.load());
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
            QCOMPARE(CountLinesStartingWith(UploadLogLines(upload), s_LangText(572) + ": "), 1);
        }

        Emu().ClearFaults();
        batch->Commit(false);
        QVERIFY(!batch->CommitThreadIsRunning());
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitError);
        QVERIFY(RunCommitToEnd(batch, true));
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommited);
        for (const TUploadPtr& upload : uploads) {
            QVERIFY(!upload->fvUploadCommitError.load());
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usCommited);
        }
    }

    // A 422 of the bulk request names the refused slugs: they leave the
    // request and their uploads get the commit error.  A 422 that names no
    // slug of the request ends the commit instead of repeating it.
    void bulkRefused_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("foreignSlugs");
        for (auto impl : AllStacks) {
            StackRow(impl, "every slug refused") << false;
            StackRow(impl, "slugs not in the request") << true;
        }
    }
    void bulkRefused() {
        QFETCH(int, impl);
        QFETCH(bool, foreignSlugs);
        UseStack(impl);
        QList<TUploadPtr> uploads;
        const TUploadBatchPtr batch =
            UploadFiles(uploads, 2, "/Photos", VirtualItemVisibilityEnum::vispublic);
        QVERIFY(batch);
        if (foreignSlugs) {
            const QJsonObject refused{{"code", 7}, {"message", "Operation refused for this file"}};
            Emu().SetFault(
                "/v6/file-list/private",
                {{"status", 422},
                 {"body",
                  QJsonObject{{"message", "Operation failed for some files"},
                              {"code", 7},
                              {"context", QJsonObject{{"slugs", QJsonObject{{"nosuch", refused}}}}}}}});
        } else {
            Emu().SetFault("/v6/file-list/private", {{"slugs_422", true}});
        }
        Emu().ClearJournal();
        QVERIFY(RunCommitToEnd(batch));

        QCOMPARE(BulkRequests().size(), 1);
        if (foreignSlugs) {
            QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitError);
            QVERIFY(Confirmations().isEmpty());
        } else {
            // Nothing left to change: the batch is confirmed, its files are not committed.
            QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommited);
            QCOMPARE(Confirmations().size(), 1);
        }
        for (const TUploadPtr& upload : uploads) {
            QVERIFY(upload->fvUploadCommitError.load());
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
            QCOMPARE(CountLinesStartingWith(UploadLogLines(upload), s_LangText(572) + ": "), 1);
        }
    }

    // A restart between the upload and the commit: the lists are saved and
    // read anew as the program does, and the files the service refuses stay
    // refused instead of being shown as committed.  A list of an earlier
    // version, without the files' numbers in their batch, finds them by the
    // slug of their address.
    void bulkRefusedAfterRestart_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("earlierList");
        for (auto impl : AllStacks) {
            StackRow(impl, "list of this version") << false;
            StackRow(impl, "list of an earlier version") << true;
        }
    }
    void bulkRefusedAfterRestart() {
        QFETCH(int, impl);
        QFETCH(bool, earlierList);
        UseStack(impl);
        QList<TUploadPtr> uploads;
        QVERIFY(UploadFiles(uploads, 2, "/Photos", VirtualItemVisibilityEnum::vispublic));
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        TuUploadViews::UPW_BatchListViewSave();
        uploads.clear();
        QVERIFY(ClearUploadLists());
        const QString listPath = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("uploads.dat"));
        QFile list(listPath);
        QVERIFY(list.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(list.readAll());
        list.close();
        QCOMPARE(text.count(QStringLiteral("\nbatchfileid=")), 2);
        if (earlierList) {
            // The list as an earlier version leaves it: the same entries
            // with only the keys that version wrote.
            QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
            list.write(EarlierListText(text).toUtf8());
            list.close();
        }
        ReloadListsLikeStart();
        QCOMPARE(GetUploadList().Count(), 2);
        QCOMPARE(GetUploadBatchList().size(), 1);
        const TUploadBatchPtr batch = GetUploadBatchList().first();
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitReady);
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            QCOMPARE(upload->BatchFileID() == 0, earlierList);
        }

        Emu().SetFault("/v6/file-list/private", {{"slugs_422", true}});
        QVERIFY(RunCommitToEnd(batch));
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommited);
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            QVERIFY(upload->fvUploadCommitError.load());
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
            const QStringList lines = UploadLogLines(upload);
            QCOMPARE(CountLinesStartingWith(lines, s_LangText(571) + "|"), 0);
            QCOMPARE(CountLinesStartingWith(lines, s_LangText(572) + ": "), 1);
        }
    }

    // The service confirmed the batch but its answer was lost: the commit
    // failed, and the next one is answered that the batch is confirmed
    // already, which commits the uploads.  Any other refusal of the
    // confirmation stays a failure.
    // A restart between the two keeps the failed batch and its uploads as
    // they were.
    void confirmAnswerLost_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("committed");
        for (auto impl : AllStacks) {
            StackRow(impl, "confirmed already") << false << QString() << true;
            StackRow(impl, "confirmed already, after a restart") << true << QString() << true;
            StackRow(impl, "canceled meanwhile")
                << false << QStringLiteral("The upload batch is canceled") << false;
        }
    }
    void confirmAnswerLost() {
        QFETCH(int, impl);
        QFETCH(bool, restart);
        QFETCH(QString, refusal);
        QFETCH(bool, committed);
        UseStack(impl);
        QList<TUploadPtr> uploads;
        TUploadBatchPtr batch = UploadFiles(uploads, 2, {}, VirtualItemVisibilityEnum::visvialink);
        QVERIFY(batch);
        Emu().SetFault("/v5/upload-batch/private/*",
                       {{"method", "PATCH"}, {"lose_answer", true}, {"times", 1}});
        Emu().ClearJournal();
        QVERIFY(RunCommitToEnd(batch));
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitError);
        QCOMPARE(BatchStatusOnService(batch->BatchID()), QStringLiteral("confirmed"));
        QCOMPARE(Confirmations().size(), 1);
        QVERIFY(Confirmations().first().value("answer_lost").toBool());
        for (const TUploadPtr& upload : uploads) {
            QVERIFY(upload->fvUploadCommitError.load());
        }
        if (restart) {
            RestartAfterFailedCommit(batch, uploads);
            QVERIFY(!QTest::currentTestFailed());
            QCOMPARE(uploads.size(), 2);
            for (const TUploadPtr& upload : uploads) {
                QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
                QCOMPARE(upload->fvLastInternalBatchGUID.Get(), batch->InternalBatchGUID());
                QVERIFY(upload->fvUploadCommitError.load());
            }
        }

        if (!refusal.isEmpty()) {
            Emu().SetFault("/v5/upload-batch/private/*",
                           {{"method", "PATCH"},
                            {"status", 409},
                            {"body", QJsonObject{{"code", 409}, {"error", 40901}, {"message", refusal}}}});
        }
        QVERIFY(RunCommitToEnd(batch, true));
        const QList<QJsonObject> confirmations = Confirmations();
        QCOMPARE(confirmations.size(), 2);
        QCOMPARE(confirmations.last().value("status").toInt(), 409);
        QCOMPARE(batch->BatchStatus(),
                 committed ? TUploadBatchStatus::bsCommited : TUploadBatchStatus::bsCommitError);
        for (const TUploadPtr& upload : uploads) {
            QCOMPARE(upload->fvStatus.load(), committed ? TUploadStatus::usCommited : TUploadStatus::usFull);
            QCOMPARE(upload->fvUploadCommitError.load(), !committed);
            QCOMPARE(CountLinesStartingWith(UploadLogLines(upload), s_LangText(571) + "|"),
                     committed ? 1 : 0);
        }
    }

    // With "autocommit" the upload timer asks again a confirmation whose
    // answer never came (a time-out, a lost connection: the service may
    // have confirmed the batch), once a pause has passed, or at once after
    // a restart; the service's answer that the batch is confirmed commits
    // the uploads.  A confirmation the service refused stays failed.  The
    // user's own commit meanwhile starts no second one.
    void unansweredCommitAskedAgain_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("askedAgain");
        const QJsonObject timeOut{{"lose_answer", "hold"}, {"stall_ms", 60000}};
        const QJsonObject lost{{"lose_answer", true}};
        const QJsonObject refused{{"status", 500}};
        for (auto impl : AllStacks) {
            StackRow(impl, "time-out") << timeOut << false << true;
            StackRow(impl, "lost connection") << lost << false << true;
            StackRow(impl, "error answer") << refused << false << false;
        }
        const auto curl = tHTTPClientImplementation::httpIndy;
        StackRow(curl, "lost connection, after a restart") << lost << true << true;
        StackRow(curl, "error answer, after a restart") << refused << true << false;
    }
    void unansweredCommitAskedAgain() {
        QFETCH(int, impl);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, restart);
        QFETCH(bool, askedAgain);
        UseStack(impl);
        TUploadBatchSettings settings = GetSettings()->UpBatchSettings();
        const auto restore = qScopeGuard([settings] {
            GetSettings()->SetUpBatchSettings(settings);
            T2018UploadBatch::SetRetryClock({});
        });
        qint64 nowMs = 1000;
        T2018UploadBatch::SetRetryClock([&nowMs] { return nowMs; });
        QList<TUploadPtr> uploads;
        TUploadBatchPtr batch = UploadFiles(uploads, 2, {}, VirtualItemVisibilityEnum::visvialink);
        QVERIFY(batch);
        settings.AutoCommit = true;
        GetSettings()->SetUpBatchSettings(settings);
        const QString confirm = QStringLiteral("/v5/upload-batch/private/*");
        fault.insert("method", "PATCH");
        fault.insert("times", 1);
        Emu().SetFault(confirm, fault);
        Emu().ClearJournal();
        TuUploadViews::UPW_MultifileBatchProcessing();
        QVERIFY(batch->CommitThreadIsRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 30000);
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitError);
        QCOMPARE(Confirmations().size(), 1);
        for (const TUploadPtr& upload : uploads) {
            QVERIFY(upload->fvUploadCommitError.load());
        }

        if (restart) {
            RestartAfterFailedCommit(batch, uploads);
            QVERIFY(!QTest::currentTestFailed());
        } else {
            // Not before the pause.
            nowMs += T2018UploadBatch::cUnansweredRetryFirstMs - 1;
            TuUploadViews::UPW_MultifileBatchProcessing();
            QVERIFY(!batch->CommitThreadIsRunning());
            nowMs += 1;
        }
        // The service holds the confirmation while the user commits.
        Emu().SetFault(confirm, {{"method", "PATCH"}, {"hold_ms", 60000}});
        TuUploadViews::UPW_MultifileBatchProcessing();
        QCOMPARE(batch->CommitThreadIsRunning(), askedAgain);
        if (!askedAgain) {
            QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitError);
            QCOMPARE(Confirmations().size(), 1);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(Confirmations().size() == 2, 20000);
        TuUploadViews::UPW_CommitUploads(false);
        Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 30000);
        const QList<QJsonObject> confirmations = Confirmations();
        QCOMPARE(confirmations.size(), 2);
        QCOMPARE(confirmations.last().value("status").toInt(), 409);
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommited);
        QCOMPARE(uploads.size(), 2);
        for (const TUploadPtr& upload : uploads) {
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usCommited);
            QVERIFY(!upload->fvUploadCommitError.load());
            QCOMPARE(CountLinesStartingWith(UploadLogLines(upload), s_LangText(571) + "|"), 1);
        }
    }

    // In the simple mode a batch whose commit the service refused is erased
    // by the next tick: its upload stays on the service as it is, shown so,
    // and the queue does not upload it again.  One whose commit got no
    // answer (the service may have confirmed it) is kept and asked again
    // once the pause has passed, which commits its upload; then it goes.
    void simpleBatchFailedKeepsItsUploads_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("answered");
        QTest::newRow("error answer") << QJsonObject{{"status", 500}} << true;
        QTest::newRow("lost connection") << QJsonObject{{"lose_answer", true}} << false;
    }
    void simpleBatchFailedKeepsItsUploads() {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, answered);
        const auto restore = qScopeGuard([] { T2018UploadBatch::SetRetryClock({}); });
        qint64 nowMs = 1000;
        T2018UploadBatch::SetRetryClock([&nowMs] { return nowMs; });
        TuUploadViews::Model();
        const TUploadPtr upload = NewListedUpload(WriteUploadFile(FDir, "kept.txt", 3000));
        QVERIFY(RunUploadToEnd(upload));
        QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
        const QString address = upload->upFileInfo.ufiServerURL.Get();
        QVERIFY(!address.isEmpty());
        fault.insert("method", "PATCH");
        fault.insert("times", 1);
        Emu().SetFault("/v5/upload-batch/private/*", fault);
        Emu().ClearJournal();
        TuUploadViews::UPW_SimpleModeBatchProcessing();
        const TUploadBatchPtr batch = GetUploadBatchList().first();
        QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 20000);
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitError);
        QVERIFY(upload->fvUploadCommitError.load());
        if (!answered) {
            // Not before the pause.
            nowMs += T2018UploadBatch::cUnansweredRetryFirstMs - 1;
            TuUploadViews::UPW_SimpleModeBatchProcessing();
            QCOMPARE(GetUploadBatchList(), QList<TUploadBatchPtr>{batch});
            QVERIFY(!batch->CommitThreadIsRunning());
            nowMs += 1;
            TuUploadViews::UPW_SimpleModeBatchProcessing();
            QVERIFY(batch->CommitThreadIsRunning());
            QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 20000);
            QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommited);
            QCOMPARE(Confirmations().last().value("status").toInt(), 409);
        }
        TuUploadViews::UPW_SimpleModeBatchProcessing();
        QVERIFY(GetUploadBatchList().isEmpty());

        QCOMPARE(upload->fvStatus.load(), answered ? TUploadStatus::usFull : TUploadStatus::usCommited);
        QCOMPARE(upload->upFileInfo.ufiServerURL.Get(), address);
        QCOMPARE(upload->fvUploadCommitError.load(), answered);
        QVERIFY(!TuUpload::gCanStartQueueUploadClassPredicate(upload));
        QCOMPARE(Confirmations().size(), answered ? 1 : 2);
    }

    // In the simple mode the batch panel is hidden: an upload left for its
    // batch's commit says that the commit comes by itself, and when, both
    // to Start and to a change of its account.
    void simpleModeSaysWhenTheCommitComes_data() {
        QTest::addColumn<bool>("unanswered");
        QTest::newRow("ready to commit") << false;
        QTest::newRow("confirmation unanswered") << true;
    }
    void simpleModeSaysWhenTheCommitComes() {
        QFETCH(bool, unanswered);
        const auto restore = qScopeGuard([] { T2018UploadBatch::SetRetryClock({}); });
        qint64 nowMs = 1000;
        T2018UploadBatch::SetRetryClock([&nowMs] { return nowMs; });
        TuUploadViews::Model();
        const TUploadPtr upload = NewListedUpload(WriteUploadFile(FDir, "simple-left.txt", 3000));
        QVERIFY(RunUploadToEnd(upload));
        const TUploadBatchPtr batch = GetUploadBatchList().first();
        // The next try, 30 s after the failure, 10 s of which have passed:
        // its time is read when the line is written.
        const auto retryLine = [] {
            const QString at = QDateTime::currentDateTime().addSecs(20).toString("HH:mm:ss");
            const QString line = FormatLogPattern(s_LangText("upawaitscommitretry"), {at});
            return line.contains(at) ? line + "|" : QString();
        };
        QStringList expected{s_LangText("upawaitscommitauto") + "|"};
        if (unanswered) {
            Emu().SetFault("/v5/upload-batch/private/*",
                           {{"method", "PATCH"}, {"lose_answer", true}, {"times", 1}});
            TuUploadViews::UPW_SimpleModeBatchProcessing();
            QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 20000);
            QVERIFY(batch->CommitUnanswered());
            nowMs += 10000;
            expected = {retryLine()};
        }
        QVERIFY(TuUpload::AwaitsBatchCommit(upload));
        Emu().ClearJournal();
        TuUpload::UP_StartUpload(upload);
        QVERIFY(TuUpload::KeptForBatchCommit(upload, TuUpload::TRequestedAction::raChangeTarget));
        if (unanswered) {
            expected.append(retryLine());
        }
        QCOMPARE(JournalRequests(Emu(), "POST", "/upload/").size(), 0);
        QVERIFY(expected.first().size() > 1);
        const QStringList lines = UploadLogLines(upload);
        QVERIFY(lines.size() > 2);
        for (const QString& line : lines.mid(lines.size() - 2)) {
            QVERIFY2(expected.contains(line), qPrintable(line));
        }
    }

    // A committed upload's row and figures after a restart are those before
    // it: the whole file sent, nothing left.
    void committedFiguresAfterRestart() {
        QList<TUploadPtr> uploads;
        const TUploadBatchPtr batch = UploadFiles(uploads, 1, {}, VirtualItemVisibilityEnum::vispublic);
        QVERIFY(batch);
        QVERIFY(RunCommitToEnd(batch));
        const TUploadPtr before = uploads.first();
        QCOMPARE(before->fvStatus.load(), TUploadStatus::usCommited);
        const qint64 size = before->upFileInfo.ufiFileSize.load();
        QVERIFY(size > 0);
        QCOMPARE(before->upTransferInfo.utiRealProgress(), 100.0);
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        TuUploadViews::UPW_BatchListViewSave();
        uploads.clear();
        QVERIFY(ClearUploadLists());

        ReloadListsLikeStart();
        QCOMPARE(TuUploadViews::Model()->rowCount(), 1);
        const TUploadPtr after = TuUploadViews::GetListedUpload(0);
        QCOMPARE(after->fvStatus.load(), TUploadStatus::usCommited);
        TUploadListModel* model = TuUploadViews::Model();
        QCOMPARE(model->CellText(0, TUploadListModel::colSize), s_FormatSize(size, 1000));
        QCOMPARE(model->CellText(0, TUploadListModel::colSent), s_FormatSize(size, 1000));
        QCOMPARE(model->CellText(0, TUploadListModel::colState), StatusLabelHTML(4));
        QCOMPARE(after->upTransferInfo.utiTotalTransferred.load(), size);
        QCOMPARE(after->upTransferInfo.utiRealProgress(), 100.0);
        QCOMPARE(after->upTransferInfo.utiTimeRemaining(), qint64(0));
        QCOMPARE(after->upTransferInfo.utiSpeed(), qint64(0));
    }

    // A commit whose start finds the short calls' reserve full waits for
    // the commit before it, and its batch and its upload show it as a
    // waiting run does: the batch's label, the waiting image of the
    // upload's row and the line in its log.  It starts once that commit
    // ends, and its upload is committed.
    void commitWaitingForRoomShown() {
        RunRoom::SetCapacity(cBatchCommitRoom); // room for one commit
        const auto restore = qScopeGuard([] {
            RunRoom::SetCapacity({0, 0, TRoomShare::ShortCalls});
            TuUploadViews::Model()->Clear();
            TuUploadViews::BatchModel()->Clear();
        });
        TuUploadViews::BatchModel()->Clear();
        const TUploadPtr first = NewListedUpload(WriteUploadFile(FDir, "held.txt", 3000));
        const TUploadPtr second = NewListedUpload(WriteUploadFile(FDir, "waiting.txt", 3000));
        TUploadListModel* rows = TuUploadViews::Model();
        rows->Clear();
        rows->AppendRows({first, second});
        QVERIFY(RunUploadToEnd(first));
        QVERIFY(RunUploadToEnd(second));
        QCOMPARE(GetUploadBatchList().size(), 2);
        const TUploadBatchPtr held = GetUploadBatchList().first();
        const TUploadBatchPtr waiting = GetUploadBatchList().last();
        QCOMPARE(second->fvLastInternalBatchGUID.Get(), waiting->InternalBatchGUID());
        Emu().ClearJournal();
        Emu().SetFault("/v5/upload-batch/private/*", {{"method", "PATCH"}, {"hold_ms", 60000}});
        held->Commit(false);
        QTRY_COMPARE_WITH_TIMEOUT(Confirmations().size(), 1, 20000);
        waiting->Commit(false);

        const QString waitLine = s_LangText("commitwaitingforroom") + "|";
        QVERIFY(waitLine.size() > 1);
        QTRY_COMPARE(CountLinesStartingWith(UploadLogLines(second), waitLine), 1);
        QTRY_COMPARE(rows->IconIndex(1), 6);
        QCOMPARE(rows->IconIndex(0), 3);
        QCOMPARE(CountLinesStartingWith(UploadLogLines(first), waitLine), 0);
        TUploadBatchListModel* batchRows = TuUploadViews::BatchModel();
        TuUploadViews::UPW_WriteBatchViewProgress();
        const QString waitLabel = s_LangText("batchwaitingforroom").toHtmlEscaped();
        QVERIFY(!waitLabel.isEmpty());
        QVERIFY(batchRows->CellText(batchRows->RowOf(waiting.get()), 0).contains(waitLabel));
        QVERIFY(!batchRows->CellText(batchRows->RowOf(held.get()), 0).contains(waitLabel));
        QCOMPARE(Confirmations().size(), 1);

        Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(!held->CommitThreadIsRunning() && !waiting->CommitThreadIsRunning(), 20000);
        QCOMPARE(Confirmations().size(), 2);
        QCOMPARE(waiting->BatchStatus(), TUploadBatchStatus::bsCommited);
        QCOMPARE(second->fvStatus.load(), TUploadStatus::usCommited);
        QCOMPARE(rows->IconIndex(1), 3);
        TuUploadViews::UPW_WriteBatchViewProgress();
        QVERIFY(!batchRows->CellText(batchRows->RowOf(waiting.get()), 0).contains(waitLabel));
        QCOMPARE(RunRoom::Held(TRoomShare::ShortCalls).Descriptors, 0);
    }

    // Uploads end one after another while the short calls' reserve is
    // held by the first batch's commit: each later batch's commit, asked
    // by the upload timer's routine as its upload ends or by one pass once
    // they all have, waits and says so.  They start in the order of their
    // uploads, the order they began to wait, and each says in its upload's
    // log that it began.
    void waitingCommitsStartInTheOrderTheyWaited_data() {
        QTest::addColumn<bool>("onePass");
        QTest::newRow("asked as each upload ends") << false;
        QTest::newRow("asked by one pass") << true;
    }
    void waitingCommitsStartInTheOrderTheyWaited() {
        QFETCH(bool, onePass);
        RunRoom::SetCapacity(cBatchCommitRoom); // room for one commit
        const auto restore = qScopeGuard([] { RunRoom::SetCapacity({0, 0, TRoomShare::ShortCalls}); });
        constexpr int cUploads = 5;
        QList<TUploadPtr> uploads;
        for (int i = 0; i < cUploads; ++i) {
            uploads.append(
                NewListedUpload(WriteUploadFile(FDir, QStringLiteral("order%1.txt").arg(i), 2000)));
        }
        Emu().ClearJournal();
        Emu().SetFault("/v5/upload-batch/private/*", {{"method", "PATCH"}, {"hold_ms", 60000}});
        const QString waitLine = s_LangText("commitwaitingforroom") + "|";
        const QString beganLine = s_LangText("commitbegan") + "|";
        QVERIFY(beganLine.size() > 1);
        for (int i = 0; i < cUploads; ++i) {
            QVERIFY(RunUploadToEnd(uploads.at(i)));
            if (i == 0) {
                TuUploadViews::UPW_SimpleModeBatchProcessing();
                QTRY_COMPARE_WITH_TIMEOUT(Confirmations().size(), 1, 20000);
            } else if (!onePass) {
                TuUploadViews::UPW_SimpleModeBatchProcessing();
                QTRY_COMPARE(CountLinesStartingWith(UploadLogLines(uploads.at(i)), waitLine), 1);
            }
        }
        if (onePass) {
            TuUploadViews::UPW_SimpleModeBatchProcessing();
            for (int i = 1; i < cUploads; ++i) {
                QTRY_COMPARE(CountLinesStartingWith(UploadLogLines(uploads.at(i)), waitLine), 1);
            }
        }
        QCOMPARE(GetUploadBatchList().size(), cUploads);
        QStringList batchIDs;
        for (const TUploadPtr& upload : uploads) {
            for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
                if (batch->InternalBatchGUID() == upload->fvLastInternalBatchGUID.Get()) {
                    batchIDs.append(batch->BatchID());
                }
            }
        }
        QCOMPARE(batchIDs.size(), cUploads);
        QCOMPARE(CountLinesStartingWith(UploadLogLines(uploads.at(0)), waitLine), 0);
        QCOMPARE(CountLinesStartingWith(UploadLogLines(uploads.at(1)), beganLine), 0);

        Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(uploads.cbegin(), uploads.cend(),
                                             [](const TUploadPtr& aUpload) {
                                                 return aUpload->fvStatus.load() == TUploadStatus::usCommited;
                                             }),
                                 30000);
        QStringList confirmed;
        for (const QJsonObject& confirmation : Confirmations()) {
            confirmed.append(confirmation.value("path").toString().section(QLatin1Char('/'), -1));
        }
        QCOMPARE(confirmed, batchIDs);
        for (int i = 0; i < cUploads; ++i) {
            const QStringList lines = UploadLogLines(uploads.at(i));
            // A commit that waited says it began, after its waiting line.
            const int waited = CountLinesStartingWith(lines, waitLine);
            QCOMPARE(waited, i == 0 ? 0 : 1);
            QCOMPARE(CountLinesStartingWith(lines, beganLine), waited);
            if (waited > 0) {
                const auto at = [&](const QString& aStart) {
                    return std::find_if(lines.cbegin(), lines.cend(),
                                        [&](const QString& aLine) { return aLine.startsWith(aStart); }) -
                           lines.cbegin();
                };
                QVERIFY(at(waitLine) < at(beganLine));
            }
        }
        QTRY_COMPARE(RunRoom::Held(TRoomShare::ShortCalls).Descriptors, 0);
    }

    // An upload that is on the service in a batch whose commit may still
    // confirm it (ready, under way, failed and to be tried again) is not
    // started anew: its new batch would confirm a second copy beside it.
    // The start says why in its log and posts nothing.  Once the batch is
    // deleted, a start uploads it anew.
    void startAnewWhileBatchMayConfirm_data() {
        QTest::addColumn<int>("state");
        QTest::newRow("ready to commit") << static_cast<int>(TUploadBatchStatus::bsCommitReady);
        QTest::newRow("committing") << static_cast<int>(TUploadBatchStatus::bsCommitting);
        QTest::newRow("commit failed") << static_cast<int>(TUploadBatchStatus::bsCommitError);
    }
    void startAnewWhileBatchMayConfirm() {
        QFETCH(int, state);
        QList<TUploadPtr> uploads;
        const TUploadBatchPtr batch = UploadFiles(uploads, 1, {}, VirtualItemVisibilityEnum::vispublic);
        QVERIFY(batch);
        const TUploadPtr upload = uploads.first();
        const QString guid = batch->InternalBatchGUID();
        Emu().ClearJournal();
        if (state == static_cast<int>(TUploadBatchStatus::bsCommitting)) {
            Emu().SetFault("/v5/upload-batch/private/*", {{"method", "PATCH"}, {"hold_ms", 60000}});
            batch->Commit(false);
            QTRY_COMPARE_WITH_TIMEOUT(Confirmations().size(), 1, 20000);
        } else if (state == static_cast<int>(TUploadBatchStatus::bsCommitError)) {
            Emu().SetFault("/v5/upload-batch/private/*",
                           {{"method", "PATCH"}, {"status", 500}, {"times", 1}});
            QVERIFY(RunCommitToEnd(batch));
        }
        QCOMPARE(static_cast<int>(batch->BatchStatus()), state);
        QVERIFY(TuUpload::AwaitsBatchCommit(upload));
        const auto posts = [this] { return JournalRequests(Emu(), "POST", "/upload/").size(); };

        TuUpload::UP_StartUpload(upload);
        QVERIFY(!upload->fvUploadRunning.load());
        QCOMPARE(upload->fvStatus.load(), TUploadStatus::usFull);
        QCOMPARE(upload->fvLastInternalBatchGUID.Get(), guid);
        QCOMPARE(GetUploadBatchList(), QList<TUploadBatchPtr>{batch});
        QCOMPARE(CountLinesStartingWith(UploadLogLines(upload), s_LangText("upawaitscommit") + "|"), 1);
        QCOMPARE(posts(), 0);

        Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 20000);
        TuUploadViews::UPW_EraseBatch(batch, true);
        QVERIFY(!TuUpload::AwaitsBatchCommit(upload));
        TuUpload::UP_StartUpload(upload);
        QTRY_VERIFY_WITH_TIMEOUT(!upload->fvUploadRunning.load(), 20000);
        QCOMPARE(posts(), 1);
        QVERIFY(upload->FullFileIsOnServer());
        QVERIFY(upload->fvLastInternalBatchGUID.Get() != guid);
    }

    // The user deletes a batch while its commit runs: the batch stays
    // listed, shown as going, and its upload is not started anew until the
    // commit has ended.  A batch the service confirmed goes with its upload
    // committed, one copy on the service; one the service refused, or whose
    // commit stopped before the confirmation, goes with its upload new, to
    // be uploaded once more.  A confirmation that got no answer may have
    // confirmed it: the batch is kept and says why.
    void deleteWhileCommitRuns_data() {
        QTest::addColumn<QString>("heldMethod");
        QTest::addColumn<QString>("heldRoute");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("confirmations");
        QTest::addColumn<int>("outcome");
        const QString confirm = QStringLiteral("/v5/upload-batch/private/*");
        const QString listing = QStringLiteral("/v7/upload-batch/private/*");
        QTest::newRow("confirmed") << "PATCH" << confirm << QJsonObject{} << 1 << int(Committed);
        QTest::newRow("confirmation refused")
            << "PATCH" << confirm << QJsonObject{{"status", 500}} << 1 << int(New);
        QTest::newRow("stopped before the confirmation")
            << "GET" << listing << QJsonObject{} << 0 << int(New);
        // The service is asked whether it confirmed the batch: it did.
        QTest::newRow("confirmation unanswered")
            << "PATCH" << confirm << QJsonObject{{"lose_answer", true}} << 2 << int(Committed);
    }
    void deleteWhileCommitRuns() {
        QFETCH(QString, heldMethod);
        QFETCH(QString, heldRoute);
        QFETCH(QJsonObject, fault);
        QFETCH(int, confirmations);
        QFETCH(int, outcome);
        int questions = 0;
        UploadHooks().AskYesNo = [&questions](const QString&) { return ++questions > 0; };
        const auto restore = qScopeGuard([] {
            UploadHooks().AskYesNo = nullptr;
            TuUploadViews::Model()->Clear();
            TuUploadViews::BatchModel()->Clear();
        });
        TUploadBatchListModel* batchRows = TuUploadViews::BatchModel();
        batchRows->Clear();
        TuUploadViews::Model()->Clear();
        QList<TUploadPtr> uploads;
        // Not the default: the commit reads the batch's files first.
        const TUploadBatchPtr batch = UploadFiles(uploads, 1, {}, VirtualItemVisibilityEnum::visvialink);
        QVERIFY(batch);
        QCOMPARE(batchRows->rowCount(), 1);
        const TUploadPtr upload = uploads.first();
        TuUploadViews::Model()->AppendRows({upload});
        TuUploadViews::UPW_UpdateListGroups();
        const QString guid = batch->InternalBatchGUID();
        const auto posts = [this] { return JournalRequests(Emu(), "POST", "/upload/").size(); };
        Emu().ClearJournal();
        fault.insert("method", heldMethod);
        fault.insert("hold_ms", 60000);
        fault.insert("times", 1);
        Emu().SetFault(heldRoute, fault);
        batch->Commit(false);
        QTRY_COMPARE_WITH_TIMEOUT(JournalRequests(Emu(), heldMethod, heldRoute.chopped(1)).size(), 1, 20000);

        TuUploadViews::UPW_StopBatches(false, true);
        QCOMPARE(questions, 1);
        QVERIFY(batch->CommitThreadIsRunning());
        QCOMPARE(GetUploadBatchList(), QList<TUploadBatchPtr>{batch});
        QVERIFY(batchRows->CellText(0, 0).contains(s_LangText("batchdeleting").toHtmlEscaped()));
        QVERIFY(TuUpload::AwaitsBatchCommit(upload));
        TuUpload::UP_StartUpload(upload);
        QVERIFY(!upload->fvUploadRunning.load());
        // A second delete asks nothing and changes nothing.
        TuUploadViews::UPW_StopBatches(false, true);
        QCOMPARE(questions, 1);
        QCOMPARE(GetUploadBatchList(), QList<TUploadBatchPtr>{batch});

        Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 20000);
        QCOMPARE(Confirmations().size(), confirmations);
        const QString keptLine = s_LangText("batchdeletekept") + "|";
        QCOMPARE(CountLinesStartingWith(UploadLogLines(upload), keptLine), outcome == Kept ? 1 : 0);
        if (outcome == Kept) {
            QCOMPARE(GetUploadBatchList(), QList<TUploadBatchPtr>{batch});
            QCOMPARE(batchRows->rowCount(), 1);
            QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitError);
            QVERIFY(batch->CommitUnanswered());
            QCOMPARE(BatchStatusOnService(batch->BatchID()), QStringLiteral("confirmed"));
            QCOMPARE(upload->fvLastInternalBatchGUID.Get(), guid);
            QVERIFY(TuUpload::AwaitsBatchCommit(upload));
        } else {
            QVERIFY(GetUploadBatchList().isEmpty());
            QCOMPARE(batchRows->rowCount(), 0);
            QVERIFY(upload->fvLastInternalBatchGUID.Get().isEmpty());
            QCOMPARE(upload->fvStatus.load(),
                     outcome == Committed ? TUploadStatus::usCommited : TUploadStatus::usNew);
        }
        // The queue starts what is new, once.
        QStringList batchIDs{batch->BatchID()};
        TuUploadViews::UPW_PrepareForQueueUpload(false);
        QTRY_VERIFY_WITH_TIMEOUT(!upload->fvUploadRunning.load(), 20000);
        QCOMPARE(posts(), outcome == New ? 1 : 0);
        if (outcome == New) {
            QVERIFY(upload->FullFileIsOnServer());
            QVERIFY(upload->fvLastInternalBatchGUID.Get() != guid);
            QCOMPARE(GetUploadBatchList().size(), 1);
            batchIDs.append(GetUploadBatchList().first()->BatchID());
            QVERIFY(RunCommitToEnd(GetUploadBatchList().first()));
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usCommited);
            TuUploadViews::UPW_PrepareForQueueUpload(false);
            QCOMPARE(posts(), 1);
        } else {
            QCOMPARE(upload->fvStatus.load(),
                     outcome == Committed ? TUploadStatus::usCommited : TUploadStatus::usFull);
        }
        QCOMPARE(ConfirmedFilesOnService(batchIDs), 1);
    }

    // A batch whose confirmation got no answer is deleted only once the
    // service has told whether it confirmed it: the program cancels the
    // batch, which the service answers as confirmed (the uploads end
    // committed) or takes (the uploads are new, and nothing on the service
    // confirms the first copies any more).  While the service cannot tell,
    // the batch is kept and says why, and it is asked again by the timer.
    // Either way each file ends confirmed once.
    void deleteUnansweredBatch_data() {
        QTest::addColumn<QJsonObject>("confirmFault");
        QTest::addColumn<bool>("askFails");
        QTest::addColumn<bool>("applied");
        QTest::newRow("applied") << QJsonObject{{"lose_answer", true}} << false << true;
        QTest::newRow("not applied") << QJsonObject{{"hangup", true}} << false << false;
        QTest::newRow("applied, the service cannot tell at first")
            << QJsonObject{{"lose_answer", true}} << true << true;
    }
    void deleteUnansweredBatch() {
        QFETCH(QJsonObject, confirmFault);
        QFETCH(bool, askFails);
        QFETCH(bool, applied);
        int questions = 0;
        UploadHooks().AskYesNo = [&questions](const QString&) { return ++questions > 0; };
        qint64 nowMs = 1000;
        T2018UploadBatch::SetRetryClock([&nowMs] { return nowMs; });
        const auto restore = qScopeGuard([] {
            UploadHooks().AskYesNo = nullptr;
            T2018UploadBatch::SetRetryClock({});
            TuUploadViews::Model()->Clear();
            TuUploadViews::BatchModel()->Clear();
        });
        TuUploadViews::BatchModel()->Clear();
        TuUploadViews::Model()->Clear();
        QList<TUploadPtr> uploads;
        const TUploadBatchPtr batch = UploadFiles(uploads, 2, {}, VirtualItemVisibilityEnum::vispublic);
        QVERIFY(batch);
        TuUploadViews::Model()->AppendRows(uploads);
        const QString confirm = QStringLiteral("/v5/upload-batch/private/*");
        confirmFault.insert("method", "PATCH");
        confirmFault.insert("times", 1);
        Emu().SetFault(confirm, confirmFault);
        Emu().ClearJournal();
        QVERIFY(RunCommitToEnd(batch));
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitError);
        QVERIFY(batch->ConfirmMayHaveApplied());
        QCOMPARE(BatchStatusOnService(batch->BatchID()), applied ? "confirmed" : "new");
        if (askFails) {
            Emu().SetFault(confirm, {{"method", "PATCH"}, {"hangup", true}, {"times", 1}});
        }

        TuUploadViews::UPW_StopBatches(false, true);
        QCOMPARE(questions, 0);
        QVERIFY(batch->DeleteRequested());
        QVERIFY(TuUploadViews::BatchModel()->CellText(0, 0).contains(
            s_LangText("batchdeleteasking").toHtmlEscaped()));
        // Deleted, it is not offered to the user's commit.
        QVERIFY(!TuUploadViews::UPW_CommittableBatchExists(false));
        for (const TUploadPtr& upload : uploads) {
            QVERIFY(TuUpload::AwaitsBatchCommit(upload));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 30000);
        const QString keptLine = s_LangText("batchdeletekept") + "|";
        if (askFails) {
            QCOMPARE(GetUploadBatchList(), QList<TUploadBatchPtr>{batch});
            for (const TUploadPtr& upload : uploads) {
                QCOMPARE(CountLinesStartingWith(UploadLogLines(upload), keptLine), 1);
                QVERIFY(TuUpload::AwaitsBatchCommit(upload));
            }
            // Not before its pause; then by the timer.
            TuUploadViews::UPW_MultifileBatchProcessing();
            QVERIFY(!batch->CommitThreadIsRunning());
            nowMs += T2018UploadBatch::cUnansweredRetryFirstMs;
            TuUploadViews::UPW_MultifileBatchProcessing();
            QVERIFY(batch->CommitThreadIsRunning());
            QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 30000);
        }
        QCOMPARE(Confirmations().size(), askFails ? 3 : 2);
        QCOMPARE(JsonBody(Confirmations().last()).value("status").toString(), QStringLiteral("canceled"));
        QVERIFY(GetUploadBatchList().isEmpty());
        QCOMPARE(TuUploadViews::BatchModel()->rowCount(), 0);
        const QString answerLine =
            s_LangText(applied ? "batchdeleteconfirmed" : "batchdeletenotconfirmed") + "|";
        for (const TUploadPtr& upload : uploads) {
            QCOMPARE(upload->fvStatus.load(), applied ? TUploadStatus::usCommited : TUploadStatus::usNew);
            QCOMPARE(CountLinesStartingWith(UploadLogLines(upload), answerLine), 1);
        }
        QCOMPARE(BatchStatusOnService(batch->BatchID()), applied ? "confirmed" : "canceled");

        // The queue uploads what is new, and each file ends confirmed once.
        QStringList batchIDs{batch->BatchID()};
        Emu().ClearJournal();
        for (const TUploadPtr& upload : uploads) {
            if (upload->fvStatus.load() == TUploadStatus::usNew) {
                QVERIFY(RunUploadToEnd(upload));
            }
        }
        QCOMPARE(JournalRequests(Emu(), "POST", "/upload/").size(), applied ? 0 : 2);
        if (!applied) {
            QCOMPARE(GetUploadBatchList().size(), 1);
            batchIDs.append(GetUploadBatchList().first()->BatchID());
            QVERIFY(RunCommitToEnd(GetUploadBatchList().first()));
        }
        QCOMPARE(ConfirmedFilesOnService(batchIDs), 2);
    }

    // The batch list says that a confirmation may have been applied before
    // the confirmation leaves: a crash while the service holds it finds
    // the batch as one to ask again, never as one to upload anew.  A
    // simple batch is kept too.
    void confirmationOnDiskBeforeItLeaves() {
        ResetUploadSettings(TUploadBatchModeEnum::ubmSimple);
        const TUploadPtr upload = NewListedUpload(WriteUploadFile(FDir, "noted.txt", 3000));
        QVERIFY(RunUploadToEnd(upload));
        QCOMPARE(GetUploadBatchList().size(), 1);
        const TUploadBatchPtr batch = GetUploadBatchList().first();
        const QString confirm = QStringLiteral("/v5/upload-batch/private/");
        Emu().SetFault(confirm + "*", {{"method", "PATCH"}, {"hold_ms", 60000}});
        Emu().ClearJournal();
        batch->Commit(false);
        QTRY_COMPARE_WITH_TIMEOUT(JournalRequests(Emu(), "PATCH", confirm).size(), 1, 20000);
        const TMemIniFile onDisk(
            QDir(GetSettings()->Folders()->UserAppDataFolder()).filePath(QStringLiteral("upbatch283.dat")));
        QCOMPARE(onDisk.ReadString("0", "internalid", QString()), batch->InternalBatchGUID());
        QCOMPARE(onDisk.ReadInteger("0", "forbmode", -1), int(TUploadBatchModeEnum::ubmSimple));
        QVERIFY(onDisk.ReadBool("0", "confirmsent", false));
        Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 30000);
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommited);
        QVERIFY(!batch->ConfirmMayHaveApplied());
    }

    // A simple batch ready to commit survives the end of the program: the
    // next start tells its upload that the commit is pending, does not
    // upload the file again, and the timer commits it: one copy.
    void simpleBatchAfterRestart() {
        ResetUploadSettings(TUploadBatchModeEnum::ubmSimple);
        TuUploadViews::Model()->Clear();
        const auto restore = qScopeGuard([] { TuUploadViews::Model()->Clear(); });
        TUploadPtr upload = NewListedUpload(WriteUploadFile(FDir, "restarted.txt", 3000));
        QVERIFY(RunUploadToEnd(upload));
        TuUploadViews::Model()->AppendRows({upload});
        QCOMPARE(GetUploadBatchList().size(), 1);
        const QString guid = GetUploadBatchList().first()->InternalBatchGUID();
        QVERIFY(TuUploadViews::UPW_ListViewSave());
        QVERIFY(TuUploadViews::UPW_BatchListViewSave());
        upload.reset();
        QVERIFY(ClearUploadLists());
        ReloadListsLikeStart();

        QCOMPARE(GetUploadBatchList().size(), 1);
        const TUploadBatchPtr batch = GetUploadBatchList().first();
        QCOMPARE(batch->InternalBatchGUID(), guid);
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitReady);
        QCOMPARE(batch->BatchLabel(), QStringLiteral("restarted.txt"));
        QCOMPARE(GetUploadList().Count(), 1);
        upload = GetUploadList().Items().first();
        QCOMPARE(CountLinesStartingWith(UploadLogLines(upload), s_LangText("commitpending") + "|"), 1);
        Emu().ClearJournal();
        TuUpload::UP_StartUpload(upload);
        QVERIFY(!upload->fvUploadRunning.load());
        TuUploadViews::UPW_SimpleModeBatchProcessing();
        QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 30000);
        QCOMPARE(upload->fvStatus.load(), TUploadStatus::usCommited);
        QCOMPARE(JournalRequests(Emu(), "POST", "/upload/").size(), 0);
        QCOMPARE(ConfirmedFilesOnService({batch->BatchID()}), 1);
    }

    // Closing stops the ten-second wait of the re-check at once.
    void stopDuringWait() {
        QList<TUploadPtr> uploads;
        Emu().SetFault("/upload/*", {{"fail_status", 500}, {"batch_join", false}});
        const TUploadBatchPtr batch = UploadFiles(uploads, 1, {}, VirtualItemVisibilityEnum::vispublic);
        QVERIFY(batch);
        QCOMPARE(batch->ProblematicBatchIDList(), QList<qint32>{1});
        T2018UploadBatchCommitThread::SetWait({});
        Emu().ClearJournal();
        batch->Commit(false);
        QTRY_VERIFY_WITH_TIMEOUT(!Listings().isEmpty(), 20000);
        batch->StopCommitThread();
        QTRY_VERIFY_WITH_TIMEOUT(!batch->CommitThreadIsRunning(), 3000);
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommitError);
        QCOMPARE(Listings().size(), 1);
        QVERIFY(Confirmations().isEmpty());
    }

    // The simple mode commits a batch as soon as its upload ended and
    // erases a dead one without any request.
    void simpleModeTimer() {
        QList<TUploadBatchPtr> erased;
        UploadHooks().EraseBatch = [&erased](const TUploadBatchPtr& batch) {
            erased.append(batch);
            GetUploadBatchList().removeAll(batch);
        };
        const TUploadPtr good = NewListedUpload(WriteUploadFile(FDir, "simple.txt", 100));
        QVERIFY(RunUploadToEnd(good));
        // A local file that is gone fails before a byte is sent.
        const TUploadPtr gone = NewListedUpload(FDir.filePath("missing.txt"));
        QVERIFY(RunUploadToEnd(gone));
        QCOMPARE(GetUploadBatchList().size(), 2);
        const TUploadBatchPtr dead = GetUploadBatchList().last();
        QVERIFY(dead->IsDeadBatch());

        Emu().ClearJournal();
        TuUploadViews::UPW_SimpleModeBatchProcessing();
        QCOMPARE(erased, QList<TUploadBatchPtr>{dead});
        const TUploadBatchPtr committing = GetUploadBatchList().first();
        QTRY_VERIFY_WITH_TIMEOUT(!committing->CommitThreadIsRunning(), 20000);
        QCOMPARE(committing->BatchStatus(), TUploadBatchStatus::bsCommited);
        TuUploadViews::UPW_SimpleModeBatchProcessing();
        QCOMPARE(erased.size(), 2);
        QCOMPARE(Confirmations().size(), 1);
        UploadHooks().EraseBatch = nullptr;
    }
};

QTEST_GUILESS_MAIN(TestUploadCommit)
#include "tst_UploadCommit.moc"
