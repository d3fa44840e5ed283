// Silent runs of layered 3D scripts as a user runs them ("tervane -S" in a fresh home): the
// integrals that select regions, layers and surfaces of the meshed block, and the plots and
// exports of a 3D run, each checked against the exact solution the quadratic tetrahedra hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/storedplot.h"
#include "program_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

// The unit cube of two layers (the interface 'middle' at z = 0.5) over the square 'block',
// whose right half x > 0.5 is the region 'right'; the feature 'cut' at x = 0.25 and the
// outline 'rim' name the sidewalls. ∇²u = 12 with u = exact on the outside is solved exactly.
std::string block_script(const std::string &plots) {
    return "TITLE 'Block'\nCOORDINATES cartesian3\nSELECT\n  NGRID = 3\nVARIABLES\n  u\n"
           "DEFINITIONS\n  exact = x^2 + 2*y^2 + 3*z^2\nEQUATIONS\n  div(grad(u)) = 12\n"
           "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n"
           "    LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
           "  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
           "  REGION 'block'\n    START 'rim' (0, 0)\n    VALUE(u) = exact\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n  REGION 'right'\n"
           "    START (0.5, 0) LINE TO (1, 0) TO (1, 1) TO (0.5, 1) TO CLOSE\n  FEATURE\n"
           "    START 'cut' (0.25, 0) LINE TO (0.25, 1)\nPLOTS\n" +
           plots + "END\n";
}

double exact(double x, double y, double z) {
    return x * x + 2 * y * y + 3 * z * z;
}

struct beside_case;

class LayeredRun : public ::testing::Test {
protected:
    run_test::temp_folder home;

    // Runs the script as job.pde; the exit code.
    int run(const std::string &script, const std::string &name = "job") {
        write_file(home.path + "/" + name + ".pde", script);
        return run_test::run_program(home.path, {"-S", name + ".pde"}, run_test::hang_limit);
    }
    std::string file(const std::string &name) const { return read_file(home.path + "/" + name); }
    // The number of the line "label= number" of a printed summary; NaN without one.
    static double labelled(const std::string &text, const std::string &label) {
        const size_t at = text.find("\n " + label + "= ");
        if (at == std::string::npos) return std::nan("");
        return std::strtod(text.c_str() + at + label.size() + 4, nullptr);
    }
    // The tetrahedra of the run's mesh, from its grid line.
    int cells_of_log(const std::string &log) const {
        std::smatch m;
        if (!std::regex_search(log, m, std::regex("GRID 1 Nodes=\\d+ Cells=(\\d+)"))) return -1;
        return std::stoi(m[1]);
    }
    // Runs a plan of layers merged in neighbouring regions: its volume and error.
    void expect_beside(const beside_case &c);

    // An integral reported by a run and its exact value.
    struct reported {
        const char *integral;
        double value;
    };
    // Runs the script (up to its summary's reports) with a report of each integral, and
    // checks each printed value against its own.
    template <size_t n> void expect_reports(const std::string &head, const reported (&cases)[n]) {
        std::string script = head;
        for (size_t i = 0; i < n; ++i)
            script += "    REPORT(" + std::string(cases[i].integral) + ") AS 'r" +
                      std::to_string(i + 1) + "'\n";
        ASSERT_EQ(run(script + "END\n"), 0) << file("job.log");
        const std::string printed = file("job.p01");
        for (size_t i = 0; i < n; ++i)
            EXPECT_NEAR(labelled(printed, "r" + std::to_string(i + 1)), cases[i].value, 1e-6)
                << cases[i].integral << "\n"
                << printed;
    }
};

// Volume integrals by region, layer and both (names or numbers), surface integrals over
// surfaces, interfaces from either side, named sidewalls and features and the outside of a
// region, each against its exact value over the block.
TEST_F(LayeredRun, IntegralsSelectRegionsLayersAndSurfaces) {
    struct integral_case {
        const char *label;
        const char *integral;
        double value;
    };
    const integral_case cases[] = {
        {"all", "VOL_INTEGRAL(u)", 2},
        {"lower", "VOL_INTEGRAL(u, 'lower')", 0.5 / 3 + 1.0 / 3 + 0.125},
        {"upper", "VOL_INTEGRAL(u, 'upper')", 0.5 / 3 + 1.0 / 3 + 0.875},
        {"left block", "VOL_INTEGRAL(u, 'block')", 1.0 / 24 + 1.0 / 3 + 0.5},
        {"right", "VOL_INTEGRAL(u, 'right')", 7.0 / 24 + 1.0 / 3 + 0.5},
        {"right upper", "VOL_INTEGRAL(u, 'right', 'upper')", 7.0 / 48 + 1.0 / 6 + 0.4375},
        {"numbers", "VOL_INTEGRAL(u, 2, 1)", 7.0 / 48 + 1.0 / 6 + 0.0625},
        {"top", "SURF_INTEGRAL(u, 'top')", 1.0 / 3 + 2.0 / 3 + 3},
        {"top right", "SURF_INTEGRAL(u, 'top', 'right')", 7.0 / 24 + 1.0 / 3 + 1.5},
        {"middle", "SURF_INTEGRAL(u, 'middle')", 1.0 / 3 + 2.0 / 3 + 0.75},
        {"middle right", "SURF_INTEGRAL(u, 'middle', 'right', 'lower')",
         7.0 / 24 + 1.0 / 3 + 0.375},
        {"rim", "SURF_INTEGRAL(u, 'rim')", 5.0 / 3 + 8.0 / 3 + 4.0 / 3 + 10.0 / 3},
        {"rim upper", "SURF_INTEGRAL(u, 'rim', 'upper')", 1 + 1.5 + 4 * 0.875},
        {"cut", "SURF_INTEGRAL(u, 'cut')", 0.0625 + 2.0 / 3 + 1},
        {"right outside", "SURF_INTEGRAL(1, 'right')", 4},
        // The flux of grad(u) = (2x, 4y, 6z): out of the cube, through the top, and through
        // the interface out of the lower layer or (by default) out of the upper one.
        {"flux", "SURF_INTEGRAL(normal(grad(u)))", 12},
        {"flux top", "SURF_INTEGRAL(normal(grad(u)), 'top')", 6},
        {"flux lower", "SURF_INTEGRAL(normal(grad(u)), 'middle', 'lower')", 3},
        {"flux upper", "SURF_INTEGRAL(normal(grad(u)), 'middle')", -3},
    };
    std::string plots = "  SUMMARY PRINT\n";
    for (const integral_case &c : cases)
        plots += "    REPORT(" + std::string(c.integral) + ") AS '" + c.label + "'\n";
    ASSERT_EQ(run(block_script(plots)), 0) << file("job.log");
    const std::string printed = file("job.p01");
    for (const integral_case &c : cases)
        EXPECT_NEAR(labelled(printed, c.label), c.value, 1e-6) << c.integral << "\n" << printed;
}

// A selector that names nothing ends the run with its script error.
TEST_F(LayeredRun, UnknownSelectorsEndTheRun) {
    struct selector_case {
        const char *integral;
        const char *message;
    };
    const selector_case cases[] = {
        {"VOL_INTEGRAL(u, 'nowhere')", "Can't Find Layer nowhere"},
        {"SURF_INTEGRAL(u, 'nowhere')", "The Selector nowhere is Undefined"},
        {"SURF_INTEGRAL(u, 'middle', 'right', 'lowr')", "The Selector lowr is Undefined"},
        {"SURF_INTEGRAL(u, 'rim', 'lowr')", "The Selector lowr is Undefined"},
        {"SURF_INTEGRAL(u, 'rim', 4)", "Can't Find Layer 4"},
    };
    for (const selector_case &c : cases) {
        SCOPED_TRACE(c.integral);
        EXPECT_EQ(run(block_script("  SUMMARY\n    REPORT(" + std::string(c.integral) + ")\n")), 1);
        EXPECT_NE(file("job.log").find(c.message), std::string::npos) << file("job.log");
    }
}

// The wall x = 0.5 between the squares 'left' (drawn as REGION 2) and 'right' (REGION 1) in
// two layers, u = x: the flux of grad(u) out of a region through the wall is 1 out of 'left'
// and -1 out of 'right', half of it in each layer. After a wall, as after a surface, the
// second selector may name a region and be followed by a layer; a layer's name is followed by
// the region's, and a number there is a layer's. A region's name there stopped the run with "The
// Selector left is Undefined".
TEST_F(LayeredRun, AWallsSecondSelectorMayNameARegion) {
    const reported cases[] = {
        {"sintegral(normal(grad(u)), 'border', 'left')", 1},
        {"sintegral(normal(grad(u)), 'border', 'right')", -1},
        {"sintegral(normal(grad(u)), 'border', 'right', 'upper')", -0.5},
        {"sintegral(normal(grad(u)), 'border', 'lower', 'left')", 0.5},
        {"sintegral(1, 'border', 2)", 0.5},
        {"sintegral(1, 'border', 'left', 'lower')", 0.5},
    };
    std::string script =
        "TITLE 'Wall'\nCOORDINATES cartesian3\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
        "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n"
        "    LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n  REGION 2 'left'\n"
        "    START(0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "  REGION 1 'right'\n    START(0.5, 0) LINE TO (1, 0) TO (1, 1) TO (0.5, 1) TO CLOSE\n"
        "  FEATURE\n    START 'border' (0.5, 0) LINE TO (0.5, 1)\nPLOTS\n  SUMMARY PRINT\n";
    expect_reports(script, cases);
}

// A wall with a region named counts only where it stands beside that region: the squares
// 'left' and 'right' side by side in two layers, the feature 'cut' across their border at
// y = 0.25 and 'inner' inside 'left', and the outline 'lp' of 'left', whose side x = 1 is the
// border. The whole wall was counted for any region (1, 1, 0.5 and 4 in place of the first
// four values). A wall nowhere beside the region selects nothing: the run stops at the
// integral, or with BLINDINTEGRALS its value is 0.
TEST_F(LayeredRun, AWallWithARegionCountsOnlyItsPartsBesideTheRegion) {
    const reported cases[] = {
        {"sintegral(1, 'cut', 'left')", 0.5},
        {"sintegral(x, 'cut', 'left')", 0.375},
        {"sintegral(1, 'cut', 'right', 'upper')", 0.25},
        {"sintegral(1, 'lp', 'right')", 1},
        {"sintegral(1, 'lp', 'left')", 4},
        {"sintegral(1, 'cut')", 1},
    };
    const std::string head =
        "TITLE 'Walls'\nCOORDINATES cartesian3\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
        "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n"
        "    LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
        "  SURFACE 'bottom' VALUE(u) = z\n  SURFACE 'top' VALUE(u) = z\n"
        "  REGION 'left'\n    START 'lp' (0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "  REGION 'right'\n    START(1, 0) LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE\n"
        "  FEATURE\n    START 'cut' (0.5, 0.25) LINE TO (1.5, 0.25)\n"
        "  FEATURE\n    START 'inner' (0.25, 0.5) LINE TO (0.75, 0.5)\nPLOTS\n  SUMMARY PRINT\n";
    expect_reports(head, cases);
    const std::string beside = head + "    REPORT(sintegral(1, 'inner', 'right')) AS 'none'\nEND\n";
    EXPECT_EQ(run(beside), 1);
    const long line = std::count(beside.begin(), beside.end(), '\n') - 1;
    EXPECT_NE(file("job.log").find("***** Line " + std::to_string(line) +
                                   " Col 23:\nNo Evaluation Faces Found for Surface Integral\n"),
              std::string::npos)
        << file("job.log");
    const std::string blind = "SELECT\n  BLINDINTEGRALS = ON\n";
    ASSERT_EQ(run(std::string(beside).insert(beside.find("VARIABLES"), blind)), 0)
        << file("job.log");
    EXPECT_EQ(labelled(file("job.p01"), "none"), 0) << file("job.p01");
}

// A cylinder's curved wall: the cells along it take the quadratic geometry of their midside
// nodes, which lie on the wall, so that the mesh fills the cylinder and holds the quadratic
// solution to within the wall's quadratic approximation (straight cells under midside nodes
// moved onto the wall left 1.5 % of the volume out and the solution off by 2 %).
TEST_F(LayeredRun, CellsAlongACurvedWallAreCurved) {
    const std::string script =
        "TITLE 'Cylinder'\nCOORDINATES cartesian3\nSELECT\n  NGRID = 6\n  REGRID = OFF\n"
        "  PRINT(GRID)\nVARIABLES\n  u\nDEFINITIONS\n  exact = x^2 + y^2 + z^2\n"
        "EQUATIONS\n  div(grad(u)) = 6\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
        "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n"
        "  SURFACE 'top' VALUE(u) = exact\n  REGION 1\n    START(1, 0)\n"
        "    VALUE(u) = exact\n    ARC(CENTER=0, 0) ANGLE=360\nPLOTS\n  SUMMARY PRINT\n"
        "    REPORT(integral(1)) AS 'volume'\n"
        "    REPORT(integral(abs(u - exact))) AS 'error'\nEND\n";
    ASSERT_EQ(run(script), 0) << file("job.log");
    const std::string dbg = file("job.dbg");
    const size_t report = dbg.find(" MESHER3  GRID REPORT   tet10 (tet10)");
    ASSERT_NE(report, std::string::npos) << dbg.substr(0, 3000);
    EXPECT_NE(dbg.find("| g2 |", report), std::string::npos);
    const std::string printed = file("job.p01");
    EXPECT_NEAR(labelled(printed, "volume"), 3.14159265, 1e-3) << printed;
    EXPECT_LT(labelled(printed, "error"), 1e-3) << printed;
}

// A wall standing on a SPLINE is curved like one on an arc: the block's volume is its plan's
// area (of the same outline meshed in the plane) times its height. The wall's function had its
// sign against its gradient, so the pushes onto the wall moved nothing, the cells along it were
// meshed as chords and the volume came out 0.09 % short.
TEST_F(LayeredRun, ASplineWallIsCurved) {
    const std::string outline =
        "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x\n"
        "    LINE TO (1, 0) SPLINE TO (1.2, 0.5) TO (1, 1) LINE TO (0, 1) TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'measure'\n"
        "    REPORT(integral(abs(u - x))) AS 'error'\nEND\n";
    const std::string head = "TITLE 'Spline'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n";
    ASSERT_EQ(run(head + outline, "plan"), 0) << file("plan.log");
    const double area = labelled(file("plan.p01"), "measure");
    ASSERT_NEAR(area, 1.125, 1e-3) << file("plan.p01");
    ASSERT_EQ(run("COORDINATES cartesian3\n" + head +
                      "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 2\n" + outline,
                  "block"),
              0)
        << file("block.log");
    const std::string printed = file("block.p01");
    EXPECT_NEAR(labelled(printed, "measure"), 2 * area, 2e-5 * area) << printed;
    EXPECT_LT(labelled(printed, "error"), 1e-8) << printed;
}

// A disc close to the outer wall, extruded one layer: the quadratic cells in the gap are
// thinner than the wall curves across them, and their nodes pushed onto the disc's wall
// turned them over ("Cell 310 of Region 1 is tangled or degenerate", at no place in the
// script), where the plan and linear cells meshed. The nodes now stay short of the wall where
// it would turn a cell over: the block's disc holds its plan's area times its height to what
// curved cells give, the whole block its volume, and u = x + 2y (which the walls hold and
// the surfaces leave alone) comes out exact.
TEST_F(LayeredRun, ADiscCloseToTheWallMeshesWithCurvedCellsUpright) {
    const struct {
        const char *name;
        std::string plate, disc;
        double whole;
    } cases[] = {
        {"square, gap 0.01",
         "START(0, 0) VALUE(u) = x + 2*y LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE",
         "START(0.01, 0.5) ARC(CENTER=0.11, 0.5) ANGLE=360", 1},
        {"circle, gap 0.01", "START(1, 0) VALUE(u) = x + 2*y ARC(CENTER=0, 0) ANGLE=360",
         "START(0.39, 0) ARC(CENTER=0.69, 0) ANGLE=360", M_PI},
        {"circle, gap 0.03", "START(1, 0) VALUE(u) = x + 2*y ARC(CENTER=0, 0) ANGLE=360",
         "START(0.37, 0) ARC(CENTER=0.67, 0) ANGLE=360", M_PI},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body =
            "SELECT\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n";
        const std::string outline = "BOUNDARIES\n  REGION 'plate'\n    " + c.plate +
                                    "\n  REGION 'disc'\n    " + c.disc +
                                    "\nPLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'whole'\n"
                                    "    REPORT(integral(1, 'disc')) AS 'disc'\n"
                                    "    REPORT(integral(abs(u - x - 2*y))) AS 'error'\nEND\n";
        ASSERT_EQ(run("TITLE 'Plan'\n" + body + outline, "plan"), 0) << file("plan.log");
        const double area = labelled(file("plan.p01"), "disc");
        ASSERT_NEAR(area, M_PI * 0.01 * (c.whole == 1 ? 1 : 9), 2e-4 * area) << file("plan.p01");
        ASSERT_EQ(run("TITLE 'Block'\nCOORDINATES cartesian3\n" + body +
                          "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\n" + outline,
                      "block"),
                  0)
            << file("block.log");
        const std::string printed = file("block.p01");
        EXPECT_NEAR(labelled(printed, "disc"), area, 2.5e-3 * area) << printed;
        EXPECT_NEAR(labelled(printed, "whole"), c.whole, 3e-5 * c.whole) << printed;
        EXPECT_LT(labelled(printed, "error"), 1e-8) << printed;
    }
}

// A cylinder at the default grid: its front split an edge it met twice (pinched), left faces
// on the unsplit edge and closed around a cavity of two tetrahedra; the run went on with the
// cavity as an insulated inner wall and u = x came out wrong. The mesh must now be whole, and
// a region left unfilled fails the grid stage rather than passing.
TEST_F(LayeredRun, DefaultCylinderMeshesWhole) {
    const std::string script =
        "TITLE 'Cylinder'\nCOORDINATES cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
        "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\nBOUNDARIES\n"
        "  REGION 1\n    START(1, 0)\n    VALUE(u) = x\n    ARC(CENTER=0, 0) ANGLE=360\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
        "    REPORT(integral(abs(u - x))) AS 'error'\nEND\n";
    ASSERT_EQ(run(script), 0) << file("job.log");
    const std::string log = file("job.log");
    EXPECT_EQ(log.find("Mesh Construction Has Failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Inconsistent Boundary Identifiers"), std::string::npos) << log;
    const std::string printed = file("job.p01");
    EXPECT_NEAR(labelled(printed, "volume"), 3.14159265, 1e-3) << printed;
    EXPECT_LT(labelled(printed, "error"), 1e-8) << printed;
}

// A dome, the upper half of a sphere of radius 0.5 over the unit square, whose rim runs just
// outside the circular border of a region: between the two the surface is nearly vertical, so
// nodes far apart on it stand close in the plan. Its surface mesh is the plan's once over; the
// surface front, which held its segments clear of one another in space only, laid a triangle
// from the steep side over the foot of the rim onto the flat beyond, the plan was covered
// twice there and the front never closed ("Frontal Mesh not Closed!", or a front grown past
// its region's area, at border radii 0.495 and 0.497). A half cylinder whose rim runs beside a
// straight border is the same in one direction. The volumes, of the block and of the region,
// against the exact ones within the run's error limit.
TEST_F(LayeredRun, ASteepSurfaceBesideARegionBorderMeshes) {
    const double R = 0.5, pi = M_PI;
    // The dome over the disc of radius r of the sphere's centre, and the half cylinder of
    // radius 0.4 over the strip of width w beside its axis.
    auto dome = [&](double r) { return 2 * pi / 3 * (R * R * R - std::pow(R * R - r * r, 1.5)); };
    auto vault = [](double w) {
        const double c = 0.4;
        return w / 2 * std::sqrt(c * c - w * w) + c * c / 2 * std::asin(w / c);
    };
    struct steep_case {
        const char *name;
        std::string top, border;
        double whole, region;
    };
    const steep_case cases[] = {
        {"sphere, border at slope 2", "SPHERE((0.5, 0.5, 1), 0.5)",
         "START(0.95, 0.5) ARC(CENTER = 0.5, 0.5) ANGLE = 360", 1 + dome(R),
         pi * 0.45 * 0.45 + dome(0.45)},
        {"sphere, border at slope 5.5", "SPHERE((0.5, 0.5, 1), 0.5)",
         "START(0.992, 0.5) ARC(CENTER = 0.5, 0.5) ANGLE = 360", 1 + dome(R),
         pi * 0.492 * 0.492 + dome(0.492)},
        {"sphere, border at slope 7", "SPHERE((0.5, 0.5, 1), 0.5)",
         "START(0.995, 0.5) ARC(CENTER = 0.5, 0.5) ANGLE = 360", 1 + dome(R),
         pi * 0.495 * 0.495 + dome(0.495)},
        {"sphere, border at slope 9", "SPHERE((0.5, 0.5, 1), 0.5)",
         "START(0.997, 0.5) ARC(CENTER = 0.5, 0.5) ANGLE = 360", 1 + dome(R),
         pi * 0.497 * 0.497 + dome(0.497)},
        {"cylinder, border at slope 14", "CYLINDER((0, 0.5, 1), (1, 0.5, 1), 0.4)",
         "START(0, 0.5) LINE TO (1, 0.5) TO (1, 0.899) TO (0, 0.899) TO CLOSE",
         1 + pi * 0.4 * 0.4 / 2, 0.399 + vault(0.399)},
    };
    for (const steep_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script =
            "TITLE 'Dome'\nCOORDINATES cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
            "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = " +
            c.top +
            "\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = z\n  SURFACE 'top' VALUE(u) = z\n"
            "  REGION 'plan'\n    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
            "  REGION 'base'\n    " +
            c.border +
            "\nPLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
            "    REPORT(integral(1, 'base')) AS 'base'\nEND\n";
        ASSERT_EQ(run(script), 0) << file("job.log");
        const std::string printed = file("job.p01");
        EXPECT_NEAR(labelled(printed, "volume"), c.whole, 1.5e-3 * c.whole) << printed;
        EXPECT_NEAR(labelled(printed, "base"), c.region, 1.5e-3 * c.region) << printed;
    }
}

// Periodic problems of known solution: boxes periodic and antiperiodic in x through their side
// walls, and periodic and antiperiodic in z through their extrusion, each solved to
// its exact solution within the discretisation. The image walls and the top surface carry
// no condition of their own: had their nodes not been tied to their sources, the walls would
// be insulated and the errors would be hundreds of times larger (0.48 and 0.79).
TEST_F(LayeredRun, PeriodicProblemsHoldTheirExactSolutions) {
    struct periodic_case {
        const char *name;
        const char *exact;
        const char *source; // of -div(grad(exact))
        const char *extrusion;
        const char *outline;
        double quarter; // exact at (0.25, 0.5, 0.5) or, periodic in z, (0.5, 0.5, 0.25)
    };
    const char *const z_walls = "    NATURAL(u) = 0\n    LINE TO (1, 0)\n    VALUE(u) = exact\n"
                                "    LINE TO (1, 1)\n    NATURAL(u) = 0\n    LINE TO (0, 1)\n"
                                "    VALUE(u) = exact\n    LINE TO CLOSE\n";
    const periodic_case cases[] = {
        {"x", "sin(2*pi*x) + y", "4*pi^2*sin(2*pi*x)",
         "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 0.5\n  SURFACE z = 1\n",
         "    VALUE(u) = exact\n    LINE TO (1, 0)\n    NATURAL(u) = 0\n    LINE TO (1, 1)\n"
         "    VALUE(u) = exact\n    LINE TO (0, 1)\n    PERIODIC(x + 1, y)\n    LINE TO CLOSE\n",
         1.5},
        {"x antiperiodic", "sin(pi*x)*(1 + y)", "pi^2*sin(pi*x)*(1 + y)",
         "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\n",
         "    VALUE(u) = exact\n    LINE TO (1, 0)\n    NATURAL(u) = 0\n    LINE TO (1, 1)\n"
         "    VALUE(u) = exact\n    LINE TO (0, 1)\n    ANTIPERIODIC(x + 1, y)\n"
         "    LINE TO CLOSE\n",
         std::sqrt(0.5) * 1.5},
        {"z", "sin(2*pi*z) + x", "4*pi^2*sin(2*pi*z)",
         "PERIODIC EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\n", z_walls, 1.5},
        {"z antiperiodic", "sin(pi*z)*(1 + x)", "pi^2*sin(pi*z)*(1 + x)",
         "ANTIPERIODIC EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 0.4\n  SURFACE z = 1\n", z_walls,
         std::sqrt(0.5) * 1.5},
    };
    for (const periodic_case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool in_x = c.name[0] == 'x';
        const std::string script =
            std::string("TITLE 'Periodic'\nCOORDINATES cartesian3\nSELECT\n  NGRID = 4\n"
                        "VARIABLES\n  u\nDEFINITIONS\n  exact = ") +
            c.exact + "\nEQUATIONS\n  div(grad(u)) + " + c.source + " = 0\n" + c.extrusion +
            "BOUNDARIES\n  REGION 1\n    START(0, 0)\n" + c.outline +
            "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(abs(u - exact))) AS 'error'\n" +
            (in_x ? "    REPORT(val(u, 0.25, 0.5, 0.5)) AS 'quarter'\n"
                  : "    REPORT(val(u, 0.5, 0.5, 0.25)) AS 'quarter'\n") +
            "END\n";
        ASSERT_EQ(run(script), 0) << file("job.log");
        const std::string printed = file("job.p01");
        EXPECT_LT(labelled(printed, "error"), 0.005) << printed;
        EXPECT_NEAR(labelled(printed, "quarter"), c.quarter, 0.005) << printed;
    }
}

// Periodic domains that cannot be meshed end the run with their script errors, before any
// cell is made: periodic walls on a periodic extrusion (a node has one periodic image), and a
// wall that the map does not carry onto its image (over surfaces tilted in x, x + 1 leaves
// the wall below its image; (x + 1, y, z + 0.2) would carry it there).
TEST_F(LayeredRun, PeriodicDomainsThatCannotBeMeshedEndTheRun) {
    struct refused_case {
        const char *extrusion;
        const char *message;
    };
    const refused_case cases[] = {
        {"PERIODIC EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\n",
         "A periodic extrusion cannot have periodic sidewalls"},
        {"EXTRUSION\n  SURFACE z = 0.2*x\n  SURFACE z = 1 + 0.2*x\n",
         "Periodic Boundaries Don't Match\nNo Image of Point(0,0,0)\nClick 'Domain'"},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.extrusion);
        const std::string script =
            std::string("TITLE 'Periodic'\nCOORDINATES cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
                        "  div(grad(u)) = 0\n") +
            c.extrusion +
            "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = x\n    LINE TO (1, 0)\n"
            "    LINE TO (1, 1) TO (0, 1)\n    PERIODIC(x + 1, y)\n    LINE TO CLOSE\nEND\n";
        EXPECT_EQ(run(script), 1);
        EXPECT_NE(file("job.log").find(c.message), std::string::npos) << file("job.log");
    }
}

// A script over the unit square whose exact solution u = x + y + z is held on every boundary,
// with the settings and extrusion given; it reports the volume and the error.
const char *const unit_square = "  REGION 1\n    START(0, 0)\n    VALUE(u) = x + y + z\n"
                                "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";

std::string surfaces_script(const std::string &select, const std::string &definitions,
                            const std::vector<std::string> &surfaces,
                            const std::string &outline = unit_square) {
    std::string script = "TITLE 'Surfaces'\nCOORDINATES cartesian3\nSELECT\n  NGRID = 4\n" +
                         select + "VARIABLES\n  u\nDEFINITIONS\n" + definitions +
                         "EQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n";
    for (const std::string &z : surfaces)
        script += "  SURFACE z = " + z + "\n";
    script += "BOUNDARIES\n";
    for (size_t s = 1; s <= surfaces.size(); ++s)
        script += "  SURFACE " + std::to_string(s) + " VALUE(u) = x + y + z\n";
    return script + outline +
           "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
           "    REPORT(integral(abs(u - x - y - z))) AS 'error'\nEND\n";
}

// Surfaces as tables and bent surfaces mesh whole and solve: a surface given by a linear
// table (which a run could not evaluate while meshing), the same with regular meshes (whose
// grid takes the table's breakpoint at x = 0.3, so the volume is exact), and aligned bent
// layers, whose bottom surface mesh is refined where it bends and whose cells follow the
// bends unless CURVEGRID is off, also in a cylinder of three arcs around an inner region (whose
// upper surfaces number their edges otherwise than the bottom one); regular meshes, whose
// surfaces all lie on one grid, are not refined. A round outline with regular meshes stopped
// with "SIDEWALL LOOP IS NOT CLOSED!": the grid's cells stopped short of the arcs in steps,
// and no node lay on them.
TEST_F(LayeredRun, TableAndBentSurfacesMeshWhole) {
    write_file(home.path + "/h.tbl", "x 3 0 0.3 1\ny 2 0 1\nDATA\n0 0.1 0.2\n0 0.1 0.2\n");
    const std::string table = "  h = TABLE('h.tbl')\n";
    const std::vector<std::string> raised{"0", "1 + h"};
    const std::vector<std::string> bent{"0.2*sin(3*x)", "0.2*sin(3*x) + 0.3", "1"};
    // 1 less the integral of 0.2 sin(3x).
    const double bent_volume = 1 - 0.2 * (1 - std::cos(3.0)) / 3;
    const std::string cylinder =
        "  REGION 1\n    START(1, 0)\n    VALUE(u) = x + y + z\n"
        "    ARC(CENTER=0, 0) ANGLE=120 ARC(CENTER=0, 0) ANGLE=120 ARC(CENTER=0, 0) ANGLE=120\n"
        "  REGION 2\n    START(-0.3, -0.3) LINE TO (0.3, -0.3) TO (0.3, 0.3) TO (-0.3, 0.3) TO "
        "CLOSE\n";
    const struct {
        const char *name;
        std::string select, definitions;
        std::vector<std::string> surfaces;
        double volume, tolerance;
        std::string outline = unit_square;
    } cases[] = {
        {"table", "", table, raised, 1.12, 1e-3},
        {"regular table", "  REGULAR_MESH = ON\n", table, raised, 1.12, 1e-9},
        {"regular", "  REGULAR_MESH = ON\n", "", {"0", "1 + 0.1*x*y"}, 1.025, 1e-3},
        {"bent", "  ALIGN_MESH\n  BEND_FRACTION = 0.005\n", "", bent, bent_volume, 1e-3},
        // Straight cells between the surfaces' nodes: a little more than the bent volume.
        {"bent plain", "  ALIGN_MESH\n  CURVEGRID = OFF\n", "", bent, bent_volume, 1e-2},
        {"regular aligned",
         "  REGULAR_MESH = ON\n  ALIGN_MESH\n  BEND_FRACTION = 0.00001\n",
         "",
         {"0.3*x*y", "0.3*x*y + 0.3", "1"},
         0.925,
         1e-3},
        // The grid of regular surfaces does not fit a round outline, nor the inner square's
        // lines between its grid lines: the surfaces are meshed by the front, on the same
        // nodes along their outlines, under which the sidewalls stand in columns.
        {"regular cylinder", "  REGULAR_MESH = ON\n", "", {"0", "1"}, M_PI, 1e-3, cylinder},
        {"bent cylinder",
         "  ALIGN_MESH\n  BEND_FRACTION = 0.005\n",
         "",
         {"0.2*sin(3*x)", "0.2*sin(3*x) + 0.4", "1.5"},
         1.5 * M_PI,
         1e-3,
         cylinder},
    };
    std::map<std::string, int> cells;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(surfaces_script(c.select, c.definitions, c.surfaces, c.outline)), 0)
            << file("job.log");
        const std::string printed = file("job.p01");
        EXPECT_NEAR(labelled(printed, "volume"), c.volume, c.tolerance) << printed;
        EXPECT_LT(labelled(printed, "error"), 1e-8) << printed;
        const std::string dbg = file("job.dbg");
        EXPECT_NE(dbg.find("3D MESH GENERATION TIME"), std::string::npos);
        EXPECT_EQ(dbg.find("EEK"), std::string::npos) << dbg.substr(dbg.find("EEK"), 300);
        cells[c.name] = cells_of_log(file("job.log"));
    }
    EXPECT_GT(cells["bent"], cells["bent plain"]);
}

// The numbers of a text after its first occurrence of the key, whitespace-separated, as
// many as asked for; fewer when the text ends or a word is not a finite number.
std::vector<double> numbers_after(const std::string &text, const std::string &key, size_t count) {
    std::vector<double> out;
    const size_t at = text.find(key);
    if (at == std::string::npos) return out;
    std::istringstream in(text.substr(at + key.size()));
    std::string word;
    while (out.size() < count && in >> word) {
        char *end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        if (*end != 0 || !std::isfinite(v)) break;
        out.push_back(v);
    }
    return out;
}

// The legacy VTK file of a run: the cells are the mesh's tetrahedra (quadratic ones, or each
// split into eight linear ones), their node numbers in range, and the values at the points
// those of the exact solution.
void check_vtk(const std::string &text, int cells, int nodes_per_cell, int type) {
    SCOPED_TRACE(text.substr(0, 200));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\nPOINTS (\\d+) float\n")));
    const size_t points = std::stoul(m[1]);
    const std::vector<double> xyz =
        numbers_after(text, "\nPOINTS " + m[1].str() + " float\n", 3 * points);
    ASSERT_EQ(xyz.size(), 3 * points);
    const std::string header = "\nCELLS " + std::to_string(cells) + " " +
                               std::to_string(cells * (nodes_per_cell + 1)) + "\n";
    const std::vector<double> list =
        numbers_after(text, header, size_t(cells) * (nodes_per_cell + 1));
    ASSERT_EQ(list.size(), size_t(cells) * (nodes_per_cell + 1)) << "no " << header;
    for (size_t k = 0; k < list.size(); ++k) {
        if (k % (nodes_per_cell + 1) == 0)
            ASSERT_EQ(list[k], nodes_per_cell);
        else
            ASSERT_LT(list[k], double(points));
    }
    const std::vector<double> types =
        numbers_after(text, "\nCELL_TYPES " + std::to_string(cells) + "\n", cells);
    ASSERT_EQ(types.size(), size_t(cells));
    for (double t : types)
        ASSERT_EQ(t, type);
    const std::vector<double> values = numbers_after(
        text,
        "\nPOINT_DATA " + std::to_string(points) + "\nSCALARS u FLOAT\nLOOKUP_TABLE default\n",
        points);
    ASSERT_EQ(values.size(), points);
    for (size_t p = 0; p < points; ++p)
        ASSERT_NEAR(values[p], exact(xyz[3 * p], xyz[3 * p + 1], xyz[3 * p + 2]), 1e-6) << p;
}

// A 3D run draws its cut-plane contours, surface, grid, surface contour, vector and elevation
// plots and writes its VTK, TecPlot and TABLE exports: the run ends with 0, the stored-plot
// file holds every plot with something drawn, the exports hold the mesh and the exact
// solution, and the table reads back into another script's TABLE().
TEST_F(LayeredRun, PlotsAndExportsOfABlock) {
    const char *const drawn[] = {
        "CONTOUR(u) ON z = 0.5",      "CONTOUR(u) ON x = 0.25 PAINTED",
        "SURFACE(u) ON y = 0.5",      "GRID(x, y, z)",
        "GRID(x, y, z) ON z = 0.75",  "CONTOUR(u) ON SURFACE 'top' PAINTED",
        "VECTOR(grad(u)) ON y = 0.5", "ELEVATION(u) FROM (0, 0, 0) TO (1, 1, 1)",
    };
    std::string plots;
    for (const char *p : drawn)
        plots += "  " + std::string(p) + "\n";
    plots += "  VTK(u)\n  VTKLIN(u)\n  TECPLOT(u)\n  TABLE(u)\n  TABLE(u) ON z = 0.5\n";
    ASSERT_EQ(run(block_script(plots)), 0) << file("job.log");
    const std::string log = file("job.log");
    const int cells = cells_of_log(log);
    ASSERT_GT(cells, 0) << log;

    {
        bfilio in;
        ASSERT_TRUE(in.openget(1 << 16, (home.path + "/job.pg6").c_str()));
        storedheaderrec header;
        storedplot::read_header(in, header);
        storedgrouprec group;
        ASSERT_TRUE(storedplot::read_group(in, header, group));
        ASSERT_EQ(group.plots, int32_t(std::size(drawn)));
        for (int32_t k = 1; k <= group.plots; ++k) {
            SCOPED_TRACE(drawn[k - 1]);
            storedplotrec plot;
            storedplot::read_plot(in, plot);
            for (uint32_t l = 0; l < 3; ++l) {
                drawlist list;
                drawlist::read_stored(&list, in, uint32_t(plot.position) * 4 + l);
                if (l == 1) {
                    EXPECT_FALSE(list.empty_load());
                }
            }
        }
        EXPECT_TRUE(storedplot::read_group_end(in));
    }

    {
        SCOPED_TRACE("VTK");
        check_vtk(file("job_01.vtk"), cells, 10, 24);
    }
    {
        SCOPED_TRACE("VTKLIN");
        check_vtk(file("job_02.vtk"), 8 * cells, 4, 10);
    }

    // TecPlot: one zone of points "x y z u" and linear tetrahedra (eight to a cell).
    const std::string tecplot = file("job_03.dat");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        tecplot, m, std::regex("\nZONE N=(\\d+) E=(\\d+) ET=TETRAHEDRON F=FEPOINT[^\n]*\n")))
        << tecplot.substr(0, 300);
    const size_t points = std::stoul(m[1]);
    EXPECT_EQ(std::stoi(m[2]), 8 * cells);
    const std::vector<double> rows =
        numbers_after(tecplot, m[0].str(), 4 * points + 4 * size_t(8 * cells));
    ASSERT_EQ(rows.size(), 4 * points + 4 * size_t(8 * cells));
    for (size_t p = 0; p < points; ++p)
        ASSERT_NEAR(rows[4 * p + 3], exact(rows[4 * p], rows[4 * p + 1], rows[4 * p + 2]), 1e-6)
            << p;
    for (size_t k = 4 * points; k < rows.size(); ++k) {
        ASSERT_GE(rows[k], 1);
        ASSERT_LE(rows[k], double(points));
    }

    // The title of an export names its cut plane as a plot's legend does.
    EXPECT_NE(file("job_05.tbl").find("\nTitle: u\nON z = 0.5\n}"), std::string::npos)
        << file("job_05.tbl").substr(0, 200);

    // The table at a node of its grid and between nodes, read back by a second script.
    const std::string readback = "  SUMMARY PRINT\n    REPORT(val(w, 0.3, 0.6, 0.7)) AS 'node'\n"
                                 "    REPORT(val(w, 0.31, 0.63, 0.77)) AS 'between'\n";
    std::string script = block_script(readback);
    script.insert(script.find("EQUATIONS"), "  w = TABLE('job_04.tbl')\n");
    ASSERT_EQ(run(script, "again"), 0) << file("again.log");
    const std::string printed = file("again.p01");
    EXPECT_NEAR(labelled(printed, "node"), exact(0.3, 0.6, 0.7), 1e-6) << printed;
    EXPECT_NEAR(labelled(printed, "between"), exact(0.31, 0.63, 0.77), 1e-3) << printed;
}

// An elevation along the outline of the block on one of its surfaces: the path runs once
// round the square (distance 0 to 4, a node of its own at every joint it turns at), or with
// a region only along that region's part of it, and the values are the solution's there;
// without a surface the first surface is taken.
TEST_F(LayeredRun, ElevationsAlongTheOutlineOfASurface) {
    ASSERT_EQ(run(block_script("  ELEVATION(u - exact) ON 'rim' ON 'middle' PRINT\n"
                               "  ELEVATION(u) ON 'rim' ON 'top' PRINT\n"
                               "  ELEVATION(u) ON 'rim' PRINT\n"
                               "  ELEVATION(u - exact) ON 'rim' ON 'middle' ON 'right' PRINT\n")),
              0)
        << file("job.log");
    struct path_case {
        const char *file;
        double length;
        int32_t corners;
        double integral;
    };
    // The outline's eight edges (split where the region 'right' and the feature 'cut' meet it)
    // turn seven times; the right half of it, three edges long, twice. On a surface z = h,
    // u = x^2 + 2 y^2 + 3 h^2: round the square 1 + 2 + 2 (1 + 3 h^2), within what the
    // straight pieces of the path make of the parabolas.
    const path_case cases[] = {
        {"job.p01", 4, 7, 0}, {"job.p02", 4, 7, 17}, {"job.p03", 4, 7, 5}, {"job.p04", 2, 2, 0}};
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = file(c.file);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("\n Distance  (\\d+)\n"))) << text;
        const size_t n = std::stoul(m[1]);
        const std::vector<double> distance = numbers_after(text, m[0].str(), n);
        ASSERT_EQ(distance.size(), n);
        EXPECT_EQ(distance.front(), 0);
        EXPECT_NEAR(distance.back(), c.length, 1e-9);
        int32_t corners = 0;
        for (size_t i = 1; i < n; ++i) {
            ASSERT_GE(distance[i], distance[i - 1]) << i;
            if (distance[i] == distance[i - 1]) ++corners;
        }
        EXPECT_EQ(corners, c.corners);
        const size_t at = text.find("{ Integral=");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NEAR(std::strtod(text.c_str() + at + 11, nullptr), c.integral, 0.02);
        if (c.integral != 0) continue;
        const std::vector<double> values = numbers_after(text.substr(at), "}\n", n);
        ASSERT_EQ(values.size(), n) << text;
        for (double v : values)
            EXPECT_NEAR(v, 0, 1e-6);
    }
}

// Straight elevations that run in faces of the mesh: in the interface of two layers, in the top
// and the bottom surface and in a sidewall, with one through the inside beside them. The walk
// through the tetrahedra moved a free vertex onto such a path, flattened the cells on it and
// ended the path a few cells after its start; each must run its whole length, and the linear
// field u = x + 2y + 3z integrates exactly along it.
TEST_F(LayeredRun, StraightElevationsInTheFacesOfTheMesh) {
    struct path_case {
        const char *path;
        double length;
        double integral;
    };
    const path_case cases[] = {
        {"FROM (0, 0.5, 0.5) TO (2, 0.5, 0.5)", 2, 7},
        {"FROM (0, 0.5, 1) TO (2, 0.5, 1)", 2, 10},
        {"FROM (0, 0.5, 0) TO (2, 0.5, 0)", 2, 4},
        {"FROM (0, 0, 0.4) TO (2, 0, 0.4)", 2, 4.4},
        {"FROM (0, 0.5, 0.45) TO (2, 0.5, 0.45)", 2, 6.7},
    };
    std::string plots;
    for (const path_case &c : cases)
        plots += "  ELEVATION(u) " + std::string(c.path) + " INTEGRATE PRINT\n";
    const std::string script =
        "TITLE 'Faces'\nCOORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n"
        "  exact = x + 2*y + 3*z\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n"
        "  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n"
        "    LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
        "  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
        "  REGION 1\n    START (0, 0) VALUE(u) = exact\n"
        "    LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\nPLOTS\n" +
        plots + "END\n";
    ASSERT_EQ(run(script), 0) << file("job.log");
    for (size_t k = 0; k < std::size(cases); ++k) {
        const path_case &c = cases[k];
        SCOPED_TRACE(c.path);
        const std::string text = file("job.p0" + std::to_string(k + 1));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("\n Distance  (\\d+)\n"))) << text;
        const size_t n = std::stoul(m[1]);
        const std::vector<double> distance = numbers_after(text, m[0].str(), n);
        ASSERT_EQ(distance.size(), n);
        EXPECT_NEAR(distance.front(), 0, 1e-9);
        EXPECT_NEAR(distance.back(), c.length, 1e-9);
        const size_t at = text.find("{ Integral=");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NEAR(std::strtod(text.c_str() + at + 11, nullptr), c.integral, 1e-6);
    }
}

// The unit cube of two layers, the middle surface z = h (0.5 unless a region redefines it),
// over the square 'block' with the inner or side region 'part' given by its block (what stands
// after its tag) and outline.
std::string two_layers(const std::string &middle, const std::string &part,
                       const std::string &outline) {
    return "TITLE 'Layers'\nCOORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n  h = 0.5\n"
           "EQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
           "    LAYER 'lower'\n  SURFACE 'middle' z = " +
           middle +
           "\n    LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n  REGION 'block'\n"
           "    START (0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n  REGION 'part'\n" +
           part + "\n    START " + outline +
           " TO CLOSE\nPLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\nEND\n";
}

const char *const inner_square =
    "(0.25, 0.25) LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.25, 0.75)";
const char *const left_half = "(0, 0) LINE TO (0.5, 0) TO (0.5, 1) TO (0, 1)";

// A middle surface that steps down under an inner square: the surrounding region's front on
// it cannot follow its hole's outline, which lies on the lower step, and used to turn out
// into the plane and cover it without end. The run ends at once, before any surface is
// meshed, at the block of the region whose definition makes the step.
TEST_F(LayeredRun, AFrontThatLeavesItsRegionEndsTheRun) {
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(run(two_layers("h", "    h = 0.25", inner_square)), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    const std::string log = file("job.log");
    EXPECT_NE(log.find("***** Line 18 Col "), std::string::npos) << log;
    EXPECT_NE(log.find("Mesh Generation Failed\nSurface 'middle' steps at (0.25,0.25), from z "
                       "= 0.5 over Region 'block' to z = 0.25 over Region 'part'"),
              std::string::npos)
        << log;
}

// The unit cube of two layers, the lower one merged (pinched out) in the region 'part' given
// by its outline, the middle surface z = `middle` elsewhere. ∇²u = 12 with u = exact on the
// outside is solved exactly when the mesh is one piece: the wall where the lower layer ends
// beside the merged region joins the two layers' cells.
std::string merged_part(const std::string &middle, const std::string &outline) {
    return "TITLE 'Merged'\nCOORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n"
           "  exact = x^2 + 2*y^2 + 3*z^2\nEQUATIONS\n  div(grad(u)) = 12\nEXTRUSION\n"
           "  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' z = " +
           middle +
           "\n    LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
           "  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
           "  REGION 'block'\n    START (0, 0) VALUE(u) = exact\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n  REGION 'part'\n"
           "    LAYER 'lower' MERGE\n    START " +
           outline +
           " TO CLOSE\nPLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
           "    REPORT(integral(1, 'part', 'upper')) AS 'over'\n"
           "    REPORT(integral(1, 'block', 'lower')) AS 'beside'\n"
           "    REPORT(globalmax(abs(u - exact))) AS 'error'\n"
           "    REPORT(surf_integral(normal(grad(u)), 'top')) AS 'flux'\nEND\n";
}

// A layer merged in part of the plan meshes with its exact volumes, in the region over the
// merged one and in the layer beside it, whether the layer ends in a wall along the merged
// region's outline (all around an inner square, along a side of the plan, of a height that
// changes along the outline) or thins to nothing there. The first two used to stop at the
// outline (before that: a front that ran off the middle surface, "Frontal Mesh not Closed!"
// and "Incomplete Bounding Mesh").
TEST_F(LayeredRun, ALayerMergedInPartOfThePlan) {
    struct merge_case {
        const char *middle, *outline;
        double over, beside;
    };
    const merge_case cases[] = {
        {"0.5", inner_square, 0.25, 0.375},
        {"0.5", left_half, 0.5, 0.25},
        // Around the inner square, 0.25 + 0.25 x less its part under the square.
        {"0.25 + 0.25*x", inner_square, 0.25, 0.375 - 0.25 * 0.375},
        {"max(0, x - 0.5)", left_half, 0.5, 0.125},
    };
    for (const merge_case &c : cases) {
        SCOPED_TRACE(std::string(c.middle) + " " + c.outline);
        EXPECT_EQ(run(merged_part(c.middle, c.outline)), 0) << file("job.log");
        const std::string summary = file("job.p01");
        EXPECT_NEAR(labelled(summary, "volume"), 1, 1e-9) << summary;
        EXPECT_NEAR(labelled(summary, "over"), c.over, 1e-9) << summary;
        EXPECT_NEAR(labelled(summary, "beside"), c.beside, 1e-9) << summary;
        EXPECT_LT(labelled(summary, "error"), 1e-8) << summary;
        // The flux of grad u = (2x, 4y, 6z) through the top.
        EXPECT_NEAR(labelled(summary, "flux"), 6, 1e-8) << summary;
    }
}

// The unit cube of two layers, the upper one merged over `top` (the block: "LAYER 'upper'
// MERGE", or a region 'part' with it), the top surface z = `top` elsewhere. ∇²u = 12 with
// u = exact on every outside face, the walls left where the layer ends included, is solved
// exactly only when the merged top keeps its condition: a face without it is natural.
std::string top_merged(const std::string &top, const std::string &block, const std::string &part) {
    return "TITLE 'Merged top'\nCOORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n"
           "  exact = x^2 + 2*y^2 + 3*z^2\nEQUATIONS\n  div(grad(u)) = 12\nEXTRUSION\n"
           "  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n"
           "    LAYER 'upper'\n  SURFACE 'top' z = " +
           top +
           "\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n"
           "  SURFACE 'top' VALUE(u) = exact\n  REGION 'block'\n" +
           block +
           "    START (0, 0) VALUE(u) = exact\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n" +
           part +
           "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
           "    REPORT(integral(1, 'lower')) AS 'lower'\n"
           "    REPORT(globalmax(abs(u - exact))) AS 'error'\nEND\n";
}

// The top layer merged in part of the plan meshes as a lower one does, over an inner square,
// along a side of the plan, or thinning to nothing there; merged over the whole plan, the
// middle surface is the top and holds the top's condition. The first three stopped with
// "Mesh Generation Failed" (the merged top surface took no mesh, its outline stood at the
// top's height); the last exited 0 with the top's condition dropped, an error of 0.84.
TEST_F(LayeredRun, TheTopLayerMergedInPartOrAllOfThePlan) {
    auto part = [](const std::string &outline, const char *layers = "    LAYER 'upper' MERGE\n") {
        return "  REGION 'part'\n" + std::string(layers) + "    START " +
               outline.substr(0, outline.find(')') + 1) + " VALUE(u) = exact" +
               outline.substr(outline.find(')') + 1) + " TO CLOSE\n";
    };
    struct top_case {
        const char *top;
        std::string block, part;
        double volume, lower;
    };
    const top_case cases[] = {
        {"1", "", part(inner_square), 1 - 0.25 * 0.5, 0.5},
        {"1", "", part(left_half), 0.75, 0.5},
        {"0.5 + max(0, x - 0.5)", "", part(left_half), 0.625, 0.5},
        {"1", "    LAYER 'upper' MERGE\n", "", 0.5, 0.5},
        // Merged in one layer and void in the other, the inner square is a hole through the
        // block: the outline's step had no cells on the merged side, and was never split.
        {"1", "", part(inner_square, "    LAYER 'upper' MERGE\n    LAYER 'lower' VOID\n"), 0.75,
         0.375},
        {"1", "", part(inner_square, "    LAYER 'lower' MERGE\n    LAYER 'upper' VOID\n"), 0.75,
         0.375},
    };
    for (const top_case &c : cases) {
        SCOPED_TRACE(std::string(c.top) + " " + c.block + c.part);
        EXPECT_EQ(run(top_merged(c.top, c.block, c.part)), 0) << file("job.log");
        const std::string summary = file("job.p01");
        EXPECT_NEAR(labelled(summary, "volume"), c.volume, 1e-9) << summary;
        EXPECT_NEAR(labelled(summary, "lower"), c.lower, 1e-9) << summary;
        EXPECT_LT(labelled(summary, "error"), 1e-8) << summary;
    }
}

// A regular mesh's surface is a table of one height over each point of its grid: it cannot
// step where a merged layer ends in a wall. The run stops before any surface is meshed, at
// the merged region's outline, with the layer's thickness there as the script gives it (it
// was said to be 0.25, the table's height between the grid lines around the outline).
TEST_F(LayeredRun, ARegularMeshStopsWhereAMergedLayerEndsInAWall) {
    std::string script = merged_part("0.5", left_half);
    script.insert(script.find("VARIABLES"), "SELECT\n  REGULAR_MESH\n");
    const size_t outline = script.find(std::string("    START ") + left_half);
    ASSERT_NE(outline, std::string::npos);
    const auto line = 1 + std::count(script.begin(), script.begin() + long(outline), '\n');
    EXPECT_EQ(run(script), 1);
    const std::string log = file("job.log");
    EXPECT_NE(log.find("***** Line " + std::to_string(line) + " Col "), std::string::npos) << log;
    EXPECT_NE(log.find("Mesh Generation Failed\nLayer 'lower' is merged in Region 'part' but not "
                       "beside it, where it is 0.5 thick at (0.5,0):\nwith REGULAR_MESH"),
              std::string::npos)
        << log;
}

// The place a refusal names is where the script put it: the merged circle's lowest point is
// (0, -0.5), where the cosine of three right angles gave x = -9.18485e-17. The lower layer is
// 0.001 thick there and nowhere else along the circle.
TEST_F(LayeredRun, ARegularMeshRefusalNamesAPointOnAnArcAsWritten) {
    EXPECT_EQ(run("TITLE 'Merged circle'\nSELECT\n  REGULAR_MESH\nCOORDINATES cartesian3\n"
                  "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 12\nEXTRUSION\n"
                  "  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n"
                  "  SURFACE 'middle' z = 10*max(0, -0.4999 - y)\n    LAYER 'upper'\n"
                  "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
                  "  REGION 'block'\n    START (-1, -1) LINE TO (1, -1) TO (1, 1) TO (-1, 1) "
                  "TO CLOSE\n  REGION 'part'\n    LAYER 'lower' MERGE\n"
                  "    START (0.5, 0) ARC(CENTER = 0, 0) ANGLE = 360\nEND\n"),
              1);
    const std::string log = file("job.log");
    EXPECT_NE(log.find("***** Line 21 Col "), std::string::npos) << log;
    EXPECT_NE(log.find("Mesh Generation Failed\nLayer 'lower' is merged in Region 'part' but not "
                       "beside it, where it is 0.001 thick at (0,-0.5):\n"),
              std::string::npos)
        << log;
}

// A layer that thins to nothing along the merged region's outline meshes regularly when the
// outline runs on a line of the grid (NGRID 6 puts one at x = 0.5). Off the grid (NGRID 10:
// lines at ninths), the tables between the lines around it cannot follow: the run stops at
// the outline and says so. It said the layer was 0.0277778 thick there and must thin to
// nothing, which it does.
TEST_F(LayeredRun, ARegularMeshOfALayerThinningOffTheGridStopsAtTheOutline) {
    const std::string part =
        "  REGION 'part'\n    LAYER 'upper' MERGE\n    START (0, 0) VALUE(u) = "
        "exact LINE TO (0.5, 0) TO (0.5, 1) TO (0, 1) TO CLOSE\n";
    for (const char *ngrid : {"6", "10"}) {
        SCOPED_TRACE(ngrid);
        std::string script = top_merged("0.5 + max(0, x - 0.5)", "", part);
        script.insert(script.find("VARIABLES"),
                      std::string("SELECT\n  REGULAR_MESH\n  NGRID = ") + ngrid + "\n");
        const int status = run(script);
        const std::string log = file("job.log");
        if (std::string(ngrid) == "6") {
            EXPECT_EQ(status, 0) << log;
            EXPECT_NEAR(labelled(file("job.p01"), "volume"), 0.625, 1e-9);
            EXPECT_LT(labelled(file("job.p01"), "error"), 1e-8);
            continue;
        }
        EXPECT_EQ(status, 1);
        const size_t outline = script.find("    START (0, 0) VALUE(u) = exact LINE TO (0.5");
        const auto line = 1 + std::count(script.begin(), script.begin() + long(outline), '\n');
        EXPECT_NE(log.find("***** Line " + std::to_string(line) + " Col "), std::string::npos)
            << log;
        EXPECT_NE(log.find("Mesh Generation Failed\nLayer 'upper' thins to nothing along the "
                           "outline of Region 'part', but the outline leaves the lines of the "
                           "REGULAR_MESH grid at (0.5,0), between the grid lines x = 0.444444 "
                           "and x = 0.555556:"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("thick"), std::string::npos) << log;
    }
}

// Three layers over the square with the inner square 'part', the layers named after each
// `merged` merged in it. Each layer's volume in 'part' is reported.
std::string three_layers(const std::string &merged) {
    return "TITLE 'Merged'\nCOORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n"
           "  exact = x^2 + 2*y^2 + 3*z^2\nEQUATIONS\n  div(grad(u)) = 12\nEXTRUSION\n"
           "  SURFACE 'bottom' z = 0\n    LAYER 'one'\n  SURFACE 'first' z = 0.3\n"
           "    LAYER 'two'\n  SURFACE 'second' z = 0.6\n    LAYER 'three'\n"
           "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n"
           "  SURFACE 'top' VALUE(u) = exact\n  REGION 'block'\n"
           "    START (0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "  REGION 'part'\n" +
           merged + "    START " + inner_square +
           " TO CLOSE\nPLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
           "    REPORT(integral(1, 'part', 'one')) AS 'one'\n"
           "    REPORT(integral(1, 'part', 'two')) AS 'two'\n"
           "    REPORT(integral(1, 'part', 'three')) AS 'three'\n"
           "    REPORT(globalmax(abs(u - exact))) AS 'error'\nEND\n";
}

// The region over merged layers reaches down to the surface below the lowest of them, its
// walls made of the walls of every merged layer: one merged layer in the middle of the
// stack, or two one above the other.
TEST_F(LayeredRun, LayersMergedInPartOfThePlanOneAboveTheOther) {
    struct stack_case {
        const char *merged;
        double one, two, three;
    };
    const stack_case cases[] = {
        {"    LAYER 'one' MERGE\n", 0, 0.25 * 0.6, 0.25 * 0.4},
        {"    LAYER 'two' MERGE\n", 0.25 * 0.3, 0, 0.25 * 0.7},
        {"    LAYER 'one' MERGE\n    LAYER 'two' MERGE\n", 0, 0, 0.25},
    };
    for (const stack_case &c : cases) {
        SCOPED_TRACE(c.merged);
        EXPECT_EQ(run(three_layers(c.merged)), 0) << file("job.log");
        const std::string summary = file("job.p01");
        EXPECT_NEAR(labelled(summary, "volume"), 1, 1e-9) << summary;
        EXPECT_NEAR(labelled(summary, "one"), c.one, 1e-9) << summary;
        EXPECT_NEAR(labelled(summary, "two"), c.two, 1e-9) << summary;
        EXPECT_NEAR(labelled(summary, "three"), c.three, 1e-9) << summary;
        EXPECT_LT(labelled(summary, "error"), 1e-8) << summary;
    }
}

// The unit square over flat surfaces at the heights given, bottom first, the layers 'l1',
// 'l2', ... between them, with the region 'part' inside it given by its outline; `block` and
// `part` are the LAYER statements of the two regions (MERGE, VOID). u = exact on the bottom,
// the top and every side is solved exactly, with quadratic cells (ORDER 2, the quadratic
// exact) or linear ones (ORDER 1, a linear exact), only when the mesh is one piece and every
// surface keeps its condition: a merged top without it is natural.
std::string merged_beside(const std::vector<const char *> &heights, const std::string &block,
                          const std::string &part, const std::string &outline, int order) {
    std::string script = "TITLE 'Merged beside'\nCOORDINATES cartesian3\nSELECT\n  ORDER = " +
                         std::to_string(order) + "\nVARIABLES\n  u\nDEFINITIONS\n";
    script += order == 1 ? "  exact = x + 2*y + 3*z\nEQUATIONS\n  div(grad(u)) = 0\n"
                         : "  exact = x^2 + 2*y^2 + 3*z^2\nEQUATIONS\n  div(grad(u)) = 12\n";
    script += "EXTRUSION\n";
    for (size_t i = 0; i < heights.size(); ++i) {
        const std::string name = i == 0                    ? "bottom"
                                 : i + 1 == heights.size() ? "top"
                                                           : "s" + std::to_string(i + 1);
        script += "  SURFACE '" + name + "' z = " + heights[i] + "\n";
        if (i + 1 < heights.size()) script += "    LAYER 'l" + std::to_string(i + 1) + "'\n";
    }
    return script +
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
           "  REGION 'block'\n" +
           block +
           "    START (0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "  REGION 'part'\n" +
           part + "    START " + outline +
           " TO CLOSE\nPLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
           "    REPORT(globalmax(abs(u - exact))) AS 'error'\nEND\n";
}

const char *const inner_outline =
    "(0.25, 0.25) VALUE(u) = exact LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.25, 0.75)";
const char *const strip_outline = "(0, 0) VALUE(u) = exact LINE TO (0.5, 0) TO (0.5, 1) TO (0, 1)";

struct beside_case {
    std::vector<const char *> heights;
    const char *block, *part, *outline;
    int order;
    double volume;
};

// Different layers merged in neighbouring regions, one around the other or side by side:
// the lower layer in one, the upper in the other, so that the surface between them steps
// along their common outline both ways. Each meshes with its exact volume and keeps the
// condition of every surface. The merged top of the region beside was left without its
// condition (exit 0 with an error of 0.31 to 0.54: the top layer's pinchout there never
// found the step's upper side, the top face came out dead), and with the lower layer void
// under the merged one (a hole through the block) the middle surface did not mesh.
TEST_F(LayeredRun, DifferentLayersMergedInNeighbouringRegions) {
    const char *lower = "    LAYER 'l1' MERGE\n", *upper = "    LAYER 'l2' MERGE\n";
    const beside_case cases[] = {
        // The block 0..1 around the part 0..0.5 (error 0.435), and around it side by side.
        {{"0", "0.5", "1"}, lower, upper, inner_outline, 2, 0.75 + 0.25 * 0.5},
        {{"0", "0.5", "1"}, lower, upper, strip_outline, 2, 0.5 + 0.5 * 0.5},
        {{"0", "0.5", "1"}, lower, upper, inner_outline, 1, 0.75 + 0.25 * 0.5},
        // The part 0..1 inside the block 0..0.5.
        {{"0", "0.5", "1"}, upper, lower, inner_outline, 2, 0.75 * 0.5 + 0.25},
        {{"0", "0.5", "1"}, upper, lower, strip_outline, 1, 0.5 * 0.5 + 0.5},
        // A hole through the block: the part merged in the upper layer, void in the lower.
        {{"0", "0.5", "1"},
         lower,
         "    LAYER 'l2' MERGE\n    LAYER 'l1' VOID\n",
         inner_outline,
         2,
         0.75},
    };
    for (const beside_case &c : cases)
        expect_beside(c);
}

// Consecutive layers of three merged in neighbouring regions: the middle surface of the block
// and the next one of the part lie on the same surface below, each stepping along the outline.
// These stopped with the internal error "Incomplete Bounding Mesh", unplaced.
TEST_F(LayeredRun, ConsecutiveLayersMergedInNeighbouringRegions) {
    const std::vector<const char *> heights = {"0", "0.3", "0.6", "1"};
    const char *first = "    LAYER 'l1' MERGE\n", *second = "    LAYER 'l2' MERGE\n";
    const beside_case cases[] = {
        {heights, first, second, inner_outline, 2, 1},
        {heights, first, second, strip_outline, 2, 1},
        {heights, first, second, strip_outline, 1, 1},
        {heights, second, first, inner_outline, 2, 1},
        // The first two layers merged around the part, the top one in it.
        {heights, "    LAYER 'l1' MERGE\n    LAYER 'l2' MERGE\n", "    LAYER 'l3' MERGE\n",
         inner_outline, 2, 0.75 + 0.25 * 0.6},
    };
    for (const beside_case &c : cases)
        expect_beside(c);
}

void LayeredRun::expect_beside(const beside_case &c) {
    SCOPED_TRACE(std::string(c.block) + "beside\n" + c.part + c.outline + " ORDER " +
                 std::to_string(c.order));
    ASSERT_EQ(run(merged_beside(c.heights, c.block, c.part, c.outline, c.order)), 0)
        << file("job.log");
    const std::string summary = file("job.p01");
    EXPECT_NEAR(labelled(summary, "volume"), c.volume, 1e-9) << summary;
    EXPECT_LT(labelled(summary, "error"), 1e-10) << summary;
}

// The unit square over flat surfaces at the heights given, named and layered as merged_beside
// names them, with the block 'block' and the region 'pit' given by what stands after its name
// (LIMITED EXCLUDE or REGION, its LAYER tags and the conditions of the surfaces it opens onto)
// and its outline, drawn after the block or before it. u = exact on every outside face is
// solved exactly only when every face of the hole holds its condition.
std::string holed_block(const std::vector<const char *> &heights, const std::string &pit,
                        const std::string &outline, bool pit_first) {
    std::string script = "TITLE 'Hole'\nCOORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n"
                         "  exact = x^2 + 2*y^2 + 3*z^2\nEQUATIONS\n  div(grad(u)) = 12\n"
                         "EXTRUSION\n";
    for (size_t i = 0; i < heights.size(); ++i) {
        const std::string name = i == 0                    ? "bottom"
                                 : i + 1 == heights.size() ? "top"
                                                           : "s" + std::to_string(i + 1);
        script += "  SURFACE '" + name + "' z = " + heights[i] + "\n";
        if (i + 1 < heights.size()) script += "    LAYER 'l" + std::to_string(i + 1) + "'\n";
    }
    const std::string block =
        "  REGION 'block'\n"
        "    START (0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    const std::string hole = "  " + pit + "    START " + outline + " TO CLOSE\n";
    return script +
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n" +
           (pit_first ? hole + block : block + hole) +
           "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
           "    REPORT(globalmax(abs(u - exact))) AS 'error'\nEND\n";
}

// A hole in some layers only (LIMITED EXCLUDE with LAYER tags): in the upper layer or the
// lower one, at the side of the plan, drawn before the block, in the middle layer of three (a
// cavity), or in both layers of two (through the block). The surface between a layer with the
// hole and one without is the hole's floor or roof, a face that holds the conditions given
// for that surface in the hole's block; a void region gives the same hole. Every layer was
// given the hole, the surfaces beside it too, and the run ended in the internal error
// "Incomplete Bounding Mesh" (at the side of the plan the program aborted).
TEST_F(LayeredRun, AHoleInSomeLayersOnly) {
    struct hole_case {
        std::vector<const char *> heights;
        const char *pit, *outline;
        bool first;
        double volume;
    };
    const std::vector<const char *> two = {"0", "0.5", "1"}, three = {"0", "0.5", "0.75", "1"};
    const char *upper =
        "LIMITED EXCLUDE 'pit'\n    LAYER 'l2'\n    SURFACE 's2' VALUE(u) = exact\n";
    const char *side = "(0.5, 0.25) VALUE(u) = exact LINE TO (1, 0.25) TO (1, 0.75) TO (0.5, 0.75)";
    const hole_case cases[] = {
        {two, upper, inner_outline, false, 0.875},
        {two, "LIMITED EXCLUDE 'pit'\n    LAYER 'l1'\n    SURFACE 's2' VALUE(u) = exact\n",
         inner_outline, false, 0.875},
        {two, upper, side, false, 0.875},
        {two, upper, inner_outline, true, 0.875},
        {three,
         "LIMITED EXCLUDE 'pit'\n    LAYER 'l2'\n    SURFACE 's2' VALUE(u) = exact\n"
         "    SURFACE 's3' VALUE(u) = exact\n",
         inner_outline, false, 1 - 0.25 * 0.25},
        {two, "LIMITED EXCLUDE 'pit'\n    LAYER 'l1'\n    LAYER 'l2'\n", inner_outline, false,
         0.75},
        {two, "REGION 'pit'\n    LAYER 'l2' VOID\n    SURFACE 's2' VALUE(u) = exact\n",
         inner_outline, false, 0.875},
    };
    for (const hole_case &c : cases) {
        const std::string script = holed_block(c.heights, c.pit, c.outline, c.first);
        SCOPED_TRACE(script);
        ASSERT_EQ(run(script), 0) << file("job.log");
        const std::string summary = file("job.p01");
        EXPECT_NEAR(labelled(summary, "volume"), c.volume, 1e-9) << summary;
        EXPECT_LT(labelled(summary, "error"), 1e-10) << summary;
    }
}

// A LAYER tag does not make a hole drawn without LIMITED a pit: the hole goes through both
// layers (volume 0.75) and the surface condition given for its floor has no face to hold it.
// The run log says so at the tag, and how to write the pit; a LIMITED hole, an untagged one
// and a region's layer block are not noted. The tag was ignored without a word.
TEST_F(LayeredRun, ALayerTagOnAHoleWithoutLimitedIsNoted) {
    struct tag_case {
        const char *pit;
        double volume;
        bool noted;
    };
    const std::vector<const char *> two = {"0", "0.5", "1"};
    const tag_case cases[] = {
        {"EXCLUDE 'pit'\n    LAYER 'l2'\n    SURFACE 's2' VALUE(u) = exact\n", 0.75, true},
        {"LIMITED EXCLUDE 'pit'\n    LAYER 'l2'\n    SURFACE 's2' VALUE(u) = exact\n", 0.875,
         false},
        {"EXCLUDE 'pit'\n", 0.75, false},
        {"REGION 'pit'\n    LAYER 'l2' VOID\n    SURFACE 's2' VALUE(u) = exact\n", 0.875, false},
    };
    for (const tag_case &c : cases) {
        const std::string script = holed_block(two, c.pit, inner_outline, false);
        SCOPED_TRACE(script);
        ASSERT_EQ(run(script), 0) << file("job.log");
        EXPECT_NEAR(labelled(file("job.p01"), "volume"), c.volume, 1e-9) << file("job.p01");
        const std::string log = file("job.log");
        if (!c.noted) {
            EXPECT_EQ(log.find("does not limit"), std::string::npos) << log;
            continue;
        }
        // At the layer's name in the hole's tag (where the reader places a name: at its end),
        // once.
        const size_t tag = script.find("LAYER 'l2'", script.find("BOUNDARIES")) + 10;
        const auto line = 1 + std::count(script.begin(), script.begin() + tag, '\n');
        const auto column = tag - script.rfind('\n', tag - 1);
        const std::string note = "Line " + std::to_string(line) + " Col " + std::to_string(column) +
                                 ": a LAYER tag does not limit an EXCLUDE: the hole goes through "
                                 "every layer; write LIMITED EXCLUDE for a hole in the layers its "
                                 "LAYER tags name\n";
        EXPECT_NE(log.find(note), std::string::npos) << note << log;
        EXPECT_EQ(log.find("does not limit"), log.rfind("does not limit")) << log;
    }
}

// The core is LIMITED to the lower layer: the upper layer holds none of it, and an integral
// over the core in that layer has nothing to be taken over. Such a selection is taken for a
// mistake, as any that selects nothing: the silent run stops at the integral, unless the
// script asks with BLINDINTEGRALS for an integral over nothing to be 0. In the lower layer
// the core's volume is 0.125.
TEST_F(LayeredRun, ARegionOutsideTheLayerItIsLimitedToSelectsNothing) {
    const std::string body =
        "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
        "    LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n    LAYER 'upper'\n"
        "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
        "  SURFACE 'top' VALUE(u) = 1\n  REGION 'block'\n"
        "    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "  LIMITED REGION 'core'\n    LAYER 'lower'\n"
        "    START(0.25, 0.25) LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.25, 0.75) TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1, 'core', 'lower')) AS 'low'\n"
        "    REPORT(integral(1, 2, 'upper')) AS 'up'\nEND\n";
    const std::string head = "TITLE 'Core'\nCOORDINATES cartesian3\n";
    EXPECT_EQ(run(head + body), 1);
    EXPECT_NE(file("job.log").find(
                  "***** Line 24 Col 22:\nNo Evaluation Regions Found for Volume Integral\n"),
              std::string::npos)
        << file("job.log");
    ASSERT_EQ(run(head + "SELECT\n  BLINDINTEGRALS = ON\n" + body), 0) << file("job.log");
    const std::string printed = file("job.p01");
    EXPECT_NEAR(labelled(printed, "low"), 0.125, 1e-9) << printed;
    EXPECT_EQ(labelled(printed, "up"), 0) << printed;
}

// A block kept to some layers (LIMITED) whose outline crosses another region's, or another
// block's kept to other layers, or runs out of the domain, would need walls that the surface
// between the layers covers: they cannot be built. The run stops at the block with what it
// cannot build; it aborted (exit 134, "terminate called") after the sidewall tracing failed.
TEST_F(LayeredRun, ALimitedBlockCrossingAnotherOutlineEndsTheRunAtTheBlock) {
    const char *halves = "  REGION 'left'\n    START(0, 0) LINE TO (0.5, 0) TO (0.5, 1) TO (0, 1) "
                         "TO CLOSE\n  REGION 'right'\n    START(0.5, 0) LINE TO (1, 0) TO "
                         "(1, 1) TO (0.5, 1) TO CLOSE\n";
    const char *square = "  REGION 'block'\n    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) "
                         "TO CLOSE\n";
    const char *lid = "    START(0.25, 0.25) LINE TO (0.75, 0.25) TO (0.75, 0.75) TO "
                      "(0.25, 0.75) TO CLOSE\n";
    // The plan, the crossing block last; how the message names the block.
    const std::string cases[][2] = {
        {std::string(halves) + "  LIMITED REGION 'lid'\n    LAYER 'upper'\n" + lid,
         "LIMITED REGION 'lid'"},
        {std::string(halves) + "  LIMITED REGION 'lid'\n    LAYER 'lower'\n" + lid,
         "LIMITED REGION 'lid'"},
        {std::string(square) + "  LIMITED EXCLUDE 'notch'\n    LAYER 'upper'\n"
                               "    START(0.5, -0.25) LINE TO (1.25, -0.25) TO (1.25, 0.5) TO "
                               "(0.5, 0.5) TO CLOSE\n",
         "LIMITED EXCLUDE 'notch'"},
        {std::string(square) +
             "  LIMITED REGION 'core'\n    LAYER 'lower'\n    START(0.5, 0.5) LINE TO "
             "(0.75, 0.5) TO (0.75, 0.75) TO (0.5, 0.75) TO CLOSE\n  LIMITED REGION 'cap'\n"
             "    LAYER 'upper'\n    START(0.25, 0.25) LINE TO (0.625, 0.25) TO (0.625, 0.625) "
             "TO (0.25, 0.625) TO CLOSE\n",
         "LIMITED REGION 'cap'"},
    };
    for (const auto &c : cases) {
        const std::string script =
            "TITLE 'Crossing'\nCOORDINATES cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
            "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n"
            "  SURFACE 'middle' z = 0.5\n    LAYER 'upper'\n  SURFACE 'top' z = 1\n"
            "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = z\n  SURFACE 'top' VALUE(u) = z\n" +
            c[0] + "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\nEND\n";
        SCOPED_TRACE(script);
        EXPECT_EQ(run(script), 1);
        const std::string log = file("job.log");
        const size_t block = script.rfind("  LIMITED");
        const long line = std::count(script.begin(), script.begin() + long(block), '\n') + 1;
        const std::string placed = "***** Line " + std::to_string(line) + " Col ";
        const size_t at = log.find(placed);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.find(":\n" + c[1] +
                               " crosses the outline of another region or block: the sidewalls "
                               "where the outlines cross cannot be built\n",
                           at),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("internal processing error"), std::string::npos) << log;
    }
}

// The unit block of two layers, the middle surface z = zmid and the top z = ztop (0.5 and 1
// unless a region redefines them), or with a further surface 'step' at 0.8 under the top and
// the layer 'cap' between them; over the block, the region 'p' on the right side of the plan
// given by what stands after its name.
std::string stepped_block(const std::string &p, bool cap) {
    return std::string("TITLE 'Step'\nCOORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n"
                       "  zmid = 0.5\n  ztop = 1\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n"
                       "  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' z = zmid\n"
                       "    LAYER 'upper'\n") +
           (cap ? "  SURFACE 'step' z = 0.8\n    LAYER 'cap'\n" : "") +
           "  SURFACE 'top' z = ztop\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
           "  SURFACE 'top' VALUE(u) = 1\n  REGION 'block'\n"
           "    START (0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n  REGION 'p'\n" +
           p +
           "    START (0.5, 0.25) LINE TO (1, 0.25) TO (1, 0.75) TO (0.5, 0.75) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\nEND\n";
}

// A top that a region's own definition steps down (to 0.8, or onto the middle surface) would
// need a wall along the region's outline that no layer holds: the run stops before anything
// is meshed, at the region, naming the surface, the two regions, a point of the step and how
// to build it. It reported the surface discontinuous four times and then failed in the
// volume mesh ("the volume mesh did not close"), or said the upper layer thinned to nothing
// inside the region but not over the whole of it. Built as the refusal says, a surface at
// each height and the layer between them ended over the region, it meshes.
TEST_F(LayeredRun, ASurfaceSteppedByARegionEndsTheRunAtTheRegion) {
    struct step_case {
        const char *p;
        bool cap;
        const char *low; // the top's height over 'p', in a refusal
        double volume;   // of the block built, else 0
    };
    const step_case cases[] = {
        {"    ztop = 0.8\n", false, "0.8", 0},
        {"    ztop = zmid\n", false, "0.5", 0},
        {"    LAYER 'cap' VOID\n", true, nullptr, 1 - 0.25 * 0.2},
        {"    LAYER 'cap' MERGE\n", true, nullptr, 1 - 0.25 * 0.2},
        {"    LAYER 'upper' MERGE\n", false, nullptr, 1 - 0.25 * 0.5},
    };
    for (const step_case &c : cases) {
        const std::string script = stepped_block(c.p, c.cap);
        SCOPED_TRACE(script);
        const int code = run(script);
        const std::string log = file("job.log");
        if (!c.low) {
            ASSERT_EQ(code, 0) << log;
            EXPECT_NEAR(labelled(file("job.p01"), "volume"), c.volume, 1e-9);
            continue;
        }
        EXPECT_EQ(code, 1);
        const size_t region = script.find("  REGION 'p'");
        const long line = std::count(script.begin(), script.begin() + long(region), '\n') + 1;
        EXPECT_NE(log.find("***** Line " + std::to_string(line) + " Col "), std::string::npos)
            << log;
        EXPECT_NE(log.find("Mesh Generation Failed\nSurface 'top' steps at (0.5,0.25), from z = "
                           "1 over Region 'block' to z = " +
                           std::string(c.low) +
                           " over Region 'p': a surface cannot step. Give each height a "
                           "surface of its own and end the layer between them over Region 'p', "
                           "by LAYER 'name' MERGE or LAYER 'name' VOID in that region\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("discontinuous"), std::string::npos) << log;
    }
}

// A point condition in a layered domain holds only at a NODE POINT given in space: a point of
// the plan (a corner of the outline, or a plan NODE POINT) is met on every surface and along
// a vertical edge, and no one node there carries the condition. Such a condition was dropped
// without a word: the cube below, natural on every wall but for a POINT VALUE(u) = 2 at a
// corner, floated to about 0 in place of a solution holding 2 there, and exited 0. The run
// now stops at the condition (the place of its keyword POINT or POINT_LOAD).
TEST_F(LayeredRun, APointConditionAtAPointOfThePlanEndsTheRun) {
    struct plan_case {
        const char *at_start, *at_corner, *after_close, *node;
        int line, column;
    };
    const plan_case cases[] = {
        {" POINT VALUE(u) = 2", "", "", "", 12, 21},
        {"", " POINT_LOAD(u) = 1", "", "", 12, 84},
        {"", "", " POINT VALUE(u) = 2", "", 13, 71},
        {"", "", "", "    NODE POINT (0.5, 0.5) POINT VALUE(u) = 2\n", 14, 32},
    };
    for (const plan_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + ":" + std::to_string(c.column));
        const int status =
            run(std::string("TITLE 'Plan point'\nCOORDINATES cartesian3\nSELECT ngrid = 4\n"
                            "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n  z = 0, 1\n"
                            "BOUNDARIES\n  REGION 1\n    START(0,0)") +
                c.at_start + " NATURAL(u) = 0 LINE TO (1,0) NATURAL(u) = 1 LINE TO (1,1)" +
                c.at_corner + "\n      NATURAL(u) = 0 LINE TO (0,1) NATURAL(u) = -1 LINE TO CLOSE" +
                c.after_close + "\n" + c.node +
                "PLOTS\n  SUMMARY PRINT\n    REPORT val(u, 0.5, 0.5, 0.5) AS 'middle'\nEND\n");
        const std::string log = file("job.log");
        EXPECT_EQ(status, 1) << log;
        EXPECT_NE(log.find("***** Line " + std::to_string(c.line) + " Col " +
                           std::to_string(c.column) +
                           ":\n3D scripts support POINT conditions only\n"
                           "at a NODE POINT with three coordinates.\n"),
                  std::string::npos)
            << log;
    }
}

// The tetrahedra of a run's quadratic VTK export: the smallest dihedral angle of each (in
// degrees, from its four corners) and whether one of its corners is a place asked for.
struct tet_angles {
    std::vector<double> least;
    std::vector<bool> at_point;
    double smallest() const {
        return least.empty() ? 0 : *std::min_element(least.begin(), least.end());
    }
    double smallest_at_point() const {
        double out = 180;
        for (size_t c = 0; c < least.size(); ++c)
            if (at_point[c]) out = std::min(out, least[c]);
        return out;
    }
    bool point_found() const {
        return std::find(at_point.begin(), at_point.end(), true) != at_point.end();
    }
};

tet_angles vtk_angles(const std::string &text,
                      const std::function<bool(const double *)> &place = nullptr) {
    tet_angles out;
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\nPOINTS (\\d+) float\n"))) return out;
    const size_t points = std::stoul(m[1]);
    const std::vector<double> xyz = numbers_after(text, m[0].str(), 3 * points);
    if (!std::regex_search(text, m, std::regex("\nCELLS (\\d+) (\\d+)\n"))) return out;
    const size_t cells = std::stoul(m[1]);
    const std::vector<double> list = numbers_after(text, m[0].str(), cells * 11);
    if (xyz.size() != 3 * points || list.size() != cells * 11) return out;
    for (size_t c = 0; c < cells; ++c) {
        double p[4][3];
        bool at = false;
        for (size_t k = 0; k < 4; ++k) {
            const size_t n = size_t(list[c * 11 + 1 + k]);
            for (size_t i = 0; i < 3; ++i)
                p[k][i] = xyz[3 * n + i];
            at = at || (place && place(p[k]));
        }
        // The angle at the edge between faces k and l is pi less the angle of their outward
        // normals.
        const size_t faces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
        double normal[4][3];
        for (size_t k = 0; k < 4; ++k) {
            double u[3], v[3];
            for (size_t i = 0; i < 3; ++i) {
                u[i] = p[faces[k][1]][i] - p[faces[k][0]][i];
                v[i] = p[faces[k][2]][i] - p[faces[k][0]][i];
            }
            normal[k][0] = u[1] * v[2] - u[2] * v[1];
            normal[k][1] = u[2] * v[0] - u[0] * v[2];
            normal[k][2] = u[0] * v[1] - u[1] * v[0];
        }
        double least = 180;
        for (size_t k = 0; k < 4; ++k)
            for (size_t l = k + 1; l < 4; ++l) {
                double dot = 0, kk = 0, ll = 0;
                for (size_t i = 0; i < 3; ++i) {
                    dot += normal[k][i] * normal[l][i];
                    kk += normal[k][i] * normal[k][i];
                    ll += normal[l][i] * normal[l][i];
                }
                const double cosine = std::clamp(-dot / std::sqrt(kk * ll), -1.0, 1.0);
                least = std::min(least, std::acos(cosine) * 180 / M_PI);
            }
        out.least.push_back(least);
        out.at_point.push_back(at);
    }
    return out;
}

// A unit block of one layer or two, meshed with the settings given and the NODE POINT lines
// given, exported to job_01.vtk; u = x + y + z is solved exactly.
std::string quality_script(const std::string &select, const std::string &surfaces,
                           const std::string &points) {
    return "TITLE 'Quality'\nCOORDINATES cartesian3\nSELECT\n  NGRID = 10\n  REGRID = OFF\n" +
           select + "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n  z = " + surfaces +
           "\nBOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x + y + z\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n" +
           points + "PLOTS\n  VTK(u)\nEND\n";
}

// A region's repairs are each followed by a smoothing of the whole region, as its first
// smoothing is. Smoothed only near the cells a repair changed, the unit cube of NGRID 10 kept
// a tetrahedron of 19.1 degrees; smoothed whole it has none below 27.
TEST_F(LayeredRun, TheRegionIsSmoothedWholeAfterARepair) {
    ASSERT_EQ(run(quality_script("", "0, 1", "")), 0) << file("job.log");
    const tet_angles angles = vtk_angles(file("job_01.vtk"));
    ASSERT_FALSE(angles.least.empty());
    EXPECT_GE(angles.smallest(), 25);
}

// A NODE POINT on a surface of a regular mesh stands in the surface's grid, in place of a grid
// point near it or inside the grid cell it falls in, and the cells at it are about as good as
// the mesh without it. It was split into the finished tetrahedra instead: one a hundredth of
// a cell from a grid line left a sliver of 1 degree, one beside a grid point one of 0.25.
TEST_F(LayeredRun, ANodePointOnARegularSurfaceKeepsTheMeshQuality) {
    const struct {
        const char *surfaces;
        double point[3];
    } cases[] = {
        {"0, 1", {0.11, 0.93, 1}},        // beside a grid line
        {"0, 1", {0.55, 0.445, 0}},       // beside a grid point, on the bottom
        {"0, 1", {0.95, 0.05, 1}},        // in a corner cell
        {"0, 1", {0.3, 0.6, 1}},          // inside a cell
        {"0, 0.5, 1", {0.37, 0.41, 0.5}}, // between two layers
    };
    std::map<std::string, double> without;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.surfaces << " at " << c.point[0] << "," << c.point[1]
                                        << "," << c.point[2]);
        if (!without.count(c.surfaces)) {
            ASSERT_EQ(run(quality_script("  REGULAR_MESH = ON\n", c.surfaces, "")), 0)
                << file("job.log");
            without[c.surfaces] = vtk_angles(file("job_01.vtk")).smallest();
        }
        char point[120];
        snprintf(point, sizeof point, "    NODE POINT (%g, %g, %g)\n", c.point[0], c.point[1],
                 c.point[2]);
        ASSERT_EQ(run(quality_script("  REGULAR_MESH = ON\n", c.surfaces, point)), 0)
            << file("job.log");
        const tet_angles angles = vtk_angles(file("job_01.vtk"), [&](const double *q) {
            return std::hypot(q[0] - c.point[0], q[1] - c.point[1], q[2] - c.point[2]) < 1e-6;
        });
        ASSERT_TRUE(angles.point_found());
        EXPECT_GE(angles.smallest_at_point(), without[c.surfaces] - 4) << without[c.surfaces];
        EXPECT_GE(angles.smallest(), 10);
    }
}

// The nodes of an interior line (a plan NODE POINT, standing through the layers) wait for the
// front inside the layer as free points do, and the cells along the line are about as good as
// the rest. They were split into the finished tetrahedra instead, which left cells of 6 to 11
// degrees along the line (two lines a tenth apart, one line near a corner, one through two
// layers, two lines through two layers of a coarse mesh).
TEST_F(LayeredRun, TheCellsAlongAnInteriorLineKeepTheMeshQuality) {
    const struct {
        int ngrid;
        const char *surfaces;
        std::vector<std::array<double, 2>> lines;
    } cases[] = {
        {6, "0, 1", {{0.45, 0.5}, {0.55, 0.5}}},
        {6, "0, 1", {{0.11, 0.93}}},
        {10, "0, 0.5, 1", {{0.5, 0.5}}},
        {4, "0, 0.5, 1", {{0.45, 0.5}, {0.55, 0.5}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ngrid << " " << c.surfaces << " " << c.lines.size());
        std::string points;
        for (const auto &line : c.lines) {
            char text[80];
            snprintf(text, sizeof text, "    NODE POINT (%g, %g)\n", line[0], line[1]);
            points += text;
        }
        std::string script = quality_script("", c.surfaces, points);
        script.replace(script.find("NGRID = 10"), 10, "NGRID = " + std::to_string(c.ngrid));
        ASSERT_EQ(run(script), 0) << file("job.log");
        const tet_angles angles = vtk_angles(file("job_01.vtk"), [&](const double *q) {
            for (const auto &line : c.lines)
                if (std::hypot(q[0] - line[0], q[1] - line[1]) < 1e-6) return true;
            return false;
        });
        ASSERT_TRUE(angles.point_found());
        EXPECT_GE(angles.smallest_at_point(), 15);
    }
}

// What the guide says of a merged part's faces: they belong to the lower of the surfaces that
// meet there, and where the top layer is merged, that face is the outside and holds the top's
// condition. A surface between two layers is integrated on the side of the layer above, whose
// normal points down, unless the layer below is named. grad u = (2x, 4y, 6z): the flux up
// through z = 0.5 is 3 per unit of area.
TEST_F(LayeredRun, AMergedPartsFaceBelongsToTheLowerSurface) {
    auto script = [](const char *layer) {
        return "TITLE 'Merged faces'\nCOORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n"
               "  exact = x^2 + 2*y^2 + 3*z^2\nEQUATIONS\n  div(grad(u)) = 12\nEXTRUSION\n"
               "  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n"
               "    LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
               "  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
               "  REGION 'block'\n    START (0, 0) VALUE(u) = exact\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n  REGION 'part'\n    LAYER '" +
               std::string(layer) +
               "' MERGE\n    START (0.25, 0.25) VALUE(u) = exact\n"
               "    LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.25, 0.75) TO CLOSE\n"
               "PLOTS\n  SUMMARY PRINT\n    REPORT(sintegral(1, 'bottom')) AS 'bottom'\n"
               "    REPORT(sintegral(1, 'middle')) AS 'middle'\n"
               "    REPORT(sintegral(1, 'top')) AS 'top'\n"
               "    REPORT(sintegral(normal(grad(u)), 'middle', 'block')) AS 'down'\n"
               "    REPORT(sintegral(normal(grad(u)), 'middle', 'block', 'lower')) AS 'up'\n"
               "    REPORT(globalmax(abs(u - exact))) AS 'error'\nEND\n";
    };
    struct face_case {
        const char *layer;
        double bottom, middle, top, down;
    };
    const face_case cases[] = {
        // Over 'part' the middle surface is the bottom: 'middle' is the block's alone.
        {"lower", 1, 0.75, 1, -0.75 * 3},
        // Over 'part' the top is the middle surface, the domain's outside there.
        {"upper", 1, 1, 0.75, -0.75 * 3},
    };
    for (const face_case &c : cases) {
        SCOPED_TRACE(c.layer);
        ASSERT_EQ(run(script(c.layer)), 0) << file("job.log");
        const std::string summary = file("job.p01");
        EXPECT_NEAR(labelled(summary, "bottom"), c.bottom, 1e-9) << summary;
        EXPECT_NEAR(labelled(summary, "middle"), c.middle, 1e-9) << summary;
        EXPECT_NEAR(labelled(summary, "top"), c.top, 1e-9) << summary;
        EXPECT_NEAR(labelled(summary, "down"), c.down, 1e-8) << summary;
        EXPECT_NEAR(labelled(summary, "up"), -c.down, 1e-8) << summary;
        EXPECT_LT(labelled(summary, "error"), 1e-8) << summary;
    }
}

// Interior lines (plan NODE POINTs, standing through the layer) in tall layers, where the
// spacing along a line is up to twice its plan spacing and a line stands close to another or
// to a wall. The line's nodes join the nodes whose sizes set the front's spacing, and a node
// the front did not take is put into the mesh as the cavity of the cells whose spheres hold
// it. Left out of the spacing, the lines of a unit block of NGRID 4 had cells of 16 degrees;
// split into the one cell that held it, a node near a side of that cell left a sliver there:
// 6.8 degrees for two lines a quarter apart in a block three high (26.9 without them), 13.7
// and 9.0 on blocks two and three high. u = x + y (insulated top and bottom) is held exactly.
TEST_F(LayeredRun, TheCellsAlongInteriorLinesInTallLayersStaySound) {
    const struct {
        int ngrid;
        double height;
        std::vector<std::array<double, 2>> lines;
        double least; // degrees
    } cases[] = {
        {4, 1, {{0.476, 0.654}, {0.087, 0.689}}, 20},
        {5, 3, {{0.5, 0.5}, {0.25, 0.5}}, 10},
        {4, 2, {{0.497, 0.53}}, 25},
        {4, 3, {{0.483, 0.623}, {0.593, 0.159}}, 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "NGRID " << c.ngrid << " height " << c.height << " "
                                        << c.lines.size() << " lines");
        std::string points;
        for (const auto &line : c.lines) {
            char text[80];
            snprintf(text, sizeof text, "    NODE POINT (%g, %g)\n", line[0], line[1]);
            points += text;
        }
        char head[200];
        snprintf(head, sizeof head,
                 "TITLE 'Lines'\nCOORDINATES cartesian3\nSELECT\n  NGRID = %d\n  REGRID = OFF\n"
                 "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n  z = 0, %g\n",
                 c.ngrid, c.height);
        ASSERT_EQ(run(std::string(head) +
                      "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x + y\n"
                      "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n" +
                      points +
                      "PLOTS\n  VTK(u)\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
                      "    REPORT(integral(abs(u - x - y))) AS 'error'\nEND\n"),
                  0)
            << file("job.log");
        const std::string printed = file("job.p01");
        EXPECT_NEAR(labelled(printed, "volume"), c.height, 1e-12 * c.height) << printed;
        EXPECT_LT(labelled(printed, "error"), 1e-9) << printed;
        const tet_angles angles = vtk_angles(file("job_01.vtk"), [&](const double *q) {
            for (const auto &line : c.lines)
                if (std::hypot(q[0] - line[0], q[1] - line[1]) < 1e-6) return true;
            return false;
        });
        ASSERT_TRUE(angles.point_found());
        EXPECT_GE(angles.smallest(), c.least);
    }
}

// Two layers over the unit square, the middle surface z = `middle` (with the conditions
// `middle_bc`), over the square 'block' whose outline holds u = exact and whose left side is
// `left` (its condition and the line to its start); `rest` holds the further regions and
// definitions of the plan. u = exact on the bottom and the top is solved exactly, with
// quadratic cells or, with `linear`, linear ones and a linear exact.
std::string layered_plan(const std::string &middle, const std::string &middle_bc,
                         const std::string &left, const std::string &rest, bool linear = false) {
    std::string script = "TITLE 'Plan'\nCOORDINATES cartesian3\n";
    script += linear ? "SELECT\n  ORDER = 1\nVARIABLES\n  u\nDEFINITIONS\n"
                       "  exact = 1 - y + 0.5*z\n"
                     : "VARIABLES\n  u\nDEFINITIONS\n  exact = 1 + x - y + 0.5*z + x*y + x^2 - "
                       "y^2 + 3*z^2 + 0.5*x*z - y*z\n";
    script += "  zmid = if x < 0.5 then 0 else x - 0.5\nEQUATIONS\n";
    script += linear ? "  div(grad(u)) = 0\n" : "  div(grad(u)) = 6\n";
    return script +
           "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' z = " +
           middle + "\n    LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n" +
           "  SURFACE 'bottom' VALUE(u) = exact\n" + middle_bc +
           "  SURFACE 'top' VALUE(u) = exact\n  REGION 'block'\n"
           "    START (0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (0, 1)\n" +
           left + rest +
           "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
           "    REPORT(integral(1, 'lower')) AS 'lower'\n"
           "    REPORT(globalmax(abs(u - exact))) AS 'error'\nEND\n";
}

const char *const held_left = "    LINE TO CLOSE\n";

// A merged top is both surfaces: it holds the conditions of both, and a value outranks a
// natural condition. The upper layer merged over the inner square, its bottom surface natural:
// the face left there kept the natural condition and dropped the top's value (exit 0, an error
// of 0.47).
TEST_F(LayeredRun, AMergedTopHoldsTheValueOverANaturalSurface) {
    EXPECT_EQ(run(layered_plan("0.5", "  SURFACE 'middle' NATURAL(u) = 0\n", held_left,
                               "  REGION 'part'\n    LAYER 'upper' MERGE\n"
                               "    START (0.25, 0.25) VALUE(u) = exact LINE TO (0.75, 0.25) "
                               "TO (0.75, 0.75) TO (0.25, 0.75) TO CLOSE\n")),
              0)
        << file("job.log");
    const std::string summary = file("job.p01");
    EXPECT_NEAR(labelled(summary, "volume"), 1 - 0.25 * 0.5, 1e-9) << summary;
    EXPECT_NEAR(labelled(summary, "lower"), 0.5, 1e-9) << summary;
    EXPECT_LT(labelled(summary, "error"), 1e-8) << summary;
}

// A layer merged in a strip that runs from a periodic side to its image: the strip's sides on
// the two walls are one edge and its image. Merging either layer stopped with "Surface 2
// 'middle' did not mesh" (or 3 'top'): the periodic side of the strip took the nodes of the
// surface below and then the images of its image's, and the first were left with no cell.
TEST_F(LayeredRun, ALayerMergedInAStripBetweenPeriodicSides) {
    const struct {
        const char *layer;
        double volume, lower;
    } cases[] = {
        {"lower", 1, 0.25},
        {"upper", 0.75, 0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layer);
        EXPECT_EQ(run(layered_plan("0.5", "", "    PERIODIC(x + 1, y) LINE TO CLOSE\n",
                                   std::string("  REGION 'part'\n    LAYER '") + c.layer +
                                       "' MERGE\n    START (0, 0.25) VALUE(u) = exact "
                                       "LINE TO (1, 0.25) TO (1, 0.75) TO (0, 0.75) TO CLOSE\n",
                                   true)),
                  0)
            << file("job.log");
        const std::string summary = file("job.p01");
        EXPECT_NEAR(labelled(summary, "volume"), c.volume, 1e-9) << summary;
        EXPECT_NEAR(labelled(summary, "lower"), c.lower, 1e-9) << summary;
        EXPECT_LT(labelled(summary, "error"), 1e-8) << summary;
    }
}

// A layer that thins to nothing inside its one region cannot be filled with cells: the run
// stops at once at the region's outline, saying where the surfaces meet (it ran for minutes
// and ended in an internal error). Split where the layer ends, the plan is exact.
TEST_F(LayeredRun, ALayerThinningToNothingInsideItsRegionStopsAtTheRegion) {
    const auto begin = std::chrono::steady_clock::now();
    const std::string script = layered_plan("zmid", "", held_left, "");
    EXPECT_EQ(run(script), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    const size_t outline = script.find("    START (0, 0) VALUE(u)");
    const auto line = 1 + std::count(script.begin(), script.begin() + long(outline), '\n');
    const std::string log = file("job.log");
    EXPECT_NE(log.find("***** Line " + std::to_string(line) + " Col "), std::string::npos) << log;
    EXPECT_NE(log.find("Mesh Generation Failed\nLayer 'lower' thins to nothing inside Region "
                       "'block': Surface 'middle' comes down onto Surface 'bottom' at ("),
              std::string::npos)
        << log;

    EXPECT_EQ(run(layered_plan("zmid", "", held_left,
                               "  REGION 'left'\n    START (0, 0) LINE TO (0.5, 0) TO (0.5, 1) "
                               "TO (0, 1) TO CLOSE\n")),
              0)
        << file("job.log");
    const std::string summary = file("job.p01");
    EXPECT_NEAR(labelled(summary, "volume"), 1, 1e-9) << summary;
    EXPECT_NEAR(labelled(summary, "lower"), 0.125, 1e-9) << summary;
    EXPECT_LT(labelled(summary, "error"), 1e-8) << summary;
}

// The lower layer has no thickness over the left half, where the upper one is void, but for a
// bump of the middle surface at a node of its outline (a node of size 0.1 lifted 0.02, between
// the points where the two surfaces are compared along the edge): the pair of nodes there is
// reported, and the left half pinches out all the same. It used to give the pinchout up, and
// the volume front then failed in the layer of no thickness. ∇²u = 0 with u = exact on every
// outside face is held exactly by linear cells.
TEST_F(LayeredRun, APinchoutGoesOnPastABoundaryPairApart) {
    EXPECT_EQ(run("TITLE 'Pinchout'\nCOORDINATES cartesian3\nSELECT\n  ORDER = 1\nVARIABLES\n"
                  "  u\nDEFINITIONS\n  exact = 1 + x - y + 0.5*z\n"
                  "  bump = 0.02*max(0, 1 - ((x - 0.1)^2 + y^2)/0.003^2)\nEQUATIONS\n"
                  "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n"
                  "  SURFACE 'middle' z = max(0, x - 0.5) + bump\n    LAYER 'upper'\n"
                  "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n"
                  "  SURFACE 'middle' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
                  "  REGION 'block'\n    START (0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) "
                  "TO (0, 1) TO CLOSE\n  REGION 'left'\n    LAYER 'upper' VOID\n"
                  "    START (0, 0) VALUE(u) = exact LINE TO (0.5, 0) TO (0.5, 1) TO (0, 1) "
                  "TO CLOSE\nPLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'volume'\n"
                  "    REPORT(integral(1, 'lower')) AS 'lower'\n"
                  "    REPORT(globalmax(abs(u - exact))) AS 'error'\nEND\n"),
              0)
        << file("job.log");
    const std::string log = file("job.log");
    EXPECT_NE(log.find("Boundary Node Pinchout Mismatch\nin Layer 1\nat (0.0999"),
              std::string::npos)
        << log;
    const std::string summary = file("job.p01");
    // The right half: the lower layer x - 0.5 thick, the upper one the rest.
    EXPECT_NEAR(labelled(summary, "volume"), 0.5, 1e-9) << summary;
    EXPECT_NEAR(labelled(summary, "lower"), 0.125, 1e-9) << summary;
    EXPECT_LT(labelled(summary, "error"), 1e-8) << summary;
}

// A FEATURE wall standing in the unit cube (u = z between the bottom and the top) counts its
// whole area once, wherever its ends are. Where an end stood inside the region, the two sides
// of the wall meet back to back at its free edge; the front refused the folds that would
// close against the wall by that edge (a ray from the free edge to the other side's copy of a
// wall node struck the new face at that node), the wall's faces there were given up, and the
// cells then reached across the wall: the issue's wall measured 0.75725533 for 0.76157731.
TEST_F(LayeredRun, AFeatureWallEndingInsideItsRegionCountsItsWholeArea) {
    struct wall_case {
        const char *path;
        int ngrid; // 0: the default
        bool two_layers;
        double length;
    };
    const wall_case cases[] = {
        {"START(0.2, 0.3) LINE TO (0.9, 0.6)", 0, false, std::sqrt(0.58)},
        {"START(0.2, 0.3) LINE TO (0.9, 0.6)", 20, false, std::sqrt(0.58)},
        {"START(0.2, 0.3) LINE TO (0.9, 0.6)", 5, true, std::sqrt(0.58)},
        {"START(0.1, 0.9) LINE TO (0.8, 0.15)", 8, true, std::sqrt(1.0525)},
        {"START(0.2, 0.2) LINE TO (0.5, 0.2) TO (0.5, 0.7)", 8, false, 0.8},
        // Walls that touch the outline, or close on themselves, have no free edge inside.
        {"START(0, 0.5) LINE TO (0.6, 0.5)", 0, false, 0.6},
        {"START(0.25, 0.25) LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.25, 0.75) TO CLOSE", 0,
         false, 2},
    };
    for (const wall_case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " NGRID " + std::to_string(c.ngrid) +
                     (c.two_layers ? " in two layers" : ""));
        std::string script = "TITLE 'Wall'\nCOORDINATES cartesian3\n";
        if (c.ngrid > 0) script += "SELECT\n  NGRID = " + std::to_string(c.ngrid) + "\n";
        script += "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n"
                  "  SURFACE 'bottom' z = 0\n";
        if (c.two_layers)
            script += "    LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n    LAYER 'upper'\n";
        script += "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
                  "  SURFACE 'top' VALUE(u) = 1\n  REGION 'box'\n"
                  "    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                  "  FEATURE 'wall'\n    " +
                  std::string(c.path) +
                  "\nPLOTS\n  SUMMARY PRINT\n    REPORT(sintegral(1, 'wall')) AS 'area'\n"
                  "    REPORT(sintegral(u, 'wall')) AS 'u'\n    REPORT(integral(1)) AS 'volume'\n"
                  "END\n";
        ASSERT_EQ(run(script), 0) << file("job.log");
        const std::string summary = file("job.p01");
        EXPECT_NEAR(labelled(summary, "area"), c.length, 1e-7) << summary;
        EXPECT_NEAR(labelled(summary, "u"), c.length / 2, 1e-6) << summary;
        EXPECT_NEAR(labelled(summary, "volume"), 1, 1e-9) << summary;
    }
}

} // namespace
