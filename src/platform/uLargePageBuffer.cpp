#include "uLargePageBuffer.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace {

constexpr size_t cHugePageBytes = 2 * 1024 * 1024;
constexpr size_t cPageBytes = 4096;

size_t RoundUp(size_t aSize, size_t aStep) {
    return (aSize + aStep - 1) / aStep * aStep;
}

} // namespace

TLargePageBuffer::~TLargePageBuffer() {
    Release();
}

void TLargePageBuffer::Reserve(size_t aSize) {
    if (aSize <= FCapacity) {
        return;
    }
    Release();
    if (aSize < cHugePageBytes) {
        // A small buffer comes from the heap, which keeps it for the next
        // one: a map of its own per buffer would change the address space
        // twice for each of many short downloads, and a huge page would be
        // zeroed whole for a few KiB.
        const size_t size = RoundUp(aSize, cPageBytes);
        void* data = std::aligned_alloc(cPageBytes, size);
        if (!data) {
            throw std::bad_alloc();
        }
        FData = static_cast<char*>(data);
        FCapacity = size;
        FMapped = false;
        return;
    }
    const size_t size = RoundUp(aSize, cHugePageBytes);
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Only advice: without transparent huge pages the buffer works the same.
    ::madvise(data, size, MADV_HUGEPAGE);
    FData = static_cast<char*>(data);
    FCapacity = size;
    FMapped = true;
}

void TLargePageBuffer::Release() {
    if (!FData) {
        return;
    }
    if (FMapped) {
        ::munmap(FData, FCapacity);
    } else {
        std::free(FData);
    }
    FData = nullptr;
    FCapacity = 0;
}
