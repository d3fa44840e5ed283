// Time-dependent runs of whole scripts on the program's stages: read, meshed, analysed and
// stepped by the time stepper, with the initial values set by the test from a known function.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fem/solution/solutionrec.h"
#include "fem/solution/timsolve.h"
#include "mesh/model/compmesh.h"
#include "run/runfixture.h"
#include "run/runlink.h"

using namespace runtest;

namespace {

// The amplitude of the values against a shape: the least-squares factor a of a * shape.
double amplitude(pderec &p, const std::function<double(const dpoint3 &)> &shape) {
    compmesh &m = *p.mesh;
    const dvector &u = solution_of(p).values[1];
    double num = 0, den = 0;
    for (int32_t n = 1; n <= m.NODES && n <= u.length(); ++n) {
        const double s = shape(m.POS[n]);
        num += u[n] * s;
        den += s * s;
    }
    return den > 0 ? num / den : 0;
}

// One accepted step: its time, the amplitude of the solution and the mesh's node count.
struct step_note {
    double first, second;
    int32_t nodes;
};

// A stepper that notes every accepted step, and makes the attempts from fail_from to fail_to
// report a failed linear solve.
class watched_stepper : public timsolve {
public:
    watched_stepper(pderec &p, std::function<double(const dpoint3 &)> shape,
                    std::vector<step_note> &notes, int32_t fail_from, int32_t fail_to)
        : timsolve(p), shape_(std::move(shape)), notes_(notes), fail_from_(fail_from),
          fail_to_(fail_to) {}
    void tmeasure() override {
        timsolve::tmeasure();
        notes_.push_back({t[4], amplitude(problem, shape_), problem.mesh->NODES});
    }
    double singlestep(int32_t order, double tolerance, bool rematrix, bool extrapolate) override {
        const double r = timsolve::singlestep(order, tolerance, rematrix, extrapolate);
        ++attempts_;
        return attempts_ >= fail_from_ && attempts_ <= fail_to_ ? 100 : r;
    }

private:
    std::function<double(const dpoint3 &)> shape_;
    std::vector<step_note> &notes_;
    int32_t fail_from_, fail_to_;
    int32_t attempts_ = 0;
};

// The program's stages with the initial values given by a function of the node position.
class known_start : public run_stages {
public:
    std::function<double(const dpoint3 &)> u0;
    std::vector<step_note> notes;
    bool watch = true;
    int32_t fail_from = 0, fail_to = -1; // attempts that report a failed solve
    void initial_values(pderec *p) override {
        bind_solution(*p);
        compmesh &m = *p->mesh;
        for (int32_t v = 1; v <= p->field_vars; ++v)
            for (int32_t n = 1; n <= m.NODES; ++n)
                solution_of(*p).values[v][n] = u0(m.POS[n]);
    }
    int32_t time_stepper(pderec *p) override {
        if (!watch) return run_stages::time_stepper(p);
        watched_stepper stepper(*p, u0, notes, fail_from, fail_to);
        const int32_t next = stepper.evolve();
        return next;
    }
};

class TimeRun : public RunFolder {
protected:
    known_start start;
    void SetUp() override {
        RunFolder::SetUp();
        stages = &start;
    }
    // Runs the script to its end (at most a minute); the thread's record stays for the test.
    std::unique_ptr<PDEThread> run(const std::string &text) {
        write_file(path("job.pde"), text);
        auto t = make_thread("job.pde");
        t->runjob(0);
        for (int i = 0; i < 6000; ++i) {
            if (t->state.load() == pdeidle && t->problem &&
                solution_of(*t->problem).values.count() > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return t;
    }
    static void close(PDEThread &t) {
        t.close();
        ASSERT_TRUE(t.wait(QDeadlineTimer(10000)));
    }
};

const double pi = 3.14159265358979323846;

std::string heat_script(const std::string &select, double end) {
    return "TITLE 'heat'\n"
           "VARIABLES u (threshold=0.01)\n"
           "SELECT " +
           select +
           "\n"
           "EQUATIONS u: dt(u) = div(grad(u))\n"
           "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "TIME 0 TO " +
           std::to_string(end) + "\nEND\n";
}

// u_t = div(grad(u)) on the unit square, u = 0 on its boundary, from sin(pi x) sin(pi y): the
// mode decays as exp(-2 pi^2 t) at every step, and the log has a line per step.
TEST_F(TimeRun, HeatDecaysAtItsRateAtEveryStep) {
    start.u0 = [](const dpoint3 &q) { return std::sin(pi * q.x) * std::sin(pi * q.y); };
    auto t = run(heat_script("errlim=1e-3 ngrid=12", 0.1));
    ASSERT_EQ(t->state.load(), pdeidle);
    std::string log = read_file(path("job.log"));
    EXPECT_FALSE(t->failed.load()) << log;
    ASSERT_GT(start.notes.size(), 3u) << log;
    for (const step_note &n : start.notes)
        EXPECT_NEAR(n.second / std::exp(-2 * pi * pi * n.first), 1.0, 0.01) << "t=" << n.first;
    EXPECT_NEAR(start.notes.back().first, 0.1, 1e-9);
    EXPECT_NEAR(start.notes.back().second, 0.13891, 0.0013891);
    std::regex step("\\| Step \\d+ Time= ?[-0-9.e]+ Dt= ?[-0-9.e]+ Nodes=\\d+ Cells=\\d+ RMS ERR=");
    EXPECT_TRUE(std::regex_search(log, step)) << log;
    close(*t);
}

// The log's step lines tell every step's time from the one before, also where the time is
// large against its steps: from t = 1e10 by steps of 1e-3 every line read "Time= 1.00e+10".
// A run from 0 keeps the usual field ("Time= 0.100000" at its end, above).
TEST_F(TimeRun, StepLinesOfALateStartTellTheStepsApart) {
    start.u0 = [](const dpoint3 &q) { return std::sin(pi * q.x) * std::sin(pi * q.y); };
    std::string text = heat_script("fixdt=1e-3 ngrid=6 regrid=off", 0.1);
    const std::string range = "TIME 0 TO " + std::to_string(0.1);
    ASSERT_NE(text.find(range), std::string::npos) << text;
    text.replace(text.find(range), range.size(), "TIME 1e10 TO 10000000000.005");
    auto t = run(text);
    const std::string log = read_file(path("job.log"));
    EXPECT_FALSE(t->failed.load()) << log;
    const std::regex step("Step \\d+ Time= ?([-0-9.e+]+) Dt=");
    std::vector<std::string> times;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), step); it != std::sregex_iterator();
         ++it)
        times.push_back((*it)[1].str());
    ASSERT_GE(times.size(), 4u) << log;
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_NE(times[i], times[i - 1]) << log;
        EXPECT_GT(std::stod(times[i]), std::stod(times[i - 1])) << times[i];
    }
    // The time read back is the step's own, to well within a step.
    EXPECT_NEAR(std::stod(times.back()), 1e10 + 0.005, 2e-4) << log;
    close(*t);
}

// With FIXDT the error at the end falls by 2^k for each halving of the step, k the order. The
// error of the time steps is measured by the differences of successive halvings, which the
// mesh's own (fixed) error does not enter.
TEST_F(TimeRun, FixedStepsConvergeAtTheirOrder) {
    start.u0 = [](const dpoint3 &q) { return std::sin(pi * q.x) * std::sin(pi * q.y); };
    for (int32_t order = 1; order <= 2; ++order) {
        std::vector<double> amplitudes;
        for (double step : {0.005, 0.0025, 0.00125, 0.000625}) {
            start.notes.clear();
            char select[96];
            snprintf(select, sizeof select, "fixdt=%g torder=%d ngrid=8 regrid=off", step, order);
            auto t = run(heat_script(select, 0.1));
            std::string log = read_file(path("job.log"));
            EXPECT_FALSE(t->failed.load()) << log;
            ASSERT_FALSE(start.notes.empty()) << log;
            EXPECT_NEAR(start.notes.back().first, 0.1, 1e-9);
            // Every step of the run had the fixed size.
            EXPECT_EQ(start.notes.size(), size_t(std::lround(0.1 / step)));
            amplitudes.push_back(start.notes.back().second);
            close(*t);
        }
        // Against the exact decay the first order is off by about a tenth, the second by less
        // than a thousandth, at the largest step.
        EXPECT_LT(std::fabs(amplitudes[0] / std::exp(-2 * pi * pi * 0.1) - 1),
                  order == 1 ? 0.15 : 0.002);
        for (size_t k = 2; k < amplitudes.size(); ++k) {
            const double coarse = amplitudes[k - 2] - amplitudes[k - 1];
            const double fine = amplitudes[k - 1] - amplitudes[k];
            EXPECT_NEAR(std::log2(coarse / fine), order, 0.3) << "TORDER " << order << " at " << k;
        }
    }
}

// NAFEMS T3: a rod of 0.1 m from 0 degrees, held at 0 at one end and at 100 sin(pi t / 40)
// at the other; at 0.08 m after 32 s the temperature is 36.60 degrees.
TEST_F(TimeRun, NafemsT3) {
    start.u0 = [](const dpoint3 &) { return 0.0; };
    start.watch = false;
    auto t = run("TITLE 'NAFEMS T3'\n"
                 "COORDINATES cartesian1\n"
                 "VARIABLES temp (threshold=0.1)\n"
                 "SELECT errlim=1e-4\n"
                 "DEFINITIONS k = 35 rhocp = 7200*440.5\n"
                 "EQUATIONS temp: rhocp*dt(temp) = div(k*grad(temp))\n"
                 "BOUNDARIES REGION 1 START(0) POINT VALUE(temp) = 0 LINE TO (0.1) POINT "
                 "VALUE(temp) = 100*sin(pi*t/40)\n"
                 "TIME 0 TO 32\nEND\n");
    std::string log = read_file(path("job.log"));
    ASSERT_FALSE(t->failed.load()) << log;
    compmesh &m = *t->problem->mesh;
    const dvector &u = solution_of(*t->problem).values[1];
    // Linear interpolation between the nodes on either side of 0.08.
    int32_t below = 0, above = 0;
    for (int32_t n = 1; n <= m.NODES; ++n) {
        const double x = m.POS[n].x;
        if (x <= 0.08 && (below == 0 || x > m.POS[below].x)) below = n;
        if (x >= 0.08 && (above == 0 || x < m.POS[above].x)) above = n;
    }
    ASSERT_TRUE(below > 0 && above > 0);
    const double xb = m.POS[below].x, xa = m.POS[above].x;
    const double value =
        xa > xb ? u[below] + (u[above] - u[below]) * (0.08 - xb) / (xa - xb) : u[below];
    EXPECT_NEAR(value, 36.60, 0.1) << log;
    close(*t);
}

// A silent time run that reaches its end time exits well, with or without plots.
TEST_F(TimeRun, SilentRunEndsWell) {
    start.u0 = [](const dpoint3 &q) { return std::sin(pi * q.x) * std::sin(pi * q.y); };
    start.watch = false;
    runlink::switches sw;
    sw.silent = true;
    sw.quit_at_end = true;
    runlink::set_switches(sw);
    for (bool plots : {false, true}) {
        std::string text = heat_script("ngrid=4 regrid=off", 0.01);
        if (plots) text.insert(text.rfind("END"), "PLOTS FOR cycle=5 CONTOUR(u)\n");
        write_file(path("job.pde"), text);
        auto t = make_thread("job.pde");
        const int32_t before = PDEThread::failures();
        t->runjob(0);
        ASSERT_TRUE(t->wait(QDeadlineTimer(60000)));
        std::string log = read_file(path("job.log"));
        EXPECT_FALSE(t->failed.load()) << log;
        EXPECT_EQ(PDEThread::failures(), before);
        EXPECT_NE(log.find("Step "), std::string::npos) << log;
        EXPECT_EQ(log.find("*****"), std::string::npos) << log;
    }
}

// A coarse start refines in the middle of the run: every level of the history follows the
// mesh (no "Short Ulist"), and the decay holds across the refinements.
TEST_F(TimeRun, RefinementInTheMiddleOfTheRunKeepsTheHistory) {
    start.u0 = [](const dpoint3 &q) { return std::sin(pi * q.x) * std::sin(pi * q.y); };
    auto t = run(heat_script("errlim=1e-4 ngrid=6", 0.1));
    std::string log = read_file(path("job.log"));
    EXPECT_FALSE(t->failed.load()) << log;
    EXPECT_EQ(log.find("Short Ulist"), std::string::npos) << log;
    ASSERT_GT(start.notes.size(), 3u) << log;
    // Past the start-up's own refinement (after its step, the first note).
    bool grew = false;
    for (size_t k = 2; k < start.notes.size(); ++k)
        grew = grew || start.notes[k].nodes > start.notes[k - 1].nodes;
    EXPECT_TRUE(grew) << log;
    for (const step_note &n : start.notes)
        EXPECT_NEAR(n.second / std::exp(-2 * pi * pi * n.first), 1.0, 0.01) << "t=" << n.first;
    close(*t);
}

// A failed solve is retried at a smaller step with a line in the log; failure after failure
// ends the run below the halt threshold.
TEST_F(TimeRun, FailedSolvesAreRetriedUntilTheHaltThreshold) {
    start.u0 = [](const dpoint3 &q) { return std::sin(pi * q.x) * std::sin(pi * q.y); };
    start.fail_from = start.fail_to = 6;
    auto t = run(heat_script("ngrid=4 regrid=off", 0.05));
    std::string log = read_file(path("job.log"));
    EXPECT_FALSE(t->failed.load()) << log;
    EXPECT_NE(log.find("| STEP FAILED. RETRY at Dt="), std::string::npos) << log;
    ASSERT_FALSE(start.notes.empty());
    EXPECT_NEAR(start.notes.back().first, 0.05, 1e-9);
    close(*t);

    start.notes.clear();
    start.fail_to = 1000000;
    t = run(heat_script("ngrid=4 regrid=off", 0.05));
    log = read_file(path("job.log"));
    EXPECT_TRUE(t->failed.load()) << log;
    EXPECT_NE(log.find("Timestep has fallen below halt threshold!"), std::string::npos) << log;
    close(*t);
}

// A halt condition that turns true ends the run well, with its line in the log.
TEST_F(TimeRun, HaltConditionEndsTheRunWithItsLogLine) {
    start.u0 = [](const dpoint3 &q) { return std::sin(pi * q.x) * std::sin(pi * q.y); };
    std::string text = heat_script("ngrid=4 regrid=off", 1.0);
    text.insert(text.rfind("\nEND"), " HALT t > 0.01");
    auto t = run(text);
    std::string log = read_file(path("job.log"));
    EXPECT_FALSE(t->failed.load()) << log;
    EXPECT_NE(log.find("| Halt on User Condition\n"), std::string::npos) << log;
    ASSERT_FALSE(start.notes.empty());
    // It holds at the start of the first step past 0.01, which is not taken.
    EXPECT_GT(start.notes.back().first, 0.01);
    EXPECT_LT(start.notes[start.notes.size() - 2].first, 0.01);
    close(*t);
}

// The program's own stages from the script's initial values: a silent run that reaches its
// end time ends well, with the decay of the heat problem at its end.
TEST_F(TimeRun, SilentRunOnTheProgramsStages) {
    stages = &program_stages();
    runlink::switches sw;
    sw.silent = true;
    sw.quit_at_end = true;
    runlink::set_switches(sw);
    std::string text = heat_script("errlim=1e-3 ngrid=8", 0.1);
    text.insert(text.find("EQUATIONS"), "INITIAL VALUES u = sin(pi*x)*sin(pi*y)\n");
    write_file(path("job.pde"), text);
    auto t = make_thread("job.pde");
    const int32_t before = PDEThread::failures();
    t->runjob(0);
    ASSERT_TRUE(t->wait(QDeadlineTimer(60000)));
    std::string log = read_file(path("job.log"));
    EXPECT_FALSE(t->failed.load()) << log;
    EXPECT_EQ(PDEThread::failures(), before);
    EXPECT_NE(log.find("| Step "), std::string::npos) << log;
    EXPECT_NE(log.find("Time= 0.100000"), std::string::npos) << log;
}

// NRUPFIT: after each equation set the fits of the variables it solved are stale, so that
// the next set reads the FIT of the new values. Here the first set solves v (the second
// variable) and the second makes u its FIT: at the end u equals v.
TEST_F(TimeRun, NrupfitRefreshesTheFitsOfTheVariablesJustSolved) {
    start.u0 = [](const dpoint3 &q) { return std::sin(pi * q.x) * std::sin(pi * q.y); };
    start.watch = false;
    auto t = run("VARIABLES u (threshold=0.1), v (threshold=0.1)\n"
                 "SELECT nrupfit=on regrid=off ngrid=4\n"
                 "EQUATIONS\n v: dt(v) = div(grad(v))\n then u: u = FIT(v)\n"
                 "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 VALUE(v)=0 LINE TO (1,0) TO (1,1) "
                 "TO (0,1) TO CLOSE\n"
                 "TIME 0 TO 0.02\nEND\n");
    std::string log = read_file(path("job.log"));
    ASSERT_FALSE(t->failed.load()) << log;
    const dvector2 &values = solution_of(*t->problem).values;
    double worst = 0, largest = 0;
    for (int32_t n = 1; n <= values[1].length(); ++n) {
        worst = std::max(worst, std::fabs(values[1][n] - values[2][n]));
        largest = std::max(largest, std::fabs(values[2][n]));
    }
    EXPECT_GT(largest, 0.5);
    EXPECT_LT(worst, 1e-4 * largest) << log;
    close(*t);
}

} // namespace

namespace {

// A stepper that notes, after every accepted step, the solver's value at one node.
class node_watcher : public timsolve {
public:
    node_watcher(pderec &p, int32_t node, std::vector<std::pair<double, double>> &notes)
        : timsolve(p), node_(node), notes_(notes) {}
    void tmeasure() override {
        timsolve::tmeasure();
        notes_.emplace_back(t[4], solution_of(problem).values[1][node_]);
    }

private:
    int32_t node_;
    std::vector<std::pair<double, double>> &notes_;
};

class watched_node : public known_start {
public:
    std::vector<std::pair<double, double>> seen;
    int32_t node = 0;
    int32_t time_stepper(pderec *p) override {
        // The mesh node at (0.5, 0.5), where the history is taken.
        compmesh &m = *p->mesh;
        for (int32_t n = 1; n <= m.NODES; ++n)
            if (std::fabs(m.POS[n].x - 0.5) < 1e-9 && std::fabs(m.POS[n].y - 0.5) < 1e-9) node = n;
        if (node == 0) return pdedone;
        seen.emplace_back(p->start_time, solution_of(*p).values[1][node]);
        node_watcher stepper(*p, node, seen);
        return stepper.evolve();
    }
};

class HistoryRun : public RunFolder {
protected:
    watched_node start;
    void SetUp() override {
        RunFolder::SetUp();
        stages = &start;
    }
};

// HISTORY(u) AT a mesh node records, at the start and after every step, the value the solver
// holds at that node; its PRINT file lists the same numbers.
TEST_F(HistoryRun, HistoryAtANodeFollowsTheSolver) {
    start.u0 = [](const dpoint3 &q) { return std::sin(pi * q.x) * std::sin(pi * q.y); };
    std::string text = heat_script("ngrid=4 regrid=off", 0.02);
    // A feature line puts a mesh node at (0.5, 0.5).
    text.insert(text.find("TIME"), "FEATURE START(0.5, 0.5) LINE TO (0.7, 0.5)\n");
    text.insert(text.rfind("END"), "HISTORIES HISTORY(u) AT (0.5, 0.5) PRINT\n");
    write_file(path("job.pde"), text);
    auto t = make_thread("job.pde");
    t->runjob(0);
    for (int i = 0; i < 6000; ++i) {
        if (t->state.load() == pdeidle && t->problem && solution_of(*t->problem).values.count() > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string log = read_file(path("job.log"));
    ASSERT_EQ(t->state.load(), pdeidle) << log;
    EXPECT_FALSE(t->failed.load()) << log;
    ASSERT_NE(start.node, 0) << log;
    pderec &p = *t->problem;
    ASSERT_EQ(p.histories.length(), 1);
    const plotrec &h = p.plot_records[p.histories[1]];
    const dvector &times = p.history_times;
    const dvector &curve = h.history_values[1][1];
    ASSERT_EQ(times.length(), int32_t(start.seen.size())) << log;
    ASSERT_EQ(curve.length(), times.length());
    for (int32_t i = 1; i <= times.length(); ++i) {
        EXPECT_DOUBLE_EQ(times[i], start.seen[size_t(i - 1)].first);
        EXPECT_NEAR(curve[i], start.seen[size_t(i - 1)].second, 1e-12) << "t=" << times[i];
    }
    // The PRINT file of the last history plot: the times, then the values.
    const std::string printed = read_file(path("job_01.p01")) + read_file(path("job.p01"));
    const size_t data = printed.find("DATA {");
    ASSERT_NE(data, std::string::npos) << printed;
    std::vector<double> numbers;
    const char *at = printed.c_str() + printed.find('\n', printed.find(") }", data)) + 1;
    char *end = nullptr;
    for (double v = strtod(at, &end); end != at; v = strtod(at, &end)) {
        numbers.push_back(v);
        at = end;
    }
    ASSERT_EQ(numbers.size(), size_t(curve.length())) << printed;
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_NEAR(numbers[i], curve[int32_t(i + 1)], 1e-10 * (1 + std::fabs(numbers[i])));
    t->close();
    ASSERT_TRUE(t->wait(QDeadlineTimer(10000)));
}

} // namespace
