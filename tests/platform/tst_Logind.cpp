// Power management against a fake logind on a private bus that stands in
// for the system bus.

#include "TestDBus.h"
#include "uLogind.h"
#include "uShared.System.h"

#include <QTest>

#include <atomic>

// Stands in for the login1 manager. It answers CanSuspend with a fixed string and counts power
// calls; the counters are atomic because the test reads them while the bus may be calling in.
class TFakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // The CanSuspend answer is fixed for the object's lifetime.
    explicit TFakeLogind(QString canSuspend) : FCanSuspend(std::move(canSuspend)) {}

    std::atomic<int> PowerOffCalls{0};
    std::atomic<int> SuspendCalls{0};
    std::atomic<int> InteractiveCalls{0};

public slots:
    QString CanSuspend() { return FCanSuspend; }
    // Counts the call, and counts it again under InteractiveCalls when the caller asked for
    // interaction.
    void PowerOff(bool interactive) {
        ++PowerOffCalls;
        InteractiveCalls += interactive ? 1 : 0;
    }
    void Suspend(bool interactive) {
        ++SuspendCalls;
        InteractiveCalls += interactive ? 1 : 0;
    }

private:
    const QString FCanSuspend;
};

class tst_Logind : public QObject {
    Q_OBJECT

    TPrivateDBus FBus;

    // Registers the fake under logind's bus name and path; the registration lasts as long as the
    // returned object.
    std::unique_ptr<TFakeDBusService> serve(TFakeLogind* logind) {
        return std::make_unique<TFakeDBusService>(FBus.Address(), QStringLiteral("org.freedesktop.login1"),
                                                  QStringLiteral("/org/freedesktop/login1"), logind);
    }

private slots:
    void initTestCase() {
        QVERIFY2(!FBus.Address().isEmpty(), "dbus-daemon did not start");
        // Points the system bus at the private daemon so the Logind calls reach the fakes.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", FBus.Address().toUtf8());
    }

    // Only "yes" allows suspend; "challenge" is treated the same as "no" and "na".
    void suspendAllowedOnlyWhenLogindSaysYes_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("challenge") << "challenge" << false;
        QTest::newRow("no") << "no" << false;
        QTest::newRow("na") << "na" << false;
    }
    void suspendAllowedOnlyWhenLogindSaysYes() {
        QFETCH(QString, answer);
        QFETCH(bool, allowed);
        const auto service = serve(new TFakeLogind(answer));
        QVERIFY(service->IsRegistered());
        // Logind::CanSuspend passes the answer through unchanged.
        QCOMPARE(Logind::CanSuspend(), answer);
        QCOMPARE(s_IsSuspendAllowed(), allowed);
    }

    void powerOffAndSuspendNeverAskTheUser() {
        auto* logind = new TFakeLogind(QStringLiteral("yes"));
        const auto service = serve(logind);
        QVERIFY(service->IsRegistered());
        QVERIFY(Logind::PowerOff());
        QVERIFY(Logind::Suspend());
        QCOMPARE(logind->PowerOffCalls.load(), 1);
        QCOMPARE(logind->SuspendCalls.load(), 1);
        // Both calls were made with interactive false.
        QCOMPARE(logind->InteractiveCalls.load(), 0);
    }

    // With no service registered, the answer is empty and every call reports failure.
    void withoutLogindNothingIsAllowed() {
        QCOMPARE(Logind::CanSuspend(), QString());
        QVERIFY(!s_IsSuspendAllowed());
        QVERIFY(!Logind::PowerOff());
        QVERIFY(!Logind::Suspend());
    }
};

QTEST_GUILESS_MAIN(tst_Logind)
#include "tst_Logind.moc"
