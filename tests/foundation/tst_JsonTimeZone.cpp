#include "JXV.LIB.Json.TimeZone.h"
#include "JXV.LIB.Json.h"

#include <QTest>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace {

// The local offsets of a winter and a summer moment, as dates read from the
// service are converted.
QList<int> LocalOffsets() {
    return {JsonTextToDateTime(QStringLiteral("2024-01-15T12:00:00Z")).offsetFromUtc(),
            JsonTextToDateTime(QStringLiteral("2024-07-15T12:00:00Z")).offsetFromUtc()};
}

} // namespace

class TestJsonTimeZone : public QObject {
    Q_OBJECT

private slots:
    // A zone the user chose stays, and dates keep following it.
    void keepsTheUsersZone() {
        qputenv("TZ", "Europe/Prague");
        tzset();
        PinLocalTimeZone();
        QCOMPARE(qgetenv("TZ"), QByteArray("Europe/Prague"));
        QCOMPARE(LocalOffsets(), (QList<int>{3600, 7200}));
        QCOMPARE(JsonTextToDateTime(QStringLiteral("2024-01-15T12:00:00Z")).timeSpec(), Qt::LocalTime);
    }

    // Without TZ the system's zone is named, so dates and Qt's idea of the
    // system's zone stay what they were.
    void namesTheSystemZoneWhenUnset() {
        qunsetenv("TZ");
        tzset();
        const QList<int> before = LocalOffsets();
        const QByteArray systemZone = QTimeZone::systemTimeZoneId();
        PinLocalTimeZone();
        QCOMPARE(qgetenv("TZ"), QByteArray(":/etc/localtime"));
        QCOMPARE(LocalOffsets(), before);
        QCOMPARE(QTimeZone::systemTimeZoneId(), systemZone);
        QCOMPARE(JsonTextToDateTime(QStringLiteral("2024-07-15T12:00:00Z")).timeSpec(), Qt::LocalTime);
    }
};

QTEST_GUILESS_MAIN(TestJsonTimeZone)
#include "tst_JsonTimeZone.moc"
