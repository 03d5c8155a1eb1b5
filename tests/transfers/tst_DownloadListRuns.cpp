// The list's start, pause, stop and queue operations driving real runs of
// the engine against the emulator: the queue taking one download after the
// other, a pause held at the segment boundary and started again, stopping
// one or all, the resume offer after a previous run and the timed queue.
#include "DownloadEngineTestSupport.h"
#include "DownloadOwnPart.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"

#include <QDateTime>

class TestDownloadListRuns : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;
    QStringList FQuestions;
    // "status running" of every row, each time a run has ended.
    QList<QStringList> FRunEnds;

    static QString StateOf(const TDownloadPtr& aDownload) {
        static const char* const names[] = {"new", "part", "full"};
        return QLatin1String(names[int(aDownload->fvStatus.load())]) +
               (aDownload->fvDownloadRunning.load() ? QStringLiteral(" running") : QString());
    }
    static QStringList States() {
        QStringList states;
        for (const TDownloadPtr& download : GetDownloadList()) {
            states.append(StateOf(download));
        }
        return states;
    }

    // A row of the demo account in the list and its view.
    TDownloadPtr AddRow(const QString& aLink) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvAccount.Set(QStringLiteral("demo"));
        download->fvURL.Set(aLink);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        return download;
    }

    static bool AllEnded(int aTimeoutMs = 60000) {
        return QTest::qWaitFor(
            [] {
                const QList<TDownloadPtr>& list = GetDownloadList();
                return std::none_of(list.cbegin(), list.cend(), [](const TDownloadPtr& d) {
                    return d->fvDownloadRunning.load() || d->fvMainDownloadThread;
                });
            },
            aTimeoutMs);
    }

    // Every node request the emulator has finished answering: no connection
    // of a run is being served.
    bool NodeIdle() {
        const QJsonArray gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"));
        return std::all_of(gets.begin(), gets.end(), [](const QJsonValue& entry) {
            return entry.toObject().contains(QStringLiteral("body_sent"));
        });
    }

    // Journal sequence numbers of the node's requests for one generated file.
    QList<int> NodeSeqs(qint64 aSize, int aSeed) {
        QList<int> seqs;
        for (const QJsonValue& entry :
             F.Requests(QStringLiteral("/node/*/g%1-%2/*").arg(aSize).arg(aSeed), QStringLiteral("GET"))) {
            seqs.append(entry.toObject().value(QStringLiteral("seq")).toInt());
        }
        return seqs;
    }

    void VerifyFull(const TDownloadPtr& aDownload, qint64 aSize, int aSeed) {
        QCOMPARE(aDownload->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(aDownload->fvSavePath.Get()), TGeneratedContent(aSeed).Sha256(0, aSize));
    }

private slots:
    void initTestCase() { QVERIFY(F.Start()); }
    void cleanupTestCase() { F.Stop(); }
    void init() {
        F.Reset();
        TuDownloadViews::Model()->Clear();
        SetDownloadQueuePointer(nullptr);
        TuDownload::SetClock({});
        GetSettings()->SetDownTimedQueue({});
        GetSettings()->SetDownViewSort({-1, QStringLiteral("DOWN")});
        FQuestions.clear();
        FRunEnds.clear();
        DownloadHooks().AskYesNo = [this](const QString& aText) {
            FQuestions.append(aText);
            return true;
        };
        DownloadHooks().SetFlagSaveLists = [this] { FRunEnds.append(States()); };
    }
    void cleanup() {
        TuDownload::DOWN_StopAllDownloads(true);
        QVERIFY(AllEnded());
        TuDownloadViews::Model()->Clear();
        SetDownloadQueuePointer(nullptr);
    }

    // Links added with "run as a queue": the first runs, each end starts the
    // next, and no two runs overlap.
    void queueRunsOneAfterAnother_data() { AddStackRows(QStringLiteral("three links")); }
    void queueRunsOneAfterAnother() {
        QFETCH(int, impl);
        UseStack(impl);
        const qint64 size = 150000;
        const QStringList links{F.Link(size, 31, QStringLiteral("q1-bin")),
                                F.Link(size, 32, QStringLiteral("q2-bin")),
                                F.Link(size, 33, QStringLiteral("q3-bin"))};
        const TAddLinksResult added = TuDownload::DOWN_AddLinks(
            links, QStringLiteral("demo"), tWhenDownloadItemAddedAction::wdaRunQueue, true);
        QCOMPARE(added.Accepted, 3);
        const QList<TDownloadPtr> rows = GetDownloadList();
        QCOMPARE(States(), (QStringList{"new running", "new", "new"}));
        QCOMPARE(DownloadQueuePointer(), rows[0]);

        QVERIFY(AllEnded());
        QCOMPARE(FRunEnds, (QList<QStringList>{{"full", "new running", "new"},
                                               {"full", "full", "new running"},
                                               {"full", "full", "full"}}));
        QVERIFY(!DownloadQueuePointer());
        for (int i = 0; i < 3; ++i) {
            VerifyFull(rows[i], size, 31 + i);
        }
        // Each run asked its bytes only after the one before had ended.
        const QList<int> first = NodeSeqs(size, 31), second = NodeSeqs(size, 32), third = NodeSeqs(size, 33);
        QVERIFY(!first.isEmpty() && !second.isEmpty() && !third.isEmpty());
        QVERIFY(first.last() < second.first());
        QVERIFY(second.last() < third.first());
    }

    // A pause holds the run at its segment boundary with nothing being
    // fetched; a start goes on where it held, to the right bytes.
    void pauseHoldsThenStartContinues_data() { AddStackRows(QStringLiteral("2 parts")); }
    void pauseHoldsThenStartContinues() {
        QFETCH(int, impl);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(2);
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 400000}});
        const qint64 size = 1000000;
        const TDownloadPtr d = AddRow(F.Link(size, 34, QStringLiteral("hold-bin")));
        TuDownload::DOWN_StartDownload(d);
        QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalSaved.load() > 0 && d->fvPauseAllowed.load(), 30000);
        TuDownload::DOWN_PauseDownload(d);
        QTRY_VERIFY_WITH_TIMEOUT(F.Logged(d, 280), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(NodeIdle(), 30000);
        const qint64 heldAt = d->fvTotalSaved.load();
        const int asked = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size();
        QVERIFY(d->fvDownloadRunning.load());
        QVERIFY(d->fvPaused.load());
        QCOMPARE(s_GetFileSize(d->fvSavePath.Get()), heldAt);
        QCOMPARE(TuDownload::DOWN_RunningDownloads(false, 0), 0);
        QCOMPARE(TuDownload::DOWN_RunningDownloads(true, 0), 1);

        F.Emu().ClearFaults();
        // Nothing was asked while the run held.
        QCOMPARE(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size(), asked);
        TuDownload::DOWN_StartDownload(d);
        QVERIFY(F.WaitForEnd(d));
        QVERIFY(F.Logged(d, 281));
        VerifyFull(d, size, 34);
        // The run went on from the held boundary instead of starting over.
        const QJsonArray gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"));
        QVERIFY(gets.size() > asked);
        qint64 firstAfterHold = size;
        for (int i = asked; i < gets.size(); ++i) {
            const QString range = JournalHeader(gets[i], "range");
            firstAfterHold =
                std::min(firstAfterHold, range.mid(6).section(QLatin1Char('-'), 0, 0).toLongLong());
        }
        QCOMPARE(firstAfterHold, heldAt);
    }

    // Stopping one download leaves a part with its bytes on the disk.
    void stopOne_data() { AddStackRows(QStringLiteral("throttled")); }
    void stopOne() {
        QFETCH(int, impl);
        UseStack(impl);
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 400000}});
        const TDownloadPtr d = AddRow(F.Link(1000000, 35, QStringLiteral("stop-one-bin")));
        TuDownload::DOWN_StartDownload(d);
        QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalSaved.load() > 0, 30000);
        TuDownload::DOWN_StopOneDownload(d);
        QVERIFY(F.WaitForEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
        QVERIFY(F.Logged(d, 112));
        QCOMPARE(s_GetFileSize(d->fvSavePath.Get()), d->fvTotalSaved.load());
        QVERIFY(F.Analytics().isEmpty());
        QCOMPARE(FRunEnds, (QList<QStringList>{{"part"}}));
    }

    // "Stop all" with nothing but held downloads still stops them, after
    // asking once.
    void stopAllPaused() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 400000}});
        const TDownloadPtr a = AddRow(F.Link(1000000, 36, QStringLiteral("all-a-bin")));
        const TDownloadPtr b = AddRow(F.Link(1000000, 37, QStringLiteral("all-b-bin")));
        SetDownloadQueuePointer(b);
        for (const TDownloadPtr& d : {a, b}) {
            TuDownload::DOWN_StartDownload(d);
        }
        for (const TDownloadPtr& d : {a, b}) {
            QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalSaved.load() > 0 && d->fvPauseAllowed.load(), 30000);
            TuDownload::DOWN_PauseDownload(d);
        }
        QTRY_VERIFY_WITH_TIMEOUT(F.Logged(a, 280) && F.Logged(b, 280), 30000);
        QCOMPARE(TuDownload::DOWN_RunningDownloads(false, 0), 0);

        TuDownload::DOWN_StopAllDownloads(false);
        QCOMPARE(FQuestions, QStringList{s_LangText(49)});
        QVERIFY(!DownloadQueuePointer());
        QVERIFY(AllEnded());
        for (const TDownloadPtr& d : {a, b}) {
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
            QVERIFY(F.Logged(d, 112));
            QVERIFY(!F.Logged(d, 281));
        }
        // The queue did not take the next row when its download was stopped.
        QCOMPARE(FRunEnds.size(), 2);
    }

    // The resume offer after a previous run: the downloads that were running
    // start again (resuming their own files), the one the queue ran becomes
    // the queue again, and the queue goes on to the rows after it.
    void resumeAfterPreviousRun_data() { AddStackRows(QStringLiteral("offer accepted")); }
    void resumeAfterPreviousRun() {
        QFETCH(int, impl);
        UseStack(impl);
        const qint64 size = 300000;
        const TDownloadPtr active = AddRow(F.Link(size, 38, QStringLiteral("was-active-bin")));
        const TDownloadPtr queued = AddRow(F.Link(size, 39, QStringLiteral("was-queue-bin")));
        const TDownloadPtr next = AddRow(F.Link(size, 40, QStringLiteral("next-bin")));
        const TDownloadPtr idle = AddRow(F.Link(size, 41, QStringLiteral("idle-bin")));
        idle->fvStatus.store(TDownloadStatus::dsFull);
        // The active one had saved the first bytes into its own file.
        QVERIFY(RunToOwnFile(F.Emu(), active, 120000, size));
        const QString own = active->fvSavePath.Get();
        QCOMPARE(own, F.SaveFolder() + QStringLiteral("/was-active-bin"));
        FQuestions.clear();
        FRunEnds.clear();
        active->fvExitDownloadProgress.store(tExitDownloadProgress::edpActive);
        queued->fvExitDownloadProgress.store(tExitDownloadProgress::edpQueuePointer);

        TuDownload::DOWN_ResumeDownloads();
        QCOMPARE(FQuestions, QStringList{s_LangText(562)});
        QCOMPARE(States(), (QStringList{"part running", "new running", "new", "full"}));
        QCOMPARE(DownloadQueuePointer(), queued);
        QVERIFY(AllEnded());
        QCOMPARE(States(), (QStringList{"full", "full", "full", "full"}));
        QCOMPARE(active->fvResumeStart.load(), qint64(120000));
        QCOMPARE(active->fvSavePath.Get(), own);
        VerifyFull(active, size, 38);
        VerifyFull(queued, size, 39);
        VerifyFull(next, size, 40);
        QVERIFY(NodeSeqs(size, 39).last() < NodeSeqs(size, 40).first());
        QVERIFY(NodeSeqs(size, 41).isEmpty());
        for (const TDownloadPtr& d : GetDownloadList()) {
            QCOMPARE(d->fvExitDownloadProgress.load(), tExitDownloadProgress::edpInactive);
        }
    }

    // The timed queue on a clock of the test: nothing before its time, then
    // the queue runs from the first row that can run, once in a run.
    void timedQueueStartsRealRuns() {
        UseStack(int(tHTTPClientImplementation::httpWinOS));
        QDateTime now(QDate(2026, 12, 13), QTime(2, 59, 59));
        TuDownload::SetClock([&now] { return now; });
        GetSettings()->SetDownTimedQueue({true, QTime(3, 0)});
        const qint64 size = 120000;
        const TDownloadPtr done = AddRow(F.Link(size, 42, QStringLiteral("t0-bin")));
        done->fvStatus.store(TDownloadStatus::dsFull);
        const TDownloadPtr first = AddRow(F.Link(size, 43, QStringLiteral("t1-bin")));
        const TDownloadPtr second = AddRow(F.Link(size, 44, QStringLiteral("t2-bin")));

        TDownloadTimedQueue timed;
        QVERIFY(!timed.Tick());
        QCOMPARE(States(), (QStringList{"full", "new", "new"}));
        now = now.addSecs(1);
        QVERIFY(timed.Tick());
        QCOMPARE(States(), (QStringList{"full", "new running", "new"}));
        QCOMPARE(DownloadQueuePointer(), first);
        QVERIFY(AllEnded());
        QCOMPARE(States(), (QStringList{"full", "full", "full"}));
        VerifyFull(first, size, 43);
        VerifyFull(second, size, 44);
        QVERIFY(NodeSeqs(size, 42).isEmpty());
        // Once in a run, also later that day.
        now = now.addSecs(3600);
        second->fvStatus.store(TDownloadStatus::dsPart);
        QVERIFY(!timed.Tick());
        QCOMPARE(TuDownload::DOWN_RunningDownloads(true, 0), 0);
    }
};

QTEST_GUILESS_MAIN(TestDownloadListRuns)

#include "tst_DownloadListRuns.moc"
