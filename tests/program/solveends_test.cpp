// Silent runs that must end where the exact answer is: on a solve that the preconditioner used
// to spoil, on a variable whose answer is zero, and under upwinding.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "program_fixture.h"

namespace {

class SolveEnd : public ::testing::Test, protected run_test::job_home {};

// A field insulated all round whose level an integral constraint fixes, with the balanced
// source pi^2 cos(pi x): u = cos(pi x), 1 on the left, integral 0. On a line of cells the
// complete factor of the chain met a pivot of round-off where the chain's own rows end, since
// the chain alone is singular; its reciprocal wrecked the preconditioner, and the solve took an
// answer whose true residual was 1e5 times the right-hand side's for converged ("no unique
// solution" on the default line, at NGRID 40, 80 and 200). The same problem on a square and a
// cube, whose factors drop fill, is read to the accuracy ERRLIM asks for.
TEST_F(SolveEnd, AnIntegralConstraintFixesTheLevelOnEveryMesh) {
    struct constraint_case {
        int dimension;
        const char *select;
        double tolerance;
    };
    const constraint_case cases[] = {
        {1, "", 1e-6},
        {1, "NGRID = 5", 1e-6},
        {1, "NGRID = 10", 1e-6},
        {1, "NGRID = 20", 1e-6},
        {1, "NGRID = 40", 1e-6},
        {1, "NGRID = 60", 1e-6},
        {1, "NGRID = 80", 1e-6},
        {1, "NGRID = 200", 1e-6},
        {1, "NGRID = 40 ORDER = 1", 1e-5},
        {1, "NGRID = 200 ORDER = 1", 1e-5},
        {1, "NGRID = 40 ORDER = 3", 1e-6},
        {1, "NGRID = 200 ORDER = 3", 1e-6},
        {2, "ERRLIM = 1e-4", 1e-4},
        {3, "NGRID = 5 ERRLIM = 1e-4", 1e-3},
    };
    for (const constraint_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dimension) + "D " + c.select);
        std::string s = "TITLE 'Insulated'\n";
        if (c.dimension == 1) s += "COORDINATES\n  cartesian1\n";
        if (c.dimension == 3) s += "COORDINATES\n  cartesian3\n";
        s += std::string("SELECT\n  ") + c.select +
             "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + pi^2*cos(pi*x) = 0\n"
             "CONSTRAINTS\n  integral(u) = 0\n";
        if (c.dimension == 3) s += "EXTRUSION\n  z = 0, 1\n";
        if (c.dimension == 1)
            s += "BOUNDARIES\n  REGION 1\n    START(0) POINT NATURAL(u) = 0\n"
                 "    LINE TO (1) POINT NATURAL(u) = 0\n";
        else
            s += "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0\n"
                 "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
        const std::string at = c.dimension == 1 ? "" : c.dimension == 2 ? ", 0.5" : ", 0.5, 0.5";
        s += "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0" + at +
             ")) AS 'left'\n    REPORT(integral(u)) AS 'integral'\nEND\n";
        const int code = run(s);
        EXPECT_EQ(code, 0) << log();
        if (code != 0) continue;
        EXPECT_NEAR(printed("job.p01", "left"), 1.0, c.tolerance) << log();
        EXPECT_NEAR(printed("job.p01", "integral"), 0.0, 1e-8) << log();
    }
}

} // namespace
