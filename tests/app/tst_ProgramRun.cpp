#include "ProgramProcess.h"
#include "TestSupport.h"
#include "uUpload.ListFile.h"
#include "uUpload.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A link of the download list the runs below load and save.
const QString cListedLink = QStringLiteral("https://127.0.0.1:1/file/idsignal/name-signal-zip/");

// The sockets bound in a folder: a local server's listening one, and one for
// each connection made to it, taken or still waiting to be taken.  (Qt binds
// in a new folder beside the server's name, then moves the socket file.)
int SocketsBoundIn(const QString& aFolder) {
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray folder = QFile::encodeName(aFolder) + '/';
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        count += line.contains(' ' + folder) ? 1 : 0;
    }
    return count;
}

// The socket and lock of the single-instance guard in a runtime folder.
const QString cGuardName = QStringLiteral("JXV_Instance_Manager_kavrin-file-manager");

// A lock file held as a copy of the program holds it (an open file with the
// kernel's lock), saying aNote.
class THeldLock {
public:
    THeldLock(const QString& aPath, const QByteArray& aNote) {
        FFd = ::open(QFile::encodeName(aPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FFd >= 0 &&
            (::flock(FFd, LOCK_EX | LOCK_NB) != 0 ||
             ::write(FFd, aNote.constData(), static_cast<size_t>(aNote.size())) != aNote.size())) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~THeldLock() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    THeldLock(const THeldLock&) = delete;
    THeldLock& operator=(const THeldLock&) = delete;
    bool IsHeld() const { return FFd >= 0; }

private:
    int FFd = -1;
};

// A peer of another user at a socket: it says when it listens, then, for
// each connection, how many bytes came first, and answers as a first copy
// once did (one non-zero byte).
constexpr char cForeignPeer[] = R"(
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(64)
print("listening", flush=True)
while True:
    connection, _ = server.accept()
    connection.settimeout(2)
    try:
        print("got", len(connection.recv(1 << 20)), flush=True)
        connection.sendall(b"\x01")
    except OSError:
        pass
    connection.close()
)";

// The uploads stored in a list file, by local path.
QStringList StoredUploadPaths(const QString& aListFile) {
    QStringList paths;
    for (const TUploadPtr& upload : TUploadListFile::Read(FileBytes(aListFile))) {
        paths.append(upload->upFileInfo.ufiFilePath.Get());
    }
    return paths;
}

} // namespace

// The built program itself: it starts, shows its main window, whose first
// steps run (they delete the "report.log" of earlier versions), and ends
// cleanly when the session asks it to, whatever is open; a second start
// hands over to the first one and ends.
class TestProgramRun : public QObject {
    Q_OBJECT

    std::unique_ptr<TTestHome> FHome;
    // The programs started run as a user's would: file modes hold for them
    // also when the tests run as root.
    bool FAsUser = false;

    QString DataFolder() const { return FHome->ConfigFolder() + QStringLiteral("/Kavrin File Manager"); }
    QString DataFile(const char* aName) const {
        return DataFolder() + QLatin1Char('/') + QLatin1String(aName);
    }

    void WriteDataFile(const char* aName, const QByteArray& aText) {
        QFile file(DataFile(aName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(aText);
    }
    // Not the first start: the welcome dialog would wait for the user; no
    // update check: its failure box would wait as well.
    void WriteSettingsOfALaterStart() {
        WriteDataFile("setup.ini", "[settings]\nruncounter=1\nautocheckupdate=0\n");
    }

    // Starts the program offscreen; with "-qdvdebug" its debug log is
    // mirrored on its error channel, which names every modal window shown.
    void Start(TProgramProcess& aProcess, const QStringList& aArguments,
               const QProcessEnvironment& aEnvironment = QProcessEnvironment::systemEnvironment(),
               const QString& aProgram = qEnvironmentVariable("KAVRIN_PROGRAM")) {
        QVERIFY2(QFileInfo::exists(aProgram), qPrintable(aProgram));
        QProcessEnvironment env = aEnvironment;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The private temporary folder (the debug log) inside the test's home.
        env.insert(QStringLiteral("TMPDIR"), FHome->Path());
        aProcess.setProcessEnvironment(env);
        aProcess.KeepErrorsQuiet();
        if (FAsUser) {
            aProcess.setChildProcessModifier(DropFileAccessOverrides);
        }
        aProcess.start(aProgram, aArguments);
        QVERIFY(aProcess.waitForStarted());
    }

    static void EndAndCheck(QProcess& aProcess, int aSignal) {
        QElapsedTimer ending;
        ending.start();
        ::kill(static_cast<pid_t>(aProcess.processId()), aSignal);
        WaitForEnd(aProcess, ending);
    }
    static void WaitForEnd(QProcess& aProcess, const QElapsedTimer& aEnding) {
        QVERIFY2(aProcess.waitForFinished(20000), "still running 20 s after the signal");
        // A few seconds (also on a loaded machine), not the wait for a user.
        QVERIFY2(aEnding.elapsed() < 8000, qPrintable(QString::number(aEnding.elapsed())));
        QCOMPARE(aProcess.exitStatus(), QProcess::NormalExit);
        QCOMPARE(aProcess.exitCode(), 0);
    }

    // A second start ends at once (handing over), the first goes on.
    void CheckSecondStartHandsOver(const QProcess& aFirst, const QProcessEnvironment& aEnvironment) {
        TProgramProcess second;
        Start(second, {}, aEnvironment);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(aFirst.state(), QProcess::Running);
    }

    // A second runtime folder of the test's, private as a session's is.
    QString OtherRuntimeFolder() const {
        const QString runtime = FHome->Path() + QStringLiteral("/runtime-2");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return runtime;
    }

    // Starts the first copy and waits until its window's first steps ran.
    void StartFirstCopy(TProgramProcess& aProcess, const QProcessEnvironment& aEnvironment,
                        const QStringList& aArguments = {}) {
        const QString oldReport = DataFile("report.log");
        WriteDataFile("report.log", {});
        Start(aProcess, aArguments, aEnvironment);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(oldReport) || aProcess.state() != QProcess::Running,
                                 20000);
        QCOMPARE(aProcess.state(), QProcess::Running);
    }

    // The list a run saves on its way out holds the listed download and a
    // status, which only the program writes.
    void CheckListSaved() {
        QFile list(DataFile("downloads.dat"));
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray saved = list.readAll();
        QVERIFY(saved.contains("\nstatus="));
        QVERIFY(saved.contains(cListedLink.toUtf8()));
    }
    void WriteListedDownload() {
        WriteDataFile("downloads.dat",
                      QStringLiteral("[0]\naddress=%1\naccount=alice\n").arg(cListedLink).toUtf8());
    }

private slots:
    void init() {
        FAsUser = false;
        FHome = std::make_unique<TTestHome>();
        QVERIFY(QDir().mkpath(DataFolder()));
    }
    void cleanup() { FHome.reset(); }

    void startsShowsWindowAndEndsCleanly() {
        WriteSettingsOfALaterStart();
        const QString oldReport = DataFile("report.log");
        WriteDataFile("report.log", {});
        TProgramProcess process;
        Start(process, {QStringLiteral("-MULTIINSTANCE")});
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(oldReport), 20000);
        QCOMPARE(process.state(), QProcess::Running);
        EndAndCheck(process, SIGTERM);
    }

    // A signal ends the program within seconds whatever dialog is open (in
    // the making of the window or in its message loop), saving the lists
    // without asking anything.
    void signalEndsItWithADialogOpen_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<int>("signal");
        const QList<std::pair<const char*, int>> quitSignals{
            {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
        for (const auto& [name, number] : quitSignals) {
            QTest::addRow("welcome at the first run, %s", name) << "welcome"
                                                                << "TfrmWelcome" << number;
            QTest::addRow("resume question, %s", name) << "question"
                                                       << "TfrmBoxInfo" << number;
        }
    }
    void signalEndsItWithADialogOpen() {
        QFETCH(QString, state);
        QFETCH(QString, dialog);
        QFETCH(int, signal);
        // One download, left running at the last exit: at a later start the
        // window offers to resume it.
        WriteDataFile("downloads.dat",
                      QStringLiteral("[0]\naddress=%1\naccount=alice\nexitdprogress=edpActive\n")
                          .arg(cListedLink)
                          .toUtf8());
        if (state == QLatin1String("question")) {
            WriteSettingsOfALaterStart();
        }
        TProgramProcess process;
        Start(process, {QStringLiteral("-MULTIINSTANCE"), QStringLiteral("-qdvdebug")});
        QVERIFY2(process.WaitForErrorLine(QStringLiteral("Modal window shown: ") + dialog),
                 "the dialog never opened");
        EndAndCheck(process, signal);
        // The lists were written anew (a new file renamed over the old one)
        // and still hold the download; the settings were saved too.
        // (Only the program writes a status; an inode would not tell, as a
        // number freed by an earlier rename may come back.)
        QFile list(DataFile("downloads.dat"));
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray saved = list.readAll();
        QVERIFY(saved.contains("\nstatus="));
        QVERIFY(saved.contains(cListedLink.toUtf8()));
        QVERIFY(QFileInfo::exists(DataFile("uploads.dat")));
        QFile setup(DataFile("setup.ini"));
        QVERIFY(setup.open(QIODevice::ReadOnly));
        QVERIFY(
            setup.readAll().contains(state == QLatin1String("welcome") ? "runcounter=1" : "runcounter=2"));
    }

    // A second start hands over to the first copy and ends, also when the
    // runtime folder is too long for a local socket's path and while peers
    // hold stalled hand-overs open; the first copy goes on.
    void secondStartHandsOver_data() {
        QTest::addColumn<int>("socketPathLength"); // 0: the test's own runtime folder
        QTest::addColumn<int>("stalledPeers");
        QTest::newRow("plain") << 0 << 0;
        // 107 bytes: the plain form of the path is refused by the system.
        for (const int length : {106, 107, 108}) {
            QTest::addRow("socket path of %d bytes", length) << length << 0;
        }
        QTest::newRow("long runtime folder") << 200 << 0;
        QTest::newRow("four stalled hand-overs") << 0 << 4;
    }
    void secondStartHandsOver() {
        QFETCH(int, socketPathLength);
        QFETCH(int, stalledPeers);
        WriteSettingsOfALaterStart();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        const QString socketName = QStringLiteral("/JXV_Instance_Manager_kavrin-file-manager");
        if (socketPathLength > 0) {
            const qsizetype nameLength =
                socketPathLength - QFile::encodeName(runtime).size() - 1 - socketName.size();
            QVERIFY(nameLength > 0);
            runtime += QLatin1Char('/') + QString(nameLength, QLatin1Char('r'));
            QCOMPARE(QFile::encodeName(runtime + socketName).size(), socketPathLength);
            QVERIFY(QDir().mkpath(runtime));
            QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        }
        const QString oldReport = DataFile("report.log");
        WriteDataFile("report.log", {});
        TProgramProcess first;
        Start(first, {}, env);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(oldReport) || first.state() != QProcess::Running, 20000);
        QCOMPARE(first.state(), QProcess::Running);

        const QString socketPath = runtime + socketName;
        QVERIFY(QFileInfo::exists(socketPath));
        // Peers that announce a hand-over and send one byte a second.
        std::vector<std::unique_ptr<QLocalSocket>> stalled;
        QTimer trickle;
        if (stalledPeers > 0) {
            QVERIFY(QFile::encodeName(socketPath).size() < 100);
            const QByteArray header = HandOverRequestHeader(1000);
            for (int i = 0; i < stalledPeers; ++i) {
                auto socket = std::make_unique<QLocalSocket>();
                socket->connectToServer(socketPath);
                QVERIFY(socket->waitForConnected(5000));
                socket->write(header);
                QVERIFY(socket->waitForBytesWritten(5000));
                stalled.push_back(std::move(socket));
            }
            trickle.setInterval(1000);
            connect(&trickle, &QTimer::timeout, this, [&stalled] {
                for (const auto& socket : stalled) {
                    socket->write("x", 1);
                }
            });
            trickle.start();
        }

        TProgramProcess second;
        Start(second, {}, env);
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        for (const auto& socket : stalled) {
            QCOMPARE(socket->state(), QLocalSocket::ConnectedState);
        }
        QCOMPARE(first.state(), QProcess::Running);
        EndAndCheck(first, SIGTERM);
    }

    // The session ends and at that moment a second start hands over: the
    // hand-over brings the window back but never takes the end back, so the
    // first copy still ends without a question and saves its lists.  The
    // order is made, not timed: the first copy is held stopped while the
    // signal and the second copy's connection wait for it, so it takes the
    // signal before it can read the hand-over.
    void handOverDuringTheEndKeepsTheEnd() {
        // Closing by hand would ask first.
        WriteDataFile("setup.ini", "[settings]\nruncounter=1\nautocheckupdate=0\nconfirmend=1\n");
        WriteListedDownload();
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TProgramProcess first;
        StartFirstCopy(first, env);
        const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        QCOMPARE(SocketsBoundIn(runtime), 1);

        const auto firstId = static_cast<pid_t>(first.processId());
        QCOMPARE(::kill(firstId, SIGSTOP), 0);
        QCOMPARE(::kill(firstId, SIGTERM), 0);
        TProgramProcess second;
        Start(second, {}, env);
        // Its connection waits to be taken.
        QTRY_COMPARE_WITH_TIMEOUT(SocketsBoundIn(runtime), 2, 20000);
        QElapsedTimer ending;
        ending.start();
        QCOMPARE(::kill(firstId, SIGCONT), 0);

        WaitForEnd(first, ending);
        CheckListSaved();
        // The hand-over was answered: the second copy ended too.
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
    }

    // Whatever else a second start differs in (the runtime folder, the
    // program file's name), on the same lists it reaches the copy that holds
    // them and ends; that copy goes on and, with "onlyoneinstance" off (when
    // the second would have run), takes the link list the second was given:
    // it imports it as its own start would (here, with no account that has
    // credit, the import says so in a message box).
    void secondStartReachesTheListsHolder_data() {
        QTest::addColumn<QString>("difference");
        QTest::addColumn<bool>("onlyOne");
        for (const bool onlyOne : {false, true}) {
            const char* setting = onlyOne ? "onlyoneinstance on" : "onlyoneinstance off";
            QTest::addRow("the same runtime folder, %s", setting) << "none" << onlyOne;
            QTest::addRow("another runtime folder, %s", setting) << "runtime" << onlyOne;
            QTest::addRow("no runtime folder, %s", setting) << "no runtime" << onlyOne;
            QTest::addRow("another program file name, %s", setting) << "name" << onlyOne;
        }
    }
    void secondStartReachesTheListsHolder() {
        QFETCH(QString, difference);
        QFETCH(bool, onlyOne);
        WriteDataFile("setup.ini",
                      QStringLiteral("[settings]\nruncounter=1\nautocheckupdate=0\nonlyoneinstance=%1\n")
                          .arg(onlyOne ? 1 : 0)
                          .toUtf8());
        WriteListedDownload();
        const QStringList links{QStringLiteral("https://127.0.0.1:1/file/idhand1/first-zip/"),
                                QStringLiteral("https://127.0.0.1:1/file/idhand2/second-zip/"),
                                QStringLiteral("https://127.0.0.1:1/file/idhand3/third-zip/")};
        const QString linkList = FHome->Path() + QStringLiteral("/handed.qdv");
        {
            QFile file(linkList);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(links.join(QLatin1Char('\n')).toUtf8() + '\n');
        }
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TProgramProcess first;
        StartFirstCopy(first, env, {QStringLiteral("-qdvdebug")});

        QProcessEnvironment secondEnv = env;
        QString program = qEnvironmentVariable("KAVRIN_PROGRAM");
        QString otherName;
        if (difference == QLatin1String("runtime")) {
            secondEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), OtherRuntimeFolder());
        } else if (difference == QLatin1String("no runtime")) {
            secondEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        } else if (difference == QLatin1String("name")) {
            // Another name beside the program (its language files are there):
            // a hard link, as the name a process runs under is the link's.
            otherName = program + QStringLiteral("-%1").arg(QCoreApplication::applicationPid());
            QCOMPARE(::link(QFile::encodeName(program).constData(), QFile::encodeName(otherName).constData()),
                     0);
            program = otherName;
        }
        const auto removeLink = qScopeGuard([&otherName] {
            if (!otherName.isEmpty()) {
                QFile::remove(otherName);
            }
        });
        TProgramProcess second;
        Start(second, {linkList}, secondEnv, program);
        QVERIFY2(second.waitForFinished(20000), "the second start did not end");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        if (onlyOne) {
            QVERIFY(first.WaitForErrorLine(QStringLiteral("Hand-over from a later start: it ends")));
        } else {
            QVERIFY(first.WaitForErrorLine(
                QStringLiteral("Hand-over from a later start: its command line is taken here")));
            QVERIFY2(first.WaitForErrorLine(QStringLiteral("Modal window shown: TfrmBoxInfo")),
                     "the links were not imported");
        }
        EndAndCheck(first, SIGTERM);
        CheckListSaved();
    }

    // A copy that holds the lists and answers nothing (stopped here): a
    // second start waits the 5 s a hand-over may take, then says in words
    // that another copy uses this settings folder, naming it.
    void secondStartSaysWhyWhenNothingAnswers_data() {
        QTest::addColumn<bool>("otherRuntime");
        QTest::newRow("the same runtime folder") << false;
        QTest::newRow("another runtime folder") << true;
    }
    void secondStartSaysWhyWhenNothingAnswers() {
        QFETCH(bool, otherRuntime);
        WriteSettingsOfALaterStart();
        WriteListedDownload();
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TProgramProcess first;
        StartFirstCopy(first, env);
        const auto firstId = static_cast<pid_t>(first.processId());
        QCOMPARE(::kill(firstId, SIGSTOP), 0);
        const auto resume = qScopeGuard([firstId] { ::kill(firstId, SIGCONT); });

        QProcessEnvironment secondEnv = env;
        if (otherRuntime) {
            secondEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), OtherRuntimeFolder());
        }
        QElapsedTimer waited;
        waited.start();
        TProgramProcess second;
        Start(second, {}, secondEnv);
        QVERIFY2(second.WaitForErrorLine(QDir::toNativeSeparators(DataFolder())),
                 "the second start said nothing");
        QVERIFY2(waited.elapsed() >= 4500, qPrintable(QString::number(waited.elapsed())));
        // Its message box goes with the signal.
        ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);

        QCOMPARE(::kill(firstId, SIGCONT), 0);
        QCOMPARE(first.state(), QProcess::Running);
        EndAndCheck(first, SIGTERM);
        CheckListSaved();
    }

    // What a power cut, a crash or another machine left under the name of
    // a lock never keeps the program from starting, costs no memory and
    // never makes it wait; what is not a file there leaves the guard to the
    // other lock, which a second start still meets, and the log says so.
    void leftLockNeverStopsAStart_data() {
        QTest::addColumn<bool>("beside"); // the lists' lock, else the runtime folder's
        QTest::addColumn<QString>("left");
        for (const char* left : {"empty file", "garbage", "lock of another host", "sparse 1 GiB", "pipe",
                                 "folder", "link to /dev/zero", "hard link to a file"}) {
            QTest::addRow("lists: %s", left) << true << QString::fromLatin1(left);
        }
        for (const char* left : {"empty file", "lock of another host", "pipe", "hard link to a file"}) {
            QTest::addRow("runtime: %s", left) << false << QString::fromLatin1(left);
        }
    }
    void leftLockNeverStopsAStart() {
        QFETCH(bool, beside);
        QFETCH(QString, left);
        WriteSettingsOfALaterStart();
        WriteListedDownload();
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString path = beside ? DataFile("instance.lock")
                                    : env.value(QStringLiteral("XDG_RUNTIME_DIR")) +
                                          QStringLiteral("/JXV_Instance_Manager_kavrin-file-manager.lock");
        // A file of the user's under another name (a hard link) is never written.
        const QString target = path + QStringLiteral(".target");
        const bool hardLink = left == QLatin1String("hard link to a file");
        QVERIFY(LeaveUnderName(path, left, target));
        struct stat info = {};
        const bool regular = ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
                             S_ISREG(info.st_mode) && info.st_nlink == 1;
        TProgramProcess first;
        StartFirstCopy(first, env, {QStringLiteral("-qdvdebug")});
        QVERIFY(PeakMemoryBytes(first.processId()) < 512ll * 1024 * 1024);
        if (!regular) {
            QVERIFY2(first.WaitForErrorLine(QFileInfo(path).fileName()), "no word of the lock in the log");
        }
        CheckSecondStartHandsOver(first, env);
        EndAndCheck(first, SIGTERM);
        CheckListSaved();
        if (hardLink) {
            QVERIFY(HardLinkedFileKept(target));
        }
    }

    // Something other than a first copy of this user at the guard's socket:
    // a peer that answers garbage, one that closes without an answer, one
    // of another user at the socket the lists' lock names (its path owned by
    // this user, as a path changed after a check of it would be).  A second
    // start hands its command line to none of them, takes nothing from them
    // for the first copy's answer, tries again less and less often, and
    // after its wait says that another copy uses the folder, as when
    // nothing answers.
    void secondStartTrustsOnlyTheFirstCopy_data() {
        QTest::addColumn<QString>("peer");
        QTest::newRow("answers garbage") << "garbage";
        QTest::newRow("closes without an answer") << "closes";
        QTest::newRow("another user's") << "other user";
    }
    void secondStartTrustsOnlyTheFirstCopy() {
        QFETCH(QString, peer);
        WriteSettingsOfALaterStart();
        WriteListedDownload();
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        std::unique_ptr<THeldLock> lock;
        QString named;
        // A peer in this test: it counts the connections and what came.
        QLocalServer server;
        int connections = 0;
        qint64 received = 0;
        // A peer of another user, in a folder that user may write.
        QProcess foreign;
        QTemporaryDir foreignFolder(QStringLiteral("/tmp/kavrin-foreign-XXXXXX"));
        const auto endForeign = qScopeGuard([&foreign] {
            foreign.kill();
            foreign.waitForFinished(20000);
        });
        if (peer == QLatin1String("other user")) {
            // Not a per-user python another user may not run.
            const QString python = QStringLiteral("/usr/bin/python3");
            if (::geteuid() != 0 || !QFileInfo(python).isExecutable()) {
                QSKIP("a peer of another user needs root and the system's python3");
            }
            QVERIFY(foreignFolder.isValid());
            QCOMPARE(::chmod(QFile::encodeName(foreignFolder.path()).constData(), 0777), 0);
            const QString socket = foreignFolder.path() + QStringLiteral("/peer");
            foreign.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                    ::_exit(127);
                }
            });
            foreign.setWorkingDirectory(foreignFolder.path());
            foreign.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            foreign.start(python, {QStringLiteral("-c"), QString::fromLatin1(cForeignPeer), socket});
            QVERIFY(foreign.waitForReadyRead(20000));
            QCOMPARE(foreign.readLine().trimmed(), QByteArray("listening"));
            QCOMPARE(::chown(QFile::encodeName(socket).constData(), ::geteuid(), ::getegid()), 0);
            lock = std::make_unique<THeldLock>(DataFile("instance.lock"),
                                               "pid=1\nsocket=" + QFile::encodeName(socket) + '\n');
            named = DataFolder();
        } else {
            lock = std::make_unique<THeldLock>(
                runtime + QLatin1Char('/') + cGuardName + QStringLiteral(".lock"), "pid=1\n");
            QVERIFY(server.listen(runtime + QLatin1Char('/') + cGuardName));
            connect(&server, &QLocalServer::newConnection, this, [&] {
                while (QLocalSocket* socket = server.nextPendingConnection()) {
                    ++connections;
                    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                    connect(socket, &QLocalSocket::readyRead, socket, [&, socket] {
                        received += socket->readAll().size();
                        if (peer == QLatin1String("garbage")) {
                            socket->write("\x01 not an answer\n");
                        } else {
                            socket->abort();
                        }
                    });
                }
            });
            named = runtime;
        }
        QVERIFY(lock->IsHeld());

        TProgramProcess second;
        Start(second, {FHome->Path() + QStringLiteral("/links.qdv")}, env);
        // It says why in a message box that waits for the user.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said = second.ErrorText()).contains(QFile::encodeName(named)) ||
                                     second.state() != QProcess::Running,
                                 30000);
        if (second.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
            QVERIFY(second.waitForFinished(20000));
        }
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(said.contains(QFile::encodeName(named)), said.constData());
        if (peer == QLatin1String("other user")) {
            // Connected (and left at once), never sent anything.
            const QList<QByteArray> lines = foreign.readAllStandardOutput().trimmed().split('\n');
            QVERIFY(!lines.isEmpty());
            for (const QByteArray& line : lines) {
                QCOMPARE(line, QByteArray("got 0"));
            }
        } else {
            QVERIFY(connections >= 1);
            QVERIFY(received > 0);
            // Not one a few milliseconds (a hundred in the wait).
            QVERIFY2(connections <= 15, qPrintable(QString::number(connections)));
        }
    }

    // A second start whose first copy does not answer in time (held stopped
    // here) says so, advising to start again.  The first copy, going on,
    // does not take what that start handed over: the start made as advised
    // gives its files once.
    void handOverGivenUpIsNotTaken() {
        WriteDataFile("setup.ini", "[settings]\nruncounter=1\nautocheckupdate=0\nonlyoneinstance=0\n");
        WriteListedDownload();
        QStringList files;
        for (const char* name : {"first.txt", "second.txt", "third.txt"}) {
            files.append(FHome->Path() + QLatin1Char('/') + QLatin1String(name));
            QFile file(files.last());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("content\n");
        }
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TProgramProcess first;
        StartFirstCopy(first, env, {QStringLiteral("-qdvdebug")});
        const auto firstId = static_cast<pid_t>(first.processId());
        QCOMPARE(::kill(firstId, SIGSTOP), 0);
        const auto resume = qScopeGuard([firstId] { ::kill(firstId, SIGCONT); });

        TProgramProcess gaveUp;
        Start(gaveUp, files, env);
        QVERIFY2(gaveUp.WaitForErrorLine(QDir::toNativeSeparators(DataFolder())),
                 "the second start said nothing");
        ::kill(static_cast<pid_t>(gaveUp.processId()), SIGTERM);
        QVERIFY(gaveUp.waitForFinished(20000));
        QCOMPARE(gaveUp.exitCode(), 1);

        QCOMPARE(::kill(firstId, SIGCONT), 0);
        TProgramProcess again;
        Start(again, files, env);
        QVERIFY(again.waitForFinished(20000));
        QCOMPARE(again.exitStatus(), QProcess::NormalExit);
        QCOMPARE(again.exitCode(), 0);
        QVERIFY(first.WaitForErrorLine(
            QStringLiteral("Hand-over from a later start: its command line is taken here")));
        EndAndCheck(first, SIGTERM);
        const QByteArray rest = first.TakeErrorText();
        QVERIFY2(!rest.contains("its command line is taken here"), "taken twice");
        QStringList stored = StoredUploadPaths(DataFile("uploads.dat"));
        stored.sort();
        files.sort();
        QCOMPARE(stored, files);
    }

    // While the message box of one hand-over's intake stays open (a file
    // above the upload limit), more second starts hand over about 1 MiB
    // each: they wait for that one to be taken rather than each being taken
    // inside the box before it (where its command line stayed held until
    // every box was closed), keeping only what names something.  The first
    // copy holds about what it held before them; beyond a bound a start is
    // not answered and says so.
    void handOversWhileABoxIsOpenAreBounded() {
        WriteDataFile("setup.ini", "[settings]\nruncounter=1\nautocheckupdate=0\nonlyoneinstance=0\n");
        WriteListedDownload();
        // Above the upload limit of 39,999 MB, without a byte on the disk.
        const QString huge = FHome->Path() + QStringLiteral("/huge.bin");
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(41'000'000'000));
        }
        QStringList commandLine{huge};
        for (int i = 0; i < 900; ++i) {
            commandLine.append(FHome->Path() + QStringLiteral("/gone/") +
                               QString(1000, QLatin1Char(static_cast<char>('a' + i % 26))) +
                               QString::number(i));
        }
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TProgramProcess first;
        StartFirstCopy(first, env, {QStringLiteral("-qdvdebug")});
        const auto handOver = [&](int aExitCode) {
            TProgramProcess second;
            Start(second, commandLine, env);
            if (aExitCode != 0) {
                // Its message box waits for the user.
                QVERIFY2(second.WaitForErrorLine(QDir::toNativeSeparators(DataFolder())), "it said nothing");
                ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
            }
            QVERIFY(second.waitForFinished(20000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), aExitCode);
            if (aExitCode == 0) {
                QVERIFY(first.WaitForErrorLine(QStringLiteral("its command line is taken here")));
            }
        };
        handOver(0);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY2(first.WaitForErrorLine(QStringLiteral("Modal window shown: TfrmBoxInfo")),
                 "no box of the intake");
        const qint64 before = ResidentMemoryBytes(first.processId());
        for (int i = 0; i < 16 && !QTest::currentTestFailed(); ++i) {
            handOver(0);
        }
        QVERIFY(!QTest::currentTestFailed());
        const qint64 grown = ResidentMemoryBytes(first.processId()) - before;
        // About 2 MiB each when each was held.
        QVERIFY2(grown < 16ll * 1024 * 1024, qPrintable(QString::number(grown)));
        handOver(1);
        QVERIFY(!QTest::currentTestFailed());
        EndAndCheck(first, SIGTERM);
    }

    // A settings folder the program may not write (read-only): it starts
    // there, guarded by the runtime folder alone, and says so in its log.
    void readOnlySettingsFolderStarts() {
        WriteSettingsOfALaterStart();
        WriteListedDownload();
        QVERIFY(QFile::setPermissions(DataFolder(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                        QFile::ExeGroup | QFile::ReadOther |
                                                        QFile::ExeOther));
        const auto writable = qScopeGuard([this] {
            QFile::setPermissions(DataFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        FAsUser = true;
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TProgramProcess first;
        Start(first, {QStringLiteral("-qdvdebug")}, env);
        QVERIFY2(first.WaitForErrorLine(QStringLiteral("instance.lock")), "no word of the lock in the log");
        CheckSecondStartHandsOver(first, env);
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    }
};

QTEST_GUILESS_MAIN(TestProgramRun)
#include "tst_ProgramRun.moc"
