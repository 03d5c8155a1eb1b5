/*
 * Tests the folder and file operations of TuServerFilesManager and the bulk calls of
 * TAPIPrivateFilesLib against an emulator that initTestCase seeds once with the account alice and
 * one upload batch. Each test calls the library, then checks the returned objects, the emulator's
 * state read through its control endpoint, and the requests it recorded in its journal. init calls
 * FService.Reset before every test. SetFault bends the emulator's next answers to force failures.
 * ApisStatus turns a raised EQDVApisException into its HTTP status, so an expected failure is
 * compared as a number.
 */
#include "HttpTestSupport.h"
#include "ServerFilesTestSupport.h"
#include "TestSupport.h"
#include "uAPISLibrary.h"
#include "uServerFiles.h"
#include "uSettings.URLs.h"

#include <QJsonDocument>
#include <QTest>

// Needed so QTest::addColumn and QFETCH accept QJsonObject, which updateFolderProps_data uses for
// its expected request body.
Q_DECLARE_METATYPE(QJsonObject)

// The interactive folder and file operations against the emulator, each
// with its errors, and the bulk file operations applied to a filled folder.
// Every test works on folders and files of its own, so the emulator state
// needs no reset between them.
class TestServerFilesOperations : public QObject {
    Q_OBJECT

    TSeededService FService;
    // Alice's user token, read once in initTestCase after the service has started; the token-based
    // calls (DeleteFile, GetOwnFileInfo, the bulk calls) pass it.
    QString FToken;

    TEmulator& Emu() { return FService.Emu(); }

    // Starts from extra, so flags such as blocked, gone or upload_token are kept; name, slug and
    // size are inserted afterwards and win over the same keys in extra. The fixed size of 10 is
    // why fileInformation expects a filesize of 10 and folderSizes expects 30 for three files.
    static QJsonObject FileSeed(const QString& name, const QString& slug, const QJsonObject& extra = {}) {
        QJsonObject file = extra;
        file.insert("name", name);
        file.insert("slug", slug);
        file.insert("size", 10);
        return file;
    }

    // Each top folder serves one test, so no test changes what another one reads: Photos for
    // adding, Docs for file flags, Moves and Target for moving, Bulk for bulk calls, Trash and
    // Delete me for deleting, Props for property updates, Sizes for counts.
    static QJsonObject Seed() {
        // Locked starts out password protected, so updateFolderPropsOfFolderGoneMeanwhile can
        // check that a failed update leaves the protection in place.
        QJsonObject locked = SeedFolder("Locked", "locked");
        locked.insert("password", "pw");
        const QJsonArray folders{
            SeedFolder("Photos", "photos", {SeedFolder("Summer", "summer")},
                       {FileSeed("lake.jpg", "lake"), FileSeed("hills.jpg", "hills")}),
            SeedFolder("Docs", "docs", {},
                       {FileSeed("blocked.pdf", "blocked", {{"blocked", true}}),
                        FileSeed("gone.pdf", "gone", {{"gone", true}}),
                        FileSeed("up.txt", "up", {{"upload_token", "b1:7"}})}),
            SeedFolder("Moves", "moves", {}, {FileSeed("m1.txt", "m1"), FileSeed("m2.txt", "m2")}),
            SeedFolder("Target", "target"),
            SeedFolder("Bulk", "bulk", {},
                       {FileSeed("k1.txt", "k1"), FileSeed("k2.txt", "k2"), FileSeed("k3.txt", "k3"),
                        FileSeed("k4.txt", "k4")}),
            SeedFolder("Trash", "trash",
                       {SeedFolder("Old", "trash-old", {}, {FileSeed("old.txt", "oldfile")})}),
            SeedFolder("Delete me", "deleteme"),
            SeedFolder("Props", "props", {locked}),
            SeedFolder("Sizes", "sizes",
                       {SeedFolder("S1", "s1", {}, {FileSeed("a", "s1a")}),
                        SeedFolder("S2", "s2", {}, {FileSeed("b", "s2b"), FileSeed("c", "s2c")})}),
        };
        // The root slug aliceroot is the one deleteFolderFailures expects to survive a refused
        // delete of the root.
        const QJsonObject alice{{"login", "alice"},
                                {"password", "alice-pw"},
                                {"root_folder_slug", "aliceroot"},
                                {"folders", folders}};
        // One private batch owned by alice: entry 1 points at the file lake, entry 2 has a null
        // slug, which filesInBatch expects to come back without a file object.
        const QJsonObject apis{
            {"batches",
             QJsonArray{QJsonObject{
                 {"owner", "alice"},
                 {"private_slug", "batch/1"},
                 {"files", QJsonArray{QJsonObject{{"batch_file_id", 1}, {"slug", "lake"}},
                                      QJsonObject{{"batch_file_id", 2}, {"slug", QJsonValue::Null}}}}}}}};
        return QJsonObject{{"accounts", QJsonArray{alice}}, {"apis", apis}};
    }

    // Reads alice's whole tree again on each call; two calls give two separate trees, which the
    // stale-folder tests use to hold two views of the same folder.
    static std::shared_ptr<TServerFolder> Tree() {
        return TuServerFilesManager::GetAllFoldersForUser("alice");
    }
    static std::shared_ptr<TServerFolder> Find(const std::shared_ptr<TServerFolder>& root,
                                               const QString& path) {
        // addNewFolder finds "/photos/summer/secret" for the folder named Secret below Summer, so
        // the tests rely on this lookup ignoring letter case.
        return TuServerFilesManager::FindFolderWithMyFolderPath(path, &root->Folders());
    }

    // Asks the emulator anew on each call, so checks made after an operation see its effect.
    QJsonObject State() { return Emu().Control("GET", "state").toObject(); }
    // One state read per call, then a linear scan of the array named kind for the slug.
    bool ServiceHas(const char* kind, const QString& slug) {
        for (const QJsonValue& item : State().value(QLatin1String(kind)).toArray()) {
            if (item.toObject().value("slug").toString() == slug) {
                return true;
            }
        }
        return false;
    }
    // Returns an empty object when the slug is absent, so a following value(...).toString() yields
    // an empty string.
    QJsonObject ServiceFile(const QString& slug) {
        for (const QJsonValue& item : State().value("files").toArray()) {
            if (item.toObject().value("slug").toString() == slug) {
                return item.toObject();
            }
        }
        return {};
    }
    // The journal keeps each body as JSON text; parsing it makes comparisons ignore member order,
    // which updateFolderProps checks separately on the raw text.
    static QJsonObject BodyOf(const QJsonValue& entry) {
        return QJsonDocument::fromJson(entry.toObject().value("body").toString().toUtf8()).object();
    }

    // The HTTP status of the EQDVApisException the work raised; 0 for none.
    static int ApisStatus(const std::function<void()>& work) {
        // Exceptions of any other type pass through to the caller and fail the test.
        try {
            work();
        } catch (const EQDVApisException& e) {
            return e.Status();
        }
        return 0;
    }

private slots:
    void initTestCase() {
        // Starts the emulator with the seed and signs alice in with her password; every test
        // depends on this session.
        QVERIFY(FService.Start(Seed(), {{"alice", "alice-pw"}}));
        FToken = GetAccounts()->p_GetUser_Token_ID("alice");
    }

    void cleanupTestCase() { FService.Stop(); }

    void init() { FService.Reset(); }

    void addNewFolder() {
        const auto root = Tree();
        const auto photos = Find(root, "/Photos");
        // The protection flag is false, so the password text "ignored" must not reach the request
        // body compared below.
        const auto autumn = TuServerFilesManager::AddNewFolder(
            "alice", photos, {"Autumn", false, "ignored", ItemVisibilityEnum::private_});
        QCOMPARE(autumn->MyFolderPath(), QStringLiteral("/Photos/Autumn"));
        QCOMPARE(autumn->visibility(), ItemVisibilityEnum::private_);
        // The new folder is placed among its siblings in name order, ahead of the seeded Summer.
        QCOMPARE(FolderNames(photos->Folders()), (QStringList{"Autumn", "Summer"}));
        // The first journal entry for the folder path is the create request just sent.
        const QJsonObject body = BodyOf(JournalOf(Emu(), "/v5/user/alice/folder").first());
        QCOMPARE(body, (QJsonObject{
                           {"name", "Autumn"}, {"parent_folder_slug", "photos"}, {"visibility", "private"}}));
        QVERIFY(ServiceHas("folders", autumn->slug()));

        // Placed below the candidate by its parent's slug.
        const auto secret = TuServerFilesManager::AddNewFolder("alice", Find(root, "/Photos/Summer"),
                                                               {"Secret", true, "pw", {}});
        // Protection true with password "pw" marks the new folder as password protected.
        QVERIFY(secret->is_password_protected());
        QCOMPARE(Find(root, "/photos/summer/secret"), secret);
    }

    void addNewFolderFailures() {
        const auto root = Tree();
        const auto photos = Find(root, "/Photos");
        // Counting before lets both failures below show that the local tree is left untouched.
        const int before = photos->Folders().Count();
        // A name the parent already holds.
        QCOMPARE(ApisStatus([&] {
                     // The emulator refuses a name the parent already holds with 422, raised as
                     // EQDVApisException.
                     TuServerFilesManager::AddNewFolder("alice", photos, {"Summer", false, {}, {}});
                 }),
                 422);
        QCOMPARE(photos->Folders().Count(), before);
        // An answer naming another parent cannot be placed below Photos.
        const QJsonObject stray{
            {"name", "Stray"}, {"slug", "stray"}, {"parent_folder_slug", "elsewhere"}, {"type", "normal"}};
        // The emulator answers 201 with a folder whose parent is "elsewhere", so the call cannot
        // place the result under Photos and raises a plain Exception instead.
        Emu().SetFault("/v5/user/alice/folder", {{"status", 201}, {"body", stray}});
        try {
            TuServerFilesManager::AddNewFolder("alice", photos, {"Stray", false, {}, {}});
            QFAIL("no exception");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot add new folder to the folder tree (Stray)"));
        }
        QCOMPARE(photos->Folders().Count(), before);
    }

    // Each row adds a fresh folder under Props and updates it; the expected body lists only the
    // members sent, and an empty body means no request at all.
    void updateFolderProps_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<int>("visibility");
        QTest::addColumn<bool>("changePassword");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QJsonObject>("body"); // empty: nothing sent
        QTest::addColumn<bool>("protectedAfter");
        // Visibility travels as an int because the column is int; updateFolderProps casts it back.
        const int pub = int(ItemVisibilityEnum::public_);
        const int priv = int(ItemVisibilityEnum::private_);
        QTest::newRow("nothing differs")
            << "P0" << false << "P0" << pub << false << "" << QJsonObject() << false;
        // Setting the password sends it even when the text equals the current one.
        QTest::newRow("same password text is still sent")
            << "P1" << true << "P1" << pub << true << "pw" << QJsonObject{{"password", "pw"}} << true;
        // A name that differs only in letter case still counts as changed and is sent.
        QTest::newRow("letter case of the name")
            << "P2" << false << "p2" << pub << false << "" << QJsonObject{{"name", "p2"}} << false;
        QTest::newRow("visibility") << "P3" << false << "P3" << priv << false << ""
                                    << QJsonObject{{"visibility", "private"}} << false;
        // Changing the password to an empty text sends null and drops the protection.
        QTest::newRow("password removed") << "P4" << true << "P4" << pub << true << ""
                                          << QJsonObject{{"password", QJsonValue::Null}} << false;
        QTest::newRow("all three") << "P5" << false << "Renamed" << priv << true << "new"
                                   << QJsonObject{{"name", "Renamed"},
                                                  {"visibility", "private"},
                                                  {"password", "new"}}
                                   << true;
    }
    void updateFolderProps() {
        QFETCH(QString, name);
        QFETCH(bool, withPassword);
        QFETCH(QString, newName);
        QFETCH(int, visibility);
        QFETCH(bool, changePassword);
        QFETCH(QString, password);
        QFETCH(QJsonObject, body);
        QFETCH(bool, protectedAfter);
        const auto props = Find(Tree(), "/Props");
        // The folder starts protected with password "pw" only when the row asks for it.
        const auto folder =
            TuServerFilesManager::AddNewFolder("alice", props, {name, withPassword, "pw", {}});
        // Clearing the journal leaves only requests made by the update, so the count below sees
        // nothing from the folder's creation.
        Emu().ClearJournal();
        TuServerFilesManager::UpdateFolderProps(
            "alice", folder,
            {newName, changePassword, password, static_cast<ItemVisibilityEnum>(visibility)});
        const QJsonArray sent = JournalOf(Emu(), "/v5/user/alice/folder/" + folder->slug());
        // At most one request per update, none when nothing differs.
        QCOMPARE(sent.size(), body.isEmpty() ? 0 : 1);
        if (!body.isEmpty()) {
            QCOMPARE(BodyOf(sent.first()), body);
            // Members in the order name, visibility, password.
            const QString text = sent.first().toObject().value("body").toString();
            QList<qsizetype> positions;
            // Only members present get a position; is_sorted over those positions then holds
            // exactly when they appear in the order name, visibility, password.
            for (const char* member : {"\"name\"", "\"visibility\"", "\"password\""}) {
                if (text.contains(QLatin1String(member))) {
                    positions.append(text.indexOf(QLatin1String(member)));
                }
            }
            QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        }
        // The local object takes the new values whether or not a request was sent.
        QCOMPARE(folder->name(), newName);
        QCOMPARE(int(folder->visibility()), visibility);
        QCOMPARE(folder->is_password_protected(), protectedAfter);
    }

    void updateFolderPropsOfFolderGoneMeanwhile() {
        const auto firstRoot = Tree();
        const auto secondRoot = Tree();
        const auto first = Find(firstRoot, "/Props/Locked");
        const auto second = Find(secondRoot, "/Props/Locked");
        // The folder is deleted through the first tree, so the second tree still holds an object
        // for a folder the emulator no longer has.
        TuServerFilesManager::DeleteFolder("alice", first);
        QCOMPARE(ApisStatus([&] {
                     TuServerFilesManager::UpdateFolderProps("alice", second, {"New", false, {}, {}});
                 }),
                 404);
        // After the 404 the second object keeps its old name and protection.
        QCOMPARE(second->name(), QStringLiteral("Locked"));
        QVERIFY(second->is_password_protected());
    }

    void deleteFolder() {
        const auto root = Tree();
        const auto trash = Find(root, "/Trash");
        const auto old = Find(root, "/Trash/Old");
        TuServerFilesManager::DeleteFolder("alice", trash);
        // The deleted folder is taken out of the tree it came from and loses its parent link.
        QVERIFY(!Find(root, "/Trash"));
        QVERIFY(!trash->ParentFolder());
        // Held by us, the folder and its subtree are still there to read.
        QCOMPARE(old->ParentFolder(), trash);
        QCOMPARE(old->name(), QStringLiteral("Old"));
        // On the emulator the delete removes the folder together with its subfolder and that
        // subfolder's file.
        QVERIFY(!ServiceHas("folders", "trash"));
        QVERIFY(!ServiceHas("folders", "trash-old"));
        QVERIFY(!ServiceHas("files", "oldfile"));
    }

    void deleteFolderFailures() {
        const auto mine = Tree();
        const auto other = Tree();
        TuServerFilesManager::DeleteFolder("alice", Find(mine, "/Delete me"));
        // This view of Delete me was read before the delete through the other tree, so the
        // emulator answers 404 for it.
        const auto stale = Find(other, "/Delete me");
        QCOMPARE(ApisStatus([&] { TuServerFilesManager::DeleteFolder("alice", stale); }), 404);
        // A failed delete leaves the stale folder in its tree.
        QCOMPARE(Find(other, "/Delete me"), stale);
        // A folder without a parent is refused before anything is sent.
        Emu().ClearJournal();
        // The root folder has no parent; the call throws before any request reaches the emulator,
        // which the empty journal and the surviving aliceroot confirm.
        QVERIFY_THROWS_EXCEPTION(Exception, TuServerFilesManager::DeleteFolder("alice", other));
        QVERIFY(JournalOf(Emu(), "/v5/*").isEmpty());
        QVERIFY(ServiceHas("folders", "aliceroot"));
    }

    void deleteAndMoveFiles() {
        TuServerFilesManager::DeleteFile(FToken, "m1");
        QVERIFY(!ServiceHas("files", "m1"));
        // Deleting a file that is already gone gives 404, and a token the emulator does not know
        // gives 401.
        QCOMPARE(ApisStatus([&] { TuServerFilesManager::DeleteFile(FToken, "m1"); }), 404);
        QCOMPARE(ApisStatus([&] { TuServerFilesManager::DeleteFile(QStringLiteral("bad token"), "m2"); }),
                 401);

        auto m2 = TuServerFilesManager::GetOwnFileInfo("m2", FToken, QString());
        QCOMPARE(m2->folder_slug(), std::optional<QString>("moves"));
        TuServerFilesManager::MoveFileToFolder("m2", "target", FToken);
        QCOMPARE(ServiceFile("m2").value("folder_slug").toString(), QStringLiteral("target"));
        // The last entry is taken because the earlier GetOwnFileInfo read of m2 was journaled
        // under the same path.
        QCOMPARE(BodyOf(JournalOf(Emu(), "/v6/file/m2/private").last()),
                 (QJsonObject{{"folder_slug", "target"}}));
        // The file object is read again in place.
        TuServerFilesManager::GetOwnFileInfo(m2.get(), FToken);
        QCOMPARE(m2->folder_slug(), std::optional<QString>("target"));
        QCOMPARE(m2->name(), QStringLiteral("m2.txt"));
        // A target folder the emulator does not have gives 422, and the file stays where it was.
        QCOMPARE(ApisStatus([&] { TuServerFilesManager::MoveFileToFolder("m2", "nowhere", FToken); }), 422);
        QCOMPARE(ServiceFile("m2").value("folder_slug").toString(), QStringLiteral("target"));
    }

    void fileInformation() {
        const auto lake = TuServerFilesManager::GetOwnFileInfo("lake", FToken, QString());
        QCOMPARE(lake->name(), QStringLiteral("lake.jpg"));
        QCOMPARE(lake->content_type(), ContentTypeEnum::image);
        QCOMPARE(lake->filesize(), 10);
        QVERIFY(lake->upload_time().isValid());
        // The upload token alone admits its file.
        const auto up = TuServerFilesManager::GetOwnFileInfo("up", QString(), "b1:7");
        QCOMPARE(up->slug(), QStringLiteral("up"));
        QCOMPARE(JournalHeader(JournalOf(Emu(), "/v6/file/up/private").first(), "x-upload-token"),
                 QStringLiteral("b1:7"));
        // The file seeded as blocked gives 451.
        QCOMPARE(ApisStatus([&] { TuServerFilesManager::GetOwnFileInfo("blocked", FToken, QString()); }),
                 451);
        // An empty slug gives a null result rather than an exception.
        QVERIFY(!TuServerFilesManager::GetOwnFileInfo(QString(), FToken, QString()));
        // A null file object is accepted and the call returns without throwing.
        TuServerFilesManager::GetOwnFileInfo(nullptr, FToken);

        // The public read returns the same url as the private one and sends no user token header.
        const auto publicLake = TuServerFilesManager::GetPublicFileInfo("lake");
        QCOMPARE(publicLake->url(), lake->url());
        QVERIFY(JournalHeader(JournalOf(Emu(), "/v6/file/lake/public").first(), "x-user-token").isEmpty());
        // The file seeded as gone gives 410 on the public read.
        QCOMPARE(ApisStatus([&] { TuServerFilesManager::GetPublicFileInfo("gone"); }), 410);
        QVERIFY(!TuServerFilesManager::GetPublicFileInfo(QString()));

        const auto capability = TuServerFilesManager::GetFileCapabilty("lake", "alice", FToken);
        QCOMPARE(capability->fileslug(), QStringLiteral("lake"));
        QVERIFY(capability->APIObject()->download_types->fast);
        QCOMPARE(ApisStatus([&] { TuServerFilesManager::GetFileCapabilty("nosuch", "alice", FToken); }), 404);
        // A 200 answer with an empty body yields a null capability instead of an exception.
        Emu().SetFault("/v5/user/alice/files/*/capabilities", {{"status", 200}, {"body", QJsonObject()}});
        QVERIFY(!TuServerFilesManager::GetFileCapabilty("lake", "alice", FToken));
    }

    void folderSizes() {
        const auto sizes = Find(Tree(), "/Sizes");
        // Sizes holds no files itself; S1 has one file and S2 two, each of size 10, so the
        // recursive counts are 3 files and 30 bytes.
        TuServerFilesManager::UpdateFolderSizeForUser("alice", sizes);
        QCOMPARE(sizes->files_count(), 0);
        QCOMPARE(sizes->files_count_recursive(), 3);
        QCOMPARE(sizes->folders_count(), 2);
        QCOMPARE(sizes->files_size_recursive(), 30);

        Emu().ClearJournal();
        // All children are asked in one request whose path joins their slugs with commas.
        TuServerFilesManager::UpdateFolderSizesForUser("alice", sizes->Folders());
        const QJsonArray sent = JournalOf(Emu(), "/v5/user/alice/folder/*/folder-sizes");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().toObject().value("path").toString(),
                 QStringLiteral("/v5/user/alice/folder/s1,s2/folder-sizes"));
        QCOMPARE(sizes->Folders()[0]->files_count(), 1);
        QCOMPARE(sizes->Folders()[1]->files_count(), 2);

        // An answer without the second folder: the first takes its entry,
        // the second keeps its sizes, and the index error reaches the caller.
        const QJsonObject partial{{"s1", QJsonObject{{"files_count", 9}}}};
        // The answer carries only s1, so s1 takes its files_count of 9 while s2 keeps its 2 and
        // the call then throws.
        Emu().SetFault("/v5/user/alice/folder/*/folder-sizes", {{"status", 200}, {"body", partial}});
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 TuServerFilesManager::UpdateFolderSizesForUser("alice", sizes->Folders()));
        QCOMPARE(sizes->Folders()[0]->files_count(), 9);
        QCOMPARE(sizes->Folders()[1]->files_count(), 2);
        Emu().ClearFaults();
        Emu().SetFault("/v5/user/alice/folder/*/folder-sizes", {{"status", 404}});
        // A 404 on the single-folder call is raised and the values read earlier stay.
        QCOMPARE(ApisStatus([&] { TuServerFilesManager::UpdateFolderSizeForUser("alice", sizes); }), 404);
        QCOMPARE(sizes->files_count_recursive(), 3);
        // Without a session nothing is asked.
        Emu().ClearJournal();
        // nobody has no session, so neither call sends a request.
        TuServerFilesManager::UpdateFolderSizesForUser("nobody", sizes->Folders());
        TuServerFilesManager::UpdateFolderSizeForUser("nobody", sizes);
        QVERIFY(JournalOf(Emu(), "/v5/*").isEmpty());
    }

    void filesInBatch() {
        TObjectList<TAPIPrivateBatchViewFile> files;
        // The entry added beforehand is dropped: the filled list holds exactly the batch's two
        // entries.
        files.Add(std::make_shared<TAPIPrivateBatchViewFile>());
        TuServerFilesManager::FillFilesInBatch("alice", "batch/1", files);
        QCOMPARE(files.Count(), 2);
        QCOMPARE(files[0]->_file->slug, QStringLiteral("lake"));
        QCOMPARE(files[1]->batch_file_id, 2);
        QVERIFY(!files[1]->_file);
        // One page request at offset 0 with size 500 covers the two-entry batch.
        QCOMPARE(PagesOf(JournalOf(Emu(), "/v7/upload-batch/private/*/file-list")),
                 (QList<std::pair<int, int>>{{0, 500}}));
        // An empty batch slug clears the list.
        TuServerFilesManager::FillFilesInBatch("alice", QString(), files);
        QCOMPARE(files.Count(), 0);
        Emu().SetFault("/v7/upload-batch/private/*/file-list", {{"status", 500}});
        // A 500 answer leaves the list empty and raises nothing.
        TuServerFilesManager::FillFilesInBatch("alice", "batch/1", files);
        QCOMPARE(files.Count(), 0);
    }

    // The bulk answers applied to the files on display; a 422 leaves files
    // and objects as they were.
    void bulkUpdateAndDelete() {
        TURLManager* urls = GetSettings()->URLs();
        const auto bulk = Find(Tree(), "/Bulk");
        // Files are read first so the bulk answers have four displayed files to apply to.
        QVERIFY(TuServerFilesManager::FillFilesInFolder("alice", bulk, nullptr));
        QCOMPARE(bulk->Files().Count(), 4);
        TObjectList<TAPIFileUpdate> updates;
        auto privacy = std::make_shared<TAPIFileUpdatePrivacy>();
        privacy->privacy = FilePrivacyEnum::private_file;
        updates.Add(privacy);
        TAPISlugsRequest slugs;
        slugs.slugs = QStringList{"k1", "k2"};

        // The emulator fails the update for k2 with 422, and per the checks below k1 is left
        // unchanged on the service too.
        Emu().SetFault("/v6/file-list/private", {{"slugs_422", QJsonArray{"k2"}}});
        std::unique_ptr<TAPISlugsOperationFailedErrorResponse> error;
        auto changed = TAPIPrivateFilesLib::UpdateMultipleFiles(urls->URL_APIS_PrivateBulkUpdate(), FToken,
                                                                &slugs, &updates, error, true);
        QVERIFY(error);
        // Each requested slug gets an entry in the error context, with 0 for the slug that did not
        // fail.
        QCOMPARE(error->context->slugs.GetValueFor("k2")->code, 42211);
        QCOMPARE(error->context->slugs.GetValueFor("k1")->code, 0);
        QCOMPARE(ServiceFile("k1").value("privacy").toString(), QStringLiteral("public_file"));
        // Applying the answer of the failed call leaves the displayed first file public.
        bulk->ReplaceFilesAPIObjects(changed.get());
        QCOMPARE(bulk->Files()[0]->privacy(), FilePrivacyEnum::public_file);

        Emu().ClearFaults();
        changed = TAPIPrivateFilesLib::UpdateMultipleFiles(urls->URL_APIS_PrivateBulkUpdate(), FToken, &slugs,
                                                           &updates, error, true);
        QVERIFY(!error);
        QCOMPARE(changed->Count(), 2);
        bulk->ReplaceFilesAPIObjects(changed.get());
        for (const auto& file : bulk->Files()) {
            const bool changedFile = file->slug() == "k1" || file->slug() == "k2";
            QCOMPARE(file->privacy(),
                     changedFile ? FilePrivacyEnum::private_file : FilePrivacyEnum::public_file);
        }
        // ReplaceFilesAPIObjects leaves every entry of changed empty once it has been applied.
        for (const auto& view : *changed) {
            QVERIFY(!view);
        }

        TAPISlugsRequest toDelete;
        toDelete.slugs = QStringList{"k1", "k3"};
        // With slugs_422 set to true, the emulator refuses the whole delete, so no file is
        // removed.
        Emu().SetFault("/v5/file-list/private", {{"slugs_422", true}});
        QCOMPARE(ApisStatus([&] {
                     TAPIPrivateFilesLib::DeleteMultipleFiles(urls->URL_APIS_PrivateBulkDelete(), FToken,
                                                              toDelete);
                 }),
                 422);
        QVERIFY(ServiceHas("files", "k1"));
        Emu().ClearFaults();
        TAPIPrivateFilesLib::DeleteMultipleFiles(urls->URL_APIS_PrivateBulkDelete(), FToken, toDelete);
        // After the real delete of k1 and k3, a fresh read finds the two remaining files.
        QVERIFY(TuServerFilesManager::FillFilesInFolder("alice", bulk, nullptr));
        QCOMPARE(bulk->Files().Count(), 2);
    }
};

// Runs the tests under a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestServerFilesOperations)
#include "tst_ServerFilesOperations.moc"
