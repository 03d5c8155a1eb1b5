#pragma once

#include "JXV.LIB.Containers.h"
#include "uGoogleAnalytics.h"
#include "uQDVAnalyticsIntf.h"

#include <QString>

#include <functional>
#include <memory>

class IqdvHTTPClient;

// The screen facts a hit carries.  Non-visual code cannot read the screen:
// start-up stores them and the main window keeps its size current.
struct TAnalyticsScreenFacts {
    int ScreenWidth = 0;
    int ScreenHeight = 0;
    int ColorDepth = 0;
    int PixelsPerInch = 0;
    // The main window's size; -1 while there is none.
    int MainFormWidth = -1;
    int MainFormHeight = -1;
};
void SetAnalyticsScreenFacts(const TAnalyticsScreenFacts& aFacts);
TAnalyticsScreenFacts AnalyticsScreenFacts();

// One hit: a payload with the program's identity (tracking identifier from
// the settings, the user's client id, this run's session id, the program's
// name, id, version and the operating system).
class TQDVAnalyticsHIT {
public:
    // Raises when the tracking identifier is empty.
    TQDVAnalyticsHIT();

    void AddSystemInfo();
    void MakeEventHit(const QString& EvCategory, const QString& EvAction, int EvValue,
                      const QString& EvLabel);
    void MakeTimingHit(const QString& TmCategory, const QString& TmName, int TmTime, const QString& TmLabel);
    void MakeErrorHit(const QString& aErrorDescription);

    // Decides, with the client made, whether the post goes ahead; it may
    // keep the client to break the post off from another thread.
    using TBeforePost = std::function<bool(const std::shared_ptr<IqdvHTTPClient>&)>;
    // Posts the hit to the collector once.  Nothing without a collector
    // address; a body that cannot be built raises; the client's errors
    // are swallowed and the answer is not looked at.  False when aBeforePost
    // refused the post.
    bool SendToGA(const TBeforePost& aBeforePost = {});

    TGAPayload& PayLoad() { return *fPayLoad; }

private:
    std::unique_ptr<TGAPayload> fPayLoad;
};

using TQDVAnalyticsHITPtr = std::shared_ptr<TQDVAnalyticsHIT>;
using TQDVAnalyticsHitQueue = TJXVThreadSafeObjectList<TQDVAnalyticsHIT>;

// The analytics service: every report becomes one queued hit, oldest first;
// one sender posts them at most one per second.  A hit that cannot be built
// is dropped silently.  The queue and the sender's state are shared with the
// sender, so they outlive it however it ends.
class TQDVAnalytics : public IQDVAnalytics {
public:
    TQDVAnalytics();
    ~TQDVAnalytics() override;

    void AddEvent(const QString& EvCategory, const QString& EvAction, int EvValue) override;
    void AddApplicationEvent(const QString& EvAction, int EvValue) override;
    void AddDownloadEvent(const QString& EvAction, int EvValue) override;
    void AddUploadEvent(const QString& EvAction, int EvValue) override;
    void AddFileManagerEvent(const QString& EvAction, int EvValue) override;
    void AddPageChangeEvent(const QString& EvAction, int EvValue) override;
    void AddOtherEvent(const QString& EvAction, int EvValue) override;
    void AddTiming(const QString& TmName, int TmTime) override;
    void AddError(const QString& aErrorDescription) override;
    void StartSending() override;
    void StopSending() override;

    // The hits waiting to be sent.
    int QueuedHits() const;
    // A sender runs (it may be posting).
    bool Sending() const;
    // A sender is posting a hit now.
    bool Posting() const;

    static constexpr int cStopWaitMs = 2000;
    static constexpr int cStopRetryMs = 20;

    class TSenderControl;

private:
    // Builds a hit and queues it; a step that raises drops the hit.
    void Queue(const std::function<void(TQDVAnalyticsHIT&)>& make);

    std::shared_ptr<TQDVAnalyticsHitQueue> FQueue;
    // Main thread: the running sender's control, none while none runs.
    std::shared_ptr<TSenderControl> FSender;
};

// Start-up makes the service and installs it in the process-wide reference;
// shutdown stops the sender, which a worker join then ends, and frees the
// service with any hits still queued.
void CreateAnalyticsService();
void FreeAnalyticsService();
