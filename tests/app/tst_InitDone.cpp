#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uInitDone.h"
#include "uSettings.h"
#include "uShared.System.h"

#include <QtTest>

class TestInitDone : public QObject {
    Q_OBJECT

    TTestHome FHome;

private Q_SLOTS:
    void shutdownWithNothingCreated() {
        QVERIFY(TSettings::AccessInstance(0) == nullptr);
        DoneProgram();
        QVERIFY(TSettings::AccessInstance(0) == nullptr); // releasing made nothing new
    }

    void startUpThenShutdown() {
        QVERIFY(InitProgram());
        QVERIFY(TSettings::AccessInstance(0) != nullptr);
        DoneProgram();
        QVERIFY(TSettings::AccessInstance(0) == nullptr);
        DoneProgram(); // twice is harmless
    }

    // The public-IP lookup of the diagnostic header asks the service's IP address.
    void startUpInstallsTheIPLookup() {
        TEmulator emulator;
        UseEmulator(emulator);
        QVERIFY(InitProgram());
        QCOMPARE(s_GetIP(true), QString());
        QCOMPARE(s_GetIP(false), QStringLiteral("127.0.0.1"));
        DoneProgram();
        s_SetIPLookup(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestInitDone)
#include "tst_InitDone.moc"
