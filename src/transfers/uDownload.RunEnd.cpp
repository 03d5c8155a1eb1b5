// The end of a download's run, on the main thread.
#include "uDownload.h"

void TDownloadClass::p_MainDownloadThreadTerminated() {
    fvDownloadRunning.store(false);
    fvMainDownloadThread = nullptr;
}
