#include "DownloadListTestSupport.h"
#include "uDownload.ListFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/resource.h>

// The list file "downloads.dat": what a save and a load keep, entries the
// file holds in older or damaged forms, and a save that is cut off.
class TestDownloadListFile : public QObject {
    Q_OBJECT

    TDownloadListFixture F;

    static QString ListFile() {
        return GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"));
    }

    static void WriteListFile(const QString& text) {
        TMemIniFile ini(ListFile());
        ini.SetText(text);
        ini.UpdateFile(true);
    }

    static QByteArray Bytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The list as the program has it after a fresh start.
    static void Reload() {
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        TuDownloadViews::DOWNW_ListViewLoad();
    }

    static QStringList Links() {
        QStringList links;
        for (const TDownloadPtr& download : GetDownloadList()) {
            links.append(download->fvURL.Get());
        }
        return links;
    }

private slots:
    void initTestCase() { QVERIFY(F.Start({{"alice", 5}, {"bob", 1}})); }
    void init() {
        F.Reset();
        QFile::remove(ListFile());
    }
    void cleanupTestCase() { F.Stop(); }

    // Every field the file keeps comes back, for every status, also for an
    // account that is no longer in the accounts store.
    void roundTrip() {
        const TDownloadStatus statuses[] = {TDownloadStatus::dsNew, TDownloadStatus::dsPart,
                                            TDownloadStatus::dsFull};
        const QString accounts[] = {"alice", "ghost", "bob"};
        for (int i = 0; i < 3; ++i) {
            const TDownloadPtr download =
                TDownloadListFixture::Add(TDownloadListFixture::Link(i), statuses[i], accounts[i]);
            download->fvFileName.Set(QStringLiteral("soubor %1 = ž;#.zip").arg(i));
            download->fvDateAdded.Set(QDate(2025, 1 + i, 28));
            download->fvTimeAdded.Set(QTime(23, 59, 10 + i));
            download->fvExitDownloadProgress.store(static_cast<tExitDownloadProgress>(i));
        }
        const QList<TDownloadPtr> saved = GetDownloadList();
        saved[1]->FPersistedDownFileInfo.Set({3221225472});
        saved[1]->fvOwnFilePath.Set(F.Home() + QStringLiteral("/Downloads/Kavrin/soubor 1.zip"));
        saved[1]->fvOwnFileLength.store(3221225472);
        // Inodes and devices use all 64 bits on some file systems.
        saved[1]->fvOwnFileIdentity.Set({0xfd01, 18446744073709551557ULL, 3221225000});
        saved[2]->fvDownloadAuto.store(true);
        saved[2]->fvDownloadAutoDafa.store(tWhenDownloadAutoFinishedAction::dafaMove);
        // The rows are in another order than the list: the file keeps the list's.
        TuDownloadViews::Model()->MoveRow(2, 0);
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());

        Reload();
        const QList<TDownloadPtr>& loaded = GetDownloadList();
        QCOMPARE(loaded.size(), 3);
        QCOMPARE(TuDownloadViews::Model()->rowCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(loaded[i]->fvURL.Get(), saved[i]->fvURL.Get());
            QCOMPARE(loaded[i]->fvAccount.Get(), saved[i]->fvAccount.Get());
            QCOMPARE(loaded[i]->fvFileName.Get(), saved[i]->fvFileName.Get());
            QCOMPARE(loaded[i]->fvStatus.load(), saved[i]->fvStatus.load());
            QCOMPARE(loaded[i]->fvDateAdded.Get(), saved[i]->fvDateAdded.Get());
            QCOMPARE(loaded[i]->fvTimeAdded.Get(), saved[i]->fvTimeAdded.Get());
            QCOMPARE(loaded[i]->fvExitDownloadProgress.load(), saved[i]->fvExitDownloadProgress.load());
            QCOMPARE(loaded[i]->fvDownloadAuto.load(), saved[i]->fvDownloadAuto.load());
            QCOMPARE(loaded[i]->fvDownloadAutoDafa.load(), saved[i]->fvDownloadAutoDafa.load());
            QCOMPARE(loaded[i]->FPersistedDownFileInfo.Get().filesize,
                     saved[i]->FPersistedDownFileInfo.Get().filesize);
            QCOMPARE(loaded[i]->fvOwnFilePath.Get(), saved[i]->fvOwnFilePath.Get());
            QCOMPARE(loaded[i]->fvOwnFileLength.load(), saved[i]->fvOwnFileLength.load());
            QVERIFY(loaded[i]->fvOwnFileIdentity.Get() == saved[i]->fvOwnFileIdentity.Get());
        }
        QCOMPARE(loaded[1]->FPersistedDownFileInfo.Get().filesize, qint64(3221225472));
        // The entry of the unknown account is written again at the next save.
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        Reload();
        QCOMPARE(GetDownloadList().size(), 3);
        QCOMPARE(GetDownloadList()[1]->fvAccount.Get(), QStringLiteral("ghost"));
    }

    void writesOneFixedDateFormat() {
        TDownloadListFixture::Add(TDownloadListFixture::Link(1));
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        TMemIniFile ini(ListFile());
        QCOMPARE(ini.ReadString("0", "dateadded", {}), QStringLiteral("2026-12-13"));
        QCOMPARE(ini.ReadString("0", "timeadded", {}), QStringLiteral("09:05:03"));
        QCOMPARE(ini.ReadString("0", "status", {}), QStringLiteral("0"));
        QCOMPARE(ini.ReadString("0", "exitdprogress", {}), QStringLiteral("edpInactive"));
        QCOMPARE(ini.ReadString("DFI0", "filesize", {}), QStringLiteral("0"));
    }

    // Reading stops at the first missing section number.
    void sectionsZeroOneAndThree() {
        WriteListFile(QStringLiteral("[0]\naddress=%1\naccount=alice\n[1]\naddress=%2\naccount=alice\n"
                                     "[3]\naddress=%3\naccount=alice\n")
                          .arg(TDownloadListFixture::Link(0), TDownloadListFixture::Link(1),
                               TDownloadListFixture::Link(3)));
        Reload();
        QCOMPARE(Links(), (QStringList{TDownloadListFixture::Link(0), TDownloadListFixture::Link(1)}));
    }

    // A damaged entry is passed over; those after it still load.
    void damagedEntriesAmongGoodOnes() {
        WriteListFile(QStringLiteral("[0]\naddress=%1\n"
                                     "[1]\naccount=alice\nstatus=1\n"
                                     "[2]\naddress=%2\nstatus=7\n"
                                     "[3]\naddress=%2\nstatus=full\n"
                                     "[4]\naddress=%3\nstatus=2\n[DFI4]\nfilesize=many\n")
                          .arg(TDownloadListFixture::Link(0), TDownloadListFixture::Link(2),
                               TDownloadListFixture::Link(4)));
        Reload();
        QCOMPARE(Links(), (QStringList{TDownloadListFixture::Link(0), TDownloadListFixture::Link(4)}));
        QCOMPARE(GetDownloadList()[1]->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(GetDownloadList()[1]->FPersistedDownFileInfo.Get().filesize, qint64(0));
    }

    void valueNames_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("isAuto");
        QTest::addColumn<int>("dafa");
        QTest::addColumn<int>("exit");
        QTest::newRow("auto, move") << "auto=1\nautodafa=dafaMove\nexitdprogress=edpQueuePointer" << true
                                    << int(tWhenDownloadAutoFinishedAction::dafaMove)
                                    << int(tExitDownloadProgress::edpQueuePointer);
        QTest::newRow("auto, no value name")
            << "auto=1\nautodafa=sometimes" << true << int(tWhenDownloadAutoFinishedAction::dafaDelete)
            << int(tExitDownloadProgress::edpInactive);
        QTest::newRow("auto, missing") << "auto=1" << true << int(tWhenDownloadAutoFinishedAction::dafaDelete)
                                       << int(tExitDownloadProgress::edpInactive);
        QTest::newRow("not auto keeps none")
            << "auto=0\nautodafa=dafaMove\nexitdprogress=edpActive" << false
            << int(tWhenDownloadAutoFinishedAction::dafaNone) << int(tExitDownloadProgress::edpActive);
        QTest::newRow("unknown exit state")
            << "exitdprogress=running" << false << int(tWhenDownloadAutoFinishedAction::dafaNone)
            << int(tExitDownloadProgress::edpInactive);
    }
    void valueNames() {
        QFETCH(QString, keys);
        QFETCH(bool, isAuto);
        QFETCH(int, dafa);
        QFETCH(int, exit);
        WriteListFile(QStringLiteral("[0]\naddress=%1\n%2\n").arg(TDownloadListFixture::Link(0), keys));
        Reload();
        QCOMPARE(GetDownloadList().size(), 1);
        QCOMPARE(GetDownloadList()[0]->fvDownloadAuto.load(), isAuto);
        QCOMPARE(int(GetDownloadList()[0]->fvDownloadAutoDafa.load()), dafa);
        QCOMPARE(int(GetDownloadList()[0]->fvExitDownloadProgress.load()), exit);
    }

    // Older files hold the user's short date and time formats.
    void datesInEveryForm_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QDate>("expectedDate");
        QTest::addColumn<QTime>("expectedTime");
        const QDate today(2027, 3, 4);
        const QTime now(5, 6, 7);
        QTest::newRow("fixed") << "2026-12-13"
                               << "09:05:03" << QDate(2026, 12, 13) << QTime(9, 5, 3);
        QTest::newRow("the original's") << "13.12.2026"
                                        << "9:05:03" << QDate(2026, 12, 13) << QTime(9, 5, 3);
        QTest::newRow("the original's, short") << "3.1.2026"
                                               << "14:30" << QDate(2026, 1, 3) << QTime(14, 30);
        QTest::newRow("unreadable") << "yesterday"
                                    << "noon" << today << now;
        QTest::newRow("missing") << ""
                                 << "" << today << now;
    }
    void datesInEveryForm() {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QDate, expectedDate);
        QFETCH(QTime, expectedTime);
        TuDownload::SetClock([] { return QDateTime(QDate(2027, 3, 4), QTime(5, 6, 7)); });
        WriteListFile(QStringLiteral("[0]\naddress=%1\ndateadded=%2\ntimeadded=%3\n")
                          .arg(TDownloadListFixture::Link(0), date, time));
        Reload();
        QCOMPARE(GetDownloadList().size(), 1);
        QCOMPARE(GetDownloadList()[0]->fvDateAdded.Get(), expectedDate);
        QCOMPARE(GetDownloadList()[0]->fvTimeAdded.Get(), expectedTime);
    }

    void emptyListEmptiesTheFile() {
        TDownloadListFixture::Add(TDownloadListFixture::Link(0));
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        TuDownloadViews::DOWNW_EraseDownload(GetDownloadList()[0]);
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        Reload();
        QVERIFY(GetDownloadList().isEmpty());
    }

    // A long list saves and reads whole (read here without starting a
    // file-information worker per entry).
    void longList() {
        for (int i = 0; i < 5000; ++i) {
            TDownloadListFixture::Add(TDownloadListFixture::Link(i), TDownloadStatus::dsPart);
        }
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        const QList<TDownloadPtr> read = TDownloadListFile::Read(TMemIniFile(ListFile()));
        QCOMPARE(read.size(), 5000);
        QCOMPARE(read.last()->fvURL.Get(), TDownloadListFixture::Link(4999));
        QCOMPARE(read.last()->fvStatus.load(), TDownloadStatus::dsPart);
    }

    // A save cut off by the file size limit (the process is killed while it
    // writes) leaves the old list whole.
    void interruptedSaveKeepsTheOldList() {
        for (int i = 0; i < 3; ++i) {
            TDownloadListFixture::Add(TDownloadListFixture::Link(i));
        }
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        const QByteArray before = Bytes(ListFile());
        QVERIFY(!before.isEmpty());

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KAVRIN_LIST_SAVE_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        // The save never succeeds under the limit: killed, or refused.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() == 3);
        QCOMPARE(Bytes(ListFile()), before);
        Reload();
        QCOMPARE(GetDownloadList().size(), 3);
    }
};

namespace {

// The child of interruptedSaveKeepsTheOldList: saves a list far larger than
// the file size it may write.
int SaveLargeListUnderLimit(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TSettings::Instance();
    for (int i = 0; i < 20000; ++i) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvURL.Set(TDownloadListFixture::Link(i));
        GetDownloadList().append(download);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit small{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &small);
    return TuDownloadViews::DOWNW_ListViewSave() ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("KAVRIN_LIST_SAVE_CHILD")) {
        return SaveLargeListUnderLimit(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestDownloadListFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DownloadListFile.moc"
