/*
 * Exercises the accounts store on its own: reading and writing "accounts.ini", password encoding,
 * the account list operations, the per-user folder history, session values and avatar paths. Each
 * test reaches the store through Reload(), which drops the singleton so that the next
 * GetAccounts() reads the file again. Tests that add accounts must call WaitForPasses() before
 * they save or compare, because each add starts a sign-in pass and an avatar pass. cleanup() then
 * removes the file and any kept copies, so every test starts from no file.
 */
#include "TestSupport.h"
#include "uAccounts.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.Crypto.h"
#include "uThreadEx.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <limits>

// The accounts store without the service: "accounts.ini", the list
// operations and the folder history.  Sign-ins that adding an account starts
// go to a closed port and fail at once.
class TestAccounts : public QObject {
    Q_OBJECT

    TTestHome FHome;

    // The path of the store's file in the user's application data folder, the same place where the
    // store reads and writes it.
    static QString AccountsFile() { return GetSettings()->Folders()->UserAppDataFile("accounts.ini"); }
    // The default password key as a QString, used to build and check encoded passwords the way the
    // store does.
    static QString Key() { return QString::fromLatin1(cAccountPasswordKeyDefault); }

    // Replaces "accounts.ini" with this text (as the user or an older version left it).
    static void WriteFile(const QString& text) {
        // Goes through TMemIniFile so the text is written the same way the program writes its own
        // ini files; tests that need exact bytes write with QFile instead.
        TMemIniFile ini(AccountsFile());
        ini.SetText(text);
        ini.UpdateFile(true);
    }

    // The copies of a file that was not read whole, beside it.
    static QStringList KeptCopies() {
        const QFileInfo file(AccountsFile());
        QStringList copies;
        // Matches names such as "accounts.ini.bad-…" in the same folder; only files are listed.
        for (const QFileInfo& copy : file.dir().entryInfoList({file.fileName() + ".bad-*"}, QDir::Files)) {
            copies.append(copy.absoluteFilePath());
        }
        return copies;
    }

    static QByteArray Bytes(const QString& path) {
        QFile file(path);
        // Returns an empty array when the file cannot be opened, so a missing copy fails the byte
        // comparison instead of throwing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static TAccounts* Reload() {
        // Releasing the singleton first makes the next GetAccounts() build a fresh store from
        // whatever is on disk.
        TAccounts::ReleaseInstance();
        return GetAccounts();
    }

    static QStringList Logins() {
        TStringList list;
        // false asks for every account and not only those with a valid session, so the result
        // holds the logins exactly as loaded.
        GetAccounts()->p_FillListOfUsers(list, false);
        return list.ToStringList();
    }

    static void WaitForPasses() {
        // QTRY_VERIFY polls while processing events, up to its default timeout, so each pass can
        // finish against the closed port.
        QTRY_VERIFY(!GetAccounts()->UserTokenIdThreadRunning());
        QTRY_VERIFY(!GetAccounts()->AvatarThreadRunning());
    }

private slots:
    void initTestCase() {
        // Set before settings are created, so every sign-in started by the tests goes to this
        // address.
        qputenv("KAVRIN_SERVICE_HOST", "127.0.0.1:1");
        // Creates the settings singleton before any test reaches folders, language or program
        // parameters.
        TSettings::Instance();
        // No wait for a measurement of the service's clock that nobody runs here.
        GetSettings()->APISManager()->SetClock({[](int) {}, {}, {}});
    }

    void cleanup() {
        // AccessInstance(0) only looks for an existing store; waiting happens only when a test
        // created one, so no pass is still running when the store is released.
        if (TAccounts::AccessInstance(0)) {
            WaitForPasses();
        }
        TAccounts::ReleaseInstance();
        // Removes the file and every kept copy, so each test starts with no accounts and no
        // ".bad-" files.
        QFile::remove(AccountsFile());
        for (const QString& copy : KeptCopies()) {
            QFile::remove(copy);
        }
    }

    void cleanupTestCase() {
        // Worker threads are stopped and joined before the settings they may use are released.
        TWorkerRegistry::StopAndJoinAll();
        TSettings::ReleaseInstance();
    }

    void loading_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("logins");
        const QString a0 = "[account(0)]\nusername=alice\n";
        const QString a1 = "[account(1)]\nusername=bob\n";
        const QString a2 = "[account(2)]\nusername=carol\n";
        QTest::newRow("no file") << QString() << QStringList();
        // Without account(0) nothing loads: reading stops at the first missing index, even though
        // account(1) and account(2) exist.
        QTest::newRow("no account(0)") << a1 + a2 << QStringList();
        // Reading stops at the gap: account(2) is not reached once account(1) is missing.
        QTest::newRow("account(1) missing") << a0 + a2 << QStringList{"alice"};
        // Sections are looked up by index, not by their position in the file, so a2+a0+a1 still
        // gives alice, bob, carol.
        QTest::newRow("sections in any order") << a2 + a0 + a1 << QStringList{"alice", "bob", "carol"};
        // A section that exists but has an empty username is skipped, and reading goes on to
        // account(2).
        QTest::newRow("empty login passed over")
            << a0 + "[account(1)]\nusername=\npassword=x\n" + a2 << QStringList{"alice", "carol"};
    }
    void loading() {
        QFETCH(QString, text);
        QFETCH(QStringList, logins);
        // The "no file" row leaves the file absent, since cleanup() has removed it.
        if (!text.isEmpty()) {
            WriteFile(text);
        }
        Reload();
        QCOMPARE(Logins(), logins);
    }

    // A file that was not read whole is copied aside before a save replaces
    // it, the user is told, and the store goes on with what could be read.
    void fileNotReadWholeIsKeptAside_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("logins");
        QTest::addColumn<bool>("kept");
        const QByteArray alice =
            "[account(0)]\r\nusername=alice\r\npassword=" + EncryptText("pw", Key()).toLatin1() + "\r\n";
        // Credit and a history without gaps count as read whole, so no copy is made.
        QTest::newRow("read whole") << alice + "credit=5000\r\nfolderhist0=/a\r\n"
                                    << QStringList{"alice"} << false;
        // A password that does not decode still loads the account, but the file counts as not read
        // whole.
        QTest::newRow("password that does not decipher")
            << QByteArray("[account(0)]\nusername=alice\npassword=!!not base64!!\n") << QStringList{"alice"}
            << true;
        // carol lies beyond the gap at account(1), is not loaded, and the file counts as not read
        // whole.
        QTest::newRow("account after a gap") << alice + "[account(2)]\nusername=carol\n"
                                             << QStringList{"alice"} << true;
        QTest::newRow("section without a login")
            << alice + "[account(1)]\nusername=\npassword=x\n[account(2)]\nusername=carol\n"
            << QStringList{"alice", "carol"} << true;
        // folderhist2 sits beyond the gap at index 1, so the history stops at "/a" and the file is
        // kept aside.
        QTest::newRow("history after a gap") << alice + "folderhist0=/a\nfolderhist2=/c\n"
                                             << QStringList{"alice"} << true;
        // Any section that is not an account section marks the file as not read whole.
        QTest::newRow("section of another kind") << alice + "[options]\nx=1\n"
                                                 << QStringList{"alice"} << true;
        // Byte 0xF6 is not valid UTF-8; the expected login holds 0xDCF6 in its place, and kept is
        // false, so such bytes still count as read whole.
        QTest::newRow("bytes that are not UTF-8")
            << alice + "[account(1)]\nusername=b\xF6"
                       "b\n"
            << QStringList{"alice", QStringLiteral("b") + QChar(0xDCF6) + QStringLiteral("b")} << false;
    }
    void fileNotReadWholeIsKeptAside() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, logins);
        QFETCH(bool, kept);
        QFile file(AccountsFile());
        // Raw bytes are written with QFile so that line endings and bytes that are not UTF-8 reach
        // the store exactly as given.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();

        TAccounts* accounts = Reload();
        // The spy is attached to the fresh store's notifier, since the message belongs to the
        // instance that read the file.
        QSignalSpy shown(accounts->Notifier(), &TAccountsNotifier::ShowMessage);
        QCOMPARE(Logins(), logins);
        // The copy is made only when this save replaces the file; loading alone makes none.
        accounts->p_SaveToINI();
        const QStringList copies = KeptCopies();
        QCOMPARE(copies.size(), kept ? 1 : 0);
        if (!kept) {
            // Delivers any queued notification before asserting that none was shown.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(shown.count(), 0);
            return;
        }
        // The copy holds the file's bytes unchanged, not a rewrite.
        QCOMPARE(Bytes(copies.first()), bytes);
        // The message may arrive through the event loop, so the count is polled.
        QTRY_COMPARE(shown.count(), 1);
        // The message is the translated "accountsfilekept" text with the copy's path in native
        // separators filled in.
        QCOMPARE(shown.at(0).at(0).toString(),
                 FormatLogPattern(GetLanguageManager()->GetTranslatedText2("accountsfilekept"),
                                  {QDir::toNativeSeparators(copies.first())}));
        // The saved file is read whole: no further copy, the same accounts.
        Reload()->p_SaveToINI();
        QCOMPARE(KeptCopies(), copies);
        QCOMPARE(Bytes(copies.first()), bytes);
        QCOMPARE(Logins(), logins);
    }

    // Values written the way the original program wrote them still load.
    void loadsStoredPasswordsAndHistory() {
        // Index 2 is missing, so folderhist3 must not load; the credit value in the file must not
        // become CreditBefore either.
        WriteFile(QStringLiteral("[account(0)]\nusername=alice\npassword=%1\ncredit=5000\n"
                                 "folderhist0=/a\nfolderhist1=/a/b\nfolderhist3=/c\n"
                                 "[account(1)]\nusername=bob\npassword=!!not base64!!\n")
                      .arg(EncryptText(QStringLiteral("heslo žluťoučké"), Key())));
        TAccounts* accounts = Reload();
        // The lookup ignores ASCII case: "ALICE" finds alice, and the UTF-8 password comes back
        // decoded.
        QCOMPARE(accounts->p_GetUserPassword("ALICE"), QStringLiteral("heslo žluťoučké"));
        QCOMPARE(accounts->p_GetUserParams("alice", 0)->HistorySelectedServerFolders(),
                 (QStringList{"/a", "/a/b"}));
        // A password that does not decode yields an empty string instead of an error.
        QCOMPARE(accounts->p_GetUserPassword("bob"), QString());
        QCOMPARE(accounts->p_GetUserParams("alice", 0)->CreditBefore(), -1);
    }

    void saveAndLoadRoundTrip() {
        // Logins and passwords mix Latin, Cyrillic, CJK, an emoji, an empty password and
        // ini-special characters (=, ;, [ ]), so encoding and escaping are both exercised.
        const QList<std::pair<QString, QString>> users = {
            {QStringLiteral("Žofie.Nováková"), QStringLiteral("Příliš žluťoučký kůň")},
            {QStringLiteral("иван"), QStringLiteral("пароль-密码-🔑")},
            {QStringLiteral("plain"), QString()},
            {QStringLiteral("spaces"), QStringLiteral(" = ;[x] ")},
        };
        TAccounts* accounts = Reload();
        for (const auto& [login, password] : users) {
            QVERIFY(accounts->p_AddNewUser({login, password}));
        }
        // The sign-in passes must end before the save.
        WaitForPasses();
        const QStringList history = {"/Fotky/Léto", "/a b/c", "/x=y"};
        // New folders go to the front of the history, so adding in reverse leaves it in the same
        // order as the history list.
        for (auto it = history.rbegin(); it != history.rend(); ++it) {
            accounts->p_GetUserParams(QStringLiteral("иван"), 0)->AddFolderToHistory(*it);
        }
        accounts->p_SaveToINI();

        // No password is stored in the clear.
        QFile file(AccountsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const auto& [login, password] : users) {
            QVERIFY(text.contains(login));
            // Only passwords longer than two characters after trimming are checked, so the empty
            // password and very short fragments cannot match by chance.
            if (password.trimmed().size() > 2) {
                QVERIFY2(!text.contains(password.trimmed()), qPrintable(password));
            }
        }

        accounts = Reload();
        // Logins reload in the order they were added.
        QCOMPARE(Logins(), (QStringList{users[0].first, users[1].first, users[2].first, users[3].first}));
        for (const auto& [login, password] : users) {
            QCOMPARE(accounts->p_GetUserPassword(login), password);
        }
        QCOMPARE(accounts->p_GetUserParams(QStringLiteral("иван"), 0)->HistorySelectedServerFolders(),
                 history);
    }

    // A password the code page holds is stored as the original program
    // stores it, so either program reads the other's file.
    void codePagePasswordsKeepTheOriginalForm() {
        const QString password = QStringLiteral("Kůň-1250");
        // For this password EncodePassword gives exactly EncryptText's form, so the file is
        // readable by code that only knows EncryptText.
        QCOMPARE(TAccounts::EncodePassword(password, Key()), EncryptText(password, Key()));
        const QString outside = QStringLiteral("日本");
        // For characters outside the code page only the round trip is required; the encoded form
        // itself is not checked.
        QCOMPARE(TAccounts::DecodePassword(TAccounts::EncodePassword(outside, Key()), Key()), outside);
    }

    // The key is a setting with the program's value as its default.
    void passwordKeyIsASetting() {
        // The store reads the key when it loads, so the key is changed before Reload().
        GetSettings()->ProgramParams()->SetAccountPasswordKey(QStringLiteral("another key"));
        TAccounts* accounts = Reload();
        accounts->p_AddNewUser({"alice", "secret"});
        WaitForPasses();
        accounts->p_SaveToINI();
        TMemIniFile ini(AccountsFile());
        // Decoding with "another key" proves the saved password was encoded with the setting and
        // not with the default.
        QCOMPARE(DecryptText(ini.ReadString("account(0)", "password", ""), QStringLiteral("another key")),
                 QStringLiteral("secret"));
        QCOMPARE(Reload()->p_GetUserPassword("alice"), QStringLiteral("secret"));
        // Sets the key back to the default so later tests encode and decode with Key().
        GetSettings()->ProgramParams()->SetAccountPasswordKey(Key());
    }

    // An account without a login in the middle does not cost the accounts
    // after it the next time the file is read.
    void savingSkipsEmptyLoginsWithoutGaps() {
        TAccounts* accounts = Reload();
        accounts->p_AddNewUser({"alice", "1"});
        // An empty login is accepted here, because no other account has an empty login yet.
        accounts->p_AddNewUser({"", "2"});
        accounts->p_AddNewUser({"carol", "3"});
        WaitForPasses();
        accounts->p_SaveToINI();
        TMemIniFile ini(AccountsFile());
        // Section indexes are assigned as accounts are saved, so carol moves up to account(1) and
        // no gap is left.
        QCOMPARE(ini.ReadString("account(1)", "username", ""), QStringLiteral("carol"));
        // Without a session alice's credit is -1, and that value is what gets saved.
        QCOMPARE(ini.ReadString("account(0)", "credit", ""), QStringLiteral("-1"));
        QVERIFY(!ini.SectionExists("account(2)"));
        Reload();
        QCOMPARE(Logins(), (QStringList{"alice", "carol"}));
    }

    void sameUsername_data() {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("added");
        QTest::addColumn<bool>("refused");
        QTest::newRow("other case") << "alice"
                                    << "Alice" << true;
        QTest::newRow("same") << "alice"
                              << "alice" << true;
        // Two empty names count as the same name, so the second is refused.
        QTest::newRow("two empty names") << ""
                                         << "" << true;
        // Only ASCII letters are folded, as the original compares them.
        QTest::newRow("non-ASCII letters differ")
            << QStringLiteral("žaneta") << QStringLiteral("Žaneta") << false;
        QTest::newRow("other name") << "alice"
                                    << "alicea" << false;
    }
    void sameUsername() {
        QFETCH(QString, existing);
        QFETCH(QString, added);
        QFETCH(bool, refused);
        TAccounts* accounts = Reload();
        QSignalSpy shown(accounts->Notifier(), &TAccountsNotifier::ShowMessage);
        // The first add always succeeds, since the store starts empty after cleanup().
        QVERIFY(accounts->p_AddNewUser({existing, "x"}));
        QCOMPARE(accounts->p_AddNewUser({added, "y"}), !refused);
        // p_Count(false) counts every account, whether its session is valid or not.
        QCOMPARE(accounts->p_Count(false), refused ? 1 : 2);
        QCOMPARE(shown.count(), refused ? 1 : 0);
        if (refused) {
            // A refused add shows translated text 110 and leaves the existing account's password
            // ("x") in place.
            QCOMPARE(shown.at(0).at(0).toString(), GetLanguageManager()->GetTranslatedText(110));
            QCOMPARE(accounts->p_GetUserPassword(existing), QStringLiteral("x"));
        }
    }

    void updateUser() {
        TAccounts* accounts = Reload();
        accounts->p_AddNewUser({"alice", "1"});
        accounts->p_AddNewUser({"bob", "2"});
        WaitForPasses();
        QSignalSpy shown(accounts->Notifier(), &TAccountsNotifier::ShowMessage);
        TUserParams* alice = accounts->p_GetUserParams("alice", 0).get();
        // A rename that clashes with another account, in any ASCII case, is refused with a message
        // and leaves the name unchanged.
        QVERIFY(!accounts->p_UpdateUser(alice, {"BOB", "3"}));
        QCOMPARE(shown.count(), 1);
        QCOMPARE(alice->Username(), QStringLiteral("alice"));
        WaitForPasses();
        // Renaming to a case variant of its own name is not a clash; the new spelling is kept and
        // the password is replaced.
        QVERIFY(accounts->p_UpdateUser(alice, {"ALICE", "4"}));
        QCOMPARE(Logins(), (QStringList{"ALICE", "bob"}));
        // Lookup still ignores case after the rename, so "alice" finds "ALICE".
        QCOMPARE(accounts->p_GetUserPassword("alice"), QStringLiteral("4"));
    }

    void listOperations() {
        TAccounts* accounts = Reload();
        // An empty store gives an empty first username.
        QCOMPARE(accounts->p_GetFirstUsername(), QString());
        for (const char* login : {"alice", "bob", "carol"}) {
            accounts->p_AddNewUser({login, "x"});
        }
        WaitForPasses();
        // Index lookup ignores case and counts from 0; an unknown login gives -1.
        QCOMPARE(accounts->p_GetIndexOfUser("CAROL"), 2);
        QCOMPARE(accounts->p_GetIndexOfUser("dave"), -1);
        accounts->p_ExchangeAccounts(accounts->p_GetUserParams("alice", 0).get(),
                                     accounts->p_GetUserParams("carol", 0).get());
        QCOMPARE(Logins(), (QStringList{"carol", "bob", "alice"}));
        // Exchanging with nullptr leaves the order as it was; carol stays first.
        accounts->p_ExchangeAccounts(accounts->p_GetUserParams("bob", 0).get(), nullptr);
        QCOMPARE(accounts->p_GetFirstUsername(), QStringLiteral("carol"));

        // A deleted account stays alive for whoever still holds it.
        const TUserParamsPtr bob = accounts->p_GetUserParams("bob", 0);
        // Deletion matches the login ignoring case; an unknown login changes nothing.
        accounts->p_DeleteAccount("BOB");
        accounts->p_DeleteAccount("nobody");
        QCOMPARE(Logins(), (QStringList{"carol", "alice"}));
        // p_GetUserParams returns shared ownership, so the object outlives its removal from the
        // list.
        QCOMPARE(bob->Username(), QStringLiteral("bob"));

        // Without sessions: no valid account, no credit, empty getters.
        TStringList valid;
        // The pre-filled entry shows that p_FillListOfUsers replaces the list's contents instead
        // of appending.
        valid.Add("stale");
        accounts->p_FillListOfUsers(valid, true);
        QCOMPARE(valid.Count(), 0);
        QCOMPARE(accounts->p_Count(true), 0);
        QVERIFY(!accounts->p_IsAnyCredit());
        QCOMPARE(accounts->p_GetUser_Token_ID("alice"), QString());
        QCOMPARE(accounts->p_GetUser_ID("nobody"), 0);
        QCOMPARE(accounts->p_GetUser_RootFolderSlug("alice"), QString());
        QVERIFY(!accounts->p_GetUser_IsValid("alice"));
        QCOMPARE(accounts->p_GetUserParams("alice", 0)->Credit(), -1);
    }

    void folderHistory() {
        TUserParams user("alice", "x");
        // An empty path is ignored.
        user.AddFolderToHistory(QString());
        QVERIFY(user.HistorySelectedServerFolders().isEmpty());
        for (int i = 0; i < 11; ++i) {
            user.AddFolderToHistory(QStringLiteral("/f%1").arg(i));
        }
        QStringList history = user.HistorySelectedServerFolders();
        // The history holds at most 10 entries, newest first; the 11th add drops "/f0".
        QCOMPARE(history.size(), 10);
        QCOMPARE(history.first(), QStringLiteral("/f10"));
        QCOMPARE(history.last(), QStringLiteral("/f1")); // the oldest went
        // "/F5" replaces "/f5" ignoring case and moves to the front, so the size stays 10 and
        // "/f1" is still last.
        user.AddFolderToHistory(QStringLiteral("/F5"));
        history = user.HistorySelectedServerFolders();
        QCOMPARE(history.size(), 10);
        QCOMPARE(history.first(), QStringLiteral("/F5"));
        QCOMPARE(history.count(QStringLiteral("/f5")), 0);
        QCOMPARE(history.last(), QStringLiteral("/f1"));
    }

    void sessionValues() {
        TUserParams user("alice", "x");
        auto session = std::make_unique<TAPINewSession>();
        session->token_id = "tok";
        session->session = std::make_unique<TAPISession>();
        session->session->user = std::make_unique<TAPIUserOverview>();
        session->session->user->credit = 7;
        session->session->user->user_id = 42;
        user.ReplaceAPIObject(std::move(session));
        // The session's credit is held times 1000: 7 becomes 7000.
        QCOMPARE(user.Credit(), 7000);
        QCOMPARE(user.user_id(), 42);
        // No root_folder_slug was set, so reading it throws Exception instead of returning empty.
        QVERIFY_THROWS_EXCEPTION(Exception, user.RootFolderSlug());

        // Re-read session data keeps the token; a reader keeps its own object.
        const auto before = user.APIObject();
        auto reread = std::make_unique<TAPISession>();
        reread->user = std::make_unique<TAPIUserOverview>();
        reread->user->credit = 9;
        reread->user->root_folder_slug = QStringLiteral("root1");
        user.ReplaceSession(std::move(reread));
        // ReplaceSession swaps only the session part; the token from the earlier object stays.
        QCOMPARE(user.user_token_id(), QStringLiteral("tok"));
        QCOMPARE(user.Credit(), 9000);
        QCOMPARE(user.RootFolderSlug(), QStringLiteral("root1"));
        // The old object still reads credit 7, so the replacement went into a new object and not
        // into this one.
        QCOMPARE(before->session->user->credit, 7);
    }

    // The service's credit as its session answer carries it, times 1000;
    // figures beyond the range saturate instead of wrapping.
    void creditFromTheSessionAnswer_data() {
        QTest::addColumn<QString>("credit");
        QTest::addColumn<qint64>("expected");
        constexpr qint64 highest = std::numeric_limits<qint64>::max();
        constexpr qint64 lowest = std::numeric_limits<qint64>::min();
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("normal") << "1234" << qint64(1234000);
        // highest / 1000 is 9223372036854775, and times 1000 that is 9223372036854775000, which
        // still fits.
        QTest::newRow("largest that fits") << QString::number(highest / 1000) << highest / 1000 * 1000;
        // One more, 9223372036854776, would overflow when multiplied by 1000, so it is clamped to
        // the qint64 maximum.
        QTest::newRow("huge") << QString::number(highest / 1000 + 1) << highest;
        QTest::newRow("2^63-1") << QString::number(highest) << highest;
        QTest::newRow("negative") << "-5" << qint64(-5000);
        // The most negative value clamps to the qint64 minimum instead of wrapping.
        QTest::newRow("most negative") << QString::number(lowest) << lowest;
    }
    void creditFromTheSessionAnswer() {
        QFETCH(QString, credit);
        QFETCH(qint64, expected);
        // Parses JSON like the service's session answer, with the credit figure inserted as a bare
        // number.
        std::unique_ptr<TAPISession> session = JsonToNewObject<TAPISession>(
            QStringLiteral(R"({"country":"cz","user":{"login":"alice","credit":%1,"user_id":7}})")
                .arg(credit));
        QVERIFY(session);
        TUserParams user("alice", "x");
        // An empty new-session object is set first; ReplaceSession then supplies the user data.
        user.ReplaceAPIObject(std::make_shared<TAPINewSession>());
        user.ReplaceSession(std::move(session));
        QCOMPARE(user.Credit(), expected);
    }

    void avatarFileStaysInTheDataFolder_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "alice"
                               << "alice.jpg";
        // Path separators in the login become spaces, so "../x/y" gives ".. x y.jpg" inside the
        // data folder.
        QTest::newRow("separators") << "../x/y"
                                    << ".. x y.jpg";
    }
    void avatarFileStaysInTheDataFolder() {
        QFETCH(QString, login);
        QFETCH(QString, name);
        // The expected path comes from UserAppDataFile, so the avatar never lands outside the
        // user's data folder.
        QCOMPARE(TAccounts::AvatarFilePath(login), GetSettings()->Folders()->UserAppDataFile(name));
    }
};

// Runs without a GUI application, which is enough for the event loop that signals and QTRY need.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_Accounts.moc"
