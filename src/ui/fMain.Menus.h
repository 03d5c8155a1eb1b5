#pragma once

#include <functional>

// Calls of the main window's menus, tray and intake into windows that other
// parts of the program own (the accounts, settings, speed-test and crash
// reporter's windows, the update check, the news, the archive preview and
// the list frames).  Those parts set the hooks when they start; an unset hook
// does nothing.  All are called on the main thread.
struct TMainMenuHooks {
    std::function<void()> ShowAccounts;
    // The settings dialog on the given page (0 the first, 3 automatic download).
    std::function<void(int aPage)> ShowSettings;
    std::function<void()> ShowSpeedTest;
    // The shown page's transfer log is saved to a file.
    std::function<void(int aPage)> SaveTerminal;
    // The update check the user asked for.
    std::function<void()> CheckUpdate;
    // The news reminder's picture was clicked.
    std::function<void()> ShowNews;
    // The crash reporter's test form, modal.
    std::function<void()> ShowCrashReporterTestForm;
    // The archive preview's password and extraction.
    std::function<void()> SetArchivePassword;
    std::function<void()> ExtractAll;
    // Both list frames restore their relative column widths.
    std::function<void()> RestoreRelativeColWidths;
    // The upload frame selects the row (the intake's first upload).
    std::function<void(int aRow)> SelectUploadRow;
    // A restored window forgets that the desktop session asked to end.
    std::function<void()> ForgetEndSessionRequest;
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
