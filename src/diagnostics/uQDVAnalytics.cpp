/*
 * Turns usage reports into analytics hits and posts them from a background sender. Each report
 * builds a hit on the calling thread and then adds it to a thread-safe queue. That queue is shared
 * with the one sender thread, which takes out the oldest hit, posts it without holding the queue
 * lock, and then sleeps about a second. TSenderControl is shared by the service and its sender: it
 * carries the stop request, the HTTP client of the post in flight, and the end signal.
 * StartSending always stops a previous sender first. StopSending keeps asking the sender to stop
 * until it has ended or the wait limit has passed.
 */
#include "uQDVAnalytics.h"

#include "uCodePage.h"
#include "uQDVHTTPClient.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Crypto.h"
#include "uShared.HTTP.h"
#include "uShared.System.h"
#include "uSharedValue.h"
#include "uThreadEx.h"

#include <QBuffer>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Start-up and the main window store these facts, and AddSystemInfo takes a copy of them on
// whatever thread builds the hit.
TSharedValue<TAnalyticsScreenFacts>& screenFacts() {
    static TSharedValue<TAnalyticsScreenFacts> facts;
    return facts;
}

// Every hit carries the tracking ID; its decryption is kept for the stored
// text and key it came from, so a hit per finished download costs no cipher.
QString TrackingID(const QString& aStored, const QString& aKey) {
    static std::mutex lock;
    static QString stored;
    static QString key;
    static QString decrypted;
    // A single lock guards all three cached values, so a caller never receives a decryption that
    // belongs to a different stored text or key.
    std::lock_guard guard(lock);
    if (aStored != stored || aKey != key) {
        // When the stored text is empty, no decryption is attempted and the identifier stays
        // empty.
        decrypted = aStored.isEmpty() ? QString() : DecryptText(aStored, aKey);
        stored = aStored;
        key = aKey;
    }
    return decrypted;
}

// For example, 1920 and 1080 give "1920x1080"; a missing main window gives "-1x-1".
QString Dimensions(int width, int height) {
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

} // namespace

void SetAnalyticsScreenFacts(const TAnalyticsScreenFacts& aFacts) {
    screenFacts().Set(aFacts);
}

TAnalyticsScreenFacts AnalyticsScreenFacts() {
    return screenFacts().Get();
}

// ---- TQDVAnalyticsHIT ------------------------------------------------------------

TQDVAnalyticsHIT::TQDVAnalyticsHIT() {
    TSettings* settings = GetSettings();
    const TProgramParams* params = settings->ProgramParams();
    const QString trackingID = TrackingID(params->AnalyticsTrackingID(), params->ProgramKey());
    // The payload is built from the identifier after conversion to ANSI text.
    fPayLoad = std::make_unique<TGAPayload>(s_TextToAnsi(trackingID));
    fPayLoad->FGeneralParams.FDataSource = QStringLiteral("app");
    fPayLoad->FUserParams.FClientID = settings->UserID();
    fPayLoad->FAppTrackingParams.FApplicationName = QStringLiteral("Kavrin File Manager");
    fPayLoad->FAppTrackingParams.FApplicationID = QStringLiteral("QDV");
    fPayLoad->FAppTrackingParams.FApplicationVersion = s_GetProgramVersion(1, true);
    fPayLoad->FAppTrackingParams.FApplicationInstallerID = s_GetOSDescription();
    // The session identifier is sent as the campaign, so all hits of one run share it.
    fPayLoad->FTrafficSourcesParams.FCampaignID = settings->SessionID();
}

void TQDVAnalyticsHIT::AddSystemInfo() {
    // The facts are taken as they are when the hit is built, not when it is posted.
    const TAnalyticsScreenFacts facts = AnalyticsScreenFacts();
    TGASystemInfoParams& info = fPayLoad->FSystemInfoParams;
    info.FScreenResolution = Dimensions(facts.ScreenWidth, facts.ScreenHeight);
    // A language file named "English.lng" is reported as "English".
    info.FUserLanguage = QFileInfo(GetLanguageManager()->LanguageFile()).completeBaseName();
    // A colour depth of 32 is reported as "32-bits".
    info.FScreenColors = QStringLiteral("%1-bits").arg(facts.ColorDepth);
    info.FViewportsize = Dimensions(facts.MainFormWidth, facts.MainFormHeight);
    // The collector has no field of its own for the screen's pixels per inch.
    info.FFlashVersion = QString::number(facts.PixelsPerInch);
}

void TQDVAnalyticsHIT::MakeEventHit(const QString& EvCategory, const QString& EvAction, int EvValue,
                                    const QString& EvLabel) {
    fPayLoad->FHitParams.FHitType = tGAHitType::ht_event;
    TGAEventTrackingParams& event = fPayLoad->FEventTrackingParams;
    event.FEventAction = EvAction;
    event.FEventCategory = EvCategory;
    event.FEventValue = EvValue;
    event.FEventLabel = EvLabel;
}

void TQDVAnalyticsHIT::MakeTimingHit(const QString& TmCategory, const QString& TmName, int TmTime,
                                     const QString& TmLabel) {
    fPayLoad->FHitParams.FHitType = tGAHitType::ht_timing;
    TGATimingParams& timing = fPayLoad->FTimingParams;
    timing.FUserTimingLabel = TmLabel;
    timing.FUserTimingVariableName = TmName;
    timing.FUserTimingCategory = TmCategory;
    timing.FUserTimingTime = TmTime;
}

void TQDVAnalyticsHIT::MakeErrorHit(const QString& aErrorDescription) {
    fPayLoad->FHitParams.FHitType = tGAHitType::ht_exception;
    fPayLoad->FExceptionsParams.FExceptionDescription = aErrorDescription;
}

// The result is true in every case except one: the aBeforePost callback refusing the post.
bool TQDVAnalyticsHIT::SendToGA(const TBeforePost& aBeforePost) {
    QString address;
    try {
        address = GetSettings()->URLs()->URL_GoogleAnalyticsCollect();
    } catch (const std::exception&) {
        return true; // a broken host override: no collector
    }
    if (address.isEmpty()) {
        return true;
    }
    // GetPayLoad is called outside the try block, so a body that cannot be built raises to the
    // caller; SendOldest then drops the hit.
    QByteArray body = fPayLoad->GetPayLoad();
    if (body.isEmpty()) {
        return true;
    }
    try {
        const IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
        // The callback receives the client before anything is sent, so the sender control can keep
        // it and break the post off.
        if (aBeforePost && !aBeforePost(client)) {
            return false;
        }
        // The answer buffer only receives the reply, which is then dropped.
        QBuffer source(&body);
        source.open(QIODevice::ReadOnly);
        QBuffer answer;
        answer.open(QIODevice::WriteOnly);
        client->Post(address, &source, &answer);
    } catch (const std::exception&) {
        // One attempt only; the collector's answer does not matter.
    }
    return true;
}

// ---- the sender ------------------------------------------------------------------

// What the service and its sender share: the stop request, the client of the
// post in flight (so that a stop breaks it off) and the end of the sender.
class TQDVAnalytics::TSenderControl {
public:
    // The client is copied under the lock but disconnected outside it, so BeginPost and EndPost on
    // the sender are not held up while Disconnect runs.
    void RequestStop() {
        IqdvHTTPClientPtr posting;
        {
            std::lock_guard lock(FMutex);
            FStop = true;
            posting = FPosting;
        }
        if (posting) {
            posting->Disconnect(false);
        }
    }
    bool StopRequested() const {
        std::lock_guard lock(FMutex);
        return FStop;
    }
    // False once a stop was asked for: the post does not begin.
    bool BeginPost(const IqdvHTTPClientPtr& aClient) {
        std::lock_guard lock(FMutex);
        if (FStop) {
            return false;
        }
        FPosting = aClient;
        return true;
    }
    // EndPost is called after every attempt, including ones where BeginPost never ran; resetting
    // an empty client does no harm.
    void EndPost() {
        std::lock_guard lock(FMutex);
        FPosting.reset();
    }
    bool Posting() const {
        std::lock_guard lock(FMutex);
        return FPosting != nullptr;
    }
    void MarkEnded() {
        std::lock_guard lock(FMutex);
        FEnded = true;
        FEndedChanged.notify_all();
    }
    bool Ended() const {
        std::lock_guard lock(FMutex);
        return FEnded;
    }
    // The result is true when the sender ended within ms. The predicate also covers an end that
    // happened before the wait began and any spurious wake-ups.
    bool WaitEnded(int ms) {
        std::unique_lock lock(FMutex);
        return FEndedChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FEnded; });
    }

private:
    mutable std::mutex FMutex;
    std::condition_variable FEndedChanged;
    bool FStop = false;
    bool FEnded = false;
    IqdvHTTPClientPtr FPosting;
};

namespace {

// One slice is 10 ms. After a post the sender waits 100 slices, which is 1 s; when the queue is
// empty it waits a single 10 ms slice before looking again.
constexpr int cSliceMs = 10;
constexpr int cSlicesAfterPost = 100; // at most one hit a second
constexpr int cSlicesIdle = 1;

// Posts the queued hits one by one, oldest first.  A hit is taken out under
// the queue's lock and posted without it, so reporting never waits for the
// network.
class TQDVAnalyticsBackgroudThread : public TThreadEx {
public:
    TQDVAnalyticsBackgroudThread(std::shared_ptr<TQDVAnalyticsHitQueue> aQueue,
                                 std::shared_ptr<TQDVAnalytics::TSenderControl> aControl)
        : TThreadEx(QStringLiteral("TQDVAnalyticsBackgroudThread")), FQueue(std::move(aQueue)),
          FControl(std::move(aControl)) {}

protected:
    void Execute() override {
        // The guard's destructor marks the end however Execute leaves, exception included, so
        // StopSending's WaitEnded is woken.
        struct TEndMark {
            TQDVAnalytics::TSenderControl& Control;
            ~TEndMark() { Control.MarkEnded(); }
        } endMark{*FControl};

        while (!Ending()) {
            const int slices = SendOldest() ? cSlicesAfterPost : cSlicesIdle;
            for (int i = 0; i < slices && !Ending(); ++i) {
                SleepUnlessTerminated(cSliceMs);
            }
        }
    }

private:
    // The sender stops either when its thread is terminated or when the service asks it to stop
    // through the control.
    bool Ending() const { return Terminated() || FControl->StopRequested(); }

    // True when a hit was taken (and posted or dropped).
    bool SendOldest() {
        TQDVAnalyticsHITPtr hit;
        {
            TJXVWriteGuard guard(FQueue.get());
            if (FQueue->Items().IsEmpty()) {
                return false;
            }
            // Extract(0) removes the oldest hit while the write guard is held, so no hit is ever
            // taken twice.
            hit = FQueue->Items().Extract(0);
        }
        // Because sent starts as true, a hit whose build raises counts as sent and is not put
        // back.
        bool sent = true;
        try {
            sent = hit->SendToGA(
                [this](const IqdvHTTPClientPtr& client) { return FControl->BeginPost(client); });
        } catch (const std::exception&) {
            // A hit whose body cannot be built is dropped.
        }
        FControl->EndPost();
        if (!sent) {
            // Stopped before the post began: the hit waits for the next sender.
            TJXVWriteGuard guard(FQueue.get());
            // A hit put back goes to the front of the queue, so it keeps its place ahead of newer
            // hits.
            FQueue->Items().Insert(0, hit);
        }
        // A requeued hit still returns true, but by then Ending is true, so the loop leaves
        // without sleeping the full second.
        return true;
    }

    // The queue and the control are held by shared pointers, so both stay alive while the sender
    // runs, even after the service is gone.
    const std::shared_ptr<TQDVAnalyticsHitQueue> FQueue;
    const std::shared_ptr<TQDVAnalytics::TSenderControl> FControl;
};

} // namespace

// ---- TQDVAnalytics ---------------------------------------------------------------

TQDVAnalytics::TQDVAnalytics() : FQueue(std::make_shared<TQDVAnalyticsHitQueue>()) {}

TQDVAnalytics::~TQDVAnalytics() {
    StopSending();
}

// The hit is built without the queue lock; only adding it to the queue takes the lock, so the
// sender is never held up by building.
void TQDVAnalytics::Queue(const std::function<void(TQDVAnalyticsHIT&)>& make) {
    TQDVAnalyticsHITPtr hit;
    try {
        hit = std::make_shared<TQDVAnalyticsHIT>();
        hit->AddSystemInfo();
        make(*hit);
    } catch (const std::exception&) {
        return;
    }
    TJXVWriteGuard guard(FQueue.get());
    FQueue->Items().Add(std::move(hit));
}

void TQDVAnalytics::AddEvent(const QString& EvCategory, const QString& EvAction, int EvValue) {
    Queue([&](TQDVAnalyticsHIT& hit) {
        const QString label =
            EvValue < 0 ? QString() : QStringLiteral("%1 %2").arg(EvAction, QString::number(EvValue));
        hit.MakeEventHit(EvCategory, EvAction, EvValue, label);
    });
}

void TQDVAnalytics::AddApplicationEvent(const QString& EvAction, int EvValue) {
    AddEvent(QStringLiteral("Application"), EvAction, EvValue);
}

void TQDVAnalytics::AddDownloadEvent(const QString& EvAction, int EvValue) {
    AddEvent(QStringLiteral("Download"), EvAction, EvValue);
}

void TQDVAnalytics::AddUploadEvent(const QString& EvAction, int EvValue) {
    AddEvent(QStringLiteral("Upload"), EvAction, EvValue);
}

void TQDVAnalytics::AddFileManagerEvent(const QString& EvAction, int EvValue) {
    AddEvent(QStringLiteral("File Manager"), EvAction, EvValue);
}

void TQDVAnalytics::AddPageChangeEvent(const QString& EvAction, int EvValue) {
    AddEvent(QStringLiteral("Page change"), EvAction, EvValue);
}

void TQDVAnalytics::AddOtherEvent(const QString& EvAction, int EvValue) {
    AddEvent(QStringLiteral("Other"), EvAction, EvValue);
}

void TQDVAnalytics::AddTiming(const QString& TmName, int TmTime) {
    Queue([&](TQDVAnalyticsHIT& hit) {
        hit.MakeTimingHit(QStringLiteral("Application"), TmName, TmTime, QString());
    });
}

void TQDVAnalytics::AddError(const QString& aErrorDescription) {
    Queue([&](TQDVAnalyticsHIT& hit) { hit.MakeErrorHit(aErrorDescription); });
}

void TQDVAnalytics::StartSending() {
    StopSending();
    // Every sender gets its own control, so the stop flag of a sender that was stopped never
    // reaches the new one.
    auto control = std::make_shared<TSenderControl>();
    auto* sender = new TQDVAnalyticsBackgroudThread(FQueue, control);
    FSender = control;
    sender->Start();
}

void TQDVAnalytics::StopSending() {
    // FSender is cleared before waiting, so Sending and Posting report no sender at once, and a
    // repeated call returns immediately.
    const std::shared_ptr<TSenderControl> sender = std::move(FSender);
    FSender.reset();
    if (!sender) {
        return;
    }
    // The request is repeated while waiting: a client breaks off only the
    // transfer under way, and a post may begin just after the first request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cStopWaitMs);
    // The request is repeated about every 20 ms until the sender ends or 2000 ms have passed;
    // after that the method returns even if the sender is still running.
    do {
        sender->RequestStop();
    } while (!sender->WaitEnded(cStopRetryMs) && std::chrono::steady_clock::now() < deadline);
}

int TQDVAnalytics::QueuedHits() const {
    TJXVReadGuard guard(FQueue.get());
    return FQueue->Items().Count();
}

// After a stop there is no control left, so this is false even while an old sender is still
// winding down.
bool TQDVAnalytics::Sending() const {
    return FSender && !FSender->Ended();
}

bool TQDVAnalytics::Posting() const {
    return FSender && FSender->Posting();
}

// ---- start-up and shutdown -------------------------------------------------------

void CreateAnalyticsService() {
    SetQDVAnalytics(std::make_shared<TQDVAnalytics>());
}

void FreeAnalyticsService() {
    // The sender is stopped here, before the reference is dropped, so the destructor's own
    // StopSending finds no sender.
    if (const IQDVAnalyticsPtr service = GetQDVAnalytics()) {
        service->StopSending();
    }
    SetQDVAnalytics(nullptr);
}
