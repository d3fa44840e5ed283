#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/semaphore.h"

// A job of the pool: processes the indices first..last inclusive (first > last is an empty
// chunk) on worker number worker (1 to n).
using servicejob = void (*)(void *argument, int32_t first, int32_t last, int32_t worker);

// The pool's one wake-up signal. The dispatcher hands every worker its job at once by
// advancing generation, and each worker counts pending down when its job is over; a worker
// and the dispatcher spin briefly on these before they sleep, so that back-to-back dispatches
// of a solver pass without a system call. The job fields written before the advance are read
// after it; a worker's exception written before its count-down is read after the last one.
struct pool_signal {
    std::atomic<uint32_t> generation{0};
    std::atomic<int32_t> pending{0};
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
    void run_job(ThreadContext *context, TBtable *table);
    void finished();
    uint32_t seen_ = 0; // the generation of the job last taken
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
