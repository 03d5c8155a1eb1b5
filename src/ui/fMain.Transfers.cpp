// The parts of the transfers and of the alerts the main window drives: the
// upload lists and their timer work, the automatic download manager's idle
// pass and the desktop alerts.
#include "fMain.h"
#include "fMain.Hooks.h"
#include "uAlertsManager.Gui.h"
#include "uDownload.Auto.h"
#include "uDownload.Hooks.h"
#include "uSettings.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"

void TMainForm::ConnectTransferParts() {
    TMainFormHooks& hooks = MainFormHooks();
    hooks.LoadUploadLists = [] {
        // Batches first: uploads that wait for a batch that is gone wait no longer.
        TuUploadViews::UPW_BatchListViewLoad();
        TuUploadViews::UPW_ListViewLoad();
        TuUploadViews::UPW_ReturnOrphanedUploads();
        TuUploadViews::UPW_ResumeStoredBatches();
    };
    hooks.SaveUploadLists = [] {
        if (TuUploadViews::UPW_ListViewSave()) {
            TuUploadViews::UPW_BatchListViewSave();
        }
    };
    hooks.RunningUploads = [] { return TuUpload::UP_RunningUploadsCount(0); };
    hooks.UploadBatchesIdle = [] {
        // A ready batch is about to be committed only when the timer commits it.
        const TUploadBatchSettings batches = GetSettings()->UpBatchSettings();
        const bool readyCommits =
            batches.UploadBatchMode == TUploadBatchModeEnum::ubmSimple || batches.AutoCommit;
        TUploadBatchStatuses busy{TUploadBatchStatus::bsCommitting};
        if (readyCommits) {
            busy = {TUploadBatchStatus::bsCommitting, TUploadBatchStatus::bsCommitReady};
        }
        return !TuUploadViews::UPW_BatchInStatusExists(busy, false);
    };
    hooks.RepaintUploadProgressBars = [] { TuUploadViews::UPW_RepaintupProgressBars(); };
    hooks.UploadTimerWork = [] {
        TuUploadViews::UPW_SimpleModeBatchProcessing();
        TuUploadViews::UPW_MultifileBatchProcessing();
        TuUploadViews::UPW_WriteUpURLViewProgress();
        TuUploadViews::UPW_WriteBatchViewProgress();
    };
    hooks.IdleDownloadAuto = [] {
        if (TDownloadAutoManager* manager = TDownloadAutoManager::AccessInstance(0)) {
            manager->IdleTick();
        }
    };
    hooks.DownloadAutoOn = [] {
        const TDownloadAutoManager* manager = TDownloadAutoManager::AccessInstance(0);
        return manager && manager->Active();
    };
    // The upload engine's calls into this window.
    TUploadHooks& upload = UploadHooks();
    upload.ResetTerminalView = [this] { FTerminalTag = -1; };
    upload.RedrawTerminal = [this] { p_DrawTerminal(); };
    upload.WriteInfoView = [this] { p_WriteInfoView(); };
    upload.SelectionViewsChanged = [this] {
        // An upload has no archive to preview.
        InfoPageControl->setTabVisible(ipRAR, false);
        FTerminalTag = -1;
        p_DrawTerminal();
        p_WriteInfoView();
    };
    CreateAlertsService();
}

void TMainForm::DisconnectTransferParts() {
    FreeAlertsService();
    TMainFormHooks& hooks = MainFormHooks();
    hooks.LoadUploadLists = nullptr;
    hooks.SaveUploadLists = nullptr;
    hooks.RunningUploads = nullptr;
    hooks.UploadBatchesIdle = nullptr;
    hooks.RepaintUploadProgressBars = nullptr;
    hooks.UploadTimerWork = nullptr;
    hooks.IdleDownloadAuto = nullptr;
    hooks.DownloadAutoOn = nullptr;
    TUploadHooks& upload = UploadHooks();
    for (THook<void()>* hook : {&upload.ResetTerminalView, &upload.RedrawTerminal, &upload.WriteInfoView,
                                &upload.SelectionViewsChanged}) {
        *hook = nullptr;
    }
}
