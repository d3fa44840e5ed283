// Silent runs whose answers are known exactly, about where a value is taken: integrals along a
// boundary name that several paths carry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "program_fixture.h"

namespace {

class PlaceAnswer : public ::testing::Test, protected run_test::job_home {};

// u = x on [0, 2] x [0, 1], two unit squares side by side. The top is drawn as two paths, one
// over each square, both named 'top' (in 3D the wall y = 1, both paths named 'wall'): an
// integral over the name runs along both. It took the first path alone (0.5 for u, 1 for 1),
// and with the right square named too it found nothing of the first path there.
TEST_F(PlaceAnswer, AnIntegralOverANameTakesEveryPathOfIt) {
    const std::string squares =
        "  REGION 'a'\n    START(0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "  REGION 'b'\n    START(1, 0) VALUE(u) = x LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE\n";
    const std::string plane = "TITLE 'Shared top'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                              "BOUNDARIES\n" +
                              squares +
                              "  FEATURE\n    START 'top' (0, 1) LINE TO (1, 1)\n"
                              "  FEATURE\n    START 'top' (1, 1) LINE TO (2, 1)\n"
                              "PLOTS\n  SUMMARY PRINT\n"
                              "    REPORT(BINTEGRAL(u, 'top')) AS 'u'\n"
                              "    REPORT(BINTEGRAL(1, 'top')) AS 'one'\n"
                              "    REPORT(LINE_INTEGRAL(x*x, 'top')) AS 'square'\n"
                              "    REPORT(SINTEGRAL(u, 'top')) AS 'side'\n"
                              "    REPORT(BINTEGRAL(1, 'top', 'b')) AS 'right'\nEND\n";
    const std::string block =
        "TITLE 'Shared wall'\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
        "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'lid' z = 1\n"
        "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = x\n  SURFACE 'lid' VALUE(u) = x\n" +
        squares +
        "  FEATURE\n    START 'wall' (0, 1) LINE TO (1, 1)\n"
        "  FEATURE\n    START 'wall' (1, 1) LINE TO (2, 1)\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT(SINTEGRAL(u, 'wall')) AS 'u'\n"
        "    REPORT(SINTEGRAL(1, 'wall')) AS 'one'\n"
        "    REPORT(SURF_INTEGRAL(x*x, 'wall')) AS 'square'\nEND\n";
    struct shared_case {
        const char *name;
        std::string script;
    } cases[] = {{"2D", plane}, {"3D", block}};
    for (const shared_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.script), 0) << log();
        EXPECT_NEAR(printed("job.p01", "u"), 2, 1e-9) << log();
        EXPECT_NEAR(printed("job.p01", "one"), 2, 1e-12);
        EXPECT_NEAR(printed("job.p01", "square"), 8.0 / 3, 1e-7); // printed to 8 digits
        if (std::string(c.name) == "2D") {
            EXPECT_NEAR(printed("job.p01", "side"), 2, 1e-9);
            EXPECT_NEAR(printed("job.p01", "right"), 1, 1e-12);
        }
    }
}

} // namespace
