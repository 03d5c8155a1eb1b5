#pragma once

#include <QApplication>

// The program's application object: an exception that escapes an event
// handler (a button, a menu action, a timer) ends there instead of ending
// the process, and goes to the error handling of the crash reports.
class TKavrinApplication : public QApplication {
    Q_OBJECT

public:
    TKavrinApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
