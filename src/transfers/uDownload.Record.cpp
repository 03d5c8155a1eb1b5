// Routines of the download record: redirects, the file-exists answer and
// what the list shows of a record.
#include "uDownload.h"

#include "uQDVHTTPClient.h"

void TDownloadClass::p_CheckRedirect(IqdvHTTPClient& aClient) {
    Q_UNUSED(aClient);
}

TFileExistsAction TDownloadClass::p_ProcessFileExists(TFileExistsAction aAction) {
    return aAction;
}

int TDownloadClass::p_GetProgressIconIndex() const {
    return 1;
}

QString TDownloadClass::ExpectedFileLocation() const {
    return fvSavePath.Get();
}

qint64 TDownloadClass::fnDisplayedFileSize() const {
    return fvFileLength.load();
}

QString TDownloadClass::fnFileSizeDisplayValue() const {
    return {};
}

QString TDownloadClass::fnAccountDisplayValue(bool useHtml) const {
    Q_UNUSED(useHtml);
    return fvAccount.Get();
}
