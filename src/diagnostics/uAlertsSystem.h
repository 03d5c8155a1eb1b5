#pragma once

#include "uAlertsManager.h"

#include <QObject>

#include <map>

class QDBusPendingCallWatcher;

// Alerts as desktop notifications of the freedesktop notification service
// on the session bus.  The target of each notification is kept here by the
// id the service gave it, never read back from its text; the service tells
// which one was clicked (ActionInvoked) and which ones are gone
// (NotificationClosed).  A notification the service refuses ends the alerts
// for the rest of the run: the process-wide service is released.
class TSystemAlerts : public QObject, public IQDVAlerts {
    Q_OBJECT

public:
    // The service as the process holds it: it goes through deleteLater, so
    // releasing it from inside one of its own calls or slots is safe.
    static std::shared_ptr<TSystemAlerts> Make();
    ~TSystemAlerts() override;

    // True when a notification service is running on the session bus or the
    // bus can start one.
    static bool NotificationServiceAvailable();

    void AddAlertDownloadFinished(const TDownloadClass& Info) override;
    void AddAlertNewAutoDownload(const TDownloadClass& Info) override;
    void AddAlertUploadFinished(const TUploadClass& Info) override;
    void AddAlertUserCredit(const TUserParams& Info) override;

    // The target kept for a notification; empty once it is gone.
    QString TargetOf(uint aId) const;

private slots:
    void ActionInvoked(uint aId, const QString& aActionKey);
    void NotificationClosed(uint aId, uint aReason);

private:
    TSystemAlerts();

    struct TShown {
        QString Name; // kind name, "_" and the counter
        QString Target;
    };

    void Present(const TAlertContent& aAlert);
    void Presented(QDBusPendingCallWatcher* aCall, const TShown& aShown);
    void ListenToService();

    std::map<uint, TShown> FShown;
    bool FListening = false;
};
