// The initial values at the nodes: cell by cell and averaged where cells of different
// expressions meet, moving-mesh coordinates at the node positions, later stages kept; and the
// starting vectors of an eigenvalue run.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "baselib/functions/specialfun.h"
#include "fem/fitting/fitsolver.h"
#include "fem/solution/solvefixture.h"

using namespace soltest;

namespace {

// The [0, 2] x [0, 1] rectangle with u = 1 in region 1 (x < 1) and 3 in region 2; v the x
// coordinate of a moving mesh, whatever its expression says.
void two_region_start(solve_problem &f) {
    two_regions(f, 2, false);
    f.variables(2);
    f.initial(1, 1, num(1));
    f.initial(1, 2, num(3));
    f.initial(2, 1, num(5));
    f.initial(2, 2, num(5));
    f.form().facts.size_variables(2);
    f.form().facts.variable(2).mesh_coordinate = 1;
}

// The value a node should get: the mean over its cells where u is active.
double cell_mean(solve_problem &f, int32_t node, bool region_two_active) {
    compmesh &m = f.mesh();
    double sum = 0;
    int32_t count = 0;
    for (int32_t c : m.NODECELLS[node]) {
        if (!m.cell_live(c)) continue;
        const int32_t region = m.CELLREG[c];
        if (region == 2 && !region_two_active) continue;
        sum += region == 1 ? 1 : 3;
        ++count;
    }
    return count > 0 ? sum / count : 0;
}

TEST(InitialValues, NodesTakeTheMeanOfTheirCellsAndCoordinatesTheirPositions) {
    for (bool inactive : {false, true}) {
        SCOPED_TRACE(inactive ? "u inactive in region 2" : "u everywhere");
        solve_problem f;
        two_region_start(f);
        if (inactive) f.active_only(1, {1}, 2);
        init::initial_val(&f.pd, 0);
        compmesh &m = f.mesh();
        ASSERT_EQ(f.u(1).length(), m.NODES);
        int32_t border = 0;
        for (int32_t n = 1; n <= m.NODES; ++n) {
            const dpoint3 &q = m.POS[n];
            EXPECT_NEAR(f.u(1)[n], cell_mean(f, n, !inactive), 1e-12) << "node " << n;
            EXPECT_EQ(f.u(2)[n], q.x) << "node " << n;
            if (std::fabs(q.x - 1) < 1e-12) ++border;
        }
        EXPECT_GT(border, 0);
        // A node of the border between two cells of each side gets the plain mean; one with
        // only region 2 around it gets 3, or 0 where u does not exist.
        const int32_t far = femtest::node_at(m, 2, 1);
        EXPECT_EQ(f.u(1)[far], inactive ? 0 : 3);
    }
}

// A later stage starts from the last stage's solution unless STAGEGRID or REINITIALIZE asks
// for the initial values again.
TEST(InitialValues, LaterStagesKeepTheSolution) {
    struct stage_case {
        const char *name;
        uint8_t stagegrid, reinitialize;
        bool kept;
    };
    const stage_case cases[] = {
        {"plain", 0, 0, true},
        {"STAGEGRID", 1, 0, false},
        {"REINITIALIZE", 0, 1, false},
    };
    for (const stage_case &c : cases) {
        SCOPED_TRACE(c.name);
        solve_problem f;
        two_region_start(f);
        init::initial_val(&f.pd, 0);
        f.u(1).fill(7);
        f.pd.stage = 2;
        f.pd.select.stagegrid = c.stagegrid;
        f.pd.select.reinitialize = c.reinitialize;
        init::initial_val(&f.pd, 0);
        const int32_t node = femtest::node_at(f.mesh(), 0, 0);
        EXPECT_EQ(f.u(1)[node], c.kept ? 7 : 1);
    }
}

// Eigenvalue runs start from sines of growing frequency over the mesh's box with TRIGINIT,
// and from random numbers otherwise; the estimates are 1 without a guess.
TEST(InitialValues, EigenvectorsStartFromSinesOrRandomNumbers) {
    for (bool trig : {true, false}) {
        solve_problem f;
        square(f, 2, true);
        f.variables(1);
        f.pd.eigen = 1;
        f.pd.subspace = 3;
        f.pd.select.triginit = trig ? 1 : 0;
        init::initial_val(&f.pd, 0);
        solutionrec &s = f.sol();
        ASSERT_EQ(f.pd.data->eigenvector_count, 3);
        compmesh &m = f.mesh();
        for (int32_t i = 1; i <= 3; ++i) {
            EXPECT_EQ(s.subspace_values[i], 1.0);
            const dvector &u = (*s.subspace[size_t(i)])[1];
            ASSERT_EQ(u.length(), m.NODES);
            for (int32_t n = 1; n <= m.NODES; ++n) {
                const dpoint3 &q = m.POS[n];
                const double k = std::numbers::pi / 2 * i;
                if (trig)
                    EXPECT_NEAR(u[n], std::sin(q.x * k) * std::sin(q.y * k), 1e-12);
                else
                    EXPECT_TRUE(u[n] >= 0 && u[n] < 1);
            }
        }
    }
}

// Random start vectors are drawn from the run's own generator: two runs seeded alike (as
// RANDOM_SEED does) start from the same vectors, which are that generator's sequence, variable
// by variable, vector by vector, node by node.
TEST(InitialValues, RandomEigenvectorsFollowTheRunsSeed) {
    std::vector<double> first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        solve_problem f;
        square(f, 2, true);
        f.variables(2);
        f.pd.eigen = 1;
        f.pd.subspace = 2;
        f.pd.select.triginit = 0;
        f.pd.data->random.seed(5);
        f.pd.data->random_seeded = 1;
        // the process-wide generator moves in between: it must not matter
        ranf_seed(uint32_t(11 + run));
        init::initial_val(&f.pd, 0);
        solutionrec &s = f.sol();
        ranfstate expected;
        expected.seed(5);
        std::vector<double> drawn;
        for (int32_t v = 1; v <= 2; ++v)
            for (int32_t i = 1; i <= 2; ++i) {
                const dvector &u = (*s.subspace[size_t(i)])[v];
                ASSERT_EQ(u.length(), f.mesh().NODES);
                for (int32_t n = 1; n <= u.length(); ++n) {
                    EXPECT_EQ(u[n], expected.next()) << v << " " << i << " " << n;
                    drawn.push_back(u[n]);
                }
            }
        if (run == 0)
            first = drawn;
        else
            EXPECT_EQ(drawn, first);
    }
}

// Without RANDOM_SEED the run's generator starts from the clock, yet the start vectors are
// the same in every run: whatever the run's generator has drawn, two runs start alike.
TEST(InitialValues, UnseededEigenvectorsRepeatFromRunToRun) {
    std::vector<double> first;
    for (uint32_t run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        solve_problem f;
        square(f, 2, true);
        f.variables(1);
        f.pd.eigen = 1;
        f.pd.subspace = 3;
        f.pd.select.triginit = 0;
        f.pd.data->random.seed(100 + run);
        ranf_seed(11 + run);
        init::initial_val(&f.pd, 0);
        solutionrec &s = f.sol();
        std::vector<double> drawn;
        for (int32_t i = 1; i <= 3; ++i) {
            const dvector &u = (*s.subspace[size_t(i)])[1];
            ASSERT_EQ(u.length(), f.mesh().NODES);
            for (int32_t n = 1; n <= u.length(); ++n)
                drawn.push_back(u[n]);
        }
        // Distinct values: a start with equal vectors would span less than the subspace.
        EXPECT_NE(drawn.front(), drawn.back());
        if (run == 0)
            first = drawn;
        else
            EXPECT_EQ(drawn, first);
    }
}

} // namespace

namespace {

// The initial values of a time-dependent variable are smoothed over a length of a tenth of the
// cells' size: a constant stays what it is, a step between the regions is spread over its
// neighbourhood, and far from it the values stay.
TEST(InitialValues, SmoothingSpreadsAStepAndKeepsAConstant) {
    for (bool step : {false, true}) {
        SCOPED_TRACE(step ? "step" : "constant");
        solve_problem f;
        two_regions(f, 4, false);
        f.variables(1);
        install_fits(f.pd);
        f.initial(1, 1, num(1));
        f.initial(1, 2, num(step ? 3 : 1));
        f.pd.timedep = 1;
        f.pd.select.smoothinit = 1;
        f.pd.select.smoothinit_value = -1;
        measures_of(f.pd).size_variables(1);
        measures_of(f.pd).variable(1).time_derivative = 1;
        bind_solution(f.pd);
        init::init_ss(&f.pd, f.sol().values, 0);
        EXPECT_GT(f.pd.select.smoothinit_value, 0);
        compmesh &m = f.mesh();
        double spread = 0;
        for (int32_t n = 1; n <= m.NODES; ++n) {
            const double x = m.POS[n].x;
            const double u = f.u(1)[n];
            if (!step) {
                EXPECT_NEAR(u, 1, 1e-6) << "node " << n;
                continue;
            }
            if (x < 0.5) {
                EXPECT_NEAR(u, 1, 0.05) << "node " << n;
            }
            if (x > 1.5) {
                EXPECT_NEAR(u, 3, 0.05) << "node " << n;
            }
            const double unsmoothed = x < 1 - 1e-9 ? 1 : x > 1 + 1e-9 ? 3 : u;
            spread += std::fabs(u - unsmoothed);
        }
        if (step) {
            EXPECT_GT(spread, 1e-3);
        }
    }
}

} // namespace
