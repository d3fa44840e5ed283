#pragma once
#include <atomic>
#include <cstdint>

class PageList;
class pagelist_tasks;
struct plotwindowrec;

// What a pane-bound drawing asks of the plot panel that shows its window. The GUI floor
// implements it; every operation may be called from any thread.
class plotpanel_tasks {
public:
    virtual ~plotpanel_tasks() = default;
    // Repaints the pane (or the full-size pane while it shows that pane).
    virtual void post_redraw(int32_t pane) = 0;
    // Shows the pane full size, and returns it to the grid; neither waits.
    virtual void post_explode(int32_t pane) = 0;
    virtual void post_implode(int32_t pane) = 0;
    // Writes the window's picture to a file of the given type (1 PNG, 2 PPM, 3 XPM, 4 EMF,
    // 5 EPS, other BMP) and width, with the pen as line-width factor; waits until it is
    // written.
    virtual void exportplot(plotwindowrec &window, const char *name, int32_t type, int32_t width,
                            int32_t pen) = 0;
};

// What the drawing layer knows of a plot window: a plain record that the GUI keeps current on
// its own thread, so that a drawing thread never reads a widget. The GUI sets the pane, the
// panel and the list service once, and the aspects at every resize; a drawing bound to the
// window sets the list holder and the list-use bits.
struct plotwindowrec {
    int32_t pane = 0;                 // the pane's index in its panel
    plotpanel_tasks *panel = nullptr; // repaint requests go there; null for none
    pagelist_tasks *gui = nullptr;    // runs list operations on the GUI thread for others
    // The slot holding the PageList the window shows: the window's own, or that of the
    // drawing bound to it; null for none.
    std::atomic<PageList **> lists{nullptr};
    // The lists that bound drawings selected: 1 for the plot list, 2 the grid list, 3 the
    // label list, or'ed together.
    std::atomic<uint8_t> list_bits{0};
    // Width over height of the drawing area (0), the grid frame (1) and the label frame (2),
    // as they will be before the first layout.
    std::atomic<double> aspects[3] = {4.0 / 3.0, 1.0, 0.48};
};
