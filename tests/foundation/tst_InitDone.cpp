/*
 * Checks that program start-up creates the settings instance at index 0 and shutdown releases it,
 * including shutdown with nothing created and a repeated shutdown.
 */
#include "TestSupport.h"
#include "uInitDone.h"
#include "uSettings.h"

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
};

// Uses a plain core application, so the tests need no display.
QTEST_GUILESS_MAIN(TestInitDone)
#include "tst_InitDone.moc"
