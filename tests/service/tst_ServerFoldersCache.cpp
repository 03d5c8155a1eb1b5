/*
 * Tests the folder cache against a seeded emulator service, where each account's folder tree is
 * fetched through the folder-list route and the requests are counted from the emulator's journal.
 * Before every test, init resets the service and empties the cache, so the first lookup in a test
 * always reads the tree again. The tests cover login matching by letter case, path-to-slug
 * lookups, failed readings that are handed out but not stored, a cached tree that goes stale until
 * Clear, and two threads that miss at once while holding the read lock.
 */
#include "HttpTestSupport.h"
#include "ServerFilesTestSupport.h"
#include "TestSupport.h"
#include "uGlobals.h"
#include "uServerFiles.h"

#include <QTest>

#include <atomic>
#include <thread>

// The folder cache against the emulator: one reading per account, paths to
// slugs, failed readings not kept, the cache after changes and readers that
// miss at the same time.
class TestServerFoldersCache : public QObject {
    Q_OBJECT

    TSeededService FService;

    TEmulator& Emu() { return FService.Emu(); }

    // Builds four accounts. Alice has a favourites folder with the child New, plus Music (Live,
    // Studio) and Docs under her root, so her tree reads as two roots: the favourites first, then
    // the account root holding Music and Docs.
    static QJsonObject Seed() {
        QJsonObject favorites = SeedFolder("Favorites", "fav", {SeedFolder("New", "fav-new")});
        // The "favorites" type keeps this folder out of the account root; treeIsReadOncePerAccount
        // expects it as the first of the two roots.
        favorites.insert("type", "favorites");
        const QJsonObject alice{
            {"login", "alice"},
            {"password", "alice-pw"},
            {"root_folder_slug", "aliceroot"},
            {"folders", QJsonArray{favorites,
                                   SeedFolder("Music", "music",
                                              {SeedFolder("Live", "live"), SeedFolder("Studio", "studio")}),
                                   SeedFolder("Docs", "docs")}}};
        const QJsonObject bob{{"login", "bob"},
                              {"password", "bob-pw"},
                              {"root_folder_slug", "bobroot"},
                              {"folders", QJsonArray{SeedFolder("Photos", "photos")}}};
        // Two accounts that the store tells apart: only ASCII letters fold.
        const QJsonObject lower{{"login", QStringLiteral("žaneta")},
                                {"password", "z-pw"},
                                {"root_folder_slug", "zroot"},
                                {"folders", QJsonArray{SeedFolder("Lower", "lower")}}};
        // This login differs from the one above only in the case of a non-ASCII letter, so the
        // cache must keep both trees apart.
        const QJsonObject upper{{"login", QStringLiteral("Žaneta")},
                                {"password", "z-pw"},
                                {"root_folder_slug", "zroot2"},
                                {"folders", QJsonArray{SeedFolder("Upper", "upper")}}};
        return QJsonObject{{"accounts", QJsonArray{alice, bob, lower, upper}}};
    }

    // Counts the folder-list requests logged for the login, for any folder id; the tests use this
    // count to tell how many times the tree was read.
    int Listings(const QString& login) {
        return JournalOf(Emu(), QStringLiteral("/v5/user/%1/folder/*/folder-list").arg(login)).size();
    }

private slots:
    void initTestCase() {
        // Four logins get sessions; their passwords match the seed.
        QVERIFY(FService.Start(Seed(), {{"alice", "alice-pw"},
                                        {"bob", "bob-pw"},
                                        {QStringLiteral("žaneta"), "z-pw"},
                                        {QStringLiteral("Žaneta"), "z-pw"}}));
        // An account of the store that the service refuses: it has no session.
        GetAccounts()->p_AddNewUser({"carol", "wrong-pw"});
        // Waits up to 30 s for the token thread, so carol's refused login has settled before her
        // empty token is checked.
        QVERIFY(QTest::qWaitFor([] { return !GetAccounts()->UserTokenIdThreadRunning(); }, 30000));
        QVERIFY(GetAccounts()->p_GetUser_Token_ID("carol").isEmpty());
    }

    void cleanupTestCase() { FService.Stop(); }

    void init() {
        FService.Reset();
        // Emptying the cache makes each test's first lookup read the tree afresh.
        GetServerFoldersCache()->Clear();
    }

    void treeIsReadOncePerAccount() {
        TServerFoldersCache* cache = GetServerFoldersCache();
        const auto roots = cache->GetAccountFolders("alice");
        QVERIFY(roots);
        // Two roots: favourites, then the account root with Music and Docs, since the favourites
        // folder is not counted among the root's children.
        QCOMPARE(roots->Count(), 2);
        QCOMPARE(roots->First()->_type(), FolderTypeEnum::favorites);
        QCOMPARE(roots->Last()->_type(), FolderTypeEnum::root);
        QCOMPARE(roots->Last()->Folders().Count(), 2);
        // "ALICE" folds to alice's entry and returns the very same list, and the single listing
        // shows it was not read twice.
        QCOMPARE(cache->GetAccountFolders("ALICE"), roots);
        QCOMPARE(Listings("alice"), 1);
        QVERIFY(cache->GetAccountFolders("bob") != roots);
        // An empty login gives a null pointer, unlike a failed reading, which gives an empty list.
        QVERIFY(!cache->GetAccountFolders(QString()));
        const auto lower = cache->GetAccountFolders(QStringLiteral("žaneta"));
        const auto upper = cache->GetAccountFolders(QStringLiteral("Žaneta"));
        // Ž and ž are not folded, so each login has its own tree, told apart by its first child's
        // slug.
        QVERIFY(lower && upper && lower != upper);
        QCOMPARE(lower->Last()->Folders().First()->slug(), QStringLiteral("lower"));
        QCOMPARE(upper->Last()->Folders().First()->slug(), QStringLiteral("upper"));
    }

    void folderSlugByPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("error");
        // Paths match without regard to letter case, the leading slash is optional, an empty path
        // gives an empty slug with no error, and a folder missing from the tree raises the
        // expected error.
        QTest::newRow("other letter case") << "/music/live"
                                           << "live" << QString();
        QTest::newRow("favourites child") << "Favorites/New"
                                          << "fav-new" << QString();
        QTest::newRow("empty path") << "" << QString() << QString();
        QTest::newRow("not in the tree")
            << "/Music/Rock" << QString() << "The folder was not found in the account's folder tree.";
    }
    void folderSlugByPath() {
        QFETCH(QString, path);
        QFETCH(QString, slug);
        QFETCH(QString, error);
        // found stays empty when the lookup throws, so the last compare also proves no slug came
        // back on error.
        QString found;
        try {
            found = GetServerFoldersCache()->GetFolderSlugByPath("alice", path);
            // A row that expects an error fails here if the lookup returned normally.
            QVERIFY(error.isEmpty());
        } catch (const EQDVExpectedError& e) {
            QCOMPARE(e.Message(), error);
        }
        QCOMPARE(found, slug);
    }

    // A reading that failed is handed out but not kept: the next call reads
    // again without a Clear.
    void failedReadingIsNotKept() {
        TServerFoldersCache* cache = GetServerFoldersCache();
        // A 500 on the listing still yields a list, but an empty one.
        Emu().SetFault("/v5/user/alice/folder/*/folder-list", {{"status", 500}});
        const auto failed = cache->GetAccountFolders("alice");
        QVERIFY(failed);
        QCOMPARE(failed->Count(), 0);
        Emu().SetFault("/v5/user/alice/folder/*/folder-list", {{"hangup", true}});
        // Counting this call, the tree has been fetched a second time, now cut off by a hang-up;
        // the failed first try was not kept.
        QCOMPARE(cache->GetAccountFolders("alice")->Count(), 0);
        Emu().ClearFaults();
        // The third reading succeeds, which gives three listings in all.
        QCOMPARE(cache->GetFolderSlugByPath("alice", "/Docs"), QStringLiteral("docs"));
        QCOMPARE(Listings("alice"), 3);
        // An account without a session has no tree either.
        QCOMPARE(cache->GetAccountFolders("nobody")->Count(), 0);
    }

    // A tree that could not be read holds no folder: the expected error the
    // callers show as a message, never the plain exception kept for an
    // empty login.
    void folderSlugWithoutTree_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("fault");
        // Tells whether the thrown error was an EQDVExpectedError or some other Exception.
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("error");
        const QString notFound = QStringLiteral("The folder was not found in the account's folder tree.");
        QTest::newRow("failed first page") << "alice"
                                           << "status" << true << notFound;
        QTest::newRow("dropped first page") << "alice"
                                            << "hangup" << true << notFound;
        QTest::newRow("no session") << "carol" << QString() << true << notFound;
        QTest::newRow("unknown login") << "nobody" << QString() << true << notFound;
        QTest::newRow("empty login") << "" << QString() << false
                                     << "The account's folder tree could not be read.";
    }
    void folderSlugWithoutTree() {
        QFETCH(QString, login);
        QFETCH(QString, fault);
        QFETCH(bool, expected);
        QFETCH(QString, error);
        if (fault == "status") {
            // The fault hits the listing of every account; rows without a fault test logins that
            // have no session or no account at all.
            Emu().SetFault("/v5/user/*/folder/*/folder-list", {{"status", 500}});
        } else if (fault == "hangup") {
            Emu().SetFault("/v5/user/*/folder/*/folder-list", {{"hangup", true}});
        }
        QString message;
        bool wasExpected = false;
        try {
            // The EQDVExpectedError handler comes first, so the generic Exception handler only
            // sees the other errors.
            GetServerFoldersCache()->GetFolderSlugByPath(login, "/Docs");
        } catch (const EQDVExpectedError& e) {
            wasExpected = true;
            message = e.Message();
        } catch (const Exception& e) {
            message = e.Message();
        }
        QCOMPARE(message, error);
        QCOMPARE(wasExpected, expected);
    }

    void cacheAfterChanges() {
        TServerFoldersCache* cache = GetServerFoldersCache();
        const auto before = cache->GetAccountFolders("alice");
        // The file manager changes its own tree; the cache keeps the old one
        // until it is cleared.
        const auto ownRoot = TuServerFilesManager::GetAllFoldersForUser("alice");
        // The manager's own tree is separate from the cache's, so adding Jazz through it leaves
        // the cached tree unchanged.
        const auto music = TuServerFilesManager::FindFolderWithMyFolderPath("/Music", &ownRoot->Folders());
        const auto added = TuServerFilesManager::AddNewFolder("alice", music, {"Jazz", false, QString(), {}});
        QCOMPARE(added->MyFolderPath(), QStringLiteral("/Music/Jazz"));
        QCOMPARE(cache->GetAccountFolders("alice"), before);
        // A non-empty message means /Music/Jazz cannot be found in the cached tree until Clear.
        QVERIFY(!RaisedMessage([&] { cache->GetFolderSlugByPath("alice", "/Music/Jazz"); }).isEmpty());
        cache->Clear();
        // A list held across the Clear stays readable.
        QCOMPARE(before->Last()->Folders().Count(), 2);
        // In this tree the root's last child is Music, and Live is Music's first child.
        QCOMPARE(before->Last()->Folders().Last()->Folders().First()->MyFolderPath(),
                 QStringLiteral("/Music/Live"));
        // After Clear the tree is read again and finds Jazz under the slug the server gave it.
        QCOMPARE(cache->GetFolderSlugByPath("alice", "/Music/Jazz"), added->slug());
        QVERIFY(cache->GetAccountFolders("alice") != before);

        // A folder deleted from a cached tree stays alive for its holder.
        std::shared_ptr<TServerFolder> live;
        {
            // The write lock is held while the folder is taken from the cached tree itself and
            // deleted, since the deletion changes that tree.
            TJXVWriteGuard write(cache);
            live = TuServerFilesManager::FindFolderWithMyFolderPath("/Music/Live",
                                                                    cache->GetAccountFolders("alice").get());
            TuServerFilesManager::DeleteFolder("alice", live);
        }
        QCOMPARE(live->name(), QStringLiteral("Live"));
        // The deleted folder keeps its name, but its parent link is gone.
        QVERIFY(!live->ParentFolder());
        // /Music/Live fails without a Clear, so the deletion removed it from the cached tree,
        // while its sibling Studio still resolves.
        QVERIFY(!RaisedMessage([&] { cache->GetFolderSlugByPath("alice", "/Music/Live"); }).isEmpty());
        QCOMPARE(cache->GetFolderSlugByPath("alice", "/Music/Studio"), QStringLiteral("studio"));
    }

    // Readers that miss at the same time while holding the read lock: the
    // tree of one account is read once, and readers of two accounts both
    // get their trees (no deadlock while both upgrade).
    void readersMissingAtOnce_data() {
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("aliceListings");
        QTest::newRow("same account") << "alice" << 1;
        QTest::newRow("two accounts") << "bob" << 1;
    }
    void readersMissingAtOnce() {
        QFETCH(QString, second);
        QFETCH(int, aliceListings);
        // A 300 ms delay on every listing makes both readers miss before either reading ends.
        Emu().SetFault("/v5/user/*/folder/*/folder-list", {{"delay_ms", 300}});
        TServerFoldersCache* cache = GetServerFoldersCache();
        std::shared_ptr<TServerFolderList> results[2];
        std::atomic<int> done{0};
        // The threads share results, done and cache by reference, but index and login are copied
        // into each thread.
        const auto reader = [&](int index, QString login) {
            return std::thread([&, index, login] {
                // Each reader holds the read lock when it calls GetAccountFolders, so a miss must
                // upgrade while the other reader may be doing the same.
                TJXVReadGuard read(cache);
                results[index] = cache->GetAccountFolders(login);
                ++done;
            });
        };
        std::thread a = reader(0, QStringLiteral("alice"));
        std::thread b = reader(1, second);
        // Waits up to 20 s for both readers; a deadlock would fail here instead of blocking the
        // join.
        QTRY_COMPARE_WITH_TIMEOUT(done.load(), 2, 20000);
        a.join();
        b.join();
        QVERIFY(results[0] && results[1]);
        QCOMPARE(results[0]->Count(), 2);
        // Both readers get the same list only when they asked for the same account.
        QCOMPARE(results[0] == results[1], second == "alice");
        // Even with two racing misses, alice's tree is listed only once.
        QCOMPARE(Listings("alice"), aliceListings);
        QCOMPARE(cache->GetAccountFolders(second), results[1]);
    }
};

QTEST_GUILESS_MAIN(TestServerFoldersCache)
#include "tst_ServerFoldersCache.moc"
