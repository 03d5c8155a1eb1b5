// The start of a download's run.
#include "uDownload.Hooks.h"
#include "uDownload.Thread.h"

void TDownloadClass::p_StartDownload() {
    if (fvDownloadRunning.load()) {
        return;
    }
    fvDownloadRunning.store(true);
    fvWantDownload.store(true);
    FfvTerminal->Clear();
    CallDownloadHook(DownloadHooks().SelectionViewsChanged);
    fvDisplayProgress.store(-1);
    CallDownloadHook(DownloadHooks().RedrawTerminal);
    if (ArchiveDownload().get() == this) {
        CallDownloadHook(DownloadHooks().ArchiveClearView);
    }
    const TDownloadPtr self = shared_from_this();
    auto* thread = new TMainDownloadThread(self);
    thread->OnTerminate = [self](TThreadEx*) { self->p_MainDownloadThreadTerminated(); };
    fvMainDownloadThread = thread;
    thread->Start();
}
