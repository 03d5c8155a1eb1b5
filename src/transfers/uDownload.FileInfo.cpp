// The file-information requests of the download list and the workers that run them.
#include "uDownload.FileInfo.h"

#include "uAccounts.h"
#include "uDownload.Hooks.h"
#include "uServerFiles.h"
#include "uSettings.Language.h"
#include "uShared.Links.h"

#include "uMemoryTuning.h"
#include "uQueuedCall.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr int cKindEndLine = 41;
constexpr int cKindProblem = 50;

constexpr int cTextFileInformation = 623;
constexpr int cTextOK = 55;

// A session refresh under way is awaited this long before anything is asked.
constexpr int cWaitForSessionsSecs = 5;
// The account's session: as long as the store lets a session pass take.
constexpr int cWaitForAccountSecs = 1000;

// How long a worker without requests stays for the next one.
constexpr auto cWorkerIdleEnd = std::chrono::seconds(2);
// How often a waiting worker looks whether the program is closing.
constexpr auto cClosingLook = std::chrono::milliseconds(100);

struct TWaitingRequest {
    quint64 Id = 0;
    // The queue keeps no record alive: a removed and released one is skipped.
    TDownloadWeakPtr Download;
};

// Main thread only.
struct TRequestQueue {
    std::deque<TWaitingRequest> Waiting;
    int Running = 0;
};

TRequestQueue& Queue() {
    static TRequestQueue queue;
    return queue;
}

using TRequestPtr = std::shared_ptr<TDownFileInfoRequest>;

// What the main thread hands to the workers and takes back from them.
struct TWorkerPool {
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<TRequestPtr> Ready;  // handed over, no worker has it yet
    std::vector<TRequestPtr> Ended; // bodies ended, not completed yet
    int Live = 0;                   // workers started and not ended
    int Idle = 0;                   // workers waiting for a request
    bool CompletionPosted = false;
};

TWorkerPool& Pool() {
    static TWorkerPool pool;
    return pool;
}

// The main thread's receiver of completions.
QObject* MainThreadContext() {
    static QObject context;
    return &context;
}

// Main thread: completes the requests whose bodies have ended.
void CompleteEnded() {
    std::vector<TRequestPtr> ended;
    {
        TWorkerPool& pool = Pool();
        std::lock_guard lock(pool.Mutex);
        ended.swap(pool.Ended);
        pool.CompletionPosted = false;
    }
    for (const TRequestPtr& request : ended) {
        request->Complete();
    }
}

// Worker: the request is back for the main thread.
void HandBack(TRequestPtr aRequest) {
    TWorkerPool& pool = Pool();
    bool post = false;
    {
        std::lock_guard lock(pool.Mutex);
        pool.Ended.push_back(std::move(aRequest));
        post = !pool.CompletionPosted;
        pool.CompletionPosted = true;
    }
    if (post) {
        PostQueuedCall(MainThreadContext(), [] { CompleteEnded(); });
    }
}

// Main thread.
void HandOver(TRequestPtr aRequest) {
    TWorkerPool& pool = Pool();
    bool startWorker = false;
    {
        std::lock_guard lock(pool.Mutex);
        pool.Ready.push_back(std::move(aRequest));
        startWorker =
            static_cast<int>(pool.Ready.size()) > pool.Idle && pool.Live < TDownFileInfoQueue::MaxRunning;
        if (startWorker) {
            ++pool.Live;
        }
    }
    pool.Wake.notify_one();
    if (startWorker) {
        // A worker the system cannot make ends at once; its end hands the
        // requests it would have taken back (see DoTerminate).
        (new TDownFileInfoThread())->Start();
    }
}

void StartRequest(const TDownloadPtr& aDownload) {
    // Made here, on the main thread, before a worker hands a request back to it.
    MainThreadContext();
    auto request = std::make_shared<TDownFileInfoRequest>(aDownload);
    aDownload->FDownFileInfoRequest = request;
    ++Queue().Running;
    HandOver(std::move(request));
}

// Starts waiting requests, oldest first, while there is room.
void StartWaiting() {
    TRequestQueue& queue = Queue();
    while (queue.Running < TDownFileInfoQueue::MaxRunning && !queue.Waiting.empty() && !AppClosing.load()) {
        const TWaitingRequest next = queue.Waiting.front();
        queue.Waiting.pop_front();
        const TDownloadPtr download = next.Download.lock();
        if (!download) {
            continue;
        }
        download->FDownFileInfoWaiting = false;
        // Removed from the list while it waited: nothing to show it to.
        if (!FindDownloadById(next.Id)) {
            continue;
        }
        StartRequest(download);
    }
}

} // namespace

int TDownFileInfoQueue::Running() {
    return Queue().Running;
}

int TDownFileInfoQueue::Waiting() {
    return static_cast<int>(Queue().Waiting.size());
}

int TDownFileInfoQueue::Workers() {
    TWorkerPool& pool = Pool();
    std::lock_guard lock(pool.Mutex);
    return pool.Live;
}

void TDownFileInfoQueue::DropWaiting() {
    std::deque<TWaitingRequest> dropped;
    dropped.swap(Queue().Waiting);
    for (const TWaitingRequest& request : dropped) {
        if (const TDownloadPtr download = request.Download.lock()) {
            download->FDownFileInfoWaiting = false;
        }
    }
}

// ---- the workers ----

TDownFileInfoThread::TDownFileInfoThread() : TThreadEx(QStringLiteral("TDownFileInfoThread")) {}

void TDownFileInfoThread::Execute() {
    TWorkerPool& pool = Pool();
    const auto leave = [&] {
        --pool.Live;
        FLeftThePool = true;
    };
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        TRequestPtr request;
        {
            std::unique_lock lock(pool.Mutex);
            if (pool.Ready.empty()) {
                if (Terminated() || std::chrono::steady_clock::now() - idleSince >= cWorkerIdleEnd) {
                    // Leaves under the lock, so that a request handed over
                    // from now on starts a new worker.
                    leave();
                    return;
                }
                ++pool.Idle;
                pool.Wake.wait_for(lock, cClosingLook);
                --pool.Idle;
                continue;
            }
            request = std::move(pool.Ready.front());
            pool.Ready.pop_front();
        }
        if (Terminated()) {
            request->Drop(true);
        } else {
            try {
                request->Execute(*this);
            } catch (...) {
                HandBack(std::move(request));
                std::lock_guard lock(pool.Mutex);
                leave();
                throw;
            }
        }
        HandBack(std::move(request));
        idleSince = std::chrono::steady_clock::now();
    }
}

// Main thread, after the worker has ended (at closing too, when the worker
// registry joins it): what it answered is completed now.  A worker the
// system could not make never took its place; requests no worker is left
// to take are dropped.
void TDownFileInfoThread::DoTerminate() {
    TWorkerPool& pool = Pool();
    {
        std::lock_guard lock(pool.Mutex);
        if (!FLeftThePool) {
            --pool.Live;
        }
        if (pool.Live == 0) {
            const bool closing = Terminated() || AppClosing.load();
            for (TRequestPtr& request : pool.Ready) {
                request->Drop(closing);
                pool.Ended.push_back(std::move(request));
            }
            pool.Ready.clear();
        }
    }
    CompleteEnded();
    TThreadEx::DoTerminate();
    if (TDownFileInfoQueue::Workers() == 0 && Queue().Running == 0) {
        // The requests' working memory lies between the answers kept.
        ReturnFreedMemory();
    }
}

// ---- a request ----

TDownFileInfoRequest::TDownFileInfoRequest(TDownloadPtr aDownload)
    : fvMyDownloadClass(std::move(aDownload)) {}

void TDownFileInfoRequest::Execute(const TThreadEx& aWorker) {
    Ask(aWorker);
    FClosing = aWorker.Terminated();
}

void TDownFileInfoRequest::Ask(const TThreadEx& aWorker) {
    FSlug = s_GetURLFolderName(fvMyDownloadClass->fvURL.Get());
    if (FSlug.isEmpty()) {
        return;
    }
    if (!GetAccounts()->WaitForUserTokenIdThreadDone(cWaitForSessionsSecs) || Stopped(aWorker)) {
        return;
    }

    try {
        FResult.Info = TuServerFilesManager::GetPublicFileInfo(FSlug);
    } catch (const Exception& e) {
        FResult.InfoError = e.Message();
    }
    if (Stopped(aWorker)) {
        return;
    }

    const QString login = fvMyDownloadClass->fvAccount.Get();
    const TUserParamsPtr account = GetAccounts()->p_GetUserParams(login, cWaitForAccountSecs);
    const QString token = account && account->IsValid() ? account->user_token_id() : QString();
    if (Stopped(aWorker)) {
        return;
    }

    // A private file: its owner's view.
    if (!FResult.InfoError.isEmpty() && !token.isEmpty()) {
        try {
            FResult.Info = TuServerFilesManager::GetOwnFileInfo(FSlug, token, QString());
            FResult.InfoError.clear();
        } catch (const Exception& e) {
            FResult.InfoError = e.Message();
        }
    }
    if (Stopped(aWorker)) {
        return;
    }

    // A refusal here is an answer of the service like the two above: the
    // information already fetched stays good.
    try {
        FResult.Capability = TuServerFilesManager::GetFileCapabilty(FSlug, login, token);
    } catch (const Exception& e) {
        FResult.CapabilityError = e.Message();
    }
    if (Stopped(aWorker)) {
        return;
    }
    FResult.Complete = true;
}

void TDownFileInfoRequest::Drop(bool aClosing) {
    FClosing = aClosing;
}

void TDownFileInfoRequest::Supersede() {
    FSuperseded = true;
    FStopAsked.store(true);
}

void TDownFileInfoRequest::Complete() {
    const TDownloadPtr download = std::move(fvMyDownloadClass);
    // A newer request for the same record superseded this one.
    if (download->FDownFileInfoRequest.get() == this) {
        // Only a record still in the list gets the results: a removed row shows nothing.
        if (FResult.Complete && FindDownloadById(download->Id())) {
            InstallInto(*download);
        }
        download->p_DownFileInfoThreadTerminated();
    }
    --Queue().Running;
    // Stopped by anyone but a newer request: the program is closing.
    if (FClosing && !FSuperseded) {
        TDownFileInfoQueue::DropWaiting();
    } else {
        StartWaiting();
    }
}

void TDownFileInfoRequest::InstallInto(TDownloadClass& aDownload) {
    const QString title = GetLanguageManager()->GetTranslatedText(cTextFileInformation);
    // The error as the service gave it: the links handled here end with "/",
    // so their document part is empty and could stand for nothing in it.
    if (!FResult.InfoError.isEmpty()) {
        aDownload.p_AddToTerminal(title, FResult.InfoError, cKindProblem, false);
        return;
    }
    if (FResult.Info) {
        TPersistedDownFileInfo remembered = aDownload.FPersistedDownFileInfo.Get();
        remembered.filesize = FResult.Info->filesize();
        aDownload.FPersistedDownFileInfo.Set(remembered);
    }
    aDownload.SetDownFileInfo(std::move(FResult.Info));
    aDownload.SetDownFileCapability(std::move(FResult.Capability));
    if (!FResult.CapabilityError.isEmpty()) {
        aDownload.p_AddToTerminal(title, FResult.CapabilityError, cKindProblem, false);
        return;
    }
    aDownload.p_AddToTerminal(title, GetLanguageManager()->GetTranslatedText(cTextOK), cKindEndLine, true);
}

// ---- the record's side (main thread) ----

void TDownloadClass::p_LaunchDownFileInfoThread() {
    // A waiting request reads the link and the account when its turn comes.
    if (FDownFileInfoWaiting) {
        return;
    }
    // The newest request wins: a running worker is asked to stop and its
    // results are dropped (the account may have changed since it started).
    StopFileInfoThread();
    FDownFileInfoWaiting = true;
    Queue().Waiting.push_back({Id(), weak_from_this()});
    StartWaiting();
}

void TDownloadClass::StopFileInfoThread() {
    if (FDownFileInfoRequest) {
        FDownFileInfoRequest->Supersede();
        FDownFileInfoRequest = nullptr;
    }
}

void TDownloadClass::p_DownFileInfoThreadTerminated() {
    FDownFileInfoRequest = nullptr;
    if (FindDownloadById(Id())) {
        CallDownloadHook(DownloadHooks().FileInfoChanged, shared_from_this());
    }
}
