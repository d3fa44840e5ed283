#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "baselib/linalg/sparsemx.h"

#include "baselib/containers/bmatrix.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/runtime/servicepool.h"

// The products on the 5-point Laplacian of a 1000 x 1000 grid (10^6 rows, 5 * 10^6 - 4000
// entries), built as the assembly builds a matrix: node graph, expansion to the equation
// pattern (rows sized exactly), then ordered additions. Every product reports the bytes it
// must move (columns and values of every entry, x read once, y written once) per second,
// beside a plain copy of as many bytes in the same run.
namespace {

constexpr int32_t grid = 1000;

struct laplacian {
    SparseMx a;
    int64_t entries = 0;
    laplacian() {
        const int32_t n = grid * grid;
        SparseMx graph(n, n);
        for (int32_t r = 0; r < grid; ++r)
            for (int32_t c = 0; c < grid; ++c) {
                int32_t i = r * grid + c + 1;
                if (r > 0) graph.store(i, i - grid, 0.0);
                if (c > 0) graph.store(i, i - 1, 0.0);
                graph.store(i, i, 0.0);
                if (c + 1 < grid) graph.store(i, i + 1, 0.0);
                if (r + 1 < grid) graph.store(i, i + grid, 0.0);
            }
        lvector2 eqmap;
        bvector bsize, nvars;
        nvars.create(n, n);
        nvars.fill(1);
        bmatrix varmap;
        varmap.Create(n, 1, 0);
        varmap.Fill(1);
        lvector order;
        a.expand_node_graph(eqmap, bsize, graph, order, varmap, nvars, 0);
        graph.release();
        for (int32_t i = 1; i <= n; ++i) {
            int32_t hint = 0;
            for (int32_t p = 1; p <= a.row[i].length(); ++p) {
                int32_t j = a.row[i].index(p);
                hint = a.add(i, j, j == i ? 4.0 : -1.0, hint);
            }
            entries += a.row[i].length();
        }
    }
    int64_t bytes() const {
        return entries * static_cast<int64_t>(sizeof(int32_t) + sizeof(double)) +
               2 * static_cast<int64_t>(a.count) * static_cast<int64_t>(sizeof(double));
    }
};

laplacian &matrix() {
    static laplacian m;
    return m;
}

void fill_x(dvector &x, int32_t n) {
    x.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        x[i] = 1.0 + (i % 7) * 0.125;
}

// A plain copy of as many bytes as a product moves: the bandwidth the products are held to.
void BM_Copy(benchmark::State &state) {
    const size_t half = static_cast<size_t>(matrix().bytes() / 2);
    std::vector<char> from(half, 1), to(half);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), half);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * half));
}
BENCHMARK(BM_Copy)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs one product per iteration on the Laplacian and reports the bytes it must move.
template <class Product> void measure(benchmark::State &state, Product product) {
    laplacian &m = matrix();
    dvector x, y;
    fill_x(x, m.a.count);
    for (auto _ : state) {
        product(m.a, y, x);
        benchmark::DoNotOptimize(y.begin());
    }
    state.SetBytesProcessed(state.iterations() * m.bytes());
}

void BM_MvSerial(benchmark::State &state) {
    measure(state, [](SparseMx &a, dvector &y, dvector &x) { a.mv_serial(y, x); });
}
BENCHMARK(BM_MvSerial)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MtvSerial(benchmark::State &state) {
    measure(state, [](SparseMx &a, dvector &y, dvector &x) { a.mtv_serial(y, x); });
}
BENCHMARK(BM_MtvSerial)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MvPooled(benchmark::State &state) {
    ServicePool pool(static_cast<int32_t>(state.range(0)), stdout, stdout);
    measure(state, [&](SparseMx &a, dvector &y, dvector &x) { a.mv(y, x, &pool); });
    state.counters["workers"] = pool.count;
}
BENCHMARK(BM_MvPooled)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_MtvPooled(benchmark::State &state) {
    ServicePool pool(static_cast<int32_t>(state.range(0)), stdout, stdout);
    dvectorpool vectors(8, 8);
    measure(state, [&](SparseMx &a, dvector &y, dvector &x) { a.mtv(y, x, &pool, &vectors); });
    state.counters["workers"] = pool.count;
}
BENCHMARK(BM_MtvPooled)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// The renumbering of a node graph by neighbour means: a 27-point graph of a 40 x 40 x 40 grid
// (64 000 nodes, about 1.7 million links) numbered at random, as a mesh's nodes come; each
// iteration renumbers a fresh copy. Reports the graph's links per second.
void BM_ReduceBandwidth(benchmark::State &state) {
    constexpr int32_t side = 40;
    const int32_t n = side * side * side;
    std::vector<int32_t> shuffle(static_cast<size_t>(n) + 1);
    for (int32_t i = 1; i <= n; ++i)
        shuffle[i] = i;
    std::mt19937 gen(7);
    std::shuffle(shuffle.begin() + 1, shuffle.end(), gen);
    SparseMx graph(n, n);
    int64_t links = 0;
    for (int32_t x = 0; x < side; ++x)
        for (int32_t y = 0; y < side; ++y)
            for (int32_t z = 0; z < side; ++z) {
                const int32_t i = shuffle[1 + x + side * (y + side * z)];
                for (int32_t dx = -1; dx <= 1; ++dx)
                    for (int32_t dy = -1; dy <= 1; ++dy)
                        for (int32_t dz = -1; dz <= 1; ++dz) {
                            const int32_t u = x + dx, v = y + dy, w = z + dz;
                            if (u < 0 || v < 0 || w < 0 || u >= side || v >= side || w >= side)
                                continue;
                            graph.store(i, shuffle[1 + u + side * (v + side * w)], 0.0);
                            ++links;
                        }
            }
    const bool weighted = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        SparseMx g(n, n);
        g.copy_pattern(graph);
        lvector newpos, order;
        state.ResumeTiming();
        g.reduce_bandwidth(newpos, order, weighted);
        benchmark::DoNotOptimize(order[1]);
    }
    state.SetItemsProcessed(state.iterations() * links);
}
BENCHMARK(BM_ReduceBandwidth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
