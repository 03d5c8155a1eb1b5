#pragma once

#include "uGlobalQDVLog.h"
#include "uSettings.Language.h"
#include "uSettings.h"

#include <QString>
#include <QVariantList>

// Texts and debug lines of the download engine.

// A text of the language file by its number.
inline QString EngineText(int aNumber) {
    return GetLanguageManager()->GetTranslatedText(aNumber);
}

// A line of the debug log, when the debug log is on.
inline void EngineDebug(const QString& aPattern, const QVariantList& aArgs) {
    if (QDV_DEBUG && GetGlobalLogger()->Active()) {
        GetGlobalLogger()->qdvSendDebugFmt(aPattern, aArgs);
    }
}
