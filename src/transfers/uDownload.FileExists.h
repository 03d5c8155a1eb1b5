#pragma once

#include "uDownload.h"

#include <functional>

// The question a download worker asks when its target file exists, and the
// answer the program gives until the file-exists dialog answers it.

// Worker side: asks the main thread through the question broker and waits.
// A stop request or the program's closing answers feaCancel.
TFileExistsAction AskFileExists(const TDownloadPtr& aDownload, const std::function<bool()>& aStopRequested);

// Main thread: answers the file-exists question with the setting
// "DownloadConflictAction" and applies it to the download
// (p_ProcessFileExists).  The program registers it at start-up.
void RegisterDefaultFileExistsAnswerer();
