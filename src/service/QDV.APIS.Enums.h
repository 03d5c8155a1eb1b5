#pragma once

// Enumerations of the service's REST types.  The JSON text of each value is
// its name as listed in JXV_JSON_ENUM (a C++ keyword carries a trailing
// underscore in code only).

#include "JXV.LIB.Json.Enums.h"
#include "uSettings.Enums.h"

// A folder's visibility.
enum class ItemVisibilityEnum { public_, private_ };
JXV_JSON_ENUM(ItemVisibilityEnum, "public", "private")

// A file's privacy.
enum class FilePrivacyEnum { public_file, with_link, private_file };
JXV_JSON_ENUM(FilePrivacyEnum, "public_file", "with_link", "private_file")

// The service a file belongs to: the main service or its sister service.
enum class RealmEnum { kavrin, quillet };
JXV_JSON_ENUM(RealmEnum, "kavrin", "quillet")

enum class MalwareStatusEnum { unknown, unwanted };
JXV_JSON_ENUM(MalwareStatusEnum, "unknown", "unwanted")

enum class ContentStatusEnum { normal, limited };
JXV_JSON_ENUM(ContentStatusEnum, "normal", "limited")

// A file's content type; null means none.
enum class ContentTypeEnum { null, video, audio, image, archive, document, ebook, subtitle, torrent };
JXV_JSON_ENUM(ContentTypeEnum, "null", "video", "audio", "image", "archive", "document", "ebook", "subtitle",
              "torrent")

enum class FolderTypeEnum { root, gallery, normal, tv, favorites, documents, audios, videos, anonymous };
JXV_JSON_ENUM(FolderTypeEnum, "root", "gallery", "normal", "tv", "favorites", "documents", "audios", "videos",
              "anonymous")

enum class MediaOrientationEnum {
    normal,
    rotate_90,
    rotate_180,
    rotate_270,
    flip_horizontal,
    flip_vertical,
    transpose,
    transverse
};
JXV_JSON_ENUM(MediaOrientationEnum, "normal", "rotate_90", "rotate_180", "rotate_270", "flip_horizontal",
              "flip_vertical", "transpose", "transverse")

// Ways a file can be streamed.
enum class StreamingMethodEnum { free, vipdata, full };
JXV_JSON_ENUM(StreamingMethodEnum, "free", "vipdata", "full")
using StreamingMethodEnums = TJXVEnumSet<StreamingMethodEnum>;

// Ways a file can be downloaded.
enum class DownloadMethodEnum { free, fast, vipdata };
JXV_JSON_ENUM(DownloadMethodEnum, "free", "fast", "vipdata")
using DownloadMethodEnums = TJXVEnumSet<DownloadMethodEnum>;

// An upload batch's status.
enum class BatchStatusEnum { new_, confirmed, canceled, deleted };
JXV_JSON_ENUM(BatchStatusEnum, "new", "confirmed", "canceled", "deleted")

class tQDVAPISEnumLib {
public:
    static VirtualItemVisibilityEnum ItemPrivacyToVirtualItemVisibility(FilePrivacyEnum privacy) {
        switch (privacy) {
        case FilePrivacyEnum::public_file:
            return VirtualItemVisibilityEnum::vispublic;
        case FilePrivacyEnum::with_link:
            return VirtualItemVisibilityEnum::visvialink;
        default:
            return VirtualItemVisibilityEnum::visformeonly;
        }
    }

    static FilePrivacyEnum VirtualItemVisibilityToItemPrivacy(VirtualItemVisibilityEnum visibility) {
        switch (visibility) {
        case VirtualItemVisibilityEnum::vispublic:
            return FilePrivacyEnum::public_file;
        case VirtualItemVisibilityEnum::visvialink:
            return FilePrivacyEnum::with_link;
        default:
            return FilePrivacyEnum::private_file;
        }
    }
};
