#pragma once

#include "ServerFilesTestSupport.h"

// Helpers of the upload tests.

// The emulator with the one account "alice" (password "alice-pw"), signed in.
inline bool StartAliceService(TSeededService& aService) {
    const QJsonObject alice{{"login", "alice"}, {"password", "alice-pw"}, {"root_folder_slug", "aroot"}};
    return aService.Start(QJsonObject{{"accounts", QJsonArray{alice}}}, {{"alice", "alice-pw"}});
}
