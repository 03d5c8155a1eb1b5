/*
 * Reads and changes one account's folders and files through the service's private-folder, file,
 * upload-batch, public-file and capability calls, and keeps an in-memory folder tree in step with
 * them. Each call builds its URL from the settings' templates and takes the account's token from
 * the accounts store. The tree is built by paging the folder listing under the account's root slug
 * and hanging each folder under the folder whose slug is its parent slug, kept in locale order
 * among its siblings. Creating and deleting a folder call the service first and only then change
 * the tree. The content-filter helpers map file types to filters and to translated labels.
 */
#include "uServerFiles.h"
#include "uAPISLibrary.h"
#include "uAccounts.h"
#include "uGlobalQDVLog.h"
#include "uSettings.Language.h"
#include "uSettings.URLs.h"

#include <QCollator>
#include <QHash>
#include <QUrl>

#include <algorithm>

namespace {

TURLManager* URLs() {
    return GetSettings()->URLs();
}

QString TokenOf(const QString& aUserLogin) {
    return GetAccounts()->p_GetUser_Token_ID(aUserLogin);
}

// Nothing is formatted or sent unless QDV_DEBUG is on; the message is the pattern's single
// argument.
void LogDebug(const QString& aPattern, const QString& aMessage) {
    if (QDV_DEBUG) {
        GetGlobalLogger()->qdvSendDebugFmt(aPattern, {aMessage});
    }
}

// Names of sibling folders compared as the user's locale sorts them,
// ignoring letter case.
int CompareFolderNames(const QString& a, const QString& b) {
    // Each thread builds its own collator once, on its first comparison, with the default locale
    // of that moment, so threads never share one collator object.
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b);
}

// Puts the folder among the parent's subfolders before the first whose name
// is not less than its own.
void InsertAmongSubfolders(const std::shared_ptr<TServerFolder>& aFolder,
                           const std::shared_ptr<TServerFolder>& aParent) {
    TServerFolderList& siblings = aParent->Folders();
    const QString name = aFolder->name();
    int index = 0;
    // A linear scan for the first sibling not less than the new name. With siblings "alpha",
    // "Gamma" and a new "beta": "alpha" is less, "Gamma" is not, so index 1 gives alpha, beta,
    // Gamma. A name equal to a sibling's goes before that sibling.
    while (index < siblings.Count() && CompareFolderNames(siblings[index]->name(), name) < 0) {
        ++index;
    }
    siblings.Insert(index, aFolder);
    // The parent link is set after the folder is in the parent's list, so both directions name the
    // same parent.
    aFolder->SetParentFolder(aParent);
}

// The folder takes over the view; the caller's pointer is moved from.
std::shared_ptr<TServerFolder> NewFolder(std::shared_ptr<TAPIPrivateViewFolder> aView) {
    auto folder = std::make_shared<TServerFolder>();
    folder->ReplaceAPIObject(std::move(aView));
    return folder;
}

// Depth-first and pre-order: aPath is aFolder's own path, and each child's path is the parent's
// path, "/" and the child's name. The first match in that order is returned, so a folder is found
// before any of its descendants.
std::shared_ptr<TServerFolder> FindByPath(const QString& aValue, const TServerFolder& aFolder,
                                          const QString& aPath, const std::shared_ptr<TServerFolder>& aSelf) {
    // Paths match as logins do: ASCII letters folded only.
    if (TAccounts::CompareText(aPath, aValue) == 0) {
        return aSelf;
    }
    for (const auto& child : aFolder.Folders()) {
        if (auto found = FindByPath(aValue, *child, aPath + QLatin1Char('/') + child->name(), child)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

// ------------------------------------------------------------- folder tree

bool TuServerFilesManager::InsertIntoFolderTree(const std::shared_ptr<TServerFolder>& aFolder,
                                                const std::shared_ptr<TServerFolder>& aCandidate) {
    // A missing folder or a missing subtree gives false, which AddNewFolder turns into its
    // exception.
    if (!aFolder || !aCandidate) {
        return false;
    }
    // The first folder in depth-first order whose slug equals the new folder's parent slug takes
    // it, and the walk stops there.
    if (aFolder->parent_folder_slug() == aCandidate->slug()) {
        InsertAmongSubfolders(aFolder, aCandidate);
        return true;
    }
    // A copy of the list: the walk must not see the folder it may add.
    const std::vector<std::shared_ptr<TServerFolder>> children(aCandidate->Folders().begin(),
                                                               aCandidate->Folders().end());
    for (const auto& child : children) {
        if (InsertIntoFolderTree(aFolder, child)) {
            return true;
        }
    }
    return false;
}

// Drops the completeness flag, so a caller cannot tell a partial tree from a whole one.
std::shared_ptr<TServerFolder> TuServerFilesManager::GetAllFoldersForUser(const QString& aUserLogin) {
    bool complete = false;
    return GetAllFoldersForUser(aUserLogin, complete);
}

std::shared_ptr<TServerFolder> TuServerFilesManager::GetAllFoldersForUser(const QString& aUserLogin,
                                                                          bool& aComplete) {
    // Stays false on every early return and on any exception; only a loop that ended without
    // throwing sets it.
    aComplete = false;
    std::shared_ptr<TServerFolder> root;
    try {
        const QString rootSlug = GetAccounts()->p_GetUser_RootFolderSlug(aUserLogin);
        const QString token = TokenOf(aUserLogin);
        // No request is made without both a root slug and a token.
        if (rootSlug.isEmpty() || token.isEmpty()) {
            return nullptr;
        }
        const QString url = TAPILibBase::FormatURL(URLs()->URL_APIS_FolderFolders(), {aUserLogin, rootSlug});
        // Folders in the tree by slug; a slug placed once keeps its folder,
        // so a listed folder never takes the root's place as a parent.
        QHash<QString, std::shared_ptr<TServerFolder>> placed;
        std::vector<std::shared_ptr<TServerFolder>> pending;
        // Returns false while the parent slug is unknown, so the caller can retry later. A second
        // folder with an already placed slug is still inserted under its parent, but lookups keep
        // finding the first one.
        const auto place = [&](const std::shared_ptr<TServerFolder>& folder) {
            const auto parent = placed.constFind(folder->parent_folder_slug());
            if (parent == placed.constEnd()) {
                return false;
            }
            InsertAmongSubfolders(folder, *parent);
            if (!placed.contains(folder->slug())) {
                placed.insert(folder->slug(), folder);
            }
            return true;
        };
        // With a page size of 100, 250 subfolders come at offsets 0, 100 and 200, and the short
        // third page ends the loop; exactly 200 needs a third, empty page to end it.
        int offset = 0;
        for (;;) {
            std::unique_ptr<TAPIOwnFolderListingResponse> page =
                TAPIPrivateFoldersLib::OwnFolderListing(url, token, offset, cPageSize);
            // A page that does not come ends the listing with what was read; when it is the first
            // page, root stays null.
            if (!page) {
                break;
            }
            if (!root) {
                // The first page also carries the root folder. Its view is taken out of the page
                // and becomes the tree's root and the first placed slug; without it nothing can be
                // placed, so null is returned.
                std::shared_ptr<TAPIPrivateViewFolder> view = page->ReplaceFolder(nullptr);
                if (!view) {
                    return nullptr;
                }
                root = NewFolder(std::move(view));
                placed.insert(root->slug(), root);
            }
            // A folder is placed at once if its parent is already known, otherwise kept for the
            // passes below.
            for (const auto& view : page->subfolders) {
                auto folder = NewFolder(view);
                if (!place(folder)) {
                    pending.push_back(std::move(folder));
                }
            }
            if (page->subfolders.Count() < cPageSize) {
                break;
            }
            offset += cPageSize;
        }
        // Folders listed before their parents, in passes until one places none.
        bool progress = true;
        // Each pass tries every pending folder in order. For C under B under A under the root,
        // listed C, B, A: A is placed while listing, and pass 1 places B but not C, because C is
        // tried first. Pass 2 places C. A pass that places nothing ends the loop.
        while (!pending.empty() && progress) {
            progress = false;
            std::vector<std::shared_ptr<TServerFolder>> still;
            for (auto& folder : pending) {
                if (place(folder)) {
                    progress = true;
                } else {
                    still.push_back(std::move(folder));
                }
            }
            pending = std::move(still);
        }
        // Folders whose parent never came are dropped.
        aComplete = root != nullptr;
    } catch (const std::exception&) {
        // A background read: what was read so far.
    }
    // On an exception this is the part of the tree built so far, or null, with aComplete false;
    // the folders cache keeps only trees read completely.
    return root;
}

// The returned list always ends with the API root. With srrFavorites, a child of type favorites is
// detached from the root and put first. A null root gives an empty list.
std::unique_ptr<TServerFolderList>
TuServerFilesManager::ReArrangeRoots(ServerRootRearrangementEnum RootRearrangement,
                                     const std::shared_ptr<TServerFolder>& APIRoot) {
    auto roots = std::make_unique<TServerFolderList>();
    if (!APIRoot) {
        return roots;
    }
    if (RootRearrangement == ServerRootRearrangementEnum::srrFavorites) {
        TServerFolderList& children = APIRoot->Folders();
        // Scans from the end and moves only the first favorites folder it meets, so at most one
        // leaves the root.
        for (int i = children.Count() - 1; i >= 0; --i) {
            if (children[i]->_type() == FolderTypeEnum::favorites) {
                std::shared_ptr<TServerFolder> favorites = children.Extract(i);
                favorites->SetParentFolder(nullptr);
                roots->Add(std::move(favorites));
                break;
            }
        }
    }
    roots->Add(APIRoot);
    return roots;
}

std::shared_ptr<TServerFolder>
TuServerFilesManager::FindFolderWithMyFolderPath(const QString& Value, const TServerFolderList* Folders) {
    // A null or empty list finds nothing, whatever the path.
    if (!Folders || Folders->IsEmpty()) {
        return nullptr;
    }
    // An empty path gives the last entry, which after ReArrangeRoots is the account's API root.
    if (Value.isEmpty()) {
        return Folders->Last();
    }
    // Each top-level entry is searched with its own MyFolderPath as its starting path.
    for (const auto& folder : *Folders) {
        if (auto found = FindByPath(Value, *folder, folder->MyFolderPath(), folder)) {
            return found;
        }
    }
    return nullptr;
}

// ------------------------------------------------------------- folders

std::shared_ptr<TServerFolder>
TuServerFilesManager::AddNewFolder(const QString& aUserLogin,
                                   const std::shared_ptr<TServerFolder>& pParentFolder,
                                   const TCreateFolderProps& FolderProps) {
    TAPIFolderInsertEntity param;
    param.name = FolderProps.Folder_Name;
    // Without a parent an empty parent slug is sent.
    param.parent_folder_slug = pParentFolder ? pParentFolder->slug() : QString();
    // A password is sent only when it is to be changed; otherwise the field is left unset.
    if (FolderProps.ChangeFolder_Password) {
        param.password = FolderProps.Folder_Password;
    }
    param.visibility = FolderProps.Folder_Visibility;
    std::shared_ptr<TServerFolder> folder = NewFolder(TAPIPrivateFoldersLib::CreateFolder(
        TAPILibBase::FormatURL(URLs()->URL_APIS_FolderCreate(), {aUserLogin}), TokenOf(aUserLogin), param));
    // The folder is placed by the parent slug the service reported, searched from pParentFolder
    // down. The service call has already returned by then, and the exception does not undo it.
    if (!InsertIntoFolderTree(folder, pParentFolder)) {
        throw Exception(
            QStringLiteral("Cannot add new folder to the folder tree (%1)").arg(FolderProps.Folder_Name));
    }
    return folder;
}

void TuServerFilesManager::UpdateFolderProps(const QString& aUserLogin,
                                             const std::shared_ptr<TServerFolder>& pFolder,
                                             const TCreateFolderProps& FolderProps) {
    if (!pFolder) {
        return;
    }
    // Name and visibility are sent only when they differ from the folder's current values; a
    // password update is sent whenever one is asked for.
    TObjectList<TAPIFolderUpdate> updates;
    if (FolderProps.Folder_Name != pFolder->name()) {
        auto update = std::make_shared<TAPIFolderUpdateName>();
        update->name = FolderProps.Folder_Name;
        updates.Add(std::move(update));
    }
    if (FolderProps.Folder_Visibility != pFolder->visibility()) {
        auto update = std::make_shared<TAPIFolderUpdateVisibility>();
        update->visibility = FolderProps.Folder_Visibility;
        updates.Add(std::move(update));
    }
    if (FolderProps.ChangeFolder_Password) {
        // Sent as null, which removes the password, when empty.
        auto update = std::make_shared<TAPIFolderUpdatePassword>();
        if (!FolderProps.Folder_Password.isEmpty()) {
            update->password = FolderProps.Folder_Password;
        }
        updates.Add(std::move(update));
    }
    // Nothing changed means no request.
    if (updates.IsEmpty()) {
        return;
    }
    std::unique_ptr<TAPIPrivateViewFolder> view = TAPIPrivateFoldersLib::UpdateFolder(
        TAPILibBase::FormatURL(URLs()->URL_APIS_Folder(), {aUserLogin, pFolder->slug()}), TokenOf(aUserLogin),
        updates);
    // An answer without a body keeps the folder as it was rather than blank.
    if (view) {
        pFolder->ReplaceAPIObject(std::move(view));
    }
}

void TuServerFilesManager::DeleteFolder(const QString& aUserLogin,
                                        const std::shared_ptr<TServerFolder>& pFolder) {
    if (!pFolder) {
        return;
    }
    const std::shared_ptr<TServerFolder> parent = pFolder->ParentFolder();
    // Checked first: deleting on the service a folder that cannot leave the
    // tree would leave the tree showing it.
    if (!parent) {
        throw Exception(
            QStringLiteral("Cannot delete a folder without a parent folder (%1)").arg(pFolder->name()));
    }
    TAPIPrivateFoldersLib::DeleteFolder(
        TAPILibBase::FormatURL(URLs()->URL_APIS_Folder(), {aUserLogin, pFolder->slug()}),
        TokenOf(aUserLogin));
    // Runs only after the service call returns; removal is by pointer, then the folder's parent
    // link is cleared.
    parent->Folders().Remove(pFolder.get());
    pFolder->SetParentFolder(nullptr);
}

void TuServerFilesManager::UpdateFolderSizeForUser(const QString& aUserLogin,
                                                   const std::shared_ptr<TServerFolder>& pFolder) {
    if (!pFolder || pFolder->slug().isEmpty()) {
        return;
    }
    const QString token = TokenOf(aUserLogin);
    if (token.isEmpty()) {
        return;
    }
    std::unique_ptr<TJXVJSONObjectStrings<TAPIFolderSizesEntity>> sizes =
        TAPIPrivateFoldersLib::GetFolderSizes(
            TAPILibBase::FormatURL(URLs()->URL_APIS_FolderSizes(), {aUserLogin, pFolder->slug()}), token);
    // Only an answer with exactly one entry is used; that entry is taken out of the answer and
    // given to the folder.
    if (sizes && sizes->Count() == 1) {
        pFolder->ReplaceAPISizesObject(sizes->ReplaceValueForIndex(0, nullptr));
    }
}

void TuServerFilesManager::UpdateFolderSizesForUser(const QString& aUserLogin,
                                                    const TServerFolderList& pFolders) {
    const QString token = TokenOf(aUserLogin);
    // Each slug encoded on its own, joined by a plain ",": the last "%s" of
    // the template is the slugs' place (filled with "%s", encoded "%25s").
    QStringList encoded;
    for (const auto& folder : pFolders) {
        if (!folder->slug().isEmpty()) {
            // Folders without a slug are left out of the request and keep their sizes. Slugs "a b"
            // and "c" become "a%20b,c".
            encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(folder->slug())));
        }
    }
    if (token.isEmpty() || encoded.isEmpty()) {
        return;
    }
    QString url = TAPILibBase::FormatURL(URLs()->URL_APIS_FolderSizes(), {aUserLogin, QStringLiteral("%s")});
    const QString place = QStringLiteral("%25s");
    const qsizetype at = url.lastIndexOf(place);
    // A template without that place is sent as formatted, with no slugs in it.
    if (at >= 0) {
        url.replace(at, place.size(), encoded.join(QLatin1Char(',')));
    }
    std::unique_ptr<TJXVJSONObjectStrings<TAPIFolderSizesEntity>> sizes =
        TAPIPrivateFoldersLib::GetFolderSizes(url, token);
    if (!sizes) {
        return;
    }
    for (const auto& folder : pFolders) {
        if (!folder->slug().isEmpty()) {
            // Each folder with a slug takes its own entry out of the answer, matched by slug.
            folder->ReplaceAPISizesObject(sizes->ReplaceValueFor(folder->slug(), nullptr));
        }
    }
}

// ------------------------------------------------------------- files

void TuServerFilesManager::DeleteFile(const QString& aUserToken, const QString& aFileSlug) {
    TAPIPrivateFilesLib::DeleteFile(TAPILibBase::FormatURL(URLs()->URL_APIS_PrivateFile(), {aFileSlug}),
                                    aUserToken);
}

void TuServerFilesManager::MoveFileToFolder(const QString& aFileSlug, const QString& aTargetFolderSlug,
                                            const QString& aUserToken) {
    TObjectList<TAPIFileUpdate> updates;
    // A single update that changes only the file's folder slug.
    auto update = std::make_shared<TAPIFileUpdateFolder_slug>();
    update->folder_slug = aTargetFolderSlug;
    updates.Add(std::move(update));
    TAPIPrivateFilesLib::UpdateFile(TAPILibBase::FormatURL(URLs()->URL_APIS_PrivateFile(), {aFileSlug}),
                                    aUserToken, updates);
}

bool TuServerFilesManager::FillFilesInFolder(const QString& aUserLogin,
                                             const std::shared_ptr<TServerFolder>& pFolder,
                                             const IQDVgaugeInterfacePtr& aGaugeInterface) {
    if (!pFolder) {
        // A null folder counts as filled.
        return true;
    }
    // The old list is dropped first, so a failed or cancelled read leaves only the files read so
    // far.
    pFolder->Files().Clear();
    const int total = pFolder->files_count();
    // The gauge is shown only for more than 100 files by the folder's own count.
    const bool useGauge = aGaugeInterface && total > 100;
    int pageSize = cPageSize;
    if (useGauge) {
        aGaugeInterface->StartGauge(GetLanguageManager()->GetTranslatedText(636),
                                    GetLanguageManager()->GetTranslatedText(637), total);
        // About twenty pages, each of 50 to 150 files: 400 files give 20, raised to 50; 2000 give
        // 100; 5000 give 250, cut to 150.
        pageSize = std::clamp(total / 20, 50, 150);
    }
    bool result = false;
    try {
        const QString token = TokenOf(aUserLogin);
        const QString url =
            TAPILibBase::FormatURL(URLs()->URL_APIS_FolderFiles(), {aUserLogin, pFolder->slug()});
        int offset = 0;
        for (;;) {
            std::unique_ptr<TAPIGetOwnFilesResponse> page =
                TAPIPrivateFoldersLib::GetFolderFiles(url, token, offset, pageSize);
            int count = 0;
            if (page) {
                count = page->items.Count();
                for (const auto& view : page->items) {
                    auto file = std::make_shared<TServerFile>();
                    file->ReplaceAPIObject(view);
                    pFolder->Files().Add(std::move(file));
                }
            }
            // The offset moves on by a whole page even when the page was short or missing, so the
            // gauge value can pass the total.
            offset += pageSize;
            // A gauge that reports cancel ends the read at once: the gauge is closed here and
            // false returned.
            if (useGauge && !aGaugeInterface->UpdateGauge(offset)) {
                aGaugeInterface->EndGauge();
                return false;
            }
            // A short page, or a missing one counted as zero files, ends the read successfully.
            if (count < pageSize) {
                result = true;
                break;
            }
        }
    } catch (const EQDVApisException& e) {
        // Failures are logged only in debug builds; the result stays false.
        LogDebug(QStringLiteral("FillFilesInFolder APIS exception: %s"), e.Message());
    } catch (const Exception& e) {
        LogDebug(QStringLiteral("FillFilesInFolder exception: %s"), e.Message());
    } catch (const std::exception& e) {
        LogDebug(QStringLiteral("FillFilesInFolder exception: %s"), QString::fromUtf8(e.what()));
    }
    // Closes the gauge on every path except cancel, which closed it already.
    if (useGauge) {
        aGaugeInterface->EndGauge();
    }
    return result;
}

void TuServerFilesManager::FillFilesInBatch(const QString& aUserLogin, const QString& aBatchID,
                                            TObjectList<TAPIPrivateBatchViewFile>& aFiles) {
    // The list is emptied even when the batch ID is empty.
    aFiles.Clear();
    if (aBatchID.isEmpty()) {
        return;
    }
    try {
        const QString token = TokenOf(aUserLogin);
        const QString url = TAPILibBase::FormatURL(URLs()->URL_APIS_PrivateUploadBatchFileList(), {aBatchID});
        int offset = 0;
        for (;;) {
            std::unique_ptr<TAPIGetFilesInBatchResponse> page =
                TAPIUploadBatchLib::GetBatchFiles(url, token, offset, cPageSize);
            if (!page) {
                break;
            }
            for (const auto& item : page->items) {
                aFiles.Add(item);
            }
            // Paging as for folders: a missing or short page ends the read, and an exception keeps
            // what was already added.
            if (page->items.Count() < cPageSize) {
                break;
            }
            offset += cPageSize;
        }
    } catch (const std::exception&) {
        // A background read: what was read so far.
    }
}

void TuServerFilesManager::GetOwnFileInfo(TServerFile* aUseExisting, const QString& aUserToken) {
    if (!aUseExisting) {
        return;
    }
    std::unique_ptr<TAPIPrivateViewFileV2> view = TAPIPrivateFilesLib::GetFile(
        TAPILibBase::FormatURL(URLs()->URL_APIS_PrivateFile(), {aUseExisting->slug()}), aUserToken);
    // An answer without a body keeps what the file showed.
    if (view) {
        aUseExisting->ReplaceAPIObject(std::move(view));
    }
}

std::shared_ptr<TServerFile> TuServerFilesManager::GetOwnFileInfo(const QString& aSlug,
                                                                  const QString& aUserToken,
                                                                  const QString& X_Upload_Token) {
    if (aSlug.isEmpty()) {
        return nullptr;
    }
    std::unique_ptr<TAPIPrivateViewFileV2> view = TAPIPrivateFilesLib::GetFile(
        TAPILibBase::FormatURL(URLs()->URL_APIS_PrivateFile(), {aSlug}), aUserToken, X_Upload_Token);
    // An empty slug or a missing answer gives null rather than an empty file.
    if (!view) {
        return nullptr;
    }
    auto file = std::make_shared<TServerFile>();
    file->ReplaceAPIObject(std::move(view));
    return file;
}

std::shared_ptr<TServerPublicFile> TuServerFilesManager::GetPublicFileInfo(const QString& aFileSlug) {
    if (aFileSlug.isEmpty()) {
        return nullptr;
    }
    // A file object comes back for any non-empty slug, whatever the service answers.
    auto file = std::make_shared<TServerPublicFile>();
    file->ReplaceAPIObject(
        TAPIPublicFilesLib::GetFile(TAPILibBase::FormatURL(URLs()->URL_APIS_PublicFile(), {aFileSlug})));
    return file;
}

std::unique_ptr<TServerFileCapability> TuServerFilesManager::GetFileCapabilty(const QString& aSlug,
                                                                              const QString& aUserLogin,
                                                                              const QString& aUserToken) {
    std::unique_ptr<TAPIUserFileCapability> answer = TAPIUserRelationLib::GetUserCapabilityForFile(
        TAPILibBase::FormatURL(URLs()->URL_APIS_FileCapability(), {aUserLogin, aSlug}), aUserToken);
    if (!answer) {
        return nullptr;
    }
    auto capability = std::make_unique<TServerFileCapability>();
    capability->ReplaceAPIObject(std::move(answer));
    // The answer does not carry the slug, so it is set on the result from the request.
    capability->setFileslug(aSlug);
    return capability;
}

// ------------------------------------------------------------- content filters

bool TuServerFilesManager::ContentTypeMatchesFilter(ContentTypeEnum ContentType,
                                                    TServerFileContentFilter Filter) {
    switch (Filter) {
    case TServerFileContentFilter::scf_null:
        return true;
    case TServerFileContentFilter::scf_video:
        return ContentType == ContentTypeEnum::video;
    case TServerFileContentFilter::scf_audio:
        return ContentType == ContentTypeEnum::audio;
    case TServerFileContentFilter::scf_image:
        return ContentType == ContentTypeEnum::image;
    case TServerFileContentFilter::scf_archive:
        return ContentType == ContentTypeEnum::archive;
    case TServerFileContentFilter::scf_document:
        // The document filter also covers e-books and subtitles; a torrent matches only scf_null,
        // which matches every type.
        return ContentType == ContentTypeEnum::document || ContentType == ContentTypeEnum::ebook ||
               ContentType == ContentTypeEnum::subtitle;
    }
    // A filter value outside the enum matches nothing.
    return false;
}

bool TuServerFilesManager::ContentTypeMatchesFilters(ContentTypeEnum ContentType,
                                                     TServerFileContentFilters Filters) {
    for (const TServerFileContentFilter filter :
         {TServerFileContentFilter::scf_null, TServerFileContentFilter::scf_video,
          TServerFileContentFilter::scf_audio, TServerFileContentFilter::scf_image,
          TServerFileContentFilter::scf_archive, TServerFileContentFilter::scf_document}) {
        // A filter takes part only when its bit is set; with the scf_null bit set every type
        // matches.
        if ((Filters & ContentFilterBit(filter)) != 0 && ContentTypeMatchesFilter(ContentType, filter)) {
            return true;
        }
    }
    return false;
}

QString TuServerFilesManager::ServerFileContentFilterToString(TServerFileContentFilter ctf) {
    TLanguageManager* language = GetLanguageManager();
    switch (ctf) {
    case TServerFileContentFilter::scf_null:
        return language->GetTranslatedText(462);
    case TServerFileContentFilter::scf_video:
        return language->GetTranslatedText(425);
    case TServerFileContentFilter::scf_audio:
        return language->GetTranslatedText(428);
    case TServerFileContentFilter::scf_image:
        return language->GetTranslatedText(426);
    case TServerFileContentFilter::scf_archive:
        return language->GetTranslatedText(427);
    case TServerFileContentFilter::scf_document:
        return language->GetTranslatedText(429);
    }
    // A value without a label comes back as its number.
    return QString::number(static_cast<int>(ctf));
}

QString TuServerFilesManager::ServerFileContentTypeToString(ContentTypeEnum ctp) {
    TLanguageManager* language = GetLanguageManager();
    switch (ctp) {
    case ContentTypeEnum::null:
        return language->GetTranslatedText(462);
    case ContentTypeEnum::video:
        return language->GetTranslatedText(425);
    case ContentTypeEnum::audio:
        return language->GetTranslatedText(428);
    case ContentTypeEnum::image:
        return language->GetTranslatedText(426);
    case ContentTypeEnum::archive:
        return language->GetTranslatedText(427);
    case ContentTypeEnum::document:
        return language->GetTranslatedText(429);
    case ContentTypeEnum::ebook:
        // E-books, subtitles and torrents have no numbered text and are looked up by key.
        return language->GetTranslatedText2(QStringLiteral("429ebook"));
    case ContentTypeEnum::subtitle:
        return language->GetTranslatedText2(QStringLiteral("429subtitle"));
    case ContentTypeEnum::torrent:
        return language->GetTranslatedText2(QStringLiteral("429torrent"));
    }
    return QString::number(static_cast<int>(ctp));
}
