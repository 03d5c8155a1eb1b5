// The program's body downloading in a child process, its main window's own
// maintenance tick saving the lists: what a run made durable reaches the
// download list while the run goes on, so a start after a kill resumes into
// the same file also when it was restored (another inode) or its disk
// mounted again (another device); and a file the user put at the run's
// place while it ran is never written to nor taken for the download.
#include "ChildProgramTestSupport.h"
#include "DownloadEngineTestSupport.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uFileSizeSignal.h"
#include "uInitDone.h"
#include "uShared.LocalPath.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program as its body starts it (the start-up, the main window with its
// timers, its closing), driven as the user drives it: phase "add" adds the
// link and starts it; phase "resume" starts the download the list holds,
// the settings answering "Resume" for a file that exists
// ("resume-overwrite": "Overwrite").  The input line "stop" stops the run,
// as the user's Stop does.  The lists are saved where the program saves
// them; nothing else saves them.  Arguments: phase, link.  The outcome is
// printed once the run has ended, then the program closes.
int RunChildProgram(int argc, char** argv) {
    IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString phase = args.value(2);
    int failure = 0;
    // What the user set in the settings dialog.
    std::unique_ptr<TMainForm> form = StartChildProgramWindow(
        [&phase](TSettings* s) {
            s->SetMultiplyDownloads(2);
            s->SetBufferSize(102400);
            s->SetDownloadConflictAction(phase == QLatin1String("resume-overwrite") ? 3 : 2);
        },
        failure);
    if (!form) {
        return failure;
    }
    const TDownloadPtr d = StartFirstListedDownload(phase == QLatin1String("add"), args.value(3));
    if (!d) {
        return 6;
    }
    // Not the application's loop: quitting that would close the window
    // with its questions.
    QEventLoop running;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (InputLine() == "stop") {
            TuDownload::DOWN_StopOneDownload(d);
        }
        if (!d->fvDownloadRunning.load() && !d->fvMainDownloadThread) {
            running.quit();
        }
    });
    watch.start(20);
    running.exec();
    std::printf("STATUS=%d\nSAVED=%lld\nRESUMESTART=%lld\nSAVEPATH=%s\n", int(d->fvStatus.load()),
                static_cast<long long>(d->fvTotalSaved.load()),
                static_cast<long long>(d->fvResumeStart.load()),
                s_LocalPathBytes(d->fvSavePath.Get()).toPercentEncoding("/").constData());
    std::printf("LOG=%s\n", qPrintable(TDownloadEngineFixture::Log(d).join(QLatin1Char(';'))));
    std::fflush(stdout);
    return EndChildProgram(std::move(form));
}

} // namespace

class TestProgramDownloadResume : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;
    // The save folder of the children started next (none: the fixture's).
    QString FChildSaveFolder;

    static QString ListFilePath() {
        return GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"));
    }
    static QString DataFolder() { return QFileInfo(ListFilePath()).path(); }
    // The durable size the list file names for its first download (0 for none).
    static qint64 ListedDurableSize() {
        for (const QByteArray& line : FileBytes(ListFilePath()).split('\n')) {
            if (line.startsWith("durablesize=")) {
                return line.mid(12).trimmed().toLongLong();
            }
        }
        return 0;
    }
    static struct stat StatOf(const QString& aPath) {
        struct stat st {};
        ::stat(QFile::encodeName(aPath).constData(), &st);
        return st;
    }
    // The path a child printed as its download's.
    static QString SavePathOf(const QString& aOut) {
        for (const QString& line : aOut.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("SAVEPATH="))) {
                return s_LocalPathFromBytes(QByteArray::fromPercentEncoding(line.mid(9).toLatin1()));
            }
        }
        return {};
    }

    // A later start of the program (no welcome, no update check) with no
    // download in its list.
    void FreshProgramData() {
        QVERIFY(QDir().mkpath(DataFolder()));
        QFile::remove(ListFilePath());
        QFile setup(DataFolder() + QStringLiteral("/setup.ini"));
        QVERIFY(setup.open(QIODevice::WriteOnly));
        setup.write("[settings]\nruncounter=1\nautocheckupdate=0\n");
    }
    QProcess* StartProgramChild(const QString& aPhase, const QString& aLink) {
        auto* child = new TProgramProcess(TProgramProcess::TOutput::Read, this);
        StartChildProgram(*child, FChildSaveFolder.isEmpty() ? F.SaveFolder() : FChildSaveFolder,
                          F.HomePath() + QStringLiteral("/program"), {aPhase, aLink});
        return child;
    }
    // Waits for a child's end; its printed outcome.
    static QString OutcomeOf(QProcess* aChild) {
        if (!aChild->waitForFinished(90000)) {
            aChild->kill();
            aChild->waitForFinished(10000);
            return QStringLiteral("still running after 90 s");
        }
        if (aChild->exitStatus() != QProcess::NormalExit || aChild->exitCode() != 0) {
            return QStringLiteral("ended with %1, code %2")
                .arg(int(aChild->exitStatus()))
                .arg(aChild->exitCode());
        }
        return QString::fromLocal8Bit(aChild->readAllStandardOutput());
    }
    QString RunProgramChild(const QString& aPhase, const QString& aLink) {
        return OutcomeOf(StartProgramChild(aPhase, aLink));
    }
    // Starts a download that runs slowly and kills the program once its list
    // names more durable bytes than the save before the first byte did.
    void KillWhenDurableIsListed(const QString& aLink) {
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 100000}});
        QProcess* child = StartProgramChild(QStringLiteral("add"), aLink);
        QTRY_VERIFY_WITH_TIMEOUT(ListedDurableSize() >= 204800, 40000);
        child->kill();
        QVERIFY(child->waitForFinished(10000));
        F.Emu().ClearFaults();
    }

private slots:
    void initTestCase() { QVERIFY(F.Start()); }
    void cleanupTestCase() { F.Stop(); }
    void init() {
        F.Reset();
        FChildSaveFolder.clear();
        FreshProgramData();
    }

    // Killed, then its file got another inode (a restored copy) or another
    // device under the same path (a disk mounted again): the file still
    // holds the bytes the run made durable, so the next start resumes into
    // it, and only there.
    void resumedAfterTheFileWasRestoredOrRemounted_data() {
        QTest::addColumn<bool>("otherDevice");
        QTest::newRow("copied over itself") << false;
        QTest::newRow("the same path on another device") << true;
    }
    void resumedAfterTheFileWasRestoredOrRemounted() {
        QFETCH(bool, otherDevice);
        // The save folder is a link to where its disk is mounted.
        const QString disk = F.HomePath() + QStringLiteral("/disk");
        QVERIFY(QDir(F.SaveFolder()).removeRecursively() && QDir(disk).removeRecursively() &&
                QDir().mkpath(disk));
        QVERIFY(QFile::link(disk, F.SaveFolder()));
        const auto unlinkSaveFolder = qScopeGuard([this] { QFile::remove(F.SaveFolder()); });
        const qint64 size = 4000000;
        const QString link = F.Link(size, 34, QStringLiteral("moved-bin"));
        const QString path = F.SaveFolder() + QStringLiteral("/moved-bin");
        KillWhenDurableIsListed(link);
        const qint64 left = QFileInfo(path).size();
        QVERIFY(left < size);
        const struct stat made = StatOf(path);

        QTemporaryDir otherDisk(QStringLiteral("/dev/shm/kavrin-disk-XXXXXX"));
        QString restored = path + QStringLiteral(".restored");
        if (otherDevice) {
            QVERIFY(otherDisk.isValid());
            restored = otherDisk.filePath(QStringLiteral("moved-bin"));
        }
        QVERIFY(QFile::copy(path, restored));
        if (otherDevice) {
            QVERIFY(QFile::remove(F.SaveFolder()) && QFile::link(otherDisk.path(), F.SaveFolder()));
        } else {
            QVERIFY(::rename(QFile::encodeName(restored).constData(), QFile::encodeName(path).constData()) ==
                    0);
        }
        const struct stat now = StatOf(path);
        QVERIFY(now.st_ino != made.st_ino || now.st_dev != made.st_dev);
        if (otherDevice && now.st_dev == made.st_dev) {
            QSKIP("/dev/shm is on the test's own disk here");
        }

        const QString out = RunProgramChild(QStringLiteral("resume"), link);
        QVERIFY2(out.contains(QLatin1String("STATUS=2\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("RESUMESTART=%1\n").arg(left)), qPrintable(out));
        QCOMPARE(FileSha256(path), TGeneratedContent(34).Sha256(0, size));
        QCOMPARE(QDir(F.SaveFolder()).entryList(QDir::Files), QStringList{QStringLiteral("moved-bin")});
    }

    // The file a killed run made was replaced by the user's own (another
    // inode, other bytes) and the save folder changed since: the next run
    // neither deletes nor appends to the user's file, even when "Overwrite"
    // is the answer, but saves the download in today's save folder.
    void leavesAFileItDidNotMakeWhereItsFileWas() {
        const QString documents = F.HomePath() + QStringLiteral("/Documents");
        QVERIFY(QDir().mkpath(documents));
        FChildSaveFolder = documents;
        const qint64 size = 4000000;
        const QString link = F.Link(size, 36, QStringLiteral("thesis.odt"));
        const QString thesis = documents + QStringLiteral("/thesis.odt");
        KillWhenDurableIsListed(link);
        const QByteArray own(34000, 'T');
        QVERIFY(QFile::remove(thesis));
        QFile users(thesis);
        QVERIFY(users.open(QIODevice::WriteOnly) && users.write(own) == own.size());
        users.close();

        FChildSaveFolder.clear();
        const QString out = RunProgramChild(QStringLiteral("resume-overwrite"), link);
        QVERIFY2(out.contains(QLatin1String("STATUS=2\n")), qPrintable(out));
        QCOMPARE(FileBytes(thesis), own);
        QCOMPARE(FileSha256(F.SaveFolder() + QStringLiteral("/thesis.odt")),
                 TGeneratedContent(36).Sha256(0, size));
    }

    // While the run goes on, the user moves its file away and puts one of
    // their own at its place: the run never writes to that file nor reports
    // the download finished, and "Resume" at the next start leaves the
    // user's file as it is and saves the download beside it, every byte
    // right.
    void leavesTheUsersFilePutAtItsPlaceDuringTheRun() {
        const qint64 size = 6000000;
        const QString link = F.Link(size, 38, QStringLiteral("place-bin"));
        const QString path = F.SaveFolder() + QStringLiteral("/place-bin");
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 100000}});
        QProcess* child = StartProgramChild(QStringLiteral("add"), link);
        QTRY_VERIFY_WITH_TIMEOUT(ListedDurableSize() >= 204800, 40000);
        const QString movedAway = F.SaveFolder() + QStringLiteral("/place-bin.mine");
        QVERIFY(::rename(QFile::encodeName(path).constData(), QFile::encodeName(movedAway).constData()) == 0);
        const QByteArray users(3000000, 'U');
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(users) == users.size());
        file.close();
        // The run goes on, and its progress since reaches the list.
        const qint64 atSwap = ListedDurableSize();
        QTRY_VERIFY_WITH_TIMEOUT(ListedDurableSize() >= atSwap + 204800, 40000);
        child->write("stop\n");
        QVERIFY(child->waitForBytesWritten(10000));
        const QString stopped = OutcomeOf(child);
        QVERIFY2(stopped.contains(QLatin1String("STATUS=1\n")), qPrintable(stopped));
        QVERIFY(FileBytes(path) == users);
        F.Emu().ClearFaults();

        const QString out = RunProgramChild(QStringLiteral("resume"), link);
        QVERIFY(FileBytes(path) == users);
        const QString saved = SavePathOf(out);
        QVERIFY2(out.contains(QLatin1String("STATUS=2\n")) && saved != path, qPrintable(out));
        QCOMPARE(FileSha256(saved), TGeneratedContent(38).Sha256(0, size));
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--child-program") {
        return RunChildProgram(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestProgramDownloadResume test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ProgramDownloadResume.moc"
