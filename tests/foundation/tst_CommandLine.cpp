/*
 * Checks how CommandLine splits arguments into switches and paths. Each data row goes in after a
 * program path. The test then queries two switch names in a case unlike the arguments', compares
 * the path list, and expects Arguments to drop only the program path.
 */
#include "uCommandLine.h"

#include <QtTest>

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void switchesAndPaths_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("multiInstance");
        QTest::addColumn<bool>("debug");
        QTest::addColumn<QStringList>("paths");

        QTest::newRow("none") << QStringList{} << false << false << QStringList{};
        QTest::newRow("dash, any case")
            << QStringList{"-multiinstance", "-QDVDEBUG"} << true << true << QStringList{};
        QTest::newRow("slash switch") << QStringList{"/MultiInstance"} << true << false << QStringList{};
        QTest::newRow("absolute paths stay paths")
            << QStringList{"/home/u/file.qdv", "/tmp/MULTIINSTANCE/x"} << false << false
            << QStringList{"/home/u/file.qdv", "/tmp/MULTIINSTANCE/x"};
        // A known name counts only when it is the whole argument after one dash, so a suffix, a
        // doubled dash or a lone dash all stay paths.
        QTest::newRow("switch name with more is a path")
            << QStringList{"-qdvdebug2", "--qdvdebug", "-"} << false << false
            << QStringList{"-qdvdebug2", "--qdvdebug", "-"};
        QTest::newRow("unknown switch is a path")
            << QStringList{"-verbose"} << false << false << QStringList{"-verbose"};
        // -cleanupupdate is left out of the paths although neither queried switch is set, so a
        // known switch other than these two is still taken out.
        QTest::newRow("mixed") << QStringList{"a.txt", "-cleanupupdate", "b folder"} << false << false
                               << QStringList{"a.txt", "b folder"};
    }
    void switchesAndPaths() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, multiInstance);
        QFETCH(bool, debug);
        QFETCH(QStringList, paths);
        CommandLine::SetArguments(QStringList{QStringLiteral("/usr/bin/kavrin-file-manager")} + arguments);
        QCOMPARE(CommandLine::FindCmdLineSwitch(QStringLiteral("MULTIINSTANCE")), multiInstance);
        QCOMPARE(CommandLine::FindCmdLineSwitch(QStringLiteral("qdvdebug")), debug);
        QCOMPARE(CommandLine::PathArguments(), paths);
        QCOMPARE(CommandLine::Arguments(), arguments);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_CommandLine.moc"
