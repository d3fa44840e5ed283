#pragma once
#include <QRecursiveMutex>
#include <atomic>
#include <cstdint>
#include <cstdio>

struct ThreadContext;

// A recursive lock that remembers who took it: the holder's name (by habit the trace name of
// the locking function) and thread slot, and how many lock calls found it taken. The records
// are diagnostics for reports; they are read before the lock is owned, so they are atomics
// and may lag behind the lock itself (an inner unlock of a recursive lock clears them).
class Mutex {
public:
    Mutex() = default;
    virtual ~Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    // Blocks until the lock is held; always returns 1.
    int32_t lock(const char *holder_name);
    // The same for a caller that knows its thread slot already.
    int32_t lock(const char *holder_name, int32_t slot);
    void unlock();
    // Takes the lock only when it is free: 1 when taken, 0 otherwise.
    int32_t tryLock(const char *holder_name);
    // Writes whether the lock is free or who holds it.
    void trylock_report(FILE *stream);

    const char *holder() const { return holder_.load(std::memory_order_relaxed); }
    int32_t waiting() const { return waiting_.load(std::memory_order_relaxed); }
    int32_t holder_slot() const { return holder_slot_.load(std::memory_order_relaxed); }

    // Every lock of the calling thread records itself in the thread's context while it is
    // held. A recovery point notes the count before it runs work; after a signal jumped back
    // to it (skipping the guards' destructors) it calls this with that count, which unlocks
    // the locks taken since, newest first. Called on the thread that took them.
    static void release_held(ThreadContext *context, int32_t keep);

private:
    // The toolkit's lock waits on futexes that ThreadSanitizer does not watch: lock and
    // unlock tell it of the order they make (baselib/runtime/tsan.h).
    QRecursiveMutex mutex_;
    std::atomic<const char *> holder_{nullptr};
    std::atomic<int32_t> waiting_{0};
    std::atomic<int32_t> holder_slot_{-1};
};

// The scoped lock of a Mutex; a null mutex makes it do nothing.
class MutexLock {
public:
    MutexLock(Mutex *mutex, const char *holder_name) : mutex_(mutex) {
        if (mutex_) mutex_->lock(holder_name);
    }
    ~MutexLock() {
        if (mutex_) mutex_->unlock();
    }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    Mutex *mutex_;
};
