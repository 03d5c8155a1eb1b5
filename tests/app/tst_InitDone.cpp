/*
 * Tests program start-up and shutdown: the settings instance appears with InitProgram and is gone
 * after DoneProgram, and DoneProgram is harmless when repeated or with nothing started. Further
 * tests check that start-up installs the IP lookup, connects the analytics reports, and activates
 * a debug log that shutdown deletes. Each test pairs InitProgram with DoneProgram so the next one
 * starts clean.
 */
#include "HttpTestSupport.h"
#include "ProgramProcess.h"
#include "TestSupport.h"
#include "uAccounts.h"
#include "uDownload.Hooks.h"
#include "uGlobalQDVLog.h"
#include "uInitDone.h"
#include "uQDVAnalytics.h"
#include "uSettings.h"
#include "uShared.System.h"
#include "uUpload.Hooks.h"

#include <QtTest>

class TestInitDone : public QObject {
    Q_OBJECT

    TTestHome FHome;

private Q_SLOTS:
    void initTestCase() {
        // The private temporary folder, and with it the debug log, stays inside the test home.
        const QString temp = FHome.Path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(temp));
        // TMPDIR moves the program's temporary folder, and so the debug log, into the test home.
        qputenv("TMPDIR", temp.toUtf8());
    }
    void init() { FailOnTimerWarnings(); }

    void shutdownWithNothingCreated() {
        QVERIFY(TSettings::AccessInstance(0) == nullptr);
        // Called without a prior InitProgram, which must do no harm.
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
        // With the emulator the "true" form gives an empty string, while the "false" form gives
        // the emulator's loopback address.
        QCOMPARE(s_GetIP(true), QString());
        QCOMPARE(s_GetIP(false), QStringLiteral("127.0.0.1"));
        DoneProgram();
        // Removes the lookup so later tests do not reach the emulator.
        s_SetIPLookup(nullptr);
    }

    // The reports of the accounts store and the transfer engines reach the
    // analytics queue from start-up to shutdown.
    void startUpWiresTheAnalyticsReports() {
        QVERIFY(InitProgram());
        auto* service = dynamic_cast<TQDVAnalytics*>(GetQDVAnalytics().get());
        QVERIFY(service);
        // Counted relative to what start-up may already have queued.
        const int before = service->QueuedHits();
        CallDownloadHook(DownloadHooks().AnalyticsEvent, QStringLiteral("Add new download"), qint64(3));
        CallDownloadHook(DownloadHooks().AnalyticsError, QStringLiteral("Download failed-x"));
        CallUploadHook(UploadHooks().AnalyticsEvent, QStringLiteral("Upload finshed OK"), qint64(2));
        CallUploadHook(UploadHooks().AnalyticsError, QStringLiteral("Upload failed-x"));
        emit GetAccounts()->Notifier()->AnalyticsApplicationEvent(QStringLiteral("Measuring Login Count"), 1);
        QString shortVersion;
        QString longVersion;
        s_ReadFileVersion(QStringLiteral("no version"), shortVersion, longVersion); // a version note
        // Six hits: two download reports, two upload reports, the accounts event and the version
        // note.
        QCOMPARE(service->QueuedHits(), before + 6);
        DoneProgram();
        // Shutdown releases the analytics service and clears every hook it set.
        QVERIFY(!GetQDVAnalytics());
        QVERIFY(!DownloadHooks().AnalyticsEvent);
        QVERIFY(!DownloadHooks().AnalyticsError);
        QVERIFY(!UploadHooks().AnalyticsEvent);
        QVERIFY(!UploadHooks().AnalyticsError);
    }

    // The whole road of a run: start-up names and activates the log, shutdown
    // deletes it.
    void runWritesAndDeletesItsLog() {
        QVERIFY(InitProgram());
        TQDVGlobalLogger* log = GetGlobalLogger();
        QVERIFY(log->Active());
        const QString path = log->LogFilePath();
        // Expected path: a numbered folder, then "QDV", 14 digits, an optional "(n)" suffix and
        // ".txt".
        QVERIFY2(
            QRegularExpression(QStringLiteral("/kavrin-file-manager-\\d+/QDV\\d{14}(\\(\\d+\\))?\\.txt$"))
                .match(path)
                .hasMatch(),
            qPrintable(path));
        log->qdvSendDebug(QStringLiteral("hello"));
        // Flushed so the line is on disk before the file is read.
        log->Flush();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file's first three bytes are skipped before matching.
        const QString text = QString::fromUtf8(file.readAll().mid(3));
        file.close();
        QVERIFY2(
            QRegularExpression(
                QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\tTHREAD <MAIN>\thello\r\n"))
                .match(text)
                .hasMatch(),
            qPrintable(text));
        DoneProgram();
        // Shutdown removes the log file itself.
        QVERIFY(!QFile::exists(path));
    }
};

// Runs the tests under a core application with no GUI.
QTEST_GUILESS_MAIN(TestInitDone)
#include "tst_InitDone.moc"
