#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "expr/evaluation/basisfun.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"

// Time per triangle of the 2D node front on a unit square and on an annulus of radii 1 and
// 0.5, in uniform spacing, from about ten thousand to a million triangles. With its indexes
// the front's cost per triangle stays flat as the mesh grows; the plain scans (the reference
// the indexes are held to) are timed beside it up to a hundred thousand triangles, beyond
// which their cost, the square of the size, takes too long.
namespace {

struct built_front {
    compmesh target{nullptr, basisfun::tri3, true, false};
    nodefront2 front;

    built_front(const std::vector<std::vector<dpoint3>> &loops, double h, bool plain) {
        front.construct(nullptr, &target, nullptr, h, 4);
        front.plain_scans = plain;
        front.region = 1;
        front.layout_nodes.Resize(1, 1);
        compmesh &f = *front.front;
        for (const std::vector<dpoint3> &loop : loops) {
            const int32_t first_node = f.NODES + 1, first_cell = f.NCELLS + 1;
            const int32_t n = int32_t(loop.size());
            for (const dpoint3 &p : loop) {
                const int32_t t = target.new_node(p, 0);
                target.NODEKIND[t] = meshbits::edge;
                target.SCALE[t] = h;
                front.layout_nodes[1].append(t);
                const int32_t k = f.new_node(p, 0);
                f.SCALE[k] = h;
                front.target_of.resize(k, f.node_capacity);
                front.target_of[k] = t;
            }
            for (int32_t i = 0; i < n; ++i) {
                const int32_t e = front.new_frontcell();
                f.NODIX(e, 1) = first_node + i;
                f.NODIX(e, 2) = first_node + (i + 1) % n;
            }
            for (int32_t i = 0; i < n; ++i) {
                const int32_t e = first_cell + i;
                f.NABOR(e, 1) = first_cell + (i + 1) % n;
                f.NABOR(e, 2) = first_cell + (i + n - 1) % n;
                f.new_nodecell(first_node + (i + 1) % n, e);
            }
            for (int32_t i = 0; i < n; ++i)
                f.new_nodecell(first_node + i, first_cell + i);
        }
        front.node_resize();
        front.layout_changed();
    }

    void grow() {
        front.build_scales();
        front.lens = 0.5;
        while (front.linkup() > 0) {
        }
    }
};

// The unit square's outline in pieces of about h.
std::vector<std::vector<dpoint3>> square(double h) {
    const int32_t n = std::max<int32_t>(1, int32_t(std::lround(1 / h)));
    std::vector<dpoint3> loop;
    const dpoint3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int32_t side = 0; side < 4; ++side) {
        const dpoint3 &p = corners[side], &q = corners[(side + 1) % 4];
        for (int32_t i = 0; i < n; ++i)
            loop.push_back({p.x + (q.x - p.x) * i / n, p.y + (q.y - p.y) * i / n, 0});
    }
    return {loop};
}

std::vector<dpoint3> circle(double r, double h, bool reversed) {
    const int32_t n = std::max<int32_t>(3, int32_t(std::lround(2 * M_PI * r / h)));
    std::vector<dpoint3> loop;
    for (int32_t i = 0; i < n; ++i) {
        const double t = 2 * M_PI * (reversed ? -i : i) / n;
        loop.push_back({r * std::cos(t), r * std::sin(t), 0});
    }
    return loop;
}

std::vector<std::vector<dpoint3>> annulus(double h) {
    return {circle(1, h, false), circle(0.5, h, true)};
}

// An equilateral triangle of side h covers sqrt(3)/4 h^2.
double spacing_for(double area, double triangles) {
    return std::sqrt(area / (triangles * std::sqrt(3.0) / 4));
}

void mesh_front(benchmark::State &state, bool on_annulus, bool plain) {
    const double wanted = double(state.range(0));
    const double area = on_annulus ? 0.75 * M_PI : 1.0;
    const double h = spacing_for(area, wanted);
    int64_t triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *m = new built_front(on_annulus ? annulus(h) : square(h), h, plain);
        state.ResumeTiming();
        m->grow();
        state.PauseTiming();
        triangles += m->target.NCELLS;
        delete m;
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(triangles) / double(state.iterations());
    state.counters["us_per_triangle"] = benchmark::Counter(
        double(triangles) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void square_indexed(benchmark::State &state) {
    mesh_front(state, false, false);
}
void annulus_indexed(benchmark::State &state) {
    mesh_front(state, true, false);
}
void square_plain(benchmark::State &state) {
    mesh_front(state, false, true);
}
void annulus_plain(benchmark::State &state) {
    mesh_front(state, true, true);
}

} // namespace

BENCHMARK(square_indexed)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(square_plain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(annulus_indexed)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(annulus_plain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
