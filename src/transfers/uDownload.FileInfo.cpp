// The file-information worker of a download.
#include "uDownload.h"

void TDownloadClass::p_LaunchDownFileInfoThread() {}

void TDownloadClass::StopFileInfoThread() {}

void TDownloadClass::p_DownFileInfoThreadTerminated() {
    FDownFileInfoThread = nullptr;
}
