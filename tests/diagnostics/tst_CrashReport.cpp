/*
 * Tests the crash reporter without any windows. The cases cover report naming, dialog texts and
 * translation, saving reports from worker exceptions, the minimal report a child process writes on
 * a fatal signal, freeze detection, the password-protected packed report, and its upload to an
 * emulated service. A seeded service with an emulator is started once and reset before every test,
 * and each test starts with an empty reports folder. Tests that set the reporter's hooks capture
 * their own local variables, so they reset the hooks before they return. The same executable also
 * runs as the crashing child when main receives "--crash-child".
 */
#include "CrashReportTestSupport.h"
#include "uCrashReport.Capture.h"
#include "uCrashReport.Freeze.h"
#include "uCrashReport.Pack.h"
#include "uCrashReport.Texts.h"
#include "uCrashReport.Upload.h"
#include "uGlobalQDVLog.h"
#include "uThreadEx.h"

#include <QtTest>

#include <csignal>
#include <thread>

// The error reports without windows: the report's name, the dialog texts,
// the reports of workers' exceptions and of freezes, the minimal report of a
// fatal signal in a child process, the packed report and its upload into the
// report account on the emulator.
class TestCrashReport : public QObject {
    Q_OBJECT

    TSeededService FService;
    // Holds the files the tests write and the copies of packed reports; QTemporaryDir deletes the
    // directory when the test object is destroyed.
    QTemporaryDir FDir;

    TEmulator& Emu() { return FService.Emu(); }
    QString ReportsFolder() const { return CrashReportOptions().OutputPath; }
    // Deletes the reports folder and creates it again, so every test starts with an existing,
    // empty folder that the save and count checks can rely on.
    void ClearReportsFolder() {
        QDir(ReportsFolder()).removeRecursively();
        QDir().mkpath(ReportsFolder());
    }
    QString WriteFile(const QString& aName, const QByteArray& aContent) {
        const QString path = FDir.filePath(aName);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(aContent);
        return path;
    }
    // Makes a new sender for every call, so no state is carried from one send to the next; the
    // response carries the result code and the user-facing message.
    TQdvELResponse Send(const QStringList& aFiles) {
        TKavrinUploadSender sender(aFiles);
        return sender.SendMessage();
    }
    // The counter appended to the message gives each call a report of its own, even when two tests
    // pass the same text.
    QString Packed(const QString& aMessage) {
        static int counter = 0;
        const TCrashReportPtr report =
            BuildCrashReport(TCrashReportKind::crkException, QStringLiteral("Exception"),
                             aMessage + QString::number(++counter), QStringLiteral("Main"));
        TPackedCrashReport packed(*report);
        // The zip is copied into the temporary directory under its own file name so the path stays
        // usable after `packed` is gone; the old copy is removed first because QFile::copy does
        // not overwrite an existing file.
        const QString copy = FDir.filePath(QFileInfo(packed.ZipPath()).fileName());
        QFile::remove(copy);
        QFile::copy(packed.ZipPath(), copy);
        return copy;
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        // The service starts seeded with the report account that every upload test signs in to.
        QVERIFY(FService.Start(QJsonObject{{"accounts", QJsonArray{ReportAccountSeed()}}}, {}));
        // The environment must be set before InitCrashReporter; the reports then read account and
        // transfer counts from it.
        SetCrashReportEnvironment(std::make_shared<TQdvELEnvironmentImpl>());
        InitCrashReporter();
        QVERIFY(!ReportsFolder().isEmpty());
    }
    void cleanupTestCase() {
        // Shuts the reporter down first, then clears the hooks and the environment it may still
        // use, and stops the service last.
        DoneCrashReporter();
        CrashReportHooks() = TCrashReportHooks();
        SetCrashReportEnvironment(nullptr);
        FService.Stop();
    }
    void init() {
        // Runs before every test: the emulator is reset, the default report account credentials
        // are restored (refusedSignInFails changes them), and the folder is emptied.
        FService.Reset();
        UseReportAccount();
        ClearReportsFolder();
    }

    // ---- names and texts ----

    void packedName_data() {
        QTest::addColumn<QString>("userID");
        QTest::addColumn<QString>("expected");
        // The name is "BUG", the hash of the user ID padded to ten digits, "_", the given code,
        // then ".zip", kept in the folder of the given path; an empty ID hashes to 0.
        QTest::newRow("abc") << "abc"
                             << "/r/f/BUG0807794786_0A1B2C3D.zip";
        QTest::newRow("empty") << ""
                               << "/r/f/BUG0000000000_0A1B2C3D.zip";
        // Hashed in the program's code page, not as UTF-8.
        QTest::newRow("accented") << QStringLiteral("\u010d") << "/r/f/BUG0000000232_0A1B2C3D.zip";
    }
    void packedName() {
        QFETCH(QString, userID);
        QFETCH(QString, expected);
        // Pins the hash itself, so a failing row shows whether the hash or the name layout broke.
        QCOMPARE(SDBMHash("abc"), 807794786u);
        QCOMPARE(PackedReportFileName(QStringLiteral("/r/f/report.zip"), userID, QStringLiteral("0A1B2C3D")),
                 expected);
    }

    void textEntries_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected"); // "<none>": not customised
        // An entry is "<type><line>=<value>". Surrounding double quotes are removed only when the
        // value has both of them, so a lone quote is kept.
        QTest::newRow("quoted letter") << QStringList{"mtX0=\"A\""} << "mtX"
                                       << "A";
        QTest::newRow("one quote stays") << QStringList{"mtX0=\""} << "mtX"
                                         << "\"";
        QTest::newRow("unquoted") << QStringList{"mtX0=plain"} << "mtX"
                                  << "plain";
        QTest::newRow("lines joined") << QStringList{"mtX0=\"a\"", "mtX1=\"b\"", "mtX3=\"d\""} << "mtX"
                                      << "a\r\nb";
        QTest::newRow("not from line 0") << QStringList{"mtX2=\"c\""} << "mtX"
                                         << "<none>";
        // Only the first '=' separates the name from the value, so "=1" is kept whole as the
        // value.
        QTest::newRow("digits in value") << QStringList{"mtY0=\"=1\""} << "mtY"
                                         << "=1";
    }
    void textEntries() {
        QFETCH(QStringList, entries);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        const QHash<QString, QString> texts = CrashTextsFromEntries(entries);
        QCOMPARE(texts.value(type, QStringLiteral("<none>")), expected);
    }

    void translation_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("caption");
        QTest::newRow("english") << 0 << "Error occurred";
        QTest::newRow("czech") << 1 << QStringLiteral("Do\u0161lo k chyb\u011b");
        QTest::newRow("slovak") << 2 << QStringLiteral("Vyskytla sa chyba");
    }
    void translation() {
        QFETCH(int, language);
        QFETCH(QString, caption);
        // Each row installs an environment that reports the given language index, then reloads the
        // texts.
        SetCrashReportEnvironment(std::make_shared<TLanguageEnvironment>(language));
        TranslateCrashReporter();
        QCOMPARE(CrashText(QStringLiteral("mtDialog_Caption")), caption);
        // A type the language lacks keeps the English text.
        QCOMPARE(CrashText(QStringLiteral("mtDialog_GeneralHeader")), QStringLiteral("General Information"));
        QCOMPARE(CrashText(QStringLiteral("mtMSDialog_SendButtonCaption")).isEmpty(), false);
        // Going back to the default environment and translating again must bring back the English
        // button captions.
        SetCrashReportEnvironment(std::make_shared<TQdvELEnvironmentImpl>());
        TranslateCrashReporter();
        QCOMPARE(CrashText(QStringLiteral("mtMSDialog_SendButtonCaption")),
                 QStringLiteral("&Send Error Report"));
        QCOMPARE(CrashText(QStringLiteral("mtMSDialog_NoSendButtonCaption")), QStringLiteral("&Don't Send"));
        // The English "ask send" entry that starts at line 2 changes nothing.
        QCOMPARE(CrashText(QStringLiteral("mtSend_AskSend")), QStringLiteral("mtSend_AskSend"));
    }

    // ---- reports ----

    void workerExceptionGivesOneReport() {
        QList<TCrashReportPtr> shown;
        // The hook runs on the main thread even though the exception comes from a worker; the test
        // records the report instead of showing a dialog.
        CrashReportHooks().ShowReport = [&](const TCrashReportPtr& aReport, const QString&) {
            QVERIFY(QThread::currentThread() == qApp->thread());
            shown << aReport;
        };
        // The worker throws on purpose: a list of two items is always shorter than three.
        TAnonymousThread::CreateAndStart(QStringLiteral("TWorkerThatFails"), [](TAnonymousThread&) {
            QStringList list{"a", "b"};
            if (list.size() < 3) {
                throw EArgumentOutOfRangeException();
            }
        });
        // QTRY_COMPARE keeps the event loop running, so the report that the worker queued for the
        // main thread can arrive.
        QTRY_COMPARE(shown.size(), 1);
        // Removed before the later checks, so a later report cannot write into `shown`, a local
        // that goes out of scope when the test ends.
        CrashReportHooks().ShowReport = nullptr;
        const QStringList texts = SavedReportTexts(ReportsFolder());
        QCOMPARE(texts.size(), 1);
        const QString& text = texts.first();
        QVERIFY(text.contains("Class: EArgumentOutOfRangeException"));
        QVERIFY(text.contains("Message: Argument out of range"));
        QVERIFY(text.contains("Thread: TWorkerThatFails"));
        QVERIFY(text.contains("Bitness: 64-bit"));
        // The counts are zero because init resets the service, and no account, download or upload
        // exists in this test.
        QVERIFY(text.contains("Total accounts: 0"));
        QVERIFY(text.contains("Top account ID: <unknown>"));
        QVERIFY(text.contains("Total downloads: 0"));
        QVERIFY(text.contains("Running uploads: 0"));
        QVERIFY(text.contains("Settings: "));
        QVERIFY(text.contains("Bug ID: " + shown.first()->BugID));
        // The stack of the throw, not of the handler that caught it.
        QVERIFY(shown.first()->Threads.first().Failed);
        // The failing thread's frames start at the code that threw; the frame of the runtime's
        // throw function must not appear.
        QVERIFY(shown.first()->Threads.first().Frames.join('\n').contains("__cxa_throw") == false);
        QVERIFY(!shown.first()->Threads.first().Frames.isEmpty());
        // The other threads are listed, the main thread with its stack.
        bool mainListed = false;
        for (const TCrashThreadStack& thread : shown.first()->Threads) {
            // The report must list the main thread too, and that entry must have a captured stack.
            mainListed = mainListed || (thread.ThreadID == MainThreadID() && !thread.Frames.isEmpty());
        }
        QVERIFY(mainListed);
        QVERIFY(text.contains("Modules"));
        QVERIFY(text.contains("libQt6Core"));
    }

    void secretsAreMaskedInReports_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("kept");
        QTest::newRow("upload link")
            << "Post failed at https://up.example/upload/abc?token=SECRET&batch_file_id=1"
            << "https://up.example/upload/abc?";
        QTest::newRow("password") << R"(Request {"login": "u", "password": "SECRET"})"
                                  << R"("login": "u")";
        QTest::newRow("token") << R"({"token_id": "SECRET"})"
                               << "token_id";
    }
    void secretsAreMaskedInReports() {
        QFETCH(QString, message);
        QFETCH(QString, kept);
        const TCrashReportPtr report =
            BuildCrashReport(TCrashReportKind::crkException, "Exception", message, "Main");
        // Masking must cover the whole report text, and the unmasked part of the message must
        // still be there.
        QVERIFY2(!report->Text().contains("SECRET"), qPrintable(report->ExceptionMessage));
        QVERIFY(report->ExceptionMessage.contains(kept));
    }

    void silentAndExpectedErrorsSaveNoReport() {
        QStringList expected;
        int reports = 0;
        // EAbort must end silently, and an expected error must go only to this hook, never to a
        // saved or shown report.
        CrashReportHooks().ShowExpectedError = [&](const QString& aMessage) { expected << aMessage; };
        CrashReportHooks().ShowReport = [&](const TCrashReportPtr&, const QString&) { ++reports; };
        TAnonymousThread::CreateAndStart(QStringLiteral("TAborting"),
                                         [](TAnonymousThread&) { throw EAbort(); });
        TAnonymousThread::CreateAndStart(QStringLiteral("TExpecting"), [](TAnonymousThread&) {
            throw EQDVExpectedError(QStringLiteral("Only positive numbers are allowed"));
        });
        QTRY_COMPARE(expected, QStringList{"Only positive numbers are allowed"});
        // Waits until both workers have finished. The processEvents call then delivers any report
        // that was queued late, before the count is checked.
        QTRY_COMPARE(TWorkerRegistry::LiveCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(reports, 0);
        QVERIFY(SavedCrashReports(ReportsFolder()).isEmpty());
        // The hooks capture locals of this test, so they are reset before it returns.
        CrashReportHooks() = TCrashReportHooks();
    }

    void reportsAreCappedAndNotDuplicated() {
        // Twelve reports, each a second later than the previous one, with bug IDs "00000000" to
        // "00000011" ("0000" followed by the index padded to four digits).
        for (int i = 0; i < 12; ++i) {
            TCrashReport report;
            report.Time = QDateTime::currentDateTime().addSecs(i);
            report.BugID = QStringLiteral("0000%1").arg(i, 4, 10, QLatin1Char('0'));
            QVERIFY(!SaveCrashReport(report).isEmpty());
        }
        // Saving keeps at most ErrorsNumberToSave files and deletes the oldest first, so the
        // report with ID 00000000 is gone.
        QCOMPARE(SavedCrashReports(ReportsFolder()).size(), CrashReportOptions().ErrorsNumberToSave);
        // The oldest went first.
        QVERIFY(!SavedCrashReports(ReportsFolder()).join('|').contains("_00000000.log"));
        ClearReportsFolder();
        TCrashReport same;
        same.BugID = QStringLiteral("ABCDEF01");
        same.Time = QDateTime::currentDateTime();
        // The same bug ID saved twice, five seconds apart, leaves a single file.
        SaveCrashReport(same);
        same.Time = same.Time.addSecs(5);
        SaveCrashReport(same);
        QCOMPARE(SavedCrashReports(ReportsFolder()).size(), 1);
    }

    void otherVersionReportsAreDeleted() {
        TCrashReport report;
        report.BugID = QStringLiteral("12345678");
        report.Time = QDateTime::currentDateTime();
        SaveCrashReport(report);
        // A version.txt naming another version marks every report in the folder as stale, and the
        // clean-up deletes them.
        QFile version(ReportsFolder() + "/version.txt");
        QVERIFY(version.open(QIODevice::WriteOnly));
        version.write("1.0.0");
        version.close();
        CleanUpCrashReportsFolder(ReportsFolder());
        QVERIFY(SavedCrashReports(ReportsFolder()).isEmpty());
        SaveCrashReport(report);
        // The second clean-up, with no version file written by the test, keeps the newly saved
        // report.
        CleanUpCrashReportsFolder(ReportsFolder());
        QCOMPARE(SavedCrashReports(ReportsFolder()).size(), 1);
    }

    // ---- the minimal report of a fatal signal ----

    void fatalSignalInChild_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("reportText");
        QTest::newRow("null pointer") << "segv" << int(SIGSEGV) << "Class: SIGSEGV";
        QTest::newRow("division by zero") << "fpe" << int(SIGFPE) << "Class: SIGFPE";
        QTest::newRow("abort") << "abort" << int(SIGABRT) << "Class: SIGABRT";
        QTest::newRow("unhandled exception")
            << "terminate" << int(SIGABRT) << "Message: unhandled in the child";
    }
    void fatalSignalInChild() {
        QFETCH(QString, kind);
        QFETCH(int, signal);
        QFETCH(QString, reportText);
        // Each row gets a fresh folder of its own, which the child uses as its reports folder.
        const QString folder = FDir.filePath("child-" + kind);
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        // The shell tells how the child ended: 128 + the signal.
        QProcess shell;
        // $0 is this executable, $1 the folder and $2 the kind. The child's stderr is discarded,
        // and "echo $?" prints its exit status, which is 128 plus the signal number when the child
        // was killed by a signal.
        shell.start("/bin/sh", {"-c", "\"$0\" --crash-child \"$1\" \"$2\" 2>/dev/null; echo $?",
                                QCoreApplication::applicationFilePath(), folder, kind});
        QVERIFY(shell.waitForFinished(60000));
        // The "terminate" row expects SIGABRT too, since an uncaught exception ends in
        // std::terminate, which aborts; only its report text differs.
        QCOMPARE(shell.readAllStandardOutput().trimmed().toInt(), 128 + signal);
        const QStringList texts = SavedReportTexts(folder);
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.first().contains(reportText), qPrintable(texts.first().left(400)));
        QVERIFY(texts.first().contains("Call stacks"));
        QVERIFY(texts.first().contains("Modules"));
    }

    // ---- freezes ----

    void freezeWatchdogOnFakeClock() {
        // A fake millisecond clock. The fourth constructor argument of 3600000 keeps the
        // watchdog's own thread from checking during the test, so only the explicit Check calls
        // count.
        std::atomic<qint64> now{1000};
        std::atomic<int> freezes{0};
        // The thread never checks by itself here: the test checks.
        TFreezeWatchdog watchdog(
            16000, [&] { ++freezes; }, [&] { return now.load(); }, 3600000);
        // From the start at 1000 the clock reaches 16999. That is 15999 elapsed, one less than the
        // 16000 timeout, so nothing is reported.
        now += 15999;
        watchdog.Check();
        QCOMPARE(freezes.load(), 0);
        // 16000 elapsed, exactly the timeout, gives the first report; reaching the timeout is
        // enough.
        now += 1;
        watchdog.Check();
        QCOMPARE(freezes.load(), 1);
        // One report per hang.
        now += 60000;
        watchdog.Check();
        QCOMPARE(freezes.load(), 1);
        // Fed again, then hung again.
        watchdog.Feed();
        now += 10000;
        watchdog.Check();
        QCOMPARE(freezes.load(), 1);
        now += 6000;
        watchdog.Check();
        QCOMPARE(freezes.load(), 2);
    }

    void freezeWatchdogThreadReportsOnce() {
        std::atomic<qint64> now{0};
        std::atomic<int> freezes{0};
        TFreezeWatchdog watchdog(
            16000, [&] { ++freezes; }, [&] { return now.load(); }, 2);
        now += 16000;
        QTRY_COMPARE(freezes.load(), 1);
        QCOMPARE(watchdog.FreezesReported(), 1);
        QVERIFY(!DebuggerAttached());
    }

    void freezeReportHasTheMainThreadsStack() {
        TCrashReportPtr report;
        std::atomic<bool> built{false};
        // The freeze report is built off the main thread, as a watchdog would build it, yet it
        // must contain the main thread's stack.
        std::thread watchdogThread([&] {
            report = BuildCrashReport(TCrashReportKind::crkFreeze, "EFrozenApplication", "frozen", "Main");
            built = true;
        });
        // The main thread keeps serving the stack request until the report is done.
        QTRY_VERIFY(built.load());
        // Joined only after `built` is set: joining earlier would block the main thread, which
        // must stay in the event loop to answer the stack request.
        watchdogThread.join();
        // For a freeze, the main thread comes first in the list of threads.
        QCOMPARE(report->Threads.first().ThreadID, MainThreadID());
        QVERIFY(!report->Threads.first().Frames.isEmpty());
        QVERIFY(report->Text().contains("Kind: Freeze"));
    }

    // ---- packing ----

    void packedReportOpensWithPassword() {
        const QString userData = GetSettings()->Folders()->UserAppDataFolder();
        // The proxy password is in "setup.ini"; it must not travel.
        TSettings* settings = GetSettings();
        // Saved into setup.ini so the test can check that the file travels in the zip with the
        // proxy server but without the password, neither plain nor encrypted with the account
        // password key.
        TProxy proxy;
        proxy.Server = "proxy.example";
        proxy.Port = 3128;
        proxy.Password = "proxy-secret";
        settings->SetPROXY(proxy);
        settings->p_SaveToINI();
        {
            QFile report2(userData + "/report2.log");
            QVERIFY(report2.open(QIODevice::WriteOnly));
            report2.write("[APIS]\r\nsome line\r\n");
        }
        // Redirecting the global log to this file makes it one of the packed entries, under the
        // name "debug.log".
        const QString logPath = WriteFile("debug.log", "first line\nsecond line\n");
        GetGlobalLogger()->SetLogFilePath(logPath);
        const TCrashReportPtr report =
            BuildCrashReport(TCrashReportKind::crkException, "Exception", "packed", "Main");
        TPackedCrashReport packed(*report);
        QVERIFY(QFileInfo(packed.ZipPath()).fileName().startsWith("BUG"));
        QVERIFY(packed.ZipPath().endsWith("_" + report->BugID + ".zip"));
        // Returns each entry's text keyed by file name, or an "error" key when the zip cannot be
        // read with the given password.
        const QJsonObject entries = ReadZipWithPython(packed.ZipPath(), "gardol");
        QVERIFY2(!entries.contains("error"), qPrintable(entries.value("error").toString()));
        const QStringList names = entries.keys();
        for (const char* name :
             {"setup.ini", "report2.log", "DOWN_TERMINALS.csv", "UP_TERMINALS.csv", "debug.log"}) {
            QVERIFY2(names.contains(name), name);
        }
        QVERIFY(names.contains("ErrorReport_" + report->BugID + ".log"));
        QVERIFY(entries.value("setup.ini").toString().contains("proxy.example"));
        for (const QString& name : names) {
            QVERIFY2(!entries.value(name).toString().contains("proxy-secret"), qPrintable(name));
        }
        QVERIFY(!entries.value("setup.ini")
                     .toString()
                     .contains(EncryptText("proxy-secret", settings->ProgramParams()->AccountPasswordKey())));
        // Without the password nothing can be read.
        QVERIFY(ReadZipWithPython(packed.ZipPath(), "wrong").contains("error"));
        // Restores an empty proxy and no log file, so later tests see the settings as they were.
        settings->SetPROXY(TProxy());
        settings->p_SaveToINI();
        GetGlobalLogger()->SetLogFilePath(QString());
    }

    void oversizedLogIsCutToItsTail() {
        // Text that packs badly, as long as a whole upload.
        QByteArray log;
        log.reserve(13 * 1024 * 1024);
        // A linear congruential sequence from a fixed seed, written in base 36 with a newline
        // after roughly one number in nine. The text is the same on every run and compresses
        // badly, so the 12 MiB log cannot fit into the size limit.
        quint32 seed = 12345;
        while (log.size() < 12 * 1024 * 1024) {
            seed = seed * 1103515245u + 12345u;
            log += QByteArray::number(seed, 36) + ((seed >> 8) % 9 == 0 ? "\n" : " ");
        }
        log += "\nthe newest line\n";
        GetGlobalLogger()->SetLogFilePath(WriteFile("big.log", log));
        const TCrashReportPtr report =
            BuildCrashReport(TCrashReportKind::crkException, "Exception", "big", "Main");
        TPackedCrashReport packed(*report);
        GetGlobalLogger()->SetLogFilePath(QString());
        // The zip must stay within the limit. The log keeps only its newest part, starting with
        // the marker line and ending with the last line written.
        QVERIFY(QFileInfo(packed.ZipPath()).size() <= cMaxReportFileBytes);
        const QJsonObject entries = ReadZipWithPython(packed.ZipPath(), "gardol");
        const QString packedLog = entries.value("big.log").toString();
        QVERIFY(packedLog.startsWith("[The older part of the log was left out of the report.]\n"));
        QVERIFY(packedLog.endsWith("the newest line\n"));
    }

    // ---- upload ----

    void uploadIntoReportAccount_data() { AddStackRows("upload"); }
    // Runs once for each HTTP client implementation added by AddStackRows.
    void uploadIntoReportAccount() {
        QFETCH(int, impl);
        UseStack(impl);
        const QString zip = Packed("upload");
        // The journal is cleared after packing, so it holds only the requests of this one send.
        Emu().ClearJournal();
        const TQdvELResponse response = Send({zip});
        QCOMPARE(response.SendResult, cS_OK);
        QCOMPARE(response.SuccessMessage, QStringLiteral("The message was sent successfully."));
        QCOMPARE(JournalRequests(Emu(), "PUT", "/v5/session").size(), 1);
        QCOMPARE(JournalRequests(Emu(), "GET", "/v5/user/bugs.qdv/folder/bugsroot/folder-list").size(), 1);
        const QList<QJsonObject> links = JournalRequests(Emu(), "POST", "/v5/upload/link");
        QCOMPARE(links.size(), 1);
        const QList<QJsonObject> posts = JournalRequests(Emu(), "POST", "/upload/");
        QCOMPARE(posts.size(), 1);
        // A single file goes in batch file 1; the target also names the content flag.
        QVERIFY(posts.first().value("target").toString().contains("&batch_file_id=1&is_porn=false"));
        const QList<QJsonObject> bulk = JournalRequests(Emu(), "PATCH", "/v6/file-list/private");
        QCOMPARE(bulk.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(JournalBody(bulk.first())).object();
        QCOMPARE(body.value("privacy").toString(), QStringLiteral("private_file"));
        QVERIFY(!body.value("folder_slug").toString().isEmpty());
        const QList<QJsonObject> confirms = JournalRequests(Emu(), "PATCH", "/v5/upload-batch/private/");
        QCOMPARE(confirms.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(JournalBody(confirms.first())).object().value("status").toString(),
                 QStringLiteral("confirmed"));
        // The order: sign-in, folder, link, post, bulk update, confirmation.
        QVERIFY(links.first().value("seq").toInt() < posts.first().value("seq").toInt());
        QVERIFY(posts.first().value("seq").toInt() < bulk.first().value("seq").toInt());
        QVERIFY(bulk.first().value("seq").toInt() < confirms.first().value("seq").toInt());
    }

    void secondReportReusesVersionFolder() {
        Send({Packed("first")});
        Emu().ClearJournal();
        QCOMPARE(Send({Packed("second")}).SendResult, cS_OK);
        // The first send may create the version folder; the second must find it in the folder list
        // and create no folder.
        QCOMPARE(JournalRequests(Emu(), "POST", "/v5/user/bugs.qdv/folder").size(), 0);
    }

    void threeFilesInOneBatch() {
        const QStringList files{WriteFile("a.txt", "aaa"), WriteFile("b.txt", "bbb"),
                                WriteFile("c.txt", "ccc")};
        Emu().ClearJournal();
        QCOMPARE(Send(files).SendResult, cS_OK);
        // Three files share one upload link, and their posts are numbered 1 to 3 within the batch.
        QCOMPARE(JournalRequests(Emu(), "POST", "/v5/upload/link").size(), 1);
        const QList<QJsonObject> posts = JournalRequests(Emu(), "POST", "/upload/");
        QCOMPARE(posts.size(), 3);
        for (int n = 0; n < 3; ++n) {
            QVERIFY(posts.at(n).value("target").toString().contains(
                QStringLiteral("&batch_file_id=%1&").arg(n + 1)));
        }
        const QList<QJsonObject> bulk = JournalRequests(Emu(), "PATCH", "/v6/file-list/private");
        // A single bulk update lists all three uploaded files.
        QCOMPARE(QJsonDocument::fromJson(JournalBody(bulk.first())).object().value("slugs").toArray().size(),
                 3);
    }

    void unsuitableFilesSendNothing() {
        const QString empty = WriteFile("empty.txt", QByteArray());
        const QString big = WriteFile("big.bin", QByteArray(12 * 1024 * 1024, 'x'));
        Emu().ClearJournal();
        // An empty file, a 12 MiB file, a blank name and a missing file are all refused. With no
        // file left to send, not even the sign-in request is made.
        const TQdvELResponse response = Send({empty, big, "  ", FDir.filePath("missing.txt")});
        QCOMPARE(response.SendResult, cE_FAIL);
        QCOMPARE(response.ErrorMessage, QStringLiteral("Sorry, sending the message didn't work."));
        QCOMPARE(Emu().Journal().size(), 0);
    }

    void refusedSignInFails() {
        // With a wrong password the sign-in is refused, and the send stops before asking for an
        // upload link.
        UseReportAccount(cReportLogin, "wrong password");
        const TQdvELResponse response = Send({Packed("refused")});
        QCOMPARE(response.SendResult, cE_FAIL);
        QCOMPARE(response.ErrorMessage, QStringLiteral("Sorry, sending the message didn't work."));
        QVERIFY(response.SuccessMessage.isEmpty());
        QCOMPARE(JournalRequests(Emu(), "POST", "/v5/upload/link").size(), 0);
    }

    void refusedBulkUpdateIsRepeatedFourTimes() {
        // The fault makes every bulk update fail. The sender makes four attempts and then gives up
        // without confirming the batch.
        Emu().SetFault("/v6/file-list/private", QJsonObject{{"slugs_422", true}});
        const TQdvELResponse response = Send({Packed("bulk")});
        QCOMPARE(response.SendResult, cE_FAIL);
        QCOMPARE(JournalRequests(Emu(), "PATCH", "/v6/file-list/private").size(), 4);
        QCOMPARE(JournalRequests(Emu(), "PATCH", "/v5/upload-batch/private/").size(), 0);
    }

    // An upload the service refuses: the libcurl stack raises for the
    // status, which ends the sending as unexpected with the client's message;
    // the Qt stack answers with the status, which stops the sending.
    void refusedUpload_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        // Each row names the HTTP client implementation and the result and message that follow
        // from it.
        StackRow(tHTTPClientImplementation::httpIndy, QStringLiteral("raised"))
            << int(cE_UNEXPECTED) << QStringLiteral("HTTP/1.1 500 Internal Server Error");
        StackRow(tHTTPClientImplementation::httpWinOS, QStringLiteral("answered"))
            << int(cE_FAIL) << QStringLiteral("Sorry, sending the message didn't work.");
    }
    void refusedUpload() {
        QFETCH(int, impl);
        QFETCH(int, result);
        QFETCH(QString, message);
        UseStack(impl);
        // Only POSTs to the upload paths fail, so the send fails after the link was obtained but
        // before any bulk update.
        Emu().SetFault("/upload/*", QJsonObject{{"method", "POST"}, {"status", 500}});
        const TQdvELResponse response = Send({Packed("post")});
        QCOMPARE(response.SendResult, result);
        QCOMPARE(response.ErrorMessage, message);
        QCOMPARE(JournalRequests(Emu(), "PATCH", "/v6/file-list/private").size(), 0);
    }

    void withoutEnvironmentNoConnection() {
        SetCrashReportEnvironment(nullptr);
        const TQdvELResponse response = Send({Packed("none")});
        // The environment is restored before the checks, because a failing QCOMPARE returns at
        // once and would otherwise leave it unset for the tests that follow.
        SetCrashReportEnvironment(std::make_shared<TQdvELEnvironmentImpl>());
        QCOMPARE(response.SendResult, cE_CONNECTION_REFUSED);
        QCOMPARE(response.ErrorMessage, QStringLiteral("Connection not established"));
        QCOMPARE(Emu().Journal().size(), 0);
    }

    void answersWithoutObjects() {
        // After shutdown freed the accounts: nothing is made, "nothing there" is answered.
        TAccounts::ReleaseInstance();
        TQdvELEnvironmentImpl env;
        QCOMPARE(env.GetTopAccountID(), QStringLiteral("<unknown>"));
        QCOMPARE(env.GetAccountsCount(), 0);
        QCOMPARE(env.GetDownloadsCount(true), 0);
        QCOMPARE(env.GetUploadsCount(false), 0);
        QVERIFY(TAccounts::AccessInstance(0) == nullptr);
    }
};

// The faults of the child.  They are meant: a build with the undefined-
// behaviour checks must let them reach the processor and raise the signal.
[[gnu::no_sanitize("undefined")]] static void StoreThroughNull(int aNull) {
    // Null, though the compiler cannot know it.
    auto* pointer = reinterpret_cast<volatile int*>(static_cast<quintptr>(aNull));
    *pointer = 1;
}

// Takes the zero as an argument, and the volatile copies keep the compiler from seeing it or
// removing the division, so the fault reaches the processor at run time.
[[gnu::no_sanitize("undefined")]] static void DivideByZero(int aZero) {
    volatile int zero = aZero;
    volatile int numerator = 100;
    volatile int result = numerator / zero;
    (void)result;
}

// The child of the fatal-signal test: fails as told with the reporter installed.
static int RunCrashChild(int argc, char** argv) {
    // Runs the child with its own application object and writes reports only to the folder passed
    // in argv[2], so the parent finds exactly one report there.
    QCoreApplication application(argc, argv);
    TCrashReportOptions options;
    options.OutputPath = QString::fromLocal8Bit(argv[2]);
    SetCrashReportOptions(options);
    InitCrashReporter();
    const QByteArray kind = argv[3];
    if (kind == "segv") {
        // The child is started with exactly four arguments, so argc - 4 is a zero the compiler
        // cannot know about.
        StoreThroughNull(argc - 4); // argc is 4 here
    } else if (kind == "fpe") {
        DivideByZero(argc - 4);
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "terminate") {
        // Nothing catches this throw, so the process ends through std::terminate, and the reporter
        // writes the exception's message.
        throw Exception(QStringLiteral("unhandled in the child"));
    }
    return 0;
}

int main(int argc, char** argv) {
    // Checked before any application object is made, so the child path builds its own
    // QCoreApplication and never runs the tests.
    if (argc >= 4 && QByteArray(argv[1]) == "--crash-child") {
        return RunCrashChild(argc, argv);
    }
    QCoreApplication application(argc, argv);
    TestCrashReport test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CrashReport.moc"
