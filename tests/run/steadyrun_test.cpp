// Steady-state runs of whole scripts on the program's stages: the grid loop as the run log
// shows it, the solution against known answers, and the verification table of convergence
// rates and benchmark values.
#include <cmath>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/solvedrun.h"

using namespace runtest;

namespace {

constexpr double pi = std::numbers::pi;

// The number of lines of the log that match the pattern.
int32_t count_lines(const std::string &log, const std::string &pattern) {
    const std::regex line(pattern);
    int32_t n = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it)
        ++n;
    return n;
}

// ∇²u = 4 on the unit square with u = x² + y² on its boundary: the exact solution is in
// every basis from the quadratic one up.
std::string quadratic_poisson(const std::string &select) {
    return "TITLE 'Quadratic'\nSELECT\n" + select +
           "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 4\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0)\n    VALUE(u) = x^2 + y^2\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
}

// -∇²u = 2π² sin(πx) sin(πy) with u = 0 on the boundary of the unit square (2D), -u'' =
// π² sin(πx) on [0, 1] (1D), or -∇²u = 3π² sin(πx) sin(πy) sin(πz) with u = 0 on the
// boundary of the unit cube extruded from the square (3D): u is the product of the sines.
std::string sine_poisson(int32_t dimension, const std::string &select) {
    if (dimension == 3)
        return "TITLE 'Sine'\nCOORDINATES cartesian3\nSELECT\n" + select +
               "\nVARIABLES\n  u\nEQUATIONS\n"
               "  div(grad(u)) + 3*pi^2*sin(pi*x)*sin(pi*y)*sin(pi*z) = 0\n"
               "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n"
               "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 0\n"
               "  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
    if (dimension == 1)
        return "TITLE 'Sine'\nCOORDINATES cartesian1\nSELECT\n" + select +
               "\nVARIABLES\n  u\nEQUATIONS\n  dx(dx(u)) + pi^2*sin(pi*x) = 0\nBOUNDARIES\n"
               "  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
               "END\n";
    return "TITLE 'Sine'\nSELECT\n" + select +
           "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0\n"
           "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
}

// ∇·((1 + u²)∇u) = f with f made from u = xy, from the initial guess 0.5.
std::string nonlinear_poisson(const std::string &select) {
    return "TITLE 'Nonlinear'\nSELECT\n" + select +
           "\nVARIABLES\n  u\nDEFINITIONS\n  ue = x*y\nINITIAL VALUES\n  u = 0.5\n"
           "EQUATIONS\n  div((1 + u^2)*grad(u)) = div((1 + ue^2)*grad(ue))\nBOUNDARIES\n"
           "  REGION 1\n"
           "    START(0, 0)\n    VALUE(u) = ue\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
}

class SteadyRun : public SolvedRun {};

// The first run a user tries: the quadratic solution to rounding, one grid line, success.
TEST_F(SteadyRun, QuadraticPoissonIsExactOnQuadraticCells) {
    ASSERT_TRUE(solve(quadratic_poisson("  ORDER = 2"))) << log();
    const std::string text = log();
    EXPECT_EQ(
        count_lines(text, "GRID 1 Nodes=\\d+ Cells=\\d+ RMS ERR=\\S+ MAX ERR=\\S+ MEM=\\d+\n"), 1)
        << text;
    EXPECT_NEAR(value_at(0.5, 0.5), 0.5, 1e-5);
    EXPECT_NEAR(value_at(0.25, 0.75), 0.625, 1e-5);
    EXPECT_EQ(text.find("did not converge"), std::string::npos) << text;
}

// An integral in an equation: v takes the area integral of the exact quadratic u over the unit
// square, 2/3, once the coupled set has converged under Newton steps.
TEST_F(SteadyRun, AnAreaIntegralReachesTheEquations) {
    ASSERT_TRUE(solve("TITLE 'integral'\nSELECT\n  REGRID = OFF\n  NONLINEAR\nVARIABLES\n  u, v\n"
                      "EQUATIONS\n  u: div(grad(u)) = 4\n  v: v = AREA_INTEGRAL(u)\n"
                      "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x^2 + y^2\n"
                      "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n"))
        << log();
    EXPECT_NEAR(value_at(0.5, 0.5, 1), 0.5, 1e-5);
    EXPECT_NEAR(value_at(0.5, 0.5, 2), 2.0 / 3.0, 1e-6);
    EXPECT_NEAR(value_at(0.1, 0.9, 2), 2.0 / 3.0, 1e-6);
}

// A constraint fixes what the equations leave free: the sources of an insulated square balance,
// so its temperature is known only up to a constant until integral(u) = 0 picks cos(pi x),
// whatever the values the run starts from.
TEST_F(SteadyRun, AConstraintFixesTheLevelOfAnInsulatedSquare) {
    for (const char *initial : {"0", "5"}) {
        SCOPED_TRACE(initial);
        ASSERT_TRUE(solve(std::string("TITLE 'insulated'\nSELECT\n  REGRID = OFF\nVARIABLES\n"
                                      "  u\nINITIAL VALUES\n  u = ") +
                          initial +
                          "\nEQUATIONS\n  div(grad(u)) + pi^2*cos(pi*x) = 0\n"
                          "CONSTRAINTS\n  integral(u) = 0\nBOUNDARIES\n  REGION 1\n"
                          "    START(0, 0) NATURAL(u) = 0\n"
                          "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n"))
            << log();
        EXPECT_NEAR(value_at(0, 0.5), 1, 1e-4);
        EXPECT_NEAR(value_at(0.5, 0.5), 0, 1e-4);
        EXPECT_NEAR(value_at(1, 0.5), -1, 1e-4);
    }
}

// A global variable that equals an integral of a field is solved with the field in the linear
// passes: its row holds the integral's derivative.
TEST_F(SteadyRun, AGlobalEqualToAnIntegralIsSolvedWithTheField) {
    ASSERT_TRUE(solve("TITLE 'global integral'\nSELECT\n  REGRID = OFF\nVARIABLES\n  u\n"
                      "GLOBAL VARIABLES\n  g\nEQUATIONS\n  u: div(grad(u)) = 4\n"
                      "  g: g = integral(u)\nBOUNDARIES\n  REGION 1\n"
                      "    START(0, 0) VALUE(u) = x^2 + y^2\n"
                      "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n"))
        << log();
    EXPECT_NEAR(value_at(0.5, 0.5, 1), 0.5, 1e-5);
    ASSERT_GE(values(2).length(), 1);
    EXPECT_NEAR(values(2)[1], 2.0 / 3.0, 1e-6);
}

// An equation that uses an integral of its own set's variables is solved by repeated passes
// that refresh the integral, without NONLINEAR: one pass would keep the integral of the
// initial values. The integral feeds a field variable, a global one, and the equation of the
// variable it integrates.
TEST_F(SteadyRun, AnIntegralOfTheSetsOwnVariablesIsRefreshed) {
    struct coupling_case {
        const char *name;
        const char *variables;
        const char *equations;
        int32_t v;        // the variable that holds the integral (0: none)
        double tolerance; // of its value: a global's row converges by the whole system's norm
    };
    const coupling_case cases[] = {
        {"field", "VARIABLES\n  u, v\n", "  u: div(grad(u)) = 4\n  v: v = AREA_INTEGRAL(u)\n", 2,
         1e-6},
        {"global", "VARIABLES\n  u\nGLOBAL VARIABLES\n  g\n",
         "  u: div(grad(u)) = 4 + g - 2/3\n  g: g - AREA_INTEGRAL(u) = 0\n", 2, 1e-4},
        {"own", "VARIABLES\n  u\n", "  u: div(grad(u)) = 4 + 3*(AREA_INTEGRAL(u) - 2/3)\n", 0, 0},
    };
    for (const coupling_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(solve(std::string("TITLE 'integral'\nSELECT\n  REGRID = OFF\n") + c.variables +
                          "EQUATIONS\n" + c.equations +
                          "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x^2 + y^2\n"
                          "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n"))
            << log();
        EXPECT_NEAR(value_at(0.5, 0.5, 1), 0.5, 1e-5) << log();
        EXPECT_NEAR(value_at(0.25, 0.75, 1), 0.625, 1e-5);
        if (c.v > 0) {
            EXPECT_NEAR(values(c.v)[1], 2.0 / 3.0, c.tolerance) << log();
        }
    }
}

// The grid loop's limits: GRIDLIMIT 1 stops after the first grid although the error asks for
// more (and says so; the solution of that grid stands), REGRID OFF never refines, and without
// either the loop refines until the error is met.
TEST_F(SteadyRun, GridLoopStopsAtItsLimits) {
    struct limit_case {
        const char *select;
        bool limit_line;
        int32_t grids; // 0: more than one
    };
    const limit_case cases[] = {
        {"  ERRLIM = 1e-5\n  GRIDLIMIT = 1", true, 1},
        {"  ERRLIM = 1e-5\n  REGRID = OFF", false, 1},
        {"  ERRLIM = 1e-4", false, 0},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.select);
        ASSERT_TRUE(solve(sine_poisson(2, c.select))) << log();
        const std::string text = log();
        const int32_t grids = count_lines(text, "GRID \\d+ Nodes=");
        if (c.grids > 0)
            EXPECT_EQ(grids, c.grids) << text;
        else
            EXPECT_GT(grids, 1) << text;
        EXPECT_EQ(count_lines(text, "\\| GRID LIMIT \\(1\\) reached: "), c.limit_line ? 1 : 0)
            << text;
    }
}

// Newton's method reaches its tolerance within eight steps on a nonlinear diffusion problem;
// with NEWTON = 1 it cannot, says so, and the run fails.
TEST_F(SteadyRun, NewtonConvergesOrReportsItDidNot) {
    ASSERT_TRUE(solve(nonlinear_poisson("  REGRID = OFF"))) << log();
    std::string text = log();
    const int32_t steps = count_lines(text, "Newton Step \\d+ Error=");
    EXPECT_GE(steps, 2) << text;
    EXPECT_LE(steps, 8) << text;
    EXPECT_NEAR(value_at(0.5, 0.5), 0.25, 1e-4);

    EXPECT_FALSE(solve(nonlinear_poisson("  REGRID = OFF\n  NEWTON = 1")));
    text = log();
    EXPECT_EQ(count_lines(text, "Newton Step \\d+ Error="), 1) << text;
    EXPECT_EQ(count_lines(text, "Newton iteration did not converge: residual norm \\S+ after 1 "
                                "step \\(tolerance \\S+\\)\n"),
              1)
        << text;
}

// A second stage starts from the first stage's solution: its Newton iteration has nothing
// left to do. With STAGEGRID it starts again from the initial values.
TEST_F(SteadyRun, SecondStageStartsFromTheFirstStagesSolution) {
    for (bool stagegrid : {false, true}) {
        SCOPED_TRACE(stagegrid ? "STAGEGRID" : "one grid");
        const std::string select =
            std::string("  REGRID = OFF\n  STAGES = 2") + (stagegrid ? "\n  STAGEGRID" : "");
        ASSERT_TRUE(solve(nonlinear_poisson(select))) << log();
        const std::string text = log();
        const size_t second = text.find("END STAGE 1");
        ASSERT_NE(second, std::string::npos) << text;
        const int32_t first_steps = count_lines(text.substr(0, second), "Newton Step \\d+ ");
        const int32_t second_steps = count_lines(text.substr(second), "Newton Step \\d+ ");
        EXPECT_GT(first_steps, 1) << text;
        if (stagegrid)
            EXPECT_EQ(second_steps, first_steps) << text;
        else
            EXPECT_EQ(second_steps, 1) << text;
    }
}

// ---- the verification table ----------------------------------------------------------------

// One row: the script, and either the convergence rate of the L2 error over three meshes
// (NGRID n, 2n, 4n with REGRID OFF; the slope of the error against the mean cell size) or a value
// at a point, with its target and tolerance.
struct verification_row {
    const char *name;
    int32_t dimension;
    const char *order;  // the ORDER setting of a rate row
    int32_t ngrid;      // the coarsest NGRID of a rate row
    const char *script; // a value row's script
    double x, y, z;     // a value row's point
    double target, tolerance;
};

const verification_row rows[] = {
    {"P1 triangles", 2, "1", 16, nullptr, 0, 0, 0, 2.0, 0.15},
    {"P2 triangles", 2, "2", 2, nullptr, 0, 0, 0, 3.0, 0.15},
    {"tri9", 2, "3", 4, nullptr, 0, 0, 0, 3.0, 0.3},
    {"1D linear", 1, "1", 8, nullptr, 0, 0, 0, 2.0, 0.15},
    {"1D quadratic", 1, "2", 4, nullptr, 0, 0, 0, 3.0, 0.15},
    {"1D cubic", 1, "3", 4, nullptr, 0, 0, 0, 4.0, 0.15},
    // The unit cube from the mesher's layered tetrahedra, coarse enough to stay quick.
    {"P1 tetrahedra", 3, "1", 4, nullptr, 0, 0, 0, 2.0, 0.25},
    {"P2 tetrahedra", 3, "2", 2, nullptr, 0, 0, 0, 3.0, 0.3},
    // u = x² + y² + z² on a cube of two layers (the interface at z = 0.4) is exact on
    // quadratic tetrahedra.
    {"P2 tetrahedra quadratic", 3, nullptr, 0,
     "TITLE 'Quadratic'\nCOORDINATES cartesian3\nSELECT\n  ORDER = 2\n  REGRID = OFF\n"
     "VARIABLES\n  u\nDEFINITIONS\n  ue = x^2 + y^2 + z^2\nEQUATIONS\n  div(grad(u)) = 6\n"
     "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' z = 0.4\n"
     "    LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = ue\n"
     "  SURFACE 'top' VALUE(u) = ue\n  REGION 1\n    START(0, 0)\n    VALUE(u) = ue\n"
     "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n",
     0.3, 0.6, 0.7, 0.94, 1e-7},
    // NAFEMS T4: a 0.6 x 1 plate, 100 °C at the bottom, the left side insulated, convection
    // (h = 750, ambient 0) on the top and right; T(0.6, 0.2) = 18.25 °C.
    {"NAFEMS T4", 2, nullptr, 0,
     "TITLE 'NAFEMS T4'\nSELECT\n  ERRLIM = 1e-4\nVARIABLES\n  temp\nDEFINITIONS\n  k = 52\n"
     "  h = 750\nEQUATIONS\n  div(k*grad(temp)) = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
     "    VALUE(temp) = 100 LINE TO (0.6, 0)\n"
     "    NATURAL(temp) = -h*temp LINE TO (0.6, 1) TO (0, 1)\n"
     "    NATURAL(temp) = 0 LINE TO CLOSE\nEND\n",
     0.6, 0.2, 0, 18.25, 0.05},
};

void PrintTo(const verification_row &row, std::ostream *out) {
    *out << row.name;
}

class Verification : public SolvedRun, public ::testing::WithParamInterface<verification_row> {};

TEST_P(Verification, RowMeetsItsTarget) {
    const verification_row &row = GetParam();
    if (row.script) {
        ASSERT_TRUE(solve(row.script)) << log();
        EXPECT_NEAR(value_at(dpoint3{row.x, row.y, row.z}), row.target, row.tolerance) << log();
        return;
    }
    auto exact = [&](const dpoint3 &p) {
        const double u = std::sin(pi * p.x);
        if (row.dimension == 1) return u;
        return row.dimension == 2 ? u * std::sin(pi * p.y)
                                  : u * std::sin(pi * p.y) * std::sin(pi * p.z);
    };
    std::vector<double> errors, sizes;
    for (int32_t level = 0; level < 3; ++level) {
        const std::string select = "  REGRID = OFF\n  ORDER = " + std::string(row.order) +
                                   "\n  NGRID = " + std::to_string(row.ngrid << level);
        ASSERT_TRUE(solve(sine_poisson(row.dimension, select))) << log();
        errors.push_back(l2_error(exact));
        sizes.push_back(cell_size(1.0));
    }
    // The rate is the least-squares slope of log(error) against log(cell size).
    double mean_h = 0, mean_e = 0;
    for (size_t k = 0; k < 3; ++k) {
        mean_h += std::log(sizes[k]) / 3;
        mean_e += std::log(errors[k]) / 3;
    }
    double covariance = 0, variance = 0;
    for (size_t k = 0; k < 3; ++k) {
        covariance += (std::log(sizes[k]) - mean_h) * (std::log(errors[k]) - mean_e);
        variance += (std::log(sizes[k]) - mean_h) * (std::log(sizes[k]) - mean_h);
    }
    EXPECT_NEAR(covariance / variance, row.target, row.tolerance)
        << "errors " << errors[0] << ", " << errors[1] << ", " << errors[2] << " at sizes "
        << sizes[0] << ", " << sizes[1] << ", " << sizes[2];
}

INSTANTIATE_TEST_SUITE_P(Table, Verification, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<verification_row> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
