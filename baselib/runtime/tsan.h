#pragma once

// Hand-made happens-before edges for ThreadSanitizer, where two threads meet through code it
// does not watch (the toolkit's thread join and event posting wait on futexes of their own).
// In a build without it they are nothing.
#if defined(__SANITIZE_THREAD__)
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
