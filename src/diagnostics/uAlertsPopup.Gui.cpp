/*
 * Collects alerts into batches and shows each batch in one popup window, driven by a 100 ms ticker
 * that runs only while a deadline is pending. Add queues the alert and, for the first of a batch,
 * sets the show deadline. Tick hides the window once its hide deadline passes, shows the waiting
 * batch once the collect deadline passes, and stops the ticker when neither deadline is set. Link
 * clicks come back as keys that map to the targets of the batch on screen.
 */
#include "uAlertsPopup.Gui.h"

#include "fAlertPopup.h"
#include "uSettings.h"

#include <chrono>

namespace {

// How often the deadlines are looked at while one is pending.
constexpr int cTickMs = 100;

qint64 SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::shared_ptr<TPopupAlerts> TPopupAlerts::Make(TClock aClock) {
    return std::shared_ptr<TPopupAlerts>(new TPopupAlerts(std::move(aClock)),
                                         [](TPopupAlerts* aAlerts) { aAlerts->deleteLater(); });
}

// An empty clock falls back to the steady clock, so deadlines do not follow changes of the wall
// time.
TPopupAlerts::TPopupAlerts(TClock aClock) : FClock(aClock ? std::move(aClock) : TClock(SteadyMs)) {
    FTicker.setInterval(cTickMs);
    connect(&FTicker, &QTimer::timeout, this, &TPopupAlerts::Tick);
}

TPopupAlerts::~TPopupAlerts() {
    delete FWindow;
}

void TPopupAlerts::AddAlertDownloadFinished(const TDownloadClass& Info) {
    Add(AlertOfDownloadFinished(Info));
}

void TPopupAlerts::AddAlertNewAutoDownload(const TDownloadClass& Info) {
    Add(AlertOfNewAutoDownload(Info));
}

void TPopupAlerts::AddAlertUploadFinished(const TUploadClass& Info) {
    Add(AlertOfUploadFinished(Info));
}

void TPopupAlerts::AddAlertUserCredit(const TUserParams& Info) {
    Add(AlertOfUserCredit(Info));
}

void TPopupAlerts::Add(const TAlertContent& aAlert) {
    if (!GetSettings()->ShowAlerts()) {
        return;
    }
    if (!aAlert.Title.isEmpty()) {
        TMessage message{aAlert, -1};
        if (!aAlert.Target.isEmpty()) {
            // Only alerts with a target get a key, and so a link; keys keep growing across
            // batches.
            message.LinkKey = FNextLinkKey++;
        }
        FWaiting.push_back(std::move(message));
    }
    // The first alert starts the collecting; later ones join it.
    if (FShowAt < 0) {
        FShowAt = FClock() + cCollectMs;
        FTicker.start();
    }
}

void TPopupAlerts::Tick() {
    const qint64 now = FClock();
    if (FHideAt >= 0 && now >= FHideAt) {
        FHideAt = -1;
        if (FWindow) {
            FWindow->hide();
        }
    }
    if (FShowAt >= 0 && now >= FShowAt) {
        FShowAt = -1;
        ShowWaiting();
    }
    StopWhenIdle();
}

void TPopupAlerts::ShowWaiting() {
    if (FWaiting.empty()) {
        return;
    }
    if (!FWindow) {
        // The window is made for the first batch and reused; QPointer turns FWindow null if the
        // window is deleted elsewhere.
        FWindow = new TfrmAlertPopup;
        connect(FWindow, &TfrmAlertPopup::LinkClicked, this, &TPopupAlerts::LinkClicked);
        // A window being read stays its full time from the last page turn.
        connect(FWindow, &TfrmAlertPopup::PageTurned, this, [this] {
            if (FHideAt >= 0) {
                FHideAt = FClock() + cDisplayMs;
            }
        });
    }
    // A new batch replaces the one on screen, with its links.
    FWindow->hide();
    FWindow->ClearMessages();
    FTargets.clear();
    for (const TMessage& message : FWaiting) {
        FWindow->AddMessage(message.Alert.Kind, message.Alert.Title, message.Alert.ShownName,
                            message.LinkKey);
        if (message.LinkKey >= 0) {
            FTargets[message.LinkKey] = message.Alert;
        }
    }
    FWaiting.clear();
    FWindow->ShowInCorner();
    // Shown at 3300 ms, it hides at the first tick at or after 11300 ms, unless a page turn moves
    // that on.
    FHideAt = FClock() + cDisplayMs;
}

void TPopupAlerts::LinkClicked(int aLinkKey) {
    const auto target = FTargets.find(aLinkKey);
    if (target != FTargets.end()) {
        AlertOpenTarget(target->second.Kind, target->second.Target);
    }
}

void TPopupAlerts::StopWhenIdle() {
    if (FShowAt < 0 && FHideAt < 0) {
        FTicker.stop();
    }
}
