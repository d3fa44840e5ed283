#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// gmsh runs as a subprocess on the same geometry with the same spacing when it is installed
// (Debian's package; the product never links it), its frontal and its Delaunay mesher on one
// thread, and the same figures are printed for it beside the build's.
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

// The quality of a triangle list read from a gmsh mesh file in its version 2 text format.
bool read_msh2(const char *path, quality &q) {
    FILE *f = std::fopen(path, "r");
    if (!f) return false;
    std::vector<dpoint3> points;
    compmesh m(nullptr, basisfun::tri3, false, false);
    char line[512];
    bool ok = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "$Nodes", 6) == 0) {
            long count = 0;
            if (std::fscanf(f, "%ld", &count) != 1) break;
            points.assign(size_t(count) + 1, dpoint3{});
            for (long i = 0; i < count; ++i) {
                long id;
                double x, y, z;
                if (std::fscanf(f, "%ld %lf %lf %lf", &id, &x, &y, &z) != 4) break;
                if (id >= 1 && id <= count) points[size_t(id)] = dpoint3{x, y, 0};
            }
            for (size_t i = 1; i < points.size(); ++i)
                m.new_node(points[i], 0);
        }
        if (std::strncmp(line, "$Elements", 9) == 0) {
            long count = 0;
            if (std::fscanf(f, "%ld", &count) != 1) break;
            std::fgets(line, sizeof line, f);
            for (long i = 0; i < count && std::fgets(line, sizeof line, f); ++i) {
                long id, type, tags;
                int used = 0;
                if (std::sscanf(line, "%ld %ld %ld%n", &id, &type, &tags, &used) != 3 || type != 2)
                    continue;
                const char *rest = line + used;
                for (long t = 0; t < tags; ++t) {
                    long tag;
                    int more = 0;
                    std::sscanf(rest, "%ld%n", &tag, &more);
                    rest += more;
                }
                long a, b, c;
                if (std::sscanf(rest, "%ld %ld %ld", &a, &b, &c) != 3) continue;
                m.new_tri(int32_t(a), int32_t(b), int32_t(c), 1);
            }
            ok = true;
        }
    }
    std::fclose(f);
    if (ok) q = measure(m);
    return ok;
}

void print_line(const char *who, const quality &q, double seconds) {
    std::printf("  %-16s %9.3f s %9d triangles %10.0f triangles/s  min angle %6.2f  mean min "
                "angle %6.2f  radius ratio %.4f\n",
                who, seconds, q.triangles, seconds > 0 ? q.triangles / seconds : 0, q.min_angle,
                q.mean_min_angle, q.radius_ratio);
}

// gmsh on the same geometry with the same spacing, one thread, its frontal and its Delaunay
// mesher.
void references(const char *name, const std::string &geometry) {
    std::printf("%s\n", name);
    if (std::system("command -v gmsh > /dev/null 2>&1") != 0) {
        std::printf("  gmsh not installed\n");
        return;
    }
    const char *geo = "/tmp/bench_mesh2d.geo", *msh = "/tmp/bench_mesh2d.msh";
    if (FILE *f = std::fopen(geo, "w")) {
        std::fputs(geometry.c_str(), f);
        std::fclose(f);
    }
    for (const char *algorithm : {"front2d", "del2d"}) {
        const std::string command = std::string("gmsh -2 -nt 1 -format msh2 -algo ") + algorithm +
                                    " " + geo + " -o " + msh + " > /dev/null 2>&1";
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        quality q;
        if (status != 0 || !read_msh2(msh, q)) {
            std::printf("  gmsh %s failed\n", algorithm);
            continue;
        }
        print_line((std::string("gmsh ") + algorithm).c_str(), q, seconds);
    }
}

std::string square_geo(double h) {
    char text[600];
    std::snprintf(text, sizeof text,
                  "h = %.17g; Point(1) = {0,0,0,h}; Point(2) = {1,0,0,h}; Point(3) = {1,1,0,h};"
                  " Point(4) = {0,1,0,h}; Line(1) = {1,2}; Line(2) = {2,3}; Line(3) = {3,4};"
                  " Line(4) = {4,1}; Curve Loop(1) = {1,2,3,4}; Plane Surface(1) = {1};\n",
                  h);
    return text;
}

// A circle of three arcs about (cx, cy), as the build's outline has it.
std::string circle_geo(int32_t first, double cx, double cy, double r) {
    std::string text;
    char line[300];
    std::snprintf(line, sizeof line, "Point(%d) = {%.17g,%.17g,0,h};\n", first, cx, cy);
    text += line;
    for (int32_t i = 0; i < 3; ++i) {
        const double t = 2 * M_PI * i / 3 + 0.3;
        std::snprintf(line, sizeof line, "Point(%d) = {%.17g,%.17g,0,h};\n", first + 1 + i,
                      cx + r * std::cos(t), cy + r * std::sin(t));
        text += line;
    }
    for (int32_t i = 0; i < 3; ++i) {
        std::snprintf(line, sizeof line, "Circle(%d) = {%d,%d,%d};\n", first + i, first + 1 + i,
                      first, first + 1 + (i + 1) % 3);
        text += line;
    }
    std::snprintf(line, sizeof line, "Curve Loop(%d) = {%d,%d,%d};\n", first, first, first + 1,
                  first + 2);
    text += line;
    return text;
}

std::string holed_disk_geo(double h) {
    char head[64];
    std::snprintf(head, sizeof head, "h = %.17g;\n", h);
    return head + circle_geo(10, 0, 0, 1) + circle_geo(20, -0.45, 0, 0.3) +
           circle_geo(30, 0.45, 0.1, 0.25) + "Plane Surface(1) = {10,20,30};\n";
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The same builds again beside the references, one line each.
    const std::string geometries[] = {square_geo(1.0 / cases[0].ngrid),
                                      holed_disk_geo(2.0 / cases[1].ngrid)};
    for (int32_t k = 0; k < 2; ++k) {
        references(cases[k].name, geometries[k]);
        domain d(nullptr);
        compmesh m(nullptr, basisfun::tri3, true, false);
        const auto start = std::chrono::steady_clock::now();
        build(cases[k].outline, cases[k].ngrid, d, m);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        print_line("this build", measure(m), seconds);
    }
    benchmark::Shutdown();
    return 0;
}
