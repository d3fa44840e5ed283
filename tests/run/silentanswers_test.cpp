// Silent runs of scripts whose answers are known exactly: "tervane -S job.pde" in a fresh home,
// the number the script prints checked against the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

class SilentAnswer : public ::testing::Test {
protected:
    run_test::temp_folder home;

    // Runs job.pde made of the text; the exit code, -1 when it did not end within the limit.
    int run(const std::string &script) {
        write_file(home.path + "/job.pde", script);
        return run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit);
    }
    std::string log() const { return read_file(home.path + "/job.log"); }

    // The number of the line "label= number" in the file the run wrote; NaN when there is none.
    double printed(const std::string &file, const std::string &label) const {
        std::istringstream in(read_file(home.path + "/" + file));
        std::string line;
        while (std::getline(in, line)) {
            const size_t mark = line.find_first_of("=:");
            if (mark == std::string::npos) continue;
            std::string name = line.substr(0, mark);
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            if (name == label) return std::strtod(line.c_str() + mark + 1, nullptr);
        }
        return std::nan("");
    }
};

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
    // in 3D the line where they meet: twice in 2D, once in 3D.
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
        if (c.refines) EXPECT_NE(text.find("GRID 2"), std::string::npos) << text;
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

} // namespace
