// A time-dependent run refines its mesh when its solution needs it: from the first steps, not
// only once the steps have grown. The spatial error of a step weighs the time terms by how fast
// the solution changes, not by the step's own w0, which at the start-up's small steps made the
// error look hundreds of times smaller than the solution's; such runs refined late, over many
// steps, each refinement holding the step back. A run restated in another unit of time and
// with its variables offset takes the same steps on the same meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "runlog.h"

namespace {

using run_test::step_line;

class TimeRefine : public ::testing::Test, protected run_test::job_home {
protected:
    std::vector<step_line> steps() const { return run_test::step_lines(log()); }
};

// A vector heat decay on the unit square: (a, b) starts as (S11, 2 S12), Smn = sin(m pi x)
// sin(n pi y), held at `wall` on the sides, so that a - wall = exp(-2 pi^2 t) S11 and b - wall
// = 2 exp(-5 pi^2 t) S12. `unit` is the seconds in the script's unit of time and `wall` an
// offset of both variables: the same run in other numbers.
std::string vector_decay(const char *unit, const char *wall) {
    return std::string("TITLE 'Vector heat decay'\nSELECT\n  ERRLIM = 1e-5\n  SMOOTHINIT = OFF\n"
                       "VARIABLES\n  D = VECTOR(a, b)\nDEFINITIONS\n  Unit = ") +
           unit + "\n  Wall = " + wall +
           "\n  S11 = sin(pi*x)*sin(pi*y)\n  S12 = sin(pi*x)*sin(2*pi*y)\n"
           "INITIAL VALUES\n  D = VECTOR(Wall + S11, Wall + 2*S12)\n"
           "EQUATIONS\n  D: dt(D) = Unit*div(grad(D))\n"
           "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(D) = VECTOR(Wall, Wall)\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "TIME 0 TO 0.05/Unit\nPLOTS\n  FOR t = 0.05/Unit\n    SUMMARY PRINT\n"
           "      REPORT(val(a, 0.5, 0.5) - Wall) AS 'a'\n"
           "      REPORT(val(b, 0.5, 0.25) - Wall) AS 'b'\nEND\n";
}

// Melting from a wall held at 1 into a solid at -0.5 that melts at 0 with a latent heat of 1,
// spread over a capacity peak of width 0.05: Neumann's two-phase solution has its front at
// 2 lambda sqrt(t), lambda = 0.469851, and T(0.5) = 0.44019, T(1.5) = -0.21480 at t = 1.
// `unit` and `wall` restate it as vector_decay's do.
std::string melt(const char *unit, const char *wall) {
    return std::string("TITLE 'Melting with a steep capacity'\nCOORDINATES cartesian1\n"
                       "SELECT\n  ERRLIM = 1e-3\nVARIABLES\n  Tm (threshold = 0.1)\n"
                       "DEFINITIONS\n  Unit = ") +
           unit + "\n  Wall = " + wall +
           "\n  eps = 0.05\n  C = 1 + exp(-((Tm - Wall)/eps)^2)/(eps*sqrt(pi))\n"
           "INITIAL VALUES\n  Tm = Wall - 0.5\n"
           "EQUATIONS\n  Tm: C*dt(Tm) = Unit*div(grad(Tm))\nBOUNDARIES\n  REGION 1\n"
           "    START(0) POINT VALUE(Tm) = Wall + 1\n    LINE TO (4) POINT NATURAL(Tm) = 0\n"
           "TIME 0 TO 1/Unit\nPLOTS\n  FOR t = 1/Unit\n    SUMMARY PRINT\n"
           "      REPORT(val(Tm, 0.5) - Wall) AS 'a'\n      REPORT(val(Tm, 1.5) - Wall) AS 'b'\n"
           "END\n";
}

// Fisher's equation on [-10, 50] from its travelling wave u = 1/(1 + exp((x - c t)/sqrt 6))^2,
// c = 5/sqrt 6, the ends held at it: the wave has moved 20.4 at t = 10.
const char *const fisher =
    "TITLE 'Fisher travelling wave'\nCOORDINATES cartesian1\nSELECT\n  ERRLIM = 1e-4\nVARIABLES\n  "
    "u (threshold = 0.01)\n"
    "DEFINITIONS\n  c = 5/sqrt(6)\n  exact = 1/(1 + exp((x - c*t)/sqrt(6)))^2\n"
    "INITIAL VALUES\n  u = exact\nEQUATIONS\n  u: dt(u) = div(grad(u)) + u*(1 - u)\n"
    "BOUNDARIES\n  REGION 1\n    START(-10) POINT VALUE(u) = exact\n"
    "    LINE TO (50) POINT VALUE(u) = exact\nTIME 0 TO 10\nPLOTS\n  FOR t = 10\n"
    "    SUMMARY PRINT\n      REPORT(val(u, 20)) AS 'a'\n      REPORT(val(u, 25)) AS 'b'\nEND\n";

double fisher_wave(double x, double t) {
    const double w = 1 + std::exp((x - 5 / std::sqrt(6.0) * t) / std::sqrt(6.0));
    return 1 / (w * w);
}

struct refine_case {
    const char *name;
    std::string script;
    int most_steps;
    double a, b, tolerance;
};

// The steps each run took before the spatial error weighed the time terms by the step's own
// w0 bound the steps it may take (with that weight the vector decay took 259 for 107, the melt
// 154 for 143), and its reports keep their exact values to within what the run's time steps
// allow. The melt restated in milliseconds with its temperature offset by 300 is the same
// discrete problem: refined and retried on the way, it takes the same steps on the same meshes
// to the same answers.
TEST_F(TimeRefine, RunsRefineFromTheStartAndTakeNoMoreSteps) {
    const refine_case cases[] = {
        {"the vector heat decay", vector_decay("1", "0"), 107, std::exp(-2 * M_PI * M_PI * 0.05),
         2 * std::exp(-5 * M_PI * M_PI * 0.05), 5e-4},
        {"the melt", melt("1", "0"), 143, 0.4401932, -0.2148004, 1.5e-2},
        {"Fisher's wave", fisher, 107, fisher_wave(20, 10), fisher_wave(25, 10), 2.5e-2},
    };
    for (const refine_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.script), 0) << log();
        const std::vector<step_line> taken = steps();
        ASSERT_FALSE(taken.empty()) << log();
        EXPECT_LE(int(taken.size()), c.most_steps);
        EXPECT_NEAR(printed("job_1.p01", "a"), c.a, c.tolerance);
        EXPECT_NEAR(printed("job_1.p01", "b"), c.b, c.tolerance);
        if (&c == &cases[0]) {
            // The first grid is refined within the start-up's steps, not once they have grown.
            ASSERT_GE(taken.size(), 3u);
            EXPECT_GT(taken[2].nodes, 2 * taken[0].nodes);
        }
        if (&c != &cases[1]) continue;
        const double answers[2] = {printed("job_1.p01", "a"), printed("job_1.p01", "b")};
        SCOPED_TRACE("in milliseconds, offset by 300");
        ASSERT_EQ(run(melt("1e-3", "300")), 0) << log();
        const std::vector<step_line> restated = steps();
        ASSERT_EQ(restated.size(), taken.size());
        for (size_t k = 0; k < taken.size(); ++k) {
            SCOPED_TRACE(taken[k].number);
            EXPECT_EQ(restated[k].nodes, taken[k].nodes);
            EXPECT_NEAR(restated[k].rms, taken[k].rms, 1e-2 * taken[k].rms);
        }
        EXPECT_NEAR(printed("job_1.p01", "a"), answers[0], 1e-6);
        EXPECT_NEAR(printed("job_1.p01", "b"), answers[1], 1e-6);
    }
}

} // namespace
