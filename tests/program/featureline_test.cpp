// Silent runs of integrals along a line drawn inside a region, whose answers are known
// exactly: the region lies on both sides of the line, and an integrand that reads a side's
// normal or tangent takes each side half, the two opposite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "program_fixture.h"

namespace {

class FeatureLine : public ::testing::Test, protected run_test::job_home {};

// u = x^2 + 2y on the unit square (div(grad(u)) = 2), with the line 'diag' from (0, 0) to
// (1, 1) inside it. Integrands without a side's direction see the line once: its length
// sqrt(2), the integral of u, 4 sqrt(2)/3. The normal and the tangential derivatives cancel
// to 0, while the derivative along the line written out with its unit tangent is
// u(1, 1) - u(0, 0) = 3, and the one across it with the unit normal (1, -1)/sqrt(2) is the
// integral of (2x - 2)/sqrt(2) along the line, -1. A report prints eight digits.
TEST_F(FeatureLine, DirectionsOfItsTwoSidesCancelAndWrittenOutTheyDoNot) {
    ASSERT_EQ(run("TITLE 'Line inside'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 2\n"
                  "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x^2 + 2*y\n"
                  "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                  "  FEATURE\n    START 'diag' (0, 0) LINE TO (1, 1)\n"
                  "PLOTS\n  SUMMARY PRINT\n"
                  "    REPORT(bintegral(1, 'diag')) AS 'length'\n"
                  "    REPORT(bintegral(u, 'diag')) AS 'u'\n"
                  "    REPORT(bintegral(normal(grad(u)), 'diag')) AS 'normal'\n"
                  "    REPORT(bintegral(tangential(grad(u)), 'diag')) AS 'tangential'\n"
                  "    REPORT(bintegral(dot(grad(u), vector(1, 1)/sqrt(2)), 'diag')) AS 'along'\n"
                  "    REPORT(bintegral(dot(grad(u), vector(1, -1)/sqrt(2)), 'diag')) AS "
                  "'across'\nEND\n"),
              0)
        << log();
    const struct {
        const char *label;
        double value;
    } answers[] = {
        {"length", std::sqrt(2.0)},
        {"u", std::sqrt(2.0) * 4 / 3},
        {"normal", 0},
        {"tangential", 0},
        {"along", 3},
        {"across", -1},
    };
    for (const auto &a : answers)
        EXPECT_NEAR(printed("job.p01", a.label), a.value, 1e-6) << a.label << "\n" << log();
}

} // namespace
