#pragma once

#include "uDownload.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <optional>

class TdaURLItem;

// What adding links did: how many became downloads and how many were
// refused by the host check.  Refused is set when nothing was tried because
// the account is not there or the service told it has no credit.
struct TAddLinksResult {
    int Accepted = 0;
    int Rejected = 0;
    bool Refused = false;
};

// Operations on the download list as a whole: adding links, counts, start,
// pause and stop of single downloads or all of them, the download queue,
// its timed start, the resume offer and the speed figures.  Main thread only.
class TuDownload {
public:
    TuDownload() = delete;

    // ---- counts and tests ----
    // Running downloads, paused ones only with pWithPaused; stops counting
    // at aMaxCount when that is above 0.
    static int DOWN_RunningDownloads(bool pWithPaused, int aMaxCount);
    // Some download is neither running nor dsFull.
    static bool DOWN_NonRunningDownloadExists();
    // Some download is dsFull and not running.
    static bool DOWN_FinishedDownloadExists();
    // A (selected) download whose account may be changed: dsNew, not running.
    static bool gCanChangeDownloadPropsPredicate(const TDownloadPtr& aDownload);

    // ---- single downloads ----
    static void DOWN_StartDownload(const TDownloadPtr& aDownload);
    static void DOWN_PauseDownload(const TDownloadPtr& aDownload);
    // Ends the download's run; a start of it still waiting is dropped too.
    static void DOWN_StopOneDownload(const TDownloadPtr& aDownload);
    // Starts of a long selection waiting for their turn (main thread).  A
    // download is added once for every selection that will start it; taking
    // it counts one off and tells whether it still waits (a stop of the
    // download dropped it, or "Stop all" every one).
    static void DOWN_AddWaitingStart(const TDownloadClass& aDownload);
    static bool DOWN_TakeWaitingStart(quint64 aDownloadId);
    static bool DOWN_IsWaitingToStart(const TDownloadClass& aDownload);
    static bool DOWN_IsWaitingToStart(quint64 aDownloadId);
    static void DOWN_DropWaitingStart(const TDownloadClass& aDownload);
    static void DOWN_DropWaitingStarts();
    // Counts DOWN_DropWaitingStarts: selections started before it end.
    static quint64 DOWN_WaitingStartsDropped();
    // Speed, time left and progress figures of the download.
    static void DOWN_CountDownloadSpeedTime(TDownloadClass& aDownload);
    // The same at aNow: a refresh of many rows reads the clock once (a
    // local time costs a look at the time-zone file).
    static void DOWN_CountDownloadSpeedTime(TDownloadClass& aDownload, const QDateTime& aNow);

    // ---- several downloads (each asks first) ----
    static void DOWN_StopAllDownloads(bool Unconditional);
    static void DOWN_StopDownloadsNotQueue();
    static void DOWN_StopDownloadQueue();

    // ---- the queue ----
    // Starts the queue from the first row unless a queue runs, a download
    // runs (paused ones not counted) or nothing can start.
    static bool DOWN_TimedQueue();
    // The start-up offer to resume the downloads left running at the last exit.
    static void DOWN_ResumeDownloads();

    // ---- adding links ----
    // A new record of the link for the account, added now, not listed yet.
    static TDownloadPtr NewDownloadRecord(const QString& aLink, const QString& aAccount);
    // Refused (text 137) for an account that is not there or that the
    // service told has no credit; credit not known yet is no refusal.
    static TAddLinksResult DOWN_AddLinks(const QStringList& pList, const QString& pAccount,
                                         tWhenDownloadItemAddedAction aAction, bool isByHand);
    // The same without looking at the account.
    static TAddLinksResult AddLinksOfAccount(const QStringList& pList, const QString& pAccount,
                                             tWhenDownloadItemAddedAction aAction, bool isByHand);
    // The links of a ".qdv" link-list file, added for the first account
    // without starting anything.  A file above cMaxLinkFileSize bytes is
    // refused with a message and adds nothing.
    static TAddLinksResult DOWN_LoadLinksFromFile(const QString& pFileName);
    // Its two steps: the file's lines (none, with a message, for a file too
    // large or not a regular file), then the lines added as links.
    static std::optional<QStringList> DOWN_ReadLinksFile(const QString& pFileName);
    static TAddLinksResult DOWN_AddLinksOfFile(const QStringList& aLines);
    // Lines of a link list the program ends with before the account's
    // credit was told: added for the first account whatever its credit, so
    // they reach the list file (nothing without an account).
    static TAddLinksResult DOWN_KeepLinksOfFile(const QStringList& aLines);
    static constexpr qint64 cMaxLinkFileSize = 10239;
    // A file found in the watched favourites folder becomes an automatic
    // download of the account, started at once or through the queue.  True
    // when a download was created (uDownload.Auto.cpp).
    static bool DOWN_AddAndRunAutoLinks(const TdaURLItem& pUrl, const QString& pAccount);

    // ---- time ----
    // Local date and time the list operations read; tests inject their own.
    // None restores the system clock.
    using TClock = std::function<QDateTime()>;
    static void SetClock(TClock aClock);
    static QDateTime Now();
};

// The once-per-run start of the queue at the time of day set for it
// ("DownTimedQueue"): the main window's maintenance tick calls Tick.
class TDownloadTimedQueue {
public:
    // The timed queue is active, its time of day is set and has come.
    static bool Due(const TDownTimedQueue& aSetting, const QTime& aNow);
    // When due and not done yet in this run: marks it done and starts the
    // queue (DOWN_TimedQueue).  True when the queue was started.
    bool Tick();
    bool Checked() const { return FChecked; }

private:
    bool FChecked = false;
};

// Asks the user through the hooks; No when nobody answers.
bool AskDownloadQuestion(const QString& aText);
void ShowDownloadMessage(const QString& aText);
