/*
 * Qt Test cases that drive the file-manager frame against a seeded emulator service and check what
 * it shows, what it asks the service for and what it saves. The service is started once with two
 * signed-in accounts. Before each test the service and the frame hooks are reset, and a fresh page
 * is built and waits for its folder tree. Tests act through the frame's widgets and helpers such
 * as ClickFolderNode and ClickHeader. They read results from the frame's models, from the
 * emulator's request journal and from the setup INI.
 */
#include "CutTestSupport.h"
#include "FileManagerTestSupport.h"
#include "TestOpener.h"
#include "uIniFile.h"

#include <QComboBox>
#include <QLabel>
#include <QScopeGuard>
#include <QSet>
#include <QSplitter>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

// The file-manager frame against the emulator: the account's tree and a
// folder's rows as the service holds them, filters and sorting, the
// incomplete-list notice, names with markup, the folder's web link, the
// layout keys and a folder of 10,000 files read in pages with the gauge.
class TestFileManagerFrame : public QObject {
    Q_OBJECT

    TSeededService FService;
    // Owns the page under test; init builds one for each test, and some tests replace it to read
    // back a saved layout as a new session would.
    std::unique_ptr<TFileManagerPage> FPage;

    TEmulator& Emu() { return FService.Emu(); }
    // Dereferences the page held in FPage, so it is valid only between init and cleanup.
    TFileManagerFrame& Frame() { return *FPage->Frame; }

private slots:
    void initTestCase() {
        // Signs in both accounts once for the whole case; alice comes first and is the one
        // selected when a page opens.
        QVERIFY(FService.Start(FileManagerSeed(), {{"alice", "alice-pw"}, {"bob", "bob-pw"}}));
    }
    void cleanupTestCase() { FService.Stop(); }

    void init() {
        // Puts the seed's data back and clears the hooks, so edits, faults and a gauge hook set by
        // the previous test do not carry over.
        FService.Reset();
        FileManagerHooks() = {};
        FPage = std::make_unique<TFileManagerPage>();
        // Every test assumes the tree has already loaded, so a tree that never arrives fails here
        // rather than inside the test.
        QVERIFY(FPage->WaitForTree());
    }
    void cleanup() {
        // Mirrors init: the page is destroyed first, then the hooks are cleared.
        FPage.reset();
        FileManagerHooks() = {};
    }

    // The account box says whole why no account can be chosen yet, in
    // every language ("Probíhá přihlašování k účtům..." was cut).  Without
    // any account no sign-in runs nor ends: it says there is none and
    // where to add one, not that it is signing in.
    void accountBoxShowsItsPlaceholderWhole_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("withoutAccounts");
        // Gives six rows: each of the three language files, once with both accounts and once with
        // none.
        for (const char* language : {"cestina.lng", "english.lng", "slovencina.lng"}) {
            QTest::addRow("%s", language) << QString::fromLatin1(language) << false;
            QTest::addRow("%s without accounts", language) << QString::fromLatin1(language) << true;
        }
    }
    void accountBoxShowsItsPlaceholderWhole() {
        QFETCH(QString, language);
        QFETCH(bool, withoutAccounts);
        if (withoutAccounts) {
            // With both accounts deleted the combo box has no items, so only its placeholder text
            // is shown.
            GetAccounts()->p_DeleteAccount(QStringLiteral("alice"));
            GetAccounts()->p_DeleteAccount(QStringLiteral("bob"));
        }
        // The guard runs when the function returns, even after a failed QCOMPARE, so later tests
        // still find both accounts signed in.
        auto accountsBack = qScopeGuard([withoutAccounts] {
            if (withoutAccounts) {
                QVERIFY(SignInAccounts({{"alice", "alice-pw"}, {"bob", "bob-pw"}}));
            }
        });
        // The language file is copied into the start folder, and the language manager loads it
        // from there by its bare name.
        const QString installed = GetSettings()->Folders()->StartFolder() + QLatin1Char('/') + language;
        QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/") + language, installed);
        GetLanguageManager()->SetLanguageFile(language);
        GetLanguageManager()->LoadLanguageFile();
        // Guards are destroyed in reverse order, so English is restored before the accounts are
        // signed back in.
        auto english = qScopeGuard([] {
            GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
            GetLanguageManager()->LoadLanguageFile();
        });
        // The page is built after the language is loaded, so its texts are in the chosen language.
        FPage = std::make_unique<TFileManagerPage>();
        QComboBox* combo = Frame().cmbUsers;
        const QString text = combo->placeholderText();
        QVERIFY(!text.isEmpty());
        if (withoutAccounts) {
            QCOMPARE(text, s_LangText(QStringLiteral("noaccountfm")));
            QCOMPARE(combo->count(), 0);
        }
        // The edit field's rectangle comes from the widget's own style, so the test measures the
        // room the style really leaves for text, which is narrower than the whole combo box.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        QVERIFY2(field.width() >= combo->fontMetrics().horizontalAdvance(text),
                 qPrintable(QStringLiteral("%1 px for \"%2\"").arg(field.width()).arg(text)));
    }

    void accountTreeAndRootAsTheServiceHoldsThem() {
        // Two items, one for each seeded account.
        QCOMPARE(Frame().cmbUsers->count(), 2);
        QVERIFY(Frame().cmbUsers->isEnabled());
        QCOMPARE(Frame().SelectedLogin(), QStringLiteral("alice"));
        // A non-empty token id shows that the selected account has signed in.
        QVERIFY(!Frame().SelectedTokenId().isEmpty());
        // Favourites first, then the account root, whose node is selected.
        TFolderTreeModel& tree = *Frame().FolderModel;
        QCOMPARE(tree.rowCount(), 2);
        QCOMPARE(tree.index(0, 0).data().toString(), QStringLiteral("Favorites"));
        // The root node is named by language text 444, not by the folder's name on the service.
        QCOMPARE(tree.index(1, 0).data().toString(), s_LangText(444));
        QCOMPARE(Frame().FolderTV->currentIndex(), tree.index(1, 0));
        QVERIFY(Frame().FolderTV->isExpanded(tree.index(1, 0)));
        // The root has no ".." row; its folders come first, then its file.
        QCOMPARE(RowOfSlug(Frame(), "aliceroot", true), -1);
        // "Case" and "case" sort alike: either may come first.
        QStringList names = RowNames(Frame());
        // Rows 2 and 3 are compared as a set because the order of the two names that differ only
        // in case is not fixed.
        QCOMPARE(QSet<QString>(names.begin() + 2, names.begin() + 4), (QSet<QString>{"Case", "case"}));
        // Dropping those two rows leaves an order that is fixed, so the rest can be compared as a
        // list.
        names.remove(2, 2);
        // Five folders come before the single file "root"; the markup name sorts ahead of "Big"
        // because "<" comes before the letters.
        QCOMPARE(names, (QStringList{"<b>Bold</b> & co", "Big", "Docs", "root"}));
        QCOMPARE(Frame().FoldersTotalCount(), 5);
        QCOMPARE(Frame().FilesTotalCount(), 1);
        // Sizes of the subfolders came with the listing.
        QCOMPARE(
            Frame().FilesModel->index(RowOfSlug(Frame(), "docs"), TFilesListModel::colSize).data().toString(),
            s_FormatSize(2180, 1000));
    }

    // Beside free width no cell is cut: the date reads whole, in the
    // program's own format whatever the system's language.
    void cellsReadWholeBesideFreeWidth() {
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        QTableView* list = Frame().FilesList;
        const int report = RowOfSlug(Frame(), "f-report");
        const QDateTime uploaded = Frame().FilesModel->Items()[report].File->upload_time();
        QVERIFY(uploaded.isValid());
        QCOMPARE(Frame().FilesModel->index(report, TFilesListModel::colUploaded).data().toString(),
                 uploaded.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
        // Columns are fitted after events run, so the width is polled until it reaches the cells'
        // hint.
        QTRY_VERIFY(list->columnWidth(TFilesListModel::colUploaded) >=
                    static_cast<QAbstractItemView*>(list)->sizeHintForColumn(TFilesListModel::colUploaded));
        int used = 0;
        // Each column must reach its size hint, except the icon column. The widths added up must
        // also fit the viewport, so there is no horizontal scroll.
        for (int column = 0; column < TFilesListModel::colCount; ++column) {
            used += list->columnWidth(column);
            QVERIFY2(list->columnWidth(column) >=
                             static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column) ||
                         column == TFilesListModel::colIcon,
                     qPrintable(QStringLiteral("column %1: %2 of %3")
                                    .arg(column)
                                    .arg(list->columnWidth(column))
                                    .arg(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column))));
        }
        QVERIFY(used <= list->viewport()->width());
    }

    // Nothing is cut beside free width at the sizes the page has on common
    // screens and on the smallest one (names show literally, markup and all).
    void listReadsWholeAtEverySize_data() {
        QTest::addColumn<QSize>("page");
        // Each size is the area the page gets on the screen named in the row, not the screen
        // itself.
        QTest::newRow("1280x800") << QSize(1080, 480);
        QTest::newRow("1024x768") << QSize(1014, 560);
        QTest::newRow("scale 2 on 1366x768") << QSize(683, 250);
    }
    void listReadsWholeAtEverySize() {
        QFETCH(QSize, page);
        FPage->FPage.resize(page);
        for (const char* folder : {"docs", "aliceroot"}) {
            QVERIFY(ClickFolderNode(Frame(), QLatin1String(folder)));
            // Lets the resize and the new rows be laid out before widths are measured.
            SettleEvents();
            CheckNoCutBesideFreeWidth(Frame().FilesList, Frame().FilesList->horizontalHeader(),
                                      QLatin1String(folder),
                                      {{}, {TFilesListModel::colIcon, TFilesListModel::colLock}, false});
            // A failure inside the helper does not return from this function, so the test stops
            // here and does not pile further failures on the next folder.
            if (QTest::currentTestFailed()) {
                return;
            }
        }
    }

    // A column the user sized by its header keeps that width when the list
    // is filled again and after a restart, and is saved so; a column the
    // user never sized is fitted, and saved at its own width.
    void aWidthTheUserSetIsKeptAndSaved() {
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        QTableView* list = Frame().FilesList;
        QHeaderView* header = list->horizontalHeader();
        // The date column is fitted to its cells.
        QTRY_VERIFY(list->columnWidth(TFilesListModel::colUploaded) > 90);
        // The user narrows the name column, as dragging its edge does.
        header->resizeSection(TFilesListModel::colName, 40);
        // Leaving docs and coming back fills the list again, which must not fit the user's column
        // back to its cells.
        QVERIFY(ClickFolderNode(Frame(), "aliceroot"));
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        SettleEvents();
        QCOMPARE(list->columnWidth(TFilesListModel::colName), 40);
        {
            // The block closes the INI access before the page is rebuilt.
            TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
            Frame().p_SaveLayout(*ini.File());
            QCOMPARE(ini->ReadInteger("settings", "fileslistcolwidths1", 0), 40);
            // Column 4 was never sized by the user, so it is saved at 90 px even though it shows
            // wider than 90.
            QCOMPARE(ini->ReadInteger("settings", "fileslistcolwidths4", 0), 90);
        }
        // A new page reads the layout as it would after a restart.
        FPage = std::make_unique<TFileManagerPage>();
        QVERIFY(FPage->WaitForTree());
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        QTRY_VERIFY(Frame().FilesList->columnWidth(TFilesListModel::colUploaded) > 90);
        QCOMPARE(Frame().FilesList->columnWidth(TFilesListModel::colName), 40);
    }

    void aFolderShowsItsParentSubfoldersAndFiles() {
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        // The ".." row carries the parent's slug and is always row 0.
        QCOMPARE(RowOfSlug(Frame(), "aliceroot", true), 0);
        QCOMPARE(Frame().FilesModel->index(0, TFilesListModel::colName).data().toString(),
                 QStringLiteral(".."));
        // Subfolders sort ignoring case, so "alpha" comes before "Zeta".
        QCOMPARE(RowNames(Frame()).mid(1, 2), (QStringList{"alpha", "Zeta"}));
        QCOMPARE(FileNames(Frame()).size(), 8);
        const int report = RowOfSlug(Frame(), "f-report");
        // The name is split at the last dot: "report.final" is the name and "pdf" the extension.
        QCOMPARE(Frame().FilesModel->index(report, TFilesListModel::colName).data().toString(),
                 QStringLiteral("report.final"));
        QCOMPARE(Frame().FilesModel->index(report, TFilesListModel::colExtension).data().toString(),
                 QStringLiteral("pdf"));
        // Private files are italic, protected ones carry the lock.
        QVERIFY(Frame()
                    .FilesModel->index(RowOfSlug(Frame(), "f-notes"), 1)
                    .data(Qt::FontRole)
                    .value<QFont>()
                    .italic());
        QVERIFY(!Frame().FilesModel->index(report, 1).data(Qt::FontRole).value<QFont>().italic());
        QVERIFY(
            !Frame().FilesModel->index(RowOfSlug(Frame(), "f-movie"), 5).data(Qt::DecorationRole).isNull());
        QVERIFY(Frame().FilesModel->index(report, 5).data(Qt::DecorationRole).isNull());
        // The path bar follows.
        QCOMPARE(Frame().FolderExplorerTreeview->Current()->slug(), QStringLiteral("docs"));
        // Files were read in pages of the file list, sizes in one request.
        QVERIFY(!JournalOf(Emu(), "/v6/user/alice/folder/docs/file-list").isEmpty());
        // Counts the folder-sizes requests that name both subfolders; exactly one shows the sizes
        // were asked for together.
        int sizeRequests = 0;
        for (const QJsonValue& entry : Emu().Journal()) {
            const QString path = entry.toObject().value("path").toString();
            sizeRequests +=
                path.endsWith("/folder-sizes") && path.contains("zeta") && path.contains("alpha") ? 1 : 0;
        }
        QCOMPARE(sizeRequests, 1);
    }

    void filters_data() {
        QTest::addColumn<int>("downPresses");
        QTest::addColumn<QStringList>("files");
        // downPresses is how many times Down is pressed on the filter box from its first entry.
        // Each list is sorted by name ignoring case, as the list shows it.
        QTest::newRow("all") << 0
                             << QStringList{"Archive.zip", "book.epub",        "film.torrent", "movie.mp4",
                                            "notes.txt",   "report.final.pdf", "song.mp3",     "sub.srt"};
        QTest::newRow("video") << 1 << QStringList{"movie.mp4"};
        QTest::newRow("audio") << 2 << QStringList{"song.mp3"};
        QTest::newRow("archive") << 4 << QStringList{"Archive.zip"};
        // Documents, e-books and subtitles, not torrents.
        QTest::newRow("documents") << 5
                                   << QStringList{"book.epub", "notes.txt", "report.final.pdf", "sub.srt"};
    }
    void filters() {
        QFETCH(int, downPresses);
        QFETCH(QStringList, files);
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        // Cleared after loading, so any request to the file list from here on could only come from
        // filtering.
        Emu().ClearJournal();
        for (int i = 0; i < downPresses; ++i) {
            QTest::keyClick(Frame().cmbFilter, Qt::Key_Down);
        }
        QCOMPARE(FileNames(Frame()), files);
        // Folder rows are never filtered; the service is not asked again.
        QCOMPARE(Frame().FoldersTotalCount(), 2);
        QCOMPARE(RowOfSlug(Frame(), "aliceroot", true), 0);
        QVERIFY(JournalOf(Emu(), "/v6/user/alice/folder/docs/file-list").isEmpty());
    }

    void sorting_data() {
        // clicks lists the header sections clicked in order; the other columns give the indicator
        // and order expected afterwards.
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<int>("indicatorColumn");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        const QStringList byName{"Archive.zip", "book.epub",        "film.torrent", "movie.mp4",
                                 "notes.txt",   "report.final.pdf", "song.mp3",     "sub.srt"};
        QStringList byNameDown = byName;
        std::reverse(byNameDown.begin(), byNameDown.end());
        QTest::newRow("name (default)")
            << QList<int>{} << 1 << false << byName << QStringList{"alpha", "Zeta"};
        // Clicking the column that already sorts flips it to descending, and the folder rows flip
        // with the files.
        QTest::newRow("name clicked again flips")
            << QList<int>{1} << 1 << true << byNameDown << QStringList{"Zeta", "alpha"};
        QTest::newRow("size ascending")
            << QList<int>{3} << 3 << false
            << QStringList{"sub.srt",   "film.torrent",     "book.epub", "notes.txt",
                           "movie.mp4", "report.final.pdf", "song.mp3",  "Archive.zip"}
            << QStringList{"alpha", "Zeta"}; // equal sizes keep their order
        // In descending order alpha still comes before Zeta, so equal sizes keep their order in
        // both directions.
        QTest::newRow("size twice descending")
            << QList<int>{3, 3} << 3 << true
            << QStringList{"Archive.zip", "song.mp3",  "report.final.pdf", "movie.mp4",
                           "notes.txt",   "book.epub", "film.torrent",     "sub.srt"}
            << QStringList{"alpha", "Zeta"};
        // The icon column sorts by extension and shows the arrow there.
        QTest::newRow("icon sorts by extension")
            << QList<int>{0} << 2 << false
            << QStringList{"book.epub", "song.mp3",     "movie.mp4", "report.final.pdf",
                           "sub.srt",   "film.torrent", "notes.txt", "Archive.zip"}
            << QStringList{"alpha", "Zeta"};
        // Section 1 first flips the name sort to descending; clicking section 2 then starts that
        // column ascending, not descending.
        QTest::newRow("another column sorts ascending")
            << QList<int>{1, 2} << 2 << false
            << QStringList{"book.epub", "song.mp3",     "movie.mp4", "report.final.pdf",
                           "sub.srt",   "film.torrent", "notes.txt", "Archive.zip"}
            << QStringList{"alpha", "Zeta"};
    }
    void sorting() {
        QFETCH(QList<int>, clicks);
        QFETCH(int, indicatorColumn);
        QFETCH(bool, descending);
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        for (int column : clicks) {
            ClickHeader(Frame(), column);
        }
        QCOMPARE(FileNames(Frame()), files);
        // ".." first whatever the order, then the folders, then the files.
        QCOMPARE(RowOfSlug(Frame(), "aliceroot", true), 0);
        QCOMPARE(RowNames(Frame()).mid(1, 2), folders);
        QCOMPARE(Frame().FilesList->horizontalHeader()->sortIndicatorSection(), indicatorColumn);
        QCOMPARE(Frame().FilesList->horizontalHeader()->sortIndicatorOrder(),
                 descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        // Filling the list again keeps the order.
        QVERIFY(ClickFolderNode(Frame(), "aliceroot"));
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        QCOMPARE(FileNames(Frame()), files);
        QCOMPARE(Frame().SortDescending(), descending);
    }

    void namesWithMarkupShowLiterally() {
        QVERIFY(ClickFolderNode(Frame(), "markup"));
        // Looks up the tree node of the folder now open, to read the text the tree shows for it.
        const QModelIndex node = Frame().FolderModel->IndexOf(Frame().CurrentFolder().get());
        QCOMPARE(node.data().toString(), QStringLiteral("<b>Bold</b> & co"));
        QCOMPARE(FileNames(Frame()), QStringList{"<i>x & y<i>.txt"});
        // Column 1 shows the name without the ".txt" extension, markup kept literally.
        QCOMPARE(Frame().FilesModel->index(RowOfSlug(Frame(), "f-markup"), 1).data().toString(),
                 QStringLiteral("<i>x & y<i>"));
        // The path bar's buttons are plain text.
        const QList<QToolButton*> crumbs = Frame().FolderExplorerTreeview->findChildren<QToolButton*>();
        QVERIFY(std::any_of(crumbs.begin(), crumbs.end(),
                            [](QToolButton* b) { return b->text() == QLatin1String("<b>Bold</b> & co"); }));
    }

    void folderLinkOpensOnlyTheServicePages() {
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        // The only link the frame should open: the emulator's base URL with the folder's path.
        const QString link = Emu().BaseUrl() + QStringLiteral("/file-manager/docs");
        QVERIFY2(Frame().llSelectedFolder->text().contains(QStringLiteral("href=\"%1\"").arg(link)),
                 qPrintable(Frame().llSelectedFolder->text()));
        // The fake opener records each URL it is asked to open, so nothing opens on the desktop.
        TFakeOpener opener;
        // Three links not under the service's base URL are activated first; each must be refused.
        emit Frame().llSelectedFolder->linkActivated(Emu().ForeignBaseUrl() +
                                                     QStringLiteral("/file-manager/docs"));
        emit Frame().llSelectedFolder->linkActivated(Emu().PlainForeignBaseUrl() + QStringLiteral("/x"));
        emit Frame().llSelectedFolder->linkActivated(
            QStringLiteral("http://127.0.0.1:%1/file-manager/docs").arg(Emu().Port()));
        emit Frame().llSelectedFolder->linkActivated(link);
        // The wait allows for opening that happens later. The exact one-item list shows that only
        // the frame's own link got through.
        QTRY_COMPARE_WITH_TIMEOUT(opener.Opened(), QStringList{link}, 10000);
    }

    void choosingAnotherAccountLoadsItsTree() {
        // Down moves the combo box from alice to bob, the second item.
        QTest::keyClick(Frame().cmbUsers, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(Frame().SelectedLogin(), QStringLiteral("bob"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Frame().CurrentFolder() && Frame().CurrentFolder()->slug() == "bobroot",
                                 10000);
        QCOMPARE(RowNames(Frame()), QStringList{"Bob folder"});
        // Bob's tree has one top-level node, where alice's has two.
        QCOMPARE(Frame().FolderModel->rowCount(), 1);
        // Choosing it again asks nothing.
        Emu().ClearJournal();
        // Bob is the last item, so Down leaves the choice unchanged. The cleared journal then
        // shows that no folder list was asked for.
        QTest::keyClick(Frame().cmbUsers, Qt::Key_Down);
        QCOMPARE(Frame().SelectedLogin(), QStringLiteral("bob"));
        QVERIFY(JournalOf(Emu(), "/v5/user/bob/folder/bobroot/folder-list").isEmpty());
    }

    void tenThousandFilesFillInPagesWithTheGauge() {
        auto gauge = std::make_shared<TRecordingGauge>();
        // The frame gets its gauge from this hook, and the test keeps a shared copy to read after
        // loading.
        FileManagerHooks().NewGauge = [gauge] { return gauge; };
        QVERIFY(ClickFolderNode(Frame(), "big"));
        QCOMPARE(Frame().FilesTotalCount(), 10000);
        // One start, one end and more than one position show the gauge ran once across several
        // pages.
        QCOMPARE(gauge->Starts, 1);
        QCOMPARE(gauge->Ends, 1);
        QVERIFY(gauge->Positions.size() > 1);
        QVERIFY(Frame().lblIncompleteFileList->isHidden());
        QVERIFY(PagesOf(JournalOf(Emu(), "/v6/user/alice/folder/big/file-list")).size() > 1);
        // Sorting the whole list by size, largest first.
        ClickHeader(Frame(), TFilesListModel::colSize);
        ClickHeader(Frame(), TFilesListModel::colSize);
        QCOMPARE(FileNames(Frame()).first(), QStringLiteral("big09999.bin"));
        QCOMPARE(FileNames(Frame()).last(), QStringLiteral("big00000.bin"));
    }

    void stoppedListingShowsTheNotice() {
        // With this gauge the listing stops early, so the count ends up strictly between 0 and
        // 10,000.
        auto gauge = std::make_shared<TRecordingGauge>(1);
        FileManagerHooks().NewGauge = [gauge] { return gauge; };
        QVERIFY(ClickFolderNode(Frame(), "big"));
        QVERIFY(Frame().lblIncompleteFileList->isVisible());
        QVERIFY(Frame().FilesTotalCount() > 0);
        QVERIFY(Frame().FilesTotalCount() < 10000);
        // The next complete listing hides it again.
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        QVERIFY(Frame().lblIncompleteFileList->isHidden());
    }

    void failedPageShowsTheNotice() {
        // Some pages still arrive despite the 500, as the count above 0 shows, and the rest are
        // missing.
        Emu().SetFault("/v6/user/alice/folder/big/file-list", {{"status", 500}, {"skip", 1}});
        QVERIFY(ClickFolderNode(Frame(), "big"));
        QVERIFY(Frame().lblIncompleteFileList->isVisible());
        QVERIFY(Frame().FilesTotalCount() > 0);
        QVERIFY(Frame().FilesTotalCount() < 10000);
    }

    void layoutKeysRoundTrip() {
        // Widths for columns 1 and 4, a descending sort by size and a splitter split of 300 and
        // 690 px are set before saving.
        Frame().FilesList->setColumnWidth(1, 211);
        Frame().FilesList->setColumnWidth(4, 133);
        ClickHeader(Frame(), TFilesListModel::colSize);
        ClickHeader(Frame(), TFilesListModel::colSize);
        Frame().FilesListSplitter->setSizes({300, 690});
        {
            TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
            Frame().p_SaveLayout(*ini.File());
            // Six columns are saved, the count that layoutValuesOutOfRangeAreIgnored checks
            // against.
            QCOMPARE(ini->ReadInteger("settings", "fileslistcolcount", 0), 6);
            QCOMPARE(ini->ReadInteger("settings", "fileslistcolwidths1", 0), 211);
            // The last column's width is never written.
            QVERIFY(!ini->ValueExists("settings", "fileslistcolwidths5"));
            // The saved value is 301 for a 300 px tree, and a page built from it shows the tree
            // 300 px wide again.
            QCOMPARE(ini->ReadInteger("settings", "FilesListSplitterLeft", 0), 301);
        }
        FPage = std::make_unique<TFileManagerPage>();
        QVERIFY(FPage->WaitForTree());
        QCOMPARE(Frame().FilesList->columnWidth(1), 211);
        QCOMPARE(Frame().FilesList->columnWidth(4), 133);
        // Column 3 is the size column clicked twice above.
        QCOMPARE(Frame().SortColumn(), 3);
        QVERIFY(Frame().SortDescending());
        QCOMPARE(Frame().FolderTV->width(), 300);
    }

    void layoutValuesOutOfRangeAreIgnored_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("splitter");
        // A count of 7 does not match the frame's six columns, so the saved widths are dropped and
        // column 1 keeps its 150 px default. A splitter position of 5 or 995 is also ignored.
        QTest::newRow("other column count") << 7 << 5;
        QTest::newRow("splitter at the right edge") << 6 << 995;
    }
    void layoutValuesOutOfRangeAreIgnored() {
        QFETCH(int, columns);
        QFETCH(int, splitter);
        {
            TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
            ini->WriteInteger("settings", "fileslistcolcount", columns);
            ini->WriteInteger("settings", "fileslistcolwidths1", 177);
            ini->WriteInteger("settings", "FilesListSplitterLeft", splitter);
        }
        FPage = std::make_unique<TFileManagerPage>();
        QVERIFY(FPage->WaitForTree());
        // 177 px is taken only when the saved column count matches the frame's six.
        QCOMPARE(Frame().FilesList->columnWidth(1), columns == 6 ? 177 : 150);
        QCOMPARE(Frame().FolderTV->width(), 248); // the design width
    }

    // A session pass (the credit refresh after a download) that ends while
    // another page is shown leaves the commands usable once the user comes
    // back to the page, without a click in the list.
    void commandsUsableAfterAPassWhileHidden() {
        // The test builds its own tab widget, so the frame's page can be hidden by switching tabs
        // the way a user does.
        QTabWidget tabs;
        auto* page = new QWidget;
        page->setLayout(new QVBoxLayout);
        tabs.addTab(page, QStringLiteral("files"));
        tabs.addTab(new QWidget, QStringLiteral("other"));
        tabs.resize(1000, 600);
        tabs.show();
        // This frame is not the one in FPage, so the test's accessors are not used here.
        auto* frame = new TFileManagerFrame(nullptr, page);
        frame->p_ShowFrame();
        // Waits up to 30 s for the first folder and its rows before the frame's commands can be
        // expected to be enabled.
        QVERIFY(QTest::qWaitFor(
            [frame] { return frame->CurrentFolder() != nullptr && frame->FilesModel->rowCount() > 0; },
            30000));
        QVERIFY(frame->act_RefreshFolderView->isEnabled());
        // Clicks the tab's centre with the mouse so the real tab-switch path runs, then checks the
        // switch happened.
        const auto clickTab = [&tabs](int index) {
            QTest::mouseClick(tabs.tabBar(), Qt::LeftButton, {}, tabs.tabBar()->tabRect(index).center());
            QCOMPARE(tabs.currentIndex(), index);
        };
        clickTab(1);
        // Starts the credit refresh while the frame's page is hidden behind the other tab.
        GetAccounts()->p_GetCreditAndUserIdOfAll();
        // The pass's message reached the hidden page.
        QTRY_VERIFY_WITH_TIMEOUT(!frame->act_RefreshFolderView->isEnabled(), 30000);
        // The checks that follow use QVERIFY, not QTRY, so the commands must be enabled as soon as
        // the page shows, with no click in the list.
        clickTab(0);
        QVERIFY(frame->act_RefreshFolderView->isEnabled());
        QVERIFY(frame->act_RefreshTreeView->isEnabled());
    }
};

QTEST_MAIN(TestFileManagerFrame)
#include "tst_FileManagerFrame.moc"
