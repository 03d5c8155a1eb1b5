/*
 * Registers, for every answer type, which JSON members are read into which fields. A derived entry
 * names its base and adds only its own members. A TAPIPrivateViewFileV2 is therefore read through
 * a chain of four registrations, from TAPIBasicFilePropertiesTrait up, and TAPIDownloadInfoFAST
 * also picks up the three download URL members of TAPIDataDownloadInfoVIP. TAPIPublicViewFileV2
 * adds nothing of its own. The fields named _type and _file are mapped back to the JSON members
 * "type" and "file" with JsonName. content_type carries JsonDefault(ContentTypeEnum::null), which
 * the header notes as left out when null.
 */
#include "QDV.APIS.ResponseTypes.h"

// The session answers nest: TAPINewSession owns a TAPISession, which owns a TAPIUserOverview, and
// each level is read through its own registration here. favorites_link and root_folder_slug are
// std::optional in the header, so a user without them is told apart from one with an empty string.
// The reminder types further down list EN, CZ, SK and PL twice, once at the top level and once in
// the highlights object, and both sets are read.
JXV_JSON_FIELDS(TAPIUserOverview, JXV_FIELD(avatar_url), JXV_FIELD(credit), JXV_FIELD(favorites_link),
                JXV_FIELD(login), JXV_FIELD(root_folder_slug), JXV_FIELD(user_id))
JXV_JSON_FIELDS(TAPISession, JXV_FIELD(country), JXV_FIELD(user))
JXV_JSON_FIELDS(TAPINewSession, JXV_FIELD(session), JXV_FIELD(token_id), JXV_FIELD(token_validity_interval))

JXV_JSON_FIELDS(TAPIPublicViewFolder, JXV_FIELD(is_password_protected), JXV_FIELD(name),
                JXV_FIELD(name_sanitized), JXV_FIELD(public_url), JXV_FIELD(slug))
JXV_JSON_FIELDS_DERIVED(TAPIPrivateViewFolder, TAPIPublicViewFolder, JXV_FIELD(file_manager_link),
                        JXV_FIELD(parent_folder_slug), JXV_FIELD(visibility),
                        JXV_FIELD(_type, JsonName("type")))
JXV_JSON_FIELDS(TAPIFolderSizesEntity, JXV_FIELD(files_count), JXV_FIELD(files_count_recursive),
                JXV_FIELD(files_size), JXV_FIELD(files_size_recursive), JXV_FIELD(folders_count),
                JXV_FIELD(folders_count_recursive))
JXV_JSON_FIELDS(TAPIMetadata, JXV_FIELD(items_count), JXV_FIELD(limit), JXV_FIELD(offset), JXV_FIELD(run_at))
JXV_JSON_FIELDS(TAPIOwnFolderListingResponse, JXV_FIELD(folder), JXV_FIELD(metadata), JXV_FIELD(subfolders))

JXV_JSON_FIELDS(TAPIBasicFilePropertiesTrait, JXV_FIELD(extension), JXV_FIELD(filesize), JXV_FIELD(name),
                JXV_FIELD(name_sanitized), JXV_FIELD(password_protected_file), JXV_FIELD(realm),
                JXV_FIELD(slug), JXV_FIELD(url), JXV_FIELD(discriminator))
JXV_JSON_FIELDS(TAPIMediaFormat, JXV_FIELD(duration), JXV_FIELD(height), JXV_FIELD(orientation),
                JXV_FIELD(width))
JXV_JSON_FIELDS(TAPIThumbnailImage, JXV_FIELD(height), JXV_FIELD(url), JXV_FIELD(width))
JXV_JSON_FIELDS(TAPIThumbnailSerieInfo, JXV_FIELD(default_image_index), JXV_FIELD(height), JXV_FIELD(width))
JXV_JSON_FIELDS(TAPIThumbnailSerie, JXV_FIELD(images), JXV_FIELD(info))
JXV_JSON_FIELDS_DERIVED(TAPIPublicFilePropertiesTrait, TAPIBasicFilePropertiesTrait,
                        JXV_FIELD(content_status),
                        JXV_FIELD(content_type, JsonDefault(ContentTypeEnum::null)), JXV_FIELD(description),
                        JXV_FIELD(description_sanitized), JXV_FIELD(download_types), JXV_FIELD(format),
                        JXV_FIELD(icon_info), JXV_FIELD(is_porn), JXV_FIELD(malware_status),
                        JXV_FIELD(password_protected_archive), JXV_FIELD(rating), JXV_FIELD(streaming_types),
                        JXV_FIELD(thumbnail_info))
JXV_JSON_FIELDS_DERIVED(TAPIPublicViewFileV2, TAPIPublicFilePropertiesTrait)
JXV_JSON_FIELDS_DERIVED(TAPIPrivateViewFileV2, TAPIPublicViewFileV2, JXV_FIELD(expire_download),
                        JXV_FIELD(expire_time), JXV_FIELD(folder_slug), JXV_FIELD(is_porn_by_uploader),
                        JXV_FIELD(privacy), JXV_FIELD(upload_time))
JXV_JSON_FIELDS(TAPIGetOwnFilesResponse, JXV_FIELD(items), JXV_FIELD(metadata))

JXV_JSON_FIELDS(TAPIDataDownloadInfoVIP, JXV_FIELD(download_url), JXV_FIELD(download_url_validity_interval),
                JXV_FIELD(download_url_valid_until))
JXV_JSON_FIELDS_DERIVED(TAPIDownloadInfoFAST, TAPIDataDownloadInfoVIP, JXV_FIELD(kb_charge_amount),
                        JXV_FIELD(no_charge_until))
JXV_JSON_FIELDS(TAPIDownloadTypes, JXV_FIELD(fast), JXV_FIELD(vipdata))
JXV_JSON_FIELDS(TAPIUserFileCapability, JXV_FIELD(can_add_to_favorites), JXV_FIELD(can_vote),
                JXV_FIELD(download_types), JXV_FIELD(is_in_favorites), JXV_FIELD(is_realm_transfer_available))

JXV_JSON_FIELDS(TAPICaptchaVerificationURL, JXV_FIELD(url))
JXV_JSON_FIELDS(TAPICaptchaTokenStatus, JXV_FIELD(is_verified))
JXV_JSON_FIELDS(TAPICreateUploadLlinkResponse, JXV_FIELD(private_slug), JXV_FIELD(upload_url),
                JXV_FIELD(validity_interval), JXV_FIELD(valid_until))
JXV_JSON_FIELDS(TAPIUploadBatchUpdateResponse, JXV_FIELD(confirmed_at), JXV_FIELD(private_slug),
                JXV_FIELD(public_slug), JXV_FIELD(status))
JXV_JSON_FIELDS(TAPIPrivateBatchViewFile, JXV_FIELD(batch_file_id), JXV_FIELD(_file, JsonName("file")))
JXV_JSON_FIELDS(TAPIGetFilesInBatchResponse, JXV_FIELD(items), JXV_FIELD(metadata))
JXV_JSON_FIELDS(TAPIUploadPostResult, JXV_FIELD(slug), JXV_FIELD(message),
                JXV_FIELD(contentType, JsonName("contentType")), JXV_FIELD(md5), JXV_FIELD(return_code),
                JXV_FIELD(size))

JXV_JSON_FIELDS(TAPI_COM_IPResult, JXV_FIELD(query))
JXV_JSON_FIELDS(TAPIReminderHighlights, JXV_FIELD(EN), JXV_FIELD(CZ), JXV_FIELD(SK), JXV_FIELD(PL))
JXV_JSON_FIELDS(TAPIGetReminderResult, JXV_FIELD(current_version), JXV_FIELD(highlights), JXV_FIELD(EN),
                JXV_FIELD(CZ), JXV_FIELD(SK), JXV_FIELD(PL))
JXV_JSON_FIELDS(TAPISpeedTestServersResult, JXV_FIELD(speed_test_servers))
