#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "domain/construction/domainbuild.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/trees/tree.h"
#include "mesh/layered/layermesh.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh3.h"

#include "mesh3d_quality.h"
#include "mesh3d_references.h"

// The whole tetrahedral build of a layered domain on one thread: the layered pipeline, the
// surface meshes, the vertical edges and sidewalls, the 3D front over every layer region and
// its relaxation. Two domains, the unit cube (one layer) and a disk of radius 1 with two
// holes extruded over two layers, are sized to about 300 000 tetrahedra. Beside the time the
// run prints the mesh's quality: the smallest dihedral angle, the mean of each tetrahedron's
// smallest dihedral angle, the mean radius ratio (three times the inscribed over the
// circumscribed radius, 1 for a regular tetrahedron) and a histogram of the smallest angles.
//
// After each domain the reference meshers run as subprocesses on the same geometry, sized to
// about the same number of tetrahedra, and their meshes are measured by the same code.
namespace {

using namespace mesh3d_bench;

quality measure(const compmesh &m) {
    quality q;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        dpoint3 p[4];
        for (int32_t k = 0; k < 4; ++k) {
            p[k] = m.POS[m.NODIX(c, k + 1)];
            q.digest = mix(q.digest, uint64_t(m.NODIX(c, k + 1)));
            for (double x : {p[k].x, p[k].y, p[k].z}) {
                uint64_t bits;
                std::memcpy(&bits, &x, sizeof bits);
                q.digest = mix(q.digest, bits);
            }
        }
        add_tet(q, p);
    }
    finish(q);
    return q;
}

// A layered domain over the plan the outline draws, between flat surfaces at the heights.
struct layered {
    std::unique_ptr<domainspec> spec = std::make_unique<domainspec>(nullptr);
    std::unique_ptr<domain> working = std::make_unique<domain>(nullptr);

    explicit layered(const std::vector<double> &heights) {
        domainspec &d = *spec;
        d.dimension = 3;
        for (double h : heights) {
            d.surface_trees.push(
                compose(treeops::subop, tree_ptr(new tree(3)), compose(h)).release());
            d.sheet_names.append_string(bstring());
            d.layer_names.append_string(bstring());
            d.surface_places.append(textlocator{nullptr, 1, 1});
        }
        const int32_t s = d.surface_count();
        for (lvector2 *lists : {&d.void_lists, &d.merge_lists, &d.align_lists})
            lists->Resize(s, s);
        d.size_rows(s, 0);
    }

    // A loop of straight edges through the points, or of arcs about a centre through them.
    int32_t loop(const std::vector<dpoint> &points, const dpoint *centre) {
        domainspec &d = *spec;
        const int32_t l = d.loops.new_loop();
        std::vector<int32_t> js;
        for (const dpoint &p : points)
            js.push_back(d.joints.get_joint2(p.x, p.y, d.bounds));
        for (size_t i = 0; i < js.size(); ++i) {
            const int32_t a = js[i], b = js[(i + 1) % js.size()];
            const int32_t e = centre ? d.edge_list.make_arc_edge(d.joints, a, b, 0, 1, *centre, 0,
                                                                 0, d.bounds, textlocator{})
                                     : d.edge_list.make_line_edge(d.joints, a, b, d.bounds);
            d.loops.add_edge(l, e);
            d.edge_list[std::abs(e)].bloops.enlist(l);
        }
        return l;
    }

    void region(int32_t l, int32_t kind) {
        domainspec &d = *spec;
        const int32_t n = d.regions.new_region(kind, 0, 1);
        d.regions[n].loops.append(l);
        if (kind == excludereg) d.exclude_list.append(n);
        const int32_t s = d.surface_count();
        d.region_layers.Resize(n, n);
        d.region_surfaces.Resize(n, n);
        for (int32_t i = 1; i <= s; ++i) {
            if (i < s) d.region_layers[n].set(i);
            d.region_surfaces[n].set(i);
        }
        while (d.region_names.length < n)
            d.region_names.append("");
        d.size_rows(s, d.edge_list.count);
        for (int32_t i = 1; i <= s; ++i) {
            lvector &tags = d.region_surface_tags[i];
            while (tags.length() < n)
                tags.append(0);
            for (nvector3 *table :
                 {&d.layer_region_spacing, &d.surface_region_spacing, &d.layer_inactive_lists})
                if ((*table)[i].count() < n) (*table)[i].Resize(n, n);
        }
        if (d.inactive_lists.count() < n) d.inactive_lists.Resize(n, n);
    }
};

std::vector<dpoint> circle(double cx, double cy, double r) {
    std::vector<dpoint> p;
    for (int32_t i = 0; i < 3; ++i)
        p.push_back({cx + r * std::cos(2 * M_PI * i / 3 + arc_phase),
                     cy + r * std::sin(2 * M_PI * i / 3 + arc_phase)});
    return p;
}

void cube(layered &l) {
    l.region(l.loop({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, nullptr), includereg);
}

void holed_disk(layered &l) {
    for (const circle_plan &c : holed_disk_plan) {
        const dpoint centre{c.cx, c.cy};
        l.region(l.loop(circle(c.cx, c.cy, c.r), &centre),
                 &c == holed_disk_plan ? includereg : excludereg);
    }
}

struct domain_case {
    const char *name;
    void (*outline)(layered &);
    std::vector<double> heights;
    int32_t ngrid;
};

// NGRID per case: the default reads TERVANE_BENCH_NGRID3 when set, for the smaller runs.
const domain_case cases[] = {{"unit cube, one layer", cube, {0, 1}, 39},
                             {"disk with two holes, two layers", holed_disk, {0, 0.4, 0.8}, 57}};

int32_t grid_count(const domain_case &c) {
    if (const char *given = std::getenv("TERVANE_BENCH_NGRID3")) {
        const int32_t n = std::atoi(given);
        if (n > 0) return n;
    }
    return c.ngrid;
}

void BM_Mesh3D(benchmark::State &state) {
    const domain_case &c = cases[state.range(0)];
    quality q;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        layered l(c.heights);
        c.outline(l);
        compmesh m(nullptr, basisfun::tet4, true, true);
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        domainbuild build;
        build.ngrid = grid_count(c);
        l.spec->joints.set_tolerance(l.spec->bounds);
        l.spec->build_layers(*l.working, build);
        domain &w = *l.working;
        m.attach_domain(&w);
        m.JOINTNODE.resize(w.joints.count, -1);
        m.JOINTNODE.fill(0);
        m.BLIST.Resize(w.edge_list.count, w.edge_list.count);
        for (int32_t e = 1; e <= w.edge_list.count; ++e)
            m.BLIST[e].resize(0, -1);
        try {
            layermesh::newmesh3(*l.spec, m, build);
        } catch (...) {
            std::fprintf(stderr, "%s: generation failed\n", c.name);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        q = measure(m);
    }
    state.SetLabel(c.name);
    state.counters["tets"] = q.tets;
    state.counters["tets_per_s"] = seconds > 0 ? q.tets / seconds : 0;
    state.counters["min_dihedral"] = q.min_dihedral;
    state.counters["mean_min_dihedral"] = q.mean_min_dihedral;
    state.counters["radius_ratio"] = q.radius_ratio;
    state.counters["tets_per_cpu_s"] = cpu > 0 ? q.tets / cpu : 0;
    print_line(c.name, q, seconds, cpu);
    std::printf("  %-34s mesh digest %016llx\n", "", static_cast<unsigned long long>(q.digest));
    std::printf("  %-34s target: 100000 tets/s on one thread, smallest dihedral 15 degrees\n", "");
    run_references(c.outline == holed_disk, c.heights.data(), int32_t(c.heights.size()),
                   double(c.ngrid) / grid_count(c));
}
BENCHMARK(BM_Mesh3D)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
