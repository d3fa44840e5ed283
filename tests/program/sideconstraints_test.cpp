// Silent runs whose answers are known exactly, about integrals along sides and surfaces that
// stand in a constraint or in a global variable's equation: their rows take the side
// integral's terms, as they take a volume integral's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "program_fixture.h"

namespace {

class SideConstraint : public ::testing::Test, protected run_test::job_home {};

// u solves div(grad(u)) = 0 with natural sides everywhere, so it is a constant that only the
// constraint fixes: 2 over the measure of the constraint's sides (or cells), and the integral
// reports the 2 it was held to. Such a side integral was left out of the constraint's row: the
// row was empty, the constraint dropped, and u came out 0 with a run that ended well.
TEST_F(SideConstraint, ASideIntegralFixesTheConstantItConstrains) {
    const std::string square = "  REGION 1\n    START(0,0) NATURAL(u) = 0 LINE TO (1,0) TO (1,1) "
                               "TO (0,1) TO CLOSE\n";
    struct side_case {
        const char *name;
        const char *head;     // the coordinates and extrusion
        const char *integral; // as constrained and as reported
        std::string boundary;
        const char *point;
        double u;
    } cases[] = {
        // The unit square's perimeter is 4.
        {"bintegral, square", "", "bintegral(u)", square, "0.5,0.5", 0.5},
        {"sintegral, square", "", "sintegral(u)", square, "0.5,0.5", 0.5},
        // The volume integral, which was right before: its area is 1.
        {"integral, square", "", "integral(u)", square, "0.5,0.5", 2},
        // A line's boundary is its two ends.
        {"sintegral, line", "COORDINATES cartesian1\n", "sintegral(u)",
         "  REGION 1\n    START(0) POINT NATURAL(u) = 0 LINE TO (1) POINT NATURAL(u) = 0\n", "0.5",
         1},
        // One face of the unit cube; a feature line inside the square, each of its sides
        // between two cells of the region counting half from each.
        {"sintegral, cube top", "COORDINATES cartesian3\n", "sintegral(u, 'top')",
         "  REGION 1\n    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n", "0.5,0.5,0.5", 2},
        {"bintegral, inner line", "", "bintegral(u, 'diag')",
         square + "  FEATURE\n    START 'diag' (0,0) LINE TO (1,1)\n", "0.5,0.5", std::sqrt(2.0)},
    };
    for (const side_case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool cube = std::string(c.head).find("cartesian3") != std::string::npos;
        const std::string script =
            std::string("TITLE 'Constrained'\n") + c.head + "VARIABLES\n  u\nEQUATIONS\n" +
            "  u: div(grad(u)) = 0\nCONSTRAINTS\n  " + c.integral + " = 2\n" +
            (cube ? "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n" : "") +
            "BOUNDARIES\n" + c.boundary + "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u," + c.point +
            ")) AS 'u'\n    REPORT(" + c.integral + ") AS 'integral'\nEND\n";
        ASSERT_EQ(run(script), 0) << log();
        EXPECT_NEAR(printed("job.p01", "u"), c.u, 1e-6) << log();
        EXPECT_NEAR(printed("job.p01", "integral"), 2, 1e-6);
    }
}

// A global g balances a source over the unit square held at u = 0 on its bottom and natural
// elsewhere: u = g (y - y^2/2), so the integral of u along the top is g/2, and g = 2 makes it
// 1. The side integral was left out of the global's row, which then had no terms at all.
TEST_F(SideConstraint, ASideIntegralInAGlobalEquationSetsTheGlobal) {
    ASSERT_EQ(run("TITLE 'Global'\nVARIABLES\n  u\nGLOBAL VARIABLES\n  g\nEQUATIONS\n"
                  "  u: div(grad(u)) + g = 0\n  g: bintegral(u, 'top') = 1\nBOUNDARIES\n"
                  "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) NATURAL(u) = 0\n"
                  "    LINE TO (1,1) TO (0,1) TO CLOSE\n"
                  "  FEATURE\n    START 'top' (0,1) LINE TO (1,1)\n"
                  "PLOTS\n  SUMMARY PRINT\n    REPORT(g) AS 'g'\n"
                  "    REPORT(bintegral(u, 'top')) AS 'top'\n"
                  "    REPORT(val(u, 0.5, 0.5)) AS 'middle'\nEND\n"),
              0)
        << log();
    EXPECT_NEAR(printed("job.p01", "g"), 2, 1e-6) << log();
    EXPECT_NEAR(printed("job.p01", "top"), 1, 1e-6);
    EXPECT_NEAR(printed("job.p01", "middle"), 0.75, 1e-4);
}

} // namespace
