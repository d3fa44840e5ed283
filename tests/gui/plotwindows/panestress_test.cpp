// A run's worker draws into a pane and publishes its pictures while the user resizes the
// window and shows the pane full size, across stages that free and rebuild the problem record
// with its drawings. Every published picture is painted.
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

#include "expr/records/plotrec.h"
#include "graphics/drawing.h"
#include "graphics/pagelist.h"
#include "plotfixture.h"

using plottest::run_page;

namespace {

constexpr int32_t rounds = 100;
constexpr int32_t stage_rounds = 25;

// Shown full size from the 20th round of a stage to the 5th of the next.
bool exploded_in(int32_t round) {
    int32_t r = round % stage_rounds;
    return r >= 20 || r < 5;
}

} // namespace

TEST(PaneFlow, EveryPublishedPictureIsPaintedThroughResizesExplodesAndStages) {
    run_page run(900, 700);
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(3, false);
    panel->displayall();
    run.settle();
    PlotWindow *window = panel->pane(1)->window;

    std::atomic<int32_t> published{0};
    std::counting_semaphore<1> checked(0);
    plottest::worker solver([&] {
        for (int32_t stage = 0; stage < rounds / stage_rounds; ++stage) {
            auto problem = plottest::problem_record();
            auto record = std::make_unique<plotrec>();
            PDEPanel::setproblem(panel, problem.get());
            panel->set_paneview(1, record.get());
            problem->drawings[0].reset(new fdrawing(&window->rec, nullptr, panel));
            fdrawing &picture = *problem->drawings[0];
            for (int32_t i = 0; i < stage_rounds; ++i) {
                picture.select_list(drawing::plot_list);
                picture.set_window_xy(0, 0, 1, 1, false);
                picture.set_color(
                    picture.color_index(i % 2 ? palette_color::red : palette_color::blue));
                rangeinfo box;
                box.xmin = box.ymin = 0.1 + 0.005 * i;
                box.xmax = box.ymax = 0.9;
                picture.rect_fill(box);
                picture.swap();
                published.fetch_add(1);
                checked.acquire();
            }
            // The stage ends: the panel lets go of the record before it goes.
            PDEPanel::setproblem(panel, nullptr);
        }
    });
    solver.start();

    int32_t seen = 0, failures = 0;
    QElapsedTimer clock;
    clock.start();
    while (!solver.isFinished() && clock.elapsed() < 60000) {
        QApplication::processEvents();
        task_list.task_loop();
        if (published.load() == seen) continue;
        int32_t round = seen++;
        // Between two pictures: a resize now and then, and the pane full size for a while.
        if (round % 3 == 0) run.resize(700 + 37 * (round % 7), 500 + 23 * (round % 5));
        if (exploded_in(round))
            panel->explode(1);
        else
            panel->implode(1);
        run.settle();
        PlotWindow *shown = exploded_in(round) ? panel->pane(9999)->window : window;
        EXPECT_EQ(panel->exploded.load(), exploded_in(round) ? 1 : -1);
        if (!plottest::painted(shown) && ++failures < 5) ADD_FAILURE() << "round " << round;
        checked.release();
    }
    ASSERT_TRUE(solver.wait(10000));
    run.settle();
    EXPECT_EQ(seen, rounds);
    EXPECT_EQ(panel->pane(1)->plot.load(), nullptr);
    EXPECT_EQ(panel->pane(9999)->plot.load(), nullptr);
    // The last stage's drawing has gone: the windows show nothing and paint white.
    EXPECT_EQ(window->shown_lists(), nullptr);
    EXPECT_FALSE(plottest::painted(panel->pane(9999)->window));
}
