#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/containers/fastsum.h"
#include "baselib/runtime/servicepool.h"
#include "busyload.h"

static void empty_job(void *, int32_t, int32_t, int32_t) {}

// One dispatch of a job that does nothing: the hand-over to every worker and back, which
// every pooled vector operation pays on top of its own work. Every dispatch is also timed on
// its own: on a shared machine the median shows the usual cost, the mean the moments when
// another program held a core.
static void BM_EmptyDispatch(benchmark::State &state) {
    using wall = std::chrono::steady_clock;
    ServicePool pool(static_cast<int32_t>(state.range(0)), stdout, stdout);
    std::vector<double> times;
    for (auto _ : state) {
        const wall::time_point start = wall::now();
        pool.dispatch(empty_job, nullptr, 1000, "bench::empty");
        times.push_back(std::chrono::duration<double, std::micro>(wall::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["workers"] = pool.count;
    state.counters["median_us"] = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["p90_us"] = times.empty() ? 0.0 : times[times.size() * 9 / 10];
}
BENCHMARK(BM_EmptyDispatch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// N workers against one, each operation timed one by one: the median is the usual cost, the
// mean includes the moments when a busy process held a core a worker needed. The worker
// counts take turns in short rounds, so that a change in the machine's other work while the
// bench runs weighs on each of them alike.
namespace {

struct timing {
    double median_us, mean_us;
};

timing summary(std::vector<double> &times) {
    double total = 0;
    for (double t : times)
        total += t;
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], total / times.size()};
}

timing time_each(const std::function<void()> &operation) {
    using wall = std::chrono::steady_clock;
    std::vector<double> times;
    const wall::time_point end = wall::now() + std::chrono::milliseconds(400);
    while (wall::now() < end || times.size() < 20) {
        const wall::time_point start = wall::now();
        operation();
        times.push_back(std::chrono::duration<double, std::micro>(wall::now() - start).count());
    }
    return summary(times);
}

void compare_workers() {
    // The unknowns of the solver benches' 500 x 500 grid. On fewer than 8 x 16384, the chunks of
    // 8 workers are too short for the compensated sums, and their sums cost several times more.
    constexpr int32_t length = 250000;
    dvector x, y, z;
    x.create(length, 0);
    y.create(length, 0);
    z.create(length, 0);
    for (int32_t i = 1; i <= length; ++i) {
        x[i] = std::sin(i * 1e-3);
        y[i] = std::cos(i * 1e-3);
    }
    struct operation {
        const char *name;
        std::function<void(ServicePool &)> run;
    } operations[] = {
        // As the solvers' kernels dispatch: the dispatcher runs what no worker has taken.
        {"empty dispatch",
         [](ServicePool &p) {
             p.dispatch(empty_job, nullptr, 1000, "bench::empty", chunk_placement::any_thread);
         }},
        // As the assembly dispatches: only the workers run chunks.
        {"empty, workers",
         [](ServicePool &p) { p.dispatch(empty_job, nullptr, 1000, "bench::empty"); }},
        {"dot 2.5e5", [&](ServicePool &p) { benchmark::DoNotOptimize(x.dot(y, 0, &p)); }},
        {"zaxpy 2.5e5", [&](ServicePool &p) { z.zaxpy(0.5, x, y, &p); }},
    };
    constexpr int32_t counts[] = {1, 2, 4, 8};
    std::vector<std::unique_ptr<ServicePool>> pools;
    for (int32_t workers : counts)
        pools.push_back(std::make_unique<ServicePool>(workers, stdout, stdout));
    std::printf("%-16s %8s %12s %12s %10s %10s\n", "operation", "workers", "median_us", "mean_us",
                "median/1", "mean/1");
    using wall = std::chrono::steady_clock;
    for (const operation &op : operations) {
        std::vector<std::vector<double>> times(pools.size());
        const wall::time_point end = wall::now() + std::chrono::milliseconds(1600);
        while (wall::now() < end || times[0].size() < 100) {
            for (size_t p = 0; p < pools.size(); ++p) {
                // A round long enough that a pool's workers, asleep since its last round, are
                // awake for most of it, as they are in a solver's run of operations.
                const wall::time_point round_end = wall::now() + std::chrono::milliseconds(10);
                for (int done = 0; done < 20 || wall::now() < round_end; ++done) {
                    const wall::time_point start = wall::now();
                    op.run(*pools[p]);
                    times[p].push_back(
                        std::chrono::duration<double, std::micro>(wall::now() - start).count());
                }
            }
        }
        timing one{};
        for (size_t p = 0; p < pools.size(); ++p) {
            const timing t = summary(times[p]);
            if (p == 0) one = t;
            std::printf("%-16s %8d %12.2f %12.2f %10.2f %10.2f\n", op.name, pools[p]->count,
                        t.median_us, t.mean_us, t.median_us / one.median_us,
                        t.mean_us / one.mean_us);
        }
    }
}

// Where the time of a pooled dot product goes: the dot's own chunk job, each chunk noting the
// thread that ran it and when it started and ended, measured from the start of the dispatch.
struct traced_dot {
    const double *x = nullptr, *y = nullptr;
    double partial[ServicePool::max_workers + 1] = {};
    std::thread::id dispatcher;
    std::chrono::steady_clock::time_point start;
    double begun[ServicePool::max_workers + 1] = {}, ended[ServicePool::max_workers + 1] = {};
    bool here[ServicePool::max_workers + 1] = {};
};

void traced_chunk(void *argument, int32_t first, int32_t last, int32_t worker) {
    traced_dot &d = *static_cast<traced_dot *>(argument);
    using wall = std::chrono::steady_clock;
    d.begun[worker] = std::chrono::duration<double, std::micro>(wall::now() - d.start).count();
    d.here[worker] = std::this_thread::get_id() == d.dispatcher;
    d.partial[worker] = first > last ? 0.0
                                     : fastsum::round(fastsum::accumulate(
                                           fastsum::term::product, d.x + first - 1, d.y + first - 1,
                                           static_cast<int64_t>(last) - first + 1));
    d.ended[worker] = std::chrono::duration<double, std::micro>(wall::now() - d.start).count();
}

void trace_dot() {
    using wall = std::chrono::steady_clock;
    constexpr int32_t length = 250000;
    dvector x, y; // aligned as the solvers' vectors are
    x.create(length, 0);
    y.create(length, 0);
    for (int32_t i = 1; i <= length; ++i) {
        x[i] = std::sin(i * 1e-3);
        y[i] = std::cos(i * 1e-3);
    }
    {
        const timing serial = time_each([&] { benchmark::DoNotOptimize(x.dot(y, 0, nullptr)); });
        const timing raw = time_each([&] {
            benchmark::DoNotOptimize(
                fastsum::accumulate(fastsum::term::product, &x[1], &y[1], length));
        });
        std::printf("serial dot %.2f us, accumulate %.2f us (medians)\n", serial.median_us,
                    raw.median_us);
    }
    std::printf("%8s %10s %10s %10s %10s %10s %10s\n", "workers", "total_us", "first_us",
                "here_done", "last_end", "on_disp", "chunk_us");
    for (int32_t workers : {1, 2, 4, 8}) {
        ServicePool pool(workers, stdout, stdout);
        traced_dot d;
        d.x = &x[1];
        d.y = &y[1];
        d.dispatcher = std::this_thread::get_id();
        std::vector<double> total, first, here_done, last_end, on_dispatcher, chunk;
        const wall::time_point end = wall::now() + std::chrono::milliseconds(400);
        while (wall::now() < end) {
            d.start = wall::now();
            pool.dispatch(traced_chunk, &d, length, "bench::traced_dot",
                          chunk_placement::any_thread);
            total.push_back(
                std::chrono::duration<double, std::micro>(wall::now() - d.start).count());
            double f = 1e30, h = 0, l = 0, c = 0;
            int n = 0;
            for (int32_t i = 1; i <= pool.count; ++i) {
                f = std::min(f, d.begun[i]);
                l = std::max(l, d.ended[i]);
                if (d.here[i]) h = std::max(h, d.ended[i]), ++n;
                c += d.ended[i] - d.begun[i];
            }
            first.push_back(f);
            here_done.push_back(h);
            last_end.push_back(l);
            on_dispatcher.push_back(n);
            chunk.push_back(c / pool.count);
        }
        auto median = [](std::vector<double> &v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("%8d %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n", workers, median(total),
                    median(first), median(here_done), median(last_end), median(on_dispatcher),
                    median(chunk));
    }
}

} // namespace

// With --loaded, eight busy processes run beside the bench while it compares N workers
// against one; with --compare, it compares them without the busy processes; without either,
// the benchmarks above run as usual.
int main(int argc, char **argv) {
    const bool loaded = busy_load::requested(argc, argv);
    const bool trace = busy_load::requested(argc, argv, "--trace");
    const bool compare = busy_load::requested(argc, argv, "--compare");
    if (loaded || trace || compare) {
        std::unique_ptr<busy_load> load;
        if (loaded) {
            load = std::make_unique<busy_load>(8);
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let them take the cores
        }
        if (trace)
            trace_dot();
        else
            compare_workers();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
