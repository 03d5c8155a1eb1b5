/*
 * Declares the answer types that the operations read back, each a JSON object whose members are
 * registered in the matching .cpp. A nested object is owned through std::unique_ptr and a list
 * through TObjectList, so one answer object owns its whole tree, and a nested pointer may be null,
 * which code must check before use. File views build up by inheritance: basic properties, then
 * public properties, then the public view, then the private view. A private file can therefore be
 * passed wherever a public view is taken. Members that may be absent or null are held as
 * std::optional.
 */
#pragma once

// Answers of the service's REST interface and of the three plain JSON
// sources (public IP, news, speed-test servers).

#include "JXV.LIB.Json.Wrapper.h"
#include "QDV.APIS.Enums.h"

#include <memory>
#include <optional>

// ------------------------------------------------------------- session

class TAPIUserOverview : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIUserOverview)
public:
    QString avatar_url;
    qint64 credit = 0;
    std::optional<QString> favorites_link;
    QString login;
    std::optional<QString> root_folder_slug;
    qint64 user_id = 0;
};

class TAPISession : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPISession)
public:
    QString country;
    // Owned by the session. TAPINewSession::ReplaceSession drops it together with its session,
    // while token_id and token_validity_interval stay as they were.
    std::unique_ptr<TAPIUserOverview> user;
};

class TAPINewSession : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPINewSession)
public:
    std::unique_ptr<TAPISession> session;
    QString token_id;
    qint32 token_validity_interval = 0;

    // Drops the held session and keeps the new one; the token stays.
    void ReplaceSession(std::unique_ptr<TAPISession> newSession) { session = std::move(newSession); }
};

// ------------------------------------------------------------- folders

class TAPIPublicViewFolder : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIPublicViewFolder)
public:
    bool is_password_protected = false;
    QString name;
    QString name_sanitized;
    QString public_url;
    QString slug;
};

class TAPIPrivateViewFolder : public TAPIPublicViewFolder {
    JXV_JSON_CLASS(TAPIPrivateViewFolder)
public:
    QString file_manager_link;
    QString parent_folder_slug;
    ItemVisibilityEnum visibility = ItemVisibilityEnum::public_;
    FolderTypeEnum _type = FolderTypeEnum::root; // JSON "type"
};

class TAPIFolderSizesEntity : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIFolderSizesEntity)
public:
    qint32 files_count = 0;
    qint32 files_count_recursive = 0;
    qint64 files_size = 0;
    qint64 files_size_recursive = 0;
    qint32 folders_count = 0;
    qint32 folders_count_recursive = 0;
};

class TAPIMetadata : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIMetadata)
public:
    qint32 items_count = 0;
    qint32 limit = 0;
    qint32 offset = 0;
    QDateTime run_at;
};

class TAPIOwnFolderListingResponse : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIOwnFolderListingResponse)
public:
    std::unique_ptr<TAPIPrivateViewFolder> folder;
    std::unique_ptr<TAPIMetadata> metadata;
    // Each subfolder is a full private folder view owned by this list. folder is the listed folder
    // itself, and metadata holds the offset, limit and count of the listing.
    TObjectList<TAPIPrivateViewFolder> subfolders;

    // Puts a new folder in and hands the old one to the caller.
    std::unique_ptr<TAPIPrivateViewFolder> ReplaceFolder(std::unique_ptr<TAPIPrivateViewFolder> newFolder) {
        // std::exchange moves newFolder into the member and returns the previous pointer. Dropping
        // the return value destroys the old folder, and passing nullptr empties the member.
        return std::exchange(folder, std::move(newFolder));
    }
};

// ------------------------------------------------------------- files

class TAPIBasicFilePropertiesTrait : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIBasicFilePropertiesTrait)
public:
    QString extension;
    qint64 filesize = 0;
    QString name;
    QString name_sanitized;
    bool password_protected_file = false;
    RealmEnum realm = RealmEnum::kavrin;
    QString slug;
    QString url;
    QString discriminator;
};

class TAPIMediaFormat : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIMediaFormat)
public:
    qint32 duration = 0;
    qint32 height = 0;
    // Optional, so an answer that gives no orientation stays distinct from one that says normal.
    std::optional<MediaOrientationEnum> orientation;
    qint32 width = 0;
};

class TAPIThumbnailImage : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIThumbnailImage)
public:
    qint32 height = 0;
    QString url;
    qint32 width = 0;
};

class TAPIThumbnailSerieInfo : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIThumbnailSerieInfo)
public:
    std::optional<qint32> default_image_index;
    qint32 height = 0;
    qint32 width = 0;
};

class TAPIThumbnailSerie : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIThumbnailSerie)
public:
    TObjectList<TAPIThumbnailImage> images;
    std::unique_ptr<TAPIThumbnailSerieInfo> info;
};

class TAPIPublicFilePropertiesTrait : public TAPIBasicFilePropertiesTrait {
    JXV_JSON_CLASS(TAPIPublicFilePropertiesTrait)
public:
    ContentStatusEnum content_status = ContentStatusEnum::normal;
    ContentTypeEnum content_type = ContentTypeEnum::null; // left out when null
    std::optional<QString> description;
    std::optional<QString> description_sanitized;
    // A set of DownloadMethodEnum values, as streaming_types below is a set of StreamingMethodEnum
    // values. Both read the JSON names listed in QDV.APIS.Enums.h, for example "fast" for
    // DownloadMethodEnum::fast.
    DownloadMethodEnums download_types;
    std::unique_ptr<TAPIMediaFormat> format;
    QString icon_info;
    bool is_porn = false;
    MalwareStatusEnum malware_status = MalwareStatusEnum::unknown;
    bool password_protected_archive = false;
    qint32 rating = 0;
    StreamingMethodEnums streaming_types;
    // A list of thumbnail series, each owning its images and its size information.
    TObjectList<TAPIThumbnailSerie> thumbnail_info;
};

class TAPIPublicViewFileV2 : public TAPIPublicFilePropertiesTrait {
    // Adds no member. The public file call returns this type, and TAPIPrivateViewFileV2 derives
    // from it, so a private file can be handed to code that takes a public view.
    JXV_JSON_CLASS(TAPIPublicViewFileV2)
};

class TAPIPrivateViewFileV2 : public TAPIPublicViewFileV2 {
    JXV_JSON_CLASS(TAPIPrivateViewFileV2)
public:
    std::optional<qint32> expire_download;
    std::optional<QDateTime> expire_time;
    std::optional<QString> folder_slug;
    bool is_porn_by_uploader = false;
    // Defaults to public_file. tQDVAPISEnumLib maps public_file and with_link to their own virtual
    // visibilities and any other value to visformeonly.
    FilePrivacyEnum privacy = FilePrivacyEnum::public_file;
    QDateTime upload_time;
};

class TAPIGetOwnFilesResponse : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIGetOwnFilesResponse)
public:
    TObjectList<TAPIPrivateViewFileV2> items;
    std::unique_ptr<TAPIMetadata> metadata;
};

// ------------------------------------------------------------- file capabilities

class TAPIDataDownloadInfoVIP : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIDataDownloadInfoVIP)
public:
    QString download_url;
    qint32 download_url_validity_interval = 0;
    QDateTime download_url_valid_until;
};

class TAPIDownloadInfoFAST : public TAPIDataDownloadInfoVIP {
    JXV_JSON_CLASS(TAPIDownloadInfoFAST)
public:
    qint32 kb_charge_amount = 0;
    std::optional<QDateTime> no_charge_until;
};

class TAPIDownloadTypes : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIDownloadTypes)
public:
    // Each way of downloading has its own object, and FAST adds the charge members to the URL
    // members of VIP. Either pointer stays null unless the answer fills that member.
    std::unique_ptr<TAPIDownloadInfoFAST> fast;
    std::unique_ptr<TAPIDataDownloadInfoVIP> vipdata;
};

class TAPIUserFileCapability : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIUserFileCapability)
public:
    bool can_add_to_favorites = false;
    bool can_vote = false;
    std::unique_ptr<TAPIDownloadTypes> download_types;
    bool is_in_favorites = false;
    bool is_realm_transfer_available = false;
};

// ------------------------------------------------------------- captcha, uploads, batches

class TAPICaptchaVerificationURL : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPICaptchaVerificationURL)
public:
    QString url;
};

class TAPICaptchaTokenStatus : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPICaptchaTokenStatus)
public:
    bool is_verified = false;
};

class TAPICreateUploadLlinkResponse : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPICreateUploadLlinkResponse)
public:
    QString private_slug;
    QString upload_url;
    qint32 validity_interval = 0;
    QDateTime valid_until;
};

class TAPIUploadBatchUpdateResponse : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIUploadBatchUpdateResponse)
public:
    std::optional<QDateTime> confirmed_at;
    QString private_slug;
    std::optional<QString> public_slug;
    BatchStatusEnum status = BatchStatusEnum::new_;
};

class TAPIPrivateBatchViewFile : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIPrivateBatchViewFile)
public:
    qint32 batch_file_id = 0;
    // A full private file view owned by this batch entry, so a batch listing carries the same file
    // data as a folder listing.
    std::unique_ptr<TAPIPrivateViewFileV2> _file; // JSON "file"
};

class TAPIGetFilesInBatchResponse : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIGetFilesInBatchResponse)
public:
    TObjectList<TAPIPrivateBatchViewFile> items;
    std::unique_ptr<TAPIMetadata> metadata;
};

// The JSON answer of a file posted to an upload link.
class TAPIUploadPostResult : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIUploadPostResult)
public:
    QString slug;
    QString message;
    // Read from the JSON member "contentType", written in camel case unlike the REST types'
    // members. It holds ContentTypeEnum::null until read.
    ContentTypeEnum contentType = ContentTypeEnum::null;
    QString md5;
    qint32 return_code = 0;
    qint64 size = 0;
};

// ------------------------------------------------------------- other sources

class TAPI_COM_IPResult : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPI_COM_IPResult)
public:
    QString query; // the public IP address
};

// One text per language; members match ignoring case ("EN" or "en").
class TAPIReminderHighlights : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIReminderHighlights)
public:
    QString EN;
    QString CZ;
    QString SK;
    QString PL;
};

class TAPIGetReminderResult : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIGetReminderResult)
public:
    // Optional, so an answer without a version stays distinct from one with an empty version.
    std::optional<QString> current_version;
    std::unique_ptr<TAPIReminderHighlights> highlights;
    // The same four languages appear as plain members here and again inside highlights, and both
    // sets are read.
    QString EN;
    QString CZ;
    QString SK;
    QString PL;
};

class TAPISpeedTestServersResult : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPISpeedTestServersResult)
public:
    QStringList speed_test_servers;
};
