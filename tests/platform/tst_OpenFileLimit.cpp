// The process's open-file limit: raised to the hard limit when that allows,
// left alone when not, and the programs the process starts get back the
// soft limit it was given.
#include "uOpenFileLimit.h"
#include "uProcessSpawn.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/resource.h>

namespace {

// In the child started below: raises the limit, then starts a program that
// writes the soft limit it was given into the file named.
int RunChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 given = OpenFileLimit::Soft();
    const qint64 raised = OpenFileLimit::RaiseSoftToHard();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("GIVEN=%lld\nRAISED=%lld\nINFORCE=%lld\nINHERITED=%lld\n", static_cast<long long>(given),
                static_cast<long long>(raised), static_cast<long long>(limit.rlim_cur),
                static_cast<long long>(OpenFileLimit::Inherited()));
    const QString out = QString::fromLocal8Bit(argv[2]);
    const bool started = ProcessSpawn::StartDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("ulimit -S -n > \"$0.part\" && mv \"$0.part\" \"$0\""), out},
        QProcessEnvironment::systemEnvironment());
    std::printf("SPAWNED=%d\n", started ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestOpenFileLimit : public QObject {
    Q_OBJECT

private slots:
    void raisedToTheHardLimitWhenItAllows_data() {
        QTest::addColumn<int>("soft");
        QTest::addColumn<int>("hard");
        QTest::addColumn<int>("inForce");
        QTest::addColumn<int>("inherited");
        QTest::newRow("a desktop's 1,024 under a higher hard limit") << 1024 << 4096 << 4096 << 1024;
        QTest::newRow("the hard limit reached already") << 1024 << 1024 << 1024 << -1;
    }
    void raisedToTheHardLimitWhenItAllows() {
        QFETCH(int, soft);
        QFETCH(int, hard);
        QFETCH(int, inForce);
        QFETCH(int, inherited);
        rlimit own{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
        if (own.rlim_max != RLIM_INFINITY && own.rlim_max < static_cast<rlim_t>(hard)) {
            QSKIP("the test's own hard limit is lower");
        }
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("child-limit"));
        QProcess child;
        // Set in the child before it runs the program, as a session does.
        child.setChildProcessModifier([soft, hard] {
            const rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), out});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QString printed = QString::fromLocal8Bit(child.readAllStandardOutput());
        QVERIFY2(printed.contains(QStringLiteral("GIVEN=%1\n").arg(soft)), qPrintable(printed));
        QVERIFY2(printed.contains(QStringLiteral("RAISED=%1\nINFORCE=%1\n").arg(inForce)),
                 qPrintable(printed));
        QVERIFY2(printed.contains(QStringLiteral("INHERITED=%1\n").arg(inherited)), qPrintable(printed));
        QVERIFY2(printed.contains(QLatin1String("SPAWNED=1\n")), qPrintable(printed));
        // The program it started runs under the limit the child was given.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
        QFile seen(out);
        QVERIFY(seen.open(QIODevice::ReadOnly));
        QCOMPARE(seen.readAll().trimmed(), QByteArray::number(soft));
    }
};

int main(int argc, char** argv) {
    if (argc > 2 && QByteArray(argv[1]) == "--child") {
        return RunChild(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestOpenFileLimit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OpenFileLimit.moc"
