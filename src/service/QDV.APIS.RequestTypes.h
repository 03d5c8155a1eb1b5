/*
 * Declares the request bodies sent to the service, each a JSON object whose written members are
 * registered in the matching .cpp. Update bodies come as small classes deriving from
 * TAPIFileUpdate or TAPIFolderUpdate, each holding a single member. Callers put several of them in
 * a TObjectList, and the operations merge their members in list order into one PATCH body. Members
 * held as std::optional can be written as null, which is how an update can clear a value such as a
 * description or a password.
 */
#pragma once

// Request bodies of the service's REST interface.

#include "JXV.LIB.Json.Wrapper.h"
#include "QDV.APIS.Enums.h"

#include <optional>

class TAPISessionCreateV1Entity : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPISessionCreateV1Entity)
public:
    QString login;
    QString password;
};

// Written as its constructor makes it: three null members.
class TAPICaptchaVerificationURLRequest : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPICaptchaVerificationURLRequest)
public:
    std::optional<QString> cancel_url;
    std::optional<QString> error_url;
    std::optional<QString> success_url;
};

// captcha_token and force_captcha go out with every upload link request; the token is the one a
// 401 captcha demand named, as CreateUploadLink reads it into TAPICaptchaRequiredErrorResponse.
class TAPIUploadLinkCreateV1Entity : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIUploadLinkCreateV1Entity)
public:
    QString captcha_token;
    bool force_captcha = false;
    QString private_slug;
    RealmEnum realm = RealmEnum::kavrin;
    QString user_login;
};

class TAPIFolderInsertEntity : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIFolderInsertEntity)
public:
    QString name;
    QString parent_folder_slug;
    QString password;
    ItemVisibilityEnum visibility = ItemVisibilityEnum::public_;
};

class TAPIUploadBatchUpdateEntity : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIUploadBatchUpdateEntity)
public:
    QString owner_login;
    BatchStatusEnum status = BatchStatusEnum::new_;
};

// The slugs of a bulk file operation.  The upload tokens are not written by
// the mapping: the operations add them under "upload_tokens" themselves.
class TAPISlugsRequest : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPISlugsRequest)
public:
    // slugs is the only member the mapping writes. ForEachSlugBatch splits it into rounds of at
    // most cMaxSlugsPerRequest, but only when upload_tokens is empty.
    QStringList slugs;
    TJXVJSONStringPairs upload_tokens;
};

// One-member file updates: a list of them is merged into one request body.
class TAPIFileUpdate : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIFileUpdate)
public:
    // Returns the object as its base type, so an update of any derived kind can be added to a
    // TObjectList of the base.
    TAPIFileUpdate* Instance() { return this; }
};

class TAPIFileUpdateDescription : public TAPIFileUpdate {
    JXV_JSON_CLASS(TAPIFileUpdateDescription)
public:
    std::optional<QString> description;
};

class TAPIFileUpdateExpire_download : public TAPIFileUpdate {
    JXV_JSON_CLASS(TAPIFileUpdateExpire_download)
public:
    std::optional<qint32> expire_download;
};

class TAPIFileUpdateExpire_time : public TAPIFileUpdate {
    JXV_JSON_CLASS(TAPIFileUpdateExpire_time)
public:
    std::optional<QDateTime> expire_time;
};

class TAPIFileUpdateFolder_slug : public TAPIFileUpdate {
    JXV_JSON_CLASS(TAPIFileUpdateFolder_slug)
public:
    std::optional<QString> folder_slug;
};

class TAPIFileUpdateName : public TAPIFileUpdate {
    JXV_JSON_CLASS(TAPIFileUpdateName)
public:
    std::optional<QString> name;
};

class TAPIFileUpdatePassword : public TAPIFileUpdate {
    JXV_JSON_CLASS(TAPIFileUpdatePassword)
public:
    std::optional<QString> password;
};

class TAPIFileUpdatePrivacy : public TAPIFileUpdate {
    JXV_JSON_CLASS(TAPIFileUpdatePrivacy)
public:
    std::optional<FilePrivacyEnum> privacy;
};

// One-member folder updates.
class TAPIFolderUpdate : public TJXVJsonObject {
    JXV_JSON_CLASS(TAPIFolderUpdate)
public:
    TAPIFolderUpdate* Instance() { return this; }
};

class TAPIFolderUpdateName : public TAPIFolderUpdate {
    JXV_JSON_CLASS(TAPIFolderUpdateName)
public:
    // A plain QString rather than an optional, so a name update always writes a string and can
    // never send null, unlike the password update below.
    QString name;
};

class TAPIFolderUpdatePassword : public TAPIFolderUpdate {
    JXV_JSON_CLASS(TAPIFolderUpdatePassword)
public:
    // An empty optional is written as null, so one update type both sets and removes a folder
    // password.
    std::optional<QString> password;
};

class TAPIFolderUpdateVisibility : public TAPIFolderUpdate {
    JXV_JSON_CLASS(TAPIFolderUpdateVisibility)
public:
    // Not optional and defaulting to public_, so an update made without setting it writes
    // "public".
    ItemVisibilityEnum visibility = ItemVisibilityEnum::public_;
};
