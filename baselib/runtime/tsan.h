#pragma once

// Hand-made happens-before edges for ThreadSanitizer, where two threads meet through code it
// does not watch (the toolkit's thread join and event posting wait on futexes of their own).
// In a build without it they are nothing.
// g++ says it builds for ThreadSanitizer by __SANITIZE_THREAD__, clang 14 only through
// __has_feature.
#if defined(__SANITIZE_THREAD__)
#define TERVANE_TSAN_EDGES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TERVANE_TSAN_EDGES 1
#endif
#endif

#if defined(TERVANE_TSAN_EDGES)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
// What the releasing thread did before tsan_release(p) comes before what the acquiring one
// does after a later tsan_acquire(p).
inline void tsan_release(const void *p) {
    __tsan_release(const_cast<void *>(p));
}
inline void tsan_acquire(const void *p) {
    __tsan_acquire(const_cast<void *>(p));
}
#else
inline void tsan_release(const void *) {}
inline void tsan_acquire(const void *) {}
#endif
