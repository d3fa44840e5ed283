#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"

class TBtable;

// A worker of a pool: waits for a job, runs it over the chunks it claims and reports each one
// done. The exception a chunk's job threw is kept by the worker whose number the chunk carries;
// a signal inside the job becomes such an exception.
class ServiceThread : public BThread {
public:
    // signal is the pool's (lent); the streams are lent as well.
    ServiceThread(pool_signal *signal, FILE *debug_stream, FILE *log_stream);
    ~ServiceThread() override = default;

    // The chunk this thread runs or ran last.
    servicejob job = nullptr; // null tells the worker to stop
    void *argument = nullptr;
    int32_t first = 0;
    int32_t last = 0;
    int32_t worker = 0; // the chunk's worker number, not always this thread's
    pool_signal *signal;
    int32_t number = 0;
    rt_exception exception; // what chunk number of the dispatch threw; kind 0 when none
    const char *job_name = nullptr;

protected:
    void xrun() override;

private:
    int32_t claim(bool &more);
    void take_job(int32_t chunk);
    void run_job(ThreadContext *context, TBtable *table);
    uint32_t seen_ = 0;   // the generation of the job last taken
    uint32_t seated_ = 0; // the generation in which this worker holds its seat
};
