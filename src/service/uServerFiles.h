#pragma once

// The files and folders of an account on the service as a tree of plain
// objects, the process-wide cache of every account's folder tree, and the
// operations that read and change folders and files on the service.
//
// Every object wraps the data object the service returned for it and reads
// its properties from it, with a fixed fallback while there is none.  A
// folder owns its subfolders and files; items are shared pointers, so a
// folder or file that a caller still holds stays alive after it left its
// tree.  The objects carry no lock: the folder cache guards the trees it
// holds, other users keep a tree on one thread.

#include "JXV.LIB.Containers.h"
#include "QDV.APIS.RequestTypes.h"
#include "QDV.APIS.ResponseTypes.h"
#include "uGaugeInterface.h"
#include "uSettings.h"
#include "uSingleton.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

enum class TFileSystemElementType { fseFolder, fseFile };

class TFileSystemElement {
public:
    virtual ~TFileSystemElement() = default;
    TFileSystemElementType ElementType() const { return FElementType; }

protected:
    explicit TFileSystemElement(TFileSystemElementType aType) : FElementType(aType) {}

    TFileSystemElementType FElementType;
};

// A file as anyone sees it.
class TServerPublicFile : public TFileSystemElement {
public:
    TServerPublicFile() : TFileSystemElement(TFileSystemElementType::fseFile) {}

    const TAPIPublicViewFileV2* APIObject() const { return FAPIObject.get(); }
    // Installs the new data object and lets the previous one go.
    void ReplaceAPIObject(std::shared_ptr<TAPIPublicViewFileV2> aNewValue) {
        FAPIObject = std::move(aNewValue);
    }

    ContentStatusEnum content_status() const;
    ContentTypeEnum content_type() const;
    std::optional<QString> description() const;
    std::optional<QString> description_sanitized() const;
    DownloadMethodEnums download_types() const;
    QString extension() const;
    QString icon_info() const;
    QString name() const;
    QString name_sanitized() const;
    QString slug() const;
    QString url() const;
    qint64 filesize() const;
    bool is_porn() const;
    bool password_protected_archive() const;
    bool password_protected_file() const;
    MalwareStatusEnum malware_status() const;
    qint32 rating() const;
    RealmEnum realm() const;
    StreamingMethodEnums streaming_types() const;

protected:
    std::shared_ptr<TAPIPublicViewFileV2> FAPIObject;
};

// A file of the signed-in user: its data object is the private view.
class TServerFile : public TServerPublicFile {
public:
    // None also while a public view was installed through the base class.
    const TAPIPrivateViewFileV2* APIObject() const {
        return dynamic_cast<const TAPIPrivateViewFileV2*>(FAPIObject.get());
    }
    void ReplaceAPIObject(std::shared_ptr<TAPIPrivateViewFileV2> aNewValue) {
        FAPIObject = std::move(aNewValue);
    }

    std::optional<qint32> expire_download() const;
    std::optional<QDateTime> expire_time() const;
    std::optional<QString> folder_slug() const;
    bool is_porn_by_uploader() const;
    FilePrivacyEnum privacy() const;
    // A null date-time without a data object.
    QDateTime upload_time() const;
};

class TServerFolder;
using TServerFolderList = TObjectList<TServerFolder>;
using TServerFileList = TObjectList<TServerFile>;

// A folder of the signed-in user.  Its parent is a weak link: a folder that
// outlives its parent (a caller still holds it) reads as parentless.
class TServerFolder : public TFileSystemElement {
public:
    TServerFolder() : TFileSystemElement(TFileSystemElementType::fseFolder) {}

    const TAPIPrivateViewFolder* APIObject() const { return FAPIObject.get(); }
    void ReplaceAPIObject(std::shared_ptr<TAPIPrivateViewFolder> aNewValue) {
        FAPIObject = std::move(aNewValue);
    }
    const TAPIFolderSizesEntity* APISizesObject() const { return FAPISizesObject.get(); }
    // None clears the sizes.
    void ReplaceAPISizesObject(std::unique_ptr<TAPIFolderSizesEntity> aNewValue) {
        FAPISizesObject = std::move(aNewValue);
    }
    // Gives the folder's files whose slug is in the list the new views
    // (matched entries of the list become none; the rest stay the caller's).
    // The list is left sorted by slug; the folder's own order is kept.
    void ReplaceFilesAPIObjects(TObjectList<TAPIPrivateViewFileV2>* aNewValues);

    TServerFileList& Files() { return FFiles; }
    const TServerFileList& Files() const { return FFiles; }
    // Ordered by name without regard to letter case.
    TServerFolderList& Folders() { return FFolders; }
    const TServerFolderList& Folders() const { return FFolders; }
    // None for a root and for a folder whose parent is gone.
    std::shared_ptr<TServerFolder> ParentFolder() const { return FParentFolder.lock(); }
    void SetParentFolder(const std::shared_ptr<TServerFolder>& aParent) { FParentFolder = aParent; }

    QString file_manager_link() const;
    QString name() const;
    QString name_sanitized() const;
    QString parent_folder_slug() const;
    QString public_url() const;
    QString slug() const;
    bool is_password_protected() const;
    ItemVisibilityEnum visibility() const;
    // root when there is no data object.
    FolderTypeEnum _type() const;

    // -1 while no sizes are loaded.
    qint32 files_count() const;
    qint32 files_count_recursive() const;
    qint32 folders_count() const;
    qint32 folders_count_recursive() const;
    qint64 files_size() const;
    qint64 files_size_recursive() const;

    // "/Music/Live" below the root; a parentless folder that is not the root
    // starts with its own name ("Favorites/New"); the root's path is empty.
    QString MyFolderPath() const;

private:
    std::shared_ptr<TAPIPrivateViewFolder> FAPIObject;
    std::unique_ptr<TAPIFolderSizesEntity> FAPISizesObject;
    TServerFileList FFiles;
    TServerFolderList FFolders;
    std::weak_ptr<TServerFolder> FParentFolder;
};

// A folder node made without a service answer (placeholder roots).
class TServerPseudoFolder : public TServerFolder {
public:
    explicit TServerPseudoFolder(FolderTypeEnum aType);
};

// What the user may do with one file.
class TServerFileCapability {
public:
    const TAPIUserFileCapability* APIObject() const { return FAPIObject.get(); }
    void ReplaceAPIObject(std::unique_ptr<TAPIUserFileCapability> aNewValue) {
        FAPIObject = std::move(aNewValue);
    }

    const QString& fileslug() const { return ffileslug; }
    void setFileslug(const QString& aValue) { ffileslug = aValue; }

private:
    std::unique_ptr<TAPIUserFileCapability> FAPIObject;
    QString ffileslug;
};

// What the new-folder and folder-properties dialogs hand in.
struct TCreateFolderProps {
    QString Folder_Name;
    bool ChangeFolder_Password = false;
    QString Folder_Password; // empty removes the password
    ItemVisibilityEnum Folder_Visibility = ItemVisibilityEnum::public_;
};

enum class ServerRootRearrangementEnum { srrNone, srrFavorites };

// Every account's folder tree, keyed by login name (ignoring letter case).
// Each entry holds the account's roots: the favourites folder first when the
// account has one, then the root with the rest of the tree.
//
// Readers of a tree hold ReadLock (GetAccountFolders takes it itself for the
// look-up); a miss loads the tree under the write lock.  The lists handed out
// are shared: one that a caller still holds stays valid after Clear.
class TServerFoldersCache : public TJXVThreadSafeStringList, public TSingleton<TServerFoldersCache> {
    friend class TSingleton<TServerFoldersCache>;

public:
    static constexpr const char* ClassName = "TServerFoldersCache";
    ~TServerFoldersCache() override;

    // None for an empty login.  A tree whose reading failed is handed out
    // (empty or partial) but not kept, so the next call reads it again.
    std::shared_ptr<TServerFolderList> GetAccountFolders(const QString& aUserLogin);
    // Empty for an empty path.  An empty login: Exception with language text
    // 511; no folder of that path, also when the tree could not be read:
    // EQDVExpectedError with text 510.
    QString GetFolderSlugByPath(const QString& aUserLogin, const QString& aFolderPath);
    // Forgets every cached tree.
    void Clear();

private:
    TServerFoldersCache() : TJXVThreadSafeStringList(1) {}
    void Initialize() {}
    // Index of the login in Lines(0), -1 when missing.  Hold a lock.
    int IndexOfLogin(const QString& aUserLogin) const;

    // Parallel to Lines(0): the roots of each entry.
    std::vector<std::shared_ptr<TServerFolderList>> FRoots;
};

// The singleton, made on first use.
TServerFoldersCache* GetServerFoldersCache();

// Reads and changes an account's folders and files on the service and keeps
// the objects above in step.  No state; each operation blocks its caller for
// its requests.  Interactive operations let EQDVApisException reach the
// caller (the objects are then unchanged); the background reads
// (GetAllFoldersForUser, FillFilesInFolder, FillFilesInBatch) end quietly
// with what they read.
class TuServerFilesManager {
public:
    TuServerFilesManager() = delete;

    // Creates the folder under pParentFolder and places it in that subtree.
    // Raises "Cannot add new folder to the folder tree (%s)" when it cannot be
    // placed (the folder then exists on the service).
    static std::shared_ptr<TServerFolder> AddNewFolder(const QString& aUserLogin,
                                                       const std::shared_ptr<TServerFolder>& pParentFolder,
                                                       const TCreateFolderProps& FolderProps);
    // Sends only what differs; nothing when nothing does.
    static void UpdateFolderProps(const QString& aUserLogin, const std::shared_ptr<TServerFolder>& pFolder,
                                  const TCreateFolderProps& FolderProps);
    // Deletes the folder on the service and takes it out of its parent.
    static void DeleteFolder(const QString& aUserLogin, const std::shared_ptr<TServerFolder>& pFolder);
    static void DeleteFile(const QString& aUserToken, const QString& aFileSlug);
    static void MoveFileToFolder(const QString& aFileSlug, const QString& aTargetFolderSlug,
                                 const QString& aUserToken);
    // The folder's files, page by page.  True when the folder was read to its
    // end; false when the user stopped the gauge or a request failed (the
    // files read so far stay).  The gauge shows from 101 known files on.
    static bool FillFilesInFolder(const QString& aUserLogin, const std::shared_ptr<TServerFolder>& pFolder,
                                  const IQDVgaugeInterfacePtr& aGaugeInterface);
    // The account's root owning its whole tree; none when it cannot be read.
    static std::shared_ptr<TServerFolder> GetAllFoldersForUser(const QString& aUserLogin);
    // The same, telling whether the whole tree was read (false after a
    // failed request or without a session).
    static std::shared_ptr<TServerFolder> GetAllFoldersForUser(const QString& aUserLogin, bool& aComplete);
    // A new list of roots: empty without a root; srrFavorites takes the last
    // favourites folder directly under the root out of it and puts it first.
    static std::unique_ptr<TServerFolderList> ReArrangeRoots(ServerRootRearrangementEnum RootRearrangement,
                                                             const std::shared_ptr<TServerFolder>& APIRoot);
    // Depth first, each folder before its subfolders; the path compared
    // ignoring ASCII letter case; an empty path gives the last folder of the list.
    static std::shared_ptr<TServerFolder> FindFolderWithMyFolderPath(const QString& Value,
                                                                     const TServerFolderList* Folders);
    // Places the folder under the candidate or below it by its
    // parent_folder_slug, among the siblings by name.
    static bool InsertIntoFolderTree(const std::shared_ptr<TServerFolder>& aFolder,
                                     const std::shared_ptr<TServerFolder>& aCandidate);
    // Reads the file again into the existing object.
    static void GetOwnFileInfo(TServerFile* aUseExisting, const QString& aUserToken);
    static std::shared_ptr<TServerFile> GetOwnFileInfo(const QString& aSlug, const QString& aUserToken,
                                                       const QString& X_Upload_Token);
    static std::shared_ptr<TServerPublicFile> GetPublicFileInfo(const QString& aFileSlug);
    static std::unique_ptr<TServerFileCapability>
    GetFileCapabilty(const QString& aSlug, const QString& aUserLogin, const QString& aUserToken);
    static void UpdateFolderSizeForUser(const QString& aUserLogin,
                                        const std::shared_ptr<TServerFolder>& pFolder);
    // One request for all folders; a slug missing from the answer raises the
    // list's index error and the later folders keep their sizes.
    static void UpdateFolderSizesForUser(const QString& aUserLogin, const TServerFolderList& pFolders);
    static void FillFilesInBatch(const QString& aUserLogin, const QString& aBatchID,
                                 TObjectList<TAPIPrivateBatchViewFile>& aFiles);

    static bool ContentTypeMatchesFilter(ContentTypeEnum ContentType, TServerFileContentFilter Filter);
    static bool ContentTypeMatchesFilters(ContentTypeEnum ContentType, TServerFileContentFilters Filters);
    static QString ServerFileContentFilterToString(TServerFileContentFilter ctf);
    static QString ServerFileContentTypeToString(ContentTypeEnum ctp);

    // Page size of the reads without a gauge.
    static constexpr int cPageSize = 500;
};
