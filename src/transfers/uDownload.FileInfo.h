#pragma once

#include "uDownload.h"
#include "uThreadEx.h"

#include <QString>

#include <atomic>
#include <memory>

// One question to the service about the file behind a download's link: its
// public view (or the owner's private view when that fails) and what the
// download's account may do with it.  A file-information worker runs the
// body, which only reads the record's link and account; the results are
// installed on the main thread afterwards, into the record found again by
// its identity, and only while it is in the download list.
class TDownFileInfoRequest {
public:
    explicit TDownFileInfoRequest(TDownloadPtr aDownload);

    // Main thread: a newer request for the same record replaces this one:
    // it is asked to stop and its results are dropped.
    void Supersede();

    // Worker: asks the service.  aWorker tells when the program is closing.
    void Execute(const TThreadEx& aWorker);
    // The body will not run: the program is closing, or no worker could be made.
    void Drop(bool aClosing);
    // Main thread, once the body has ended or was dropped.
    void Complete();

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

    // The questions, in order, until the answers are in or the request is stopped.
    void Ask(const TThreadEx& aWorker);
    bool Stopped(const TThreadEx& aWorker) const { return FStopAsked.load() || aWorker.Terminated(); }
    void InstallInto(TDownloadClass& aDownload);

    TDownloadPtr fvMyDownloadClass;
    std::atomic<bool> FStopAsked{false};
    // Main thread: replaced by a newer request (any other stop is closing).
    bool FSuperseded = false;
    // The program was closing when the body ended (or it never ran).
    bool FClosing = false;
    // The file identifier of the link, as the body read it.
    QString FSlug;
    TResult FResult;
};

// A worker that answers file-information requests one after another and
// ends once none came for a while: a list of thousands of entries is asked
// about by a few threads, not by a thread per entry.
class TDownFileInfoThread : public TThreadEx {
public:
    TDownFileInfoThread();

protected:
    void Execute() override;
    void DoTerminate() override;

private:
    // The body took the worker out of the pool's count.
    bool FLeftThePool = false;
};

// The file-information requests of the whole list (main thread only).  At
// most MaxRunning requests are handed to the workers at once, so at most
// that many workers run; the other requests wait in the order they came,
// and a request of a record that left the list meanwhile never starts.
namespace TDownFileInfoQueue {
inline constexpr int MaxRunning = 4;
// Requests handed to the workers and not yet completed.
int Running();
int Waiting();
// Workers alive.
int Workers();
// Closing: the waiting requests are dropped; the workers are joined by the
// worker registry.
void DropWaiting();
} // namespace TDownFileInfoQueue
