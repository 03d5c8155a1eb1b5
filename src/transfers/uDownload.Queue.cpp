// Operations on the download list as a whole and the download queue.
#include "uDownload.Queue.h"

#include "uAccounts.h"
#include "uDownload.Hooks.h"
#include "uDownload.Views.h"
#include "uSettings.Language.h"
#include "uShared.Links.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

// A function-local static, so the whole program shares one clock, made on first use; an empty
// clock means system time.
TuDownload::TClock& ClockSlot() {
    static TuDownload::TClock clock;
    return clock;
}

bool IsRunning(const TDownloadPtr& aDownload) {
    return aDownload->fvDownloadRunning.load();
}

// Stops every running download the filter accepts, last to first, clearing
// the queue pointer first when it is among them.
template <class Filter> void StopRunning(Filter&& accept) {
    // The loop walks its own copy of the list, so downloads stopped on the way cannot change the
    // sequence being iterated.
    const QList<TDownloadPtr> list = GetDownloadList();
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        const TDownloadPtr& download = *it;
        if (!IsRunning(download) || !accept(download)) {
            continue;
        }
        // The queue pointer is cleared before the stop call, not after it.
        if (DownloadQueuePointer() == download) {
            SetDownloadQueuePointer(nullptr);
        }
        TuDownload::DOWN_StopOneDownload(download);
    }
}

} // namespace

// Without an AskYesNo hook every question counts as a no, so the stops that ask below do nothing
// and DOWN_ResumeDownloads clears its marks instead of starting anything.
bool AskDownloadQuestion(const QString& aText) {
    const auto& ask = DownloadHooks().AskYesNo;
    return ask && ask(aText);
}

void ShowDownloadMessage(const QString& aText) {
    CallDownloadHook(DownloadHooks().ShowMessage, aText);
}

// ---- time ----------------------------------------------------------------------

void TuDownload::SetClock(TClock aClock) {
    ClockSlot() = std::move(aClock);
}

// Every time read in this file goes through here, so a clock set with SetClock governs them all;
// setting an empty one brings back the system's local time.
QDateTime TuDownload::Now() {
    const TClock& clock = ClockSlot();
    return clock ? clock() : QDateTime::currentDateTime();
}

// ---- counts and tests --------------------------------------------------------------

int TuDownload::DOWN_RunningDownloads(bool pWithPaused, int aMaxCount) {
    // The set of runs, not the list: a list of 100,000 entries with a few
    // running costs a look at those few (the listed ones count).
    int count = 0;
    const TDownloadListModel* model = TuDownloadViews::Model();
    for (const TDownloadPtr& download : TDownloadRuns::Downloads()) {
        // A run counts only while its download still has a row in the model. Example: three listed
        // runs, one paused, pWithPaused false and aMaxCount 0 gives 2.
        if ((pWithPaused || !download->fvPaused.load()) && model->RowOf(download.get()) >= 0) {
            ++count;
            // An aMaxCount of zero or less counts every run; 1 only answers whether any run
            // exists.
            if (aMaxCount > 0 && count >= aMaxCount) {
                break;
            }
        }
    }
    return count;
}

bool TuDownload::DOWN_NonRunningDownloadExists() {
    const QList<TDownloadPtr>& list = GetDownloadList();
    return std::any_of(list.cbegin(), list.cend(),
                       [](const TDownloadPtr& d) { return TuDownloadViews::CanRunInQueue(*d); });
}

bool TuDownload::DOWN_FinishedDownloadExists() {
    const QList<TDownloadPtr>& list = GetDownloadList();
    return std::any_of(list.cbegin(), list.cend(), [](const TDownloadPtr& d) {
        // A download is finished here only when it is not running and its status is dsFull.
        return !IsRunning(d) && d->fvStatus.load() == TDownloadStatus::dsFull;
    });
}

bool TuDownload::gCanChangeDownloadPropsPredicate(const TDownloadPtr& aDownload) {
    // A null download, a running one, or one past dsNew all give false.
    return aDownload && !IsRunning(aDownload) && aDownload->fvStatus.load() == TDownloadStatus::dsNew;
}

// ---- single downloads --------------------------------------------------------------

void TuDownload::DOWN_StartDownload(const TDownloadPtr& aDownload) {
    if (!aDownload) {
        return;
    }
    // A running download that is not paused gets nothing but the icon refresh below.
    if (IsRunning(aDownload)) {
        // A paused run goes on; the engine ends its hold, or skips it when
        // the run has not reached its segment boundary yet, so a start that
        // comes while the pause is still taking effect is not lost.
        if (aDownload->fvPaused.load()) {
            aDownload->p_ResumeHeld();
        }
    } else {
        aDownload->p_StartDownload();
    }
    // The icon is refreshed for every non-null download, even when nothing changed.
    TuDownloadViews::Model()->RefreshIcon(TuDownloadViews::Model()->RowOf(aDownload.get()));
}

void TuDownload::DOWN_PauseDownload(const TDownloadPtr& aDownload) {
    // Pausing only sets the flag for the run to act on; null, idle or already paused downloads
    // return before any refresh.
    if (!aDownload || !IsRunning(aDownload) || aDownload->fvPaused.load()) {
        return;
    }
    aDownload->fvPaused.store(true);
    TuDownloadViews::Model()->RefreshIcon(TuDownloadViews::Model()->RowOf(aDownload.get()));
}

// ---- starts waiting for their turn ----------------------------------------------------

namespace {

// The downloads whose start from a long selection waits for its slice, by
// record, with how many selections still wait to start each; and how often
// every waiting start was dropped.  Main thread only.
QHash<quint64, int> gWaitingStarts;
// Grows by one on each DOWN_DropWaitingStarts, even when nothing waited, so a value read before
// and compared after tells whether a drop happened in between.
quint64 gWaitingStartsDropped = 0;

} // namespace

void TuDownload::DOWN_AddWaitingStart(const TDownloadClass& aDownload) {
    // operator[] inserts 0 on first sight, so the first add gives 1 and a second selection of the
    // same download gives 2.
    ++gWaitingStarts[aDownload.Id()];
}

bool TuDownload::DOWN_TakeWaitingStart(quint64 aDownloadId) {
    const auto it = gWaitingStarts.find(aDownloadId);
    if (it == gWaitingStarts.end()) {
        return false;
    }
    // Each take uses up one selection: a count of 2 leaves 1 and keeps the download waiting; a
    // count of 1 erases the entry, so DOWN_IsWaitingToStart turns false.
    if (--it.value() == 0) {
        gWaitingStarts.erase(it);
    }
    return true;
}

bool TuDownload::DOWN_IsWaitingToStart(const TDownloadClass& aDownload) {
    return DOWN_IsWaitingToStart(aDownload.Id());
}

bool TuDownload::DOWN_IsWaitingToStart(quint64 aDownloadId) {
    return gWaitingStarts.contains(aDownloadId);
}

void TuDownload::DOWN_DropWaitingStart(const TDownloadClass& aDownload) {
    // Removes the whole entry, however many selections were waiting on it.
    gWaitingStarts.remove(aDownload.Id());
}

void TuDownload::DOWN_DropWaitingStarts() {
    gWaitingStarts.clear();
    ++gWaitingStartsDropped;
}

quint64 TuDownload::DOWN_WaitingStartsDropped() {
    return gWaitingStartsDropped;
}

void TuDownload::DOWN_StopOneDownload(const TDownloadPtr& aDownload) {
    // The waiting start is dropped before the running check, so stopping a download that still
    // waits for its slice cancels that start even though no run exists.
    if (aDownload) {
        DOWN_DropWaitingStart(*aDownload);
    }
    if (!aDownload || !IsRunning(aDownload)) {
        return;
    }
    // Clears the wish to download and the pause, ends a hold and asks the
    // engine to end the run.
    aDownload->p_StopRun();
    TuDownloadViews::Model()->RefreshIcon(TuDownloadViews::Model()->RowOf(aDownload.get()));
}

void TuDownload::DOWN_CountDownloadSpeedTime(TDownloadClass& aDownload) {
    DOWN_CountDownloadSpeedTime(aDownload, Now());
}

void TuDownload::DOWN_CountDownloadSpeedTime(TDownloadClass& aDownload, const QDateTime& aNow) {
    const qint64 transferred = aDownload.fvTotalTransferred.load();
    const qint64 length = aDownload.fvFileLength.load();
    if (aDownload.fvDownloadRunning.load()) {
        double sliceAverage = 0;
        double totalAverage = 0;
        aDownload.TransferSpeedInfo.CalculateAvgSpeeds(transferred, sliceAverage, totalAverage);
        // Speed shows the slice average, rounded. Time remaining is the bytes left over the total
        // average: length 1000, transferred 400, total average 50 gives 12.
        aDownload.fvSpeed.store(static_cast<qint64>(std::nearbyint(sliceAverage)));
        aDownload.fvTimeRemaining.store(totalAverage > 0
                                            ? static_cast<qint64>(std::nearbyint(
                                                  static_cast<double>(length - transferred) / totalAverage))
                                            : 0);
        aDownload.fvTimeForStatus.Set(aNow);
    } else {
        aDownload.fvSpeed.store(0);
        aDownload.fvTimeRemaining.store(0);
    }
    // The parts' buffer positions are summed against the segment size, capped at 100: a sum of 500
    // in a 2000-byte segment gives 25.
    qint64 sum = 0;
    for (const auto& pos : aDownload.fvBufferPos) {
        sum += pos.load();
    }
    // A segment or a file of unknown length shows no progress instead of
    // dividing by zero.
    const quint32 segment = aDownload.fvBufferSize.load();
    aDownload.fvBufferProgress.store(
        sum > 0 && segment > 0 ? std::min(100.0, 100.0 * static_cast<double>(sum) / segment) : 0.0);
    // Real progress is the share of the whole file: 400 of 1000 bytes gives 40.
    aDownload.fvRealProgress.store(transferred > 0 && length > 0 ? 100.0 * static_cast<double>(transferred) /
                                                                       static_cast<double>(length)
                                                                 : 0.0);
}

// ---- several downloads -------------------------------------------------------------

// A start still waiting for its slice stands for a run: the stops that
// would end that run drop it, the others leave it waiting.

void TuDownload::DOWN_StopAllDownloads(bool Unconditional) {
    // With no run at all (paused ones included), the waiting starts are dropped without asking,
    // and the drop counter still grows.
    if (DOWN_RunningDownloads(true, 1) == 0) {
        DOWN_DropWaitingStarts();
        return;
    }
    // The question comes only when something runs; a no leaves both the runs and the waiting
    // starts as they are.
    if (!Unconditional && !AskDownloadQuestion(s_LangText(49))) {
        return;
    }
    DOWN_DropWaitingStarts();
    StopRunning([](const TDownloadPtr&) { return true; });
}

void TuDownload::DOWN_StopDownloadsNotQueue() {
    const TDownloadPtr queue = DownloadQueuePointer();
    const int inQueue = queue && IsRunning(queue) ? 1 : 0;
    const bool queueWaits = queue && DOWN_IsWaitingToStart(*queue);
    // Example: the queue's download runs, nothing else runs and only the queue's download waits;
    // then the count is 1, which is not over 1, and nothing is asked.
    const bool othersWait = gWaitingStarts.size() > (queueWaits ? 1 : 0);
    if (DOWN_RunningDownloads(true, 0) <= inQueue && !othersWait) {
        return;
    }
    if (!AskDownloadQuestion(s_LangText(49))) {
        return;
    }
    for (auto it = gWaitingStarts.begin(); it != gWaitingStarts.end();) {
        // erase returns the next entry, so the loop steps on both branches; only the queue's own
        // waiting start survives.
        it = queue && it.key() == queue->Id() ? std::next(it) : gWaitingStarts.erase(it);
    }
    StopRunning([&](const TDownloadPtr& download) { return download != queue; });
}

void TuDownload::DOWN_StopDownloadQueue() {
    const TDownloadPtr queue = DownloadQueuePointer();
    if (!queue || !IsRunning(queue)) {
        return;
    }
    if (!AskDownloadQuestion(s_LangText(49))) {
        return;
    }
    // The pointer is cleared before the stop, as StopRunning does. DOWN_StopOneDownload also drops
    // the queue download's waiting start.
    SetDownloadQueuePointer(nullptr);
    DOWN_StopOneDownload(queue);
}

// ---- the queue -------------------------------------------------------------------

bool TuDownload::DOWN_TimedQueue() {
    // Paused runs do not block the timed queue: only an existing queue or an unpaused run does, or
    // having nothing that can run.
    if (DownloadQueuePointer() || DOWN_RunningDownloads(false, 1) > 0 || !DOWN_NonRunningDownloadExists()) {
        return false;
    }
    CallDownloadHook(DownloadHooks().AnalyticsEvent, QStringLiteral("Start timed download queue"),
                     qint64(-1));
    // true means the queue was handed to DOWNW_PrepareForQueueDownload, not that a download has
    // started.
    TuDownloadViews::DOWNW_PrepareForQueueDownload(false);
    return true;
}

void TuDownload::DOWN_ResumeDownloads() {
    const QList<TDownloadPtr> list = GetDownloadList();
    const bool marked = std::any_of(list.cbegin(), list.cend(), [](const TDownloadPtr& d) {
        return TuDownloadViews::CanRunInQueue(*d) &&
               d->fvExitDownloadProgress.load() != tExitDownloadProgress::edpInactive;
    });
    // If no download that can run is marked, or the user declines, every download's mark is
    // cleared and nothing starts.
    if (!marked || !AskDownloadQuestion(s_LangText(562))) {
        for (const TDownloadPtr& download : list) {
            download->fvExitDownloadProgress.store(tExitDownloadProgress::edpInactive);
        }
        return;
    }
    // Read once, before any start in the loop below.
    const bool queueExists = DownloadQueuePointer() != nullptr;
    const auto resumable = [](const TDownloadPtr& d) {
        return TuDownloadViews::CanRunInQueue(*d) && !d->fvPaused.load();
    };
    for (const TDownloadPtr& download : list) {
        const tExitDownloadProgress state = download->fvExitDownloadProgress.load();
        // edpActive downloads always start. edpQueuePointer ones start here only when a queue
        // already exists; otherwise the first of them becomes the queue below.
        const bool wanted = state == tExitDownloadProgress::edpActive ||
                            (queueExists && state == tExitDownloadProgress::edpQueuePointer);
        if (wanted && resumable(download)) {
            download->p_StartDownload();
        }
    }
    if (!queueExists) {
        const auto first = std::find_if(list.cbegin(), list.cend(), [&](const TDownloadPtr& d) {
            return resumable(d) && d->fvExitDownloadProgress.load() == tExitDownloadProgress::edpQueuePointer;
        });
        if (first != list.cend()) {
            SetDownloadQueuePointer(*first);
            (*first)->p_StartDownload();
        }
    }
    CallDownloadHook(DownloadHooks().RedrawTerminal);
}

bool TDownloadTimedQueue::Due(const TDownTimedQueue& aSetting, const QTime& aNow) {
    // A time of exactly 00:00:00.000 is never due. Example: active, set for 08:30, at 09:00 gives
    // true; at 08:00 gives false.
    return aSetting.Active && aSetting.TimeToRun.isValid() && aSetting.TimeToRun.msecsSinceStartOfDay() > 0 &&
           aNow >= aSetting.TimeToRun;
}

bool TDownloadTimedQueue::Tick() {
    if (FChecked || !Due(GetSettings()->DownTimedQueue(), TuDownload::Now().time())) {
        return false;
    }
    // Set at the first due tick whether or not the queue starts, so later ticks return false while
    // it stays set.
    FChecked = true;
    const bool started = TuDownload::DOWN_TimedQueue();
    // The view is sorted again only after a start, and only when sorting by column 0.
    if (started && GetSettings()->DownViewSort().Column == 0) {
        TuDownloadViews::DOWNW_DownViewSort();
    }
    return started;
}

// ---- adding links ------------------------------------------------------------------

TDownloadPtr TuDownload::NewDownloadRecord(const QString& aLink, const QString& aAccount) {
    auto download = std::make_shared<TDownloadClass>();
    const QDateTime now = Now();
    download->fvDateAdded.Set(now.date());
    download->fvTimeAdded.Set(now.time());
    download->fvStatus.store(TDownloadStatus::dsNew);
    download->fvURL.Set(aLink);
    download->fvAccount.Set(aAccount);
    return download;
}

TAddLinksResult TuDownload::DOWN_AddLinks(const QStringList& pList, const QString& pAccount,
                                          tWhenDownloadItemAddedAction aAction, bool isByHand) {
    // Only a missing account or a credit state of None refuses the links; the result then has
    // Refused set and nothing is added.
    const TUserParamsPtr account = GetAccounts()->p_GetUserParams(pAccount, 0);
    // Credit not known yet (a sign-in not answered, failed or telling nothing
    // of it) is not "no credit": the links are kept, and their runs find out
    // from the service as every run does.
    if (!account || account->CreditState() == TCreditState::None) {
        ShowDownloadMessage(s_LangText(137));
        TAddLinksResult result;
        result.Refused = true;
        return result;
    }
    return AddLinksOfAccount(pList, pAccount, aAction, isByHand);
}

TAddLinksResult TuDownload::AddLinksOfAccount(const QStringList& pList, const QString& pAccount,
                                              tWhenDownloadItemAddedAction aAction, bool isByHand) {
    TAddLinksResult result;
    for (const QString& line : pList) {
        const QString link = s_AddHttpToWWW(line.trimmed());
        if (link.isEmpty()) {
            continue;
        }
        if (!s_IsAllowedURL(link)) {
            ++result.Rejected;
            continue;
        }
        const TDownloadPtr download = NewDownloadRecord(link, pAccount);
        // first is the first accepted link, which need not be the first line; the sort icons are
        // shown once, before it is added.
        const bool first = result.Accepted == 0;
        if (first) {
            TuDownloadViews::DOWNW_ShowDownSortIcons(true);
        }
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        ++result.Accepted;
        switch (aAction) {
        case tWhenDownloadItemAddedAction::wdaRun:
            download->p_StartDownload();
            break;
        case tWhenDownloadItemAddedAction::wdaRunQueue:
            // With wdaRunQueue, only a link added while no queue exists becomes the queue and
            // starts; the rest are only listed.
            if (!DownloadQueuePointer()) {
                SetDownloadQueuePointer(download);
                download->p_StartDownload();
            }
            break;
        case tWhenDownloadItemAddedAction::wdaRunQueueFromItem:
            // With wdaRunQueueFromItem, the first accepted link becomes the queue, replacing any
            // existing pointer, and starts.
            if (first) {
                SetDownloadQueuePointer(download);
                download->p_StartDownload();
            }
            break;
        case tWhenDownloadItemAddedAction::wdaNone:
            // With wdaNone, only links added by hand start the file-info thread.
            if (isByHand) {
                download->p_LaunchDownFileInfoThread();
            }
            break;
        }
    }
    // The analytics event is sent once per call with the accepted count, and only if at least one
    // link was accepted.
    if (result.Accepted > 0) {
        CallDownloadHook(DownloadHooks().AnalyticsEvent, QStringLiteral("Add new download"),
                         qint64(result.Accepted));
    }
    return result;
}
