// Newton's method from where users start. The lid-driven cavity in stream function and
// vorticity, from rest at its defaults: the change limit measured each node's change against
// the RMS of the values, so that the vorticity at the lid's corners, many times its RMS, moved a
// fraction of its way per step and the run failed after 50 steps at 0.9 a step. A grid whose
// Newton iteration failed is not refined: its values are no start for the next grid.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "runlog.h"

namespace {

using run_test::newton_norms;

int32_t count_lines(const std::string &log, const std::string &pattern) {
    std::istringstream in(log);
    std::string line;
    const std::regex wanted(pattern);
    int32_t count = 0;
    while (std::getline(in, line))
        if (std::regex_search(line, wanted)) ++count;
    return count;
}

// The cavity of the textbooks at Re 100 on a fixed mesh, started from rest: psi = 0 on the
// walls, the lid's speed 1 given as the normal derivative of psi in the vorticity's equation.
const std::string cavity =
    "TITLE 'Lid-driven cavity, stream function and vorticity'\nSELECT\n  NGRID = 20\n"
    "  REGRID = OFF\nVARIABLES\n  psi\n  w\nDEFINITIONS\n  Re = 100\n  u = dy(psi)\n"
    "  v = -dx(psi)\nEQUATIONS\n  w: div(grad(psi)) + w = 0\n"
    "  psi: Re*(u*dx(w) + v*dy(w)) = div(grad(w))\nBOUNDARIES\n  REGION 1\n"
    "    START(0, 0) VALUE(psi) = 0\n    LINE TO (1, 0) TO (1, 1)\n    NATURAL(w) = 1\n"
    "    LINE TO (0, 1)\n    NATURAL(w) = 0\n    LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
    "    REPORT(globalmin(psi)) AS 'psimin'\n    REPORT(val(u, 0.5, 0.4531)) AS 'ucentre'\nEND\n";

// u = x^2 of dx((1 + dx(u)^2) dx(u)) = 2 + 24 x^2, allowed too few Newton steps to converge.
const std::string short_newton =
    "TITLE 'Gradient law, two Newton steps'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
    "SELECT\n  ERRLIM = 1e-5\n  NEWTON = 2\nEQUATIONS\n  u: dx((1 + dx(u)^2)*dx(u)) = 2 + 24*x^2\n"
    "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0\n"
    "    LINE TO (1) POINT NATURAL(u) = 10\nPLOTS\n  SUMMARY PRINT\n"
    "    REPORT(val(u, 0.5)) AS 'value'\nEND\n";

class NewtonStarts : public ::testing::Test, protected run_test::job_home {};

TEST_F(NewtonStarts, TheCavityFromRestConvergesAtItsDefaults) {
    ASSERT_EQ(run(cavity), 0) << log();
    const std::string text = log();
    const std::vector<std::vector<double>> grids = newton_norms(text);
    ASSERT_EQ(grids.size(), 1u) << text;
    EXPECT_LE(grids[0].size(), 40u) << text;
    // The mesh's own answer, 3.5e-3 above the fine-grid value -0.1035 on this coarse mesh;
    // the centre line's speed at y = 0.4531 is -0.2139 on the fine grid.
    EXPECT_NEAR(printed("job.p01", "psimin"), -0.09994, 2e-4) << text;
    EXPECT_NEAR(printed("job.p01", "ucentre"), -0.2043, 5e-4) << text;
    // No step raises the norm by a decade.
    for (size_t i = 1; i < grids[0].size(); ++i)
        EXPECT_LE(grids[0][i], 10 * grids[0][i - 1]) << "step " << i + 1 << "\n" << text;
}

TEST_F(NewtonStarts, AGridWhoseNewtonIterationFailedIsNotRefined) {
    EXPECT_EQ(run(short_newton), 1) << log();
    const std::string text = log();
    EXPECT_EQ(count_lines(text, R"(\| Newton iteration did not converge)"), 1) << text;
    EXPECT_EQ(count_lines(text, R"(\| GRID \d+ )"), 1) << text;
}

} // namespace
