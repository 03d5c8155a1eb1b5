#include "TestSupport.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

// The built program itself: it starts, makes its data folder, and ends
// cleanly when the session asks it to.
class TestProgramRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsAndEndsCleanly() {
        TTestHome home;
        const QString program = qEnvironmentVariable("KAVRIN_PROGRAM");
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, {QStringLiteral("-MULTIINSTANCE")});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo(home.ConfigFolder() + QStringLiteral("/Kavrin File Manager")).isDir(), 20000);
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProgramRun)
#include "tst_ProgramRun.moc"
