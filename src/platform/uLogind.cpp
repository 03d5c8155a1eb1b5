#include "uLogind.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {

constexpr int CallTimeoutMs = 5000;

QDBusMessage callManager(const QString& method, const QVariantList& arguments) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return {};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, CallTimeoutMs);
}

bool requestWithoutAsking(const QString& method) {
    const bool interactive = false;
    return callManager(method, {interactive}).type() == QDBusMessage::ReplyMessage;
}

} // namespace

namespace Logind {

QString CanSuspend() {
    const QDBusMessage reply = callManager(QStringLiteral("CanSuspend"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().constFirst().toString();
}

bool PowerOff() {
    return requestWithoutAsking(QStringLiteral("PowerOff"));
}

bool Suspend() {
    return requestWithoutAsking(QStringLiteral("Suspend"));
}

} // namespace Logind
