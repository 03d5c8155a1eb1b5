/*
 * Picks the process-wide alerts service at startup and tears it down with its hooks when the main
 * window ends.
 */
#include "uAlertsManager.Gui.h"

#include "uAlertsManager.h"
#include "uAlertsPopup.Gui.h"
#include "uAlertsSystem.h"

void CreateAlertsService() {
    // A second call keeps the service already made.
    if (GetAlertsService()) {
        return;
    }
    if (TSystemAlerts::NotificationServiceAvailable()) {
        SetAlertsService(TSystemAlerts::Make());
    } else {
        SetAlertsService(TPopupAlerts::Make());
    }
    InstallAlertHooks();
}

void FreeAlertsService() {
    // The hooks go first, so no engine event reaches the service while it is being released.
    RemoveAlertHooks();
    ReleaseAlertsService();
}
