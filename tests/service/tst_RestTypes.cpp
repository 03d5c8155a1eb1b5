/*
 * Checks the REST data types in both directions. The table-driven writesRequests builds request
 * objects, serializes them and compares the JSON text exactly. The read tests parse JSON fixture
 * files into response objects, compare their fields and check how ownership passes through the
 * Replace methods. Fixture and Read abort the whole run on a missing file or an unparsable body,
 * so a broken fixture stops the run instead of failing a single check. initTestCase fixes the
 * local time zone first, because every expected date is built with Local and the written offsets
 * depend on it.
 */
#include "QDV.APIS.ErrorTypes.h"
#include "QDV.APIS.RequestTypes.h"
#include "QDV.APIS.ResponseTypes.h"

#include <QFile>
#include <QTest>

#include <ctime>
#include <functional>

using TBodyWriter = std::function<QString()>;
// Registering the std::function type lets a QTest data column hold a callable, so each row builds
// its body only when writesRequests runs it.
Q_DECLARE_METATYPE(TBodyWriter)
Q_DECLARE_METATYPE(FilePrivacyEnum)
Q_DECLARE_METATYPE(VirtualItemVisibilityEnum)

namespace {

// The directory comes from a macro set at build time, and the bytes are decoded as UTF-8 so
// non-ASCII fixture text survives; a missing file ends the run through qFatal rather than handing
// an empty string to the parser.
QString Fixture(const QString& name) {
    QFile file(QStringLiteral(KAVRIN_SOURCE_DIR "/tests/service/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("missing fixture %s", qPrintable(name));
    }
    return QString::fromUtf8(file.readAll());
}

// Parses with the default options of JsonToNewObject and aborts on a null result, so every test
// below may dereference the returned pointer without checking it first.
template <class T> std::unique_ptr<T> Read(const QString& fixture) {
    auto result = JsonToNewObject<T>(Fixture(fixture));
    if (!result) {
        qFatal("no object in %s", qPrintable(fixture));
    }
    return result;
}

// Builds an expected time as local time, which initTestCase has fixed; milliseconds default to
// zero because most fixtures carry whole seconds.
QDateTime Local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// Update objects merged into one body, as the file and folder operations send them.
template <class... Objects> QString Merged(const Objects&... objects) {
    // The fold expression appends each object's fields in argument order, and the expected strings
    // rely on that order for their keys.
    TJXVJsonWrapper body;
    (body.AppendObjectFields(objects), ...);
    return body.ToJson();
}

QString FolderWithoutPassword() {
    TAPIFolderInsertEntity folder;
    folder.name = QStringLiteral("Nov\u00e1");
    folder.parent_folder_slug = QStringLiteral("Rt8kQ2mZ");
    folder.visibility = ItemVisibilityEnum::private_;
    return ObjectToJsonString(folder);
}

// Only realm and login are set; the matching row expects force_captcha written as false while the
// captcha and slug fields are left out.
QString MinimalUploadLink() {
    TAPIUploadLinkCreateV1Entity link;
    link.realm = RealmEnum::quillet;
    link.user_login = QStringLiteral("jana");
    return ObjectToJsonString(link);
}

// Puts two different update subtypes into one list of base pointers and appends them into one body
// in list order, giving name before privacy.
QString NameAndPrivacy() {
    TObjectList<TAPIFileUpdate> updates;
    auto name = std::make_shared<TAPIFileUpdateName>();
    name->name = QStringLiteral("a");
    auto privacy = std::make_shared<TAPIFileUpdatePrivacy>();
    privacy->privacy = FilePrivacyEnum::with_link;
    // The aliasing constructor shares ownership with the derived object while pointing at what
    // Instance() returns, so the list holds base pointers without a second owner.
    updates.Add(std::shared_ptr<TAPIFileUpdate>(name, name->Instance()));
    updates.Add(std::shared_ptr<TAPIFileUpdate>(privacy, privacy->Instance()));
    TJXVJsonWrapper body;
    for (const auto& update : updates) {
        body.AppendObjectFields(*update);
    }
    return body.ToJson();
}

// The rows expect 3 written as the JSON string "3" rather than a number, and nullopt written as
// null.
QString ExpireDownload(std::optional<qint32> value) {
    TAPIFileUpdateExpire_download update;
    update.expire_download = value;
    return ObjectToJsonString(update);
}

// The two rows tell nullopt and an empty string apart: nullopt is written as "description":null,
// while an empty QString leaves the key out and the body is {}.
QString Description(std::optional<QString> value) {
    TAPIFileUpdateDescription update;
    update.description = std::move(value);
    return ObjectToJsonString(update);
}

QString ExpireTimeAndFolder() {
    TAPIFileUpdateExpire_time time;
    time.expire_time = Local(2024, 12, 31, 23, 59, 59);
    TAPIFileUpdateFolder_slug folder;
    folder.folder_slug = QStringLiteral("fD3kx9Qa");
    TAPIFileUpdatePassword password;
    password.password = QStringLiteral("s/cret");
    return Merged(time, folder, password);
}

// upload_tokens is filled here, yet the expected row holds only slugs, showing that writing the
// object alone leaves the token map out.
QString Slugs() {
    TAPISlugsRequest slugs;
    slugs.slugs = QStringList{QStringLiteral("x"), QStringLiteral("y")};
    slugs.upload_tokens.AddStringPair(QStringLiteral("x"), QStringLiteral("t"));
    return ObjectToJsonString(slugs);
}

QString SlugsWithTokens() {
    TAPISlugsRequest slugs;
    slugs.slugs = QStringList{QStringLiteral("x")};
    slugs.upload_tokens.AddStringPair(QStringLiteral("x"), QStringLiteral("t"));
    TAPIFileUpdateFolder_slug folder;
    folder.folder_slug = QStringLiteral("f");
    TJXVJsonWrapper body;
    body.AppendObjectFields(slugs);
    // The token map is appended by hand under its key between the slugs and the folder slug, which
    // is exactly the key order the expected row checks.
    body.AppendObjectFields(slugs.upload_tokens, QStringLiteral("upload_tokens"));
    body.AppendObjectFields(folder);
    return body.ToJson();
}

// Password and visibility are never assigned, yet the row expects both written, password as null
// and visibility as public, so these update types always emit their default values.
QString FolderUpdates() {
    TAPIFolderUpdateName name;
    name.name = QStringLiteral("X");
    TAPIFolderUpdatePassword password;
    TAPIFolderUpdateVisibility visibility;
    return Merged(name, password, visibility);
}

QString SessionCreate() {
    TAPISessionCreateV1Entity session;
    session.login = QStringLiteral("jana");
    session.password = QStringLiteral("p/w");
    return ObjectToJsonString(session);
}

// Only the login is set; the expected row shows that status is written as new without being
// assigned.
QString BatchUpdate() {
    TAPIUploadBatchUpdateEntity batch;
    batch.owner_login = QStringLiteral("jana");
    return ObjectToJsonString(batch);
}

} // namespace

class TestRestTypes : public QObject {
    Q_OBJECT

private slots:
    // TZ must be set and tzset called before any Local value or parsed date is compared, or the
    // expected offsets and local times would follow the machine's zone.
    void initTestCase() {
        qputenv("TZ", "Europe/Prague");
        tzset();
    }

    // Each row pairs a body writer with the exact JSON text expected, so key order, escaping and
    // null handling are all part of each check.
    void writesRequests_data() {
        QTest::addColumn<TBodyWriter>("writer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder without password")
            << TBodyWriter(FolderWithoutPassword)
            << R"({"name":"Nov\u00E1","parent_folder_slug":"Rt8kQ2mZ","visibility":"private"})";
        QTest::newRow("upload link without captcha and slug")
            << TBodyWriter(MinimalUploadLink)
            << R"({"force_captcha":false,"realm":"quillet","user_login":"jana"})";
        QTest::newRow("file updates merged")
            << TBodyWriter(NameAndPrivacy) << R"({"name":"a","privacy":"with_link"})";
        QTest::newRow("expire_download 3")
            << TBodyWriter([] { return ExpireDownload(3); }) << R"({"expire_download":"3"})";
        QTest::newRow("expire_download none")
            << TBodyWriter([] { return ExpireDownload(std::nullopt); }) << R"({"expire_download":null})";
        QTest::newRow("description cleared")
            << TBodyWriter([] { return Description(std::nullopt); }) << R"({"description":null})";
        QTest::newRow("description empty") << TBodyWriter([] { return Description(QString()); }) << "{}";
        QTest::newRow("time, folder and password")
            << TBodyWriter(ExpireTimeAndFolder)
            << R"({"expire_time":"2024-12-31T23:59:59.000+01:00","folder_slug":"fD3kx9Qa","password":"s\/cret"})";
        QTest::newRow("slugs without their tokens") << TBodyWriter(Slugs) << R"({"slugs":["x","y"]})";
        QTest::newRow("slugs with tokens")
            << TBodyWriter(SlugsWithTokens)
            << R"({"slugs":["x"],"upload_tokens":{"x":"t"},"folder_slug":"f"})";
        QTest::newRow("folder updates")
            << TBodyWriter(FolderUpdates) << R"({"name":"X","password":null,"visibility":"public"})";
        // A default-constructed captcha request is expected to write all three URLs as null rather
        // than leaving them out.
        QTest::newRow("captcha url request")
            << TBodyWriter([] { return ObjectToJsonString(TAPICaptchaVerificationURLRequest()); })
            << R"({"cancel_url":null,"error_url":null,"success_url":null})";
        QTest::newRow("session") << TBodyWriter(SessionCreate) << R"({"login":"jana","password":"p\/w"})";
        QTest::newRow("batch status")
            << TBodyWriter(BatchUpdate) << R"({"owner_login":"jana","status":"new"})";
    }

    // The whole string is compared, so a change of key order, number formatting or escaping fails
    // the row.
    void writesRequests() {
        QFETCH(TBodyWriter, writer);
        QFETCH(QString, expected);
        QCOMPARE(writer(), expected);
    }

    // user_id 4294967301 is 2^32 + 5 and credit 53687091200 is 50 × 2^30, so both must be read as
    // 64-bit values to compare equal.
    void readsSessions() {
        auto created = Read<TAPINewSession>(QStringLiteral("session_new.json"));
        QCOMPARE(created->token_id, QStringLiteral("2f1c7a9e0b5d4c3e8f6a1b2c3d4e5f60"));
        QCOMPARE(created->token_validity_interval, 86400);
        QCOMPARE(created->session->country, QStringLiteral("CZ"));
        const TAPIUserOverview& user = *created->session->user;
        QCOMPARE(user.user_id, 4294967301LL);
        QCOMPARE(user.credit, 53687091200LL);
        QCOMPARE(user.avatar_url, QStringLiteral("https://static.kavrin.example/avatars/jana.png"));
        QCOMPARE(user.favorites_link, std::nullopt);
        QCOMPARE(user.root_folder_slug, QStringLiteral("Rt8kQ2mZ"));

        auto renewed = Read<TAPISession>(QStringLiteral("session.json"));
        QCOMPARE(renewed->user->favorites_link, QStringLiteral("https://kavrin.example/f/peter"));
        QCOMPARE(renewed->user->root_folder_slug, std::nullopt);
        // ReplaceSession takes the renewed session by move; country follows the new session while
        // token_validity_interval, held by the outer object, keeps 86400.
        created->ReplaceSession(std::move(renewed));
        QCOMPARE(created->session->country, QStringLiteral("SK"));
        QCOMPARE(created->token_validity_interval, 86400);
    }

    // Reads a single folder, a listing and a size map, then checks that ReplaceFolder and
    // ReplaceValueFor hand the previous objects back whole.
    void readsFolders() {
        auto folder = Read<TAPIPrivateViewFolder>(QStringLiteral("folder.json"));
        QCOMPARE(folder->_type, FolderTypeEnum::favorites);
        QCOMPARE(folder->visibility, ItemVisibilityEnum::private_);
        QCOMPARE(folder->name, QStringLiteral("Dovolen\u00e1 2024"));
        QVERIFY(folder->is_password_protected);
        QCOMPARE(folder->parent_folder_slug, QStringLiteral("Rt8kQ2mZ"));

        auto listing = Read<TAPIOwnFolderListingResponse>(QStringLiteral("folder_listing.json"));
        QCOMPARE(listing->folder->_type, FolderTypeEnum::root);
        QCOMPARE(listing->metadata->limit, 500);
        // run_at carries 250 milliseconds, so this also checks that fractions of a second survive
        // parsing.
        QCOMPARE(listing->metadata->run_at, Local(2024, 3, 5, 14, 22, 31, 250));
        QCOMPARE(listing->subfolders.Count(), 2);
        QCOMPARE(listing->subfolders[1]->_type, FolderTypeEnum::videos);
        TAPIPrivateViewFolder* const listed = listing->folder.get();
        auto replacement = std::make_unique<TAPIPrivateViewFolder>();
        TAPIPrivateViewFolder* const kept = replacement.get();
        // ReplaceFolder installs the replacement and returns the previous folder as a unique_ptr;
        // the pointer comparisons show the same objects move, with no copy either way.
        std::unique_ptr<TAPIPrivateViewFolder> taken = listing->ReplaceFolder(std::move(replacement));
        QCOMPARE(taken.get(), listed);
        QCOMPARE(listing->folder.get(), kept);
        QCOMPARE(taken->slug, QStringLiteral("Rt8kQ2mZ")); // the caller's now, still whole

        auto sizes =
            TJXVJSONObjectStrings<TAPIFolderSizesEntity>::InstanceFromJson(Fixture("folder_sizes.json"));
        QCOMPARE(sizes->Count(), 2);
        std::unique_ptr<TAPIFolderSizesEntity> size =
            sizes->ReplaceValueFor(QStringLiteral("FD3KX9QA"), nullptr);
        QCOMPARE(size->files_size_recursive, 6442450944LL);
        QCOMPARE(size->folders_count_recursive, 3);
        QCOMPARE(sizes->GetValueFor(QStringLiteral("gA7b"))->files_count, 0);
    }

    // The page holds two files: an image with a format and no thumbnails, and a document with no
    // format, one thumbnail set and a download limit.
    void readsFiles() {
        auto page = Read<TAPIGetOwnFilesResponse>(QStringLiteral("own_files.json"));
        QCOMPARE(page->items.Count(), 2);
        QCOMPARE(page->metadata->run_at, Local(2024, 7, 1, 8, 0, 0));

        const TAPIPrivateViewFileV2& image = *page->items[0];
        QCOMPARE(image.filesize, 4823112);
        QCOMPARE(image.content_type, ContentTypeEnum::image);
        QCOMPARE(image.download_types,
                 DownloadMethodEnums({DownloadMethodEnum::free, DownloadMethodEnum::fast}));
        // An image offering no streaming must read as an empty set rather than a parse failure.
        QVERIFY(image.streaming_types.IsEmpty());
        QCOMPARE(image.thumbnail_info.Count(), 0);
        QCOMPARE(image.format->orientation, MediaOrientationEnum::rotate_90);
        QCOMPARE(image.format->width, 4032);
        QCOMPARE(image.description, std::nullopt);
        QCOMPARE(image.expire_download, std::nullopt);
        QCOMPARE(image.folder_slug, QStringLiteral("fD3kx9Qa"));
        QCOMPARE(image.privacy, FilePrivacyEnum::with_link);
        QCOMPARE(image.upload_time, Local(2024, 3, 5, 14, 22, 31));

        const TAPIPrivateViewFileV2& document = *page->items[1];
        QCOMPARE(document.realm, RealmEnum::quillet);
        // A content type given as null in the fixture maps to the enum's null member rather than
        // failing the parse.
        QCOMPARE(document.content_type, ContentTypeEnum::null);
        QCOMPARE(document.content_status, ContentStatusEnum::limited);
        QCOMPARE(document.malware_status, MalwareStatusEnum::unwanted);
        QCOMPARE(document.streaming_types,
                 StreamingMethodEnums(
                     {StreamingMethodEnum::free, StreamingMethodEnum::vipdata, StreamingMethodEnum::full}));
        QVERIFY(!document.format);
        QCOMPARE(document.thumbnail_info.Count(), 1);
        QCOMPARE(document.thumbnail_info[0]->images[0]->width, 320);
        QCOMPARE(document.thumbnail_info[0]->info->default_image_index, 0);
        QCOMPARE(document.expire_download, 3);
        // The expiry keeps 999 milliseconds, the last moment of the year in local time.
        QCOMPARE(document.expire_time, Local(2024, 12, 31, 23, 59, 59, 999));
        QCOMPARE(document.folder_slug, std::nullopt);
        QVERIFY(document.is_porn_by_uploader);
        QCOMPARE(document.privacy, FilePrivacyEnum::private_file);
        QCOMPARE(document.upload_time, Local(2024, 7, 1, 0, 0, 0));

        // The public view has the same format and thumbnail parts, yet its format may lack an
        // orientation, which reads as nullopt.
        auto clip = Read<TAPIPublicViewFileV2>(QStringLiteral("public_file.json"));
        QCOMPARE(clip->description, QStringLiteral("Na hor\u00e1ch"));
        QCOMPARE(clip->format->orientation, std::nullopt);
        QCOMPARE(clip->thumbnail_info[0]->images.Count(), 2);
        QCOMPARE(clip->thumbnail_info[0]->info->default_image_index, 1);
        QCOMPARE(clip->rating, 4);
    }

    // The one entry is taken out with ReplaceValueForIndex, and the map is then destroyed to show
    // the entry lives on with its new owner.
    void readsCapabilities() {
        auto map =
            TJXVJSONObjectStrings<TAPIUserFileCapability>::InstanceFromJson(Fixture("capability.json"));
        QCOMPARE(map->Count(), 1);
        std::unique_ptr<TAPIUserFileCapability> capability = map->ReplaceValueForIndex(0, nullptr);
        map.reset();
        QVERIFY(capability->can_add_to_favorites);
        QVERIFY(capability->is_realm_transfer_available);
        const TAPIDownloadInfoFAST& fast = *capability->download_types->fast;
        QCOMPARE(fast.kb_charge_amount, 4710);
        QCOMPARE(fast.no_charge_until, Local(2024, 3, 6, 0, 0, 0));
        QCOMPARE(fast.download_url, QStringLiteral("https://dl.kavrin.example/x7Kd2Lp9?t=abc"));
        QCOMPARE(fast.download_url_valid_until, Local(2024, 3, 5, 15, 22, 31));
        QCOMPARE(capability->download_types->vipdata->download_url_validity_interval, 3600);
    }

    void readsUploadsAndBatches() {
        QCOMPARE(Read<TAPICaptchaVerificationURL>(QStringLiteral("captcha_url.json"))->url,
                 QStringLiteral("https://kavrin.example/captcha/c4ptch4t0k3n?success_url=null"));
        QVERIFY(Read<TAPICaptchaTokenStatus>(QStringLiteral("captcha_status.json"))->is_verified);

        // The interval in seconds and the absolute valid_until are read as separate fields.
        auto link = Read<TAPICreateUploadLlinkResponse>(QStringLiteral("upload_link.json"));
        QCOMPARE(link->validity_interval, 7200);
        QCOMPARE(link->valid_until, Local(2024, 3, 5, 16, 22, 31));

        auto batch = Read<TAPIUploadBatchUpdateResponse>(QStringLiteral("batch_update.json"));
        QCOMPARE(batch->status, BatchStatusEnum::confirmed);
        QCOMPARE(batch->confirmed_at, Local(2024, 3, 5, 14, 30, 0));
        QCOMPARE(batch->public_slug, QStringLiteral("b4tchPub"));

        auto files = Read<TAPIGetFilesInBatchResponse>(QStringLiteral("batch_files.json"));
        QCOMPARE(files->items.Count(), 2);
        QCOMPARE(files->items[1]->batch_file_id, 902);
        QCOMPARE(files->items[1]->_file->folder_slug, QStringLiteral("fD3kx9Qa"));
        QCOMPARE(files->items[0]->_file->folder_slug, std::nullopt);
        // A metadata block without a usable run_at reads as an invalid QDateTime rather than
        // failing the whole listing.
        QVERIFY(!files->metadata->run_at.isValid());

        auto post = Read<TAPIUploadPostResult>(QStringLiteral("upload_post.json"));
        QCOMPARE(post->contentType, ContentTypeEnum::image);
        QCOMPARE(post->size, 4823112);
        QCOMPARE(post->md5, QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"));
    }

    void readsOtherSources() {
        // Reads three more response types, each checked by one or two fields from its fixture.
        QCOMPARE(Read<TAPI_COM_IPResult>(QStringLiteral("ip.json"))->query, QStringLiteral("203.0.113.47"));

        auto news = Read<TAPIGetReminderResult>(QStringLiteral("reminder.json"));
        QCOMPARE(news->current_version, QStringLiteral("2.8.4"));
        // The reminder carries per-language texts both in a nested highlights object and as
        // top-level fields.
        QCOMPARE(news->highlights->EN, QStringLiteral("Faster uploads"));
        QCOMPARE(news->highlights->PL, QStringLiteral("Szybsze przesy\u0142anie"));
        QCOMPARE(news->SK, QStringLiteral("<p>\u010co je nov\u00e9</p>"));

        auto servers = Read<TAPISpeedTestServersResult>(QStringLiteral("speedtest.json"));
        QCOMPARE(servers->speed_test_servers.size(), 2);
        QCOMPARE(servers->speed_test_servers[1], QStringLiteral("https://st2.kavrin.example/100MB.bin"));
    }

    void readsErrorBodies() {
        // These two bodies are parsed with JsonDefaultOptions passed explicitly instead of through
        // Read.
        auto error = JsonToNewObject<TAPIErrorResponse>(Fixture("error.json"), JsonDefaultOptions);
        QCOMPARE(error->code, 404);
        QCOMPARE(error->error, 70001);
        QCOMPARE(error->message, QStringLiteral("Folder not found"));

        auto captcha = JsonToNewObject<TAPICaptchaRequiredErrorResponse>(Fixture("captcha_required.json"),
                                                                         JsonDefaultOptions);
        QCOMPARE(captcha->code, 401);
        QCOMPARE(captcha->data->captcha_token, QStringLiteral("c4ptch4t0k3n"));

        // The bulk update reads the body, then fills context.slugs from its path.
        const QString text = Fixture("slugs_failed.json");
        // Parsing alone fills folder_slug but leaves slugs empty, so a second pass over the same
        // text loads the map from the dotted key.
        auto failed = Read<TAPISlugsOperationFailedErrorResponse>(QStringLiteral("slugs_failed.json"));
        QCOMPARE(failed->context->folder_slug.Count(), 1);
        QCOMPARE(failed->context->folder_slug[0]->code, 70001);
        QCOMPARE(failed->context->slugs.Count(), 0);
        TJXVJsonWrapper body;
        body.FromJson(text);
        failed->context->slugs.FromJsonObject(&body.GetValue(QStringLiteral("context.slugs")));
        QCOMPARE(failed->context->slugs.Count(), 2);
        QCOMPARE(failed->context->slugs.GetValueFor(QStringLiteral("Qm2"))->message,
                 QStringLiteral("File not found"));

        // A plain error body is also read into the slug error type, which must still parse and
        // keep its context object.
        auto bare = Read<TAPISlugsOperationFailedErrorResponse>(QStringLiteral("error.json"));
        QVERIFY(bare->context); // the constructor's context stays
    }

    // Each row is one privacy value and its visibility; both directions are checked, so the
    // mapping must stay one-to-one over these three pairs.
    void mapsVisibilityAndPrivacy_data() {
        QTest::addColumn<FilePrivacyEnum>("privacy");
        QTest::addColumn<VirtualItemVisibilityEnum>("visibility");
        QTest::newRow("public") << FilePrivacyEnum::public_file << VirtualItemVisibilityEnum::vispublic;
        QTest::newRow("with link") << FilePrivacyEnum::with_link << VirtualItemVisibilityEnum::visvialink;
        QTest::newRow("private") << FilePrivacyEnum::private_file << VirtualItemVisibilityEnum::visformeonly;
    }

    void mapsVisibilityAndPrivacy() {
        QFETCH(FilePrivacyEnum, privacy);
        QFETCH(VirtualItemVisibilityEnum, visibility);
        QCOMPARE(tQDVAPISEnumLib::ItemPrivacyToVirtualItemVisibility(privacy), visibility);
        QCOMPARE(tQDVAPISEnumLib::VirtualItemVisibilityToItemPrivacy(visibility), privacy);
    }
};

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestRestTypes)
#include "tst_RestTypes.moc"
