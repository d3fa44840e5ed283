// The pane-bound drawing: publishing pictures to the GUI thread from any thread, and the
// requests to its pane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakegui.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "graphics/plotstyle.h"
#include "graphics/plotwindowrec.h"

namespace {

using namespace fakegui;
using words = std::vector<uint32_t>;
using lines = std::vector<std::string>;

// A pane of a panel, its window served by the fake GUI thread.
struct pane {
    eventlog events;
    gui gui_thread{events};
    panel shown_by{events};
    plotwindowrec window;

    explicit pane(int32_t index) {
        window.pane = index;
        window.gui = &gui_thread;
        window.panel = &shown_by;
    }
};

TEST(FDrawing, SwapFromAWorkerWaitsForTheGuiThreadThenAsksForARepaint) {
    pane p(3);
    fdrawing d(&p.window, nullptr, &p.shown_by);
    words seen_after_swap, seen_after_merge;
    worker drawer([&] {
        d.set_window_xy(0, 0, 1, 1, false);
        d.move_to(0.5, 0.25);
        d.swap();
        seen_after_swap = display_words(*d.pages->GridList);
        p.events.add("worker swapped");
        d.draw_to(1, 1);
        d.merge();
        seen_after_merge = display_words(*d.pages->GridList);
    });
    drawer.start();
    p.gui_thread.serve(2);
    drawer.wait();
    EXPECT_EQ(p.events.lines(), (lines{"gui swap", "redraw 3 on worker", "worker swapped",
                                       "gui merge", "redraw 3 on worker"}));
    EXPECT_TRUE(p.gui_thread.on_gui_thread);
    EXPECT_EQ(seen_after_swap, (words{0x00020004, f(0.5), f(0.25)}));
    EXPECT_EQ(seen_after_merge, (words{0x00020004, f(0.5), f(0.25), 0x00020006, f(1), f(1)}));
    EXPECT_TRUE(load_words(*d.pages->GridList).empty());
}

TEST(FDrawing, SwapOnTheGuiThreadSwapsAtOnceAndStillAsksForARepaint) {
    pane p(2);
    fdrawing d(&p.window, nullptr, &p.shown_by);
    d.set_window_xy(0, 0, 1, 1, false);
    d.move_to(0.5, 0.25);
    d.swap();
    EXPECT_EQ(display_words(*d.pages->GridList), (words{0x00020004, f(0.5), f(0.25)}));
    d.merge();
    EXPECT_EQ(p.events.lines(), (lines{"redraw 2 on gui", "redraw 2 on gui"}));
}

TEST(FDrawing, ExplodeAndImplodeDoNotWait) {
    pane p(4);
    fdrawing d(&p.window, nullptr, &p.shown_by);
    // The GUI thread serves nothing meanwhile: a request that waited would never return.
    worker drawer([&] {
        d.explode();
        d.implode();
    });
    drawer.start();
    drawer.wait();
    EXPECT_EQ(p.events.lines(), (lines{"explode 4 on worker", "implode 4 on worker"}));
}

TEST(FDrawing, AttachBindsTheWindowWithoutAStyle) {
    plotstyle style;
    pane p(5);
    fdrawing d;
    EXPECT_EQ(d.window, nullptr);
    EXPECT_EQ(d.panel, nullptr);
    d.set_style(&style);
    d.attach(&p.window, &p.shown_by);
    EXPECT_EQ(d.style, nullptr);
    EXPECT_EQ(d.panel, &p.shown_by);
    EXPECT_EQ(p.window.lists.load(), &d.pages);
    EXPECT_EQ(d.current, d.pages->GridList);
    d.refresh();
    d.explode();
    EXPECT_EQ(p.events.lines(), (lines{"redraw 5 on gui", "explode 5 on gui"}));

    fdrawing styled(&p.window, &style, &p.shown_by);
    EXPECT_EQ(styled.style, &style);
    EXPECT_EQ(p.window.lists.load(), &styled.pages);
}

// Unbound, the lists are the drawing thread's own: swapped there, with nobody to repaint.
TEST(FDrawing, UnboundDrawingSwapsItselfAndAsksNobody) {
    fdrawing d;
    worker drawer([&] {
        d.set_window_xy(0, 0, 1, 1, false);
        d.move_to(0.5, 0.25);
        d.swap();
        d.explode();
        d.refresh();
    });
    drawer.start();
    drawer.wait();
    EXPECT_EQ(display_words(*d.pages->PlotList), (words{0x00020004, f(0.5), f(0.25)}));
}

// A plain drawing bound to a window asks the window's panel for its repaints.
TEST(FDrawing, PlainDrawingRefreshesThroughItsWindow) {
    pane p(7);
    drawing d(&p.window, nullptr);
    d.refresh();
    drawing unbound;
    unbound.refresh();
    EXPECT_EQ(p.events.lines(), (lines{"redraw 7 on gui"}));
}

} // namespace
