// The status pane redrawn from another thread, as the GUI thread redraws a turned pane, while
// the solver changes the mesh under it.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "fem/solution/solvefixture.h"
#include "graphics/recordingdrawing.h"
#include "plots/drawings/plotviews3d.h"

namespace {

using namespace soltest;

// Counts what it publishes and forgets what was drawn, so that thousands of redraws keep
// little.
struct counting_drawing : recording_drawing {
    std::atomic<int32_t> published{0};
    void swap() override {
        ++published;
        calls.clear();
    }
};

// The GUI thread's redraw: only when the plot mutex is free, never waiting for it.
void redraw_until(pderec &problem, const std::atomic<bool> &done, std::atomic<int32_t> &count) {
    femtest::solver_record own;
    while (!done.load()) {
        if (!problem.plot_mutex.tryLock("Pane0")) {
            std::this_thread::yield();
            continue;
        }
        doplot::status_grid(problem);
        problem.plot_mutex.unlock();
        ++count;
    }
}

// A steady run on linear cells of a quadratic solution regrids until the regrid limit, while
// the status pane is redrawn from the mesh all the time: the refinement changes the mesh only
// while it holds the plot mutex (the address sanitizer sees a redraw reading a freed array).
TEST(RegridRedraw, StatusPaneRedrawnWhileTheSteadyLoopRegrids) {
    solve_problem f;
    square(f, 2, false);
    f.variables(1);
    f.poisson(1, num(-4));
    tag_all(f, f.tag({f.value_condition(1, square_sum())}));
    f.pd.data->default_errlim = 1e-5;
    f.pd.select.gridlimit = 5;
    auto *picture = new counting_drawing;
    f.pd.drawings[0].reset(picture);
    doplot::status_mesh(f.pd, f.mesh(), 2, "Grid#1", 0, 0, 1, 0);
    init::initial_val(&f.pd, 0);
    const int32_t first_cells = f.mesh().NCELLS;
    std::atomic<bool> done{false};
    std::atomic<int32_t> redraws{0};
    std::thread gui(redraw_until, std::ref(f.pd), std::cref(done), std::ref(redraws));
    cgsolve::ss_shell(&f.pd);
    done.store(true);
    gui.join();
    EXPECT_EQ(f.sol().grid, 5);
    EXPECT_GT(f.mesh().NCELLS, 4 * first_cells);
    EXPECT_GT(redraws.load(), 0);
    EXPECT_GE(picture->published.load(), redraws.load());
}

} // namespace
