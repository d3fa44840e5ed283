#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "baselib/runtime/servicepool.h"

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

BENCHMARK_MAIN();
