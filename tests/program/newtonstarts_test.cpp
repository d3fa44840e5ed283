// Newton's method from where users start. A grid whose Newton iteration failed is not refined:
// its values are no start for the next grid. Where the value conditions override the initial
// values, the first step carries the boundary to its conditions from the values as given. The
// lid-driven cavity from rest: the change limit measured each node's change against the RMS of
// the values, so that the vorticity at the lid's corners, many times its RMS, moved a fraction of
// its way per step and the run failed after 50 steps at 0.9 a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "runlog.h"

namespace {

int32_t count_lines(const std::string &log, const std::string &pattern) {
    std::istringstream in(log);
    std::string line;
    const std::regex wanted(pattern);
    int32_t count = 0;
    while (std::getline(in, line))
        if (std::regex_search(line, wanted)) ++count;
    return count;
}

// u = x^2 of dx((1 + dx(u)^2) dx(u)) = 2 + 24 x^2, allowed too few Newton steps to converge.
const std::string short_newton =
    "TITLE 'Gradient law, two Newton steps'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
    "SELECT\n  ERRLIM = 1e-5\n  NEWTON = 2\nEQUATIONS\n  u: dx((1 + dx(u)^2)*dx(u)) = 2 + 24*x^2\n"
    "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0\n"
    "    LINE TO (1) POINT NATURAL(u) = 10\nPLOTS\n  SUMMARY PRINT\n"
    "    REPORT(val(u, 0.5)) AS 'value'\nEND\n";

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

class NewtonStarts : public ::testing::Test, protected run_test::job_home {};

TEST_F(NewtonStarts, AGridWhoseNewtonIterationFailedIsNotRefined) {
    EXPECT_EQ(run(short_newton), 1) << log();
    const std::string text = log();
    EXPECT_EQ(count_lines(text, R"(\| Newton iteration did not converge)"), 1) << text;
    EXPECT_EQ(count_lines(text, R"(\| GRID \d+ )"), 1) << text;
}

// A conductivity exp(6 (T - offset) / unit) across the unit square from the flat start
// T = offset, held at offset and offset + unit on the sides x = 0 and 1, the others insulated:
// exp(6 (T - offset) / unit) = 1 + (exp(6) - 1) x. Started where the wall at x = 1 already held
// its value, Newton's first step reached T = -29 beside it and the run ended unconverged after
// 50 steps (in kelvin, it overflowed EXP at once).
std::string flat_start(const std::string &offset, const std::string &unit) {
    return "TITLE 'Conductivity exp(6 T) from a flat start'\nVARIABLES\n  T\nDEFINITIONS\n"
           "  k = exp(6*(T - " +
           offset + ")/" + unit + ")\nINITIAL VALUES\n  T = " + offset +
           "\nEQUATIONS\n  T: div(k*grad(T)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) NATURAL(T) = 0\n    LINE TO (1, 0)\n    VALUE(T) = " +
           offset + " + " + unit +
           "\n    LINE TO (1, 1)\n    NATURAL(T) = 0\n    LINE TO (0, 1)\n    VALUE(T) = " +
           offset +
           "\n    LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
           "    REPORT(val(T, 0.25, 0.5)) AS 'quarter'\n    REPORT(val(T, 0.5, 0.5)) AS 'half'\n"
           "    REPORT(val(T, 0.75, 0.5)) AS 'three quarters'\nEND\n";
}

TEST_F(NewtonStarts, ASteepConductivityFromAFlatStartEndsWithItsExactValues) {
    struct start_case {
        const char *name;
        const char *offset, *unit;
        double offset_value, unit_value;
    };
    const start_case cases[] = {
        {"from 0", "0", "1", 0, 1},
        {"in kelvin from 300", "300", "1", 300, 1},
        {"in thousandths", "0", "1000", 0, 1000},
    };
    for (const start_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(flat_start(c.offset, c.unit)), 0) << log();
        const std::string text = log();
        for (const auto &[label, x] : {std::pair<const char *, double>{"quarter", 0.25},
                                       {"half", 0.5},
                                       {"three quarters", 0.75}}) {
            const double exact = std::log(1 + (std::exp(6.0) - 1) * x) / 6;
            EXPECT_NEAR(printed("job.p01", label), c.offset_value + c.unit_value * exact,
                        5e-4 * c.unit_value)
                << label << "\n"
                << text;
        }
        // No step throws the residual up by decades, as the search's overshoots did.
        for (const std::vector<double> &norms : run_test::newton_norms(text))
            for (size_t i = 1; i < norms.size(); ++i)
                EXPECT_LE(norms[i], 10 * norms[i - 1]) << text;
    }
}

// At its defaults the cavity's convection is upwinded along the streamlines, which on this mesh
// weakens the vortex: psi -0.09994 tends to the fine-grid -0.1035 as the mesh is refined (-0.1011
// on NGRID 30, -0.1017 on 40). Without upwinding the same mesh gives the fine-grid values, the
// least psi -0.1035 and the centre line's speed -0.2139 at y = 0.4531.
TEST_F(NewtonStarts, TheCavityFromRestConvergesAtItsDefaults) {
    struct cavity_case {
        const char *name, *select;
        double psi, u, tolerance;
    };
    const cavity_case cases[] = {
        {"defaults", "", -0.09994, -0.2043, 5e-4},
        {"no upwinding", "  UPWIND = OFF\n", -0.1035, -0.2139, 1.5e-3},
    };
    for (const cavity_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = cavity;
        script.insert(script.find("VARIABLES"), c.select);
        ASSERT_EQ(run(script), 0) << log();
        const std::string text = log();
        const std::vector<std::vector<double>> grids = run_test::newton_norms(text);
        ASSERT_EQ(grids.size(), 1u) << text;
        EXPECT_LE(grids[0].size(), 40u) << text;
        EXPECT_NEAR(printed("job.p01", "psimin"), c.psi, c.tolerance) << text;
        EXPECT_NEAR(printed("job.p01", "ucentre"), c.u, c.tolerance) << text;
        // No step raises the norm by a decade.
        for (size_t i = 1; i < grids[0].size(); ++i)
            EXPECT_LE(grids[0][i], 10 * grids[0][i - 1]) << "step " << i + 1 << "\n" << text;
    }
}

// Natural convection in a square cavity at Ra 1e3 from rest, the hot wall on either side: the
// stream function grows negative with the hot wall at x = 0 and positive with it at x = 1. The
// change limit counted only the changes that raise a value, so the negative one was cut to a
// hundredth of its range per step and took 15 Newton steps where its mirror image took 8.
std::string convection(const char *hot, const char *cold) {
    return std::string("TITLE 'Natural convection'\nSELECT\n  NGRID = 20\n  REGRID = OFF\n") +
           "  UPWIND = OFF\nVARIABLES\n  psi\n  w\n  temp\nDEFINITIONS\n  Pr = 0.71\n"
           "  Ra = 1e3\n  u = dy(psi)\n  v = -dx(psi)\nEQUATIONS\n  w: div(grad(psi)) + w = 0\n"
           "  psi: u*dx(w) + v*dy(w) = Pr*div(grad(w)) + Ra*Pr*dx(temp)\n"
           "  temp: u*dx(temp) + v*dy(temp) = div(grad(temp))\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0)\n    VALUE(psi) = 0 NATURAL(w) = 0\n"
           "    NATURAL(temp) = 0 LINE TO (1, 0)\n    VALUE(temp) = " +
           cold +
           " LINE TO (1, 1)\n    NATURAL(temp) = 0 LINE TO (0, 1)\n    VALUE(temp) = " + hot +
           " LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
           "    REPORT(globalmin(psi) + globalmax(psi)) AS 'psi'\nEND\n";
}

TEST_F(NewtonStarts, AFlowTurningEitherWayTakesTheSameSteps) {
    ASSERT_EQ(run(convection("1", "0")), 0) << log();
    const std::string left = log();
    const size_t left_steps = run_test::newton_norms(left).at(0).size();
    const double left_psi = printed("job.p01", "psi");
    ASSERT_EQ(run(convection("0", "1")), 0) << log();
    const std::string right = log();
    const size_t right_steps = run_test::newton_norms(right).at(0).size();
    EXPECT_LE(left_steps, 8u) << left;
    EXPECT_LE(right_steps, 8u) << right;
    EXPECT_LE(std::max(left_steps, right_steps) - std::min(left_steps, right_steps), 1u);
    // The mirror image of the flow, on a mesh that is nearly so: about 1.1737 either way.
    EXPECT_NEAR(left_psi, -1.1737, 1e-3) << left;
    EXPECT_NEAR(printed("job.p01", "psi"), 1.1737, 1e-3) << right;
}

} // namespace
