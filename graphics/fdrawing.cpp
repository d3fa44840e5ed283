/*
 * Passes a drawing's swaps and merges to its page lists along with the gui() tasks, then asks the
 * panel to redraw the window's pane, while explode and implode post to the panel alone.
 */
#include "baselib/runtime/tbtable.h"
#include "graphics/drawing.h"
#include "graphics/pagelist.h"
#include "graphics/plotwindowrec.h"

fdrawing::fdrawing(plotwindowrec *shown_in, const plotstyle *look, plotpanel_tasks *shown_by)
    : drawing(shown_in, look), panel(shown_by) {}

void fdrawing::attach(plotwindowrec *shown_in, plotpanel_tasks *shown_by) {
    bind(shown_in, nullptr);
    panel = shown_by;
}

void fdrawing::refresh() {
    // A drawing without a panel or a window posts nothing.
    if (panel && window) panel->post_redraw(window->pane);
}

void fdrawing::swap() {
    traced trace("fdrawing::swap");
    pages->post_swap(gui());
    refresh();
}

void fdrawing::swap_picture() {
    traced trace("fdrawing::swap_picture");
    pages->post_swap_picture(gui());
    refresh();
}

void fdrawing::merge() {
    traced trace("fdrawing::merge");
    pages->post_merge(gui());
    refresh();
}

void fdrawing::explode() {
    if (panel && window) panel->post_explode(window->pane);
}

void fdrawing::implode() {
    if (panel && window) panel->post_implode(window->pane);
}
