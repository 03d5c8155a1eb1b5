// Showing files and folders in the desktop's file manager: a fake
// org.freedesktop.FileManager1 on a private session bus, and a stand-in
// "xdg-open" for the fallback when no file manager answers.

#include "TestDBus.h"
#include "TestOpener.h"
#include "uShared.System.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTest>
#include <QUrl>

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
    void ShowItems(const QStringList& uris, const QString&) { record(QStringLiteral("ShowItems"), uris); }
    void ShowFolders(const QStringList& uris, const QString&) { record(QStringLiteral("ShowFolders"), uris); }

private:
    void record(const QString& method, const QStringList& uris) {
        QMutexLocker lock(&FMutex);
        for (const QString& uri : uris) {
            FCalls.append(method + QLatin1Char(' ') + uri);
        }
    }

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

    static QString uri(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

private slots:
    void initTestCase() {
        QVERIFY2(!FBus.Address().isEmpty(), "dbus-daemon did not start");
        qputenv("DBUS_SESSION_BUS_ADDRESS", FBus.Address().toUtf8());
        FFolder = FDir.filePath(QStringLiteral("my folder"));
        FFile = FFolder + QStringLiteral("/a #1.txt");
        QVERIFY(QDir().mkpath(FFolder));
        QFile file(FFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void init() { FOpener.Clear(); }

    void fileManagerShowsTheItem_data() {
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("call");
        QTest::newRow("file selected in its folder") << false << "ShowItems";
        QTest::newRow("folder opened") << true << "ShowFolders";
    }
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
    void withoutFileManagerTheFolderIsOpened() {
        QFETCH(bool, isFolder);
        QVERIFY(s_ShowInExplorer(isFolder ? FFolder : FFile));
        QTRY_COMPARE(FOpener.Opened(), QStringList{uri(FFolder)});
    }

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
        QVERIFY(!s_ShowInExplorer(path));
        QVERIFY(fileManager->Calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_FileManagerDBus)
#include "tst_FileManagerDBus.moc"
