#include "uDownload.FileExists.h"

TFileExistsAction AskFileExists(const TDownloadPtr& aDownload, const std::function<bool()>& aStopRequested) {
    Q_UNUSED(aDownload);
    Q_UNUSED(aStopRequested);
    return TFileExistsAction::feaCancel;
}

void RegisterDefaultFileExistsAnswerer() {}
