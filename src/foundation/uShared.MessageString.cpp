/*
 * Carries message texts inside a QVariant and reads them back, and builds message-box HTML by
 * escaping only the QString arguments before FormatLogPattern formats them.
 */
#include "uShared.MessageString.h"

#include "uGlobalQDVLog.h"

QVariant TMessageString::ToLParam(const QString& aMsg) {
    return QVariant::fromValue(TMessageString(aMsg));
}

std::optional<TMessageString> TMessageString::FromMessageLParam(const QVariant& vMessage) {
    // An exact type check: a QVariant holding a plain QString gives no carrier rather than being
    // converted.
    if (vMessage.metaType() != QMetaType::fromType<TMessageString>()) {
        return std::nullopt;
    }
    return vMessage.value<TMessageString>();
}

QString s_BoxText(const QString& aPattern, const QVariantList& aArgs) {
    QVariantList escaped;
    escaped.reserve(aArgs.size());
    for (const QVariant& arg : aArgs) {
        escaped.append(arg.typeId() == QMetaType::QString ? QVariant(arg.toString().toHtmlEscaped()) : arg);
    }
    return FormatLogPattern(aPattern, escaped);
}
