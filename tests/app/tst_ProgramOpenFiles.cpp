// The program within a desktop session's open-file limit: it raises its
// soft limit to the hard one at start, and a long selection of downloads
// or of uploads started at once under a limit of 1,024 (soft and hard, so
// nothing can be raised) runs to its end: the runs beyond the room wait in
// their rows and start as others end, every file with its bytes, and the
// program lives.  A batch's commit never waits behind them.  Under a limit
// of 256, where the room holds one run at a time, runs begin in the order
// they were started, uploads and downloads alike.
#include "ChildProgramTestSupport.h"
#include "DownloadEngineTestSupport.h"
#include "DownloadOwnPart.h"
#include "UploadRunTestSupport.h"
#include "WidgetTestSupport.h"
#include "fDownloadList.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "fUploadList.h"
#include "uDownload.Queue.h"
#include "uDownload.Thread.h"
#include "uDownload.Views.h"
#include "uFileSizeSignal.h"
#include "uInitDone.h"
#include "uListViewHelper.h"
#include "uShared.LocalPath.h"
#include "uUpload.Batch.h"
#include "uUpload.Views.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTabBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int cRows = 300;
constexpr int cParts = 10;
constexpr int cUploads = 300;
// Downloads whose bytes never come: they fill the runs' room several times
// over, so that some still wait while the first ones hold it.
constexpr int cHeldDownloads = 150;
// The upload host reads each post at this pace: the posts overlap.
constexpr int cUploadReadBps = 20000;
qint64 SizeOfUpload(int aNumber) {
    return 40000 + aNumber * 7;
}
// Two segments of ten parts each.
constexpr qint64 cSegmentSize = 102400;
qint64 SizeOfRow(int aRow) {
    return 150000 + aRow * 7;
}

// Entries of a /proc folder of this process (its descriptors, its threads).
int EntriesOf(const char* aFolder) {
    QDir dir(QString::fromLatin1(aFolder));
    return static_cast<int>(
        dir.entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

// Set in the child started by the test before it runs the program: the
// limit a desktop session gives, with no room to raise it.
void LimitOpenFilesTo1024() {
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// What the process held while its runs ran: the most descriptors and
// threads, the most runs at once, and what it held then beyond the idle
// window.
struct TRunPeaks {
    int MostDescriptors = 0;
    int MostThreads = 0;
    int MostRunning = 0;
    int MostWaiting = 0;
    int DescriptorsAtMost = 0;
    int ThreadsAtMost = 0;
};

// Selects every row of the list and clicks Start, as Ctrl+A then F5 do, and
// looks at the process every 20 ms until aEnded: aRunning and aWaiting count
// the runs that run and wait now.  None when Start never became enabled.
std::optional<TRunPeaks> StartAllAndWatch(QAbstractItemView* aList, QAction* aStart,
                                          const std::function<int()>& aRunning,
                                          const std::function<int()>& aWaiting,
                                          const std::function<bool()>& aEnded) {
    aList->setFocus();
    aList->selectAll();
    if (!QTest::qWaitFor([&] { return aStart->isEnabled(); }, 10000)) {
        return std::nullopt;
    }
    const int idleDescriptors = EntriesOf("/proc/self/fd");
    const int idleThreads = EntriesOf("/proc/self/task");
    aStart->trigger();
    TRunPeaks peaks;
    QEventLoop running;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int runs = aRunning();
        const int descriptors = EntriesOf("/proc/self/fd");
        const int threads = EntriesOf("/proc/self/task");
        peaks.MostDescriptors = std::max(peaks.MostDescriptors, descriptors);
        peaks.MostThreads = std::max(peaks.MostThreads, threads);
        peaks.MostWaiting = std::max(peaks.MostWaiting, aWaiting());
        if (runs > peaks.MostRunning) {
            peaks.MostRunning = runs;
            peaks.DescriptorsAtMost = descriptors - idleDescriptors;
            peaks.ThreadsAtMost = threads - idleThreads;
        }
        if (aEnded()) {
            running.quit();
        }
    });
    watch.start(20);
    running.exec();
    return peaks;
}

// On the page of a list, every row selected and Start clicked, as Ctrl+A
// then F5 do; false when Start never became enabled.
bool StartEveryRowOfPage(TMainForm& aForm, QWidget* aPage, QAbstractItemView* aList, QAction* aStart) {
    ShowPage(aForm, aPage);
    aList->setFocus();
    aList->selectAll();
    if (!QTest::qWaitFor([&] { return aStart->isEnabled(); }, 10000)) {
        return false;
    }
    aStart->trigger();
    return true;
}

// The links of a file the test wrote, one a line, added for the demo
// account; the download list, empty when the file cannot be read or not
// every link was added.
QList<TDownloadPtr> AddLinksOfFile(const QString& aPath) {
    QFile linkFile(aPath);
    if (!linkFile.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QStringList links =
        QString::fromUtf8(linkFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    TuDownload::DOWN_AddLinks(links, QStringLiteral("demo"), tWhenDownloadItemAddedAction::wdaNone, false);
    const QList<TDownloadPtr> downloads = GetDownloadList();
    return downloads.size() == links.size() ? downloads : QList<TDownloadPtr>();
}

// The child's window (StartChildProgramWindow), its downloads fetched in
// segments of cSegmentSize, each in cParts parts.
std::unique_ptr<TMainForm> StartWindowOfParts(int& aFailure) {
    return StartChildProgramWindow(
        [](TSettings* s) {
            s->SetBufferSize(cSegmentSize);
            s->SetMultiplyDownloads(cParts);
        },
        aFailure);
}

// The program as its body starts it, driven as the user drives it: the
// links of the file named are added, every row is selected and Start is
// clicked.  Once every run has ended it prints what became of the rows and
// what the runs held at most, then closes.
int RunChildProgram(int argc, char** argv) {
    IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int failure = 0;
    std::unique_ptr<TMainForm> form = StartWindowOfParts(failure);
    if (!form) {
        return failure;
    }
    const QList<TDownloadPtr> downloads = AddLinksOfFile(args.value(3));
    if (downloads.isEmpty()) {
        return 6;
    }
    const auto ended = [&] {
        return std::none_of(downloads.cbegin(), downloads.cend(), [](const TDownloadPtr& d) {
            return d->fvDownloadRunning.load() || d->fvMainDownloadThread;
        });
    };
    TDownListViewFrame* frame = DownloadListFrame();
    const std::optional<TRunPeaks> peaks = StartAllAndWatch(
        frame->Down_URLView, frame->aStart, [] { return RunningDownloadEngines(); }, [] { return 0; }, ended);
    if (!peaks) {
        return 8;
    }
    int full = 0;
    for (const TDownloadPtr& d : downloads) {
        if (d->fvStatus.load() == TDownloadStatus::dsFull) {
            ++full;
        } else {
            std::printf("NOTFULL=%s %s\n", qPrintable(d->fvURL.Get()),
                        qPrintable(TDownloadEngineFixture::Log(d).join(QLatin1Char(';'))));
        }
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::printf(
        "LIMIT=%llu\nFULL=%d\nMOSTFDS=%d\nMOSTTHREADS=%d\nMOSTRUNNING=%d\nATMOST=%d fds, %d threads\n",
        static_cast<unsigned long long>(limit.rlim_cur), full, peaks->MostDescriptors, peaks->MostThreads,
        peaks->MostRunning, peaks->DescriptorsAtMost, peaks->ThreadsAtMost);
    std::fflush(stdout);
    return EndChildProgram(std::move(form));
}

// The program as its body starts it, driven as the user drives it: the
// folder named is dropped on the window, every upload it made is selected
// and Start is clicked.  Once every upload and its batch's commit have
// ended it prints what became of them and what the runs held at most,
// then closes.
int RunChildUploads(int argc, char** argv) {
    IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int failure = 0;
    std::unique_ptr<TMainForm> form = StartChildProgramWindow([](TSettings*) {}, failure);
    if (!form) {
        return failure;
    }
    DropFiles(*form, {args.value(3)});
    const QList<TUploadPtr> uploads = GetUploadList().Items();
    if (uploads.size() != args.value(4).toInt()) {
        return 6;
    }
    const auto ended = [&] {
        return std::none_of(uploads.cbegin(), uploads.cend(),
                            [](const TUploadPtr& u) { return u->fvUploadRunning.load(); }) &&
               !TuUpload::UP_BatchInStatusExists(
                   {TUploadBatchStatus::bsCommitReady, TUploadBatchStatus::bsCommitting});
    };
    // Runs whose body began: it cleared the log and wrote its header (a
    // start not yet told to wait has an empty log).
    const auto running = [&] {
        return static_cast<int>(std::count_if(uploads.cbegin(), uploads.cend(), [](const TUploadPtr& u) {
            if (!u->fvUploadRunning.load() || u->fvWaitingForRoom.load()) {
                return false;
            }
            TTransferTerminal& log = u->Terminal();
            TJXVReadGuard guard(&log);
            return log.LineCount() > 0;
        }));
    };
    const auto waiting = [&] {
        return static_cast<int>(std::count_if(uploads.cbegin(), uploads.cend(), [](const TUploadPtr& u) {
            return u->fvWaitingForRoom.load();
        }));
    };
    TUpListViewFrame* frame = UploadListFrame();
    const std::optional<TRunPeaks> peaks =
        StartAllAndWatch(frame->UP_URLView, frame->aStart, running, waiting, ended);
    if (!peaks) {
        return 8;
    }
    int committed = 0;
    for (const TUploadPtr& u : uploads) {
        if (u->fvStatus.load() == TUploadStatus::usCommited) {
            ++committed;
        } else {
            std::printf("NOTCOMMITTED=%s %s\n", qPrintable(u->upFileInfo.ufiFilePath.Get()),
                        qPrintable(UploadLogLines(u).join(QLatin1Char(';'))));
        }
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("LIMIT=%llu\nCOMMITTED=%d\nMOSTFDS=%d\nMOSTTHREADS=%d\nMOSTRUNNING=%d\nMOSTWAITING=%d\n"
                "ATMOST=%d fds, %d threads\n",
                static_cast<unsigned long long>(limit.rlim_cur), committed, peaks->MostDescriptors,
                peaks->MostThreads, peaks->MostRunning, peaks->MostWaiting, peaks->DescriptorsAtMost,
                peaks->ThreadsAtMost);
    std::fflush(stdout);
    return EndChildProgram(std::move(form));
}

// The steps the child of the commit test tells on its error channel; the
// test acts on the emulator in between.
const QString cStepRoomFull = QStringLiteral("STEP room full");
const QString cStepCommitting = QStringLiteral("STEP committing");
const QString cStepStartedAgain = QStringLiteral("STEP started again");

void TellStep(const QString& aStep) {
    std::fprintf(stderr, "%s\n", qPrintable(aStep));
    std::fflush(stderr);
}

TUploadBatchPtr LastBatchOf(const TUploadPtr& aUpload) {
    const QString guid = aUpload->fvLastInternalBatchGUID.Get();
    for (const TUploadBatchPtr& batch : GetUploadBatchList()) {
        if (!guid.isEmpty() && batch->InternalBatchGUID() == guid) {
            return batch;
        }
    }
    return nullptr;
}

// The program as its body starts it, driven as the user drives it: two
// files are dropped on the window and the second is started alone; while
// its post is held, downloads that never get their bytes are started and
// fill the runs' room.  Once the post ended, the upload timer commits its
// batch; with that commit under way, the uploaded row alone shows Start
// off, and every upload is selected and started.  Once both uploads are
// committed it prints what became of them, then closes.
int RunChildCommitBesideDownloads(int argc, char** argv) {
    IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int failure = 0;
    // By name, so the other file's row is the top one.
    std::unique_ptr<TMainForm> form = StartChildProgramWindow(
        [](TSettings* s) {
            s->SetUpViewSort({TUploadListModel::colFile, QStringLiteral("UP")});
            // The post waits while the test fills the room.
            s->SetupHTTP_Timeout(600000);
        },
        failure);
    if (!form) {
        return failure;
    }
    const QString firstPath = args.value(4);
    DropFiles(*form, {args.value(5), firstPath});
    const QList<TUploadPtr> uploads = GetUploadList().Items();
    if (uploads.size() != 2) {
        return 6;
    }
    const TUploadPtr first =
        uploads.at(0)->upFileInfo.ufiFilePath.Get() == firstPath ? uploads.at(0) : uploads.at(1);
    TUpListViewFrame* upFrame = UploadListFrame();
    ShowPage(*form, form->tabUpload);
    ClickUploadRow(upFrame->UP_URLView, first);
    if (!QTest::qWaitFor([&] { return upFrame->aStart->isEnabled(); }, 10000)) {
        return 7;
    }
    upFrame->aStart->trigger();

    const QList<TDownloadPtr> downloads = AddLinksOfFile(args.value(3));
    if (downloads.isEmpty()) {
        return 8;
    }
    TDownListViewFrame* downFrame = DownloadListFrame();
    if (!StartEveryRowOfPage(*form, form->tabDownload, downFrame->Down_URLView, downFrame->aStart)) {
        return 9;
    }
    const auto waitingDownloads = [&] {
        return static_cast<int>(
            std::count_if(downloads.cbegin(), downloads.cend(),
                          [](const TDownloadPtr& d) { return d->fvWaitingForRoom.load(); }));
    };
    if (!QTest::qWaitFor([&] { return waitingDownloads() > 0; }, 60000)) {
        return 10;
    }
    TellStep(cStepRoomFull);

    // The test lets the post end; the upload timer commits the batch.
    if (!QTest::qWaitFor(
            [&] {
                const TUploadBatchPtr batch = LastBatchOf(first);
                return batch && batch->BatchStatus() == TUploadBatchStatus::bsCommitting;
            },
            60000)) {
        return 11;
    }
    const int waitingAtCommit = waitingDownloads();
    TellStep(cStepCommitting);

    ShowPage(*form, form->tabUpload);
    const TUploadPtr other = uploads.at(0) == first ? uploads.at(1) : uploads.at(0);
    ClickUploadRow(upFrame->UP_URLView, other);
    if (!QTest::qWaitFor([&] { return upFrame->aStart->isEnabled(); }, 10000)) {
        return 12;
    }
    ClickUploadRow(upFrame->UP_URLView, first);
    const bool startOff = QTest::qWaitFor([&] { return !upFrame->aStart->isEnabled(); }, 10000);
    upFrame->UP_URLView->setFocus();
    upFrame->UP_URLView->selectAll();
    if (!QTest::qWaitFor([&] { return upFrame->aStart->isEnabled(); }, 10000)) {
        return 13;
    }
    upFrame->aStart->trigger();
    // The simple mode: the batch commits by itself, as the line says.
    const QString refusal = s_LangText(QStringLiteral("upawaitscommitauto")) + QLatin1Char('|');
    if (!QTest::qWaitFor([&] { return CountLinesStartingWith(UploadLogLines(first), refusal) > 0; }, 10000)) {
        return 14;
    }
    TellStep(cStepStartedAgain);

    // The test lets the commit and the downloads go on.
    const auto committed = [&] { return UploadsCommitted(uploads); };
    if (!QTest::qWaitFor(committed, 240000)) {
        for (const TUploadPtr& u : uploads) {
            std::printf("NOTCOMMITTED=%s %s\n", qPrintable(u->upFileInfo.ufiFilePath.Get()),
                        qPrintable(UploadLogLines(u).join(QLatin1Char(';'))));
        }
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("LIMIT=%llu\nWAITINGATCOMMIT=%d\nSTARTOFF=%d\nREFUSED=%d\nCOMMITTED=%d\n",
                static_cast<unsigned long long>(limit.rlim_cur), waitingAtCommit, startOff ? 1 : 0,
                CountLinesStartingWith(UploadLogLines(first), refusal), committed() ? 1 : 0);
    std::fflush(stdout);
    return EndChildProgram(std::move(form));
}

// Set in the child of the order test: a limit so low that the runs' room
// holds one run at a time.
void LimitOpenFilesTo256() {
    const rlimit limit{256, 256};
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Whether a run's body began: it wrote to its log beside the line of its
// wait.
bool RunBegan(bool aRunning, bool aWaiting, const QStringList& aLog, const QString& aWaitingLine) {
    return aRunning && !aWaiting && std::any_of(aLog.cbegin(), aLog.cend(), [&](const QString& aLine) {
               return !aLine.startsWith(aWaitingLine);
           });
}

// The program as its body starts it, driven as the user drives it: the
// folder named is dropped on the window, every upload is selected and
// started; then the links of the file named are added, every download is
// selected and started.  Once every run has ended it prints the order in
// which the runs began ("u" an upload, "d" a download), then closes.
int RunChildOrder(int argc, char** argv) {
    IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int failure = 0;
    std::unique_ptr<TMainForm> form = StartWindowOfParts(failure);
    if (!form) {
        return failure;
    }
    DropFiles(*form, {args.value(4)});
    const QList<TUploadPtr> uploads = GetUploadList().Items();
    if (uploads.size() != args.value(5).toInt()) {
        return 6;
    }
    TUpListViewFrame* upFrame = UploadListFrame();
    if (!StartEveryRowOfPage(*form, form->tabUpload, upFrame->UP_URLView, upFrame->aStart)) {
        return 7;
    }
    const QList<TDownloadPtr> downloads = AddLinksOfFile(args.value(3));
    if (downloads.isEmpty()) {
        return 8;
    }
    TDownListViewFrame* downFrame = DownloadListFrame();
    if (!StartEveryRowOfPage(*form, form->tabDownload, downFrame->Down_URLView, downFrame->aStart)) {
        return 9;
    }

    const QString uploadWaits = s_LangText(QStringLiteral("upwaitingforroom"));
    const QString downloadWaits = GetLanguageManager()->GetTranslatedText2(QStringLiteral("waitingforroom"));
    QStringList order;
    QSet<const void*> begun;
    const auto lookAtRuns = [&] {
        for (int i = 0; i < uploads.size(); ++i) {
            const TUploadPtr& u = uploads.at(i);
            if (!begun.contains(u.get()) && RunBegan(u->fvUploadRunning.load(), u->fvWaitingForRoom.load(),
                                                     UploadLogLines(u), uploadWaits)) {
                begun.insert(u.get());
                order.append(QStringLiteral("u%1").arg(i));
            }
        }
        for (int i = 0; i < downloads.size(); ++i) {
            const TDownloadPtr& d = downloads.at(i);
            if (!begun.contains(d.get()) && RunBegan(d->fvDownloadRunning.load(), d->fvWaitingForRoom.load(),
                                                     TDownloadEngineFixture::Log(d), downloadWaits)) {
                begun.insert(d.get());
                order.append(QStringLiteral("d%1").arg(i));
            }
        }
        return std::none_of(uploads.cbegin(), uploads.cend(),
                            [](const TUploadPtr& u) { return u->fvUploadRunning.load(); }) &&
               std::none_of(downloads.cbegin(), downloads.cend(), [](const TDownloadPtr& d) {
                   return d->fvDownloadRunning.load() || d->fvMainDownloadThread;
               });
    };
    QEventLoop running;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (lookAtRuns()) {
            running.quit();
        }
    });
    watch.start(5);
    running.exec();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("LIMIT=%llu\nORDER=%s\n", static_cast<unsigned long long>(limit.rlim_cur),
                qPrintable(order.join(QLatin1Char(','))));
    std::fflush(stdout);
    return EndChildProgram(std::move(form));
}

} // namespace

class TestProgramOpenFiles : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;

    static QString DataFolder() {
        return QFileInfo(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"))).path();
    }
    // A later start of the program (no welcome, no update check) with no
    // download, upload or batch in its lists.
    static void FreshProgramData() {
        QVERIFY(QDir().mkpath(DataFolder()));
        for (const char* list : {"/downloads.dat", "/uploads.dat", "/upbatch283.dat"}) {
            QFile::remove(DataFolder() + QLatin1String(list));
        }
        QFile setup(DataFolder() + QStringLiteral("/setup.ini"));
        QVERIFY(setup.open(QIODevice::WriteOnly));
        setup.write("[settings]\nruncounter=1\nautocheckupdate=0\n");
    }

    // The links, one a line, in a file of the test's home; empty when it
    // cannot be written.
    QString WriteLinkFile(const QString& aName, const QStringList& aLinks) {
        const QString path = F.HomePath() + QLatin1Char('/') + aName;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(aLinks.join(QLatin1Char('\n')).toUtf8()) < 0) {
            return {};
        }
        return path;
    }
    // A file of aCount links of generated bytes, the first of aFirstSize
    // bytes and seed aFirstSeed, each next one a byte longer and the next
    // seed, named by aNamePattern and the row.
    QString WriteLinkFile(const QString& aName, int aCount, qint64 aFirstSize, int aFirstSeed,
                          const QString& aNamePattern) {
        QStringList links;
        for (int row = 0; row < aCount; ++row) {
            links.append(F.Link(aFirstSize + row, aFirstSeed + row, aNamePattern.arg(row)));
        }
        return WriteLinkFile(aName, links);
    }
    // A new empty folder of the test's home.
    QString EmptyFolder(const QString& aName) {
        const QString folder = F.HomePath() + QLatin1Char('/') + aName;
        QDir(folder).removeRecursively();
        return QDir().mkpath(folder) ? folder : QString();
    }

    // Runs this test program as the real program under a limit of 1,024
    // open files (its first argument says which body); what it printed goes
    // to aOut.
    void RunChild(const QStringList& aArguments, QString* aOut,
                  const std::function<void()>& aLimit = LimitOpenFilesTo1024) {
        TProgramProcess child(TProgramProcess::TOutput::Read);
        child.setChildProcessModifier(aLimit);
        StartChildProgram(child, F.SaveFolder(), F.HomePath() + QStringLiteral("/program"), aArguments);
        const int waitMs = 240000 * TestSlowness();
        if (!child.waitForFinished(waitMs)) {
            child.kill();
            child.waitForFinished(10000);
            QFAIL("the program still ran after the wait");
        }
        *aOut = QString::fromLocal8Bit(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QStringLiteral("ended with %1, code %2: %3")
                                .arg(int(child.exitStatus()))
                                .arg(child.exitCode())
                                .arg(*aOut)));
    }

private slots:
    void initTestCase() { QVERIFY(F.Start()); }
    void cleanupTestCase() { F.Stop(); }
    void init() {
        F.Reset();
        FreshProgramData();
    }

    // The built program raises its soft limit to the hard one when that is
    // higher, and starts as before when it is not.
    void softLimitRaisedAtStart_data() {
        QTest::addColumn<int>("soft");
        QTest::addColumn<int>("hard");
        QTest::newRow("1,024 under a hard limit of 4,096") << 1024 << 4096;
        QTest::newRow("1,024 under a hard limit of 1,024") << 1024 << 1024;
    }
    void softLimitRaisedAtStart() {
        QFETCH(int, soft);
        QFETCH(int, hard);
        const QString program = qEnvironmentVariable("KAVRIN_PROGRAM");
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
        const QString oldReport = DataFolder() + QStringLiteral("/report.log");
        QFile report(oldReport);
        QVERIFY(report.open(QIODevice::WriteOnly));
        report.close();
        TProgramProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setChildProcessModifier([soft, hard] {
            const rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        process.start(program, {QStringLiteral("-MULTIINSTANCE")});
        QVERIFY(process.waitForStarted());
        // The window's first steps delete the report of earlier versions.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(oldReport) || process.state() != QProcess::Running,
                                 20000 * TestSlowness());
        QCOMPARE(process.state(), QProcess::Running);
        QFile limits(QStringLiteral("/proc/%1/limits").arg(process.processId()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        QString openFiles;
        for (const QByteArray& line : limits.readAll().split('\n')) {
            if (line.startsWith("Max open files")) {
                openFiles = QString::fromLatin1(line.mid(14)).simplified();
            }
        }
        QCOMPARE(openFiles, QStringLiteral("%1 %1 files").arg(hard));
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(20000 * TestSlowness()));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    // 300 rows of ten parts each, all selected and started at once under a
    // limit of 1,024 open files: the program lives, and every row ends
    // finished with its file's bytes.
    void longSelectionStartedWithin1024OpenFiles() {
        QStringList links;
        for (int row = 0; row < cRows; ++row) {
            links.append(F.Link(SizeOfRow(row), 500 + row, QStringLiteral("row-%1-bin").arg(row)));
        }
        const QString linkFile = WriteLinkFile(QStringLiteral("links.txt"), links);
        QVERIFY(!linkFile.isEmpty());

        QString out;
        RunChild({QStringLiteral("--downloads"), linkFile}, &out);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(Printed(out, QStringLiteral("LIMIT")), QStringLiteral("1024"));
        QVERIFY2(Printed(out, QStringLiteral("FULL")) == QString::number(cRows), qPrintable(out));
        qInfo("most descriptors %s, most threads %s, most runs at once %s, beyond the idle window then %s",
              qPrintable(Printed(out, QStringLiteral("MOSTFDS"))),
              qPrintable(Printed(out, QStringLiteral("MOSTTHREADS"))),
              qPrintable(Printed(out, QStringLiteral("MOSTRUNNING"))),
              qPrintable(Printed(out, QStringLiteral("ATMOST"))));
        for (int row = 0; row < cRows; ++row) {
            const QString path = F.SaveFolder() + QStringLiteral("/row-%1-bin").arg(row);
            QVERIFY2(FileSha256(path) == TGeneratedContent(500 + row).Sha256(0, SizeOfRow(row)),
                     qPrintable(QStringLiteral("%1: %2 bytes").arg(path).arg(QFileInfo(path).size())));
        }
        QCOMPARE(QDir(F.SaveFolder()).entryList(QDir::Files).size(), cRows);
    }
    // 300 files dropped on the window as one folder, all selected and
    // uploaded at once under a limit of 1,024 open files, each upload in a
    // batch of its own, committed as it ends: the uploads beyond the room
    // wait in their rows, the program lives, and the service holds every
    // file with its bytes.
    void manyUploadsStartedWithin1024OpenFiles() {
        const QString folder = F.HomePath() + QStringLiteral("/to-upload");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        QHash<QString, QString> md5s;
        for (int i = 0; i < cUploads; ++i) {
            const QString name = QStringLiteral("up-%1.bin").arg(i);
            QByteArray bytes(SizeOfUpload(i), Qt::Uninitialized);
            for (qsizetype b = 0; b < bytes.size(); ++b) {
                bytes[b] = static_cast<char>((b * 31 + i) & 0xff);
            }
            QFile file(folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
            md5s.insert(
                name, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        }
        F.Emu().SetFault(QStringLiteral("/upload/*"), {{"method", "POST"}, {"read_bps", cUploadReadBps}});

        QString out;
        RunChild({QStringLiteral("--uploads"), folder, QString::number(cUploads)}, &out);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(Printed(out, QStringLiteral("LIMIT")), QStringLiteral("1024"));
        QVERIFY2(Printed(out, QStringLiteral("COMMITTED")) == QString::number(cUploads), qPrintable(out));
        qInfo("most descriptors %s, most threads %s, most uploads at once %s (%s waiting), beyond the idle "
              "window then %s",
              qPrintable(Printed(out, QStringLiteral("MOSTFDS"))),
              qPrintable(Printed(out, QStringLiteral("MOSTTHREADS"))),
              qPrintable(Printed(out, QStringLiteral("MOSTRUNNING"))),
              qPrintable(Printed(out, QStringLiteral("MOSTWAITING"))),
              qPrintable(Printed(out, QStringLiteral("ATMOST"))));
        // Each file arrived whole, once.
        QHash<QString, QString> received;
        for (const QJsonValue& record : F.Emu().Control("GET", QStringLiteral("uploads")).toArray()) {
            for (const QJsonValue& part : record.toObject().value("parts").toArray()) {
                const QJsonObject file = part.toObject();
                if (file.contains("slug")) {
                    QVERIFY2(!received.contains(file.value("filename").toString()),
                             qPrintable(file.value("filename").toString()));
                    received.insert(file.value("filename").toString(), file.value("md5").toString());
                }
            }
        }
        QCOMPARE(received, md5s);
    }

    // An upload ends while downloads whose bytes never come hold the runs'
    // room under a limit of 1,024 open files, more of them waiting: its
    // batch's commit asks the service at once, before the waiting downloads
    // have begun.  Started again, with the other upload, while that commit
    // is under way, it is left as it is (its row alone shows Start off):
    // the service holds it once, in the batch that confirmed it.
    void commitRunsWhileDownloadsFillTheRoom() {
        const QString linkFile = WriteLinkFile(QStringLiteral("held-links.txt"), cHeldDownloads, 30000, 700,
                                               QStringLiteral("held-%1-bin"));
        QVERIFY(!linkFile.isEmpty());
        const QString folder = EmptyFolder(QStringLiteral("commit-beside"));
        QVERIFY(!folder.isEmpty());
        const QString firstName = QStringLiteral("b-uploaded-first.bin");
        const QString otherName = QStringLiteral("a-other.bin");
        for (const QString& name : {firstName, otherName}) {
            QFile upload(folder + QLatin1Char('/') + name);
            QVERIFY(upload.open(QIODevice::WriteOnly));
            upload.write(QByteArray(50000 + name.size(), name.at(0).toLatin1()));
        }
        TEmulator& emu = F.Emu();
        emu.ClearJournal();
        const auto release = qScopeGuard([&emu] { emu.ClearFaults(); });
        emu.SetFault(QStringLiteral("/node/*"),
                     {{"method", "GET"}, {"stall_after", 0}, {"stall_ms", 600000}});
        emu.SetFault(QStringLiteral("/upload/*"), {{"method", "POST"}, {"hold_ms", 600000}});
        const QString confirm = QStringLiteral("/v5/upload-batch/private/");
        emu.SetFault(confirm + QLatin1Char('*'), {{"method", "PATCH"}, {"hold_ms", 600000}});

        TProgramProcess child(TProgramProcess::TOutput::Read);
        child.setChildProcessModifier(LimitOpenFilesTo1024);
        StartChildProgram(child, F.SaveFolder(), F.HomePath() + QStringLiteral("/program"),
                          {QStringLiteral("--commit"), linkFile, folder + QLatin1Char('/') + firstName,
                           folder + QLatin1Char('/') + otherName});
        QVERIFY(child.waitForStarted());
        const auto ended = qScopeGuard([&child] {
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished(10000);
            }
        });
        const int stepMs = 120000 * TestSlowness();
        QVERIFY2(child.WaitForErrorLine(cStepRoomFull, stepMs), child.ErrorText().right(2000));
        // The post ends; the upload timer commits the batch.
        emu.Control("DELETE", QStringLiteral("faults?route=/upload/*"));
        QVERIFY2(child.WaitForErrorLine(cStepCommitting, stepMs), child.ErrorText().right(2000));
        // A commit that waited for the downloads would come once they had
        // failed for want of bytes, which takes half a minute a wave.
        QTRY_VERIFY_WITH_TIMEOUT(!JournalRequests(emu, QStringLiteral("PATCH"), confirm).isEmpty(),
                                 30000 * TestSlowness());
        // The downloads that had begun when the service heard of the commit.
        const qint64 confirmSeq =
            JournalRequests(emu, QStringLiteral("PATCH"), confirm).first().value("seq").toInteger();
        QSet<QString> begun;
        for (const QJsonObject& request :
             JournalRequests(emu, QStringLiteral("GET"), QStringLiteral("/node/"))) {
            if (request.value("seq").toInteger() < confirmSeq) {
                begun.insert(request.value("path").toString().section(QLatin1Char('/'), -1));
            }
        }
        QVERIFY2(!begun.isEmpty() && begun.size() < cHeldDownloads,
                 qPrintable(QString::number(begun.size())));
        QVERIFY2(child.WaitForErrorLine(cStepStartedAgain, stepMs), child.ErrorText().right(2000));
        emu.ClearFaults();

        QVERIFY2(child.waitForFinished(300000 * TestSlowness()), "the program still ran after the wait");
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QStringLiteral("ended with %1, code %2: %3")
                                .arg(int(child.exitStatus()))
                                .arg(child.exitCode())
                                .arg(out)));
        QCOMPARE(Printed(out, QStringLiteral("LIMIT")), QStringLiteral("1024"));
        QVERIFY2(Printed(out, QStringLiteral("WAITINGATCOMMIT")).toInt() > 0, qPrintable(out));
        QCOMPARE(Printed(out, QStringLiteral("STARTOFF")), QStringLiteral("1"));
        QCOMPARE(Printed(out, QStringLiteral("REFUSED")), QStringLiteral("1"));
        QVERIFY2(Printed(out, QStringLiteral("COMMITTED")) == QStringLiteral("1"), qPrintable(out));

        // Each file was posted once and is in one confirmed batch.
        QHash<QString, int> posts;
        for (const QJsonValue& record : emu.Control("GET", QStringLiteral("uploads")).toArray()) {
            for (const QJsonValue& part : record.toObject().value("parts").toArray()) {
                const QJsonObject posted = part.toObject();
                if (posted.contains("slug")) {
                    ++posts[posted.value("filename").toString()];
                }
            }
        }
        QCOMPARE(posts.value(firstName), 1);
        QCOMPARE(posts.value(otherName), 1);
        const QHash<QString, int> confirmed = ConfirmedCopiesOnService(emu);
        QCOMPARE(confirmed.value(firstName), 1);
        QCOMPARE(confirmed.value(otherName), 1);
    }

    // A few uploads selected and started, then twenty downloads of ten
    // parts, under a limit of 256 open files (soft and hard), where the
    // runs' room holds one run at a time, every run kept going a while: the
    // runs begin in the order they were started, every upload before any
    // download.
    void runsBeginInTheOrderStartedWithin256OpenFiles() {
        constexpr int uploadCount = 3;
        constexpr int downloadCount = 20;
        const QString linkFile = WriteLinkFile(QStringLiteral("order-links.txt"), downloadCount, 150000, 900,
                                               QStringLiteral("order-%1-bin"));
        QVERIFY(!linkFile.isEmpty());
        const QString folder = EmptyFolder(QStringLiteral("order-uploads"));
        QVERIFY(!folder.isEmpty());
        for (int i = 0; i < uploadCount; ++i) {
            QFile upload(folder + QStringLiteral("/order-up-%1.bin").arg(i));
            QVERIFY(upload.open(QIODevice::WriteOnly));
            upload.write(QByteArray(100000 + i, static_cast<char>('a' + i)));
        }
        TEmulator& emu = F.Emu();
        const auto release = qScopeGuard([&emu] { emu.ClearFaults(); });
        emu.SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 300000}});
        emu.SetFault(QStringLiteral("/upload/*"), {{"method", "POST"}, {"read_bps", 200000}});

        QString out;
        RunChild({QStringLiteral("--order"), linkFile, folder, QString::number(uploadCount)}, &out,
                 LimitOpenFilesTo256);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(Printed(out, QStringLiteral("LIMIT")), QStringLiteral("256"));
        const QStringList order = Printed(out, QStringLiteral("ORDER")).split(QLatin1Char(','));
        QVERIFY2(order.size() == uploadCount + downloadCount, qPrintable(out));
        for (int i = 0; i < uploadCount; ++i) {
            QVERIFY2(order.at(i).startsWith(QLatin1Char('u')), qPrintable(out));
        }
    }
};

int main(int argc, char** argv) {
    if (argc > 2 && QByteArray(argv[1]) == "--child-program") {
        if (QByteArray(argv[2]) == "--commit") {
            return RunChildCommitBesideDownloads(argc, argv);
        }
        if (QByteArray(argv[2]) == "--order") {
            return RunChildOrder(argc, argv);
        }
        return QByteArray(argv[2]) == "--uploads" ? RunChildUploads(argc, argv) : RunChildProgram(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestProgramOpenFiles test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ProgramOpenFiles.moc"
