// Whole runs: pause, resume and stop; which existing local file a run
// resumes into and which it leaves alone; offsets above 4 GiB; a run killed
// with SIGKILL and resumed; a disk that takes no more bytes.
#include "DownloadEngineTestSupport.h"
#include "DownloadOwnPart.h"
#include "uDownload.FileExists.h"
#include "uDownload.ListSave.h"
#include "uDownload.LocalFile.h"
#include "uDownload.Parts.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uDownload.Writer.h"
#include "uFileSizeSignal.h"
#include "uQuestionBroker.h"
#include "uShared.LocalPath.h"

#include <QCoreApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The program's download list and engine run again as a child, driven as
// the user drives them: phase "add" adds the link by hand and starts it,
// phase "resume" starts the download the list file holds, answering
// "Resume" when asked ("resume-overwrite": "Overwrite"); phase "add-stopped"
// adds and starts as "add" does, then stops the run once some bytes are saved; phase "add-held-once-made"
// adds and starts as "add" does, then holds the first list save asked for once the run's file exists
// (printing "MADE"), for the test to kill it there.  The list is loaded and saved where the engine and the
// list views do it, and the engine's save before a run's first byte goes through the hook the main window
// sets; the main window's maintenance tick is not here (tests/app runs the program's body with it).
// Arguments: phase, link, stack, parts, segment size, file size limit (0: none).  The outcome is printed once
// the run has ended.
int RunChildList(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // As the program does at its start.
    IgnoreFileSizeSignal();
    const QStringList args = app.arguments();
    const qint64 sizeLimit = args.value(7).toLongLong();
    if (sizeLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(sizeLimit), static_cast<rlim_t>(sizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    TFoldersManager::SetStartFolderOverride(qEnvironmentVariable("KAVRIN_TEST_PROGRAM_DIR"));
    GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
    GetLanguageManager()->LoadLanguageFile();
    TSettings* s = GetSettings();
    // Percent-encoded: a folder whose name is not UTF-8 passes as its bytes.
    s->Folders()->SetDefaultSaveDir(
        s_LocalPathFromBytes(QByteArray::fromPercentEncoding(qgetenv("KAVRIN_TEST_SAVE_DIR"))));
    UseStack(args.value(4).toInt());
    s->SetBufferAuto(false);
    s->SetMultiplyDownloads(args.value(5).toInt());
    s->SetBufferSize(args.value(6).toUInt());
    s->SetDownErrorRecovery({false, 0});
    if (!SignInAccounts({{QStringLiteral("demo"), QStringLiteral("demo")}})) {
        return 3;
    }
    QStringList analytics;
    TDownloadHooks& hooks = DownloadHooks();
    hooks.AnalyticsError = [&](const QString& text) { analytics.append(text); };
    hooks.SaveListDurably = RequestDurableDownloadListSave;
    if (args.value(2) == QLatin1String("add-held-once-made")) {
        hooks.SaveListDurably = [] {
            const TDownloadPtr d = GetDownloadList().value(0);
            if (d && LocalFileState(d->fvSavePath.Get()).Exists) {
                std::printf("MADE\n");
                std::fflush(stdout);
                for (;;) {
                    QThread::sleep(1);
                }
            }
            return RequestDurableDownloadListSave();
        };
    }
    const TFileExistsAction answer = args.value(2) == QLatin1String("resume-overwrite")
                                         ? TFileExistsAction::feaOverwrite
                                         : TFileExistsAction::feaResume;
    hooks.ShowFileExistsDialog = [answer](const TDownloadPtr&) { return answer; };
    RegisterDefaultFileExistsAnswerer();
    TuDownloadViews::DOWNW_ListViewLoad();
    const TDownloadPtr d =
        StartFirstListedDownload(args.value(2).startsWith(QLatin1String("add")), args.value(3));
    if (!d) {
        return 4;
    }
    // "add-stopped": the user stops the run once some bytes are saved.
    bool stopAsked = args.value(2) != QLatin1String("add-stopped");
    while (d->fvDownloadRunning.load() || d->fvMainDownloadThread) {
        app.processEvents(QEventLoop::AllEvents, 20);
        if (!stopAsked && d->fvTotalSaved.load() >= 204800) {
            stopAsked = true;
            TuDownload::DOWN_StopOneDownload(d);
        }
    }
    TuDownloadViews::DOWNW_ListViewSave();
    std::printf("STATUS=%d\nSAVED=%lld\nRESUMESTART=%lld\nANALYTICS=%s\n", int(d->fvStatus.load()),
                static_cast<long long>(d->fvTotalSaved.load()),
                static_cast<long long>(d->fvResumeStart.load()),
                qPrintable(analytics.join(QLatin1Char(','))));
    std::printf("LOG=%s\n", qPrintable(TDownloadEngineFixture::Log(d).join(QLatin1Char(';'))));
    std::fflush(stdout);
    GetDownloadList().clear();
    TWorkerRegistry::StopAndJoinAll();
    return 0;
}

// Holds the n-th call of a writer hook (a segment's sync, or a piece of its
// last bytes) until the test releases it with the disk's answer; every
// other call goes through.
class THookGate {
public:
    using TSetHook = void (*)(std::function<bool()>);
    THookGate(int aNth, TSetHook aSetHook) : FSetHook(aSetHook) {
        FSetHook([this, aNth] {
            std::unique_lock lock(FMutex);
            if (++FCalls != aNth) {
                return true;
            }
            FHeld = true;
            FChanged.wait(lock, [this] { return FAnswer.has_value(); });
            return *FAnswer;
        });
    }
    ~THookGate() {
        Release(true);
        FSetHook({});
    }
    bool Held() {
        std::lock_guard lock(FMutex);
        return FHeld;
    }
    void Release(bool aDurable) {
        {
            std::lock_guard lock(FMutex);
            if (!FAnswer) {
                FAnswer = aDurable;
            }
        }
        FChanged.notify_all();
    }

private:
    TSetHook FSetHook;
    std::mutex FMutex;
    std::condition_variable FChanged;
    int FCalls = 0;
    bool FHeld = false;
    std::optional<bool> FAnswer;
};

} // namespace

class TestDownloadEngineRun : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;
    // The save folder of the children started next (none: the fixture's).
    QString FChildSaveFolder;

    // A local file holding the first bytes of a generated file.
    QString PrepareFile(const QString& aName, int aSeed, qint64 aOffset, qint64 aLength,
                        qint64 aFileSize = -1) {
        const QString path = F.SaveFolder() + QLatin1Char('/') + aName;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(aFileSize < 0 ? aOffset : aFileSize) ||
            !file.seek(aOffset) || file.write(TGeneratedContent(aSeed).Bytes(aOffset, aLength)) != aLength) {
            qFatal("cannot prepare the file");
        }
        return path;
    }

    // The list and engine in a child process (RunChildList), two parts of
    // 102,400-byte segments (or aSegment); the save folder is this test's.
    QProcess* StartListChild(const QString& aPhase, const QString& aLink, int aImpl, qint64 aSizeLimit,
                             qint64 aSegment = 102400) {
        auto* child = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString saveFolder = FChildSaveFolder.isEmpty() ? F.SaveFolder() : FChildSaveFolder;
        env.insert(QStringLiteral("KAVRIN_TEST_SAVE_DIR"),
                   QString::fromLatin1(s_LocalPathBytes(saveFolder).toPercentEncoding("/")));
        env.insert(QStringLiteral("KAVRIN_TEST_PROGRAM_DIR"), F.HomePath() + QStringLiteral("/program"));
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // As a user's program: a root test run's file modes hold for it too.
        child->setChildProcessModifier(DropFileAccessOverrides);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--child-list"), aPhase, aLink, QString::number(aImpl),
                      QStringLiteral("2"), QString::number(aSegment), QString::number(aSizeLimit)});
        return child;
    }
    // Runs a child to its end; its printed outcome.
    QString RunListChild(const QString& aPhase, const QString& aLink, int aImpl, qint64 aSizeLimit,
                         qint64 aSegment = 102400) {
        QProcess* child = StartListChild(aPhase, aLink, aImpl, aSizeLimit, aSegment);
        if (!child->waitForFinished(90000) || child->exitStatus() != QProcess::NormalExit ||
            child->exitCode() != 0) {
            return QStringLiteral("ended with %1, code %2")
                .arg(int(child->exitStatus()))
                .arg(child->exitCode());
        }
        return QString::fromLocal8Bit(child->readAllStandardOutput());
    }
    static QString ListFilePath() {
        return GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"));
    }
    // A save folder holding no list file and no download.
    void FreshList() {
        QFile::remove(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat")));
    }

private slots:
    void initTestCase() { QVERIFY(F.Start()); }
    void cleanupTestCase() { F.Stop(); }
    void init() {
        F.Reset();
        FChildSaveFolder.clear();
    }

    void pauseAndResume_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("atStart");
        for (auto impl : AllStacks) {
            StackRow(impl, "after a saved segment") << false;
            // Asked before the engine has run at all.
            StackRow(impl, "right after the start") << true;
        }
    }
    void pauseAndResume() {
        QFETCH(int, impl);
        QFETCH(bool, atStart);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(2);
        GetSettings()->SetBufferSize(200000);
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 1000000}});
        const qint64 size = 1000000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 11, QStringLiteral("pause-bin")));
        d->p_StartDownload();
        if (!atStart) {
            QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalSaved.load() > 0 && d->fvPauseAllowed.load(), 20000);
        }
        d->fvPaused.store(true);
        QTRY_VERIFY_WITH_TIMEOUT(F.Logged(d, 280), 20000);
        // Held at the segment boundary: what is saved is on the disk, nothing is asked.
        const int asked = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size();
        if (atStart) {
            QCOMPARE(d->fvTotalSaved.load(), qint64(0));
        } else {
            QCOMPARE(s_GetFileSize(d->fvSavePath.Get()), d->fvTotalSaved.load());
        }
        QTest::qWait(300);
        QCOMPARE(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size(), asked);
        QVERIFY(d->fvDownloadRunning.load());
        F.Emu().ClearFaults();
        d->p_ResumeHeld();
        QVERIFY(F.WaitForEnd(d));
        QVERIFY(F.Logged(d, 281));
        // The segment the pause aborted is no failure.
        QVERIFY(!F.Logged(d, 91));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(11).Sha256(0, size));
        QVERIFY(F.Analytics().isEmpty());
    }

    // A segment's leading bytes are written while the rest is still
    // arriving; a pause keeps them, and the run goes on after them.
    void leadingBytesWrittenEarly_data() {
        AddStackRows(QStringLiteral("stalled after 1.2 MB, then paused"));
    }
    void leadingBytesWrittenEarly() {
        QFETCH(int, impl);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(1);
        GetSettings()->SetBufferSize(1500000);
        GetSettings()->SetdownHTTP_Timeout(60000);
        F.Emu().SetFault(QStringLiteral("/node/*"),
                         {{"method", "GET"}, {"stall_after", 1200000}, {"times", 1}});
        const qint64 size = 1500000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 25, QStringLiteral("early-bin")));
        d->p_StartDownload();
        QTRY_VERIFY_WITH_TIMEOUT(
            !d->fvSavePath.Get().isEmpty() && s_GetFileSize(d->fvSavePath.Get()) >= 1024 * 1024, 20000);
        QCOMPARE(d->fvTotalSaved.load(), qint64(0));
        d->fvPaused.store(true);
        QTRY_VERIFY_WITH_TIMEOUT(F.Logged(d, 280), 20000);
        const qint64 kept = s_GetFileSize(d->fvSavePath.Get());
        QVERIFY2(kept >= 1024 * 1024 && kept <= 1200000, qPrintable(QString::number(kept)));
        QCOMPARE(d->fvTotalSaved.load(), kept);
        d->p_ResumeHeld();
        QVERIFY(F.WaitForEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(25).Sha256(0, size));
        const QJsonArray gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"));
        QCOMPARE(gets.size(), 2);
        QCOMPARE(JournalHeader(gets.last(), "range"), QStringLiteral("bytes=%1-%2").arg(kept).arg(size - 1));
    }

    // A pause or a stop in the middle of a segment keeps what arrived from
    // the segment's start with nothing missing before it: the first two
    // parts and what the node let through of the third.  The run goes on
    // from there after the pause, and so does a new run after the stop.
    void keepsFinishedParts_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("stop");
        for (auto impl : AllStacks) {
            StackRow(impl, "paused, then resumed") << false;
            StackRow(impl, "stopped, then started again") << true;
        }
    }
    void keepsFinishedParts() {
        QFETCH(int, impl);
        QFETCH(bool, stop);
        UseStack(impl);
        const qint64 size = 1000000;
        const qint64 segment = 300000;
        GetSettings()->SetMultiplyDownloads(3);
        GetSettings()->SetBufferSize(segment);
        GetSettings()->SetdownHTTP_Timeout(60000);
        // The last part of the second segment stops after 50,000 bytes.
        const TPartRange held = SplitSegment(segment, 2 * segment - 1, 3).last();
        const qint64 kept = held.First + 50000;
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"},
                                                     {"range", QStringLiteral("bytes=%1-*").arg(held.First)},
                                                     {"stall_after", 50000},
                                                     {"times", 1}});
        const TDownloadPtr d = F.NewDownload(F.Link(size, 28, QStringLiteral("kept-parts-bin")));
        // A new run then resumes its own file without asking.
        d->fvDownloadAuto.store(stop);
        d->p_StartDownload();
        QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalSaved.load() == segment && d->fvTotalTransferred.load() >= kept,
                                 20000);
        if (stop) {
            d->p_StopRun();
            QVERIFY(F.WaitForEnd(d));
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
        } else {
            d->fvPaused.store(true);
            QTRY_VERIFY_WITH_TIMEOUT(F.Logged(d, 280), 20000);
        }
        const QString path = d->fvSavePath.Get();
        QCOMPARE(s_GetFileSize(path), kept);
        QCOMPARE(d->fvTotalSaved.load(), kept);
        QCOMPARE(d->fvOwnFileIdentity.Get().DurableSize, kept);
        QCOMPARE(FileSha256(path), TGeneratedContent(28).Sha256(0, kept));
        const int asked = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size();
        F.Emu().ClearFaults();
        if (stop) {
            d->p_StartDownload();
        } else {
            d->p_ResumeHeld();
        }
        QVERIFY(F.WaitForEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(path), TGeneratedContent(28).Sha256(0, size));
        if (stop) {
            QCOMPARE(d->fvResumeStart.load(), kept);
        }
        const QJsonArray gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"));
        qint64 lowest = size;
        for (int i = asked; i < gets.size(); ++i) {
            lowest = std::min(
                lowest, JournalHeader(gets[i], "range").mid(6).section(QLatin1Char('-'), 0, 0).toLongLong());
        }
        QCOMPARE(lowest, kept);
    }

    void stop_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("when");
        for (auto impl : AllStacks) {
            StackRow(impl, "while held") << "held";
            StackRow(impl, "between the pause request and the hold") << "requested";
            StackRow(impl, "during a stalled part") << "stalled";
        }
    }
    void stop() {
        QFETCH(int, impl);
        QFETCH(QString, when);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(2);
        GetSettings()->SetBufferSize(200000);
        GetSettings()->SetdownHTTP_Timeout(60000);
        QJsonObject fault{{"method", "GET"}, {"throttle_bps", 1000000}};
        if (when == QLatin1String("stalled")) {
            // The first segment's two GETs are among the first three, whatever
            // their order: a part that ends early asks for its range of the
            // second segment at once.
            fault = {{"method", "GET"}, {"stall_after", 1000}, {"skip", 3}};
        }
        F.Emu().SetFault(QStringLiteral("/node/*"), fault);
        const TDownloadPtr d = F.NewDownload(F.Link(1000000, 12, QStringLiteral("stop-bin")));
        d->p_StartDownload();
        QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalSaved.load() > 0 && d->fvPauseAllowed.load(), 20000);
        if (when == QLatin1String("held")) {
            d->fvPaused.store(true);
            QTRY_VERIFY_WITH_TIMEOUT(F.Logged(d, 280), 20000);
        } else if (when == QLatin1String("requested")) {
            d->fvPaused.store(true);
        } else {
            QTRY_VERIFY(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size() >= 4);
        }
        QElapsedTimer timer;
        timer.start();
        d->p_StopRun();
        QVERIFY(F.WaitForEnd(d, 20000));
        // Far below the read time-out: every part was aborted at once.
        QVERIFY(timer.elapsed() < 10000);
        QVERIFY(F.Logged(d, 112));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
        QVERIFY(F.Analytics().isEmpty());
        QCOMPARE(s_GetFileSize(d->fvSavePath.Get()), d->fvTotalSaved.load());
    }

    // A segment counts as saved only once its sync has ended; the next one is
    // fetched meanwhile and its bytes go into the file behind the sync, and a
    // stop then still ends with the saved count equal to the bytes in the
    // file: the two segments and what arrived of the third.
    void stopWhileSyncing_data() { AddStackRows(QStringLiteral("stop during the second sync")); }
    void stopWhileSyncing() {
        QFETCH(int, impl);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(2);
        GetSettings()->SetBufferSize(200000);
        // The third segment is still arriving when the test stops the run.
        F.Emu().SetFault(QStringLiteral("/node/*"),
                         {{"method", "GET"}, {"throttle_bps", 100000}, {"skip", 4}});
        THookGate gate(2, SetSegmentSyncHook);
        const TDownloadPtr d = F.NewDownload(F.Link(1000000, 23, QStringLiteral("sync-bin")));
        d->p_StartDownload();
        QTRY_VERIFY_WITH_TIMEOUT(gate.Held(), 20000);
        // The second segment is in the file, not yet counted; the third is
        // asked meanwhile and lands behind it while the sync is held.
        QCOMPARE(d->fvTotalSaved.load(), qint64(200000));
        QVERIFY(s_GetFileSize(d->fvSavePath.Get()) >= 400000);
        QTRY_VERIFY_WITH_TIMEOUT(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size() >= 6,
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(s_GetFileSize(d->fvSavePath.Get()) > 400000, 20000);
        QCOMPARE(d->fvTotalSaved.load(), qint64(200000));
        QCOMPARE(d->fvOwnFileIdentity.Get().DurableSize, qint64(200000));
        d->p_StopRun();
        gate.Release(true);
        QVERIFY(F.WaitForEnd(d, 20000));
        QVERIFY(F.Logged(d, 112));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
        const qint64 saved = d->fvTotalSaved.load();
        QVERIFY2(saved >= 400000 && saved < 600000, qPrintable(QString::number(saved)));
        QCOMPARE(s_GetFileSize(d->fvSavePath.Get()), saved);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(23).Sha256(0, saved));
    }

    // The parts of the next segment start while the last bytes of the one
    // before are still being written, and wait for the buffer bytes that
    // write still holds.
    void partsWaitForHeldBytes_data() { AddStackRows(QStringLiteral("the first segment's last bytes held")); }
    void partsWaitForHeldBytes() {
        QFETCH(int, impl);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(2);
        GetSettings()->SetBufferSize(400000);
        const int waitsBefore = SegmentBufferWaits();
        THookGate hold(1, SetSegmentTailHook);
        const qint64 size = 1200000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 26, QStringLiteral("held-bin")));
        d->p_StartDownload();
        QTRY_VERIFY_WITH_TIMEOUT(hold.Held(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(SegmentBufferWaits() > waitsBefore, 20000);
        QCOMPARE(d->fvTotalSaved.load(), qint64(0));
        hold.Release(true);
        QVERIFY(F.WaitForEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(26).Sha256(0, size));
    }

    // A part that has its range while the segment before is still being
    // put into the file goes on with its range of the next segment as soon
    // as that write has moved on, not only once the slowest part of its own
    // segment has ended.
    void aheadOnceWritten_data() { AddStackRows(QStringLiteral("the first segment's last bytes held")); }
    void aheadOnceWritten() {
        QFETCH(int, impl);
        UseStack(impl);
        GetSettings()->SetMultiplyDownloads(2);
        GetSettings()->SetBufferSize(400000);
        // The first segment's second part ends last (so its bytes are the
        // ones written after the fetch); the second segment's second part is
        // slow.
        const QList<TPartRange> first = SplitSegment(0, 399999, 2);
        const QList<TPartRange> second = SplitSegment(400000, 799999, 2);
        const auto slowPart = [](const TPartRange& aRange, int aRate) {
            return QJsonObject{{"method", "GET"},
                               {"range", QStringLiteral("bytes=%1-*").arg(aRange.First)},
                               {"throttle_bps", aRate},
                               {"times", 1}};
        };
        F.Emu().SetFault(QStringLiteral("/node/*"), slowPart(first[1], 400000));
        F.Emu().SetFault(QStringLiteral("^/node/.*"), slowPart(second[1], 50000));
        THookGate hold(1, SetSegmentTailHook);
        const qint64 size = 1200000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 33, QStringLiteral("again-bin")));
        d->p_StartDownload();
        QTRY_VERIFY_WITH_TIMEOUT(hold.Held(), 20000);
        // The second segment's first part has its range while the write is held.
        const auto sent = [&](const QJsonArray& aGets, qint64 aFirst) {
            for (const QJsonValue& get : aGets) {
                if (JournalHeader(get, "range").startsWith(QStringLiteral("bytes=%1-").arg(aFirst))) {
                    return get.toObject().value(QStringLiteral("body_sent")).toInteger(-1);
                }
            }
            return qint64(-2);
        };
        QTRY_VERIFY_WITH_TIMEOUT(sent(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")),
                                      second[0].First) == second[0].Size(),
                                 20000);
        hold.Release(true);
        // The third segment is asked while the second's slow part still runs.
        const auto askedAhead = [&] {
            const QJsonArray gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"));
            return sent(gets, 800000) != -2 && sent(gets, second[1].First) == -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(askedAhead(), 20000);
        QVERIFY(F.WaitForEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(33).Sha256(0, size));
    }

    // A disk that does not take a segment's sync: the file is cut back to
    // the bytes saved before it and the segment is fetched again; after a
    // few such writes in a row the run ends with the error.
    void failedSync_data() {
        QTest::addColumn<bool>("always");
        QTest::newRow("once, then written again") << false;
        QTest::newRow("every time from the second segment") << true;
    }
    void failedSync() {
        QFETCH(bool, always);
        UseStack(int(tHTTPClientImplementation::httpIndy));
        GetSettings()->SetMultiplyDownloads(2);
        GetSettings()->SetBufferSize(200000);
        std::atomic<int> syncs{0};
        SetSegmentSyncHook([&] {
            const int n = ++syncs;
            return always ? n < 2 : n != 2;
        });
        const qint64 size = 1000000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 24, QStringLiteral("eio-bin")));
        const bool ended = F.RunToEnd(d);
        SetSegmentSyncHook({});
        QVERIFY(ended);
        QVERIFY(F.Logged(d, 302));
        if (always) {
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
            QCOMPARE(F.Analytics(), QStringList{QStringLiteral("Download failed-d302")});
            QCOMPARE(d->fvTotalSaved.load(), qint64(200000));
            QCOMPARE(s_GetFileSize(d->fvSavePath.Get()), qint64(200000));
            QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(24).Sha256(0, 200000));
            QCOMPARE(syncs.load(), 4);
        } else {
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
            QVERIFY(F.Analytics().isEmpty());
            QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(24).Sha256(0, size));
        }
    }

    // ---- existing local files ----

    void resumesItsOwnFile() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        const qint64 size = 500000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 13, QStringLiteral("own-bin")));
        QVERIFY(RunToOwnFile(F.Emu(), d, 123457, size));
        const QString path = d->fvSavePath.Get();
        QCOMPARE(path, F.SaveFolder() + QStringLiteral("/own-bin"));
        d->fvExitDownloadProgress.store(tExitDownloadProgress::edpActive);
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(d->fvResumeStart.load(), qint64(123457));
        QVERIFY(F.Logged(d, 51));
        QCOMPARE(d->fvSavePath.Get(), path);
        QCOMPARE(FileSha256(path), TGeneratedContent(13).Sha256(0, size));
        const QJsonArray gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"));
        QCOMPARE(JournalHeader(gets.first(), "range"), QStringLiteral("bytes=123457-225856"));
    }

    void completeOwnFile() {
        UseStack(int(tHTTPClientImplementation::httpWinOS));
        const qint64 size = 300000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 14, QStringLiteral("done-bin")));
        d->fvDownloadAuto.store(true);
        QVERIFY(RunToOwnFile(F.Emu(), d, size, size));
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QVERIFY(F.Logged(d, 84));
        QCOMPARE(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size(), 0);
    }

    // Files the run must not resume into: it downloads beside them and leaves them as they were.
    void leavesOtherFiles_data() {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<qint64>("ownLength");
        QTest::addColumn<qint64>("localSize");
        const qint64 size = 300000;
        QTest::newRow("an unrelated file") << "" << qint64(0) << qint64(1000);
        QTest::newRow("own file of another length") << "own" << size + 1 << qint64(1000);
        QTest::newRow("own file larger than the remote one") << "own" << size << size + 10;
        QTest::newRow("unrelated file as large as the remote one") << "" << qint64(0) << size;
    }
    void leavesOtherFiles() {
        QFETCH(QString, owner);
        QFETCH(qint64, ownLength);
        QFETCH(qint64, localSize);
        UseStack(int(tHTTPClientImplementation::httpIndy));
        const qint64 size = 300000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 15, QStringLiteral("keep-bin")));
        d->fvDownloadAuto.store(true);
        const QString path = F.SaveFolder() + QStringLiteral("/keep-bin");
        if (owner.isEmpty()) {
            PrepareFile(QStringLiteral("keep-bin"), 15, 0, std::min(localSize, size), localSize);
        } else {
            // The remote file had another length when the earlier run made the file.
            QJsonObject stall;
            if (ownLength != size) {
                F.Emu().SetFault(QStringLiteral("/node/*"),
                                 {{"method", "HEAD"}, {"content_length", ownLength}});
                stall.insert(
                    QStringLiteral("headers"),
                    QJsonObject{{"Content-Range", QStringLiteral("bytes 0-102399/%1").arg(ownLength)}});
            }
            QVERIFY(RunToOwnFile(F.Emu(), d, std::min(localSize, size), ownLength, stall));
            QCOMPARE(d->fvSavePath.Get(), path);
            // Bytes another program added after it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(localSize));
        }
        const QByteArray before = FileSha256(path);
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(FileSha256(path), before);
        QCOMPARE(d->fvSavePath.Get(), F.SaveFolder() + QStringLiteral("/keep-bin(1)"));
        QCOMPARE(d->fvFileName.Get(), QStringLiteral("keep-bin(1)"));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(15).Sha256(0, size));
        QCOMPARE(d->fvOwnFilePath.Get(), d->fvSavePath.Get());
        QVERIFY(F.Logged(d, 591));
    }

    // A name chosen instead of the taken one is the file of the next run too.
    void changedNameSurvives() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        const qint64 size = 300000;
        PrepareFile(QStringLiteral("name-bin"), 16, 0, 5000);
        const QString chosen = F.SaveFolder() + QStringLiteral("/name-bin(1)");
        const TDownloadPtr d = F.NewDownload(F.Link(size, 16, QStringLiteral("name-bin")));
        // The earlier run was answered "change name".
        RegisterDefaultFileExistsAnswerer();
        GetSettings()->SetDownloadConflictAction(int(TFileExistsAction::feaChangeName) + 1);
        const bool made = RunToOwnFile(F.Emu(), d, 100000, size);
        GetSettings()->SetDownloadConflictAction(0);
        TQuestionBroker::Instance()->SetAnswerer(TQuestionBroker::qkFileExists, {});
        QVERIFY(made);
        QCOMPARE(d->fvSavePath.Get(), chosen);
        d->fvExitDownloadProgress.store(tExitDownloadProgress::edpActive);
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(d->fvSavePath.Get(), chosen);
        QCOMPARE(d->fvFileName.Get(), QStringLiteral("name-bin(1)"));
        QCOMPARE(d->fvResumeStart.load(), qint64(100000));
        QCOMPARE(FileSha256(chosen), TGeneratedContent(16).Sha256(0, size));
    }

    // An automatic download that ended full is finished on its engine thread.
    void automaticFinish() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        QThread* finishedOn = nullptr;
        TDownloadPtr finished;
        DownloadHooks().AutoDownloadFinished = [&](const TDownloadPtr& d) {
            finishedOn = QThread::currentThread();
            finished = d;
        };
        const TDownloadPtr d = F.NewDownload(F.Link(5000, 22, QStringLiteral("auto-bin")));
        d->fvDownloadAuto.store(true);
        QVERIFY(F.RunToEnd(d));
        DownloadHooks().AutoDownloadFinished = nullptr;
        QCOMPARE(finished, d);
        QVERIFY(finishedOn && finishedOn != QThread::currentThread());
        QVERIFY(F.Logged(d, 85));
    }

    // Without an answerer the question is cancelled: nothing is fetched.
    void askedAndCancelled() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        const QString path = PrepareFile(QStringLiteral("ask-bin"), 17, 0, 1000);
        const TDownloadPtr d = F.NewDownload(F.Link(300000, 17, QStringLiteral("ask-bin")));
        d->fvStatus.store(TDownloadStatus::dsPart);
        QVERIFY(F.RunToEnd(d));
        QVERIFY(F.Logged(d, 50));
        QVERIFY(F.Logged(d, 57));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
        QCOMPARE(s_GetFileSize(path), qint64(1000));
        QCOMPARE(F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size(), 0);
    }

    // Two records of one link never write one file.
    void twoRecordsOneName() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 2000000}});
        const QString link = F.Link(400000, 18, QStringLiteral("twin-bin"));
        const TDownloadPtr a = F.NewDownload(link);
        const TDownloadPtr b = F.NewDownload(link);
        a->fvDownloadAuto.store(true);
        b->fvDownloadAuto.store(true);
        a->p_StartDownload();
        b->p_StartDownload();
        QVERIFY(F.WaitForEnd(a));
        QVERIFY(F.WaitForEnd(b));
        QVERIFY(a->fvSavePath.Get() != b->fvSavePath.Get());
        for (const auto& d : {a, b}) {
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
            QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(18).Sha256(0, 400000));
        }
    }

    void above4GiB_data() { AddStackRows(QStringLiteral("resume above 4 GiB")); }
    void above4GiB() {
        QFETCH(int, impl);
        UseStack(impl);
        const qint64 high = qint64(1) << 32;
        const qint64 size = high + 300000;
        const TDownloadPtr d = F.NewDownload(F.Link(size, 19, QStringLiteral("huge-bin")));
        // The earlier run fetched the bytes below 4 GiB and 100,000 more, in large segments.
        GetSettings()->SetBufferSize(1 << 26);
        QVERIFY(RunToOwnFile(F.Emu(), d, high + 100000, size));
        GetSettings()->SetBufferSize(102400);
        GetSettings()->SetMultiplyDownloads(3);
        const QString path = d->fvSavePath.Get();
        d->fvExitDownloadProgress.store(tExitDownloadProgress::edpActive);
        QVERIFY(F.RunToEnd(d));
        QVERIFY2(d->fvStatus.load() == TDownloadStatus::dsFull, qPrintable(F.Log(d).join(QLatin1Char('\n'))));
        QCOMPARE(s_GetFileSize(path), size);
        QCOMPARE(FileSha256(path, high, 300000), TGeneratedContent(19).Sha256(high, 300000));
        qint64 lowest = size;
        for (const QJsonValue& get : F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"))) {
            lowest = std::min(
                lowest, JournalHeader(get, "range").mid(6).section(QLatin1Char('-'), 0, 0).toLongLong());
        }
        QCOMPARE(lowest, high + 100000);
    }

    // ---- other processes ----

    // Killed before its run has ended, the download is resumed by the next
    // start into the same file: the list names it before its first byte.
    void killedAndResumed_data() { AddStackRows(QStringLiteral("killed in the middle of a segment")); }
    void killedAndResumed() {
        QFETCH(int, impl);
        FreshList();
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 200000}});
        const qint64 size = 2000000;
        const QString link = F.Link(size, 20, QStringLiteral("killed-bin"));
        QProcess* child = StartListChild(QStringLiteral("add"), link, impl, 0);
        const QString path = F.SaveFolder() + QStringLiteral("/killed-bin");
        QTRY_VERIFY_WITH_TIMEOUT(s_GetFileSize(path) >= 204800, 30000);
        child->kill(); // SIGKILL, in the middle of a segment
        QVERIFY(child->waitForFinished(10000));
        F.Emu().ClearFaults();
        const qint64 left = s_GetFileSize(path);
        QVERIFY(left < size);
        const QString out = RunListChild(QStringLiteral("resume"), link, impl, 0);
        QVERIFY2(out.contains(QLatin1String("STATUS=2\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("RESUMESTART=%1\n").arg(left)), qPrintable(out));
        QCOMPARE(FileSha256(path), TGeneratedContent(20).Sha256(0, size));
        QCOMPARE(QDir(F.SaveFolder()).entryList(QDir::Files), QStringList{QStringLiteral("killed-bin")});
    }

    // Killed while a part has taken over the far half of a slow part's
    // range (the slow part's answer still coming, the taken half too), the
    // download is resumed by the next start from what the file holds, and
    // every byte is right.
    void killedWhileTakingOver_data() { AddStackRows(QStringLiteral("killed in the second segment")); }
    void killedWhileTakingOver() {
        QFETCH(int, impl);
        FreshList();
        const qint64 segment = 3000000;
        const qint64 size = 2 * segment;
        const TPartRange slow = SplitSegment(segment, size - 1, 2).first();
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"},
                                                     {"range", QStringLiteral("bytes=%1-*").arg(segment)},
                                                     {"throttle_bps", 300000},
                                                     {"times", 1}});
        const QString link = F.Link(size, 32, QStringLiteral("taken-bin"));
        QProcess* child = StartListChild(QStringLiteral("add"), link, impl, 0, segment);
        const auto takenOver = [&] {
            for (const QJsonValue& get : F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET"))) {
                const qint64 first =
                    JournalHeader(get, "range").mid(6).section(QLatin1Char('-'), 0, 0).toLongLong();
                if (first > slow.First && first <= slow.Last) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(takenOver(), 30000);
        child->kill(); // SIGKILL, while both the slow part and the one that took over run
        QVERIFY(child->waitForFinished(10000));
        F.Emu().ClearFaults();
        const QString path = F.SaveFolder() + QStringLiteral("/taken-bin");
        const qint64 left = s_GetFileSize(path);
        QVERIFY2(left >= segment && left < size, qPrintable(QString::number(left)));
        const QString out = RunListChild(QStringLiteral("resume"), link, impl, 0, segment);
        QVERIFY2(out.contains(QLatin1String("STATUS=2\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("RESUMESTART=%1\n").arg(left)), qPrintable(out));
        QCOMPARE(FileSha256(path), TGeneratedContent(32).Sha256(0, size));
    }

    // Killed once its file was made, before the list named that file with
    // its identity, the download is resumed by the next start into that
    // (empty) file, not saved beside it under a new name.
    void killedRightAfterMakingItsFile() {
        const int impl = int(tHTTPClientImplementation::httpIndy);
        FreshList();
        const qint64 size = 300000;
        const QString link = F.Link(size, 33, QStringLiteral("made-bin"));
        QProcess* child = StartListChild(QStringLiteral("add-held-once-made"), link, impl, 0);
        QByteArray printed;
        QTRY_VERIFY2_WITH_TIMEOUT((printed += child->readAllStandardOutput()).contains("MADE"),
                                  printed.constData(), 30000);
        child->kill();
        QVERIFY(child->waitForFinished(10000));
        const QString path = F.SaveFolder() + QStringLiteral("/made-bin");
        QVERIFY(QFileInfo::exists(path));
        const QString out = RunListChild(QStringLiteral("resume"), link, impl, 0);
        QVERIFY2(out.contains(QLatin1String("STATUS=2\n")), qPrintable(out));
        QCOMPARE(FileSha256(path), TGeneratedContent(33).Sha256(0, size));
        QCOMPARE(QDir(F.SaveFolder()).entryList(QDir::Files), QStringList{QStringLiteral("made-bin")});
    }

    // Stopped in a save folder whose name is not UTF-8: the next start's
    // look at the list's files finds the run's file by its bytes (they count
    // as saved, the entry stays a part), and its run resumes into it.
    void stoppedInAFolderNotNamedInUtf8() {
        const int impl = int(tHTTPClientImplementation::httpIndy);
        FreshList();
        const QByteArray folder = s_LocalPathBytes(F.SaveFolder()) + "/caf\xe9";
        QVERIFY(::mkdir(folder.constData(), 0700) == 0);
        FChildSaveFolder = s_LocalPathFromBytes(folder);
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 200000}});
        const qint64 size = 2000000;
        const QString link = F.Link(size, 37, QStringLiteral("bytes-bin"));
        const QString stopped = RunListChild(QStringLiteral("add-stopped"), link, impl, 0);
        QVERIFY2(stopped.contains(QLatin1String("STATUS=1\n")), qPrintable(stopped));
        F.Emu().ClearFaults();
        const QByteArray path = folder + "/bytes-bin";
        struct stat made {};
        QVERIFY(::stat(path.constData(), &made) == 0);
        const qint64 left = made.st_size;
        QVERIFY(left > 0 && left < size);

        // The window's start with the same settings: the list, then the look
        // at its files.
        const QString saveFolder = GetSettings()->Folders()->DefaultSaveDir();
        GetSettings()->Folders()->SetDefaultSaveDir(FChildSaveFolder);
        const auto clearList = qScopeGuard([saveFolder] {
            GetDownloadList().clear();
            TuDownloadViews::Model()->Clear();
            GetSettings()->Folders()->SetDefaultSaveDir(saveFolder);
        });
        TuDownloadViews::DOWNW_ListViewLoad();
        TuDownloadViews::DOWNW_FindExistingFiles();
        const TDownloadPtr listed = GetDownloadList().value(0);
        QVERIFY(listed);
        QCOMPARE(s_LocalPathBytes(listed->ExpectedFileLocation()), path);
        QCOMPARE(listed->fvStatus.load(), TDownloadStatus::dsPart);
        QCOMPARE(listed->fvTotalSaved.load(), left);

        const QString out = RunListChild(QStringLiteral("resume"), link, impl, 0);
        QVERIFY2(out.contains(QLatin1String("STATUS=2\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("RESUMESTART=%1\n").arg(left)), qPrintable(out));
        std::ifstream file(path.constData(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        QVERIFY(QByteArray::fromStdString(bytes) == TGeneratedContent(37).Bytes(0, size));
    }

    // A settings folder that takes no file (read-only) stops no download:
    // the run goes on and ends whole, the log saying once that the list
    // could not be saved; no write error is reported.
    void runsWhenItsListCannotBeSaved() {
        const int impl = int(tHTTPClientImplementation::httpIndy);
        FreshList();
        const QString settings = QFileInfo(ListFilePath()).path();
        const QFile::Permissions writable = QFile::permissions(settings);
        QVERIFY(QFile::setPermissions(settings, QFile::ReadOwner | QFile::ExeOwner));
        const auto restore = qScopeGuard([&] { QFile::setPermissions(settings, writable); });
        const qint64 size = 500000;
        const QString link = F.Link(size, 35, QStringLiteral("unlisted-bin"));
        const QString out = RunListChild(QStringLiteral("add"), link, impl, 0);
        QVERIFY2(out.contains(QLatin1String("STATUS=2\n")), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("ANALYTICS=\n")), qPrintable(out));
        QCOMPARE(out.count(QStringLiteral("could not be saved")), 1);
        QVERIFY2(!out.contains(QLatin1String("could not be written")), qPrintable(out));
        QVERIFY(!QFileInfo::exists(ListFilePath()));
        QCOMPARE(FileSha256(F.SaveFolder() + QStringLiteral("/unlisted-bin")),
                 TGeneratedContent(35).Sha256(0, size));
    }

    // A file-size limit (ulimit -f) ends the run as a part with the
    // system's error instead of killing the program; the next start without
    // the limit resumes it.
    void fileSizeLimit() {
        const int impl = int(tHTTPClientImplementation::httpIndy);
        FreshList();
        const qint64 size = 1000000;
        const QString link = F.Link(size, 21, QStringLiteral("full-bin"));
        const QString out = RunListChild(QStringLiteral("add"), link, impl, 250000);
        QVERIFY2(out.contains(QLatin1String("STATUS=1\n")), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("ANALYTICS=Download failed-d302\n")), qPrintable(out));
        QVERIFY(out.contains(QLatin1String("SAVED=204800\n")));
        QVERIFY2(out.contains(QLatin1String("File too large")), qPrintable(out));
        // The segment that did not fit is not left half written.
        const QString path = F.SaveFolder() + QStringLiteral("/full-bin");
        QCOMPARE(s_GetFileSize(path), qint64(204800));
        // Each of the few failed writes fetched the segment again (the
        // next segment may have been asked meanwhile, then dropped).
        const int gets = F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size();
        QVERIFY2(gets >= 10 && gets <= 16, qPrintable(QString::number(gets)));

        const QString again = RunListChild(QStringLiteral("resume"), link, impl, 0);
        QVERIFY2(again.contains(QLatin1String("STATUS=2\n")), qPrintable(again));
        QVERIFY2(again.contains(QLatin1String("RESUMESTART=204800\n")), qPrintable(again));
        QCOMPARE(FileSha256(path), TGeneratedContent(21).Sha256(0, size));
        QCOMPARE(QDir(F.SaveFolder()).entryList(QDir::Files), QStringList{QStringLiteral("full-bin")});
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--child-list") {
        return RunChildList(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestDownloadEngineRun test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DownloadEngineRun.moc"
