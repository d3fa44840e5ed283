#pragma once
// Workers of a pool that the system has descheduled, made by a signal that parks each chosen
// worker's thread where it waits for work, until the test lets it go. A watchdog lets them go
// after ten seconds, so that a pool that waits for a parked worker fails its test instead of
// hanging.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/threadcontext.h"

class parked_workers {
public:
    // Parks the pool's workers listed in which (numbers 1..count).
    parked_workers(ServicePool &pool, const std::vector<int32_t> &which) {
        // Which thread each worker is, from a dispatch where every worker runs its own chunk.
        identities ids;
        pool.dispatch(record_identity, &ids, pool.count, "test::identity",
                      chunk_placement::own_worker);
        for (int32_t w : which)
            threads_.push_back(ids.thread[w]);
        struct sigaction action = {};
        action.sa_handler = park;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
        parked_count().store(0);
        release_flag().store(false);
        for (uintptr_t t : threads_)
            pthread_kill(static_cast<pthread_t>(t), SIGUSR1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (parked_count().load() < static_cast<int>(threads_.size()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        all_parked_ = parked_count().load() == static_cast<int>(threads_.size());
        watchdog_ = std::thread([this] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!done_.load() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!done_.load()) timed_out_.store(true);
            release_flag().store(true);
        });
    }
    ~parked_workers() {
        done_.store(true);
        watchdog_.join();
        release_flag().store(true);
        // Every parked thread has left the handler before it is put away.
        while (parked_count().load() > 0)
            sched_yield();
        sigaction(SIGUSR1, &previous_, nullptr);
    }
    parked_workers(const parked_workers &) = delete;
    parked_workers &operator=(const parked_workers &) = delete;

    // False where the signal did not reach every worker in time (a checker that holds signals
    // back until the thread calls into it): the test has nothing to show then.
    bool all_parked() const { return all_parked_; }
    // True once the watchdog had to let the workers go.
    bool timed_out() const { return timed_out_.load(); }
    // The parked threads, as threadtable::self_identity gives them.
    const std::vector<uintptr_t> &threads() const { return threads_; }

private:
    struct identities {
        uintptr_t thread[ServicePool::max_workers + 1] = {};
    };
    static void record_identity(void *argument, int32_t, int32_t, int32_t worker) {
        static_cast<identities *>(argument)->thread[worker] = threadtable::self_identity();
    }
    static std::atomic<int> &parked_count() {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<bool> &release_flag() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static void park(int) {
        parked_count().fetch_add(1);
        while (!release_flag().load())
            sched_yield();
        parked_count().fetch_sub(1);
    }

    std::vector<uintptr_t> threads_;
    struct sigaction previous_ = {};
    bool all_parked_ = false;
    std::atomic<bool> done_{false};
    std::atomic<bool> timed_out_{false};
    std::thread watchdog_;
};
