#pragma once

#include "JXV.LIB.Containers.h"
#include "QDV.APIS.ResponseTypes.h"
#include "uSharedValue.h"
#include "uSingleton.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

// The user's accounts of the service for the whole run: login, password,
// the current session (token, credit, identity, root folder, picture
// address) and the remote folders last chosen for each.  Kept in
// "accounts.ini"; the session pass and the avatar worker fill the sessions.

// What the windows watching the accounts are told (the numbers are those of
// the main window's message table).
inline constexpr int cMsgAccountsChanged = 1002;  // sessions, credits or tokens changed
inline constexpr int cMsgAvatarsSaved = 1003;     // account pictures were saved
inline constexpr int cMsgUserTokenIdsDone = 1007; // a session pass ended (main window)

// What the service last told of an account's credit.  Unknown before the
// first sign-in has answered, and while its answer held no account overview.
enum class TCreditState { Unknown, None, Some };

// What the account dialogs hand in.
struct TUserEditAccount {
    QString username;
    QString password; // plain
};

// One account.  Every field may be read from any thread: the session pass
// changes the session and CreditBefore while others read them.  A session
// object is never changed once installed; it is replaced whole, so a reader
// that took it keeps a consistent one.
class TUserParams {
public:
    static constexpr int cMaxHistory = 10;

    TUserParams() = default;
    TUserParams(const QString& aUsername, const QString& aPassword);
    TUserParams(const TUserParams&) = delete;
    TUserParams& operator=(const TUserParams&) = delete;

    QString Username() const { return FUsername.Get(); }
    void SetUsername(const QString& value) { FUsername.Set(value); }
    QString Password() const { return FPassword.Get(); }
    void SetPassword(const QString& value) { FPassword.Set(value); }
    // Credit just before the last session refresh; -1 until the first one.
    qint64 CreditBefore() const { return FCreditBefore.Get(); }
    void SetCreditBefore(qint64 value) { FCreditBefore.Set(value); }

    // Remote folder paths last chosen, most recent first, at most ten.
    QStringList HistorySelectedServerFolders() const;
    // An empty path changes nothing; a path already there (letter case
    // ignored) moves to the top; the oldest goes beyond ten.
    void AddFolderToHistory(const QString& aFolderPath);
    // Takes the path (letter case ignored) out of the history.
    void RemoveFolderFromHistory(const QString& aFolderPath);

    // The current session; none before the first sign-in.
    std::shared_ptr<const TAPINewSession> APIObject() const { return FAPIObject.Get(); }
    // Installs a new session object in place of the previous one.
    void ReplaceAPIObject(std::shared_ptr<const TAPINewSession> aNewValue);
    // Installs re-read session data, keeping the token of the current session.
    void ReplaceSession(std::unique_ptr<TAPISession> aNewSession);

    bool IsValid() const { return APIObject() != nullptr; }
    // The user overview's credit times 1000; -1 while it is not known
    // (no session, or one the service gave without the account's overview).
    qint64 Credit() const;
    // Credit not known is not "no credit": only an overview of the account
    // the service sent tells None.
    TCreditState CreditState() const;
    QString user_token_id() const;
    qint64 user_id() const;
    QString AvatarUrl() const;
    // Raises Exception when the session has no root folder; empty without a session.
    QString RootFolderSlug() const;

private:
    friend class TAccounts;
    void SetHistory(const QStringList& history);

    TSharedValue<QString> FUsername;
    TSharedValue<QString> FPassword;
    TSharedValue<qint64> FCreditBefore{-1};
    TSharedValue<QStringList> FHistorySelectedServerFolders;
    TSharedValue<std::shared_ptr<const TAPINewSession>> FAPIObject;
};

using TUserParamsPtr = std::shared_ptr<TUserParams>;

// Lives on the main thread.  The signals are the store's hooks for the
// parts around it: the main window, the accounts dialog, the message box
// and the analytics service connect to them.
class TAccountsNotifier : public QObject {
    Q_OBJECT

signals:
    // Emitted by a queued call at the end of every session pass (message 1007).
    void UserTokenIdsDone();
    // A message box for the user: a login name that another account already
    // uses was refused (text 110), or "accounts.ini" was not read whole and
    // was kept aside (queued, so the main window made after the store shows it).
    void ShowMessage(const QString& aText);
    // A re-read of every account's session begins: the accounts dialog shows
    // its checking label with this text and repaints it at once.
    void CheckingAccounts(const QString& aText);
    // The analytics application event of the first pass of the run.
    void AnalyticsApplicationEvent(const QString& aAction, qint64 aValue);
};

// Receives cMsgAccountsChanged or cMsgAvatarsSaved on the main thread.
using TAccountsMessageHandler = std::function<void(int aMessage)>;

// The accounts, in the user's order (the first is the default one).  The
// base's reader/writer lock guards the list; each account guards its own
// fields.  Accounts are handed out as shared pointers, so one that is
// deleted while a worker or a caller still uses it stays alive for them.
class TAccounts : public TJXVThreadSafeObjectList<TUserParams>, public TSingleton<TAccounts> {
    friend class TSingleton<TAccounts>;

public:
    static constexpr const char* ClassName = "TAccounts";
    // Sub-workers of one session pass; accounts beyond are not refreshed by it.
    static constexpr int cMaxSubThreads = 100;
    // How many sub-workers are waited for at once.
    static constexpr int cWaitGroupSize = 64;
    // A pass that ended longer ago than this makes the idle check sign every account in anew.
    static constexpr quint32 cRefreshIntervalMs = 3000000;

    ~TAccounts() override;

    // The owned list; hold ReadLock or WriteLock around its use.
    TObjectList<TUserParams>& fvUser() { return Items(); }

    // False (and the notifier's ShowMessage with text 110) when another
    // account has that login name; otherwise adds it and starts a pass.
    bool p_AddNewUser(const TUserEditAccount& aAccount);
    bool p_UpdateUser(TUserParams* pExistingUser, const TUserEditAccount& aAccount);
    void p_DeleteAccount(const QString& pUsername);
    void p_ExchangeAccounts(const TUserParams* pUser1, const TUserParams* pUser2);
    int p_Count(bool WithTokenIdsOnly);
    // Clears the list and adds the login names (not empty; with ValidOnly
    // only those with a session token), each with its account attached.
    // The attached pointers stay valid while the account is in the store.
    void p_FillListOfUsers(TStringList& pUsers, bool ValidOnly);
    QString p_GetFirstUsername();
    int p_GetIndexOfUser(const QString& pUsername);
    // With a wait, first waits up to that many seconds for a running pass
    // and gives none when it is still running; then the account or none.
    TUserParamsPtr p_GetUserParams(const QString& pUsername, int secsWaitForUserTokenIds);
    QString p_GetUserPassword(const QString& pUsername);
    QString p_GetUser_Token_ID(const QString& pUsername);
    qint64 p_GetUser_ID(const QString& pUsername);
    QString p_GetUser_RootFolderSlug(const QString& pUsername);
    bool p_GetUser_IsValid(const QString& pUsername);
    bool p_IsAnyCredit();
    bool p_SameUsernameAlreadyExists(const QString& pUsername, const TUserParams* pExcept);
    // Writes "accounts.ini"; a failure to write the file raises EFileError.
    // A file that was not read whole (a password that does not decipher, an
    // account section that was passed over, a key not taken up, bytes that
    // are not text) is copied aside first, and not replaced when it cannot be.
    void p_SaveToINI();
    // "accounts.ini" was there but not read whole when the store was made:
    // an account the store lacks may only be missing because of that.
    bool AccountsFileDamaged() const { return FFileDamaged.load(); }

    // Main thread only.  The handler runs queued on the main thread while
    // the control lives; a control subscribes once.
    void Subscribe(QObject* aControl, TAccountsMessageHandler aHandler);
    void UnSubscribe(QObject* aControl);
    TAccountsNotifier* Notifier() const { return FNotifier.get(); }
    // Main thread: queues the message to every subscriber, in subscription order.
    void PostToSubscribers(int aMessage);

    // ---- sessions and pictures (main thread unless noted; passes and the
    // avatar worker are started from the main thread only) ----

    // Starts a session pass unless one runs or there are no accounts: every
    // account signs in anew (true), or those with a session only re-read it.
    void p_Update_Users_Params(bool aRefreshUserTokenIds);
    // Tells the accounts dialog, then re-reads every session.
    void p_GetCreditAndUserIdOfAll();
    // For the idle handler: once the last pass ended more than
    // cRefreshIntervalMs ago (or the tick counter wrapped since), every
    // account signs in anew.  Nothing before the first pass has ended.
    void p_CheckRefreshUserParams();
    void p_DownloadAvatarImgs();
    // Any thread.  True when no pass runs at the end.  The main thread keeps
    // processing events while it waits.  Returns at once when no pass has
    // been started, so nobody waits for a pass that never comes.
    bool WaitForUserTokenIdThreadDone(int aTimeOutInSecs);
    bool UserTokenIdThreadRunning() const;
    bool AvatarThreadRunning() const;
    int fvGetUserInfoCounter() const;
    // Tick count at which the last pass ended; 0 before the first.
    quint32 fvUserTokenIdsTicks() const;
    bool flagReportedToGA() const;

    // Milliseconds of a monotonic 32-bit tick counter (it wraps); tests
    // inject their own.  None restores the system's.
    using TTickClock = std::function<quint32()>;
    void SetTickClock(TTickClock aClock);
    quint32 TickCount() const;

    // The file of an account's picture in the user data folder: the login
    // followed by ".jpg", through the file-name sanitiser.
    static QString AvatarFilePath(const QString& aLogin);

    // The "password" value of "accounts.ini" and back.  A password that the
    // code page cannot hold is kept as UTF-8 behind a byte-order mark, so it
    // comes back whole.
    static QString EncodePassword(const QString& aPassword, const QString& aKey);
    static QString DecodePassword(const QString& aStored, const QString& aKey);
    // Ordinal comparison that folds ASCII letters only.
    static int CompareText(const QString& a, const QString& b);

    struct TWorkState;

private:
    TAccounts();
    void Initialize();
    void p_LoadFromINI();
    static QString AccountsFilePath();
    // Copies "accounts.ini" beside itself under a new name and tells the
    // user; false (and logged) when no copy could be made.
    bool KeepFileAside();
    TUserParamsPtr FindUser(const QString& pUsername) const; // no lock of its own
    std::vector<TUserParamsPtr> Snapshot();
    void UserTokenIdThreadTerminate();
    QString PasswordKey() const;

    struct TSubscriber {
        QPointer<QObject> Control;
        TAccountsMessageHandler Handler;
    };
    QList<TSubscriber> fvAccountsSubscribers; // main thread only
    std::unique_ptr<TAccountsNotifier> FNotifier;
    std::shared_ptr<TWorkState> FState;
    // The file was not read whole and is still to be kept aside before a save replaces it.
    std::atomic<bool> FKeepFileAside{false};
    std::atomic<bool> FFileDamaged{false};
};

TAccounts* GetAccounts();
