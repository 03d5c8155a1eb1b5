/*
 * Tests the background reads of TuServerFilesManager against an emulator seeded with two accounts:
 * tree, whose 1,200 folders come back in pages of 500, and big, whose folders hold 10,000, 900 and
 * 80 files. Several tests repeat for each HTTP client implementation chosen through UseStack. The
 * checks cover the page offsets and sizes recorded in the emulator journal, the structure of the
 * finished tree, and the calls a TRecordingGauge records when a progress gauge is passed. Faults
 * set on the emulator force reversed order, failing pages and dropped connections.
 */
#include "HttpTestSupport.h"
#include "ServerFilesTestSupport.h"
#include "TestSupport.h"
#include "uGlobalQDVLog.h"
#include "uServerFiles.h"
#include "uSettings.h"

#include <QFile>
#include <QSet>
#include <QTest>

// The background reads against the emulator: an account tree of 1,200
// folders read in pages, and folders of 10,000, 900 and 80 files filled page
// by page with and without the progress gauge.
class TestServerFilesReading : public QObject {
    Q_OBJECT

    static constexpr int cTopFolders = 39; // each with 29 subfolders
    static constexpr int cDeepLevels = 27; // Deep, L1 ... L26
    // Favorites with its 2 children gives 3, each top folder with its 29 subfolders gives 30, and
    // Deep through L26 gives 27: 3 + 39 * 30 + 27 = 1,200.
    static constexpr int cAllFolders = 3 + cTopFolders * 30 + cDeepLevels;

    TSeededService FService;

    TEmulator& Emu() { return FService.Emu(); }

    // Names pad the index to five digits, so name order follows index order; the size equals the
    // index, so sizes differ from file to file.
    static QJsonArray Files(const QString& prefix, int count) {
        QJsonArray files;
        for (int i = 0; i < count; ++i) {
            files.append(
                QJsonObject{{"name", QStringLiteral("%1%2.bin").arg(prefix).arg(i, 5, 10, QLatin1Char('0'))},
                            {"slug", QStringLiteral("%1%2").arg(prefix).arg(i)},
                            {"size", i}});
        }
        return files;
    }

    // "tree": Favorites (favourites, 2 children), 39 top folders in mixed
    // letter case with 29 subfolders each, and a chain Deep/L1/.../L26 -
    // 1,200 folders below the root.  "big": Big, Mid and Small with 10,000,
    // 900 and 80 files.
    static QJsonObject Seed() {
        // The top folders alternate between "Top" and "top", so sibling order is only right if
        // sorting ignores letter case.
        QJsonArray treeFolders;
        QJsonObject favorites =
            SeedFolder("Favorites", "fav", {SeedFolder("New", "fav-new"), SeedFolder("Old", "fav-old")});
        favorites.insert("type", "favorites");
        treeFolders.append(favorites);
        for (int i = 0; i < cTopFolders; ++i) {
            QJsonArray children;
            for (int j = 0; j < 29; ++j) {
                children.append(SeedFolder(QStringLiteral("Sub %1").arg(j, 2, 10, QLatin1Char('0')),
                                           QStringLiteral("t%1s%2").arg(i).arg(j)));
            }
            const QString name =
                QStringLiteral("%1 %2").arg(i % 2 ? "top" : "Top").arg(i, 2, 10, QLatin1Char('0'));
            treeFolders.append(SeedFolder(name, QStringLiteral("t%1").arg(i), children));
        }
        // The chain is built from the innermost level outwards: L26 first, then each wrap adds the
        // level above it, down to L1.
        QJsonObject deep = SeedFolder(QStringLiteral("L%1").arg(cDeepLevels - 1),
                                      QStringLiteral("l%1").arg(cDeepLevels - 1));
        for (int level = cDeepLevels - 2; level >= 1; --level) {
            deep = SeedFolder(QStringLiteral("L%1").arg(level), QStringLiteral("l%1").arg(level), {deep});
        }
        treeFolders.append(SeedFolder("Deep", "deep", {deep}));
        const QJsonObject tree{{"login", "tree"},
                               {"password", "tree-pw"},
                               {"root_folder_slug", "treeroot"},
                               {"folders", treeFolders}};
        const QJsonObject big{{"login", "big"},
                              {"password", "big-pw"},
                              {"root_folder_slug", "bigroot"},
                              {"folders", QJsonArray{SeedFolder("Big", "bigf", {}, Files("b", 10000)),
                                                     SeedFolder("Mid", "midf", {}, Files("m", 900)),
                                                     SeedFolder("Small", "smallf", {}, Files("s", 80))}}};
        return QJsonObject{{"accounts", QJsonArray{tree, big}}};
    }

    // Counts descendants only, not the folder itself, so the root's count equals cAllFolders.
    static int CountFolders(const TServerFolder& folder) {
        int count = folder.Folders().Count();
        for (const auto& child : folder.Folders()) {
            count += CountFolders(*child);
        }
        return count;
    }

    // Every folder sits under the folder its data names, its siblings in
    // name order ignoring case.
    static bool TreeIsConsistent(const std::shared_ptr<TServerFolder>& folder) {
        const TServerFolderList& children = folder->Folders();
        for (int i = 0; i < children.Count(); ++i) {
            if (children[i]->parent_folder_slug() != folder->slug() ||
                children[i]->ParentFolder() != folder) {
                return false;
            }
            // Adjacent siblings are compared without regard to case, matching the order the tree
            // is expected to hold.
            if (i > 0 && children[i - 1]->name().compare(children[i]->name(), Qt::CaseInsensitive) > 0) {
                return false;
            }
            if (!TreeIsConsistent(children[i])) {
                return false;
            }
        }
        return true;
    }

    // Reads big's tree anew on every call and looks the path up among the roots ReArrangeRoots
    // returns for srrFavorites.
    std::shared_ptr<TServerFolder> BigFolder(const QString& path) {
        auto roots = TuServerFilesManager::ReArrangeRoots(ServerRootRearrangementEnum::srrFavorites,
                                                          TuServerFilesManager::GetAllFoldersForUser("big"));
        return TuServerFilesManager::FindFolderWithMyFolderPath(path, roots.get());
    }

    static void SetStack(int impl) { UseStack(impl); }

    static void StackColumn() { QTest::addColumn<int>("impl"); }

private slots:
    void initTestCase() { QVERIFY(FService.Start(Seed(), {{"tree", "tree-pw"}, {"big", "big-pw"}})); }

    void cleanupTestCase() { FService.Stop(); }

    void init() { FService.Reset(); }

    void treeInPages_data() { AddStackRows("as listed"); }
    void treeInPages() {
        QFETCH(int, impl);
        SetStack(impl);
        bool complete = false;
        // complete reports whether the whole tree was read.
        const auto root = TuServerFilesManager::GetAllFoldersForUser("tree", complete);
        QVERIFY(root);
        QVERIFY(complete);
        QCOMPARE(root->slug(), QStringLiteral("treeroot"));
        QCOMPARE(root->_type(), FolderTypeEnum::root);
        // 1,200 folders take three pages of 500, at offsets 0, 500 and 1,000.
        QCOMPARE(PagesOf(JournalOf(Emu(), "/v5/user/tree/folder/treeroot/folder-list")),
                 (QList<std::pair<int, int>>{{0, 500}, {500, 500}, {1000, 500}}));
        QCOMPARE(CountFolders(*root), cAllFolders);
        QVERIFY(TreeIsConsistent(root));
        // Case-insensitive order puts Deep before Favorites, then Top 00 and top 01.
        QCOMPARE(root->Folders().First()->name(), QStringLiteral("Deep"));
        QCOMPARE(root->Folders()[2]->name(), QStringLiteral("Top 00"));
        QCOMPARE(root->Folders()[3]->name(), QStringLiteral("top 01"));
        QString deepest = QStringLiteral("/Deep");
        for (int level = 1; level < cDeepLevels; ++level) {
            deepest += QStringLiteral("/L%1").arg(level);
        }
        const auto roots =
            TuServerFilesManager::ReArrangeRoots(ServerRootRearrangementEnum::srrFavorites, root);
        // The fully uppercased path still finds the deepest folder, 27 levels down.
        QCOMPARE(TuServerFilesManager::FindFolderWithMyFolderPath(deepest.toUpper(), roots.get())->slug(),
                 QStringLiteral("l26"));
        // After the rearrangement Favorites comes first, with a path that has no leading slash and
        // its two children.
        QCOMPARE(roots->First()->MyFolderPath(), QStringLiteral("Favorites"));
        QCOMPARE(roots->First()->Folders().Count(), 2);
    }

    // Listed backwards, children come before their parents: they wait in
    // the pending list and are placed in the passes after the reading.
    void foldersListedBeforeTheirParents() {
        // The emulator returns the folder list in reverse order.
        Emu().SetFault("/v5/user/tree/folder/*/folder-list", {{"reverse", true}});
        bool complete = false;
        const auto root = TuServerFilesManager::GetAllFoldersForUser("tree", complete);
        QVERIFY(complete);
        QCOMPARE(CountFolders(*root), cAllFolders);
        QVERIFY(TreeIsConsistent(root));
    }

    void folderWithoutParentIsDropped() {
        const QJsonObject view{
            {"name", "x"}, {"slug", "x"}, {"parent_folder_slug", "treeroot"}, {"type", "normal"}};
        QJsonObject orphan = view;
        orphan["slug"] = "orphan";
        orphan["parent_folder_slug"] = "never-listed";
        QJsonObject child = view;
        child["slug"] = "child";
        child["name"] = "child";
        child["parent_folder_slug"] = "x";
        QJsonObject rootView = view;
        rootView["slug"] = "treeroot";
        rootView["parent_folder_slug"] = "";
        rootView["type"] = "root";
        // One page carrying the root view and three subfolders: child comes before its parent x,
        // and orphan names a parent that is never listed.
        const QJsonObject page{{"folder", rootView}, {"subfolders", QJsonArray{child, orphan, view}}};
        Emu().SetFault("/v5/user/tree/folder/*/folder-list", {{"status", 200}, {"body", page}});
        bool complete = false;
        const auto root = TuServerFilesManager::GetAllFoldersForUser("tree", complete);
        QVERIFY(complete);
        // Only x and child are placed; orphan is dropped, yet the read still counts as complete.
        QCOMPARE(CountFolders(*root), 2);
        QCOMPARE(root->Folders().First()->Folders().First()->MyFolderPath(), QStringLiteral("/x/child"));
    }

    void failedReadsEndQuietly_data() {
        QTest::addColumn<int>("skip");
        QTest::addColumn<int>("folders"); // -1: no root
        // skip is the number of pages answered normally before the 500.
        QTest::newRow("first page fails") << 0 << -1;
        // When the second page fails, the first 500 folders are kept.
        QTest::newRow("second page fails") << 1 << 500;
    }
    void failedReadsEndQuietly() {
        QFETCH(int, skip);
        QFETCH(int, folders);
        Emu().SetFault("/v5/user/tree/folder/*/folder-list", {{"status", 500}, {"skip", skip}});
        // complete starts as true so the test shows the call sets it to false.
        bool complete = true;
        const auto root = TuServerFilesManager::GetAllFoldersForUser("tree", complete);
        QVERIFY(!complete);
        QCOMPARE(root ? CountFolders(*root) : -1, folders);
    }

    void noTreeWithoutSession() {
        bool complete = true;
        // Without a session there is no root, complete is false and no request is sent.
        QVERIFY(!TuServerFilesManager::GetAllFoldersForUser("nobody", complete));
        QVERIFY(!complete);
        QVERIFY(JournalOf(Emu(), "/v5/*").isEmpty());
    }

    void fillFilesInFolder_data() {
        StackColumn();
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("loadSizes");
        QTest::addColumn<bool>("gauge");
        // stopAtUpdate is passed to TRecordingGauge as the update at which the gauge asks to stop.
        QTest::addColumn<int>("stopAtUpdate");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("complete");
        for (const auto impl : AllStacks) {
            StackRow(impl, "10,000 files without gauge")
                << "/Big" << true << false << 0 << 500 << 21 << 10000 << true;
            StackRow(impl, "10,000 files, gauge stopped after page 2")
                << "/Big" << true << true << 2 << 150 << 2 << 300 << false;
        }
        const int indy = static_cast<int>(tHTTPClientImplementation::httpIndy);
        QTest::newRow("900 files with gauge")
            << indy << "/Mid" << true << true << 0 << 50 << 19 << 900 << true;
        QTest::newRow("80 files: no gauge shown")
            << indy << "/Small" << true << true << 0 << 500 << 1 << 80 << true;
        QTest::newRow("sizes unknown: no gauge shown")
            << indy << "/Mid" << false << true << 0 << 500 << 2 << 900 << true;
    }
    void fillFilesInFolder() {
        QFETCH(int, impl);
        QFETCH(QString, path);
        QFETCH(bool, loadSizes);
        QFETCH(bool, gauge);
        QFETCH(int, stopAtUpdate);
        QFETCH(int, pageSize);
        QFETCH(int, requests);
        QFETCH(int, files);
        QFETCH(bool, complete);
        SetStack(impl);
        const auto folder = BigFolder(path);
        QVERIFY(folder);
        if (loadSizes) {
            // Reading the sizes sets files_count, which the shown gauge takes as its total.
            TuServerFilesManager::UpdateFolderSizeForUser("big", folder);
        }
        // Files of an earlier reading go first.
        folder->Files().Add(std::make_shared<TServerFile>());
        Emu().ClearJournal();
        auto recorder = std::make_shared<TRecordingGauge>(stopAtUpdate);
        QCOMPARE(TuServerFilesManager::FillFilesInFolder("big", folder, gauge ? recorder : nullptr),
                 complete);
        const auto pages = PagesOf(JournalOf(Emu(), "/v6/user/big/folder/*/file-list"));
        QCOMPARE(pages.size(), requests);
        for (int i = 0; i < pages.size(); ++i) {
            // Pages follow one another without gaps: page i starts at i * pageSize.
            QCOMPARE(pages[i], (std::pair<int, int>{i * pageSize, pageSize}));
        }
        // The placeholder added above is gone, so the count is exactly the files read.
        QCOMPARE(folder->Files().Count(), files);
        // No page read twice, none left out.
        QSet<QString> slugs;
        for (const auto& file : folder->Files()) {
            slugs.insert(file->slug());
        }
        QCOMPARE(slugs.size(), files);
        // In these rows a gauge is shown exactly when the page size differs from 500.
        const bool shown = gauge && pageSize != 500;
        QCOMPARE(recorder->Starts, shown ? 1 : 0);
        QCOMPARE(recorder->Ends, shown ? 1 : 0);
        if (shown) {
            QCOMPARE(recorder->Description, QStringLiteral("Reading the folder's files"));
            QCOMPARE(recorder->StopPrompt, QStringLiteral("Stop reading the folder's files?"));
            QCOMPARE(recorder->Total, folder->files_count());
            QCOMPARE(recorder->Positions.size(), requests);
            // The last position equals the files asked for, e.g. 2 * 150 = 300 when stopped after
            // page 2.
            QCOMPARE(recorder->Positions.last(), requests * pageSize);
        }
    }

    // A failed page keeps what was read, ends the gauge once and leaves
    // only a debug line.
    void fillStopsQuietlyOnFailure() {
        TQDVGlobalLogger* log = GetGlobalLogger();
        const QString logFile = FService.HomePath() + QStringLiteral("/debug.txt");
        // The global logger writes to debug.txt under the service's home path, so its output can
        // be read back below.
        log->SetActive(true);
        log->SetLogFilePath(logFile);
        const auto folder = BigFolder("/Big");
        TuServerFilesManager::UpdateFolderSizeForUser("big", folder);
        // After two good pages of 150, the third page gets 403: 300 files stay, and the gauge is
        // started and ended once.
        Emu().SetFault("/v6/user/big/folder/*/file-list", {{"status", 403}, {"skip", 2}});
        auto recorder = std::make_shared<TRecordingGauge>();
        QVERIFY(!TuServerFilesManager::FillFilesInFolder("big", folder, recorder));
        QCOMPARE(folder->Files().Count(), 300);
        QCOMPARE(recorder->Starts, 1);
        QCOMPARE(recorder->Ends, 1);
        // A dropped connection fails the read, and the 300 files of the earlier read are cleared.
        Emu().SetFault("/v6/user/big/folder/*/file-list", {{"hangup", true}});
        QVERIFY(!TuServerFilesManager::FillFilesInFolder("big", folder, nullptr));
        QCOMPARE(folder->Files().Count(), 0);
        // A null folder returns true without raising anything.
        QVERIFY(TuServerFilesManager::FillFilesInFolder("big", nullptr, recorder));
        log->Flush();
        log->SetActive(false);
        QFile file(logFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Both failures leave only a log line, one for the APIS exception and one for the other
        // exception.
        QVERIFY(text.contains(QStringLiteral("FillFilesInFolder APIS exception: ")));
        QVERIFY(text.contains(QStringLiteral("FillFilesInFolder exception: ")));
    }
};

// Runs the tests under a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestServerFilesReading)
#include "tst_ServerFilesReading.moc"
