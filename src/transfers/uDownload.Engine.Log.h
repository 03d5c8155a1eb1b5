#pragma once

#include "uGlobalQDVLog.h"
#include "uSettings.Language.h"
#include "uSettings.h"

#include <QRegularExpression>
#include <QString>
#include <QVariantList>

#include <exception>

// Texts and debug lines of the download engine.

// A line of the debug log, when the debug log is on.
inline void EngineDebug(const QString& aPattern, const QVariantList& aArgs) {
    if (QDV_DEBUG && GetGlobalLogger()->Active()) {
        GetGlobalLogger()->qdvSendDebugFmt(aPattern, aArgs);
    }
}

// The text of a failure for the transfer log and the error report: the
// addresses in it lose their query, which may carry a signature or token.
inline QString EngineMessage(const std::exception& aError) {
    static const QRegularExpression query(QStringLiteral("(https?://[^\\s?#]*)[?#][^\\s]*"),
                                          QRegularExpression::CaseInsensitiveOption);
    return QString::fromUtf8(aError.what()).replace(query, QStringLiteral("\\1"));
}
