// A time-dependent run refines its mesh from its first steps when its solution needs it, not
// only once its steps have grown. While the time error would allow a step many times the one
// taken, or the steps still climb from the start-up's small steps, the spatial error weighs the
// time terms by how fast the solution changes rather than by that step's w0, which made the
// error look hundreds of times smaller than the solution's. A run restated in another unit of time
// and with its variables offset takes the same steps on the same meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "runlog.h"

namespace {

class TimeRefine : public ::testing::Test, protected run_test::job_home {};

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

struct restated_case {
    const char *name;
    const char *unit, *wall;
};

// The decay refines its first grid of 1133 nodes within the start-up's steps (it stayed on
// it, its RMS error 5.2e-6 at steps of 5e-6, and took 259 steps in all), and goes on refining
// while its steps climb, so that its mesh is made within ten steps and the steps then grow
// undisturbed: 107 steps to the same answers, where a mesh refined as the steps grew took
// 168, each refinement holding them back. Restated in milliseconds with an offset of 300 it
// takes the same steps on the same meshes.
TEST_F(TimeRefine, AHeatDecayRefinesAtOnceInAnyUnit) {
    const restated_case cases[] = {{"in seconds", "1", "0"},
                                   {"in milliseconds, offset by 300", "1e-3", "300"}};
    std::vector<run_test::step_line> first;
    double answers[2] = {0, 0};
    for (const restated_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(vector_decay(c.unit, c.wall)), 0) << log();
        const std::vector<run_test::step_line> taken = run_test::step_lines(log());
        ASSERT_GE(taken.size(), 3u) << log();
        EXPECT_LE(int(taken.size()), 107);
        // The start-up's refinement at least quadruples the first grid, and by the tenth step
        // the mesh holds nine tenths of its last nodes.
        EXPECT_GT(taken[1].nodes, 4 * taken[0].nodes);
        ASSERT_GE(taken.size(), 10u);
        EXPECT_GE(taken[9].nodes, 0.9 * taken.back().nodes);
        const double a = printed("job_1.p01", "a"), b = printed("job_1.p01", "b");
        EXPECT_NEAR(a, std::exp(-2 * M_PI * M_PI * 0.05), 5e-4);
        EXPECT_NEAR(b, 2 * std::exp(-5 * M_PI * M_PI * 0.05), 5e-4);
        if (first.empty()) {
            first = taken;
            answers[0] = a;
            answers[1] = b;
            continue;
        }
        ASSERT_EQ(taken.size(), first.size());
        for (size_t k = 0; k < taken.size(); ++k) {
            SCOPED_TRACE(taken[k].number);
            EXPECT_EQ(taken[k].nodes, first[k].nodes);
            EXPECT_NEAR(taken[k].rms, first[k].rms, 1e-2 * first[k].rms);
        }
        EXPECT_NEAR(a, answers[0], 1e-6);
        EXPECT_NEAR(b, answers[1], 1e-6);
    }
}

} // namespace
