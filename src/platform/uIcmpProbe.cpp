#include "uIcmpProbe.h"

std::unique_ptr<TIcmpProber> CreateIcmpProber(QString& aError) {
    aError = QStringLiteral("ICMP is not available yet");
    return nullptr;
}

namespace IcmpNames {

bool ResolveHost(const QString& aHost, quint32& aAddress, QString& aError) {
    Q_UNUSED(aHost);
    aAddress = 0;
    aError = QStringLiteral("not resolved");
    return false;
}

QString ReverseName(quint32 aAddress) {
    Q_UNUSED(aAddress);
    return {};
}

QString Dotted(quint32 aAddress) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(aAddress >> 24)
        .arg((aAddress >> 16) & 0xFF)
        .arg((aAddress >> 8) & 0xFF)
        .arg(aAddress & 0xFF);
}

} // namespace IcmpNames
