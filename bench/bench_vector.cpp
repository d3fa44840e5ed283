/*
 * Times filling a vector by appends and summing it through an index list, for dvector and lvector
 * beside std::vector of double and int32_t. The read benchmarks fill their vectors before the
 * timed loop, so only the loads and additions count. Both visit the same values in the same order,
 * though one side counts from 1 and the other from 0.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"

// Append and indexed read of 10^7 elements, the family's vectors beside std::vector.
constexpr int32_t element_count = 10000000;

template <class V> static void BM_Append(benchmark::State &state) {
    for (auto _ : state) {
        // Built anew in each iteration with no room reserved, so growth and destruction are timed
        // along with the appends.
        V v;
        for (int32_t i = 1; i <= element_count; ++i)
            v.append(static_cast<typename V::value_type>(i));
        benchmark::DoNotOptimize(v.begin());
    }
    state.SetItemsProcessed(state.iterations() * element_count);
}

template <class T> static void BM_PushBack(benchmark::State &state) {
    for (auto _ : state) {
        std::vector<T> v;
        for (int32_t i = 1; i <= element_count; ++i)
            v.push_back(static_cast<T>(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * element_count);
}

// Sums through a permutation, as assembly and sparse kernels read: one indexed load per
// element of the index list and one of the values.
template <class V> static void BM_IndexedRead(benchmark::State &state) {
    V values;
    lvector order;
    values.create(element_count, 0);
    order.create(element_count, 0);
    for (int32_t i = 1; i <= element_count; ++i) {
        values[i] = static_cast<typename V::value_type>(i);
        // 7919 shares no factor with 10^7, so the remainders hit each of 0 to 10^7 - 1 once, and +
        // 1 shifts them to valid indices: i = 1 gives 7920, i = 1263 wraps to 1698. The product
        // nears 8 * 10^10, hence int64_t.
        order[i] = (int32_t)((int64_t(i) * 7919) % element_count) + 1;
    }
    for (auto _ : state) {
        typename V::value_type sum = 0;
        for (int32_t i = 1; i <= order.length(); ++i)
            sum += values[order[i]];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * element_count);
}

template <class T> static void BM_StdIndexedRead(benchmark::State &state) {
    std::vector<T> values(element_count);
    std::vector<int32_t> order(element_count);
    for (int32_t i = 0; i < element_count; ++i) {
        values[i] = static_cast<T>(i + 1);
        // The same remainder without the shift: i = 0 gives 7919, whose value is 7920.
        order[i] = (int32_t)((int64_t(i + 1) * 7919) % element_count);
    }
    for (auto _ : state) {
        T sum = 0;
        for (size_t i = 0; i < order.size(); ++i)
            sum += values[order[i]];
        // Uses the sum, so the compiler can't drop the loop.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * element_count);
}

BENCHMARK(BM_Append<dvector>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushBack<double>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append<lvector>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushBack<int32_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedRead<dvector>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdIndexedRead<double>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedRead<lvector>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdIndexedRead<int32_t>)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
