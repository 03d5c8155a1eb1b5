#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A request that the download list be saved, completed once a save of the
// list begun after the request is on the disk (the file's bytes and its
// rename synced), or has failed.  The engine waits on it before the first
// byte of a run, so that what a later run needs to resume is never behind
// the file it describes.  Whoever saves the list completes it; the save may
// run on any thread.
class TListSaveTicket {
public:
    // Any thread; the first completion stands.
    void Complete(bool aSaved);
    // Waits in slices of at most 100 ms: true once saved, false once the
    // save failed or aGiveUp() holds (looked at every slice).
    bool Wait(const std::function<bool()>& aGiveUp);

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    std::optional<bool> FSaved; // under FMutex
};
using TListSaveTicketPtr = std::shared_ptr<TListSaveTicket>;

// Engine thread: asks for the list to be saved (the hook SaveListDurably)
// and waits as TListSaveTicket::Wait does, also giving up when the program
// closes.  Without the hook (no list is kept) it returns true at once.
bool SaveDownloadListDurably(const std::function<bool()>& aGiveUp);

// Any thread: queues a save of the download list on the main thread that
// completes the ticket.  Tickets that come while a save is queued share it.
// Today the save is TuDownloadViews::DOWNW_ListViewSave followed by a sync
// of the list's folder.
void QueueDurableDownloadListSave(const TListSaveTicketPtr& aTicket);
