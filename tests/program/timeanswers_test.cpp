// Silent time runs whose answers are known exactly: "tervane -S job.pde" in a fresh home, the
// numbers the script prints at the end checked against the answer, in 1D, 2D and 3D.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "program_fixture.h"
#include "runlog.h"

namespace {

class TimeAnswer : public ::testing::Test, protected run_test::job_home {};

// The unit line, square or cube of a run, its mover's right end or side held at `right`, the
// left at 0 and, in 2D and 3D, the other sides free to slide; u held at `held` all round and
// reported at (0.25, 0.5, 0.5) at the end, t = 1 unless `end` says, with its integral and its
// largest error.
std::string moving_script(int dimension, const std::string &select, const std::string &source,
                          const std::string &held, const std::string &start,
                          const std::string &right, const std::string &end = "1") {
    std::string s = "TITLE 'Mover'\n";
    if (dimension == 1) s += "COORDINATES\n  cartesian1\n";
    if (dimension == 3) s += "COORDINATES\n  cartesian3\n";
    s += "SELECT\n" + select + "VARIABLES\n  u (threshold = 1e-3)\n  xm = MOVE(x)\nEQUATIONS\n" +
         "  u: dt(u) = div(grad(u)) + " + source +
         "\n  xm: div(grad(xm)) = 0\nINITIAL VALUES\n  u = " + start + "\n";
    if (dimension == 3) s += "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n";
    s += "BOUNDARIES\n";
    if (dimension == 1) {
        s += "  REGION 1\n    START(0) POINT VALUE(u) = " + held +
             " POINT VALUE(xm) = 0 LINE TO (1) POINT VALUE(u) = " + held +
             " POINT VALUE(xm) = " + right + "\n";
    } else {
        if (dimension == 3)
            s += "  SURFACE 'bottom' VALUE(u) = " + held + " NATURAL(xm) = 0\n" +
                 "  SURFACE 'top' VALUE(u) = " + held + " NATURAL(xm) = 0\n";
        s += "  REGION 1\n    START(0, 0) VALUE(u) = " + held +
             " NATURAL(xm) = 0 LINE TO (1, 0)\n    VALUE(xm) = " + right +
             " LINE TO (1, 1)\n    NATURAL(xm) = 0 LINE TO (0, 1)\n"
             "    VALUE(xm) = 0 LINE TO CLOSE\n";
    }
    const std::string at = dimension == 1   ? "0.25"
                           : dimension == 2 ? "0.25, 0.5"
                                            : "0.25, 0.5, 0.5";
    s += "TIME 0 TO " + end + "\nPLOTS\n  FOR t = " + end +
         "\n    SUMMARY PRINT\n      REPORT(val(u, " + at +
         ")) AS 'point'\n      REPORT(integral(u)) AS 'integral'\n"
         "      REPORT(globalmax(abs(u - (" +
         held + ")))) AS 'error'\nEND\n";
    return s;
}

// A source on a mesh whose right end or side moves in to 1 - t/2: u = t under a source of 1 on
// fixed steps, and u = t^2 + x under the source 2t on steps of the run's choice. On a still
// mesh both come out exact, and so must they on a moving one. Each step integrated the source
// over the cells where the mesh stood before the step and the residual over the cells where it
// stood after: u lagged by a fraction of the step, 1.0032 for 1 in 1D, 1.0029 in 2D, 1.0027 in
// 3D, and the source 2t was 0.4 % off.
TEST_F(TimeAnswer, ASourceOnAMovingMeshIsTakenWhereTheMeshIs) {
    struct source_case {
        const char *name;
        int dimension;
        const char *select, *source, *answer, *start;
        double point, integral;
    };
    const char *fixed = "  NGRID = 4\n  REGRID = OFF\n  FIXDT = 0.1\n";
    const char *adaptive = "  NGRID = 2\n  REGRID = OFF\n";
    const source_case cases[] = {
        {"constant, 1D", 1, fixed, "1", "t", "0", 1, 0.5},
        {"constant, 2D", 2, fixed, "1", "t", "0", 1, 0.5},
        {"constant, 3D", 3, fixed, "1", "t", "0", 1, 0.5},
        {"changing in time, 1D", 1, adaptive, "2*t", "t^2 + x", "x", 1.25, 0.625},
        {"changing in time, 2D", 2, adaptive, "2*t", "t^2 + x", "x", 1.25, 0.625},
        {"changing in time, 3D", 3, adaptive, "2*t", "t^2 + x", "x", 1.25, 0.625},
    };
    for (const source_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(moving_script(c.dimension, c.select, c.source, c.answer, c.start, "1 - t/2")),
                  0)
            << log();
        EXPECT_NEAR(printed("job_1.p01", "point"), c.point, 1e-8) << log();
        EXPECT_NEAR(printed("job_1.p01", "integral"), c.integral, 1e-8) << log();
        EXPECT_LT(printed("job_1.p01", "error"), 1e-8) << log();
    }
}

// A mover held where the mesh is, under fixed steps: u = t, the mesh never moves. Once the
// steps' predictions were exact, the right-hand side of a step was rounding noise, which the
// iterative solver chased and ended farther from than it started: "Solver Failed to
// Converge!", and the fixed-step run halted at its third step.
TEST_F(TimeAnswer, AMoverHeldStillLetsAFixedStepRunEnd) {
    struct held_case {
        const char *name;
        int dimension;
        const char *select;
    };
    const held_case cases[] = {
        {"1D", 1, "  FIXDT = 0.1\n"},
        {"1D, finer, longer steps", 1, "  NGRID = 80\n  REGRID = OFF\n  FIXDT = 0.2\n"},
        {"2D", 2, "  NGRID = 30\n  REGRID = OFF\n  FIXDT = 0.2\n"},
    };
    for (const held_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(moving_script(c.dimension, c.select, "1", "t", "0", "1")), 0) << log();
        EXPECT_EQ(log().find("Solver Failed"), std::string::npos) << log();
        EXPECT_NEAR(printed("job_1.p01", "point"), 1, 1e-9) << log();
        EXPECT_NEAR(printed("job_1.p01", "integral"), 1, 1e-9) << log();
        EXPECT_LT(printed("job_1.p01", "error"), 1e-9) << log();
    }
}

// The same on finer meshes, where the right-hand side of a step's last pass is small but real:
// the sparse solver, which stops once its answer stops changing, cut the field's residual a
// thousandfold but left the mover's rows at twice their right-hand side, a few parts in a
// hundred billion of the terms they sum. Their plain sum ended above where it started, and on
// the 60 x 60 square under steps of 0.05 the run halted at its first step with "Solver Failed
// to Converge!". Held still or moving in as 1 - t/2, under fixed steps or steps of the run's
// choice, u = t.
struct mover_case {
    const char *name;
    int dimension;
    const char *select, *right;
};

// Each case runs to t = 0.3 without a failed solve, with u = t at a point and everywhere: the
// failure came at the first steps, and every step after the start is like the one before (the
// field grows as t, the mover stands or moves in at a steady rate). The fine meshes take their
// time, so each case is a test of its own, which the test runner runs beside the others.
class FineMover : public ::testing::TestWithParam<mover_case>, protected run_test::job_home {};

TEST_P(FineMover, RunsToItsEndWithUExact) {
    const mover_case &c = GetParam();
    ASSERT_EQ(run(moving_script(c.dimension, c.select, "1", "t", "0", c.right, "0.3")), 0) << log();
    EXPECT_EQ(log().find("Solver Failed"), std::string::npos) << log();
    EXPECT_NEAR(printed("job_1.p01", "point"), 0.3, 1e-9) << log();
    EXPECT_LT(printed("job_1.p01", "error"), 1e-9) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Movers, FineMover,
    ::testing::Values(
        mover_case{"held_2D_60_cells_steps_of_0_05", 2, "  NGRID = 60\n  FIXDT = 0.05\n", "1"},
        mover_case{"held_2D_40_cells_steps_of_0_1", 2, "  NGRID = 40\n  FIXDT = 0.1\n", "1"},
        mover_case{"held_2D_30_cells_steps_of_its_choice", 2, "  NGRID = 30\n", "1"},
        mover_case{"held_1D_400_cells_steps_of_0_02", 1, "  NGRID = 400\n  FIXDT = 0.02\n", "1"},
        mover_case{"held_1D_200_cells_steps_of_its_choice", 1, "  NGRID = 200\n", "1"},
        mover_case{"held_3D_10_cells_steps_of_0_05", 3, "  NGRID = 10\n  FIXDT = 0.05\n", "1"},
        mover_case{"moving_2D_60_cells_steps_of_0_05", 2, "  NGRID = 60\n  FIXDT = 0.05\n",
                   "1 - t/2"},
        mover_case{"moving_1D_200_cells_steps_of_0_05", 1, "  NGRID = 200\n  FIXDT = 0.05\n",
                   "1 - t/2"},
        mover_case{"moving_3D_10_cells_steps_of_0_1", 3, "  NGRID = 10\n  FIXDT = 0.1\n",
                   "1 - t/2"}),
    [](const ::testing::TestParamInfo<mover_case> &info) { return std::string(info.param.name); });

// An insulated line, square or cube of two layers whose source is a global variable g that
// grows as dt(g) = 1: g = t and u = t^2/2 everywhere. The first step's right-hand side lies
// in g's row alone, which the transposed matrix maps into itself: the sparse solver's shadow
// residual vanished at its first iteration, and its iterations drifted away from the
// solution. In 3D every solve of the start-up failed and the accepted steps left u far from
// uniform: the mesh refined without end on a field that should stay flat, with g at 0.9998 on
// a coarse mesh.
TEST_F(TimeAnswer, AGlobalVariableFeedsAFieldInEveryDimension) {
    for (int dimension : {1, 2, 3}) {
        SCOPED_TRACE(dimension);
        std::string s = "TITLE 'Fed by a global'\n";
        if (dimension == 1) s += "COORDINATES\n  cartesian1\n";
        if (dimension == 3) s += "COORDINATES\n  cartesian3\n";
        s += "SELECT\n  NGRID = 2\nVARIABLES\n  u (threshold = 1e-3)\nGLOBAL VARIABLES\n"
             "  g (threshold = 1e-3)\nEQUATIONS\n  u: dt(u) = div(grad(u)) + g\n"
             "  g: dt(g) = 1\nINITIAL VALUES\n  u = 0\n  g = 0\n";
        if (dimension == 3)
            s += "EXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'one'\n  SURFACE 'middle' z = 0.5\n"
                 "  LAYER 'two'\n  SURFACE 'top' z = 1\n";
        s += dimension == 1 ? "BOUNDARIES\n  REGION 1\n    START(0) LINE TO (1)\n"
                            : "BOUNDARIES\n  REGION 1\n    START(0, 0) LINE TO (1, 0) TO (1, 1)"
                              " TO (0, 1) TO CLOSE\n";
        const std::string at = dimension == 1   ? "0.3"
                               : dimension == 2 ? "0.3, 0.4"
                                                : "0.3, 0.4, 0.7";
        s += "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n    SUMMARY PRINT\n      REPORT(g) AS 'g'\n"
             "      REPORT(val(u, " +
             at +
             ")) AS 'point'\n      REPORT(integral(u)) AS 'integral'\n"
             "      REPORT(globalmax(abs(u - g^2/2))) AS 'spread'\nEND\n";
        ASSERT_EQ(run(s), 0) << log();
        EXPECT_EQ(log().find("Solver Failed"), std::string::npos) << log();
        EXPECT_NEAR(printed("job_1.p01", "g"), 1, 1e-5) << log();
        EXPECT_NEAR(printed("job_1.p01", "point"), 0.5, 1e-5) << log();
        EXPECT_NEAR(printed("job_1.p01", "integral"), 0.5, 1e-5) << log();
        EXPECT_LT(printed("job_1.p01", "spread"), 1e-5) << log();
    }
}

// Initial values that read the variables read the values held before, 0 at the start of a
// run, however often the initial mesh is refined for them: u = u + 1 and v = 2u + 3 start at
// u = 1, v = 5 and hold there. Each refinement pass evaluated them again from what the pass
// before had made of them (u came out 3, and the mesh was refined everywhere chasing it), and
// INITGRIDLIMIT = 0 was taken as 5.
TEST_F(TimeAnswer, InitialValuesReadTheValuesHeldBeforeOnEveryPass) {
    const char *selects[] = {"", "SELECT INITGRIDLIMIT = 1\n", "SELECT INITGRIDLIMIT = 0\n",
                             "SELECT REGRID = OFF\n"};
    for (const char *select : selects) {
        SCOPED_TRACE(select);
        const std::string script =
            std::string("TITLE 'Self'\n") + select +
            "VARIABLES\n  u (threshold = 1e-3)\n  v (threshold = 1e-3)\nEQUATIONS\n"
            "  u: dt(u) = 0\n  v: dt(v) = 0\nBOUNDARIES\n  REGION 1\n"
            "    START(0, 0) NATURAL(u) = 0 NATURAL(v) = 0\n"
            "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nINITIAL VALUES\n  u = u + 1\n"
            "  v = 2*u + 3\nTIME 0 TO 0.1\nPLOTS\n  FOR t = 0.1\n    SUMMARY PRINT\n"
            "      REPORT(integral(u)) AS 'u'\n      REPORT(integral(v)) AS 'v'\n"
            "      REPORT(globalmax(abs(u - 1)) + globalmax(abs(v - 5))) AS 'error'\nEND\n";
        ASSERT_EQ(run(script), 0) << log();
        // Nothing to refine: the first mesh stays (it went to 58,638 nodes).
        EXPECT_NE(log().find("Nodes=1133 "), std::string::npos) << log();
        EXPECT_NEAR(printed("job_1.p01", "u"), 1, 1e-9);
        EXPECT_NEAR(printed("job_1.p01", "v"), 5, 1e-9);
        EXPECT_LT(printed("job_1.p01", "error"), 1e-8);
    }
}

// A pass limit that stops the refinement of the initial mesh leaves the values evaluated on
// the cells it split last: u = tanh((x - 0.5)/0.01) is held at the nodes to the mesh's
// resolution of the front, however few the passes. The split cells kept values spread from
// the coarser ones: 0.62 off after one pass and 0.43 after three.
TEST_F(TimeAnswer, TheLastRefinementOfTheInitialMeshIsEvaluatedAgain) {
    for (const char *limit : {"1", "3"}) {
        SCOPED_TRACE(limit);
        const std::string script =
            std::string("TITLE 'Front'\nSELECT\n  SMOOTHINIT = OFF\n  INITGRIDLIMIT = ") + limit +
            "\nVARIABLES\n  u\nEQUATIONS\n  dt(u) = 0\nINITIAL VALUES\n"
            "  u = tanh((x - 0.5)/0.01)\nBOUNDARIES\n  REGION 1\n"
            "    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 1\n"
            "PLOTS\n  FOR t = 0\n    SUMMARY PRINT\n"
            "      REPORT(globalmax(abs(u - tanh((x - 0.5)/0.01)))) AS 'error'\nEND\n";
        ASSERT_EQ(run(script), 0) << log();
        EXPECT_LT(printed("job_1.p01", "error"), 0.01) << log();
    }
}

// Freezing by the enthalpy method on [0, 3]: H = 1 (liquid at the melting point, latent heat 1)
// at the start, H = -1 at x = 0, the temperature min(H, 0) + max(H - 1, 0) with its corners
// rounded over 0.01, on a fixed line of 150 cells. Neumann's solution has T(0.5) = -0.5539235 at
// t = 1. Each node the front passes bends the history of its neighbours, and the step control
// cuts the step there; the step climbed back from each cut at TGROWTH, a tenfold in twenty
// steps, and took 3,301 steps where it now takes about 2,500.
TEST_F(TimeAnswer, AFreezingFrontKeepsItsStepBetweenTheNodesItPasses) {
    const std::string script =
        "TITLE 'Enthalpy freezing'\nCOORDINATES\n  cartesian1\nVARIABLES\n  H\nSELECT\n"
        "  ERRLIM = 1e-3\n  REGRID = OFF\n  NGRID = 150\nDEFINITIONS\n  eps = 0.01\n"
        "  Temp = (H - sqrt(H^2 + eps^2))/2 + (H - 1 + sqrt((H - 1)^2 + eps^2))/2\n"
        "INITIAL VALUES\n  H = 1\nEQUATIONS\n  H: dt(H) = div(grad(Temp))\nBOUNDARIES\n"
        "  REGION 1\n    START(0) POINT VALUE(H) = -1\n    LINE TO (3) POINT NATURAL(H) = 0\n"
        "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n    SUMMARY PRINT\n"
        "      REPORT(val(Temp, 0.5)) AS 'T'\nEND\n";
    ASSERT_EQ(run(script), 0) << log();
    EXPECT_NEAR(printed("job_1.p01", "T"), -0.5539235, 1.5e-3) << log();
    const std::string text = log();
    const int steps = run_test::last_step(text);
    EXPECT_GT(steps, 0) << text;
    EXPECT_LE(steps, 3000) << text;
}

// The same freezing with the textbook law min(H, 0) + max(H - 1, 0) and the mesh left to the
// run: the corners of the law cut the step at every node the front passes, and a run that
// cannot get past them must say so early. It crept on at steps of 1e-9 for 85,791 steps and
// was still at t = 2e-4 when killed; it now ends with Neumann's value or halts within 2,000
// steps saying why.
TEST_F(TimeAnswer, AFreezingFrontOnTheTextbookLawEndsRightOrHaltsEarly) {
    const std::string script =
        "TITLE 'Enthalpy freezing'\nCOORDINATES\n  cartesian1\nVARIABLES\n  H\nSELECT\n"
        "  ERRLIM = 1e-3\nDEFINITIONS\n  Temp = min(H, 0) + max(H - 1, 0)\n"
        "INITIAL VALUES\n  H = 1\nEQUATIONS\n  H: dt(H) = div(grad(Temp))\nBOUNDARIES\n"
        "  REGION 1\n    START(0) POINT VALUE(H) = -1\n    LINE TO (3) POINT NATURAL(H) = 0\n"
        "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n    SUMMARY PRINT\n"
        "      REPORT(val(Temp, 0.5)) AS 'T'\nEND\n";
    const int code = run(script);
    const std::string text = log();
    const int steps = run_test::last_step(text);
    if (code == 0) {
        EXPECT_NEAR(printed("job_1.p01", "T"), -0.5539235, 1.5e-3) << text;
        EXPECT_LE(steps, 7000) << text;
    } else {
        EXPECT_EQ(code, 1) << text;
        EXPECT_NE(text.find("Timestep has fallen below halt threshold"), std::string::npos) << text;
        EXPECT_LE(steps, 2000) << text;
    }
}

} // namespace
