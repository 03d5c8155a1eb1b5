#pragma once

#include <cstddef>

// Memory for a transfer buffer, page-aligned.  From 2 MiB up it is backed by
// huge pages where the system offers them: a buffer of 50 MiB then costs a
// few dozen page faults on first use instead of some thirteen thousand.  It
// grows on demand and never shrinks; after a growth its bytes are undefined
// (it is filled before it is read).
class TLargePageBuffer {
public:
    TLargePageBuffer() = default;
    ~TLargePageBuffer();
    TLargePageBuffer(const TLargePageBuffer&) = delete;
    TLargePageBuffer& operator=(const TLargePageBuffer&) = delete;

    // At least aSize bytes at Data(); throws std::bad_alloc when the memory
    // cannot be had.
    void Reserve(size_t aSize);
    char* Data() const { return FData; }
    size_t Capacity() const { return FCapacity; }

private:
    void Release();

    char* FData = nullptr;
    size_t FCapacity = 0;
    bool FMapped = false;
};
