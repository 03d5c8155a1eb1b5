/*
 * Drives TAccounts' sign-in pass and its avatar worker against a TEmulator service, on each HTTP
 * stack in AllStacks. Seed creates accounts on the service through the emulator's control API, and
 * Store writes a matching accounts.ini and rebuilds the TAccounts singleton. A pass starts with
 * p_Update_Users_Params, and a test waits until UserTokenIdThreadRunning turns false. The store
 * reads time only from FTicks through SetTickClock, so a test moves time by assigning FTicks
 * instead of sleeping. Notifications reach FMessages through the FSubscriber subscription. init
 * resets the emulator, the messages, the ticks and the report buffer, and cleanup waits for any
 * running pass or avatar worker before it releases the singleton.
 */
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uAccounts.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.h"
#include "uIniFile.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uThreadEx.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <future>

// The session pass and the avatar worker against the emulator, on both HTTP
// stacks.  The store's tick counter is the test's own, so the 50-minute
// renewal and the callers' time-outs run at once.
class TestAccountsSession : public QObject {
    Q_OBJECT

    TTestHome FHome;
    // Created in initTestCase and destroyed last in cleanupTestCase, after the workers, logger and
    // settings that may still talk to it.
    std::unique_ptr<TEmulator> FEmulator;
    // Atomic because the store's clock lambda reads it from worker threads while the test thread
    // assigns it. init sets it back to 1000.
    std::atomic<quint32> FTicks{1000};
    // Passed to Subscribe together with the lambda that appends to FMessages.
    QObject FSubscriber;
    QList<int> FMessages; // what the subscriber was told

    TEmulator& Emu() { return *FEmulator; }

    // One minute in tick-counter units (milliseconds), so 49 * cMinute is 2940000.
    static constexpr quint32 cMinute = 60000;

    // Accounts on the service: login, password and, optionally, the picture address.
    void Seed(const QList<QStringList>& accounts) {
        // Every account gets credit 5 on the service; the store later reports it as Credit() 5000.
        QJsonArray list;
        for (const QStringList& a : accounts) {
            QJsonObject account{{"login", a.at(0)}, {"password", a.at(1)}, {"credit", 5}};
            // Only rows with a third entry get an avatar_url, so in avatarDownload alice has a
            // picture address and bob has none.
            if (a.size() > 2) {
                account.insert(QStringLiteral("avatar_url"), a.at(2));
            }
            list.append(account);
        }
        // The whole list goes out in one seed call.
        Emu().Control("POST", QStringLiteral("seed"), QJsonObject{{"accounts", list}});
    }

    // The store as "accounts.ini" holds these logins and passwords.
    TAccounts* Store(const QList<QStringList>& accounts) {
        // Releasing first makes GetAccounts below build a new store, which reads the file written
        // here rather than keeping an earlier test's accounts.
        TAccounts::ReleaseInstance();
        TMemIniFile ini(GetSettings()->Folders()->UserAppDataFile("accounts.ini"));
        // Clear drops every section from an earlier test before the sections account(0),
        // account(1), … are written in list order.
        ini.Clear();
        for (int i = 0; i < accounts.size(); ++i) {
            const QString section = QStringLiteral("account(%1)").arg(i);
            ini.WriteString(section, "username", accounts[i].at(0));
            // The password is stored through TAccounts' own EncodePassword with the default key,
            // so the store can read it back as the plain password.
            ini.WriteString(
                section, "password",
                TAccounts::EncodePassword(accounts[i].at(1), QLatin1String(cAccountPasswordKeyDefault)));
        }
        // The file must be on disk before GetAccounts builds the store that reads it.
        ini.UpdateFile(true);
        TAccounts* store = GetAccounts();
        // The clock is installed before any pass starts, so every tick stamp the store takes, such
        // as fvUserTokenIdsTicks, comes from FTicks.
        store->SetTickClock([this] { return FTicks.load(); });
        store->Subscribe(&FSubscriber, [this](int message) { FMessages.append(message); });
        return store;
    }

    static void WaitForPass(TAccounts* accounts) {
        // QTRY keeps processing events while it polls, for up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!accounts->UserTokenIdThreadRunning(), 20000);
    }

    // Signed in, and the subscriber told so: a test that clears the
    // messages afterwards gets none of this pass's.
    TAccounts* SignedIn(const QList<QStringList>& accounts) {
        // The service accounts exist before the store signs in with them.
        Seed(accounts);
        TAccounts* store = Store(accounts);
        store->p_Update_Users_Params(true);
        WaitForPass(store);
        // Waiting for cMsgAccountsChanged, and not only for the pass's end, lets a caller that
        // clears FMessages next see none of this pass's notifications.
        WaitForMessage(cMsgAccountsChanged);
        return store;
    }

    // The message arrives while QTRY processes events, so this wait is what lets queued
    // notifications reach FMessages.
    void WaitForMessage(int message) { QTRY_VERIFY_WITH_TIMEOUT(FMessages.contains(message), 20000); }

    int Requests(const char* method, const QString& path) {
        int count = 0;
        // Counts the emulator journal entries for path whose method matches; for example, three
        // accounts signing in give three PUT /v5/session entries.
        for (const QJsonValue& entry : JournalOf(Emu(), path)) {
            count += entry.toObject().value("method").toString() == QLatin1String(method) ? 1 : 0;
        }
        return count;
    }

private slots:
    void initTestCase() {
        FEmulator = std::make_unique<TEmulator>();
        // Points the program's service addresses at the emulator before any settings or store
        // exist.
        UseEmulator(*FEmulator);
        TSettings::Instance();
        // Turns on the transfer-error reporting whose report lines the tests read back through
        // ReportLogLines.
        GetSettings()->SetLogTransferErrors(true);
        // The service's clock is not measured here: no wait for it.
        GetSettings()->APISManager()->SetClock({[](int) {}, {}, {}});
        TQDVGlobalLogger* log = GetGlobalLogger();
        log->SetActive(true);
        // The debug log goes to debug.log in the test home, which DebugLogFrom and
        // secretsStayOutOfTheDebugLog read back.
        log->SetLogFilePath(FHome.Path() + QStringLiteral("/debug.log"));
    }

    void init() {
        // Resetting the emulator drops its accounts, sessions, faults and journal, so each test
        // seeds what it needs.
        Emu().Control("POST", QStringLiteral("reset"));
        FMessages.clear();
        FTicks = 1000;
        TJXVThreadSafeStringList* buffer = ReportLogBuffer();
        // The report buffer is shared with workers, so it is cleared under its write guard; each
        // test's report lines then start from none.
        TJXVWriteGuard guard(buffer);
        buffer->Lines(0).Clear();
    }

    void cleanup() {
        // Only an existing store is waited for; a test that failed mid-pass would otherwise leave
        // a worker touching the released singleton.
        if (TAccounts* accounts = TAccounts::AccessInstance(0)) {
            WaitForPass(accounts);
            QTRY_VERIFY_WITH_TIMEOUT(!accounts->AvatarThreadRunning(), 20000);
        }
        TAccounts::ReleaseInstance();
    }

    void cleanupTestCase() {
        // Registered workers are stopped and joined before the logger and settings they use are
        // released.
        TWorkerRegistry::StopAndJoinAll();
        TQDVGlobalLogger::ReleaseInstance();
        TSettings::ReleaseInstance();
        FEmulator.reset();
    }

    void noAccountsStartNothing() {
        // An empty store: no pass and no avatar worker start, and no message is posted.
        TAccounts* accounts = Store({});
        accounts->p_Update_Users_Params(true);
        accounts->p_DownloadAvatarImgs();
        QVERIFY(!accounts->UserTokenIdThreadRunning());
        QVERIFY(!accounts->AvatarThreadRunning());
        // Delivering posted events first makes the empty FMessages mean that nothing was posted,
        // not merely that nothing was delivered yet.
        QCoreApplication::sendPostedEvents();
        QVERIFY(FMessages.isEmpty());
        // The user-info counter stays 0 because no pass ran.
        QCOMPARE(accounts->fvGetUserInfoCounter(), 0);
        // Nobody waits for a pass that will never come.
        QVERIFY(accounts->WaitForUserTokenIdThreadDone(10));
    }

    // Three accounts at once, one with a wrong password.
    void severalAccountsSignInAtOnce_data() { AddStackRows("stack"); }
    void severalAccountsSignInAtOnce() {
        QFETCH(int, impl);
        UseStack(impl);
        Seed({{"alice", "a"}, {"bob", "b"}, {"carol", "c"}});
        // The store holds a wrong password for bob while the service expects b.
        TAccounts* accounts = Store({{"alice", "a"}, {"bob", "wrong"}, {"carol", "c"}});
        QSignalSpy done(accounts->Notifier(), &TAccountsNotifier::UserTokenIdsDone);
        QSignalSpy analytics(accounts->Notifier(), &TAccountsNotifier::AnalyticsApplicationEvent);

        accounts->p_Update_Users_Params(true);
        // The pass runs on its own thread, so it is still running right after the call returns.
        QVERIFY(accounts->UserTokenIdThreadRunning());
        accounts->p_Update_Users_Params(true); // dropped while one runs
        WaitForPass(accounts);
        QTRY_COMPARE(FMessages, QList<int>{cMsgAccountsChanged});
        QTRY_COMPARE(done.count(), 1);

        // Three PUTs even though the pass was asked for twice: the second request added none.
        QCOMPARE(Requests("PUT", "/v5/session"), 3);
        QVERIFY(accounts->p_GetUser_IsValid("alice"));
        QVERIFY(!accounts->p_GetUser_IsValid("bob"));
        QVERIFY(accounts->p_GetUser_IsValid("carol"));
        QVERIFY(accounts->p_GetUser_Token_ID("alice") != accounts->p_GetUser_Token_ID("carol"));
        // The service credit of 5 comes out as 5000 on the store; on the first pass there is no
        // earlier value, so CreditBefore is -1.
        QCOMPARE(accounts->p_GetUserParams("alice", 0)->Credit(), 5000);
        QCOMPARE(accounts->p_GetUserParams("alice", 0)->CreditBefore(), -1);
        QVERIFY(!accounts->p_GetUser_RootFolderSlug("carol").isEmpty());
        QVERIFY(accounts->p_GetUser_ID("carol") > 0);
        QCOMPARE(accounts->fvGetUserInfoCounter(), 1);
        // The pass is stamped with the test's clock, here 1000.
        QCOMPARE(accounts->fvUserTokenIdsTicks(), FTicks.load());

        const QStringList report = ReportLogLines();
        // One report block for the one failed sign-in, naming bob and carrying one
        // GET_USER_TOKEN_ID_ERROR line.
        QCOMPARE(report.count(QStringLiteral("[APIS]")), 1);
        QVERIFY(report.contains(QStringLiteral("LOGIN=bob")));
        QCOMPARE(report.filter(QRegularExpression("^GET_USER_TOKEN_ID_ERROR=.+")).size(), 1);

        QCOMPARE(analytics.count(), 1);
        QCOMPARE(analytics.at(0).at(0).toString(), QStringLiteral("Measuring Login Count"));
        // The login-count event carries 2, the number of accounts that signed in.
        QCOMPARE(analytics.at(0).at(1).toLongLong(), 2);

        // The next pass re-reads; the login count went out once in the run.
        accounts->p_Update_Users_Params(false);
        WaitForPass(accounts);
        // The re-read posts a second cMsgAccountsChanged and raises the user-info counter to 2.
        QTRY_COMPARE(FMessages.size(), 2);
        QCOMPARE(analytics.count(), 1);
        QCOMPARE(accounts->fvGetUserInfoCounter(), 2);
    }

    // One account signs in on the pass's own thread; several at once, one
    // sub-worker each.  The service holds every answer back meanwhile.
    void subWorkersRunInParallel_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("accounts");
        // For two accounts: the pass itself plus one sub-worker for each account, 1 + 2 = 3.
        QTest::addColumn<int>("workers"); // live while the answers are held back
        for (tHTTPClientImplementation impl : AllStacks) {
            StackRow(impl, "one account") << 1 << 1;
            StackRow(impl, "two accounts") << 2 << 3;
        }
    }
    void subWorkersRunInParallel() {
        QFETCH(int, impl);
        QFETCH(int, accounts);
        QFETCH(int, workers);
        UseStack(impl);
        // mid(0, accounts) keeps the first one or both of alice and bob.
        const QList<QStringList> list = QList<QStringList>{{"alice", "a"}, {"bob", "b"}}.mid(0, accounts);
        Seed(list);
        TAccounts* store = Store(list);
        // Waits for workers from earlier tests to end, so the count below holds only this pass's.
        QTRY_COMPARE(TWorkerRegistry::LiveCount(), 0);
        // Every session answer is held for 20 seconds, which keeps each sub-worker alive until
        // ClearFaults.
        Emu().SetFault("/v5/session", {{"stall_after", 0}, {"stall_ms", 20000}});
        store->p_Update_Users_Params(true);
        // All sign-ins have reached the service before the live workers are counted.
        QTRY_COMPARE_WITH_TIMEOUT(Requests("PUT", "/v5/session"), accounts, 20000);
        QCOMPARE(TWorkerRegistry::LiveCount(), workers);
        QVERIFY(store->UserTokenIdThreadRunning());
        Emu().ClearFaults();
        WaitForPass(store);
        // Once the answers are released, every worker ends.
        QTRY_COMPARE(TWorkerRegistry::LiveCount(), 0);
    }

    // A re-read keeps the token; the idle check signs in anew once the last
    // pass is 50 minutes old or the tick counter wrapped.
    void renewal_data() {
        QTest::addColumn<int>("impl");
        // A delay in milliseconds after the last pass's stamp, or -1 for a counter that went
        // backwards.
        QTest::addColumn<qint64>("later");
        QTest::addColumn<bool>("renewed");
        for (tHTTPClientImplementation impl : AllStacks) {
            StackRow(impl, "after 49 minutes") << qint64(49 * cMinute) << false;
            StackRow(impl, "after 51 minutes") << qint64(51 * cMinute) << true;
            StackRow(impl, "tick counter wrapped") << qint64(-1) << true;
        }
    }
    void renewal() {
        QFETCH(int, impl);
        QFETCH(qint64, later);
        QFETCH(bool, renewed);
        UseStack(impl);
        TAccounts* accounts = SignedIn({{"alice", "a"}});
        const QString token = accounts->p_GetUser_Token_ID("alice");
        QVERIFY(!token.isEmpty());

        Emu().ClearJournal();
        QSignalSpy checking(accounts->Notifier(), &TAccountsNotifier::CheckingAccounts);
        // The idle re-read signals CheckingAccounts once, with translated text 136 and "...", and
        // reads /v5/me using the existing token instead of signing in.
        accounts->p_GetCreditAndUserIdOfAll();
        QCOMPARE(checking.count(), 1);
        QCOMPARE(checking.at(0).at(0).toString(), GetLanguageManager()->GetTranslatedText(136) + "...");
        WaitForPass(accounts);
        const QJsonArray reads = JournalOf(Emu(), "/v5/me");
        QCOMPARE(reads.size(), 1);
        QCOMPARE(JournalHeader(reads.at(0), "x-user-token"), token);
        QCOMPARE(Requests("PUT", "/v5/session"), 0);
        QCOMPARE(accounts->p_GetUser_Token_ID("alice"), token);
        // The credit from the sign-in pass, 5000, is now the previous value.
        QCOMPARE(accounts->p_GetUserParams("alice", 0)->CreditBefore(), 5000);

        // With the stamp at 1000: 1000 + 2940000 = 2941000 for 49 minutes, 1000 + 3060000 =
        // 3061000 for 51 minutes; the wrap row sets 5, below the stamp.
        FTicks = later < 0 ? 5u : static_cast<quint32>(accounts->fvUserTokenIdsTicks() + later);
        accounts->p_CheckRefreshUserParams();
        // The check starts its pass before it returns, so the thread flag shows the decision right
        // away.
        QCOMPARE(accounts->UserTokenIdThreadRunning(), renewed);
        WaitForPass(accounts);
        QCOMPARE(Requests("PUT", "/v5/session"), renewed ? 1 : 0);
        QCOMPARE(accounts->p_GetUser_Token_ID("alice") != token, renewed);
    }

    // The service forgot the session: the re-read fails, is reported and
    // leaves the account as it was; signing in anew gives a new token.
    void expiredToken_data() { AddStackRows("stack"); }
    void expiredToken() {
        QFETCH(int, impl);
        UseStack(impl);
        TAccounts* accounts = SignedIn({{"alice", "a"}});
        const QString token = accounts->p_GetUser_Token_ID("alice");
        // The service drops every session, so alice's stored token no longer works there.
        Emu().Control("DELETE", QStringLiteral("apis/sessions"));

        // A re-read only: it fails, is reported under LOGIN=alice with GET_USER_INFO_ERROR, and
        // keeps the account valid with its old token.
        accounts->p_Update_Users_Params(false);
        WaitForPass(accounts);
        QVERIFY(accounts->p_GetUser_IsValid("alice"));
        QCOMPARE(accounts->p_GetUser_Token_ID("alice"), token);
        const QStringList report = ReportLogLines();
        QVERIFY(report.contains(QStringLiteral("LOGIN=alice")));
        QCOMPARE(report.filter(QRegularExpression("^GET_USER_INFO_ERROR=.+")).size(), 1);

        // A full sign-in with the password gets a different token.
        accounts->p_Update_Users_Params(true);
        WaitForPass(accounts);
        const QString renewed = accounts->p_GetUser_Token_ID("alice");
        QVERIFY(!renewed.isEmpty() && renewed != token);
    }

    // A renewal that fails keeps every account usable with its session.
    void failedRenewalKeepsTheSessions_data() { AddStackRows("stack"); }
    void failedRenewalKeepsTheSessions() {
        QFETCH(int, impl);
        UseStack(impl);
        TAccounts* accounts = SignedIn({{"alice", "a"}, {"bob", "b"}});
        const QString alice = accounts->p_GetUser_Token_ID("alice");
        const QString bob = accounts->p_GetUser_Token_ID("bob");
        // Every session request is hung up on, so both accounts' renewals fail.
        Emu().SetFault("/v5/session", {{"hangup", true}});

        accounts->p_Update_Users_Params(true);
        WaitForPass(accounts);
        QCOMPARE(accounts->p_GetUser_Token_ID("alice"), alice);
        QCOMPARE(accounts->p_GetUser_Token_ID("bob"), bob);
        // Both accounts still count after the failed pass.
        QCOMPARE(accounts->p_Count(true), 2);
        const QStringList report = ReportLogLines();
        // One GET_USER_TOKEN_ID_ERROR line for each account that failed.
        QCOMPARE(report.filter(QRegularExpression("^GET_USER_TOKEN_ID_ERROR=.+")).size(), 2);
        QVERIFY(report.contains(QStringLiteral("LOGIN=alice")) &&
                report.contains(QStringLiteral("LOGIN=bob")));
    }

    // A lookup made while the first pass runs waits for it, on the main
    // thread (which keeps its events going) as on any other.
    void callerWaitsForTheToken_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("mainThread");
        for (tHTTPClientImplementation impl : AllStacks) {
            StackRow(impl, "main thread") << true;
            StackRow(impl, "other thread") << false;
        }
    }
    void callerWaitsForTheToken() {
        QFETCH(int, impl);
        QFETCH(bool, mainThread);
        UseStack(impl);
        Seed({{"alice", "a"}});
        TAccounts* accounts = Store({{"alice", "a"}});
        // A 400 ms delay on the sign-in keeps the pass running when the lookup below starts.
        Emu().SetFault("/v5/session", {{"delay_ms", 400}});
        accounts->p_Update_Users_Params(true);
        QString token;
        if (mainThread) {
            token = accounts->p_GetUser_Token_ID("alice");
            // The blocking lookup on the main thread still let the pass's completion run, so the
            // thread flag is already false.
            QVERIFY(!accounts->UserTokenIdThreadRunning()); // its completion ran meanwhile
        } else {
            auto lookup =
                std::async(std::launch::async, [&] { return accounts->p_GetUser_Token_ID("alice"); });
            // The main thread polls the future inside QTRY, which processes events meanwhile,
            // instead of blocking in get().
            QTRY_VERIFY_WITH_TIMEOUT(lookup.wait_for(std::chrono::seconds(0)) == std::future_status::ready,
                                     20000);
            token = lookup.get();
        }
        QVERIFY(!token.isEmpty());
        // The token the lookup returned is the one stored in alice's parameters.
        QCOMPARE(token, accounts->p_GetUserParams("alice", 0)->user_token_id());
    }

    // Ten seconds of a pass that does not end: the lookup gives none.
    void callerGivesUpAfterItsTimeOut_data() { AddStackRows("stack"); }
    void callerGivesUpAfterItsTimeOut() {
        QFETCH(int, impl);
        UseStack(impl);
        Seed({{"alice", "a"}});
        TAccounts* accounts = Store({{"alice", "a"}});
        // The sign-in answer is held for 20 seconds, longer than the lookup's 10 seconds.
        Emu().SetFault("/v5/session", {{"stall_after", 0}, {"stall_ms", 20000}});
        accounts->p_Update_Users_Params(true);
        // The counter reaching 1 shows the pass has begun before the lookup starts.
        QTRY_COMPARE(accounts->fvGetUserInfoCounter(), 1);
        const quint32 start = FTicks;
        // The 10 passed here is the wait measured by the store's tick clock.
        auto lookup = std::async(std::launch::async, [&] { return accounts->p_GetUserParams("alice", 10); });
        QTRY_VERIFY_WITH_TIMEOUT(
            (FTicks += 1000, lookup.wait_for(std::chrono::seconds(0)) == std::future_status::ready), 20000);
        // The lookup returned only after at least 10000 ticks.
        QVERIFY(FTicks - start >= 10000);
        QVERIFY(lookup.get() == nullptr);
        // The lookup gave up while the pass it waited for kept running.
        QVERIFY(accounts->UserTokenIdThreadRunning());
        Emu().ClearFaults(); // lets the stalled answer end
    }

    static QByteArray Fixture(const QString& name) {
        QFile file(QStringLiteral(KAVRIN_SOURCE_DIR "/tests/service/fixtures/") + name);
        // An empty array when the fixture cannot be opened.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The debug log from a position on; the end of the log now without one.
    static QByteArray DebugLogFrom(qint64 from) {
        // Flushing first puts buffered lines into the file before it is read from the offset.
        GetGlobalLogger()->Flush();
        QFile log(GetGlobalLogger()->LogFilePath());
        // Empty when the log cannot be opened or the offset cannot be reached.
        return log.open(QIODevice::ReadOnly) && log.seek(from) ? log.readAll() : QByteArray();
    }
    static qint64 DebugLogEnd() {
        GetGlobalLogger()->Flush();
        // The file size after a flush serves as the offset from which DebugLogFrom reads only
        // later lines.
        return QFileInfo(GetGlobalLogger()->LogFilePath()).size();
    }

    // What the picture address answers, and what the picture file holds
    // afterwards (none: no file).  A refused answer is logged with why.
    void avatarDownload_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QByteArray>("answer"); // "404" for a missing file, "size:N" for N generated bytes
        // Whether a file holding "old" exists before the download.
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<QByteArray>("result"); // empty: no file
        QTest::addColumn<QString>("logged");
        const QByteArray jpeg = Fixture(QStringLiteral("avatar.jpg"));
        const QByteArray png = Fixture(QStringLiteral("avatar.png"));
        const QByteArray old("old");
        for (tHTTPClientImplementation impl : AllStacks) {
            StackRow(impl, "JPEG picture") << jpeg << true << jpeg << "";
            StackRow(impl, "PNG picture") << png << false << png << "";
            // A 404 leaves an existing file as it was.
            StackRow(impl, "404 keeps the old file") << QByteArray("404") << true << old << "";
            StackRow(impl, "empty answer keeps the old file") << QByteArray() << true << old << "";
            StackRow(impl, "not a picture")
                << QByteArray("<html>Not found</html>") << false << QByteArray() << "refused: not a picture";
            StackRow(impl, "not a picture keeps the old file")
                << QByteArray("{\"error\":1}") << true << old << "refused: not a picture";
            StackRow(impl, "256 MiB answer")
                << QByteArray("size:268435456") << false << QByteArray() << "refused: larger than";
        }
    }
    void avatarDownload() {
        QFETCH(int, impl);
        QFETCH(QByteArray, answer);
        QFETCH(bool, oldFile);
        QFETCH(QByteArray, result);
        QFETCH(QString, logged);
        UseStack(impl);
        QString url;
        if (answer == "404") {
            // Nothing is stored under this address, so the emulator answers 404.
            url = Emu().BaseUrl() + "/download/none/face.jpg";
        } else if (answer.startsWith("size:")) {
            // mid(5) skips "size:", leaving the byte count for the emulator's files control.
            const QJsonObject spec{{"name", "face.jpg"}, {"size", answer.mid(5).toLongLong()}};
            url = Emu()
                      .Control("POST", QStringLiteral("files"), spec)
                      .toObject()
                      .value("download_url")
                      .toString();
        } else {
            // The answer bytes, including an empty answer, are stored as a file on the emulator.
            url = Emu().AddFile("face.jpg", answer);
        }
        const QString file = TAccounts::AvatarFilePath("alice");
        // Removing first makes the file's existence afterwards depend only on oldFile and the
        // download.
        QFile::remove(file);
        if (oldFile) {
            QFile old(file);
            // Three bytes "old", which the result column expects whenever the download is refused
            // or fails.
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        }

        // Only alice has a picture address; bob's account checks that an account without one gets
        // no file.
        TAccounts* accounts = SignedIn({{"alice", "a", url}, {"bob", "b"}});
        // Clearing the sign-in's messages leaves only the avatar worker's notification to compare.
        FMessages.clear();
        // Later log checks read only what this download wrote.
        const qint64 logFrom = DebugLogEnd();
        accounts->p_DownloadAvatarImgs();
        QVERIFY(accounts->AvatarThreadRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!accounts->AvatarThreadRunning(), 20000);
        // Exactly one cMsgAvatarsSaved, whatever the download's result.
        QTRY_COMPARE(FMessages, QList<int>{cMsgAvatarsSaved});

        QFile saved(file);
        QCOMPARE(saved.exists(), !result.isEmpty());
        if (!result.isEmpty()) {
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), result);
        }
        QVERIFY(!QFile::exists(TAccounts::AvatarFilePath("bob")));
        const QString log = QString::fromUtf8(DebugLogFrom(logFrom));
        QCOMPARE(log.contains(QStringLiteral("Account picture \"%1\" %2").arg(url, logged)),
                 !logged.isEmpty());
        // The word "refused" appears in the log only in the refused rows.
        QCOMPARE(log.contains(QStringLiteral("refused")), !logged.isEmpty());
        // A plain request: no signature, no user token.
        const QJsonArray fetches = JournalOf(Emu(), QUrl(url).path());
        // One fetch of the picture address.
        QCOMPARE(fetches.size(), 1);
        QCOMPARE(JournalHeader(fetches.at(0), "x-auth-token"), QString());
        QCOMPARE(JournalHeader(fetches.at(0), "x-user-token"), QString());
        if (answer.startsWith("size:")) {
            // Reading stopped near the cap: the rest never left the service.
            const auto sent = [&] {
                return JournalOf(Emu(), QUrl(url).path()).at(0).toObject().value("body_sent").toDouble(-1);
            };
            // body_sent appears in the journal once the service stopped sending, which can come
            // after the worker ends.
            QTRY_VERIFY_WITH_TIMEOUT(sent() >= 0, 20000);
            // Fewer than 64 MiB of the 256 MiB went out.
            QVERIFY2(sent() < 64 * 1024 * 1024, qPrintable(QString::number(sent())));
        }
    }

    // More than a hundred accounts: the first hundred sign in, in one pass.
    void atMostAHundredSubWorkers() {
        // Runs on the httpIndy stack only.
        UseStack(static_cast<int>(tHTTPClientImplementation::httpIndy));
        QList<QStringList> accounts;
        for (int i = 0; i < 150; ++i) {
            // Zero-padded names user000 to user149, so user099 is the hundredth account and
            // user100 the first beyond the hundred.
            accounts.append({QStringLiteral("user%1").arg(i, 3, 10, QLatin1Char('0')), "pw"});
        }
        TAccounts* store = SignedIn(accounts);
        QCOMPARE(Requests("PUT", "/v5/session"), 100);
        QCOMPARE(store->p_Count(true), 100);
        QVERIFY(store->p_GetUser_IsValid("user099"));
        // Accounts past the first hundred stay unsigned.
        QVERIFY(!store->p_GetUser_IsValid("user100"));
        QTRY_COMPARE(FMessages, QList<int>{cMsgAccountsChanged});
    }

    // Neither the password nor the session token reaches the debug log.
    void secretsStayOutOfTheDebugLog_data() { AddStackRows("stack"); }
    void secretsStayOutOfTheDebugLog() {
        QFETCH(int, impl);
        UseStack(impl);
        // A distinctive password, so its absence from the log can be checked by plain search.
        const QString password = QStringLiteral("S3cret-Pa55");
        TAccounts* accounts = SignedIn({{"alice", password}});
        // A re-read after the sign-in also sends the token in a request, so both the password and
        // the token had a chance to be logged.
        accounts->p_Update_Users_Params(false);
        WaitForPass(accounts);
        const QString token = accounts->p_GetUser_Token_ID("alice");
        QVERIFY(!token.isEmpty());
        GetGlobalLogger()->Flush();
        QFile log(GetGlobalLogger()->LogFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // The log does hold the session traffic, so the two checks below are not passing on an
        // empty log.
        QVERIFY(text.contains("/v5/session"));
        QVERIFY(!text.contains(password.toUtf8()));
        QVERIFY(!text.contains(token.toUtf8()));
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestAccountsSession)
#include "tst_AccountsSession.moc"
