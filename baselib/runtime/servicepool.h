#pragma once
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/semaphore.h"

// A job of the pool: processes the indices first..last inclusive (first > last is an empty
// chunk) on worker number worker (1 to n).
using servicejob = void (*)(void *argument, int32_t first, int32_t last, int32_t worker);

// A worker of a pool (servicethread.h): only the pool itself and its tests look inside one.
class ServiceThread;

// How a dispatch places its chunks on the threads.
enum class chunk_placement {
    // Any free worker takes any chunk, and so does the dispatching thread while it would
    // otherwise wait, standing in for a worker that has not yet shown up: it runs its chunks
    // in that worker's context (solver record, workspaces, streams, trace table, byte count
    // and slot), while the worker itself sits the dispatch out. A worker the system has
    // descheduled holds no one up, and jobs that work with the running thread's own
    // evaluators, or tell the solver thread from its workers, find themselves on a worker.
    any_worker,
    // Any free worker takes any chunk, and so does the dispatching thread as itself: a worker
    // that has not yet got a core after the wake-up holds no one up, and when no worker runs
    // at all the dispatcher does the whole job, about as fast as without the pool. Only for
    // jobs that use no state of the thread they run on (its evaluators, workspaces, memory
    // count, debug stream): the dispatcher's caller may be in the middle of using its own. The
    // dispatcher runs its chunks without its evaluation record, so that a job which reaches for
    // one fails rather than spoil the caller's. Where the workers have lately made a job slower
    // than the dispatcher alone would have been (on a machine whose cores are all busy, or for
    // a job too short to repay the hand-over), the dispatcher runs its next dispatches alone, as
    // under this_thread, and then tries the workers again.
    any_thread,
    // Worker i runs chunk i itself: for jobs that set up or tear down state of the thread
    // they run on (its solver record, its trace table).
    own_worker,
    // The dispatching thread runs every chunk itself, in order, as it would under any_thread,
    // and wakes no worker: for jobs too short to repay the hand-over, which on a busy machine
    // may cost a wait for a worker the system has descheduled. The chunks keep their bounds and
    // worker numbers, so sums keep the bits they have on the workers.
    this_thread,
};

// The pool's one wake-up signal and the job it hands out. The dispatcher writes the job
// (function, argument, range length, name, worker count) and then advances generation. The
// chunks of the dispatch are handed out through claims: the generation in the high half, and
// in the low a bit per claimed chunk and a bit per worker's seat. A worker takes its seat with
// its first chunk, its own while that is free and else, unless every worker must run its own,
// any chunk still unclaimed; a worker whose seat is taken sits the dispatch out. The
// dispatcher, where the placement lets it, claims from the last chunk down, as itself or in
// the seat of a worker that has not taken it yet. A thread reads the job only once it holds a
// claim: the dispatch cannot end, nor the next one rewrite the job, while a chunk is unfinished.
// A chunk runs with the bounds and worker number of the fixed split whoever runs it, so per-worker
// partial sums add up to the same bits on any schedule. pending counts the chunks still to
// finish; a failure is noted in failed and in the exception of the chunk's worker. A worker and
// the dispatcher poll these briefly before they sleep, so that the back-to-back dispatches of a
// solver pass without a system call. What the workers read while they wait and what they write
// when they finish lie on cache lines of their own, so that neither side's traffic slows the
// other's.
struct pool_signal {
    static constexpr size_t line = 128; // two cache lines: adjacent-line prefetch included
    static constexpr uint32_t chunk_bits = 0xffu;  // in claims: chunk i is bit i - 1
    static constexpr uint32_t seat_shift = 8;      // worker i's seat is bit 8 + i - 1
    static constexpr uint32_t own_only = 1u << 31; // in claims: no chunk is taken by another

    alignas(line) std::atomic<uint32_t> generation{0};
    std::atomic<int32_t> awake{0}; // workers not asleep: one of them sees a new job unwoken
    servicejob job = nullptr;
    void *argument = nullptr;
    const char *job_name = nullptr;
    int32_t n = 0;
    int32_t count = 0;
    bool crowded = false; // a worker for every core: the dispatcher shares one with a worker
    ServiceThread *const *workers = nullptr; // entries 1..count

    alignas(line) std::atomic<uint64_t> claims{0};
    std::atomic<uint32_t> ready{0}; // a bit per worker in its loop: its seat may be lent
    alignas(line) std::atomic<int32_t> pending{0};
    std::atomic<int32_t> failed{0}; // chunks that failed in the current dispatch
};

// How the workers have lately served the jobs whose chunks the dispatcher may run itself.
struct pool_gauge;
struct pool_gauges;

// A pool of at most 8 workers that runs an index range 1..n in one contiguous chunk per
// worker and rethrows a failing chunk's exception in the dispatching thread. Only one thread
// dispatches on a pool at a time.
class ServicePool {
public:
    // As many as a completion semaphore of the default capacity could count.
    static constexpr int32_t max_workers = Semaphore::default_capacity;

    // A count below 1 gives one worker, above 8 gives 8. With a name, worker i writes its
    // debug output to "<name>_thread<i>.dbg"; otherwise to debug_stream. Streams are lent.
    ServicePool(int32_t n, FILE *debug_stream, FILE *log_stream, const char *name = nullptr);
    // Stops every worker and waits for its thread.
    ~ServicePool();
    ServicePool(const ServicePool &) = delete;
    ServicePool &operator=(const ServicePool &) = delete;

    // Runs job over 1..n in count chunks, chunk i with worker number i getting n / count + 1
    // indices until n is reached, and returns when all have finished. Throws the exception of
    // the highest-numbered failing chunk. Allocates nothing. A signal in a chunk the
    // dispatcher runs fails that chunk, as it would on a worker.
    void dispatch(servicejob job, void *argument, int32_t n, const char *job_name,
                  chunk_placement placement = chunk_placement::any_worker);

    // Sets or clears the workers' hold on script-error reports (ThreadContext::hold_reports).
    // Only between dispatches, by the thread that dispatches.
    void hold_reports(bool on);

    // The bytes the workers hold in containers, in KB.
    int32_t memory_in_use() const;

    int32_t count = 0;
    std::vector<ServiceThread *> workers; // entries 1..count
    pool_signal signal;
    rt_exception exception; // what the last dispatch threw; kind 0 when none

private:
    std::vector<FILE *> opened_; // the debug files the pool opened for its workers
    void stop_workers();
    void publish(chunk_placement placement, pool_gauge *gauge);
    int32_t claim_here(int32_t &seat);
    void run_here(int32_t from, int32_t to, int32_t seat);
    pool_gauge *gauge_of(servicejob job);
    void weigh(pool_gauge &gauge, int32_t here, uint64_t own, uint64_t whole);
    std::unique_ptr<pool_gauges> gauges_;
};
