#include "uRunRoom.h"

#include "uOpenFileLimit.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Descriptors kept for everything but the runs: the window and its
// connections, the service calls, the list saves, the files opened
// besides.  A quarter of the limit, never less than this.
constexpr qint64 cLeastKeptDescriptors = 256;
// Threads the runs may have at once: beyond some hundreds, more threads
// only share the same cores and links, while each costs its stack.
constexpr int cMostRunThreads = 768;
// Out of the kept part, the reserve of the short service calls: a few
// dozen commits at once, each a thread and one client, while the window
// keeps the most of that part.
constexpr TRoomCost cShortCallReserve{64, 16, TRoomShare::ShortCalls};

// One share: its capacity (no descriptors: not read yet), what is held,
// and the starts that wait for it.
struct TPool {
    TRoomCost Capacity;
    TRoomCost Held;
    int WaitingStarts = 0;
};

struct TRoom {
    std::mutex Mutex;
    // Under Mutex.
    TPool Runs;
    TPool ShortCalls{{0, 0, TRoomShare::ShortCalls}, {0, 0, TRoomShare::ShortCalls}};
    std::function<void()> Freed;

    TPool& Of(TRoomShare aShare) { return aShare == TRoomShare::ShortCalls ? ShortCalls : Runs; }
};

TRoom& Room() {
    // Never freed: a run may end while the process exits.
    static auto* const room = new TRoom;
    return *room;
}

// Under the room's lock.
TPool& ReadCapacityOnce(TRoom& aRoom, TRoomShare aShare) {
    TPool& pool = aRoom.Of(aShare);
    if (pool.Capacity.Descriptors <= 0) {
        pool.Capacity = RunRoom::CapacityForLimit(OpenFileLimit::Soft(), aShare);
    }
    return pool;
}

// Under the room's lock: takes the cost when the pool has that much free.
bool TakeWhenFree(TPool& aPool, TRoomCost aCost) {
    const bool fits = aPool.Held.Descriptors + aCost.Descriptors <= aPool.Capacity.Descriptors &&
                      aPool.Held.Threads + aCost.Threads <= aPool.Capacity.Threads;
    const bool alone = aPool.Held.Descriptors == 0 && aPool.Held.Threads == 0;
    if (!fits && !alone) {
        return false;
    }
    aPool.Held.Descriptors += aCost.Descriptors;
    aPool.Held.Threads += aCost.Threads;
    return true;
}

} // namespace

namespace RunRoom {

TRoomCost CapacityForLimit(qint64 aOpenFileLimit, TRoomShare aShare) {
    if (aShare == TRoomShare::ShortCalls) {
        return cShortCallReserve;
    }
    const qint64 limit = std::max<qint64>(aOpenFileLimit, 0);
    const qint64 kept = std::max(cLeastKeptDescriptors, limit / 4);
    const qint64 descriptors = std::clamp<qint64>(limit - kept, 1, 1 << 30);
    return {static_cast<int>(descriptors), cMostRunThreads};
}

bool TryTake(TRoomCost aCost) {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    return TakeWhenFree(ReadCapacityOnce(room, aCost.Share), aCost);
}

bool TryTakeMore(TRoomCost aCost) {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    TPool& pool = ReadCapacityOnce(room, aCost.Share);
    return pool.WaitingStarts == 0 && TakeWhenFree(pool, aCost);
}

void AddWaitingStarts(TRoomShare aShare, int aDelta) {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    TPool& pool = room.Of(aShare);
    pool.WaitingStarts = std::max(0, pool.WaitingStarts + aDelta);
}

void Give(TRoomCost aCost) {
    if (aCost.IsNone()) {
        return;
    }
    TRoom& room = Room();
    std::function<void()> freed;
    {
        std::lock_guard lock(room.Mutex);
        TPool& pool = room.Of(aCost.Share);
        pool.Held.Descriptors = std::max(0, pool.Held.Descriptors - aCost.Descriptors);
        pool.Held.Threads = std::max(0, pool.Held.Threads - aCost.Threads);
        freed = room.Freed;
    }
    if (freed) {
        freed();
    }
}

void SetFreedListener(std::function<void()> aListener) {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    room.Freed = std::move(aListener);
}

TRoomCost Capacity(TRoomShare aShare) {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    return ReadCapacityOnce(room, aShare).Capacity;
}

TRoomCost Held(TRoomShare aShare) {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    return room.Of(aShare).Held;
}

void SetCapacity(TRoomCost aCapacity) {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    room.Of(aCapacity.Share).Capacity = aCapacity;
}

} // namespace RunRoom

bool DescriptorFreeForThread() {
    const int probe = ::eventfd(0, EFD_CLOEXEC);
    if (probe < 0) {
        return errno != EMFILE && errno != ENFILE;
    }
    ::close(probe);
    return true;
}
