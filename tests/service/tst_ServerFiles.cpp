/*
 * Tests the remote file and folder wrappers, the folder tree routines of TuServerFilesManager, the
 * content filters and their display texts, and the folder cache singleton. The wrappers are
 * checked for the fallback values they give before a data object is installed and for the fields
 * they read once it is. Test trees are built from TAPIPrivateViewFolder objects linked only by
 * parent slugs, and InsertIntoFolderTree places each one. initTestCase points the start folder at
 * a temporary home and loads the English language file from there, and displayTexts depends on it.
 * cleanupTestCase releases the settings singleton.
 */
#include "ServerFilesTestSupport.h"
#include "TestSupport.h"
#include "uServerFiles.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.h"

#include <QDir>
#include <QFile>
#include <QTest>

// The remote file objects, the tree routines that need no service and the
// content filters.
class TestServerFiles : public QObject {
    Q_OBJECT

    TTestHome FHome;

    // Wraps a new private view; the parent slug is how InsertIntoFolderTree finds the folder's
    // place, and the type decides how root and favourites are treated.
    static std::shared_ptr<TServerFolder> Folder(const QString& name, const QString& slug,
                                                 const QString& parentSlug = QString(),
                                                 FolderTypeEnum type = FolderTypeEnum::normal) {
        auto view = std::make_shared<TAPIPrivateViewFolder>();
        view->name = name;
        view->slug = slug;
        view->parent_folder_slug = parentSlug;
        view->_type = type;
        auto folder = std::make_shared<TServerFolder>();
        folder->ReplaceAPIObject(view);
        return folder;
    }

    static std::shared_ptr<TAPIPrivateViewFileV2> FileView(const QString& slug,
                                                           const QString& name = QString()) {
        auto view = std::make_shared<TAPIPrivateViewFileV2>();
        view->slug = slug;
        view->name = name;
        return view;
    }

    // The view carries only slug and name, which is enough for ReplaceFilesAPIObjects to match it
    // and for the tests to tell old and new apart.
    static std::shared_ptr<TServerFile> File(const QString& slug, const QString& name) {
        auto file = std::make_shared<TServerFile>();
        file->ReplaceAPIObject(FileView(slug, name));
        return file;
    }

    // root > Music > Live, root > Docs, root > Favorites (favourites) > New
    static std::shared_ptr<TServerFolder> Tree() {
        // The root has an empty name, so its own path is empty and paths of its children begin
        // with a slash.
        auto root = Folder(QString(), "root", QString(), FolderTypeEnum::root);
        for (const auto& folder :
             {Folder("Music", "music", "root"), Folder("Live", "live", "music"),
              Folder("Docs", "docs", "root"), Folder("Favorites", "fav", "root", FolderTypeEnum::favorites),
              Folder("New", "new", "fav")}) {
            // Each folder comes after its parent, which must already be in the tree; one failed
            // insertion gives nullptr, which folderPaths checks.
            if (!TuServerFilesManager::InsertIntoFolderTree(folder, root)) {
                return nullptr;
            }
        }
        return root;
    }

private slots:
    void initTestCase() {
        // english.lng is copied into a program folder under the test home, and that folder becomes
        // the start folder, so the language manager loads the file from there.
        const QString program = FHome.Path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(program));
        TFoldersManager::SetStartFolderOverride(program);
        QVERIFY(QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/english.lng"), program + "/english.lng"));
        GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
        GetLanguageManager()->LoadLanguageFile();
        QVERIFY(GetLanguageManager()->LanguageFileValid());
    }

    void cleanupTestCase() { TSettings::ReleaseInstance(); }

    // Every getter must cope with no data object; numbers fall back to -1, strings to empty,
    // optionals to none and the time to invalid.
    void fileWithoutDataObjectGivesFallbacks() {
        TServerFile file;
        QCOMPARE(file.ElementType(), TFileSystemElementType::fseFile);
        QCOMPARE(file.filesize(), -1);
        QCOMPARE(file.rating(), -1);
        QCOMPARE(file.name(), QString());
        QCOMPARE(file.slug(), QString());
        QCOMPARE(file.privacy(), FilePrivacyEnum::public_file);
        QVERIFY(!file.description());
        QVERIFY(!file.folder_slug());
        QVERIFY(!file.expire_download());
        QCOMPARE(file.content_type(), ContentTypeEnum::null);
        QCOMPARE(file.realm(), RealmEnum::kavrin);
        QVERIFY(file.download_types().IsEmpty());
        QVERIFY(!file.upload_time().isValid());
    }

    void fileReadsItsDataObject() {
        auto view = FileView("s1", "a.mkv");
        view->filesize = 1234;
        view->rating = 0;
        view->privacy = FilePrivacyEnum::with_link;
        view->description = QStringLiteral("d");
        view->folder_slug = QStringLiteral("f");
        view->content_type = ContentTypeEnum::video;
        view->download_types = {DownloadMethodEnum::free, DownloadMethodEnum::fast};
        TServerFile file;
        // ReplaceAPIObject installs the view, and from then on each getter reads its field,
        // including a rating of 0 that differs from the -1 fallback.
        file.ReplaceAPIObject(view);
        QCOMPARE(file.filesize(), 1234);
        QCOMPARE(file.rating(), 0);
        QCOMPARE(file.privacy(), FilePrivacyEnum::with_link);
        QCOMPARE(file.description(), std::optional<QString>("d"));
        QCOMPARE(file.folder_slug(), std::optional<QString>("f"));
        QCOMPARE(file.content_type(), ContentTypeEnum::video);
        QVERIFY(file.download_types().Contains(DownloadMethodEnum::fast));
        // A public view installed through the base keeps the private
        // properties at their fallbacks instead of reading past the object.
        auto publicView = std::make_shared<TAPIPublicViewFileV2>();
        publicView->name = QStringLiteral("p");
        static_cast<TServerPublicFile&>(file).ReplaceAPIObject(publicView);
        QCOMPARE(file.name(), QStringLiteral("p"));
        QVERIFY(!file.APIObject());
        QCOMPARE(file.privacy(), FilePrivacyEnum::public_file);
    }

    // All six size getters read -1 until a sizes object is installed; 5000000000 exceeds 32 bits
    // and checks the 64-bit size fields, and installing nullptr brings back -1.
    void folderSizesUntilLoaded() {
        TServerFolder folder;
        QCOMPARE(folder.ElementType(), TFileSystemElementType::fseFolder);
        for (const qint64 value : {qint64(folder.files_count()), qint64(folder.files_count_recursive()),
                                   qint64(folder.folders_count()), qint64(folder.folders_count_recursive()),
                                   folder.files_size(), folder.files_size_recursive()}) {
            QCOMPARE(value, -1);
        }
        auto sizes = std::make_unique<TAPIFolderSizesEntity>();
        sizes->files_count = 3;
        sizes->files_count_recursive = 7;
        sizes->files_size = 5000000000;
        sizes->files_size_recursive = 6000000000;
        sizes->folders_count = 1;
        sizes->folders_count_recursive = 2;
        folder.ReplaceAPISizesObject(std::move(sizes));
        QCOMPARE(folder.files_count(), 3);
        QCOMPARE(folder.files_count_recursive(), 7);
        QCOMPARE(folder.files_size(), 5000000000);
        QCOMPARE(folder.files_size_recursive(), 6000000000);
        QCOMPARE(folder.folders_count(), 1);
        QCOMPARE(folder.folders_count_recursive(), 2);
        folder.ReplaceAPISizesObject(nullptr);
        QCOMPARE(folder.files_count(), -1);
    }

    // Paths in the main tree start with a slash, as /Music/Live, while after srrFavorites the
    // favourites folder is a second root whose paths start without a slash, as Favorites/New.
    void folderPaths() {
        const auto root = Tree();
        QVERIFY(root);
        QCOMPARE(root->MyFolderPath(), QString());
        const auto live = TuServerFilesManager::FindFolderWithMyFolderPath("/Music/Live", &root->Folders());
        QVERIFY(live);
        QCOMPARE(live->slug(), QStringLiteral("live"));
        QCOMPARE(live->ParentFolder()->slug(), QStringLiteral("music"));
        // The favourites folder comes first in the returned list and the plain root last, so Docs
        // is reached through the last entry.
        auto roots = TuServerFilesManager::ReArrangeRoots(ServerRootRearrangementEnum::srrFavorites, root);
        QCOMPARE(roots->Count(), 2);
        QCOMPARE(roots->First()->MyFolderPath(), QStringLiteral("Favorites"));
        QCOMPARE(roots->First()->Folders().First()->MyFolderPath(), QStringLiteral("Favorites/New"));
        QCOMPARE(roots->Last()->Folders().First()->MyFolderPath(), QStringLiteral("/Docs"));
        // A pseudo root is a root by its type.
        TServerPseudoFolder pseudo(FolderTypeEnum::root);
        QCOMPARE(pseudo._type(), FolderTypeEnum::root);
        QCOMPARE(pseudo.MyFolderPath(), QString());
        QCOMPARE(TServerPseudoFolder(FolderTypeEnum::favorites)._type(), FolderTypeEnum::favorites);
    }

    void insertKeepsSiblingsByNameIgnoringCase() {
        auto root = Folder(QString(), "root", QString(), FolderTypeEnum::root);
        // Five names in mixed case go in, and the siblings are expected sorted by name with letter
        // case ignored.
        for (const char* name : {"beta", "Alpha", "gamma", "Beta2", "alpha"}) {
            QVERIFY(TuServerFilesManager::InsertIntoFolderTree(Folder(name, name, "root"), root));
        }
        // Equal names ignoring case: the new one goes before the old one.
        QCOMPARE(FolderNames(root->Folders()), (QStringList{"alpha", "Alpha", "beta", "Beta2", "gamma"}));
        // Placed deep down by its parent's slug; a stranger is not placed.
        QVERIFY(TuServerFilesManager::InsertIntoFolderTree(Folder("deep", "deep", "gamma"), root));
        // gamma sorts last among the siblings, so deep is its only child and its path joins the
        // names with slashes.
        QCOMPARE(root->Folders().Last()->Folders().First()->MyFolderPath(), QStringLiteral("/gamma/deep"));
        const auto stranger = Folder("x", "x", "nowhere");
        // A folder whose parent slug matches no folder is refused and stays parentless, and a null
        // tree refuses any folder.
        QVERIFY(!TuServerFilesManager::InsertIntoFolderTree(stranger, root));
        QVERIFY(!stranger->ParentFolder());
        QVERIFY(!TuServerFilesManager::InsertIntoFolderTree(stranger, nullptr));
    }

    // A null root gives an empty list rather than null; srrNone returns the root alone and leaves
    // its three children in place.
    void reArrangeRoots() {
        QCOMPARE(
            TuServerFilesManager::ReArrangeRoots(ServerRootRearrangementEnum::srrFavorites, nullptr)->Count(),
            0);
        auto root = Tree();
        auto plain = TuServerFilesManager::ReArrangeRoots(ServerRootRearrangementEnum::srrNone, root);
        QCOMPARE(plain->Count(), 1);
        QCOMPARE(root->Folders().Count(), 3);
        // Two favourites folders: the last one is taken out.
        QVERIFY(TuServerFilesManager::InsertIntoFolderTree(
            Folder("Zfav", "zfav", "root", FolderTypeEnum::favorites), root));
        auto roots = TuServerFilesManager::ReArrangeRoots(ServerRootRearrangementEnum::srrFavorites, root);
        // Zfav sorts after Favorites, so it is the one taken out and made parentless; the root,
        // with its empty name, comes second, and Favorites stays among root's children.
        QCOMPARE(FolderNames(*roots), (QStringList{"Zfav", QString()}));
        QVERIFY(!roots->First()->ParentFolder());
        QCOMPARE(FolderNames(root->Folders()), (QStringList{"Docs", "Favorites", "Music"}));
    }

    // Lookup over the rearranged roots ignores letter case; an empty path finds the root because
    // its own path is empty, while a lone slash finds nothing. An empty slug column means no
    // folder is expected.
    void findFolderWithMyFolderPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("slug");
        QTest::newRow("other letter case") << "/music/live"
                                           << "live";
        QTest::newRow("empty path: last root") << ""
                                               << "root";
        QTest::newRow("favourites child") << "favorites/NEW"
                                          << "new";
        QTest::newRow("root by its empty path is not reachable by a slash") << "/"
                                                                            << "";
        QTest::newRow("missing") << "/Music/Studio"
                                 << "";
    }
    void findFolderWithMyFolderPath() {
        QFETCH(QString, path);
        QFETCH(QString, slug);
        auto roots = TuServerFilesManager::ReArrangeRoots(ServerRootRearrangementEnum::srrFavorites, Tree());
        const auto found = TuServerFilesManager::FindFolderWithMyFolderPath(path, roots.get());
        QCOMPARE(found ? found->slug() : QString(), slug);
    }

    // An empty list and a null list both give null rather than failing.
    void findInMissingOrEmptyList() {
        TServerFolderList empty;
        QVERIFY(!TuServerFilesManager::FindFolderWithMyFolderPath(QString(), &empty));
        QVERIFY(!TuServerFilesManager::FindFolderWithMyFolderPath("/x", nullptr));
    }

    // Files keep their order; only the file whose slug matches a view takes that view, and the
    // caller's entry for it is left null.
    void replaceFilesAPIObjects() {
        TServerFolder folder;
        folder.Files().Add(File("c", "old c"));
        folder.Files().Add(File("a", "old a"));
        TObjectList<TAPIPrivateViewFileV2> views;
        views.Add(FileView("b", "new b"));
        views.Add(FileView("a", "new a"));
        folder.ReplaceFilesAPIObjects(&views);
        QCOMPARE(folder.Files()[0]->name(), QStringLiteral("old c"));
        QCOMPARE(folder.Files()[1]->name(), QStringLiteral("new a"));
        // The unmatched view stays with the caller; the matched one went.
        QCOMPARE(views.Count(), 2);
        int left = 0;
        for (const auto& view : views) {
            if (view) {
                ++left;
                QCOMPARE(view->slug, QStringLiteral("b"));
            }
        }
        QCOMPARE(left, 1);
        // Slugs compare with letter case: "A" is not "a".
        TObjectList<TAPIPrivateViewFileV2> upper;
        upper.Add(FileView("A", "upper"));
        folder.ReplaceFilesAPIObjects(&upper);
        QCOMPARE(folder.Files()[1]->name(), QStringLiteral("new a"));
        QVERIFY(upper.First());
        // An empty list and a null pointer both leave the files unchanged.
        TObjectList<TAPIPrivateViewFileV2> empty;
        folder.ReplaceFilesAPIObjects(&empty);
        folder.ReplaceFilesAPIObjects(nullptr);
        QCOMPARE(folder.Files()[0]->name(), QStringLiteral("old c"));
    }

    // A folder somebody still holds outlives its tree; its children then read
    // as parentless rather than pointing at a freed folder.
    void heldFoldersOutliveTheirTree() {
        auto root = Tree();
        std::shared_ptr<TServerFolder> live =
            TuServerFilesManager::FindFolderWithMyFolderPath("/Music/Live", &root->Folders());
        std::shared_ptr<TServerFolder> music = live->ParentFolder();
        // Removing Music from the root and dropping the last outside owners of it and of the root
        // frees them while Live is still held.
        root->Folders().Remove(music.get());
        music.reset();
        root.reset();
        QCOMPARE(live->name(), QStringLiteral("Live"));
        QVERIFY(!live->ParentFolder());
        // With no parent left, the path is the folder's own name without a leading slash.
        QCOMPARE(live->MyFolderPath(), QStringLiteral("Live"));
    }

    // Filters form a bit set built with ContentFilterBit; a type matches when any set bit's
    // category holds it. scf_null matches every type, and an empty set matches none, so archive
    // matches image | archive through its second bit.
    void contentFilters_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<unsigned>("filters");
        QTest::addColumn<bool>("matches");
        const auto bit = [](TServerFileContentFilter f) { return ContentFilterBit(f); };
        using F = TServerFileContentFilter;
        QTest::newRow("torrent is no document")
            << int(ContentTypeEnum::torrent) << bit(F::scf_document) << false;
        QTest::newRow("ebook is a document") << int(ContentTypeEnum::ebook) << bit(F::scf_document) << true;
        QTest::newRow("subtitle is a document")
            << int(ContentTypeEnum::subtitle) << bit(F::scf_document) << true;
        QTest::newRow("null filter takes anything")
            << int(ContentTypeEnum::torrent) << bit(F::scf_null) << true;
        QTest::newRow("video") << int(ContentTypeEnum::video) << bit(F::scf_video) << true;
        QTest::newRow("audio is no video") << int(ContentTypeEnum::audio) << bit(F::scf_video) << false;
        QTest::newRow("any of two") << int(ContentTypeEnum::archive)
                                    << (bit(F::scf_image) | bit(F::scf_archive)) << true;
        QTest::newRow("empty set") << int(ContentTypeEnum::image) << 0u << false;
    }
    // The type travels through the data column as int and is cast back to the enum.
    void contentFilters() {
        QFETCH(int, type);
        QFETCH(unsigned, filters);
        QFETCH(bool, matches);
        QCOMPARE(TuServerFilesManager::ContentTypeMatchesFilters(static_cast<ContentTypeEnum>(type), filters),
                 matches);
    }

    // The texts come from the language file loaded in initTestCase; a type with no text, such as
    // 42, is shown as its number.
    void displayTexts() {
        QCOMPARE(TuServerFilesManager::ServerFileContentFilterToString(TServerFileContentFilter::scf_audio),
                 QStringLiteral("Audio"));
        QCOMPARE(TuServerFilesManager::ServerFileContentFilterToString(TServerFileContentFilter::scf_null),
                 QStringLiteral("Other"));
        QCOMPARE(TuServerFilesManager::ServerFileContentTypeToString(ContentTypeEnum::document),
                 QStringLiteral("Documents"));
        QCOMPARE(TuServerFilesManager::ServerFileContentTypeToString(ContentTypeEnum::ebook),
                 QStringLiteral("E-book"));
        QCOMPARE(TuServerFilesManager::ServerFileContentTypeToString(ContentTypeEnum::torrent),
                 QStringLiteral("Torrent"));
        QCOMPARE(TuServerFilesManager::ServerFileContentTypeToString(static_cast<ContentTypeEnum>(42)),
                 QStringLiteral("42"));
    }

    void cacheOnlyThroughInstance() {
        // A direct Create must throw with this message, because the cache may only be made through
        // Instance.
        try {
            TServerFoldersCache::Create();
            QFAIL("no exception");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("Access class TServerFoldersCache through Instance only"));
        }
        QCOMPARE(GetServerFoldersCache(), TServerFoldersCache::Instance());
        // A fresh cache has no folders for an empty account name; after ReleaseInstance,
        // AccessInstance(0) gives null.
        QVERIFY(!GetServerFoldersCache()->GetAccountFolders(QString()));
        TServerFoldersCache::ReleaseInstance();
        QVERIFY(!TServerFoldersCache::AccessInstance(0));
    }
};

QTEST_GUILESS_MAIN(TestServerFiles)
#include "tst_ServerFiles.moc"
