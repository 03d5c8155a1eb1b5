// The start of a download's run.
#include "uDownload.Hooks.h"
#include "uDownload.Parts.h"
#include "uDownload.Thread.h"

void TDownloadClass::p_StartDownload() {
    if (fvDownloadRunning.load()) {
        return;
    }
    fvDownloadRunning.store(true);
    // The run's figures and flags start afresh here, before the engine
    // exists: a pause asked for right after the start then holds.
    ResetDownloadVars(*this);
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
    // Selecting hundreds of downloads and starting them must not hold the
    // window while their threads are made; runs beyond the room the system
    // gives wait in their rows and start as others end.
    thread->StartSoon(cDownloadRunRoom);
}
