// Newton's method at its pace: plain nonlinear problems take no more Newton steps than the
// release before the change of scales took (counted with that release and written into the
// table), and near the answer each grid's steps fall faster than linearly, as with a Jacobian
// rebuilt at every step. A Jacobian kept while the residual falls slowly made these runs crawl
// (the gradient law failed after 50 steps where 18 had done). A trial step whose residual
// cannot be evaluated is one too long: the line search backs off from it.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "runlog.h"

namespace {

struct pace_case {
    const char *name;
    std::string script;
    const char *label;
    double exact, tolerance;
    // The Newton steps of the release before, in all (0: that release failed the run).
    int32_t steps_before;
    // The steps with a Jacobian rebuilt at every step (REMATRIX), in all; 0: not measured.
    int32_t steps_rematrix;
};

// u = x^2 of dx((1 + dx(u)^2) dx(u)) = 2 + 24 x^2, with u(0) = 0 and the flux 10 at 1.
const std::string gradient_law =
    "TITLE 'Gradient law'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\nSELECT\n  ERRLIM = 1e-5\n"
    "EQUATIONS\n  u: dx((1 + dx(u)^2)*dx(u)) = 2 + 24*x^2\nBOUNDARIES\n  REGION 1\n"
    "    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT NATURAL(u) = 10\n"
    "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5)) AS 'value'\nEND\n";

// A conductivity exp(K T) across the unit square, T = 0 at x = 0 and 1 at x = 1, the other
// sides insulated: exp(K T) = 1 + (exp(K) - 1) x.
std::string exponential(const char *k, const char *errlim, const char *start) {
    return std::string("TITLE 'Conductivity exp(") + k + " T)'\nSELECT\n  ERRLIM = " + errlim +
           "\nVARIABLES\n  T\nDEFINITIONS\n  k = exp(" + k + "*T)\nINITIAL VALUES\n  T = " + start +
           "\nEQUATIONS\n  T: div(k*grad(T)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) NATURAL(T) = 0\n    LINE TO (1, 0)\n    VALUE(T) = 1\n"
           "    LINE TO (1, 1)\n    NATURAL(T) = 0\n    LINE TO (0, 1)\n    VALUE(T) = 0\n"
           "    LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n    REPORT(val(T, 0.5, 0.5)) AS 'value'\n"
           "END\n";
}

// The same conductivity exp(6 T) on a line, started from 0: the first full step reaches
// values whose exponential overflows the evaluator's limit.
const std::string exponential_line =
    "TITLE 'Conductivity exp(6 T) on a line'\nCOORDINATES\n  cartesian1\nVARIABLES\n  T\n"
    "DEFINITIONS\n  k = exp(6*T)\nEQUATIONS\n  T: dx(k*dx(T)) = 0\nBOUNDARIES\n  REGION 1\n"
    "    START(0) POINT VALUE(T) = 0\n    LINE TO (1) POINT VALUE(T) = 1\n"
    "PLOTS\n  SUMMARY PRINT\n    REPORT(val(T, 0.5)) AS 'value'\nEND\n";

// div((1 + u^2) grad(u)) = div((1 + ue^2) grad(ue)) with u = ue = xy on the boundary.
const std::string quadratic_conductivity =
    "TITLE 'Quadratic conductivity'\nSELECT\n  REGRID = OFF\nVARIABLES\n  u\nDEFINITIONS\n"
    "  ue = x*y\nINITIAL VALUES\n  u = 0.5\nEQUATIONS\n"
    "  div((1 + u^2)*grad(u)) = div((1 + ue^2)*grad(ue))\nBOUNDARIES\n  REGION 1\n"
    "    START(0, 0) VALUE(u) = ue\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5, 0.5)) AS 'value'\nEND\n";

// The example of the guide: div((1 + u) grad(u)) = 0 with u = sqrt(1 + 2x) - 1 all round.
const std::string guide_example =
    "TITLE 'Nonlinear diffusion'\nVARIABLES\n  u\nDEFINITIONS\n  k = 1 + u\n"
    "  exact = sqrt(1 + 2*x) - 1\nEQUATIONS\n  div(k*grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
    "    START(0, 0) VALUE(u) = exact\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5, 0.5)) AS 'value'\nEND\n";

std::string with_rematrix(const std::string &script) {
    std::string text = script;
    text.insert(text.find("VARIABLES"), "SELECT\n  REMATRIX = ON\n");
    return text;
}

using run_test::newton_norms;

// A lid-driven cavity at Re 400, its momentum written out and its pressure from a penalty on
// the divergence, on one fixed mesh: its answer is the discrete one that release gave. With the
// first Jacobian kept it took 39 steps for 13.
const std::string cavity =
    "TITLE 'Lid-driven cavity'\nSELECT\n  ERRLIM = 1e-3\n  REGRID = OFF\n  NGRID = 20\n"
    "VARIABLES\n  u\n  v\n  p\nDEFINITIONS\n  Re = 400\n  visc = 1/Re\n  M = 100\n"
    "EQUATIONS\n  u: u*dx(u) + v*dy(u) + dx(p) - visc*div(grad(u)) = 0\n"
    "  v: u*dx(v) + v*dy(v) + dy(p) - visc*div(grad(v)) = 0\n"
    "  p: div(grad(p)) = M*(dx(u) + dy(v))\nBOUNDARIES\n  REGION 1\n"
    "    START(0, 0) VALUE(u) = 0 VALUE(v) = 0 NATURAL(p) = 0\n    LINE TO (1, 0) TO (1, 1)\n"
    "    VALUE(u) = 1 VALUE(v) = 0\n    LINE TO (0, 1)\n    VALUE(u) = 0 VALUE(v) = 0\n"
    "    LINE TO CLOSE\n    NODE POINT (0.5, 0) POINT VALUE(p) = 0\n"
    "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5, 0.5)) AS 'centre'\nEND\n";

class NewtonPace : public ::testing::Test, protected run_test::job_home {};

TEST_F(NewtonPace, PlainProblemsTakeNoMoreStepsThanBeforeAndConvergeFastNearTheAnswer) {
    const double ln_half_6 = std::log(1 + (std::exp(6.0) - 1) / 2) / 6;
    const std::vector<pace_case> cases = {
        {"the gradient law", gradient_law, "value", 0.25, 1e-6, 18, 12},
        {"exp(3T)", exponential("3", "0.002", "0"), "value",
         std::log(1 + (std::exp(3.0) - 1) / 2) / 3, 1e-5, 12, 0},
        {"exp(6T), six refined meshes", exponential("6", "1e-4", "x"), "value", ln_half_6, 1e-6,
         100, 22},
        {"exp(6T) on a line from 0", exponential_line, "value", ln_half_6, 1e-6, 0, 0},
        {"a quadratic conductivity", quadratic_conductivity, "value", 0.25, 1e-8, 5, 0},
        {"the guide's example", guide_example, "value", std::sqrt(2.0) - 1, 1e-5, 7, 0},
        // Within the Newton tolerance (5e-7 on the norm): the last step may land anywhere in it.
        {"a cavity at Re 400", cavity, "centre", -0.070294329, 1e-7, 13, 0},
    };
    for (const pace_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.script), 0) << log();
        const std::string text = log();
        EXPECT_NEAR(printed("job.p01", c.label), c.exact, c.tolerance) << text;
        const std::vector<std::vector<double>> grids = newton_norms(text);
        ASSERT_FALSE(grids.empty()) << text;
        int32_t steps = 0;
        for (const std::vector<double> &norms : grids) {
            steps += int32_t(norms.size());
            // Near the answer, within a factor 1000 of where the grid's steps end, a kept
            // Jacobian may cost a step or two, no crawl: at most four steps lie in that span.
            const double last = norms.back();
            int32_t near = 0;
            for (double norm : norms)
                if (norm < 1000 * last) ++near;
            EXPECT_LE(near, 4) << text;
        }
        if (c.steps_before > 0) {
            EXPECT_LE(steps, c.steps_before) << text;
        }
        if (c.steps_rematrix == 0) continue;
        // Within a few steps of a Jacobian rebuilt at every step, mesh for mesh.
        EXPECT_LE(steps, c.steps_rematrix + int32_t(grids.size()) + 2) << text;
        ASSERT_EQ(run(with_rematrix(c.script)), 0) << log();
        int32_t rebuilt = 0;
        for (const std::vector<double> &norms : newton_norms(log()))
            rebuilt += int32_t(norms.size());
        EXPECT_EQ(rebuilt, c.steps_rematrix) << log();
    }
}

} // namespace
