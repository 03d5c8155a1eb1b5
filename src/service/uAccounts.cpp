/*
 * Keeps the program's accounts. Each TUserParams holds a login, a password, a short folder history
 * and the session object the service returned. TAccounts is a thread-safe list guarded by read and
 * write locks, shared with the session and avatar workers through the TWorkState it owns. The list
 * is loaded from "accounts.ini" at start (passwords encrypted, unread content kept aside) and
 * written back whole on save. Lookups that need a session wait for the running session pass first
 * and only then take the read lock. Changes reach subscribers as calls queued on their controls.
 */
#include "uAccounts.h"
#include "uShared.FileAside.h"

#include "uAccounts.Work.h"
#include "uCodePage.h"
#include "uGlobalQDVLog.h"
#include "uQueuedCall.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.Crypto.h"
#include "uShared.Format.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>

#include <chrono>
#include <limits>

namespace {

// Sections are numbered from 0, as "account(0)", "account(1)"; loading reads them in order and
// stops at the first index with no section.
const QString cSectionPattern = QStringLiteral("account(%1)");
const QString cKeyUsername = QStringLiteral("username");
const QString cKeyPassword = QStringLiteral("password");
const QString cKeyCredit = QStringLiteral("credit");
// History keys are "folderhist0", "folderhist1" and on, read until the first empty one or
// cMaxHistory.
const QString cKeyFolderHistory = QStringLiteral("folderhist%1");
// The UTF-8 byte-order mark put before a password stored as UTF-8 bytes, so DecodePassword can
// tell it from one stored in the ANSI code page.
const QByteArray cUtf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");
constexpr int cTextAccountExists = 110;
const QString cTextAccountsFileKept = QStringLiteral("accountsfilekept");

// Yields the user overview only when both the session object and its inner session exist; callers
// treat null as "unknown".
const TAPIUserOverview* UserOf(const TAPINewSession* session) {
    return session && session->session ? session->session->user.get() : nullptr;
}

} // namespace

// ---- TUserParams ---------------------------------------------------------------

TUserParams::TUserParams(const QString& aUsername, const QString& aPassword)
    : FUsername(aUsername), FPassword(aPassword) {}

QStringList TUserParams::HistorySelectedServerFolders() const {
    return FHistorySelectedServerFolders.Get();
}

void TUserParams::SetHistory(const QStringList& history) {
    // Keeps at most the first cMaxHistory entries; entries beyond that are dropped.
    FHistorySelectedServerFolders.Set(history.mid(0, cMaxHistory));
}

void TUserParams::RemoveFolderFromHistory(const QString& aFolderPath) {
    // Drops every entry equal to the path ignoring case, not just the first.
    FHistorySelectedServerFolders.Update([&](QStringList& history) {
        history.removeIf(
            [&](const QString& path) { return path.compare(aFolderPath, Qt::CaseInsensitive) == 0; });
    });
}

// Moves the path to the front. When it was already present, removing it makes room, so nothing is
// trimmed. Otherwise the tail is trimmed to cMaxHistory - 1 before the prepend. With a cMaxHistory
// of 10 and 10 entries, one is dropped and the new path makes 10 again.
void TUserParams::AddFolderToHistory(const QString& aFolderPath) {
    if (aFolderPath.isEmpty()) {
        return;
    }
    FHistorySelectedServerFolders.Update([&](QStringList& history) {
        const auto same = [&](const QString& path) {
            return path.compare(aFolderPath, Qt::CaseInsensitive) == 0;
        };
        if (!history.removeIf(same)) {
            while (history.size() > cMaxHistory - 1) {
                history.removeLast();
            }
        }
        history.prepend(aFolderPath);
    });
}

void TUserParams::ReplaceAPIObject(std::shared_ptr<const TAPINewSession> aNewValue) {
    FAPIObject.Set(std::move(aNewValue));
}

// Builds a fresh object so that readers holding the old shared pointer keep a consistent one. The
// token id and its validity interval carry over, and only the session part is replaced.
void TUserParams::ReplaceSession(std::unique_ptr<TAPISession> aNewSession) {
    // Readers may hold the current object: build a new one around the token.
    FAPIObject.Update([&](std::shared_ptr<const TAPINewSession>& current) {
        auto renewed = std::make_shared<TAPINewSession>();
        if (current) {
            renewed->token_id = current->token_id;
            renewed->token_validity_interval = current->token_validity_interval;
        }
        renewed->ReplaceSession(std::move(aNewSession));
        current = std::move(renewed);
    });
}

// Returns -1 when there is no session or no overview. Otherwise the service's figure is multiplied
// by 1000: a credit of 7 gives 7000.
qint64 TUserParams::Credit() const {
    const auto session = APIObject();
    if (!session) {
        return -1;
    }
    // A session whose answer held no overview of the account tells nothing
    // of its credit.
    const TAPIUserOverview* user = UserOf(session.get());
    if (!user) {
        return -1;
    }
    // The service's figure is not ours to trust: a product beyond the type's
    // range saturates instead of wrapping into a negative credit.
    constexpr qint64 factor = 1000;
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    // highest / factor is 9223372036854775; a credit above it would overflow when multiplied, so
    // the maximum is returned instead.
    if (user->credit > highest / factor) {
        return highest;
    }
    if (user->credit < lowest / factor) {
        return lowest;
    }
    return user->credit * factor;
}

// Unknown only when no overview is present. A zero or negative service credit gives None.
TCreditState TUserParams::CreditState() const {
    const auto session = APIObject();
    if (!UserOf(session.get())) {
        return TCreditState::Unknown;
    }
    return Credit() > 0 ? TCreditState::Some : TCreditState::None;
}

QString TUserParams::user_token_id() const {
    const auto session = APIObject();
    return session ? session->token_id : QString();
}

// Returns 0 when no overview is held, the same value p_GetUser_ID uses for an absent account.
qint64 TUserParams::user_id() const {
    const TAPIUserOverview* user = UserOf(APIObject().get());
    return user ? user->user_id : 0;
}

QString TUserParams::AvatarUrl() const {
    const auto session = APIObject();
    const TAPIUserOverview* user = UserOf(session.get());
    return user ? user->avatar_url : QString();
}

// Returns empty only when no session exists at all. When a session exists without an overview or a
// slug, it throws, and callers such as p_GetUser_RootFolderSlug pass the exception on.
QString TUserParams::RootFolderSlug() const {
    const auto session = APIObject();
    if (!session) {
        return {};
    }
    const TAPIUserOverview* user = UserOf(session.get());
    if (!user || !user->root_folder_slug) {
        throw Exception(QStringLiteral("The session of %1 has no root folder").arg(Username()));
    }
    return *user->root_folder_slug;
}

// ---- TAccounts: the list --------------------------------------------------------

TAccounts::TAccounts()
    : TJXVThreadSafeObjectList<TUserParams>(true), FNotifier(std::make_unique<TAccountsNotifier>()),
      FState(std::make_shared<TWorkState>()) {
    // The workers' completions reach the store through Owner; the destructor clears it before
    // waiting for them.
    FState->Owner = this;
}

void TAccounts::Initialize() {
    p_LoadFromINI();
}

// Order matters. Owner is cleared first so a late completion does nothing. Taking and dropping the
// write lock waits out any reader holding the read guard. The final wait relies on the avatar
// worker clearing AvatarRunning through Update, which notifies Changed.
TAccounts::~TAccounts() {
    ForgetIfInstance(this);
    // Workers still ending find no store; the avatar worker reads the list
    // under the read lock, so the write lock waits for it.
    FState->Owner = nullptr;
    WriteLock();
    WriteUnlock();
    {
        std::unique_lock lock(FState->Mutex);
        FState->Changed.wait(lock, [&] { return !FState->AvatarRunning; });
    }
    fvAccountsSubscribers.clear();
}

TAccounts* GetAccounts() {
    return TAccounts::Instance();
}

// Folds only ASCII a-z to upper case; other characters compare by UTF-16 code unit. "abc" against
// "ABD" gives 'C' - 'D' = -1. With an equal prefix the shorter sorts first: "ab" against "abc"
// gives -1.
int TAccounts::CompareText(const QString& a, const QString& b) {
    const auto fold = [](QChar c) { return c >= u'a' && c <= u'z' ? c.unicode() - 32 : c.unicode(); };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int d = fold(a[i]) - fold(b[i]);
        if (d != 0) {
            return d;
        }
    }
    return static_cast<int>(a.size() - b.size());
}

// Takes no lock itself, so callers hold a guard. It returns the first login equal under
// CompareText.
TUserParamsPtr TAccounts::FindUser(const QString& pUsername) const {
    for (int i = 0; i < FItems.Count(); ++i) {
        if (CompareText(FItems[i]->Username(), pUsername) == 0) {
            return FItems[i];
        }
    }
    return nullptr;
}

// Copies the shared pointers under the read lock, so a pass works on a fixed list while accounts
// are added or deleted.
std::vector<TUserParamsPtr> TAccounts::Snapshot() {
    TJXVReadGuard guard(this);
    return std::vector<TUserParamsPtr>(FItems.Raw().begin(), FItems.Raw().end());
}

// pExcept lets an edited account keep its own login without counting as a duplicate of itself.
bool TAccounts::p_SameUsernameAlreadyExists(const QString& pUsername, const TUserParams* pExcept) {
    TJXVReadGuard guard(this);
    for (int i = 0; i < FItems.Count(); ++i) {
        if (FItems[i].get() != pExcept && CompareText(FItems[i]->Username(), pUsername) == 0) {
            return true;
        }
    }
    return false;
}

// The duplicate check and the add happen under one write guard, so two adds of the same login
// cannot both pass.
bool TAccounts::p_AddNewUser(const TUserEditAccount& aAccount) {
    bool refused = false;
    {
        TJXVWriteGuard guard(this);
        refused = p_SameUsernameAlreadyExists(aAccount.username, nullptr);
        if (!refused) {
            FItems.Add(std::make_shared<TUserParams>(aAccount.username, aAccount.password));
        }
    }
    if (refused) {
        // The box is shown without the lock, so workers are not held up by it.
        emit FNotifier->ShowMessage(GetLanguageManager()->GetTranslatedText(cTextAccountExists));
        return false;
    }
    // true asks for a fresh sign-in rather than re-reading sessions. The request is dropped when a
    // pass is already running.
    p_Update_Users_Params(true);
    return true;
}

bool TAccounts::p_UpdateUser(TUserParams* pExistingUser, const TUserEditAccount& aAccount) {
    if (!pExistingUser) {
        return false;
    }
    bool refused = false;
    {
        TJXVWriteGuard guard(this);
        refused = p_SameUsernameAlreadyExists(aAccount.username, pExistingUser);
        if (!refused) {
            pExistingUser->SetUsername(aAccount.username);
            pExistingUser->SetPassword(aAccount.password);
        }
    }
    if (refused) {
        emit FNotifier->ShowMessage(GetLanguageManager()->GetTranslatedText(cTextAccountExists));
        return false;
    }
    p_Update_Users_Params(true);
    return true;
}

void TAccounts::p_DeleteAccount(const QString& pUsername) {
    TJXVWriteGuard guard(this);
    if (const TUserParamsPtr user = FindUser(pUsername)) {
        FItems.Delete(FItems.IndexOf(user.get()));
    }
}

// Swaps only when both pointers are found in the list; a null or unknown one leaves the order
// unchanged.
void TAccounts::p_ExchangeAccounts(const TUserParams* pUser1, const TUserParams* pUser2) {
    TJXVWriteGuard guard(this);
    const int i1 = pUser1 ? FItems.IndexOf(pUser1) : -1;
    const int i2 = pUser2 ? FItems.IndexOf(pUser2) : -1;
    if (i1 >= 0 && i2 >= 0) {
        std::swap(FItems.Raw()[static_cast<size_t>(i1)], FItems.Raw()[static_cast<size_t>(i2)]);
    }
}

// With the flag set, counts only accounts whose IsValid holds.
int TAccounts::p_Count(bool WithTokenIdsOnly) {
    TJXVReadGuard guard(this);
    if (!WithTokenIdsOnly) {
        return FItems.Count();
    }
    int count = 0;
    for (int i = 0; i < FItems.Count(); ++i) {
        count += FItems[i]->IsValid() ? 1 : 0;
    }
    return count;
}

// With ValidOnly, an account needs a non-empty token id. Empty logins are always skipped. The
// attached object is a raw pointer owned by the list.
void TAccounts::p_FillListOfUsers(TStringList& pUsers, bool ValidOnly) {
    TJXVReadGuard guard(this);
    pUsers.Clear();
    for (int i = 0; i < FItems.Count(); ++i) {
        const TUserParamsPtr& user = FItems[i];
        const QString name = user->Username();
        if (!name.isEmpty() && (!ValidOnly || !user->user_token_id().isEmpty())) {
            pUsers.AddObject(name, user.get());
        }
    }
}

QString TAccounts::p_GetFirstUsername() {
    TJXVReadGuard guard(this);
    return FItems.IsEmpty() ? QString() : FItems.First()->Username();
}

int TAccounts::p_GetIndexOfUser(const QString& pUsername) {
    TJXVReadGuard guard(this);
    const TUserParamsPtr user = FindUser(pUsername);
    return user ? FItems.IndexOf(user.get()) : -1;
}

// 0 seconds means no wait. A wait that times out, or ends because the program is closing, returns
// null even for an existing account.
TUserParamsPtr TAccounts::p_GetUserParams(const QString& pUsername, int secsWaitForUserTokenIds) {
    // Wait first, then lock: a reader never holds up the pass it waits for.
    if (secsWaitForUserTokenIds != 0 && !WaitForUserTokenIdThreadDone(secsWaitForUserTokenIds)) {
        return nullptr;
    }
    TJXVReadGuard guard(this);
    return FindUser(pUsername);
}

QString TAccounts::p_GetUserPassword(const QString& pUsername) {
    TJXVReadGuard guard(this);
    const TUserParamsPtr user = FindUser(pUsername);
    return user ? user->Password() : QString();
}

QString TAccounts::p_GetUser_Token_ID(const QString& pUsername) {
    const TUserParamsPtr user = p_GetUserParams(pUsername, 10);
    return user ? user->user_token_id() : QString();
}

qint64 TAccounts::p_GetUser_ID(const QString& pUsername) {
    const TUserParamsPtr user = p_GetUserParams(pUsername, 10);
    return user ? user->user_id() : 0;
}

QString TAccounts::p_GetUser_RootFolderSlug(const QString& pUsername) {
    const TUserParamsPtr user = p_GetUserParams(pUsername, 10);
    return user ? user->RootFolderSlug() : QString();
}

bool TAccounts::p_GetUser_IsValid(const QString& pUsername) {
    const TUserParamsPtr user = p_GetUserParams(pUsername, 10);
    return user && user->IsValid();
}

// Any account whose scaled credit is positive counts; accounts with an unknown credit give -1 and
// do not.
bool TAccounts::p_IsAnyCredit() {
    TJXVReadGuard guard(this);
    for (int i = 0; i < FItems.Count(); ++i) {
        if (FItems[i]->Credit() > 0) {
            return true;
        }
    }
    return false;
}

// ---- subscribers -----------------------------------------------------------------

void TAccounts::Subscribe(QObject* aControl, TAccountsMessageHandler aHandler) {
    // A null control is ignored, and a second subscription of the same control keeps the first
    // handler.
    if (!aControl) {
        return;
    }
    for (const TSubscriber& s : fvAccountsSubscribers) {
        if (s.Control == aControl) {
            return;
        }
    }
    fvAccountsSubscribers.append({aControl, std::move(aHandler)});
}

void TAccounts::UnSubscribe(QObject* aControl) {
    // Also sweeps out entries whose control has already been destroyed.
    fvAccountsSubscribers.removeIf([&](const TSubscriber& s) { return s.Control == aControl || !s.Control; });
}

// Only controls still alive and having a handler get the message. Each call is queued, so handlers
// run later on the control's thread, not inside this loop.
void TAccounts::PostToSubscribers(int aMessage) {
    for (const TSubscriber& s : fvAccountsSubscribers) {
        if (s.Control && s.Handler) {
            // Queued on the control: dropped when it is destroyed first.
            PostQueuedCall(s.Control.data(), [handler = s.Handler, aMessage] { handler(aMessage); });
        }
    }
}

// ---- "accounts.ini" --------------------------------------------------------------

QString TAccounts::PasswordKey() const {
    return GetSettings()->ProgramParams()->AccountPasswordKey();
}

QString TAccounts::EncodePassword(const QString& aPassword, const QString& aKey) {
    // A password that survives the round trip through the ANSI code page is encrypted as text. One
    // holding a character the code page lacks is encrypted as UTF-8 bytes behind the mark.
    if (s_AnsiToText(s_TextToAnsi(aPassword)) == aPassword) {
        return EncryptText(aPassword, aKey);
    }
    return EncryptBytes(cUtf8Mark + aPassword.toUtf8(), aKey);
}

QString TAccounts::DecodePassword(const QString& aStored, const QString& aKey) {
    // Without the mark, the bytes are read as ANSI, matching the text branch of EncodePassword.
    const QByteArray plain = DecryptBytes(aStored, aKey);
    if (plain.startsWith(cUtf8Mark)) {
        return QString::fromUtf8(plain.mid(cUtf8Mark.size()));
    }
    return s_AnsiToText(plain);
}

// Fills the list from the file under the write lock. Any content not taken up, or any failure,
// marks the file to be kept aside before the next save can overwrite it.
void TAccounts::p_LoadFromINI() {
    const QString key = PasswordKey();
    // Whether everything the file holds was taken up: whatever was not
    // would be lost by the next save, which writes the accounts only.
    bool whole = true;
    try {
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::Accounts, false);
        // Records every section/key pair the loader consumed, so the pass over all sections below
        // can find leftovers.
        QSet<QString> taken; // "section\nkey" in lower case
        const auto take = [&](const QString& section, const QString& name) {
            taken.insert(section.toLower() + QLatin1Char('\n') + name.toLower());
        };
        TJXVWriteGuard guard(this);
        for (int n = 0;; ++n) {
            const QString section = cSectionPattern.arg(n);
            if (!ini->SectionExists(section)) {
                break;
            }
            const QString username = ini->ReadString(section, cKeyUsername, QString());
            // A section without a login is passed over: the accounts after it stay.
            if (username.isEmpty()) {
                continue;
            }
            const QString stored = ini->ReadString(section, cKeyPassword, QString());
            const QString password = DecodePassword(stored, key);
            // A stored password that decodes to empty means a wrong key or damaged bytes, so the
            // file counts as not read whole.
            whole = whole && (stored.isEmpty() || !password.isEmpty());
            auto user = std::make_shared<TUserParams>(username, password);
            // The credit key is marked taken though never read: credits come from the service and
            // are only written for reference.
            for (const QString& name : {cKeyUsername, cKeyPassword, cKeyCredit}) {
                take(section, name);
            }
            QStringList history;
            for (int h = 0; h < TUserParams::cMaxHistory; ++h) {
                const QString path = ini->ReadString(section, cKeyFolderHistory.arg(h), QString());
                if (path.isEmpty()) {
                    break;
                }
                take(section, cKeyFolderHistory.arg(h));
                history.append(path);
            }
            user->SetHistory(history);
            FItems.Add(std::move(user));
        }
        // Any key not taken makes the file count as not read whole. Examples are a section after a
        // numbering gap, an unknown key, or a history entry after an empty one.
        for (const QString& section : ini->ReadSections()) {
            for (const QString& name : ini->ReadSection(section)) {
                whole = whole && taken.contains(section.toLower() + QLatin1Char('\n') + name.toLower());
            }
        }
        whole = whole && ini->ReadWhole();
    } catch (const std::exception& e) {
        // The accounts read so far stay.
        whole = false;
        GetGlobalLogger()->qdvSendDebugError(QStringLiteral("Loading the accounts: ") + e.what());
    }
    // The flag is set only when the file exists; a missing file simply gives an empty list.
    if (!whole && QFile::exists(AccountsFilePath())) {
        FFileDamaged = true;
        FKeepFileAside = true;
        KeepFileAside();
    }
}

QString TAccounts::AccountsFilePath() {
    return GetSettings()->Folders()->UserAppDataFile(QStringLiteral("accounts.ini"));
}

// FKeepFileAside is cleared only when the copy succeeds. After a failure it stays set, and
// p_SaveToINI refuses to save.
bool TAccounts::KeepFileAside() {
    const QString path = AccountsFilePath();
    const QString kept = s_KeepFileAside(path);
    if (kept.isEmpty()) {
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("The accounts file \"%1\" was not read whole and could not be kept aside")
                .arg(path));
        return false;
    }
    FKeepFileAside = false;
    GetGlobalLogger()->qdvSendDebugWarning(
        QStringLiteral("The accounts file \"%1\" was not read whole; it was kept as \"%2\"").arg(path, kept));
    // Shown by the main window once it runs; the store is made before it.
    const QString text = FormatLogPattern(GetLanguageManager()->GetTranslatedText2(cTextAccountsFileKept),
                                          {QDir::toNativeSeparators(kept)});
    PostQueuedCall(FNotifier.get(), [notifier = FNotifier.get(), text] { emit notifier->ShowMessage(text); });
    return true;
}

void TAccounts::p_SaveToINI() {
    const QString key = PasswordKey();
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::Accounts, true);
    // A file that was not read whole is never replaced before it is kept.
    if (FKeepFileAside && QFile::exists(AccountsFilePath()) && !KeepFileAside()) {
        throw EFileError(QStringLiteral("The accounts were not saved: \"%1\" could not be kept aside")
                             .arg(AccountsFilePath()));
    }
    // The whole file is rebuilt from the list, so keys the list does not hold are not carried
    // over.
    ini->Clear();
    {
        TJXVReadGuard guard(this);
        // Sections are numbered without gaps: loading stops at the first missing one.
        int n = 0;
        // n advances only after a section is fully written, so skipped or failed accounts leave no
        // gap in the numbering.
        for (int i = 0; i < FItems.Count(); ++i) {
            const TUserParams& user = *FItems[i];
            const QString username = user.Username();
            if (username.isEmpty()) {
                continue;
            }
            const QString section = cSectionPattern.arg(n);
            try {
                ini->WriteString(section, cKeyUsername, username);
                ini->WriteString(section, cKeyPassword, EncodePassword(user.Password(), key));
                // An unknown credit is written as -1.
                ini->WriteString(section, cKeyCredit, QString::number(user.Credit()));
                const QStringList history = user.HistorySelectedServerFolders();
                for (int h = 0; h < history.size(); ++h) {
                    ini->WriteString(section, cKeyFolderHistory.arg(h), history.at(h));
                }
                ++n;
            } catch (const std::exception& e) {
                // A partly written section is erased, so its number is reused by the next account.
                ini->EraseSection(section);
                GetGlobalLogger()->qdvSendDebugError(QStringLiteral("Saving an account: ") + e.what());
            }
        }
    }
    ini.Close();
}

// ---- the work state --------------------------------------------------------------

quint32 TAccounts::TWorkState::Tick() const {
    // An injected clock takes precedence; an empty function falls back to the steady clock.
    if (const auto clock = Clock.Get(); clock && *clock) {
        return (*clock)();
    }
    // Milliseconds of the monotonic clock, wrapping like the system's 32-bit tick count.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Truncating to 32 bits wraps about every 49.7 days, so callers compare ticks by unsigned
    // difference.
    return static_cast<quint32>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void TAccounts::SetTickClock(TTickClock aClock) {
    // Passing an empty function stores null, which returns Tick to the steady clock.
    FState->Clock.Set(aClock ? std::make_shared<TTickClock>(std::move(aClock)) : nullptr);
}

quint32 TAccounts::TickCount() const {
    return FState->Tick();
}

// The picture is stored in the user data folder under the login followed by ".jpg", whatever
// format the bytes are in.
QString TAccounts::AvatarFilePath(const QString& aLogin) {
    return s_SafeFilePath(GetSettings()->Folders()->UserAppDataFolder(), aLogin + QStringLiteral(".jpg"));
}
