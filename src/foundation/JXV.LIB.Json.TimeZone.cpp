#include "JXV.LIB.Json.TimeZone.h"

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

void PinLocalTimeZone() {
    if (qEnvironmentVariableIsSet("TZ")) {
        return;
    }
    // The zone glibc uses when TZ is unset; Qt reads this value as "the
    // system's zone" too.
    qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
    tzset();
}
