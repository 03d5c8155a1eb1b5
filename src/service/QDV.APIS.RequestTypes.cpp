/*
 * Registers which members of each request body are written to JSON. The one-member update classes
 * each list only their own member on top of an empty base registration, so merging a list of
 * updates writes just the members that were put in the list.
 */
#include "QDV.APIS.RequestTypes.h"

// TAPISlugsRequest lists only slugs here, so its upload_tokens are never written by this mapping;
// BulkBody appends them under "upload_tokens" itself, and only when there are some.
JXV_JSON_FIELDS(TAPISessionCreateV1Entity, JXV_FIELD(login), JXV_FIELD(password))
JXV_JSON_FIELDS(TAPICaptchaVerificationURLRequest, JXV_FIELD(cancel_url), JXV_FIELD(error_url),
                JXV_FIELD(success_url))
JXV_JSON_FIELDS(TAPIUploadLinkCreateV1Entity, JXV_FIELD(captcha_token), JXV_FIELD(force_captcha),
                JXV_FIELD(private_slug), JXV_FIELD(realm), JXV_FIELD(user_login))
JXV_JSON_FIELDS(TAPIFolderInsertEntity, JXV_FIELD(name), JXV_FIELD(parent_folder_slug), JXV_FIELD(password),
                JXV_FIELD(visibility))
JXV_JSON_FIELDS(TAPIUploadBatchUpdateEntity, JXV_FIELD(owner_login), JXV_FIELD(status))
JXV_JSON_FIELDS(TAPISlugsRequest, JXV_FIELD(slugs))

JXV_JSON_FIELDS(TAPIFileUpdate)
JXV_JSON_FIELDS_DERIVED(TAPIFileUpdateDescription, TAPIFileUpdate, JXV_FIELD(description))
JXV_JSON_FIELDS_DERIVED(TAPIFileUpdateExpire_download, TAPIFileUpdate, JXV_FIELD(expire_download))
JXV_JSON_FIELDS_DERIVED(TAPIFileUpdateExpire_time, TAPIFileUpdate, JXV_FIELD(expire_time))
JXV_JSON_FIELDS_DERIVED(TAPIFileUpdateFolder_slug, TAPIFileUpdate, JXV_FIELD(folder_slug))
JXV_JSON_FIELDS_DERIVED(TAPIFileUpdateName, TAPIFileUpdate, JXV_FIELD(name))
JXV_JSON_FIELDS_DERIVED(TAPIFileUpdatePassword, TAPIFileUpdate, JXV_FIELD(password))
JXV_JSON_FIELDS_DERIVED(TAPIFileUpdatePrivacy, TAPIFileUpdate, JXV_FIELD(privacy))

JXV_JSON_FIELDS(TAPIFolderUpdate)
JXV_JSON_FIELDS_DERIVED(TAPIFolderUpdateName, TAPIFolderUpdate, JXV_FIELD(name))
JXV_JSON_FIELDS_DERIVED(TAPIFolderUpdatePassword, TAPIFolderUpdate, JXV_FIELD(password))
JXV_JSON_FIELDS_DERIVED(TAPIFolderUpdateVisibility, TAPIFolderUpdate, JXV_FIELD(visibility))
