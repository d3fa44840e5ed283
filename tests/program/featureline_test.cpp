// Silent runs of integrals along a line drawn inside a region, whose answers are known
// exactly: the region lies on both sides of the line, and an integrand that reads a side's
// normal or tangent takes each side half, the two opposite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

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

// Lines drawn inside the unit square through one point, where the crossing of the first two
// makes a joint that the others meet only at the ends of its pieces: each must still be cut
// there, in 2D and in every layer of a 3D run. u = x + 2y is fixed on the rim and solves the
// equation, so it is exact everywhere; along a line the integral of 1 is its length (its
// wall's area in 3D, one unit high) and that of u the length times u at its middle.
TEST_F(FeatureLine, LinesThroughOneJointAreEachCutThere) {
    struct line {
        const char *name;
        double x0, y0, x1, y1;
    };
    const line w1{"w1", 0.1, 0.5, 0.9, 0.5}, w2{"w2", 0.5, 0.1, 0.5, 0.9},
        diag{"diag", 0.2, 0.2, 0.8, 0.8}, anti{"anti", 0.2, 0.8, 0.8, 0.2},
        stub{"stub", 0.5, 0.5, 0.2, 0.8}, in{"in", 0.1, 0.1, 0.5, 0.5},
        out{"out", 0.5, 0.5, 0.9, 0.1};
    const struct {
        const char *what;
        std::vector<line> lines;
    } cases[] = {
        {"a third line through a crossing", {w1, w2, diag}},
        {"the third line drawn first", {diag, w1, w2}},
        {"four lines through a crossing", {w1, w2, diag, anti}},
        {"a line ending at a crossing of three", {w1, w2, diag, stub}},
        {"a line through the joint where two end", {in, out, w1}},
    };
    for (const auto &c : cases) {
        for (int dimension : {2, 3}) {
            std::string script = "TITLE 'Lines through one point'\n";
            if (dimension == 3) script += "COORDINATES\n  cartesian3\nSELECT\n  NGRID = 6\n";
            script += "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n";
            if (dimension == 3)
                script += "EXTRUSION\n  SURFACE z = 0\n    LAYER 'lower'\n  SURFACE z = 0.5\n"
                          "    LAYER 'upper'\n  SURFACE z = 1\n";
            script += "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x + 2*y\n"
                      "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
            for (const line &l : c.lines)
                script += "  FEATURE\n    START '" + std::string(l.name) + "' (" +
                          std::to_string(l.x0) + ", " + std::to_string(l.y0) + ") LINE TO (" +
                          std::to_string(l.x1) + ", " + std::to_string(l.y1) + ")\n";
            const std::string along = dimension == 3 ? "sintegral" : "bintegral";
            script += "PLOTS\n  SUMMARY PRINT\n";
            for (const line &l : c.lines) {
                const std::string name = l.name;
                script += "    REPORT(" + along + "(1, '" + name + "')) AS 'L" + name + "'\n";
                script += "    REPORT(" + along + "(u, '" + name + "')) AS 'U" + name + "'\n";
            }
            script += dimension == 3 ? "    REPORT(val(u, 0.5, 0.5, 0.25)) AS 'centre'\n"
                                     : "    REPORT(val(u, 0.5, 0.5)) AS 'centre'\n";
            script += "END\n";
            const std::string what =
                std::string(c.what) + " in " + std::to_string(dimension) + "D\n" + script;
            if (run(script) != 0) {
                ADD_FAILURE() << what << log();
                continue;
            }
            for (const line &l : c.lines) {
                const std::string name = l.name;
                const double length = std::hypot(l.x1 - l.x0, l.y1 - l.y0);
                const double middle = 0.5 * (l.x0 + l.x1) + (l.y0 + l.y1);
                EXPECT_NEAR(printed("job.p01", "L" + name), length, 1e-6) << what;
                EXPECT_NEAR(printed("job.p01", "U" + name), length * middle, 1e-6) << what;
            }
            EXPECT_NEAR(printed("job.p01", "centre"), 1.5, 1e-6) << what;
        }
    }
}

// The same through a joint that a crossing of other kinds makes: a region's border with a
// line, and an arc through the crossing of two lines. A line's answers are exact; the arc's
// (a quarter circle of radius 0.3 sqrt(2) about (0.2, 0.2), through (0.5, 0.5)) are met by
// its curved cells to within the tolerance given. Reports along a curve are written with
// ALONG, which names the integral along it in the run's dimension.
TEST_F(FeatureLine, OtherCurvesThroughACrossingAreCutThere) {
    const double r = 0.3 * std::sqrt(2.0);
    const struct {
        const char *what;
        const char *boundaries;
        const char *reports;
        std::vector<std::pair<const char *, double>> answers;
        double tolerance;
    } cases[] = {
        {"a line crossing a region's border where another crosses",
         "  REGION 2\n    START(0.25, 0.25) LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.25, 0.75) "
         "TO CLOSE\n  FEATURE\n    START 'w1' (0.1, 0.5) LINE TO (0.9, 0.5)\n"
         "  FEATURE\n    START 'd' (0.1, 0.35) LINE TO (0.4, 0.65)\n",
         "    REPORT(integral(1, 2)) AS 'inner'\n    REPORT(ALONG(1, 'w1')) AS 'Lw1'\n"
         "    REPORT(ALONG(1, 'd')) AS 'Ld'\n    REPORT(ALONG(u, 'd')) AS 'Ud'\n",
         {{"inner", 0.25},
          {"Lw1", 0.8},
          {"Ld", 0.3 * std::sqrt(2.0)},
          {"Ud", 1.25 * 0.3 * std::sqrt(2.0)}},
         1e-6},
        {"an arc through a crossing of two lines",
         "  FEATURE\n    START 'w1' (0.1, 0.5) LINE TO (0.9, 0.5)\n"
         "  FEATURE\n    START 'w2' (0.5, 0.1) LINE TO (0.5, 0.9)\n"
         "  FEATURE\n    START 'ring' (0.2 + 0.3*sqrt(2), 0.2) ARC(CENTER = 0.2, 0.2) "
         "TO (0.2, 0.2 + 0.3*sqrt(2))\n",
         "    REPORT(ALONG(1, 'w1')) AS 'Lw1'\n    REPORT(ALONG(u, 'w2')) AS 'Uw2'\n"
         "    REPORT(ALONG(1, 'ring')) AS 'Lring'\n    REPORT(ALONG(u, 'ring')) AS 'Uring'\n",
         {{"Lw1", 0.8},
          {"Uw2", 1.2},
          {"Lring", r * M_PI / 2},
          {"Uring", 0.6 * r * M_PI / 2 + 3 * r * r}},
         1e-4},
    };
    for (const auto &c : cases) {
        for (int dimension : {2, 3}) {
            std::string script = "TITLE 'Curves through one point'\n";
            if (dimension == 3) script += "COORDINATES\n  cartesian3\nSELECT\n  NGRID = 6\n";
            script += "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n";
            if (dimension == 3) script += "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\n";
            script += "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x + 2*y\n"
                      "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
            script += std::string(c.boundaries) + "PLOTS\n  SUMMARY PRINT\n";
            std::string reports = c.reports;
            const std::string along = dimension == 3 ? "sintegral" : "bintegral";
            for (size_t at = reports.find("ALONG"); at != std::string::npos;
                 at = reports.find("ALONG"))
                reports.replace(at, 5, along);
            script += reports + "END\n";
            const std::string what =
                std::string(c.what) + " in " + std::to_string(dimension) + "D\n" + script;
            if (run(script) != 0) {
                ADD_FAILURE() << what << log();
                continue;
            }
            for (const auto &[label, value] : c.answers)
                EXPECT_NEAR(printed("job.p01", label), value, c.tolerance) << label << "\n" << what;
        }
    }
}

} // namespace
