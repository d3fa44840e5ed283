/*
 * Keeps the three display lists of a plot page and applies swap, merge, erase and the stored reads
 * and writes to them as a group. The post_ forms and release ask runs_here whether the calling
 * thread may do the work itself, and otherwise hand it to the GUI tasks. Erased lists stay null,
 * so the loops test each pointer before using it.
 */
#include "graphics/pagelist.h"

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// On the GUI thread the lists are its own; without a GUI they belong to whoever holds them.
bool runs_here(pagelist_tasks *gui) {
    // A null gui gives true before the thread is tested, so the else branches of the callers can
    // use gui without a check of their own.
    return !gui || is_thread_slot(gui_slot);
}

} // namespace

PageList::PageList() : PlotList(new drawlist), GridList(new drawlist), LabelList(new drawlist) {}

PageList::~PageList() {
    delete PlotList;
    delete GridList;
    delete LabelList;
}

drawlist *PageList::list(int32_t index) const {
    switch (index) {
    case plot_index:
        return PlotList;
    case grid_index:
        return GridList;
    case label_index:
        return LabelList;
    default:
        return nullptr;
    }
}

void PageList::swap() {
    traced trace("PageList::swap");
    for (drawlist *l : {PlotList, GridList, LabelList})
        if (l) l->swap();
}

void PageList::swap_picture() {
    traced trace("PageList::swap_picture");
    for (drawlist *l : {GridList, LabelList})
        if (l) l->swap();
}

void PageList::merge() {
    traced trace("PageList::merge");
    for (drawlist *l : {PlotList, GridList, LabelList})
        if (l) l->merge();
}

void PageList::erase_display() {
    traced trace("PageList::erase_display");
    for (drawlist *l : {PlotList, GridList, LabelList})
        if (l) l->erase_display();
}

void PageList::erase() {
    traced trace("PageList::erase");
    // Addresses are taken here, not copies as in swap, so that the members themselves become null
    // and neither list() nor the destructor meets a deleted list.
    for (drawlist **l : {&PlotList, &GridList, &LabelList}) {
        if (!*l) continue;
        (*l)->clear();
        delete *l;
        *l = nullptr;
    }
}

void PageList::outline(FILE *out, const char *title) const {
    fprintf(out, "%s PageList Outline\n", title ? title : "");
    static const char *const names[3] = {"PlotList", "GridList", "LabelList"};
    for (int32_t i = 0; i < 3; ++i)
        if (const drawlist *l = list(i)) l->outline(out, names[i]);
}

void PageList::write_stored(bfilio &out, int32_t position) {
    traced trace("PageList::write_stored");
    // Position 3 gives ids 12, 13 and 14; read_stored must use the same formula and list order. An
    // erased list is passed on as null, not skipped.
    for (int32_t i = 0; i < 3; ++i)
        drawlist::write_stored(list(i), out, uint32_t(position) * 4 + uint32_t(i));
}

void PageList::read_stored(bfilio &in, int32_t position) {
    traced trace("PageList::read_stored");
    for (int32_t i = 0; i < 3; ++i)
        drawlist::read_stored(list(i), in, uint32_t(position) * 4 + uint32_t(i));
}

void PageList::post_swap(pagelist_tasks *gui) {
    traced trace("PageList::post_swap");
    if (runs_here(gui))
        swap();
    else
        gui->swap(this);
}

// The GUI tasks have no picture-only swap, so a call from another thread swaps PlotList too.
void PageList::post_swap_picture(pagelist_tasks *gui) {
    if (runs_here(gui))
        swap_picture();
    else
        gui->swap(this);
}

void PageList::post_merge(pagelist_tasks *gui) {
    traced trace("PageList::post_merge");
    if (runs_here(gui))
        merge();
    else
        gui->merge(this);
}

void PageList::post_write_stored(pagelist_tasks *gui, bfilio &out, int32_t position) {
    traced trace("PageList::post_write_stored");
    if (runs_here(gui))
        write_stored(out, position);
    else
        gui->write_stored(this, out, position);
}

void PageList::release(pagelist_tasks *gui) {
    traced trace("PageList::release");
    if (runs_here(gui))
        erase();
    else
        gui->erase(this);
}
