#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "domain/construction/domainbuild.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/generation/compmesh2.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh1.h"

// The whole 2D build on one thread: the domain's analysis and size features, the boundary
// gridding, the front over every region and its finishing (the relaxer, long-side splits and
// swaps). Two domains, the unit square and a disk of radius 1 with two holes, are sized to
// about 300 000 linear triangles. Beside the time, the run prints the mesh's quality: its
// smallest angle, the mean of each triangle's smallest angle and the mean radius ratio
// (twice the inscribed over the circumscribed radius, 1 for an equilateral triangle).
//
// Reference meshers run as subprocesses on the same geometry when they are installed (gmsh);
// the product never links them.
namespace {

struct quality {
    int32_t triangles = 0;
    double min_angle = 180, mean_min_angle = 0, radius_ratio = 0;
};

quality measure(const compmesh &m) {
    quality q;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)],
                      &e = m.POS[m.NODIX(c, 3)];
        const double la = b.distance(e), lb = e.distance(a), lc = a.distance(b);
        auto angle = [](double opposite, double s1, double s2) {
            const double c = (s1 * s1 + s2 * s2 - opposite * opposite) / (2 * s1 * s2);
            return std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI;
        };
        const double smallest = std::min({angle(la, lb, lc), angle(lb, lc, la), angle(lc, la, lb)});
        const double s = (la + lb + lc) / 2;
        const double area = std::sqrt(std::max(0.0, s * (s - la) * (s - lb) * (s - lc)));
        const double inscribed = area / s, circumscribed = la * lb * lc / (4 * area);
        ++q.triangles;
        q.min_angle = std::min(q.min_angle, smallest);
        q.mean_min_angle += smallest;
        q.radius_ratio += area > 0 ? 2 * inscribed / circumscribed : 0;
    }
    if (q.triangles > 0) {
        q.mean_min_angle /= q.triangles;
        q.radius_ratio /= q.triangles;
    }
    return q;
}

// A loop of straight edges through the points, or of arcs about a centre through them.
int32_t loop_of(domain &d, const std::vector<dpoint> &points, const dpoint *centre) {
    const int32_t loop = d.loops.new_loop();
    std::vector<int32_t> joints;
    for (const dpoint &p : points)
        joints.push_back(d.joints.get_joint2(p.x, p.y, d.bounds));
    for (size_t i = 0; i < joints.size(); ++i) {
        const int32_t a = joints[i], b = joints[(i + 1) % joints.size()];
        const int32_t e = centre ? d.edge_list.make_arc_edge(d.joints, a, b, 0, 1, *centre, 0, 0,
                                                             d.bounds, textlocator{})
                                 : d.edge_list.make_line_edge(d.joints, a, b, d.bounds);
        d.loops.add_edge(loop, e);
        d.edge_list[std::abs(e)].bloops.enlist(loop);
    }
    return loop;
}

void region_of(domain &d, int32_t loop, int32_t kind) {
    const int32_t r = d.regions.new_region(kind, 0, 1);
    d.regions[r].loops.append(loop);
    if (kind == excludereg) d.exclude_list.append(r);
}

std::vector<dpoint> circle(double cx, double cy, double r) {
    std::vector<dpoint> p;
    for (int32_t i = 0; i < 3; ++i)
        p.push_back(
            {cx + r * std::cos(2 * M_PI * i / 3 + 0.3), cy + r * std::sin(2 * M_PI * i / 3 + 0.3)});
    return p;
}

void square(domain &d) {
    region_of(d, loop_of(d, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, nullptr), includereg);
}

void holed_disk(domain &d) {
    const dpoint origin{0, 0}, left{-0.45, 0}, right{0.45, 0.1};
    region_of(d, loop_of(d, circle(0, 0, 1), &origin), includereg);
    region_of(d, loop_of(d, circle(-0.45, 0, 0.3), &left), excludereg);
    region_of(d, loop_of(d, circle(0.45, 0.1, 0.25), &right), excludereg);
}

// The build of the domain with the grid count; the mesh is left in mesh.
void build(void (*outline)(domain &), int32_t ngrid, domain &d, compmesh &m) {
    d.dimension = 2;
    outline(d);
    d.joints.set_tolerance(d.bounds);
    domainbuild b;
    d.phoney_sheets();
    d.build_2d_domain(b);
    d.build_features(b, ngrid);
    m.attach_domain(&d);
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    if (!compmesh2::newmesh(m, false, "Grid", 3, 1, 0)) std::fprintf(stderr, "generation failed\n");
}

struct domain_case {
    const char *name;
    void (*outline)(domain &);
    int32_t ngrid;
};

const domain_case cases[] = {{"unit square", square, 360},
                             {"disk with two holes", holed_disk, 430}};

void BM_Mesh2D(benchmark::State &state) {
    const domain_case &c = cases[state.range(0)];
    quality q;
    double seconds = 0;
    for (auto _ : state) {
        domain d(nullptr);
        compmesh m(nullptr, basisfun::tri3, true, false);
        const auto start = std::chrono::steady_clock::now();
        build(c.outline, c.ngrid, d, m);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        q = measure(m);
    }
    state.SetLabel(c.name);
    state.counters["triangles"] = q.triangles;
    state.counters["triangles_per_s"] = seconds > 0 ? q.triangles / seconds : 0;
    state.counters["min_angle"] = q.min_angle;
    state.counters["mean_min_angle"] = q.mean_min_angle;
    state.counters["radius_ratio"] = q.radius_ratio;
}
BENCHMARK(BM_Mesh2D)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// gmsh on the same geometry, when it is installed: the frontal and the Delaunay mesher on one
// thread, sized like the build above. Its mesh size is the same spacing.
void reference(const char *name, const std::string &geometry, int32_t algorithm) {
    if (std::system("command -v gmsh > /dev/null 2>&1") != 0) {
        std::printf("%-22s gmsh not installed\n", name);
        return;
    }
    const std::string file = "/tmp/bench_mesh2d.geo";
    if (FILE *f = std::fopen(file.c_str(), "w")) {
        std::fputs(geometry.c_str(), f);
        std::fclose(f);
    }
    const std::string command = "gmsh -2 -nt 1 -algo " +
                                std::string(algorithm == 6 ? "front2d" : "del2d") + " " + file +
                                " -o /tmp/bench_mesh2d.msh > /dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-22s gmsh %s: status %d, %.3f s\n", name, algorithm == 6 ? "front2d" : "del2d",
                status, seconds);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const std::string square_geo = "h = 1/360; Point(1) = {0,0,0,h}; Point(2) = {1,0,0,h};"
                                   " Point(3) = {1,1,0,h}; Point(4) = {0,1,0,h}; Line(1) = {1,2};"
                                   " Line(2) = {2,3}; Line(3) = {3,4}; Line(4) = {4,1};"
                                   " Curve Loop(1) = {1,2,3,4}; Plane Surface(1) = {1};\n";
    reference("unit square", square_geo, 6);
    reference("unit square", square_geo, 5);
    benchmark::Shutdown();
    return 0;
}
