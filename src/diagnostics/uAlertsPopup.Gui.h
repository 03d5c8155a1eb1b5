#pragma once

#include "uAlertsManager.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

#include "fAlertPopup.h"

// Alerts in a popup window of our own, for desktops without a notification
// service.  Alerts that come within 2300 ms of the first are collected and
// shown together; the window closes by itself 8000 ms after it was shown.
// A click on a link opens the target kept for it here.
class TPopupAlerts : public QObject, public IQDVAlerts {
    Q_OBJECT

public:
    static constexpr qint64 cCollectMs = 2300;
    static constexpr qint64 cDisplayMs = 8000;

    // Milliseconds of a steady clock; tests inject their own.
    using TClock = std::function<qint64()>;

    // The service as the process holds it (freed through deleteLater).
    static std::shared_ptr<TPopupAlerts> Make(TClock aClock = {});
    ~TPopupAlerts() override;

    void AddAlertDownloadFinished(const TDownloadClass& Info) override;
    void AddAlertNewAutoDownload(const TDownloadClass& Info) override;
    void AddAlertUploadFinished(const TUploadClass& Info) override;
    void AddAlertUserCredit(const TUserParams& Info) override;

    // The window; none before the first alert was shown.
    TfrmAlertPopup* Window() const { return FWindow; }

private:
    explicit TPopupAlerts(TClock aClock);

    struct TMessage {
        TAlertContent Alert;
        int LinkKey = -1;
    };

    void Add(const TAlertContent& aAlert);
    void Tick();
    void ShowWaiting();
    void LinkClicked(int aLinkKey);
    void StopWhenIdle();

    TClock FClock;
    QTimer FTicker;
    std::vector<TMessage> FWaiting;
    // The targets of the messages waiting or on screen, by their link key.
    std::map<int, TAlertContent> FTargets;
    int FNextLinkKey = 0;
    qint64 FShowAt = -1; // collecting ends; -1 when not collecting
    qint64 FHideAt = -1; // the window closes; -1 when not shown
    QPointer<TfrmAlertPopup> FWindow;
};
