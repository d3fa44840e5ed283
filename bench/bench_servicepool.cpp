#include <benchmark/benchmark.h>

#include <cstdio>

#include "baselib/runtime/servicepool.h"

static void empty_job(void *, int32_t, int32_t, int32_t) {}

// One dispatch of a job that does nothing: the hand-over to every worker and back, which
// every pooled vector operation pays on top of its own work.
static void BM_EmptyDispatch(benchmark::State &state) {
    ServicePool pool(static_cast<int32_t>(state.range(0)), stdout, stdout);
    for (auto _ : state)
        pool.dispatch(empty_job, nullptr, 1000, "bench::empty");
    state.counters["workers"] = pool.count;
}
BENCHMARK(BM_EmptyDispatch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

BENCHMARK_MAIN();
