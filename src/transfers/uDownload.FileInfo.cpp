// The file-information worker of a download.
#include "uDownload.FileInfo.h"

#include "uAccounts.h"
#include "uDownload.Hooks.h"
#include "uServerFiles.h"
#include "uSettings.Language.h"
#include "uShared.Links.h"

#include <deque>

namespace {

constexpr int cKindEndLine = 41;
constexpr int cKindProblem = 50;

constexpr int cTextFileInformation = 623;
constexpr int cTextOK = 55;

// A session refresh under way is awaited this long before anything is asked.
constexpr int cWaitForSessionsSecs = 5;
// The account's session: as long as the store lets a session pass take.
constexpr int cWaitForAccountSecs = 1000;

struct TWaitingRequest {
    quint64 Id = 0;
    // The queue keeps no record alive: a removed and released one is skipped.
    TDownloadWeakPtr Download;
};

struct TRequestQueue {
    std::deque<TWaitingRequest> Waiting;
    int Running = 0;
};

TRequestQueue& Queue() {
    static TRequestQueue queue;
    return queue;
}

void StartWorker(const TDownloadPtr& aDownload) {
    auto* worker = new TDownFileInfoThread(aDownload);
    aDownload->FDownFileInfoThread = worker;
    ++Queue().Running;
    worker->Start();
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
        StartWorker(download);
    }
}

} // namespace

int TDownFileInfoQueue::Running() {
    return Queue().Running;
}

int TDownFileInfoQueue::Waiting() {
    return static_cast<int>(Queue().Waiting.size());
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

TDownFileInfoThread::TDownFileInfoThread(TDownloadPtr aDownload)
    : TThreadEx(QStringLiteral("TDownFileInfoThread")), fvMyDownloadClass(std::move(aDownload)) {}

void TDownFileInfoThread::Execute() {
    FSlug = s_GetURLFolderName(fvMyDownloadClass->fvURL.Get());
    if (FSlug.isEmpty()) {
        return;
    }
    if (!GetAccounts()->WaitForUserTokenIdThreadDone(cWaitForSessionsSecs) || Terminated()) {
        return;
    }

    try {
        FResult.Info = TuServerFilesManager::GetPublicFileInfo(FSlug);
    } catch (const Exception& e) {
        FResult.InfoError = e.Message();
    }
    if (Terminated()) {
        return;
    }

    const QString login = fvMyDownloadClass->fvAccount.Get();
    const TUserParamsPtr account = GetAccounts()->p_GetUserParams(login, cWaitForAccountSecs);
    const QString token = account && account->IsValid() ? account->user_token_id() : QString();
    if (Terminated()) {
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
    if (Terminated()) {
        return;
    }

    // A refusal here is an answer of the service like the two above: the
    // information already fetched stays good.
    try {
        FResult.Capability = TuServerFilesManager::GetFileCapabilty(FSlug, login, token);
    } catch (const Exception& e) {
        FResult.CapabilityError = e.Message();
    }
    if (Terminated()) {
        return;
    }
    FResult.Complete = true;
}

void TDownFileInfoThread::Supersede() {
    FSuperseded = true;
    Terminate();
}

// Main thread.
void TDownFileInfoThread::DoTerminate() {
    const TDownloadPtr download = std::move(fvMyDownloadClass);
    // A newer request for the same record superseded this one.
    if (download->FDownFileInfoThread == this) {
        // Only a record still in the list gets the results: a removed row shows nothing.
        if (FResult.Complete && FindDownloadById(download->Id())) {
            InstallInto(*download);
        }
        download->p_DownFileInfoThreadTerminated();
    }
    --Queue().Running;
    // Stopped by anyone but a newer request: the program is closing.
    if (Terminated() && !FSuperseded) {
        TDownFileInfoQueue::DropWaiting();
    } else {
        StartWaiting();
    }
}

void TDownFileInfoThread::InstallInto(TDownloadClass& aDownload) {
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
    if (FDownFileInfoThread) {
        FDownFileInfoThread->Supersede();
        FDownFileInfoThread = nullptr;
    }
}

void TDownloadClass::p_DownFileInfoThreadTerminated() {
    FDownFileInfoThread = nullptr;
    if (FindDownloadById(Id())) {
        CallDownloadHook(DownloadHooks().FileInfoChanged, shared_from_this());
    }
}
