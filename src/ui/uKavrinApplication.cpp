#include "uKavrinApplication.h"

#include "fCrashReport.h"
#include "uPictures.h"

TKavrinApplication::TKavrinApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Every window, the dialogs of start-up included, shows the program's icon.
    setWindowIcon(ProgramIcon());
}

bool TKavrinApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Qt is not exception-safe: a throw through its event delivery leaks
        // the copies of the event it made (some hundred bytes).  Only on this
        // error path, which reports the fault anyway, so it is kept.
        HandleApplicationException(std::current_exception());
        return false;
    }
}
