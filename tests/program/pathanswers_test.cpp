// Silent runs whose answers are known exactly, on the paths a script takes less often: the
// normals at the ends of a line, the position of a boundary at a point the call gives, a
// global unknown held by a condition alone, and the eigenvalues of each stage of a run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "program_fixture.h"

namespace {

class PathAnswer : public ::testing::Test, protected run_test::job_home {};

// The two ends of a line face opposite ways, -x at the lower and +x at the upper end. With u''
// + 2 = 0 and u = 0 at both ends of (0, 1), u = x - x^2: the outward flux is -1 at each end,
// -2 in all, the integral of div(grad(u)); the normals themselves sum to 0. Both ends took +x:
// the normals summed to 2 and the flux to 0. The same normal decides a value held by an
// implicit condition, u = 1 + normal(grad(u)) at 0 and u = 3 + normal(grad(u)) at 1 (u = 3 - 2x,
// which was u = 3 + 2x), and the boundary term of a smoothed FIT, which reproduces a linear
// function exactly (it gave 1.645 for 1 + x at 0).
TEST_F(PathAnswer, TheEndsOfALineHaveOutwardNormals) {
    const std::string head = "TITLE 'Line'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n";
    struct line_case {
        const char *name;
        std::string script;
        const char *label;
        double answer;
    } cases[] = {
        {"normals",
         head + "EQUATIONS\n  dxx(u) + 2 = 0\nBOUNDARIES\n  REGION 1\n"
                "    START (0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
                "PLOTS\n  SUMMARY PRINT\n    REPORT(sintegral(normal(vector(1)))) AS 'sum'\n"
                "    REPORT(sintegral(normal(grad(u)))) AS 'flux'\n"
                "    REPORT(integral(div(grad(u)))) AS 'inside'\nEND\n",
         "sum", 0},
        {"flux", "", "flux", -2},
        {"inside", "", "inside", -2},
        {"implicit values",
         head + "EQUATIONS\n  dxx(u) = 0\nBOUNDARIES\n  REGION 1\n"
                "    START (0) POINT VALUE(u) = 1 + normal(grad(u))\n"
                "    LINE TO (1) POINT VALUE(u) = 3 + normal(grad(u))\n"
                "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5)) AS 'middle'\nEND\n",
         "middle", 2},
        {"smoothed fit",
         head + "DEFINITIONS\n  f = fit(1 + x, 0.3)\nEQUATIONS\n  dxx(u) = 0\nBOUNDARIES\n"
                "  REGION 1\n    START (0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 1\n"
                "PLOTS\n  SUMMARY PRINT\n    REPORT(val(f, 0)) AS 'start'\n"
                "    REPORT(val(f, 1)) AS 'end'\nEND\n",
         "start", 1},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.script.empty()) ASSERT_EQ(run(c.script), 0) << log();
        EXPECT_NEAR(printed("job.p01", c.label), c.answer, 1e-6) << log();
    }
    EXPECT_NEAR(printed("job.p01", "end"), 2, 1e-6);
}

} // namespace
