/*
 * Both public calls share one helper. It turns the items into fully encoded URI strings and makes
 * one blocking call to the FileManager1 interface on the session bus, with an empty start-up id.
 * Only a method reply counts as success: no bus, an error reply or a time-out all give false.
 */
#include "uFileManagerDBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

namespace {

constexpr int CallTimeoutMs = 5000;

bool callFileManager(const QString& method, const QList<QUrl>& items) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // An empty list returns false without calling, so it reads the same as no file manager.
    if (!bus.isConnected() || items.isEmpty()) {
        return false;
    }
    QStringList uris;
    for (const QUrl& item : items) {
        uris.append(item.toString(QUrl::FullyEncoded));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString(); // no start-up notification id
    // Blocks for five seconds at most, so an unresponsive file manager only delays the caller.
    const QDBusMessage reply = bus.call(call, QDBus::Block, CallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

namespace FileManagerDBus {

bool ShowItems(const QList<QUrl>& items) {
    return callFileManager(QStringLiteral("ShowItems"), items);
}

bool ShowFolders(const QList<QUrl>& folders) {
    return callFileManager(QStringLiteral("ShowFolders"), folders);
}

} // namespace FileManagerDBus
