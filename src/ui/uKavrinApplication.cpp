#include "uKavrinApplication.h"

#include "fCrashReport.h"

TKavrinApplication::TKavrinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TKavrinApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleApplicationException(std::current_exception());
        return false;
    }
}
