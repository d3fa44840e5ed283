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
        // The total is kept on any mesh: refining it near the load as closely as the preset
        // error limit asks adds nothing to what is checked.
        s += std::string("SELECT\n  ERRLIM = 0.01\n") + c.select;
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

// A load where the coordinate system's factor is 0 (the centre of a sphere, r = 0 of a
// cylinder, the axis of a body of revolution) would put in nothing: the run stops at the load
// with the reason and what to write instead. It ran, with u = 0 everywhere and no word. A load
// of 0 there, the usual condition at a centre, is taken: in sphere1 u = 2 - r^2 under the
// source 6 with u(1) = 1 reads 1.75 at r = 0.5.
TEST_F(PointLoad, ALoadWhereTheFactorIsZeroIsRefusedAtItsPlace) {
    const std::string refusal =
        "A POINT LOAD at the centre or on the axis of the coordinate system puts in nothing:\n"
        "it carries the factor of INTEGRAL at its point (r, r^2, 2 pi r), which is 0 there.\n"
        "Spread the load as a source over a small ball or ring about the point,\n"
        "or give it as a flux (NATURAL) on a small boundary around it.\n";
    const std::string line =
        "  REGION 1\n    START(0) POINT LOAD(u) = 1 LINE TO (1) POINT VALUE(u) = 0\n";
    const std::string square =
        "  REGION 1\n    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO "
        "(0, 1) TO CLOSE\n";
    const struct {
        const char *name, *coordinates;
        std::string boundaries;
        const char *place; // where the load is refused; null: taken
    } cases[] = {
        {"centre of a sphere", "sphere1", line, "Line 10 Col 19"},
        {"axis of a cylinder", "cylinder1", line, "Line 10 Col 19"},
        {"node point at the centre", "sphere1",
         "  REGION 1\n    START(0) LINE TO (1) POINT VALUE(u) = 0\n"
         "  NODE POINT (0) POINT NATURAL(u) = 1\n",
         "Line 11 Col 23"},
        {"axis of a ring about y", "ycylinder('r', 'z')",
         square + "  NODE POINT (0, 0.5) POINT LOAD(u) = 1\n", "Line 11 Col 28"},
        {"axis of a ring about x", "xcylinder('z', 'r')",
         "  REGION 1\n    START(0, 0) POINT LOAD(u) = 1 VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO "
         "(0, 1) TO CLOSE\n",
         "Line 10 Col 22"},
        {"no load at the centre", "sphere1",
         "  REGION 1\n    START(0) POINT NATURAL(u) = 0 LINE TO (1) POINT VALUE(u) = 1\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool taken = !c.place;
        const int code = run(
            std::string("TITLE 'Centre'\nCOORDINATES\n  ") + c.coordinates +
            "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + " + (taken ? "6" : "0") +
            " = 0\nBOUNDARIES\n" + c.boundaries + "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5" +
            (std::string(c.coordinates).find("cylinder(") != std::string::npos ? ", 0.5" : "") +
            ")) AS 'half'\nEND\n");
        if (taken) {
            ASSERT_EQ(code, 0) << log();
            EXPECT_NEAR(printed("job.p01", "half"), 1.75, 1e-9) << log();
            continue;
        }
        EXPECT_EQ(code, 1) << log();
        EXPECT_NE(log().find(std::string("***** ") + c.place + ":\n" + refusal), std::string::npos)
            << log();
    }
}

// A load that the definitions make 0 is a load of 0 as a written 0 is: taken at the centre of
// a sphere, where u = 2 - r^2 reads 1.75 at r = 0.5. In a staged run a definition may be 0 in
// one stage only, so there only a written 0 is taken.
TEST_F(PointLoad, ALoadThatTheDefinitionsMakeZeroIsTakenAtTheCentre) {
    const struct {
        const char *name, *select, *definitions, *load;
        bool taken;
    } cases[] = {
        {"a name of 0", "", "  L = 0\n", "L", true},
        {"a product with 0", "", "  L = 5\n", "0*L", true},
        {"a difference", "", "  L = 5\n", "L - 5", true},
        {"a name of 1", "", "  L = 1\n", "L", false},
        {"0 in the first stage only", "SELECT\n  STAGES = 2\n", "  L = STAGED(0, 1)\n", "L", false},
        {"a written 0 in a staged run", "SELECT\n  STAGES = 2\n", "  L = STAGED(0, 1)\n", "0",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int code =
            run(std::string("TITLE 'Centre'\n") + c.select +
                "COORDINATES\n  sphere1\nVARIABLES\n  u\nDEFINITIONS\n" + c.definitions +
                "EQUATIONS\n  div(grad(u)) + 6 = 0\nBOUNDARIES\n  REGION 1\n    START(0) "
                "POINT LOAD(u) = " +
                c.load +
                " LINE TO (1) POINT VALUE(u) = 1\nPLOTS\n  SUMMARY PRINT\n    REPORT(val(u, "
                "0.5)) AS 'half'\nEND\n");
        if (!c.taken) {
            EXPECT_EQ(code, 1) << log();
            EXPECT_NE(log().find("A POINT LOAD at the centre"), std::string::npos) << log();
            continue;
        }
        ASSERT_EQ(code, 0) << log();
        EXPECT_NEAR(printed("job.p01", "half"), 1.75, 1e-9) << log();
    }
}

} // namespace
