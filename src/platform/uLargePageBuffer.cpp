#include "uLargePageBuffer.h"

#include <new>
#include <sys/mman.h>

namespace {

constexpr size_t cHugePageBytes = 2 * 1024 * 1024;

} // namespace

TLargePageBuffer::~TLargePageBuffer() {
    Release();
}

void TLargePageBuffer::Reserve(size_t aSize) {
    if (aSize <= FCapacity) {
        return;
    }
    Release();
    const size_t size = (aSize + cHugePageBytes - 1) / cHugePageBytes * cHugePageBytes;
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Only advice: without transparent huge pages the buffer works the same.
    ::madvise(data, size, MADV_HUGEPAGE);
    FData = static_cast<char*>(data);
    FCapacity = size;
}

void TLargePageBuffer::Release() {
    if (FData) {
        ::munmap(FData, FCapacity);
        FData = nullptr;
        FCapacity = 0;
    }
}
