// Silent time runs whose steps' solves are starved or not: whether a step is kept is decided by
// what its solve left of the step's own equation, which is the same whatever constant the
// values carry and whatever units they are given in.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "program_fixture.h"

namespace {

class StepVerdict : public ::testing::Test, protected run_test::job_home {};

// The heat decay of the unit square, u = offset + scale sin(pi x) sin(pi y) at the start and
// held at the offset all round, under fixed steps of 0.01; the middle's rise above the offset,
// in units of the scale, at t = 0.1.
std::string decay_script(const std::string &offset, const std::string &scale,
                         const std::string &threshold, const std::string &select) {
    return "TITLE 'Decay'\nSELECT\n  ERRLIM = 1e-4\n  FIXDT\n  DELTAT = 0.01\n" + select +
           "VARIABLES\n  u (threshold = " + threshold + ")\nDEFINITIONS\n  uoff = " + offset +
           "\n  scale = " + scale +
           "\nEQUATIONS\n  dt(u) = div(grad(u))\nINITIAL VALUES\n"
           "  u = uoff + scale*sin(pi*x)*sin(pi*y)\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = uoff LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "TIME 0 TO 0.1\nPLOTS\n  FOR t = 0.1\n    SUMMARY PRINT\n"
           "      REPORT((val(u, 0.5, 0.5) - uoff)/scale) AS 'middle'\nEND\n";
}

// With the solver held to five iterations (one at 1e8, where the run keeps a coarser mesh on
// which five are enough) a step's solve fails, and the run halts with "Solver Failed to
// Converge!" whatever the offset or the units; with the solver free, every run ends with the
// same answer, near exp(-2 pi^2 t). A failed solve's correction was kept when what it left of
// its rows was small beside the rows' terms at the current values, which an offset inflates:
// at 300 the last step's solve left half its right-hand side and was kept, and the run ended
// with exit 0 and 0.1356 for 0.1393; at 1e8 every step's was, and it read 0.0548.
TEST_F(StepVerdict, AFailedSolveHaltsTheRunAtEveryOffsetAndInEveryUnit) {
    const struct {
        const char *name, *offset, *scale, *threshold, *starved;
    } cases[] = {
        {"no offset", "0", "1", "1e-3", "5"},
        {"offset 300", "300", "1", "1e-3", "5"},
        {"offset 1e8", "1e8", "1", "1e-3", "1"},
        {"in millionths", "0", "1e6", "1e3", "5"},
        {"offset 300 in millionths", "3e8", "1e6", "1e3", "5"},
    };
    const double answer = std::exp(-0.2 * M_PI * M_PI);
    double first = std::nan("");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string starved = std::string("  ITERATE = ") + c.starved + "\n";
        EXPECT_EQ(run(decay_script(c.offset, c.scale, c.threshold, starved)), 1) << log();
        EXPECT_NE(log().find("Solver Failed to Converge!"), std::string::npos) << log();
        ASSERT_EQ(run(decay_script(c.offset, c.scale, c.threshold, "")), 0) << log();
        EXPECT_EQ(log().find("Solver Failed"), std::string::npos) << log();
        const double middle = printed("job_1.p01", "middle");
        EXPECT_NEAR(middle, answer, 1e-3) << log();
        if (std::isnan(first)) first = middle;
        EXPECT_NEAR(middle, first, 1e-5) << log();
    }
}

} // namespace
