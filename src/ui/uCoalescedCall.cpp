/*
 * Limits how often a job runs: TRunBudget keeps fractional runs that refill at one per gap, up to
 * the burst. TCoalescedCall starts one single-shot timer at the budget's delay and ignores further
 * requests until it fires, spends a run and calls the job.
 */
#include "uCoalescedCall.h"

#include <algorithm>
#include <cmath>

TRunBudget::TRunBudget(int aGapMs, int aBurst) : FBurst(aBurst), FGapMs(aGapMs), FRuns(aBurst) {
    FClock.start();
}

void TRunBudget::Refill() {
    const qint64 elapsed = FClock.restart();
    FRuns = std::min<double>(FBurst, FRuns + static_cast<double>(elapsed) / static_cast<double>(FGapMs));
}

int TRunBudget::DelayMs() {
    Refill();
    if (FRuns >= 1.0) {
        return 0;
    }
    // Example: with a gap of 100 ms and half a run left, the wait is 50 ms.
    return static_cast<int>(std::ceil((1.0 - FRuns) * static_cast<double>(FGapMs)));
}

void TRunBudget::Spend() {
    Refill();
    FRuns = std::max(0.0, FRuns - 1.0);
}

TCoalescedCall::TCoalescedCall(QObject* aParent, int aGapMs, std::function<void()> aJob)
    : QObject(aParent), FBudget(aGapMs), FJob(std::move(aJob)) {
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        FBudget.Spend();
        FJob();
    });
}

void TCoalescedCall::Request() {
    if (!FTimer.isActive()) {
        FTimer.start(FBudget.DelayMs());
    }
}
