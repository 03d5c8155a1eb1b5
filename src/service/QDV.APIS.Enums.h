#pragma once

// Enumerations of the service's REST types.
enum class VirtualItemVisibilityEnum { vispublic, visvialink, visformeonly };
