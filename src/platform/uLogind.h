#pragma once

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
