#pragma once
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/semaphore.h"

// A job of the pool: processes the indices first..last inclusive (first > last is an empty
// chunk) on worker number worker (1 to n).
using servicejob = void (*)(void *argument, int32_t first, int32_t last, int32_t worker);

// The pool's one wake-up signal and the job it hands out. The dispatcher writes the job
// (function, argument, range length, name, worker count) and then advances generation; every
// worker reads the job after it saw the advance and works out its own chunk. Each worker
// counts pending down when its job is over, after noting a failure in failed. A worker and the
// dispatcher spin on these before they yield or sleep, so that the back-to-back dispatches of
// a solver pass without a system call. What the workers read while they wait and what they
// write when they finish lie on cache lines of their own, so that neither side's traffic
// slows the other's.
struct pool_signal {
    static constexpr size_t line = 128; // two cache lines: adjacent-line prefetch included

    alignas(line) std::atomic<uint32_t> generation{0};
    servicejob job = nullptr;
    void *argument = nullptr;
    const char *job_name = nullptr;
    int32_t n = 0;
    int32_t count = 0;
    bool crowded = false; // a worker for every core: the dispatcher shares one with a worker

    alignas(line) std::atomic<int32_t> pending{0};
    std::atomic<int32_t> failed{0}; // workers whose job failed in the current dispatch
};

// A worker of a pool: waits for a job, runs it over its chunk, reports completion and keeps
// the exception the job threw. A signal inside the job becomes such an exception.
class ServiceThread : public BThread {
public:
    // signal is the pool's (lent); the streams are lent as well.
    ServiceThread(pool_signal *signal, FILE *debug_stream, FILE *log_stream);
    ~ServiceThread() override = default;

    servicejob job = nullptr; // null tells the worker to stop
    void *argument = nullptr;
    int32_t first = 0;
    int32_t last = 0;
    int32_t worker = 0;
    pool_signal *signal;
    int32_t number = 0;
    rt_exception exception; // kind 0 when the last job succeeded
    const char *job_name = nullptr;

protected:
    void xrun() override;

private:
    void take_job();
    void run_job(ThreadContext *context, TBtable *table);
    void finished();
    uint32_t seen_ = 0; // the generation of the job last taken
    sigset_t mask_;     // the thread's signal mask, restored after a recovered signal
};

// A pool of at most 8 workers that runs an index range 1..n in one contiguous chunk per
// worker and rethrows a failing worker's exception in the dispatching thread. Only one
// thread dispatches on a pool at a time.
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

    // Runs job over 1..n, every worker getting n / count + 1 indices until n is reached, and
    // returns when all have finished. Throws the exception of the highest-numbered failing
    // worker. Allocates nothing.
    void dispatch(servicejob job, void *argument, int32_t n, const char *job_name);

    // The bytes the workers hold in containers, in KB.
    int32_t memory_in_use() const;

    int32_t count = 0;
    std::vector<ServiceThread *> workers; // entries 1..count
    pool_signal signal;
    rt_exception exception; // what the last dispatch threw; kind 0 when none

private:
    std::vector<FILE *> opened_; // the debug files the pool opened for its workers
    void stop_workers();
};
