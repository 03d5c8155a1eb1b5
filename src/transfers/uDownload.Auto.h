#pragma once

// The automatic download manager: it watches the favourites folder of the
// account named in the automatic-download settings, turns files that appear
// there after it was switched on into automatic downloads of that account,
// and deletes or moves a remote file once its automatic download has fetched
// all of it.

#include "JXV.LIB.Containers.h"
#include "uDownload.h"
#include "uServerFiles.h"
#include "uSingleton.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// One file seen in the favourites folder.  Its fields change only under the
// manager's write lock.
class TdaURLItem {
public:
    QString FuiAccount;
    QString FuiSlug;
    tDownloadAutoItemState FuiState = tDownloadAutoItemState::daisIgnoredInit;
    QString FuiURL;

    const QString& uiAccount() const { return FuiAccount; }
    const QString& uiSlug() const { return FuiSlug; }
    tDownloadAutoItemState uiState() const { return FuiState; }
    const QString& uiURL() const { return FuiURL; }
};

using TdaURLItemPtr = std::shared_ptr<TdaURLItem>;

class TDownloadAutoManager : public TJXVCustomThreadSafeObjectList<TdaURLItem>,
                             public TSingleton<TDownloadAutoManager> {
    friend class TSingleton<TDownloadAutoManager>;

public:
    static constexpr const char* ClassName = "TDownloadAutoManager";
    class TCheckThread;

    // What one check of the favourites folder found.
    struct TFoundFile {
        QString Slug;
        QString URL;
        ContentTypeEnum ContentType = ContentTypeEnum::null;
    };
    struct TCheckResult {
        QString Account;
        // The folder was listed to its end.
        bool Complete = false;
        std::vector<TFoundFile> Files;
    };

    // After a check that did not list the folder whole, the next one waits
    // this long, doubled for each further such check, never longer than the
    // refresh interval.
    static constexpr int cRetrySeconds = 30;

    ~TDownloadAutoManager() override;

    // Main thread.  Switching on an inactive manager makes the next check a
    // first one: what the folder holds then is never downloaded.
    bool Active() const { return FActive; }
    void SetActive(bool aValue);
    // The end of the last check that listed the whole folder; null = never.
    QDateTime LastCheckTime() const { return FLastCheckTime; }

    // The main window's idle pass: switches the manager on while automatic
    // download is enabled and its account exists (off while the program
    // closes), then Invoke.
    void IdleTick();
    // Adds the waiting files as downloads and starts a check when one is due.
    void Invoke();
    bool CheckThreadIsRunning() const { return FCheckThread != nullptr; }
    void StopCheckThread();
    bool FilesPending() const { return FFilesPending; }

    // A copy of every item, in the order found (under the read lock).
    std::vector<TdaURLItem> Items();

    // Engine thread: the finishing action of an automatic download that
    // ended full.
    void DownloadAutoFinished(const TDownloadPtr& aDownload);

    // Exposed for tests: the address of a favourites file, resolved against
    // the service's home page; empty when it does not lead to the service.
    static QString ItemURL(const QString& aFileURL);
    // The file identifier in an automatic download's link; empty when the
    // link is not the service's or holds none that is a plain path segment.
    static QString LinkFileSlug(const QString& aLink);
    // Every byte of the file was fetched and written by this run, and the
    // local file holds exactly the remote length.
    static bool FetchedWholeInThisRun(const TDownloadClass& aDownload);

private:
    TDownloadAutoManager() = default;
    void Initialize() {}

    bool CheckDue() const;
    void StartCheckThread();
    void AddPendingFiles();
    void CheckEnded(const TCheckResult& aResult, bool aStopped);
    void MergeFiles(const TCheckResult& aResult, bool aFirstRun);

    bool FActive = false;
    TCheckThread* FCheckThread = nullptr;
    bool FFilesPending = false;
    bool flagFirstRun = true;
    bool FAddingPending = false;
    QDateTime FLastCheckTime;
    // Every ending of a check, complete or not, and the incomplete ones since
    // the last complete one: they decide when the next check is due.
    QDateTime FLastCheckEnd;
    int FFailedChecks = 0;
    // The account the last complete check listed: another one is new to the
    // manager, so its first check is a first run too.
    QString FCheckedAccount;
    // The items by slug (under the lock, like the items).
    QHash<QString, TdaURLItemPtr> FBySlug;
};

// The start-up routine makes the manager and wires the engine's finishing
// call to it; the shutdown routine, after every worker has ended, undoes both.
void InstallDownloadAutoManager();
void FreeDownloadAutoManager();
