#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// How soon a job asked again may run: a burst of a few runs goes at once,
// beyond it one run per gap.  A list with thousands of running rows changes
// many times a second, and what follows a change (fitting columns, the
// commands' states) walks rows on the window's thread; a user's few changes
// are followed at once.
class TRunBudget {
public:
    // A burst of this many runs goes at once.
    static constexpr int cBurst = 8;

    explicit TRunBudget(int aGapMs, int aBurst = cBurst);

    // Milliseconds until a run may start (0: now).
    int DelayMs();
    // A run starts.
    void Spend();

private:
    void Refill();

    const int FBurst;
    const qint64 FGapMs;
    double FRuns;
    QElapsedTimer FClock;
};

// Runs its job once the current events are handled, however often asked,
// within a TRunBudget.
class TCoalescedCall : public QObject {
public:
    TCoalescedCall(QObject* aParent, int aGapMs, std::function<void()> aJob);

    void Request();

private:
    TRunBudget FBudget;
    std::function<void()> FJob;
    QTimer FTimer;
};
