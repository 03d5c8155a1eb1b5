#pragma once

#include <QObject>
#include <QString>

// Power management through logind (org.freedesktop.login1) over the system
// D-Bus.  The bus is the one QDBusConnection::systemBus() reaches, so
// DBUS_SYSTEM_BUS_ADDRESS points it elsewhere.  Every call waits a bounded
// time and never asks the user for authorisation: it runs unattended after
// the transfers end.
namespace Logind {

// "yes", "no", "challenge" or "na" as logind tells; empty when it cannot be asked.
QString CanSuspend();
// True when logind accepted the request.
bool PowerOff();
bool Suspend();

} // namespace Logind

// Tells when the machine is about to shut down, so the program can save its
// lists first.  It holds a "delay" inhibitor lock of logind: the shutdown
// waits (up to logind's delay limit) until Release gives the lock back.
// Lives on the main thread.
class TLogindShutdownWatch : public QObject {
    Q_OBJECT

public:
    explicit TLogindShutdownWatch(QObject* parent = nullptr);
    ~TLogindShutdownWatch() override;

    // Listens for the shutdown and takes the lock; false when logind
    // cannot be asked.
    bool Start();
    // Gives the lock back: a shutdown under way goes on.
    void Release();
    bool Inhibiting() const { return FLockFd >= 0; }

signals:
    // The machine shuts down (or reboots); emitted once.
    void PrepareForShutdown();

private slots:
    void OnPrepareForShutdown(bool aStart);

private:
    int FLockFd = -1;
    bool FSignalled = false;
};
