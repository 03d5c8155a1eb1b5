#include "DownloadListTestSupport.h"
#include "TestOpener.h"
#include "uDownload.ListRead.h"
#include "uListFile.Saver.h"
#include "uShared.Format.h"
#include "uShared.LocalPath.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The rows of the download list as the download page shows them: cell
// texts, what the view hears of a refresh, sorting, removing rows, the check
// of local files and what clicks do.
class TestDownloadListModel : public QObject {
    Q_OBJECT

    TDownloadListFixture F;

    static TDownloadListModel* Model() { return TuDownloadViews::Model(); }

    // The rows named in the dataChanged signals of the spy.
    static QList<int> ChangedRows(const QSignalSpy& spy) {
        QList<int> rows;
        for (const QList<QVariant>& signal : spy) {
            const auto first = signal[0].value<QModelIndex>();
            const auto last = signal[1].value<QModelIndex>();
            if (first.row() != last.row()) {
                return {-1};
            }
            rows.append(first.row());
        }
        return rows;
    }

    QString LocalFile(const QString& name, int size) {
        const QString path = F.Home() + QLatin1Char('/') + name;
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'x')) == size ? path
                                                                                            : QString();
    }

    // Written once the saves of the test before have ended.
    static void WriteListFile(const QString& aText) {
        QTRY_VERIFY(!TuDownloadViews::ListSaver().Busy());
        TMemIniFile list(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat")));
        list.SetText(aText);
        list.UpdateFile(true);
    }

    // A file at a path of bytes that need not be UTF-8.
    static bool WriteFileBytes(const QByteArray& aPath, const QByteArray& aContent) {
        const int fd = ::open(aPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        const bool written = ::write(fd, aContent.constData(), size_t(aContent.size())) == aContent.size();
        return ::close(fd) == 0 && written;
    }

    // The list saved as the program saves it, once the saves before ended.
    static bool SaveList() {
        return QTest::qWaitFor([] { return !TuDownloadViews::ListSaver().Busy(); }) &&
               TuDownloadViews::DOWNW_ListViewSave();
    }
    // The program started again: the list read (ahead of the window, or by
    // it) and its entries' files looked at.
    void ReadAtStart(bool aReadAhead) {
        F.Reset();
        if (aReadAhead) {
            TDownloadListReadAhead::Start();
        }
        TuDownloadViews::DOWNW_ListViewLoad();
        TuDownloadViews::DOWNW_FindExistingFiles();
    }

    static QByteArray ListFileBytes() {
        QFile list(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat")));
        return list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray();
    }

    static QStringList FileNamesInRowOrder() {
        QStringList names;
        for (int row = 0; row < Model()->rowCount(); ++row) {
            names.append(Model()->Download(row)->fvFileName.Get());
        }
        return names;
    }

private slots:
    void initTestCase() { QVERIFY(F.Start({{"alice", 5}})); }
    void init() { F.Reset(); }
    void cleanupTestCase() { F.Stop(); }

    void modelIsConsistent() {
        QAbstractItemModelTester tester(Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 0; i < 5; ++i) {
            TDownloadListFixture::Add(TDownloadListFixture::Link(i))->fvFileName.Set(QString::number(i));
        }
        Model()->MoveRow(0, 4);
        Model()->MoveRow(3, 1);
        GetSettings()->SetDownViewSort({TDownloadListModel::colFileName, QStringLiteral("UP")});
        TuDownloadViews::DOWNW_DownViewSort();
        QCOMPARE(FileNamesInRowOrder(), (QStringList{"0", "1", "2", "3", "4"}));
        TuDownloadViews::DOWNW_EraseDownload(Model()->Download(2));
        QCOMPARE(Model()->rowCount(), 4);
        QCOMPARE(GetDownloadList().size(), 4);
    }

    void columns() {
        QCOMPARE(Model()->columnCount(), 12);
        const int titles[] = {119, 121, 233, 120, 122, 123, 124, 125, 126, 127, 128, 129};
        for (int column = 0; column < 12; ++column) {
            QCOMPARE(Model()->headerData(column, Qt::Horizontal).toString(), s_LangText(titles[column]));
            QCOMPARE(Model()->headerData(column, Qt::Horizontal).toString() == QLatin1String("<?>"), false);
        }
        const TDownloadPtr download = TDownloadListFixture::Add(
            QStringLiteral("https://127.0.0.1:1/file/id1/a<b>\"c.zip?x=1&y=2"), TDownloadStatus::dsPart);
        download->fvFileName.Set(QStringLiteral("a<b>.zip"));
        download->fvTotalTransferred.store(1500000);
        download->fvTotalSaved.store(1000000);
        download->fvSpeed.store(250000);
        download->fvTimeRemaining.store(3725);
        download->fvBufferSize.store(2000000);
        download->fvBufferProgress.store(12.5);
        download->fvRealProgress.store(42.5);
        download->fvDownloadRunning.store(true);
        TuDownloadViews::DOWNW_WriteDownloadProgress(download);

        const auto cell = [](int column) { return Model()->CellText(0, column); };
        QCOMPARE(cell(TDownloadListModel::colStatus), QStringLiteral("-"));
        // The link's text is escaped: it is shown as rich text.
        const QString link = cell(TDownloadListModel::colLink);
        QVERIFY2(link.startsWith(QStringLiteral(
                     "<a href=\"https://127.0.0.1:1/file/id1/a&lt;b&gt;&quot;c.zip?x=1&amp;y=2\">")),
                 qPrintable(link));
        QVERIFY2(link.endsWith(QStringLiteral("</a> (https://127.0.0.1:1/file/id1/)")), qPrintable(link));
        QVERIFY(!link.contains(QStringLiteral("<b>")) && !link.contains(QStringLiteral("\"c")));
        QCOMPARE(cell(TDownloadListModel::colAccount), download->fnAccountDisplayValue(true));
        QCOMPARE(cell(TDownloadListModel::colFileName), QStringLiteral("a<b>.zip"));
        QCOMPARE(cell(TDownloadListModel::colAdded), QStringLiteral("13.12.2026 09:05"));
        QCOMPARE(cell(TDownloadListModel::colSize), download->fnFileSizeDisplayValue());
        QCOMPARE(cell(TDownloadListModel::colTransferred), s_FormatSize(1500000, 1000));
        QCOMPARE(cell(TDownloadListModel::colSaved), s_FormatSize(1000000, 1000));
        QCOMPARE(cell(TDownloadListModel::colSpeed), s_FormatSize(250000, 1000) + "/s");
        QCOMPARE(cell(TDownloadListModel::colTimeLeft), QStringLiteral("1:02:05"));
        QCOMPARE(cell(TDownloadListModel::colSegment),
                 QStringLiteral("12.5% [") + s_FormatSize(2000000, 1000) + "]");
        // 42.5 rounds half to even.
        QCOMPARE(download->fvDisplayProgress.load(), 42);
        QCOMPARE(cell(TDownloadListModel::colProgress), QStringLiteral("42%"));
        QCOMPARE(Model()->data(Model()->index(0, TDownloadListModel::colProgress),
                               TDownloadListModel::ProgressRole),
                 QVariant(42));
        QCOMPARE(Model()->data(Model()->index(0, TDownloadListModel::colStatus),
                               TDownloadListModel::IconIndexRole),
                 QVariant(download->p_GetProgressIconIndex()));
        QCOMPARE(
            Model()->data(Model()->index(0, TDownloadListModel::colSize), Qt::TextAlignmentRole).toInt() &
                Qt::AlignRight,
            Qt::AlignRight);

        // Nothing transferred, no speed and no time left show as empty cells.
        download->fvTotalTransferred.store(0);
        download->fvSpeed.store(0);
        download->fvTimeRemaining.store(0);
        TuDownloadViews::DOWNW_WriteDownloadProgress(download);
        QVERIFY(cell(TDownloadListModel::colTransferred).isEmpty());
        QVERIFY(cell(TDownloadListModel::colSpeed).isEmpty());
        QVERIFY(cell(TDownloadListModel::colTimeLeft).isEmpty());
    }

    void linkCellOfANonHttpLinkIsEmpty() {
        TDownloadListFixture::Add(QStringLiteral("ftp://kavrin.cz/file/x/"));
        QVERIFY(Model()->CellText(0, TDownloadListModel::colLink).isEmpty());
    }

    // At 0 % no progress is drawn.
    void progressAtZero() {
        const TDownloadPtr download = TDownloadListFixture::Add(TDownloadListFixture::Link(0));
        download->fvRealProgress.store(43.5);
        TuDownloadViews::DOWNW_WriteDownloadProgress(download);
        QCOMPARE(Model()->CellText(0, TDownloadListModel::colProgress), QStringLiteral("44%"));
        download->fvRealProgress.store(0);
        TuDownloadViews::DOWNW_WriteDownloadProgress(download);
        QCOMPARE(download->fvDisplayProgress.load(), -1);
        QVERIFY(Model()->CellText(0, TDownloadListModel::colProgress).isEmpty());
        QCOMPARE(Model()->Progress(0), -1);
    }

    // The periodic refresh tells the view only of rows whose texts changed.
    void refreshSignalsChangedRowsOnly() {
        QList<TDownloadPtr> rows;
        for (int i = 0; i < 4; ++i) {
            rows.append(TDownloadListFixture::Add(TDownloadListFixture::Link(i), TDownloadStatus::dsPart));
            rows.last()->fvDownloadRunning.store(i != 3);
            rows.last()->fvFileLength.store(1000000);
        }
        TuDownloadViews::DOWNW_WriteDownURLViewProgress();
        QSignalSpy spy(Model(), &QAbstractItemModel::dataChanged);
        TuDownloadViews::DOWNW_WriteDownURLViewProgress();
        QCOMPARE(spy.size(), 0);

        rows[1]->fvTotalTransferred.store(500000);
        rows[3]->fvTotalTransferred.store(500000); // not running: not refreshed
        TuDownloadViews::DOWNW_WriteDownURLViewProgress();
        QVERIFY(!spy.isEmpty());
        for (const int row : ChangedRows(spy)) {
            QCOMPARE(row, 1);
        }
        QCOMPARE(Model()->CellText(1, TDownloadListModel::colProgress), QStringLiteral("50%"));
        spy.clear();
        TuDownloadViews::DOWNW_WriteDownURLViewProgress();
        QCOMPARE(spy.size(), 0);
    }

    // A tick of the download timer on a list sorted by progress: the view
    // hears only of the cells whose texts changed, the rows are sorted again
    // only when a sort key changed, and the headers only when the sort did.
    void tickTellsChangedCellsAndSortsOnChangedKeys() {
        GetSettings()->SetDownViewSort({TDownloadListModel::colProgress, QStringLiteral("DOWN")});
        QList<TDownloadPtr> rows;
        for (int i = 0; i < 4; ++i) {
            rows.append(TDownloadListFixture::Add(TDownloadListFixture::Link(i), TDownloadStatus::dsPart));
            rows.last()->fvFileName.Set(QString::number(i));
            rows.last()->fvFileLength.store(1000000);
            rows.last()->fvTotalTransferred.store(100000 * (4 - i));
            rows.last()->fvDownloadRunning.store(true);
        }
        // What the main window's timer does on the download page.
        const auto tick = [] {
            TuDownloadViews::DOWNW_DownViewSort();
            TuDownloadViews::DOWNW_WriteDownURLViewProgress();
        };
        const auto texts = [](int row) {
            QStringList cells;
            for (int column = 0; column < TDownloadListModel::ColumnCount; ++column) {
                cells.append(Model()->CellText(row, column));
            }
            return cells;
        };
        tick();
        tick();
        QCOMPARE(FileNamesInRowOrder(), (QStringList{"0", "1", "2", "3"}));
        QSignalSpy cells(Model(), &QAbstractItemModel::dataChanged);
        QSignalSpy layout(Model(), &QAbstractItemModel::layoutChanged);
        QSignalSpy headers(Model(), &QAbstractItemModel::headerDataChanged);
        tick();
        QCOMPARE(cells.size(), 0);
        QCOMPARE(layout.size(), 0);
        QCOMPARE(headers.size(), 0);

        // Row 2 gains bytes and keeps its place.
        const QStringList before = texts(2);
        rows[2]->fvTotalTransferred.store(250000);
        tick();
        const QStringList after = texts(2);
        QSet<int> changed;
        for (int column = 0; column < TDownloadListModel::ColumnCount; ++column) {
            if (before[column] != after[column]) {
                changed.insert(column);
            }
        }
        QVERIFY(changed.contains(TDownloadListModel::colTransferred));
        QVERIFY(changed.contains(TDownloadListModel::colProgress));
        QSet<int> told;
        for (const QList<QVariant>& signal : cells) {
            const auto first = signal[0].value<QModelIndex>();
            const auto last = signal[1].value<QModelIndex>();
            QCOMPARE(first.row(), 2);
            QCOMPARE(last.row(), 2);
            for (int column = first.column(); column <= last.column(); ++column) {
                QVERIFY2(!told.contains(column), qPrintable(QStringLiteral("column %1 twice").arg(column)));
                told.insert(column);
            }
        }
        QCOMPARE(told, changed);
        tick();
        QCOMPARE(layout.size(), 0);

        // Row 3 overtakes the others: the tick after its figures were
        // written moves it to the top, once.
        rows[3]->fvTotalTransferred.store(900000);
        tick();
        tick();
        QCOMPARE(layout.size(), 1);
        QCOMPARE(FileNamesInRowOrder(), (QStringList{"3", "0", "1", "2"}));
        tick();
        QCOMPARE(layout.size(), 1);
        QCOMPARE(headers.size(), 0);
        // The user sorts by another column: the headers show it.
        GetSettings()->SetDownViewSort({TDownloadListModel::colFileName, QStringLiteral("UP")});
        tick();
        QCOMPARE(headers.size(), 1);
        QCOMPARE(FileNamesInRowOrder(), (QStringList{"0", "1", "2", "3"}));
    }

    void sortByStatusRank_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("DOWN") << "DOWN" << QStringList{"full", "part", "paused", "running", "queue", "new"};
        QTest::newRow("UP") << "UP" << QStringList{"new", "queue", "running", "paused", "part", "full"};
    }
    void sortByStatusRank() {
        QFETCH(QString, kind);
        QFETCH(QStringList, order);
        const auto add = [](const QString& name, TDownloadStatus status) {
            const TDownloadPtr download = TDownloadListFixture::Add(TDownloadListFixture::Link(0), status);
            download->fvFileName.Set(name);
            return download;
        };
        add("new", TDownloadStatus::dsNew);
        add("running", TDownloadStatus::dsFull)->fvDownloadRunning.store(true);
        add("full", TDownloadStatus::dsFull);
        const TDownloadPtr queue = add("queue", TDownloadStatus::dsPart);
        queue->fvDownloadRunning.store(true);
        SetDownloadQueuePointer(queue);
        add("part", TDownloadStatus::dsPart);
        add("paused", TDownloadStatus::dsNew)->fvPaused.store(true);
        const QPersistentModelIndex queueCell = Model()->index(3, TDownloadListModel::colStatus);
        GetSettings()->SetDownViewSort({TDownloadListModel::colStatus, kind});
        TuDownloadViews::DOWNW_DownViewSort();
        QCOMPARE(FileNamesInRowOrder(), order);
        QCOMPARE(Model()->Download(queueCell.row()), queue);
        // The header shows the sort arrow on the sort column only.
        QCOMPARE(Model()->headerData(0, Qt::Horizontal, TDownloadListModel::HeaderImageRole).toInt(),
                 kind == QLatin1String("DOWN") ? 9 : 10);
        QCOMPARE(Model()->headerData(1, Qt::Horizontal, TDownloadListModel::HeaderImageRole).toInt(), -1);
    }

    void sortByNamesAndDates() {
        const char* names[] = {"beta", "alpha", "gamma"};
        for (int i = 0; i < 3; ++i) {
            const TDownloadPtr download = TDownloadListFixture::Add(TDownloadListFixture::Link(i));
            download->fvFileName.Set(QString::fromLatin1(names[i]));
            download->fvDateAdded.Set(QDate(2026, 1, 1 + i));
        }
        GetSettings()->SetDownViewSort({TDownloadListModel::colFileName, QStringLiteral("DOWN")});
        TuDownloadViews::DOWNW_DownViewSort();
        QCOMPARE(FileNamesInRowOrder(), (QStringList{"gamma", "beta", "alpha"}));
        GetSettings()->SetDownViewSort({TDownloadListModel::colAdded, QStringLiteral("UP")});
        TuDownloadViews::DOWNW_DownViewSort();
        QCOMPARE(FileNamesInRowOrder(), (QStringList{"beta", "alpha", "gamma"}));
        // Sort column -1: the user's order stays, and no arrow shows.
        TuDownloadViews::DOWNW_ShowDownSortIcons(true);
        QCOMPARE(GetSettings()->DownViewSort().Column, -1);
        QCOMPARE(Model()
                     ->headerData(TDownloadListModel::colAdded, Qt::Horizontal,
                                  TDownloadListModel::HeaderImageRole)
                     .toInt(),
                 -1);
        Model()->MoveRow(0, 2);
        TuDownloadViews::DOWNW_DownViewSort();
        QCOMPARE(FileNamesInRowOrder(), (QStringList{"alpha", "gamma", "beta"}));
    }

    void sortByTimeLeft() {
        const qint64 seconds[] = {59, 0, 90000};
        for (int i = 0; i < 3; ++i) {
            const TDownloadPtr download = TDownloadListFixture::Add(TDownloadListFixture::Link(i));
            download->fvFileName.Set(QString::number(seconds[i]));
            download->fvTimeRemaining.store(seconds[i]);
            TuDownloadViews::DOWNW_WriteDownloadProgress(download);
        }
        GetSettings()->SetDownViewSort({TDownloadListModel::colTimeLeft, QStringLiteral("DOWN")});
        TuDownloadViews::DOWNW_DownViewSort();
        QCOMPARE(FileNamesInRowOrder(), (QStringList{"90000", "59", "0"}));
    }

    // Removing the selected rows: running ones stay; the user is asked first.
    void eraseSelected() {
        const TDownloadPtr running = TDownloadListFixture::Add(TDownloadListFixture::Link(0));
        running->fvDownloadRunning.store(true);
        const TDownloadPtr idle = TDownloadListFixture::Add(TDownloadListFixture::Link(1));
        TDownloadListFixture::Add(TDownloadListFixture::Link(2));

        TuDownloadViews::DOWNW_EraseSelected({0});
        QCOMPARE(F.Messages, QStringList{s_LangText(47)});
        QCOMPARE(Model()->rowCount(), 3);

        F.Answer = false;
        TuDownloadViews::DOWNW_EraseSelected({0, 1});
        QCOMPARE(F.Questions, QStringList{s_LangText(46)});
        QCOMPARE(Model()->rowCount(), 3);

        F.Answer = true;
        int cleared = 0;
        DownloadHooks().ClearSelectionViews = [&] { ++cleared; };
        TuDownloadViews::DOWNW_EraseSelected({1, 0});
        QCOMPARE(Model()->rowCount(), 2);
        QVERIFY(!GetDownloadList().contains(idle));
        QVERIFY(GetDownloadList().contains(running));
        QCOMPARE(cleared, 1);

        GetSettings()->SetConfirmFileRemove(false);
        F.Questions.clear();
        TuDownloadViews::DOWNW_EraseSelected({1});
        GetSettings()->SetConfirmFileRemove(true);
        QVERIFY(F.Questions.isEmpty());
        QCOMPARE(Model()->rowCount(), 1);
    }

    // A long list is loaded without looking at each entry's file: a row's
    // status image shows the file as it is when the row is first drawn.
    void statusImageOfALoadedRowFollowsTheFileWhenDrawn() {
        const QString name = QStringLiteral("arrived-later.zip");
        TMemIniFile list(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat")));
        list.SetText(QStringLiteral("[0]\r\naddress=%1\r\nfilename=%2\r\nstatus=2\r\n")
                         .arg(TDownloadListFixture::Link(0), name));
        list.UpdateFile(true);
        TuDownloadViews::DOWNW_ListViewLoad();
        QCOMPARE(Model()->rowCount(), 1);
        QString folder = GetSettings()->Folders()->DefaultSaveDir();
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QModelIndex status = Model()->index(0, TDownloadListModel::colStatus);
        const int full = Model()->Download(0)->p_GetProgressIconIndex();
        QCOMPARE(Model()->data(status, TDownloadListModel::IconIndexRole), QVariant(full));
        // Once drawn, the file's checks of the list keep it up to date.
        QVERIFY(file.remove());
        Model()->RefreshIcon(0);
        QVERIFY(Model()->data(status, TDownloadListModel::IconIndexRole) != QVariant(full));
    }

    // At start-up a missing local file makes a download new again and the
    // list file is saved; an existing one gives the saved bytes.
    void findExistingFiles() {
        const QString present = LocalFile(QStringLiteral("present.zip"), 123);
        QVERIFY(!present.isEmpty());
        const TDownloadPtr part =
            TDownloadListFixture::Add(TDownloadListFixture::Link(0), TDownloadStatus::dsPart);
        part->fvSavePath.Set(present);
        const TDownloadPtr gone =
            TDownloadListFixture::Add(TDownloadListFixture::Link(1), TDownloadStatus::dsFull);
        gone->fvSavePath.Set(F.Home() + QStringLiteral("/gone.zip"));
        gone->fvTotalSaved.store(999);
        TuDownloadViews::DOWNW_FindExistingFiles();
        QCOMPARE(part->fvStatus.load(), TDownloadStatus::dsPart);
        QCOMPARE(part->fvTotalSaved.load(), qint64(123));
        QCOMPARE(Model()->CellText(0, TDownloadListModel::colSaved), s_FormatSize(123, 1000));
        QCOMPARE(gone->fvStatus.load(), TDownloadStatus::dsNew);
        QCOMPARE(gone->fvTotalSaved.load(), qint64(0));
        // Saved on the list saver's worker.
        const QString list = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"));
        QTRY_COMPARE(TMemIniFile(list).ReadString("1", "status", {}), QStringLiteral("0"));
        TMemIniFile saved(list);
        QCOMPARE(saved.ReadString("0", "status", {}), QStringLiteral("1"));
    }

    // The list read ahead while the window is made gives the same rows and
    // the same check of the local files as the list read by the window; a
    // download added after the read gets its file looked at all the same.
    void listReadAheadIsTheListReadByTheWindow_data() {
        QTest::addColumn<bool>("readAhead");
        QTest::newRow("read by the window") << false;
        QTest::newRow("read ahead") << true;
    }
    void listReadAheadIsTheListReadByTheWindow() {
        QFETCH(bool, readAhead);
        const QString folder = GetSettings()->Folders()->DefaultSaveDir();
        QVERIFY(QDir().mkpath(folder));
        QFile present(folder + QStringLiteral("/present.zip"));
        QVERIFY(present.open(QIODevice::WriteOnly) && present.write(QByteArray(123, 'x')) == 123);
        present.close();
        WriteListFile(QStringLiteral("[0]\r\naddress=%1\r\nfilename=present.zip\r\nstatus=1\r\n"
                                     "[1]\r\naddress=%2\r\nfilename=gone.zip\r\nstatus=2\r\n"
                                     "[2]\r\naddress=%3\r\nfilename=new.zip\r\nstatus=0\r\n")
                          .arg(TDownloadListFixture::Link(0), TDownloadListFixture::Link(1),
                               TDownloadListFixture::Link(2)));
        if (readAhead) {
            TDownloadListReadAhead::Start();
        }
        TuDownloadViews::DOWNW_ListViewLoad();
        const QString added = LocalFile(QStringLiteral("added.zip"), 45);
        TDownloadListFixture::Add(TDownloadListFixture::Link(3), TDownloadStatus::dsPart)
            ->fvSavePath.Set(added);
        TuDownloadViews::DOWNW_FindExistingFiles();

        QCOMPARE(FileNamesInRowOrder(), (QStringList{"present.zip", "gone.zip", "new.zip", QString()}));
        QCOMPARE(GetDownloadList().size(), 4);
        const QList<TDownloadStatus> statuses = {TDownloadStatus::dsPart, TDownloadStatus::dsNew,
                                                 TDownloadStatus::dsNew, TDownloadStatus::dsPart};
        const QList<qint64> saved = {123, 0, 0, 45};
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(Model()->Download(row)->fvStatus.load(), statuses[row]);
            QCOMPARE(Model()->Download(row)->fvTotalSaved.load(), saved[row]);
            QCOMPARE(Model()->CellText(row, TDownloadListModel::colSaved),
                     saved[row] ? s_FormatSize(saved[row], 1000) : QString());
        }
        QCOMPARE(Model()->CellText(0, TDownloadListModel::colFileName), QStringLiteral("present.zip"));
    }

    // A download saved under bytes that are not UTF-8 (its name, or the save
    // folder a run wrote into) is listed by those bytes; loaded again, read
    // ahead or not, it stays partly downloaded with its file's real size, and
    // a double click opens that very file.
    void fileNamedInBytesThatAreNotUtf8_data() {
        QTest::addColumn<QByteArray>("subfolder");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("readAhead");
        for (const bool readAhead : {false, true}) {
            const char* how = readAhead ? "read ahead" : "read by the window";
            QTest::addRow("name caf\\xE9.bin, %s", how)
                << QByteArray() << QByteArray("caf\xE9.bin") << readAhead;
            QTest::addRow("folder caf\\xE9, %s", how)
                << QByteArray("caf\xE9") << QByteArray("v.zip") << readAhead;
        }
    }
    void fileNamedInBytesThatAreNotUtf8() {
        QFETCH(QByteArray, subfolder);
        QFETCH(QByteArray, name);
        QFETCH(bool, readAhead);
        const QString defaultFolder = GetSettings()->Folders()->DefaultSaveDir();
        const auto restoreFolder =
            qScopeGuard([&] { GetSettings()->Folders()->SetDefaultSaveDir(defaultFolder); });
        QVERIFY(QDir().mkpath(defaultFolder));
        QByteArray folder = s_LocalPathBytes(defaultFolder);
        if (!subfolder.isEmpty()) {
            folder += '/' + subfolder;
            QVERIFY(::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST);
        }
        GetSettings()->Folders()->SetDefaultSaveDir(s_LocalPathFromBytes(folder));
        const QByteArray path = folder + '/' + name;
        QVERIFY(WriteFileBytes(path, QByteArray(37, 'x')));
        // Qt's file classes cannot remove these names: the test home would stay.
        const auto removeFile = qScopeGuard([&] {
            ::unlink(path.constData());
            ::rmdir(folder.constData());
        });

        // The entry as the list keeps a run that stopped after 37 of 100 bytes.
        const TDownloadPtr stopped =
            TDownloadListFixture::Add(TDownloadListFixture::Link(0), TDownloadStatus::dsPart);
        stopped->fvFileName.Set(s_LocalPathFromBytes(name));
        stopped->fvOwnFilePath.Set(s_LocalPathFromBytes(path));
        stopped->fvOwnFileLength.store(100);
        QVERIFY(SaveList());
        QVERIFY(ListFileBytes().contains("\r\nsavepath=" + path + "\r\n"));
        ReadAtStart(readAhead);
        QCOMPARE(Model()->rowCount(), 1);
        const TDownloadPtr loaded = Model()->Download(0);
        QCOMPARE(s_LocalPathBytes(loaded->ExpectedFileLocation()), path);
        QCOMPARE(loaded->fvStatus.load(), TDownloadStatus::dsPart);
        QCOMPARE(loaded->fvTotalSaved.load(), qint64(37));
        QCOMPARE(Model()->CellText(0, TDownloadListModel::colSaved), s_FormatSize(37, 1000));

        TFakeOpener opener;
        TuDownloadViews::DOWNW_DownloadURLViewDoOnDblClick(0);
        QCOMPARE(F.Messages, QStringList());
        QCOMPARE(F.Questions, QStringList());
        // The path's own bytes percent-encoded, never those of U+FFFD.
        const QByteArray address = "file://" + path.toPercentEncoding("/");
        QVERIFY(address.contains("/caf%E9"));
        QTRY_COMPARE(opener.Opened(), QStringList{QString::fromLatin1(address)});
    }

    // A finished download whose file the user moved, leaving a link to it
    // in its place, is still there when the list is read at start: it stays
    // finished with the linked file's size, its row shows it so and a double
    // click opens it; the list is not saved for it.  A link that leads to no
    // file (gone, or a folder) is no file: the download is new again.
    void finishedFileReplacedByALink_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("readAhead");
        QTest::addColumn<bool>("present");
        for (const bool readAhead : {false, true}) {
            const char* how = readAhead ? "read ahead" : "read by the window";
            QTest::addRow("link to the moved file, %s", how) << "moved/big.iso" << readAhead << true;
            QTest::addRow("link to a link to it, %s", how) << "again.lnk" << readAhead << true;
            QTest::addRow("link to nothing, %s", how) << "nothing.iso" << readAhead << false;
            QTest::addRow("link to a folder, %s", how) << "moved" << readAhead << false;
        }
    }
    void finishedFileReplacedByALink() {
        QFETCH(QString, target);
        QFETCH(bool, readAhead);
        QFETCH(bool, present);
        // The save folder holds the link where the download's file was.
        const QString folder = F.Home() + QStringLiteral("/linked");
        const QString defaultFolder = GetSettings()->Folders()->DefaultSaveDir();
        const auto restore = qScopeGuard([&] {
            GetSettings()->Folders()->SetDefaultSaveDir(defaultFolder);
            QDir(folder).removeRecursively();
        });
        GetSettings()->Folders()->SetDefaultSaveDir(folder);
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/moved")));
        QFile moved(folder + QStringLiteral("/moved/big.iso"));
        QVERIFY(moved.open(QIODevice::WriteOnly) && moved.write(QByteArray(4321, 'x')) == 4321);
        moved.close();
        QVERIFY(QFile::link(QStringLiteral("moved/big.iso"), folder + QStringLiteral("/again.lnk")));
        const QString place = folder + QStringLiteral("/big.iso");
        QVERIFY(QFile::link(target, place));

        const TDownloadPtr finished =
            TDownloadListFixture::Add(TDownloadListFixture::Link(0), TDownloadStatus::dsFull);
        // The entry as the list keeps a run that finished its 4321 bytes.
        finished->fvFileName.Set(QStringLiteral("big.iso"));
        finished->fvOwnFilePath.Set(place);
        finished->fvOwnFileLength.store(4321);
        QVERIFY(SaveList());
        const QByteArray before = ListFileBytes();
        QVERIFY(before.contains("\r\nstatus=2\r\n"));
        QVERIFY(before.contains("\r\nsavepath=" + place.toUtf8() + "\r\n"));
        ReadAtStart(readAhead);
        QCOMPARE(Model()->rowCount(), 1);
        const TDownloadPtr loaded = Model()->Download(0);
        QCOMPARE(loaded->fvStatus.load(), present ? TDownloadStatus::dsFull : TDownloadStatus::dsNew);
        QCOMPARE(loaded->fvTotalSaved.load(), present ? qint64(4321) : qint64(0));
        QCOMPARE(Model()->CellText(0, TDownloadListModel::colSaved),
                 present ? s_FormatSize(4321, 1000) : QString());
        // Picture 3: a finished download's file.
        QCOMPARE(loaded->p_GetProgressIconIndex() == 3, present);
        QTRY_VERIFY(!TuDownloadViews::ListSaver().Busy());
        if (present) {
            QCOMPARE(ListFileBytes(), before);
            TFakeOpener opener;
            TuDownloadViews::DOWNW_DownloadURLViewDoOnDblClick(0);
            QCOMPARE(F.Messages, QStringList());
            QTRY_COMPARE(opener.Opened().size(), 1);
            QVERIFY(opener.Opened().constFirst().endsWith(QStringLiteral("/linked/big.iso")));
        } else {
            QTRY_VERIFY(ListFileBytes().contains("\r\nstatus=0\r\n"));
        }
    }

    // A program renamed to a name that is not UTF-8 is still known by its
    // content: it is opened only after the user agreed.
    void doubleClickAsksBeforeAProgramNotNamedInUtf8() {
        TFakeOpener opener;
        F.Answer = false;
        QFile program(QCoreApplication::applicationFilePath());
        QVERIFY(program.open(QIODevice::ReadOnly));
        const QByteArray path = s_LocalPathBytes(F.Home()) + "/caf\xE9";
        QVERIFY(WriteFileBytes(path, program.read(4096)));
        const auto removeFile = qScopeGuard([&] { ::unlink(path.constData()); });
        const TDownloadPtr download =
            TDownloadListFixture::Add(TDownloadListFixture::Link(0), TDownloadStatus::dsFull);
        download->fvSavePath.Set(s_LocalPathFromBytes(path));
        download->fvFileName.Set(s_LocalPathFromBytes("caf\xE9"));
        TuDownloadViews::DOWNW_DownloadURLViewDoOnDblClick(0);
        QCOMPARE(F.Messages, QStringList());
        QCOMPARE(F.Questions.size(), 1);
        QVERIFY(F.Questions[0].startsWith(s_LangText(261)));
        QVERIFY(opener.Opened().isEmpty());
    }

    // A read ahead that no window took is let go: a later load reads the
    // file as it is then.
    void discardedReadAheadIsNotLoaded() {
        WriteListFile(
            QStringLiteral("[0]\r\naddress=%1\r\nfilename=old.zip\r\n").arg(TDownloadListFixture::Link(0)));
        TDownloadListReadAhead::Start();
        TDownloadListReadAhead::Discard();
        WriteListFile(
            QStringLiteral("[0]\r\naddress=%1\r\nfilename=new.zip\r\n").arg(TDownloadListFixture::Link(1)));
        TuDownloadViews::DOWNW_ListViewLoad();
        QCOMPARE(FileNamesInRowOrder(), QStringList{"new.zip"});
    }

    // The read ahead's workers and the window look at the files of one
    // shared list at once, many times over: every file is looked at once and
    // right, and (under the thread sanitizer) none of them writes the list
    // the others read.  A short list has the three of them start together.
    void readAheadSharesItsListWithoutWritingIt_data() {
        QTest::addColumn<int>("entries");
        QTest::newRow("short list") << 6;
        QTest::newRow("long list") << 400;
    }
    void readAheadSharesItsListWithoutWritingIt() {
        QFETCH(int, entries);
        const QString folder = GetSettings()->Folders()->DefaultSaveDir();
        QVERIFY(QDir().mkpath(folder));
        QString text;
        for (int i = 0; i < entries; ++i) {
            const QString name = QStringLiteral("shared-%1.zip").arg(i);
            if (i % 2 == 0) {
                QFile file(folder + QLatin1Char('/') + name);
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(i + 1, 'x')) == i + 1);
            }
            text += QStringLiteral("[%1]\r\naddress=%2\r\nfilename=%3\r\nstatus=1\r\n")
                        .arg(i)
                        .arg(TDownloadListFixture::Link(i), name);
        }
        for (int round = 0; round < 30; ++round) {
            F.Reset();
            WriteListFile(text);
            TDownloadListReadAhead::Start();
            TuDownloadViews::DOWNW_ListViewLoad();
            TuDownloadViews::DOWNW_FindExistingFiles();
            QCOMPARE(Model()->rowCount(), entries);
            for (const int row : {0, 1, entries / 2, entries - 2, entries - 1}) {
                QCOMPARE(Model()->Download(row)->fvTotalSaved.load(), row % 2 == 0 ? row + 1 : 0);
            }
        }
    }

    // Double-clicking opens the finished file; a program is opened only
    // after the user agreed.
    void doubleClickOpensTheFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("opened");
        QTest::newRow("document") << "report.txt" << false << false << true;
        QTest::newRow("program, yes") << "setup.exe" << true << true << true;
        QTest::newRow("program, no") << "setup.exe" << false << true << false;
        QTest::newRow("upper-case program, no") << "SETUP.EXE" << false << true << false;
    }
    void doubleClickOpensTheFile() {
        QFETCH(QString, name);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        QFETCH(bool, opened);
        TFakeOpener opener;
        F.Answer = answer;
        const QString path = LocalFile(name, 10);
        const TDownloadPtr download =
            TDownloadListFixture::Add(TDownloadListFixture::Link(0), TDownloadStatus::dsFull);
        download->fvSavePath.Set(path);
        download->fvFileName.Set(name);
        TuDownloadViews::DOWNW_DownloadURLViewDoOnDblClick(0);
        QCOMPARE(F.Analytics.value(0).first, QStringLiteral("Dblclick on download"));
        QCOMPARE(F.Questions.size(), asked ? 1 : 0);
        if (asked) {
            QVERIFY(F.Questions[0].contains(QStringLiteral(" .EXE ")));
            QVERIFY(F.Questions[0].startsWith(s_LangText(261)));
        }
        if (opened) {
            QTRY_VERIFY(!opener.Opened().isEmpty());
            QVERIFY(opener.Opened().last().endsWith(name));
        } else {
            QVERIFY(opener.Opened().isEmpty());
        }
        QVERIFY(F.Messages.isEmpty());
    }

    void doubleClickOnAMissingFile() {
        const TDownloadPtr download =
            TDownloadListFixture::Add(TDownloadListFixture::Link(0), TDownloadStatus::dsFull);
        download->fvSavePath.Set(F.Home() + QStringLiteral("/gone.txt"));
        download->fvFileName.Set(QStringLiteral("gone.txt"));
        TuDownloadViews::DOWNW_DownloadURLViewDoOnDblClick(0);
        QCOMPARE(F.Messages, QStringList{s_LangText(118)});
    }

    // A click shows the archive of a ".rar" download in the preview and
    // clears the preview for other files; without a selection the row
    // chosen last is chosen again.
    void clickFollowsTheArchive() {
        const QString archive = LocalFile(QStringLiteral("pack.RAR"), 10);
        const QString other = LocalFile(QStringLiteral("pack.zip"), 10);
        const TDownloadPtr rar =
            TDownloadListFixture::Add(TDownloadListFixture::Link(0), TDownloadStatus::dsPart);
        rar->fvSavePath.Set(archive);
        const TDownloadPtr zip =
            TDownloadListFixture::Add(TDownloadListFixture::Link(1), TDownloadStatus::dsPart);
        zip->fvSavePath.Set(other);
        QStringList shown;
        int cleared = 0;
        DownloadHooks().ArchivePreviewShow = [&](const TDownloadPtr&, const QString& path) {
            shown.append(path);
            return true;
        };
        DownloadHooks().ArchiveClearView = [&] { ++cleared; };

        QCOMPARE(TuDownloadViews::DOWNW_DownloadURLViewDoOnClick(0), 0);
        QCOMPARE(shown, QStringList{archive});
        QCOMPARE(ArchiveDownload(), rar);
        QCOMPARE(TuDownloadViews::DOWNW_DownloadURLViewDoOnClick(1), 1);
        QCOMPARE(cleared, 1);
        QCOMPARE(TuDownloadViews::DOWNW_DownloadURLViewDoOnClick(-1), 1);
        TuDownloadViews::DOWNW_EraseDownload(zip);
        QCOMPARE(TuDownloadViews::DOWNW_DownloadURLViewDoOnClick(-1), -1);
    }

    // What the file-information worker learnt reaches the size cell.
    void fileInfoRefreshesTheSizeCell() {
        const TDownloadPtr download = TDownloadListFixture::Add(TDownloadListFixture::Link(0));
        QVERIFY(DownloadHooks().FileInfoChanged);
        download->FPersistedDownFileInfo.Set({5000000});
        DownloadHooks().FileInfoChanged(download);
        QCOMPARE(Model()->CellText(0, TDownloadListModel::colSize), download->fnFileSizeDisplayValue());
    }
};

QTEST_GUILESS_MAIN(TestDownloadListModel)
#include "tst_DownloadListModel.moc"
