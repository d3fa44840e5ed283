#include "baselib/runtime/semaphore.h"

#include <thread>

namespace {

// How long an acquire polls before it sleeps. A pool's workers and its dispatcher hand over
// in a few microseconds when the other side is quick (back-to-back vector operations of an
// iterative solver); waking a sleeping thread costs several times that. After a short spin
// the poll yields, so that on a machine with more threads than cores the thread that will
// release gets the core.
constexpr int spin_rounds = 100;
constexpr int yield_rounds = 50;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

Semaphore::Semaphore(int32_t capacity)
    : capacity_(capacity < 1 ? 1 : capacity), taken_(capacity_) {}

Semaphore::~Semaphore() {
    while (releasing_.load() != 0)
        std::this_thread::yield();
}

bool Semaphore::try_take() {
    int32_t taken = taken_.load();
    while (taken < capacity_)
        if (taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_seq_cst,
                                         std::memory_order_relaxed))
            return true;
    return false;
}

void Semaphore::acquire() {
    for (int i = 0; i < spin_rounds; ++i) {
        if (try_take()) return;
        cpu_relax();
    }
    for (int i = 0; i < yield_rounds; ++i) {
        if (try_take()) return;
        std::this_thread::yield();
    }
    std::unique_lock guard(lock_);
    // Counted before the test, so that a release either sees the sleeper or happens before
    // the test sees its unit.
    sleepers_.fetch_add(1);
    freed_.wait(guard, [this] { return try_take(); });
    sleepers_.fetch_sub(1);
}

void Semaphore::release() {
    // Counted before the unit is handed over: the moment it is, an acquirer may return and
    // its owner destroy this object, whose destructor then waits for the count to drop.
    releasing_.fetch_add(1);
    int32_t taken = taken_.load(std::memory_order_relaxed);
    do {
        if (taken == 0) { // nothing taken: the release is lost
            releasing_.fetch_sub(1);
            return;
        }
    } while (!taken_.compare_exchange_weak(taken, taken - 1, std::memory_order_seq_cst,
                                           std::memory_order_relaxed));
    if (sleepers_.load() != 0) {
        // Taking the lock waits until a sleeper that counted itself is really waiting.
        { std::lock_guard guard(lock_); }
        freed_.notify_one();
    }
    releasing_.fetch_sub(1); // the last touch of this object
}
