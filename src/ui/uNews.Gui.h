#pragma once

// The news reminder in the main window: the hooks that start the news
// worker and tell whether news exist, and what a click on the news icon
// shows.  Main thread only.

// Sets MainFormHooks().StartNews and NewsExists.
void InstallNewsHooks();
// The click on the news icon (after the window stopped its blinking): marks
// the news read and shows it in a message box (caption text 420).  Nothing
// without news.
void ShowNewsReminder();
