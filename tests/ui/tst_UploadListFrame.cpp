// The upload page driven as a user drives it: keys and commands that start,
// stop, move and remove uploads with the records' states after each, sorting
// by the columns, the batch rows of the multi-file mode with their commands,
// the column menus, and the commands that need a signed-in account or the
// page to be shown.  Runs are stood in for by the upload list's fixture.
#include "UploadListTestSupport.h"
#include "UploadPageTestSupport.h"
#include "WidgetTestSupport.h"
#include "fUploadList.h"
#include "uListViewHelper.h"

#include "QDV.APIS.ResponseTypes.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

// The upload page is driven through its own widgets: clicks and keys go to the list view, and the
// checks read the model's row order through Rows and the view's order through Shown, along with
// the enabled state of the frame's actions.
class TestUploadListFrame : public QObject {
    Q_OBJECT

    TUploadListFixture F;
    // Owns the tab widget and with it the upload page; cleanup resets it before F.Reset.
    std::unique_ptr<QTabWidget> FTabs;
    // Non-owning pointer to the frame AddUploadPage placed in FTabs, set in init and left dangling
    // once cleanup resets FTabs.
    TUpListViewFrame* FFrame = nullptr;

    TAdvListView* View() const { return FFrame->UP_URLView; }
    static TUploadListModel* Model() { return TuUploadViews::Model(); }

    // Makes a file of that name and size through the fixture, creates an upload of it for the
    // account and adds it to the view; the defaults are alice and 1000 bytes.
    TUploadPtr Add(const QString& aName, const QString& aAccount = QStringLiteral("alice"),
                   qint64 aSize = 1000) {
        const TUploadPtr upload = F.NewUpload(F.MakeFile(aName, aSize), aAccount);
        TuUploadViews::UPW_AddItemToUploadView(upload);
        return upload;
    }
    // Model order, which moves and sorts change; Shown can differ when the view groups rows, as in
    // movesWithinGroups where the model holds {a2, b1, a1} while the view shows {a2, a1, b1}.
    static QList<TUploadPtr> Rows() { return Model()->Uploads(); }
    // The uploads in the order the view shows them.
    QList<TUploadPtr> Shown() const {
        QList<TUploadPtr> shown;
        // Each view row is mapped through SourceRow, so the result follows the view's grouping
        // rather than the model's order.
        for (int row = 0; row < View()->RowCount(); ++row) {
            shown.append(Model()->Upload(View()->SourceRow(row)));
        }
        return shown;
    }
    void ClickRow(TAdvListView* aView, int aViewRow, Qt::KeyboardModifiers aModifiers = {}) {
        // Clicks column 1 of the row, a quarter of the row's height below its centre: a 20-pixel
        // row centred at y 30 is clicked at y 35.
        const QRect rect = aView->visualRect(aView->model()->index(aViewRow, 1));
        QTest::mouseClick(aView->viewport(), Qt::LeftButton, aModifiers,
                          rect.center() + QPoint(0, rect.height() / 4));
    }
    void ClickUpload(const TUploadPtr& aUpload) {
        // The model row is turned into a view row first, because with groups the two can differ.
        ClickRow(View(), View()->ViewRow(Model()->RowOf(aUpload.get())));
    }
    void ClickHeader(int aColumn) {
        QHeaderView* header = View()->header();
        // The click lands 20 pixels into the section at half the header's height; sortByColumn
        // makes every column 70 wide, so that point stays inside the section.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(aColumn) + 20, header->height() / 2));
    }
    void Key(int aKey, Qt::KeyboardModifiers aModifiers = {}) {
        // Keys go to the list view, which init gives the focus; the tests expect the frame's
        // actions to answer them.
        QTest::keyClick(View(), static_cast<Qt::Key>(aKey), aModifiers);
    }
    void UseBatchMode(TUploadBatchModeEnum aMode) {
        F.SetBatchMode(aMode);
        // The frame is handed the batch settings the fixture just stored, so its panels follow the
        // new mode.
        FFrame->p_ApplyBatchSettings(GetSettings()->UpBatchSettings());
    }
    static void SignIn(const QString& aLogin) {
        // The account is given a session with a token set; addNeedsAccountAndShownPage expects
        // aAdd to turn on after this.
        auto session = std::make_shared<TAPINewSession>();
        session->token_id = QStringLiteral("token");
        GetAccounts()->p_GetUserParams(aLogin, 0)->ReplaceAPIObject(session);
    }

private slots:
    // The fixture starts once for the whole case with two accounts, so movesWithinGroups can form
    // two groups.
    void initTestCase() { QVERIFY(F.Start({QStringLiteral("alice"), QStringLiteral("bob")})); }
    void cleanupTestCase() { F.Stop(); }

    void init() {
        F.Reset();
        GetSettings()->SetConfirmFileRemove(true);
        FTabs = std::make_unique<QTabWidget>();
        // The upload page becomes tab 0 and an empty tab 1 follows, which
        // addNeedsAccountAndShownPage switches to in order to hide the page.
        FFrame = AddUploadPage(*FTabs);
        FTabs->addTab(new QWidget, QStringLiteral("files"));
        QVERIFY(ShowActive(*FTabs, QSize(1200, 500)));
        // Focus on the view lets Key reach it without a click first.
        View()->setFocus();
    }
    void cleanup() {
        FTabs.reset();
        F.Reset();
    }

    // F5 starts the selected upload, F10 stops it after asking, Delete
    // removes it after asking; a running upload cannot be removed.
    void startStopRemoveByKeys() {
        // With runs kept going, a started upload stays running until F.EndRun.
        F.KeepRunsGoing = true;
        const TUploadPtr a = Add(QStringLiteral("a.bin"));
        const TUploadPtr b = Add(QStringLiteral("b.bin"));
        ClickUpload(a);
        QTRY_VERIFY(FFrame->aStart->isEnabled());
        QVERIFY(!FFrame->aStop->isEnabled());
        Key(Qt::Key_F5);
        QCOMPARE(F.Started, QList<TUploadPtr>{a});
        QVERIFY(a->fvUploadRunning.load());
        QTRY_VERIFY(FFrame->aStop->isEnabled());
        QVERIFY(!FFrame->aRemove->isEnabled());
        // Delete while a is running removes nothing, as the unchanged rows show.
        Key(Qt::Key_Delete);
        QCOMPARE(Rows(), (QList<TUploadPtr>{a, b}));
        Key(Qt::Key_F10);
        // F10 asks exactly one question, sends one stop request and records a "Stop uploads" event
        // with the value -1.
        QCOMPARE(F.Questions.size(), 1);
        QCOMPARE(F.StopRequests, 1);
        QVERIFY(F.Analytics.contains(std::pair{QStringLiteral("Stop uploads"), qint64(-1)}));
        // Ending the run with false clears the running flag, after which aRemove turns on.
        F.EndRun(a, false);
        QVERIFY(!a->fvUploadRunning.load());
        QTRY_VERIFY(FFrame->aRemove->isEnabled());
        // With the answer no, the Delete question is text 46 and both rows stay.
        F.Answer = false;
        Key(Qt::Key_Delete);
        QCOMPARE(F.Questions.last(), s_LangText(46));
        QCOMPARE(Rows(), (QList<TUploadPtr>{a, b}));
        F.Answer = true;
        Key(Qt::Key_Delete);
        QCOMPARE(Rows(), QList<TUploadPtr>{b});
        // The removal reaches the global upload list as well as the view's model.
        QCOMPARE(GetUploadList().Items(), QList<TUploadPtr>{b});
    }

    // F6 starts the queue at the first upload that can start.
    void queueByKey() {
        F.KeepRunsGoing = true;
        const TUploadPtr a = Add(QStringLiteral("qa.bin"));
        const TUploadPtr b = Add(QStringLiteral("qb.bin"));
        // Marking a as committed makes the queue pass it over, so F6 starts b and the queue
        // pointer rests on b.
        a->fvStatus.store(TUploadStatus::usCommited);
        QTRY_VERIFY(FFrame->aStartQ->isEnabled());
        Key(Qt::Key_F6);
        QCOMPARE(UploadQueuePointer(), b);
        QCOMPARE(F.Started, QList<TUploadPtr>{b});
        // While the queue runs, aStopOnlyQ is on and aStartQ off.
        QTRY_VERIFY(FFrame->aStopOnlyQ->isEnabled());
        QVERIFY(!FFrame->aStartQ->isEnabled());
        F.EndRun(b);
    }

    // Without the question the finished uploads go; a running one stays.
    void removeFinishedWithoutQuestion() {
        GetSettings()->SetConfirmFileRemove(false);
        const TUploadPtr done = Add(QStringLiteral("done.bin"));
        const TUploadPtr running = Add(QStringLiteral("running.bin"));
        const TUploadPtr fresh = Add(QStringLiteral("new.bin"));
        // One committed upload, one at usFull with its running flag set, and one left new;
        // Ctrl+Delete takes only the committed one.
        done->fvStatus.store(TUploadStatus::usCommited);
        running->fvStatus.store(TUploadStatus::usFull);
        running->fvUploadRunning.store(true);
        QTRY_VERIFY(FFrame->aRemoveFinished->isEnabled());
        Key(Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY(F.Questions.isEmpty());
        QCOMPARE(Rows(), (QList<TUploadPtr>{running, fresh}));
        // The running flag set above is cleared before the next test.
        running->fvUploadRunning.store(false);
    }

    // Without groups the last row cannot go down; a move clears the sort
    // column, so a later sort keeps the user's order.
    void movesWithoutGroups() {
        const QList<TUploadPtr> u{Add(QStringLiteral("m0.bin")), Add(QStringLiteral("m1.bin")),
                                  Add(QStringLiteral("m2.bin"))};
        // A stored sort on column 5, descending, which the first move must clear to -1.
        GetSettings()->SetUpViewSort({5, QStringLiteral("DOWN")});
        // u[2] is the last row, so it may go up but neither down nor last.
        ClickUpload(u[2]);
        QTRY_VERIFY(FFrame->aMoveUp->isEnabled());
        QVERIFY(!FFrame->aMoveDown->isEnabled());
        QVERIFY(!FFrame->aMoveLast->isEnabled());
        FFrame->aMoveFirst->trigger();
        // After aMoveFirst, u[2] is model row 0 and the selection follows it to source row 0.
        QCOMPARE(Rows(), (QList<TUploadPtr>{u[2], u[0], u[1]}));
        QCOMPARE(GetSettings()->UpViewSort().Column, -1);
        QVERIFY(!View()->header()->isSortIndicatorShown());
        QCOMPARE(View()->SelectedSourceRows(), QList<int>{0});
        // Moving down from row 0 to row 1 gives {u0, u2, u1}.
        FFrame->aMoveDown->trigger();
        QCOMPARE(Rows(), (QList<TUploadPtr>{u[0], u[2], u[1]}));
        // With the sort column at -1, sorting again leaves that order as it is.
        TuUploadViews::UPW_UpViewSort();
        QCOMPARE(Rows(), (QList<TUploadPtr>{u[0], u[2], u[1]}));
    }

    // In group view a row moves only among the rows of its group; the first
    // row of a group cannot go up nor the last one down.
    void movesWithinGroups() {
        // In multi-file mode the view groups the rows by account.
        UseBatchMode(TUploadBatchModeEnum::ubmMultifileBatch);
        const TUploadPtr a1 = Add(QStringLiteral("a1.bin"), QStringLiteral("alice"));
        const TUploadPtr b1 = Add(QStringLiteral("b1.bin"), QStringLiteral("bob"));
        const TUploadPtr a2 = Add(QStringLiteral("a2.bin"), QStringLiteral("alice"));
        // Regrouping shows alice's two rows together ahead of bob's, although the model keeps a1,
        // b1, a2.
        TuUploadViews::UPW_UpdateListGroups();
        QTRY_COMPARE(Shown(), (QList<TUploadPtr>{a1, a2, b1}));
        // b1 is alone in its group, so neither move is on.
        ClickUpload(b1);
        QTRY_COMPARE(View()->SelectedSourceRow(), Model()->RowOf(b1.get()));
        QTRY_VERIFY(!FFrame->aMoveUp->isEnabled());
        QVERIFY(!FFrame->aMoveDown->isEnabled());
        // a1 heads alice's group: it may go down but not up.
        ClickUpload(a1);
        QTRY_VERIFY(FFrame->aMoveDown->isEnabled());
        QVERIFY(!FFrame->aMoveUp->isEnabled());
        // The move swaps a1 with a2 in the model across b1: from {a1, b1, a2} to {a2, b1, a1}.
        FFrame->aMoveDown->trigger();
        // The two rows of alice traded places; bob's row kept its own.
        QCOMPARE(Rows(), (QList<TUploadPtr>{a2, b1, a1}));
        QTRY_COMPARE(Shown(), (QList<TUploadPtr>{a2, a1, b1}));
        QCOMPARE(View()->SelectedSourceRow(), Model()->RowOf(a1.get()));
        QTRY_VERIFY(!FFrame->aMoveDown->isEnabled());
        QVERIFY(FFrame->aMoveUp->isEnabled());
    }

    // Each column sorts the greatest value and the last text first, then
    // the other way; another column keeps the kind.
    void sortByColumn_data() {
        QTest::addColumn<int>("column");
        // Columns 1 to 6 and 9 each get one data row, tagged for example "column 4".
        for (const int column : {1, 2, 3, 4, 5, 6, 9}) {
            QTest::newRow(qPrintable(QStringLiteral("column %1").arg(column))) << column;
        }
    }
    void sortByColumn() {
        QFETCH(int, column);
        const QStringList names{QStringLiteral("aaa"), QStringLiteral("bbb"), QStringLiteral("ccc")};
        QList<TUploadPtr> graded;
        for (int i = 0; i < 3; ++i) {
            // Upload i has the size 100*(i+1), a date on day 1+i, and 10*(i+1)^2 transferred of
            // 100*(i+1); for i = 2 that is 90 of 300. Every column checked therefore grows with i,
            // from aaa to ccc.
            const TUploadPtr u = F.NewUpload(F.MakeFile(names[i] + QStringLiteral(".bin"), 100 * (i + 1)),
                                             QStringLiteral("acc-") + names[i]);
            u->upFileInfo.ufiDateAdded.Set(QDate(2026, 12, 1 + i));
            u->upFileInfo.ufiServerURL.Set(QStringLiteral("https://example.com/file/%1").arg(names[i]));
            u->upTransferInfo.utiTotalToTransfer.store(100 * (i + 1));
            u->upTransferInfo.utiTotalTransferred.store(10 * (i + 1) * (i + 1));
            graded.append(u);
        }
        // They are added in the order b, a, c, so neither expected order can come out without a
        // sort.
        for (const int i : {1, 0, 2}) {
            QVERIFY(TuUploadViews::UPW_AddItemToUploadView(graded[i]));
        }
        // Every column is shown 70 wide, so each click in ClickHeader lands on a visible section.
        for (int c = 0; c < TUpListViewFrame::cColumnCount; ++c) {
            View()->setColumnHidden(c, false);
            View()->setColumnWidth(c, 70);
        }
        // The first click sorts descending, giving c, b, a, and stores the clicked column.
        ClickHeader(column);
        QCOMPARE(GetSettings()->UpViewSort().Column, column);
        QCOMPARE(Rows(), (QList<TUploadPtr>{graded[2], graded[1], graded[0]}));
        QCOMPARE(View()->header()->sortIndicatorSection(), column);
        // The second click on the same column turns the kind to "UP": a, b, c.
        ClickHeader(column);
        QCOMPARE(GetSettings()->UpViewSort().Kind, QStringLiteral("UP"));
        QCOMPARE(Rows(), (QList<TUploadPtr>{graded[0], graded[1], graded[2]}));
        // The next column, or column 1 after 9, keeps "UP" rather than starting over.
        ClickHeader(column == 9 ? 1 : column + 1);
        QCOMPARE(GetSettings()->UpViewSort().Kind, QStringLiteral("UP"));
    }

    // The batch panel shows in the multi-file mode only; a selected batch
    // row is what the selected-batch commands act on.
    void batchRowsOfTheMultiFileMode() {
        // The panel is hidden in the mode that init leaves and appears only after the switch to
        // multi-file.
        QVERIFY(!FFrame->PanelBatchLvParent->isVisible());
        UseBatchMode(TUploadBatchModeEnum::ubmMultifileBatch);
        QVERIFY(FFrame->PanelBatchLvParent->isVisible());
        QVERIFY(FFrame->BatchesPanelTitle->text().contains(s_LangText(613)));
        const bool autoCommit = GetSettings()->UpBatchSettings().AutoCommit;
        // The title carries text 613 and either 614 or 615, depending on the stored AutoCommit.
        QVERIFY(FFrame->BatchesPanelTitle->text().contains(s_LangText(autoCommit ? 614 : 615)));
        const TUploadPtr u = Add(QStringLiteral("batch.bin"));
        // Two batches built from the upload's options: one ready to commit and one in use.
        const TUploadBatchPtr ready = T2018UploadBatch::CreateFromOptions(u->upOptions());
        const TUploadBatchPtr open = T2018UploadBatch::CreateFromOptions(u->upOptions());
        ready->SetBatchStatus(TUploadBatchStatus::bsCommitReady);
        open->SetBatchStatus(TUploadBatchStatus::bsInUse);
        TuUploadViews::UPW_AddItemToBatchView(ready);
        TuUploadViews::UPW_AddItemToBatchView(open);
        TAdvListView* batches = FFrame->UP_BatchListView;
        QCOMPARE(batches->RowCount(), 2);
        // With no batch row selected, aCommitAllBatches is on and both selected-batch commands are
        // off.
        QTRY_VERIFY(FFrame->aCommitAllBatches->isEnabled());
        QVERIFY(!FFrame->aCommitSelectedBatches->isEnabled());
        QVERIFY(!FFrame->aDeleteSelectedBatches->isEnabled());

        // Row 1 is the batch in use; selecting it turns delete on but leaves commit off, whereas
        // selecting the ready batch later turns commit on.
        ClickRow(batches, 1);
        QTRY_VERIFY(FFrame->aDeleteSelectedBatches->isEnabled());
        QVERIFY(UploadHooks().BatchSelected(open));
        QVERIFY(!UploadHooks().BatchSelected(ready));
        QVERIFY(!FFrame->aCommitSelectedBatches->isEnabled());
        QVERIFY(FFrame->btnDeleteSelected->isEnabled());
        // The button deletes the selected batch from the global batch list and from the view.
        QTest::mouseClick(FFrame->btnDeleteSelected, Qt::LeftButton);
        QCOMPARE(GetUploadBatchList(), QList<TUploadBatchPtr>{ready});
        QCOMPARE(batches->RowCount(), 1);

        ClickRow(batches, 0);
        QTRY_VERIFY(FFrame->aCommitSelectedBatches->isEnabled());
        // Going back to simple mode hides the panel again.
        UseBatchMode(TUploadBatchModeEnum::ubmSimple);
        QVERIFY(!FFrame->PanelBatchLvParent->isVisible());
    }

    // A stored width 0 keeps a column hidden and unchecked in both menus;
    // checking it in either shows it 50 wide and checks the other.
    void columnMenus() {
        {
            // The block limits the ini access to these two writes before p_RestoreLayout reads
            // them: width 0 for upload column 4 and 340 for the batch view.
            TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
            ini->WriteInteger(QStringLiteral("settings"), QStringLiteral("upurlcolwidths4"), 0);
            ini->WriteInteger(QStringLiteral("settings"), QStringLiteral("batchviewwidth"), 340);
        }
        FFrame->p_RestoreLayout();
        QVERIFY(View()->isColumnHidden(4));
        QVERIFY(!FFrame->mnuitemsUploadColumnsList->actions()[4]->isChecked());
        QVERIFY(!FFrame->menu_UColumns->actions()[4]->isChecked());
        // Checking the item in menu_UColumns shows the column 50 wide and checks the same item in
        // the other menu.
        FFrame->menu_UColumns->actions()[4]->trigger();
        QVERIFY(!View()->isColumnHidden(4));
        QCOMPARE(View()->columnWidth(4), 50);
        QVERIFY(FFrame->mnuitemsUploadColumnsList->actions()[4]->isChecked());
        // The layout is saved to a separate file, where column 4 now reads 50, batch column 1
        // reads 230 and the view width keeps the stored 340.
        TMemIniFile saved(F.UserFile(QStringLiteral("layout.ini")));
        FFrame->p_SaveLayout(saved);
        QCOMPARE(saved.ReadInteger(QStringLiteral("settings"), QStringLiteral("upurlcolwidths4"), -1), 50);
        QCOMPARE(saved.ReadInteger(QStringLiteral("settings"), QStringLiteral("batchcolwidths1"), -1), 230);
        QCOMPARE(saved.ReadInteger(QStringLiteral("settings"), QStringLiteral("batchviewwidth"), -1), 340);
    }

    // Add needs a signed-in account; another page shown turns every
    // command off.
    void addNeedsAccountAndShownPage() {
        bool opened = false;
        // The hook records that the add dialog was asked for.
        UploadListFrameHooks().ShowAddUpload = [&opened] { opened = true; };
        // With no account signed in, aAdd is off and Insert does nothing.
        QCOMPARE(GetAccounts()->p_Count(true), 0);
        QTRY_VERIFY(FFrame->aStartQ->isEnabled() == false);
        QVERIFY(!FFrame->aAdd->isEnabled());
        Key(Qt::Key_Insert);
        QVERIFY(!opened);
        SignIn(QStringLiteral("alice"));
        QTRY_VERIFY(FFrame->aAdd->isEnabled());
        Key(Qt::Key_Insert);
        QVERIFY(opened);
        Add(QStringLiteral("quiet.bin"));
        ClickRow(View(), 0);
        QTRY_VERIFY(FFrame->aRemove->isEnabled());
        // Showing tab 1 turns off every action of the frame, not only aAdd.
        FTabs->setCurrentIndex(1);
        QTRY_VERIFY(!FFrame->aAdd->isEnabled());
        const QList<QAction*> actions = FFrame->actions();
        QVERIFY(std::none_of(actions.cbegin(), actions.cend(), [](QAction* a) { return a->isEnabled(); }));
        // The sign-in and the hook are undone so that later tests start without them.
        GetAccounts()->p_GetUserParams(QStringLiteral("alice"), 0)->ReplaceAPIObject(nullptr);
        UploadListFrameHooks().ShowAddUpload = nullptr;
    }

    // The helper's row routines: the selection-only search asks nothing
    // while nothing is selected; the reverse walk goes last to first.
    void rowRoutines() {
        Add(QStringLiteral("r0.bin"));
        Add(QStringLiteral("r1.bin"));
        Add(QStringLiteral("r2.bin"));
        int asked = 0;
        const auto predicate = [&asked](int) {
            ++asked;
            return true;
        };
        // In selection-only mode with nothing selected, the search gives -1 without once calling
        // the predicate.
        QCOMPARE(FirstListItemThat(View(), predicate, true, false), -1);
        QCOMPARE(asked, 0);
        // Over all rows, the first row that satisfies an always-true predicate is row 0.
        QCOMPARE(FirstListItemThat(View(), predicate, false, false), 0);
        // Rows 1 and 2 end up selected, the second added with Ctrl.
        ClickRow(View(), 1);
        ClickRow(View(), 2, Qt::ControlModifier);
        // Among the selected rows 1 and 2, only row 2 passes row > 1.
        QCOMPARE(FirstListItemThat(
                     View(), [](int row) { return row > 1; }, true, true),
                 2);
        // Counting only the selection gives the two selected rows.
        QCOMPARE(CountListItemsThat(
                     View(), [](int) { return true; }, true),
                 2);
        QList<int> order;
        // The reverse walk over all rows visits 2, 1, 0.
        ReverseForEachListItem(
            View(), [&order](int row) { order.append(row); }, false);
        QCOMPARE(order, (QList<int>{2, 1, 0}));
        // With rows 1 and 2 selected, the helpers report the selection as index 1 in its group and
        // not the group's last.
        QVERIFY(SelectedIsLastInGroup(View()) == false);
        QCOMPARE(SelectedIndexInGroup(View()), 1);
    }
};

QTEST_MAIN(TestUploadListFrame)
#include "tst_UploadListFrame.moc"
