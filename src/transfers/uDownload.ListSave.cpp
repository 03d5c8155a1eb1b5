/*
 * Calls the hook for a durable list save, then waits on the list saver until the save for that
 * ticket is done.
 */
#include "uDownload.ListSave.h"

#include "uDownload.Hooks.h"
#include "uDownload.Views.h"
#include "uGlobals.h"
#include "uListFile.Saver.h"

bool SaveDownloadListDurably(const std::function<bool()>& aGiveUp) {
    const auto& hook = DownloadHooks().SaveListDurably;
    if (!hook) {
        return true;
    }
    const quint64 ticket = hook();
    // The wait also ends once the program closes, whatever aGiveUp says.
    return TuDownloadViews::ListSaver().WaitDurable(
        ticket, [&aGiveUp] { return AppClosing.load() || (aGiveUp && aGiveUp()); });
}

quint64 RequestDurableDownloadListSave() {
    return TuDownloadViews::DOWNW_RequestListSave();
}
