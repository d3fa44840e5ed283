/*
 * Times a locator on cells built in memory before the clock starts. The grid_cells constructor
 * picks triangles or tetrahedra from the basis dimension, cuts the unit square or cube into corner
 * lists, and add turns each list into a self-contained element. The timed loop in position binds
 * the locator to a cell once, then steps it through one list of local points common to the whole
 * grid, so the rate includes the per-cell setup as well.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/element.h"

// Quadrature points positioned per second: the work the assembly does at every point of every
// cell before it evaluates a tree there (the local point with its global position and
// Jacobian, the basis values and their gradients), over the cells of a 24 x 24 grid of
// triangle pairs and of a 6 x 6 x 6 grid of cubes cut into six tetrahedra.
namespace {

struct grid_cells {
    std::vector<element> cells;
    // Weights on a cell's corners, summing to 1 at each point; the triangle points carry a fourth
    // entry of 0.
    std::vector<std::vector<double>> points;

    grid_cells(uint8_t selector, bool bowed) {
        int32_t d = basisfun::basis_dim[selector];
        if (d == 2) {
            const int32_t n = 24;
            const double h = 1.0 / n;
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i) {
                    dpoint3 a{i * h, j * h, 0}, b{a.x + h, a.y, 0}, c{a.x, a.y + h, 0},
                        e{a.x + h, a.y + h, 0};
                    add(selector, {b, c, a}, bowed);
                    add(selector, {e, c, b}, bowed);
                }
            points = {{2.0 / 3, 1.0 / 6, 1.0 / 6, 0},
                      {1.0 / 6, 2.0 / 3, 1.0 / 6, 0},
                      {1.0 / 6, 1.0 / 6, 2.0 / 3, 0}};
            return;
        }
        const int32_t n = 6;
        const double h = 1.0 / n;
        const int32_t paths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                     {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (int32_t k = 0; k < n; ++k)
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i)
                    for (const auto &path : paths) {
                        // Stepping once along each axis in the path's order leads from corner (i,
                        // j, k) to the opposite corner of the cube, and the four stops are the
                        // tetrahedron. From the origin, {1, 0, 2} gives (0, 0, 0), (0, 1, 0), (1,
                        // 1, 0), (1, 1, 1) in units of h.
                        int32_t at[3] = {i, j, k};
                        std::vector<dpoint3> v{{i * h, j * h, k * h}};
                        for (int32_t axis : path) {
                            ++at[axis];
                            // Scaling whole steps, where adding h repeatedly would gather
                            // rounding, gives a corner the same coordinates in each tetrahedron
                            // that touches it.
                            v.push_back(dpoint3{at[0] * h, at[1] * h, at[2] * h});
                        }
                        add(selector, v, bowed);
                    }
        const double a = 0.5, b = 1.0 / 6;
        points = {{0.25, 0.25, 0.25, 0.25}, {a, b, b, b}, {b, a, b, b}, {b, b, a, b}, {b, b, b, a}};
    }

    void add(uint8_t selector, const std::vector<dpoint3> &v, bool bowed) {
        element e;
        e.set_basis(selector);
        int32_t d = e.dimension;
        for (int32_t k = 1; k <= e.nodes; ++k) {
            const double *l = basisfun::node_local(selector, k);
            dpoint3 p;
            for (int32_t i = 0; i <= d; ++i) {
                p.x += l[i] * v[size_t(i)].x;
                p.y += l[i] * v[size_t(i)].y;
                p.z += l[i] * v[size_t(i)].z;
            }
            // Nodes past the first d + 1 all move in x by the same 1% of the first side, which
            // makes a quadratic cell's map nonlinear. For {b, c, a} that side is the diagonal:
            // 0.01 * sqrt(2) / 24, about 0.00059.
            if (bowed && k > d + 1) p.x += 0.01 * v[0].distance(v[1]);
            e.coords[k] = p;
            e.node_numbers[k] = k;
        }
        e.cell = int32_t(cells.size()) + 1;
        cells.push_back(e);
    }
};

void position(benchmark::State &state, uint8_t selector, bool bowed) {
    grid_cells grid(selector, bowed);
    locator at;
    double total = 0;
    for (auto _ : state) {
        for (element &e : grid.cells) {
            at.set_element(e);
            for (const std::vector<double> &p : grid.points) {
                at.set_local(p.data());
                at.eval_gradients();
                // Summing results into total, which is handed to DoNotOptimize, keeps the compiler
                // from dropping the evaluation.
                total += at.gradients[0][1] + at.measure_factor;
            }
        }
        benchmark::DoNotOptimize(total);
    }
    // Items are points: 24 * 24 * 2 triangles with 3 points make 3456 per iteration, 6 * 6 * 6 * 6
    // tetrahedra with 5 make 6480.
    state.SetItemsProcessed(int64_t(state.iterations()) *
                            int64_t(grid.cells.size() * grid.points.size()));
}

void BM_PositionTri3(benchmark::State &state) {
    position(state, basisfun::tri3, false);
}
BENCHMARK(BM_PositionTri3)->Unit(benchmark::kMicrosecond);

void BM_PositionTet4(benchmark::State &state) {
    position(state, basisfun::tet4, false);
}
BENCHMARK(BM_PositionTet4)->Unit(benchmark::kMicrosecond);

// Quadratic cells, mapped isoparametrically: straight sides, then one side bowed.
void BM_PositionTri6(benchmark::State &state) {
    position(state, basisfun::tri6, false);
}
BENCHMARK(BM_PositionTri6)->Unit(benchmark::kMicrosecond);

void BM_PositionTri6Curved(benchmark::State &state) {
    position(state, basisfun::tri6, true);
}
BENCHMARK(BM_PositionTri6Curved)->Unit(benchmark::kMicrosecond);

void BM_PositionTet10Curved(benchmark::State &state) {
    position(state, basisfun::tet10, true);
}
BENCHMARK(BM_PositionTet10Curved)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
