// A whole silent run of the program on a script: "tervane -S -P job.pde" in a fresh home.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/storedplot.h"
#include "../plots/exporter/readers.h"
#include "program_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

class SilentRun : public ::testing::Test {
protected:
    run_test::temp_folder home;
    std::chrono::duration<double> took{};

    // The program's exit code; -1 when it did not end by itself within the hang limit.
    int start(const std::vector<std::string> &given) {
        return run_test::run_program(home.path, given, run_test::hang_limit, &took);
    }
};

// A script error in a silent run: logged, the run closed at once, exit code 1.
TEST_F(SilentRun, ScriptErrorIsLoggedAndExitsWithOne) {
    write_file(home.path + "/job.pde", "END\n");
    EXPECT_EQ(start({"-S", "-P", "job.pde"}), 1);
    EXPECT_LT(took.count(), 5.0);
    std::string log = read_file(home.path + "/job.log");
    const std::string stamp = "\\d\\d:\\d\\d:\\d\\d \\d+/\\d+/\\d\\d";
    std::regex shape("Tervane Version [^\n]*\n"
                     "\\(Times listed are wall-clock times, not charged CPU\\)\\.\n"
                     "\nSTART " +
                     home.path + "/job\\.pde  " + stamp +
                     "\n"
                     "\\*\\*\\*\\*\\* Line 1 Col 4:\n"
                     "[^\n]*does not allow 'END' in this location\\.[\\s\\S]*"
                     " \\+\\d\\d:\\d\\d:\\d\\d\\| END " +
                     stamp + "\n");
    EXPECT_TRUE(std::regex_match(log, shape)) << log;
    std::string dbg = read_file(home.path + "/job.dbg");
    EXPECT_NE(dbg.find("===  " + home.path + "/job.pde "), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("    1| END"), std::string::npos) << dbg;
}

// A script without plots that meshes in 1D or 2D (curved boundaries and a hole, PRINT(GRID))
// runs through the grid stage, the analysis and the steady solver: exit code 0, the grid line
// in the run log; in 2D the FINAL grid report in the debug file; no "EEK!" line.
TEST_F(SilentRun, ScriptsMeshAndSolve) {
    struct meshed_case {
        const char *name;
        const char *script;
        const char *cells;
    };
    const meshed_case cases[] = {
        {"rod",
         "TITLE 'Rod'\nCOORDINATES cartesian1\nSELECT PRINT(GRID)\nVARIABLES\n  u\n"
         "EQUATIONS\n  dx(dx(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
         "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\nEND\n",
         nullptr},
        // Two regions drawn outward from a shared point meet there end to end.
        {"rod of two halves",
         "TITLE 'Rod'\nCOORDINATES cartesian1\nVARIABLES\n  u\nEQUATIONS\n  dx(dx(u)) + 1 = 0\n"
         "BOUNDARIES\n  REGION 1\n    START(0) LINE TO (3) POINT VALUE(u) = 0\n  REGION 2\n"
         "    START(0) LINE TO (-1) POINT VALUE(u) = 0\nEND\n",
         nullptr},
        {"plate",
         "TITLE 'Plate with a round hole'\nSELECT PRINT(GRID)\nVARIABLES\n  u\n"
         "EQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
         "    VALUE(u) = 0\n    LINE TO (2, 0) TO (2, 1) ARC(CENTER=1,1) ANGLE=180 LINE TO CLOSE\n"
         "  EXCLUDE\n    START(0.8, 0.5) ARC(CENTER=1,0.5) ANGLE=360\nEND\n",
         " FINAL  GRID REPORT   tri6 (tri6)"},
    };
    for (const meshed_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home.path + "/job.pde", c.script);
        EXPECT_EQ(0, start({"-S", "job.pde"}));
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(std::string::npos, log.find("| GRID 1 Nodes=")) << log;
        EXPECT_EQ(std::string::npos, log.find("*****")) << log;
        EXPECT_EQ(std::string::npos, log.find("Mesh")) << log;
        const std::string dbg = read_file(home.path + "/job.dbg");
        if (!c.cells) continue;
        const size_t report = dbg.find(c.cells);
        ASSERT_NE(std::string::npos, report) << dbg;
        // Cells next to the arcs take the curved geometry of their basis.
        EXPECT_NE(std::string::npos, dbg.find("| g2 |", report));
        EXPECT_EQ(std::string::npos, dbg.find("EEK!"));
    }
}

// The examples: the steady one without plots solves and exits 0; the heat example solves and
// draws its plots: the stored-plot file starts with the program's identity and holds one
// group, the PAINTED contour's PNG(800) is a picture of 800 x 600, its TABLE is written.
TEST_F(SilentRun, ExamplesSolveAndDrawTheirPlots) {
    for (const char *file : {"steady.pde", "heat.pde"}) {
        SCOPED_TRACE(file);
        const std::string text = read_file(std::string(TERVANE_EXAMPLES) + "/" + file);
        ASSERT_FALSE(text.empty());
        write_file(home.path + "/job.pde", text);
        EXPECT_EQ(0, start({"-S", "job.pde"}));
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(std::string::npos, log.find("| GRID 1 Nodes=")) << log;
        EXPECT_EQ(std::string::npos, log.find("*****")) << log;
    }
    const std::string stored = read_file(home.path + "/job.pg6");
    ASSERT_GT(stored.size(), 15u);
    EXPECT_EQ(stored.substr(0, 15), std::string("\x0d\x00Tervane 6.36s", 15));
    // One group with the three plots, each at its pane position and drawn once, its three
    // lists readable; the TABLE and TRANSFER exports add no group.
    {
        bfilio in;
        ASSERT_TRUE(in.openget(1 << 16, (home.path + "/job.pg6").c_str()));
        storedheaderrec header;
        storedplot::read_header(in, header);
        EXPECT_STREQ(header.identity.text, "Tervane 6.36s");
        EXPECT_EQ(header.positions, 3);
        storedgrouprec group;
        ASSERT_TRUE(storedplot::read_group(in, header, group));
        ASSERT_EQ(group.plots, 3);
        for (int32_t k = 1; k <= group.plots; ++k) {
            storedplotrec plot;
            storedplot::read_plot(in, plot);
            EXPECT_EQ(plot.position, k);
            EXPECT_EQ(plot.frame, 1);
            for (uint32_t l = 0; l < 3; ++l) {
                drawlist list;
                drawlist::read_stored(&list, in, uint32_t(plot.position) * 4 + l);
                if (l == 1) {
                    EXPECT_FALSE(list.empty_load()) << k;
                }
            }
        }
        EXPECT_TRUE(storedplot::read_group_end(in));
        EXPECT_FALSE(storedplot::read_group(in, header, group));
    }
    const std::string png = read_file(home.path + "/job_01.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto big_endian = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(big_endian(16), 800u);
    EXPECT_EQ(big_endian(20), 600u);
    EXPECT_FALSE(read_file(home.path + "/job_01.tbl").empty());
}

// A silent time-dependent run that reaches its end time exits with 0, also with plots.
TEST_F(SilentRun, TimeRunsReachTheirEndTime) {
    const std::string heat =
        "TITLE 'Cooling plate'\nSELECT ngrid=6\nVARIABLES\n  u (threshold=0.01)\n"
        "INITIAL VALUES\n  u = sin(pi*x)*sin(pi*y)\n"
        "EQUATIONS\n  u: dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "TIME 0 TO 0.05\n";
    struct time_case {
        const char *plots;
        int exit_code;
        const char *error;
    };
    const time_case cases[] = {
        {"", 0, nullptr},
        {"PLOTS FOR t = 0.05 CONTOUR(u)\n", 0, nullptr},
        {"PLOTS FOR t = 0.05 SURFACE(u)\n", 0, nullptr},
    };
    for (const time_case &c : cases) {
        SCOPED_TRACE(c.plots);
        write_file(home.path + "/job.pde", heat + c.plots + "END\n");
        EXPECT_EQ(c.exit_code, start({"-S", "job.pde"}));
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(std::string::npos, log.find("| Step 2 Time=")) << log;
        EXPECT_NE(std::string::npos, log.find(" Time= 0.050000 Dt=")) << log;
        if (c.error)
            EXPECT_NE(std::string::npos, log.find(c.error)) << log;
        else
            EXPECT_EQ(std::string::npos, log.find("*****")) << log;
    }
}

} // namespace

namespace {

// A Newton iteration that NEWTON = 1 stops above its tolerance: the run log says so and the
// silent run exits with 1, although the grid loop ended normally.
TEST_F(SilentRun, UnconvergedNewtonExitsWithOne) {
    write_file(home.path + "/job.pde",
               "TITLE 'Nonlinear'\nSELECT\n  REGRID = OFF\n  NEWTON = 1\nVARIABLES\n  u\n"
               "EQUATIONS\n  div((1 + u^2)*grad(u)) = 1\nBOUNDARIES\n  REGION 1\n"
               "    START(0, 0)\n    VALUE(u) = x + y\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n");
    EXPECT_EQ(1, start({"-S", "job.pde"}));
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_NE(std::string::npos, log.find("| Newton iteration did not converge: residual norm "))
        << log;
    EXPECT_NE(std::string::npos, log.find("| GRID 1 Nodes=")) << log;
}

} // namespace

// A region whose outline ends on a repeated point leaves its boundary broken: the run stops at
// the region's statement, saying where the outline is open, with exit code 1 before the
// analysis (it was a mesh failure of no location).
TEST_F(SilentRun, ABrokenBoundaryEndsTheRunAtItsRegion) {
    write_file(home.path + "/job.pde",
               "TITLE 'Broken'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\n"
               "BOUNDARIES\n  REGION 1\n    START(0, 1) VALUE(u) = 0 LINE TO (2, 0) TO (2, 0)\n"
               "END\n");
    EXPECT_EQ(1, start({"-S", "job.pde"}));
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_NE(std::string::npos,
              log.find("***** Line 7 Col 9:\nRegion 1 Boundary is broken at (0,1,0)\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("Mesh Generation Failed")) << log;
    EXPECT_EQ(std::string::npos, log.find("solver")) << log;
}

namespace {

// Two unit squares side by side, regions 1 and 2, as the script's domain numbers them: joints
// (0,0), (1,0), (1,1), (0,1), (2,0), (2,1); edges 1-2, 2-3, 3-4, 4-1, 2-5, 5-6, 6-3. The mesh
// has a node at each joint and one at the middle of the shared edge 2, three triangles on each
// side; the file numbers node k as 2k (the odd numbers unused) and its cells 1 to 6. A
// variable W = x + y rides along.
struct hand_transfer {
    struct node {
        double x, y;
        int kind, index; // 1 joint, 2 edge; the joint's or edge's number
    };
    struct cell {
        int v[3];
        int region;
        int sides[3]; // the edge on each side (opposite each vertex), 0 inside
    };
    std::vector<node> nodes = {{0, 0, 1, 1}, {1, 0, 1, 2}, {1, 1, 1, 3},  {0, 1, 1, 4},
                               {2, 0, 1, 5}, {2, 1, 1, 6}, {1, 0.5, 2, 2}};
    std::vector<cell> cells = {{{1, 2, 7}, 1, {2, 0, 1}}, {{1, 7, 4}, 1, {0, 4, 0}},
                               {{7, 3, 4}, 1, {3, 0, 2}}, {{2, 5, 7}, 2, {0, 2, 5}},
                               {{5, 6, 7}, 2, {0, 0, 6}}, {{7, 6, 3}, 2, {7, 2, 0}}};
    int joints = 6;

    std::string text() const {
        std::string s = "Tervane v600 Transfer File\nhand-made mesh\n 2 DIMENSIONS\nX\nY\n"
                        " 4 BASIS\n 3 DOF\n 1 VARIABLES\nW\n";
        s += " " + std::to_string(joints) + " JOINTS\n";
        for (int j = 1; j <= joints; ++j)
            s += " " + std::to_string(j) + " 0 0 0 1\n";
        const int edges[7][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {2, 5}, {5, 6}, {6, 3}};
        s += " 7 EDGES\n";
        for (int e = 1; e <= 7; ++e)
            s += " " + std::to_string(e) + " " + std::to_string(e) + " " +
                 std::to_string(edges[e - 1][0]) + " " + std::to_string(edges[e - 1][1]) +
                 " 0 1 0 1 0 0 \"\"\n";
        s += " 2 REGIONS\n 1 1 1 0 1 \"left\"\n 2 2 1 0 1 \"right\"\n";
        // One group per region: its nodes in the order its cells first use them.
        for (int region = 1; region <= 2; ++region) {
            std::vector<int> order;
            std::string lines;
            int count = 0;
            for (size_t c = 0; c < cells.size(); ++c) {
                if (cells[c].region != region) continue;
                ++count;
                lines += " 4";
                for (int v : cells[c].v) {
                    auto at = std::find(order.begin(), order.end(), v);
                    if (at == order.end()) at = order.insert(order.end(), v);
                    lines += " " + std::to_string(at - order.begin() + 1);
                }
                lines += " : " + std::to_string(c + 1) + " " + std::to_string(region) + " " +
                         std::to_string(region);
                for (int e : cells[c].sides)
                    lines += " " + std::to_string(e);
                lines += "\n";
            }
            s += " " + std::to_string(order.size()) + " NODES\n";
            for (int v : order) {
                const node &n = nodes[size_t(v) - 1];
                char line[96];
                snprintf(line, sizeof line, " %g %g %g : %d %d %d 0\n", n.x, n.y, n.x + n.y, 2 * v,
                         n.kind, n.index);
                s += line;
            }
            s += " " + std::to_string(count) + " CELLS\n" + lines;
        }
        return s + " 0 NODES\n";
    }
};

const char *const two_squares =
    "TITLE 'Imported'\nSELECT PRINT(GRID) REGRID=OFF\nVARIABLES\n  u\nDEFINITIONS\n"
    "  TRANSFERMESH('mesh.dat', w)\nEQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n"
    "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "  REGION 2\n    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\nEND\n";

} // namespace

// A script that takes its mesh from a transfer file runs on the file's mesh under the file's
// numbers: the FINAL grid report shows the file's nodes at their numbers and positions, the
// unused numbers dead, and the file's cells with their regions and vertices; the run solves on
// it. A file whose domain has a joint more stops at the TRANSFERMESH statement.
TEST_F(SilentRun, TransferMeshRunsOnTheFilesMesh) {
    hand_transfer file;
    write_file(home.path + "/mesh.dat", file.text());
    write_file(home.path + "/job.pde", two_squares);
    EXPECT_EQ(0, start({"-S", "job.pde"})) << read_file(home.path + "/job.log");
    const std::string dbg = read_file(home.path + "/job.dbg");
    const size_t report = dbg.find(" FINAL  GRID REPORT   tri3 (tri6)");
    ASSERT_NE(std::string::npos, report) << dbg;
    EXPECT_NE(std::string::npos, dbg.find("\n 14 NODES   6 CELLS\n", report)) << dbg;
    EXPECT_NE(std::string::npos, dbg.find("\n     7 DEAD NODES\n", report)) << dbg;
    EXPECT_NE(std::string::npos, dbg.find("\n     0 DEAD CELLS", report)) << dbg;
    EXPECT_EQ(std::string::npos, dbg.find("EEK!")) << dbg;
    for (size_t k = 0; k < file.nodes.size(); ++k) {
        const hand_transfer::node &n = file.nodes[k];
        char line[96];
        snprintf(line, sizeof line, "\n%6d | %10.6f %10.6f | %c %2d |", int(2 * k + 2), n.x, n.y,
                 n.kind == 1 ? 'j' : 'e', n.index);
        EXPECT_NE(std::string::npos, dbg.find(line, report)) << line << "\n" << dbg;
    }
    for (size_t c = 0; c < file.cells.size(); ++c) {
        const hand_transfer::cell &t = file.cells[c];
        char line[96];
        snprintf(line, sizeof line, "\n%6d | %6d %6d %6d | %3d %3d | %3d %3d %3d |", int(c + 1),
                 2 * t.v[0], 2 * t.v[1], 2 * t.v[2], t.region, t.region, t.sides[0], t.sides[1],
                 t.sides[2]);
        EXPECT_NE(std::string::npos, dbg.find(line, report)) << line << "\n" << dbg;
    }

    file.joints = 7;
    write_file(home.path + "/mesh.dat", file.text());
    EXPECT_EQ(1, start({"-S", "job.pde"}));
    const std::string refused = read_file(home.path + "/job.log");
    EXPECT_NE(std::string::npos,
              refused.find("***** Line 6 Col 15:\nDifferent Number of Joints\nTransferred mesh "
                           "does not match local domain!\n(Boundary descriptions must match "
                           "exactly.)\n"))
        << refused;
}

// A transfer file edited by hand or damaged is refused at the line that is wrong, in time that
// follows the file's size: a cell numbered 0 or below was skipped (a hole in the mesh), a
// node number far beyond the file's lines made the import allocate and walk up to it (the
// largest ended in an internal error), a node of no kind reached the boundary conditions as
// an internal error, two cells of one number a tangled mesh, a negative group count ended the
// groups without a word.
TEST_F(SilentRun, DamagedTransferFilesStopAtTheirLines) {
    const struct {
        const char *from, *to;
    } cases[] = {
        {" : 1 1 1 2", " : 0 1 1 2"},
        {" : 1 1 1 2", " : -3 1 1 2"},
        {" : 2 1 1 0 4", " : 1 1 1 0 4"},
        {" : 2 1 1 0\n", " : 1000000 1 1 0\n"},
        {" : 2 1 1 0\n", " : 134217727 1 1 0\n"},
        {" : 2 1 1 0\n", " : 2 9 1 0\n"},
        {" 5 NODES\n", " -4 NODES\n"},
        {" 0 NODES\n", " -4 NODES\n"},
    };
    write_file(home.path + "/job.pde", two_squares);
    const std::string whole = hand_transfer().text();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = whole;
        const size_t at = text.find(c.from);
        ASSERT_NE(std::string::npos, at);
        text.replace(at, strlen(c.from), c.to);
        write_file(home.path + "/mesh.dat", text);
        const int line = 1 + int(std::count(text.begin(), text.begin() + long(at) + 1, '\n'));
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(1, start({"-S", "job.pde"}));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
        const std::string log = read_file(home.path + "/job.log");
        const std::string place = "***** Line " + std::to_string(line) + " Col ";
        const size_t error = log.find(place);
        ASSERT_NE(std::string::npos, error) << log;
        EXPECT_NE(std::string::npos, log.find(":\nInvalid Transfer File '", error)) << log;
    }
}

// Outlines that reach far beyond the rest, where the merge distances are coarse beside the
// coordinates' precision: a fillet on a line a thousand million million long, an arc through a
// point a thousand million below, a spline a thousand million million long beside unit arcs.
// The domain's crossing search ends, the front ends, and so does the run.
TEST_F(SilentRun, FarReachingOutlinesEndTheGridStage) {
    const struct {
        int ngrid;
        const char *outline;
        int nodelimit = 0; // 0: the program's own
    } cases[] = {
        {2, "  REGION 1\n    START(0.5,1.5) LINE TO (1e15,0) FILLET 1 ARC(CENTER=3,1.5) ANGLE=3 "
            "SPLINE TO (3,2) TO (1,0) LINE TO (2,3) TO (1e-300,-1) VALUE(u) = 0 LINE TO CLOSE "
            "FILLET -1\n"},
        {2, "  REGION 1\n    START(-1,-1) VALUE(u) = 0 LINE TO (3,-1) TO (3,3) TO CLOSE\n"
            "  FEATURE\n    START(0,1.0000001) LINE TO (1,100) BEVEL 1 TO (100,0.5) LINE TO (0,0) "
            "BEVEL 1 TO (1e-9,-1) ARC TO (2,-1e9) TO (1.0000001,0) LINE TO CLOSE\n"},
        // Unit arcs and splines beside a spline that runs out a thousand million million: the
        // spacing at the unit features stays theirs, and the front does not step across them.
        {2, "  REGION 1\n    START(3,3) ARC(CENTER=2,3) ANGLE=1.5 SPLINE TO (1,3) TO (3,1.5) "
            "SPLINE TO (0.5,-3e7) TO (2,-1e15) ARC(CENTER=0,-1) ANGLE=1.5 LINE TO (-1,-1) TO (1,1) "
            "LINE TO CLOSE\n"},
        // A circle taken through two ends whose distances from its far centre differ by 2.5:
        // splits of the side at the end off the circle put their nodes on the circle, and the
        // side never got shorter.
        {2, "  REGION 2 START(-1,1.5) ARC(CENTER=3,-1) ANGLE=0.5 LINE TO (-1,-1) ARC(RADIUS=1.5) "
            "TO (1.5,-1) ARC(CENTER=0.5,1e9) TO CLOSE\n"},
        // A short side seen from a thousand million away across a domain so wide that its
        // coordinate tolerance dwarfs the side: the side's line, running on past its end, once
        // squeezed the long side beside it to millions of nodes.
        {6, "  REGION 1\n    START(1.0000001,2) LINE TO (-1,-1) BEVEL 3 TO (1e9,1) LINE TO (3,2e7) "
            "LINE TO (0.5,0) TO (1,3) TO (2,0.5) LINE TO (3,1) TO (0.5,100) LINE TO (-3e5,1.5) "
            "BEVEL 3 TO (-1,-3e5) ARC(CENTER=1,-3e5) TO CLOSE\n"
            "  LIMITED REGION 3\n    START(-1e15,3) LINE TO (0.4999999,0.5) TO CLOSE\n"
            "  REGION 1\n    START(-1,3) NATURAL(u) = 1 LINE TO (-1,1) TO (1.5,2) TO CLOSE\n"},
        {5, "  REGION 'r'\n    START(3,2) SPLINE TO (1.5,3) TO (2,0.5) LINE TO (1e-300,0.5) "
            "BEVEL 0.5 TO (1e-300,1) NATURAL(u) = 1 LINE TO (-3e7,3) TO (1.0000001,-1e15) "
            "TO (-1,1.5) ARC(CENTER=3,2) TO CLOSE\n"},
        // Hundreds of thousands of boundary nodes a thousand million million out, where the
        // points are matched beyond the reach of the position bins.
        {1, "  REGION 1\n    START(0,0.5) LINE TO (1.5,1.5) TO (0,0) TO (3,2) "
            "ARC(CENTER=1,-1e15) ANGLE=0.5 LINE TO (-1e15,2) LINE TO (-1,1.5) TO CLOSE\n"
            "  FEATURE\n    START(1.5,0.5) MESH_SPACING = -1\n"},
        // An arc of radius 2e7 over 3 degrees with a spacing of 2 in a region a million
        // across: its edges alone need more nodes than the limit allows.
        {7,
         "  REGION 1\n    START(1.5,4.5) MESH_SPACING = 2 ARC(CENTER=0,1) ANGLE=1e-9 LINE TO "
         "(2,1) TO (3,2) TO (0,1) ARC(CENTER=2e7,1.5) ANGLE=3 ARC(RADIUS=-1) TO (-1,1.5) TO "
         "CLOSE\n  EXCLUDE\n    START(-1,100) ARC(RADIUS=4.5) TO (-1,1.5) LINE TO CLOSE\n",
         100000},
        // A short arc and an arc about a centre a thousand million million away meeting out
        // there, where a crossing beside their common joint cannot be told from the joint:
        // each cut made the next a little farther on, and the domain was never built.
        {1,
         "  LIMITED FEATURE\n    START(0.5,0.5) NATURAL(u) = 1\n  EXCLUDE\n    START(1.5,3) "
         "LINE TO (2,1) LINE TO (0,0.5) TO (3,2) LINE TO (2,3) TO (3,3) TO (3,-1) NATURAL(u) = 1 "
         "ARC TO (3,2) TO (1,2) TO CLOSE\n  REGION 'r'\n    START(-1e15,1) ARC(CENTER=1.5,-1) "
         "ANGLE=3 ARC(CENTER=0.5,2) ANGLE=-1 MESH_SPACING = 2e7 ARC(RADIUS=1) TO (0.5,0.5) LINE "
         "TO (1.5,1) TO (-1e15,2) TO (3,-1) LINE TO CLOSE FILLET 1\n"},
        // A spline that overshoots its points by millions: the point of the curve nearest the
        // middle of a side along it lay at the side's end, and splitting the side never ended.
        {1, "  REGION 1 START(0,0) SPLINE TO (0.5,-1) TO (1,-3e7) LINE TO (4.5,0) TO (1e9,0.5) "
            "MESH_SPACING = -1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outline);
        write_file(home.path + "/job.pde",
                   "TITLE 'Far'\nSELECT ngrid " + std::to_string(c.ngrid) +
                       (c.nodelimit ? " nodelimit " + std::to_string(c.nodelimit) : "") +
                       "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n" +
                       c.outline + "END\n");
        EXPECT_EQ(1, start({"-S", "job.pde"}));
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(std::string::npos, log.find(" END ")) << log;
    }
}

// A region whose spline folds across its own sides, beside a feature that crosses it: the
// front of a piece wound the wrong way would grow outward without end; it stops at the
// region's box, and the run ends with its failure.
TEST_F(SilentRun, AFrontTurnedAwayFromItsRegionEndsTheGridStage) {
    write_file(home.path + "/job.pde",
               "TITLE 'Folded'\nSELECT ngrid 7\nVARIABLES\n  u\nEQUATIONS\n"
               "  div(grad(u)) + 1 = 0\nBOUNDARIES\n"
               "  LIMITED FEATURE\n    START(-1,0) SPLINE TO (2,2) TO (1,1.5) LINE TO CLOSE\n"
               "  LIMITED REGION 3\n    START(4.5,3) SPLINE TO (1.5,1e-300) TO (0,3) LINE TO "
               "(0,3) LINE TO (2,1.5) TO (1,-1) NATURAL(u) = 1 LINE TO CLOSE\nEND\n");
    EXPECT_EQ(1, start({"-S", "job.pde"}));
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_NE(std::string::npos, log.find("Mesh Generation Failed")) << log;
}

// Boundaries whose splines cross the other sides leave small loops of the front wound the
// wrong way: closed with triangles, those lay turned over on the region's cells, and the run
// halted on a tangled mesh with an empty error. The loops are left open, and the grid stage
// ends with its failure. A spline crossing a line of its own outline made the front lay cells
// over each other, and splitting them stopped the run as an internal error.
TEST_F(SilentRun, CrossingSplinesEndTheGridStageWithItsFailure) {
    const struct {
        int ngrid;
        const char *outline;
    } cases[] = {
        {5,
         "  REGION 2\n    START(1.0000001,0.5) POINT VALUE(u) = 0 LINE TO (-1,1.5) TO (1,4.5) TO "
         "(0.5,2) LINE TO CLOSE\n  REGION 2\n    START(0,2) SPLINE TO (0,1) TO (1,4.5) "
         "VALUE(u) = 0 LINE TO CLOSE\n"},
        {6,
         "  LIMITED FEATURE\n    START(2,1.5) ARC TO (2,0.5) TO (-1,0) LINE TO (-1,1.5) TO (3,2) "
         "TO CLOSE\n  REGION 2\n    START(2,3) NATURAL(u) = 1 SPLINE TO (1.5,4.5) TO (0.5,1.5) ARC "
         "TO (3,0) TO (2,3) ARC(CENTER=-3e5,3) ANGLE=1 POINT VALUE(u) = 0 LINE TO CLOSE\n"},
        {1,
         "  LIMITED REGION 3\n    START(1,1.5) SPLINE TO (0.5,1) TO (4.5,2) NATURAL(u) = 1 LINE TO "
         "(0,1) TO (0.5,-1) TO CLOSE\n  REGION 2\n    START(0.5,1.5) ARC(CENTER=-1,1.5) ANGLE=1 "
         "LINE TO "
         "CLOSE\n"},
        // A spline beside a line that runs out and back along itself: the front's quadrilateral
        // ahead of a vertex there was flat, and its triangles had no area.
        {4, "  REGION 2\n    START(-1,1.0000001) SPLINE TO (0.4999999,0) TO (3,0.5) NATURAL(u) = 1 "
            "ARC(CENTER=1,0) TO (0.5,1) LINE TO (1,1) TO (100,1) TO (-1,2) TO CLOSE\n"},
        // An arc about a centre a thousand million million away, nearly straight beside a
        // line: the front cut off a vertex in line with its neighbours with a flat triangle.
        {5, "  REGION 'r'\n    START(3,1) LINE TO (1,-1) BEVEL 0.5 TO (0,3) ARC(CENTER=-1,-1e15) "
            "TO CLOSE\n"},
        // A region between a half circle and an arc about a centre a thousand million million
        // away that comes back along its diameter has no width: the front advanced along it
        // with flat triangles.
        {6,
         "  EXCLUDE\n    START(1e-300,-1) NATURAL(u) = 1 SPLINE TO (1,1.5) TO (0,1) LINE TO CLOSE "
         "MESH_SPACING = 1.0000001\n  REGION 'r'\n    START(0.5,1) ARC(RADIUS=0.5) TO (0.5,0.5) "
         "POINT VALUE(u) = 0 ARC(CENTER=-1e15,4.5) TO CLOSE\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outline);
        write_file(home.path + "/job.pde",
                   "TITLE 'Crossing'\nSELECT ngrid " + std::to_string(c.ngrid) +
                       "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n" +
                       c.outline + "END\n");
        EXPECT_EQ(1, start({"-S", "job.pde"}));
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(std::string::npos, log.find("Mesh Generation Failed")) << log;
        EXPECT_EQ(std::string::npos, log.find("tangled")) << log;
    }
}

// A line that runs out and back over a piece shorter than its domain's merge distance folds
// onto itself: two cells ran from one node the same way, and the run stopped with an internal
// error. The grid stage ends with its failure.
TEST_F(SilentRun, AFoldedLineEndsTheGridStageWithItsFailure) {
    const char *lines[] = {"START(1) POINT VALUE(u) = 0 LINE TO (1.0000001) TO (-1e15)",
                           "START(1e-9) POINT VALUE(u) = 0 LINE TO (0) TO (1e9)"};
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        write_file(home.path + "/job.pde",
                   std::string("TITLE 'Folded'\nCOORDINATES cartesian1\nSELECT ngrid 4\n"
                               "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n"
                               "  REGION 1\n    ") +
                       line + "\nEND\n");
        EXPECT_EQ(1, start({"-S", "job.pde"}));
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(std::string::npos, log.find("Mesh Generation Failed")) << log;
        EXPECT_EQ(std::string::npos, log.find("internal")) << log;
    }
}

// An arc through two points a ten-millionth apart in their distances from the centre is an
// ellipse flattened to a sliver, whose crossings with another ellipse about a far centre lay
// off its curve; cut there, and the far ellipse's pieces crossing each other along their
// common curve, the edges were cut again and again and the domain was never built. The run
// meshes its domain.
TEST_F(SilentRun, AFlattenedEllipseBesideAFarOneIsCutOnlyWhereItCrosses) {
    write_file(home.path + "/job.pde",
               "TITLE 'Sliver'\nSELECT ngrid 4\nVARIABLES\n  u\nEQUATIONS\n"
               "  div(grad(u)) + 1 = 0\nBOUNDARIES\n"
               "  REGION 1\n    START(2,-1) LINE TO (0.5,1) TO (0,2) TO (1,0.5) VALUE(u) = 0 "
               "ARC(CENTER=0.5,0.5) TO (0.5,0.4999999) LINE TO (1,-1) FILLET -1 ARC(CENTER=1.5,2) "
               "TO (3,2) LINE TO CLOSE\n"
               "  REGION 'r'\n    START(1.5,0.5) LINE TO (-1,3) TO (0.5,2) ARC(CENTER=1.5,1.5) "
               "ANGLE=1.5 LINE TO (0,2) TO (-1,1) TO (4.5,-1) LINE TO CLOSE FILLET 3\n"
               "  EXCLUDE\n    START(1,2) ARC TO (-1,0) TO (0.5,0) ARC(CENTER=-1,2e7) TO CLOSE\n"
               "END\n");
    start({"-S", "job.pde"});
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_NE(std::string::npos, log.find("GRID 1 Nodes=")) << log;
    EXPECT_NE(std::string::npos, log.find(" END ")) << log;
}

// A rounded or cut-off corner where a SPLINE path starts: the spline was only shortened, its
// points still measured from the corner that was cut away, so that its start no longer met
// the fillet's end and the grid stage failed with a broken boundary. The spline's start is
// cut back with it and the corner's area comes out exactly (the splines are straight): a
// fillet of radius 0.2 leaves (1 - pi/4) 0.04 of the unit square out, a bevel cutting 0.2
// from each side 0.02.
TEST_F(SilentRun, ACornerRoundedWhereASplineStartsMeshesItsArea) {
    const double fillet = 1 - (1 - 3.14159265358979 / 4) * 0.04;
    const struct {
        const char *outline;
        double area;
    } cases[] = {
        {"START(0, 0) LINE TO (1, 0) FILLET 0.2 SPLINE TO (1, 0.5) TO (1, 1) LINE TO (0, 1) "
         "TO CLOSE",
         fillet},
        {"START(0, 0) LINE TO (1, 0) BEVEL 0.28284271247461906 SPLINE TO (1, 0.5) TO (1, 1) "
         "LINE TO (0, 1) TO CLOSE",
         0.98},
        // The path's closing line arrives at the spline's first point.
        {"START(1, 0) SPLINE TO (1, 0.5) TO (1, 1) LINE TO (0, 1) TO (0, 0) TO CLOSE FILLET 0.2",
         fillet},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outline);
        write_file(home.path + "/job.pde",
                   std::string("TITLE 'Corner'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                               "BOUNDARIES\n  REGION 1\n    ") +
                       c.outline + "\nPLOTS\n  SUMMARY PRINT REPORT(integral(1)) AS 'area'\nEND\n");
        ASSERT_EQ(0, start({"-S", "job.pde"})) << read_file(home.path + "/job.log");
        const std::string printed = read_file(home.path + "/job.p01");
        const size_t at = printed.find(" area=");
        ASSERT_NE(std::string::npos, at) << printed;
        EXPECT_NEAR(std::stod(printed.substr(at + 6)), c.area, 1e-6) << printed;
    }
}

namespace {

// Integral constraints hold: a Laplace problem insulated all round takes the level its
// constraint asks (u = 2 everywhere), and a balanced source the solution whose integral is 0
// (u = x^2/2 - x^3/3 - 1/12). The constraints went unused: their rows were never counted and
// the integrals in them were not differentiated, so the runs ended with the level the solver
// happened to reach.
TEST_F(SilentRun, IntegralConstraintsHold) {
    const struct {
        const char *equation;
        const char *constraint;
        double left; // u at (0, 0.5)
    } cases[] = {
        {"div(grad(u)) = 0", "integral(u) = 2", 2.0},
        {"div(grad(u)) + 2*x - 1 = 0", "integral(u) = 0", -1.0 / 12},
        {"div(grad(u)) + 2*x - 1 = 0", "integral(u) + integral(x) = 1", 0.5 - 1.0 / 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.constraint);
        write_file(home.path + "/job.pde",
                   std::string("TITLE 'constrained'\nVARIABLES\n  u\nEQUATIONS\n  ") + c.equation +
                       "\nCONSTRAINTS\n  " + c.constraint +
                       "\nBOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0\n"
                       "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                       "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0, 0.5)) AS 'left'\n"
                       "END\n");
        ASSERT_EQ(0, start({"-S", "job.pde"})) << read_file(home.path + "/job.log");
        const std::string page = read_file(home.path + "/job.p01");
        const size_t at = page.find(" left= ");
        ASSERT_NE(std::string::npos, at) << page;
        EXPECT_NEAR(std::stod(page.substr(at + 7)), c.left, 1e-4) << page;
    }
}

// A steady run's array elevation, history of stages and summary page: drawn and printed, and
// the run ends well.
TEST_F(SilentRun, ArrayAndSummaryPagesOfASteadyRun) {
    const std::string text =
        "TITLE 'pages'\nVARIABLES u\nDEFINITIONS arr = ARRAY(1, 4, 9)\n"
        "EQUATIONS u: div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "PLOTS\n  ELEVATION(arr) PRINT\n  SUMMARY REPORT(integral(u)) AS 'total'\nEND\n";
    write_file(home.path + "/job.pde", text);
    EXPECT_EQ(0, start({"-S", "job.pde"}));
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_EQ(std::string::npos, log.find("*****")) << log;
    const std::string printed = read_file(home.path + "/job.p01");
    EXPECT_NE(std::string::npos, printed.find(" index  3\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("DATA {")) << printed;
    EXPECT_NE(std::string::npos, printed.find("9")) << printed;
}

} // namespace

namespace {

// A 3D script meshes its two layers and solves through the whole run: the quadratic solution
// is exact on the quadratic tetrahedra the run asks for by default, the timing line of the 3D
// mesh generation is in the debug file and no check of the mesh complains.
TEST_F(SilentRun, ALayeredCubeMeshesAndSolves) {
    const std::string text =
        "TITLE 'Cube'\nCOORDINATES cartesian3\nVARIABLES u\nDEFINITIONS exact = x^2 + y^2 + z^2\n"
        "EQUATIONS div(grad(u)) - 6 = 0\nEXTRUSION z = 0, 0.5, 1\nBOUNDARIES\n"
        "  SURFACE 1 VALUE(u) = exact\n  SURFACE 3 VALUE(u) = exact\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT REPORT(integral(abs(u - exact))) AS 'err'\nEND\n";
    write_file(home.path + "/job.pde", text);
    EXPECT_EQ(0, start({"-S", "job.pde"}));
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_EQ(std::string::npos, log.find("*****")) << log;
    EXPECT_NE(std::string::npos, log.find("| GRID 1 Nodes=")) << log;
    const std::string dbg = read_file(home.path + "/job.dbg");
    EXPECT_NE(std::string::npos, dbg.find("\n3D MESH GENERATION TIME ")) << dbg;
    EXPECT_EQ(std::string::npos, dbg.find("EEK!")) << dbg;
    const std::string printed = read_file(home.path + "/job.p01");
    const size_t at = printed.find(" err=");
    ASSERT_NE(std::string::npos, at) << printed;
    EXPECT_LT(std::stod(printed.substr(at + 5)), 1e-9) << printed;
}

} // namespace

namespace {

// A long time run that writes a picture, a VTK file and a netCDF record every other step.
const char *const long_time_run =
    "TITLE 'Long heat run'\nVARIABLES\n  temp(threshold = 0.1)\nEQUATIONS\n"
    "  dt(temp) = div(grad(temp)) + 1\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
    "    VALUE(temp) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "TIME 0 TO 1000 LIMIT 0.001\nPLOTS\n  FOR t = 0 BY 0.002 TO 1000\n"
    "  CONTOUR(temp) PAINTED PNG(200)\n  VTK(temp)\n  CDF(temp)\nEND\n";

// The files of the folder whose names end in the extension.
std::vector<std::string> files_ending(const std::string &folder, const std::string &extension) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

// A picture is whole when it ends in its end chunk.
bool whole_png(const std::string &text) {
    static const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A VTK file is whole when its last section, the cells' materials, holds a value per cell.
bool whole_vtk(const std::string &text) {
    const size_t at = text.rfind("CELL_DATA ");
    const size_t table = text.rfind("LOOKUP_TABLE default\n");
    if (at == std::string::npos || table == std::string::npos || table < at) return false;
    const long cells = std::strtol(text.c_str() + at + 10, nullptr, 10);
    std::istringstream values(text.substr(table + 21));
    long count = 0;
    for (std::string value; values >> value;)
        ++count;
    return cells > 0 && count == cells && text.back() == '\n';
}

} // namespace

// A run ended from outside (a batch system's kill, ^C in a silent run) stops between its
// steps as the Stop command stops it: the log says so and ends whole, every picture, VTK file
// and netCDF record written is whole, and the program exits with 1.
TEST_F(SilentRun, ASignalStopsTheRunBetweenStepsWithItsOutputsWhole) {
    for (int signal : {SIGTERM, SIGINT}) {
        run_test::temp_folder folder;
        write_file(folder.path + "/job.pde", long_time_run);
        const std::string log_path = folder.path + "/job.log";
        // Signalled once the run is stepping and has written some of its plots.
        const run_test::ending end = run_test::run_and_signal(
            folder.path, {"-S", "job.pde"}, run_test::hang_limit,
            [&] { return read_file(log_path).find("| Step 7 ") != std::string::npos; }, {signal});
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        EXPECT_EQ(end.code, 1) << name;
        EXPECT_EQ(end.signal, 0) << name;
        const std::string log = read_file(log_path);
        EXPECT_NE(log.find("| ***** Run interrupted by " + name + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("--DONE--"), std::string::npos) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("\\| END [^\n]*\n$"))) << log;

        const std::vector<std::string> pictures = files_ending(folder.path, ".png");
        const std::vector<std::string> meshes = files_ending(folder.path, ".vtk");
        EXPECT_GE(pictures.size(), 3u) << name;
        EXPECT_EQ(pictures.size(), meshes.size()) << name;
        for (const std::string &path : pictures)
            EXPECT_TRUE(whole_png(read_file(path))) << path;
        for (const std::string &path : meshes)
            EXPECT_TRUE(whole_vtk(read_file(path))) << path;
        // Every plot time written is a whole record of the netCDF file.
        const std::string cdf = folder.path + "/job_02.cdf";
        if (!readertest::have_ncdump()) continue;
        const readertest::command_output dump = readertest::run("ncdump -v T " + cdf);
        EXPECT_EQ(dump.status, 0) << dump.text;
        const std::string records = "T = UNLIMITED ; // (" + std::to_string(pictures.size());
        EXPECT_NE(dump.text.find(records), std::string::npos) << dump.text;
        EXPECT_EQ(readertest::run("ncdump -v temp " + cdf + " >/dev/null").status, 0);
    }
}

// The desktop program running a script (-R) and ended from outside ends the run as a silent
// run ends: no question waits for an answer nobody gives, the log says why the run stopped and
// ends whole, the outputs written are whole, and the program exits with 1 within a second.
// Drawn offscreen and, where an X server can be started, on a screen where boxes do wait.
TEST_F(SilentRun, ASignalEndsADesktopRunAndTheProgramWithoutAQuestion) {
    run_test::virtual_display screen;
    std::vector<std::string> displays = {""};
    if (!screen.display.empty()) displays.push_back(screen.display);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const double allowed = 10;
#else
    const double allowed = 1;
#endif
    for (const std::string &display : displays) {
        run_test::temp_folder folder;
        write_file(folder.path + "/job.pde", long_time_run);
        const std::string log_path = folder.path + "/job.log";
        const run_test::ending end = run_test::run_and_signal(
            folder.path, {"-R", "job.pde"}, run_test::hang_limit,
            [&] { return read_file(log_path).find("| Step 7 ") != std::string::npos; }, {SIGTERM},
            display);
        const std::string where = display.empty() ? "offscreen" : "on " + display;
        EXPECT_EQ(end.code, 1) << where;
        EXPECT_EQ(end.signal, 0) << where;
        EXPECT_LT(end.after_signal.count(), allowed) << where;
        const std::string log = read_file(log_path);
        EXPECT_NE(log.find("| ***** Run interrupted by SIGTERM\n"), std::string::npos) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("\\| END [^\n]*\n$"))) << log;
        const std::vector<std::string> pictures = files_ending(folder.path, ".png");
        const std::vector<std::string> meshes = files_ending(folder.path, ".vtk");
        EXPECT_GE(pictures.size(), 3u) << where;
        EXPECT_EQ(pictures.size(), meshes.size()) << where;
        for (const std::string &path : pictures)
            EXPECT_TRUE(whole_png(read_file(path))) << path;
        for (const std::string &path : meshes)
            EXPECT_TRUE(whole_vtk(read_file(path))) << path;
    }
}

// A signal while a large mesh is being made, in the plane and in layers, stops the run within
// a second as between the solver's steps: the mesh generators look for a stop often enough.
TEST_F(SilentRun, ASignalStopsAMeshBeingMadeWithinASecond) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const double allowed = 10;
#else
    const double allowed = 1;
#endif
    const std::string equations = "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\n";
    const std::string square =
        "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO "
        "CLOSE\nEND\n";
    const struct {
        const char *name;
        std::string script;
    } cases[] = {
        {"plane", "TITLE 'Plane'\nSELECT\n  NGRID = 500\n" + equations + square},
        {"layers", "TITLE 'Block'\nCOORDINATES\n  cartesian3\nSELECT\n  NGRID = 40\n" + equations +
                       "EXTRUSION\n  z = 0, 1\n" + square},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_test::temp_folder folder;
        write_file(folder.path + "/job.pde", c.script);
        const std::string log_path = folder.path + "/job.log";
        // A second into the mesh generation, which takes many.
        std::chrono::steady_clock::time_point meshing{};
        const run_test::ending end = run_test::run_and_signal(
            folder.path, {"-S", "job.pde"}, run_test::hang_limit,
            [&] {
                if (meshing == std::chrono::steady_clock::time_point{}) {
                    if (read_file(log_path).find("Using ") != std::string::npos)
                        meshing = std::chrono::steady_clock::now();
                    return false;
                }
                return std::chrono::steady_clock::now() - meshing > std::chrono::seconds(1);
            },
            {SIGTERM});
        EXPECT_EQ(end.code, 1);
        EXPECT_LT(end.after_signal.count(), allowed);
        const std::string log = read_file(log_path);
        EXPECT_NE(log.find("| ***** Run interrupted by SIGTERM\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("GRID 1"), std::string::npos) << log;
    }
}

// A second signal does not wait for the orderly end: the program ends at once by it. (Two
// of a kind sent at once would be delivered as one.)
TEST_F(SilentRun, ASecondSignalEndsTheProgramAtOnce) {
    write_file(home.path + "/job.pde", long_time_run);
    const std::string log_path = home.path + "/job.log";
    const run_test::ending end = run_test::run_and_signal(
        home.path, {"-S", "job.pde"}, run_test::hang_limit,
        [&] { return read_file(log_path).find("| Step 3 ") != std::string::npos; },
        {SIGTERM, SIGINT});
    EXPECT_TRUE(end.signal == SIGTERM || end.signal == SIGINT) << end.signal;
    EXPECT_EQ(end.code, -1);
    EXPECT_EQ(read_file(log_path).find("| END "), std::string::npos);
}

// Fifty thousand definitions each resting on the one before end the run at once with a script
// error at the first one past the chain's limit, not after minutes with an internal error.
TEST_F(SilentRun, AnEndlessDefinitionChainEndsTheRunAtItsLimit) {
    std::string script = "TITLE 'chain'\nVARIABLES\n  u\nDEFINITIONS\n  a1 = 1\n";
    for (int i = 2; i <= 50000; ++i)
        script += "  a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + 1\n";
    script += "EQUATIONS\n  div(grad(u)) + a50000 = 0\nBOUNDARIES\n  REGION 1\n"
              "    START(0, 0)\n    VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
              "END\n";
    write_file(home.path + "/job.pde", script);
    EXPECT_EQ(1, start({"-S", "job.pde"}));
    EXPECT_LT(took.count(), 60);
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_NE(log.find("***** Line 5006 Col 16:\nDefinitions Chained Too Deeply: a definition "
                       "may rest on a chain of at most 5000 others\n"),
              std::string::npos)
        << log;
}

// A solver that fails halts the run: a silent run prints the failure once, and neither the
// terminal nor the run log gets the program's traceback, which tells the script's author
// nothing.
TEST_F(SilentRun, AHaltedRunPrintsItsFailureOnceWithoutATraceback) {
    write_file(home.path + "/job.pde",
               "TITLE 'singular'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\n"
               "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    NATURAL(u) = 0\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n");
    EXPECT_EQ(1, run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit, nullptr,
                                       "stdout.txt"));
    const std::string printed = read_file(home.path + "/stdout.txt");
    const std::string log = read_file(home.path + "/job.log");
    auto count = [](const std::string &text, const std::string &part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(printed, "Solver Failed."), 1u) << printed;
    EXPECT_EQ(count(printed, "***** Error: \nSolver Failed.\n"), 1u) << printed;
    EXPECT_EQ(count(log, "Solver Failed."), 1u) << log;
    EXPECT_EQ(log.find("Called from"), std::string::npos) << log;
    EXPECT_EQ(printed.find("Called from"), std::string::npos) << printed;
}

// An expression that cannot be evaluated in a plot, an export or an equation ends the run
// with its message at its place, once: the place that raised it and the plot or the assembly
// that passes it on both reported it, so the log said everything twice.
TEST_F(SilentRun, AnEvaluationFailureIsReportedOnceAtItsPlace) {
    const std::string head = "TITLE 'x'\nVARIABLES\n  u\nEQUATIONS\n";
    const std::string boundaries = "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
                                   "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    const std::string equation = "  div(grad(u)) + 1 = 0\n";
    const struct {
        const char *name;
        std::string script, report;
    } cases[] = {
        {"a report of a field at no point",
         head + equation + boundaries + "PLOTS\n  SUMMARY\n    REPORT(u)\nEND\n",
         "***** Line 13 Col 13:\nA Scalar Evaluation has encountered\n"
         "a Field value with no Location Specified\n"},
        {"an exported report",
         head + equation + boundaries + "PLOTS\n  SUMMARY EXPORT\n    REPORT(u)\nEND\n",
         "***** Line 13 Col 13:\nA Scalar Evaluation has encountered\n"
         "a Field value with no Location Specified\n"},
        {"a contour of a normal inside the region",
         head + equation + boundaries + "PLOTS\n  CONTOUR(normal(grad(u)))\nEND\n",
         "***** Line 12 Col 17:\nNORMAL must be Evaluated on a Boundary.\n"},
        {"an equation's source", head + "  div(grad(u)) = ln(x - 2)\n" + boundaries + "END\n",
         "***** Line 5 Col 20:\nLog of negative number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home.path + "/job.pde", c.script);
        EXPECT_EQ(1, run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit));
        const std::string log = read_file(home.path + "/job.log");
        size_t count = 0;
        for (size_t at = log.find(c.report); at != std::string::npos;
             at = log.find(c.report, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << log;
        EXPECT_EQ(log.find("Called from"), std::string::npos) << log;
    }
}

// A misspelled section word is read as a name, and the script is refused where the grammar
// finds no place for what follows it, in the grammar's own words: the symbol as the grammar
// names it and the symbols it would have taken there. A name spelled like a section word but
// used as a name is read as ever.
TEST_F(SilentRun, AMisspelledSectionWordIsRefusedInTheGrammarsWords) {
    const std::string head = "TITLE 'x'\nVARIABLES\n  u\n";
    const std::string equations = "EQUATIONS\n  div(grad(u)) + 1 = 0\n";
    const std::string boundaries = "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
                                   "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    struct misspelling {
        std::string script, error;
    } cases[] = {
        {head + equations + "BOUNDRIES" + boundaries.substr(10) + "END\n",
         "***** Line 7 Col 9:\nTervane grammar does not allow 'REGION' in this location.\n"
         "Allowable symbols include:\n<:>\n<sharp>\n<[>\n\n"},
        {head + "EQUATIOSN" + equations.substr(9) + boundaries + "END\n",
         "***** Line 5 Col 6:\nThe built-in function DIV cannot be used here.\n"},
        {head + equations + boundaries + "PLOT\n  CONTOUR(u)\nEND\n",
         "***** Line 11 Col 5:\nTervane grammar does not allow '<identifier>' in this location.\n"
         "Allowable symbols include:\nCLOSE\nFINISH\nBEVEL\nFILLET\nTO\n\n"},
    };
    for (const misspelling &c : cases) {
        write_file(home.path + "/job.pde", c.script);
        EXPECT_EQ(1, start({"-S", "job.pde"})) << c.script;
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(log.find(c.error), std::string::npos) << c.error << log;
    }
    write_file(home.path + "/job.pde",
               head + "DEFINITIONS\n  plot = 1\n  times = 2\n" + equations + boundaries + "END\n");
    EXPECT_EQ(0, start({"-S", "job.pde"})) << read_file(home.path + "/job.log");
}

// Refusals stand at their place in the script, never at line 0: an empty script ends where it
// would begin; an included folder is no include file (it was "Is a directory", unplaced, with
// a traceback); an EXCLUDE that covers its region whole is named at its keyword (it was a bare
// "Mesh Generation Failed" at Line 0 Col 0).
TEST_F(SilentRun, RefusalsStandAtTheirPlaceInTheScript) {
    std::filesystem::create_directory(home.path + "/parts");
    const std::string square = "TITLE 'x'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\n"
                               "BOUNDARIES\n  REGION 1\n    START (0, 0) VALUE(u) = 0\n"
                               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    const struct {
        std::string script, error;
    } cases[] = {
        {"", "***** Line 1 Col 1:\nTervane grammar does not allow '<eof>' in this location.\n"
             "Allowable symbols include:\nBATCH\n"},
        {"TITLE 'x'\n#include 'parts'\nEND\n",
         "***** Line 2 Col 17:\nMissing Include File\nparts\n"},
        {square +
             "  EXCLUDE\n    START (-1, -1) LINE TO (2, -1) TO (2, 2) TO (-1, 2) TO CLOSE\nEND\n",
         "***** Line 10 Col 10:\nMesh Generation Failed\nThis EXCLUDE covers all of Region 1: "
         "nothing of it is left to mesh\n"},
    };
    for (const auto &c : cases) {
        write_file(home.path + "/job.pde", c.script);
        EXPECT_EQ(1, start({"-S", "job.pde"})) << c.script;
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(log.find(c.error), std::string::npos) << c.error << log;
        EXPECT_EQ(log.find("Line 0"), std::string::npos) << log;
        EXPECT_EQ(log.find("Called from"), std::string::npos) << log;
    }
}
