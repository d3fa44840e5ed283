#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "baselib/containers/dvector.h"
#include "baselib/text/bstring.h"
#include "expr/evaluation/basisfun.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "mesh/model/coremesh2.h"
#include "plots/drawings/contourplot.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/valuerange.h"
#include "problem/pderec.h"

// Contour plots of 20 levels on plot meshes of about 10k, 100k and 1M linear triangles: the
// levels, the tracing of every level with its tags, or the colour bands of every cell, each
// with the outline, into the record's display lists. The mesh and its values are built before
// the clock runs; every drawing starts from empty lists. The "per_cell" counter is the time
// per plot cell, the figure to compare across the sizes.
namespace {

constexpr int32_t level_count = 20;

// A problem with one contour record on an n x n grid of the unit square, two triangles per
// square (diagonals alternating), and a smooth field with open and closed contours.
struct contour_case {
    pderec problem{nullptr, bstring("bench"), bstring(""), 1, true};
    plotrec *record = nullptr;
    dvector values;
    dvector levels;
    rangeinfo window;
    valuerange range;

    explicit contour_case(int32_t n) {
        const int32_t b = problem.plot_bases.push();
        plotbase &base = problem.plot_bases[b];
        base.setup(b, 0, 0, textlocator{});
        const int32_t r = problem.plot_records.push();
        record = &problem.plot_records[r];
        record->setup(r, contourplot, 0, &problem);
        record->mesh_index = uint16_t(b);
        record->notags = 0;
        plotbasestate &state = plot::state_of(base);
        state.pmesh = std::make_unique<plotmesh>(basisfun::tri3, nullptr);
        plotmesh &m = *state.pmesh;
        for (int32_t j = 0; j <= n; ++j)
            for (int32_t i = 0; i <= n; ++i)
                m.new_node2(double(i) / n, double(j) / n, 0);
        auto at = [n](int32_t i, int32_t j) { return j * (n + 1) + i + 1; };
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) {
                const int32_t a = at(i, j), c = at(i + 1, j), d = at(i + 1, j + 1),
                              e = at(i, j + 1);
                if ((i + j) % 2 == 0) {
                    m.new_tri(a, c, d, 1);
                    m.new_tri(a, d, e, 1);
                } else {
                    m.new_tri(a, c, e, 1);
                    m.new_tri(c, d, e, 1);
                }
            }
        for (int32_t node = 1; node <= m.NODES; ++node)
            coremesh2::naborize2(m, node);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            m.SRCCELL[c] = c;
            for (int32_t k = 1; k <= 3; ++k)
                if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1;
        }
        values.create(m.NODES, m.NODES);
        for (int32_t k = 1; k <= m.NODES; ++k) {
            const dpoint3 &p = m.POS[k];
            values[k] = std::sin(7 * p.x) * std::cos(5 * p.y) + p.x * p.y;
            range.minimum = std::min(range.minimum, values[k]);
            range.maximum = std::max(range.maximum, values[k]);
        }
        window.xmin = window.ymin = 0;
        window.xmax = window.ymax = 1;
    }

    int32_t cells() { return plot::state_of(problem.plot_bases[1]).pmesh->NCELLS; }
};

void run_contours(benchmark::State &state, bool painted) {
    contour_case c(int32_t(state.range(0)));
    c.record->paint = painted ? 1 : 0;
    for (auto _ : state) {
        state.PauseTiming();
        c.record->drawing.reset();
        valuerange range = c.range;
        state.ResumeTiming();
        plot::contour_plot(*c.record, c.window, range, c.values, c.levels, level_count, false);
        benchmark::DoNotOptimize(c.record->drawing.current);
    }
    state.counters["cells"] = c.cells();
    state.counters["per_cell"] =
        benchmark::Counter(double(c.cells()), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

void BM_contour_lines(benchmark::State &state) {
    run_contours(state, false);
}

void BM_contour_bands(benchmark::State &state) {
    run_contours(state, true);
}

// n x n squares of two cells: 10082, 100352 and 999698 cells.
BENCHMARK(BM_contour_lines)->Arg(71)->Arg(224)->Arg(707)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_contour_bands)->Arg(71)->Arg(224)->Arg(707)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
