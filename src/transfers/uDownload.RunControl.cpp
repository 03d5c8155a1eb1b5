// Pause, resume and stop of a running download.
#include "uDownload.h"

void TDownloadClass::p_ResumeHeld() {
    fvPaused.store(false);
}

void TDownloadClass::p_StopRun() {
    fvWantDownload.store(false);
    fvPaused.store(false);
}
