#include "uFileManagerDBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

namespace {

constexpr int CallTimeoutMs = 5000;

bool callFileManager(const QString& method, const QStringList& paths) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || paths.isEmpty()) {
        return false;
    }
    QStringList uris;
    for (const QString& path : paths) {
        uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString(); // no start-up notification id
    const QDBusMessage reply = bus.call(call, QDBus::Block, CallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

namespace FileManagerDBus {

bool ShowItems(const QStringList& paths) {
    return callFileManager(QStringLiteral("ShowItems"), paths);
}

bool ShowFolders(const QStringList& paths) {
    return callFileManager(QStringLiteral("ShowFolders"), paths);
}

} // namespace FileManagerDBus
