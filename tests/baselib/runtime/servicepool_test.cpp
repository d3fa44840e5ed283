#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <chrono>
#include <cfenv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "baselib/containers/dvector.h"
#include "baselib/linalg/dmworkspace.h"
#include "baselib/runtime/bthread.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/servicethread.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/textlocator.h"
#include "baselib/parkedworkers.h"

namespace {

struct chunk {
    int32_t first, last;
    bool operator==(const chunk &) const = default;
};

// What every worker was given in one dispatch; each worker writes only its own entry.
struct chunk_record {
    chunk given[ServicePool::max_workers + 1] = {};
    std::atomic<int32_t> calls{0};
};

void record_chunk(void *argument, int32_t first, int32_t last, int32_t worker) {
    auto *r = static_cast<chunk_record *>(argument);
    r->given[worker] = {first, last};
    ++r->calls;
}

std::vector<chunk> chunks_of(ServicePool &pool, int32_t n) {
    chunk_record r;
    pool.dispatch(record_chunk, &r, n, "test::chunks");
    EXPECT_EQ(r.calls, pool.count);
    return std::vector<chunk>(r.given + 1, r.given + 1 + pool.count);
}

TEST(ServicePool, ChunksAreContiguousAndCoverTheRange) {
    struct {
        int32_t workers, n;
        std::vector<chunk> expected; // empty: only the general properties are checked
    } cases[] = {
        {4, 10, {{1, 3}, {4, 6}, {7, 9}, {10, 10}}},
        {4, 8, {{1, 3}, {4, 6}, {7, 8}, {9, 8}}},
        {4, 3, {{1, 1}, {2, 2}, {3, 3}, {4, 3}}},
        {4, 0, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
        {1, 7, {{1, 7}}},
        {2, 5, {{1, 3}, {4, 5}}},
        {8, 1, {{1, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}}},
        {3, 1000, {}},
        {8, 12345, {}},
        {7, 6, {}},
        {5, 64, {}},
    };
    for (const auto &c : cases) {
        ServicePool pool(c.workers, stdout, stdout);
        for (int round = 0; round < 2; ++round) { // a pool serves dispatch after dispatch
            std::vector<chunk> got = chunks_of(pool, c.n);
            if (!c.expected.empty()) {
                EXPECT_EQ(got, c.expected) << c.workers << " " << c.n;
            }
            // Chunks follow each other without gap or overlap, and none is larger than
            // n / workers + 1.
            int32_t next = 1;
            for (const chunk &k : got) {
                if (k.first > k.last) continue;
                EXPECT_EQ(k.first, next) << c.workers << " " << c.n;
                EXPECT_LE(k.last - k.first + 1, c.n / c.workers + 1);
                next = k.last + 1;
            }
            EXPECT_EQ(next, c.n + 1) << c.workers << " " << c.n;
        }
    }
}

// Which thread ran each chunk, with what bounds, and whether it had an evaluation record.
struct runner_record {
    chunk given[ServicePool::max_workers + 1] = {};
    uintptr_t runner[ServicePool::max_workers + 1] = {};
    trvnTLS *record[ServicePool::max_workers + 1] = {};
    int32_t slot[ServicePool::max_workers + 1] = {};
    std::atomic<int32_t> calls{0};
};

void record_runner(void *argument, int32_t first, int32_t last, int32_t worker) {
    auto *r = static_cast<runner_record *>(argument);
    r->given[worker] = {first, last};
    r->runner[worker] = threadtable::self_identity();
    r->record[worker] = current_context()->tls;
    r->slot[worker] = thread_slot();
    ++r->calls;
}

// Gives every worker a record of its own to tell them by: the address of its entry in marks.
void mark_worker(void *argument, int32_t, int32_t, int32_t worker) {
    current_context()->tls = reinterpret_cast<trvnTLS *>(static_cast<char *>(argument) + worker);
}
void unmark_worker(void *, int32_t, int32_t, int32_t) {
    current_context()->tls = nullptr;
}

// The chunk of a parked worker is run by another thread, with the bounds and worker number it
// would have had, and the dispatch does not wait for the parked one; the dispatcher runs the
// whole job when every worker is parked. Where the job works with the running thread's own
// record, the dispatcher runs its chunks in the context of a worker that has not shown up,
// never its own nor one a running worker uses.
TEST(ServicePool, ParkedWorkersHoldUpNoDispatch) {
    const uintptr_t dispatcher = threadtable::self_identity();
    ThreadContext *context = current_context();
    trvnTLS *const mine = context->tls;
    alignas(8) char own_mark[8];
    char marks[ServicePool::max_workers + 1];
    struct {
        std::vector<int32_t> parked;
        chunk_placement placement;
    } setups[] = {
        {{2}, chunk_placement::any_worker},          {{2}, chunk_placement::any_thread},
        {{1, 3, 4}, chunk_placement::any_worker},    {{1, 2, 3, 4}, chunk_placement::any_worker},
        {{1, 2, 3, 4}, chunk_placement::any_thread},
    };
    struct {
        int32_t n;
        std::vector<chunk> expected;
    } cases[] = {
        {10, {{1, 3}, {4, 6}, {7, 9}, {10, 10}}},
        {8, {{1, 3}, {4, 6}, {7, 8}, {9, 8}}},
        {0, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
    };
    for (const auto &setup : setups) {
        const bool seated = setup.placement == chunk_placement::any_worker;
        SCOPED_TRACE(testing::Message() << setup.parked.size() << " parked, dispatcher "
                                        << (seated ? "in a worker's seat" : "as itself"));
        ServicePool pool(4, stdout, stdout);
        pool.dispatch(mark_worker, marks, 4, "test::mark", chunk_placement::own_worker);
        context->tls = reinterpret_cast<trvnTLS *>(own_mark);
        std::vector<uintptr_t> parked_threads;
        {
            parked_workers parked(pool, setup.parked);
            if (!parked.all_parked()) {
                context->tls = mine;
                GTEST_SKIP() << "the signal did not reach the idle workers";
            }
            parked_threads = parked.threads();
            for (const auto &c : cases) {
                runner_record r;
                pool.dispatch(record_runner, &r, c.n, "test::parked", setup.placement);
                EXPECT_FALSE(parked.timed_out()) << "the dispatch waited for a parked worker";
                EXPECT_EQ(r.calls, 4) << c.n;
                EXPECT_EQ(std::vector<chunk>(r.given + 1, r.given + 5), c.expected) << c.n;
                // The records the dispatcher used: those of workers, and no running one's.
                std::vector<int64_t> seats;
                for (int32_t i = 1; i <= 4; ++i) {
                    for (uintptr_t t : parked_threads)
                        EXPECT_NE(r.runner[i], t) << "chunk " << i << " of " << c.n;
                    if (r.runner[i] != dispatcher) continue;
                    if (!seated) {
                        EXPECT_EQ(r.record[i], nullptr) << "chunk " << i;
                        continue;
                    }
                    const int64_t worker = reinterpret_cast<char *>(r.record[i]) - marks;
                    ASSERT_TRUE(worker >= 1 && worker <= 4) << "chunk " << i << " of " << c.n;
                    // The job finds itself on that worker's slot, not the dispatcher's.
                    EXPECT_EQ(r.slot[i], pool.workers[worker]->slot) << "chunk " << i;
                    seats.push_back(worker);
                }
                for (int32_t i = 1; i <= 4; ++i) {
                    if (r.runner[i] == dispatcher) continue;
                    const int64_t worker = reinterpret_cast<char *>(r.record[i]) - marks;
                    for (int64_t seat : seats)
                        EXPECT_NE(worker, seat) << "chunk " << i << ": a record in two hands";
                }
            }
        }
        EXPECT_EQ(context->tls, reinterpret_cast<trvnTLS *>(own_mark));
        context->tls = mine;
        // Let go, every worker takes its own chunk again, with its own record.
        runner_record after;
        pool.dispatch(record_runner, &after, 4, "test::who", chunk_placement::own_worker);
        EXPECT_EQ(after.calls, 4);
        for (size_t k = 0; k < setup.parked.size(); ++k)
            EXPECT_EQ(after.runner[setup.parked[k]], parked_threads[k]);
        for (int32_t i = 1; i <= 4; ++i)
            EXPECT_EQ(after.record[i], reinterpret_cast<trvnTLS *>(marks + i)) << i;
        pool.dispatch(unmark_worker, nullptr, 4, "test::unmark", chunk_placement::own_worker);
    }
}

// The dispatcher runs its chunks without its thread's evaluation record, which its caller may
// be using; it has the record back when the dispatch returns.
TEST(ServicePool, TheDispatcherRunsChunksWithoutItsEvaluationRecord) {
    ServicePool pool(3, stdout, stdout);
    ThreadContext *context = current_context();
    trvnTLS *const mine = context->tls;
    alignas(8) char stand_in[8];
    context->tls = reinterpret_cast<trvnTLS *>(stand_in);
    {
        parked_workers parked(pool, {1, 2, 3});
        if (!parked.all_parked()) {
            context->tls = mine;
            GTEST_SKIP() << "the signal did not reach the idle workers";
        }
        runner_record r;
        pool.dispatch(record_runner, &r, 9, "test::record", chunk_placement::any_thread);
        EXPECT_EQ(r.calls, 3);
        for (int32_t i = 1; i <= 3; ++i) {
            EXPECT_EQ(r.runner[i], threadtable::self_identity()) << i;
            EXPECT_EQ(r.record[i], nullptr) << i;
        }
        EXPECT_EQ(context->tls, reinterpret_cast<trvnTLS *>(stand_in));
    }
    context->tls = mine;
}

TEST(ServicePool, WorkerCountIsKeptBetweenOneAndEight) {
    struct {
        int32_t asked, made;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {8, 8}, {12, 8}};
    for (const auto &c : cases) {
        ServicePool pool(c.asked, stdout, stdout);
        EXPECT_EQ(pool.count, c.made) << c.asked;
        std::vector<chunk> got = chunks_of(pool, 20); // every index still runs
        EXPECT_EQ(got.front().first, 1);
        EXPECT_EQ(got.back().last, 20);
    }
}

// Workers listed in fail_on throw; every worker counts the indices it covered.
struct failing_job {
    uint32_t fail_on = 0; // bit per worker
    int kind = 0; // what is thrown: 0 rt_exception, 1 int, 2 text, 3 std::exception, 4 bad_alloc
    std::atomic<int32_t> covered{0};
};

void fail_some(void *argument, int32_t first, int32_t last, int32_t worker) {
    traced trace("servicepool_test::fail_some");
    auto *job = static_cast<failing_job *>(argument);
    if (last >= first) job->covered += last - first + 1;
    if (!(job->fail_on & (1u << worker))) return;
    char text[64];
    snprintf(text, sizeof text, "worker %d failed", worker);
    switch (job->kind) {
    case 0:
        throw rt_exception(text, rt_error);
    case 1:
        throw 7;
    case 2:
        throw "text";
    case 4:
        throw std::bad_alloc();
    default:
        throw std::runtime_error(text);
    }
}

TEST(ServicePool, TheHighestFailingWorkersExceptionReachesTheCaller) {
    ServicePool pool(4, stdout, stdout);
    failing_job job;
    job.fail_on = (1u << 2) | (1u << 3);
    try {
        pool.dispatch(fail_some, &job, 40, "test::fail");
        FAIL() << "no exception";
    } catch (const rt_exception &e) {
        EXPECT_EQ(e.kind, rt_error);
        EXPECT_STREQ(e.message, "worker 3 failed");
        EXPECT_NE(strstr(e.traceback, "servicepool_test::fail_some"), nullptr) << e.traceback;
    }
    EXPECT_EQ(job.covered, 40); // the other jobs ran to their end
    EXPECT_STREQ(pool.exception.message, "worker 3 failed");
    for (int32_t i = 1; i <= pool.count; ++i)
        EXPECT_EQ(pool.workers[i]->exception.kind, rt_empty);

    job.fail_on = 0;
    job.covered = 0;
    pool.dispatch(fail_some, &job, 40, "test::fail"); // returns normally
    EXPECT_EQ(pool.exception.kind, rt_empty);
    EXPECT_EQ(job.covered, 40);
}

// Every chunk of a dispatch meets a faulty expression and raises its script error, at one
// place or (spread) at a place of its own. The run log tells the error the dispatch throws,
// once, whichever threads ran the chunks; each chunk wrote its own to the log, four reports
// for one error. While the dispatcher holds reports (a line search's trial), none is written.
struct script_failure {
    bool spread = false;
};

void raise_script_error(void *argument, int32_t, int32_t, int32_t worker) {
    const auto *f = static_cast<const script_failure *>(argument);
    const textlocator where{reinterpret_cast<textfile *>(uintptr_t(0x1000)), 3,
                            f->spread ? 10 + worker : 7};
    Thrower::parse_error(where, "Fractional Power", " of Negative Number");
}

TEST(ServicePool, AScriptErrorOfManyChunksIsWrittenToTheLogOnce) {
    ThreadContext *context = current_context();
    FILE *const old_log = context->log;
    FILE *log = tmpfile();
    FILE *debug = tmpfile();
    ASSERT_NE(log, nullptr);
    ASSERT_NE(debug, nullptr);
    context->log = log;
    auto written_since = [log](long from) {
        fflush(log);
        const long end = ftell(log);
        std::string text(size_t(end - from), '\0');
        fseek(log, from, SEEK_SET);
        text.resize(fread(text.data(), 1, text.size(), log));
        fseek(log, 0, SEEK_END);
        return text;
    };
    {
        ServicePool pool(4, debug, log);
        for (chunk_placement placement :
             {chunk_placement::any_worker, chunk_placement::any_thread, chunk_placement::own_worker,
              chunk_placement::this_thread})
            for (bool spread : {false, true})
                for (bool held : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "placement " << int(placement) << " spread "
                                                    << spread << " held " << held);
                    script_failure job{spread};
                    context->hold_reports = held;
                    pool.hold_reports(held);
                    const long from = ftell(log);
                    try {
                        pool.dispatch(raise_script_error, &job, 40, "test::script", placement);
                        ADD_FAILURE() << "no exception";
                    } catch (const rt_exception &e) {
                        EXPECT_EQ(e.kind, rt_script);
                        EXPECT_STREQ(e.message, "Fractional Power of Negative Number");
                        ASSERT_NE(e.location, nullptr);
                        EXPECT_EQ(e.location->line, spread ? 14 : 7);
                        // Thrown on further, it is not written again.
                        EXPECT_FALSE(e.report_deferred);
                    }
                    context->hold_reports = false;
                    pool.hold_reports(false);
                    const std::string report = std::string("***** Line ") + (spread ? "14" : "7") +
                                               " Col 3:\nFractional Power of Negative Number\n";
                    EXPECT_EQ(written_since(from), held ? "" : report);
                }
    }
    context->log = old_log;
    fclose(log);
    fclose(debug);
}

// A job that ends by throwing anything else did not do its work: the dispatch fails.
TEST(ServicePool, AnyOtherThrownValueIsAnError) {
    ServicePool pool(3, stdout, stdout);
    for (int kind = 1; kind <= 3; ++kind) {
        failing_job job;
        job.fail_on = 1u << 2;
        job.kind = kind;
        try {
            pool.dispatch(fail_some, &job, 9, "matrixthread");
            ADD_FAILURE() << "no exception for kind " << kind;
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, rt_error);
            EXPECT_STREQ(e.message, "ServiceThread (matrixthread2) Caught Anonymous Exception");
        }
    }
    failing_job fine;
    pool.dispatch(fail_some, &fine, 9, "matrixthread");
    EXPECT_EQ(fine.covered, 9);
}

// A job that runs out of memory fails the dispatch with the memory message, on a worker and
// on the dispatching thread alike; it was an anonymous exception of the worker.
TEST(ServicePool, AJobOutOfMemoryFailsWithTheMemoryMessage) {
    ServicePool pool(3, stdout, stdout);
    for (chunk_placement placement : {chunk_placement::own_worker, chunk_placement::this_thread}) {
        failing_job job;
        job.fail_on = 1u << 2;
        job.kind = 4;
        try {
            pool.dispatch(fail_some, &job, 9, "matrixthread", placement);
            ADD_FAILURE() << "no exception";
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, rt_error);
            EXPECT_STREQ(e.message, "Memory allocation failed");
        }
    }
}

// A job too short to hand out runs whole on the dispatcher, chunk by chunk with the bounds and
// worker numbers of the split and without its evaluation record; no worker takes part, not
// even when every one is awake and idle.
TEST(ServicePool, ShortJobsRunOnTheDispatcherInTheirChunks) {
    ServicePool pool(4, stdout, stdout);
    ThreadContext *context = current_context();
    trvnTLS *const mine = context->tls;
    alignas(8) char stand_in[8];
    context->tls = reinterpret_cast<trvnTLS *>(stand_in);
    for (int32_t n : {10, 8, 0}) {
        runner_record r;
        pool.dispatch(record_runner, &r, n, "test::short", chunk_placement::this_thread);
        EXPECT_EQ(r.calls, 4);
        for (int32_t i = 1; i <= 4; ++i) {
            EXPECT_EQ(r.runner[i], threadtable::self_identity()) << n << " chunk " << i;
            EXPECT_EQ(r.record[i], nullptr) << n << " chunk " << i;
        }
        EXPECT_EQ(std::vector<chunk>(r.given + 1, r.given + 5), chunks_of(pool, n)) << n;
    }
    EXPECT_EQ(context->tls, reinterpret_cast<trvnTLS *>(stand_in));
    context->tls = mine;
    // A failing chunk fails the dispatch as on the workers.
    failing_job job;
    job.fail_on = (1u << 1) | (1u << 3);
    try {
        pool.dispatch(fail_some, &job, 40, "test::short", chunk_placement::this_thread);
        ADD_FAILURE() << "no exception";
    } catch (const rt_exception &e) {
        EXPECT_STREQ(e.message, "worker 3 failed");
    }
    EXPECT_EQ(job.covered, 40);
}

// A job whose worker faults; the faults are real where the sanitizers let them be.
enum fault_kind { invalid_write, integer_division, fp_trap, raised_fpe, raised_abort, injected };

struct faulting_job {
    fault_kind fault = invalid_write;
    int32_t faulty_worker = 1;
    int32_t also_faulty = 0; // another chunk that faults, 0 for none
    std::atomic<int32_t> finished{0};
};

void __attribute__((noinline)) deep_fault(fault_kind fault) {
    traced trace("servicepool_test::deep_fault");
    switch (fault) {
    case invalid_write: {
        // A field of a record reached through a null pointer: an unmapped page.
        volatile uintptr_t field = 16;
        *reinterpret_cast<volatile int32_t *>(field) = 1;
    } break;
    case integer_division: {
        volatile int32_t zero = 0;
        int32_t divisor = zero, quotient = 7;
#if defined(__x86_64__) || defined(__i386__)
        // The division is written out so that the undefined-behaviour checker, which would
        // stop the program before the processor traps, does not see it.
        asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
#else
        (void)divisor;
        raise(SIGFPE); // what the processor would raise
#endif
        (void)quotient;
        break;
    }
    case fp_trap: {
        feenableexcept(FE_DIVBYZERO);
        volatile double zero = 0.0, one = 1.0;
        volatile double quotient = one / zero;
        (void)quotient;
        break;
    }
    case raised_fpe:
        raise(SIGFPE);
        break;
    case raised_abort:
        raise(SIGABRT);
        break;
    case injected:
        platform::inject_fault(256);
        break;
    }
}

void fault_in_job(void *argument, int32_t, int32_t, int32_t worker) {
    traced trace("servicepool_test::fault_in_job");
    auto *job = static_cast<faulting_job *>(argument);
    if (worker == job->faulty_worker || worker == job->also_faulty) deep_fault(job->fault);
    ++job->finished;
}

// What a worker's trace table holds below the job: nothing but the worker loop and the
// chain of its creator, however often a fault skipped the job's leaves.
struct depth_record {
    int32_t depth[ServicePool::max_workers + 1] = {};
    const char *below[ServicePool::max_workers + 1] = {};
};

void record_depth(void *argument, int32_t, int32_t, int32_t worker) {
    auto *r = static_cast<depth_record *>(argument);
    TBtable *table = current_context()->trace;
    r->depth[worker] = table->depth();
    r->below[worker] = table->name_at(0);
}

TEST(ServicePool, FaultsInJobsBecomeExceptionsAndThePoolGoesOn) {
    ServicePool pool(3, stdout, stdout);
    depth_record before;
    pool.dispatch(record_depth, &before, 3, "test::depth", chunk_placement::own_worker);

    struct {
        fault_kind fault;
        const char *message;
        const char *other; // a second possible message (the injected fault picks one)
    } cases[] = {
        {invalid_write, "Memory Protection Fault", nullptr},
        {integer_division, "Floating-Point Error", nullptr},
        {fp_trap, "Floating-Point Error", nullptr},
        {raised_fpe, "Floating-Point Error", nullptr},
        {injected, "Memory Protection Fault", "Floating-Point Error"},
    };
    for (int round = 0; round < 3; ++round) { // a second fault on a worker is caught again
        for (const auto &c : cases) {
            faulting_job job;
            job.fault = c.fault;
            job.faulty_worker = 1 + (round + static_cast<int>(c.fault)) % pool.count;
            try {
                pool.dispatch(fault_in_job, &job, 30, "test::fault");
                ADD_FAILURE() << "no exception for fault " << c.fault;
            } catch (const rt_exception &e) {
                EXPECT_EQ(e.kind, rt_error);
                if (!c.other || strcmp(e.message, c.other) != 0) {
                    EXPECT_STREQ(e.message, c.message);
                }
                // the traceback was taken inside the failing frames
                EXPECT_EQ(std::string(e.traceback)
                              .rfind("-----Called from servicepool_test::deep_fault\n"
                                     "-----Called from servicepool_test::fault_in_job\n"
                                     "-----Called from ServiceThread::xrun\n",
                                     0),
                          0u)
                    << e.traceback;
            }
            EXPECT_EQ(job.finished, pool.count - 1);
        }
    }
    faulting_job healthy;
    healthy.faulty_worker = 0;
    pool.dispatch(fault_in_job, &healthy, 30, "test::fault");
    EXPECT_EQ(healthy.finished, pool.count);

    depth_record after;
    pool.dispatch(record_depth, &after, 3, "test::depth", chunk_placement::own_worker);
    for (int32_t i = 1; i <= pool.count; ++i) {
        EXPECT_EQ(after.depth[i], before.depth[i]);
        EXPECT_STREQ(after.below[i], "ServiceThread::xrun");
    }
}

// An abort is no fault to recover from: the heap or an invariant is broken. Even inside a
// pool job, with a recovery point armed, it ends the process with its traceback.
TEST(ServicePoolDeathTest, AnAbortInAJobEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ServicePool pool(2, stdout, stdout);
            faulting_job job;
            job.fault = raised_abort;
            try {
                pool.dispatch(fault_in_job, &job, 10, "test::abort");
            } catch (...) {
                std::fprintf(stderr, "recovered\n");
            }
            std::_Exit(0);
        },
        "Unknown Signal\n-----Called from servicepool_test::deep_fault\n"
        "-----Called from servicepool_test::fault_in_job\n");
}

// A job that faults while it holds a lock: the jump back to the worker's recovery point skips
// the lock guard, yet the lock is free again when the dispatch has thrown, and the next
// dispatch takes the same lock on every worker.
struct locking_job {
    Mutex lock;
    int32_t faulty_worker = 0;
    std::atomic<int32_t> finished{0};
};

void lock_and_fault(void *argument, int32_t, int32_t, int32_t worker) {
    traced trace("servicepool_test::lock_and_fault");
    auto *job = static_cast<locking_job *>(argument);
    MutexLock outer(&job->lock, "servicepool_test::lock_and_fault");
    MutexLock inner(&job->lock, "servicepool_test::lock_and_fault"); // recursive
    if (worker == job->faulty_worker) deep_fault(invalid_write);
    ++job->finished;
}

TEST(ServicePool, ARecoveredFaultLeavesNoLockTaken) {
    ServicePool pool(3, stdout, stdout);
    locking_job job;
    for (int32_t faulty = 1; faulty <= pool.count; ++faulty) {
        job.faulty_worker = faulty;
        job.finished = 0;
        EXPECT_THROW(pool.dispatch(lock_and_fault, &job, 3, "test::lock"), rt_exception);
        EXPECT_EQ(job.finished, pool.count - 1);
        ASSERT_EQ(job.lock.tryLock("test"), 1) << "the faulting job's lock is still taken";
        job.lock.unlock();
    }
    job.faulty_worker = 0;
    job.finished = 0;
    pool.dispatch(lock_and_fault, &job, 3, "test::lock");
    EXPECT_EQ(job.finished, pool.count);
    EXPECT_EQ(current_context()->held_lock_count, 0);
}

// A signal in a chunk the dispatcher runs fails that chunk as it would on a worker: the
// dispatch throws with the traceback of the failing frames, the locks the job took are free,
// and the thread's own recovery point is armed again, not spent on the job's fault.
TEST(ServicePool, FaultsInTheDispatchersChunksFailTheDispatch) {
    ServicePool pool(3, stdout, stdout);
    parked_workers parked(pool, {1, 2, 3});
    if (!parked.all_parked()) GTEST_SKIP() << "the signal did not reach the idle workers";
    ThreadContext *context = current_context();
    if (sigsetjmp(context->jump, 1) != 0) {
        FAIL() << "the fault jumped past the dispatch";
    }
    platform::set_recovery(context);
    // Faults the processor raises: a checker may hold back a raised signal past the job.
    for (fault_kind fault : {invalid_write, integer_division}) {
        faulting_job job;
        job.fault = fault;
        job.faulty_worker = 2;
        try {
            pool.dispatch(fault_in_job, &job, 30, "test::fault", chunk_placement::any_thread);
            ADD_FAILURE() << "no exception for fault " << fault;
        } catch (const rt_exception &e) {
            EXPECT_STREQ(e.message, fault == invalid_write ? "Memory Protection Fault"
                                                           : "Floating-Point Error");
            EXPECT_EQ(std::string(e.traceback)
                          .rfind("-----Called from servicepool_test::deep_fault\n"
                                 "-----Called from servicepool_test::fault_in_job\n"
                                 "-----Called from ServicePool::dispatch\n",
                                 0),
                      0u)
                << e.traceback;
        }
        EXPECT_EQ(job.finished, pool.count - 1);
        EXPECT_EQ(platform::armed_recovery(), context);
    }
    locking_job job;
    job.faulty_worker = 3;
    EXPECT_THROW(pool.dispatch(lock_and_fault, &job, 3, "test::lock", chunk_placement::any_thread),
                 rt_exception);
    EXPECT_EQ(job.finished, pool.count - 1);
    EXPECT_EQ(context->held_lock_count, 0);
    EXPECT_EQ(platform::armed_recovery(), context);
    platform::clear_recovery();
}

// Faults in several chunks the dispatcher runs fail each of them: the chunks after a failed one
// still run, the highest failing chunk's exception reaches the caller, and the thread has the
// signal mask it had before, not the one the handler left.
TEST(ServicePool, FaultsInSeveralOfTheDispatchersChunksLeaveItsSignalMask) {
    ServicePool pool(4, stdout, stdout);
    parked_workers parked(pool, {1, 2, 3, 4});
    if (!parked.all_parked()) GTEST_SKIP() << "the signal did not reach the idle workers";
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &held, &before);
    for (chunk_placement placement : {chunk_placement::this_thread, chunk_placement::any_thread}) {
        SCOPED_TRACE(placement == chunk_placement::this_thread ? "on the dispatcher"
                                                               : "no worker to take a chunk");
        for (fault_kind fault : {invalid_write, integer_division}) {
            faulting_job job;
            job.fault = fault;
            job.faulty_worker = 2;
            job.also_faulty = 3;
            try {
                pool.dispatch(fault_in_job, &job, 40, "test::faults", placement);
                ADD_FAILURE() << "no exception for fault " << fault;
            } catch (const rt_exception &e) {
                EXPECT_STREQ(e.message, fault == invalid_write ? "Memory Protection Fault"
                                                               : "Floating-Point Error");
            }
            EXPECT_EQ(job.finished, 2) << "chunks 1 and 4 run, the failed ones do not finish";
            EXPECT_EQ(pool.workers[2]->exception.kind, 0) << "the discarded failure is cleared";
            sigset_t now;
            pthread_sigmask(SIG_SETMASK, nullptr, &now);
            EXPECT_EQ(sigismember(&now, SIGUSR2), 1) << "a signal the thread held is let through";
            for (int s : {SIGSEGV, SIGFPE, SIGBUS, SIGILL})
                EXPECT_EQ(sigismember(&now, s), 0) << "signal " << s << " stays blocked";
        }
        chunk_record r;
        pool.dispatch(record_chunk, &r, 40, "test::after", placement);
        EXPECT_EQ(r.calls, 4) << "the next dispatch runs as usual";
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A job whose chunks tell the dispatcher from the workers: on a worker a chunk takes
// worker_wait; on the dispatcher, where await_worker is set, it waits until a worker has started
// a chunk, at most two seconds from the job's making.
struct slowed_job {
    uintptr_t dispatcher = threadtable::self_identity();
    std::chrono::milliseconds worker_wait{0};
    bool await_worker = false;
    std::chrono::steady_clock::time_point await_end =
        std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::atomic<int32_t> on_workers{0};
    chunk given[ServicePool::max_workers + 1] = {};
    uintptr_t runner[ServicePool::max_workers + 1] = {};

    int32_t here(int32_t count) const {
        int32_t n = 0;
        for (int32_t i = 1; i <= count; ++i)
            n += runner[i] == dispatcher ? 1 : 0;
        return n;
    }
};

void slowed_chunk(void *argument, int32_t first, int32_t last, int32_t worker) {
    auto *job = static_cast<slowed_job *>(argument);
    job->given[worker] = {first, last};
    const uintptr_t self = threadtable::self_identity();
    job->runner[worker] = self;
    if (self != job->dispatcher) {
        ++job->on_workers;
        std::this_thread::sleep_for(job->worker_wait);
        return;
    }
    while (job->await_worker && job->on_workers == 0 &&
           std::chrono::steady_clock::now() < job->await_end)
        std::this_thread::yield();
}

// Workers that keep making a job's dispatches slower than the dispatcher alone would have been,
// by holding a chunk long after it had run its own (as a worker waiting for a core does on a
// busy machine), soon get its dispatches no more: the dispatcher runs them alone, in the
// chunks of the split. Later the job goes to the workers again. A dispatch while every worker
// sleeps wakes one. How soon the pool judges is left to its timing (a sanitizer's slowness
// shifts it by a dispatch or two), so the test asks only that it does within a few.
TEST(ServicePool, AJobTheWorkersSlowedRunsOnTheDispatcherForAWhile) {
    ServicePool pool(4, stdout, stdout);
    const std::vector<chunk> split = chunks_of(pool, 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // every worker asleep
    {
        slowed_job job;
        job.await_worker = true;
        pool.dispatch(slowed_chunk, &job, 40, "test::slowed", chunk_placement::any_thread);
        EXPECT_GT(job.on_workers, 0) << "no worker woke for the dispatch";
    }
    // The dispatcher runs some chunks, a worker holds another for long: alone the dispatcher
    // would have been done far sooner.
    bool alone = false;
    for (int attempt = 0; attempt < 8 && !alone; ++attempt) {
        slowed_job job;
        job.await_worker = true;
        job.worker_wait = std::chrono::milliseconds(200);
        const uint32_t generation = pool.signal.generation.load();
        pool.dispatch(slowed_chunk, &job, 40, "test::slowed", chunk_placement::any_thread);
        if (pool.signal.generation.load() != generation) continue;
        alone = true;
        EXPECT_EQ(job.on_workers, 0);
        EXPECT_EQ(job.here(4), 4);
        EXPECT_EQ(std::vector<chunk>(job.given + 1, job.given + 5), split);
    }
    ASSERT_TRUE(alone) << "the workers kept the job that they slowed";
    bool shown = false;
    for (int attempt = 0; attempt < 600 && !shown; ++attempt) {
        slowed_job job;
        const uint32_t generation = pool.signal.generation.load();
        pool.dispatch(slowed_chunk, &job, 40, "test::slowed", chunk_placement::any_thread);
        shown = pool.signal.generation.load() != generation;
        EXPECT_EQ(std::vector<chunk>(job.given + 1, job.given + 5), split);
    }
    EXPECT_TRUE(shown) << "the workers got the job no more";
}

// A pooled sum comes out in the same bits whichever threads ran its chunks: each chunk's
// partial sum covers the same indices and the partial sums are added in chunk order.
TEST(ServicePool, PooledSumsKeepTheirBitsWhoeverRunsTheChunks) {
    constexpr int32_t length = 100003;
    dvector x, y;
    x.create(length, 0);
    y.create(length, 0);
    for (int32_t i = 1; i <= length; ++i) {
        // Magnitudes over many decades, so that another grouping would round otherwise.
        x[i] = std::sin(0.37 * i) * std::pow(10.0, i % 13 - 6);
        y[i] = std::cos(0.11 * i) * std::pow(10.0, (7 * i) % 11 - 5);
    }
    ServicePool pool(4, stdout, stdout);
    const double dot = x.dot(y, 0, &pool), square = x.selfdot(0, &pool);
    for (const std::vector<int32_t> &which : {std::vector<int32_t>{1, 2, 3, 4}, {2, 3}, {4}}) {
        parked_workers parked(pool, which);
        if (!parked.all_parked()) GTEST_SKIP() << "the signal did not reach the idle workers";
        EXPECT_EQ(std::bit_cast<uint64_t>(x.dot(y, 0, &pool)), std::bit_cast<uint64_t>(dot))
            << which.size() << " parked";
        EXPECT_EQ(std::bit_cast<uint64_t>(x.selfdot(0, &pool)), std::bit_cast<uint64_t>(square))
            << which.size() << " parked";
        EXPECT_FALSE(parked.timed_out()) << "a sum waited for a parked worker";
    }
    ServicePool three(3, stdout, stdout);
    EXPECT_NE(std::bit_cast<uint64_t>(x.dot(y, 0, &three)), std::bit_cast<uint64_t>(dot))
        << "the values do not show the grouping";
}

TEST(ServicePool, WorkersCountTheirOwnMemory) {
    ServicePool pool(4, stdout, stdout);
    int32_t idle = pool.memory_in_use();
    EXPECT_EQ(idle, (4 * ThreadContext::scratch_size) >> 10);
    pool.dispatch(
        [](void *, int32_t, int32_t, int32_t worker) {
            current_context()->bytes_in_use += 10240 * static_cast<uint64_t>(worker);
        },
        nullptr, 4, "test::memory");
    EXPECT_EQ(pool.memory_in_use(), idle + 10 * (1 + 2 + 3 + 4));
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// With a name each worker writes a debug file of its own, complete once the pool is gone.
TEST(ServicePool, NamedPoolWritesOneDebugFilePerWorker) {
    char folder[] = "/tmp/servicepool_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string name = std::string(folder) + "/run";
    {
        ServicePool pool(3, stdout, stdout, name.c_str());
        pool.dispatch(
            [](void *, int32_t first, int32_t last, int32_t worker) {
                fprintf(current_context()->debug, "worker %d: %d..%d\n", worker, first, last);
            },
            nullptr, 6, "test::debug", chunk_placement::own_worker);
    }
    const char *expected[] = {"worker 1: 1..3\n", "worker 2: 4..6\n", "worker 3: 7..6\n"};
    for (int i = 1; i <= 3; ++i) {
        std::string path = name + "_thread" + std::to_string(i) + ".dbg";
        EXPECT_EQ(read_file(path), expected[i - 1]) << path;
        remove(path.c_str());
    }
    rmdir(folder);
}

// A dispatcher that stands in for a worker leaves what the chunk made with that worker: the
// bytes count on it, the workspace made on first request is its workspace, and the chunk writes
// into its debug file. The dispatcher's own are as they were.
struct seat_job {
    dmworkspace *workspace[ServicePool::max_workers + 1] = {};
};

void use_the_thread(void *argument, int32_t first, int32_t last, int32_t worker) {
    ThreadContext *context = current_context();
    context->bytes_in_use += 10240 * static_cast<uint64_t>(worker);
    static_cast<seat_job *>(argument)->workspace[worker] = dmworkspace::current();
    fprintf(context->debug, "chunk %d: %d..%d\n", worker, first, last);
}

void free_workspace(void *, int32_t, int32_t, int32_t) {
    dmworkspace::free_current();
}

TEST(ServicePool, ADispatcherInAWorkersSeatLeavesTheChunksStateWithTheWorker) {
    char folder[] = "/tmp/servicepool_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string name = std::string(folder) + "/seat";
    ThreadContext *context = current_context();
    const uint64_t own_bytes = context->bytes_in_use;
    dmworkspace *const own_workspace = context->dmwork;
    FILE *const own_debug = context->debug;
    seat_job job;
    bool skipped = false;
    {
        ServicePool pool(3, stdout, stdout, name.c_str());
        const int32_t idle = pool.memory_in_use();
        {
            parked_workers parked(pool, {1, 2, 3});
            if (!parked.all_parked()) {
                skipped = true;
            } else {
                pool.dispatch(use_the_thread, &job, 6, "test::seat");
                EXPECT_FALSE(parked.timed_out()) << "the dispatch waited for a parked worker";
            }
        }
        if (!skipped) {
            EXPECT_EQ(pool.memory_in_use(), idle + 10 * (1 + 2 + 3));
            EXPECT_EQ(context->bytes_in_use, own_bytes);
            EXPECT_EQ(context->dmwork, own_workspace);
            EXPECT_EQ(context->debug, own_debug);
            // Every chunk ran in the one seat the dispatcher took, the last one free.
            EXPECT_NE(job.workspace[1], nullptr);
            EXPECT_EQ(job.workspace[1], job.workspace[2]);
            EXPECT_EQ(job.workspace[1], job.workspace[3]);
            EXPECT_EQ(pool.workers[3]->context->dmwork, job.workspace[1]);
            EXPECT_NE(job.workspace[1], own_workspace);
        }
        pool.dispatch(free_workspace, nullptr, 3, "test::free", chunk_placement::own_worker);
    }
    const std::string third = name + "_thread3.dbg";
    if (!skipped) {
        EXPECT_EQ(read_file(third), "chunk 3: 7..6\nchunk 2: 4..6\nchunk 1: 1..3\n");
    }
    for (int i = 1; i <= 3; ++i)
        remove((name + "_thread" + std::to_string(i) + ".dbg").c_str());
    rmdir(folder);
    if (skipped) GTEST_SKIP() << "the signal did not reach the idle workers";
}

class idle_thread : public BThread {
public:
    idle_thread() : BThread(stdout, stdout) {}

protected:
    void xrun() override {}
};

// Ending a pool ends its workers' threads and frees their slots; a pool that cannot get
// all its workers stops the ones it started instead of leaving them blocked.
TEST(ServicePool, WorkersAreJoinedAndTheirSlotsFreed) {
    std::vector<int32_t> used;
    {
        ServicePool pool(8, stdout, stdout);
        for (int32_t i = 1; i <= pool.count; ++i)
            used.push_back(pool.workers[i]->slot);
    }
    for (int32_t slot : used)
        EXPECT_EQ(threadtable::identity(slot), 0u) << slot;

    std::vector<std::unique_ptr<idle_thread>> fillers;
    try {
        while (true)
            fillers.push_back(std::make_unique<idle_thread>());
    } catch (const rt_exception &) {
    }
    fillers.resize(fillers.size() - 3); // three slots left for eight workers
    try {
        ServicePool pool(8, stdout, stdout);
        FAIL() << "a pool got more workers than free slots";
    } catch (const rt_exception &e) {
        EXPECT_STREQ(e.message, "Too many threads: all 100 thread slots are in use");
    }
    fillers.clear();
    ServicePool pool(8, stdout, stdout); // the refused pool left nothing behind
    EXPECT_EQ(pool.count, 8);
}

} // namespace
