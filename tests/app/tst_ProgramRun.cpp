#include "TestSupport.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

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

} // namespace

// The built program itself: it starts, shows its main window, whose first
// steps run (they delete the "report.log" of earlier versions), and ends
// cleanly when the session asks it to, whatever is open; a second start
// hands over to the first one and ends.
class TestProgramRun : public QObject {
    Q_OBJECT

    std::unique_ptr<TTestHome> FHome;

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
    void Start(QProcess& aProcess, const QStringList& aArguments,
               const QProcessEnvironment& aEnvironment = QProcessEnvironment::systemEnvironment(),
               const QString& aProgram = qEnvironmentVariable("KAVRIN_PROGRAM")) {
        QVERIFY2(QFileInfo::exists(aProgram), qPrintable(aProgram));
        QProcessEnvironment env = aEnvironment;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The private temporary folder (the debug log) inside the test's home.
        env.insert(QStringLiteral("TMPDIR"), FHome->Path());
        aProcess.setProcessEnvironment(env);
        aProcess.setProcessChannelMode(QProcess::SeparateChannels);
        aProcess.setReadChannel(QProcess::StandardError);
        aProcess.start(aProgram, aArguments);
        QVERIFY(aProcess.waitForStarted());
    }

    // Waits until the program's error channel shows a line holding aText.
    static bool WaitForLine(QProcess& aProcess, const QString& aText, int aTimeoutMs = 30000) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < aTimeoutMs) {
            while (aProcess.canReadLine()) {
                if (QString::fromUtf8(aProcess.readLine()).contains(aText)) {
                    return true;
                }
            }
            if (aProcess.state() != QProcess::Running) {
                return false;
            }
            aProcess.waitForReadyRead(200);
        }
        return false;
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

    // Starts the first copy and waits until its window's first steps ran.
    void StartFirstCopy(QProcess& aProcess, const QProcessEnvironment& aEnvironment) {
        const QString oldReport = DataFile("report.log");
        WriteDataFile("report.log", {});
        Start(aProcess, {}, aEnvironment);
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
        FHome = std::make_unique<TTestHome>();
        QVERIFY(QDir().mkpath(DataFolder()));
    }
    void cleanup() { FHome.reset(); }

    void startsShowsWindowAndEndsCleanly() {
        WriteSettingsOfALaterStart();
        const QString oldReport = DataFile("report.log");
        WriteDataFile("report.log", {});
        QProcess process;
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
        QProcess process;
        Start(process, {QStringLiteral("-MULTIINSTANCE"), QStringLiteral("-qdvdebug")});
        QVERIFY2(WaitForLine(process, QStringLiteral("Modal window shown: ") + dialog),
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
        QTest::addColumn<int>("runtimeNameLength");
        QTest::addColumn<int>("stalledPeers");
        QTest::newRow("plain") << 0 << 0;
        QTest::newRow("long runtime folder") << 110 << 0;
        QTest::newRow("four stalled hand-overs") << 0 << 4;
    }
    void secondStartHandsOver() {
        QFETCH(int, runtimeNameLength);
        QFETCH(int, stalledPeers);
        WriteSettingsOfALaterStart();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        if (runtimeNameLength > 0) {
            runtime += QLatin1Char('/') + QString(runtimeNameLength, QLatin1Char('r'));
            QVERIFY(QDir().mkpath(runtime));
            QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        }
        const QString oldReport = DataFile("report.log");
        WriteDataFile("report.log", {});
        QProcess first;
        Start(first, {}, env);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(oldReport) || first.state() != QProcess::Running, 20000);
        QCOMPARE(first.state(), QProcess::Running);

        const QString socketPath = runtime + QStringLiteral("/JXV_Instance_Manager_kavrin-file-manager");
        QVERIFY(QFileInfo::exists(socketPath));
        // Peers that announce a hand-over and send one byte a second.
        std::vector<std::unique_ptr<QLocalSocket>> stalled;
        QTimer trickle;
        if (stalledPeers > 0) {
            QVERIFY(QFile::encodeName(socketPath).size() < 100);
            QByteArray header(4, '\0');
            qToBigEndian(quint32(1000), header.data());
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

        QProcess second;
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
        QProcess first;
        StartFirstCopy(first, env);
        const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        QCOMPARE(SocketsBoundIn(runtime), 1);

        const auto firstId = static_cast<pid_t>(first.processId());
        QCOMPARE(::kill(firstId, SIGSTOP), 0);
        QCOMPARE(::kill(firstId, SIGTERM), 0);
        QProcess second;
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

    // Whatever else the two starts differ in (the runtime folder, the
    // program file's name), a second copy on the same lists never runs
    // beside the first: it cannot reach the first copy to hand over, so it
    // says so and ends; the first copy goes on and keeps its lists.
    void secondCopyOnTheSameListsNeverRuns_data() {
        QTest::addColumn<QString>("difference");
        QTest::newRow("another runtime folder") << "runtime";
        QTest::newRow("no runtime folder") << "no runtime";
        QTest::newRow("another program file name") << "name";
    }
    void secondCopyOnTheSameListsNeverRuns() {
        QFETCH(QString, difference);
        WriteSettingsOfALaterStart();
        WriteListedDownload();
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QProcess first;
        StartFirstCopy(first, env);

        QProcessEnvironment secondEnv = env;
        QString program = qEnvironmentVariable("KAVRIN_PROGRAM");
        QString otherName;
        if (difference == QLatin1String("runtime")) {
            const QString runtime = FHome->Path() + QStringLiteral("/runtime-2");
            QVERIFY(QDir().mkpath(runtime));
            QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            secondEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        } else if (difference == QLatin1String("no runtime")) {
            secondEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        } else {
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
        QProcess second;
        Start(second, {}, secondEnv, program);
        QVERIFY2(WaitForLine(second, QStringLiteral("cannot start")), "the second copy runs");
        // Its message box goes with the signal.
        ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.state(), QProcess::Running);
        EndAndCheck(first, SIGTERM);
        CheckListSaved();
    }
};

QTEST_GUILESS_MAIN(TestProgramRun)
#include "tst_ProgramRun.moc"
