/*
 * Tunes glibc malloc to keep freed buffers in the heap, and hands free heap pages back on demand.
 */
#include "uMemoryTuning.h"

#include <malloc.h>

namespace {

constexpr int cMapThreshold = 4 * 1024 * 1024;
constexpr int cTrimThreshold = 32 * 1024 * 1024;

} // namespace

void KeepFreedBuffersForReuse() {
    mallopt(M_MMAP_THRESHOLD, cMapThreshold);
    mallopt(M_TRIM_THRESHOLD, cTrimThreshold);
}

void ReturnFreedMemory() {
    malloc_trim(0);
}
