#include "baselib/runtime/mutex.h"

#include "baselib/runtime/threadcontext.h"

int32_t Mutex::lock(const char *holder_name) {
    return lock(holder_name, thread_slot());
}

int32_t Mutex::lock(const char *holder_name, int32_t slot) {
    if (holder_.load(std::memory_order_relaxed)) waiting_.fetch_add(1, std::memory_order_relaxed);
    mutex_.lock();
    holder_.store(holder_name, std::memory_order_relaxed);
    holder_slot_.store(slot, std::memory_order_relaxed);
    return 1;
}

void Mutex::unlock() {
    // Never below zero: a lock that found the mutex free did not count itself.
    int32_t w = waiting_.load(std::memory_order_relaxed);
    while (w > 0 && !waiting_.compare_exchange_weak(w, w - 1, std::memory_order_relaxed)) {
    }
    // Cleared before the release, so that a thread that takes the lock next keeps its name.
    holder_.store(nullptr, std::memory_order_relaxed);
    holder_slot_.store(-1, std::memory_order_relaxed);
    mutex_.unlock();
}

int32_t Mutex::tryLock(const char *holder_name) {
    if (!mutex_.tryLock()) return 0;
    holder_.store(holder_name, std::memory_order_relaxed);
    return 1;
}

void Mutex::trylock_report(FILE *stream) {
    fprintf(stream, "TryLock %p is ", static_cast<void *>(this));
    if (tryLock("Anon")) {
        fprintf(stream, "Free\n");
        unlock();
        return;
    }
    const char *name = holder();
    fprintf(stream, "Held by %s\n", name ? name : "(null)");
}
