#include "baselib/runtime/servicepool.h"

#include <csetjmp>
#include <thread>

#include "baselib/runtime/mutex.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {
// The worker loop's own entry; the recovery after a signal unwinds the table back to it,
// which needs the very same address.
constexpr const char *xrun_name = "ServiceThread::xrun";

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until the value leaves old. A solver's pooled operations follow one another within
// microseconds, so the wait first polls a little, then yields the core for a while (on a
// machine with more threads than cores the thread that will change the value may need it),
// and only then sleeps.
template <class T> T await_change(const std::atomic<T> &value, T old) {
    T now;
    for (int round = 0; round < 100; ++round) {
        now = value.load(std::memory_order_acquire);
        if (now != old) return now;
        cpu_relax();
    }
    for (int round = 0; round < 50; ++round) {
        std::this_thread::yield();
        now = value.load(std::memory_order_acquire);
        if (now != old) return now;
    }
    for (;;) {
        value.wait(old, std::memory_order_acquire);
        now = value.load(std::memory_order_acquire);
        if (now != old) return now;
    }
}

} // namespace

ServiceThread::ServiceThread(pool_signal *signal_, FILE *debug_stream, FILE *log_stream)
    : BThread(debug_stream, log_stream), signal(signal_) {}

// The last worker to finish wakes the dispatcher.
void ServiceThread::finished() {
    if (signal->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) signal->pending.notify_one();
}

void ServiceThread::xrun() {
    ThreadContext *context = current_context();
    TBtable *table = context->trace;
    if (table) table->enter(xrun_name);
    for (;;) {
        seen_ = await_change(signal->generation, seen_);
        if (!job) break;
        run_job(context, table);
        finished();
    }
    finished(); // the stop is acknowledged like a finished job
    if (table) table->leave(xrun_name);
}

void ServiceThread::run_job(ThreadContext *context, TBtable *table) {
    const int32_t locks_held = context->held_lock_count;
    try {
        int signal = sigsetjmp(context->jump, 1);
        if (signal != 0) {
            // The jump skipped the leaves of the failing frames, so they are still on the
            // table: the traceback is formatted here, outside the handler. It also skipped
            // the lock guards: the locks the job took are released, or the next job to
            // take one would wait forever.
            Mutex::release_held(context, locks_held);
            rt_exception failure(platform::signal_name(signal),
                                 table ? table->traceback(10) : "*NO TRACEBACK DATA*", rt_error);
            if (table) table->unwind_to(xrun_name);
            throw failure;
        }
        platform::set_recovery(context);
        job(argument, first, last, worker);
        platform::clear_recovery();
    } catch (const rt_exception &e) {
        platform::clear_recovery();
        exception = e;
    } catch (...) {
        // Whatever the job threw, it did not finish its chunk: the dispatch must fail.
        platform::clear_recovery();
        char message[256];
        snprintf(message, sizeof message, "ServiceThread (%s%d) Caught Anonymous Exception",
                 job_name ? job_name : "", number);
        const char *traceback = table ? table->traceback(10) : "*NO TRACEBACK DATA*";
        exception = rt_exception(message, traceback, rt_error);
    }
}

ServicePool::ServicePool(int32_t n, FILE *debug_stream, FILE *log_stream, const char *name) {
    traced trace("ServicePool::ServicePool");
    int32_t wanted = n < 1 ? 1 : (n > max_workers ? max_workers : n);
    workers.assign(wanted + 1, nullptr);
    try {
        for (int32_t i = 1; i <= wanted; ++i) {
            FILE *debug = debug_stream;
            if (name) {
                char path[1024];
                snprintf(path, sizeof path, "%s_thread%d.dbg", name, i);
                debug = debug_open(path);
                if (debug != stdout) opened_.push_back(debug);
            }
            workers[i] = new ServiceThread(&signal, debug, log_stream);
            workers[i]->start();
            count = i;
        }
    } catch (...) {
        // The workers made so far are running: stop and join them before giving up.
        stop_workers();
        throw;
    }
}

ServicePool::~ServicePool() {
    pending_hold hold;
    traced trace("ServicePool::~ServicePool");
    stop_workers();
}

void ServicePool::stop_workers() {
    try {
        dispatch(nullptr, nullptr, 0, "NoName");
    } catch (const rt_exception &) {
        // an exception left from a failed dispatch is of no interest at the end
    }
    for (int32_t i = 1; i <= count; ++i) {
        if (!workers[i]) continue;
        workers[i]->wait();
        delete workers[i];
        workers[i] = nullptr;
    }
    count = 0;
    for (FILE *f : opened_)
        debug_close(f);
    opened_.clear();
}

void ServicePool::dispatch(servicejob job, void *argument, int32_t n, const char *job_name) {
    traced trace("ServicePool::dispatch");
    exception = rt_exception();
    if (count <= 0) return;
    int32_t chunk = n / count;
    int32_t start = 1;
    signal.pending.store(count, std::memory_order_relaxed);
    for (int32_t i = 1; i <= count; ++i) {
        ServiceThread *w = workers[i];
        w->number = i;
        w->worker = i;
        w->job_name = job_name;
        w->job = job;
        w->argument = argument;
        w->first = start;
        int64_t end = static_cast<int64_t>(start) + chunk;
        w->last = end < n ? static_cast<int32_t>(end) : n;
        start = w->last + 1;
    }
    // One advance starts them all, the workers with an empty chunk included.
    signal.generation.fetch_add(1, std::memory_order_release);
    signal.generation.notify_all();
    for (int32_t left = count; left != 0;)
        left = await_change(signal.pending, left);
    for (int32_t i = 1; i <= count; ++i) {
        ServiceThread *w = workers[i];
        if (w->exception.kind <= 0) continue;
        exception = w->exception; // a higher-numbered worker's failure wins
        w->exception = rt_exception();
    }
    if (exception.kind > 0) throw rt_exception(exception);
}

int32_t ServicePool::memory_in_use() const {
    uint64_t total = 0;
    for (int32_t i = 1; i <= count; ++i)
        if (workers[i]) total += workers[i]->context->bytes_in_use;
    return static_cast<int32_t>(total >> 10);
}
