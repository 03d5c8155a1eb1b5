#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

// Many readers or one writer.  The writer may re-enter (as writer or reader),
// and a thread holding the read lock may take the write lock: while it waits
// it gives its reads up, so two readers upgrading at once do not deadlock;
// one of them writes first, the other after it.  Its reads come back when its
// write ends.  Threads that hold no read wait while a writer waits, so
// writers are not starved.
class TMultiReadExclusiveWriteSynchronizer {
public:
    TMultiReadExclusiveWriteSynchronizer() = default;
    TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
    TMultiReadExclusiveWriteSynchronizer& operator=(const TMultiReadExclusiveWriteSynchronizer&) = delete;

    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

    // Threads waiting for the write lock (diagnostics and tests).
    int WaitingWriterCount();

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::unordered_map<std::thread::id, int> FReaders;
    std::thread::id FWriter;
    int FWriteDepth = 0;
    int FWriterSavedReads = 0;
    int FWaitingWriters = 0;
};
