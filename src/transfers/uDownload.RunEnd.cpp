// The end of a download's run, on the main thread.
#include "uDownload.h"
#include "uDownload.Hooks.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"

#include <cmath>

namespace {

// Saved bytes in whole kilobytes, rounded half to even (2,500 gives 2).
qint64 SavedKilobytes(qint64 aSaved) {
    return static_cast<qint64>(std::nearbyint(static_cast<double>(aSaved) / 1000.0));
}

bool ResortsAfterRun(int aSortColumn) {
    return aSortColumn == TDownloadListModel::colStatus || aSortColumn == TDownloadListModel::colFileName ||
           aSortColumn > TDownloadListModel::colSize;
}

} // namespace

void TDownloadClass::p_MainDownloadThreadTerminated() {
    // Null when the record is no longer owned; then the finished alert, the row updates, the queue
    // step and the removal of a finished entry are skipped.
    const TDownloadPtr self = weak_from_this().lock();
    TransferSpeedInfo.Clear();
    fvDownloadRunning.store(false);
    // Stopped while it waited, it never started.
    fvWaitingForRoom.store(false);

    const bool full = fvStatus.load() == TDownloadStatus::dsFull;
    const qint64 saved = fvTotalSaved.load();
    // Reported as finished only when the run ended full with bytes saved, and no fewer than it
    // resumed from.
    if (full && saved > 0 && saved >= fvResumeStart.load()) {
        CallDownloadHook(DownloadHooks().AnalyticsEvent, QStringLiteral("Download finshed OK"),
                         SavedKilobytes(saved));
    }

    // While the program closes, rows, queue and sort are left alone; only the thread pointer, the
    // removal of finished entries and the save flag follow.
    if (!AppClosing.load()) {
        if (fvStoppedDuringGetSize.load() || fvResumeRewrite.load() == TFileExistsAction::feaCancel) {
            // A run stopped during the size query, or cancelled at the file-exists question, shows
            // no progress figure.
            fvDisplayProgress.store(-1);
        }
        if (full) {
            CallDownloadHook(DownloadHooks().StartCreditRefresh);
            if (saved > 0 && self) {
                CallDownloadHook(DownloadHooks().AlertDownloadFinished, self);
            }
        }
        fvWantDownload.store(false);
        fvFileBeingAccessed.store(false);
        TuDownload::DOWN_CountDownloadSpeedTime(*this);
        if (self) {
            TuDownloadViews::DOWNW_WriteDownloadProgress(self);
            TuDownloadViews::ClearSpeedCells(self);
            // Only the queue's own download moves the queue on, and the next entry starts at once.
            if (DownloadQueuePointer() == self) {
                if (const TDownloadPtr next = TuDownloadViews::AdvanceQueuePointer()) {
                    next->p_StartDownload();
                }
            }
        }
        TuDownloadViews::DOWNW_RepaintDownProgressBars();
        TuDownloadViews::SetDownloadViewClicked(false);
        CallDownloadHook(DownloadHooks().SelectionViewsChanged);
        // Only these columns can change order when a run ends: status, file name and every column
        // after size.
        if (ResortsAfterRun(GetSettings()->DownViewSort().Column)) {
            TuDownloadViews::DOWNW_DownViewSort();
        }
    }

    fvMainDownloadThread = nullptr;

    if (GetSettings()->RemoveFinishedDownloads() && full && self) {
        TuDownloadViews::DOWNW_EraseDownload(self);
        TuDownloadViews::DOWNW_RepaintDownProgressBars();
    }
    // Set on every end, closing included, so the new status reaches the list file.
    CallDownloadHook(DownloadHooks().SetFlagSaveLists);
}
