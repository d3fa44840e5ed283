// The plot panel: its grid of 4:3 panes, the big pane, the groups of panes shown, repaints,
// stored lists and the setters of other threads.
#include "gui/plotwindows/pdepanel.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QTemporaryDir>
#include <set>

#include "baselib/containers/nvector.h"
#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/plotwindows/plotwindow.h"
#include "plotfixture.h"

using plottest::run_page;

namespace {

// Counts the paint events a widget receives.
class paint_counter : public QObject {
public:
    int paints = 0;
    // Returning false lets the event go on to the widget, so counting does not stop the painting.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Reads only the numbered panes: the mesh pane 0 and the big pane 9999 are left out.
// isVisibleTo(panel) asks whether a pane would show if the panel did, so the answer does not
// depend on the windows around the panel.
std::set<int32_t> visible_panes(PDEPanel *panel) {
    std::set<int32_t> shown;
    for (int32_t b = 1; b <= panel->pane_count.load(); ++b)
        if (panel->pane(b)->isVisibleTo(panel)) shown.insert(b);
    return shown;
}

nvector numbers(std::initializer_list<int16_t> list) {
    nvector v;
    v.create(0, int32_t(list.size()));
    for (int16_t n : list)
        v.append(n);
    return v;
}

} // namespace

TEST(PaneGrid, TheColumnCountOfTheLargestCommonAreaWinsTheSmallerOnATie) {
    struct grid_case {
        int32_t k, width, height, ox, oy;
        int32_t columns, pane_width, pane_height;
    };
    // A pane is 4e by 3e plus its border, where e is the largest whole number that fits both ways.
    // For four panes in 800x600 with two columns, a cell is 400x300; less the border of 8 and 24
    // that allows 392 / 4 = 98 and 276 / 3 = 92, so e = 92 and the pane is 4 * 92 + 8 = 376 by 3 *
    // 92 + 24 = 300.
    const grid_case cases[] = {
        {1, 800, 600, 0, 0, 1, 800, 600},  // one pane without border fills the panel
        {5, 1000, 300, 0, 0, 3, 200, 150}, // 3, 4 and 5 columns all give e = 50: 3 wins
        {5, 1000, 900, 0, 0, 2, 400, 300}, // a taller panel takes two columns of three rows
        {4, 800, 600, 8, 24, 2, 376, 300}, // the border counts against each pane
        {3, 10, 10, 20, 30, 0, 0, 0},      // no column count gives a positive area
        {2, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const grid_case &c : cases) {
        PDEPanel::pane_grid grid = PDEPanel::choose_grid(c.k, c.width, c.height, c.ox, c.oy);
        EXPECT_EQ(grid.columns, c.columns) << c.k << " in " << c.width << "x" << c.height;
        EXPECT_EQ(grid.pane_width, c.pane_width) << c.k << " in " << c.width << "x" << c.height;
        EXPECT_EQ(grid.pane_height, c.pane_height) << c.k << " in " << c.width << "x" << c.height;
    }
}

TEST(PlotPanel, FirstCreationMakesTheMeshPaneTheBigPaneAndHiddenPlotPanes) {
    run_page run;
    PDEPanel *panel = run.panel;
    EXPECT_EQ(panel->objectName(), "PDEPanel");
    // Before the first creation the count is -1, not 0, so loops from 1 to the count do nothing.
    EXPECT_EQ(panel->pane_count.load(), -1);
    panel->GUIcreateplotpanel(3, false);
    ASSERT_EQ(panel->pane_count.load(), 3);
    ASSERT_NE(panel->pane(0), nullptr);
    EXPECT_EQ(panel->pane(0)->title(), "Mesh");
    EXPECT_EQ(panel->pane(0)->parentWidget(), run.page->meshframe);
    EXPECT_EQ(panel->pane(0)->window->list_mask, 7);
    EXPECT_EQ(panel->pane(1)->title(), "Plot1");
    EXPECT_EQ(panel->pane(2)->title(), "Plot2");
    EXPECT_EQ(panel->pane(3)->title(), "Debug");
    EXPECT_EQ(panel->pane(9999)->title(), "Blowup");
    for (int32_t b = 1; b <= 3; ++b) {
        // list_mask follows whether a pane is shown: 0 while it is hidden and 7 once it is shown.
        // full_mask holds 7 in both states.
        EXPECT_EQ(panel->pane(b)->window->list_mask, 0);
        EXPECT_EQ(panel->pane(b)->window->full_mask, 7);
        EXPECT_STREQ(panel->pane(b)->name, ("Pane" + std::to_string(b)).c_str());
    }
    EXPECT_TRUE(visible_panes(panel).empty());

    // More panes keep the old ones, which become shown; fewer delete the extra ones.
    PlotPane *first = panel->pane(1);
    // Pane 3 was the last one and so had the title "Debug"; with five panes that title belongs to
    // pane 5. Pane 4 is new and starts hidden, with a mask of 0.
    panel->GUIcreateplotpanel(5, false);
    EXPECT_EQ(panel->pane(1), first);
    EXPECT_EQ(first->window->list_mask, 7);
    EXPECT_EQ(panel->pane(4)->window->list_mask, 0);
    EXPECT_EQ(panel->pane(5)->title(), "Debug");
    panel->GUIcreateplotpanel(2, false);
    EXPECT_EQ(panel->pane_count.load(), 2);
    // Lookups past the new count must give null rather than a pointer to a deleted pane. Pane 1 is
    // within the count, so the pointer taken earlier still holds.
    EXPECT_EQ(panel->pane(3), nullptr);
    EXPECT_EQ(panel->plotwindow(3), nullptr);
    EXPECT_EQ(panel->plotwindow(1), first->window);
}

TEST(PlotPanel, VisiblePanesShareOne43AreaInTheChosenGrid) {
    run_page run(900, 700);
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(5, false);
    panel->displayall();
    run.settle();
    ASSERT_EQ(visible_panes(panel), (std::set<int32_t>{1, 2, 3, 4, 5}));
    PlotPane *first = panel->pane(1);
    // The border is whatever the pane has beyond its contents. It is measured on a pane that has
    // been laid out, which is why displayall() and settle() come first, and is handed to
    // choose_grid so that the test expects the grid the panel should have picked.
    int32_t ox = first->width() - first->contents().width();
    int32_t oy = first->height() - first->contents().height();
    PDEPanel::pane_grid grid = PDEPanel::choose_grid(5, panel->contentsRect().width(),
                                                     panel->contentsRect().height(), ox, oy);
    // choose_grid gives 0 columns when nothing fits, and the loop below divides by the column
    // count, so the test must stop here in that case.
    ASSERT_GT(grid.columns, 0);
    for (int32_t b = 1; b <= 5; ++b) {
        // Panes count from 1 but cells from 0, filled row by row. With three columns, pane 5 has j
        // = 4 and lands in column 1 of row 1.
        int32_t j = b - 1;
        EXPECT_EQ(panel->pane(b)->geometry(),
                  QRect(j % grid.columns * grid.pane_width, j / grid.columns * grid.pane_height,
                        grid.pane_width, grid.pane_height))
            << "pane " << b;
    }
    // The mesh pane fills the mesh frame.
    EXPECT_EQ(panel->pane(0)->geometry(), run.page->meshframe->contentsRect());
}

TEST(PlotPanel, APanelTooSmallForAnyPanePlacesNone) {
    run_page run(900, 700);
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(3, false);
    panel->displayall();
    run.settle();
    EXPECT_EQ(visible_panes(panel).size(), 3u);
    // With no positive pane size the panes are hidden instead of being laid out empty. The panel
    // still knows which ones were to be shown, so growing again brings back all three without
    // another displayall().
    run.resize(160, 20);
    EXPECT_TRUE(visible_panes(panel).empty());
    run.resize(900, 700);
    EXPECT_EQ(visible_panes(panel).size(), 3u);
}

TEST(PlotPanel, APlotGroupShowsItsFirstNPanesAndHidesTheRest) {
    run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(3, false);
    panel->displayall();
    // Four numbers for three panes: the fourth (1) is not taken, 9 names no pane.
    panel->displayplotgroup(numbers({2, 3, 9, 1}));
    run.settle();
    EXPECT_EQ(visible_panes(panel), (std::set<int32_t>{2, 3}));
    EXPECT_EQ(panel->pane(1)->window->list_mask, 0);
    panel->displayplotgroup(numbers({1}));
    EXPECT_EQ(visible_panes(panel), (std::set<int32_t>{1}));
    // Clearing hides the panes but does not delete them, so displayall() can show all three again.
    panel->clearplotpanel(true);
    EXPECT_TRUE(visible_panes(panel).empty());
    panel->displayall();
    EXPECT_EQ(visible_panes(panel).size(), 3u);
}

TEST(PlotPanel, OnePaneAtATimeIsShownFullSize) {
    run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(3, false);
    panel->displayall();
    // Set before explode(), so the checks below show that the big pane takes over the number a
    // pane already had.
    panel->set_paneinfo(2, 7, 2, 5);
    panel->explode(2);
    PlotPane *big = panel->pane(9999);
    EXPECT_EQ(panel->exploded.load(), 2);
    EXPECT_TRUE(big->isVisibleTo(panel));
    // The whole grid is hidden while the big pane is up, the enlarged pane 2 included.
    EXPECT_TRUE(visible_panes(panel).empty());
    EXPECT_EQ(big->title(), "Plot2");
    EXPECT_EQ(big->index, 2);
    EXPECT_EQ(big->plot_number.load(), 7);
    // The big window refers to the window of the pane it stands for; returning to the grid must
    // clear this link, as checked after the double click.
    EXPECT_EQ(big->window->source, panel->pane(2)->window);
    // The largest 4:3 box of the panel.
    QRect inside = panel->contentsRect();
    // Cross-multiplying compares the panel with 4:3 without fractions. For 900x600, 2400 < 2700,
    // so the height is the limit and the box is 800x600.
    if (4 * inside.height() < 3 * inside.width())
        EXPECT_EQ(big->size(), QSize(4 * inside.height() / 3, inside.height()));
    else
        EXPECT_EQ(big->size(), QSize(inside.width(), 3 * inside.width() / 4));

    panel->explode(1); // another pane while one is shown: nothing
    EXPECT_EQ(panel->exploded.load(), 2);
    EXPECT_EQ(big->title(), "Plot2");
    panel->implode(1); // not the shown one: nothing
    EXPECT_EQ(panel->exploded.load(), 2);
    // Numbers of the shown pane reach the big pane too.
    panel->set_paneframe(2, 9);
    EXPECT_EQ(big->frame.load(), 9);

    // A double click on the big pane returns to the grid.
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers the click before it returns, so the state can be checked without
    // settle().
    QApplication::sendEvent(big, &click);
    EXPECT_EQ(panel->exploded.load(), -1);
    EXPECT_FALSE(big->isVisibleTo(panel));
    EXPECT_EQ(big->window->source, nullptr);
    EXPECT_EQ(visible_panes(panel).size(), 3u);

    // A double click on a pane of the grid shows it full size.
    QApplication::sendEvent(panel->pane(3), &click);
    EXPECT_EQ(panel->exploded.load(), 3);
}

TEST(PlotPanel, RedrawRepaintsTheBigPaneOrThePane) {
    run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(2, false);
    panel->displayall();
    run.settle();
    // Declared after the page, so the counters are destroyed first; Qt then drops them as filters
    // before the windows go.
    paint_counter big_paints, pane_paints;
    panel->pane(1)->window->installEventFilter(&pane_paints);
    panel->pane(9999)->window->installEventFilter(&big_paints);
    panel->redraw(1);
    run.settle();
    EXPECT_GT(pane_paints.paints, 0);
    panel->explode(2);
    run.settle();
    // Showing the big pane paints it as well. Those paints are settled and the count cleared, so
    // that only the redraw can raise it again.
    big_paints.paints = 0;
    PDEPanel::post_redraw(panel, 9999);
    run.settle();
    EXPECT_GT(big_paints.paints, 0);
    big_paints.paints = 0;
    // Pane 2 is hidden behind its enlarged picture, so a redraw under its own number has to reach
    // the big window.
    panel->redraw(2); // the shown pane
    run.settle();
    EXPECT_GT(big_paints.paints, 0);
    // Indexes of no pane are ignored.
    panel->redraw(-1);
    panel->redraw(7);
}

TEST(PlotPanel, SettersTakeOnlyTheirPanes) {
    run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(2, false);
    // Valid indexes for set_paneinfo run from 1 to the count, here 2: the mesh pane 0 must keep
    // its zeros, and 3 has no pane to write to.
    panel->set_paneinfo(0, 5, 5, 5);
    panel->set_paneinfo(3, 5, 5, 5);
    EXPECT_EQ(panel->pane(0)->plot_number.load(), 0);
    EXPECT_EQ(panel->pane(0)->stage.load(), 0);
    panel->set_paneinfo(2, 4, 1, 3);
    EXPECT_EQ(panel->pane(2)->plot_number.load(), 4);
    EXPECT_EQ(panel->pane(2)->stage.load(), 1);
    EXPECT_EQ(panel->pane(2)->frame.load(), 3);
    // Unlike set_paneinfo and setcaption, this setter does take the mesh pane; index 3 is ignored
    // here too.
    panel->set_rotatable(0, true);
    panel->set_rotatable(3, true);
    EXPECT_EQ(panel->pane(0)->rotatable.load(), 1);
    panel->setcaption(0, "no");
    panel->setcaption(1, "u");
    EXPECT_EQ(panel->pane(0)->title(), "Mesh");
    EXPECT_EQ(panel->pane(1)->title(), "u");
    // The caption of another thread arrives through the queue.
    plottest::worker poster([panel] { PDEPanel::post_setcaption(panel, 2, "v"); });
    poster.start();
    // The GUI thread blocks here, so the post must return without waiting for it, or neither would
    // go on. The caption changes only when settle() runs the queue.
    poster.wait();
    run.settle();
    EXPECT_EQ(panel->pane(2)->title(), "v");
}

// A stored plot for a position without a pane is read past, so the next one is found.
TEST(PlotPanel, StoredListsOfAPositionWithoutAPaneAreReadPast) {
    QTemporaryDir dir;
    std::string path = (dir.path() + "/p.pg6").toStdString();
    // The two files' worth of lists differ only in x, which is how the test tells whose data was
    // loaded. swap() publishes each list, and the comparison below reads the published blocks.
    auto fill = [](PageList &lists, float x) {
        for (drawlist *l : {lists.PlotList, lists.GridList, lists.LabelList}) {
            l->put_move(x, 0.25f);
            l->put_line(spoint{0, 0}, spoint{x, 1});
            l->swap();
        }
    };
    {
        bfilio out;
        ASSERT_TRUE(out.openput(4096, path.c_str()));
        PageList elsewhere, here;
        fill(elsewhere, 0.75f);
        fill(here, 0.5f);
        // The lists for position 5 come first in the file, and a panel of two panes has no such
        // position.
        elsewhere.write_stored(out, 5);
        here.write_stored(out, 1);
        out.closeput();
    }
    run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(2, true);
    bfilio in;
    ASSERT_TRUE(in.openget(4096, path.c_str()));
    // The file is read in the order it was written. If this call returned without consuming its
    // lists, the next one would start on them and pane 1 would not get the 0.5 data.
    panel->loadplot(in, 5, true);
    panel->loadplot(in, 1, true);
    PageList expected;
    fill(expected, 0.5f);
    PlotWindow *window = panel->pane(1)->window;
    for (int32_t i = 0; i < 3; ++i) {
        // The words of all blocks are joined before comparing, so only the content has to match,
        // not where one block ends and the next begins. Only the first windex words of a block are
        // taken.
        std::vector<uint32_t> want, got;
        for (const dlblock *b = expected.list(i)->display_head; b; b = b->next)
            want.insert(want.end(), b->words, b->words + b->windex);
        for (const dlblock *b = window->list(i)->display_head; b; b = b->next)
            got.insert(got.end(), b->words, b->words + b->windex);
        EXPECT_EQ(got, want) << "list " << i;
    }
    in.closeget();
}
