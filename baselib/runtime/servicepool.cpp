#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/servicethread.h"

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include <pthread.h>
#include <sched.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "baselib/runtime/mutex.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"

namespace {

// What a job that ran out of memory leaves, whichever allocation failed.
const char *const out_of_memory = "Memory allocation failed";

// The worker loop's own entry; the recovery after a signal unwinds the table back to it,
// which needs the very same address.
constexpr const char *xrun_name = "ServiceThread::xrun";
// So is the dispatch's, for a chunk the dispatching thread runs itself.
constexpr const char *dispatch_name = "ServicePool::dispatch";

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

using wait_clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// How long a waiting thread polls before it gives its core away, then how long it keeps
// yielding the core before it sleeps. Polls with the processor's pause are short: on a machine
// with more threads than cores, such a thread holds a core that the thread it waits for, or
// another program, needs. Yielding is no cheaper way to stay awake on a busy machine: the
// system counts every yield against the thread, which then waits long for a core once it holds
// a chunk. Sleeping costs the thread that wakes a sleeper a system call, and a sleeper may take
// a hundred microseconds to run again; where the dispatcher runs the chunks no worker has taken,
// that delay holds up no dispatch.
struct wait_budget {
    microseconds spin;
    microseconds yield;
};
// A worker that has run a chunk. A solver's pooled operations follow one another closely: it
// stays awake for the next one a while.
constexpr wait_budget worker_wait{microseconds(50), microseconds(0)};
// A worker that found every chunk taken: the others and the dispatcher keep up without it.
constexpr wait_budget idle_worker_wait{microseconds(5), microseconds(0)};
// The dispatcher while the workers run their chunks, when it has a core of its own.
constexpr wait_budget dispatcher_wait{microseconds(50), microseconds(0)};
// A pool with a worker for every core leaves the dispatcher sharing a core with one of them,
// which runs its chunk at half speed while the dispatcher stays awake: that dispatcher waits a
// few microseconds, enough for a short job, and then sleeps.
constexpr wait_budget crowded_dispatcher_wait{microseconds(5), microseconds(0)};

// A reading of a clock for comparing two spans of time measured on one thread: the
// processor's time-stamp counter where there is one, a few nanoseconds to read against tens
// for the system's clock.
inline uint64_t ticks() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(wait_clock::now().time_since_epoch().count());
#endif
}

// The most dispatches of a job a pool runs on its dispatcher alone, after the workers made
// most of the latest ones slower than the dispatcher would have been by itself, before it tries
// them again.
constexpr int32_t max_alone = 256;

} // namespace

// How the workers have lately served one job whose chunks the dispatcher may run itself.
struct pool_gauge {
    servicejob job = nullptr;
    int32_t slow = 0;       // slow dispatches less fast ones, lately: 0 to 3
    int32_t alone = 0;      // dispatches still to run on the dispatcher alone
    int32_t backoff = 1;    // how many the next slow dispatch sends there
    bool returning = false; // the last dispatch ran alone
};

// The records of the jobs last dispatched, by a hash of the job.
struct pool_gauges {
    std::array<pool_gauge, 16> of{};
};

namespace {

// The cores this process may run on.
int32_t usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

// Waits until done(value) holds: polls, then yields the core, and only then sleeps. Returns
// the value that satisfied done. awake, where given, counts this thread out while it sleeps.
template <class T, class Done>
T await(const std::atomic<T> &value, const wait_budget &budget, Done done,
        std::atomic<int32_t> *awake = nullptr) {
    T now = value.load(std::memory_order_acquire);
    if (done(now)) return now;
    const wait_clock::time_point start = wait_clock::now();
    do {
        for (int round = 0; round < 32; ++round) {
            cpu_relax();
            now = value.load(std::memory_order_acquire);
            if (done(now)) return now;
        }
    } while (wait_clock::now() - start < budget.spin);
    const wait_clock::time_point yielding = wait_clock::now();
    do {
        std::this_thread::yield();
        now = value.load(std::memory_order_acquire);
        if (done(now)) return now;
    } while (wait_clock::now() - yielding < budget.yield);
    if (awake) {
        // Whoever changes value and then finds no one awake wakes a sleeper; one that found
        // this thread awake relies on it to see the change, so it looks once more after
        // counting itself out.
        awake->fetch_sub(1, std::memory_order_seq_cst);
        now = value.load(std::memory_order_seq_cst);
    }
    while (!done(now)) {
        value.wait(now, std::memory_order_acquire);
        now = value.load(std::memory_order_acquire);
    }
    if (awake) awake->fetch_add(1, std::memory_order_relaxed);
    return now;
}

// The bounds the fixed split gives chunk of a dispatch over 1..n in count chunks: n / count + 1
// indices per chunk, in chunk order, until n is reached.
void chunk_bounds(int64_t n, int64_t count, int64_t chunk, int32_t &first, int32_t &last) {
    const int64_t size = n / count + 1;
    const int64_t start = std::min<int64_t>(1 + (chunk - 1) * size, n + 1);
    first = static_cast<int32_t>(start);
    last = static_cast<int32_t>(std::min<int64_t>(start + size - 1, n));
}

// Counts chunks done, failures of them failed; the last one wakes the dispatcher, unless the
// dispatcher ran it.
void chunks_done(pool_signal &signal, int32_t chunks, int32_t failures, bool on_dispatcher) {
    if (failures > 0) signal.failed.fetch_add(failures, std::memory_order_relaxed);
    if (signal.pending.fetch_sub(chunks, std::memory_order_acq_rel) == chunks && !on_dispatcher) {
        signal.pending.notify_one();
        // The dispatcher may be waiting for this very core.
        if (signal.crowded) std::this_thread::yield();
    }
}

} // namespace

ServiceThread::ServiceThread(pool_signal *signal_, FILE *debug_stream, FILE *log_stream)
    : BThread(debug_stream, log_stream), signal(signal_) {}

// Claims a chunk of the latest dispatch: this worker's own while it is free, else, unless every
// chunk stays with its own worker, the lowest one still free; the first claim of a dispatch
// takes the worker's seat too. Returns the chunk's number, 0 for none, also when the dispatcher
// sits in this worker's seat; more tells whether other chunks are still free for another worker.
int32_t ServiceThread::claim(bool &more) {
    const uint32_t own = 1u << (number - 1);
    const uint32_t seat = own << pool_signal::seat_shift;
    uint64_t state = signal->claims.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t generation = static_cast<uint32_t>(state >> 32);
        const uint32_t taken = static_cast<uint32_t>(state);
        if (generation != seated_ && (taken & seat)) return 0;
        uint32_t bit = own;
        if (taken & own) {
            if (taken & pool_signal::own_only) return 0;
            const uint32_t free = ~taken & pool_signal::chunk_bits;
            if (!free) return 0;
            bit = free & (0u - free);
        }
        // Acquiring the claim makes the dispatcher's job record visible.
        if (signal->claims.compare_exchange_weak(
                state, state | bit | seat, std::memory_order_acquire, std::memory_order_relaxed)) {
            seated_ = generation;
            const uint32_t now = static_cast<uint32_t>(state | bit);
            more = (now & pool_signal::own_only) == 0 && (~now & pool_signal::chunk_bits) != 0;
            return std::countr_zero(bit) + 1;
        }
    }
}

// Copies the job of the dispatch into this worker's fields, with the bounds of chunk.
void ServiceThread::take_job(int32_t chunk) {
    job = signal->job;
    argument = signal->argument;
    job_name = signal->job_name;
    worker = chunk;
    chunk_bounds(signal->n, signal->count, chunk, first, last);
}

void ServiceThread::xrun() {
    ThreadContext *context = current_context();
    TBtable *table = context->trace;
    if (table) table->enter(xrun_name);
    signal->awake.fetch_add(1, std::memory_order_relaxed);
    // From here on this thread touches its context only inside the chunks it claims: the
    // dispatcher may work in it while the worker sits a dispatch out.
    signal->ready.fetch_or(1u << (number - 1), std::memory_order_release);
    bool worked = false;
    for (bool stop = false; !stop;) {
        const uint32_t seen = seen_;
        seen_ = await(
            signal->generation, worked ? worker_wait : idle_worker_wait,
            [seen](uint32_t g) { return g != seen; }, &signal->awake);
        worked = false;
        // Claims may already belong to a later dispatch than the one that woke this worker;
        // its chunks are as good to take.
        bool more = false;
        while (const int32_t chunk = claim(more)) {
            // The dispatcher woke one sleeping worker; while chunks are left, each passes the
            // wake-up on, so that no more workers wake than there is work for.
            if (more) signal->generation.notify_one();
            worked = true;
            take_job(chunk);
            if (!job) {
                stop = true;
                break;
            }
            run_job(context, table);
            chunks_done(*signal, 1, signal->workers[chunk]->exception.kind > 0 ? 1 : 0, false);
        }
    }
    chunks_done(*signal, 1, 0, false); // the stop is acknowledged like a finished job
    if (table) table->leave(xrun_name);
}

void ServiceThread::run_job(ThreadContext *context, TBtable *table) {
    const int32_t locks_held = context->held_lock_count;
    const bool deferring = context->defer_reports;
    context->defer_reports = true;
    try {
        // The mask is not saved here, which would cost a system call per job: the handler
        // runs with its signal blocked, and the recovery below puts back the mask the signal
        // interrupted.
        int signal = sigsetjmp(context->jump, 0);
        if (signal != 0) {
            platform::restore_signal_mask(signal);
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
        signal->workers[worker]->exception = e;
    } catch (const std::bad_alloc &) {
        platform::clear_recovery();
        signal->workers[worker]->exception = rt_exception(
            out_of_memory, table ? table->traceback(10) : "*NO TRACEBACK DATA*", rt_error);
    } catch (...) {
        // Whatever the job threw, it did not finish its chunk: the dispatch must fail.
        platform::clear_recovery();
        char message[256];
        snprintf(message, sizeof message, "ServiceThread (%s%d) Caught Anonymous Exception",
                 job_name ? job_name : "", worker);
        const char *traceback = table ? table->traceback(10) : "*NO TRACEBACK DATA*";
        signal->workers[worker]->exception = rt_exception(message, traceback, rt_error);
    }
    context->defer_reports = deferring;
}

ServicePool::ServicePool(int32_t n, FILE *debug_stream, FILE *log_stream, const char *name)
    : gauges_(std::make_unique<pool_gauges>()) {
    traced trace("ServicePool::ServicePool");
    int32_t wanted = n < 1 ? 1 : (n > max_workers ? max_workers : n);
    workers.assign(wanted + 1, nullptr);
    signal.workers = workers.data();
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
            workers[i]->number = i;
            workers[i]->start();
            count = i;
        }
        signal.crowded = count >= usable_cores();
        // The dispatcher runs chunks too, perhaps before any worker has started: a signal in
        // them is to become the chunk's failure from the first dispatch on.
        platform::set_signals();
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

void ServicePool::dispatch(servicejob job, void *argument, int32_t n, const char *job_name,
                           chunk_placement placement) {
    traced trace(dispatch_name);
    exception = rt_exception();
    if (count <= 0) return;
    signal.job = job;
    signal.argument = argument;
    signal.job_name = job_name;
    signal.n = n;
    signal.count = count;
    signal.pending.store(count, std::memory_order_relaxed);
    // Where the workers have lately made this job slower than the dispatcher alone, the
    // dispatcher runs it alone.
    pool_gauge *const gauge =
        placement == chunk_placement::any_thread && job ? gauge_of(job) : nullptr;
    const bool alone = gauge && gauge->alone > 0;
    if (alone) {
        --gauge->alone;
        gauge->returning = true;
    }
    if ((placement == chunk_placement::this_thread && job) || alone) {
        // No claim is published: the workers see no dispatch, and read none of the job.
        run_here(1, count, 0);
    } else {
        publish(placement, gauge);
    }
    if (signal.failed.load(std::memory_order_relaxed) == 0) return;
    signal.failed.store(0, std::memory_order_relaxed);
    for (int32_t i = 1; i <= count; ++i) {
        ServiceThread *w = workers[i];
        if (w->exception.kind <= 0) continue;
        exception = w->exception; // a higher-numbered chunk's failure wins
        w->exception = rt_exception();
    }
    if (exception.kind <= 0) return;
    // The chunks held their script errors' reports back: the one thrown here is written once,
    // however many chunks met it.
    Thrower::write_deferred_report(exception);
    throw rt_exception(exception);
}

// Hands the job written into the signal out to the workers and waits until every chunk has
// finished, running chunks here where the placement lets the dispatcher help.
void ServicePool::publish(chunk_placement placement, pool_gauge *gauge) {
    const servicejob job = signal.job;
    // The chunks and seats of workers the pool does not have count as taken. Every worker
    // must see the stop itself.
    const uint32_t absent = pool_signal::chunk_bits & ~((1u << count) - 1);
    uint32_t taken = absent | absent << pool_signal::seat_shift;
    if (placement == chunk_placement::own_worker || !job) taken |= pool_signal::own_only;
    const uint32_t generation = signal.generation.load(std::memory_order_relaxed) + 1;
    signal.claims.store(static_cast<uint64_t>(generation) << 32 | taken, std::memory_order_release);
    signal.generation.store(generation, std::memory_order_seq_cst);
    // Where the dispatcher runs chunks as itself, a worker still awake takes the first chunk
    // it can and wakes a sleeping one while chunks are left, and so on: a short job the
    // dispatcher and the awake workers finish wakes no one. Only when every worker sleeps does
    // the dispatcher wake one, at the cost of a system call, and not even then when it can
    // run the only chunk itself. Otherwise one advance wakes them all, the workers with an
    // empty chunk included.
    const bool helps = placement != chunk_placement::own_worker && job;
    const uint64_t start = gauge ? ticks() : 0;
    if (helps && placement == chunk_placement::any_thread) {
        if (count > 1 && signal.awake.load(std::memory_order_seq_cst) == 0)
            signal.generation.notify_one();
    } else {
        signal.generation.notify_all();
    }
    // Rather than wait for workers that may not get a core for a while, the dispatcher runs
    // what they have not taken yet.
    int32_t here = 0;
    if (helps) {
        int32_t seat = placement == chunk_placement::any_worker ? -1 : 0;
        while (const int32_t chunk = claim_here(seat)) {
            run_here(chunk, chunk, seat);
            ++here;
        }
    }
    const uint64_t own = gauge ? ticks() : 0;
    // A dispatcher that ran chunks waits only for those the workers took meanwhile, which they
    // are running: it sleeps late, since waking it again costs more than they take.
    await(signal.pending, signal.crowded && !helps ? crowded_dispatcher_wait : dispatcher_wait,
          [](int32_t left) { return left == 0; });
    if (gauge) weigh(*gauge, here, own - start, ticks() - start);
}

// The record of job, made anew where another job held its place.
pool_gauge *ServicePool::gauge_of(servicejob job) {
    pool_gauge &g = gauges_->of[(reinterpret_cast<uintptr_t>(job) >> 4) % gauges_->of.size()];
    if (g.job != job) g = pool_gauge{job};
    return &g;
}

// Weighs a dispatch in which the dispatcher ran here of the chunks in own of the whole time:
// alone it would have taken about count / here times that. Where the workers have made most of
// the job's latest dispatches slower than that, the next ones run on the dispatcher alone,
// twice as many after each further slow one up to max_alone; each dispatch they speed up
// halves that number. Most, not one: a worker the system deschedules now and then with a chunk
// in hand costs a dispatch dear, but the others still gain by the workers. Most are slower on a
// machine whose cores are all busy, where the workers wait for a core with a chunk in hand as a
// rule, and for a job too short to repay the hand-over, where the dispatcher runs every chunk
// itself before any worker takes one. A dispatch in which the dispatcher ran no chunk tells
// nothing, and neither does the first one after it ran alone: its workers may have fallen
// asleep meanwhile, as they would not have in a run of dispatches they took part in.
void ServicePool::weigh(pool_gauge &gauge, int32_t here, uint64_t own, uint64_t whole) {
    const bool returning = gauge.returning;
    gauge.returning = false;
    // A counter read on two processors may run backwards.
    if (returning || here == 0 || own > whole) return;
    if (whole * static_cast<uint64_t>(here) > own * static_cast<uint64_t>(count)) {
        gauge.slow = std::min(gauge.slow + 1, 3);
        if (gauge.slow < 2) return;
        gauge.alone = gauge.backoff;
        gauge.backoff = std::min(2 * gauge.backoff, max_alone);
    } else {
        gauge.slow = std::max(gauge.slow - 1, 0);
        gauge.backoff = std::max(gauge.backoff / 2, 1);
    }
}

// Claims for the dispatcher the last chunk still free, 0 when none is. seat is 0 where the
// dispatcher runs chunks as itself; -1 where it must first take the seat of a worker that has
// not taken it, the last such one among those already in their loop, which it then holds for
// the rest of the dispatch. Where no seat is left, the dispatcher runs nothing.
int32_t ServicePool::claim_here(int32_t &seat) {
    uint64_t state = signal.claims.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t taken = static_cast<uint32_t>(state);
        const uint32_t free = ~taken & pool_signal::chunk_bits;
        if (!free) return 0;
        const uint32_t bit = 1u << (31 - std::countl_zero(free));
        uint32_t take = bit;
        int32_t sitting = seat;
        if (seat < 0) {
            const uint32_t seats =
                ~(taken >> pool_signal::seat_shift) & signal.ready.load(std::memory_order_acquire);
            if (!seats) return 0;
            sitting = 32 - std::countl_zero(seats);
            take |= 1u << (pool_signal::seat_shift + sitting - 1);
        }
        if (signal.claims.compare_exchange_weak(state, state | take, std::memory_order_relaxed)) {
            seat = sitting;
            return std::countr_zero(bit) + 1;
        }
    }
}

// Runs the chunks from..to of the current dispatch on the dispatching thread, in order, as a
// worker would run each. The thread's recovery point is lent to the chunk and given back after: a
// signal in the job must fail the chunk, not jump out of the dispatch while workers still use its
// argument. In the seat of a worker, the thread works in that worker's context, which the worker,
// sitting the dispatch out, does not touch meanwhile: its solver record, workspaces, streams, trace
// table and byte count, and its slot, so that the job finds itself on a worker in every respect.
// Otherwise the thread's evaluation record is hidden, so that a job which needs one fails
// instead of using the one the dispatcher's caller may be in the middle of.
void ServicePool::run_here(int32_t from, int32_t to, int32_t seat) {
    ThreadContext *const lent_before = seat > 0 ? lend_context(workers[seat]->context) : nullptr;
    ThreadContext *context = current_context();
    TBtable *table = context->trace;
    const int32_t locks_held = context->held_lock_count;
    ThreadContext *const armed = platform::armed_recovery();
    sigjmp_buf outer;
    std::memcpy(&outer, &context->jump, sizeof outer);
    trvnTLS *const record = context->tls;
    if (seat == 0) context->tls = nullptr;
    const bool deferring = context->defer_reports;
    context->defer_reports = true;
    // One recovery point serves the chunks one after another; after a failed one it is set
    // again for the next. chunk changes between the setting and a jump back, so it lives in
    // memory.
    volatile int32_t chunk = from;
    int32_t failures = 0;
    while (chunk <= to) {
        try {
            const int fault = sigsetjmp(context->jump, 0);
            if (fault != 0) {
                // The handler ran with its signal blocked, and perhaps more (a checker's
                // wrapper blocks them all), and the jump left them so.
                platform::restore_signal_mask(fault);
                Mutex::release_held(context, locks_held);
                rt_exception raised(platform::signal_name(fault),
                                    table ? table->traceback(10) : "*NO TRACEBACK DATA*", rt_error);
                if (table) table->unwind_to(seat > 0 ? xrun_name : dispatch_name);
                throw raised;
            }
            platform::set_recovery(context);
            while (chunk <= to) {
                int32_t first = 0, last = 0;
                chunk_bounds(signal.n, signal.count, chunk, first, last);
                signal.job(signal.argument, first, last, chunk);
                chunk = chunk + 1;
            }
            platform::clear_recovery();
        } catch (const rt_exception &e) {
            platform::clear_recovery();
            workers[chunk]->exception = e;
        } catch (const std::bad_alloc &) {
            platform::clear_recovery();
            workers[chunk]->exception = rt_exception(
                out_of_memory, table ? table->traceback(10) : "*NO TRACEBACK DATA*", rt_error);
        } catch (...) {
            platform::clear_recovery();
            char message[256];
            snprintf(message, sizeof message, "ServiceThread (%s%d) Caught Anonymous Exception",
                     signal.job_name ? signal.job_name : "", static_cast<int32_t>(chunk));
            workers[chunk]->exception = rt_exception(
                message, table ? table->traceback(10) : "*NO TRACEBACK DATA*", rt_error);
        }
        if (chunk <= to) {
            // The chunk failed: the next one runs all the same, as it would on a worker.
            if (workers[chunk]->exception.kind > 0) ++failures;
            chunk = chunk + 1;
        }
    }
    if (seat == 0) context->tls = record;
    context->defer_reports = deferring;
    std::memcpy(&context->jump, &outer, sizeof outer);
    if (seat > 0) lend_context(lent_before);
    if (armed) platform::set_recovery(armed);
    chunks_done(signal, to - from + 1, failures, true);
}

void ServicePool::hold_reports(bool on) {
    for (int32_t i = 1; i <= count; ++i)
        if (workers[i] && workers[i]->context) workers[i]->context->hold_reports = on;
}

int32_t ServicePool::memory_in_use() const {
    uint64_t total = 0;
    for (int32_t i = 1; i <= count; ++i)
        if (workers[i]) total += workers[i]->context->bytes_in_use;
    return static_cast<int32_t>(total >> 10);
}
