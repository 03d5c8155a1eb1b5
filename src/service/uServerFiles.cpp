/*
 * Defines the property readers of the file and folder objects, each returning a member of the
 * installed data object or a fixed fallback, plus folder path building, batched replacement of
 * file data objects and the pseudo-folder constructor. TServerFile's readers go through its
 * dynamic_cast APIObject, so a public view installed through the base class yields their
 * fallbacks. Folder counts and sizes come from a separate sizes object and read -1 without it.
 */
#include "uServerFiles.h"

#include <algorithm>

// Reads a member of the data object, or the fallback without one.
#define JXV_VIEW_PROPERTY(Class, Type, Member, Fallback)                                                     \
    Type Class::Member() const {                                                                             \
        return FAPIObject ? Type(FAPIObject->Member) : Type(Fallback);                                       \
    }

// ------------------------------------------------------------- TServerPublicFile

JXV_VIEW_PROPERTY(TServerPublicFile, ContentStatusEnum, content_status, ContentStatusEnum::normal)
JXV_VIEW_PROPERTY(TServerPublicFile, ContentTypeEnum, content_type, ContentTypeEnum::null)
JXV_VIEW_PROPERTY(TServerPublicFile, std::optional<QString>, description, std::nullopt)
JXV_VIEW_PROPERTY(TServerPublicFile, std::optional<QString>, description_sanitized, std::nullopt)
JXV_VIEW_PROPERTY(TServerPublicFile, DownloadMethodEnums, download_types, DownloadMethodEnums())
JXV_VIEW_PROPERTY(TServerPublicFile, QString, extension, QString())
JXV_VIEW_PROPERTY(TServerPublicFile, QString, icon_info, QString())
JXV_VIEW_PROPERTY(TServerPublicFile, QString, name, QString())
JXV_VIEW_PROPERTY(TServerPublicFile, QString, name_sanitized, QString())
JXV_VIEW_PROPERTY(TServerPublicFile, QString, slug, QString())
JXV_VIEW_PROPERTY(TServerPublicFile, QString, url, QString())
JXV_VIEW_PROPERTY(TServerPublicFile, qint64, filesize, -1)
JXV_VIEW_PROPERTY(TServerPublicFile, bool, is_porn, false)
JXV_VIEW_PROPERTY(TServerPublicFile, bool, password_protected_archive, false)
JXV_VIEW_PROPERTY(TServerPublicFile, bool, password_protected_file, false)
JXV_VIEW_PROPERTY(TServerPublicFile, MalwareStatusEnum, malware_status, MalwareStatusEnum::unknown)
JXV_VIEW_PROPERTY(TServerPublicFile, qint32, rating, -1)
JXV_VIEW_PROPERTY(TServerPublicFile, RealmEnum, realm, RealmEnum::kavrin)
JXV_VIEW_PROPERTY(TServerPublicFile, StreamingMethodEnums, streaming_types, StreamingMethodEnums())

// ------------------------------------------------------------- TServerFile

#define JXV_PRIVATE_VIEW_PROPERTY(Type, Member, Fallback)                                                    \
    Type TServerFile::Member() const {                                                                       \
        const TAPIPrivateViewFileV2* view = APIObject();                                                     \
        return view ? Type(view->Member) : Type(Fallback);                                                   \
    }

JXV_PRIVATE_VIEW_PROPERTY(std::optional<qint32>, expire_download, std::nullopt)
JXV_PRIVATE_VIEW_PROPERTY(std::optional<QDateTime>, expire_time, std::nullopt)
JXV_PRIVATE_VIEW_PROPERTY(std::optional<QString>, folder_slug, std::nullopt)
JXV_PRIVATE_VIEW_PROPERTY(bool, is_porn_by_uploader, false)
JXV_PRIVATE_VIEW_PROPERTY(FilePrivacyEnum, privacy, FilePrivacyEnum::public_file)
JXV_PRIVATE_VIEW_PROPERTY(QDateTime, upload_time, QDateTime())

// ------------------------------------------------------------- TServerFolder

JXV_VIEW_PROPERTY(TServerFolder, QString, file_manager_link, QString())
JXV_VIEW_PROPERTY(TServerFolder, QString, name, QString())
JXV_VIEW_PROPERTY(TServerFolder, QString, name_sanitized, QString())
JXV_VIEW_PROPERTY(TServerFolder, QString, parent_folder_slug, QString())
JXV_VIEW_PROPERTY(TServerFolder, QString, public_url, QString())
JXV_VIEW_PROPERTY(TServerFolder, QString, slug, QString())
JXV_VIEW_PROPERTY(TServerFolder, bool, is_password_protected, false)
JXV_VIEW_PROPERTY(TServerFolder, ItemVisibilityEnum, visibility, ItemVisibilityEnum::public_)
JXV_VIEW_PROPERTY(TServerFolder, FolderTypeEnum, _type, FolderTypeEnum::root)

#define JXV_SIZES_PROPERTY(Type, Member)                                                                     \
    Type TServerFolder::Member() const {                                                                     \
        return FAPISizesObject ? FAPISizesObject->Member : Type(-1);                                         \
    }

JXV_SIZES_PROPERTY(qint32, files_count)
JXV_SIZES_PROPERTY(qint32, files_count_recursive)
JXV_SIZES_PROPERTY(qint32, folders_count)
JXV_SIZES_PROPERTY(qint32, folders_count_recursive)
JXV_SIZES_PROPERTY(qint64, files_size)
JXV_SIZES_PROPERTY(qint64, files_size_recursive)

QString TServerFolder::MyFolderPath() const {
    // Recurses up through live parents, each level adding "/" and its name: root, Music, Live
    // gives "" + "/Music" + "/Live".
    if (const std::shared_ptr<TServerFolder> parent = ParentFolder()) {
        return parent->MyFolderPath() + QLatin1Char('/') + name();
    }
    // Reached at a folder with no live parent. A root, or any folder without a data object (since
    // _type falls back to root), gives empty. Any other folder starts the path with its bare name,
    // with no leading slash.
    return _type() == FolderTypeEnum::root ? QString() : name();
}

// Matches by merging two slug-sorted sequences instead of looking up each file. Slugs compare
// case-sensitively with QString::compare.
void TServerFolder::ReplaceFilesAPIObjects(TObjectList<TAPIPrivateViewFileV2>* aNewValues) {
    if (!aNewValues) {
        return;
    }
    // A second list of the files, so the folder's own order stays.
    std::vector<TServerFile*> files;
    files.reserve(static_cast<size_t>(FFiles.Count()));
    for (const auto& file : FFiles) {
        files.push_back(file.get());
    }
    // Both sorts and the merge use this one ordering, so the two sequences agree on what "smaller"
    // means.
    const auto bySlug = [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; };
    // A stable sort keeps files with a duplicate slug in folder order, so the first of them takes
    // the first view with that slug.
    std::stable_sort(files.begin(), files.end(), [&](const TServerFile* a, const TServerFile* b) {
        return bySlug(a->slug(), b->slug());
    });
    // The caller's list itself is sorted in place, which is why it comes back ordered by slug.
    auto& views = aNewValues->Raw();
    // Entries already given away (none) sort first and match nothing.
    std::stable_sort(views.begin(), views.end(), [&](const auto& a, const auto& b) {
        if (!a || !b) {
            // Null sorts before non-null and two nulls compare equal, keeping a strict weak order
            // for the sort.
            return !a && b;
        }
        return bySlug(a->slug, b->slug);
    });

    size_t f = 0;
    size_t v = 0;
    // Stops when either side runs out; views left over stay in the caller's list.
    while (f < files.size() && v < views.size()) {
        // Null entries, which lead after the sort, match nothing and are skipped.
        if (!views[v]) {
            ++v;
            continue;
        }
        const int order = QString::compare(files[f]->slug(), views[v]->slug);
        // The file takes the view and the list entry is left as none. Example: files a, c and
        // views a, b, c match a, skip b and match c, leaving b in the list.
        if (order == 0) {
            files[f]->ReplaceAPIObject(std::move(views[v]));
            views[v].reset();
            ++f;
            ++v;
        } else if (order < 0) {
            // The file's slug is smaller, so no view exists for it and its data object stays.
            ++f;
        } else {
            // The view's slug is smaller, so no file exists for it and the view stays the
            // caller's.
            ++v;
        }
    }
}

// Installs a fresh, default folder view carrying only the type. _type() then reports aType, and
// the other readers return the view's default members instead of the fallbacks.
TServerPseudoFolder::TServerPseudoFolder(FolderTypeEnum aType) {
    auto view = std::make_shared<TAPIPrivateViewFolder>();
    view->_type = aType;
    ReplaceAPIObject(std::move(view));
}
