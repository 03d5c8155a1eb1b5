#include "uAccounts.Work.h"

#include "uAPISLibrary.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.Closing.h"
#include "uGlobals.h"
#include "uQueuedCall.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.HTTP.h"
#include "uShared.System.h"
#include "uThreadEx.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QSaveFile>

#include <vector>

// The session pass signs every account in (or re-reads the sessions), one
// sub-worker per account; the avatar worker fetches the account pictures.

namespace {

constexpr int cTextCheckingAccounts = 136;
constexpr int cWaitSliceMs = 100;

// The body of the single-account pass and of each sub-worker.  Raises after
// the error report is added; the account keeps its previous session.
void UpdateOneUserParams(bool keep, TUserParams& account) {
    account.SetCreditBefore(account.Credit());
    const QString login = account.Username();
    TSettings* settings = GetSettings();
    if (keep && account.IsValid()) {
        try {
            std::unique_ptr<TAPISession> session = TAPISessionLib::ObtainUserSession(
                settings->URLs()->URL_APIS_MySession(), account.user_token_id());
            if (!session) {
                throw Exception(QStringLiteral("The service sent no session"));
            }
            account.ReplaceSession(std::move(session));
        } catch (const std::exception&) {
            settings->APISManager()->AddToReportLog(login, QStringLiteral("GET_USER_INFO_ERROR"),
                                                    ExceptionMessage(std::current_exception()));
            throw;
        }
        return;
    }
    try {
        std::unique_ptr<TAPINewSession> session = TAPISessionLib::AuthenticateAndCreateNewUserSession(
            settings->URLs()->URL_APIS_CreateSession(), login, account.Password());
        if (!session) {
            throw Exception(QStringLiteral("The service sent no session"));
        }
        account.ReplaceAPIObject(std::move(session));
    } catch (const std::exception&) {
        settings->APISManager()->AddToReportLog(login, QStringLiteral("GET_USER_TOKEN_ID_ERROR"),
                                                ExceptionMessage(std::current_exception()));
        throw;
    }
}

// Which sub-workers of a pass have ended.  Shared with them, so a late one
// never writes into a pass that is gone.
struct TSubThreadsDone {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<bool> Done;

    void MarkDone(size_t index) {
        {
            std::lock_guard lock(Mutex);
            Done[index] = true;
        }
        Changed.notify_all();
    }
    void WaitFor(size_t from, size_t to) {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [&] {
            for (size_t i = from; i < to; ++i) {
                if (!Done[i]) {
                    return false;
                }
            }
            return true;
        });
    }
};

} // namespace

// ---- the session pass ------------------------------------------------------------

class Tuser_token_idThread : public TThreadEx {
public:
    class Tuser_token_idSubThread;

    Tuser_token_idThread(std::shared_ptr<TAccounts::TWorkState> aState, std::vector<TUserParamsPtr> aAccounts,
                         bool aKeepExistingTokens)
        : TThreadEx(QStringLiteral("Tuser_token_idThread")), fState(std::move(aState)),
          fAccounts(std::move(aAccounts)), fKeepExistingTokens(aKeepExistingTokens) {}

protected:
    void Execute() override;

private:
    void RunSubThreads();

    std::shared_ptr<TAccounts::TWorkState> fState;
    std::vector<TUserParamsPtr> fAccounts; // the accounts when the pass was asked for
    bool fKeepExistingTokens;
};

class Tuser_token_idThread::Tuser_token_idSubThread : public TThreadEx {
public:
    Tuser_token_idSubThread(TUserParamsPtr aUserParam, bool aKeepTokens,
                            std::shared_ptr<TSubThreadsDone> aDone, size_t aIndex)
        : TThreadEx(QStringLiteral("Tuser_token_idSubThread")), fUserParam(std::move(aUserParam)),
          fKeepTokens(aKeepTokens), fDone(std::move(aDone)), fIndex(aIndex) {}

protected:
    void Execute() override {
        try {
            UpdateOneUserParams(fKeepTokens, *fUserParam);
        } catch (const std::exception&) {
            // Reported already; the other accounts go on.
        }
        fDone->MarkDone(fIndex);
    }

private:
    TUserParamsPtr fUserParam;
    bool fKeepTokens;
    std::shared_ptr<TSubThreadsDone> fDone;
    size_t fIndex;
};

void Tuser_token_idThread::Execute() {
    struct BodyEnd {
        TAccounts::TWorkState& state;
        ~BodyEnd() {
            state.Update([&] { state.PassBodyRunning = false; });
        }
    } bodyEnd{*fState};

    if (fAccounts.empty()) {
        return;
    }
    fState->Update([&] { ++fState->GetUserInfoCounter; });
    if (fAccounts.size() == 1) {
        try {
            UpdateOneUserParams(fKeepExistingTokens, *fAccounts.front());
        } catch (const std::exception&) {
            // Reported already: a failed sign-in is no fault of the program.
        }
        return;
    }
    RunSubThreads();
}

void Tuser_token_idThread::RunSubThreads() {
    const size_t count = std::min<size_t>(fAccounts.size(), TAccounts::cMaxSubThreads);
    auto done = std::make_shared<TSubThreadsDone>();
    done->Done.assign(count, false);
    size_t started = 0;
    for (; started < count && !Terminated(); ++started) {
        // Each frees itself on the main thread after its end; `done` tells the pass.
        auto* sub = new Tuser_token_idSubThread(fAccounts[started], fKeepExistingTokens, done, started);
        sub->Start();
    }
    for (size_t from = 0; from < started; from += TAccounts::cWaitGroupSize) {
        done->WaitFor(from, std::min<size_t>(from + TAccounts::cWaitGroupSize, started));
    }
}

void TAccounts::p_Update_Users_Params(bool aRefreshUserTokenIds) {
    std::vector<TUserParamsPtr> accounts = Snapshot();
    {
        std::lock_guard lock(FState->Mutex);
        if (FState->PassRunning || accounts.empty()) {
            return;
        }
        FState->PassRunning = true;
        FState->PassBodyRunning = true;
    }
    auto* pass = new Tuser_token_idThread(FState, std::move(accounts), !aRefreshUserTokenIds);
    pass->OnTerminate = [state = FState](TThreadEx*) {
        if (state->Owner) {
            state->Owner->UserTokenIdThreadTerminate();
        } else {
            state->Update([&] { state->PassRunning = false; });
        }
    };
    pass->Start();
}

void TAccounts::UserTokenIdThreadTerminate() {
    bool report = false;
    {
        std::lock_guard lock(FState->Mutex);
        report = !FState->ReportedToGA;
        FState->ReportedToGA = true;
    }
    if (report) {
        emit FNotifier->AnalyticsApplicationEvent(QStringLiteral("Measuring Login Count"), p_Count(true));
    }
    // The messages are queued before the pass counts as ended, so whoever
    // sees it ended finds them queued, never still to come.
    PostToSubscribers(cMsgAccountsChanged);
    PostQueuedCall(FNotifier.get(), [notifier = FNotifier.get()] { emit notifier->UserTokenIdsDone(); });
    const quint32 now = FState->Tick();
    FState->Update([&] {
        FState->PassRunning = false;
        FState->UserTokenIdsTicks = now;
    });
}

void TAccounts::p_GetCreditAndUserIdOfAll() {
    emit FNotifier->CheckingAccounts(GetLanguageManager()->GetTranslatedText(cTextCheckingAccounts) +
                                     QStringLiteral("..."));
    p_Update_Users_Params(false);
}

void TAccounts::p_CheckRefreshUserParams() {
    quint32 ended = 0;
    {
        std::lock_guard lock(FState->Mutex);
        if (FState->UserTokenIdsTicks == 0 || FState->PassRunning) {
            return;
        }
        ended = FState->UserTokenIdsTicks;
    }
    const quint32 now = FState->Tick();
    if (now < ended || now - ended > cRefreshIntervalMs) {
        p_Update_Users_Params(true);
    }
}

bool TAccounts::UserTokenIdThreadRunning() const {
    std::lock_guard lock(FState->Mutex);
    return FState->PassRunning;
}

bool TAccounts::AvatarThreadRunning() const {
    std::lock_guard lock(FState->Mutex);
    return FState->AvatarRunning;
}

int TAccounts::fvGetUserInfoCounter() const {
    std::lock_guard lock(FState->Mutex);
    return FState->GetUserInfoCounter;
}

quint32 TAccounts::fvUserTokenIdsTicks() const {
    std::lock_guard lock(FState->Mutex);
    return FState->UserTokenIdsTicks;
}

bool TAccounts::flagReportedToGA() const {
    std::lock_guard lock(FState->Mutex);
    return FState->ReportedToGA;
}

bool TAccounts::WaitForUserTokenIdThreadDone(int aTimeOutInSecs) {
    static const QString name = QStringLiteral("WaitForUserTokenIdThreadDone");
    if (QDV_DEBUG) {
        GetGlobalLogger()->qdvSendMethodEnter(name);
    }
    struct MethodExit {
        ~MethodExit() {
            if (QDV_DEBUG) {
                GetGlobalLogger()->qdvSendMethodExit(name);
            }
        }
    } methodExit;

    // The main thread waits for the completion of the pass, keeping its
    // events going (the completion runs among them); other threads wait for
    // the end of its body.  The time-out counts from the pass's beginning.
    const bool mainThread = s_IsMainThread();
    TWorkState& state = *FState;
    const auto running = [&] { return mainThread ? state.PassRunning : state.PassBodyRunning; };
    const quint64 timeOutMs = static_cast<quint64>(std::max(aTimeOutInSecs, 0)) * 1000;
    std::optional<quint32> begun;
    // Closing ends the wait at once: nobody is to start work on a session then.
    const TAppClosingWake closingWake([&state] { state.Update([] {}); });
    for (;;) {
        if (mainThread) {
            QCoreApplication::processEvents();
        }
        std::unique_lock lock(state.Mutex);
        if (!running()) {
            return true;
        }
        if (AppClosing.load()) {
            return false;
        }
        if (state.GetUserInfoCounter > 0) {
            const quint32 now = state.Tick();
            if (!begun) {
                begun = now;
            } else if (static_cast<quint32>(now - *begun) >= timeOutMs) {
                return false;
            }
        }
        state.Changed.wait_for(lock, std::chrono::milliseconds(mainThread ? 10 : cWaitSliceMs));
    }
}

// ---- the avatar worker -----------------------------------------------------------

namespace {

// An account picture is small: more than this is not one, and is not read on.
constexpr qint64 cMaxAvatarBytes = 4 * 1024 * 1024;

// Whether the bytes start like a picture the account views can show: JPEG,
// PNG, GIF or WebP.  The service layer has no image decoder (that is the user
// interface's), and the signature is what tells a picture from an error page
// or anything else a host may send; the viewer still falls back to the
// default picture when one does not decode.
bool LooksLikePicture(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xD8\xFF") || bytes.startsWith("\x89PNG\r\n\x1A\n") ||
           bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a") ||
           (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP");
}

class TAvatarThread : public TThreadEx {
public:
    TAvatarThread(TAccounts* aAccountsInstance, std::shared_ptr<TAccounts::TWorkState> aState)
        : TThreadEx(QStringLiteral("TAvatarThread")), fAccountsInstance(aAccountsInstance),
          fState(std::move(aState)) {}

protected:
    void Execute() override {
        try {
            if (fAccountsInstance->WaitForUserTokenIdThreadDone(5)) {
                DownloadAll();
            }
        } catch (...) {
            // Pictures are a nicety: a failure ends the work without a report.
        }
        fState->Update([&] { fState->AvatarRunning = false; });
    }

private:
    void DownloadAll();
    static QByteArray Fetch(IqdvHTTPClient& client, const QString& url);

    TAccounts* fAccountsInstance;
    std::shared_ptr<TAccounts::TWorkState> fState;
};

QByteArray TAvatarThread::Fetch(IqdvHTTPClient& client, const QString& url) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The client stops reading beyond the limit.
    client.SetMaxAnswerSize(cMaxAvatarBytes);
    bool tooLarge = false;
    try {
        client.Get(url, &buffer);
        if (client.Response()->ResponseCode() != 200) {
            bytes.clear();
        }
    } catch (const EqdvHTTPTooLarge&) {
        tooLarge = true;
        bytes.clear();
    } catch (const Exception&) {
        bytes.clear();
    }
    buffer.close();
    if (QDV_DEBUG) {
        GetGlobalLogger()->qdvSendDebugFmt(QStringLiteral("GET \"%s\", Response Code: %d"),
                                           {url, client.Response()->ResponseCode()});
    }
    if (tooLarge) {
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("Account picture \"%1\" refused: larger than %2 bytes")
                .arg(url)
                .arg(cMaxAvatarBytes));
        return {};
    }
    if (!bytes.isEmpty() && !LooksLikePicture(bytes)) {
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("Account picture \"%1\" refused: not a picture").arg(url));
        return {};
    }
    return bytes;
}

void TAvatarThread::DownloadAll() {
    const IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
    if (!client) {
        return;
    }
    TAccounts* accounts = fAccountsInstance;
    // Adding, changing or deleting an account waits until the pictures are in.
    TJXVReadGuard guard(accounts);
    const TObjectList<TUserParams>& users = accounts->fvUser();
    for (int i = 0; i < users.Count(); ++i) {
        const QString login = users[i]->Username();
        const TUserParamsPtr found = accounts->p_GetUserParams(login, 10);
        const QString url = found ? found->AvatarUrl() : QString();
        if (login.isEmpty() || url.isEmpty()) {
            continue;
        }
        const QByteArray bytes = Fetch(*client, url);
        if (bytes.isEmpty()) {
            continue; // the older picture stays
        }
        try {
            QSaveFile file(TAccounts::AvatarFilePath(login));
            if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) {
                file.commit();
            }
        } catch (const Exception& e) {
            GetGlobalLogger()->qdvSendDebugError(e.Message());
        }
    }
    // Walked on the main thread, where the subscribers live.
    PostQueuedCall(accounts->Notifier(), [state = fState] {
        if (state->Owner) {
            state->Owner->PostToSubscribers(cMsgAvatarsSaved);
        }
    });
}

} // namespace

void TAccounts::p_DownloadAvatarImgs() {
    {
        TJXVReadGuard guard(this);
        if (FItems.IsEmpty()) {
            return;
        }
    }
    {
        std::lock_guard lock(FState->Mutex);
        if (FState->AvatarRunning) {
            return;
        }
        FState->AvatarRunning = true;
    }
    (new TAvatarThread(this, FState))->Start();
}
