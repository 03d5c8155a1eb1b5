// The upload page's "Delete batches" over the emulated service, driven as a
// user drives it: uploads started by key, the batch selected in the batch
// view, the command and its question answered.  Uploaded files that were
// not committed are new again, and uploading them again posts them anew
// into a new batch.
#include "DialogTestSupport.h"
#include "TestSupport.h"
#include "UploadBatchPageTestSupport.h"
#include "WidgetTestSupport.h"
#include "fUploadList.h"
#include "uListViewHelper.h"
#include "uSettings.Folders.h"
#include "uShared.Messages.h"
#include "uUpload.ListFile.h"
#include "uUpload.Views.h"

#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

class TestUploadBatchDelete : public QObject {
    Q_OBJECT

    TSeededService FService;
    QTemporaryDir FDir;
    std::unique_ptr<QTabWidget> FTabs;
    TUpListViewFrame* FFrame = nullptr;

    TEmulator& Emu() { return FService.Emu(); }
    TAdvListView* View() const { return FFrame->UP_URLView; }
    static TUploadListModel* Model() { return TuUploadViews::Model(); }

    // An upload of alice's into "/Photos", reachable by its link, as the
    // add-upload dialog lists it.
    TUploadPtr Add(const QString& aName) {
        return AddPageUpload(WriteUploadFile(FDir, aName, 5000), QStringLiteral("/Photos"),
                             VirtualItemVisibilityEnum::visvialink);
    }
    // Both uploads selected and started with F5; waits for their ends.
    void UploadByKey(const QList<TUploadPtr>& aUploads) {
        // The page's window is the active one again after a question.
        QApplication::setActiveWindow(FTabs.get());
        QVERIFY(QTest::qWaitForWindowActive(FTabs.get()));
        View()->setFocus();
        ClickListRow(View(), View()->ViewRow(Model()->RowOf(aUploads[0].get())));
        ClickListRow(View(), View()->ViewRow(Model()->RowOf(aUploads[1].get())), Qt::ControlModifier);
        QTRY_COMPARE(View()->SelectedSourceRows().size(), 2);
        QTRY_VERIFY(FFrame->aStart->isEnabled());
        QTest::keyClick(View(), Qt::Key_F5);
        for (const TUploadPtr& upload : aUploads) {
            QTRY_VERIFY_WITH_TIMEOUT(
                !upload->fvUploadRunning.load() && upload->fvStatus.load() == TUploadStatus::usFull, 60000);
            QVERIFY(!upload->upFileInfo.ufiServerURL.Get().isEmpty());
        }
    }
    void SelectOnlyBatchRow() {
        TAdvListView* batches = FFrame->UP_BatchListView;
        QTRY_COMPARE(batches->RowCount(), 1);
        ClickListRow(batches, 0);
        QTRY_VERIFY(FFrame->btnDeleteSelected->isEnabled());
    }
    QStringList StoredStatuses() const {
        QStringList statuses;
        const QList<TUploadPtr> stored = TUploadListFile::Read(
            FileBytes(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("uploads.dat"))));
        for (const TUploadPtr& upload : stored) {
            statuses.append(QString::number(static_cast<int>(upload->fvStatus.load())) +
                            upload->fvLastInternalBatchGUID.Get());
        }
        return statuses;
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        QVERIFY(StartUploadService(FService));
        InstallUploadThreadHooks();
    }
    void cleanupTestCase() { FService.Stop(); }
    void init() {
        FService.Reset();
        QVERIFY(ClearUploadsForBatchMode());
        FTabs = std::make_unique<QTabWidget>();
        FFrame = AddUploadPage(*FTabs);
        // As the main window joins the page to the engine.
        UploadHooks().AskYesNo = [](const QString& text) { return s_ShowQuestion(text) == 6; };
        QVERIFY(ShowActive(*FTabs, QSize(1200, 600)));
        View()->setFocus();
    }
    void cleanup() { QVERIFY(EndUploadPage(FTabs)); }

    // The user deletes a batch whose files were uploaded, ready to commit
    // or after the service refused its commit: the files are new again, on
    // disk too, and F5 uploads them anew into a new batch.
    void deletedBatchUploadsAnew_data() {
        QTest::addColumn<bool>("commitRefused");
        QTest::newRow("ready to commit") << false;
        QTest::newRow("commit refused") << true;
    }
    void deletedBatchUploadsAnew() {
        QFETCH(bool, commitRefused);
        const QList<TUploadPtr> uploads{Add(QStringLiteral("again-1.jpg")),
                                        Add(QStringLiteral("again-2.jpg"))};
        UploadByKey(uploads);
        QCOMPARE(GetUploadBatchList().size(), 1);
        const TUploadBatchPtr first = GetUploadBatchList().first();
        QCOMPARE(first->BatchStatus(), TUploadBatchStatus::bsCommitReady);
        const QString firstSlug = first->BatchID();

        SelectOnlyBatchRow();
        if (commitRefused) {
            Emu().SetFault("/v5/upload-batch/private/*", {{"method", "PATCH"}, {"status", 500}});
            QTRY_VERIFY(FFrame->btnCommitSelected->isEnabled());
            QTest::mouseClick(FFrame->btnCommitSelected, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!first->CommitThreadIsRunning(), 30000);
            QCOMPARE(first->BatchStatus(), TUploadBatchStatus::bsCommitError);
            for (const TUploadPtr& upload : uploads) {
                QVERIFY(upload->fvUploadCommitError.load());
            }
            Emu().ClearFaults();
        }

        // Only a batch still open asks first.
        TModalDriver driver;
        QString asked;
        if (!commitRefused) {
            driver.Then([&asked](QWidget* box) {
                asked = BoxMessage(box);
                ClickChild(box, "btnOK");
            });
        }
        QTest::mouseClick(FFrame->btnDeleteSelected, Qt::LeftButton);
        QTRY_COMPARE(driver.Pending(), 0);
        QCOMPARE(driver.Unexpected(), 0);
        if (!commitRefused) {
            QCOMPARE(asked, s_LangText(593));
        }
        QVERIFY(GetUploadBatchList().isEmpty());
        QCOMPARE(FFrame->UP_BatchListView->RowCount(), 0);
        for (const TUploadPtr& upload : uploads) {
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usNew);
            QVERIFY(upload->fvLastInternalBatchGUID.Get().isEmpty());
            QVERIFY(!upload->fvUploadCommitError.load());
            QVERIFY(TuUpload::gCanStartQueueUploadClassPredicate(upload));
            const int row = Model()->RowOf(upload.get());
            QVERIFY(Model()->CellText(row, TUploadListModel::colState).isEmpty());
            QVERIFY(Model()->CellText(row, TUploadListModel::colSent).isEmpty());
        }
        QTRY_COMPARE(StoredStatuses(), (QStringList{QStringLiteral("0"), QStringLiteral("0")}));

        Emu().ClearJournal();
        UploadByKey(uploads);
        QCOMPARE(JournalRequests(Emu(), "POST", "/upload/").size(), 2);
        QCOMPARE(GetUploadBatchList().size(), 1);
        const TUploadBatchPtr again = GetUploadBatchList().first();
        QCOMPARE(again->BatchStatus(), TUploadBatchStatus::bsCommitReady);
        QVERIFY(again->BatchID() != firstSlug);
        for (const TUploadPtr& upload : uploads) {
            QCOMPARE(upload->fvLastInternalBatchGUID.Get(), again->InternalBatchGUID());
        }
    }
};

QTEST_MAIN(TestUploadBatchDelete)
#include "tst_UploadBatchDelete.moc"
