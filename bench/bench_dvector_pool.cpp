#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "baselib/containers/dvector.h"
#include "baselib/runtime/servicepool.h"

// The solver's inner vector operations on 10^7 doubles with 1, 2, 4 and 8 workers, beside a
// plain copy of the same size, the memory-bandwidth yardstick. With one worker the operations
// run on the calling thread. Times are wall-clock: the work is done on the pool's threads.
constexpr int32_t element_count = 10000000;

static dvector filled(double scale) {
    dvector v;
    v.create(element_count, 0);
    for (int32_t i = 1; i <= element_count; ++i)
        v[i] = scale * std::sin(i * 1e-3);
    return v;
}

static int32_t workers_of(benchmark::State &state) {
    return static_cast<int32_t>(state.range(0));
}

// The bandwidth loop: one read and one write stream.
static void BM_PlainCopy(benchmark::State &state) {
    dvector source = filled(1), target = filled(2);
    for (auto _ : state) {
        const double *s = source.begin();
        double *t = target.begin();
        for (int32_t i = 0; i < element_count; ++i)
            t[i] = s[i];
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * element_count * 16);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same copy split over the pool, the yardstick with several cores.
static void BM_PooledCopy(benchmark::State &state) {
    ServicePool pool(workers_of(state), stdout, stdout);
    dvector source = filled(1), target = filled(2);
    for (auto _ : state) {
        target.copy(source, &pool);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * element_count * 16);
}
BENCHMARK(BM_PooledCopy)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// z = a*x + y into a third vector: two read streams and one write stream.
static void BM_Zaxpy(benchmark::State &state) {
    ServicePool pool(workers_of(state), stdout, stdout);
    dvector x = filled(1), y = filled(2), z = filled(3);
    for (auto _ : state) {
        z.zaxpy(0.5, x, y, &pool);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * element_count * 24);
}
BENCHMARK(BM_Zaxpy)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Dot(benchmark::State &state) {
    ServicePool pool(workers_of(state), stdout, stdout);
    dvector x = filled(1), y = filled(2);
    for (auto _ : state)
        benchmark::DoNotOptimize(x.dot(y, 0, &pool));
    state.SetBytesProcessed(state.iterations() * element_count * 16);
}
BENCHMARK(BM_Dot)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The solvers' residual norm: the square root of the pooled sum of squares.
static void BM_Norm(benchmark::State &state) {
    ServicePool pool(workers_of(state), stdout, stdout);
    dvector x = filled(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(std::sqrt(x.selfdot(0, &pool)));
    state.SetBytesProcessed(state.iterations() * element_count * 8);
}
BENCHMARK(BM_Norm)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mean square by type, which has no pooled form: always the calling thread.
static void BM_NormByType(benchmark::State &state) {
    dvector x = filled(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(x.norm(2));
    state.SetBytesProcessed(state.iterations() * element_count * 8);
}
BENCHMARK(BM_NormByType)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
