#pragma once

#include <QtGlobal>

#include <functional>

// The closing of the program as workers wait for it: AppClosing (uGlobals.h)
// says it has begun; the wakes below end a worker's wait at once.

// Begins closing: sets AppClosing, then runs every closing wake that lives,
// so a worker waiting on a condition of its own leaves that wait at once.
void SetAppClosing();

// While it lives, aWake runs once when closing begins (on the thread that
// begins it), or at once in the constructor when closing has begun.  A wait
// that polls AppClosing registers one that wakes its condition.  Make it
// before taking the lock the wake takes, so it ends after that lock is
// given back: the destructor waits for a wake that is running.
class TAppClosingWake {
public:
    explicit TAppClosingWake(std::function<void()> aWake);
    ~TAppClosingWake();
    TAppClosingWake(const TAppClosingWake&) = delete;
    TAppClosingWake& operator=(const TAppClosingWake&) = delete;

private:
    quint64 FId = 0;
};
