#include "DownloadListTestSupport.h"
#include "FileIdentityTestSupport.h"
#include "uDownload.ListFile.h"
#include "uFileSizeSignal.h"
#include "uIniFile.h"
#include "uListFile.Saver.h"
#include "uShared.LocalPath.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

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

    // Three entries, and the first durable write of a list held inside the
    // save until Release is set.
    struct THeldSave {
        std::promise<void> Release;
        std::shared_future<void> Released = Release.get_future().share();
        std::atomic<int> Replaces{0};
        THeldSave() {
            for (int i = 0; i < 3; ++i) {
                TDownloadListFixture::Add(TDownloadListFixture::Link(i));
            }
            TMemIniFile::SetBeforeReplaceHook([this] {
                if (++Replaces == 1) {
                    Released.wait();
                }
            });
        }
        ~THeldSave() { TMemIniFile::SetBeforeReplaceHook(nullptr); }
    };

    // The copies of "downloads.dat" kept aside, with their paths.
    static QStringList KeptCopies() {
        const QDir folder = QFileInfo(ListFile()).dir();
        QStringList copies;
        for (const QString& name : folder.entryList({QStringLiteral("downloads.dat.bad-*")}, QDir::Files)) {
            copies.append(folder.filePath(name));
        }
        return copies;
    }

    // The threads of this process.
    static QStringList Tasks() {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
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
        for (const QString& copy : KeptCopies()) {
            QFile::remove(copy);
        }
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
        saved[1]->fvOwnFileIdentity.Set({0xfd01, 18446744073709551557ULL, 3221225000, QByteArray(64, 'e')});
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

    // Every numbered section is read, in number order: a gap costs nothing.
    void sectionsZeroOneAndThree() {
        WriteListFile(QStringLiteral("[3]\naddress=%3\naccount=alice\n[0]\naddress=%1\naccount=alice\n"
                                     "[1]\naddress=%2\naccount=alice\n")
                          .arg(TDownloadListFixture::Link(0), TDownloadListFixture::Link(1),
                               TDownloadListFixture::Link(3)));
        Reload();
        QCOMPARE(Links(), (QStringList{TDownloadListFixture::Link(0), TDownloadListFixture::Link(1),
                                       TDownloadListFixture::Link(3)}));
    }

    // A damaged file: what can be read loads, a damaged line costs at most
    // its own entry, the file is kept aside as it was before the next save
    // replaces it, and the user is told once.
    void damagedFileKeptAside_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("loaded");
        QByteArray list;
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        for (int i = 0; i < 1000; ++i) {
            TDownloadListFixture::Add(TDownloadListFixture::Link(i));
        }
        TIniTextWriter writer;
        TDownloadListFile::Write(writer, GetDownloadList());
        list = writer.Bytes();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        QByteArray random(65536, '\0');
        QRandomGenerator generator(50);
        generator.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        QTest::newRow("random bytes") << random << 0;
        QByteArray bracket = list;
        bracket.replace("\r\n[500]\r\n", "\r\n[500\r\n");
        QTest::newRow("[500 in 1,000 entries") << bracket << 999;
        QByteArray nul = list;
        nul.replace("\r\n[700]\r\n", QByteArray("\r\n[7\0"
                                                "00]\r\n",
                                                10));
        QTest::newRow("NUL in a header") << nul << 999;
    }
    void damagedFileKeptAside() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, loaded);
        // The kept-aside state of an earlier test ends with a save.
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        QFile file(ListFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        // Messages of earlier tests are out of the way.
        QCoreApplication::sendPostedEvents();
        QSignalSpy told(GetSettings()->Persistence()->Notifier(),
                        &TSettingsPersistenceNotifier::FileKeptAside);

        // Start, then the next save (a run's end, or closing).
        Reload();
        QCOMPARE(GetDownloadList().size(), loaded);
        const QList<TDownloadPtr> before = GetDownloadList();
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        Reload();
        QCOMPARE(GetDownloadList().size(), loaded);
        for (int i = 0; i < loaded; ++i) {
            QCOMPARE(GetDownloadList()[i]->fvURL.Get(), before[i]->fvURL.Get());
        }
        const QStringList kept = KeptCopies();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(Bytes(kept.first()), bytes);
        QTRY_COMPARE(told.count(), 1);
        QCOMPARE(told.at(0).at(0).toString(), ListFile());
        QCOMPARE(told.at(0).at(1).toString(), kept.first());
        // The saved file reads whole: no further copy, no further message.
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        Reload();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(KeptCopies(), kept);
        QCOMPARE(told.count(), 1);
        QVERIFY(QFile::remove(kept.first()));
    }

    // A savepath of bytes that are not UTF-8 comes back byte for byte.
    void savePathBytesRoundTrip() {
        const QByteArray path = "/home/u/Sta\xBE"
                                "en\xE9 \xFF.bin";
        const QByteArray bytes = "\xEF\xBB\xBF[0]\r\naddress=" + TDownloadListFixture::Link(0).toUtf8() +
                                 "\r\nstatus=1\r\nsavepath=" + path + "\r\nfilelength=100\r\n";
        QFile file(ListFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        Reload();
        QCOMPARE(GetDownloadList().size(), 1);
        QCOMPARE(s_LocalPathBytes(GetDownloadList()[0]->fvOwnFilePath.Get()), path);
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        QVERIFY(Bytes(ListFile()).contains("\r\nsavepath=" + path + "\r\n"));
        QVERIFY(KeptCopies().isEmpty());
        Reload();
        QCOMPARE(s_LocalPathBytes(GetDownloadList()[0]->fvOwnFilePath.Get()), path);
    }

    // Saves asked for while one is written on the worker become one more
    // save after it; every ticket is durable once a save after it is on disk.
    void savesOnTheWorkerAreCoalesced() {
        THeldSave held;
        const quint64 first = TuDownloadViews::DOWNW_RequestListSave();
        QTRY_COMPARE(held.Replaces.load(), 1);
        TDownloadListFixture::Add(TDownloadListFixture::Link(3));
        const quint64 second = TuDownloadViews::DOWNW_RequestListSave();
        TDownloadListFixture::Add(TDownloadListFixture::Link(4));
        const quint64 last = TuDownloadViews::DOWNW_RequestListSave();
        QVERIFY(first < second && second < last);
        QVERIFY(TuDownloadViews::ListSaver().DurableTicket() < first);
        // A run waits on its own thread for its ticket.
        bool durable = false;
        std::thread waiter(
            [&] { durable = TuDownloadViews::ListSaver().WaitDurable(last, [] { return false; }); });
        held.Release.set_value();
        QTRY_VERIFY(TuDownloadViews::ListSaver().DurableTicket() >= last);
        waiter.join();
        QVERIFY(durable);
        QCOMPARE(held.Replaces.load(), 2);
        QCOMPARE(TDownloadListFile::Read(FileBytes(ListFile())).size(), 5);
    }

    // Saves of two lists, asked for together and again after every change,
    // are all written by one worker: no thread is made per save, and the
    // window's thread writes none of them.
    void savesShareOneWorker() {
        const QStringList before = Tasks();
        std::mutex seenMutex;
        QSet<pid_t> writers;
        int mostThreads = 0;
        TMemIniFile::SetBeforeReplaceHook([&] {
            const std::lock_guard lock(seenMutex);
            writers.insert(::gettid());
            mostThreads = std::max(mostThreads, static_cast<int>(Tasks().size()));
        });
        std::atomic<int> round{0};
        TListFileSaver other(QStringLiteral("Test list"), TSettingsPersistence::TFile::UpURLs, [&round] {
            return [text = QByteArray("[0]\r\nround=") +
                           QByteArray::number(round.load())](const auto& write) { write(text); };
        });
        for (int i = 0; i < 10; ++i) {
            ++round;
            TDownloadListFixture::Add(TDownloadListFixture::Link(i));
            const quint64 downloads = TuDownloadViews::DOWNW_RequestListSave();
            const quint64 others = other.RequestSave();
            QTRY_VERIFY(TuDownloadViews::ListSaver().DurableTicket() >= downloads &&
                        other.DurableTicket() >= others);
        }
        TMemIniFile::SetBeforeReplaceHook(nullptr);
        const std::lock_guard lock(seenMutex);
        QCOMPARE(writers.size(), 1);
        QVERIFY(!writers.contains(::gettid()));
        QVERIFY2(
            mostThreads <= before.size() + 1,
            qPrintable(
                QStringLiteral("%1 threads while saving, %2 before").arg(mostThreads).arg(before.size())));
        QCOMPARE(TDownloadListFile::Read(FileBytes(ListFile())).size(), 10);
    }

    // A save of a list that did not change since it was last written leaves
    // the file as it is: no new file, no sync.
    void unchangedListIsNotWrittenAgain() {
        TDownloadListFixture::Add(TDownloadListFixture::Link(0));
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        const QByteArray written = FileIdentity(ListFile());
        QVERIFY(!written.isEmpty());
        const quint64 ticket = TuDownloadViews::DOWNW_RequestListSave();
        QTRY_VERIFY(TuDownloadViews::ListSaver().DurableTicket() >= ticket);
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        QCOMPARE(FileIdentity(ListFile()), written);
        // A change is written.
        GetDownloadList().first()->fvStatus.store(TDownloadStatus::dsPart);
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        QVERIFY(FileIdentity(ListFile()) != written);
        // So is the list when its file went away meanwhile.
        QVERIFY(QFile::remove(ListFile()));
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        QCOMPARE(TDownloadListFile::Read(FileBytes(ListFile())).size(), 1);
    }

    // Closing waits for the save under way, then saves what is current.
    void closingSaveWaitsForTheWorker() {
        THeldSave held;
        TuDownloadViews::DOWNW_RequestListSave();
        QTRY_COMPARE(held.Replaces.load(), 1);
        TDownloadListFixture::Add(TDownloadListFixture::Link(3));
        std::thread releaser([&] { held.Release.set_value(); });
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        releaser.join();
        QCOMPARE(held.Replaces.load(), 2);
        QCOMPARE(TDownloadListFile::Read(FileBytes(ListFile())).size(), 4);
        // Nothing is left to save after it.
        QCoreApplication::processEvents();
        QVERIFY(!TuDownloadViews::ListSaver().Busy());
        QCOMPARE(held.Replaces.load(), 2);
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
        // Written in pieces, the file is the whole text byte for byte.
        TIniTextWriter whole;
        TDownloadListFile::Write(whole, GetDownloadList());
        QVERIFY(whole.Bytes().size() > 4 * TIniTextWriter::cPieceSize);
        QCOMPARE(FileBytes(ListFile()), whole.Bytes());
        const QList<TDownloadPtr> read = TDownloadListFile::Read(FileBytes(ListFile()));
        QCOMPARE(read.size(), 5000);
        QCOMPARE(read.last()->fvURL.Get(), TDownloadListFixture::Link(4999));
        QCOMPARE(read.last()->fvStatus.load(), TDownloadStatus::dsPart);
    }

    // A save that fails once a piece of the new text is written is not
    // saved, and leaves the old list and nothing beside it.
    void failedSaveInPiecesKeepsTheOldList_data() {
        QTest::addColumn<bool>("serialiserRaises");
        QTest::newRow("serialiser raises") << true;
        QTest::newRow("file too large") << false;
    }
    void failedSaveInPiecesKeepsTheOldList() {
        QFETCH(bool, serialiserRaises);
        TDownloadListFixture::Add(TDownloadListFixture::Link(0));
        QVERIFY(TuDownloadViews::DOWNW_ListViewSave());
        const QByteArray before = Bytes(ListFile());
        const QDir folder = QFileInfo(ListFile()).dir();
        const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        TListFileSaver saver(QStringLiteral("Test list"), TSettingsPersistence::TFile::DownURLs, [=] {
            return [=](const auto& write) {
                const QByteArray piece(TIniTextWriter::cPieceSize, 'x');
                for (int i = 0; i < 8; ++i) {
                    write(piece);
                    if (serialiserRaises) {
                        throw std::runtime_error("cut off");
                    }
                }
            };
        });
        // As the program runs: a write beyond the limit fails, no signal.
        IgnoreFileSizeSignal();
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit small{2 * TIniTextWriter::cPieceSize, limit.rlim_max};
        if (!serialiserRaises) {
            setrlimit(RLIMIT_FSIZE, &small);
        }
        const bool saved = saver.SaveNow();
        setrlimit(RLIMIT_FSIZE, &limit);
        QVERIFY(!saved);
        QCOMPARE(saver.DurableTicket(), quint64(0));
        QCOMPARE(Bytes(ListFile()), before);
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), names);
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
