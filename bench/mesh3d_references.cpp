#include "mesh3d_references.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mesh3d_quality.h"

// The reference meshers are Debian's packages run as black-box programs: gmsh (its Delaunay and
// its HXT 3D algorithms, one thread), tetgen (-pq with a volume bound) and netgen (through its
// Python module). A missing one is installed with apt-get when that works; one that cannot be
// installed or fails gets a line saying so and the run goes on. Each writes its mesh to a file
// that the readers below turn into tetrahedra for the shared quality measure, so every figure
// beside the 3D mesher's comes from the same code. The time is the whole subprocess's (reading
// the geometry, the surface and volume meshing, writing the mesh), wall and processor.
namespace mesh3d_bench {
namespace {

// The geometry both domains share: a plan (the unit square, or circles of which the first
// bounds and the others are holes) extruded between the heights.
struct geometry {
    bool disk;
    std::vector<double> heights;
};

// Each mesher's size parameter per domain, chosen on this machine so that each lands near
// 300 000 tetrahedra (the circles of tetgen's outline are sampled at gmsh's Delaunay spacing);
// the scale coarsens them together with the 3D mesher's own grid. tetgen's and netgen's counts
// jump with their parameters: on the disk netgen gives about 180 000 from a largest size of
// 0.0322 up and 420 000 or more below 0.032, tetgen 350 000 below a volume of 1.56e-5 and
// 280 000 above it.
struct sizing {
    double gmsh_delaunay_h, gmsh_hxt_h, tetgen_volume, netgen_h;
};
const sizing sizes[2] = {{0.0246, 0.0236, 6.5e-6, 0.026}, {0.0323, 0.0315, 1.58e-5, 0.0318}};

std::string number(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

int32_t command_status(const std::string &command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Whether the check command succeeds, installing the package with apt-get first when it does
// not (once per run: a package that could not be installed is not tried again).
bool available(const std::string &check, const char *package) {
    static std::map<std::string, bool> known;
    const auto found = known.find(package);
    if (found != known.end()) return found->second;
    bool ok = command_status(check + " > /dev/null 2>&1") == 0;
    if (!ok) {
        std::printf("  %s is not installed: apt-get install %s\n", package, package);
        std::fflush(stdout);
        const std::string install = std::string("DEBIAN_FRONTEND=noninteractive apt-get install "
                                                "-y -q --no-install-recommends ") +
                                    package + " > /dev/null 2>&1";
        if (command_status(install) != 0)
            command_status("apt-get update -q > /dev/null 2>&1 && " + install);
        ok = command_status(check + " > /dev/null 2>&1") == 0;
    }
    known[package] = ok;
    return ok;
}

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct run_result {
    int32_t status = -1;
    double seconds = 0, cpu = 0;
};

// Runs the command with its output in the log; wall time and the processor time of the
// subprocess and everything it waited for.
run_result run(const std::string &command, const std::filesystem::path &log) {
    run_result r;
    const double cpu_start = children_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    r.status = command_status(command + " > '" + log.string() + "' 2>&1");
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = children_cpu_seconds() - cpu_start;
    return r;
}

// The last non-empty line of a log, to say why a mesher failed.
std::string last_line(const std::filesystem::path &log) {
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    return last;
}

// Tetrahedra over a point list: the node numbers a file uses are mapped to points through
// `index` (0 for a number the file never gave).
struct tet_mesh {
    std::vector<dpoint3> points{dpoint3{}};
    std::vector<int64_t> index;
    std::vector<std::array<int64_t, 4>> tets;

    // Numbers above this are taken as a broken file rather than grown into.
    static constexpr int64_t largest_number = 100000000;

    bool add_point(int64_t number, const dpoint3 &p) {
        if (number < 0 || number > largest_number) return false;
        if (index.size() <= size_t(number)) index.resize(size_t(number) + 1, 0);
        index[size_t(number)] = int64_t(points.size());
        points.push_back(p);
        return true;
    }

    // The quality over every tetrahedron whose nodes were all given; false when one was not.
    bool measure(quality &q) const {
        for (const auto &t : tets) {
            dpoint3 p[4];
            for (int32_t k = 0; k < 4; ++k) {
                if (t[k] < 0 || size_t(t[k]) >= index.size() || index[size_t(t[k])] == 0)
                    return false;
                p[k] = points[size_t(index[size_t(t[k])])];
            }
            add_tet(q, p);
        }
        finish(q);
        return !tets.empty();
    }
};

// The tetrahedra of a gmsh mesh file in its version 2 text format (element type 4).
bool read_msh2(const std::filesystem::path &path, tet_mesh &m) {
    std::ifstream in(path);
    std::string line;
    bool nodes = false, elements = false;
    while (std::getline(in, line)) {
        if (line.rfind("$Nodes", 0) == 0) {
            int64_t count = 0;
            if (!(in >> count) || count < 0) return false;
            for (int64_t i = 0; i < count; ++i) {
                int64_t id;
                dpoint3 p;
                if (!(in >> id >> p.x >> p.y >> p.z) || !m.add_point(id, p)) return false;
            }
            nodes = true;
        } else if (line.rfind("$Elements", 0) == 0) {
            int64_t count = 0;
            if (!(in >> count) || count < 0) return false;
            std::getline(in, line);
            for (int64_t i = 0; i < count; ++i) {
                if (!std::getline(in, line)) return false;
                std::istringstream fields(line);
                int64_t id, type, tags;
                if (!(fields >> id >> type >> tags) || type != 4 || tags < 0) continue;
                for (int64_t t = 0; t < tags; ++t)
                    fields >> id;
                std::array<int64_t, 4> tet;
                if (fields >> tet[0] >> tet[1] >> tet[2] >> tet[3]) m.tets.push_back(tet);
            }
            elements = true;
        }
    }
    return nodes && elements;
}

// Reads the next line that is not blank or a comment (tetgen's files start comments with #).
bool data_line(std::istream &in, std::istringstream &fields) {
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        fields.clear();
        fields.str(line);
        return true;
    }
    return false;
}

// The tetrahedra of tetgen's .node and .ele files.
bool read_tetgen(const std::filesystem::path &node, const std::filesystem::path &ele, tet_mesh &m) {
    std::ifstream nodes(node), elements(ele);
    std::istringstream fields;
    int64_t count = 0, dimension = 0;
    if (!data_line(nodes, fields) || !(fields >> count >> dimension) || dimension != 3 || count < 0)
        return false;
    for (int64_t i = 0; i < count; ++i) {
        int64_t id;
        dpoint3 p;
        if (!data_line(nodes, fields) || !(fields >> id >> p.x >> p.y >> p.z) ||
            !m.add_point(id, p))
            return false;
    }
    int64_t per = 0;
    if (!data_line(elements, fields) || !(fields >> count >> per) || per < 4 || count < 0)
        return false;
    for (int64_t i = 0; i < count; ++i) {
        int64_t id;
        std::array<int64_t, 4> tet;
        if (!data_line(elements, fields) || !(fields >> id >> tet[0] >> tet[1] >> tet[2] >> tet[3]))
            return false;
        m.tets.push_back(tet);
    }
    return true;
}

// The tetrahedra of netgen's .vol text file: its "volumeelements" (material, node count,
// nodes) and its "points", numbered from 1 in their order.
bool read_vol(const std::filesystem::path &path, tet_mesh &m) {
    std::ifstream in(path);
    std::string line;
    bool points = false, elements = false;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line == "volumeelements") {
            int64_t count = 0;
            if (!(in >> count) || count < 0) return false;
            for (int64_t i = 0; i < count; ++i) {
                int64_t material, nodes;
                std::array<int64_t, 4> tet;
                if (!(in >> material >> nodes) || nodes < 4 || nodes > 10) return false;
                for (int64_t k = 0; k < nodes; ++k) {
                    int64_t n;
                    if (!(in >> n)) return false;
                    if (k < 4) tet[size_t(k)] = n;
                }
                if (nodes == 4) m.tets.push_back(tet);
            }
            elements = true;
        } else if (line == "points") {
            int64_t count = 0;
            if (!(in >> count) || count < 0) return false;
            for (int64_t i = 1; i <= count; ++i) {
                dpoint3 p;
                if (!(in >> p.x >> p.y >> p.z) || !m.add_point(i, p)) return false;
            }
            points = true;
        }
    }
    return points && elements;
}

// The plan's closed outlines, each a list of points in the plane: the unit square, or the
// circles sampled at the arcs' ends and between them at about the spacing.
std::vector<std::vector<dpoint>> outlines(const geometry &g, double spacing) {
    if (!g.disk) return {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    std::vector<std::vector<dpoint>> loops;
    for (const circle_plan &c : holed_disk_plan) {
        const int32_t n = 3 * std::max(1, int32_t(std::ceil(2 * M_PI * c.r / spacing / 3)));
        std::vector<dpoint> loop;
        for (int32_t i = 0; i < n; ++i) {
            const double t = 2 * M_PI * i / n + arc_phase;
            loop.push_back({c.cx + c.r * std::cos(t), c.cy + c.r * std::sin(t)});
        }
        loops.push_back(loop);
    }
    return loops;
}

// gmsh's geometry: the plan's surface at the lowest height extruded layer by layer, each layer
// a volume of its own sharing its faces with the next; circles are three arcs each, as the 3D
// mesher's outline has them.
std::string gmsh_geometry(const geometry &g, double h) {
    std::string text = "h = " + number(h) + ";\nz0 = " + number(g.heights[0]) + ";\n";
    if (!g.disk) {
        text += "Point(1) = {0,0,z0,h}; Point(2) = {1,0,z0,h}; Point(3) = {1,1,z0,h};\n"
                "Point(4) = {0,1,z0,h}; Line(1) = {1,2}; Line(2) = {2,3}; Line(3) = {3,4};\n"
                "Line(4) = {4,1}; Curve Loop(1) = {1,2,3,4}; Plane Surface(1) = {1};\n";
    } else {
        std::string surface = "Plane Surface(1) = {";
        int32_t first = 10;
        for (const circle_plan &c : holed_disk_plan) {
            text += "Point(" + std::to_string(first) + ") = {" + number(c.cx) + "," + number(c.cy) +
                    ",z0,h};\n";
            for (int32_t i = 0; i < 3; ++i) {
                const double t = 2 * M_PI * i / 3 + arc_phase;
                text += "Point(" + std::to_string(first + 1 + i) + ") = {" +
                        number(c.cx + c.r * std::cos(t)) + "," + number(c.cy + c.r * std::sin(t)) +
                        ",z0,h};\n";
            }
            for (int32_t i = 0; i < 3; ++i)
                text += "Circle(" + std::to_string(first + i) + ") = {" +
                        std::to_string(first + 1 + i) + "," + std::to_string(first) + "," +
                        std::to_string(first + 1 + (i + 1) % 3) + "};\n";
            text += "Curve Loop(" + std::to_string(first) + ") = {" + std::to_string(first) + "," +
                    std::to_string(first + 1) + "," + std::to_string(first + 2) + "};\n";
            surface += (first == 10 ? "" : ",") + std::to_string(first);
            first += 10;
        }
        text += surface + "};\n";
    }
    text += "s = 1;\n";
    for (size_t k = 1; k < g.heights.size(); ++k)
        text += "out[] = Extrude {0,0," + number(g.heights[k] - g.heights[k - 1]) +
                "} { Surface{s}; }; s = out[0];\n";
    return text;
}

// tetgen's piecewise linear complex: the plan's polygon at every height (one facet with its
// holes), a quadrilateral facet for every outline side in every layer, and a point inside
// every hole of every layer so that the holes are carved out.
std::string tetgen_geometry(const geometry &g, double spacing) {
    const auto loops = outlines(g, spacing);
    size_t per_level = 0;
    for (const auto &loop : loops)
        per_level += loop.size();
    std::string text = std::to_string(per_level * g.heights.size()) + " 3 0 0\n";
    int64_t id = 1;
    for (double z : g.heights)
        for (const auto &loop : loops)
            for (const dpoint &p : loop)
                text += std::to_string(id++) + " " + number(p.x) + " " + number(p.y) + " " +
                        number(z) + "\n";
    const size_t layers = g.heights.size() - 1;
    text += std::to_string(g.heights.size() + layers * per_level) + " 0\n";
    auto node = [&](size_t level, size_t loop, size_t i) {
        size_t n = level * per_level + 1;
        for (size_t l = 0; l < loop; ++l)
            n += loops[l].size();
        return n + i % loops[loop].size();
    };
    for (size_t level = 0; level < g.heights.size(); ++level) {
        text += std::to_string(loops.size()) + " " + std::to_string(loops.size() - 1) + "\n";
        for (size_t l = 0; l < loops.size(); ++l) {
            text += std::to_string(loops[l].size());
            for (size_t i = 0; i < loops[l].size(); ++i)
                text += " " + std::to_string(node(level, l, i));
            text += "\n";
        }
        for (size_t l = 1; l < loops.size(); ++l)
            text += std::to_string(l) + " " + number(holed_disk_plan[l].cx) + " " +
                    number(holed_disk_plan[l].cy) + " " + number(g.heights[level]) + "\n";
    }
    for (size_t level = 0; level < layers; ++level)
        for (size_t l = 0; l < loops.size(); ++l)
            for (size_t i = 0; i < loops[l].size(); ++i)
                text += "1\n4 " + std::to_string(node(level, l, i)) + " " +
                        std::to_string(node(level, l, i + 1)) + " " +
                        std::to_string(node(level + 1, l, i + 1)) + " " +
                        std::to_string(node(level + 1, l, i)) + "\n";
    const size_t holes = loops.size() - 1;
    text += std::to_string(holes * layers) + "\n";
    id = 1;
    for (size_t level = 0; level < layers; ++level)
        for (size_t l = 1; l < loops.size(); ++l)
            text += std::to_string(id++) + " " + number(holed_disk_plan[l].cx) + " " +
                    number(holed_disk_plan[l].cy) + " " +
                    number((g.heights[level] + g.heights[level + 1]) / 2) + "\n";
    text += "0\n";
    return text;
}

// netgen's geometry through its Python module: each layer a solid of its own, the prism over
// the plan cut by the planes of its two heights (the plane between two layers is one object,
// so that the layers share their face); the mesh is saved in netgen's text format.
std::string netgen_script(const geometry &g, double h, const std::filesystem::path &out) {
    std::string text = "from netgen.csg import *\n"
                       "geo = CSGeometry()\n";
    if (!g.disk) {
        text += "plan = Plane(Pnt(0,0,0),Vec(-1,0,0)) * Plane(Pnt(1,0,0),Vec(1,0,0)) * "
                "Plane(Pnt(0,0,0),Vec(0,-1,0)) * Plane(Pnt(0,1,0),Vec(0,1,0))\n";
    } else {
        text += "plan = Cylinder(Pnt(" + number(holed_disk_plan[0].cx) + "," +
                number(holed_disk_plan[0].cy) + ",-1),Pnt(" + number(holed_disk_plan[0].cx) + "," +
                number(holed_disk_plan[0].cy) + ",1)," + number(holed_disk_plan[0].r) + ")\n";
        for (size_t l = 1; l < 3; ++l)
            text += "plan = plan - Cylinder(Pnt(" + number(holed_disk_plan[l].cx) + "," +
                    number(holed_disk_plan[l].cy) + ",-1),Pnt(" + number(holed_disk_plan[l].cx) +
                    "," + number(holed_disk_plan[l].cy) + ",1)," + number(holed_disk_plan[l].r) +
                    ")\n";
    }
    text += "levels = [";
    for (double z : g.heights)
        text += "Plane(Pnt(0,0," + number(z) + "),Vec(0,0,1)),";
    text += "]\n"
            "for k in range(len(levels) - 1):\n"
            "    geo.Add(plan * levels[k + 1] - levels[k])\n"
            "mesh = geo.GenerateMesh(maxh=" +
            number(h) +
            ")\n"
            "mesh.Save('" +
            out.string() + "')\n";
    return text;
}

void write_file(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path) << text;
}

// One mesher's line: its figures, or why there are none.
void report(const char *who, const run_result &r, const std::filesystem::path &log, bool read,
            const tet_mesh &m) {
    quality q;
    if (r.status != 0) {
        std::printf("  %-34s failed (exit status %d): %s\n", who, r.status, last_line(log).c_str());
        return;
    }
    if (!read || !m.measure(q)) {
        std::printf("  %-34s wrote no mesh this bench could read\n", who);
        return;
    }
    print_line(who, q, r.seconds, r.cpu);
}

} // namespace

void run_references(bool disk, const double *heights, int32_t height_count, double spacing_scale) {
    // TERVANE_BENCH_REFERENCES=0 leaves the reference meshers out, for quick runs of ours alone.
    if (const char *run = std::getenv("TERVANE_BENCH_REFERENCES");
        run && std::strcmp(run, "0") == 0)
        return;
    const geometry g{disk, std::vector<double>(heights, heights + height_count)};
    const sizing &size = sizes[disk ? 1 : 0];
    const double scale = std::max(1.0, spacing_scale);
    std::string pattern = (std::filesystem::temp_directory_path() / "mesh3d_refs_XXXXXX").string();
    if (height_count < 2 || !mkdtemp(pattern.data())) {
        std::printf("  reference meshers not run: no geometry or no scratch folder\n");
        return;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path log = dir / "log.txt";

    if (available("command -v gmsh", "gmsh")) {
        for (const char *algorithm : {"del3d", "hxt"}) {
            const bool hxt = std::strcmp(algorithm, "hxt") == 0;
            write_file(dir / "domain.geo",
                       gmsh_geometry(g, (hxt ? size.gmsh_hxt_h : size.gmsh_delaunay_h) * scale));
            const auto msh = dir / "domain.msh";
            const run_result r =
                run("gmsh -3 -nt 1 -format msh2 -algo " + std::string(algorithm) + " '" +
                        (dir / "domain.geo").string() + "' -o '" + msh.string() + "'",
                    log);
            tet_mesh m;
            const bool read = r.status == 0 && read_msh2(msh, m);
            report((std::string("gmsh -3 -algo ") + algorithm).c_str(), r, log, read, m);
            std::filesystem::remove(msh);
        }
    } else {
        std::printf("  %-34s not installed and apt-get could not install it\n", "gmsh");
    }
    std::fflush(stdout);

    if (available("command -v tetgen", "tetgen")) {
        write_file(dir / "domain.poly", tetgen_geometry(g, size.gmsh_delaunay_h * scale));
        const double volume = size.tetgen_volume * scale * scale * scale;
        char bound[40];
        std::snprintf(bound, sizeof bound, "%.12f", volume);
        const run_result r = run(
            std::string("tetgen -pqQa") + bound + " '" + (dir / "domain.poly").string() + "'", log);
        tet_mesh m;
        const bool read =
            r.status == 0 && read_tetgen(dir / "domain.1.node", dir / "domain.1.ele", m);
        report("tetgen -pq", r, log, read, m);
    } else {
        std::printf("  %-34s not installed and apt-get could not install it\n", "tetgen");
    }
    std::fflush(stdout);

    // Debian's own interpreter, the one the package installs into: a python3 found earlier on
    // the path may be another.
    if (available("/usr/bin/python3 -c 'import netgen.csg'", "python3-netgen")) {
        const auto vol = dir / "domain.vol";
        write_file(dir / "domain.py", netgen_script(g, size.netgen_h * scale, vol));
        const run_result r = run("/usr/bin/python3 '" + (dir / "domain.py").string() + "'", log);
        tet_mesh m;
        const bool read = r.status == 0 && read_vol(vol, m);
        report("netgen", r, log, read, m);
    } else {
        std::printf("  %-34s not installed and apt-get could not install it\n", "netgen");
    }
    std::fflush(stdout);

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace mesh3d_bench
