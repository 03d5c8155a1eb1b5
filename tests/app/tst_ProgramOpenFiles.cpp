// The program within a desktop session's open-file limit: it raises its
// soft limit to the hard one at start, and a long selection of downloads
// or of uploads started at once under a limit of 1,024 (soft and hard, so
// nothing can be raised) runs to its end: the runs beyond the room wait in
// their rows and start as others end, every file with its bytes, and the
// program lives.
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

// The program as its body starts it, driven as the user drives it: the
// links of the file named are added, every row is selected and Start is
// clicked.  Once every run has ended it prints what became of the rows and
// what the runs held at most, then closes.
int RunChildProgram(int argc, char** argv) {
    IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int failure = 0;
    std::unique_ptr<TMainForm> form = StartChildProgramWindow(
        [](TSettings* s) {
            s->SetBufferSize(cSegmentSize);
            s->SetMultiplyDownloads(cParts);
        },
        failure);
    if (!form) {
        return failure;
    }
    QFile linkFile(args.value(3));
    if (!linkFile.open(QIODevice::ReadOnly)) {
        return 6;
    }
    const QStringList links =
        QString::fromUtf8(linkFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    TuDownload::DOWN_AddLinks(links, QStringLiteral("demo"), tWhenDownloadItemAddedAction::wdaNone, false);
    const QList<TDownloadPtr> downloads = GetDownloadList();
    if (downloads.size() != links.size()) {
        return 7;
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

} // namespace

class TestProgramOpenFiles : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;

    static QString DataFolder() {
        return QFileInfo(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"))).path();
    }
    // A later start of the program (no welcome, no update check) with no
    // download in its list.
    static void FreshProgramData() {
        QVERIFY(QDir().mkpath(DataFolder()));
        QFile::remove(DataFolder() + QStringLiteral("/downloads.dat"));
        QFile setup(DataFolder() + QStringLiteral("/setup.ini"));
        QVERIFY(setup.open(QIODevice::WriteOnly));
        setup.write("[settings]\nruncounter=1\nautocheckupdate=0\n");
    }
    // The value of a "NAME=value" line a child printed.
    static QString Printed(const QString& aOut, const QString& aName) {
        for (const QString& line : aOut.split(QLatin1Char('\n'))) {
            if (line.startsWith(aName + QLatin1Char('='))) {
                return line.mid(aName.size() + 1);
            }
        }
        return {};
    }

    // Runs this test program as the real program under a limit of 1,024
    // open files (its first argument says which body); what it printed goes
    // to aOut.
    void RunChild(const QStringList& aArguments, QString* aOut) {
        TProgramProcess child(TProgramProcess::TOutput::Read);
        child.setChildProcessModifier(LimitOpenFilesTo1024);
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
        const QString linkFile = F.HomePath() + QStringLiteral("/links.txt");
        QFile file(linkFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(links.join(QLatin1Char('\n')).toUtf8());
        file.close();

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
};

int main(int argc, char** argv) {
    if (argc > 2 && QByteArray(argv[1]) == "--child-program") {
        return QByteArray(argv[2]) == "--uploads" ? RunChildUploads(argc, argv) : RunChildProgram(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestProgramOpenFiles test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ProgramOpenFiles.moc"
