// Test programs running side by side, each in its own test home, never share
// the program's private temp folder (one deleting installer files there while
// the other expects them made tests fail at random).
#include "TestSupport.h"
#include "uTempFolder.h"

#include <QtTest>

#include <cstdio>

class TestTestHome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void programsSideBySideHaveTheirOwnTempFolders() {
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        TTestHome home;
        const QString ours = PrivateTemp::PrivateTempFolder();
        QVERIFY(!ours.isEmpty());

        // Another test program, started as ctest starts it.
        QProcess other;
        other.setProcessEnvironment(system);
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-temp-folder")});
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 0);
        const QString theirs = QString::fromUtf8(other.readAllStandardOutput()).trimmed();
        QVERIFY(!theirs.isEmpty());
        QVERIFY2(theirs != ours, qPrintable(ours));
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--print-temp-folder") {
        QCoreApplication app(argc, argv);
        TTestHome home;
        std::printf("%s\n", qPrintable(PrivateTemp::PrivateTempFolder()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestTestHome test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_TestHome.moc"
