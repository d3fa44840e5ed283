#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "domain/construction/domainbuild.h"
#include "domain/records/domain.h"

// The domain build of the unit square crossed by n horizontal and n vertical FEATURE lines, as
// a script draws a grid of features: the cuts at the n^2 crossings and at the 4n joints on the
// outline, then the sides of the 2n^2 + 4n + ... edges that result and the size features.
// This is the work before the first mesh; n = 10 to 100.
namespace {

int32_t line_loop(domain &d, const std::vector<dpoint> &points, bool closed, bool feature) {
    const int32_t loop = d.loops.new_loop();
    std::vector<int32_t> joints;
    for (const dpoint &p : points)
        joints.push_back(d.joints.get_joint2(p.x, p.y, d.bounds));
    const size_t sides = closed ? joints.size() : joints.size() - 1;
    for (size_t i = 0; i < sides; ++i) {
        const int32_t e = d.edge_list.make_line_edge(d.joints, joints[i],
                                                     joints[(i + 1) % joints.size()], d.bounds);
        d.loops.add_edge(loop, e);
        edgerec &edge = d.edge_list[std::abs(e)];
        edge.bloops.enlist(loop);
        if (feature) edge.flags |= edgeflag::feature;
    }
    return loop;
}

void region_of(domain &d, int32_t loop, int32_t kind) {
    const int32_t r = d.regions.new_region(kind, 0, 1);
    d.regions[r].loops.append(loop);
}

void feature_grid(domain &d, int32_t n) {
    d.dimension = 2;
    region_of(d, line_loop(d, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true, false), includereg);
    for (int32_t i = 1; i <= n; ++i) {
        const double t = double(i) / (n + 1);
        region_of(d, line_loop(d, {{0, t}, {1, t}}, false, true), featurereg);
        region_of(d, line_loop(d, {{t, 0}, {t, 1}}, false, true), featurereg);
    }
    d.joints.set_tolerance(d.bounds);
}

void BM_FeatureGrid(benchmark::State &state) {
    const auto n = static_cast<int32_t>(state.range(0));
    double analysis = 0, features = 0;
    int32_t edge_count = 0;
    for (auto _ : state) {
        domain d(nullptr);
        feature_grid(d, n);
        domainbuild b;
        d.phoney_sheets();
        const auto start = std::chrono::steady_clock::now();
        d.build_2d_domain(b);
        const auto built = std::chrono::steady_clock::now();
        d.build_features(b, 10);
        const auto sized = std::chrono::steady_clock::now();
        analysis = std::chrono::duration<double>(built - start).count();
        features = std::chrono::duration<double>(sized - built).count();
        edge_count = d.edge_list.count;
    }
    state.counters["edges"] = edge_count;
    state.counters["domain_build_s"] = analysis;
    state.counters["features_s"] = features;
}
BENCHMARK(BM_FeatureGrid)
    ->Arg(10)
    ->Arg(20)
    ->Arg(30)
    ->Arg(60)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
