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
// function exactly (it gave 1.645 for 1 + x at 0). In cylinder1, u = r^2 solves div(grad(u)) =
// 4 on (1, 2): the flux out is 2*4 - 1*2 = 6, the integral of 4 r; the normals, weighed by r,
// sum to 2 - 1. The flux stopped that run with an internal error: the radial component of the
// gradient was read alone, past the place where a part shared with the rest is defined.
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
        {"smoothed fit", "", "end", 2},
        {"cylinder1",
         "TITLE 'Shell'\nCOORDINATES\n  cylinder1\nVARIABLES\n  u\nEQUATIONS\n"
         "  div(grad(u)) = 4\nBOUNDARIES\n  REGION 1\n"
         "    START (1) POINT VALUE(u) = 1 LINE TO (2) POINT VALUE(u) = 4\n"
         "PLOTS\n  SUMMARY PRINT\n    REPORT(sintegral(normal(grad(u)))) AS 'flux'\n"
         "    REPORT(integral(div(grad(u)))) AS 'inside'\n"
         "    REPORT(sintegral(normal(vector(1)))) AS 'sum'\nEND\n",
         "flux", 6},
        {"cylinder1", "", "inside", 6},
        {"cylinder1", "", "sum", 1},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.script.empty()) {
            ASSERT_EQ(run(c.script), 0) << log();
        }
        EXPECT_NEAR(printed("job.p01", c.label), c.answer, 1e-6) << log();
    }
}

// The side from (1, 0) to (2, 1) is x = 1 + y: XBOUNDARY('slant', h) is 1 + h and
// YBOUNDARY('slant', w) is w - 1, at the point the call gives, which may change from one use
// to the next (with y under an integral, with t in a time run). The position was taken at the
// evaluator's own point wherever the call gave one (1.9696768 for every height, 1.590934 for
// every point of a sloping top), and a time run stopped on "Illegal FIT operator".
TEST_F(PathAnswer, ABoundaryPositionIsTakenAtThePointTheCallGives) {
    const std::string plane =
        "VARIABLES\n  u (threshold = 0.1)\nEQUATIONS\n  %EQUATION%\nBOUNDARIES\n  REGION 1\n"
        "    START (0, 0) VALUE(u) = 0 LINE TO (1, 0) LINE TO (2, 1) LINE TO (0, 1) LINE TO "
        "CLOSE\n  FEATURE\n    START 'slant' (1, 0) LINE TO (2, 1)\n";
    auto with = [&plane](const std::string &equation) {
        std::string text = "TITLE 'Positions'\n" + plane;
        text.replace(text.find("%EQUATION%"), 10, equation);
        return text;
    };
    struct position_case {
        const char *name;
        std::string script;
        const char *file;
        const char *label;
        double answer;
    } cases[] = {
        {"steady",
         with("div(grad(u)) = 0") +
             "PLOTS\n  SUMMARY PRINT\n    REPORT(xboundary('slant', 0.2)) AS 'low'\n"
             "    REPORT(xboundary('slant', 0.8)) AS 'high'\n"
             "    REPORT(yboundary('slant', 1.3)) AS 'across'\n"
             "    REPORT(val(xboundary('slant'), 0.5, 0.2)) AS 'here'\n"
             "    REPORT(integral(xboundary('slant', 1 - y))) AS 'swept'\nEND\n",
         "job.p01", "low", 1.2},
        {"steady", "", "job.p01", "high", 1.8},
        {"steady", "", "job.p01", "across", 0.3},
        {"steady", "", "job.p01", "here", 1.2},
        // The integral of (2 - y)(1 + y) from 0 to 1.
        {"steady", "", "job.p01", "swept", 13.0 / 6},
        {"time",
         with("dt(u) = div(grad(u))") +
             "TIME 0 TO 1\nPLOTS\n  FOR t = 0.5 BY 0.5 TO 1\n  SUMMARY PRINT\n"
             "    REPORT(xboundary('slant', 0.2)) AS 'low'\n"
             "    REPORT(xboundary('slant', 0.8*t)) AS 'rising'\n"
             "    REPORT(yboundary('slant', 1 + t/2)) AS 'across'\nEND\n",
         "job_1.p01", "low", 1.2},
        {"time", "", "job_1.p01", "rising", 1.4},
        {"time", "", "job_2.p01", "rising", 1.8},
        {"time", "", "job_2.p01", "across", 0.5},
        {"sloping top",
         "TITLE 'Top'\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
         "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
         "  SURFACE 'top' z = 1 + 0.25*x + 0.5*y\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
         "  SURFACE 'top' VALUE(u) = 1\n  REGION 1\n"
         "    START (0, 0) LINE TO (1, 0) LINE TO (1, 1) LINE TO (0, 1) LINE TO CLOSE\n"
         "PLOTS\n  SUMMARY PRINT\n    REPORT(zboundary('top', 0.2, 0.4)) AS 'first'\n"
         "    REPORT(zboundary('top', 0.9, 0.1)) AS 'second'\n"
         "    REPORT(zboundary('top', 0.5, 0.5)) AS 'third'\nEND\n",
         "job.p01", "first", 1.25},
        {"sloping top", "", "job.p01", "second", 1.275},
        {"sloping top", "", "job.p01", "third", 1.375},
    };
    for (const position_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.label);
        if (!c.script.empty()) {
            ASSERT_EQ(run(c.script), 0) << log();
        }
        EXPECT_NEAR(printed(c.file, c.label), c.answer, 1e-7) << log();
    }
}

// -div(grad(u)) = g on the unit square with u = 0 all round and integral(u) = 1: g is one over
// the integral of the torsion function, (1/12)(1 - 192/pi^5 sum over odd n of tanh(n pi/2)/n^5).
// The global's own equation holds no term in g, a zero on the diagonal of a symmetric system
// that is therefore indefinite: the conjugate-gradient path failed on it ("Solver Failed.
// Your system appears to have no unique solution.") though it has one solution.
TEST_F(PathAnswer, AGlobalMultiplierHeldByItsConditionAloneIsSolved) {
    ASSERT_EQ(run("TITLE 'Multiplier'\nVARIABLES\n  u\nGLOBAL VARIABLES\n  g\nEQUATIONS\n"
                  "  u: div(grad(u)) + g = 0\n  g: integral(u) = 1\nBOUNDARIES\n  REGION 1\n"
                  "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                  "PLOTS\n  SUMMARY PRINT\n    REPORT(g) AS 'g'\n"
                  "    REPORT(integral(u)) AS 'integral'\nEND\n"),
              0)
        << log();
    double sum = 0;
    for (int n = 199; n >= 1; n -= 2)
        sum += std::tanh(n * M_PI / 2) / std::pow(n, 5);
    const double g = 12 / (1 - 192 / std::pow(M_PI, 5) * sum);
    EXPECT_NEAR(printed("job.p01", "g"), g, 1e-4 * g) << log();
    EXPECT_NEAR(printed("job.p01", "integral"), 1, 1e-7);
}

// A staged eigenvalue run on squares of side 1 and then 2: the lowest eigenvalues of each stage
// are 2 pi^2 / L^2 and 5 pi^2 / L^2. Each stage keeps its eigenvalue list and its eigenvalue
// page, named by the stage as the pages of other staged runs are, and its pages of each mode;
// the run kept one list and one page, the last stage's over the first's.
TEST_F(PathAnswer, EachStageOfAnEigenvalueRunKeepsItsEigenvalues) {
    ASSERT_EQ(run("TITLE 'Staged modes'\nSELECT\n  MODES = 2\n  STAGES = 2\nVARIABLES\n  u\n"
                  "DEFINITIONS\n  L = STAGED(1, 2)\nEQUATIONS\n  div(grad(u)) + lambda*u = 0\n"
                  "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
                  "    LINE TO (L, 0) TO (L, L) TO (0, L) TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
                  "    REPORT(L) AS 'side'\n    REPORT(lambda) AS 'lambda'\n"
                  "  CONTOUR(u) PRINT\nEND\n"),
              0)
        << log();
    const double pi2 = M_PI * M_PI;
    for (int stage : {1, 2}) {
        SCOPED_TRACE(stage);
        const std::string name = "job_" + std::to_string(stage);
        const double side = stage;
        EXPECT_EQ(printed(name + ".p01", "side"), side) << log();
        const double first = 2 * pi2 / (side * side), second = 5 * pi2 / (side * side);
        EXPECT_NEAR(printed(name + ".eig", "1"), first, 1e-4 * first);
        EXPECT_NEAR(printed(name + ".eig", "2"), second, 1e-4 * second);
        for (int mode : {1, 2})
            EXPECT_FALSE(
                run_test::read_file(home.path + "/" + name + "_" + std::to_string(mode) + ".p02")
                    .empty());
    }
}

} // namespace
