// The start of a download's run.
#include "uDownload.h"

void TDownloadClass::p_StartDownload() {}
