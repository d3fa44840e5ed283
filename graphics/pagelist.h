#pragma once
#include <cstdint>
#include <cstdio>

#include "graphics/drawlist.h"

class PageList;

// What the page lists need of the GUI thread, which owns every display chain: running swap,
// merge, erase and the stored write there for another thread, which waits until it is done.
// The GUI floor implements it on its task queue (tasks 42, 43, 44 and 24).
class pagelist_tasks {
public:
    virtual ~pagelist_tasks() = default;
    virtual void swap(PageList *lists) = 0;
    virtual void merge(PageList *lists) = 0;
    virtual void erase(PageList *lists) = 0;
    // PageList::write_stored on the GUI thread.
    virtual void write_stored(PageList *lists, bfilio &out, int32_t position) = 0;
};

// The three lists of one plot page.
class PageList {
public:
    enum : int32_t { plot_index = 0, grid_index = 1, label_index = 2 };

    drawlist *PlotList;
    drawlist *GridList;
    drawlist *LabelList;

    PageList();
    // Deletes any list that erase has not.
    ~PageList();
    PageList(const PageList &) = delete;
    PageList &operator=(const PageList &) = delete;

    // The list of index 0, 1 or 2; null for another index or an erased list.
    drawlist *list(int32_t index) const;

    // Each on PlotList, GridList and LabelList in that order (GUI thread).
    void swap();
    // The grid and label lists only: a picture drawn again (a turned 3D plot) keeps the page's
    // title, status and report lines shown in the plot list.
    void swap_picture();
    void merge();
    void erase_display();
    // Clears and deletes the three lists.
    void erase();
    void outline(FILE *out, const char *title) const;

    // The three list records of a plot at a position (ids position * 4 + 0, 1, 2).
    void write_stored(bfilio &out, int32_t position);
    void read_stored(bfilio &in, int32_t position);

    // The any-thread forms: directly on the GUI thread or where there is no GUI (null),
    // otherwise through the GUI thread's tasks, waiting until they have run.
    void post_swap(pagelist_tasks *gui);
    // swap_picture where it may run (on the GUI thread, or without a GUI); elsewhere the whole
    // page is swapped as post_swap does.
    void post_swap_picture(pagelist_tasks *gui);
    void post_merge(pagelist_tasks *gui);
    void post_write_stored(pagelist_tasks *gui, bfilio &out, int32_t position);
    // Erases the lists from any thread; the caller then deletes the PageList itself.
    void release(pagelist_tasks *gui);
};
