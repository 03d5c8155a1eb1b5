#pragma once

class QCoreApplication;
class TMainForm;

// SIGTERM, SIGINT and SIGHUP end the program without questions in every
// state: the dialogs and questions open then (in whichever event loop runs)
// are cancelled, and the main window, once made, closes the way the
// session's end closes it (the lists saved, the workers stopped).  Installed
// once per process.
void EndProgramOnSignals(QCoreApplication* aApplication);
// The main window a signal closes; none while it is being made or is gone.
// A signal that came before it was set ends it at once.
void SetWindowToEnd(TMainForm* aForm);
