// The steady solver on problems made by hand: the solution against the exact one, what it
// shows while it runs, the refinement decision, and the faults it must not pass as success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "baselib/containers/nvector.h"
#include "fem/assembly/coupling.h"
#include "fem/solution/solvefixture.h"
#include "fem/structure/loading.h"

using namespace soltest;

namespace {

// Quadratic cells solve u = x² + y² exactly at every node; the first grid takes the quick
// solve and at least one more pass, and the views see the convergence and error plots set up,
// the node counts, one monitor drawing per grid and no plot meshes dropped without a regrid.
TEST(SteadySolve, QuadraticPoissonIsExactAndShownAsItGoes) {
    solve_problem f;
    quadratic_square(f, 3);
    f.pd.select.regrid = 0;
    init::initial_val(&f.pd, 0);
    EXPECT_EQ(cgsolve::ss_shell(&f.pd), 8);
    compmesh &m = f.mesh();
    for (int32_t n = 1; n <= m.NODES; ++n) {
        const dpoint3 &q = m.POS[n];
        EXPECT_NEAR(f.u()[n], q.x * q.x + q.y * q.y, 1e-8) << "node " << n;
    }
    EXPECT_TRUE(f.sol().converged);
    EXPECT_EQ(f.sol().grid, 1);
    recording_views &v = f.views;
    EXPECT_EQ(v.calls.front(), "setup_convergence 1e-06 2");
    EXPECT_EQ(v.calls[1], "setup_error 0.002 1e-06 2");
    EXPECT_EQ(v.count("push_next"), v.count("sync"));
    EXPECT_GE(v.count("push_next"), 2);
    // Monitors at their interval between passes, and at once after the grid.
    EXPECT_EQ(std::count(v.calls.begin(), v.calls.end(), "show_monitors 0 0"), 1);
    EXPECT_EQ(v.count("status_grid"), 0);
    EXPECT_EQ(v.count("invalidate_plotmeshes"), 0);
    // The quick first solve plots 1 as its norm, on the residual's trace of the convergence
    // plot (the first trace is the linear solver's).
    size_t first = 0;
    while (first < v.calls.size() && v.calls[first].rfind("push_next", 0) != 0)
        ++first;
    EXPECT_EQ(v.calls[first], "push_next 1 1 1");
    EXPECT_EQ(v.count("push 0 2"), 1);
}

// The linear and the Newton loop both stop with an error that names the grid and the step when
// the residual norm is not finite: a comparison with the tolerance would take NaN for
// convergence.
TEST(SteadySolve, NonFiniteResidualStopsTheRun) {
    struct nan_case {
        bool nonlinear;
        const char *message;
    };
    const nan_case cases[] = {
        {false, "The residual norm is not finite on grid 1 at linear pass 1."},
        {true, "The residual norm is not finite on grid 1 at Newton step 1."},
    };
    for (const nan_case &c : cases) {
        SCOPED_TRACE(c.message);
        solve_problem f;
        quadratic_square(f, 2);
        f.pd.select.regrid = 0;
        f.pd.select.nonlinear = c.nonlinear ? 1 : 0;
        // The residual gains a NaN integral; the Jacobian stays that of the Poisson problem.
        f.put(f.equation(1).galerkin, 1,
              add(stiffness(1, 2), integral(num(std::numeric_limits<double>::quiet_NaN()))));
        init::initial_val(&f.pd, 0);
        auto [message, kind] = femtest::raised([&] { cgsolve::ss_shell(&f.pd); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_NE(kind, 0);
    }
}

// A Newton loop that runs out of steps above its tolerance leaves the run not converged.
TEST(SteadySolve, NewtonOutOfStepsIsNotConverged) {
    solve_problem f;
    quadratic_square(f, 2);
    f.pd.select.regrid = 0;
    f.pd.select.nonlinear = 1;
    f.pd.select.newton = 1;
    f.pd.select.changelim = 0.01; // the first step is cut far short of the solution
    init::initial_val(&f.pd, 0);
    cgsolve::ss_shell(&f.pd);
    EXPECT_FALSE(f.sol().converged);
    f.pd.select.newton = 40;
    f.pd.select.changelim = 0;
    cgsolve::ss_shell(&f.pd);
    EXPECT_TRUE(f.sol().converged);
}

// A trial step over an equation set that leaves a variable without unknowns measures the
// change of the others only: the change stays finite and the other variable keeps its values.
TEST(SteadySolve, TrialStepSkipsAVariableWithoutUnknowns) {
    solve_problem f;
    square(f, 2, true);
    f.variables(2, 0, 0, {1});
    f.poisson(1, num(-4));
    f.poisson(2, num(-4));
    tag_all(f, f.tag({f.value_condition(1, square_sum()), f.value_condition(2, num(0))}));
    init::initial_val(&f.pd, 0);
    f.u(2).fill(0.25);
    cgsolve::do_linear(&f.pd, true, true);
    systemrec &s = f.sys();
    dvector start;
    start.resize(s.rhs.length(), s.rhs.length());
    start.fill(0);
    const lvector &map = s.equation_map[1];
    for (int32_t k = 1; k <= map.length(); ++k)
        if (map[k] >= 1) start[map[k]] = f.u(1)[k];
    double change = -1;
    cgsolve::res_test(&f.pd, 0.5, start, 5, change);
    EXPECT_TRUE(std::isfinite(change));
    EXPECT_GE(change, 0);
    for (int32_t k = 1; k <= f.u(2).length(); ++k)
        EXPECT_EQ(f.u(2)[k], 0.25);
}

// The refinement decision: cells above the limit are split, drawn and the plot meshes dropped;
// at the regrid limit of a run nobody watches, nothing is split and the count comes back.
TEST(SteadySolve, SplitCheckRefinesUntilTheRegridLimit) {
    for (bool at_limit : {false, true}) {
        SCOPED_TRACE(at_limit ? "at the limit" : "below the limit");
        solve_problem f;
        quadratic_square(f, 2);
        init::initial_val(&f.pd, 0);
        compmesh &m = f.mesh();
        m.MEASURE.resize(m.NCELLS, m.NCELLS);
        m.MEASURE.fill(0);
        m.MEASURE[1] = 1;
        f.sol().grid = 1;
        f.sol().regrid_limit = at_limit ? 1 : 10;
        const int32_t cells = m.NCELLS;
        const int32_t n = cgsolve::split_check(&f.pd);
        EXPECT_GT(n, 0);
        if (at_limit) {
            EXPECT_EQ(m.NCELLS, cells);
            EXPECT_EQ(f.views.count("status_grid"), 0);
            continue;
        }
        EXPECT_GT(m.NCELLS, cells);
        EXPECT_EQ(f.views.count("status_grid"), 1);
        EXPECT_EQ(f.views.count("invalidate_plotmeshes"), 1);
        // The values follow the new nodes.
        EXPECT_EQ(f.u().length(), m.NODES);
    }
}

// A linear set whose iterative solves fall short is not left unconverged where the system can
// be factored: held to one iteration a solve, each pass left a fifth of its residual, the
// loop spent its five passes above the tolerance and the run was not converged. Its last pass
// is factored and ends on the quadratic's exact answer on the square, and the run's later
// systems go to the factorisation.
TEST(SteadySolve, ASystemTheIterativeSolverCannotSolveIsFactored) {
    solve_problem f;
    quadratic_square(f, 3);
    f.pd.select.regrid = 0;
    f.pd.select.iterate = 1;
    f.pd.formulation->facts.symmetric = 0;
    init::initial_val(&f.pd, 0);
    EXPECT_EQ(cgsolve::ss_shell(&f.pd), 8);
    compmesh &m = f.mesh();
    for (int32_t n = 1; n <= m.NODES; ++n) {
        const dpoint3 &q = m.POS[n];
        EXPECT_NEAR(f.u()[n], q.x * q.x + q.y * q.y, 1e-8) << "node " << n;
    }
    EXPECT_TRUE(f.sol().converged);
    EXPECT_TRUE(system_of(f.pd).factored_solves);
    EXPECT_TRUE(cgsolve::factored(&f.pd));
    EXPECT_EQ(f.views.count("push_next"), 5);
}

// The recording views keep every call in order as one line.
TEST(SolutionViews, RecordingKeepsTheCallsInOrder) {
    solve_problem f;
    recording_views &v = f.views;
    nvector list;
    list.create(0, 4);
    list.append(3);
    list.append(5);
    EXPECT_EQ(v.show_monitors(f.pd, list, 30000), 0);
    v.rename(f.pd, solution_views::convergence_plot, "log Convergence(2)");
    const double values[3] = {1, 2.5, 3};
    v.push(f.pd, solution_views::error_plot, 3, values);
    ASSERT_EQ(v.calls.size(), 3u);
    EXPECT_EQ(v.calls[0], "show_monitors 2 30000");
    EXPECT_EQ(v.calls[1], "rename 1 log Convergence(2)");
    EXPECT_EQ(v.calls[2], "push 2 3 1 2.5 3");
    EXPECT_EQ(v.count("push"), 1);
    EXPECT_EQ(v.count("pus"), 0);
}

} // namespace
