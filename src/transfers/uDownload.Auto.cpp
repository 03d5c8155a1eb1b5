// The automatic download manager: switching on and off, the idle pass, the
// items found in the favourites folder and the downloads made of them.
#include "uDownload.Auto.h"

#include "uAccounts.h"
#include "uDownload.Auto.Check.h"
#include "uDownload.Engine.Log.h"
#include "uDownload.Hooks.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uGlobals.h"
#include "uShared.Links.h"

#include <QCoreApplication>

#include <algorithm>

TDownloadAutoManager::~TDownloadAutoManager() {
    ForgetIfInstance(this);
    // A check still running ends on its own; its end no longer reaches us.
    if (FCheckThread) {
        FCheckThread->OnTerminate = nullptr;
        FCheckThread->Terminate();
        FCheckThread = nullptr;
    }
    // Nobody may still be inside.
    WriteLock();
    WriteUnlock();
}

void TDownloadAutoManager::SetActive(bool aValue) {
    if (aValue && !FActive) {
        FLastCheckTime = QDateTime();
        FLastCheckEnd = QDateTime();
        FFailedChecks = 0;
        flagFirstRun = true;
    }
    FActive = aValue;
}

void TDownloadAutoManager::IdleTick() {
    TDownloadAutoSettings* settings = GetSettings()->DownloadAutoSettings();
    TAccounts* accounts = GetAccounts();
    const QString account = settings->DownloadAccount();
    SetActive(!AppClosing.load() && settings->DownloadEnabled() && accounts->p_Count(false) > 0 &&
              !account.isEmpty() && accounts->p_GetUserParams(account, 0) != nullptr);
    Invoke();
}

void TDownloadAutoManager::Invoke() {
    if (!FActive || FCheckThread) {
        return;
    }
    const bool due = CheckDue();
    if (FFilesPending) {
        AddPendingFiles();
    }
    // Adding lets pending events run, which may have switched us off or
    // started a check meanwhile.
    if (due && FActive && !FCheckThread) {
        StartCheckThread();
    }
}

bool TDownloadAutoManager::CheckDue() const {
    if (!FLastCheckEnd.isValid()) {
        return true;
    }
    const qint64 interval = std::max(1, GetSettings()->DownloadAutoSettings()->RefreshInterval());
    qint64 wait = interval;
    if (FFailedChecks > 0) {
        wait = std::min(interval, qint64(cRetrySeconds) << std::min(FFailedChecks - 1, 20));
    }
    return TuDownload::Now() > FLastCheckEnd.addSecs(wait);
}

void TDownloadAutoManager::StartCheckThread() {
    auto* thread = new TCheckThread(GetSettings()->DownloadAutoSettings()->DownloadAccount());
    thread->OnTerminate = [this](TThreadEx* aThread) {
        auto* check = static_cast<TCheckThread*>(aThread);
        FCheckThread = nullptr;
        CheckEnded(check->Result(), check->Terminated());
    };
    FCheckThread = thread;
    thread->Start();
}

void TDownloadAutoManager::StopCheckThread() {
    if (FCheckThread) {
        FCheckThread->Terminate();
    }
}

void TDownloadAutoManager::CheckEnded(const TCheckResult& aResult, bool aStopped) {
    FLastCheckEnd = TuDownload::Now();
    // A folder not listed to its end tells nothing about which files are
    // new: the first run stays a first run and the next check comes sooner.
    if (aStopped || !aResult.Complete) {
        ++FFailedChecks;
        EngineDebug(QStringLiteral("Automatic download: the favourites of \"%s\" were not read whole"),
                    {aResult.Account});
        return;
    }
    const bool firstRun = flagFirstRun || TAccounts::CompareText(aResult.Account, FCheckedAccount) != 0;
    MergeFiles(aResult, firstRun);
    FFailedChecks = 0;
    FLastCheckTime = FLastCheckEnd;
    FCheckedAccount = aResult.Account;
    flagFirstRun = false;
}

void TDownloadAutoManager::MergeFiles(const TCheckResult& aResult, bool aFirstRun) {
    const TServerFileContentFilters filters = GetSettings()->DownloadAutoSettings()->DownloadFilters();
    TJXVWriteGuard write(this);
    for (const TFoundFile& file : aResult.Files) {
        // Known files keep their state, also after they left the folder and came back.
        if (file.Slug.isEmpty() || FBySlug.contains(file.Slug)) {
            continue;
        }
        auto item = std::make_shared<TdaURLItem>();
        item->FuiAccount = aResult.Account;
        item->FuiSlug = file.Slug;
        item->FuiURL = ItemURL(file.URL);
        if (aFirstRun) {
            item->FuiState = tDownloadAutoItemState::daisIgnoredInit;
        } else if (item->FuiURL.isEmpty()) {
            item->FuiState = tDownloadAutoItemState::daisIgnoredFilter;
            EngineDebug(
                QStringLiteral("Automatic download: the address of file %s does not lead to the service"),
                {file.Slug});
        } else if (TuServerFilesManager::ContentTypeMatchesFilters(file.ContentType, filters)) {
            item->FuiState = tDownloadAutoItemState::daisWaiting;
        } else {
            item->FuiState = tDownloadAutoItemState::daisIgnoredFilter;
        }
        FItems.Add(item);
        FBySlug.insert(file.Slug, item);
    }
    // Files not added before (an account without credit) are tried again
    // after every check that still finds them waiting.
    if (!FFilesPending) {
        FFilesPending = std::any_of(FItems.begin(), FItems.end(), [](const TdaURLItemPtr& item) {
            return item->FuiState == tDownloadAutoItemState::daisWaiting;
        });
    }
}

void TDownloadAutoManager::AddPendingFiles() {
    // Adding a download lets pending events run, which may bring another
    // idle pass here: that one leaves the work to this one.
    if (FAddingPending) {
        return;
    }
    FAddingPending = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FAddingPending};
    FFilesPending = false;
    std::vector<std::pair<TdaURLItemPtr, TdaURLItem>> waiting;
    {
        TJXVReadGuard read(this);
        for (int i = FItems.Count() - 1; i >= 0; --i) {
            if (FItems[i]->FuiState == tDownloadAutoItemState::daisWaiting) {
                waiting.emplace_back(FItems[i], *FItems[i]);
            }
        }
    }
    // No lock is held while a download is added: adding runs pending events.
    for (const auto& [item, copy] : waiting) {
        if (TuDownload::DOWN_AddAndRunAutoLinks(copy, copy.uiAccount())) {
            TJXVWriteGuard write(this);
            item->FuiState = tDownloadAutoItemState::daisProcessed;
        }
    }
}

std::vector<TdaURLItem> TDownloadAutoManager::Items() {
    TJXVReadGuard read(this);
    std::vector<TdaURLItem> items;
    items.reserve(static_cast<size_t>(FItems.Count()));
    for (const TdaURLItemPtr& item : FItems) {
        items.push_back(*item);
    }
    return items;
}

// ---- adding an automatic download ------------------------------------------------

bool TuDownload::DOWN_AddAndRunAutoLinks(const TdaURLItem& pUrl, const QString& pAccount) {
    const TUserParamsPtr account = GetAccounts()->p_GetUserParams(pAccount, 0);
    if (!account || account->Credit() <= 0) {
        return false;
    }
    const QString link = s_AddHttpToWWW(pUrl.uiURL().trimmed());
    // The account's credentials go with the link: only the service's own.
    if (link.isEmpty() || !s_IsAllowedURL(link)) {
        return false;
    }
    const TDownloadPtr download = NewDownloadRecord(link, pAccount);
    download->fvDownloadAuto.store(true);
    download->fvDownloadAutoDafa.store(GetSettings()->DownloadAutoSettings()->DownloadFinishedAction());
    TuDownloadViews::DOWNW_ShowDownSortIcons(true);
    TuDownloadViews::DOWNW_AddItemToDownloadView(download);
    CallDownloadHook(DownloadHooks().AlertNewAutoDownload, download);

    if (GetSettings()->DownloadAutoSettings()->ScheduleToQueue()) {
        // It waits for the queue when one runs.
        if (!DownloadQueuePointer()) {
            SetDownloadQueuePointer(download);
            download->p_StartDownload();
        }
        CallDownloadHook(DownloadHooks().AnalyticsEvent, QStringLiteral("Add new AUTOMATIC download"),
                         qint64(0));
    } else {
        download->p_StartDownload();
        CallDownloadHook(DownloadHooks().AnalyticsEvent, QStringLiteral("Add new AUTOMATIC download"),
                         qint64(1));
    }
    QCoreApplication::processEvents();
    return true;
}

// ---- start-up and shutdown ------------------------------------------------------

void InstallDownloadAutoManager() {
    TDownloadAutoManager::Instance();
    DownloadHooks().AutoDownloadFinished = [](const TDownloadPtr& aDownload) {
        if (TDownloadAutoManager* manager = TDownloadAutoManager::AccessInstance(0)) {
            manager->DownloadAutoFinished(aDownload);
        }
    };
}

void FreeDownloadAutoManager() {
    DownloadHooks().AutoDownloadFinished = nullptr;
    TDownloadAutoManager::ReleaseInstance();
}
