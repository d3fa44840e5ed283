/*
 * Blocks callers of acquire until release has freed a slot; every slot counts as taken at the
 * start, so the first acquire waits for a release.
 */
#include "baselib/semaphore.h"

Semaphore::Semaphore(int32_t capacity)
    : capacity_(capacity < 1 ? 1 : capacity), taken_(capacity_) {}

void Semaphore::acquire() {
    std::unique_lock guard(lock_);
    freed_.wait(guard, [this] { return taken_ < capacity_; });
    ++taken_;
}

void Semaphore::release() {
    {
        std::lock_guard guard(lock_);
        if (taken_ == 0) return;
        --taken_;
    }
    freed_.notify_one();
}

int32_t Semaphore::available() {
    std::lock_guard guard(lock_);
    return capacity_ - taken_;
}
