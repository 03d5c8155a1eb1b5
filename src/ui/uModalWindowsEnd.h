#pragma once

// Watches the modal windows of the program: each one shown is named in the
// debug log.  Main thread, with the application object made; idempotent.
void WatchModalWindows();
// The program is ending without questions (a signal, the session): every
// modal dialog, message box, file dialog and popup menu open now is closed
// as if the user had cancelled it, and so is any that opens from now on, so
// no nested event loop can hold the end up.  Main thread; idempotent.
void CloseModalWindowsForEnd();
// True once CloseModalWindowsForEnd has run (and not been stopped).
bool ModalWindowsEnding();
// Lets modal windows stay open again (a new run in the same process, as tests do).
void StopClosingModalWindows();
