#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

// A private D-Bus daemon for one test program, with a configuration of its
// own (no service activation, any name may be owned), so that fake system or
// session services can be registered on it.  Point the code under test at it
// through DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS before its
// first use of that bus.
class TPrivateDBus {
public:
    TPrivateDBus();
    ~TPrivateDBus();
    TPrivateDBus(const TPrivateDBus&) = delete;
    TPrivateDBus& operator=(const TPrivateDBus&) = delete;

    // Empty when the daemon could not be started.
    QString Address() const { return FAddress; }

private:
    QTemporaryDir FDir;
    QProcess FDaemon;
    QString FAddress;
};

// Serves a fake service object on a bus from a thread of its own, so that
// blocking calls made on the main thread get their answers.  Takes the
// object; its slots are exported.
class TFakeDBusService {
public:
    TFakeDBusService(const QString& address, const QString& service, const QString& path, QObject* object);
    ~TFakeDBusService();
    TFakeDBusService(const TFakeDBusService&) = delete;
    TFakeDBusService& operator=(const TFakeDBusService&) = delete;

    bool IsRegistered() const { return FRegistered; }

private:
    QString FConnectionName;
    QString FService;
    QString FPath;
    QThread FThread;
    QObject* FObject;
    bool FRegistered = false;
};
