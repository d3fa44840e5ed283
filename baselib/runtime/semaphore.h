#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A counting semaphore of a fixed capacity, created with every unit taken so that the first
// acquire waits for a release. Releases beyond the capacity are dropped: a semaphore of
// capacity n banks at most n releases before somebody acquires. Every hand-shake between
// threads (a task and its answer, a worker and its job, a pool and its workers) rests on it.
class Semaphore {
public:
    static constexpr int32_t default_capacity = 8;

    explicit Semaphore(int32_t capacity = default_capacity);
    // Waits for a release still under way: its unit may already have let the owner go on to
    // destroy the semaphore (a request record on the waiter's stack) while the releaser
    // still wakes sleepers.
    virtual ~Semaphore();
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // Takes one unit, waiting while all are taken.
    void acquire();
    // Returns one unit and wakes a waiter; lost when no unit is taken.
    void release();
    // Units free to acquire at once.
    int32_t available() const { return capacity_ - taken_.load(); }
    int32_t capacity() const { return capacity_; }

    char tag[4] = {'S', 'E', 'M', '\0'};

private:
    bool try_take();

    const int32_t capacity_;
    std::atomic<int32_t> taken_;
    std::atomic<int32_t> sleepers_{0};
    std::atomic<int32_t> releasing_{0}; // releases that may still touch this object
    std::mutex lock_;
    std::condition_variable freed_;
};
