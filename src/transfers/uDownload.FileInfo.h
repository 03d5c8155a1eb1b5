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

    // A newer request for the same record replaces this one: it is asked to
    // stop and its results are dropped.
    void Supersede();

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
    // Main thread: replaced by a newer request (any other stop is closing).
    bool FSuperseded = false;
    // The file identifier of the link, as the body read it.
    QString FSlug;
    TResult FResult;
};

// The file-information requests of the whole list (main thread only).  A
// list of thousands of entries must not make thousands of threads: at most
// MaxRunning workers run at once, the other requests wait in the order they
// came, without a thread, and a request of a record that left the list
// meanwhile never starts.
namespace TDownFileInfoQueue {
inline constexpr int MaxRunning = 4;
// Workers started and not yet ended (replaced ones too: they hold a thread).
int Running();
int Waiting();
// Closing: the waiting requests are dropped; running workers are joined by
// the worker registry.
void DropWaiting();
} // namespace TDownFileInfoQueue
