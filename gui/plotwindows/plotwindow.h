#pragma once
#include <QWidget>
#include <atomic>
#include <cstdint>

#include "graphics/plotwindowrec.h"

class PageList;
class PlotPane;
class QPainter;
class drawlist;
class qplaylist;

// The drawing surface inside a plot pane: it shows a PageList by replaying its lists onto the
// screen, and exports or prints the same picture. What drawing threads know of it is its
// record (rec), which the GUI thread keeps current: the list slot, the pane number, the panel
// to ask for repaints and the aspects of the three list frames. Everything else is the GUI
// thread's.
class PlotWindow : public QWidget {
    Q_OBJECT
public:
    // The window of a pane. With own lists (view jobs) it shows a PageList of its own;
    // otherwise it shows the lists of the drawing bound to it, or, for the big pane, those of
    // the window it shows full size.
    PlotWindow(PlotPane *pane, int32_t index, bool own_lists);
    ~PlotWindow() override;

    // Schedules a repaint.
    virtual void refresh();

    // Writes the picture shown to a file of the type (1 PNG, 2 PPM, 3 XPM, 4 EMF, 5 EPS,
    // another BMP), width by width * 3 / 4 pixels, with the pen as line-width factor, in the
    // program's own palette. A failure is shown as "Export Failed!" with the file's name,
    // and the run of the page (if any) ends as failed; an older picture of the name stays.
    // GUI thread; other threads reach it through the panel (task 25).
    void exportplot(const char *name, int32_t type, int32_t width, int32_t pen);

    // Width over height of the drawing area (0), the grid frame (1) or the label frame (2):
    // the values of the last layout, or those the window will get before its first one. It
    // never waits and reads no widget, so any thread may ask.
    double aspect(int32_t which) const;
    // The plot (0), grid (1) or label (2) list shown; null for none.
    drawlist *list(int32_t which) const;
    // The PageList shown: the window's own, the bound drawing's, or that of the window the
    // big pane shows. GUI thread.
    PageList *shown_lists() const;
    // The line-width factor of the replay, read where the lists come from.
    uint8_t pen() const;

    // Replays the lists shown into the device rectangle as the list mask asks: the plot list
    // over the whole of it, the grid and label lists in their frames.
    void replay_lists(QPainter &painter, qplaylist &player, const QRect &device,
                      bool printer) const;

    // The drawing area in the pane, left, top, right, bottom; sets the aspects that drawing
    // threads read once it has a size.
    void set_area(int32_t left, int32_t top, int32_t right, int32_t bottom);

    plotwindowrec rec;
    PlotPane *pane;
    PageList *own_lists = nullptr;     // owned
    PlotWindow *source = nullptr;      // the big pane's: the window shown full size
    int32_t area[4] = {0, 0, 0, 0};    // left, top, right, bottom
    float grid_frame[4];               // where the grid list is replayed
    float label_frame[4];              // where the label list is replayed
    uint8_t list_mask = 0;             // 1 plot, 2 grid, 4 label; 0 hidden in the grid
    uint8_t full_mask = 7;             // what the panel restores
    int32_t palette_kind = 6;          // of the replay
    std::atomic<uint8_t> pen_width{1}; // set by the plot driver when it binds its drawing

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};
