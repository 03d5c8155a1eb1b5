/*
 * Drives the download list through the end of a run, the queue, its timed start, the resume offer,
 * stopping, pausing and the speed figures, then checks the queue pointer, the run flags and what
 * the fixture recorded. Rows builds records straight from bit flags, so each case sets its own
 * state without a real transfer. The fixture F collects analytics entries, questions asked,
 * alerts, save flags and credit refreshes, and init resets it before every test. cleanup puts back
 * the globals some tests change: the closing flag, finished-download removal and the timed queue
 * setting. Several tests swap in a clock or a run capacity and use scope guards to restore it.
 */
#include "DownloadListTestSupport.h"
#include "uDownload.Parts.h"
#include "uRunRoom.h"

#include <QScopeGuard>
#include <QTest>

// The end of a run, the download queue, its timed start, the resume offer,
// stopping and the speed figures.  Records carry the run flags the test
// gives them; the engine is not asked to fetch anything.
class TestDownloadListQueue : public QObject {
    Q_OBJECT

    TDownloadListFixture F;
    // A selection long enough that its starts take many slices.
    static constexpr int cManyRows = 3000;
    // Chooses which stop aStopActsOnItsOwnDownloads applies: a stop on one row, the queue stop, or
    // the stop of every download except the queue.
    enum TStop { StopRow, StopQueue, StopNotQueue };

    // Rows casts the low two bits straight to TDownloadStatus; Running, Paused and Queue sit above
    // them. For example, Part | Running | Queue is 21: status 1, a running run, and the queue
    // pointer on that row.
    enum TFlag { New = 0, Part = 1, Full = 2, Running = 4, Paused = 8, Queue = 16 };

    // One row per entry: the status in the low bits, then the run flags.
    static QList<TDownloadPtr> Rows(const QList<int>& flags) {
        // The records are added in order, so list index i is also model row i.
        QList<TDownloadPtr> rows;
        for (int i = 0; i < flags.size(); ++i) {
            const TDownloadPtr download = TDownloadListFixture::Add(
                TDownloadListFixture::Link(i), static_cast<TDownloadStatus>(flags[i] & 3));
            // A running row also gets fvWantDownload, so the stops below see it as a wanted run. A
            // row that is only Paused is neither running nor wanted.
            download->fvDownloadRunning.store((flags[i] & Running) != 0);
            download->fvPaused.store((flags[i] & Paused) != 0);
            download->fvWantDownload.store((flags[i] & Running) != 0);
            // Only rows marked Queue touch the pointer. No data set marks more than one.
            if (flags[i] & Queue) {
                SetDownloadQueuePointer(download);
            }
            rows.append(download);
        }
        return rows;
    }

    // Gives -1 when there is no pointer, so data columns can name the expected row or -1 for none.
    static int QueueRow() {
        const TDownloadPtr pointer = DownloadQueuePointer();
        return pointer ? TuDownloadViews::Model()->RowOf(pointer.get()) : -1;
    }

    // Keeps the values of entries whose action matches this text exactly. Any difference from the
    // logged text would make every expected list fail.
    QList<qint64> FinishedValues() const {
        QList<qint64> values;
        for (const auto& [action, value] : F.Analytics) {
            if (action == QLatin1String("Download finshed OK")) {
                values.append(value);
            }
        }
        return values;
    }

private slots:
    // The fixture starts once for the whole class. If the start fails, the class fails before any
    // test runs.
    void initTestCase() { QVERIFY(F.Start({{"alice", 5}})); }
    void init() { F.Reset(); }
    // Restores the globals that runEndWhileClosing, runEndRemovesFinishedDownloads and
    // timedQueueFiresAtItsTime change, so a failed test cannot leak its settings into the next
    // one.
    void cleanup() {
        AppClosing.store(false);
        GetSettings()->SetRemoveFinishedDownloads(false);
        GetSettings()->SetDownTimedQueue({});
    }
    void cleanupTestCase() { F.Stop(); }

    // ---- the end of a run ----

    void runEndReportsTheSavedKilobytes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("saved");
        QTest::addColumn<qint64>("resumedAt");
        QTest::addColumn<QList<qint64>>("reported");
        // Kilobytes here are 1000 bytes and halves go to the even number: 2500 gives 2 and 3500
        // gives 4, but 2501 is past the half and gives 3.
        QTest::newRow("2,500 bytes round to 2") << int(Full) << qint64(2500) << qint64(0) << QList<qint64>{2};
        QTest::newRow("3,500 bytes round to 4") << int(Full) << qint64(3500) << qint64(0) << QList<qint64>{4};
        QTest::newRow("2,501 bytes round to 3") << int(Full) << qint64(2501) << qint64(0) << QList<qint64>{3};
        // The resume point only decides whether anything is reported. The figure is still the
        // whole saved size: 5,000,000,000 / 1000 = 5,000,000.
        QTest::newRow("5 GB") << int(Full) << qint64(5000000000) << qint64(4000000000)
                              << QList<qint64>{5000000};
        QTest::newRow("nothing saved") << int(Full) << qint64(0) << qint64(0) << QList<qint64>{};
        QTest::newRow("a part") << int(Part) << qint64(2500) << qint64(0) << QList<qint64>{};
        // Saving less than the point the run resumed from reports nothing, like a part or an empty
        // save.
        QTest::newRow("less than the resumed file")
            << int(Full) << qint64(2500) << qint64(3000) << QList<qint64>{};
    }
    void runEndReportsTheSavedKilobytes() {
        QFETCH(int, status);
        QFETCH(qint64, saved);
        QFETCH(qint64, resumedAt);
        QFETCH(QList<qint64>, reported);
        const TDownloadPtr download = Rows({status | Running}).first();
        download->fvTotalSaved.store(saved);
        download->fvResumeStart.store(resumedAt);
        // Called directly in place of the run's thread ending; nothing was fetched.
        download->p_MainDownloadThreadTerminated();
        QCOMPARE(FinishedValues(), reported);
        QVERIFY(!download->fvDownloadRunning.load());
        QVERIFY(!download->fvWantDownload.load());
        // The save flag is raised exactly once in every case, including those that report nothing.
        QCOMPARE(F.SaveFlags, 1);
        // A full file restarts the credit refresh and gives an alert when bytes were saved.
        QCOMPARE(F.CreditRefreshes, status == Full ? 1 : 0);
        QCOMPARE(F.Alerts.size(), status == Full && saved > 0 ? 1 : 0);
    }

    // While the program closes only the analytics and the save flag are left.
    void runEndWhileClosing() {
        // The ending row is both full and the queue pointer, so a normal end would clear the
        // pointer and try the New row below.
        const QList<TDownloadPtr> rows = Rows({Full | Running | Queue, New});
        rows[0]->fvTotalSaved.store(2500);
        AppClosing.store(true);
        rows[0]->p_MainDownloadThreadTerminated();
        QCOMPARE(FinishedValues(), QList<qint64>{2});
        QCOMPARE(F.CreditRefreshes, 0);
        QVERIFY(F.Alerts.isEmpty());
        // Unlike a normal end, where the want flag is cleared, the want flag and the pointer both
        // survive the close.
        QVERIFY(rows[0]->fvWantDownload.load());
        QCOMPARE(DownloadQueuePointer(), rows[0]);
        QCOMPARE(F.SaveFlags, 1);
    }

    // The queue goes on at the first row below the pointer that is neither
    // running nor full; rows above it are not considered.
    void runEndAdvancesTheQueue_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<int>("ended");
        QTest::addColumn<int>("next");
        QTest::newRow("next row") << QList<int>{Part | Running | Queue, New} << 0 << 1;
        // Trace: row 1 ends. Row 2 is full, row 3 runs, and row 4 runs even though it is paused,
        // so the queue moves to row 5, a Part. Row 6 is never reached.
        QTest::newRow("skips running and full rows")
            << QList<int>{New, Part | Running | Queue, Full, New | Running, Part | Paused | Running, Part,
                          New}
            << 1 << 5;
        // The pointer is on the last row, so rows 0 and 1 could start but lie above it. The result
        // is no pointer.
        QTest::newRow("rows above are not taken") << QList<int>{New, Part, Full | Running | Queue} << 2 << -1;
        QTest::newRow("the last row ends the queue") << QList<int>{New | Running | Queue} << 0 << -1;
        // Both rows below are full, so the queue ends rather than wrapping to the top.
        QTest::newRow("nothing below can start") << QList<int>{Part | Running | Queue, Full, Full} << 0 << -1;
    }
    void runEndAdvancesTheQueue() {
        QFETCH(QList<int>, rows);
        QFETCH(int, ended);
        QFETCH(int, next);
        const QList<TDownloadPtr> downloads = Rows(rows);
        // In every data set the ended row is the one marked Queue.
        downloads[ended]->p_MainDownloadThreadTerminated();
        QCOMPARE(QueueRow(), next);
    }

    void runEndOfAnotherDownloadKeepsTheQueue() {
        const QList<TDownloadPtr> rows = Rows({Part | Running | Queue, Part | Running, New});
        // Row 1 runs but is not the pointer, so its end leaves the pointer on row 0.
        rows[1]->p_MainDownloadThreadTerminated();
        QCOMPARE(DownloadQueuePointer(), rows[0]);
    }

    void runEndRemovesFinishedDownloads_data() {
        QTest::addColumn<bool>("remove");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("removed");
        // Removal needs both the setting and a full file. A part or a disabled setting keeps the
        // row.
        QTest::newRow("full, removal on") << true << int(Full) << true;
        QTest::newRow("part, removal on") << true << int(Part) << false;
        QTest::newRow("full, removal off") << false << int(Full) << false;
    }
    void runEndRemovesFinishedDownloads() {
        QFETCH(bool, remove);
        QFETCH(int, status);
        QFETCH(bool, removed);
        GetSettings()->SetRemoveFinishedDownloads(remove);
        const QList<TDownloadPtr> rows = Rows({New, status | Running});
        // A nonzero save, so the row counts as a finished download with bytes.
        rows[1]->fvTotalSaved.store(10);
        rows[1]->p_MainDownloadThreadTerminated();
        // A removed row leaves both the download list and the model, so the model drops to the
        // single New row.
        QCOMPARE(GetDownloadList().contains(rows[1]), !removed);
        QCOMPARE(TuDownloadViews::Model()->RowOf(rows[1].get()) >= 0, !removed);
        QCOMPARE(TuDownloadViews::Model()->rowCount(), removed ? 1 : 2);
        // The save flag is raised even when the row is removed.
        QCOMPARE(F.SaveFlags, 1);
    }

    void runEndClearsTheSpeedCells() {
        const TDownloadPtr download = Rows({Part | Running}).first();
        download->fvSpeed.store(5000);
        download->fvTimeRemaining.store(70);
        download->fvBufferSize.store(1000);
        // Fills the row's cells from the stored speed, time and segment. The next check proves the
        // speed cell had text, so its emptiness later means the run end cleared it.
        TuDownloadViews::DOWNW_WriteDownloadProgress(download);
        TDownloadListModel* model = TuDownloadViews::Model();
        QVERIFY(!model->CellText(0, TDownloadListModel::colSpeed).isEmpty());
        // Set before the run ends so the last check shows the run end clears it.
        TuDownloadViews::SetDownloadViewClicked(true);
        download->p_MainDownloadThreadTerminated();
        for (const int column : {TDownloadListModel::colSpeed, TDownloadListModel::colTimeLeft,
                                 TDownloadListModel::colSegment}) {
            QVERIFY(model->CellText(0, column).isEmpty());
        }
        QVERIFY(!TuDownloadViews::DownloadViewClicked());
    }

    // ---- starting the queue ----

    void prepareForQueueDownload_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<bool>("fromSelected");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("pointer");
        // Row 0 is full and row 1 runs, so the first row that can start is row 2.
        QTest::newRow("first that can start") << QList<int>{Full, Part | Running, New} << false << -1 << 2;
        // The old pointer on the running row 0 gives way to row 1.
        QTest::newRow("replaces a former pointer")
            << QList<int>{Part | Running | Queue, Part} << false << -1 << 1;
        QTest::newRow("nothing can start") << QList<int>{Full, New | Running} << false << -1 << -1;
        // With fromSelected the search starts from the selected row, here row 1, a Part.
        QTest::newRow("selected row") << QList<int>{New, Part, New} << true << 1 << 1;
        // A selected full row gives no pointer. The New row after it is not tried.
        QTest::newRow("selected full row starts nothing") << QList<int>{New, Full, New} << true << 1 << -1;
        // A selection of -1 sets no pointer even though the only row could start.
        QTest::newRow("no selection") << QList<int>{New} << true << -1 << -1;
    }
    void prepareForQueueDownload() {
        QFETCH(QList<int>, rows);
        QFETCH(bool, fromSelected);
        QFETCH(int, selected);
        QFETCH(int, pointer);
        // The returned list is not needed; the rows stay in the global download list.
        Rows(rows);
        TuDownloadViews::DOWNW_PrepareForQueueDownload(fromSelected, selected);
        QCOMPARE(QueueRow(), pointer);
    }

    // ---- the timed queue ----

    void timedQueue_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<bool>("started");
        // With nothing running, the pointer goes to row 1, the first row that can start.
        QTest::newRow("idle list") << QList<int>{Full, New} << true;
        // A paused run does not count as running, so the timed queue still starts.
        QTest::newRow("only a paused download runs") << QList<int>{Part | Running | Paused, New} << true;
        QTest::newRow("a download runs") << QList<int>{Part | Running, New} << false;
        // An existing queue pointer blocks the timed start.
        QTest::newRow("a queue exists") << QList<int>{New | Queue, New} << false;
        // Row 1 is a paused run and row 0 is full, so no row can start and nothing is reported.
        QTest::newRow("nothing can start") << QList<int>{Full, Part | Running | Paused} << false;
    }
    void timedQueue() {
        QFETCH(QList<int>, rows);
        QFETCH(bool, started);
        const QList<TDownloadPtr> downloads = Rows(rows);
        // Recorded so the else branch can prove a refused start left the pointer as it was.
        const TDownloadPtr before = DownloadQueuePointer();
        QCOMPARE(TuDownload::DOWN_TimedQueue(), started);
        if (started) {
            QCOMPARE(DownloadQueuePointer(), downloads[1]);
            // A start logs exactly one analytics entry, with the value -1.
            QCOMPARE(F.Analytics, (QList<std::pair<QString, qint64>>{{"Start timed download queue", -1}}));
        } else {
            QCOMPARE(DownloadQueuePointer(), before);
            QVERIFY(F.Analytics.isEmpty());
        }
    }

    // The maintenance tick starts the queue once the time of day has come,
    // once per run.
    void timedQueueFiresAtItsTime() {
        QTime now(9, 59, 59);
        // The clock lambda captures now by reference, so assigning now later moves the time the
        // engine reads.
        TuDownload::SetClock([&] { return QDateTime(QDate(2026, 12, 13), now); });
        // The run the queue starts ends after this function: it must not
        // read this function's clock then.
        const auto clockBack = qScopeGuard([] { TuDownload::SetClock({}); });
        GetSettings()->SetDownTimedQueue({true, QTime(10, 0)});
        // Row 0 is full, so a start should put the pointer on row 1.
        const QList<TDownloadPtr> rows = Rows({Full, New, New});
        TDownloadTimedQueue timed;
        // One second before the set time, the tick starts nothing.
        QVERIFY(!timed.Tick());
        QVERIFY(!DownloadQueuePointer());
        now = QTime(10, 0);
        QVERIFY(timed.Tick());
        QCOMPARE(DownloadQueuePointer(), rows[1]);
        // Cleared by hand so that a second start would show up as a new pointer.
        SetDownloadQueuePointer(nullptr);
        now = QTime(10, 0, 1);
        // A second later, with no queue left, the same object does not start the queue again.
        QVERIFY(!timed.Tick());
        QVERIFY(!DownloadQueuePointer());
    }

    void timedQueueDue_data() {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QTime>("at");
        QTest::addColumn<QTime>("now");
        QTest::addColumn<bool>("due");
        // One millisecond before the set time is not due yet.
        QTest::newRow("before") << true << QTime(10, 0) << QTime(9, 59, 59, 999) << false;
        QTest::newRow("at") << true << QTime(10, 0) << QTime(10, 0) << true;
        // Any later time of that day is due, not only the exact minute.
        QTest::newRow("after") << true << QTime(10, 0) << QTime(23, 0) << true;
        QTest::newRow("inactive") << false << QTime(10, 0) << QTime(11, 0) << false;
        // A set time of midnight counts as no time, so it is never due.
        QTest::newRow("midnight is no time") << true << QTime(0, 0) << QTime(11, 0) << false;
        // A null QTime is never due, even with the setting active.
        QTest::newRow("no time") << true << QTime() << QTime(11, 0) << false;
    }
    void timedQueueDue() {
        QFETCH(bool, active);
        QFETCH(QTime, at);
        QFETCH(QTime, now);
        QFETCH(bool, due);
        QCOMPARE(TDownloadTimedQueue::Due({active, at}, now), due);
    }

    // ---- the resume offer ----

    void resumeOffer_data() {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("queueExists");
        QTest::newRow("yes") << true << false;
        QTest::newRow("yes with a queue") << true << true;
        QTest::newRow("no") << false << false;
    }
    void resumeOffer() {
        QFETCH(bool, answer);
        QFETCH(bool, queueExists);
        F.Answer = answer;
        // Row 2 is full and row 4 runs. The marks below are set on them all the same, to show
        // which rows the offer counts.
        const QList<TDownloadPtr> rows = Rows({Part, New, Full, New, Part | Running});
        // Rows 0, 2 and 4 are marked active, row 1 as the former queue pointer, and row 3 as
        // inactive.
        const tExitDownloadProgress states[] = {
            tExitDownloadProgress::edpActive, tExitDownloadProgress::edpQueuePointer,
            tExitDownloadProgress::edpActive, tExitDownloadProgress::edpInactive,
            tExitDownloadProgress::edpActive};
        for (int i = 0; i < rows.size(); ++i) {
            rows[i]->fvExitDownloadProgress.store(states[i]);
        }
        if (queueExists) {
            SetDownloadQueuePointer(rows[4]);
        }
        TuDownload::DOWN_ResumeDownloads();
        // One question, text 562, is asked whatever the answer turns out to be.
        QCOMPARE(F.Questions, QStringList{s_LangText(562)});
        // A refusal resets every mark to inactive and leaves no pointer.
        if (!answer) {
            for (const TDownloadPtr& download : rows) {
                QCOMPARE(download->fvExitDownloadProgress.load(), tExitDownloadProgress::edpInactive);
            }
            QVERIFY(!DownloadQueuePointer());
        } else {
            // Without a queue the download that was the queue pointer becomes it again.
            QCOMPARE(DownloadQueuePointer(), queueExists ? rows[4] : rows[1]);
        }
    }

    void resumeOfferWithoutMarkedDownloads() {
        // The only marks are on a full row and a running row. Neither counts, so no question is
        // asked, yet the marks are still cleared.
        const QList<TDownloadPtr> rows = Rows({Full, New, Part | Running});
        rows[0]->fvExitDownloadProgress.store(tExitDownloadProgress::edpActive);
        rows[2]->fvExitDownloadProgress.store(tExitDownloadProgress::edpQueuePointer);
        TuDownload::DOWN_ResumeDownloads();
        QVERIFY(F.Questions.isEmpty());
        for (const TDownloadPtr& download : rows) {
            QCOMPARE(download->fvExitDownloadProgress.load(), tExitDownloadProgress::edpInactive);
        }
    }

    // ---- stopping ----

    void stopAllWithOnlyPausedDownloads() {
        // Both runs are paused, but stop-all still asks (text 49). For a stop, a paused run
        // counts.
        const QList<TDownloadPtr> rows = Rows({Part | Running | Paused | Queue, Part | Running | Paused});
        F.Answer = false;
        // false means the user is asked first. F.Answer = false declines the stop.
        TuDownload::DOWN_StopAllDownloads(false);
        QCOMPARE(F.Questions, QStringList{s_LangText(49)});
        // After the refusal every flag and the pointer are unchanged.
        QVERIFY(rows[0]->fvWantDownload.load() && rows[1]->fvWantDownload.load());
        QCOMPARE(DownloadQueuePointer(), rows[0]);
        F.Answer = true;
        // Accepted: both runs lose their want and paused flags, and the pointer is cleared.
        TuDownload::DOWN_StopAllDownloads(false);
        QVERIFY(!rows[0]->fvWantDownload.load() && !rows[1]->fvWantDownload.load());
        QVERIFY(!rows[0]->fvPaused.load() && !rows[1]->fvPaused.load());
        QVERIFY(!DownloadQueuePointer());
    }

    void stopAllUnconditionalAsksNothing() {
        const QList<TDownloadPtr> rows = Rows({Part | Running, New});
        // true stops without asking.
        TuDownload::DOWN_StopAllDownloads(true);
        QVERIFY(F.Questions.isEmpty());
        QVERIFY(!rows[0]->fvWantDownload.load());
    }

    void stopAllWithNothingRunningAsksNothing() {
        // Nothing runs, so even the asking form asks nothing.
        Rows({Part, New});
        TuDownload::DOWN_StopAllDownloads(false);
        QVERIFY(F.Questions.isEmpty());
    }

    void stopDownloadsNotQueue() {
        const QList<TDownloadPtr> rows = Rows({Part | Running | Queue, Part | Running | Paused, New});
        // One question. Only the paused run outside the queue is stopped; the queue row and the
        // pointer stay.
        TuDownload::DOWN_StopDownloadsNotQueue();
        QCOMPARE(F.Questions.size(), 1);
        QVERIFY(rows[0]->fvWantDownload.load());
        QVERIFY(!rows[1]->fvWantDownload.load());
        QCOMPARE(DownloadQueuePointer(), rows[0]);
        // Only the queue runs now (the test ends the stopped run itself).
        rows[1]->fvDownloadRunning.store(false);
        // Only the queue runs now, so a second call asks nothing and the count stays at 1.
        TuDownload::DOWN_StopDownloadsNotQueue();
        QCOMPARE(F.Questions.size(), 1);
    }

    void stopDownloadQueue() {
        const QList<TDownloadPtr> rows = Rows({Part | Running, Part | Running | Queue});
        // After one question, only the pointer row is stopped and the pointer is cleared. The
        // plain run on row 0 goes on.
        TuDownload::DOWN_StopDownloadQueue();
        QCOMPARE(F.Questions.size(), 1);
        QVERIFY(!DownloadQueuePointer());
        QVERIFY(rows[0]->fvWantDownload.load());
        QVERIFY(!rows[1]->fvWantDownload.load());
    }

    void stopSelectedClearsThePointerFirst() {
        const QList<TDownloadPtr> rows = Rows({Part | Running | Queue, Part | Running, New});
        // Rows 0 and 2 are selected. Row 0 is the queue pointer and row 2 does not run, while the
        // unselected row 1 keeps running.
        TuDownloadViews::DOWNW_StopDownloads({0, 2});
        QCOMPARE(F.Questions, QStringList{s_LangText(49)});
        QVERIFY(!DownloadQueuePointer());
        QVERIFY(!rows[0]->fvWantDownload.load());
        QVERIFY(rows[1]->fvWantDownload.load());
        // Nothing selected runs: nothing is asked.
        F.Questions.clear();
        // Row 2 alone does not run, so nothing is asked.
        TuDownloadViews::DOWNW_StopDownloads({2});
        QVERIFY(F.Questions.isEmpty());
    }

    // ---- pause and start ----

    void pauseAndResume() {
        const QList<TDownloadPtr> rows = Rows({Part | Running, Part});
        TuDownload::DOWN_PauseDownload(rows[0]);
        // Pausing a row that does not run has no effect.
        TuDownload::DOWN_PauseDownload(rows[1]);
        QVERIFY(rows[0]->fvPaused.load());
        QVERIFY(!rows[1]->fvPaused.load());
        // Starting a paused run unpauses it, and it stays running.
        TuDownload::DOWN_StartDownload(rows[0]);
        QVERIFY(!rows[0]->fvPaused.load());
        QVERIFY(rows[0]->fvDownloadRunning.load());
    }

    // Starting the selected rows resumes the paused ones.
    void startSelectedRows() {
        const QList<TDownloadPtr> rows = Rows({Part | Running | Paused, New, Part | Running | Paused});
        int redraws = 0;
        // Counts terminal redraws. The hook is cleared by hand at the end of the test.
        DownloadHooks().RedrawTerminal = [&] { ++redraws; };
        // Row 0 appears twice and row 2 is not selected. Row 0 is unpaused, row 2 stays paused,
        // and the New row 1 starts a run.
        TuDownloadViews::DOWNW_DownloadSelectedItems({1, 0, 0});
        QVERIFY(!rows[0]->fvPaused.load());
        QVERIFY(rows[2]->fvPaused.load());
        QVERIFY(rows[1]->fvDownloadRunning.load());
        // One redraw by the run that started, one by the operation itself.
        QCOMPARE(redraws, 2);
        DownloadHooks().RedrawTerminal = {};
    }

    // Hundreds of selected rows: each starts once (its run fails on the
    // closed port and ends), and the caller hears once, after the last.
    void manySelectedRowsAllStart() {
        constexpr int cRows = 400;
        QList<int> selected;
        for (int i = 0; i < cRows; ++i) {
            // Plain New rows added through the fixture; their runs start for real.
            F.Add(F.Link(i));
            selected.append(i);
        }
        int allStarted = 0;
        // The callback should run once, after the last of the starts.
        TuDownloadViews::DOWNW_DownloadSelectedItems(selected, [&] { ++allStarted; });
        QTRY_COMPARE_WITH_TIMEOUT(allStarted, 1, 60000);
        // Each run end raises the save flag once, so the count reaches one per row.
        QTRY_COMPARE_WITH_TIMEOUT(F.SaveFlags, cRows, 60000);
        QCOMPARE(TuDownload::DOWN_RunningDownloads(true, 0), 0);
        // A short wait, then the checks again, so a late second callback or an extra run end would
        // show.
        QTest::qWait(50);
        QCOMPARE(allStarted, 1);
        QCOMPARE(F.SaveFlags, cRows);
    }

    // A stop while the starts of a long selection still wait for their turn
    // drops them: only the rows started before the stop ever run, whether
    // their runs still ran at the stop or had ended already.
    void stopDropsTheStartsStillWaiting_data() {
        // 0 is stop-all without asking, 1 is stop-all with the question, and 2 stops the whole
        // selection by rows.
        QTest::addColumn<int>("stop");
        QTest::newRow("stop all") << 0;
        QTest::newRow("stop all, asked") << 1;
        QTest::newRow("stop the selection") << 2;
    }
    void stopDropsTheStartsStillWaiting() {
        QFETCH(int, stop);
        // The same size as cManyRows, so the starts are spread over many turns of the event loop.
        constexpr int cRows = 3000;
        QList<int> selected;
        for (int i = 0; i < cRows; ++i) {
            F.Add(F.Link(i));
            selected.append(i);
        }
        bool allStarted = false;
        TuDownloadViews::DOWNW_DownloadSelectedItems(selected, [&] { allStarted = true; });
        // Counts the rows whose start has run, seen through their want flag.
        const auto started = [] {
            return static_cast<int>(
                std::count_if(GetDownloadList().cbegin(), GetDownloadList().cend(),
                              [](const TDownloadPtr& d) { return d->fvWantDownload.load(); }));
        };
        // Counted before the event loop gets a turn, so it holds only the rows the call started at
        // once.
        const int firstSlice = started();
        if (firstSlice == cRows) {
            QSKIP("every row started within the first slice");
        }
        QVERIFY(firstSlice > 0);
        if (stop == 0) {
            TuDownload::DOWN_StopAllDownloads(true);
        } else if (stop == 1) {
            TuDownload::DOWN_StopAllDownloads(false);
        } else {
            TuDownloadViews::DOWNW_StopDownloads(selected);
        }
        QTRY_COMPARE_WITH_TIMEOUT(TuDownload::DOWN_RunningDownloads(true, 0), 0, 60000);
        // Only the first slice's runs end, so the save flags stop at firstSlice.
        QTRY_COMPARE_WITH_TIMEOUT(F.SaveFlags, firstSlice, 60000);
        QTest::qWait(100);
        QCOMPARE(F.SaveFlags, firstSlice);
        // The dropped starts mean the callback never fires.
        QVERIFY(!allStarted);
        // No row past the first slice ever got a main download thread.
        for (int i = firstSlice; i < cRows; ++i) {
            QVERIFY2(!TuDownloadViews::GetListedDownload(i)->fvMainDownloadThread,
                     qPrintable(QString::number(i)));
        }
    }

    // Every other stop acts on its own downloads: a start still waiting for
    // its turn stands for a run, so only a stop that would end that run drops
    // it.  Rows: the selection, an idle row, and a row started apart from
    // the selection (plainly or as the queue).  With room for one run, no
    // run gives its room back before the loop's next turn, so the last row
    // waits to start at the stop for sure: for its turn in the selection or,
    // started, for room.
    void aStopActsOnItsOwnDownloads_data() {
        // Each row below names the outside row's kind, the stop applied, the stopped row, whether
        // the waiting starts go on, whether the run capacity is one, and the selection size.
        QTest::addColumn<int>("outside"); // 0 none, 1 a plain run, 2 the queue
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("stoppedRow"); // -1 the idle row, -2 the outside row, else a selected row
        QTest::addColumn<bool>("waitingGoOn");
        QTest::addColumn<bool>("roomForOne");
        QTest::addColumn<int>("selection"); // rows
        // Stopping the plain run outside the selection leaves the selection's waiting starts
        // alone.
        QTest::newRow("Stop on a row outside the selection")
            << 1 << int(StopRow) << -2 << true << false << cManyRows;
        // Stopping the idle row stops nothing, and the selection goes on.
        QTest::newRow("Stop on a row that does not run")
            << 0 << int(StopRow) << -1 << true << false << cManyRows;
        // The queue stop ends only the queue row; the selection's starts go on.
        QTest::newRow("stop the queue") << 2 << int(StopQueue) << -2 << true << false << cManyRows;
        // The room makes it wait: a short selection will do, its runs one after another.
        constexpr int cRoomRows = 20;
        // With room for one, the last of 20 rows is stopped. It is either still waiting for its
        // turn or started and waiting for room.
        QTest::newRow("Stop on a row waiting to start")
            << 0 << int(StopRow) << cRoomRows - 1 << true << true << cRoomRows;
        // The stop of all but the queue also ends the selection's runs, so its waiting starts are
        // dropped and only the first slice ever runs.
        QTest::newRow("stop all but the queue")
            << 2 << int(StopNotQueue) << -2 << false << false << cManyRows;
    }
    void aStopActsOnItsOwnDownloads() {
        QFETCH(int, outside);
        QFETCH(int, stop);
        QFETCH(int, stoppedRow);
        QFETCH(bool, waitingGoOn);
        QFETCH(bool, roomForOne);
        QFETCH(int, selection);
        if (roomForOne) {
            // Limits runs to the engine's own run room. The guard below restores the default
            // capacity.
            RunRoom::SetCapacity(cDownloadRunRoom);
        }
        const auto roomBack = qScopeGuard([] { RunRoom::SetCapacity({}); });
        QList<int> selected;
        for (int i = 0; i < selection; ++i) {
            F.Add(F.Link(i));
            selected.append(i);
        }
        // The idle row and the outside row come right after the selection, so they are the last
        // two rows. That is why the count below stops two short of the end.
        const int idleRow = selection;
        const int outsideRow = selection + 1;
        F.Add(F.Link(idleRow));
        const TDownloadPtr apart = F.Add(F.Link(outsideRow));
        if (outside == 1) {
            TuDownload::DOWN_StartDownload(apart);
        } else if (outside == 2) {
            // Making the outside row the queue pointer, checked on the next line.
            TuDownloadViews::DOWNW_PrepareForQueueDownload(true, outsideRow);
            QCOMPARE(DownloadQueuePointer(), apart);
        }
        bool allStarted = false;
        TuDownloadViews::DOWNW_DownloadSelectedItems(selected, [&] { allStarted = true; });
        const int firstSlice =
            static_cast<int>(std::count_if(GetDownloadList().cbegin(), GetDownloadList().cend() - 2,
                                           [](const TDownloadPtr& d) { return d->fvWantDownload.load(); }));
        if (firstSlice == selection && !roomForOne) {
            QSKIP("every row started within the first slice");
        }
        // Maps -1 and -2 to the idle and outside rows, and keeps any other value as a selected
        // row.
        const int row = stoppedRow == -1 ? idleRow : stoppedRow == -2 ? outsideRow : stoppedRow;
        const TDownloadPtr stopped = TuDownloadViews::GetListedDownload(row);
        // Its start still waits for its turn; or, with room for one run, its
        // run waits for room (the first run holds it).
        const bool stoppedWaits = stoppedRow >= firstSlice;
        const bool stoppedWaitsForRoom = roomForOne && !stoppedWaits;
        if (roomForOne) {
            // With room for one, a started row is running but waiting for room. An unstarted row
            // is not running.
            QCOMPARE(stopped->fvDownloadRunning.load(), stoppedWaitsForRoom);
        }
        if (stop == StopRow) {
            TuDownloadViews::DOWNW_StopDownloads({row});
        } else if (stop == StopQueue) {
            TuDownload::DOWN_StopDownloadQueue();
        } else {
            TuDownload::DOWN_StopDownloadsNotQueue();
        }
        // A run stopped while it waited for room ends unstarted, as a run.
        const int runs = (waitingGoOn ? selection - (stoppedWaits ? 1 : 0) : firstSlice) + (outside ? 1 : 0);
        QTRY_COMPARE_WITH_TIMEOUT(F.SaveFlags, runs, 60000);
        // The callback fires exactly when the waiting starts were left to go on.
        QCOMPARE(allStarted, waitingGoOn);
        QTRY_COMPARE_WITH_TIMEOUT(TuDownload::DOWN_RunningDownloads(true, 0), 0, 60000);
        QTest::qWait(100);
        QCOMPARE(F.SaveFlags, runs);
        // A run that is not stopped logs at once (a run that waits for room
        // only says so first): the row stopped while its start waited, and
        // the idle one, never ran.
        const auto ran = [waiting = s_LangText(QStringLiteral("waitingforroom"))](const TDownloadPtr& d) {
            // The read guard holds the terminal while its lines are read.
            TTransferTerminal& terminal = d->fvTerminal();
            TJXVReadGuard guard(&terminal);
            for (int i = 0; i < terminal.LineCount(); ++i) {
                if (terminal._MSG()[i] != waiting) {
                    return true;
                }
            }
            return false;
        };
        if (waitingGoOn) {
            // Row selection - 2 is started late and never stopped, so its log proves the remaining
            // starts really ran.
            QVERIFY(ran(TuDownloadViews::GetListedDownload(selection - 2)));
        }
        if (stoppedWaits || stoppedWaitsForRoom) {
            QVERIFY(!ran(stopped));
        }
        // The idle row was never started by anything.
        QVERIFY(!ran(TuDownloadViews::GetListedDownload(idleRow)));
        // Whatever its case, the stopped row is no longer waiting to start.
        QVERIFY(!TuDownload::DOWN_IsWaitingToStart(*stopped));
        // The pointer is gone in every case once all runs have ended.
        QVERIFY(!DownloadQueuePointer());
    }

    // ---- counts ----

    void counts() {
        // Rows: a running Part, a paused running Part, a Full and a New.
        Rows({Part | Running, Part | Running | Paused, Full, New});
        // With true, the paused run is counted as well, giving 2. With false, only the unpaused
        // run is counted.
        QCOMPARE(TuDownload::DOWN_RunningDownloads(true, 0), 2);
        QCOMPARE(TuDownload::DOWN_RunningDownloads(false, 0), 1);
        QCOMPARE(TuDownload::DOWN_RunningDownloads(true, 1), 1);
        // The New row does not run, and row 2 is finished.
        QVERIFY(TuDownload::DOWN_NonRunningDownloadExists());
        QVERIFY(TuDownload::DOWN_FinishedDownloadExists());
        // Properties cannot change on the running row 0 or the full row 2, but can on the New row
        // 3.
        QVERIFY(!TuDownload::gCanChangeDownloadPropsPredicate(GetDownloadList()[0]));
        QVERIFY(!TuDownload::gCanChangeDownloadPropsPredicate(GetDownloadList()[2]));
        QVERIFY(TuDownload::gCanChangeDownloadPropsPredicate(GetDownloadList()[3]));
    }

    // ---- speed and progress figures ----

    void speedFigures_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<quint32>("segment");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<double>("realProgress");
        QTest::addColumn<double>("segmentProgress");
        // Real progress is 250 / 1000 = 25%. The segment progress is 50 received of 100 = 50%.
        QTest::newRow("running") << true << qint64(1000) << qint64(250) << quint32(100) << qint64(50) << 25.0
                                 << 50.0;
        // An unknown length of 0 gives 0% rather than a division.
        QTest::newRow("length not known yet")
            << true << qint64(0) << qint64(250) << quint32(100) << qint64(0) << 0.0 << 0.0;
        // A segment size of 0 gives 0% whatever was received.
        QTest::newRow("no segment yet")
            << true << qint64(1000) << qint64(0) << quint32(0) << qint64(30) << 0.0 << 0.0;
        // 150 received of a 100-byte segment is held at 100%, and a run that is not running has
        // its speed set to 0.
        QTest::newRow("segment progress at most 100")
            << false << qint64(1000) << qint64(1000) << quint32(100) << qint64(150) << 100.0 << 100.0;
    }
    void speedFigures() {
        QFETCH(bool, running);
        QFETCH(qint64, length);
        QFETCH(qint64, transferred);
        QFETCH(quint32, segment);
        QFETCH(qint64, received);
        QFETCH(double, realProgress);
        QFETCH(double, segmentProgress);
        TDownloadClass download;
        download.fvDownloadRunning.store(running);
        download.fvFileLength.store(length);
        download.fvTotalTransferred.store(transferred);
        download.fvBufferSize.store(segment);
        // The received bytes are split over slots 0 and 9, so the figure must add the slots: 150
        // becomes 75 + 75.
        download.fvBufferPos[0].store(received / 2);
        download.fvBufferPos[9].store(received - received / 2);
        // A preset speed, so the zeroing of a stopped run is visible.
        download.fvSpeed.store(77);
        TuDownload::DOWN_CountDownloadSpeedTime(download);
        QCOMPARE(download.fvRealProgress.load(), realProgress);
        QCOMPARE(download.fvBufferProgress.load(), segmentProgress);
        // The time remaining is never negative, even with an unknown length or a stopped run.
        QVERIFY(download.fvTimeRemaining.load() >= 0);
        if (!running) {
            QCOMPARE(download.fvSpeed.load(), qint64(0));
        }
    }

    // Speed and time left from the meter: 1000 bytes in the first second of
    // a file of 11,000 bytes leave 10 seconds.
    void speedAndTimeLeft() {
        // The clock starts at an arbitrary nonzero millisecond count and is moved by hand.
        qint64 ms = 1000000;
        TDownloadClass download;
        // The meter reads this lambda, so the time moves only when ms is changed.
        download.TransferSpeedInfo.SetClock([&] { return ms; });
        download.fvDownloadRunning.store(true);
        download.fvFileLength.store(11000);
        // The meter restarts at 0 bytes.
        download.TransferSpeedInfo.Restart(0);
        ms += 1000;
        download.fvTotalTransferred.store(1000);
        // 1000 bytes after exactly 1000 ms give a speed of 1000 bytes per second. The 10,000 bytes
        // left at that speed give 10 seconds.
        download.TransferSpeedInfo.Update(1000);
        TuDownload::DOWN_CountDownloadSpeedTime(download);
        QCOMPARE(download.fvSpeed.load(), qint64(1000));
        QCOMPARE(download.fvTimeRemaining.load(), qint64(10));
    }
};

// Runs without a GUI application, but with an event loop, which the QTRY waits and the sliced
// starts need. The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDownloadListQueue)
#include "tst_DownloadListQueue.moc"
