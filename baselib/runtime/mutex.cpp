#include "baselib/runtime/mutex.h"

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/tsan.h"

namespace {

void note_taken(ThreadContext *context, Mutex *mutex) {
    int32_t n = context->held_lock_count++;
    if (n >= 0 && n < ThreadContext::held_lock_slots) context->held_locks[n] = mutex;
}

// Forgets the newest record of the lock (a recursive lock has one per lock call).
void note_released(ThreadContext *context, Mutex *mutex) {
    int32_t n = context->held_lock_count;
    if (n <= 0) return;
    if (n > ThreadContext::held_lock_slots) {
        --context->held_lock_count; // an unrecorded lock beyond the array
        return;
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        if (context->held_locks[i] != mutex) continue;
        for (int32_t k = i; k < n - 1; ++k)
            context->held_locks[k] = context->held_locks[k + 1];
        context->held_locks[n - 1] = nullptr;
        --context->held_lock_count;
        return;
    }
}

} // namespace

int32_t Mutex::lock(const char *holder_name) {
    return lock(holder_name, thread_slot());
}

int32_t Mutex::lock(const char *holder_name, int32_t slot) {
    if (holder_.load(std::memory_order_relaxed)) waiting_.fetch_add(1, std::memory_order_relaxed);
    mutex_.lock();
    tsan_acquire(this);
    note_taken(current_context(), this);
    holder_.store(holder_name, std::memory_order_relaxed);
    holder_slot_.store(slot, std::memory_order_relaxed);
    return 1;
}

void Mutex::release_held(ThreadContext *context, int32_t keep) {
    while (context->held_lock_count > keep) {
        int32_t n = context->held_lock_count;
        Mutex *newest = n <= ThreadContext::held_lock_slots ? context->held_locks[n - 1] : nullptr;
        if (newest)
            newest->unlock();
        else
            --context->held_lock_count; // not recorded: nothing to release it by
    }
}

void Mutex::unlock() {
    note_released(current_context(), this);
    // Never below zero: a lock that found the mutex free did not count itself.
    int32_t w = waiting_.load(std::memory_order_relaxed);
    while (w > 0 && !waiting_.compare_exchange_weak(w, w - 1, std::memory_order_relaxed)) {
    }
    // Cleared before the release, so that a thread that takes the lock next keeps its name.
    holder_.store(nullptr, std::memory_order_relaxed);
    holder_slot_.store(-1, std::memory_order_relaxed);
    tsan_release(this);
    mutex_.unlock();
}

int32_t Mutex::tryLock(const char *holder_name) {
    if (!mutex_.tryLock()) return 0;
    tsan_acquire(this);
    note_taken(current_context(), this);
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
