#include "uDownload.ListSave.h"

#include "uDownload.Hooks.h"
#include "uDownload.Views.h"
#include "uGlobals.h"
#include "uSettings.Folders.h"
#include "uSettings.h"
#include "uShared.LocalPath.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr auto cWaitSlice = std::chrono::milliseconds(100);

std::mutex gQueueMutex;
std::vector<TListSaveTicketPtr> gWaiting; // under gQueueMutex
bool gSaveQueued = false;                 // under gQueueMutex

// The rename of a saved file is durable once its folder is synced.
bool SyncFolderOf(const QString& aFile) {
    const QByteArray folder = s_LocalPathBytes(QFileInfo(aFile).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Main thread: one save for every ticket queued so far.
void SaveForWaitingTickets() {
    std::vector<TListSaveTicketPtr> tickets;
    {
        std::lock_guard lock(gQueueMutex);
        tickets.swap(gWaiting);
        gSaveQueued = false;
    }
    const bool saved =
        TuDownloadViews::DOWNW_ListViewSave() &&
        SyncFolderOf(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat")));
    for (const TListSaveTicketPtr& ticket : tickets) {
        ticket->Complete(saved);
    }
}

} // namespace

void TListSaveTicket::Complete(bool aSaved) {
    {
        std::lock_guard lock(FMutex);
        if (FSaved) {
            return;
        }
        FSaved = aSaved;
    }
    FDone.notify_all();
}

bool TListSaveTicket::Wait(const std::function<bool()>& aGiveUp) {
    std::unique_lock lock(FMutex);
    while (!FSaved) {
        if (aGiveUp && aGiveUp()) {
            return false;
        }
        FDone.wait_for(lock, cWaitSlice);
    }
    return *FSaved;
}

bool SaveDownloadListDurably(const std::function<bool()>& aGiveUp) {
    const auto& hook = DownloadHooks().SaveListDurably;
    if (!hook) {
        return true;
    }
    auto ticket = std::make_shared<TListSaveTicket>();
    hook(ticket);
    return ticket->Wait([&aGiveUp] { return AppClosing.load() || (aGiveUp && aGiveUp()); });
}

void QueueDurableDownloadListSave(const TListSaveTicketPtr& aTicket) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        aTicket->Complete(false);
        return;
    }
    std::lock_guard lock(gQueueMutex);
    gWaiting.push_back(aTicket);
    if (!gSaveQueued) {
        gSaveQueued = true;
        QMetaObject::invokeMethod(application, &SaveForWaitingTickets, Qt::QueuedConnection);
    }
}
