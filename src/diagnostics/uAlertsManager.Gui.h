#pragma once

// Makes the process-wide alerts service, once, when the main window is made:
// desktop notifications when the session has a notification service, our
// popup window otherwise.  It also points the engines' alert hooks at it.
void CreateAlertsService();
// Releases the service and clears the hooks (the main window's end).
void FreeAlertsService();
