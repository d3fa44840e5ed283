#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "baselib/containers/dvector.h"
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

// N workers against one, each operation timed one by one for a while: the median is the usual
// cost, the mean includes the moments when a busy process held a core a worker needed.
namespace {

struct timing {
    double median_us, mean_us;
};

timing time_each(const std::function<void()> &operation) {
    using wall = std::chrono::steady_clock;
    std::vector<double> times;
    const wall::time_point end = wall::now() + std::chrono::milliseconds(400);
    while (wall::now() < end || times.size() < 20) {
        const wall::time_point start = wall::now();
        operation();
        times.push_back(std::chrono::duration<double, std::micro>(wall::now() - start).count());
    }
    double total = 0;
    for (double t : times)
        total += t;
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], total / times.size()};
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
    std::printf("%-16s %8s %12s %12s %10s %10s\n", "operation", "workers", "median_us", "mean_us",
                "median/1", "mean/1");
    for (const operation &op : operations) {
        timing one{};
        for (int32_t workers : {1, 2, 4, 8}) {
            ServicePool pool(workers, stdout, stdout);
            const timing t = time_each([&] { op.run(pool); });
            if (workers == 1) one = t;
            std::printf("%-16s %8d %12.2f %12.2f %10.2f %10.2f\n", op.name, workers, t.median_us,
                        t.mean_us, t.median_us / one.median_us, t.mean_us / one.mean_us);
        }
    }
}

} // namespace

// With --loaded, eight busy processes run beside the bench while it compares N workers
// against one; without, the benchmarks above run as usual.
int main(int argc, char **argv) {
    if (busy_load::requested(argc, argv)) {
        busy_load load(8);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let them take the cores
        compare_workers();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
