// A run draws into its panes and writes each group of pictures into its stored-plot file; a
// view job of that file shows in each pane, group by group, the lists the run's pane showed.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "../graphics/storedfile.h"
#include "baselib/text/bfilio.h"
#include "graphics/drawing.h"
#include "graphics/pagelist.h"
#include "graphics/storedplot.h"
#include "gui/dialoghandler.h"
#include "gui/pagestack.h"
#include "gui/viewpage.h"
#include "gui/viewthread.h"
#include "plotwindows/plotfixture.h"

namespace {

// Records what each pane of a live run shows after each group, then opens the file written by that
// run and compares the viewer's panes with the record. A worker draws, swaps and stores a group,
// then stops; the GUI thread meanwhile serves tasks, copies the pane lists and lets the worker go
// on. After the worker has closed the file, the viewer steps through the same groups in order, and
// its lists must match word for word. Groups and positions count from 1, the vectors that hold
// them from 0.
constexpr int32_t groups = 3;
constexpr int32_t positions = 2;

using pictures = std::vector<std::vector<uint32_t>>; // the three lists of a pane

// Returns three entries whatever the pane holds: a missing list, or a window without lists, gives
// an empty vector, so the index still names the list.
pictures lists_of(PlotWindow *window) {
    PageList *lists = window->shown_lists();
    pictures words;
    for (int32_t i = 0; i < 3; ++i)
        words.push_back(lists && lists->list(i) ? storedfile::display_words(*lists->list(i))
                                                : std::vector<uint32_t>());
    return words;
}

// A picture of its own for each group and pane, in all three lists.
void draw(fdrawing &d, int32_t group, int32_t pane) {
    d.select_list(drawing::plot_list);
    d.set_window_xy(0, 0, 1, 1, false);
    d.set_color(d.color_index(pane == 1 ? palette_color::red : palette_color::blue));
    rangeinfo box;
    // The bounds keep the box from being empty with three groups and two panes: group 3 in pane 1
    // runs from 0.3 to 0.6. A larger group count can push the minimum past the maximum.
    box.xmin = box.ymin = 0.1 * group;
    box.xmax = box.ymax = 0.5 + 0.1 * pane;
    d.rect_fill(box);
    d.select_list(drawing::grid_list);
    d.set_window_xy(0, 0, 1, 1, false);
    d.set_color(d.color_index(palette_color::black));
    box.xmin = box.ymin = 0.2;
    // This box and the label text depend on the group only, so a mix-up of panes shows in the plot
    // list alone.
    box.xmax = box.ymax = 0.3 * group;
    d.rect_fill(box);
    d.select_list(drawing::label_list);
    d.set_window_xy(0, 0, 1, 1, false);
    std::string text = "group " + std::to_string(group);
    d.text_at(0.1, 0.5, text.c_str());
}

int32_t say_yes(int32_t, const DialogRequest &) {
    return 1;
}

} // namespace

TEST(ViewReplay, EachPaneShowsTheListsTheRunsPaneShowed) {
    build_palettes();
    dialog_autoanswer = say_yes;
    plottest::run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(positions, false);
    panel->displayall();
    run.settle();
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/replay.pg6").toStdString();

    // The run: one group of pictures per step, published and stored as the plot driver does.
    std::vector<std::vector<pictures>> run_showed(groups);
    std::atomic<int32_t> written{0};
    // Starts at zero, so the worker blocks after each group until its lists are recorded. Without
    // that stop the next swap could replace the pictures before they are copied.
    std::counting_semaphore<1> recorded(0);
    plottest::worker solver([&] {
        auto problem = plottest::problem_record();
        bfilio out;
        // A failed assertion here leaves only the lambda; written then stays 0 and the GUI
        // thread's first wait runs out.
        ASSERT_TRUE(out.openput(32768, file.c_str()));
        problem->plot_stream = &out;
        problem->groups = positions;
        problem->timedep = 1;
        problem->put_header("Tervane 6.36s");
        std::vector<std::unique_ptr<fdrawing>> drawings;
        for (int32_t b = 1; b <= positions; ++b)
            drawings.push_back(
                std::make_unique<fdrawing>(&panel->plotwindow(b)->rec, nullptr, panel));
        for (int32_t g = 1; g <= groups; ++g) {
            problem->time = 0.5 * g;
            problem->nodes = 10 * g;
            problem->put_group(positions);
            for (int32_t b = 1; b <= positions; ++b) {
                fdrawing &d = *drawings[size_t(b - 1)];
                draw(d, g, b);
                d.swap();
                storedplotrec record;
                record.position = b;
                record.plot_number = b;
                record.frame = g;
                std::string caption = "u" + std::to_string(b);
                record.caption.assign(caption.c_str());
                storedplot::write_plot(out, record);
                d.writeplot(out, b);
            }
            out.write_ushort(0);
            // Stored after the group's last swap and write, so a count of g means that group is
            // complete on the worker's side.
            written.store(g);
            recorded.acquire();
        }
        out.closeput();
        drawings.clear();
    });
    solver.start();
    for (int32_t g = 1; g <= groups; ++g) {
        ASSERT_TRUE(serve_until(
            [&] {
                task_list.task_loop();
                return written.load() >= g;
            },
            10000));
        // The count tells that the worker has swapped, not that the panes have caught up, hence
        // the settling before the lists are read.
        run.settle();
        for (int32_t b = 1; b <= positions; ++b)
            run_showed[size_t(g - 1)].push_back(lists_of(panel->pane(b)->window));
        recorded.release();
    }
    // The drawings let their lists go through the GUI thread as the run ends.
    ASSERT_TRUE(serve_until([&] {
        // Tasks are served until the thread has finished, since a plain wait would block the
        // thread that the release of the lists depends on.
        task_list.task_loop();
        return solver.isFinished();
    }));
    solver.wait();
    run.settle();

    jobnode *job = pagestack->GUIcreatejob(file.c_str(), VIEWJOB, nullptr, false);
    ViewThread *thread = job->viewpage->thread;
    auto settle_view = [&](int32_t count) {
        return serve_until(
            [&] {
                task_list.task_loop();
                return thread->commands_done.load() >= count;
            },
            10000);
    };
    ASSERT_TRUE(settle_view(1));
    EXPECT_EQ(thread->group_count.load(), groups);
    for (int32_t g = 1; g <= groups; ++g) {
        if (g > 1) {
            pagestack->nextbutton();
            // Opening the job counts as command 1 and shows group 1, so each step adds one: group
            // 3 is reached at count 3, after two steps.
            ASSERT_TRUE(settle_view(g));
        }
        run.settle();
        ASSERT_EQ(thread->current_group, g);
        for (int32_t b = 1; b <= positions; ++b) {
            PlotPane *pane = job->viewpage->plotpanel->pane(b);
            EXPECT_EQ(lists_of(pane->window), run_showed[size_t(g - 1)][size_t(b - 1)])
                << "group " << g << " pane " << b;
            // Two empty lists would compare equal, so this makes sure there was a picture to
            // compare.
            EXPECT_FALSE(run_showed[size_t(g - 1)][size_t(b - 1)][0].empty());
            EXPECT_EQ(pane->title().toStdString(), "u" + std::to_string(b));
            EXPECT_EQ(pane->frame.load(), g);
        }
    }
    pagestack->GUIclosejob(job);
    dialog_autoanswer = nullptr;
}
