#include "uGlobals.Closing.h"

#include "uGlobals.h"

#include <map>
#include <mutex>

namespace {

struct TClosingWakes {
    std::mutex Mutex;
    std::map<quint64, std::function<void()>> Wakes;
    quint64 LastId = 0;
};

TClosingWakes& ClosingWakes() {
    static TClosingWakes wakes;
    return wakes;
}

} // namespace

void SetAppClosing() {
    AppClosing.store(true);
    TClosingWakes& wakes = ClosingWakes();
    // Run under the lock: a wait that ends meanwhile waits in its
    // destructor, so no wake runs on a condition that is gone.
    std::lock_guard lock(wakes.Mutex);
    for (const auto& [id, wake] : wakes.Wakes) {
        wake();
    }
}

TAppClosingWake::TAppClosingWake(std::function<void()> aWake) {
    TClosingWakes& wakes = ClosingWakes();
    {
        std::lock_guard lock(wakes.Mutex);
        if (!AppClosing.load()) {
            FId = ++wakes.LastId;
            wakes.Wakes.emplace(FId, std::move(aWake));
            return;
        }
    }
    aWake();
}

TAppClosingWake::~TAppClosingWake() {
    if (FId == 0) {
        return;
    }
    TClosingWakes& wakes = ClosingWakes();
    std::lock_guard lock(wakes.Mutex);
    wakes.Wakes.erase(FId);
}
