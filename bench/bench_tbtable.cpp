/*
 * Times a call that builds a traced guard beside a like call without one; the difference between
 * the two results is the guard's cost per call.
 */
#include <benchmark/benchmark.h>

#include "baselib/runtime/tbtable.h"

// One traced call: the guard's enter and leave around an empty body.
static void __attribute__((noinline)) traced_leaf(int &counter) {
    traced trace("bench::traced_leaf");
    ++counter;
}

static void BM_TracedCall(benchmark::State &state) {
    int counter = 0;
    for (auto _ : state) {
        traced_leaf(counter);
        benchmark::DoNotOptimize(counter);
    }
}
BENCHMARK(BM_TracedCall);

// Kept out of line like traced_leaf, so both loops pay for a real call.
static void __attribute__((noinline)) plain_leaf(int &counter) {
    ++counter;
}

static void BM_PlainCall(benchmark::State &state) {
    int counter = 0;
    for (auto _ : state) {
        plain_leaf(counter);
        benchmark::DoNotOptimize(counter);
    }
}
BENCHMARK(BM_PlainCall);

BENCHMARK_MAIN();
