// The time stepper: its weights and predictions, and whole runs with a step that stands in for
// the assembly (a decay u' = -u solved exactly by the stepper's own formulas at every node).
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "expr/evaluation/problemdata.h"
#include "expr/records/plotbase.h"
#include "fem/measures/measures.h"
#include "fem/solution/solutionrec.h"
#include "fem/solution/solutionviews.h"
#include "fem/solution/timsolve.h"
#include "fem/structure/systemrec.h"
#include "fem/measures/measurefixture.h"
#include "mesh/meshredraws.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

using femtest::raised;

// ---- weights ------------------------------------------------------------------------------------

TEST(TimeWeights, UnitStepsGiveTheBackwardDifferenceFormulas) {
    const double times[5] = {0, 1, 2, 3, 4};
    double w[4];
    timsolve::time_weights(times, 1, w);
    EXPECT_DOUBLE_EQ(w[0], 1);
    EXPECT_DOUBLE_EQ(w[1], -1);
    timsolve::time_weights(times, 2, w);
    EXPECT_DOUBLE_EQ(w[0], 1.5);
    EXPECT_DOUBLE_EQ(w[1], -2);
    EXPECT_DOUBLE_EQ(w[2], 0.5);
    EXPECT_DOUBLE_EQ(w[3], 0);
    timsolve::time_weights(times, 3, w);
    EXPECT_DOUBLE_EQ(w[0], 11.0 / 6);
    EXPECT_DOUBLE_EQ(w[1], -3);
    EXPECT_DOUBLE_EQ(w[2], 1.5);
    EXPECT_DOUBLE_EQ(w[3], -1.0 / 3);
}

// U' = w0 q(t(n+1)) + w1 q(t(n)) + ... is the exact derivative at t(n+1) of every polynomial
// of the order's degree, on uneven steps.
TEST(TimeWeights, UnevenStepsDifferentiatePolynomialsOfTheirOrderExactly) {
    const std::vector<std::vector<double>> histories = {
        {0, 0.3, 0.7, 1.6, 2.0}, {1, 1.1, 1.5, 1.55, 3}, {-2, -1, 0.5, 0.6, 0.65}};
    for (const auto &h : histories) {
        const double times[5] = {h[0], h[1], h[2], h[3], h[4]};
        for (int32_t order = 1; order <= 3; ++order) {
            double w[4];
            timsolve::time_weights(times, order, w);
            // q(t) = 0.7 + 1.3 t - 0.4 t^2 + 0.25 t^3, cut to the order's degree.
            const double c[4] = {0.7, 1.3, -0.4, 0.25};
            auto q = [&](double t) {
                double sum = 0, power = 1;
                for (int32_t k = 0; k <= order; ++k, power *= t)
                    sum += c[k] * power;
                return sum;
            };
            double derivative = 0, power = 1;
            for (int32_t k = 1; k <= order; ++k, power *= times[4])
                derivative += k * c[k] * power;
            const double formula =
                w[0] * q(times[4]) + w[1] * q(times[3]) + w[2] * q(times[2]) + w[3] * q(times[1]);
            EXPECT_NEAR(formula, derivative, 1e-9 * (1 + std::fabs(derivative)))
                << "order " << order << " from t=" << h[0];
        }
    }
}

TEST(TimeWeights, RepeatedTimesTakeThePreviousIntervalAndOtherOrdersAreRefused) {
    // h2 = 0 stands in as h1: the weights of unit steps.
    const double times[5] = {0, 1, 2, 2, 3};
    double w[4];
    timsolve::time_weights(times, 2, w);
    EXPECT_DOUBLE_EQ(w[0], 1.5);
    EXPECT_DOUBLE_EQ(w[2], 0.5);
    for (int32_t order : {0, 4}) {
        auto [message, kind] = raised([&] { timsolve::time_weights(times, order, w); });
        EXPECT_NE(message.find("Illegal Order in time_weights"), std::string::npos) << order;
    }
}

// ---- a run on a small mesh
// ------------------------------------------------------------------------

// What the stepper shows, with the time of each drawing.
class timed_views : public silent_views {
public:
    std::vector<double> plots_at, monitors_at, history_at;
    int32_t grids = 0;
    void show_plots(pderec &p, const nvector &) override { plots_at.push_back(p.time); }
    int64_t show_monitors(pderec &p, const nvector &, int64_t) override {
        monitors_at.push_back(p.time);
        return 0;
    }
    void history_point(pderec &, const dvector &, double time) override {
        history_at.push_back(time);
    }
    void status_grid(pderec &) override { ++grids; }
};

// One accepted step as the run logged it.
struct logged_step {
    int32_t cycle;
    double time, dt;
    int32_t nodes;
    int32_t attempts; // calls of the step so far
};

// u' = -u at every node, each step solved exactly by the weights of its order: the
// stepper's whole control runs on it, with the mesh, the history and the plots, and no
// assembly. Attempts named in fail_at return a failed solve, those in nan_at make a value
// that is not a number, those in large_at correct by 200 though their solve converged;
// refine_at marks cells for a refinement after that cycle.
class decay_stepper : public timsolve {
public:
    using timsolve::timsolve;
    std::set<int32_t> fail_at, nan_at, large_at;
    std::set<int32_t> refine_at;
    int32_t attempts = 0;
    std::vector<logged_step> log;
    std::vector<int32_t> retried_cycles;

    double singlestep(int32_t order, double, bool, bool) override {
        ++attempts;
        dt = t[4] - t[3];
        publish_times();
        time_weights(order);
        const double *w = system_of(problem).time_weights;
        dvector2 &u = level(0);
        for (int32_t j = 1; j <= u[1].length(); ++j) {
            double rest = w[1] * level(1)[1][j];
            if (order > 1) rest += w[2] * level(2)[1][j];
            if (order > 2) rest += w[3] * level(3)[1][j];
            u[1][j] = -rest / (w[0] + 1);
        }
        set_udot(order);
        if (fail_at.count(attempts)) {
            solve_failed = true;
            return 100;
        }
        if (large_at.count(attempts)) return 200;
        if (nan_at.count(attempts)) {
            u[1][1] = NAN;
            return NAN;
        }
        return 1e-3;
    }
    void tmeasure() override {
        compmesh &m = *problem.mesh;
        log.push_back({problem.cycle, t[4], dt, m.NODES, attempts});
        m.MEASURE.resize(m.NCELLS, m.NCELLS);
        const bool refine = refine_at.count(problem.cycle) > 0;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            m.MEASURE[c] = refine && c <= 4 ? 1.0 : 0;
    }
};

class DecayRun : public ::testing::Test {
protected:
    meastest::measure_problem f{2, basisfun::tri3};
    timed_views views;
    pderec &p = f.pd;

    void SetUp() override {
        meastest::square(f, 4, false);
        f.variables(1);
        measures_of(p).size_variables(1);
        measures_of(p).variable(1).time_derivative = 1;
        measures_of(p).variable(1).range = 1;
        p.timedep = 1;
        p.start_time = 0;
        p.end_time = 1;
        p.data->default_errlim = 1e-3;
        selectrec &s = p.select;
        s.torder = 2;
        s.tpower = 3;
        s.enorm = 4;
        s.overshoot = 0.0005;
        s.changelim = 0.1;
        s.sizechange = 0.3;
        s.node_limit = 100000;
        s.mergerr = 0.01;
        s.tgrowth = 1.1220184543019633;
        solution_of(p).views = &views;
        bind_solution(p);
        compmesh &m = *p.mesh;
        for (int32_t n = 1; n <= m.NODES; ++n)
            solution_of(p).values[1][n] = initial(m.POS[n].x, m.POS[n].y);
    }
    static double initial(double x, double y) { return 1 + x + 2 * y; }

    // The largest relative error of the nodal values against u0 exp(-t).
    double decay_error(double time) {
        compmesh &m = *p.mesh;
        double worst = 0;
        for (int32_t n = 1; n <= m.NODES; ++n) {
            const double exact = initial(m.POS[n].x, m.POS[n].y) * std::exp(-time);
            worst = std::max(worst, std::fabs(solution_of(p).values[1][n] - exact) / exact);
        }
        return worst;
    }
    // A group of plots at the listed times.
    void plots_at(std::vector<double> times) {
        int32_t r = p.plot_times.push();
        plottimerec &record = p.plot_times[r];
        record.times.create(0, int32_t(times.size()));
        for (double time : times)
            record.times.append(time);
        record.plots.create(1, 1);
        record.plots[1] = 1;
    }
};

// Retries, plot times and a refinement in the middle of one run: every step of the log is
// taken from the times the run reached, the step ends on each plot time, the proposal after
// a truncated step is the step before it, the refinement carries every history level to the
// new nodes, and the decay holds throughout.
TEST_F(DecayRun, RetriesPlotTimesAndARefinementTogether) {
    plots_at({0.25, 0.5, 0.7});
    p.select.regrid = 1;
    decay_stepper run(p);
    run.fail_at = {9, 10}; // a regular step fails twice
    run.refine_at = {6};
    const int32_t nodes_before = p.mesh->NODES;
    EXPECT_EQ(run.evolve(), 8);

    ASSERT_GT(run.log.size(), 10u);
    // Consecutive steps meet: each starts where the last ended.
    for (size_t k = 1; k < run.log.size(); ++k) {
        const logged_step &a = run.log[k - 1], &b = run.log[k];
        EXPECT_NEAR(b.time - b.dt, a.time, 1e-12) << "step " << b.cycle;
        EXPECT_GT(b.dt, 0);
    }
    EXPECT_NEAR(run.log.back().time, 1.0, 1e-9);
    // Each plot time is a step's end, and its plots are drawn there.
    std::vector<double> ends;
    for (const logged_step &s : run.log)
        ends.push_back(s.time);
    for (double mark : {0.25, 0.5, 0.7}) {
        bool hit = false;
        for (double e : ends)
            hit = hit || std::fabs(e - mark) < 1e-12;
        EXPECT_TRUE(hit) << mark;
        bool drawn = false;
        for (double at : views.plots_at)
            drawn = drawn || std::fabs(at - mark) < 1e-12;
        EXPECT_TRUE(drawn) << mark;
    }
    // The failed attempts were retried at smaller steps: the step after them took three calls.
    bool retried = false;
    for (size_t k = 1; k < run.log.size(); ++k)
        retried = retried || run.log[k].attempts - run.log[k - 1].attempts == 3;
    EXPECT_TRUE(retried);
    // The mesh grew after cycle 6 and every level of the history came along: no value of the
    // new nodes is lost, the decay holds at the end as it did before.
    EXPECT_GT(p.mesh->NODES, nodes_before);
    EXPECT_EQ(p.regrids, 1);
    for (int32_t k = 0; k <= 4; ++k)
        EXPECT_EQ(run.level(k)[1].length(), p.mesh->NODES) << k;
    EXPECT_LT(decay_error(1.0), 0.01);
    // The history holds the accepted solutions at their own times, newest first, on every
    // node of the refined mesh.
    compmesh &m = *p.mesh;
    for (int32_t k = 1; k <= 3; ++k)
        for (int32_t n = 1; n <= m.NODES; ++n) {
            const double exact = initial(m.POS[n].x, m.POS[n].y) * std::exp(-run.t[4 - k]);
            EXPECT_NEAR(run.level(k)[1][n] / exact, 1.0, 0.01) << "level " << k << " node " << n;
        }
    // Without histories only the start's point is handed on.
    EXPECT_EQ(views.history_at, std::vector<double>{0.0});
}

// Regrids in the middle of a run while another thread reads the mesh as the GUI thread's
// redraw of a turned pane does: only when it can take the plot mutex, never waiting for it.
// Each refinement changes the mesh while it holds the mutex, so the reader never meets a
// half-changed mesh (the address sanitizer sees a read of a freed array).
TEST_F(DecayRun, RegridsWhileAnotherThreadReadsTheMesh) {
    // Every cell is split at each refinement, so that each takes a while.
    struct splitting_stepper : decay_stepper {
        using decay_stepper::decay_stepper;
        void tmeasure() override {
            decay_stepper::tmeasure();
            if (refine_at.count(problem.cycle) > 0) problem.mesh->MEASURE.fill(1.0);
        }
    };
    p.select.regrid = 1;
    splitting_stepper run(p);
    run.refine_at = {4, 6, 8};
    const int32_t nodes_before = p.mesh->NODES;
    meshtest::mesh_redraws reader(p);
    const int32_t state = run.evolve();
    reader.stop();
    EXPECT_EQ(state, 8);
    EXPECT_GE(p.regrids, 3);
    EXPECT_GT(p.mesh->NODES, nodes_before);
    EXPECT_GT(reader.reads(), 0);
    EXPECT_EQ(reader.faults(), 0);
}

// A step that turns into NaN is a failed attempt: retried, never accepted.
TEST_F(DecayRun, AStepThatIsNotANumberIsRetried) {
    decay_stepper plain(p);
    plain.evolve();
    for (int32_t attempt : {2, 12}) { // in the start-up, in a regular step
        SCOPED_TRACE(attempt);
        for (int32_t n = 1; n <= p.mesh->NODES; ++n)
            solution_of(p).values[1][n] = initial(p.mesh->POS[n].x, p.mesh->POS[n].y);
        decay_stepper run(p);
        run.nan_at = {attempt};
        EXPECT_EQ(run.evolve(), 8);
        for (int32_t n = 1; n <= p.mesh->NODES; ++n)
            ASSERT_TRUE(std::isfinite(solution_of(p).values[1][n]));
        for (const logged_step &s : run.log)
            EXPECT_TRUE(std::isfinite(s.dt) && std::isfinite(s.time));
        EXPECT_LT(decay_error(1.0), 0.01);
        EXPECT_NEAR(run.log.back().time, 1.0, 1e-9);
        EXPECT_GT(run.attempts, plain.attempts); // the failed attempt was repeated
    }
}

// Failure after failure shrinks the step until it falls below the halt threshold.
TEST_F(DecayRun, RepeatedFailureEndsBelowTheHaltThreshold) {
    decay_stepper run(p);
    for (int32_t k = 8; k < 200; ++k)
        run.fail_at.insert(k);
    auto [message, kind] = raised([&] { run.evolve(); });
    EXPECT_NE(message.find("Timestep has fallen below halt threshold!"), std::string::npos);
    EXPECT_NE(message.find("smaller BY clause"), std::string::npos);
    // With a HALTDT the short message.
    decay_stepper second(p);
    p.halt_step = 1e-6;
    for (int32_t k = 8; k < 200; ++k)
        second.fail_at.insert(k);
    std::tie(message, kind) = raised([&] { second.evolve(); });
    EXPECT_EQ(femtest::first_line(message.substr(message.find('\n') + 1)),
              "Timestep has fallen below halt threshold!");
    EXPECT_EQ(message.find("BY clause"), std::string::npos);
}

// FIXDT: the step never changes, and a failed solve stops the run instead of going on; a
// solve that converged with a large correction only warns, however large.
TEST_F(DecayRun, FixedStepsNeverChangeAndAFailedSolveStops) {
    p.select.fixdt = 1;
    p.select.deltat = 0.05;
    decay_stepper run(p);
    EXPECT_EQ(run.evolve(), 8);
    ASSERT_EQ(run.log.size(), 20u);
    for (const logged_step &s : run.log)
        EXPECT_NEAR(s.dt, 0.05, 1e-15);
    EXPECT_EQ(run.attempts, 20); // no start-up, no retries
    // BDF2 after one Euler step: second-order accurate.
    EXPECT_LT(decay_error(1.0), 0.01);

    decay_stepper failing(p);
    failing.fail_at = {5};
    auto [message, kind] = raised([&] { failing.evolve(); });
    EXPECT_NE(message.find("Solver Failed to Converge!"), std::string::npos);
    EXPECT_EQ(failing.attempts, 5);

    p.quiet = true;
    decay_stepper large(p);
    large.large_at = {5};
    EXPECT_EQ(large.evolve(), 8);
    EXPECT_EQ(large.log.size(), 20u);
    EXPECT_EQ(large.attempts, 20);
}

// A critical time ends a step exactly; one at or before the start is dropped; the loop
// takes no sliver step at the end.
TEST_F(DecayRun, CriticalTimesAreHitAndNoSliverStepIsTaken) {
    p.critical_times.create(0, 4);
    for (double c : {0.6, -1.0, 0.3000001, 0.3})
        p.critical_times.append(c);
    p.end_time = 1.0 + 1e-7;
    decay_stepper run(p);
    EXPECT_EQ(run.evolve(), 8);
    for (double mark : {0.3, 0.3000001, 0.6}) {
        bool hit = false;
        for (const logged_step &s : run.log)
            hit = hit || std::fabs(s.time - mark) < 1e-13;
        EXPECT_TRUE(hit) << mark;
    }
    EXPECT_EQ(p.critical_times.length(), 0);
    const logged_step &last = run.log.back();
    EXPECT_GT(last.dt, 1e-6);
    EXPECT_GE(last.time + 1e-4 * last.dt, 1.0);
}

// A time-list plot is drawn once the time is within 1% of a step of its listed time; a plot
// time closer than 1.25 steps shortens the step and the proposal keeps the earlier size.
TEST_F(DecayRun, PlotTimesShortenTheStepAndKeepTheProposal) {
    decay_stepper run(p);
    plots_at({0.5});
    // The steps reach the plot time exactly and the one after it is not the sliver.
    EXPECT_EQ(run.evolve(), 8);
    size_t at = 0;
    for (size_t k = 0; k < run.log.size(); ++k)
        if (std::fabs(run.log[k].time - 0.5) < 1e-12) at = k;
    ASSERT_GT(at, 0u);
    ASSERT_LT(at + 1, run.log.size());
    // The proposal after the shortened step is the one from before it, not the short step.
    EXPECT_GE(run.log[at + 1].dt, run.log[at - 1].dt);
    ASSERT_EQ(views.plots_at.size(), 1u);
    EXPECT_NEAR(views.plots_at[0], 0.5, 1e-12);
}

TEST_F(DecayRun, NextPlotTimeIsTheEarliestListedTimeAfterX) {
    plots_at({0.2, 0.4});
    plots_at({0.3});
    decay_stepper run(p);
    EXPECT_DOUBLE_EQ(run.next_plot_time(0), 0.2);
    EXPECT_DOUBLE_EQ(run.next_plot_time(0.2), 0.3);
    EXPECT_DOUBLE_EQ(run.next_plot_time(0.35), 0.4);
    EXPECT_DOUBLE_EQ(run.next_plot_time(0.4), 1.0); // none left: the end time
}

// The prediction extrapolates polynomials of its order exactly, on uneven times.
TEST_F(DecayRun, GuessExtrapolatesPolynomialsOfItsOrder) {
    decay_stepper run(p);
    bind_solution(p);
    const double times[3] = {0.1, 0.25, 0.7}; // t(n-2), t(n-1), t(n)
    run.t[1] = times[0];
    run.t[2] = times[1];
    run.t[3] = times[2];
    const int32_t nodes = p.mesh->NODES;
    for (int32_t order = 0; order <= 2; ++order) {
        auto q = [&](int32_t n, double t) {
            double sum = 0, power = 1;
            for (int32_t k = 0; k <= order; ++k, power *= t)
                sum += (n + k) * 0.1 * power;
            return sum;
        };
        for (int32_t level = 1; level <= 3; ++level)
            for (int32_t n = 1; n <= nodes; ++n)
                run.level(level)[1][n] = q(n, times[3 - level]);
        dvector2 target;
        run.guess_u(target, 1.3, order);
        for (int32_t n = 1; n <= nodes; ++n)
            EXPECT_NEAR(target[1][n], q(n, 1.3), 1e-12) << "order " << order;
    }
}

} // namespace

namespace {

// A halt condition that holds, or is not a number, ends the run before the next step, after
// drawing every plot group; one that never holds lets the run reach its end.
TEST_F(DecayRun, AHaltConditionThatHoldsOrIsNotANumberEndsTheRun) {
    plots_at({0.9});
    struct halt_case {
        double value;
        bool halts;
    };
    for (const halt_case &c : {halt_case{1.0, true}, halt_case{NAN, true}, halt_case{0.0, false}}) {
        p.halt_condition = new tree(c.value);
        views.plots_at.clear();
        decay_stepper run(p);
        EXPECT_EQ(run.evolve(), 8) << c.value;
        if (c.halts) {
            // Only the start-up's step was logged; the forced plots were drawn.
            EXPECT_EQ(run.log.size(), 1u) << c.value;
            EXPECT_EQ(views.plots_at.size(), 1u) << c.value;
        } else {
            EXPECT_NEAR(run.log.back().time, 1.0, 1e-9);
        }
        trees::destroy_tree(p.halt_condition);
        p.halt_condition = nullptr;
    }
}

} // namespace

namespace {

// The prediction from the error of a step: the TPOWER root of TERRLIM over the error, 1.3
// times the step for no error; the error of the first orders is the change of the step.
TEST_F(DecayRun, ThePredictionTakesTheRootTPowerSays) {
    decay_stepper run(p);
    bind_solution(p);
    run.t[3] = 1.0;
    run.t[4] = 1.1;
    run.dt = 0.1;
    const double limit = 1e-3; // the fixture's error limit
    p.data->terrlim = limit;
    struct root_case {
        int32_t tpower;
        double change; // of every value over the step
        double expected;
    };
    const root_case cases[] = {
        {2, 4e-3, 0.1 * std::sqrt(0.25)},
        {3, 8e-3, 0.1 * 0.5},
        {5, 16e-3, 0.1 * 0.5},
        {3, 0, 0.13}, // no error: 1.3 times the step
    };
    for (const root_case &c : cases) {
        p.select.tpower = c.tpower;
        for (int32_t n = 1; n <= p.mesh->NODES; ++n) {
            run.level(1)[1][n] = 1.0;
            run.level(0)[1][n] = 1.0 + c.change;
        }
        EXPECT_NEAR(run.check_dt(2, 0), c.expected, 1e-12) << c.tpower << " " << c.change;
        EXPECT_NEAR(p.rms_terror, c.change, 1e-15);
    }
    // A corrector norm above the time error takes over.
    p.select.tpower = 2;
    EXPECT_NEAR(run.check_dt(2, 4), 0.1 * std::sqrt(0.25), 1e-12);
}

// The TIME section's step limit caps every step, also those after a retry.
TEST_F(DecayRun, TheStepLimitCapsEveryStep) {
    p.step_limit = 0.02;
    decay_stepper run(p);
    run.fail_at = {20};
    EXPECT_EQ(run.evolve(), 8);
    for (const logged_step &s : run.log)
        EXPECT_LE(s.dt, 0.02 + 1e-15) << s.cycle;
    EXPECT_NEAR(run.log.back().time, 1.0, 1e-9);
}

} // namespace
