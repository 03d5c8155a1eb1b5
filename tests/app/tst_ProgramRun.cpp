#include "TestSupport.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

// The built program itself: it starts, shows its main window, whose first
// steps run (they delete the "report.log" of earlier versions), and ends
// cleanly when the session asks it to.
class TestProgramRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsShowsWindowAndEndsCleanly() {
        TTestHome home;
        const QString program = qEnvironmentVariable("KAVRIN_PROGRAM");
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
        const QString dataFolder = home.ConfigFolder() + QStringLiteral("/Kavrin File Manager");
        QVERIFY(QDir().mkpath(dataFolder));
        // Not the first start: the welcome dialog would wait for the user;
        // no update check: its failure box would wait as well.
        {
            QFile setup(dataFolder + QStringLiteral("/setup.ini"));
            QVERIFY(setup.open(QIODevice::WriteOnly));
            setup.write("[settings]\nruncounter=1\nautocheckupdate=0\n");
        }
        const QString oldReport = dataFolder + QStringLiteral("/report.log");
        {
            QFile report(oldReport);
            QVERIFY(report.open(QIODevice::WriteOnly));
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, {QStringLiteral("-MULTIINSTANCE")});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(oldReport), 20000);
        QCOMPARE(process.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProgramRun)
#include "tst_ProgramRun.moc"
