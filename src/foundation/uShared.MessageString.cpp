#include "uShared.MessageString.h"

QVariant TMessageString::ToLParam(const QString& aMsg) {
    return QVariant::fromValue(TMessageString(aMsg));
}

std::optional<TMessageString> TMessageString::FromMessageLParam(const QVariant& vMessage) {
    if (vMessage.metaType() != QMetaType::fromType<TMessageString>()) {
        return std::nullopt;
    }
    return vMessage.value<TMessageString>();
}
