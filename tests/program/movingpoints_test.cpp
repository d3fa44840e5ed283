// Silent runs whose VAL points and elevation paths are made of a staged value or of the time:
// each point is found again where its coordinates say in each stage and at each time, in a
// report, in an equation and at the ends of a path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

class MovingPoint : public ::testing::Test, protected run_test::job_home {};

struct point_case {
    const char *label;  // the report's label in the summary
    const char *report; // the value reported
    double answers[2];  // in the two stages, or at the two times
};

// The unit square with u = x (0 on the left, 1 on the right, natural elsewhere) and w under
// the source 8 val(x, c, 0.5), which is 0 on the left and right: w = 4 c x (1 - x), c at the
// centre. Quadratic cells hold both exactly.
std::string staged_script(const std::vector<point_case> &cases) {
    std::string s = "TITLE 'Staged points'\nSELECT\n  STAGES = 2\n  REGRID = OFF\n  NGRID = 2\n"
                    "VARIABLES\n  u\n  w\nDEFINITIONS\n  c = STAGED(0.25, 0.75)\n"
                    "  d = c/2 + 0.25\nEQUATIONS\n  u: div(grad(u)) = 0\n"
                    "  w: div(grad(w)) + 8*val(x, c, 0.5) = 0\nBOUNDARIES\n  REGION 1\n"
                    "    START(0, 0) NATURAL(u) = 0 NATURAL(w) = 0 LINE TO (1, 0)\n"
                    "    VALUE(u) = 1 VALUE(w) = 0 LINE TO (1, 1)\n"
                    "    NATURAL(u) = 0 NATURAL(w) = 0 LINE TO (0, 1)\n"
                    "    VALUE(u) = 0 VALUE(w) = 0 LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n";
    for (const point_case &c : cases)
        s += std::string("    REPORT(") + c.report + ") AS '" + c.label + "'\n";
    return s + "  ELEVATION(x) FROM (c, 0) TO (c, 1) PRINT\nEND\n";
}

// A VAL whose point is staged read the first stage's point in every later stage, with exit 0:
// the point's coordinates were made numbers once, when the script was read. The second stage
// printed c = 0.75 and then 0.25 for the VALs of u and x, where EVAL read 0.75, and the source
// made of such a VAL drove the second stage's solution with the first stage's value.
TEST_F(MovingPoint, AStagedPointFollowsTheStage) {
    const std::vector<point_case> cases = {
        {"c", "c", {0.25, 0.75}},
        {"solution there", "val(u, c, 0.5)", {0.25, 0.75}},
        {"coordinate there", "val(x, c, 0.5)", {0.25, 0.75}},
        {"through a definition", "val(x, d, 0.5)", {0.375, 0.625}},
        {"at the stage number", "val(u, STAGE/4, 0.5)", {0.25, 0.5}},
        {"EVAL there", "eval(x, c, 0.5)", {0.25, 0.75}},
        {"source made of it", "val(w, 0.5, 0.5)", {0.25, 0.75}},
    };
    ASSERT_EQ(run(staged_script(cases)), 0) << log();
    for (int stage = 1; stage <= 2; ++stage) {
        const std::string file = "job_" + std::to_string(stage) + ".p01";
        for (const point_case &c : cases)
            EXPECT_NEAR(printed(file, c.label), c.answers[stage - 1], 1e-9)
                << c.report << " in stage " << stage << "\n"
                << log();
        // The elevation's path stands at x = c: x integrated along it is c.
        const std::string path = "job_" + std::to_string(stage) + ".p02";
        EXPECT_NEAR(printed(path, "{ Integral"), cases[0].answers[stage - 1], 1e-9)
            << "the path in stage " << stage;
    }
}

// u = t (no flux, a source of 1) and w with dt(w) = val(x, t, 0.5), so w = t^2/2, on the
// unit square, reported at t = 0.5 and 1.
std::string timed_script(const std::vector<point_case> &cases) {
    std::string s = "TITLE 'Moving points'\nSELECT\n  REGRID = OFF\n  NGRID = 2\n"
                    "VARIABLES\n  u(threshold = 0.1)\n  w(threshold = 0.1)\nDEFINITIONS\n"
                    "  p = 0.25 + 0.5*t\nEQUATIONS\n  u: dt(u) = 1\n  w: dt(w) = val(x, t, 0.5)\n"
                    "INITIAL VALUES\n  u = 0\n  w = 0\nBOUNDARIES\n  REGION 1\n"
                    "    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                    "TIME 0 TO 1\nPLOTS\n  FOR t = 0.5 BY 0.5 TO 1\n  SUMMARY PRINT\n";
    for (const point_case &c : cases)
        s += std::string("    REPORT(") + c.report + ") AS '" + c.label + "'\n";
    return s + "  ELEVATION(x) FROM (p, 0) TO (p, 1) PRINT\nEND\n";
}

// A point that moves with the time was refused as not constant ("A Constant value is
// required"), though the record is computed again at every step: it is found where it stands
// at each time, in a report and in an equation. The report and the equation share the record
// of val(x, t, 0.5): the step after a plot took the source the plot had computed at its own
// time, and w ended 0.4985 at t = 1.
TEST_F(MovingPoint, APointMadeOfTheTimeFollowsIt) {
    const std::vector<point_case> cases = {
        {"solution at t", "val(u, t, 0.5)", {0.5, 1}},
        {"coordinate at t", "val(x, t, 0.5)", {0.5, 1}},
        {"through a definition", "val(x, p, 0.5)", {0.5, 0.75}},
        {"source made of it", "val(w, 0.5, 0.5)", {0.125, 0.5}},
    };
    ASSERT_EQ(run(timed_script(cases)), 0) << log();
    for (int i = 1; i <= 2; ++i) {
        const std::string file = "job_" + std::to_string(i) + ".p01";
        for (const point_case &c : cases)
            EXPECT_NEAR(printed(file, c.label), c.answers[i - 1], 1e-6)
                << c.report << " at time " << 0.5 * i << "\n"
                << log();
        // The elevation's path stands at x = p: x integrated along it is p, 0.5 and then
        // 0.75. The path was found once, at the first plot, and stayed there.
        const std::string path = "job_" + std::to_string(i) + ".p02";
        EXPECT_NEAR(printed(path, "{ Integral"), cases[2].answers[i - 1], 1e-9)
            << "the path at time " << 0.5 * i;
    }
}

} // namespace
