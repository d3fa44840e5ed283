// Silent runs of scripts whose answers are known exactly: "tervane -S job.pde" in a fresh home,
// the number the script prints checked against the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

class SilentAnswer : public ::testing::Test, protected run_test::job_home {};

// Two unit cells of conductivity 1 in series, held at 0 and 1 at their far ends and joined by a
// contact of conductance 1: the heat flow is 1/3, the temperature falls by 1/3 in either cell
// and jumps by 1/3 at the contact, so it is 1/6 and 5/6 at the cells' centres. A time run
// relaxes to the same state; with the contact taken the wrong way round it pumps heat uphill
// and grows without bound.
struct contact_case {
    const char *name;
    int dimension;
    const char *equation;
    bool timed;
};

std::string contact_script(const contact_case &c) {
    std::string s = "TITLE 'Contact'\n";
    if (c.dimension == 1) s += "COORDINATES\n  cartesian1\n";
    if (c.dimension == 3) s += "COORDINATES\n  cartesian3\n";
    s += "SELECT\n  REGRID = OFF\nVARIABLES\n  u (threshold = 0.1)\nEQUATIONS\n  ";
    s += c.equation;
    s += "\n";
    if (c.dimension == 3) s += "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n";
    if (c.dimension == 1)
        s += "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1)"
             " POINT CONTACT(u) = JUMP(u)\n  REGION 2\n    START(1) LINE TO (2)"
             " POINT VALUE(u) = 1\n";
    else
        s += "BOUNDARIES\n  REGION 1\n    START(0, 0) LINE TO (1, 0)\n"
             "    CONTACT(u) = JUMP(u) LINE TO (1, 1)\n    NATURAL(u) = 0 LINE TO (0, 1)\n"
             "    VALUE(u) = 0 LINE TO CLOSE\n  REGION 2\n"
             "    START(1, 0) NATURAL(u) = 0 LINE TO (2, 0)\n    VALUE(u) = 1 LINE TO (2, 1)\n"
             "    NATURAL(u) = 0 LINE TO (1, 1)\n    LINE TO CLOSE\n";
    if (c.timed) s += "TIME 0 TO 5\n";
    s += "PLOTS\n";
    if (c.timed) s += "  FOR t = 5\n";
    const std::string at = c.dimension == 1 ? "" : c.dimension == 2 ? ", 0.5" : ", 0.5, 0.5";
    s += "  SUMMARY PRINT\n    REPORT(val(u, 0.5" + at + ")) AS 'left'\n    REPORT(val(u, 1.5" +
         at + ")) AS 'right'\nEND\n";
    return s;
}

TEST_F(SilentAnswer, AContactConductsTheSameWayInEveryKindOfRun) {
    const contact_case cases[] = {
        {"steady 1D", 1, "div(grad(u)) = 0", false},
        {"time 1D", 1, "dt(u) = div(grad(u))", true},
        {"steady 2D", 2, "div(grad(u)) = 0", false},
        {"steady 2D written the other way round", 2, "0 = div(grad(u))", false},
        {"time 2D", 2, "dt(u) = div(grad(u))", true},
        {"time 2D written the other way round", 2, "div(grad(u)) = dt(u)", true},
        {"steady 3D", 3, "div(grad(u)) = 0", false},
        {"time 3D", 3, "dt(u) = div(grad(u))", true},
    };
    for (const contact_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(contact_script(c)), 0) << log();
        const std::string file = c.timed ? "job_1.p01" : "job.p01";
        EXPECT_NEAR(printed(file, "left"), 1.0 / 6, 1e-4) << log();
        EXPECT_NEAR(printed(file, "right"), 5.0 / 6, 1e-4) << log();
    }
}

// A contact that ends on a periodic boundary: a plate (in 3D a block) held at 0 below and 1
// above, cut in half by a contact of conductance 1 whose ends lie on the periodic walls. The
// heat flow is 1/2 and the temperature y/2 below the contact and 1 - (1 - y)/2 above it, in
// 3D the same in z. The nodes where the contact meets a wall have a copy on either side of
// it, and each copy must follow its own copy across the wall; in 3D they line the wall, and a
// refined grid splits the edges along that line, whose new nodes need a twin and an image
// too. The runs report their errors a million times over, so that the printed digits hold
// them to 1e-9; a block is also read on its periodic walls just off the contact, and at the
// corner column. A block cut the other way, by a contact standing across the plan, meets the
// walls in vertical lines, which two wall faces hold.
TEST_F(SilentAnswer, AContactEndingOnAPeriodicWallKeepsItsJump) {
    const std::string errors = "PLOTS\n  SUMMARY PRINT\n"
                               "    REPORT(1e6*(val(u, 0.3, LOW) - 0.125)) AS 'low'\n"
                               "    REPORT(1e6*(val(u, 0.3, HIGH) - 0.875)) AS 'high'\n"
                               "    REPORT(1e6*(val(u, 0, LOW) - 0.125)) AS 'wall low'\n"
                               "    REPORT(1e6*(val(u, 1, HIGH) - 0.875)) AS 'wall high'\n";
    const std::string walls = "    REPORT(1e6*(val(u, 0.3, 0, 0.49) - 0.245)) AS 'y wall low'\n"
                              "    REPORT(1e6*(val(u, 0.6, 1, 0.51) - 0.755)) AS 'y wall high'\n"
                              "    REPORT(1e6*(val(u, 0, 0, 0.49) - 0.245)) AS 'corner low'\n"
                              "    REPORT(1e6*(val(u, 1, 1, 0.51) - 0.755)) AS 'corner high'\n";
    const std::string plate =
        "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0)\n    NATURAL(u) = 0 LINE TO (1, 0.5)\n"
        "    CONTACT(u) = JUMP(u) LINE TO (0, 0.5)\n    PERIODIC(x+1, y) LINE TO CLOSE\n"
        "  REGION 2\n    START(0, 0.5) LINE TO (1, 0.5) NATURAL(u) = 0 LINE TO (1, 1)\n"
        "    VALUE(u) = 1 LINE TO (0, 1)\n    PERIODIC(x+1, y) LINE TO CLOSE\n";
    const std::string block =
        "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
        "  LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n  LAYER 'upper'\n  SURFACE 'top' z = 1\n"
        "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 1\n"
        "  SURFACE 'middle' CONTACT(u) = JUMP(u)\n  REGION 1\n    START(0, 0)\n"
        "    PERIODIC(x, y+1) LINE TO (1, 0)\n";
    auto at = [&errors](const char *low, const char *high) {
        return std::regex_replace(std::regex_replace(errors, std::regex("LOW"), low),
                                  std::regex("HIGH"), high);
    };
    const std::string plate_errors = at("0.25", "0.75") + "END\n";
    const std::string block_errors = at("0.7, 0.25", "0.7, 0.75") + walls + "END\n";
    const std::string standing =
        "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
        "  SURFACE 'top' z = 1\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) PERIODIC(x, y+1) LINE TO (0.5, 0)\n"
        "    CONTACT(u) = JUMP(u) LINE TO (0.5, 1)\n    NATURAL(u) = 0 LINE TO (0, 1)\n"
        "    VALUE(u) = 0 LINE TO CLOSE\n  REGION 2\n"
        "    START(0.5, 0) PERIODIC(x, y+1) LINE TO (1, 0)\n    VALUE(u) = 1 LINE TO (1, 1)\n"
        "    NATURAL(u) = 0 LINE TO (0.5, 1) LINE TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n"
        "    REPORT(1e6*(val(u, 0.25, 0.3, 0.7) - 0.125)) AS 'low'\n"
        "    REPORT(1e6*(val(u, 0.75, 0.3, 0.7) - 0.875)) AS 'high'\n"
        "    REPORT(1e6*(val(u, 0.49, 0, 0.3) - 0.245)) AS 'wall low'\n"
        "    REPORT(1e6*(val(u, 0.51, 1, 0.6) - 0.755)) AS 'wall high'\nEND\n";
    const std::string one_wall = block + "    LINE TO (1, 1)\n    LINE TO (0, 1) TO CLOSE\n";
    const std::string two_walls =
        block + "    PERIODIC(x-1, y) LINE TO (1, 1)\n    LINE TO (0, 1) TO CLOSE\n";
    const std::string cartesian3 = "COORDINATES\n  cartesian3\n";
    // A coarse grid is solved to the last digits; a fine one only to the solver's tolerance.
    const std::string coarse = "SELECT\n  NGRID = 4\n";
    const std::string regrid_off = coarse + "  REGRID = OFF\n";
    // An error limit no run meets refines every cell, splitting the wall and the contact and
    // in 3D the line where they meet: twice in 2D, once in 3D. Such a run stops at its grid
    // limit above its tolerance, with the values of its last grid.
    const std::string refined = coarse + "  ERRLIM = 1e-17\n  GRIDLIMIT = ";
    const std::string refined3 = cartesian3 + refined + "2\n";
    const struct {
        const char *name;
        std::string script;
        bool solid, refines;
    } cases[] = {
        {"2D, periodic in x", coarse + plate + plate_errors, false, false},
        {"2D, periodic in x, no regrid", regrid_off + plate + plate_errors, false, false},
        {"2D, periodic in x, refined", refined + "3\n" + plate + plate_errors, false, true},
        {"3D, periodic in y, no regrid", cartesian3 + regrid_off + one_wall + block_errors, true,
         false},
        {"3D, periodic in x and y, no regrid", cartesian3 + regrid_off + two_walls + block_errors,
         true, false},
        {"3D, periodic in x and y", cartesian3 + coarse + two_walls + block_errors, true, false},
        {"3D, periodic in y, refined", refined3 + one_wall + block_errors, true, true},
        {"3D, periodic in x and y, refined", refined3 + two_walls + block_errors, true, true},
        {"3D, periodic in y, linear cells, refined",
         refined3 + "  ORDER = 1\n" + one_wall + block_errors, true, true},
        {"3D, periodic in x and y, linear cells, refined",
         refined3 + "  ORDER = 1\n" + two_walls + block_errors, true, true},
        {"3D, periodic in x and y, cubic cells, refined",
         refined3 + "  ORDER = 3\n" + two_walls + block_errors, true, true},
        {"3D, a standing contact, periodic in y, refined", refined3 + standing, false, true},
        {"3D, a standing contact, periodic in y, linear cells, refined",
         refined3 + "  ORDER = 1\n" + standing, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run("TITLE 'Periodic contact'\n" + c.script), 0) << log();
        std::vector<const char *> labels = {"low", "high", "wall low", "wall high"};
        if (c.solid)
            labels.insert(labels.end(), {"y wall low", "y wall high", "corner low", "corner high"});
        for (const char *label : labels)
            EXPECT_NEAR(printed("job.p01", label), 0, 1e-3) << label << "\n" << log();
        const std::string text = log();
        // The checks of the new mesh see each twin facing its own image across the wall.
        EXPECT_EQ(text.find("Garbled Periodic Image"), std::string::npos) << text;
        if (c.refines) {
            EXPECT_NE(text.find("GRID 2"), std::string::npos) << text;
            EXPECT_NE(text.find("| GRID LIMIT ("), std::string::npos) << text;
        }
    }
}

// The modes of u'' + lambda u = 0 on the same two cells, held at 0 at their far ends (in 2D
// insulated above and below, so the modes do not vary in y): the even mode does not see the
// contact (lambda = pi^2/4), the odd one sin(kx) meets -k cos k = 2 sin k (its flux across the
// contact of conductance 1 against the jump 2 sin k), k = 2.28892973.
TEST_F(SilentAnswer, AContactHoldsItsSignInAnEigenvalueRun) {
    const std::string one_d =
        "COORDINATES\n  cartesian1\nSELECT\n  MODES = 2\nVARIABLES\n  u\nEQUATIONS\n"
        "  div(grad(u)) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0"
        " LINE TO (1) POINT CONTACT(u) = JUMP(u)\n  REGION 2\n    START(1) LINE TO (2)"
        " POINT VALUE(u) = 0\nEND\n";
    const std::string two_d =
        "SELECT\n  MODES = 2\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + lambda*u = 0\n"
        "BOUNDARIES\n  REGION 1\n    START(0, 0) LINE TO (1, 0)\n"
        "    CONTACT(u) = JUMP(u) LINE TO (1, 1)\n    NATURAL(u) = 0 LINE TO (0, 1)\n"
        "    VALUE(u) = 0 LINE TO CLOSE\n  REGION 2\n"
        "    START(1, 0) NATURAL(u) = 0 LINE TO (2, 0)\n    VALUE(u) = 0 LINE TO (2, 1)\n"
        "    NATURAL(u) = 0 LINE TO (1, 1)\n    LINE TO CLOSE\nEND\n";
    const double k = 2.2889297281034047;
    for (const std::string *script : {&one_d, &two_d}) {
        SCOPED_TRACE(script == &one_d ? "1D" : "2D");
        ASSERT_EQ(run("TITLE 'Contact modes'\n" + *script), 0) << log();
        EXPECT_NEAR(printed("job.eig", "1"), M_PI * M_PI / 4, 1e-4) << log();
        EXPECT_NEAR(printed("job.eig", "2"), k * k, 1e-4) << log();
    }
}

// 0.02 u'' - u' = 0 on [0, 1] with u(0) = 0 and u(1) = 1 (a cell Peclet number near 1 on the
// grid of 100 cells): u = (exp(50x) - 1)/(exp(50) - 1), exp(-2.5) at x = 0.95 to twenty digits.
// The streamline upwinding is weighed by UPFACTOR: 0 is no upwinding at all, the answer of
// UPWIND = OFF, and more of it smears the layer further upstream.
TEST_F(SilentAnswer, UpfactorWeighsTheUpwinding) {
    auto near_end = [&](const std::string &select) {
        EXPECT_EQ(run("TITLE 'Advection and diffusion'\nCOORDINATES\n  cartesian1\nSELECT\n"
                      "  REGRID = OFF\n  NGRID = 100\n  " +
                      select +
                      "\nVARIABLES\n  u\nEQUATIONS\n  0.02*dx(dx(u)) - dx(u) = 0\n"
                      "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1)"
                      " POINT VALUE(u) = 1\nPLOTS\n  SUMMARY PRINT\n"
                      "    REPORT(val(u, 0.95)) AS 'near'\nEND\n"),
                  0)
            << select << "\n"
            << log();
        return printed("job.p01", "near");
    };
    const double plain = near_end("UPWIND = OFF");
    EXPECT_NEAR(plain, std::exp(-2.5), 2e-5);
    EXPECT_NEAR(near_end("UPFACTOR = 0"), plain, 1e-8);
    const double once = near_end("UPFACTOR = 1");
    const double five = near_end("UPFACTOR = 5");
    EXPECT_GT(once, plain + 1e-3);
    EXPECT_GT(five, once + 1e-2);
}

// A linear solution is exact on linear cells, in 1D, 2D and 3D: the error measure must say so
// (below 1e-10) and the run must not refine. Before, each cell kept the flux through its sides
// that only its neighbours cancel, logged an error of the order of the cell's size and refined
// for ever.
TEST_F(SilentAnswer, ALinearSolutionOnLinearCellsHasNoError) {
    const std::string one_d =
        "COORDINATES\n  cartesian1\nSELECT\n  ORDER = 1\nVARIABLES\n  u\nEQUATIONS\n"
        "  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n    START(0) POINT NATURAL(u) = -2"
        " LINE TO (1) POINT VALUE(u) = 3\nPLOTS\n  SUMMARY PRINT\n"
        "    REPORT(val(u, 0.3)) AS 'value'\nEND\n";
    const std::string two_d =
        "SELECT\n  ORDER = 1\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n"
        "  REGION 1\n    START(0, 0) VALUE(u) = 1 + 2*x LINE TO (1, 0)\n"
        "    NATURAL(u) = 2 LINE TO (1, 1)\n    NATURAL(u) = 0 LINE TO (0, 1)\n"
        "    VALUE(u) = 1 + 2*x LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
        "    REPORT(val(u, 0.3, 0.6)) AS 'value'\nEND\n";
    const std::string three_d =
        "COORDINATES\n  cartesian3\nSELECT\n  ORDER = 1\nVARIABLES\n  u\nEQUATIONS\n"
        "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n"
        "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 1 + 2*x + y - 1.2*z\n"
        "  SURFACE 'top' VALUE(u) = 1 + 2*x + y - 1.2*z\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = 1 + 2*x + y - 1.2*z\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
        "    REPORT(val(u, 0.3, 0.6, 0.5)) AS 'value'\nEND\n";
    const struct {
        const char *name;
        const std::string &script;
    } cases[] = {{"1D", one_d}, {"2D", two_d}, {"3D", three_d}};
    const std::regex grid("\\| GRID (\\d+) Nodes=\\d+ Cells=\\d+ RMS ERR=(\\S+) MAX ERR=(\\S+) ");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run("TITLE 'Linear'\n" + c.script), 0) << log();
        const std::string text = log();
        int32_t grids = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), grid);
             it != std::sregex_iterator(); ++it) {
            ++grids;
            EXPECT_LT(std::stod((*it)[2].str()), 1e-10) << text;
            EXPECT_LT(std::stod((*it)[3].str()), 1e-10) << text;
        }
        EXPECT_EQ(grids, 1) << text;
        EXPECT_NEAR(printed("job.p01", "value"), 1.6, 1e-9) << text;
    }
}

// The sides of linear tetrahedra are integrated with the four-point triangle rule, whose centre
// weighs negatively: u = x + 2y + 3z with its flux given on the top and on y = 1 is exact, the
// top's area is 1 and the integral of u over it 4.5. The weight's magnitude alone made every
// side integral 2.125 times too large (area 2.125, u = 3.33 at the centre).
TEST_F(SilentAnswer, SideIntegralsOfLinearTetrahedraWeighTheirPointsWithTheirSigns) {
    ASSERT_EQ(run("TITLE 'Linear block'\nCOORDINATES\n  cartesian3\nSELECT\n  ORDER = 1\n"
                  "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n"
                  "  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
                  "  SURFACE 'bottom' VALUE(u) = x + 2*y + 3*z\n  SURFACE 'top' NATURAL(u) = 3\n"
                  "  REGION 1\n    START(0, 0) VALUE(u) = x + 2*y + 3*z LINE TO (1, 0) TO (1, 1)\n"
                  "    NATURAL(u) = 2 LINE TO (0, 1)\n    VALUE(u) = x + 2*y + 3*z LINE TO CLOSE\n"
                  "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.3, 0.6, 0.5)) AS 'value'\n"
                  "    REPORT(surf_integral(1, 'top')) AS 'area'\n"
                  "    REPORT(surf_integral(u, 'top')) AS 'top'\nEND\n"),
              0)
        << log();
    EXPECT_NEAR(printed("job.p01", "value"), 3, 1e-9);
    EXPECT_NEAR(printed("job.p01", "area"), 1, 1e-9);
    EXPECT_NEAR(printed("job.p01", "top"), 4.5, 1e-9);
    EXPECT_EQ(log().find("| GRID 2 "), std::string::npos) << log();
}

// Where the linear solution is not exact, the measure still finds the error and refines: the
// sine mode of -div(grad(u)) = 2 pi^2 sin(pi x) sin(pi y) on linear cells.
TEST_F(SilentAnswer, AnInexactSolutionOnLinearCellsStillRefines) {
    ASSERT_EQ(run("TITLE 'Sine'\nSELECT\n  ORDER = 1\nVARIABLES\n  u\nEQUATIONS\n"
                  "  div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0\nBOUNDARIES\n  REGION 1\n"
                  "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                  "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5, 0.5)) AS 'value'\nEND\n"),
              0)
        << log();
    EXPECT_NE(log().find("| GRID 2 "), std::string::npos) << log();
    EXPECT_NEAR(printed("job.p01", "value"), 1, 0.01) << log();
}

// Linear cells follow a curve only by their vertices, so a refinement pass must put the node
// that splits a side along a curved region wall or boundary onto the curve. Conduction 1 in
// the disc r < 1/2 and 10 around it out to r = 1, with a source of 4 and u = 0 at r = 1: u is
// r^2 - 0.325 inside and r^2/10 - 0.1 outside. Left on the chords, the nodes kept the first
// mesh's polygon: the inner disc stayed 1.1% short of pi/4 and the solution 0.5% of its range
// off at every ERRLIM, however far the run refined; on the curve both fall with ERRLIM.
TEST_F(SilentAnswer, RefiningLinearCellsFollowsACurvedWall) {
    for (const char *errlim : {"1e-3", "1e-4"}) {
        SCOPED_TRACE(errlim);
        ASSERT_EQ(run(std::string("TITLE 'Curved wall'\nSELECT\n  ORDER = 1\n  ERRLIM = ") +
                      errlim +
                      "\nVARIABLES\n  u\nDEFINITIONS\n  k = 10\n  exact = (x^2 + y^2)/10 - 0.1\n"
                      "EQUATIONS\n  div(k*grad(u)) = 4\nBOUNDARIES\n  REGION 1\n"
                      "    START(1, 0) VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\n"
                      "  REGION 2\n    k = 1\n    exact = x^2 + y^2 - 0.325\n"
                      "    START(0.5, 0) ARC(CENTER = 0, 0) ANGLE = 360\nPLOTS\n"
                      "  SUMMARY PRINT\n"
                      "    REPORT(sqrt(integral((u - exact)^2)/integral(1))/0.325) AS 'error'\n"
                      "    REPORT(integral(1, 2)/(pi/4) - 1) AS 'inner'\nEND\n"),
                  0)
            << log();
        const double limit = std::stod(errlim);
        EXPECT_LT(printed("job.p01", "error"), 3 * limit) << log();
        EXPECT_LT(std::abs(printed("job.p01", "inner")), 5 * limit) << log();
    }
}

// A periodic wall whose partner wall holds a value: the plate held at 0 below and 1 above, its
// right wall the image of its left, which is held at u = y, so that u = y everywhere; also the
// other way round. The image and the held node met halfway before each solve, and the held
// node's row took back its image's balance, so that the held wall sat at 0.27 or 0.375 at
// y = 1/2 and the inside was off by as much, though the run reported success.
TEST_F(SilentAnswer, AValueOnThePartnerOfAPeriodicWallHolds) {
    const struct {
        const char *name;
        const char *right, *left;
    } cases[] = {
        {"image on the right", "PERIODIC(x - 1, y)", "VALUE(u) = y"},
        {"image on the left", "VALUE(u) = y", "PERIODIC(x + 1, y)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(std::string("TITLE 'Held partner'\nSELECT\n  REGRID = OFF\n"
                                  "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n"
                                  "  REGION 1\n    START(0, 0) VALUE(u) = 0 LINE TO (1, 0)\n    ") +
                      c.right + " LINE TO (1, 1)\n    VALUE(u) = 1 LINE TO (0, 1)\n    " + c.left +
                      " LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
                      "    REPORT(val(u, 0, 0.5)) AS 'left'\n"
                      "    REPORT(val(u, 1, 0.5)) AS 'right'\n"
                      "    REPORT(val(u, 0.5, 0.25)) AS 'inside'\nEND\n"),
                  0)
            << log();
        EXPECT_NEAR(printed("job.p01", "left"), 0.5, 1e-6) << log();
        EXPECT_NEAR(printed("job.p01", "right"), 0.5, 1e-6) << log();
        EXPECT_NEAR(printed("job.p01", "inside"), 0.25, 1e-6) << log();
    }
}

// Quadratic and cubic cells place a split side's new nodes through the parent's map, that is on
// the parent's polynomial image of the curve; a steady run must put those on a curved boundary
// or region wall onto the curve. u = 1 - x^2 - y^2 in the unit disc (-div(grad u) = 4) lies in
// both spaces, so all of its error is the domain's; the wall case is the two-conductivity disc
// of the linear test above, where the split sides have cells on both sides. Left where the
// parent put them, the nodes kept the first mesh's approximation of the circle: the disc 1.6e-4
// short of pi at ORDER 2 and the error 16 times the ERRLIM of 1e-5 the run claimed to meet.
TEST_F(SilentAnswer, RefiningHigherOrderCellsFollowsACurve) {
    const char *disc = "DEFINITIONS\n  exact = 1 - x^2 - y^2\n  span = 1\n"
                       "EQUATIONS\n  div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
                       "    START(1, 0) VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\n";
    const char *wall = "DEFINITIONS\n  k = 10\n  exact = (x^2 + y^2)/10 - 0.1\n  span = 0.325\n"
                       "EQUATIONS\n  div(k*grad(u)) = 4\nBOUNDARIES\n  REGION 1\n"
                       "    START(1, 0) VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\n"
                       "  REGION 2\n    k = 1\n    exact = x^2 + y^2 - 0.325\n"
                       "    START(0.5, 0) ARC(CENTER = 0, 0) ANGLE = 360\n";
    struct curve_case {
        const char *name, *order, *body;
    };
    for (const curve_case &c :
         {curve_case{"disc, quadratic", "2", disc}, curve_case{"disc, cubic", "3", disc},
          curve_case{"wall, quadratic", "2", wall}, curve_case{"wall, cubic", "3", wall}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(std::string("TITLE 'Curve'\nSELECT\n  ORDER = ") + c.order +
                      "\n  NGRID = 4\n  ERRLIM = 1e-5\nVARIABLES\n  u\n" + c.body +
                      "PLOTS\n  SUMMARY PRINT\n"
                      "    REPORT(sqrt(integral((u - exact)^2)/integral(1))/span) AS 'error'\n"
                      "    REPORT(integral(1)/pi - 1) AS 'area'\nEND\n"),
                  0)
            << log();
        EXPECT_LT(printed("job.p01", "error"), 1e-5) << log();
        EXPECT_LT(std::abs(printed("job.p01", "area")), 1e-6) << log();
    }
}

// The same in 3D: a cylinder over the unit disc, u = 1 - x^2 - y^2 held at 0 on its wall.
// Refined, the node splitting an edge on the wall stayed at the chord's middle in linear
// tetrahedra (the volume 4.5 % short and the error 5 % at ERRLIM 3e-3, however far the run
// refined) and on the first mesh's quadratic image of the wall in quadratic ones (both 1.6e-4
// at ERRLIM 1e-4). Cubic tetrahedra on the first mesh alone: their side nodes on the wall sat
// on chords of the traced polyline and their face centres on the flat triangles, 2.7 % of the
// volume and 3.5 % of the range off, worse than quadratic cells; refined, they kept the first
// mesh's cubic image of the wall, the volume 6e-6 off where its error falls to 4e-7.
TEST_F(SilentAnswer, TetrahedraFollowACurvedWall) {
    struct wall_case {
        const char *select;
        double error, volume;
    };
    for (const wall_case &c : {wall_case{"ORDER = 1\n  ERRLIM = 3e-3", 9e-3, 5e-3},
                               wall_case{"ORDER = 2\n  ERRLIM = 1e-4", 1e-4, 1e-4},
                               wall_case{"ORDER = 3\n  REGRID = OFF", 1e-4, 1e-4},
                               wall_case{"ORDER = 3\n  ERRLIM = 3e-5", 3e-5, 2e-6}}) {
        SCOPED_TRACE(c.select);
        ASSERT_EQ(run(std::string("TITLE 'Cylinder'\nCOORDINATES\n  cartesian3\nSELECT\n  ") +
                      c.select +
                      "\n  NGRID = 4\nVARIABLES\n  u\n"
                      "DEFINITIONS\n  exact = 1 - x^2 - y^2\nEQUATIONS\n  div(grad(u)) + 4 = 0\n"
                      "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 0.5\n"
                      "BOUNDARIES\n  REGION 1\n"
                      "    START(1, 0) VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\n"
                      "PLOTS\n  SUMMARY PRINT\n"
                      "    REPORT(sqrt(integral((u - exact)^2)/integral(1))) AS 'error'\n"
                      "    REPORT(integral(1)/(pi/2) - 1) AS 'volume'\nEND\n"),
                  0)
            << log();
        EXPECT_LT(printed("job.p01", "error"), c.error) << log();
        EXPECT_LT(std::abs(printed("job.p01", "volume")), c.volume) << log();
    }
}

// A division by a negligible divisor goes on with 1e37, unless DEBUG(DIVTRAP) asks to stop
// there: the switch was read and never reached the evaluator.
TEST_F(SilentAnswer, DivtrapStopsAtADivisionByZero) {
    for (const bool trap : {false, true}) {
        SCOPED_TRACE(trap ? "DIVTRAP" : "no trap");
        const std::string debug = trap ? "DEBUG(DIVTRAP=1)\n" : "";
        EXPECT_EQ(run("TITLE 'Divide'\nSELECT\n  REGRID = OFF\n" + debug +
                      "VARIABLES\n  u\nDEFINITIONS\n  k = 1/(x - x)\nEQUATIONS\n"
                      "  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
                      "    START(0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                      "PLOTS\n  SUMMARY PRINT\n    REPORT(val(k, 0.5, 0.5)) AS 'k'\nEND\n"),
                  trap ? 1 : 0)
            << log();
        EXPECT_EQ(log().find("Divide by Zero") != std::string::npos, trap) << log();
    }
}

// A time run whose steps overflow measures a spatial error of NaN: it used to log that step
// after step, reach its end time and exit with 0.
TEST_F(SilentAnswer, ATimeRunWhoseErrorIsNotFiniteFails) {
    EXPECT_EQ(run("TITLE 'Overflow'\nSELECT\n  REGRID = OFF\n  FIXDT = 0.25\nVARIABLES\n"
                  "  u (threshold = 0.1)\nINITIAL VALUES\n  u = 1\nEQUATIONS\n"
                  "  dt(u) = div(grad(u)) + 1e300*u^2*exp(u)\nBOUNDARIES\n  REGION 1\n"
                  "    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                  "TIME 0 TO 1\nEND\n"),
              1)
        << log();
    EXPECT_NE(log().find("The spatial error is not finite at step "), std::string::npos) << log();
    EXPECT_EQ(log().find("--DONE--"), std::string::npos) << log();
}

// Fixed steps of 0.25 on u' = -u from u = 1 (uniform, insulated): one backward Euler step,
// then BDF2, which give u(1) = 0.380174927 exactly (the linear solves made tight enough to
// show it). The first step corrects its prediction by 0.2, a correction norm of 200 at this
// ERRLIM: the run warns and goes on. It used to take a norm above 100 for a failed solve and
// halt with "Solver Failed to Converge!".
TEST_F(SilentAnswer, FixedStepsGoOnAfterALargeCorrection) {
    ASSERT_EQ(run("TITLE 'Fixed steps'\nSELECT\n  ERRLIM = 1e-3\n  OVERSHOOT = 1e-6\n"
                  "  FIXDT = 0.25\nVARIABLES\n"
                  "  u\nINITIAL VALUES\n  u = 1\nEQUATIONS\n  u: dt(u) = div(grad(u)) - u\n"
                  "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0\n"
                  "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 1\nPLOTS\n"
                  "  FOR t = 1\n    SUMMARY PRINT\n      REPORT(val(u, 0.3, 0.6)) AS 'u'\nEND\n"),
              0)
        << log();
    EXPECT_NEAR(printed("job_1.p01", "u"), 0.380174927, 1e-6) << log();
    EXPECT_NE(log().find("Step error is very large."), std::string::npos) << log();
    EXPECT_EQ(log().find("Solver Failed"), std::string::npos) << log();
}

// An equation may start with a sign where nothing before it could take the sign as its own:
// first in its section. -div(grad(u)) = -2 on the unit square with u = x^2 on its edge has the
// answer x^2 (0.25 at the centre, exact on quadratic cells); -div(grad(u)) = lambda*u with u = 0
// on the edge has the least eigenvalue 2 pi^2; -dt(u) = u on an insulated square decays as
// exp(-t). Signs inside an equation and on its right read as before.
TEST_F(SilentAnswer, AnEquationMayStartWithASign) {
    const std::string square = "BOUNDARIES\n  REGION 1\n    START(0, 0) ";
    const std::string around = " LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    const std::string report = "SUMMARY PRINT\n    REPORT(val(u, 0.5, 0.5)) AS 'centre'\n";
    const struct {
        const char *equation;
        const char *kind; // steady, eigen or time
    } cases[] = {
        {"-div(grad(u)) = -2", "steady"},
        {"-div(grad(u)) + 2 = 0", "steady"},
        {"+div(grad(u)) = 2", "steady"},
        {"- 2 - div(grad(u)) = -4", "steady"},
        {"u: -div(grad(u)) = -2", "steady"},
        {"div(grad(u)) = 2", "steady"},
        {"-div(grad(u)) = lambda*u", "eigen"},
        {"div(grad(u)) = - lambda*u", "eigen"},
        {"- lambda*u - div(grad(u)) = 0", "eigen"},
        {"div(grad(u)) + lambda*u = 0", "eigen"},
        {"-dt(u) = u", "time"},
        {"dt(u) = -u", "time"},
        {"dt(u) = -u + div(grad(u))", "time"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.equation);
        const std::string kind = c.kind;
        std::string script = "TITLE 'Signed'\nSELECT\n  REGRID = OFF\n";
        if (kind == "eigen") script += "  MODES = 1\n";
        script += "VARIABLES\n  u (threshold = 0.01)\n";
        if (kind == "time") script += "INITIAL VALUES\n  u = 1\n";
        script += std::string("EQUATIONS\n  ") + c.equation + "\n";
        if (kind == "steady") script += square + "VALUE(u) = x^2" + around + "PLOTS\n  " + report;
        if (kind == "eigen") script += square + "VALUE(u) = 0" + around;
        if (kind == "time")
            script +=
                square + "NATURAL(u) = 0" + around + "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n  " + report;
        ASSERT_EQ(run(script + "END\n"), 0) << log();
        if (kind == "steady") {
            EXPECT_NEAR(printed("job.p01", "centre"), 0.25, 1e-9);
        } else if (kind == "eigen") {
            EXPECT_NEAR(printed("job.eig", "1") / (2 * M_PI * M_PI), 1, 1e-4);
        } else {
            EXPECT_NEAR(printed("job_1.p01", "centre"), std::exp(-1.0), 1e-3);
        }
    }
    // Between untagged equations a sign still continues the equation before it: the second
    // equal sign is an error that asks about it.
    EXPECT_EQ(run("TITLE 'Signed'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 2 -u = 1\n" +
                  square + "VALUE(u) = x^2" + around + "END\n"),
              1);
    EXPECT_NE(log().find("***** Line 5 Col 24:\nSecond Equal Sign\nDid you start the equation "
                         "with minus?\n"),
              std::string::npos)
        << log();
}

// The running measures of a time run read the steps it accepted. A rod starts at sin(pi x) in
// v, which heats u: u rises to a peak and falls, v decays. Over the steps the history lists,
// TIME_INTEGRAL of v's middle value is the trapezoid sum of its values, TIMEMAX of u's middle
// value the largest of them, TIMEMIN of v's the last. A time integral of anything but a constant
// stopped the run with an internal error, and once it ran it summed the values of the step
// before; the extremes took the predictions of every attempt, beyond any accepted value.
TEST_F(SilentAnswer, TimeIntegralsAndExtremesReadTheAcceptedSteps) {
    ASSERT_EQ(run("TITLE 'Running'\nCOORDINATES\n  cartesian1\nSELECT\n  ERRLIM = 1e-5\n"
                  "  SMOOTHINIT = OFF\nVARIABLES\n  u (threshold = 1e-3)\n  v (threshold = 1e-3)\n"
                  "INITIAL VALUES\n  u = 0\n  v = sin(pi*x)\nEQUATIONS\n"
                  "  u: dt(u) = div(grad(u)) + v\n  v: dt(v) = div(grad(v))\nBOUNDARIES\n"
                  "  REGION 1\n    START(0) POINT VALUE(u) = 0 POINT VALUE(v) = 0\n"
                  "    LINE TO (1) POINT VALUE(u) = 0 POINT VALUE(v) = 0\nTIME 0 TO 0.3\n"
                  "PLOTS\n  FOR t = 0.3\n    SUMMARY PRINT\n"
                  "      REPORT(time_integral(val(v, 0.5))) AS 'integral'\n"
                  "      REPORT(timemax(val(u, 0.5))) AS 'max'\n"
                  "      REPORT(timemin(val(v, 0.5))) AS 'min'\n"
                  "      REPORT(val(v, 0.5)) AS 'last'\n"
                  "HISTORIES\n  HISTORY(val(u, 0.5), val(v, 0.5)) PRINT\nEND\n"),
              0)
        << log();
    // The history's file: the times, then u's values, then v's.
    const std::string history = read_file(home.path + "/job.p02");
    std::vector<std::vector<double>> blocks;
    for (size_t at = history.find("\n T "); at != std::string::npos;
         at = history.find(" DATA {", at + 1)) {
        const char *from = history.c_str() + history.find('\n', at + 1) + 1;
        char *end = nullptr;
        blocks.emplace_back();
        for (double v = strtod(from, &end); end != from; v = strtod(from, &end)) {
            blocks.back().push_back(v);
            from = end;
        }
    }
    ASSERT_EQ(blocks.size(), 3u) << history;
    const std::vector<double> &t = blocks[0], &u = blocks[1], &v = blocks[2];
    ASSERT_GT(t.size(), 20u) << history;
    ASSERT_EQ(u.size(), t.size());
    ASSERT_EQ(v.size(), t.size());
    double sum = 0, peak = u[0];
    for (size_t i = 1; i < t.size(); ++i) {
        sum += 0.5 * (v[i - 1] + v[i]) * (t[i] - t[i - 1]);
        peak = std::max(peak, u[i]);
    }
    // u peaks inside the run, at t = 1/pi^2.
    EXPECT_GT(peak, u.back() * 1.5);
    // The history's values carry ten digits, the summary's eight.
    EXPECT_NEAR(printed("job_1.p01", "integral"), sum, 2e-9);
    EXPECT_NEAR(printed("job_1.p01", "max"), peak, 1e-9);
    EXPECT_NEAR(printed("job_1.p01", "min"), v.back(), 1e-9);
    EXPECT_NEAR(printed("job_1.p01", "min"), printed("job_1.p01", "last"), 1e-12);
    // Against the exact answers, within the run's error.
    EXPECT_NEAR(sum, (1 - std::exp(-0.3 * M_PI * M_PI)) / (M_PI * M_PI), 2e-5);
    EXPECT_NEAR(peak, std::exp(-1.0) / (M_PI * M_PI), 2e-5);
}

// The node positions a VTK file lists, in its order.
std::vector<std::pair<double, double>> vtk_points(const std::string &text) {
    std::vector<std::pair<double, double>> points;
    const size_t at = text.find("POINTS ");
    if (at == std::string::npos) return points;
    const char *from = text.c_str() + at + 7;
    char *end = nullptr;
    const long count = std::strtol(from, &end, 10);
    from = text.c_str() + text.find('\n', at) + 1;
    for (long i = 0; i < count; ++i) {
        const double x = std::strtod(from, &end);
        const double y = std::strtod(end, &end);
        std::strtod(end, &end);
        if (end == from) break;
        points.emplace_back(x, y);
        from = end;
    }
    return points;
}

// The stretched square of the mesh-motion tests below: the left side held at xm = 0, the right
// at 1 + t, top and bottom free, and the nodes between following div(grad(xm)) = 0. The
// motion is the uniform stretch x(1 + t), whose node velocity is x/(1 + t).
const char *stretched_square =
    "  xm: div(grad(xm)) = 0\n"
    "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0 NATURAL(xm) = 0 LINE TO (1, 0)\n"
    "    VALUE(u) = %s VALUE(xm) = 1 + t LINE TO (1, 1)\n"
    "    NATURAL(u) = 0 NATURAL(xm) = 0 LINE TO (0, 1)\n"
    "    VALUE(u) = %s VALUE(xm) = 0 LINE TO CLOSE\nTIME 0 TO 0.5\n"
    "PLOTS\n  FOR t = 0, 0.5\n    VTKLIN(u)\n  FOR t = 0.5\n    SUMMARY PRINT\n"
    "      REPORT(integral(1)) AS 'area'\n"
    "      REPORT(val(dt(xm), 1.2, 0.5)) AS 'velocity'\n"
    "      REPORT(globalmax(abs(dt(xm) - x/(1 + t)))) AS 'velocity error'\n";

std::string stretch_script(const std::string &head, const char *boundary_u,
                           const std::string &reports) {
    char text[2048];
    snprintf(text, sizeof text, stretched_square, boundary_u, boundary_u);
    return head + text + reports + "END\n";
}

// A mesh declared to move with xm = MOVE(x) moves: the square stretches to 1.5 by t = 0.5, every
// node with it. On it u = x^2 + 2t solves dt(u) = div(grad(u)) exactly, with the equation's
// time derivative taken at a fixed place while the nodes move. The solver moved the mesh only
// under SELECT MOVING, while the equations took the declared motion into account anyway: the
// mesh stayed put and u went wrong by a half, with exit 0. Then div(grad(xm)) was taken on the
// moving positions, which are xm itself, where it vanishes for any placement of the nodes: the
// interior nodes lagged behind the stretch, at (1.2, 0.5) the velocity was 0.55 for 0.8.
TEST_F(SilentAnswer, AMeshDeclaredToMoveMoves) {
    const std::string head =
        "TITLE 'Stretched'\nSELECT\n  REGRID = OFF\n  NGRID = 4\n  SMOOTHINIT = OFF\n"
        "VARIABLES\n  u (threshold = 1e-3)\n  xm = MOVE(x)\nINITIAL VALUES\n  u = x^2\n"
        "  xm = x\nEQUATIONS\n  u: dt(u) = div(grad(u))\n";
    const std::string script = stretch_script(head, "x^2 + 2*t",
                                              "      REPORT(val(u, 1.2, 0.5)) AS 'near'\n"
                                              "      REPORT(val(u, 0.5, 0.5)) AS 'middle'\n");
    for (const char *moving : {"", "  MOVING = ON\n"}) {
        SCOPED_TRACE(*moving ? "MOVING = ON" : "declared only");
        std::string text = script;
        text.insert(text.find("VARIABLES"), moving);
        ASSERT_EQ(run(text), 0) << log();
        EXPECT_NEAR(printed("job_1.p01", "area"), 1.5, 1e-9) << log();
        EXPECT_NEAR(printed("job_1.p01", "near"), 1.44 + 1, 1e-6) << log();
        EXPECT_NEAR(printed("job_1.p01", "middle"), 0.25 + 1, 1e-6) << log();
        EXPECT_NEAR(printed("job_1.p01", "velocity"), 0.8, 1e-9) << log();
        EXPECT_LT(printed("job_1.p01", "velocity error"), 1e-9) << log();
        // Every node at t = 0.5 where the stretch takes it from where it started.
        const auto start = vtk_points(read_file(home.path + "/job_01_1.vtk"));
        const auto end = vtk_points(read_file(home.path + "/job_01_2.vtk"));
        ASSERT_GT(start.size(), 20u);
        ASSERT_EQ(end.size(), start.size());
        double worst = 0;
        for (size_t i = 0; i < start.size(); ++i)
            worst = std::max({worst, std::abs(end[i].first - 1.5 * start[i].first),
                              std::abs(end[i].second - start[i].second)});
        EXPECT_LT(worst, 1e-8);
    }
}

// The node counts of a run's log lines: the mesh refined during the run.
void expect_refined(const std::string &text) {
    std::vector<long> nodes;
    for (size_t at = text.find("Nodes="); at != std::string::npos; at = text.find("Nodes=", at + 1))
        nodes.push_back(std::strtol(text.c_str() + at + 6, nullptr, 10));
    ASSERT_GT(nodes.size(), 2u) << text;
    EXPECT_GT(nodes.back(), nodes.front()) << text;
}

// The same stretch while the mesh refines between the steps after a narrow bump of u: the new
// nodes take their place from the motion interpolated there and move on with the others, the
// velocity everywhere that of the stretch. Before, the velocity was wrong everywhere by up
// to 0.63.
TEST_F(SilentAnswer, AMovingMeshFollowsItsMoverWhileItRefines) {
    const std::string head = "TITLE 'Stretched'\nSELECT\n  SMOOTHINIT = OFF\n"
                             "VARIABLES\n  u (threshold = 1e-3)\n  xm = MOVE(x)\n"
                             "INITIAL VALUES\n  u = exp(-100*(x - 0.5)^2)\n  xm = x\n"
                             "EQUATIONS\n  u: dt(u) = 0.01*div(grad(u))\n";
    ASSERT_EQ(run(stretch_script(head, "0", "")), 0) << log();
    EXPECT_NEAR(printed("job_1.p01", "area"), 1.5, 1e-9) << log();
    EXPECT_NEAR(printed("job_1.p01", "velocity"), 0.8, 1e-9) << log();
    EXPECT_LT(printed("job_1.p01", "velocity error"), 1e-9) << log();
    expect_refined(log());
}

// A lid that tilts or bulges over a square whose bottom stays and whose sides let their nodes
// slide: the mover spreads the lid's motion between them, curving the cells. On them
// u = x^2 + y + 2t, linear in the moving coordinate, solves dt(u) = div(grad(u)) exactly on
// every step whatever path each node takes, and the domain's area and integral of u are known
// at t = 1/2: for the lid 1 + t x the area 5/4 and the integral 5/2, for 1 + 2t x(1 - x)
// 7/6 and 67/30. A line whose nodes run apart at the rate xm^2 is the same in 1D: u = x holds
// exactly and its integral is half the difference of the squares of its ends. The midside nodes
// followed the mover while the cells kept straight sides through their corners: the area of the
// bulging lid was that of the polygon of the corners, u was wrong by 1.3e-3 in a cell where
// the tilting lid meets a sliding side, 7.6e-3 on the line, and the error measure saw a
// twentieth of it.
TEST_F(SilentAnswer, AMovingMeshCurvesItsCellsAsItsNodesMove) {
    struct lid_case {
        const char *name;
        const char *lid;
        double area, integral;
    };
    const lid_case lids[] = {
        {"tilting", "1 + t*x", 1.25, 2.5},
        {"bulging", "1 + 2*t*x*(1 - x)", 7.0 / 6, 67.0 / 30},
    };
    for (const lid_case &c : lids) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(std::string("TITLE 'Lid'\nSELECT\n  REGRID = OFF\n  NGRID = 8\n"
                                  "VARIABLES\n  u (threshold = 1e-3)\n  ym = MOVE(y)\n"
                                  "INITIAL VALUES\n  u = x^2 + y\n  ym = y\nEQUATIONS\n"
                                  "  u: dt(u) = div(grad(u))\n  ym: div(grad(ym)) = 0\n"
                                  "BOUNDARIES\n  REGION 1\n"
                                  "    START(0, 0) VALUE(u) = x^2 + y + 2*t VALUE(ym) = 0"
                                  " LINE TO (1, 0)\n"
                                  "    NATURAL(ym) = 0 LINE TO (1, 1)\n    VALUE(ym) = ") +
                      c.lid +
                      " LINE TO (0, 1)\n    NATURAL(ym) = 0 LINE TO CLOSE\nTIME 0 TO 0.5\n"
                      "PLOTS\n  FOR t = 0.5\n    SUMMARY PRINT\n"
                      "      REPORT(integral(1)) AS 'area'\n"
                      "      REPORT(integral(u)) AS 'integral'\n"
                      "      REPORT(globalmax(abs(u - x^2 - y - 2*t))) AS 'error'\nEND\n"),
                  0)
            << log();
        EXPECT_NEAR(printed("job_1.p01", "area"), c.area, 1e-7) << log();
        EXPECT_NEAR(printed("job_1.p01", "integral"), c.integral, 1e-6) << log();
        EXPECT_LT(printed("job_1.p01", "error"), 1e-6) << log();
    }
    ASSERT_EQ(run("TITLE 'Line'\nCOORDINATES\n  cartesian1\nSELECT\n  REGRID = OFF\n"
                  "  NGRID = 10\nVARIABLES\n  u (threshold = 1e-3)\n  xm = MOVE(x)\n"
                  "INITIAL VALUES\n  u = x\n  xm = x\nEQUATIONS\n  u: dt(u) = div(grad(u))\n"
                  "  xm: dt(xm) = xm^2\nBOUNDARIES\n  REGION 1\n"
                  "    START(0) POINT VALUE(u) = x LINE TO (1) POINT VALUE(u) = x\n"
                  "TIME 0 TO 0.5\nPLOTS\n  FOR t = 0.5\n    SUMMARY PRINT\n"
                  "      REPORT(globalmin(x)) AS 'left'\n"
                  "      REPORT(globalmax(x)) AS 'right'\n"
                  "      REPORT(integral(u)) AS 'integral'\n"
                  "      REPORT(globalmax(abs(u - x))) AS 'error'\n"
                  "      REPORT(val(u, 1.5)) AS 'at 1.5'\nEND\n"),
              0)
        << log();
    // The ends only as exact as the steps of the mover's equation: near 0 and 1/(1 - t) = 2.
    const double left = printed("job_1.p01", "left"), right = printed("job_1.p01", "right");
    EXPECT_NEAR(left, 0, 1e-3) << log();
    EXPECT_NEAR(right, 2, 0.02) << log();
    EXPECT_NEAR(printed("job_1.p01", "integral"), (right * right - left * left) / 2, 1e-6) << log();
    EXPECT_LT(printed("job_1.p01", "error"), 1e-6) << log();
    EXPECT_NEAR(printed("job_1.p01", "at 1.5"), 1.5, 1e-6) << log();
}

// The tilting lid again, while the mesh refines near the corner where the lid meets a sliding
// side, driven there by a second variable's narrow source. The cells split there are curved by
// the mover, and their new nodes take their values and their motion through the parents' maps:
// u = x^2 + y + 2t stays exact on the refined mesh as it does on the first one.
TEST_F(SilentAnswer, ACurvedMovingMeshKeepsItsExactAnswerWhileItRefines) {
    ASSERT_EQ(run("TITLE 'Lid'\nSELECT\n  NGRID = 4\n  ERRLIM = 1e-2\nVARIABLES\n"
                  "  u (threshold = 1e-3)\n  w (threshold = 1e-3)\n  ym = MOVE(y)\n"
                  "INITIAL VALUES\n  u = x^2 + y\n  w = 0\n  ym = y\nEQUATIONS\n"
                  "  u: dt(u) = div(grad(u))\n"
                  "  w: dt(w) = div(grad(w)) + 100*exp(-200*((x - 0.85)^2 + (y - 0.95)^2))\n"
                  "  ym: div(grad(ym)) = 0\nBOUNDARIES\n  REGION 1\n"
                  "    START(0, 0) VALUE(u) = x^2 + y + 2*t VALUE(w) = 0 VALUE(ym) = 0"
                  " LINE TO (1, 0)\n    NATURAL(ym) = 0 LINE TO (1, 1)\n"
                  "    VALUE(ym) = 1 + t*x LINE TO (0, 1)\n    NATURAL(ym) = 0 LINE TO CLOSE\n"
                  "TIME 0 TO 0.5\nPLOTS\n  FOR t = 0.5\n    SUMMARY PRINT\n"
                  "      REPORT(integral(1)) AS 'area'\n"
                  "      REPORT(globalmax(abs(u - x^2 - y - 2*t))) AS 'error'\nEND\n"),
              0)
        << log();
    expect_refined(log());
    EXPECT_NEAR(printed("job_1.p01", "area"), 1.25, 1e-7) << log();
    EXPECT_LT(printed("job_1.p01", "error"), 1e-6) << log();
}

// The mesh takes the geometry switches the script gives: on a disc of radius 1 the cells along
// the circle follow it, as every cell does with CURVEALL, and the area is pi; with CURVEGRID
// OFF they keep straight sides and the area is that of a polygon in the circle. The mesh kept
// the switches' presets whatever the script said.
TEST_F(SilentAnswer, TheScriptsGeometrySwitchesReachTheMesh) {
    for (const char *select : {"", "  CURVEALL = ON\n", "  CURVEGRID = OFF\n"}) {
        SCOPED_TRACE(select);
        ASSERT_EQ(run(std::string("TITLE 'Disc'\nSELECT\n  NGRID = 3\n  REGRID = OFF\n") + select +
                      "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 4 = 0\nBOUNDARIES\n"
                      "  REGION 1\n    START(1, 0) VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\n"
                      "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'area'\nEND\n"),
                  0)
            << log();
        const double area = printed("job.p01", "area");
        if (std::string(select).find("CURVEGRID") != std::string::npos)
            EXPECT_LT(area, M_PI - 0.05) << log();
        else
            EXPECT_NEAR(area, M_PI, 1e-3) << log();
    }
}

// The integral over time of the volume of a cube whose top rises as 1 + t: 5/8 by t = 1/2,
// which the trapezoids of the steps give exactly. The two steps of the start-up were summed
// with the mesh where the second left it, adding the square of the step: 0.6251 with steps of
// 0.01, 0.6254 with 0.02.
TEST_F(SilentAnswer, ATimeIntegralOverAMovingMeshSumsEachStepWhereItsMeshWas) {
    for (const char *step : {"0.01", "0.02"}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(run(std::string("TITLE 'Rising top'\nCOORDINATES\n  cartesian3\nSELECT\n"
                                  "  REGRID = OFF\n  NGRID = 3\nVARIABLES\n"
                                  "  u (threshold = 1)\n  zm = MOVE(z)\nINITIAL VALUES\n"
                                  "  u = 0\n  zm = z\nEQUATIONS\n  u: dt(u) = div(grad(u))\n"
                                  "  zm: div(grad(zm)) = 0\nEXTRUSION\n"
                                  "  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n"
                                  "BOUNDARIES\n  SURFACE 'bottom' VALUE(zm) = 0\n"
                                  "  SURFACE 'top' VALUE(zm) = 1 + t\n  REGION 1\n"
                                  "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1)"
                                  " TO (0, 1) TO CLOSE\nTIME 0 TO 0.5 BY ") +
                      step +
                      "\nPLOTS\n  FOR t = 0.5\n    SUMMARY PRINT\n"
                      "      REPORT(integral(1)) AS 'volume'\n"
                      "      REPORT(time_integral(integral(1))) AS 'over time'\nEND\n"),
                  0)
            << log();
        EXPECT_NEAR(printed("job_1.p01", "volume"), 1.5, 1e-9) << log();
        EXPECT_NEAR(printed("job_1.p01", "over time"), 0.625, 1e-8) << log();
    }
}

// A square squeezed by its right side, held at 1 - t/2 while the left stays and the nodes of
// top and bottom slide: every node keeps its share of the width, so at t = 1 each lies at half
// its first x, the area is 1/2. Each step's first pass put the side's nodes at the new time
// while the nodes beside them waited for the mover's solve, and the check of the cells took a
// side that had passed them for a cell turned over: "Cell 32 of Region 1 is tangled" at
// t = 0.26, with every cell of every solved step sound. Driven through the opposite side by
// t = 1/2, the side does turn cells over, and that still stops the run.
TEST_F(SilentAnswer, ASqueezedMeshRunsOnUntilACellTurnsOver) {
    auto squeeze = [](const char *right, const char *steps) {
        return std::string("TITLE 'Squeeze'\nSELECT\n  REGRID = OFF\n") + steps +
               "VARIABLES\n  u (threshold = 1e-3)\n  xm = MOVE(x)\nINITIAL VALUES\n  u = 0\n"
               "  xm = x\nEQUATIONS\n  u: dt(u) = div(grad(u))\n  xm: div(grad(xm)) = 0\n"
               "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0 NATURAL(xm) = 0"
               " LINE TO (1, 0)\n    VALUE(xm) = " +
               right +
               " LINE TO (1, 1)\n    NATURAL(xm) = 0 LINE TO (0, 1)\n"
               "    VALUE(xm) = 0 LINE TO CLOSE\nTIME 0 TO 1\nPLOTS\n  FOR t = 0, 1\n"
               "    VTKLIN(u)\n  FOR t = 1\n    SUMMARY PRINT\n"
               "      REPORT(integral(1)) AS 'area'\nEND\n";
    };
    for (const char *steps : {"", "  FIXDT = 0.05\n"}) {
        SCOPED_TRACE(*steps ? "fixed steps" : "steps of the run's choice");
        ASSERT_EQ(run(squeeze("1 - 0.5*t", steps)), 0) << log();
        EXPECT_NEAR(printed("job_1.p01", "area"), 0.5, 1e-9) << log();
        const auto start = vtk_points(read_file(home.path + "/job_01_1.vtk"));
        const auto end = vtk_points(read_file(home.path + "/job_01_2.vtk"));
        ASSERT_GT(start.size(), 100u);
        ASSERT_EQ(end.size(), start.size());
        double worst = 0;
        for (size_t i = 0; i < start.size(); ++i)
            worst = std::max({worst, std::abs(end[i].first - 0.5 * start[i].first),
                              std::abs(end[i].second - start[i].second)});
        EXPECT_LT(worst, 1e-7);
        EXPECT_EQ(run(squeeze("1 - 2*t", steps)), 1) << log();
        EXPECT_NE(log().find("is tangled or degenerate"), std::string::npos) << log();
    }
}

// Only the time stepper moves the nodes to the values of the variables declared with MOVE: a
// steady solve with a mover stretched the square's equation for xm but left the mesh as it was
// (the area stayed 1 with exit 0), or, with the mover held at x all round, stopped with
// "Singular Diagonal Block at Node Row 1". Either is refused at the MOVE.
TEST_F(SilentAnswer, AMoverNeedsATimeRun) {
    for (const char *right : {"1.5", "x"}) {
        SCOPED_TRACE(right);
        const std::string text =
            std::string("TITLE 'Steady mover'\nVARIABLES\n  u\n  xm = MOVE(x)\nEQUATIONS\n"
                        "  u: div(grad(u)) + 2 = 0\n  xm: div(grad(xm)) = 0\nBOUNDARIES\n"
                        "  REGION 1\n    START(0, 0) NATURAL(u) = 0 NATURAL(xm) = 0"
                        " LINE TO (1, 0)\n    VALUE(u) = 0 VALUE(xm) = ") +
            right +
            " LINE TO (1, 1)\n    NATURAL(u) = 0 NATURAL(xm) = 0 LINE TO (0, 1)\n"
            "    VALUE(u) = 0 VALUE(xm) = x LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
            "    REPORT(integral(1)) AS 'area'\nEND\n";
        EXPECT_EQ(run(text), 1) << log();
        EXPECT_NE(log().find("***** Line 4 Col 12:\nA steady run does not move its mesh:\n"
                             "MOVE needs a TIME section\n"),
                  std::string::npos)
            << log();
    }
}

// u = 3x + 4y on the unit square: its gradient has the length 5 everywhere. A report that
// integrates, reads at a point or takes the extreme of MAGNITUDE(GRAD(u)) expands the
// gradient into a vector of derivatives that inherited the gradient's class, and the length
// refused them as "Vector components must be scalar".
TEST_F(SilentAnswer, TheLengthOfAGradientIsReportedEverywhere) {
    ASSERT_EQ(run("TITLE 'Gradient length'\nSELECT\n  REGRID = OFF\nVARIABLES\n  u\n"
                  "DEFINITIONS\n  g = magnitude(grad(u))\nEQUATIONS\n  div(grad(u)) = 0\n"
                  "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 3*x + 4*y\n"
                  "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
                  "    REPORT(val(magnitude(grad(u)), 0.3, 0.6)) AS 'point'\n"
                  "    REPORT(integral(magnitude(grad(u)))) AS 'integral'\n"
                  "    REPORT(globalmax(magnitude(2*grad(u)))) AS 'twice'\n"
                  "    REPORT(val(g, 0.7, 0.2)) AS 'defined'\n"
                  "    REPORT(integral(g)) AS 'defined integral'\nEND\n"),
              0)
        << log();
    EXPECT_NEAR(printed("job.p01", "point"), 5, 1e-6) << log();
    EXPECT_NEAR(printed("job.p01", "integral"), 5, 1e-6) << log();
    EXPECT_NEAR(printed("job.p01", "twice"), 10, 1e-6) << log();
    EXPECT_NEAR(printed("job.p01", "defined"), 5, 1e-6) << log();
    EXPECT_NEAR(printed("job.p01", "defined integral"), 5, 1e-6) << log();
}

// A ball of radius 1 as a body of revolution: half a disc beside the axis, u = 1 - r^2 - z^2
// from a source of 6 and u = 0 on the sphere. Its volume is 4 pi/3 and the integral of u
// 8 pi/15. Half a circle drawn TO the far end of the axis turns the way its angles fall, here
// through the far side of the axis: the disc lay at negative radius, its volume and every
// integral came out negative, and the run ended well. It is refused as a point there is.
TEST_F(SilentAnswer, ABodyOfRevolutionStaysOnItsSideOfTheAxis) {
    auto ball = [](const std::string &arc) {
        return "TITLE 'Ball'\nCOORDINATES\n  ycylinder('r', 'z')\nVARIABLES\n  u\nEQUATIONS\n"
               "  div(grad(u)) + 6 = 0\nBOUNDARIES\n  REGION 1\n    START(0, -1)\n"
               "    VALUE(u) = 0 ARC(CENTER = 0, 0) " +
               arc +
               "\n    NATURAL(u) = 0 LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
               "    REPORT(integral(1)) AS 'volume'\n    REPORT(integral(u)) AS 'integral'\n"
               "    REPORT(val(u, 0.5, 0)) AS 'half'\nEND\n";
    };
    ASSERT_EQ(run(ball("ANGLE = 180")), 0) << log();
    EXPECT_NEAR(printed("job.p01", "volume"), 4 * M_PI / 3, 1e-5) << log();
    EXPECT_NEAR(printed("job.p01", "integral"), 8 * M_PI / 15, 1e-5) << log();
    EXPECT_NEAR(printed("job.p01", "half"), 0.75, 1e-5) << log();
    EXPECT_EQ(run(ball("TO (0, 1)")), 1) << log();
    EXPECT_NE(log().find("***** Line 11 Col 45:\nNegative Radius is Illegal in Cylindrical "
                         "Geometry.\n"),
              std::string::npos)
        << log();
}

// u = x(1 - x) on the unit square. A surface plot is the contour plot of its expression drawn
// in relief: with PRINT it writes the contour plot's table, with a FORMAT one line a point,
// and its label carries the integral 1/6. It wrote no file at all, and no integral.
TEST_F(SilentAnswer, ASurfacePlotPrintsAndIntegratesAsAContourPlotDoes) {
    ASSERT_EQ(run("TITLE 'Relief'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 2 = 0\n"
                  "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0)\n"
                  "    VALUE(u) = 0 LINE TO (1, 1)\n    NATURAL(u) = 0 LINE TO (0, 1)\n"
                  "    VALUE(u) = 0 LINE TO CLOSE\nPLOTS\n  CONTOUR(u) PRINT\n"
                  "  SURFACE(u) PRINT\n  SURFACE(u) PRINTONLY EXPORT FORMAT '#x #y #1'\nEND\n"),
              0)
        << log();
    // The same table under the same heading, but for the file's name and time.
    auto table = [&](const std::string &file) {
        const std::string text = read_file(home.path + "/" + file);
        const size_t at = text.find("}\n");
        return at == std::string::npos ? std::string() : text.substr(at);
    };
    ASSERT_FALSE(table("job.p01").empty());
    EXPECT_EQ(table("job.p02"), table("job.p01"));
    std::istringstream lines(read_file(home.path + "/job.p03"));
    std::string line;
    int32_t points = 0;
    double worst = 0;
    while (std::getline(lines, line)) {
        double x, y, u;
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &x, &y, &u) != 3) continue;
        ++points;
        worst = std::max(worst, std::fabs(u - x * (1 - x)));
    }
    EXPECT_EQ(points, 51 * 51);
    EXPECT_LT(worst, 1e-3);
    // Two labels of the contour and the drawn surface: the integral of the plotted values.
    const std::string stored = read_file(home.path + "/job.pg6");
    const std::regex integral("Integral= (\\S+)");
    int32_t labels = 0;
    for (auto it = std::sregex_iterator(stored.begin(), stored.end(), integral);
         it != std::sregex_iterator(); ++it, ++labels)
        EXPECT_NEAR(std::stod((*it)[1].str()), 1.0 / 6, 1e-3);
    EXPECT_EQ(labels, 2);
}

// u'' = -2 across a strip of width L = 1, 2, 3 in three stages, held at 0 on both long
// sides: u = x(L - x), L^2/4 at the middle, and the strip's area is L. Each stage reads the
// script again to build its own outline, but its record was bound to the evaluator while the
// count of stages was still unknown, so every outline was built with the first stage's L.
TEST_F(SilentAnswer, EachStageBuildsTheGeometryOfItsOwnValues) {
    ASSERT_EQ(run("TITLE 'Staged strip'\nSELECT\n  STAGES = 3\nVARIABLES\n  u\nDEFINITIONS\n"
                  "  L = STAGED(1, 2, 3)\nEQUATIONS\n  div(grad(u)) + 2 = 0\nBOUNDARIES\n"
                  "  REGION 1\n    START(0, 0) NATURAL(u) = 0 LINE TO (L, 0)\n"
                  "    VALUE(u) = 0 LINE TO (L, 1)\n    NATURAL(u) = 0 LINE TO (0, 1)\n"
                  "    VALUE(u) = 0 LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
                  "    REPORT(integral(1)) AS 'area'\n    REPORT(val(u, L/2, 0.5)) AS 'middle'\n"
                  "END\n"),
              0)
        << log();
    for (int32_t stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE(stage);
        const std::string file = "job_" + std::to_string(stage) + ".p01";
        EXPECT_NEAR(printed(file, "area"), stage, 1e-9) << log();
        EXPECT_NEAR(printed(file, "middle"), stage * stage / 4.0, 1e-6) << log();
    }
}

// A rod cooling as exp(-pi^2 t) sin(pi x): over 0 <= t <= 0.1 the middle's value integrates to
// (1 - exp(-pi^2/10)) / pi^2 and the rod's heat to 2/pi of that. A time integral of a point
// value or of an integral ended the run with an internal error when a report read it; its
// integrand must also read the step's own solution, not one a history or a plot computed a
// step before (which made the integral of the middle's error a hundred times too large).
TEST_F(SilentAnswer, TimeIntegralsOfPointValuesAndIntegralsFollowTheSteps) {
    const std::string rod =
        "TITLE 'Rod'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u (threshold = 1e-3)\n"
        "SELECT\n  ERRLIM = 1e-5\nINITIAL VALUES\n  u = sin(pi*x)\nEQUATIONS\n"
        "  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0\n"
        "    LINE TO (1) POINT VALUE(u) = 0\nTIME 0 TO 0.1\nPLOTS\n  FOR t = 0.1\n"
        "    SUMMARY PRINT\n"
        "      REPORT(tintegral(val(u, 0.5))) AS 'middle'\n"
        "      REPORT(time_integral(integral(u))) AS 'heat'\n"
        "      REPORT(tintegral(val(u, 0.5) - exp(-pi^2*t))) AS 'error'\n";
    const std::string history = "HISTORIES\n  HISTORY(val(u, 0.5))\n";
    const double middle = (1 - std::exp(-M_PI * M_PI / 10)) / (M_PI * M_PI);
    for (const std::string &script : {rod + "END\n", rod + history + "END\n"}) {
        SCOPED_TRACE(script.size() > rod.size() + 4 ? "with a history" : "alone");
        ASSERT_EQ(run(script), 0) << log();
        EXPECT_NEAR(printed("job_1.p01", "middle"), middle, 2e-5) << log();
        EXPECT_NEAR(printed("job_1.p01", "heat"), 2 / M_PI * middle, 2e-5) << log();
        EXPECT_NEAR(printed("job_1.p01", "error"), 0, 2e-5) << log();
    }
}

// A rod of two conductivities (1 on [0, 1], 2 on [1, 3]) with a source of 2, held at 0 at its
// left end and insulated at its right: the flux k u' = 2 (3 - x) is linear, and along an
// elevation from 0.5 to 2.5 it integrates to 6. The elevation of a 1D problem began at its
// start point but ran on to the end of the cell that holds its end point, past it.
TEST_F(SilentAnswer, AnElevationOfARodEndsAtItsEndPoint) {
    const std::string rod =
        "TITLE 'Rod'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\nDEFINITIONS\n  k = 1\n"
        "EQUATIONS\n  div(k*grad(u)) + 2 = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0) POINT VALUE(u) = 0 LINE TO (1)\n  REGION 2\n    k = 2\n"
        "    START(1) LINE TO (3) POINT NATURAL(u) = 0\nPLOTS\n"
        "  ELEVATION(k*dx(u)) FROM (0.5) TO (2.5) INTEGRATE PRINT\n"
        "  ELEVATION(k*dx(u)) FROM (2.5) TO (0.5) INTEGRATE PRINT\n"
        "  ELEVATION(k*dx(u)) FROM (0.5) TO (3.5) INTEGRATE PRINT\nEND\n";
    ASSERT_EQ(run(rod), 0) << log();
    for (const char *file : {"job.p01", "job.p02", "job.p03"}) {
        SCOPED_TRACE(file);
        const std::string text = read_file(home.path + "/" + file);
        const double far = std::string(file) == "job.p03" ? 3 : 2.5;
        const size_t data = text.find("\n DATA");
        ASSERT_NE(data, std::string::npos) << text;
        // The last abscissa, the distance of the path's last point from its start, stands
        // just before the data.
        const size_t last = text.find_last_not_of(" \n", data);
        const size_t begin = text.find_last_of(' ', last) + 1;
        EXPECT_NEAR(std::strtod(text.c_str() + begin, nullptr), far - 0.5, 1e-9) << text;
        const double exact = 2 * (3 * (far - 0.5) - (far * far - 0.25) / 2);
        EXPECT_NEAR(printed(file, "{ Integral"), exact, 1e-9) << text;
    }
}

// Five points printed along a path lie evenly on it from its start to its end, whichever way it
// runs: along u = x^2 on a rod from 0.5 to 1.5 (and back) and along u = x^2 + y^2 across a
// plate at y = 0.5, each line holds its point's x, its distance from the start and u there.
// The rod's points were spaced from 0 to its end's x, so that two of them stood at 0.5 with
// distances running to 1.5, and the path back printed the path forth.
TEST_F(SilentAnswer, PrintedPointsOfAnElevationLieEvenlyOnItsPath) {
    const std::string rod = "TITLE 'Rod'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
                            "EQUATIONS\n  div(grad(u)) = 2\nBOUNDARIES\n  REGION 1\n"
                            "    START(0) POINT VALUE(u) = 0 LINE TO (2) POINT VALUE(u) = 4\n";
    const std::string plate = "TITLE 'Plate'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 4\n"
                              "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = x^2 + y^2\n"
                              "    LINE TO (4,0) TO (4,1) TO (0,1) TO CLOSE\n";
    struct path_case {
        std::string script;
        const char *path;
        double from, to, y;
    } cases[] = {
        {rod, "FROM (0.5) TO (1.5)", 0.5, 1.5, 0},
        {rod, "FROM (1.5) TO (0.5)", 1.5, 0.5, 0},
        {rod, "FROM (1.25) TO (2)", 1.25, 2, 0},
        {plate, "FROM (0.5, 0.5) TO (1.5, 0.5)", 0.5, 1.5, 0.5},
        {plate, "FROM (3.5, 0.5) TO (0, 0.5)", 3.5, 0, 0.5},
    };
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(run(c.script + "PLOTS\n  ELEVATION(u) " + c.path +
                      " PRINT(5) FORMAT '#x #d #1' FILE 'points.txt'\nEND\n"),
                  0)
            << log();
        const std::string text = read_file(home.path + "/points.txt");
        const std::vector<double> columns = run_test::numbers_of(text.substr(text.rfind('}') + 1));
        ASSERT_EQ(columns.size(), 15u) << text;
        for (size_t i = 0; i < 5; ++i) {
            const double x = c.from + (c.to - c.from) * double(i) / 4;
            EXPECT_NEAR(columns[3 * i], x, 1e-9) << text;
            EXPECT_NEAR(columns[3 * i + 1], std::fabs(x - c.from), 1e-9) << text;
            // Between the path's nodes a printed value is interpolated along the chord.
            EXPECT_NEAR(columns[3 * i + 2], x * x + c.y * c.y, 2e-4) << text;
        }
    }
}

// A path across a plate from one side to the other starts at distance 0, where its first value
// is taken, and ends at its length. The side the path enters through lies a rounding away from
// its start, and the printout began there, a little before 0 (-3.6e-5 on this plate).
TEST_F(SilentAnswer, AnElevationAcrossAPlateStartsAtDistanceZero) {
    const std::string plate = "TITLE 'Plate'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 4\n"
                              "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = x^2 + y^2\n"
                              "    LINE TO (4,0) TO (4,1) TO (0,1) TO CLOSE\nPLOTS\n";
    struct path_case {
        const char *path;
        double y;
    } cases[] = {{"FROM (0, 0.5) TO (4, 0.5)", 0.5}, {"FROM (0, 0.25) TO (4, 0.25)", 0.25}};
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(run(plate + "  ELEVATION(u) " + c.path +
                      " PRINT FORMAT '#d #x #1' FILE 'path.txt'\nEND\n"),
                  0)
            << log();
        const std::string text = read_file(home.path + "/path.txt");
        const std::vector<double> columns = run_test::numbers_of(text.substr(text.rfind('}') + 1));
        ASSERT_GE(columns.size(), 6u) << text;
        EXPECT_EQ(columns[0], 0) << text;
        EXPECT_EQ(columns[1], 0) << text;
        EXPECT_NEAR(columns[2], c.y * c.y, 1e-6) << text;
        for (size_t i = 3; i < columns.size(); i += 3)
            EXPECT_GT(columns[i], columns[i - 3]) << text;
        EXPECT_NEAR(columns[columns.size() - 3], 4, 1e-9) << text;
    }
}

// The average LUMP takes over a cell weighs it as an integral does, so that the integral of a
// lumped field is the integral of the field itself in every coordinate system, on a mesh of a
// few cells. A constant lumps to itself. The plain cell average leaned toward the axis: the
// lumped integral of 1 - r^2 over a ball came out 0.14019 for 2/15.
TEST_F(SilentAnswer, ALumpedFieldKeepsItsIntegral) {
    const std::string one_d = "VARIABLES\n  u\nSELECT\n  NGRID = 4 REGRID = OFF\n"
                              "EQUATIONS\n  div(grad(u)) + 6 = 0\nBOUNDARIES\n  REGION 1\n"
                              "    START(0) POINT NATURAL(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n";
    const std::string two_d = "VARIABLES\n  u\nSELECT\n  NGRID = 2 REGRID = OFF\n"
                              "EQUATIONS\n  div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
                              "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) "
                              "TO CLOSE\n";
    struct system_case {
        const char *coordinates;
        const std::string &body;
        const char *point;
    } cases[] = {
        {"cartesian1('x')", one_d, "0.9"},
        {"cylinder1('x')", one_d, "0.9"},
        {"sphere1('x')", one_d, "0.9"},
        {"xcylinder('x', 'y')", two_d, "0.9, 0.7"},
        {"ycylinder('x', 'y')", two_d, "0.9, 0.7"},
    };
    for (const system_case &c : cases) {
        SCOPED_TRACE(c.coordinates);
        ASSERT_EQ(run("COORDINATES\n  " + std::string(c.coordinates) + "\n" + c.body +
                      "PLOTS\n  SUMMARY PRINT\n"
                      "    REPORT(integral(lump(u)) - integral(u)) AS 'u'\n"
                      "    REPORT(integral(lump(x*x)) - integral(x*x)) AS 'square'\n"
                      "    REPORT(val(lump(1), " +
                      c.point + ")) AS 'one'\nEND\n"),
                  0)
            << log();
        EXPECT_NEAR(printed("job.p01", "u"), 0, 1e-9) << log();
        EXPECT_NEAR(printed("job.p01", "square"), 0, 1e-9) << log();
        EXPECT_NEAR(printed("job.p01", "one"), 1, 1e-12) << log();
    }
}

// The same rod over 0 <= t <= 0.2: the middle's value only falls, so its least value so far is
// its value now, and t times it peaks at exp(-1)/pi^2 at t = 1/pi^2. The extremes took in the
// prediction each step starts from, which runs ahead of the solution: the least value came out
// below any the middle took.
TEST_F(SilentAnswer, TimeExtremesTakeInTheSolutionsOfTheSteps) {
    ASSERT_EQ(run("TITLE 'Rod'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u (threshold = 1e-3)\n"
                  "SELECT\n  ERRLIM = 1e-5\nINITIAL VALUES\n  u = sin(pi*x)\nEQUATIONS\n"
                  "  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
                  "    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT VALUE(u) = 0\n"
                  "TIME 0 TO 0.2\nPLOTS\n  FOR t = 0.1, 0.2\n    SUMMARY PRINT\n"
                  "      REPORT(timemin(val(u, 0.5)) - val(u, 0.5)) AS 'least'\n"
                  "      REPORT(timemin(integral(u)) - integral(u)) AS 'least heat'\n"
                  "      REPORT(timemax(t*val(u, 0.5))) AS 'peak'\n"
                  "      REPORT(timemax_t(t*val(u, 0.5))) AS 'peak time'\nEND\n"),
              0)
        << log();
    for (const char *file : {"job_1.p01", "job_2.p01"}) {
        SCOPED_TRACE(file);
        EXPECT_NEAR(printed(file, "least"), 0, 1e-12) << log();
        EXPECT_NEAR(printed(file, "least heat"), 0, 1e-12) << log();
    }
    EXPECT_NEAR(printed("job_1.p01", "peak"), 0.1 * std::exp(-M_PI * M_PI / 10), 2e-5);
    EXPECT_NEAR(printed("job_1.p01", "peak"), std::exp(-1.0) / (M_PI * M_PI), 2e-5);
    EXPECT_NEAR(printed("job_1.p01", "peak time"), 1 / (M_PI * M_PI), 2e-3);
}

// A boundary coordinate that changes with the stage: a strip of width w = 1, then 2, held at 0
// on its left and 1 on its right, has the area w and u = x/w, 0.5/w at x = 0.5. Each stage
// reads the script again for its geometry, and read the staged width as the first stage's.
TEST_F(SilentAnswer, AStagedBoundaryCoordinateMovesTheBoundary) {
    ASSERT_EQ(run("TITLE 'Staged strip'\nSELECT\n  STAGES = 2\nVARIABLES\n  u\nDEFINITIONS\n"
                  "  w = STAGED(1, 2)\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
                  "    START(0, 0) NATURAL(u) = 0 LINE TO (w, 0) VALUE(u) = 1 LINE TO (w, 1)\n"
                  "    NATURAL(u) = 0 LINE TO (0, 1) VALUE(u) = 0 LINE TO CLOSE\nPLOTS\n"
                  "  SUMMARY PRINT\n    REPORT(integral(1)) AS 'area'\n"
                  "    REPORT(val(u, 0.5, 0.5)) AS 'middle'\nEND\n"),
              0)
        << log();
    for (int stage = 1; stage <= 2; ++stage) {
        SCOPED_TRACE(stage);
        const std::string file = "job_" + std::to_string(stage) + ".p01";
        EXPECT_NEAR(printed(file, "area"), stage, 1e-9) << log();
        EXPECT_NEAR(printed(file, "middle"), 0.5 / stage, 1e-9) << log();
    }
}

// A long rod of many fine cells: u'' = 0 on [0, 1], held at 0 at both ends, with a unit point
// load at 0.3, is 0.7 x left of the load and 0.3 (1 - x) right of it, 0.21 under the load and
// 0.15 at 0.5; u'' + 2 = 0 without the load is x (1 - x), also 0.21 at 0.3, and 0.25 at 0.5.
// Both are exact on cells of any order. The fine line of higher-order cells converged to a smooth
// wrong answer (0.137 at 0.5 on 5000 cubic cells) and claimed success, and without the load the
// solver gave up.
TEST_F(SilentAnswer, AFineLineOfHigherOrderCellsSolvesExactly) {
    struct rod_case {
        const char *spacing;
        int order;
        bool load;
    };
    const rod_case cases[] = {
        {"0.001", 1, true},  {"0.001", 2, true},  {"0.001", 3, true},   {"0.0002", 1, true},
        {"0.0002", 2, true}, {"0.0002", 3, true}, {"0.0002", 1, false}, {"0.0002", 3, false},
    };
    for (const rod_case &c : cases) {
        SCOPED_TRACE(std::string("spacing ") + c.spacing + ", order " + std::to_string(c.order) +
                     (c.load ? ", point load" : ", no load"));
        std::string s =
            "TITLE 'Rod'\nCOORDINATES\n  cartesian1\nSELECT\n  ORDER = " + std::to_string(c.order) +
            "\nVARIABLES\n  u\nEQUATIONS\n";
        s += c.load ? "  div(grad(u)) = 0\n" : "  div(grad(u)) + 2 = 0\n";
        s += "BOUNDARIES\n  REGION 'a'\n    START(0) POINT VALUE(u) = 0\n    MESH_SPACING = ";
        s += c.spacing;
        s += "\n    LINE TO (1) POINT VALUE(u) = 0\n";
        if (c.load) s += "    NODE POINT (0.3) POINT LOAD(u) = 1\n";
        s += "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.3)) AS 'load'\n"
             "    REPORT(val(u, 0.5)) AS 'half'\nEND\n";
        ASSERT_EQ(run(s), 0) << log();
        EXPECT_NEAR(printed("job.p01", "load"), 0.21, 1e-6) << log();
        EXPECT_NEAR(printed("job.p01", "half"), c.load ? 0.15 : 0.25, 1e-6) << log();
    }
    // u'' + 100 u = 0, held at 0 and 1, is sin(10 x) / sin(10): its matrix is indefinite, and
    // the complete factor meets a negative pivot where the raised one passes.
    ASSERT_EQ(run("TITLE 'Rod'\nCOORDINATES\n  cartesian1\nSELECT\n  ORDER = 3\nVARIABLES\n"
                  "  u\nEQUATIONS\n  div(grad(u)) + 100*u = 0\nBOUNDARIES\n  REGION 'a'\n"
                  "    START(0) POINT VALUE(u) = 0\n    MESH_SPACING = 0.001\n"
                  "    LINE TO (1) POINT VALUE(u) = 1\nPLOTS\n  SUMMARY PRINT\n"
                  "    REPORT(val(u, 0.5)) AS 'half'\nEND\n"),
              0)
        << log();
    EXPECT_NEAR(printed("job.p01", "half"), std::sin(5.0) / std::sin(10.0), 1e-4) << log();
}

} // namespace
