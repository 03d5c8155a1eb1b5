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

#include <utility>

void TMainForm::ConnectTransferParts() {
    TMainFormHooks& hooks = MainFormHooks();
    hooks.LoadUploadLists = [] {
        // Batches first: uploads that wait for a batch that is gone go back to new.
        TuUploadViews::UPW_BatchListViewLoad();
        TuUploadViews::UPW_ListViewLoad();
        TuUploadViews::UPW_ReturnOrphanedUploads();
    };
    hooks.SaveUploadLists = [] {
        TuUploadViews::UPW_ListViewSave();
        TuUploadViews::UPW_BatchListViewSave();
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
    // A run's end asks for the lists to be saved, so its state survives a crash.
    upload.SetFlagSaveLists = [this] { p_SetFlagSaveLists(); };
    upload.ResetTerminalView = [this] { FTerminalTag = -1; };
    upload.RedrawTerminal = [this] { p_DrawTerminal(); };
    upload.WriteInfoView = [this] { p_WriteInfoView(); };
    upload.SelectionViewsChanged = [this] {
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
    for (std::function<void()>* hook :
         {&upload.SetFlagSaveLists, &upload.ResetTerminalView, &upload.RedrawTerminal, &upload.WriteInfoView,
          &upload.SelectionViewsChanged}) {
        *hook = nullptr;
    }
}

QStringList TMainForm::UnsetEngineHooks() {
    // Every hook of the engines but the analytics reports, which the
    // start-up routine sets before the window exists.  A hook added to
    // the engines is added here.
    static_assert(sizeof(TDownloadHooks) == 20 * sizeof(std::function<void()>),
                  "a new download hook is checked below");
    static_assert(sizeof(TUploadHooks) == 23 * sizeof(std::function<void()>),
                  "a new upload hook is checked below");
    const TDownloadHooks& d = DownloadHooks();
    const TUploadHooks& u = UploadHooks();
    const std::pair<const char*, bool> hooks[] = {
        {"download StartCreditRefresh", bool(d.StartCreditRefresh)},
        {"download AlertDownloadFinished", bool(d.AlertDownloadFinished)},
        {"download AlertNewAutoDownload", bool(d.AlertNewAutoDownload)},
        {"download SetFlagSaveLists", bool(d.SetFlagSaveLists)},
        {"download ReportLogChanged", bool(d.ReportLogChanged)},
        {"download SelectionViewsChanged", bool(d.SelectionViewsChanged)},
        {"download RedrawTerminal", bool(d.RedrawTerminal)},
        {"download ArchiveClearView", bool(d.ArchiveClearView)},
        {"download AskYesNo", bool(d.AskYesNo)},
        {"download ShowMessage", bool(d.ShowMessage)},
        {"download FileInfoChanged", bool(d.FileInfoChanged)},
        {"download ArchivePreviewShow", bool(d.ArchivePreviewShow)},
        {"download DisableArchivePasswordAction", bool(d.DisableArchivePasswordAction)},
        {"download WriteInfoView", bool(d.WriteInfoView)},
        {"download ClearSelectionViews", bool(d.ClearSelectionViews)},
        {"download ShowFileExistsDialog", bool(d.ShowFileExistsDialog)},
        {"download AutoDownloadFinished", bool(d.AutoDownloadFinished)},
        {"download SaveListDurably", bool(d.SaveListDurably)},
        {"upload StartUploadThread", bool(u.StartUploadThread)},
        {"upload StopUploadThread", bool(u.StopUploadThread)},
        {"upload SetFlagSaveLists", bool(u.SetFlagSaveLists)},
        {"upload WriteUploadItem", bool(u.WriteUploadItem)},
        {"upload UploadErased", bool(u.UploadErased)},
        {"upload RepaintProgressBars", bool(u.RepaintProgressBars)},
        {"upload SortUploadView", bool(u.SortUploadView)},
        {"upload ResetTerminalView", bool(u.ResetTerminalView)},
        {"upload RedrawTerminal", bool(u.RedrawTerminal)},
        {"upload WriteInfoView", bool(u.WriteInfoView)},
        {"upload QueueUploadEnded", bool(u.QueueUploadEnded)},
        {"upload BatchAdded", bool(u.BatchAdded)},
        {"upload ReportLogChanged", bool(u.ReportLogChanged)},
        {"upload AlertUploadFinished", bool(u.AlertUploadFinished)},
        {"upload AccountFilesChanged", bool(u.AccountFilesChanged)},
        {"upload EraseBatch", bool(u.EraseBatch)},
        {"upload BatchSelected", bool(u.BatchSelected)},
        {"upload AskYesNo", bool(u.AskYesNo)},
        {"upload ShowMessage", bool(u.ShowMessage)},
        {"upload SelectionViewsChanged", bool(u.SelectionViewsChanged)},
        {"upload SaveURLsOfUploaded", bool(u.SaveURLsOfUploaded)},
    };
    QStringList unset;
    for (const auto& [name, set] : hooks) {
        if (!set) {
            unset.append(QLatin1String(name));
        }
    }
    return unset;
}
