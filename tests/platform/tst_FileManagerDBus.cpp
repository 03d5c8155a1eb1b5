// Showing files and folders in the desktop's file manager: a fake
// org.freedesktop.FileManager1 on a private session bus, and a stand-in
// "xdg-open" for the fallback when no file manager answers.

#include "TestDBus.h"
#include "TestOpener.h"
#include "uShared.LocalPath.h"
#include "uShared.System.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// Exported on the private bus as the file manager interface. It records every URI it is asked to
// show so the test can compare them afterwards.
class TFakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // "ShowItems <uri>" or "ShowFolders <uri>" per call.
    QStringList Calls() const {
        QMutexLocker lock(&FMutex);
        return FCalls;
    }

public slots:
    // The second string argument is accepted but ignored.
    void ShowItems(const QStringList& uris, const QString&) { record(QStringLiteral("ShowItems"), uris); }
    void ShowFolders(const QStringList& uris, const QString&) { record(QStringLiteral("ShowFolders"), uris); }

private:
    // Adds one entry per URI, so a call carrying two URIs records two lines.
    void record(const QString& method, const QStringList& uris) {
        QMutexLocker lock(&FMutex);
        for (const QString& uri : uris) {
            FCalls.append(method + QLatin1Char(' ') + uri);
        }
    }

    // mutable so the const Calls can lock it; it guards FCalls between record and Calls, which may
    // run on different threads.
    mutable QMutex FMutex;
    QStringList FCalls;
};

class tst_FileManagerDBus : public QObject {
    Q_OBJECT

    TPrivateDBus FBus;
    TFakeOpener FOpener;
    QTemporaryDir FDir;
    QString FFile;
    QString FFolder;

    // FullyEncoded percent-encodes spaces and '#': ".../my folder/a #1.txt" becomes
    // ".../my%20folder/a%20%231.txt".
    static QString uri(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

private slots:
    void initTestCase() {
        QVERIFY2(!FBus.Address().isEmpty(), "dbus-daemon did not start");
        // Points the session bus at the private daemon so s_ShowInExplorer talks to the fakes
        // registered below.
        qputenv("DBUS_SESSION_BUS_ADDRESS", FBus.Address().toUtf8());
        // The space and '#' in these names exercise URI encoding.
        FFolder = FDir.filePath(QStringLiteral("my folder"));
        FFile = FFolder + QStringLiteral("/a #1.txt");
        QVERIFY(QDir().mkpath(FFolder));
        QFile file(FFile);
        // Only creates the empty file; it is closed when file goes out of scope.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Each test checks the opener's record from empty.
    void init() { FOpener.Clear(); }

    void fileManagerShowsTheItem_data() {
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("call");
        QTest::newRow("file selected in its folder") << false << "ShowItems";
        QTest::newRow("folder opened") << true << "ShowFolders";
    }
    // With a file manager registered, exactly one call of the expected kind is made, and the
    // fallback opener is not used.
    void fileManagerShowsTheItem() {
        QFETCH(bool, isFolder);
        QFETCH(QString, call);
        auto* fileManager = new TFakeFileManager;
        TFakeDBusService service(FBus.Address(), QStringLiteral("org.freedesktop.FileManager1"),
                                 QStringLiteral("/org/freedesktop/FileManager1"), fileManager);
        QVERIFY(service.IsRegistered());
        const QString path = isFolder ? FFolder : FFile;
        QVERIFY(s_ShowInExplorer(path));
        QCOMPARE(fileManager->Calls(), QStringList{call + QLatin1Char(' ') + uri(path)});
        QVERIFY(FOpener.Opened().isEmpty());
    }

    void withoutFileManagerTheFolderIsOpened_data() {
        QTest::addColumn<bool>("isFolder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }
    // No file manager is registered, so the fallback opens a folder: the file's parent for a file,
    // or the folder itself. Both rows therefore expect uri(FFolder).
    void withoutFileManagerTheFolderIsOpened() {
        QFETCH(bool, isFolder);
        QVERIFY(s_ShowInExplorer(isFolder ? FFolder : FFile));
        // Polled, since the fallback opener may record its call after s_ShowInExplorer returns.
        QTRY_COMPARE(FOpener.Opened(), QStringList{uri(FFolder)});
    }

    // A folder and a file named in bytes that are not UTF-8 are shown as
    // themselves: their addresses carry those bytes, percent-encoded.
    void itemNotNamedInUtf8_data() {
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<bool>("fileManager");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file selected in its folder") << false << true << "ShowItems %1/caf%E9/n%E9.txt";
        QTest::newRow("folder opened") << true << true << "ShowFolders %1/caf%E9";
        QTest::newRow("without file manager") << false << false << "%1/caf%E9";
    }
    void itemNotNamedInUtf8() {
        QFETCH(bool, isFolder);
        QFETCH(bool, fileManager);
        QFETCH(QString, expected);
        // Names are built as raw bytes with a byte that is not valid UTF-8, so they are created
        // through POSIX calls below.
        const QByteArray folder = QFile::encodeName(FDir.path()) + "/caf\xE9";
        const QByteArray file = folder + "/n\xE9.txt";
        // An already existing folder is accepted.
        QVERIFY(::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST);
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0 && ::close(fd) == 0);
        // Qt's file classes cannot remove these names: the temporary folder would stay.
        const auto removeBoth = qScopeGuard([&] {
            ::unlink(file.constData());
            ::rmdir(folder.constData());
        });
        TFakeFileManager* fake = nullptr;
        // Optional, so the row without a file manager leaves no service on the bus.
        std::optional<TFakeDBusService> service;
        if (fileManager) {
            fake = new TFakeFileManager;
            service.emplace(FBus.Address(), QStringLiteral("org.freedesktop.FileManager1"),
                            QStringLiteral("/org/freedesktop/FileManager1"), fake);
            QVERIFY(service->IsRegistered());
        }
        // s_LocalPathFromBytes turns the raw bytes into the path string that s_ShowInExplorer
        // receives.
        QVERIFY(s_ShowInExplorer(s_LocalPathFromBytes(isFolder ? folder : file)));
        // %1 becomes the encoded temporary folder; the non-UTF-8 byte is expected as %E9 in the
        // address.
        expected = expected.arg(uri(FDir.path()));
        if (fileManager) {
            QCOMPARE(fake->Calls(), QStringList{expected});
            QVERIFY(FOpener.Opened().isEmpty());
        } else {
            QTRY_COMPARE(FOpener.Opened(), QStringList{expected});
        }
    }

    // An empty path and one that does not exist.
    void nothingToShow_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("missing") << "/no/such/file.txt";
    }
    void nothingToShow() {
        QFETCH(QString, path);
        auto* fileManager = new TFakeFileManager;
        TFakeDBusService service(FBus.Address(), QStringLiteral("org.freedesktop.FileManager1"),
                                 QStringLiteral("/org/freedesktop/FileManager1"), fileManager);
        // Both fail without reaching the file manager.
        QVERIFY(!s_ShowInExplorer(path));
        QVERIFY(fileManager->Calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_FileManagerDBus)
#include "tst_FileManagerDBus.moc"
