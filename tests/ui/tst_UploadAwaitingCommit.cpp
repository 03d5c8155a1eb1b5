// Uploads whose batch may still confirm them, on the upload page over the
// emulated service, driven as a user drives it: rows clicked and selected
// with Ctrl+A, F5, the row menu's "Change account" and the chooser it opens,
// the batch commands.  Such an upload is neither started anew nor given
// another account (its new batch would confirm a second copy); the rows
// selected with it that can start do start; each left one says why in its
// log.  Whatever the user did, the service holds one confirmed copy of each
// file once every batch is committed.
#include "DialogTestSupport.h"
#include "TestSupport.h"
#include "UploadBatchPageTestSupport.h"
#include "WidgetTestSupport.h"
#include "fUploadList.h"
#include "uUpload.Views.h"

#include <QComboBox>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

class TestUploadAwaitingCommit : public QObject {
    Q_OBJECT

    TSeededService FService;
    QTemporaryDir FDir;
    std::unique_ptr<QTabWidget> FTabs;
    TUpListViewFrame* FFrame = nullptr;
    int FFileNumber = 0;

    TEmulator& Emu() { return FService.Emu(); }
    TAdvListView* View() const { return FFrame->UP_URLView; }
    static TUploadListModel* Model() { return TuUploadViews::Model(); }
    int Posts() { return static_cast<int>(JournalRequests(Emu(), "POST", "/upload/").size()); }
    QList<QJsonObject> Confirmations() {
        return JournalRequests(Emu(), "PATCH", "/v5/upload-batch/private/");
    }

    // A file of alice's for her root; its name is new to the service.
    TUploadPtr Add(const QString& aName) {
        return AddPageUpload(
            WriteUploadFile(FDir, QStringLiteral("%1-%2").arg(++FFileNumber).arg(aName), 3000));
    }
    void ClickUpload(const TUploadPtr& aUpload, Qt::KeyboardModifiers aModifiers = {},
                     Qt::MouseButton aButton = Qt::LeftButton) {
        ClickListRow(View(), View()->ViewRow(Model()->RowOf(aUpload.get())), aModifiers, aButton);
    }
    // Exactly these uploads selected, by clicks.
    void Select(const QList<TUploadPtr>& aUploads) {
        QApplication::setActiveWindow(FTabs.get());
        QVERIFY(QTest::qWaitForWindowActive(FTabs.get()));
        View()->setFocus();
        for (int i = 0; i < aUploads.size(); ++i) {
            ClickUpload(aUploads[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
        }
        QTRY_COMPARE(View()->SelectedSourceRows().size(), aUploads.size());
    }
    static void WaitUploaded(const TUploadPtr& aUpload) {
        QTRY_VERIFY_WITH_TIMEOUT(
            !aUpload->fvUploadRunning.load() && aUpload->fvStatus.load() == TUploadStatus::usFull, 60000);
    }
    // Two files uploaded with F5 into one batch, not committed: ready, or
    // with its confirmation held at the service.
    TUploadBatchPtr UploadAwaitingCommit(const QList<TUploadPtr>& aUploads, bool aCommitting) {
        Select(aUploads);
        if (QTest::currentTestFailed() || !QTest::qWaitFor([this] { return FFrame->aStart->isEnabled(); })) {
            return {};
        }
        QTest::keyClick(View(), Qt::Key_F5);
        for (const TUploadPtr& upload : aUploads) {
            WaitUploaded(upload);
        }
        if (QTest::currentTestFailed() || GetUploadBatchList().size() != 1) {
            return {};
        }
        const TUploadBatchPtr batch = GetUploadBatchList().first();
        if (aCommitting) {
            Emu().SetFault("/v5/upload-batch/private/*", {{"method", "PATCH"}, {"hold_ms", 60000}});
            TAdvListView* batches = FFrame->UP_BatchListView;
            ClickListRow(batches, 0);
            if (!QTest::qWaitFor([this] { return FFrame->btnCommitSelected->isEnabled(); })) {
                return {};
            }
            QTest::mouseClick(FFrame->btnCommitSelected, Qt::LeftButton);
            if (!QTest::qWaitFor([this] { return Confirmations().size() == 1; }, 20000)) {
                return {};
            }
        }
        for (const TUploadPtr& upload : aUploads) {
            if (!TuUpload::AwaitsBatchCommit(upload)) {
                return {};
            }
        }
        return batch;
    }
    // The service answers again; every batch is committed from the batch
    // panel: all rows selected, Commit.
    void CommitEveryBatch() {
        Emu().ClearFaults();
        const auto commitsRun = [] {
            const QList<TUploadBatchPtr>& batches = GetUploadBatchList();
            return std::any_of(batches.cbegin(), batches.cend(),
                               [](const TUploadBatchPtr& b) { return b->CommitThreadIsRunning(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(!commitsRun(), 30000);
        TAdvListView* batches = FFrame->UP_BatchListView;
        ClickListRow(batches, 0);
        QTest::keyClick(batches, Qt::Key_A, Qt::ControlModifier);
        QTRY_COMPARE(FFrame->SelectedBatchRows().size(), batches->RowCount());
        QTRY_VERIFY(FFrame->btnCommitSelected->isEnabled());
        QTest::mouseClick(FFrame->btnCommitSelected, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!commitsRun(), 30000);
        for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
            QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsCommited);
        }
    }
    // One confirmed copy of each listed file.
    void VerifyOneCopyEach() {
        const QHash<QString, int> copies = ConfirmedCopiesOnService(Emu());
        for (const TUploadPtr& upload : Model()->Uploads()) {
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usCommited);
            const QString name = QFileInfo(upload->upFileInfo.ufiFilePath.Get()).fileName();
            QVERIFY2(copies.value(name) == 1, qPrintable(name));
        }
    }
    // The batch of the uploads ready to commit, or with its commit under way.
    static void AddCommitStateRows() {
        QTest::addColumn<bool>("committing");
        QTest::newRow("ready to commit") << false;
        QTest::newRow("commit under way") << true;
    }
    static int LogLines(const TUploadPtr& aUpload, const QString& aKey) {
        return CountLinesStartingWith(UploadLogLines(aUpload), s_LangText(aKey) + QLatin1Char('|'));
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        const QJsonObject bob{{"login", "bob"}, {"password", "bob-pw"}, {"root_folder_slug", "broot"}};
        QVERIFY(FService.Start(QJsonObject{{"accounts", QJsonArray{UploadAccountSeed(), bob}}},
                               {{"alice", "alice-pw"}, {"bob", "bob-pw"}}));
        InstallUploadThreadHooks();
    }
    void cleanupTestCase() { FService.Stop(); }
    void init() {
        FService.Reset();
        QVERIFY(ClearUploadsForBatchMode());
        FTabs = std::make_unique<QTabWidget>();
        FFrame = AddUploadPage(*FTabs);
        // As the main window joins the page to the chooser.
        UploadListFrameHooks().SelectUploadParams = &SelectUploadParamsDialog;
        QVERIFY(ShowActive(*FTabs, QSize(1200, 600)));
    }
    void cleanup() {
        UploadListFrameHooks() = TUploadListFrameHooks();
        QVERIFY(EndUploadPage(FTabs));
    }

    void changeAccount_data() { AddCommitStateRows(); }
    // Change account is off for an upload awaiting its commit.  Selected
    // with a new one, the new one gets bob's account in the chooser and
    // uploads there; the other keeps alice's, says why, and is not started
    // by F5 either.
    void changeAccount() {
        QFETCH(bool, committing);
        const TUploadPtr a = Add(QStringLiteral("change-a.jpg"));
        const TUploadPtr b = Add(QStringLiteral("change-b.jpg"));
        const TUploadBatchPtr first = UploadAwaitingCommit({a, b}, committing);
        QVERIFY(first);
        const QString guid = first->InternalBatchGUID();
        const TUploadPtr c = Add(QStringLiteral("change-c.jpg"));
        QMenu* menu = FFrame->PopupUploadMenu;

        Select({a});
        QTRY_VERIFY(!FFrame->aStart->isEnabled());
        ClickUpload(a, {}, Qt::RightButton);
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(!FFrame->auChangeAccount->isEnabled());
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());

        Select({a, c});
        ClickUpload(c, {}, Qt::RightButton);
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(FFrame->auChangeAccount->isEnabled());
        TModalDriver driver;
        QString offered;
        driver.Then([&offered](QWidget* dialog) {
            auto* users = dialog->findChild<QComboBox*>("cmbUsers");
            offered = users->currentText();
            users->setCurrentIndex(users->findText(QStringLiteral("bob")));
            ClickChild(dialog, "btnOK");
        });
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(FFrame->auChangeAccount).center());
        QTRY_COMPARE(driver.Pending(), 0);
        QCOMPARE(driver.Unexpected(), 0);
        // The chooser starts from the row it can change.
        QCOMPARE(offered, QStringLiteral("alice"));
        QCOMPARE(c->upOptions().uoptTargetAccount, QStringLiteral("bob"));
        QCOMPARE(a->upOptions().uoptTargetAccount, QStringLiteral("alice"));
        QCOMPARE(a->fvStatus.load(), TUploadStatus::usFull);
        QCOMPARE(a->fvLastInternalBatchGUID.Get(), guid);
        QCOMPARE(LogLines(a, "upawaitscommitchange"), 1);
        QCOMPARE(LogLines(c, "upawaitscommitchange"), 0);

        Emu().ClearJournal();
        Select({a, c});
        QTRY_VERIFY(FFrame->aStart->isEnabled());
        QTest::keyClick(View(), Qt::Key_F5);
        WaitUploaded(c);
        QCOMPARE(Posts(), 1);
        QVERIFY(TuUpload::AwaitsBatchCommit(a));
        QCOMPARE(LogLines(a, "upawaitscommit"), 1);

        CommitEveryBatch();
        VerifyOneCopyEach();
    }

    void startSelection_data() { AddCommitStateRows(); }
    // With uploads awaiting their commit at the top, Ctrl+A and F5 start the
    // new uploads below them; each of the others says why it did not start.
    // Selected alone, such an upload has Start off.
    void startSelection() {
        QFETCH(bool, committing);
        const TUploadPtr a = Add(QStringLiteral("select-a.jpg"));
        const TUploadPtr b = Add(QStringLiteral("select-b.jpg"));
        QVERIFY(UploadAwaitingCommit({a, b}, committing));
        const TUploadPtr c = Add(QStringLiteral("select-c.jpg"));
        const TUploadPtr d = Add(QStringLiteral("select-d.jpg"));
        QCOMPARE(View()->ViewRow(Model()->RowOf(a.get())), 0);

        Select({b});
        QTRY_VERIFY(!FFrame->aStart->isEnabled());
        Emu().ClearJournal();
        QTest::keyClick(View(), Qt::Key_A, Qt::ControlModifier);
        QTRY_COMPARE(View()->SelectedSourceRows().size(), 4);
        QTRY_VERIFY(FFrame->aStart->isEnabled());
        QTest::keyClick(View(), Qt::Key_F5);
        WaitUploaded(c);
        WaitUploaded(d);
        QCOMPARE(Posts(), 2);
        for (const TUploadPtr& kept : {a, b}) {
            QVERIFY(TuUpload::AwaitsBatchCommit(kept));
            QCOMPARE(LogLines(kept, "upawaitscommit"), 1);
        }
        for (const TUploadPtr& started : {c, d}) {
            QCOMPARE(LogLines(started, "upawaitscommit"), 0);
        }

        CommitEveryBatch();
        VerifyOneCopyEach();
    }
};

QTEST_MAIN(TestUploadAwaitingCommit)
#include "tst_UploadAwaitingCommit.moc"
