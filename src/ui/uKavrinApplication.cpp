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
        HandleApplicationException(std::current_exception());
        return false;
    }
}
