#pragma once

#include "uHook.h"

#include <functional>

// Calls of the main window's menus, tray and intake into windows that other
// parts of the program own (the accounts, settings, speed-test and crash
// reporter's windows, the update check, the news, the archive preview and
// the list frames).  Those parts set the hooks when they start; an unset hook
// does nothing.  All are called on the main thread.
struct TMainMenuHooks {
    THook<void()> ShowAccounts;
    // The settings dialog on the given page (0 the first, 3 automatic download).
    THook<void(int aPage)> ShowSettings;
    THook<void()> ShowSpeedTest;
    // The shown page's transfer log is saved to a file.
    THook<void(int aPage)> SaveTerminal;
    // The update check the user asked for.
    THook<void()> CheckUpdate;
    // The news reminder's picture was clicked.
    THook<void()> ShowNews;
    // The crash reporter's test form, modal.
    THook<void()> ShowCrashReporterTestForm;
    // The archive preview's password and extraction.
    THook<void()> SetArchivePassword;
    THook<void()> ExtractAll;
    // Both list frames restore their relative column widths.
    THook<void()> RestoreRelativeColWidths;
    // The upload frame selects the row (the intake's first upload).
    THook<void(int aRow)> SelectUploadRow;
    // A restored window forgets that the desktop session asked to end.
    THook<void()> ForgetEndSessionRequest;
};

TMainMenuHooks& MainMenuHooks();

template <class Hook, class... Args> void CallMainMenuHook(const Hook& hook, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}

// The main window's parts that other windows of this group provide: the
// command-line intake of the first run, the welcome dialog and the shutdown
// countdown.  The program body connects them before it makes the window.
void ConnectMainFormDialogs();
void DisconnectMainFormDialogs();
