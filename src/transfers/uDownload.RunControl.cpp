// Pause, resume and stop of a running download, and its progress figures.
#include "uDownload.Thread.h"

void TDownloadClass::p_ResumeHeld() {
    THold& hold = FHold.Get();
    {
        std::lock_guard lock(hold.Mutex);
        fvPaused.store(false);
    }
    hold.Wake.notify_all();
}

void TDownloadClass::p_StopRun() {
    THold& hold = FHold.Get();
    {
        std::lock_guard lock(hold.Mutex);
        fvWantDownload.store(false);
        fvPaused.store(false);
    }
    hold.Wake.notify_all();
    if (fvMainDownloadThread) {
        fvMainDownloadThread->RequestStop();
    }
}

void TDownloadClass::p_HoldWhilePaused(const std::function<bool()>& aStopRequested) {
    THold& hold = FHold.Get();
    std::unique_lock lock(hold.Mutex);
    // The flags change under the lock, so a resume or a stop between the
    // test and the wait is not missed; the stop request is polled.
    while (fvPaused.load() && fvWantDownload.load() && !(aStopRequested && aStopRequested())) {
        hold.Wake.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void TDownloadClass::p_UpdateTransferred() {
    qint64 sum = 0;
    for (const auto& pos : fvBufferPos) {
        sum += pos.load();
    }
    const qint64 total = fvTotalSaved.load() + sum;
    fvTotalTransferred.store(total);
    TransferSpeedInfo.Update(total);
}
