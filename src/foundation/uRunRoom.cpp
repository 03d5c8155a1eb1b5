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

struct TRoom {
    std::mutex Mutex;
    TRoomCost Capacity; // under Mutex; no descriptors: not read yet
    TRoomCost Held;     // under Mutex
    std::function<void()> Freed;
};

TRoom& Room() {
    // Never freed: a run may end while the process exits.
    static auto* const room = new TRoom;
    return *room;
}

// Under the room's lock.
void ReadCapacityOnce(TRoom& aRoom) {
    if (aRoom.Capacity.Descriptors <= 0) {
        aRoom.Capacity = RunRoom::CapacityForLimit(OpenFileLimit::Soft());
    }
}

} // namespace

namespace RunRoom {

TRoomCost CapacityForLimit(qint64 aOpenFileLimit) {
    const qint64 limit = std::max<qint64>(aOpenFileLimit, 0);
    const qint64 kept = std::max(cLeastKeptDescriptors, limit / 4);
    const qint64 descriptors = std::clamp<qint64>(limit - kept, 1, 1 << 30);
    return {static_cast<int>(descriptors), cMostRunThreads};
}

bool TryTake(TRoomCost aCost) {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    ReadCapacityOnce(room);
    const bool fits = room.Held.Descriptors + aCost.Descriptors <= room.Capacity.Descriptors &&
                      room.Held.Threads + aCost.Threads <= room.Capacity.Threads;
    const bool alone = room.Held.Descriptors == 0 && room.Held.Threads == 0;
    if (!fits && !alone) {
        return false;
    }
    room.Held.Descriptors += aCost.Descriptors;
    room.Held.Threads += aCost.Threads;
    return true;
}

void Give(TRoomCost aCost) {
    if (aCost.IsNone()) {
        return;
    }
    TRoom& room = Room();
    std::function<void()> freed;
    {
        std::lock_guard lock(room.Mutex);
        room.Held.Descriptors = std::max(0, room.Held.Descriptors - aCost.Descriptors);
        room.Held.Threads = std::max(0, room.Held.Threads - aCost.Threads);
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

TRoomCost Capacity() {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    ReadCapacityOnce(room);
    return room.Capacity;
}

TRoomCost Held() {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    return room.Held;
}

void SetCapacity(TRoomCost aCapacity) {
    TRoom& room = Room();
    std::lock_guard lock(room.Mutex);
    room.Capacity = aCapacity;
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
