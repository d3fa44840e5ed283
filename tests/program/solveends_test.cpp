// Silent runs that must end where the exact answer is: on a solve that the preconditioner used
// to spoil, on a variable whose answer is zero, and under upwinding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "program_fixture.h"

namespace {

class SolveEnd : public ::testing::Test, protected run_test::job_home {};

// A field insulated all round whose level an integral constraint fixes, with the balanced
// source pi^2 cos(pi x): u = cos(pi x), 1 on the left, integral 0. On a line of cells the
// complete factor of the chain met a pivot of round-off where the chain's own rows end, since
// the chain alone is singular; its reciprocal wrecked the preconditioner, and the solve took an
// answer whose true residual was 1e5 times the right-hand side's for converged ("no unique
// solution" on the default line, at NGRID 40, 80 and 200). The same problem on a square and a
// cube, whose factors drop fill, is read to the accuracy ERRLIM asks for.
TEST_F(SolveEnd, AnIntegralConstraintFixesTheLevelOnEveryMesh) {
    struct constraint_case {
        int dimension;
        const char *select;
        double tolerance;
    };
    const constraint_case cases[] = {
        {1, "", 1e-6},
        {1, "NGRID = 5", 1e-6},
        {1, "NGRID = 10", 1e-6},
        {1, "NGRID = 20", 1e-6},
        {1, "NGRID = 40", 1e-6},
        {1, "NGRID = 60", 1e-6},
        {1, "NGRID = 80", 1e-6},
        {1, "NGRID = 200", 1e-6},
        {1, "NGRID = 40 ORDER = 1", 1e-5},
        {1, "NGRID = 200 ORDER = 1", 1e-5},
        {1, "NGRID = 40 ORDER = 3", 1e-6},
        {1, "NGRID = 200 ORDER = 3", 1e-6},
        {2, "ERRLIM = 1e-4", 1e-4},
        {3, "NGRID = 5 ERRLIM = 1e-4", 1e-3},
    };
    for (const constraint_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dimension) + "D " + c.select);
        std::string s = "TITLE 'Insulated'\n";
        if (c.dimension == 1) s += "COORDINATES\n  cartesian1\n";
        if (c.dimension == 3) s += "COORDINATES\n  cartesian3\n";
        s += std::string("SELECT\n  ") + c.select +
             "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + pi^2*cos(pi*x) = 0\n"
             "CONSTRAINTS\n  integral(u) = 0\n";
        if (c.dimension == 3) s += "EXTRUSION\n  z = 0, 1\n";
        if (c.dimension == 1)
            s += "BOUNDARIES\n  REGION 1\n    START(0) POINT NATURAL(u) = 0\n"
                 "    LINE TO (1) POINT NATURAL(u) = 0\n";
        else
            s += "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0\n"
                 "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
        const std::string at = c.dimension == 1 ? "" : c.dimension == 2 ? ", 0.5" : ", 0.5, 0.5";
        s += "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0" + at +
             ")) AS 'left'\n    REPORT(integral(u)) AS 'integral'\nEND\n";
        const int code = run(s);
        EXPECT_EQ(code, 0) << log();
        if (code != 0) continue;
        EXPECT_NEAR(printed("job.p01", "left"), 1.0, c.tolerance) << log();
        EXPECT_NEAR(printed("job.p01", "integral"), 0.0, 1e-8) << log();
    }
}

// The RMS error the log gives for the first grid; NaN when there is none.
double first_grid_error(const std::string &log) {
    const size_t at = log.find("| GRID 1 ");
    if (at == std::string::npos) return std::nan("");
    const size_t rms = log.find("RMS ERR=", at);
    if (rms == std::string::npos) return std::nan("");
    return std::strtod(log.c_str() + rms + 8, nullptr);
}

// Simple shear: the bottom held, the top moved by 0.01 along itself, the sides loaded by the
// shear stress G 0.01 that the motion makes. U = 0.01 y and V = 0 (and W = 0 in a block) solve
// it on any mesh, and the first one ends the run. V comes out of the solves as round-off, 1e-16,
// and was measured against that spread: the error measure saw errors of 3 % and refined without
// end (286,073 nodes in 4 minutes in the plane, a block refined past its node limit). A pair of
// equations on a line, whose second answer is 0, logged an error 1e11 times its round-off.
TEST_F(SolveEnd, AVariableWhoseAnswerIsZeroEndsOnTheFirstMesh) {
    const std::string plane =
        "TITLE 'Simple shear'\nSELECT\n  NODELIMIT = 5000\nVARIABLES\n  U\n  V\nDEFINITIONS\n"
        "  E = 100\n  nu = 0.3\n  G = E/(2*(1+nu))\n  C11 = E/(1-nu^2)\n  C12 = nu*E/(1-nu^2)\n"
        "  Sx = C11*dx(U) + C12*dy(V)\n  Sy = C12*dx(U) + C11*dy(V)\n  Txy = G*(dy(U) + dx(V))\n"
        "EQUATIONS\n  U: dx(Sx) + dy(Txy) = 0\n  V: dx(Txy) + dy(Sy) = 0\nBOUNDARIES\n"
        "  REGION 1\n    START(0, 0) VALUE(U) = 0 VALUE(V) = 0 LINE TO (1, 0)\n"
        "    NATURAL(U) = 0 NATURAL(V) = G*0.01 LINE TO (1, 1)\n"
        "    VALUE(U) = 0.01 VALUE(V) = 0 LINE TO (0, 1)\n"
        "    NATURAL(U) = 0 NATURAL(V) = -G*0.01 LINE TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT(val(U, 0.5, 0.3)) AS 'U'\n"
        "    REPORT(1e9*val(V, 0.5, 0.3)) AS 'V'\n"
        "    REPORT(1e9*(integral(abs(U - 0.01*y)) + integral(abs(V)))) AS 'off'\nEND\n";
    const std::string block =
        "TITLE 'Simple shear of a block'\nCOORDINATES\n  cartesian3\nSELECT\n  NGRID = 3\n"
        "  NODELIMIT = 3000\nVARIABLES\n  U\n  V\n  W\nDEFINITIONS\n  E = 100\n  nu = 0.3\n"
        "  G = E/(2*(1+nu))\n  lam = E*nu/((1+nu)*(1-2*nu))\n  ev = dx(U) + dy(V) + dz(W)\n"
        "  Sx = lam*ev + 2*G*dx(U)\n  Sy = lam*ev + 2*G*dy(V)\n  Sz = lam*ev + 2*G*dz(W)\n"
        "  Txy = G*(dy(U) + dx(V))\n  Txz = G*(dz(U) + dx(W))\n  Tyz = G*(dz(V) + dy(W))\n"
        "EQUATIONS\n  U: dx(Sx) + dy(Txy) + dz(Txz) = 0\n  V: dx(Txy) + dy(Sy) + dz(Tyz) = 0\n"
        "  W: dx(Txz) + dy(Tyz) + dz(Sz) = 0\nEXTRUSION\n  z = 0, 1\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) VALUE(U) = 0 VALUE(V) = 0 VALUE(W) = 0 LINE TO (1, 0)\n"
        "    NATURAL(U) = 0 NATURAL(V) = G*0.01 NATURAL(W) = 0 LINE TO (1, 1)\n"
        "    VALUE(U) = 0.01 VALUE(V) = 0 VALUE(W) = 0 LINE TO (0, 1)\n"
        "    NATURAL(U) = 0 NATURAL(V) = -G*0.01 NATURAL(W) = 0 LINE TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT(val(U, 0.5, 0.3, 0.5)) AS 'U'\n"
        "    REPORT(1e9*val(V, 0.5, 0.3, 0.5)) AS 'V'\n"
        "    REPORT(1e9*(integral(abs(U - 0.01*y)) + integral(abs(V)) + integral(abs(W))))"
        " AS 'off'\nEND\n";
    // U = x and V = 0 on [0, 1]: the second equation's source balances the first field's slope.
    const std::string line =
        "TITLE 'Pair'\nCOORDINATES\n  cartesian1\nVARIABLES\n  U\n  V\nEQUATIONS\n"
        "  U: dx(dx(U)) + 0.5*dx(dx(V)) = 0\n  V: dx(dx(V)) + 0.5*dx(dx(U)) + 0.3*dx(U) - 0.3 = 0\n"
        "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(U) = 0 POINT VALUE(V) = 0\n"
        "    LINE TO (1) POINT VALUE(U) = 1 POINT VALUE(V) = 0\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT(val(U, 0.3)) AS 'U'\n"
        "    REPORT(1e9*val(V, 0.3)) AS 'V'\n"
        "    REPORT(1e9*(integral(abs(U - x)) + integral(abs(V)))) AS 'off'\nEND\n";
    const struct {
        const char *name;
        const std::string &script;
        double u;
    } cases[] = {{"plane", plane, 0.003}, {"block", block, 0.003}, {"line", line, 0.3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.script), 0) << log();
        const std::string text = log();
        EXPECT_EQ(text.find("| GRID 2 "), std::string::npos) << text;
        EXPECT_LT(first_grid_error(text), 1e-8) << text;
        EXPECT_NEAR(printed("job.p01", "U"), c.u, 1e-12) << log();
        EXPECT_NEAR(printed("job.p01", "V"), 0.0, 1e-3) << log();
        // The linear passes end in the rounding of the sums: where in it depends on the scales
        // the last passes ran with, so the bound is a few times the rounding, not its edge.
        EXPECT_NEAR(printed("job.p01", "off"), 0.0, 3e-3) << log();
    }
}

// 0.02 u'' - u' = 0 on [0, 1], held at 0 and 1: u = (exp(50x) - 1)/(exp(50) - 1), exp(-0.5) at
// x = 0.99. The error measure judges the upwinded equation, so ERRLIM bounds the answer only
// without upwinding; with it the answer is off by the error the added diffusion makes, in
// proportion to UPFACTOR (1e-4 at 1 on the mesh these runs end on), and a smaller ERRLIM does
// not take it away. The guide's section on upwinding gives these numbers; a run that told
// them otherwise would make it wrong.
TEST_F(SolveEnd, ErrlimBoundsTheAnswerOnlyWithoutUpwinding) {
    struct upwind_case {
        const char *select;
        double added; // the error the upwinding adds at x = 0.99
        double tolerance;
    };
    const upwind_case cases[] = {
        {"ERRLIM = 1e-6\n  UPWIND = OFF", 0, 2e-6},
        {"ERRLIM = 1e-6\n  UPFACTOR = 0", 0, 2e-6},
        {"ERRLIM = 1e-6\n  UPFACTOR = 0.1", 1e-5, 2e-6},
        {"ERRLIM = 1e-6", 1e-4, 2e-6},
        {"ERRLIM = 1e-5", 1e-4, 2e-6},
    };
    for (const upwind_case &c : cases) {
        SCOPED_TRACE(c.select);
        const int code = run(
            std::string("TITLE 'Convection into a layer'\nCOORDINATES\n  cartesian1\nSELECT\n  ") +
            c.select +
            "\nVARIABLES\n  u\nEQUATIONS\n  u: 0.02*div(grad(u)) - dx(u) = 0\nBOUNDARIES\n"
            "  REGION 1\n    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT VALUE(u) = 1\n"
            "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.99)) AS 'near'\nEND\n");
        EXPECT_EQ(code, 0) << log();
        if (code != 0) continue;
        EXPECT_NEAR(printed("job.p01", "near") - std::exp(-0.5), c.added, c.tolerance) << log();
    }
}

} // namespace
