/*
 * Tests the file-service client libraries against a local emulator seeded from a fixture, running
 * each case once on every HTTP stack. A table of named scenarios is built once in initTestCase.
 * Each scenario is a closure that returns text, and Outcome turns whatever it raises into prefixed
 * text, so one QCOMPARE checks both answers and listed errors. init asks the emulator to reset
 * before every row, which matters because many scenarios change files or set faults. Separate
 * slots cover paging, the splitting of bulk requests into rounds read back from the emulator's
 * journal, a 422 that stops those rounds, and reading the news document from a file.
 */
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uAPISLibrary.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.HTTP.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

// Every service operation against the emulator, seeded from
// fixtures/apis_seed.json, on both HTTP stacks: its answer and its listed
// errors, paging, and the bulk requests split into rounds of 350 slugs.
class TestAPISOperations : public QObject {
    Q_OBJECT

    TTestHome FHome;
    // Held by pointer so it is created in initTestCase and destroyed in cleanupTestCase, after the
    // settings that use it are released.
    std::unique_ptr<TEmulator> FEmulator;

    // One row of the operations table. Name becomes the data tag, and Run is executed through
    // Outcome when the row runs.
    struct TScenario {
        const char* Name;
        QString Expected; // what the call gives, or "apis: <message>" for what it raised
        // Run builds its URL and request only when it is called, so it works with the stack that
        // UseStack chose for the row, not the one active while the table was built.
        std::function<QString()> Run;
    };
    // Filled once by MakeScenarios. operations_data refers to entries by index, so the order must
    // not change once rows exist.
    std::vector<TScenario> FScenarios;

    // Dereferences without a check, so it is only valid between initTestCase and cleanupTestCase.
    TEmulator& Emu() { return *FEmulator; }
    // Read from the global settings, so it can only be called after TSettings::Instance() has run
    // in initTestCase.
    static TURLManager* URLs() { return GetSettings()->URLs(); }
    // Fills the template with the segments through FormatURL. The captcha scenario expects the
    // segment "open captcha" to come back as "open%20captcha", so blanks in segments reach the URL
    // percent-encoded.
    static QString F(const QString& aTemplate, std::initializer_list<QString> aSegments) {
        return TAPILibBase::FormatURL(aTemplate, aSegments);
    }
    // A function-local static, built on first use and shared by every scenario that acts as the
    // "alice" login.
    static const QString& Alice() {
        static const QString token = QStringLiteral("alice-token");
        return token;
    }

    // The outcome of a call: its own text, or the class and message of what it raised.
    static QString Outcome(const std::function<QString()>& aCall) {
        // The catch clauses are tried in order. If the two specific exception types derive from
        // Exception, putting the Exception clause first would report every error as "other:" and
        // every "apis:" expectation would fail.
        try {
            return aCall();
        } catch (const EQDVApisException& e) {
            return QStringLiteral("apis: ") + e.Message();
        } catch (const EQDVExpectedError& e) {
            return QStringLiteral("expected: ") + e.Message();
        } catch (const Exception& e) {
            return QStringLiteral("other: ") + e.Message();
        }
    }

    void Fault(const QString& aRoute, const QJsonObject& aFault) { Emu().SetFault(aRoute, aFault); }
    // Files made on the service for a folder of alice; their slugs.
    QStringList MakeFiles(int aCount, const QString& aFolder = QString()) {
        // folder_slug is sent only when a folder is given; otherwise the spec carries just the
        // owner and the count.
        QJsonObject spec{{"owner", "alice"}, {"count", aCount}};
        if (!aFolder.isEmpty()) {
            spec.insert(QStringLiteral("folder_slug"), aFolder);
        }
        QStringList slugs;
        // The slugs keep the order of the emulator's answer. bulkRounds compares the first and
        // last of them with the first and last results.
        for (const QJsonValue& v :
             Emu().Control("POST", QStringLiteral("apis/generate-files"), spec).toArray()) {
            slugs << v.toString();
        }
        return slugs;
    }
    // Fetches the whole emulator state on every call, so FileExists makes one control request for
    // each slug it checks and scans the files linearly.
    QJsonObject State() { return Emu().Control("GET", QStringLiteral("state")).toObject(); }
    bool FileExists(const QString& aSlug) {
        for (const QJsonValue& f : State().value(QStringLiteral("files")).toArray()) {
            if (f.toObject().value(QStringLiteral("slug")).toString() == aSlug) {
                return true;
            }
        }
        return false;
    }
    // The slug counts of the bulk requests of the journal, in order.
    QList<int> BulkRounds(const QString& aPath) {
        QList<int> rounds;
        for (const QJsonValue& entry : JournalOf(Emu(), aPath)) {
            const QJsonDocument body =
                QJsonDocument::fromJson(entry.toObject().value(QStringLiteral("body")).toString().toUtf8());
            rounds << int(body.object().value(QStringLiteral("slugs")).toArray().size());
        }
        return rounds;
    }

    // Joins the slugs with commas. An empty list gives an empty string, which is why the listing
    // for "bob/b?" expects "bobroot:  of 0" with two spaces.
    static QString Names(const TObjectList<TAPIPrivateViewFolder>& aFolders) {
        QStringList names;
        for (const auto& f : aFolders) {
            names << f->slug;
        }
        return names.join(QLatin1Char(','));
    }
    // A template so it works on any list whose items have a name, such as folder pages and batch
    // pages.
    template <class List> static QString FileNames(const List& aFiles) {
        QStringList names;
        for (const auto& f : aFiles) {
            names << f->name;
        }
        return names.join(QLatin1Char(','));
    }
    // Keeps the updates in the order given, and UpdateFile and UpdateMultipleFiles receive them in
    // that order.
    static TObjectList<TAPIFileUpdate>
    FileUpdates(std::initializer_list<std::shared_ptr<TAPIFileUpdate>> aItems) {
        TObjectList<TAPIFileUpdate> list;
        for (const auto& item : aItems) {
            list.Add(item);
        }
        return list;
    }
    // Each of these helpers builds one single-field update subclass, and the subclass chosen
    // decides which file field the update changes.
    static std::shared_ptr<TAPIFileUpdate> Privacy(FilePrivacyEnum aValue) {
        auto update = std::make_shared<TAPIFileUpdatePrivacy>();
        update->privacy = aValue;
        return update;
    }
    static std::shared_ptr<TAPIFileUpdate> Rename(const QString& aName) {
        auto update = std::make_shared<TAPIFileUpdateName>();
        update->name = aName;
        return update;
    }
    static std::shared_ptr<TAPIFileUpdate> MoveTo(const QString& aFolder) {
        auto update = std::make_shared<TAPIFileUpdateFolder_slug>();
        update->folder_slug = aFolder;
        return update;
    }

    // Defined after the class. It only builds the closures, and no request is sent until a row
    // runs.
    void MakeScenarios();

private slots:
    // The emulator is created and chosen before settings exist, so the settings and the
    // time-difference measurement are set up with it in place. The scenarios are built last
    // because operations_data lists them.
    void initTestCase() {
        FEmulator = std::make_unique<TEmulator>(
            QStringLiteral(KAVRIN_SOURCE_DIR "/tests/service/fixtures/apis_seed.json"));
        UseEmulator(*FEmulator);
        TSettings::Instance();
        GetSettings()->APISManager()->p_MeasureApiTimeDiff();
        MakeScenarios();
    }
    // Tears down in the reverse order of setup: settings first, then the emulator they point at.
    void cleanupTestCase() {
        TSettings::ReleaseInstance();
        FEmulator.reset();
    }
    // Runs before every row of every slot, so each row starts from the seed and no faults are set.
    void init() { Emu().Control("POST", QStringLiteral("reset")); }

    // One row per stack per scenario. The scenario travels as an int index, so TScenario, which
    // holds a std::function, never has to be a QTest column type.
    void operations_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("scenario");
        for (auto impl : AllStacks) {
            for (int i = 0; i < int(FScenarios.size()); ++i) {
                StackRow(impl, QLatin1String(FScenarios[size_t(i)].Name)) << i;
            }
        }
    }
    // UseStack must run before Run is called, because every request in the closure goes through
    // the chosen stack.
    void operations() {
        QFETCH(int, impl);
        QFETCH(int, scenario);
        UseStack(impl);
        const TScenario& s = FScenarios[size_t(scenario)];
        QCOMPARE(Outcome(s.Run), s.Expected);
    }

    // Pages of a list whose length is a multiple of the page size: the page
    // after the last full one is empty, and the count is the whole list's.
    void paging_data() {
        QTest::addColumn<int>("impl");
        for (auto impl : AllStacks) {
            StackRow(impl, "pages");
        }
    }
    // With six files and pages of three, offsets 0, 3 and 6 give 3, 3 and 0 items. items_count
    // stays 6 on the empty page too, and the journal checks that the client sent offset and limit
    // exactly as given.
    void paging() {
        QFETCH(int, impl);
        UseStack(impl);
        MakeFiles(5, QStringLiteral("summer")); // with beach.png, six files
        const QString url = F(URLs()->URL_APIS_FolderFiles(), {"alice", "summer"});
        QStringList pages;
        // Three iterations, at offsets 0, 3 and 6. The last one starts exactly at the end of the
        // list.
        for (int offset = 0; offset <= 6; offset += 3) {
            const auto page = TAPIPrivateFoldersLib::GetFolderFiles(url, Alice(), offset, 3);
            QVERIFY(page && page->metadata);
            QCOMPARE(page->metadata->items_count, 6);
            QCOMPARE(page->metadata->offset, offset);
            QCOMPARE(page->metadata->limit, 3);
            pages << QString::number(page->items.Count());
        }
        QCOMPARE(pages.join(QLatin1Char(',')), QStringLiteral("3,3,0"));
        // An immediately invoked lambda that reads the query string of each request journaled for
        // the folder's file-list path, in the order they were sent.
        const QStringList queries = [&] {
            QStringList out;
            for (const QJsonValue& e :
                 JournalOf(Emu(), QStringLiteral("/v6/user/alice/folder/summer/file-list"))) {
                out << e.toObject().value(QStringLiteral("query")).toString();
            }
            return out;
        }();
        QCOMPARE(queries, (QStringList{"offset=0&limit=3", "offset=3&limit=3", "offset=6&limit=3"}));

        // aliceroot has three subfolders (see the whole-tree listing scenario). Offset 3 with
        // limit 3 is past them, so the page has none, but it still carries the folder itself and
        // the full count.
        const auto folders = TAPIPrivateFoldersLib::OwnFolderListing(
            F(URLs()->URL_APIS_FolderFolders(), {"alice", "aliceroot"}), Alice(), 3, 3);
        QCOMPARE(folders->metadata->items_count, 3);
        QCOMPARE(folders->subfolders.Count(), 0);
        QCOMPARE(folders->folder->slug, QStringLiteral("aliceroot"));
    }

    // Bulk requests go in rounds of at most 350 slugs unless upload tokens
    // come with them.
    void bulkRounds_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("slugs");
        QTest::addColumn<bool>("uploadToken");
        QTest::addColumn<QList<int>>("rounds");
        for (auto impl : AllStacks) {
            StackRow(impl, "350") << 350 << false << QList<int>{350};
            StackRow(impl, "351") << 351 << false << QList<int>{350, 1};
            StackRow(impl, "800 with an upload token") << 800 << true << QList<int>{800};
        }
    }
    // One privacy update is sent for N new files, and all N must come back changed. The journal
    // shows how the requests were split. The delete then goes to the /v5 path and must split the
    // same way.
    void bulkRounds() {
        QFETCH(int, impl);
        QFETCH(int, slugs);
        QFETCH(bool, uploadToken);
        QFETCH(QList<int>, rounds);
        UseStack(impl);
        TAPISlugsRequest request;
        request.slugs = MakeFiles(slugs);
        // With an upload token attached, the 800-slug row expects a single round of 800 instead of
        // 350-slug rounds.
        if (uploadToken) {
            request.upload_tokens.AddStringPair(QStringLiteral("lake"), QStringLiteral("batch/1:1"));
        }
        const auto updates = FileUpdates({Privacy(FilePrivacyEnum::private_file)});
        std::unique_ptr<TAPISlugsOperationFailedErrorResponse> failed;
        const auto changed = TAPIPrivateFilesLib::UpdateMultipleFiles(
            URLs()->URL_APIS_PrivateBulkUpdate(), Alice(), &request, &updates, failed, true);
        // failed is filled only when the service refuses slugs, so it must stay empty here.
        QVERIFY(!failed);
        QCOMPARE(changed->Count(), slugs);
        // Item slugs-1 is the last result. In the 351 row it comes from the second round, so this
        // also checks that the results keep request order across rounds.
        QCOMPARE(changed->Items(slugs - 1)->slug, request.slugs.last());
        QCOMPARE(changed->Items(slugs - 1)->privacy, FilePrivacyEnum::private_file);
        QCOMPARE(BulkRounds(QStringLiteral("/v6/file-list/private")), rounds);

        // The same request is reused, so the delete covers exactly the slugs that were just
        // updated.
        TAPIPrivateFilesLib::DeleteMultipleFiles(URLs()->URL_APIS_PrivateBulkDelete(), Alice(), request);
        QCOMPARE(BulkRounds(QStringLiteral("/v5/file-list/private")), rounds);
        // Checking both the first and the last slug shows that the first round and the last round
        // were both deleted.
        QVERIFY(!FileExists(request.slugs.first()));
        QVERIFY(!FileExists(request.slugs.last()));
    }

    void bulkStoppedBy422_data() {
        QTest::addColumn<int>("impl");
        for (auto impl : AllStacks) {
            StackRow(impl, "422");
        }
    }
    // A 422 of the first round ends the rounds and comes back as the error
    // object with every slug's code.
    void bulkStoppedBy422() {
        // 700 slugs would need two rounds of 350. Slug 10 sits in the first round, so its refusal
        // must keep the second round from being sent.
        QFETCH(int, impl);
        UseStack(impl);
        TAPISlugsRequest request;
        request.slugs = MakeFiles(700);
        const QString refused = request.slugs.at(10);
        // The slugs_422 fault makes the emulator refuse the listed slugs with a 422 on that route.
        Fault(QStringLiteral("/v6/file-list/private"), {{"slugs_422", QJsonArray{refused}}});
        const auto updates = FileUpdates({Privacy(FilePrivacyEnum::with_link)});
        std::unique_ptr<TAPISlugsOperationFailedErrorResponse> failed;
        const auto changed = TAPIPrivateFilesLib::UpdateMultipleFiles(
            URLs()->URL_APIS_PrivateBulkUpdate(), Alice(), &request, &updates, failed, true);
        QCOMPARE(BulkRounds(QStringLiteral("/v6/file-list/private")), QList<int>{350});
        QVERIFY(failed);
        QCOMPARE(failed->code, 422);
        // The error context holds a code for each of the 350 slugs of the refused round: 42211 for
        // the refused one and 0 for the accepted ones.
        QCOMPARE(failed->context->slugs.Count(), 350);
        QCOMPARE(failed->context->slugs.GetValueFor(refused)->code, 42211);
        QCOMPARE(failed->context->slugs.GetValueFor(request.slugs.at(0))->code, 0);
        // The result list still comes back, but it is empty: nothing from the refused round is
        // reported as changed.
        QVERIFY(changed);
        QCOMPARE(changed->Count(), 0);
    }

    // The news document from a file: a byte-order mark decides the
    // encoding, else the program's code page.
    void reminderFromFile_data() {
        // Both text rows must give the same CZ value. The first starts with a byte-order mark and
        // uses the key "CZ"; the second has no mark, uses CRLF line ends and the key "cz".
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("cz");
        QTest::newRow("UTF-8 with BOM")
            << QByteArray("\xEF\xBB\xBF{\"CZ\":\"\xC5\xBEluv\"}") << QStringLiteral("žluv");
        QTest::newRow("windows-1250")
            << QByteArray("{\r\n\"cz\": \"\x9Eluv\"\r\n}") << QStringLiteral("žluv");
        // An empty file is expected to give a null result, which the test shows as "none", rather
        // than an exception.
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("none");
    }
    void reminderFromFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, cz);
        // The directory and the file in it are removed when dir leaves scope, at the end of the
        // row.
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("news.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const auto news = TQDVCommonRequestsLib::GetReminderFromFile(file.fileName());
        QCOMPARE(news ? news->CZ : QStringLiteral("none"), cz);
        // A missing file must raise EFileError, unlike the empty file, which only gives null.
        QVERIFY_THROWS_EXCEPTION(EFileError,
                                 TQDVCommonRequestsLib::GetReminderFromFile(dir.filePath("missing.json")));
    }
};

// Scenarios are grouped by area. Each one is an expected text and a closure, and helper factories
// make closures that differ only in their arguments.
void TestAPISOperations::MakeScenarios() {
    auto& s = FScenarios;
    // Captures FScenarios by reference and moves the closure into the new entry.
    auto add = [&](const char* name, const QString& expected, std::function<QString()> run) {
        s.push_back({name, expected, std::move(run)});
    };

    // ---- sessions
    auto login = [](const QString& l, const QString& p) {
        return [=] {
            const auto session =
                TAPISessionLib::AuthenticateAndCreateNewUserSession(URLs()->URL_APIS_CreateSession(), l, p);
            // The token value differs on every run, so only its presence is compared, next to the
            // login, country and validity interval.
            return QStringLiteral("%1 %2 %3 %4")
                .arg(session->session->user->login, session->session->country)
                .arg(session->token_validity_interval)
                .arg(session->token_id.isEmpty() ? "no token" : "token");
        };
    };
    add("session: create", "alice CZ 3600 token", login("alice", "al1ce-pa$$"));
    // Service errors read "message (Error: service code, Code: HTTP status)", as the expectations
    // throughout this table show.
    add("session: wrong password", "apis: Invalid login or password (Error: 40105, Code: 401)",
        login("alice", "wrong"));
    add("session: unknown login", "apis: User not found (Error: 40401, Code: 404)", login("nobody", "x"));
    add("session: no login", "apis: Login and password are required (Error: 40001, Code: 400)",
        login("", "x"));
    // The freshly issued token is used at once on the my-session endpoint, to show the service
    // accepts it.
    add("session: the new token works", "alice", [] {
        const auto session = TAPISessionLib::AuthenticateAndCreateNewUserSession(
            URLs()->URL_APIS_CreateSession(), "alice", "al1ce-pa$$");
        return TAPISessionLib::ObtainUserSession(URLs()->URL_APIS_MySession(), session->token_id)
            ->user->login;
    });
    // root_folder_slug is optional, and "?" would show that it was absent.
    add("session: obtain", "alice 5242880 aliceroot", [] {
        const auto session = TAPISessionLib::ObtainUserSession(URLs()->URL_APIS_MySession(), Alice());
        return QStringLiteral("%1 %2 %3")
            .arg(session->user->login)
            .arg(session->user->credit)
            .arg(session->user->root_folder_slug.value_or("?"));
    });
    add("session: obtain, unknown token", "apis: Invalid user token (Error: 40104, Code: 401)",
        [] { return TAPISessionLib::ObtainUserSession(URLs()->URL_APIS_MySession(), "nope")->country; });

    // ---- own folders
    auto create = [](const QString& owner, const QString& parent, const QString& name) {
        // Every created folder gets a password and private visibility, so a successful create is
        // expected to report locked 1.
        return [=] {
            TAPIFolderInsertEntity body;
            body.name = name;
            body.parent_folder_slug = parent;
            body.password = QStringLiteral("pw");
            body.visibility = ItemVisibilityEnum::private_;
            const auto f = TAPIPrivateFoldersLib::CreateFolder(F(URLs()->URL_APIS_FolderCreate(), {owner}),
                                                               Alice(), body);
            return QStringLiteral("%1 in %2, %3, locked %4")
                .arg(f->name, f->parent_folder_slug, JXVEnumName(f->visibility))
                .arg(int(f->is_password_protected));
        };
    };
    add("folder: create", "New in photos, private, locked 1", create("alice", "photos", "New"));
    // The login "bob/b?" contains a slash and a question mark. With the alice token it must be
    // refused as another user's data, not fail on the path.
    add("folder: create for another login",
        "apis: Access to another user's data denied (Error: 40301, Code: 403)",
        create("bob/b?", "bobroot", "New"));
    add("folder: create under a missing parent", "apis: Parent folder not found (Error: 40402, Code: 404)",
        create("alice", "nothere", "New"));
    add("folder: create a taken name", "apis: A folder of that name exists (Error: 42201, Code: 422)",
        create("alice", "photos", "Summer"));
    // Asks for offset 0 with limit 500, so the whole seeded listing fits on one page.
    auto listing = [](const QString& owner, const QString& folder, const QString& token) {
        return [=] {
            const auto page = TAPIPrivateFoldersLib::OwnFolderListing(
                F(URLs()->URL_APIS_FolderFolders(), {owner, folder}), token, 0, 500);
            return QStringLiteral("%1: %2 of %3")
                .arg(page->folder->slug, Names(page->subfolders))
                .arg(page->metadata->items_count);
        };
    };
    add("folder: listing of the whole tree", "aliceroot: photos,docs,summer of 3",
        listing("alice", "aliceroot", Alice()));
    add("folder: listing of another's tree",
        "apis: Access to another user's data denied (Error: 40301, Code: 403)",
        listing("bob/b?", "bobroot", Alice()));
    // With bob's own token the same listing succeeds. bobroot has no subfolders, so the names are
    // empty and the count is 0.
    add("folder: listing of a login with reserved characters", "bobroot:  of 0",
        listing("bob/b?", "bobroot", "bob-token"));
    add("folder: listing of a missing folder", "apis: Folder not found (Error: 40402, Code: 404)",
        listing("alice", "nothere", Alice()));
    add("folder: listing, stale session", "apis: Invalid user token (Error: 40104, Code: 401)",
        listing("alice", "aliceroot", "stale"));
    add("folder: files", "lake.jpg,hills.jpg 2", [] {
        const auto page = TAPIPrivateFoldersLib::GetFolderFiles(
            F(URLs()->URL_APIS_FolderFiles(), {"alice", "photos"}), Alice(), 0, 500);
        return FileNames(page->items) + QLatin1Char(' ') + QString::number(page->metadata->items_count);
    });
    // The bob file's slug contains a blank, and the file is listed by name from bob's root folder
    // using bob's token.
    add("folder: files of a slug with a blank", "bob.txt", [] {
        const auto page = TAPIPrivateFoldersLib::GetFolderFiles(
            F(URLs()->URL_APIS_FolderFiles(), {"bob/b?", "bobroot"}), "bob-token", 0, 500);
        return FileNames(page->items);
    });
    add("folder: files of another's folder", "apis: Not your folder (Error: 40301, Code: 403)", [] {
        return FileNames(TAPIPrivateFoldersLib::GetFolderFiles(
                             F(URLs()->URL_APIS_FolderFiles(), {"alice", "bobroot"}), Alice(), 0, 500)
                             ->items);
    });
    // The slugs go comma-joined into one URL segment, and the answer is a map keyed by slug, read
    // in order by index. Each entry prints as files count / recursive bytes / recursive folder
    // count, so "photos=2/550/1" means 2 files, 550 bytes and 1 subfolder.
    auto sizes = [](const QString& slugs) {
        return [=] {
            const auto map = TAPIPrivateFoldersLib::GetFolderSizes(
                F(URLs()->URL_APIS_FolderSizes(), {"alice", slugs}), Alice());
            QStringList out;
            for (int i = 0; i < map->Count(); ++i) {
                const auto* e = map->GetValueForIndex(i);
                out << QStringLiteral("%1=%2/%3/%4")
                           .arg(map->Names(i))
                           .arg(e->files_count)
                           .arg(e->files_size_recursive)
                           .arg(e->folders_count_recursive);
            }
            return out.join(QLatin1Char(' '));
        };
    };
    add("folder: sizes of one", "photos=2/550/1", sizes("photos"));
    add("folder: sizes keyed by slug", "photos=2/550/1 docs=2/20/0", sizes("photos,docs"));
    // A trailing comma leaves an empty slug in the list, which must be rejected as a bad list
    // (400) rather than ignored.
    add("folder: sizes, a bad list", "apis: Invalid folder list (Error: 40001, Code: 400)", sizes("photos,"));
    add("folder: sizes of a missing folder", "apis: Folder not found (Error: 40402, Code: 404)",
        sizes("nothere"));
    // Captures this so the check can call FileExists on the emulator state after the delete.
    auto deleteFolder = [this](const QString& slug) {
        return [this, slug] {
            TAPIPrivateFoldersLib::DeleteFolder(F(URLs()->URL_APIS_Folder(), {"alice", slug}), Alice());
            return QStringLiteral("deleted, beach %1")
                .arg(FileExists(QStringLiteral("beach")) ? "kept" : "gone");
        };
    };
    // Deleting photos is expected to remove the file beach too, which lies below it, so deletion
    // reaches into subfolders.
    add("folder: delete with its subfolders", "deleted, beach gone", deleteFolder("photos"));
    add("folder: delete the root", "apis: The root folder cannot be deleted (Error: 40301, Code: 403)",
        deleteFolder("aliceroot"));
    add("folder: delete a missing one", "apis: Folder not found (Error: 40402, Code: 404)",
        deleteFolder("nothere"));
    // Sends three updates in one call: a name, private visibility and an empty password. Removing
    // the password is why a success expects locked 0.
    auto updateFolder = [](const QString& name) {
        return [=] {
            TObjectList<TAPIFolderUpdate> updates;
            auto n = std::make_shared<TAPIFolderUpdateName>();
            n->name = name;
            auto v = std::make_shared<TAPIFolderUpdateVisibility>();
            v->visibility = ItemVisibilityEnum::private_;
            auto p = std::make_shared<TAPIFolderUpdatePassword>(); // no value: the password goes
            updates.Add(n);
            updates.Add(v);
            updates.Add(p);
            const auto f = TAPIPrivateFoldersLib::UpdateFolder(
                F(URLs()->URL_APIS_Folder(), {"alice", "docs"}), Alice(), updates);
            return QStringLiteral("%1 %2 locked %3")
                .arg(f->name, JXVEnumName(f->visibility))
                .arg(int(f->is_password_protected));
        };
    };
    add("folder: update", "Papers private locked 0", updateFolder("Papers"));
    // "Photos" is expected to clash with the existing folder, so the whole update fails with 422.
    add("folder: update to a taken name", "apis: A folder of that name exists (Error: 42201, Code: 422)",
        updateFolder("Photos"));

    // ---- own files
    auto getOwn = [](const QString& slug, const QString& token, const QString& uploadToken) {
        return [=] {
            const auto f =
                TAPIPrivateFilesLib::GetFile(F(URLs()->URL_APIS_PrivateFile(), {slug}), token, uploadToken);
            return QStringLiteral("%1 %2 %3 %4")
                .arg(f->name, JXVEnumName(f->privacy), f->folder_slug.value_or("-"))
                .arg(f->filesize);
        };
    };
    add("file: own", "hills.jpg private_file photos 200", getOwn("hills", Alice(), ""));
    add("file: own, slug with a blank", "bob.txt public_file bobroot 4", getOwn("bob file", "bob-token", ""));
    add("file: another's", "apis: Not your file (Error: 40301, Code: 403)", getOwn("lake", "bob-token", ""));
    // An upload token is the batch's private slug, a colon, and a batch file id. "batch/1:1" names
    // item 1 of batch/1, which the batch-files scenario lists as lake.jpg, so bob may read it.
    add("file: another's with its upload token", "lake.jpg public_file photos 300",
        getOwn("lake", "bob-token", "batch/1:1"));
    add("file: missing", "apis: File not found (Error: 40401, Code: 404)", getOwn("nothere", Alice(), ""));
    add("file: blocked", "apis: File unavailable for legal reasons (Error: 45101, Code: 451)",
        getOwn("blocked", Alice(), ""));
    // The delete is checked through the emulator state, not through the client's answer.
    add("file: delete", "gone", [this] {
        TAPIPrivateFilesLib::DeleteFile(F(URLs()->URL_APIS_PrivateFile(), {"lake"}), Alice());
        return QString::fromLatin1(FileExists(QStringLiteral("lake")) ? "kept" : "gone");
    });
    // The DeleteFile call must raise, so the empty return is never compared.
    add("file: delete another's", "apis: Not your file (Error: 40301, Code: 403)", [] {
        TAPIPrivateFilesLib::DeleteFile(F(URLs()->URL_APIS_PrivateFile(), {"bob file"}), Alice());
        return QString();
    });
    // All three updates (name, privacy, folder) go in one call, and all three must show in the
    // file that comes back.
    add("file: update", "renamed.jpg with_link docs", [] {
        const auto f = TAPIPrivateFilesLib::UpdateFile(
            F(URLs()->URL_APIS_PrivateFile(), {"lake"}), Alice(),
            FileUpdates({Rename("renamed.jpg"), Privacy(FilePrivacyEnum::with_link), MoveTo("docs")}));
        return QStringLiteral("%1 %2 %3").arg(f->name, JXVEnumName(f->privacy), f->folder_slug.value_or("-"));
    });
    // The service code 40402 arrives with HTTP status 422, so the service code and the HTTP status
    // are reported independently.
    add("file: update into a missing folder", "apis: Folder not found (Error: 40402, Code: 422)", [] {
        return TAPIPrivateFilesLib::UpdateFile(F(URLs()->URL_APIS_PrivateFile(), {"lake"}), Alice(),
                                               FileUpdates({MoveTo("nothere")}))
            ->name;
    });
    add("file: update blocked", "apis: File unavailable for legal reasons (Error: 45101, Code: 451)", [] {
        return TAPIPrivateFilesLib::UpdateFile(F(URLs()->URL_APIS_PrivateFile(), {"blocked"}), Alice(),
                                               FileUpdates({Rename("x")}))
            ->name;
    });

    // ---- bulk
    add("bulk: nothing to change sends nothing", "none, 0 requests", [this] {
        TAPISlugsRequest request;
        request.slugs << QStringLiteral("lake");
        const TObjectList<TAPIFileUpdate> none;
        std::unique_ptr<TAPISlugsOperationFailedErrorResponse> failed;
        const auto list = TAPIPrivateFilesLib::UpdateMultipleFiles(URLs()->URL_APIS_PrivateBulkUpdate(),
                                                                   Alice(), &request, &none, failed, true);
        return QStringLiteral("%1, %2 requests")
            .arg(list ? "list" : "none")
            .arg(JournalOf(Emu(), QStringLiteral("/v6/file-list/private")).size());
    });
    // An empty slug list must not reach the network at all.
    add("bulk: delete no slugs sends nothing", "0 requests", [this] {
        TAPIPrivateFilesLib::DeleteMultipleFiles(URLs()->URL_APIS_PrivateBulkDelete(), Alice(),
                                                 TAPISlugsRequest());
        return QStringLiteral("%1 requests")
            .arg(JournalOf(Emu(), QStringLiteral("/v5/file-list/private")).size());
    });
    // With the last argument false, no result list comes back. The change is confirmed by reading
    // hills afterwards.
    add("bulk: update without a result list", "none, hills with_link", [this] {
        TAPISlugsRequest request;
        request.slugs << QStringLiteral("lake") << QStringLiteral("hills");
        const auto updates = FileUpdates({Privacy(FilePrivacyEnum::with_link)});
        std::unique_ptr<TAPISlugsOperationFailedErrorResponse> failed;
        const auto list = TAPIPrivateFilesLib::UpdateMultipleFiles(
            URLs()->URL_APIS_PrivateBulkUpdate(), Alice(), &request, &updates, failed, false);
        const auto hills =
            TAPIPrivateFilesLib::GetFile(F(URLs()->URL_APIS_PrivateFile(), {"hills"}), Alice());
        return QStringLiteral("%1, hills %2").arg(list ? "list" : "none", JXVEnumName(hills->privacy));
    });
    // A 422 whose body is HTML cannot be read as the slugs error object. It must be raised as a
    // generic status error instead, so "returned" is never the expected text.
    add("bulk: update, a 422 that is not the service's body", "apis: Error: Code = 422)", [this] {
        Fault(QStringLiteral("/v6/file-list/private"), {{"status", 422}, {"body", "<html>busy</html>"}});
        TAPISlugsRequest request;
        request.slugs << QStringLiteral("lake");
        const auto updates = FileUpdates({Privacy(FilePrivacyEnum::with_link)});
        std::unique_ptr<TAPISlugsOperationFailedErrorResponse> failed;
        TAPIPrivateFilesLib::UpdateMultipleFiles(URLs()->URL_APIS_PrivateBulkUpdate(), Alice(), &request,
                                                 &updates, failed, false);
        return QStringLiteral("returned");
    });
    add("bulk: update, stale session", "apis: Invalid user token (Error: 40104, Code: 401)", [] {
        TAPISlugsRequest request;
        request.slugs << QStringLiteral("lake");
        const auto updates = FileUpdates({Privacy(FilePrivacyEnum::with_link)});
        std::unique_ptr<TAPISlugsOperationFailedErrorResponse> failed;
        TAPIPrivateFilesLib::UpdateMultipleFiles(URLs()->URL_APIS_PrivateBulkUpdate(), "stale", &request,
                                                 &updates, failed, false);
        return QStringLiteral("returned");
    });
    // The inner Outcome catches the error so the state check still runs. The check shows lake
    // kept, so one refused slug leaves the whole delete undone.
    add("bulk: delete with a refused slug",
        "apis: Operation failed for some files (Error: 42210, Code: 422), lake kept", [this] {
            TAPISlugsRequest request;
            request.slugs << QStringLiteral("lake") << QStringLiteral("bob file");
            const QString raised = Outcome([&] {
                TAPIPrivateFilesLib::DeleteMultipleFiles(URLs()->URL_APIS_PrivateBulkDelete(), Alice(),
                                                         request);
                return QString();
            });
            return raised + QStringLiteral(", lake ") +
                   (FileExists(QStringLiteral("lake")) ? "kept" : "gone");
        });

    // ---- other file views
    auto capability = [](const QString& slug) {
        return [=] {
            const auto c = TAPIUserRelationLib::GetUserCapabilityForFile(
                F(URLs()->URL_APIS_FileCapability(), {"alice", slug}), Alice());
            if (!c) {
                return QStringLiteral("none");
            }
            return QStringLiteral("fast %1").arg(c->download_types && c->download_types->fast &&
                                                         c->download_types->fast->download_url.contains(slug)
                                                     ? "ok"
                                                     : "missing");
        };
    };
    add("capability", "fast ok", capability("lake"));
    add("capability of a missing file", "apis: File not found (Error: 40401, Code: 404)",
        capability("nothere"));
    // An empty object and an object with two entries must both give no capability, not a default
    // or the first entry.
    add("capability, empty answer", "none", [this, capability] {
        Fault(QStringLiteral("/v5/user/*/capabilities"), {{"status", 200}, {"body", QJsonObject()}});
        return capability("lake")();
    });
    add("capability, two entries", "none", [this, capability] {
        Fault(QStringLiteral("/v5/user/*/capabilities"),
              {{"status", 200}, {"body", QJsonObject{{"a", QJsonObject()}, {"b", QJsonObject()}}}});
        return capability("lake")();
    });
    // The public file call takes no token argument at all.
    auto publicFile = [](const QString& slug) {
        return [=] {
            const auto f = TAPIPublicFilesLib::GetFile(F(URLs()->URL_APIS_PublicFile(), {slug}));
            return QStringLiteral("%1 %2").arg(f->name, JXVEnumName(f->content_type));
        };
    };
    add("public file", "lake.jpg image", publicFile("lake"));
    add("public file, private", "apis: The file is private (Error: 40301, Code: 403)", publicFile("hills"));
    add("public file, missing", "apis: File not found (Error: 40401, Code: 404)", publicFile("nothere"));
    add("public file, deleted", "apis: File was deleted (Error: 41001, Code: 410)", publicFile("gone"));
    add("public file, blocked", "apis: File unavailable for legal reasons (Error: 45101, Code: 451)",
        publicFile("blocked"));
    // Reads the header from the first journaled request to the public path. An empty value means
    // no user token was sent.
    add("public file sends no user token", "", [this, publicFile] {
        publicFile("lake")();
        return JournalHeader(JournalOf(Emu(), QStringLiteral("/v6/file/lake/public")).at(0), "x-user-token");
    });

    // ---- captcha
    auto captchaUrl = [](const QString& token) {
        return [=] {
            return TAPICaptchaLib::CreateCaptchaVerificationURL(F(URLs()->URL_APIS_CaptchaURL(), {token}),
                                                                Alice())
                .section(QLatin1Char('/'), 3);
        };
    };
    add("captcha: address", "captcha/open%20captcha", captchaUrl("open captcha"));
    add("captcha: address of a missing one", "apis: Captcha not found (Error: 40401, Code: 404)",
        captchaUrl("none"));
    // A 201 with an empty body is raised as an unknown error, not returned as an empty address.
    add("captcha: address, empty answer", "apis: unknown error", [this, captchaUrl] {
        Fault(QStringLiteral("/v5/captcha/*"), {{"status", 201}, {"body", ""}});
        return captchaUrl("open captcha")();
    });
    // The status call returns a bool, where true means solved.
    auto captchaStatus = [](const QString& token) {
        return [=] {
            return QString::fromLatin1(
                TAPICaptchaLib::GetCaptchaTokenStatus(F(URLs()->URL_APIS_CaptchaStatus(), {token}), Alice())
                    ? "solved"
                    : "open");
        };
    };
    add("captcha: open", "open", captchaStatus("open captcha"));
    add("captcha: solved by the person", "solved", [this, captchaStatus] {
        // The control path carries the captcha token already percent-encoded.
        Emu().Control("POST", QStringLiteral("apis/captcha/open%20captcha/solve"));
        return captchaStatus("open captcha")();
    });
    add("captcha: missing", "apis: Captcha not found (Error: 40401, Code: 404)", captchaStatus("none"));
    add("captcha: empty answer", "apis: unknown error", [this, captchaStatus] {
        Fault(QStringLiteral("/v5/captcha/*"), {{"status", 200}, {"body", ""}});
        return captchaStatus("open captcha")();
    });

    // ---- upload links and batches
    auto link = [](const QString& token, const QString& user, const QString& captcha, const QString& batch) {
        return [=] {
            TAPIUploadLinkCreateV1Entity body;
            body.user_login = user;
            body.captcha_token = captcha;
            body.private_slug = batch;
            std::unique_ptr<TAPICaptchaRequiredErrorResponse> demand;
            const auto granted = TAPIUploadBatchLib::CreateUploadLink(URLs()->URL_APIS_CreateUploadLink(),
                                                                      token, body, demand);
            if (demand) {
                return QStringLiteral("captcha %1")
                    .arg(demand->data->captcha_token.isEmpty() ? "none" : "named");
            }
            const QUrl url(granted->upload_url);
            return QStringLiteral("link for %1, query %2")
                .arg(granted->private_slug == batch || (batch.isEmpty() && !granted->private_slug.isEmpty())
                         ? "the batch"
                         : "?")
                .arg(url.hasQuery() ? "set" : "none");
        };
    };
    add("link: new batch", "link for the batch, query set", link(Alice(), "alice", "", ""));
    add("link: an open batch", "link for the batch, query set", link(Alice(), "alice", "", "batch/1"));
    // Bob's account is expected to need a captcha. An unsolved captcha token still brings a
    // demand, while "solved-captcha" gets the link.
    add("link: captcha demanded", "captcha named", link("bob-token", "bob/b?", "", ""));
    add("link: captcha not yet solved", "captcha named", link("bob-token", "bob/b?", "open captcha", ""));
    add("link: captcha solved", "link for the batch, query set",
        link("bob-token", "bob/b?", "solved-captcha", ""));
    // A 401 from a stale session must be raised as an error, not read as a captcha demand. The
    // next two rows show that a 401 with an empty body gives an unknown error and one with HTML
    // gives a status error.
    add("link: stale session is no captcha demand", "apis: Invalid user token (Error: 40104, Code: 401)",
        link("stale", "alice", "", ""));
    add("link: 401 without a body", "apis: unknown error", [this, link] {
        Fault(QStringLiteral("/v5/upload/link"), {{"status", 401}, {"body", ""}});
        return link(Alice(), "alice", "", "")();
    });
    add("link: 401 with an error page", "apis: Error: Code = 401)", [this, link] {
        Fault(QStringLiteral("/v5/upload/link"), {{"status", 401}, {"body", "<html>401</html>"}});
        return link(Alice(), "alice", "", "")();
    });
    add("link: into another account",
        "apis: Uploads into another account are not allowed (Error: 40301, Code: 403)",
        link(Alice(), "bob/b?", "", ""));
    add("link: a closed batch", "apis: The upload batch is closed (Error: 42201, Code: 422)",
        link(Alice(), "alice", "", "confirmedbatch"));
    // Each item prints as its batch file id and the name of its file, or "-" when no file is
    // attached yet.
    auto batchFiles = [](const QString& batch) {
        return [=] {
            const auto page = TAPIUploadBatchLib::GetBatchFiles(
                F(URLs()->URL_APIS_PrivateUploadBatchFileList(), {batch}), Alice(), 0, 500);
            QStringList out;
            for (const auto& item : page->items) {
                out << QStringLiteral("%1:%2")
                           .arg(item->batch_file_id)
                           .arg(item->_file ? item->_file->name : "-");
            }
            return out.join(QLatin1Char(' '));
        };
    };
    add("batch: files", "1:lake.jpg 2:-", batchFiles("batch/1"));
    // Gets a link for a new batch, posts a seven-byte file with batch file id 7, then expects the
    // batch to list it under 7. It also expects bob to read it through the upload token "<private
    // slug>:7".
    add("batch: a posted file joins it under its id", "7:posted.txt, by upload token: posted.txt", [] {
        TAPIUploadLinkCreateV1Entity body;
        body.user_login = QStringLiteral("alice");
        std::unique_ptr<TAPICaptchaRequiredErrorResponse> demand;
        const auto granted =
            TAPIUploadBatchLib::CreateUploadLink(URLs()->URL_APIS_CreateUploadLink(), Alice(), body, demand);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("posted.txt")));
        // "posted\n" is seven bytes, so any other write count means the file was not written
        // whole.
        if (!file.open(QIODevice::WriteOnly) || file.write("posted\n") != 7) {
            return QStringLiteral("no file");
        }
        file.close();
        const IqdvHTTPClientPtr client = CreateHTTPClient(TqdvHTTPClientType::hctUpload);
        // The extra parameters are appended with '&' because the granted upload URL already
        // carries a query (see "query set" above).
        client->PostFile(granted->upload_url + QStringLiteral("&batch_file_id=7&is_porn=false"),
                         file.fileName());
        const auto page = TAPIUploadBatchLib::GetBatchFiles(
            F(URLs()->URL_APIS_PrivateUploadBatchFileList(), {granted->private_slug}), Alice(), 0, 500);
        if (page->items.Count() != 1 || !page->items[0]->_file) {
            return QStringLiteral("not in the batch");
        }
        const auto byToken = TAPIPrivateFilesLib::GetFile(
            F(URLs()->URL_APIS_PrivateFile(), {page->items[0]->_file->slug}), QStringLiteral("bob-token"),
            granted->private_slug + QStringLiteral(":7"));
        return QStringLiteral("%1:%2, by upload token: %3")
            .arg(page->items[0]->batch_file_id)
            .arg(page->items[0]->_file->name, byToken->name);
    });
    add("batch: files of a missing batch", "apis: Upload batch not found (Error: 40401, Code: 404)",
        batchFiles("nothere"));
    // The result prints the batch's slug and status, then whether a public slug and a confirmation
    // time are present.
    auto batchStatus = [](const QString& batch, const QString& owner, BatchStatusEnum status) {
        return [=] {
            TAPIUploadBatchUpdateEntity body;
            body.owner_login = owner;
            body.status = status;
            const auto r = TAPIUploadBatchLib::UpdateUploadBatchStatus(
                F(URLs()->URL_APIS_PrivateUploadBatch(), {batch}), Alice(), body);
            return QStringLiteral("%1 %2 public %3 at %4")
                .arg(r->private_slug, JXVEnumName(r->status))
                .arg(int(r->public_slug.has_value()))
                .arg(int(r->confirmed_at.has_value()));
        };
    };
    // A confirmed batch is expected to gain both a public slug and a confirmation time.
    add("batch: confirm", "batch/1 confirmed public 1 at 1",
        batchStatus("batch/1", "alice", BatchStatusEnum::confirmed));
    add("batch: confirm again", "apis: The upload batch is confirmed (Error: 40901, Code: 409)",
        batchStatus("confirmedbatch", "alice", BatchStatusEnum::confirmed));
    add("batch: back to new", "apis: A batch cannot become new again (Error: 42201, Code: 422)",
        batchStatus("batch/1", "alice", BatchStatusEnum::new_));
    add("batch: another owner", "apis: Not your upload batch (Error: 40301, Code: 403)",
        batchStatus("batch/1", "bob/b?", BatchStatusEnum::confirmed));
    add("batch: missing", "apis: Upload batch not found (Error: 40401, Code: 404)",
        batchStatus("nothere", "alice", BatchStatusEnum::canceled));

    // ---- outside the file API
    add("ip", "127.0.0.1", [] { return TQDVCommonRequestsLib::GetMyIP(URLs()->URL_IP()); });
    add("ip, error status", "", [this] {
        Fault(QStringLiteral("/json"), {{"status", 500}});
        return TQDVCommonRequestsLib::GetMyIP(URLs()->URL_IP());
    });
    add("ip, not an object", "", [this] {
        Fault(QStringLiteral("/json"), {{"status", 200}, {"body", "[1]"}});
        return TQDVCommonRequestsLib::GetMyIP(URLs()->URL_IP());
    });
    add("ip, unreachable", "",
        [] { return TQDVCommonRequestsLib::GetMyIP("https://127.0.0.1:1/json?fields=query"); });
    // Puts the document name into the reminder URL's "%s" placeholder, then prints the current
    // version (or "-") and the CZ highlight.
    auto news = [](const QString& name) {
        return [=] {
            const auto r = TQDVCommonRequestsLib::GetReminder(URLs()->URL_Reminder().replace("%s", name));
            return QStringLiteral("%1 %2").arg(r->current_version.value_or("-"), r->highlights->CZ);
        };
    };
    add("news", QStringLiteral("1.0.0 Novinky emulátoru"), news("cz"));
    add("news, missing", "apis: Error: Code = 404)", news("missing"));
    add("speed-test servers", "https://st1.example/100MB.bin https://st2.example/100MB.bin", [] {
        return TQDVCommonRequestsLib::GetSpeedTestServers(URLs()->URL_SpeedTestServers())
            ->speed_test_servers.join(QLatin1Char(' '));
    });
    // The 404 text comes from the language manager, so this row's expectation follows the active
    // language. A 500 is instead raised as a status error.
    add("speed-test servers, 404",
        QStringLiteral("expected: ") + GetLanguageManager()->GetTranslatedText(630), [this] {
            Fault(QStringLiteral("/speedtest.json"), {{"status", 404}});
            return TQDVCommonRequestsLib::GetSpeedTestServers(URLs()->URL_SpeedTestServers())
                ->speed_test_servers.join(QLatin1Char(' '));
        });
    add("speed-test servers, 500", "apis: Error: Code = 500)", [this] {
        Fault(QStringLiteral("/speedtest.json"), {{"status", 500}});
        return TQDVCommonRequestsLib::GetSpeedTestServers(URLs()->URL_SpeedTestServers())
            ->speed_test_servers.join(QLatin1Char(' '));
    });
}

// Runs without a GUI application object, since only the network and file code is exercised.
QTEST_GUILESS_MAIN(TestAPISOperations)
#include "tst_APISOperations.moc"
