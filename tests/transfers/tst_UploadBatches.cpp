/*
 * Tests upload batches on the main thread against a seeded service that is started once for all
 * slots. Before each slot, `init` empties the global batch, group and upload lists and returns the
 * batch mode to simple. Uploads are built from option records and either registered straight into
 * a batch made with `CreateFromOptions` or handed to `TuUpload::GetBatchFor`, which picks or opens
 * a batch according to the current mode. The batch list tests write the list with
 * `UPW_BatchListViewSave`, read or hand-write the INI file at `BatchFilePath`, and load it back
 * with `UPW_BatchListViewLoad`.
 */
#include "UploadTestSupport.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.h"

#include <QtTest>

// Upload batches on the main thread: registration and its limits, the choice
// of a batch, the counting of finished runs, the labels and the batch list
// file.
class TestUploadBatches : public QObject {
    Q_OBJECT

    TSeededService FService;

    // Called with no arguments it gives the one parameter set most uploads here share, so in the
    // multi-file mode such uploads land in the same batch.
    static TUploadOptionsRecord
    Options(const QString& aAccount = QStringLiteral("alice"), const QString& aFolder = {},
            VirtualItemVisibilityEnum aPrivacy = VirtualItemVisibilityEnum::vispublic) {
        TUploadOptionsRecord options;
        options.uoptTargetAccount = aAccount;
        options.uoptTargetFolder = aFolder;
        options.SetPrivacy(aPrivacy);
        return options;
    }
    // The default path matters: `FirstRegisteredUploadFile` reports it, and a simple batch takes
    // its label from its last part, "a.txt".
    static TUploadPtr NewUpload(const TUploadOptionsRecord& aOptions = Options(),
                                const QString& aPath = QStringLiteral("/home/alice/a.txt")) {
        auto upload = std::make_shared<TUploadClass>();
        upload->SetUpOptions(aOptions);
        upload->upFileInfo.ufiFilePath.Set(aPath);
        return upload;
    }
    // Reads the whole settings record and writes it back with only the mode changed, so the other
    // batch settings keep their values. A batch keeps the mode it was created under, which
    // `batchListRoundTrip` relies on when it switches modes between creations.
    static void SetBatchMode(TUploadBatchModeEnum aMode) {
        TUploadBatchSettings settings = GetSettings()->UpBatchSettings();
        settings.UploadBatchMode = aMode;
        GetSettings()->SetUpBatchSettings(settings);
    }
    // An empty result means the registration succeeded, so data rows can state the expected error
    // text directly, with "" for success.
    static QString RegisterError(T2018UploadBatch& aBatch, const TUploadPtr& aUpload) {
        try {
            aBatch.RegisterUpload(aUpload);
        } catch (const Exception& error) {
            return error.Message();
        }
        return {};
    }
    // The same file that the save writes and the load reads; tests read it or write it by hand.
    QString BatchFilePath() const {
        return QDir(GetSettings()->Folders()->UserAppDataFolder()).filePath(QStringLiteral("upbatch283.dat"));
    }

private slots:
    // Starting the service puts the account "alice" in place, and `batchListDefaults` drops
    // batches of accounts that are missing from it.
    void initTestCase() { QVERIFY(StartAliceService(FService)); }
    void cleanupTestCase() {
        GetUploadBatchList().clear();
        GetUploadGroupList().clear();
        GetUploadList().Clear();
        FService.Stop();
    }
    // Clearing here makes counts such as `GetUploadBatchList().size()` start from zero in each
    // slot. The mode is reset because several slots switch to the multi-file mode.
    void init() {
        GetUploadBatchList().clear();
        GetUploadGroupList().clear();
        GetUploadList().Clear();
        SetBatchMode(TUploadBatchModeEnum::ubmSimple);
    }

    // 350 files per batch, not 351; the multi-file mode then opens another
    // batch of the same parameters.
    void fullBatch() {
        SetBatchMode(TUploadBatchModeEnum::ubmMultifileBatch);
        const TUploadPtr first = NewUpload();
        TuUpload::GetBatchFor(first);
        const TUploadBatchPtr batch = first->fvUploadBatch();
        // With the first upload these calls make `cMaxUploadsPerBatch` registrations in all, which
        // fills the one batch to the 350 checked below.
        for (int n = 2; n <= cMaxUploadsPerBatch; ++n) {
            TuUpload::GetBatchFor(NewUpload());
        }
        QCOMPARE(GetUploadBatchList().size(), 1);
        QCOMPARE(batch->InternalRegisteredCounter(), 350);
        // Registering directly into a full batch throws, and the rejected upload is not counted.
        QCOMPARE(RegisterError(*batch, NewUpload()),
                 QStringLiteral("Cannot register because of too many uploads"));

        // `GetBatchFor` does not throw on a full batch; it opens a second batch with the same
        // parameters, and the upload becomes that batch's first file, numbered 1.
        const TUploadPtr next = NewUpload();
        TuUpload::GetBatchFor(next);
        QCOMPARE(GetUploadBatchList().size(), 2);
        QVERIFY(next->fvUploadBatch() != batch);
        QCOMPARE(next->BatchFileID(), 1);
    }

    // Each row gives the batch's starting status, the upload's target folder, the expected error
    // ("" for none) and the batch status afterwards.
    void registration_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("statusAfter");
        QTest::newRow("new") << int(TUploadBatchStatus::bsNew) << ""
                             << "" << int(TUploadBatchStatus::bsNew);
        // A batch that was ready to commit goes back to in use when it takes a new file, since
        // that file has not finished yet.
        QTest::newRow("ready again in use") << int(TUploadBatchStatus::bsCommitReady) << ""
                                            << "" << int(TUploadBatchStatus::bsInUse);
        for (auto status : {TUploadBatchStatus::bsCommitting, TUploadBatchStatus::bsCommited,
                            TUploadBatchStatus::bsCommitError}) {
            QTest::addRow("closed %d", int(status))
                << int(status) << ""
                << "Cannot register upload into already commited batch" << int(status);
        }
        // The batch was made with an empty folder, so an upload aimed at "/other" does not match
        // its parameters.
        QTest::newRow("other folder") << int(TUploadBatchStatus::bsNew) << "/other"
                                      << "Upload Batch settings mismatch" << int(TUploadBatchStatus::bsNew);
    }
    void registration() {
        QFETCH(int, status);
        QFETCH(QString, folder);
        QFETCH(QString, error);
        QFETCH(int, statusAfter);
        const TUploadBatchPtr batch = T2018UploadBatch::CreateFromOptions(Options());
        batch->SetBatchStatus(static_cast<TUploadBatchStatus>(status));
        const TUploadPtr upload = NewUpload(Options(QStringLiteral("alice"), folder));
        // Set beforehand so that the success branch can show that registration clears an old
        // commit error.
        upload->fvUploadCommitError = true;
        QCOMPARE(RegisterError(*batch, upload), error);
        QCOMPARE(int(batch->BatchStatus()), statusAfter);
        if (error.isEmpty()) {
            QCOMPARE(upload->fvUploadBatch(), batch);
            // The first file registered in a batch gets number 1.
            QCOMPARE(upload->BatchFileID(), 1);
            QCOMPARE(upload->fvLastInternalBatchGUID.Get(), batch->InternalBatchGUID());
            QVERIFY(!upload->fvUploadCommitError.load());
            QCOMPARE(batch->FirstRegisteredUploadFile(), QStringLiteral("/home/alice/a.txt"));
        } else {
            // A refused registration leaves no link in either direction: the upload has no batch
            // and the batch's counter stays 0.
            QVERIFY(!upload->fvUploadBatch());
            QCOMPARE(batch->InternalRegisteredCounter(), 0);
        }
    }

    // The simple mode gives every upload a batch of its own; the multi-file
    // mode shares one per parameter set and never reuses a simple batch.
    void batchChoice() {
        const TUploadPtr a = NewUpload();
        const TUploadPtr b = NewUpload();
        TuUpload::GetBatchFor(a);
        TuUpload::GetBatchFor(b);
        QVERIFY(a->fvUploadBatch() != b->fvUploadBatch());
        QCOMPARE(a->fvUploadBatch()->CreatedForBatchMode(), TUploadBatchModeEnum::ubmSimple);

        SetBatchMode(TUploadBatchModeEnum::ubmMultifileBatch);
        const TUploadPtr c = NewUpload();
        const TUploadPtr d = NewUpload();
        // Differs from c and d only in privacy, which is enough to get a batch of its own.
        const TUploadPtr e =
            NewUpload(Options(QStringLiteral("alice"), {}, VirtualItemVisibilityEnum::visvialink));
        for (const TUploadPtr& upload : {c, d, e}) {
            TuUpload::GetBatchFor(upload);
        }
        QCOMPARE(c->fvUploadBatch(), d->fvUploadBatch());
        // d is the second file registered in the batch it shares with c.
        QCOMPARE(d->BatchFileID(), 2);
        QVERIFY(e->fvUploadBatch() != c->fvUploadBatch());
        QVERIFY(c->fvUploadBatch() != a->fvUploadBatch());
        // The batches are a, b, the shared one of c and d, and e's.
        QCOMPARE(GetUploadBatchList().size(), 4);
        QVERIFY(!c->fvUploadBatch()->InternalBatchGUID().isEmpty());
        QVERIFY(!c->fvUploadBatch()->InternalBatchGUID().contains(QLatin1Char('{')));
    }

    // How the ends of runs are counted: the batch becomes ready once every
    // registered upload ended with at least one success; all failed leaves
    // it dead; a file whose bytes all went out but whose answer failed is
    // listed once for the commit to check, however often it is counted.
    void finishedRuns_data() {
        QTest::addColumn<QList<int>>("ends"); // 0 failed, 1 full, 2 full but the answer failed
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dead");
        QTest::addColumn<QList<qint32>>("problems");
        // One success among two ended uploads is enough for the batch to become ready.
        QTest::newRow("one full, one failed")
            << QList<int>{1, 0} << int(TUploadBatchStatus::bsCommitReady) << false << QList<qint32>{};
        QTest::newRow("two failed") << QList<int>{0, 0} << int(TUploadBatchStatus::bsInUse) << true
                                    << QList<qint32>{};
        QTest::newRow("one still running")
            << QList<int>{1} << int(TUploadBatchStatus::bsInUse) << false << QList<qint32>{};
        // The first upload sent all its bytes but its answer failed, and it is finished twice
        // below; its file number 1 still appears only once in the problem list.
        QTest::newRow("answer failed after the last byte")
            << QList<int>{2, 1} << int(TUploadBatchStatus::bsCommitReady) << false << QList<qint32>{1};
    }
    void finishedRuns() {
        QFETCH(QList<int>, ends);
        QFETCH(int, status);
        QFETCH(bool, dead);
        QFETCH(QList<qint32>, problems);
        const TUploadBatchPtr batch = T2018UploadBatch::CreateFromOptions(Options());
        // Two uploads are registered, so the batch waits for two ends; the "one still running" row
        // ends only the first, and the batch stays in use.
        QList<TUploadPtr> uploads{NewUpload(), NewUpload()};
        for (const TUploadPtr& upload : uploads) {
            batch->RegisterUpload(upload);
        }
        // The status the batch would have while its uploads run, before any of them ends.
        batch->SetBatchStatus(TUploadBatchStatus::bsInUse);
        for (qsizetype n = 0; n < ends.size(); ++n) {
            const TUploadPtr& upload = uploads[n];
            // Set before `p_UploadFinished`, because that call reads the post result to tell a
            // full file whose answer failed from one that is fully done.
            upload->fvPostResult = ends[n] == 2 ? TUploadPostResult::urError : TUploadPostResult::urOk;
            // The flag is true for both full-send kinds, 1 and 2, and false only for a failed run.
            batch->p_UploadFinished(upload, ends[n] != 0);
            QVERIFY(!upload->fvUploadBatch());
            // Only an upload that ended with a success keeps the batch's identifier, so a later
            // start can tell it belongs to a batch that may still be committed.
            QCOMPARE(upload->fvLastInternalBatchGUID.Get().isEmpty(), ends[n] == 0);
            if (ends[n] == 2) {
                // Finishing the same problem file a second time must not add a second entry to
                // `ProblematicBatchIDList`.
                batch->p_UploadFinished(upload, true);
            }
        }
        QCOMPARE(int(batch->BatchStatus()), status);
        QCOMPARE(batch->IsDeadBatch(), dead);
        QCOMPARE(batch->ProblematicBatchIDList(), problems);
    }

    // Labels are rich text: names from the disk or the service stay text.
    void labels() {
        // The file name holds characters that have meaning in rich text, so it checks that the
        // label escapes them.
        const TUploadPtr upload = NewUpload(Options(), QStringLiteral("/home/alice/<b>&.txt"));
        TuUpload::GetBatchFor(upload);
        const TUploadBatchPtr simple = upload->fvUploadBatch();
        QCOMPARE(simple->BatchLabel(), QStringLiteral("&lt;b&gt;&amp;.txt"));
        QCOMPARE(simple->BatchStatusLabel(),
                 QStringLiteral("<FONT bgcolor=\"#FFFFFF\" color=\"#400000\" > New </FONT>"));
        QCOMPARE(simple->BatchDetailInfo(),
                 QStringLiteral("<FONT size=\"9\">Registered:</FONT> <B><FONT color=\"#400000\">1</FONT></B>"
                                "<FONT size=\"9\">, Uploaded: </FONT> <B><FONT color=\"#0000FF\">0</FONT></B>"
                                "<FONT size=\"9\">, Failed: </FONT><B><FONT color=\"#FF0000\">0</FONT></B>"));

        SetBatchMode(TUploadBatchModeEnum::ubmMultifileBatch);
        // A multi-file batch with no matching group in the group list has only the bare label.
        const TUploadBatchPtr multi = T2018UploadBatch::CreateFromOptions(Options());
        QCOMPARE(multi->BatchLabel(), QStringLiteral(" Batch "));
        // A group is matched by its batch parameters, and its number is shown as `GroupID` plus
        // one: 2 shows as "#3".
        auto group = std::make_shared<TUploadGroupInfo>();
        group->BatchParams = multi->BatchParams();
        group->GroupID = 2;
        GetUploadGroupList().append(group);
        QCOMPARE(multi->BatchLabel(), QStringLiteral(" Batch of group #3"));
        QCOMPARE(group->Grouplabel(), QStringLiteral("Group 3: alice, folder (main folder), Public"));

        QCOMPARE(StatusLabelHTML(int(TUploadBatchStatus::bsCommited)),
                 QStringLiteral("<FONT bgcolor=\"#2E8109\"  color=\"#FFFFFF\" > Committed </FONT>"));
        QCOMPARE(
            StatusLabelHTML(int(TUploadBatchStatus::bsCommitError)),
            QStringLiteral("<B><FONT bgcolor=\"#FF0000\" color=\"#FFFFFF\" > Commit failed </FONT></B>"));
        // A status value with no label gives an empty string.
        QCOMPARE(StatusLabelHTML(6), QString());
    }

    // The batch list file keeps the open batches of both modes, a simple
    // one with its first file (its label) and whether the user deleted it.
    // Texts beyond ASCII come back as written; a line break cannot travel
    // in an INI value and comes back as a blank.
    void batchListRoundTrip() {
        SetBatchMode(TUploadBatchModeEnum::ubmMultifileBatch);
        const QString folder = QStringLiteral("/Fotky/Léto ☀ 2026/žluťoučký kůň");
        const TUploadBatchPtr first = T2018UploadBatch::CreateFromOptions(
            Options(QStringLiteral("alice"), folder, VirtualItemVisibilityEnum::visformeonly));
        // After the round trip this one registration comes back as a counter of 1.
        first->RegisterUpload(
            NewUpload(Options(QStringLiteral("alice"), folder, VirtualItemVisibilityEnum::visformeonly)));
        // A committed batch is not written: four batches are listed but only sections [0] to [2]
        // appear in the file.
        const TUploadBatchPtr committed = T2018UploadBatch::CreateFromOptions(Options());
        committed->SetBatchStatus(TUploadBatchStatus::bsCommited);
        // "\r\n" turns into two blanks and "\n" into one, which gives "/one  two three".
        const TUploadBatchPtr broken = T2018UploadBatch::CreateFromOptions(
            Options(QStringLiteral("alice"), QStringLiteral("/one\r\ntwo\nthree")));
        broken->SetBatchStatus(TUploadBatchStatus::bsCommitReady);
        // Switched back before this creation so that the batch records the simple mode.
        SetBatchMode(TUploadBatchModeEnum::ubmSimple);
        const TUploadBatchPtr simple = T2018UploadBatch::CreateFromOptions(Options());
        simple->RegisterUpload(NewUpload());
        simple->SetBatchStatus(TUploadBatchStatus::bsCommitReady);
        simple->RequestDelete();
        // With the committed batch skipped, the loaded order is first, simple, broken, at indices
        // 0, 1 and 2.
        for (const TUploadBatchPtr& batch : {first, committed, simple, broken}) {
            GetUploadBatchList().append(batch);
        }
        TuUploadViews::UPW_BatchListViewSave();

        QFile file(BatchFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains(QStringLiteral("[2]")));
        QVERIFY(!text.contains(QStringLiteral("[3]")));
        QVERIFY(text.contains(QStringLiteral("folder=/one  two three")));

        GetUploadBatchList().clear();
        TuUploadViews::UPW_BatchListViewLoad();
        const QList<TUploadBatchPtr>& loaded = GetUploadBatchList();
        QCOMPARE(loaded.size(), 3);
        QCOMPARE(loaded[0]->InternalBatchGUID(), first->InternalBatchGUID());
        QCOMPARE(loaded[0]->BatchParams().FTargetFolder, folder);
        QCOMPARE(loaded[0]->BatchParams().FTargetVisibility, VirtualItemVisibilityEnum::visformeonly);
        QCOMPARE(loaded[0]->BatchStatus(), TUploadBatchStatus::bsNew);
        QCOMPARE(loaded[0]->CreatedForBatchMode(), TUploadBatchModeEnum::ubmMultifileBatch);
        QCOMPARE(loaded[0]->InternalRegisteredCounter(), 1);
        // Compared in whole seconds, so the stored time only has to keep second precision.
        QCOMPARE(loaded[0]->TimeCreated().toSecsSinceEpoch(), first->TimeCreated().toSecsSinceEpoch());
        QVERIFY(!loaded[0]->DeleteRequested());
        QCOMPARE(loaded[1]->CreatedForBatchMode(), TUploadBatchModeEnum::ubmSimple);
        QCOMPARE(loaded[1]->BatchStatus(), TUploadBatchStatus::bsCommitReady);
        // The label comes from the stored first file, with its directory removed.
        QCOMPARE(loaded[1]->BatchLabel(), QStringLiteral("a.txt"));
        QVERIFY(loaded[1]->DeleteRequested());
        // No confirmation was sent for this batch, so a requested delete does not make it one that
        // may have been applied.
        QVERIFY(!loaded[1]->ConfirmMayHaveApplied());
        QCOMPARE(loaded[2]->BatchParams().FTargetFolder, QStringLiteral("/one  two three"));
        QCOMPARE(loaded[2]->BatchStatus(), TUploadBatchStatus::bsCommitReady);
    }

    // What is known of a batch's confirmation comes back: one that may have
    // been applied is asked again as a commit without an answer.  A list of
    // the versions that kept only "commitunanswered" reads that as a
    // confirmation that may have been applied.
    void batchListConfirmation_data() {
        // `keys` is appended to a minimal batch entry written by hand, so each row varies only the
        // confirmation keys.
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("mayHaveApplied");
        QTest::newRow("ready") << QByteArray("status=2\nconfirmsent=0\n")
                               << int(TUploadBatchStatus::bsCommitReady) << false;
        // The same stored status as the "ready" row, but with "confirmsent=1" the batch loads as a
        // failed commit that may have been applied.
        QTest::newRow("committing, confirmation sent")
            << QByteArray("status=2\nconfirmsent=1\n") << int(TUploadBatchStatus::bsCommitError) << true;
        // An unanswered commit that was marked as sent before its confirmation loads as failed but
        // not applied.
        QTest::newRow("unanswered before the confirmation")
            << QByteArray("status=5\ncommitunanswered=1\nconfirmsent=0\n")
            << int(TUploadBatchStatus::bsCommitError) << false;
        // Without any "confirmsent" key, an unanswered commit is read as possibly applied.
        QTest::newRow("unanswered, earlier list")
            << QByteArray("status=5\ncommitunanswered=1\n") << int(TUploadBatchStatus::bsCommitError) << true;
    }
    void batchListConfirmation() {
        QFETCH(QByteArray, keys);
        QFETCH(int, status);
        QFETCH(bool, mayHaveApplied);
        QFile file(BatchFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[0]\nbatchid=b1\nforbmode=0\naccount=alice\nregistered=1\nsuccess=1\n" + keys);
        file.close();
        TuUploadViews::UPW_BatchListViewLoad();
        QCOMPARE(GetUploadBatchList().size(), 1);
        const TUploadBatchPtr batch = GetUploadBatchList().first();
        QCOMPARE(int(batch->BatchStatus()), status);
        QCOMPARE(batch->ConfirmMayHaveApplied(), mayHaveApplied);
        // The unanswered flag is set exactly for the rows that load as a failed commit.
        QCOMPARE(batch->CommitUnanswered(), status == int(TUploadBatchStatus::bsCommitError));
        // Saving and loading again shows that the flag survives a second round trip, so the writer
        // stores it explicitly rather than only passing on what it read.
        TuUploadViews::UPW_BatchListViewSave();
        GetUploadBatchList().clear();
        TuUploadViews::UPW_BatchListViewLoad();
        QCOMPARE(GetUploadBatchList().size(), 1);
        QCOMPARE(GetUploadBatchList().first()->ConfirmMayHaveApplied(), mayHaveApplied);
    }

    // Values outside their ranges read as the defaults; a batch of an account
    // that is no longer in the accounts store is left out.
    void batchListDefaults() {
        // Out-of-range privacy falls back to this setting, so it is set to a value other than the
        // restored default to make the fallback visible.
        GetSettings()->SetUploadDefaultVisibility(VirtualItemVisibilityEnum::visvialink);
        QFile file(BatchFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Entry [0] has status, mode and privacy all out of range and no creation time; entry [1]
        // names an account that does not exist; entry [2] is valid.
        file.write("[0]\nbatchid=b1\nstatus=9\nforbmode=4\nprivacy=7\naccount=alice\nregistered=3\n"
                   "[1]\nbatchid=b2\nstatus=2\nforbmode=1\nprivacy=1\naccount=removed\n"
                   "[2]\nbatchid=b3\nstatus=1\nforbmode=1\nprivacy=2\naccount=alice\n");
        file.close();
        TuUploadViews::UPW_BatchListViewLoad();
        const QList<TUploadBatchPtr>& loaded = GetUploadBatchList();
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded[0]->BatchID(), QStringLiteral("b1"));
        QCOMPARE(loaded[0]->BatchStatus(), TUploadBatchStatus::bsNew);
        QCOMPARE(loaded[0]->CreatedForBatchMode(), TUploadBatchModeEnum::ubmSimple);
        QCOMPARE(loaded[0]->BatchParams().FTargetVisibility, VirtualItemVisibilityEnum::visvialink);
        QCOMPARE(loaded[0]->InternalRegisteredCounter(), 3);
        // A missing creation time still gives a valid time on load.
        QVERIFY(loaded[0]->TimeCreated().isValid());
        QCOMPARE(loaded[1]->BatchID(), QStringLiteral("b3"));
        QCOMPARE(loaded[1]->BatchParams().FTargetVisibility, VirtualItemVisibilityEnum::visformeonly);
        // Restored so that later slots see the public default again.
        GetSettings()->SetUploadDefaultVisibility(VirtualItemVisibilityEnum::vispublic);
    }
};

QTEST_MAIN(TestUploadBatches)
#include "tst_UploadBatches.moc"
