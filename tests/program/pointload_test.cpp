// Silent runs of point loads, whose totals are known exactly: a load is the whole of its
// amount at its point wherever the point lies, its sign follows the side of the equals sign
// the divergence stands on, as a natural condition's does, and it carries the volume factor
// of the coordinate system at its point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "program_fixture.h"

namespace {

class PointLoad : public ::testing::Test, protected run_test::job_home {};

const std::string square = "  REGION 1\n    START(0, 0)";
const std::string around = " NATURAL(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";

// An insulated body, cold at the start, under a load of 1 from t = 0 to 1: no heat leaves it,
// so the integral of u at t = 1 is the load's total, the factor of the coordinate system at
// the point times plus or minus 1. A load at a path's corner or at a point where two segments
// meet has the same total as one inside a region, and POINT NATURAL is the same statement.
TEST_F(PointLoad, ALoadIsItsWholeAmountWithTheSignOfANaturalCondition) {
    const struct {
        const char *name, *coordinates, *select, *equation;
        std::string boundaries;
        double total;
    } cases[] = {
        {"corner", "", "", "dt(u) = div(grad(u))", square + " POINT LOAD(u) = 1" + around, -1},
        {"point of a path", "", "", "dt(u) = div(grad(u))",
         "  REGION 1\n    START(0, 0) NATURAL(u) = 0 LINE TO (0.5, 0) POINT LOAD(u) = 1\n"
         "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n",
         -1},
        {"node point", "", "", "dt(u) = div(grad(u))",
         square + around + "    NODE POINT (0.3, 0.6) POINT LOAD(u) = 1\n", -1},
        {"natural", "", "", "dt(u) = div(grad(u))",
         square + around + "    NODE POINT (0.3, 0.6) POINT NATURAL(u) = 1\n", -1},
        {"moved left", "", "", "dt(u) - div(grad(u)) = 0",
         square + around + "    NODE POINT (0.3, 0.6) POINT LOAD(u) = 1\n", -1},
        {"divergence left", "", "", "div(grad(u)) = dt(u)",
         square + around + "    NODE POINT (0.3, 0.6) POINT LOAD(u) = 1\n", 1},
        {"line", "cartesian1", "", "dt(u) = div(grad(u))",
         "  REGION 1\n    START(0) POINT NATURAL(u) = 0\n    LINE TO (0.25) POINT LOAD(u) = 1\n"
         "    LINE TO (1) POINT NATURAL(u) = 0\n",
         -1},
        {"block", "cartesian3", "  REGRID = OFF\n  NGRID = 4\n", "dt(u) = div(grad(u))",
         "EXTRUSION\n  z = 0, 1\nBOUNDARIES\n" + square + around +
             "    NODE POINT (0.5, 0.5, 0.5) POINT LOAD(u) = 1\n",
         -1},
        {"ring about y", "ycylinder('r', 'z')", "", "div(grad(u)) = dt(u)",
         square + around + "    NODE POINT (0.5, 0.5) POINT LOAD(u) = 1\n", M_PI},
        {"ring about x", "xcylinder('z', 'r')", "", "div(grad(u)) = dt(u)",
         square + around + "    NODE POINT (0.5, 0.25) POINT LOAD(u) = 1\n", M_PI / 2},
        {"cylinder shell", "cylinder1", "", "div(grad(u)) = dt(u)",
         "  REGION 1\n    START(0) LINE TO (0.5) POINT LOAD(u) = 1 LINE TO (1)\n", 0.5},
        {"sphere shell", "sphere1", "", "div(grad(u)) = dt(u)",
         "  REGION 1\n    START(0) LINE TO (0.5) POINT LOAD(u) = 1 LINE TO (1)\n", 0.25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = "TITLE 'Load'\n";
        if (*c.coordinates) s += std::string("COORDINATES\n  ") + c.coordinates + "\n";
        if (*c.select) s += std::string("SELECT\n") + c.select;
        s += std::string("VARIABLES\n  u (threshold = 1e-3)\nEQUATIONS\n  u: ") + c.equation + "\n";
        // A block's boundaries follow its extrusion.
        if (c.boundaries.rfind("EXTRUSION", 0) != 0) s += "BOUNDARIES\n";
        s += c.boundaries + "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n    SUMMARY PRINT\n"
                            "      REPORT(integral(u)) AS 'heat'\nEND\n";
        ASSERT_EQ(run(s), 0) << log();
        EXPECT_NEAR(printed("job_1.p01", "heat"), c.total, 1e-4 * std::abs(c.total)) << log();
    }
}

// A string of tension 1 held at 0 at both ends, under a load of 1 at its middle: u = x/2 up to
// the middle and (1 - x)/2 after it, exact on any mesh with a node there. The load lifts it
// with the divergence on the left and pushes it down with the divergence on the right.
TEST_F(PointLoad, ASteadyLoadOnALineIsExact) {
    for (const auto &[equation, middle] :
         {std::pair<const char *, double>{"div(grad(u)) = 0", 0.25},
          {"0 = div(grad(u))", -0.25},
          {"-div(grad(u)) = 0", -0.25}}) {
        SCOPED_TRACE(equation);
        ASSERT_EQ(run(std::string("TITLE 'String'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
                                  "EQUATIONS\n  u: ") +
                      equation +
                      "\nBOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0\n"
                      "    LINE TO (0.5) POINT LOAD(u) = 1\n    LINE TO (1) POINT VALUE(u) = 0\n"
                      "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5)) AS 'middle'\n"
                      "    REPORT(val(u, 0.25)) AS 'quarter'\nEND\n"),
                  0)
            << log();
        EXPECT_NEAR(printed("job.p01", "middle"), middle, 1e-9) << log();
        EXPECT_NEAR(printed("job.p01", "quarter"), middle / 2, 1e-9) << log();
    }
}

} // namespace
