// The single-instance guard between real processes: this test program runs
// itself again as the later copy ("--peer ask") or as a first copy that gets
// killed ("--peer hold").  Both copies have the same program file name, so
// they meet on the same lock and socket, and on the lock beside the lists
// of the same settings folder.

#include "InstanceManager.h"
#include "uCommandLine.h"
#include "uExceptions.h"
#include "uTempFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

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
    } catch (const Exception&) {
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
    int FHandlerCalls = 0;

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
        FHandlerCalls = 0;
        InstanceManagerSetHandler(nullptr);
        InstanceManagerSetAnswer(true);
    }

    void cleanup() { InstanceManagerStop(); }

    void nameCarriesTheProgramFileName() {
        QCOMPARE(InstanceManagerName(),
                 QStringLiteral("JXV_Instance_Manager_foundation_tst_InstanceManager"));
    }

    void laterCopyGetsTheAnswer_data() {
        QTest::addColumn<int>("handlerAnswer"); // -1: no handler registered yet
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("handlerCalls");
        QTest::addColumn<bool>("ownLists");
        QTest::newRow("before the main window registers") << -1 << PeerEnds << 0 << false;
        QTest::newRow("only one instance on") << 1 << PeerEnds << 1 << false;
        // Told to run beside, a copy still never shares the lists.
        QTest::newRow("only one instance off, the same lists") << 0 << PeerEnds << 1 << false;
        QTest::newRow("only one instance off, lists of its own") << 0 << PeerStarts << 1 << true;
    }
    void laterCopyGetsTheAnswer() {
        QFETCH(int, handlerAnswer);
        QFETCH(int, exitCode);
        QFETCH(int, handlerCalls);
        QFETCH(bool, ownLists);
        startFirstCopy();
        if (handlerAnswer >= 0) {
            // The handler sets the answer that is then given back, as the main window's does.
            InstanceManagerSetAnswer(handlerAnswer == 0);
            InstanceManagerSetHandler([this, handlerAnswer] {
                ++FHandlerCalls;
                InstanceManagerSetAnswer(handlerAnswer == 1);
            });
        }
        QCOMPARE(askAsLaterCopy(5000, {QStringLiteral("/some/file.txt")},
                                QCoreApplication::applicationFilePath(),
                                ownLists ? ownListsEnvironment() : QProcessEnvironment::systemEnvironment()),
                 exitCode);
        QCOMPARE(FHandlerCalls, handlerCalls);
    }

    void multiInstanceSwitchSkipsTheGuard() {
        startFirstCopy();
        InstanceManagerSetHandler([this] { ++FHandlerCalls; });
        QCOMPARE(askAsLaterCopy(5000, {QStringLiteral("-multiinstance")}), PeerStarts);
        QCOMPARE(FHandlerCalls, 0);
    }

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
            InstanceManagerSetHandler([this] { ++FHandlerCalls; });
        } else {
            QVERIFY(foreignLock.tryLock(0));
        }
        QProcess process;
        startPeer(process, QStringLiteral("ask"), 300);
        // Blocks this (first) copy's main thread: its socket is never served.
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), PeerEnds);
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
        InstanceManagerSetHandler([this] { ++FHandlerCalls; });
        QCOMPARE(askAsLaterCopy(5000), PeerEnds);
        QCOMPARE(FHandlerCalls, 1);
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
        InstanceManagerSetHandler([this] { ++FHandlerCalls; });
        const QString socketPath = InstanceManagerFolder() + QLatin1Char('/') + InstanceManagerName();
        QByteArray header(4, '\0');
        qToBigEndian(quint32(1024 * 1024), header.data());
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
        QCOMPARE(FHandlerCalls, 1);
    }

    // Peers that hold a hand-over open and trickle one byte a second: a later
    // copy still gets its answer beside them, and when they take every
    // served place the lock still keeps it from running.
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
        InstanceManagerSetHandler([this] { ++FHandlerCalls; });
        const QString socketPath = InstanceManagerFolder() + QLatin1Char('/') + InstanceManagerName();
        QByteArray header(4, '\0');
        qToBigEndian(quint32(1000), header.data());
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

        QCOMPARE(askAsLaterCopy(2000), PeerEnds);
        if (servedBeside) {
            QCOMPARE(FHandlerCalls, 1);
            // And again: the first copy keeps serving normal hand-overs.
            QCOMPARE(askAsLaterCopy(2000), PeerEnds);
            QCOMPARE(FHandlerCalls, 2);
        }
        int stillConnected = 0;
        for (const auto& socket : stalled) {
            stillConnected += socket->state() == QLocalSocket::ConnectedState ? 1 : 0;
        }
        QCOMPARE(stillConnected, std::min(stalledPeers, InstanceManagerMaxConnections));
    }

    // A runtime folder too long for a local socket's path: the first copy
    // still listens, and a later copy hands over to it.
    void longRuntimeFolderStillHandsOver() {
        QTemporaryDir base(QStringLiteral("/tmp/im-XXXXXX"));
        QVERIFY(base.isValid());
        const QString runtime = base.path() + QLatin1Char('/') + QString(110, QLatin1Char('r'));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        const auto restore = qScopeGuard([&] {
            InstanceManagerStop();
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
        });
        QCOMPARE(InstanceManagerFolder(), runtime);

        startFirstCopy();
        InstanceManagerSetHandler([this] { ++FHandlerCalls; });
        QVERIFY(QFileInfo(runtime + QLatin1Char('/') + InstanceManagerName()).exists());
        QCOMPARE(askAsLaterCopy(5000), PeerEnds);
        QCOMPARE(FHandlerCalls, 1);
        // Closing removes the socket file from that folder.
        InstanceManagerStop();
        QVERIFY(!QFileInfo::exists(runtime + QLatin1Char('/') + InstanceManagerName()));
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
        InstanceManagerSetHandler([this] { ++FHandlerCalls; });
        QCOMPARE(askAsLaterCopy(5000), PeerEnds);
        QCOMPARE(FHandlerCalls, 1);
    }

    // Copies that never meet here (another program file name, another
    // runtime folder) still never run on the same lists: the later one finds
    // no first copy to hand over to and fails; with lists of its own it runs.
    void copyOutOfReachRunsOnlyOnListsOfItsOwn_data() {
        QTest::addColumn<QString>("difference");
        QTest::addColumn<bool>("ownLists");
        QTest::addColumn<int>("exitCode");
        for (const char* difference : {"program file name", "runtime folder"}) {
            QTest::addRow("%s, the same lists", difference)
                << QString::fromLatin1(difference) << false << PeerFailed;
            QTest::addRow("%s, lists of its own", difference)
                << QString::fromLatin1(difference) << true << PeerStarts;
        }
    }
    void copyOutOfReachRunsOnlyOnListsOfItsOwn() {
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
        InstanceManagerSetHandler([this] { ++FHandlerCalls; });
        QCOMPARE(askAsLaterCopy(300, {}, program, env), exitCode);
        QCOMPARE(FHandlerCalls, 0);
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
