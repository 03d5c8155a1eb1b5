// The start, the stop request and the end of an upload's run, on the main
// thread.
#include "uUpload.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"

#include "uQueuedCall.h"
#include "uSettings.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cmath>

namespace {

const QString cAnalyticsUploadFinished = QStringLiteral("Upload finshed OK");

// Sort columns after which the list is sorted again when a run ends; the
// others do not change while an upload runs.
bool SortColumnFollowsRuns(int aColumn) {
    return aColumn == 0 || aColumn == 3 || aColumn >= 6;
}

} // namespace

void TUploadClass::p_StartUpload() {
    fvUploadRunning.store(true);
    upFileInfo.UpdateFileSize();
    upTransferInfo.utiDisplayProgress.store(-1);
    CallUploadHook(UploadHooks().ResetTerminalView);
    upFileInfo.ufiServerURL.Set(QString());
    fvStatus.store(TUploadStatus::usNew);

    const TUploadPtr self = shared_from_this();
    try {
        TuUpload::GetBatchFor(self);
    } catch (...) {
        // Not registered, not started: the upload is idle again.
        fvUploadRunning.store(false);
        throw;
    }

    fvWantUpload.store(true);
    fvPostResult.store(TUploadPostResult::urNA);
    const auto& start = UploadHooks().StartUploadThread;
    FUploadThread = start ? start(self) : nullptr;
    if (FUploadThread == nullptr) {
        // Nothing runs, so the run ends as a thread's would: on the main
        // thread, after the caller is done.
        PostQueuedCall(QCoreApplication::instance(), [self] { self->p_UploadThreadTerminated(); });
    }
}

void TUploadClass::p_StopUpload() {
    if (FUploadThread != nullptr) {
        CallUploadHook(UploadHooks().StopUploadThread, FUploadThread);
    }
}

void TUploadClass::p_UploadThreadTerminated() {
    const TUploadPtr self = shared_from_this();
    const TUploadHooks& hooks = UploadHooks();
    if (const TUploadBatchPtr batch = fvUploadBatch()) {
        batch->p_UploadFinished(self, fvStatus.load() == TUploadStatus::usFull);
    }
    fvUploadRunning.store(false);
    // Stopped while it waited, it never started.
    fvWaitingForRoom.store(false);
    upTransferInfo.TransferSpeedInfo.Clear();

    if (!AppClosing.load()) {
        fvWantUpload.store(false);
        CallUploadHook(hooks.WriteUploadItem, self);
        if (upTransferInfo.utiTotalTransferred.load() == 0) {
            upTransferInfo.utiDisplayProgress.store(-1);
        }
        if (UploadQueuePointer() == self) {
            CallUploadHook(hooks.QueueUploadEnded, self);
        }
        CallUploadHook(hooks.RepaintProgressBars);
        CallUploadHook(hooks.RedrawTerminal);
        CallUploadHook(hooks.WriteInfoView);
        if (SortColumnFollowsRuns(GetSettings()->UpViewSort().Column)) {
            CallUploadHook(hooks.SortUploadView);
        }
        const qint64 transferred = upTransferInfo.utiTotalTransferred.load();
        if (FullFileIsOnServer() && transferred > 0) {
            // Kilobytes, rounded half to even.
            CallUploadHook(hooks.AnalyticsEvent, cAnalyticsUploadFinished,
                           static_cast<qint64>(std::rint(static_cast<double>(transferred) / 1000.0)));
        }
    }

    FUploadThread = nullptr;

    if (GetSettings()->RemoveFinishedUploads() && FullFileIsOnServer()) {
        GetUploadList().Erase(self);
        CallUploadHook(hooks.UploadErased, self);
        CallUploadHook(hooks.RepaintProgressBars);
    }
    // The address and the batch of the post live only in the list files:
    // on disk before the commit that depends on them can start.
    TuUploadViews::UPW_SaveLists();
}
