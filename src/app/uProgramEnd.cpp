#include "uProgramEnd.h"

#include "fMain.h"
#include "uModalWindowsEnd.h"
#include "uQuitSignals.h"

namespace {

TMainForm* windowToEnd = nullptr;
bool installed = false;
// The signals a main window has been told of.
int signalsToWindows = 0;

} // namespace

void EndProgramOnSignals(QCoreApplication* aApplication) {
    WatchModalWindows();
    if (installed) {
        return;
    }
    installed = true;
    InstallQuitSignalHandlers(aApplication, [] {
        CloseModalWindowsForEnd();
        if (windowToEnd) {
            signalsToWindows = QuitSignalCount();
            windowToEnd->p_EndSession();
        }
    });
}

void SetWindowToEnd(TMainForm* aForm) {
    windowToEnd = aForm;
    // The signal came while the window was being made (a first-run dialog
    // open, which it cancelled): the window ends now.
    if (aForm && QuitSignalCount() > signalsToWindows) {
        signalsToWindows = QuitSignalCount();
        aForm->p_EndSession();
    }
}
