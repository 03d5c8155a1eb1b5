/*
 * Checks the folders TFoldersManager hands out inside a throwaway home: the user data folder under
 * XDG_CONFIG_HOME with its fallback to the start folder, the private temporary folder under
 * TMPDIR, the per-run log file, and the default save folder. TMPDIR is pointed into the test home
 * once; after each test cleanup releases the settings singleton, clears the start folder override
 * and restores XDG_CONFIG_HOME, so a test that changes them leaves nothing for the next. Modes are
 * read with lstat, so a symbolic link is judged by itself and not by its target.
 */
#include "TestSupport.h"
#include "uSettings.Folders.h"
#include "uSettings.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Permission bits of the path itself, e.g. 0700 for a private folder; 0 when lstat fails, as for a
// missing path.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

class TestFolders : public QObject {
    Q_OBJECT

    TTestHome FHome;
    QString FTemp;

    // Expected private temporary folder: a fixed name ending in the effective user id, e.g.
    // "-1000" for euid 1000, directly under FTemp.
    QString privateTemp() const {
        return FTemp + QStringLiteral("/kavrin-file-manager-") + QString::number(::geteuid());
    }

private Q_SLOTS:
    void initTestCase() {
        FTemp = FHome.Path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(FTemp));
        // Everything that reads TMPDIR now lands inside the test home.
        qputenv("TMPDIR", FTemp.toUtf8());
    }
    void cleanup() {
        TSettings::ReleaseInstance();
        TFoldersManager::SetStartFolderOverride(QString());
        qputenv("XDG_CONFIG_HOME", FHome.ConfigFolder().toUtf8());
    }

    void userDataFolderIsMadeWhenMissing() {
        const QString expected = FHome.ConfigFolder() + QStringLiteral("/Kavrin File Manager");
        QDir(expected).removeRecursively();
        TFoldersManager folders(nullptr);
        QCOMPARE(folders.UserAppDataFolder(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        // Only the owner may enter the folder.
        QCOMPARE(modeOf(expected), 0700u);
        QCOMPARE(folders.UserAppDataFile(QStringLiteral("setup.ini")),
                 expected + QStringLiteral("/setup.ini"));
        // A folder that disappears is made again.
        QVERIFY(QDir(expected).removeRecursively());
        // Asking again makes the removed folder anew.
        QCOMPARE(folders.UserAppDataFolder(), expected);
        QVERIFY(QFileInfo(expected).isDir());
    }

    void withoutUserDataFolderFilesLiveInProgramFolder() {
        const QString program = FHome.Path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(program));
        TFoldersManager::SetStartFolderOverride(program);
        QFile blocker(FHome.Path() + QStringLiteral("/not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // XDG_CONFIG_HOME lies under a regular file, so no folder can be made there and data files
        // fall back to the start folder set above.
        qputenv("XDG_CONFIG_HOME", (blocker.fileName() + QStringLiteral("/config")).toUtf8());
        TFoldersManager folders(nullptr);
        QCOMPARE(folders.UserAppDataFile(QStringLiteral("setup.ini")),
                 program + QStringLiteral("/setup.ini"));
    }

    void temporaryFolderIsPrivate_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("ours");
        // Rows: no folder yet, our folder left with mode 0755, and a symbolic link in its place
        // pointing at another folder.
        QTest::newRow("missing") << "" << true;
        QTest::newRow("ours with a loose mode") << "loose" << true;
        QTest::newRow("a link to another folder") << "link" << false;
    }
    void temporaryFolderIsPrivate() {
        QFETCH(QString, before);
        QFETCH(bool, ours);
        const QString folder = privateTemp();
        // QFile::remove clears a link left by an earlier row without touching its target;
        // removeRecursively then clears a real folder.
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        const QString elsewhere = FHome.Path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        const unsigned elsewhereMode = modeOf(elsewhere);
        if (before == QLatin1String("loose")) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        } else if (before == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, folder));
        }
        TFoldersManager folders(nullptr);
        const QString temp = folders.TempFolder();
        // An owned folder is used and tightened to 0700; a link is refused and the TEMP folder
        // inside the user data folder is used instead. TempFolder ends with '/', hence chopped(1)
        // before lstat below.
        const QString expected =
            ours ? folder + QLatin1Char('/') : folders.UserAppDataFolder() + QStringLiteral("/TEMP/");
        QCOMPARE(temp, expected);
        QCOMPARE(modeOf(temp.chopped(1)), 0700u);
        QCOMPARE(modeOf(elsewhere), elsewhereMode); // a link is never followed
        // Removes the link so the next row starts without it.
        QFile::remove(folder);
    }

    void logFileNameOfStartTime() {
        // The name is the start time as year, month, day, hours, minutes and seconds, each
        // zero-padded, so 9:05:03 ends in "090503".
        QCOMPARE(TFoldersManager::LogFileNameFor(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3))),
                 QStringLiteral("QDV20240307090503.txt"));
        TFoldersManager folders(nullptr);
        // The log file is made at once in the temporary folder with mode 0600, and a second call
        // returns the same path instead of reserving a new file.
        const QString path = folders.LogFileNameForEurekaLog();
        QCOMPARE(QFileInfo(path).absolutePath() + QLatin1Char('/'), folders.TempFolder());
        QVERIFY(QFileInfo(path).isFile()); // reserved for this run
        QCOMPARE(modeOf(path), 0600u);
        QCOMPARE(folders.LogFileNameForEurekaLog(), path);
        QFile::remove(path);
    }

    void defaultSaveFolder_data() {
        QTest::addColumn<bool>("hasDownloads");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Downloads folder") << true << "/Downloads/Kavrin";
        QTest::newRow("no Downloads folder") << false << "/Documents/Kavrin";
    }
    void defaultSaveFolder() {
        QFETCH(bool, hasDownloads);
        QFETCH(QString, expected);
        const QString downloads = FHome.Path() + QStringLiteral("/Downloads");
        if (!hasDownloads) {
            // removeRecursively also returns true when the folder is already gone.
            QVERIFY(QDir(downloads).removeRecursively());
        }
        // Without a Downloads folder the default moves to Documents.
        QCOMPARE(TFoldersManager::DefaultSaveFolder(), FHome.Path() + expected);
        // Downloads is made again for later rows and tests.
        QVERIFY(QDir().mkpath(downloads));
    }

    void forceDefaultSaveDir_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Rows: nothing stored, a folder that does not exist yet, and one under a regular file.
        QTest::newRow("empty") << ""
                               << "/Downloads/Kavrin";
        QTest::newRow("missing folder is made") << "/saves/new"
                                                << "/saves/new";
        QTest::newRow("folder that cannot be made") << "/not-a-folder/sub"
                                                    << "/Downloads/Kavrin";
    }
    void forceDefaultSaveDir() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QFile blocker(FHome.Path() + QStringLiteral("/not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TFoldersManager folders(nullptr);
        // Stored with blanks around, as a hand-edited file may have it.
        folders.SetDefaultSaveDir(stored.isEmpty()
                                      ? QString()
                                      : QStringLiteral("  ") + FHome.Path() + stored + QStringLiteral("  "));
        // Trims the blanks, makes a missing folder, and falls back to the default folder when the
        // stored one is empty or cannot be made, so every row ends with an existing folder.
        folders.ForceDefaultSaveDir();
        QCOMPARE(folders.DefaultSaveDir(), FHome.Path() + expected);
        QVERIFY(QFileInfo(folders.DefaultSaveDir()).isDir());
    }

    void installDestinationsInTemporaryFolder() {
        // Goes through the settings singleton, which cleanup releases after the test.
        TFoldersManager* folders = GetSettings()->Folders();
        // TempFolder ends with '/', so names are appended directly, while UserAppDataFolder has no
        // trailing slash.
        QCOMPARE(folders->InstallBatchDestination(),
                 folders->TempFolder() + QStringLiteral("Kavrin_Uploader-setup.bat"));
        QCOMPARE(folders->InstallDownloadDestination(),
                 folders->TempFolder() + QStringLiteral("Kavrin_Uploader(x64)-setup.exe"));
        QCOMPARE(folders->EurekaLogReportsFolder(),
                 folders->UserAppDataFolder() + QStringLiteral("/EUREKALOG"));
    }
};

QTEST_GUILESS_MAIN(TestFolders)
#include "tst_Folders.moc"
