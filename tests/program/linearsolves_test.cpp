// A linear solve ends where the system has an answer. Systems the iterative solver cannot
// solve (a saddle pair with a zero block, flows on fine meshes) are factored, and only a
// factorisation calls a system singular; DIRECT factors every system; a factorisation answers
// the request to stop. Each run ends with exit 0, its exact or benchmark answer and no solver
// failure in its log.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

class LinearSolves : public ::testing::Test, protected run_test::job_home {
protected:
    // A log that reports no failed solve, no unconverged loop and no halt.
    void expect_no_failure() const {
        const std::string text = log();
        for (const char *failure : {"Solver Failed", "did not converge", "Unconverged", "Halted"})
            EXPECT_EQ(text.find(failure), std::string::npos) << failure << "\n" << text;
    }
    int32_t count_of(const std::string &pattern) const {
        const std::string text = log();
        const std::regex re(pattern);
        return int32_t(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                     std::sregex_iterator()));
    }
};

// A clamped beam written as the usual pair, u'' = w and w'' = 384, with u held and w's
// natural condition (u's slope) 0 at both ends: u = 16 x^2 (1 - x)^2, u(1/2) = 1. u's rows
// hold nothing of u (the zero block of the mixed form), and the iterative solver's method
// stopped at its limit: the run ended "Solver Failed. Your system appears to have no unique
// solution", though the system has one; with VANDENBERG it ended "did not converge". Its
// eigenvalue form u'''' = lambda u has lambda = (4.7300408, 7.8532046, 10.9956078)^4.
std::string beam(const char *select, bool modes) {
    return std::string("TITLE 'Clamped beam'\nCOORDINATES\n  cartesian1\nSELECT\n") +
           "  ERRLIM = 1e-5\n" + (modes ? "  MODES = 3\n" : "") + select +
           "VARIABLES\n  u\n  w\nEQUATIONS\n" +
           (modes ? "  u: div(grad(w)) - lambda*u = 0\n" : "  u: div(grad(w)) - 384 = 0\n") +
           "  w: div(grad(u)) - w = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0) POINT VALUE(u) = 0 POINT NATURAL(w) = 0\n"
           "    LINE TO (1) POINT VALUE(u) = 0 POINT NATURAL(w) = 0\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5)) AS 'middle'\nEND\n";
}

TEST_F(LinearSolves, AClampedBeamAsAPairIsSolvedWithEveryMethod) {
    const double modes[3] = {500.56390174, 3803.5370805, 14617.630131};
    for (const char *select : {"", "  LANCZOS = ON\n", "  PCG = ON\n", "  VANDENBERG = ON\n",
                               "  BICGSTAB = ON\n", "  NONSYMMETRIC = ON\n", "  DIRECT = ON\n"}) {
        SCOPED_TRACE(*select ? select : "default");
        ASSERT_EQ(run(beam(select, false)), 0) << log();
        EXPECT_NEAR(printed("job.p01", "middle"), 1, 1e-6) << log();
        expect_no_failure();
        ASSERT_EQ(run(beam(select, true)), 0) << log();
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_NEAR(printed("job.eig", std::to_string(i + 1)), modes[i], 1e-5 * modes[i])
                << log();
        expect_no_failure();
    }
}

// de Vahl Davis's natural convection in a square cavity, in stream function, vorticity and
// temperature (Pr 0.71, the hot wall at x = 0), on NGRID 60 (17 000 nodes) through Ra 1e3, 1e4
// and 1e5: his mean Nusselt numbers 1.118, 2.243 and 4.519. Every solve failed, the retry left
// garbage that Newton stepped onto, and not even Ra 1e3 ended (killed after 421 s).
TEST_F(LinearSolves, NaturalConvectionInACavityOnAFineMesh) {
    const std::string script =
        "TITLE 'Natural convection'\nSELECT\n  NGRID = 60\n  REGRID = OFF\n  UPWIND = OFF\n"
        "  STAGES = 3\nVARIABLES\n  psi\n  w\n  temp\nDEFINITIONS\n  Pr = 0.71\n"
        "  Ra = STAGED(1e3, 1e4, 1e5)\n  u = dy(psi)\n  v = -dx(psi)\nEQUATIONS\n"
        "  w: div(grad(psi)) + w = 0\n"
        "  psi: u*dx(w) + v*dy(w) = Pr*div(grad(w)) + Ra*Pr*dx(temp)\n"
        "  temp: u*dx(temp) + v*dy(temp) = div(grad(temp))\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0)\n    VALUE(psi) = 0 NATURAL(w) = 0\n"
        "    NATURAL(temp) = 0 LINE TO (1, 0)\n    VALUE(temp) = 0 LINE TO (1, 1)\n"
        "    NATURAL(temp) = 0 LINE TO (0, 1)\n    VALUE(temp) = 1 LINE TO CLOSE\n"
        "  FEATURE\n    START 'hot' (0, 0) LINE TO (0, 1)\nPLOTS\n  SUMMARY PRINT\n"
        "    REPORT(-bintegral(dx(temp), 'hot')) AS 'Nu'\nEND\n";
    // Its 22 Newton steps each factor a system of 51 000 unknowns, after an iterative solve
    // that fails: about 50 s alone, and twice that on a machine busy with the other tests.
    ASSERT_EQ(run(script, 3 * run_test::hang_limit), 0) << log();
    const double nusselt[3] = {1.118, 2.243, 4.519};
    for (int32_t stage = 1; stage <= 3; ++stage)
        EXPECT_NEAR(printed("job_" + std::to_string(stage) + ".p01", "Nu"), nusselt[stage - 1],
                    0.01 * nusselt[stage - 1])
            << stage << "\n"
            << log();
    EXPECT_LE(count_of("Newton Step \\d+ "), 60) << log();
    expect_no_failure();
}

// The lid-driven cavity in stream function and vorticity on NGRID 30, Re 100 then 400: Ghia's
// least stream function at Re 400 is -0.1139. The second stage stalled at a residual of 3e-5
// to 4e-4 for 60 steps, 63 of its solves failed.
TEST_F(LinearSolves, TheLidDrivenCavityReachesRe400) {
    const std::string script =
        "TITLE 'Lid-driven cavity'\nSELECT\n  NGRID = 30\n  REGRID = OFF\n  CHANGELIM = 100\n"
        "  NEWTON = 150\n  STAGES = 2\n  UPWIND = OFF\nVARIABLES\n  psi\n  w\nDEFINITIONS\n"
        "  Re = STAGED(100, 400)\n  u = dy(psi)\n  v = -dx(psi)\nEQUATIONS\n"
        "  w: div(grad(psi)) + w = 0\n  psi: Re*(u*dx(w) + v*dy(w)) = div(grad(w))\n"
        "BOUNDARIES\n  REGION 1\n    START(0, 0)\n"
        "    VALUE(psi) = 0 NATURAL(w) = 0 LINE TO (1, 0) TO (1, 1)\n"
        "    NATURAL(w) = 1 LINE TO (0, 1)\n    NATURAL(w) = 0 LINE TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT(globalmin(psi)) AS 'psimin'\nEND\n";
    ASSERT_EQ(run(script), 0) << log();
    EXPECT_NEAR(printed("job_2.p01", "psimin"), -0.1139, 1.5e-3) << log();
    EXPECT_LE(count_of("Newton Step \\d+ "), 150) << log();
    expect_no_failure();
}

// Penalty Navier-Stokes past a cylinder in a channel at Re 20 (inflow 4 Um y (H - y) / H^2,
// Um = 0.3, H = 0.41, viscosity 1e-3, the cylinder of diameter 0.1 at (0.2, 0.2)), the
// pressure a penalty of 1e4 times the velocity's divergence, on 3 438 nodes. The iterative
// solver settled on each system's answer after 1 500 to 2 900 iterations, leaving a residual
// of 1e-4 to 1e-2 of each and an error that Newton wandered on: 50 steps unconverged. Its
// steps turn to factored solves and end on the answer, which carries the inflow's 0.082
// through the channel.
TEST_F(LinearSolves, APenaltyFlowPastACylinderConverges) {
    auto script = [](const char *select) {
        return std::string("TITLE 'Flow past a cylinder'\nSELECT\n  NGRID = 60\n") +
               "  REGRID = OFF\n" + select +
               "VARIABLES\n  u\n  v\nDEFINITIONS\n  H = 0.41\n  Um = 0.3\n  visc = 1e-3\n"
               "  penalty = 1e4\n  p = -penalty*(dx(u) + dy(v))\nEQUATIONS\n"
               "  u: u*dx(u) + v*dy(u) + dx(p) - visc*div(grad(u)) = 0\n"
               "  v: u*dx(v) + v*dy(v) + dy(p) - visc*div(grad(v)) = 0\nBOUNDARIES\n"
               "  REGION 1\n    START(0, 0)\n    VALUE(u) = 0 VALUE(v) = 0 LINE TO (2.2, 0)\n"
               "    NATURAL(u) = 0 NATURAL(v) = 0 LINE TO (2.2, H)\n"
               "    VALUE(u) = 0 VALUE(v) = 0 LINE TO (0, H)\n"
               "    VALUE(u) = 4*Um*y*(H - y)/H^2 VALUE(v) = 0 LINE TO CLOSE\n"
               "    START(0.25, 0.2)\n    VALUE(u) = 0 VALUE(v) = 0\n"
               "    ARC(CENTER = 0.2, 0.2) ANGLE = 360\n"
               "  FEATURE\n    START 'cut' (1.5, 0) LINE TO (1.5, H)\nPLOTS\n  SUMMARY PRINT\n"
               "    REPORT(bintegral(u, 'cut')) AS 'flow'\n"
               "    REPORT(val(u, 1.5, H/2)) AS 'centre'\nEND\n";
    };
    ASSERT_EQ(run(script("  DIRECT = ON\n")), 0) << log();
    const double centre = printed("job.p01", "centre");
    ASSERT_EQ(run(script("")), 0) << log();
    EXPECT_NEAR(printed("job.p01", "flow"), 0.2 * 0.41, 1e-3 * 0.082) << log();
    EXPECT_NEAR(printed("job.p01", "centre"), centre, 1e-6) << log();
    EXPECT_LE(count_of("Newton Step \\d+ "), 30) << log();
    expect_no_failure();
}

// A bimetal strip, aluminium under steel, a millimetre each, 40 x 5 mm in SI units with no
// thresholds, 420 K below and 380 K above, on rollers along its long sides, held at x = 0 and
// loaded at its end by the beam's own stress: the beam's curvature holds everywhere, exactly
// in the quadratic cells (-1.5709015 /m with the layers' Poisson ratios). The release before
// solved it on its first grid; scaled anew between its linear passes, every grid ended "Linear
// solution did not converge" and the run refined through four grids for six minutes.
TEST_F(LinearSolves, ABimetalStripUnderItsEndStressOnItsFirstGrid) {
    const std::string script =
        "TITLE 'Bimetal strip'\nCOORDINATES\n  cartesian3\nSELECT\n  ERRLIM = 1e-3\n"
        "VARIABLES\n  Temp\n  u\n  v\n  w\nDEFINITIONS\n  L = 0.04\n  B = 0.005\n  h = 0.001\n"
        "  Tref = 300\n  e0 = 0.003990404953884277\n  kap = -1.570901509996515\n  k = 237\n"
        "  E = 70e9\n  alpha = 23e-6\n  nu = 0.33\n  G = E/(2*(1 + nu))\n"
        "  lam = E*nu/((1 + nu)*(1 - 2*nu))\n  th = alpha*(Temp - Tref)\n"
        "  ev = dx(u) + dy(v) + dz(w)\n  Sx = 2*G*dx(u) + lam*ev - (3*lam + 2*G)*th\n"
        "  Sy = 2*G*dy(v) + lam*ev - (3*lam + 2*G)*th\n"
        "  Sz = 2*G*dz(w) + lam*ev - (3*lam + 2*G)*th\n  Txy = G*(dy(u) + dx(v))\n"
        "  Txz = G*(dz(u) + dx(w))\n  Tyz = G*(dz(v) + dy(w))\n"
        "  Send = E/(1 - nu^2)*(e0 + kap*z - (1 + nu)*alpha*(Temp - Tref))\n"
        "EQUATIONS\n  Temp: div(k*grad(Temp)) = 0\n  u: dx(Sx) + dy(Txy) + dz(Txz) = 0\n"
        "  v: dx(Txy) + dy(Sy) + dz(Tyz) = 0\n  w: dx(Txz) + dy(Tyz) + dz(Sz) = 0\n"
        "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'aluminium'\n  SURFACE 'joint' z = h\n"
        "    LAYER 'steel'\n  SURFACE 'top' z = 2*h\nBOUNDARIES\n"
        "  SURFACE 'bottom' VALUE(Temp) = 420\n  SURFACE 'top' VALUE(Temp) = 380\n  REGION 1\n"
        "    LAYER 'steel' k = 50 E = 200e9 alpha = 12e-6 nu = 0.3\n    START(0, 0)\n"
        "    VALUE(v) = 0 LINE TO (L, 0)\n    NATURAL(u) = Send NATURAL(v) = 0 LINE TO (L, B)\n"
        "    VALUE(v) = 0 NATURAL(u) = 0 LINE TO (0, B)\n"
        "    VALUE(u) = 0 NATURAL(v) = 0 LINE TO CLOSE\n"
        "    NODE POINT (0, 0, 0) POINT VALUE(w) = 0\nPLOTS\n  SUMMARY PRINT\n"
        "    REPORT(-2*(val(w, L/2, B/2, h) - val(w, 0, B/2, h))/(L/2)^2) AS 'kappa'\nEND\n";
    ASSERT_EQ(run(script), 0) << log();
    EXPECT_NEAR(printed("job.p01", "kappa"), -1.5709015, 1e-5 * 1.5709015) << log();
    EXPECT_EQ(count_of("GRID \\d+ Nodes"), 1) << log();
    expect_no_failure();
}

// DIRECT factors a nonsymmetric system as it factors any other: the boundary layer of
// div(0.01 grad(u)) - dx(u) = 0 ends on the meshes and with the answer of the iterative solve
// (it took minutes and hundreds of megabytes in a band of 5 300 nodes).
TEST_F(LinearSolves, ADirectSolveOfANonsymmetricSystem) {
    auto script = [](const char *select) {
        return std::string("TITLE 'Boundary layer'\nSELECT\n  ERRLIM = 1e-4\n") + select +
               "VARIABLES\n  u\nEQUATIONS\n  div(0.01*grad(u)) - dx(u) = 0\nBOUNDARIES\n"
               "  REGION 1\n    START(0, 0)\n    NATURAL(u) = 0 LINE TO (1, 0)\n"
               "    VALUE(u) = 1 LINE TO (1, 0.5)\n    NATURAL(u) = 0 LINE TO (0, 0.5)\n"
               "    VALUE(u) = 0 LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
               "    REPORT(val(u, 0.95, 0.25)) AS 'near'\nEND\n";
    };
    ASSERT_EQ(run(script("")), 0) << log();
    const double iterative = printed("job.p01", "near");
    const int32_t grids = count_of("GRID \\d+ Nodes");
    ASSERT_EQ(run(script("  DIRECT = ON\n")), 0) << log();
    // u = (exp(100 (x - 1)) - exp(-100)) / (1 - exp(-100)) on the meshes both runs make.
    EXPECT_NEAR(printed("job.p01", "near"), iterative, 1e-6) << log();
    EXPECT_NEAR(printed("job.p01", "near"), std::exp(-5.0), 5e-4) << log();
    EXPECT_EQ(count_of("GRID \\d+ Nodes"), grids) << log();
    expect_no_failure();
}

// A request to end the program (SIGTERM) while a long factorisation runs takes effect within
// a second or two, as it does between steps: the band factorisation it replaced ran to its
// end first, minutes later.
TEST(LinearSolveStop, ASignalDuringAFactorisationEndsTheRunAtOnce) {
    run_test::temp_folder folder;
    run_test::write_file(
        folder.path + "/job.pde",
        "TITLE 'An elastic block'\nCOORDINATES\n  cartesian3\nSELECT\n  NGRID = 12\n"
        "  REGRID = OFF\n  DIRECT = ON\nVARIABLES\n  u\n  v\n  w\nDEFINITIONS\n  ev = dx(u) + "
        "dy(v) + dz(w)\nEQUATIONS\n  u: div(grad(u)) + 2*dx(ev) = 0\n"
        "  v: div(grad(v)) + 2*dy(ev) = 0\n  w: div(grad(w)) + 2*dz(ev) + 1 = 0\n"
        "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
        "  SURFACE 'bottom' VALUE(u) = 0 VALUE(v) = 0 VALUE(w) = 0\n  REGION 1\n"
        "    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n");
    const std::string debug_path = folder.path + "/job.dbg";
    const run_test::ending end = run_test::run_and_signal(
        folder.path, {"-S", "job.pde"}, run_test::hang_limit,
        [&] { return run_test::read_file(debug_path).find("FACTORING") != std::string::npos; },
        {SIGTERM});
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(end.signal, 0);
    EXPECT_LT(end.after_signal.count(), 3.0);
    const std::string log = run_test::read_file(folder.path + "/job.log");
    EXPECT_NE(log.find("| ***** Run interrupted by SIGTERM\n"), std::string::npos) << log;
    EXPECT_EQ(run_test::read_file(debug_path).find("FACTORED IN"), std::string::npos);
}

} // namespace
