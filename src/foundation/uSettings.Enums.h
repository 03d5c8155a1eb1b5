#pragma once

// Enumerations that settings store and higher layers share.

#include "JXV.LIB.Json.Enums.h"

// Visibility as the user chooses it for uploads and files (not sent as such).
enum class VirtualItemVisibilityEnum { vispublic, visvialink, visformeonly };
JXV_JSON_ENUM(VirtualItemVisibilityEnum, "vispublic", "visvialink", "visformeonly")
