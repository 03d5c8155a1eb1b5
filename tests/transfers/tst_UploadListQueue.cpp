#include "UploadListTestSupport.h"
#include "uShared.Format.h"
#include "uThreadEx.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

// The upload queue, starting and stopping uploads and batches, and the
// models the upload frame draws.
class TestUploadListQueue : public QObject {
    Q_OBJECT

    TUploadListFixture F;

    // Rows for the files, added to the list and the view; an empty name is a
    // file that does not exist.
    QList<TUploadPtr> AddUploads(const QStringList& aNames,
                                 const QString& aAccount = QStringLiteral("alice")) {
        QList<TUploadPtr> uploads;
        for (const QString& name : aNames) {
            const QString path =
                name.startsWith(QLatin1Char('-')) ? QStringLiteral("/nonexistent/") + name : F.MakeFile(name);
            const TUploadPtr upload = TUploadListFixture::NewUpload(path, aAccount);
            TuUploadViews::UPW_AddItemToUploadView(upload);
            uploads.append(upload);
        }
        TuUploadViews::UPW_UpdateListGroups();
        return uploads;
    }
    static QList<int> RowsOf(const QList<TUploadPtr>& aUploads) {
        QList<int> rows;
        for (const TUploadPtr& upload : aUploads) {
            rows.append(TuUploadViews::Model()->RowOf(upload.get()));
        }
        return rows;
    }

private slots:
    void initTestCase() { QVERIFY(F.Start({QStringLiteral("alice"), QStringLiteral("bob")})); }
    void cleanupTestCase() {
        // A list save that an upload's end started is joined, not left running.
        TWorkerRegistry::StopAndJoinAll();
        F.Stop();
    }
    void init() { F.Reset(); }

    // From the top: finished uploads and missing files are passed over; when
    // the queue's run ends the next startable upload below it starts, until
    // none is left.
    void queueFromTop() {
        const QList<TUploadPtr> u = AddUploads({"a", "b", "c", "-gone", "e"});
        u[0]->fvStatus = TUploadStatus::usFull;
        u[1]->fvStatus = TUploadStatus::usCommited;
        TuUploadViews::UPW_PrepareForQueueUpload(false);
        QCOMPARE(F.Started, (QList<TUploadPtr>{u[2]}));
        QCOMPARE(UploadQueuePointer(), u[2]);
        QTRY_COMPARE_WITH_TIMEOUT(F.Started.size(), 2, 5000);
        QCOMPARE(F.Started[1], u[4]);
        QTRY_VERIFY_WITH_TIMEOUT(!u[4]->fvUploadRunning.load(), 5000);
        QVERIFY(!UploadQueuePointer());
        QCOMPARE(F.Started.size(), 2);
        // The missing file was not started and logged nothing: the queue
        // only looks at files that exist.
        QCOMPARE(u[3]->Terminal().LineCount(), 0);
    }

    // From here: only the selected row, when it can start.
    void queueFromHere_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("started");
        QTest::newRow("startable") << 1 << 1;
        QTest::newRow("finished") << 0 << -1;
        QTest::newRow("file missing") << 2 << -1;
        QTest::newRow("no row") << -1 << -1;
    }
    void queueFromHere() {
        QFETCH(int, row);
        QFETCH(int, started);
        F.KeepRunsGoing = true;
        const QList<TUploadPtr> u = AddUploads({"a", "b", "-gone"});
        u[0]->fvStatus = TUploadStatus::usFull;
        TuUploadViews::UPW_PrepareForQueueUpload(true, row);
        if (started < 0) {
            QVERIFY(F.Started.isEmpty());
            QVERIFY(!UploadQueuePointer());
        } else {
            QCOMPARE(F.Started, (QList<TUploadPtr>{u[started]}));
            QCOMPARE(UploadQueuePointer(), u[started]);
            // The row shows the queue's image at once.
            QCOMPARE(TuUploadViews::Model()->IconIndex(started), 5);
        }
    }

    // In the multi-file mode the queue goes group by group in the order the
    // groups were made, whatever the order of the rows.
    void queueByGroups() {
        TUploadListFixture::SetBatchMode(TUploadBatchModeEnum::ubmMultifileBatch);
        F.KeepRunsGoing = true;
        const TUploadPtr alice1 = AddUploads({"a1"})[0];
        const TUploadPtr bob1 = AddUploads({"b1"}, QStringLiteral("bob"))[0];
        const TUploadPtr alice2 = AddUploads({"a2"})[0];
        QCOMPARE(TuUploadViews::Model()->GroupId(0), 0);
        QCOMPARE(TuUploadViews::Model()->GroupId(1), 1);
        QCOMPARE(TuUploadViews::Model()->GroupId(2), 0);
        QCOMPARE(TuUploadViews::Model()->GroupHeader(1), GetUploadGroupList()[1]->Grouplabel());
        QVERIFY(TuUploadViews::Model()->GroupHeader(1).contains(QStringLiteral("bob")));

        TuUploadViews::UPW_PrepareForQueueUpload(false);
        QCOMPARE(UploadQueuePointer(), alice1);
        TUploadListFixture::EndRun(alice1);
        QCOMPARE(UploadQueuePointer(), alice2);
        TUploadListFixture::EndRun(alice2);
        QCOMPARE(UploadQueuePointer(), bob1);
        QCOMPARE(F.Started, (QList<TUploadPtr>{alice1, alice2, bob1}));
        // Both alice files went into one batch.
        QCOMPARE(GetUploadBatchList().size(), 2);
    }

    // The queue's upload erased: the pointer goes with it, also when the
    // record is removed at the end of its run while the program closes, and
    // a later run end does not revive the queue.
    void eraseQueueUpload_data() {
        QTest::addColumn<bool>("closing");
        QTest::newRow("running") << false;
        QTest::newRow("closing") << true;
    }
    void eraseQueueUpload() {
        QFETCH(bool, closing);
        F.KeepRunsGoing = true;
        GetSettings()->SetRemoveFinishedUploads(true);
        const QList<TUploadPtr> u = AddUploads({"a", "b"});
        TuUploadViews::UPW_PrepareForQueueUpload(false);
        QCOMPARE(UploadQueuePointer(), u[0]);
        AppClosing = closing;
        TUploadListFixture::EndRun(u[0]);
        AppClosing = false;
        QCOMPARE(GetUploadList().IndexOf(u[0]), -1);
        QCOMPARE(TuUploadViews::Model()->RowOf(u[0].get()), -1);
        if (closing) {
            // No new run while closing, and no pointer to a freed record.
            QVERIFY(!UploadQueuePointer());
            QCOMPARE(F.Started.size(), 1);
        } else {
            QCOMPARE(UploadQueuePointer(), u[1]);
            TuUploadViews::UPW_EraseUpload(u[1]);
            QVERIFY(!UploadQueuePointer());
            TUploadListFixture::EndRun(u[1]);
            QVERIFY(!UploadQueuePointer());
            QCOMPARE(F.Started.size(), 2);
        }
    }

    // Stopping asks text 64 only when something runs; No stops nothing.
    void stopAll_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("unconditional");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("stops");
        QTest::newRow("nothing runs") << false << true << false << 0 << 0;
        QTest::newRow("yes") << true << true << false << 1 << 2;
        QTest::newRow("no") << true << false << false << 1 << 0;
        QTest::newRow("unconditional") << true << false << true << 0 << 2;
    }
    void stopAll() {
        QFETCH(bool, running);
        QFETCH(bool, answer);
        QFETCH(bool, unconditional);
        QFETCH(int, questions);
        QFETCH(int, stops);
        F.KeepRunsGoing = true;
        F.Answer = answer;
        const QList<TUploadPtr> u = AddUploads({"a", "b", "c"});
        if (running) {
            TuUploadViews::UPW_PrepareForQueueUpload(false);
            TuUploadViews::UPW_UploadSelectedItems({1});
        }
        TuUpload::UP_StopAllUploads(unconditional);
        QCOMPARE(F.Questions.size(), questions);
        if (questions > 0) {
            QCOMPARE(F.Questions[0], QStringLiteral("Stop the uploads?"));
        }
        QCOMPARE(F.StopRequests, stops);
        QCOMPARE(!UploadQueuePointer(), !running || stops > 0);
        QCOMPARE(u[0]->fvWantUpload.load(), running && stops == 0);
    }

    // The queue alone, or everything but the queue.
    void stopQueueOrOthers() {
        F.KeepRunsGoing = true;
        const QList<TUploadPtr> u = AddUploads({"a", "b", "c"});
        TuUpload::UP_StopUploadsNOTQueue();
        TuUpload::UP_StopUploadQueue();
        QVERIFY(F.Questions.isEmpty());

        TuUploadViews::UPW_PrepareForQueueUpload(false);
        TuUpload::UP_StopUploadsNOTQueue();
        QVERIFY(F.Questions.isEmpty());
        TuUploadViews::UPW_UploadSelectedItems({1, 2});
        QCOMPARE(TuUpload::UP_RunningUploadsCount(0), 3);
        QCOMPARE(TuUpload::UP_RunningUploadsCount(2), 2);
        TuUpload::UP_StopUploadsNOTQueue();
        QCOMPARE(F.StopRequests, 2);
        QVERIFY(u[0]->fvWantUpload.load() && !u[1]->fvWantUpload.load() && !u[2]->fvWantUpload.load());
        QCOMPARE(UploadQueuePointer(), u[0]);
        TuUpload::UP_StopUploadQueue();
        QCOMPARE(F.StopRequests, 3);
        QVERIFY(!UploadQueuePointer());
        QCOMPARE(F.Questions.size(), 2);
    }

    // Starting: a missing file writes text 190 into the log; a running
    // upload is left as it is; one whose thread cannot be made does not keep
    // the others back.
    void startSelected() {
        F.KeepRunsGoing = true;
        const QList<TUploadPtr> u = AddUploads({"-gone", "b", "c"});
        TuUploadViews::UPW_UploadSelectedItems({0, 1});
        QCOMPARE(F.Started, (QList<TUploadPtr>{u[1]}));
        QCOMPARE(u[0]->Terminal().LineCount(), 1);
        u[1]->upTransferInfo.utiTotalTransferred = 500;
        TuUploadViews::UPW_UploadSelectedItems({1});
        QCOMPARE(F.Started.size(), 1);
        QCOMPARE(u[1]->upTransferInfo.utiTotalTransferred.load(), 500);

        // A thread that cannot be made for one upload.
        const TUploadPtr d = AddUploads({"d"})[0];
        const auto start = UploadHooks().StartUploadThread;
        UploadHooks().StartUploadThread = [&](const TUploadPtr& upload) -> TUploadThread* {
            if (upload == u[2]) {
                throw Exception(QStringLiteral("no thread"));
            }
            return start(upload);
        };
        TuUploadViews::UPW_UploadSelectedItems({2, 3});
        QCOMPARE(F.Started, (QList<TUploadPtr>{u[1], d}));
        QVERIFY(TuUpload::gCanChangeUploadPropsListItemPredicate(0));
        QVERIFY(!TuUpload::gCanChangeUploadPropsListItemPredicate(1));
        QVERIFY(!TuUpload::gCanChangeUploadPropsListItemPredicate(7));
    }

    // Deleting batches that are all committed or dead asks nothing; their
    // uploads that waited for a commit are new again.  Deleting an open
    // batch asks, and No keeps it.
    void deleteBatches() {
        TUploadListFixture::SetBatchMode(TUploadBatchModeEnum::ubmMultifileBatch);
        const QList<TUploadPtr> u = AddUploads({"a", "b"});
        for (const TUploadPtr& upload : u) {
            TuUpload::GetBatchFor(upload);
            upload->SetUploadBatch(nullptr);
            upload->fvStatus = TUploadStatus::usFull;
        }
        TuUploadViews::UPW_RepaintupProgressBars();
        QCOMPARE(TuUploadViews::Model()->CellText(0, TUploadListModel::colState), StatusLabelHTML(2));
        const TUploadBatchPtr batch = GetUploadBatchList()[0];
        QCOMPARE(TuUploadViews::BatchModel()->rowCount(), 1);

        F.Answer = false;
        TuUploadViews::UPW_StopBatches(false, true);
        QCOMPARE(F.Questions, QStringList{QStringLiteral("Delete all batches?")});
        QCOMPARE(GetUploadBatchList().size(), 1);

        batch->SetBatchStatus(TUploadBatchStatus::bsCommited);
        TuUploadViews::UPW_StopBatches(true, true, {0});
        QCOMPARE(F.Questions.size(), 1);
        QVERIFY(GetUploadBatchList().isEmpty());
        QCOMPARE(TuUploadViews::BatchModel()->rowCount(), 0);
        for (const TUploadPtr& upload : u) {
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usNew);
            QVERIFY(upload->fvLastInternalBatchGUID.Get().isEmpty());
        }
        QVERIFY(TuUploadViews::Model()->CellText(0, TUploadListModel::colState).isEmpty());
    }

    // Stopping a batch stops its running uploads only.
    void stopBatch() {
        F.KeepRunsGoing = true;
        const QList<TUploadPtr> u = AddUploads({"a", "b"});
        TuUploadViews::UPW_UploadSelectedItems({0, 1});
        QCOMPARE(GetUploadBatchList().size(), 2);
        QVERIFY(TuUploadViews::UPW_RunningBatchExists(true, {1}));
        QVERIFY(TuUploadViews::UPW_BatchInStatusExists({TUploadBatchStatus::bsNew}, false));
        QVERIFY(!TuUploadViews::UPW_BatchInStatusExists({TUploadBatchStatus::bsCommitting}, false));
        TuUploadViews::UPW_StopBatches(true, false, {1});
        QCOMPARE(F.Questions, QStringList{QStringLiteral("Stop the uploads of the selected batches?")});
        QVERIFY(u[0]->fvWantUpload.load());
        QVERIFY(!u[1]->fvWantUpload.load());
        QCOMPARE(F.StopRequests, 1);
    }

    // The rows: escaped texts, the anchor, the state cell by status and the
    // progress bar; QAbstractItemModelTester watches every change.
    void rows() {
        QAbstractItemModelTester tester(TuUploadViews::Model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const TUploadPtr upload = AddUploads({"<b>&x.txt"})[0];
        upload->upFileInfo.ufiServerURL.Set(QStringLiteral("https://kavrin.example/f/a b\"<x>/doc.txt"));
        TUploadOptionsRecord options = upload->upOptions();
        options.uoptTargetFolder = QStringLiteral("/<i>");
        upload->SetUpOptions(options);
        TuUploadViews::UPW_WriteUploadItem(upload);
        const TUploadListModel* model = TuUploadViews::Model();
        const QString file = model->CellText(0, TUploadListModel::colFile);
        QVERIFY(file.startsWith(QStringLiteral("<b>&lt;b&gt;&amp;x.txt</b> (")));
        QVERIFY(model->CellText(0, TUploadListModel::colAccount).contains(QStringLiteral("&lt;i&gt;")));
        const QString link = model->CellText(0, TUploadListModel::colServerURL);
        QVERIFY(link.startsWith(
            QStringLiteral("<a href=\"https://kavrin.example/f/a%20b%22%3Cx%3E/doc.txt\">doc.txt</a>")));
        QCOMPARE(model->CellText(0, TUploadListModel::colAdded), QStringLiteral("13.12.2026 09:05"));
        QCOMPARE(model->CellText(0, TUploadListModel::colSize), s_FormatSize(1000, 1000));
        QVERIFY(model->CellText(0, TUploadListModel::colSent).isEmpty());
        QCOMPARE(model->IconIndex(0), 1);
        QCOMPARE(model->Progress(0), -1);

        upload->upFileInfo.ufiTimeAdded.Set(QTime(0, 0));
        upload->upTransferInfo.utiTotalToTransfer = 1000;
        upload->upTransferInfo.utiTotalTransferred = 400;
        TuUploadViews::UPW_WriteUploadItem(upload);
        QCOMPARE(model->CellText(0, TUploadListModel::colAdded), QStringLiteral("13.12.2026"));
        QCOMPARE(model->CellText(0, TUploadListModel::colSent), s_FormatSize(400, 1000));
        QCOMPARE(model->Progress(0), 40);
        QCOMPARE(
            model->data(model->index(0, TUploadListModel::colState), TUploadListModel::ProgressRole).toInt(),
            40);

        upload->fvStatus = TUploadStatus::usCommited;
        TuUploadViews::UPW_RepaintupProgressBars();
        QCOMPARE(model->CellText(0, TUploadListModel::colState), StatusLabelHTML(4));
        QCOMPARE(model->Progress(0), -1);
        upload->fvUploadCommitError = true;
        TuUploadViews::UPW_RepaintupProgressBars();
        QCOMPARE(model->CellText(0, TUploadListModel::colState), StatusLabelHTML(5));

        QVERIFY(!TuUploadViews::GetListedUpload(-1));
        QVERIFY(!TuUploadViews::GetListedUpload(model->rowCount()));
        QCOMPARE(model->headerData(TUploadListModel::colSent, Qt::Horizontal).toString(),
                 QStringLiteral("Sent"));
    }

    // The timer's refresh tells the view only of the rows that changed.
    void refreshOnlyChangedRows() {
        F.KeepRunsGoing = true;
        const QList<TUploadPtr> u = AddUploads({"a", "b", "c"});
        TuUploadViews::UPW_UploadSelectedItems({0, 2});
        TuUploadViews::UPW_WriteUpURLViewProgress();
        QSignalSpy spy(TuUploadViews::Model(), &QAbstractItemModel::dataChanged);
        TuUploadViews::UPW_WriteUpURLViewProgress();
        TuUploadViews::UPW_RepaintupProgressBars();
        QCOMPARE(spy.count(), 0);
        u[2]->upTransferInfo.utiTotalToTransfer = 1000;
        u[2]->upTransferInfo.utiTotalTransferred = 250;
        TuUploadViews::UPW_WriteUpURLViewProgress();
        QVERIFY(spy.count() > 0);
        for (const QList<QVariant>& change : spy) {
            QCOMPARE(change[0].toModelIndex().row(), 2);
        }

        QSignalSpy batchSpy(TuUploadViews::BatchModel(), &QAbstractItemModel::dataChanged);
        TuUploadViews::UPW_WriteBatchViewProgress();
        QCOMPARE(batchSpy.count(), 0);
        TUploadListFixture::EndRun(u[0]);
        TuUploadViews::UPW_WriteBatchViewProgress();
        QCOMPARE(batchSpy.count(), 1);
        QCOMPARE(batchSpy[0][0].toModelIndex().row(), 0);
    }

    // The batch rows: status label, label and counters.
    void batchRows() {
        QAbstractItemModelTester tester(TuUploadViews::BatchModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        F.KeepRunsGoing = true;
        AddUploads({"<a>.txt"});
        TuUploadViews::UPW_UploadSelectedItems({0});
        const TUploadBatchPtr batch = GetUploadBatchList()[0];
        const TUploadBatchListModel* model = TuUploadViews::BatchModel();
        QCOMPARE(model->CellText(0, TUploadBatchListModel::colStatus), batch->BatchStatusLabel());
        QCOMPARE(model->CellText(0, TUploadBatchListModel::colLabel), QStringLiteral("&lt;a&gt;.txt"));
        QCOMPARE(model->CellText(0, TUploadBatchListModel::colDetail), batch->BatchDetailInfo());
    }

    // Sorting by a column and kind, and the header's arrow.
    void sortByColumn() {
        const QList<TUploadPtr> u = AddUploads({"b", "c", "a"});
        QAbstractItemModelTester tester(TuUploadViews::Model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        GetSettings()->SetUpViewSort({TUploadListModel::colFile, QStringLiteral("UP")});
        TuUploadViews::UPW_UpViewSort();
        QCOMPARE(TuUploadViews::Model()->Uploads(), (QList<TUploadPtr>{u[2], u[0], u[1]}));
        QCOMPARE(
            TuUploadViews::Model()
                ->headerData(TUploadListModel::colFile, Qt::Horizontal, TUploadListModel::HeaderImageRole)
                .toInt(),
            10);
        GetSettings()->SetUpViewSort({TUploadListModel::colFile, QStringLiteral("DOWN")});
        TuUploadViews::UPW_UpViewSort();
        QCOMPARE(TuUploadViews::Model()->Uploads(), (QList<TUploadPtr>{u[1], u[0], u[2]}));
        TuUploadViews::UPW_ShowUpSortIcons(true);
        QCOMPARE(GetSettings()->UpViewSort().Column, -1);
    }

    // Sorting by the status image puts the queue pointer apart: first for
    // "DOWN", last for "UP"; the other rows keep their order.
    void sortByQueuePointer_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("down") << "DOWN" << QList<int>{1, 0, 2};
        QTest::newRow("up") << "UP" << QList<int>{0, 2, 1};
    }
    void sortByQueuePointer() {
        QFETCH(QString, kind);
        QFETCH(QList<int>, order);
        F.KeepRunsGoing = true;
        const QList<TUploadPtr> u = AddUploads({"a", "b", "c"});
        TuUploadViews::UPW_PrepareForQueueUpload(true, 1);
        QCOMPARE(UploadQueuePointer(), u[1]);
        GetSettings()->SetUpViewSort({TUploadListModel::colImage, kind});
        TuUploadViews::UPW_UpViewSort();
        QList<TUploadPtr> expected;
        for (const int i : order) {
            expected.append(u[i]);
        }
        QCOMPARE(TuUploadViews::Model()->Uploads(), expected);
    }

    // A click that leaves no row selected selects the one chosen last.
    void clicks() {
        AddUploads({"a", "b"});
        int redraws = 0;
        UploadHooks().SelectionViewsChanged = [&] { ++redraws; };
        QCOMPARE(TuUploadViews::UPW_UploadURLViewDoOnClick(-1), -1);
        QCOMPARE(TuUploadViews::UPW_UploadURLViewDoOnClick(1), 1);
        QCOMPARE(TuUploadViews::UPW_UploadURLViewDoOnClick(-1), 1);
        QCOMPARE(redraws, 3);
        TuUploadViews::UPW_UploadURLViewDoOnDblClick(5);
        QCOMPARE(F.Analytics,
                 (QList<std::pair<QString, qint64>>{{QStringLiteral("Dblclick on upload"), -1}}));
        QVERIFY(!TuUpload::UP_FinishedUploadExists());
        TuUploadViews::GetListedUpload(0)->fvStatus = TUploadStatus::usFull;
        QVERIFY(TuUpload::UP_FinishedUploadExists());
    }
};

QTEST_MAIN(TestUploadListQueue)
#include "tst_UploadListQueue.moc"
