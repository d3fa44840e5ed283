#pragma once
// Scripts solved in-process by the program's own stages on a solver thread: the run log, the
// failure flag and the solution the thread keeps after the run, with the solution's values at
// points and its L2 error against a known function by a high-order rule.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "expr/evaluation/element.h"
#include "expr/evaluation/quadrature.h"
#include "fem/solution/solutionrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"
#include "run/control.h"
#include "run/pdethread.h"
#include "run/runfixture.h"
#include "run/runlink.h"

#include <gtest/gtest.h>

namespace runtest {

class SolvedRun : public RunFolder {
protected:
    std::unique_ptr<PDEThread> thread;

    void SetUp() override {
        RunFolder::SetUp();
        stages = &program_stages();
        runlink::switches sw;
        sw.threads = 2;
        runlink::set_switches(sw);
    }
    void TearDown() override {
        finish();
        runlink::set_switches(runlink::switches());
        RunFolder::TearDown();
    }
    void finish() {
        if (!thread) return;
        thread->close();
        thread->wait(QDeadlineTimer(20000));
        thread.reset();
    }

    // Runs the script as job.pde to its end; true when the run succeeded. A run that has not
    // ended after five minutes (a machine under heavy load, the sanitizers) counts as failed.
    bool solve(const std::string &text) {
        finish();
        write_file(path("job.pde"), text);
        thread = make_thread("job.pde");
        thread->runjob(0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (thread->state.load() != pdeidle || !thread->problem) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run did not end";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !thread->failed.load();
    }
    std::string log() const { return read_file(path("job.log")); }
    pderec &problem() { return *thread->problem; }
    compmesh &mesh() { return *thread->problem->mesh; }
    dvector &values(int32_t v = 1) { return solution_of(problem()).values[v]; }

    // The solution of variable v at the point, from the first live cell that holds it; NaN
    // where none does.
    double value_at(double x, double y, int32_t v = 1) { return value_at(dpoint3{x, y, 0}, v); }
    double value_at(const dpoint3 &point, int32_t v = 1) {
        compmesh &m = mesh();
        element e(m.basis);
        locator at(e);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            m.localcell(at, c);
            at.locate_point(point);
            bool inside = true;
            for (int32_t k = 0; k <= e.dimension; ++k)
                inside = inside && at.local[k] >= -1e-9;
            if (inside) return at.interpolate(values(v));
        }
        return std::nan("");
    }

    // The L2 norm of (solution - exact) over the live cells, by the 15-point tetrahedron rule,
    // the 13-point triangle rule or the 9-point Gauss rule on lines.
    double l2_error(const std::function<double(const dpoint3 &)> &exact, int32_t v = 1) {
        compmesh &m = mesh();
        element e(m.basis);
        locator at(e);
        quadrature rule;
        if (m.dimension == 1)
            rule.init(1, 9);
        else if (m.dimension == 3)
            rule.init(3, 15);
        else
            rule.init(2, 13);
        double sum = 0;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            m.localcell(at, c);
            for (int32_t i = 1; i <= rule.count; ++i) {
                at.set_local(rule.points[i]);
                at.jacobian();
                const double d = at.interpolate(values(v)) - exact(at.global);
                sum += rule.weights[i] * std::fabs(at.measure_factor) * d * d;
            }
        }
        return std::sqrt(sum);
    }
    // The mean cell size: the cube root, square root or length of the domain's measure over
    // the live cells.
    double cell_size(double measure) {
        compmesh &m = mesh();
        int32_t live = 0;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            if (m.cell_live(c)) ++live;
        return std::pow(measure / live, 1.0 / m.dimension);
    }
};

} // namespace runtest
