/*
 * Implements the reader/writer lock with one mutex guarding the per-thread read counts, the
 * writer's id and depth, and the count of waiting writers. Each change that could let a waiter
 * proceed calls notify_all on the single condition variable, and each waiter rechecks its own
 * predicate. Begin and End calls must pair up on the same thread, since ownership is tracked by
 * thread id.
 */
#include "JXV.LIB.Sync.h"

#include <cassert>

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(FMutex);
    if (FWriter == me || FReaders.count(me) != 0) {
        ++FReaders[me]; // re-entry never waits
        return;
    }
    // New readers also wait while any writer is queued, which keeps writers from starving.
    FChanged.wait(lock, [&] { return FWriter == std::thread::id() && FWaitingWriters == 0; });
    ++FReaders[me];
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(FMutex);
    auto it = FReaders.find(me);
    assert(it != FReaders.end());
    if (it == FReaders.end()) {
        return;
    }
    if (--it->second == 0) {
        FReaders.erase(it);
        FChanged.notify_all();
    }
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(FMutex);
    if (FWriter == me) {
        ++FWriteDepth;
        return;
    }
    int savedReads = 0;
    // A thread holding 2 reads drops them here so other waiting writers can see no readers;
    // EndWrite restores the 2.
    if (auto it = FReaders.find(me); it != FReaders.end()) {
        savedReads = it->second;
        FReaders.erase(it);
        FChanged.notify_all();
    }
    ++FWaitingWriters;
    FChanged.wait(lock, [&] { return FWriter == std::thread::id() && FReaders.empty(); });
    --FWaitingWriters;
    FWriter = me;
    FWriteDepth = 1;
    FWriterSavedReads = savedReads;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    std::lock_guard lock(FMutex);
    assert(FWriter == std::this_thread::get_id());
    if (FWriter != std::this_thread::get_id()) {
        return;
    }
    if (--FWriteDepth > 0) {
        return;
    }
    if (FWriterSavedReads > 0) {
        FReaders[FWriter] += FWriterSavedReads;
    }
    FWriterSavedReads = 0;
    FWriter = std::thread::id();
    FChanged.notify_all();
}

int TMultiReadExclusiveWriteSynchronizer::WaitingWriterCount() {
    std::lock_guard lock(FMutex);
    return FWaitingWriters;
}
