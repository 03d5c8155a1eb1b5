/*
 * Starts a private dbus-daemon from a configuration written into a temporary folder and keeps the
 * bus address it prints, then serves one object on such a bus from a thread of its own. The
 * TPrivateDBus constructor returns early on each failure, which leaves the address empty.
 * TFakeDBusService connects under a connection name of its own, and its destructor undoes the
 * registration, disconnects, stops the thread and only then deletes the object.
 */
#include "TestDBus.h"

#include <QFile>
#include <QUuid>

TPrivateDBus::TPrivateDBus() {
    const QString config = FDir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:path=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(FDir.filePath(QStringLiteral("bus")))
            .toUtf8());
    file.close();
    // --nofork keeps the daemon in the foreground as FDaemon's own process, so the destructor can
    // kill it; --print-address makes it write its address as a line on standard output.
    FDaemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
    if (!FDaemon.waitForStarted(10000)) {
        return;
    }
    // Waits until a whole line is buffered, giving up when no output comes within 10 seconds;
    // readLine then returns nothing and the address stays empty.
    while (!FDaemon.canReadLine() && FDaemon.waitForReadyRead(10000)) {
    }
    FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
}

TPrivateDBus::~TPrivateDBus() {
    if (FDaemon.state() != QProcess::NotRunning) {
        FDaemon.kill();
        FDaemon.waitForFinished(10000);
    }
}

// A fresh UUID in the connection name keeps several services in one process on separate
// connections, and lets the destructor find this one again by name.
TFakeDBusService::TFakeDBusService(const QString& address, const QString& service, const QString& path,
                                   QObject* object)
    : FConnectionName(QStringLiteral("fake-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      FService(service), FPath(path), FObject(object) {
    // The object's slots run in FThread's event loop, so a call that blocks the main thread can
    // still be answered.
    FObject->moveToThread(&FThread);
    FThread.start();
    QDBusConnection connection = QDBusConnection::connectToBus(address, FConnectionName);
    FRegistered = connection.isConnected() && connection.registerService(service) &&
                  connection.registerObject(path, FObject, QDBusConnection::ExportAllSlots);
}

// Unregisters before disconnecting, and waits for the thread to end before deleting the object, so
// the object is never deleted while its event loop runs.
TFakeDBusService::~TFakeDBusService() {
    QDBusConnection connection(FConnectionName);
    connection.unregisterObject(FPath);
    connection.unregisterService(FService);
    QDBusConnection::disconnectFromBus(FConnectionName);
    FThread.quit();
    FThread.wait();
    delete FObject;
}
