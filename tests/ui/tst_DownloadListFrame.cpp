// The download page driven as a user drives it: keys and commands that
// start, pause, stop, queue, move and remove downloads (real runs against the
// emulator), sorting by every column, the column menus and the layout, the
// progress cell of a running download, the page's commands going quiet
// while another page is shown and following the runs and the clipboard, and
// opening a finished file that is a program.
#include "DownloadEngineTestSupport.h"
#include "TestOpener.h"
#include "WidgetTestSupport.h"
#include "fDownloadList.h"
#include "uDownload.Parts.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uIniFile.h"
#include "uListViewHelper.h"
#include "uRunRoom.h"
#include "uShared.Messages.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

class TestDownloadListFrame : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;
    std::unique_ptr<QTabWidget> FTabs;
    TDownListViewFrame* FFrame = nullptr;
    QStringList FQuestions;
    bool FAnswer = true;

    TAdvListView* View() const { return FFrame->Down_URLView; }
    static TDownloadListModel* Model() { return TuDownloadViews::Model(); }

    TDownloadPtr AddRow(const QString& aLink, const QString& aAccount = QStringLiteral("demo")) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvAccount.Set(aAccount);
        download->fvURL.Set(aLink);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        return download;
    }

    // Clicks a row (with Ctrl: adds it to the selection).
    void ClickRow(int aRow, Qt::KeyboardModifiers aModifiers = {}) {
        const QRect rect = View()->visualRect(View()->model()->index(aRow, TDownloadListModel::colAccount));
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, aModifiers, rect.center());
    }
    void ClickHeader(int aColumn) {
        QHeaderView* header = View()->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(aColumn) + 20, header->height() / 2));
    }
    void Key(int aKey, Qt::KeyboardModifiers aModifiers = {}) {
        QTest::keyClick(View(), static_cast<Qt::Key>(aKey), aModifiers);
    }
    static QList<TDownloadPtr> Rows() { return Model()->Downloads(); }
    // The row's image as the list shows it after the timer's refresh.
    int ImageOf(int aRow) const {
        TuDownloadViews::DOWNW_WriteDownURLViewProgress();
        return View()
            ->model()
            ->index(aRow, TDownloadListModel::colStatus)
            .data(TDownloadListModel::IconIndexRole)
            .toInt();
    }
    static bool AllEnded() {
        return QTest::qWaitFor(
            [] {
                const QList<TDownloadPtr>& list = GetDownloadList();
                return std::none_of(list.cbegin(), list.cend(), [](const TDownloadPtr& d) {
                    return d->fvDownloadRunning.load() || d->fvMainDownloadThread;
                });
            },
            60000);
    }
    static void WriteSetupIni(const QString& aKey, int aValue) {
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
        ini->WriteInteger(QStringLiteral("settings"), aKey, aValue);
    }

private slots:
    void initTestCase() { QVERIFY(F.Start()); }
    void cleanupTestCase() { F.Stop(); }

    void init() {
        F.Reset();
        Model()->Clear();
        SetDownloadQueuePointer(nullptr);
        GetSettings()->SetDownViewSort({-1, QStringLiteral("DOWN")});
        GetSettings()->SetConfirmFileRemove(true);
        FQuestions.clear();
        FAnswer = true;
        DownloadHooks().AskYesNo = [this](const QString& aText) {
            FQuestions.append(aText);
            return FAnswer;
        };
        FTabs = std::make_unique<QTabWidget>();
        auto* page = new QWidget;
        page->setLayout(new QVBoxLayout);
        FTabs->addTab(page, QStringLiteral("downloads"));
        FTabs->addTab(new QWidget, QStringLiteral("uploads"));
        FFrame = TDownListViewFrame::QDVCreateFrame(nullptr, page);
        FFrame->p_ShowFrame();
        FTabs->resize(1100, 500);
        FTabs->show();
        QApplication::setActiveWindow(FTabs.get());
        QVERIFY(QTest::qWaitForWindowActive(FTabs.get()));
        View()->setFocus();
    }
    void cleanup() {
        TuDownload::DOWN_StopAllDownloads(true);
        QVERIFY(AllEnded());
        FTabs.reset();
        Model()->Clear();
        GetDownloadList().clear();
        SetDownloadQueuePointer(nullptr);
        DownloadHooks().AskYesNo = nullptr;
    }

    // F5 starts the selected download, F11 holds it, F5 goes on, F10 stops
    // it after asking; meanwhile its progress cell shows a green bar.
    void startPauseStopByKeys_data() { AddStackRows(QStringLiteral("throttled")); }
    void startPauseStopByKeys() {
        QFETCH(int, impl);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(2);
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 400000}});
        const TDownloadPtr d = AddRow(F.Link(1000000, 41, QStringLiteral("frame-run-bin")));
        QTRY_VERIFY(!FFrame->aStart->isEnabled());
        ClickRow(0);
        QTRY_VERIFY(FFrame->aStart->isEnabled());
        QVERIFY(!FFrame->aStop->isEnabled());
        Key(Qt::Key_F5);
        QTRY_VERIFY(d->fvDownloadRunning.load());
        QTRY_VERIFY(FFrame->aStop->isEnabled());

        // The timer's refresh writes the cell; the delegate draws the bar.
        QTRY_VERIFY_WITH_TIMEOUT(
            (TuDownloadViews::DOWNW_WriteDownURLViewProgress(), Model()->Progress(0) >= 10), 30000);
        QCOMPARE(View()->model()->index(0, TDownloadListModel::colProgress).data().toString(),
                 QStringLiteral("%1%").arg(Model()->Progress(0)));
        const QRect cell = View()->visualRect(View()->model()->index(0, TDownloadListModel::colProgress));
        const QImage picture = View()->viewport()->grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        // Green where the bar is done, white where it is not (the style may
        // tint the selected row a little).
        const QColor done = picture.pixelColor(QPoint(cell.left() + 3, cell.top() + 3) * ratio);
        const QColor left = picture.pixelColor(QPoint(cell.right() - 3, cell.top() + 3) * ratio);
        QVERIFY2(done.green() > 100 && done.red() < 80 && done.blue() < 80, qPrintable(done.name()));
        QVERIFY2(left.lightness() > 200, qPrintable(left.name()));

        QTRY_VERIFY_WITH_TIMEOUT(FFrame->aPause->isEnabled(), 30000);
        Key(Qt::Key_F11);
        QTRY_VERIFY(d->fvPaused.load());
        QVERIFY(d->fvDownloadRunning.load());
        QTRY_VERIFY(FFrame->aStart->isEnabled());
        QVERIFY(!FFrame->aPause->isEnabled());
        Key(Qt::Key_F5);
        QTRY_VERIFY(!d->fvPaused.load());
        QTRY_VERIFY(FFrame->aStop->isEnabled());
        Key(Qt::Key_F10);
        QCOMPARE(FQuestions.size(), 1);
        QVERIFY(F.WaitForEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
    }

    // A long selection started with F5 starts in slices.  F10 on a row whose
    // start still waits for its turn stops just that row: it never runs, and
    // every other row of the selection does (runs on a closed port end at once).
    void stopOnARowWaitingToStart() {
        constexpr int cRows = 3000;
        for (int i = 0; i < cRows; ++i) {
            AddRow(QStringLiteral("https://127.0.0.1:1/file/w%1/waiting-%1/").arg(i));
        }
        ClickRow(0);
        Key(Qt::Key_A, Qt::ControlModifier);
        QTRY_VERIFY(FFrame->aStart->isEnabled());
        Key(Qt::Key_F5);
        Key(Qt::Key_End);
        const TDownloadPtr last = Rows().constLast();
        // The commands follow the selection at the loop's next turn, which
        // starts at most a slice or two more.
        for (int turn = 0; turn < 100 && !FFrame->aStop->isEnabled(); ++turn) {
            QCoreApplication::processEvents();
        }
        if (!TuDownload::DOWN_IsWaitingToStart(*last)) {
            QSKIP("the whole selection started before the stop");
        }
        QVERIFY(FFrame->aStop->isEnabled());
        Key(Qt::Key_F10);
        QCOMPARE(FQuestions.size(), 1);
        QVERIFY(!TuDownload::DOWN_IsWaitingToStart(*last));
        const auto ran = [](const TDownloadPtr& d) {
            TTransferTerminal& terminal = d->fvTerminal();
            TJXVReadGuard guard(&terminal);
            return terminal.LineCount() > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ran(Rows().at(cRows - 2)), 60000);
        QVERIFY(AllEnded());
        const QList<TDownloadPtr> rows = Rows();
        for (int i = 0; i < cRows - 1; ++i) {
            QVERIFY2(ran(rows.at(i)), qPrintable(QString::number(i)));
        }
        QVERIFY(!ran(last));
    }

    // Started beyond the room the runs may hold, the rows that wait for it
    // show the waiting image instead of the running one, and their logs say
    // why; F10 on one of them ends it unstarted while the others go on.
    void rowsWaitingForRoomLookWaiting() {
        // Room for two runs of one part.
        RunRoom::SetCapacity({cDownloadRunRoom.Descriptors * 2, cDownloadRunRoom.Threads * 2});
        const auto roomBack = qScopeGuard([] { RunRoom::SetCapacity({}); });
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 20000}});
        for (int i = 0; i < 4; ++i) {
            AddRow(F.Link(1000000, 60 + i, QStringLiteral("room-%1-bin").arg(i)));
        }
        const QList<TDownloadPtr> rows = Rows();
        ClickRow(0);
        Key(Qt::Key_A, Qt::ControlModifier);
        QTRY_VERIFY(FFrame->aStart->isEnabled());
        Key(Qt::Key_F5);
        const auto image = [this](int aRow) { return ImageOf(aRow); };
        constexpr int cRunning = 2;
        constexpr int cWaiting = 6;
        QTRY_COMPARE_WITH_TIMEOUT(image(3), cWaiting, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(image(2), cWaiting, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(image(0), cRunning, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(image(1), cRunning, 20000);
        const QString waitingText = s_LangText(QStringLiteral("waitingforroom"));
        QVERIFY(TDownloadEngineFixture::Log(rows[3]).contains(waitingText + QLatin1Char('|')));
        QVERIFY(!TDownloadEngineFixture::Log(rows[0]).contains(waitingText + QLatin1Char('|')));

        ClickRow(3);
        QTRY_VERIFY(FFrame->aStop->isEnabled());
        Key(Qt::Key_F10);
        QCOMPARE(FQuestions.size(), 1);
        QVERIFY(F.WaitForEnd(rows[3]));
        QCOMPARE(image(3), 1); // new, as before the start
        QCOMPARE(rows[3]->fvTotalTransferred.load(), 0);
        QCOMPARE(rows[3]->fvStatus.load(), TDownloadStatus::dsNew);
        QVERIFY(!QFileInfo::exists(F.SaveFolder() + QStringLiteral("/room-3-bin")));
        QCOMPARE(TDownloadEngineFixture::Log(rows[3]), QStringList{waitingText + QLatin1Char('|')});
        // The others are as they were.
        QCOMPARE(image(2), cWaiting);
        QCOMPARE(image(0), cRunning);
        QVERIFY(rows[1]->fvDownloadRunning.load());
    }

    // With room for one run, the queue started by F6 while another row runs
    // waits for room in its row: its image tells both that it waits and
    // that it is the queue's (the waiting picture with the queue's mark),
    // and once the other row is stopped it runs as the queue's.
    void waitingQueueRowKeepsItsQueueMark() {
        RunRoom::SetCapacity(cDownloadRunRoom);
        const auto roomBack = qScopeGuard([] { RunRoom::SetCapacity({}); });
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 20000}});
        const TDownloadPtr plain = AddRow(F.Link(50000000, 70, QStringLiteral("plain-bin")));
        const TDownloadPtr queued = AddRow(F.Link(50000000, 71, QStringLiteral("queued-bin")));
        ClickRow(0);
        QTRY_VERIFY(FFrame->aStart->isEnabled());
        Key(Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(plain->fvTotalTransferred.load() > 0, 20000);
        QTRY_VERIFY(FFrame->aStartQ->isEnabled());
        Key(Qt::Key_F6);
        QCOMPARE(DownloadQueuePointer(), queued);
        constexpr int cRunning = 2;
        constexpr int cRunningInQueue = 5;
        constexpr int cWaiting = 6;
        constexpr int cWaitingInQueue = 11;
        QTRY_COMPARE_WITH_TIMEOUT(ImageOf(1), cWaitingInQueue, 20000);
        QVERIFY(queued->fvWaitingForRoom.load());
        QCOMPARE(ImageOf(0), cRunning);
        // Another picture than a waiting row's that is not the queue's.
        const TImageList& images = TransferImages();
        QCOMPARE(images.size(), cWaitingInQueue + 1);
        const QImage waiting = images[cWaiting].pixmap(16).toImage();
        const QImage waitingInQueue = images[cWaitingInQueue].pixmap(16).toImage();
        QVERIFY(!waitingInQueue.isNull());
        QVERIFY(waitingInQueue != waiting);

        ClickRow(0);
        QTRY_VERIFY(FFrame->aStop->isEnabled());
        Key(Qt::Key_F10);
        QCOMPARE(FQuestions.size(), 1);
        QVERIFY(F.WaitForEnd(plain));
        QTRY_COMPARE_WITH_TIMEOUT(ImageOf(1), cRunningInQueue, 20000);
        QVERIFY(!queued->fvWaitingForRoom.load());
        QCOMPARE(DownloadQueuePointer(), queued);
    }

    // The row moved to the top runs first when F6 starts the queue, and the
    // queue goes on in the rows' order.
    void movedRowLeadsTheQueue() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        const TDownloadPtr a = AddRow(F.Link(150000, 42, QStringLiteral("qa-bin")));
        const TDownloadPtr b = AddRow(F.Link(150000, 43, QStringLiteral("qb-bin")));
        const TDownloadPtr c = AddRow(F.Link(150000, 44, QStringLiteral("qc-bin")));
        ClickRow(2);
        QTRY_VERIFY(FFrame->aMoveFirst->isEnabled());
        QVERIFY(!FFrame->aMoveDown->isEnabled());
        FFrame->aMoveFirst->trigger();
        QCOMPARE(Rows(), (QList<TDownloadPtr>{c, a, b}));
        QCOMPARE(GetSettings()->DownViewSort().Column, -1);
        QCOMPARE(View()->SelectedSourceRow(), 0);
        QTRY_VERIFY(FFrame->aStartQ->isEnabled());
        Key(Qt::Key_F6);
        QCOMPARE(DownloadQueuePointer(), c);
        QVERIFY(c->fvDownloadRunning.load());
        QVERIFY(!a->fvDownloadRunning.load());
        QVERIFY(AllEnded());
        for (const TDownloadPtr& d : {a, b, c}) {
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        }
        // c ended first, then a, then b.
        QVERIFY(c->fvTimeForStatus.Get() <= a->fvTimeForStatus.Get());
        QVERIFY(a->fvTimeForStatus.Get() <= b->fvTimeForStatus.Get());
    }

    // Up and down move one row; several selected rows go to the bottom in
    // their order and stay selected.
    void moveRows() {
        const QList<TDownloadPtr> d{
            AddRow(F.Link(1, 1, QStringLiteral("m0"))), AddRow(F.Link(1, 1, QStringLiteral("m1"))),
            AddRow(F.Link(1, 1, QStringLiteral("m2"))), AddRow(F.Link(1, 1, QStringLiteral("m3")))};
        GetSettings()->SetDownViewSort({5, QStringLiteral("DOWN")});
        ClickRow(1);
        QTRY_VERIFY(FFrame->aMoveUp->isEnabled());
        FFrame->aMoveUp->trigger();
        QCOMPARE(Rows(), (QList<TDownloadPtr>{d[1], d[0], d[2], d[3]}));
        QCOMPARE(View()->SelectedSourceRows(), QList<int>{0});
        QCOMPARE(GetSettings()->DownViewSort().Column, -1);
        QCOMPARE(View()->header()->isSortIndicatorShown(), false);
        QTRY_VERIFY(!FFrame->aMoveUp->isEnabled());
        FFrame->aMoveDown->trigger();
        QCOMPARE(Rows(), (QList<TDownloadPtr>{d[0], d[1], d[2], d[3]}));
        ClickRow(0);
        ClickRow(2, Qt::ControlModifier);
        QTRY_VERIFY(FFrame->aMoveLast->isEnabled());
        FFrame->aMoveLast->trigger();
        QCOMPARE(Rows(), (QList<TDownloadPtr>{d[1], d[3], d[0], d[2]}));
        QCOMPARE(View()->SelectedSourceRows(), (QList<int>{2, 3}));
        ClickRow(3);
        QTRY_VERIFY(!FFrame->aMoveDown->isEnabled());
        QVERIFY(FFrame->aMoveUp->isEnabled());
        // A later sort by the setting keeps the user's order.
        TuDownloadViews::DOWNW_DownViewSort();
        QCOMPARE(Rows(), (QList<TDownloadPtr>{d[1], d[3], d[0], d[2]}));
    }

    // Delete asks in the message box: No keeps the row, Yes removes it; a
    // running row is never removed; Ctrl+Delete removes the finished ones.
    void removeAndRemoveFinished() {
        DownloadHooks().AskYesNo = [](const QString& aText) { return s_ShowQuestion(aText) == 6; };
        const TDownloadPtr a = AddRow(F.Link(1, 1, QStringLiteral("ra")));
        const TDownloadPtr b = AddRow(F.Link(1, 1, QStringLiteral("rb")));
        const TDownloadPtr c = AddRow(F.Link(1, 1, QStringLiteral("rc")));
        TModalDriver driver;
        const auto press = [](const char* aButton) {
            return [aButton](QWidget* box) {
                QTest::mouseClick(box->findChild<QPushButton*>(QLatin1String(aButton)), Qt::LeftButton);
            };
        };
        ClickRow(1);
        QTRY_VERIFY(FFrame->aRemove->isEnabled());
        driver.Then(press("btnNo"));
        Key(Qt::Key_Delete);
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(Rows(), (QList<TDownloadPtr>{a, b, c}));
        driver.Then(press("btnOK"));
        Key(Qt::Key_Delete);
        QCOMPARE(Rows(), (QList<TDownloadPtr>{a, c}));
        QCOMPARE(GetDownloadList(), (QList<TDownloadPtr>{a, c}));

        c->fvDownloadRunning.store(true);
        ClickRow(1);
        QTRY_VERIFY(!FFrame->aRemove->isEnabled());
        Key(Qt::Key_Delete);
        QCOMPARE(Rows(), (QList<TDownloadPtr>{a, c}));
        c->fvDownloadRunning.store(false);

        a->fvStatus.store(TDownloadStatus::dsFull);
        QTRY_VERIFY(FFrame->aRemoveFinished->isEnabled());
        driver.Then(press("btnOK"));
        Key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(Rows(), QList<TDownloadPtr>{c});
        QCOMPARE(driver.Unexpected(), 0);
    }

    // Every column sorts larger values, later dates, higher ranks and names
    // from Z first on the first click and the other way on the second; a
    // click on another column keeps the kind.
    void sortByEachColumn_data() {
        QTest::addColumn<int>("column");
        for (int column = 0; column < TDownloadListModel::ColumnCount; ++column) {
            QTest::newRow(qPrintable(QStringLiteral("column %1").arg(column))) << column;
        }
    }
    void sortByEachColumn() {
        QFETCH(int, column);
        const QStringList names{QStringLiteral("aaa"), QStringLiteral("bbb"), QStringLiteral("ccc")};
        QList<TDownloadPtr> graded;
        for (int i = 0; i < 3; ++i) {
            auto d = std::make_shared<TDownloadClass>();
            d->fvURL.Set(F.Emu().BaseUrl() + QStringLiteral("/file/id%1/%2").arg(i).arg(names[i]));
            d->fvAccount.Set(QStringLiteral("acc-") + names[i]);
            d->fvFileName.Set(names[i] + QStringLiteral(".bin"));
            d->fvDateAdded.Set(QDate(2026, 12, 1 + i));
            d->fvTimeAdded.Set(QTime(10, 0));
            d->fvStatus.store(
                std::array{TDownloadStatus::dsNew, TDownloadStatus::dsPart, TDownloadStatus::dsFull}[i]);
            d->fvFileLength.store(100 * (i + 1));
            d->fvTotalTransferred.store(10 * (i + 1));
            d->fvTotalSaved.store(i + 1);
            d->fvSpeed.store(1000 * (i + 1));
            d->fvTimeRemaining.store(60 * (i + 1));
            d->fvBufferProgress.store(10.0 * (i + 1));
            d->fvRealProgress.store(10.0 * (i + 1));
            graded.append(d);
        }
        for (const int i : {1, 0, 2}) {
            TuDownloadViews::DOWNW_AddItemToDownloadView(graded[i]);
            TuDownloadViews::DOWNW_WriteDownloadProgress(graded[i]);
        }
        for (int c = 0; c < TDownloadListModel::ColumnCount; ++c) {
            View()->setColumnHidden(c, false);
            View()->setColumnWidth(c, 70);
        }
        ClickHeader(column);
        QCOMPARE(GetSettings()->DownViewSort().Column, column);
        QCOMPARE(GetSettings()->DownViewSort().Kind, QStringLiteral("DOWN"));
        QCOMPARE(Rows(), (QList<TDownloadPtr>{graded[2], graded[1], graded[0]}));
        QCOMPARE(View()->header()->sortIndicatorSection(), column);
        ClickHeader(column);
        QCOMPARE(GetSettings()->DownViewSort().Kind, QStringLiteral("UP"));
        QCOMPARE(Rows(), (QList<TDownloadPtr>{graded[0], graded[1], graded[2]}));
        QCOMPARE(View()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        const int other = (column + 1) % TDownloadListModel::ColumnCount;
        ClickHeader(other);
        QCOMPARE(GetSettings()->DownViewSort().Column, other);
        QCOMPARE(GetSettings()->DownViewSort().Kind, QStringLiteral("UP"));
    }

    // Stored widths: 1 hides a column and unchecks it in both column menus;
    // the header's column menu shows it again 50 wide; the layout is written
    // back with hidden columns as 0.
    void columnMenusAndLayout() {
        WriteSetupIni(QStringLiteral("downurlcolwidths1"), 1);
        WriteSetupIni(QStringLiteral("downurlcolwidths3"), 120);
        FFrame->p_RestoreLayout();
        QVERIFY(View()->isColumnHidden(1));
        QVERIFY(!View()->isColumnHidden(3));
        QCOMPARE(View()->columnWidth(3), 120);
        QVERIFY(!FFrame->mnuitemsDownloadColumnsList->actions()[1]->isChecked());
        QVERIFY(!FFrame->menu_DColumns->actions()[1]->isChecked());
        QVERIFY(FFrame->menu_DColumns->actions()[3]->isChecked());

        QHeaderView* header = View()->header();
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(20, 5),
                                     header->mapToGlobal(QPoint(20, 5)));
        QApplication::sendEvent(header->viewport(), &rightClick);
        QTRY_VERIFY(FFrame->mnuitemsDownloadColumnsList->isVisible());
        FFrame->mnuitemsDownloadColumnsList->actions()[1]->trigger();
        FFrame->mnuitemsDownloadColumnsList->hide();
        QVERIFY(!View()->isColumnHidden(1));
        QCOMPARE(View()->columnWidth(1), 50);
        QVERIFY(FFrame->menu_DColumns->actions()[1]->isChecked());
        FFrame->menu_DColumns->actions()[3]->trigger();
        QVERIFY(View()->isColumnHidden(3));
        QVERIFY(!FFrame->mnuitemsDownloadColumnsList->actions()[3]->isChecked());

        TMemIniFile saved(F.HomePath() + QStringLiteral("/layout.ini"));
        FFrame->p_SaveLayout(saved);
        QCOMPARE(saved.ReadInteger(QStringLiteral("settings"), QStringLiteral("downurlcolwidths1"), -1), 50);
        QCOMPARE(saved.ReadInteger(QStringLiteral("settings"), QStringLiteral("downurlcolwidths3"), -1), 0);
        QCOMPARE(saved.ReadInteger(QStringLiteral("settings"), QStringLiteral("downurlcolwidths2"), -1), 95);
    }

    // Stop-all follows the runs as they start and end, also while the row
    // selected is another one, whose cells never change.
    void stopAllFollowsTheRuns() {
        const TDownloadPtr run = AddRow(F.Link(200000, 45, QStringLiteral("follow-run-bin")));
        AddRow(F.Link(1, 1, QStringLiteral("follow-idle")));
        ClickRow(0);
        QTRY_VERIFY(FFrame->aStart->isEnabled());
        QVERIFY(!FFrame->aStopAll->isEnabled());
        Key(Qt::Key_F5);
        ClickRow(1);
        QTRY_VERIFY(FFrame->aStopAll->isEnabled());
        QVERIFY(AllEnded());
        QCOMPARE(run->fvStatus.load(), TDownloadStatus::dsFull);
        QTRY_VERIFY(!FFrame->aStopAll->isEnabled());
        QVERIFY(FFrame->aRemoveFinished->isEnabled());
    }

    // The paste command follows the clipboard the moment its owner changes
    // it: the clipboard is read then, not at every look at the commands.
    void pasteFollowsTheClipboard() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("https://kavrin.example/file/abc"));
        QVERIFY(FFrame->aAddDownloadFromClipboard->isEnabled());
        clipboard->clear();
        QVERIFY(!FFrame->aAddDownloadFromClipboard->isEnabled());
        clipboard->setText(QStringLiteral("x"));
        QVERIFY(FFrame->aAddDownloadFromClipboard->isEnabled());
        // Out of sight the page's commands are off, and come back as the
        // clipboard left them.
        FTabs->setCurrentIndex(1);
        QTRY_VERIFY(!FFrame->aAddDownloadFromClipboard->isEnabled());
        FTabs->setCurrentIndex(0);
        QTRY_VERIFY(FFrame->aAddDownloadFromClipboard->isEnabled());
        clipboard->clear();
    }

    // With another page shown every command of the page is off: F5 and
    // Delete do nothing to the downloads.
    void otherPageShownDisablesCommands() {
        const TDownloadPtr d = AddRow(F.Link(1, 1, QStringLiteral("quiet")));
        ClickRow(0);
        QTRY_VERIFY(FFrame->aRemove->isEnabled());
        FTabs->setCurrentIndex(1);
        QTRY_VERIFY(!FFrame->aAdd->isEnabled());
        const QList<QAction*> actions = FFrame->actions();
        QVERIFY(std::none_of(actions.cbegin(), actions.cend(), [](QAction* a) { return a->isEnabled(); }));
        QTest::keyClick(FTabs.get(), Qt::Key_F5);
        QTest::keyClick(FTabs.get(), Qt::Key_Delete);
        QCOMPARE(Rows(), QList<TDownloadPtr>{d});
        QVERIFY(!d->fvDownloadRunning.load());
        QVERIFY(FQuestions.isEmpty());
        FTabs->setCurrentIndex(0);
        QTRY_VERIFY(FFrame->aAdd->isEnabled());
    }

    // A finished file that is a program (by its name or by its content) is
    // opened only after the user said yes; other files open at once; the
    // file never gets an execute bit.
    void openProgramAsksFirst_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asks");
        QByteArray elf(64, '\0');
        elf.replace(0, 4,
                    "\x7f"
                    "ELF");
        elf[4] = 2;  // 64-bit
        elf[5] = 1;  // little endian
        elf[6] = 1;  // version
        elf[16] = 2; // an executable
        elf[18] = 0x3e;
        QTest::newRow("ELF program without extension") << QStringLiteral("installer") << elf << true;
        QTest::newRow("Windows program by name")
            << QStringLiteral("tool.exe") << QByteArray("MZ\x90\0") << true;
        QTest::newRow("shell script by content")
            << QStringLiteral("run-me") << QByteArray("#!/bin/sh\necho hi\n") << true;
        QTest::newRow("text file") << QStringLiteral("notes.txt") << QByteArray("just words\n") << false;
    }
    void openProgramAsksFirst() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, asks);
        const QString path = F.SaveFolder() + QLatin1Char('/') + name;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QFileDevice::Permissions before = QFile::permissions(path);
        const TDownloadPtr d = AddRow(F.Link(1, 1, QStringLiteral("open")));
        d->fvFileName.Set(name);
        d->fvSavePath.Set(path);
        d->fvStatus.store(TDownloadStatus::dsFull);
        TFakeOpener opener;
        ClickRow(0);
        FAnswer = false;
        Key(Qt::Key_Return);
        QCOMPARE(FQuestions.size(), asks ? 1 : 0);
        if (asks) {
            QVERIFY(FQuestions.first().contains(s_LangText(262)));
            QVERIFY(opener.Opened().isEmpty());
            FAnswer = true;
            // The row menu's command asks the same.
            FFrame->PopupDownloadMenuPopup();
            QVERIFY(FFrame->adExternalyOpen->isEnabled());
            FFrame->adExternalyOpen->trigger();
            QCOMPARE(FQuestions.size(), 2);
        }
        QTRY_COMPARE(opener.Opened(), QStringList{QUrl::fromLocalFile(path).toString()});
        QCOMPARE(QFile::permissions(path), before);
        QVERIFY(!(QFile::permissions(path) &
                  (QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther)));
    }

    // The link column opens only web addresses.
    void linksOpenOnlyWebAddresses() {
        TFakeOpener opener;
        QVERIFY(!OpenListLink(QStringLiteral("file:///etc/passwd")));
        QVERIFY(!OpenListLink(QStringLiteral("javascript:alert(1)")));
        QVERIFY(!OpenListLink(QStringLiteral("/usr/bin/xterm")));
        QVERIFY(OpenListLink(QStringLiteral("https://example.com/file/abc/")));
        QTRY_COMPARE(opener.Opened(), QStringList{QStringLiteral("https://example.com/file/abc/")});
    }
};

QTEST_MAIN(TestDownloadListFrame)
#include "tst_DownloadListFrame.moc"
