// The single-instance guard between real processes: this test program runs
// itself again as the later copy ("--peer ask") or as a first copy that gets
// killed ("--peer hold").  Both copies have the same program file name, so
// they meet on the same lock and socket, and on the lock beside the lists
// of the same settings folder.  Locks left behind by anything (an empty
// file, garbage, another machine, a pipe, a link) never keep a copy from
// starting.

#include "InstanceManager.h"
#include "TestSupport.h"
#include "uCommandLine.h"
#include "uExceptions.h"
#include "uTempFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Exit codes of the later copy.
constexpr int PeerStarts = 10;
constexpr int PeerEnds = 11;
constexpr int PeerFailed = 12;

int runPeer(const QStringList& arguments) {
    // arguments: program, "--peer", mode, wait, then the peer's own command line
    const QString mode = arguments.value(2);
    const int waitMs = arguments.value(3).toInt();
    CommandLine::SetArguments(QStringList{arguments.value(0)} + arguments.mid(4));
    if (mode == QLatin1String("lock-briefly")) {
        // A first copy that is ending: it holds the lock a moment longer, never listening.
        QLockFile lock(InstanceManagerFolder() + QLatin1Char('/') + InstanceManagerName() +
                       QStringLiteral(".lock"));
        if (!lock.tryLock(0)) {
            return PeerFailed;
        }
        std::printf("held\n");
        std::fflush(stdout);
        QTimer::singleShot(waitMs, QCoreApplication::instance(), &QCoreApplication::quit);
        return QCoreApplication::exec();
    }
    try {
        InstanceManagerStartWithWait(waitMs);
    } catch (const EInstanceStart& e) {
        // The folder it names, for the test to check.
        std::printf("%s %s\n", qPrintable(e.Key()), qPrintable(e.Arguments().value(0)));
        std::fflush(stdout);
        return PeerFailed;
    }
    if (mode == QLatin1String("hold")) {
        std::printf("held\n");
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    const bool ends = InstanceManagerAlreadyRunning();
    InstanceManagerStop();
    return ends ? PeerEnds : PeerStarts;
}

} // namespace

class tst_InstanceManager : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FRuntime;
    QTemporaryDir FConfig;
    QTemporaryDir FOtherConfig;
    // Hand-overs answered, and taken (their copies confirmed that they end).
    int FAnswerCalls = 0;
    int FHandlerCalls = 0;
    TInstanceHandOver FLastHandOver;

    // A handler that counts and keeps what came, answering aEnds.
    TInstanceHandOverHandler countingHandler(bool aEnds) {
        return {[this, aEnds](const TInstanceHandOver& handOver) {
                    ++FAnswerCalls;
                    FLastHandOver = handOver;
                    return aEnds;
                },
                [this](const TInstanceHandOver& handOver) {
                    ++FHandlerCalls;
                    FLastHandOver = handOver;
                }};
    }
    void setCountingHandler() { InstanceManagerSetHandler(countingHandler(true)); }

    // The environment of a later copy with lists of its own.
    QProcessEnvironment ownListsEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), FOtherConfig.path());
        return env;
    }

    static void startPeer(QProcess& process, const QString& mode, int waitMs, const QStringList& extra = {},
                          const QString& program = QCoreApplication::applicationFilePath(),
                          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process.setProgram(program);
        process.setWorkingDirectory(QDir::tempPath());
        process.setProcessEnvironment(env);
        process.setArguments(QStringList{QStringLiteral("--peer"), mode, QString::number(waitMs)} + extra);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        QVERIFY(process.waitForStarted());
    }

    // Runs a later copy while this process serves the hand-over.
    static int askAsLaterCopy(int waitMs, const QStringList& extra = {},
                              const QString& program = QCoreApplication::applicationFilePath(),
                              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess process;
        startPeer(process, QStringLiteral("ask"), waitMs, extra, program, env);
        [&] { QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000); }();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    void startFirstCopy() {
        InstanceManagerStartWithWait(5000);
        QVERIFY(!InstanceManagerAlreadyRunning());
    }

private slots:
    void initTestCase() {
        QVERIFY(FRuntime.isValid());
        QVERIFY(FConfig.isValid());
        QVERIFY(FOtherConfig.isValid());
        // A private runtime and settings folder, so no real copy of the program is met.
        qputenv("XDG_RUNTIME_DIR", FRuntime.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
        CommandLine::SetArguments({QCoreApplication::applicationFilePath()});
    }

    void init() {
        FAnswerCalls = 0;
        FHandlerCalls = 0;
        FLastHandOver = {};
        InstanceManagerSetHandler({});
        InstanceManagerSetAnswer(true);
    }

    void cleanup() { InstanceManagerStop(); }

    void nameCarriesTheProgramFileName() {
        QCOMPARE(InstanceManagerName(),
                 QStringLiteral("JXV_Instance_Manager_foundation_tst_InstanceManager"));
    }

    // The first copy's handler hears what the later copy was given (its
    // paths made absolute) and whether it may run beside, and takes it once
    // that copy ends by its answer; a later copy on the same lists never
    // runs, whatever the answer: told to run beside, it ends with the error
    // that names the settings folder.
    void laterCopyGetsTheAnswer_data() {
        QTest::addColumn<int>("handlerAnswer"); // -1: no handler registered yet
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("ownLists");
        QTest::newRow("before the main window registers") << -1 << PeerEnds << false;
        QTest::newRow("told to end") << 1 << PeerEnds << false;
        QTest::newRow("told to run beside, the same lists") << 0 << PeerFailed << false;
        QTest::newRow("told to run beside, lists of its own") << 0 << PeerStarts << true;
        QTest::newRow("told to end, lists of its own") << 1 << PeerEnds << true;
    }
    void laterCopyGetsTheAnswer() {
        QFETCH(int, handlerAnswer);
        QFETCH(int, exitCode);
        QFETCH(bool, ownLists);
        startFirstCopy();
        if (handlerAnswer >= 0) {
            // The handler's answer, not the one set, is given back.
            InstanceManagerSetAnswer(handlerAnswer == 0);
            InstanceManagerSetHandler(countingHandler(handlerAnswer == 1));
        }
        QProcess process;
        startPeer(
            process, QStringLiteral("ask"), 5000,
            {QStringLiteral("/some/file.txt"), QStringLiteral("relative.qdv"), QStringLiteral("-qdvdebug")},
            QCoreApplication::applicationFilePath(),
            ownLists ? ownListsEnvironment() : QProcessEnvironment::systemEnvironment());
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
        QCOMPARE(process.exitCode(), exitCode);
        if (exitCode == PeerFailed) {
            QCOMPARE(process.readAllStandardOutput().trimmed(),
                     QByteArray("instancelistsinuse ") +
                         QFile::encodeName(FConfig.path() + QStringLiteral("/Kavrin File Manager")));
        }
        if (handlerAnswer < 0) {
            // Kept for the handler once its copy confirmed: it hears it from
            // the event loop once registered.
            QTRY_COMPARE(InstanceManagerServedConnections(), 0);
            QCOMPARE(FHandlerCalls, 0);
            InstanceManagerSetHandler(countingHandler(true));
            QCOMPARE(FHandlerCalls, 0);
            QTRY_COMPARE(FHandlerCalls, 1);
            QCOMPARE(FAnswerCalls, 0);
            QVERIFY(FLastHandOver.Answered);
        } else {
            QCOMPARE(FAnswerCalls, 1);
            // Taken only when it ends by the answer.
            QTRY_COMPARE(InstanceManagerServedConnections(), 0);
            QCOMPARE(FHandlerCalls, handlerAnswer);
            QVERIFY(!FLastHandOver.Answered);
        }
        QCOMPARE(FLastHandOver.SharesLists, !ownLists);
        QCOMPARE(
            FLastHandOver.CommandLine,
            (QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("/some/file.txt"),
                         QDir::tempPath() + QStringLiteral("/relative.qdv"), QStringLiteral("-qdvdebug")}));
    }

    void multiInstanceSwitchSkipsTheGuard() {
        startFirstCopy();
        setCountingHandler();
        QCOMPARE(askAsLaterCopy(5000, {QStringLiteral("-multiinstance")}), PeerStarts);
        QCOMPARE(FAnswerCalls, 0);
        QCOMPARE(FHandlerCalls, 0);
    }

    // A first copy that never answers: the later one ends after the wait,
    // saying which copy it found (by the settings folder when that copy
    // holds the lists, else by the runtime folder).  What it handed over
    // meanwhile is not taken when the first copy comes to it later: that
    // start said it failed (and its user starts it again).
    void hungFirstCopyTimesOut_data() {
        QTest::addColumn<bool>("listening");
        QTest::newRow("locked, never listening") << false;
        QTest::newRow("listening, never answering") << true;
    }
    void hungFirstCopyTimesOut() {
        QFETCH(bool, listening);
        QLockFile foreignLock(InstanceManagerFolder() + QLatin1Char('/') + InstanceManagerName() +
                              QStringLiteral(".lock"));
        if (listening) {
            startFirstCopy();
            setCountingHandler();
        } else {
            QVERIFY(foreignLock.tryLock(0));
        }
        QProcess process;
        startPeer(process, QStringLiteral("ask"), 300);
        // Blocks this (first) copy's main thread: its socket is never served.
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), PeerFailed);
        QCOMPARE(process.readAllStandardOutput().trimmed(),
                 listening ? QByteArray("instancelistsinuse ") +
                                 QFile::encodeName(FConfig.path() + QStringLiteral("/Kavrin File Manager"))
                           : QByteArray("instanceruntimeinuse ") + QFile::encodeName(FRuntime.path()));
        // This copy goes on and serves what waited.
        if (listening) {
            QTRY_COMPARE(FAnswerCalls, 1);
        }
        QTRY_COMPARE(InstanceManagerServedConnections(), 0);
        QCOMPARE(FHandlerCalls, 0);
    }

    void staleLockOfACrashedCopyIsTakenOver() {
        QProcess holder;
        startPeer(holder, QStringLiteral("hold"), 5000);
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        holder.kill();
        QVERIFY(holder.waitForFinished(20000));
        const QString lockPath =
            InstanceManagerFolder() + QLatin1Char('/') + InstanceManagerName() + QStringLiteral(".lock");
        QVERIFY(QFile::exists(lockPath));

        startFirstCopy();
        setCountingHandler();
        QCOMPARE(askAsLaterCopy(5000), PeerEnds);
        QTRY_COMPARE(FHandlerCalls, 1);
    }

    void lockFreedWhileWaitingMakesThisCopyFirst() {
        QProcess ending;
        startPeer(ending, QStringLiteral("lock-briefly"), 300);
        QVERIFY(ending.waitForReadyRead(20000));
        QCOMPARE(ending.readLine().trimmed(), QByteArray("held"));
        startFirstCopy();
        QVERIFY(ending.waitForFinished(20000));
        QCOMPARE(ending.exitCode(), 0);
    }

    // Connections that announce a whole hand-over and never send it: only a
    // few are served, the rest are closed at once, and a real hand-over is
    // served again once those are gone.
    void floodOfConnectionsIsBounded() {
        // A long time-out, so the served ones are still there when counted.
        InstanceManagerStartWithWait(60000);
        QVERIFY(!InstanceManagerAlreadyRunning());
        setCountingHandler();
        const QString socketPath = InstanceManagerFolder() + QLatin1Char('/') + InstanceManagerName();
        const QByteArray header = HandOverRequestHeader(1024 * 1024);
        std::vector<std::unique_ptr<QLocalSocket>> flood;
        for (int i = 0; i < 60; ++i) {
            auto socket = std::make_unique<QLocalSocket>();
            socket->connectToServer(socketPath);
            if (socket->state() == QLocalSocket::ConnectedState) {
                socket->write(header + QByteArray(1000, 'x'));
            }
            flood.push_back(std::move(socket));
        }
        const auto stillConnected = [&] {
            int count = 0;
            for (const auto& socket : flood) {
                count += socket->state() == QLocalSocket::ConnectedState ? 1 : 0;
            }
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(stillConnected(), InstanceManagerMaxConnections, 20000);
        QCOMPARE(InstanceManagerServedConnections(), InstanceManagerMaxConnections);

        flood.clear();
        QTRY_COMPARE_WITH_TIMEOUT(InstanceManagerServedConnections(), 0, 20000);
        QCOMPARE(askAsLaterCopy(5000), PeerEnds);
        QTRY_COMPARE(FHandlerCalls, 1);
    }

    // Peers that hold a hand-over open and trickle one byte a second: a later
    // copy still gets its answer beside them, and when they take every
    // served place the lock still keeps it from running (it ends saying so).
    void stalledPeersNeverLetASecondCopyRun_data() {
        QTest::addColumn<int>("stalledPeers");
        QTest::addColumn<bool>("servedBeside");
        QTest::newRow("four") << 4 << true;
        QTest::newRow("more than are served") << InstanceManagerMaxConnections + 4 << false;
    }
    void stalledPeersNeverLetASecondCopyRun() {
        QFETCH(int, stalledPeers);
        QFETCH(bool, servedBeside);
        // Stalled hand-overs are dropped only after this long.
        InstanceManagerStartWithWait(60000);
        QVERIFY(!InstanceManagerAlreadyRunning());
        setCountingHandler();
        const QString socketPath = InstanceManagerFolder() + QLatin1Char('/') + InstanceManagerName();
        const QByteArray header = HandOverRequestHeader(1000);
        std::vector<std::unique_ptr<QLocalSocket>> stalled;
        for (int i = 0; i < stalledPeers; ++i) {
            auto socket = std::make_unique<QLocalSocket>();
            socket->connectToServer(socketPath);
            QVERIFY(socket->waitForConnected(5000));
            socket->write(header);
            stalled.push_back(std::move(socket));
        }
        QTimer trickle;
        trickle.setInterval(1000);
        connect(&trickle, &QTimer::timeout, this, [&stalled] {
            for (const auto& socket : stalled) {
                socket->write("x", 1);
            }
        });
        trickle.start();
        QTRY_COMPARE_WITH_TIMEOUT(InstanceManagerServedConnections(),
                                  std::min(stalledPeers, InstanceManagerMaxConnections), 20000);

        QCOMPARE(askAsLaterCopy(2000), servedBeside ? PeerEnds : PeerFailed);
        if (servedBeside) {
            QTRY_COMPARE(FHandlerCalls, 1);
            // And again: the first copy keeps serving normal hand-overs.
            QCOMPARE(askAsLaterCopy(2000), PeerEnds);
            QTRY_COMPARE(FHandlerCalls, 2);
        }
        int stillConnected = 0;
        for (const auto& socket : stalled) {
            stillConnected += socket->state() == QLocalSocket::ConnectedState ? 1 : 0;
        }
        QCOMPARE(stillConnected, std::min(stalledPeers, InstanceManagerMaxConnections));
    }

    // Runtime folders whose socket path is near or beyond what a local
    // socket's path holds (107 bytes is refused in its plain form): the
    // first copy still listens, and a later copy hands over to it.
    void longRuntimeFolderStillHandsOver_data() {
        QTest::addColumn<int>("socketPathLength");
        for (const int length : {99, 106, 107, 108, 119, 170}) {
            QTest::addRow("%d bytes", length) << length;
        }
    }
    void longRuntimeFolderStillHandsOver() {
        QFETCH(int, socketPathLength);
        QTemporaryDir base(QStringLiteral("/tmp/im-XXXXXX"));
        QVERIFY(base.isValid());
        const int folderNameLength =
            socketPathLength - static_cast<int>(base.path().size() + 2 + InstanceManagerName().size());
        QVERIFY(folderNameLength > 0);
        const QString runtime = base.path() + QLatin1Char('/') + QString(folderNameLength, QLatin1Char('r'));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        const auto restore = qScopeGuard([&] {
            InstanceManagerStop();
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
        });
        QCOMPARE(InstanceManagerFolder(), runtime);
        const QString socket = runtime + QLatin1Char('/') + InstanceManagerName();
        QCOMPARE(QFile::encodeName(socket).size(), socketPathLength);

        startFirstCopy();
        setCountingHandler();
        QVERIFY(QFileInfo(socket).exists());
        // The plain form refused, the other taken: said once, for the log.
        const QList<TInstanceNote> notes = InstanceManagerNotes();
        QCOMPARE(notes.size(), socketPathLength == 107 ? 1 : 0);
        if (!notes.isEmpty()) {
            QCOMPARE(notes.first().Key, QStringLiteral("instancesocketform"));
            QCOMPARE(notes.first().Arguments.value(0), socket);
        }
        QCOMPARE(askAsLaterCopy(5000), PeerEnds);
        QTRY_COMPARE(FHandlerCalls, 1);
        // Closing removes the socket file and the lock from that folder.
        InstanceManagerStop();
        QVERIFY(!QFileInfo::exists(socket));
        QVERIFY(!QFileInfo::exists(socket + QStringLiteral(".lock")));
    }

    // What a crash, a power cut, another machine or anything else left under
    // a lock's name never keeps a copy from starting, costs it no memory and
    // never makes it wait: a file is locked again whatever it holds; what is
    // not a file leaves the guard to the other lock, and a note says so.
    void leftLockNeverStopsAStart_data() {
        QTest::addColumn<bool>("beside");  // the lists' lock, else the runtime folder's
        QTest::addColumn<QString>("left"); // what is left under its name
        for (const bool beside : {true, false}) {
            const char* where = beside ? "lists" : "runtime";
            for (const char* left :
                 {"empty file", "garbage", "lock of another host", "sparse 1 GiB", "pipe", "folder",
                  "link to /dev/zero", "link to a file", "hard link to a file"}) {
                QTest::addRow("%s: %s", where, left) << beside << QString::fromLatin1(left);
            }
        }
    }
    void leftLockNeverStopsAStart() {
        QFETCH(bool, beside);
        QFETCH(QString, left);
        const QString path = beside ? InstanceManagerListsLockPath()
                                    : InstanceManagerFolder() + QLatin1Char('/') + InstanceManagerName() +
                                          QStringLiteral(".lock");
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // Beside it: a hard link stays on one file system.
        const QString target = path + QStringLiteral(".target");
        const auto removeLeft = qScopeGuard([&path, &target] {
            InstanceManagerStop();
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
                QDir(path).removeRecursively();
            } else {
                QFile::remove(path);
            }
            QFile::remove(target);
        });
        QVERIFY(LeaveUnderName(path, left, target));
        struct stat info = {};
        const bool regular = ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
                             S_ISREG(info.st_mode) && info.st_nlink == 1;
        const bool hardLink = left == QLatin1String("hard link to a file");

        QElapsedTimer started;
        started.start();
        startFirstCopy();
        QVERIFY2(started.elapsed() < 2000, qPrintable(QString::number(started.elapsed())));
        QVERIFY(PeakMemoryBytes(QCoreApplication::applicationPid()) < 512ll * 1024 * 1024);
        const QList<TInstanceNote> notes = InstanceManagerNotes();
        if (regular) {
            QVERIFY(notes.isEmpty());
        } else {
            QCOMPARE(notes.size(), 1);
            QCOMPARE(notes.first().Key, QStringLiteral("instancelockunusable"));
            QCOMPARE(notes.first().Arguments.value(0), QFileInfo(path).path());
            QCOMPARE(notes.first().Arguments.value(1), QFileInfo(path).fileName());
            // Never followed, never emptied: what was there stays.
            if (left == QLatin1String("link to a file")) {
                QVERIFY(QFileInfo(path).isSymLink());
            }
            // The other file under that name is never written.
            if (hardLink) {
                QVERIFY(HardLinkedFileKept(target));
            }
        }
        // Still the one copy: a later one hands over.
        setCountingHandler();
        QCOMPARE(askAsLaterCopy(5000), PeerEnds);
        QTRY_COMPARE(FHandlerCalls, 1);
        if (hardLink) {
            InstanceManagerStop();
            QVERIFY(HardLinkedFileKept(target));
            QVERIFY(HardLinkedFileKept(path));
        }
    }

    // Without a session runtime folder the lock and the socket live in the
    // program's private temporary folder, which only this user may enter.
    void withoutRuntimeFolderThePrivateFolderIsUsed() {
        // A short folder: a local socket's path is bounded.
        QTemporaryDir systemTemp(QStringLiteral("/tmp/im-XXXXXX"));
        QVERIFY(systemTemp.isValid());
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray oldTemp = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", systemTemp.path().toUtf8());
        const auto restore = qScopeGuard([&] {
            InstanceManagerStop();
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
            oldTemp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", oldTemp);
        });

        const QString folder = InstanceManagerFolder();
        QCOMPARE(folder, PrivateTemp::PrivateTempFolder());
        QVERIFY(folder.startsWith(systemTemp.path() + QLatin1Char('/')));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(st.st_uid, ::geteuid());

        startFirstCopy();
        QVERIFY(QFile::exists(folder + QLatin1Char('/') + InstanceManagerName() + QStringLiteral(".lock")));
        setCountingHandler();
        QCOMPARE(askAsLaterCopy(5000), PeerEnds);
        QTRY_COMPARE(FHandlerCalls, 1);
    }

    // Copies that never meet here (another program file name, another
    // runtime folder) still meet on the same lists: the later one reaches
    // the lists' holder through the socket its lock names and hands over,
    // saying it may not run beside; with lists of its own it runs.
    void copyElsewhereReachesTheListsHolder_data() {
        QTest::addColumn<QString>("difference");
        QTest::addColumn<bool>("ownLists");
        QTest::addColumn<int>("exitCode");
        for (const char* difference : {"program file name", "runtime folder"}) {
            QTest::addRow("%s, the same lists", difference)
                << QString::fromLatin1(difference) << false << PeerEnds;
            QTest::addRow("%s, lists of its own", difference)
                << QString::fromLatin1(difference) << true << PeerStarts;
        }
    }
    void copyElsewhereReachesTheListsHolder() {
        QFETCH(QString, difference);
        QFETCH(bool, ownLists);
        QFETCH(int, exitCode);
        startFirstCopy();
        QVERIFY(QFile::exists(InstanceManagerListsLockPath()));
        QVERIFY(InstanceManagerListsLockPath().startsWith(FConfig.path() +
                                                          QStringLiteral("/Kavrin File Manager/")));
        QTemporaryDir folder;
        QString program = QCoreApplication::applicationFilePath();
        QProcessEnvironment env = ownLists ? ownListsEnvironment() : QProcessEnvironment::systemEnvironment();
        if (difference == QLatin1String("program file name")) {
            program = folder.filePath(QStringLiteral("other-program"));
            QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
            QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        } else {
            QVERIFY(
                QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
        }
        setCountingHandler();
        QCOMPARE(askAsLaterCopy(5000, {QStringLiteral("/some/links.qdv")}, program, env), exitCode);
        QTRY_COMPARE(InstanceManagerServedConnections(), 0);
        QCOMPARE(FHandlerCalls, ownLists ? 0 : 1);
        if (!ownLists) {
            QVERIFY(FLastHandOver.SharesLists);
            QCOMPARE(FLastHandOver.CommandLine, (QStringList{program, QStringLiteral("/some/links.qdv")}));
        }
    }
};

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--peer") {
        return runPeer(QCoreApplication::arguments());
    }
    tst_InstanceManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_InstanceManager.moc"
