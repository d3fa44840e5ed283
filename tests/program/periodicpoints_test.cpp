// Silent runs of node points close to a periodic wall: the mesh keeps the two walls' nodes in
// pairs, and the answer is periodic.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "program_fixture.h"

namespace {

class PeriodicPoint : public ::testing::Test, protected run_test::job_home {};

// A unit square periodic in x holds u at 0.2 at a node point a small distance inside either
// wall. The cells between the point and its wall are made long for the spacing the point asks
// for, and were split on that wall alone: the walls then had different numbers of nodes and
// the run stopped with "IMAGE LIST MISMATCH". Values on the two walls agree to the solver's
// tolerance (cells of 1e-5 beside cells of 0.05 leave it some 1e-8 of room).
TEST_F(PeriodicPoint, APointBesideAPeriodicWallKeepsTheWallsPaired) {
    const char *const cases[] = {"1e-4", "5e-5", "2e-5", "0.9999", "0.99995", "0.99998"};
    for (const char *x : cases) {
        SCOPED_TRACE(x);
        const std::string point = std::string("(") + x + ", 0.3)";
        const int code =
            run("TITLE 'Point beside a periodic wall'\nVARIABLES\n  u\nEQUATIONS\n"
                "  div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
                "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0)\n"
                "    PERIODIC(x - 1, y) LINE TO (1, 1)\n    VALUE(u) = 0 LINE TO (0, 1)\n"
                "    NATURAL(u) = 0 LINE TO CLOSE\n    NODE POINT " +
                point +
                " POINT VALUE(u) = 0.2\nPLOTS\n  SUMMARY PRINT\n"
                "    REPORT(val(u, 0, 0.3) - val(u, 1, 0.3)) AS 'tie at the point'\n"
                "    REPORT(val(u, 0, 0.6) - val(u, 1, 0.6)) AS 'tie above'\n"
                "    REPORT(val(u, 0, 0.1) - val(u, 1, 0.1)) AS 'tie below'\n"
                "    REPORT(val(u, " +
                x + ", 0.3)) AS 'point'\nEND\n");
        const std::string text = log();
        ASSERT_EQ(code, 0) << text;
        for (const char *tie : {"tie at the point", "tie above", "tie below"})
            EXPECT_NEAR(printed("job.p01", tie), 0, 1e-7) << tie << "\n" << text;
        EXPECT_NEAR(printed("job.p01", "point"), 0.2, 1e-9) << text;
    }
}

} // namespace
