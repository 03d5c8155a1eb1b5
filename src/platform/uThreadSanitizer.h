#pragma once

// KAVRIN_THREAD_SANITIZER is defined in a build with the thread sanitizer.
#if defined(__SANITIZE_THREAD__)
#define KAVRIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAVRIN_THREAD_SANITIZER 1
#endif
#endif

#ifdef KAVRIN_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

// A hand-over between threads through a lock the thread sanitizer cannot see
// (one inside Qt, which is not built with it), made visible to it: what the
// handing thread did before MarkHandedOver(key) is ordered before what the
// taking thread does after MarkTakenOver(key).  Nothing else is ordered by
// them, and they do nothing in other builds.
inline void MarkHandedOver([[maybe_unused]] void* aKey) {
#ifdef KAVRIN_THREAD_SANITIZER
    __tsan_release(aKey);
#endif
}

inline void MarkTakenOver([[maybe_unused]] void* aKey) {
#ifdef KAVRIN_THREAD_SANITIZER
    __tsan_acquire(aKey);
#endif
}
