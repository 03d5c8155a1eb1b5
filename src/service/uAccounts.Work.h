#pragma once

#include "uAccounts.h"

#include <condition_variable>
#include <mutex>

// What the store shares with its workers.  The workers hold it by a shared
// pointer, so it outlives a store that goes away while one still ends.
struct TAccounts::TWorkState {
    std::mutex Mutex;
    std::condition_variable Changed; // any of the fields below changed
    bool PassRunning = false;        // the pass's handle: set by the starter, cleared by its completion
    bool PassBodyRunning = false;    // the pass's body has not ended yet
    bool AvatarRunning = false;
    int GetUserInfoCounter = 0;
    quint32 UserTokenIdsTicks = 0;
    bool ReportedToGA = false;
    TAccounts* Owner = nullptr; // none once the store is gone; main thread only

    TSharedValue<std::shared_ptr<TTickClock>> Clock;

    quint32 Tick() const;
    // Changes fields under the mutex and wakes every waiter.
    template <class F> void Update(F&& change) {
        {
            std::lock_guard lock(Mutex);
            change();
        }
        Changed.notify_all();
    }
};
