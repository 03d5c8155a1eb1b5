#pragma once

#include "uDownload.h"
#include "uThreadEx.h"

#include <QString>

#include <memory>

// Fetches in the background what the service knows about the file behind a
// download's link: its public view (or the owner's private view when that
// fails) and what the download's account may do with it.  The body only
// reads the record's link and account; the results are installed on the
// main thread when the worker has ended, into the record found again by its
// identity, and only while it is in the download list.
class TDownFileInfoThread : public TThreadEx {
public:
    explicit TDownFileInfoThread(TDownloadPtr aDownload);

protected:
    void Execute() override;
    void DoTerminate() override;

private:
    struct TResult {
        std::shared_ptr<TServerPublicFile> Info;
        std::unique_ptr<TServerFileCapability> Capability;
        // The failure of the file information: nothing is installed.
        QString InfoError;
        // The failure of the capabilities: the information is installed.
        QString CapabilityError;
        // The body ran to its end.
        bool Complete = false;
    };

    void InstallInto(TDownloadClass& aDownload);

    TDownloadPtr fvMyDownloadClass;
    // The file identifier of the link, as the body read it.
    QString FSlug;
    TResult FResult;
};
