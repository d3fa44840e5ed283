/*
 * Creates and deletes a page's plot panes, lays out in a grid those whose window has a nonzero
 * list_mask, and can show one pane enlarged through the extra pane big. Entry 0 of the pane table
 * is the mesh pane, which sits in the page's mesh frame, and entries 1 to pane_count form the
 * grid. The display methods set the masks and then call GUIlayout, which places the panes and ends
 * in showlayout. The static functions pass work to the GUI task queue, while the set_ methods
 * store into panes directly under table_lock_, which is also held while the table is rebuilt.
 */
#include "gui/plotwindows/pdepanel.h"

#include <QMouseEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baselib/containers/nvector.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/thrower.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "graphics/playlist.h"
#include "gui/about.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/plotwindows/plotwindow.h"
#include "gui/plotwindows/rotatewindow.h"
#include "problem/pderec.h"
#include "run/tasklist.h"

namespace {

void hide_about() {
    if (aboutbox) aboutbox->hide();
}

} // namespace

PDEPanel::PDEPanel(GUIPage *owner) : QFrame(owner), page(owner) {
    setObjectName("PDEPanel");
}

PDEPanel::~PDEPanel() {
    // A menu lock still held is let go here, since the panel's pointer to it is lost afterwards.
    if (menu_lock) menu_lock->unlock();
    menu_lock = nullptr;
    QMutexLocker hold(&table_lock_);
    // The mesh pane lives in the page's mesh frame, which may have gone first.
    delete mesh_pane_.data();
    // The loop starts at 1 because entry 0 is the mesh pane, dealt with above; its plain pointer
    // in the table may already be stale.
    for (size_t b = 1; b < panes.size(); ++b)
        delete panes[b];
    panes.clear();
    delete big;
    big = nullptr;
}

// ---- layout ----------------------------------------------------------------------------------

PDEPanel::pane_grid PDEPanel::choose_grid(int32_t k, int32_t width, int32_t height, int32_t ox,
                                          int32_t oy) {
    // Tries each column count c with the rows r needed for k panes. With borders ox and oy taken
    // off, e is the largest scale at which contents of 4e by 3e fit both ways. For four panes in
    // 800 by 600 without borders, c = 1 gives e = 50, c = 2 gives 100, c = 3 gives 66 and c = 4
    // gives 50, so two columns of 400 by 300 win.
    pane_grid grid;
    int64_t best = 0;
    int32_t best_e = 0;
    for (int32_t c = 1; c <= k; ++c) {
        int32_t r = (k - 1) / c + 1;
        int32_t e = std::min(width / (4 * c) - ox / 4, height / (3 * r) - oy / 3);
        // The total contents area, k * 4e * 3e, with the sign of e kept so that a negative scale
        // cannot win by being squared. On a tie the smaller column count stays.
        int64_t score = int64_t(12) * k * e * std::abs(int64_t(e));
        if (score > best) {
            best = score;
            best_e = e;
            grid.columns = c;
        }
    }
    // Zero columns tells the caller that no arrangement had a positive scale.
    if (grid.columns == 0) return grid;
    grid.pane_width = ox + 4 * best_e;
    grid.pane_height = oy + 3 * best_e;
    return grid;
}

void PDEPanel::GUIlayout() {
    traced trace("PDEPanel::GUIlayout");
    int32_t n = pane_count.load();
    // The mesh pane fills its frame whatever its list_mask is, and takes no cell of the grid.
    if (QWidget *frame = meshframe(); frame && !panes.empty() && panes[0]) {
        panes[0]->setGeometry(frame->contentsRect());
        panes[0]->show();
    }
    if (big) big->hide();
    // k counts the panes that will get a cell. All are hidden first, so none is seen at its old
    // place while the grid changes.
    int32_t k = 0;
    for (int32_t b = 1; b <= n; ++b) {
        panes[size_t(b)]->hide();
        if (panes[size_t(b)]->window->list_mask != 0) ++k;
    }
    if (n <= 0 || k == 0) return;
    QRect inside = contentsRect();
    // The borders are measured on pane 1 and taken to be the same for the other panes.
    PlotPane *first = panes[1];
    QRect first_contents = first->contents();
    int32_t ox = first->width() - first_contents.width();
    int32_t oy = first->height() - first_contents.height();
    pane_grid grid = choose_grid(k, inside.width(), inside.height(), ox, oy);
    // A panel smaller than the panes' borders has room for none: they stay hidden until a
    // resize makes room.
    if (grid.columns == 0) return;
    // j counts only the panes shown, so the grid has no gaps: with panes 1, 3 and 4 shown in two
    // columns, pane 4 has j = 2 and goes to column 0 of row 1.
    int32_t j = 0;
    for (int32_t b = 1; b <= n; ++b) {
        PlotPane *p = panes[size_t(b)];
        if (p->window->list_mask == 0) continue;
        int32_t column = j % grid.columns, row = j / grid.columns;
        p->setGeometry(column * grid.pane_width, row * grid.pane_height, grid.pane_width,
                       grid.pane_height);
        ++j;
    }
    showlayout();
}

// Makes visibility follow the masks without moving a pane, and ends any enlarged view: big is
// hidden, drops its link to the pane's window and gets its own index back.
void PDEPanel::showlayout() {
    int32_t n = pane_count.load();
    if (n < 0) return;
    if (big) {
        big->hide();
        big->window->source = nullptr;
        big->index = PlotPane::big_index;
    }
    for (int32_t b = 1; b <= n; ++b) {
        PlotPane *p = panes[size_t(b)];
        bool shown = p->window->list_mask != 0;
        p->setVisible(shown);
        p->window->setVisible(shown);
    }
    exploded.store(-1);
}

// ---- panes -----------------------------------------------------------------------------------

PlotPane *PDEPanel::make_pane(int32_t b, int32_t n, bool own_lists) {
    // The last pane made for a count is the debug pane: a first call with n = 3 gives Plot1, Plot2
    // and Debug. A new pane starts with list_mask 0, so it stays out of the grid until a display
    // method copies full_mask into it.
    char title[32];
    if (b == n)
        snprintf(title, sizeof title, "Debug");
    else
        snprintf(title, sizeof title, "Plot%d", b);
    auto *p = new PlotPane(title, this, this, b, own_lists);
    p->window->list_mask = 0;
    p->window->full_mask = 7;
    return p;
}

// Brings the pane table to n grid panes: a first creation, a growth that keeps the old panes, or a
// cut that deletes those above n. A negative n counts as 0.
void PDEPanel::GUIcreateplotpanel(int32_t n, bool own_lists) {
    traced trace("PDEPanel::GUIcreateplotpanel");
    check_thread("PDEPanel::GUIcreateplotpanel");
    hide_about();
    if (n < 0) n = 0;
    int32_t old = pane_count.load();
    // A pane about to go must not be shown full size or turned.
    if (old > n) {
        if (exploded.load() > n) implode(exploded.load());
        if (RotateWindow *rotation = rotation_window();
            rotation && rotation->target && rotation->target->index > n)
            rotation->cancelbutton();
    }
    std::vector<PlotPane *> existing;
    {
        // Other threads look panes up under this lock, so the table and pane_count change together
        // while it is held.
        QMutexLocker hold(&table_lock_);
        if (old <= 0) {
            panes.assign(size_t(n) + 1, nullptr);
            if (QWidget *frame = meshframe()) {
                auto *mesh = new PlotPane("Mesh", this, frame, 0, false);
                std::memcpy(mesh->window->grid_frame, playlist::whole_frame,
                            sizeof mesh->window->grid_frame);
                int32_t side = page ? page->side_width : 150;
                mesh->setGeometry(0, 0, side, side);
                mesh->show();
                panes[0] = mesh;
                mesh_pane_ = mesh;
                existing.push_back(mesh);
            }
            if (!big) {
                // Made once and kept through later changes of the count. Its masks are filled in
                // by explode.
                big = new PlotPane("Blowup", this, this, PlotPane::big_index, false);
                big->window->list_mask = 0;
                big->window->full_mask = 0;
            }
            for (int32_t b = 1; b <= n; ++b)
                panes[size_t(b)] = make_pane(b, n, own_lists);
        } else if (n > old) {
            for (int32_t b = 0; b <= old; ++b)
                if (panes[size_t(b)]) existing.push_back(panes[size_t(b)]);
            panes.resize(size_t(n) + 1, nullptr);
            for (int32_t b = old + 1; b <= n; ++b)
                panes[size_t(b)] = make_pane(b, n, own_lists);
        } else {
            // The widgets are deleted before the resize, which would drop only their pointers.
            for (int32_t b = n + 1; b <= old; ++b)
                delete panes[size_t(b)];
            panes.resize(size_t(n) + 1);
            for (PlotPane *p : panes)
                if (p) existing.push_back(p);
        }
        // Only the mesh pane and panes kept from before get all three list bits here; panes just
        // made keep list_mask 0.
        for (PlotPane *p : existing) {
            p->window->list_mask = 7;
            p->window->full_mask = 7;
        }
        pane_count.store(n);
    }
    show();
}

// Shows just the panes numbered in the list, which counts from 1. With four panes and the list 2,
// 4, every list_mask is cleared, panes 2 and 4 get their full_mask back, and GUIlayout finds two
// panes to place. Numbers outside 1 to n are skipped.
void PDEPanel::displayplotgroup(const nvector &list) {
    traced trace("PDEPanel::displayplotgroup");
    int32_t n = pane_count.load();
    for (int32_t b = 1; b <= n; ++b) {
        PlotPane *p = panes[size_t(b)];
        bool listed = false;
        for (int32_t i = 1; i <= list.length(); ++i)
            listed = listed || list[i] == b;
        if (p->isVisible() && !listed) p->hide();
        p->window->list_mask = 0;
    }
    int32_t count = std::min(n, list.length());
    for (int32_t i = 1; i <= count; ++i) {
        int32_t b = list[i];
        if (b >= 1 && b <= n)
            panes[size_t(b)]->window->list_mask = panes[size_t(b)]->window->full_mask;
    }
    GUIlayout();
}

// Undoes the choices of displayplotgroup and hideview by restoring each grid pane's mask from
// full_mask.
void PDEPanel::displayall() {
    int32_t n = pane_count.load();
    for (int32_t b = 1; b <= n; ++b)
        panes[size_t(b)]->window->list_mask = panes[size_t(b)]->window->full_mask;
    GUIlayout();
}

// Starts at 0 to include the mesh pane, whose entry is null when the page has no mesh frame.
// Without relayout the panes stay visible until the next layout.
void PDEPanel::clearplotpanel(bool relayout) {
    int32_t n = pane_count.load();
    for (int32_t b = 0; b <= n; ++b)
        if (panes[size_t(b)]) panes[size_t(b)]->window->list_mask = 0;
    if (relayout) showlayout();
}

// Shows one pane enlarged in big, which takes over its state. A second request is ignored until
// implode or a new layout has set exploded back to -1.
void PDEPanel::explode(int32_t index) {
    traced trace("PDEPanel::explode");
    hide_about();
    if (exploded.load() != -1 || !big) return;
    PlotPane *shown = pane(index);
    if (!shown) return;
    int32_t n = pane_count.load();
    for (int32_t b = 1; b <= n; ++b)
        if (panes[size_t(b)]->isVisible()) panes[size_t(b)]->hide();
    // The big pane shows the lists through the pane's own window, so that it never holds a
    // list that a drawing may free.
    PlotWindow *to = big->window, *from = shown->window;
    to->full_mask = from->full_mask;
    to->list_mask = from->list_mask;
    to->palette_kind = from->palette_kind;
    to->source = from;
    std::memcpy(to->grid_frame, from->grid_frame, sizeof to->grid_frame);
    std::memcpy(to->label_frame, from->label_frame, sizeof to->label_frame);
    big->set_full_title(shown->full_title());
    // While enlarged, big carries the index of the pane it stands for; showlayout puts big_index
    // back.
    big->index = shown->index;
    big->plot_number.store(shown->plot_number.load());
    big->plot.store(shown->plot.load());
    big->stage.store(shown->stage.load());
    big->frame.store(shown->frame.load());
    big->rotatable.store(shown->rotatable.load());
    big->palette_kind = shown->palette_kind;
    exploded.store(index);
    QRect inside = contentsRect();
    int32_t w = inside.width(), h = inside.height();
    // The largest 4:3 rectangle that fits: 1000 by 600 is limited by its height and gives 800 by
    // 600, while 600 by 600 is limited by its width and gives 600 by 450.
    if (4 * h < 3 * w)
        big->setGeometry(0, 0, 4 * h / 3, h);
    else
        big->setGeometry(0, 0, w, 3 * w / 4);
    big->show();
    big->window->show();
    big->window->update();
}

// Acts only for the pane now enlarged, so a late or repeated request does nothing; -1 is the mark
// for no pane.
void PDEPanel::implode(int32_t index) {
    traced trace("PDEPanel::implode");
    hide_about();
    if (index != exploded.load() || index == -1) return;
    exploded.store(-1);
    showlayout();
}

void PDEPanel::redraw(int32_t index) {
    int32_t n = pane_count.load();
    int32_t blown = exploded.load();
    // An enlarged pane is refreshed through big, as its own grid pane is hidden. The mesh pane is
    // not hidden by explode, so when it is the one enlarged both are refreshed.
    if (index == PlotPane::big_index || (index == blown && blown != -1)) {
        if (big) big->window->refresh();
        if ((blown == 0 || index == 0) && n >= 0 && panes[0]) panes[0]->window->refresh();
        return;
    }
    if (PlotPane *p = pane(index)) p->window->refresh();
}

// Index 0 is refused, so the mesh pane keeps its title. Null text gives an empty caption.
void PDEPanel::setcaption(int32_t index, const char *text) {
    int32_t n = pane_count.load();
    if (index < 1 || index > n) return;
    panes[size_t(index)]->set_full_title(QString::fromLatin1(text ? text : ""));
}

void PDEPanel::loadplot(bfilio &stream, int32_t index, bool repaint) {
    traced trace("PDEPanel::loadplot");
    PlotPane *p = pane(index);
    PageList *lists = p ? p->window->own_lists : nullptr;
    // Each pane has three stored lists, keyed index * 4 + 0 to 2, so pane 2 has 8, 9 and 10.
    if (!lists) {
        // Read past them all the same, so that the next record is found where it starts.
        for (uint32_t i = 0; i < 3; ++i)
            if (!drawlist::skip_stored(stream, uint32_t(index) * 4 + i))
                Thrower::refused_file("GARBLED PLOTFILE");
        return;
    }
    lists->read_stored(stream, index);
    lists->swap();
    if (repaint) p->window->refresh();
}

// Clears one list bit, or all of them when which is neither 1 nor 2: from mask 7, which = 1 leaves
// 5 and which = 2 leaves 3. The pane leaves the grid only when its mask is 0 and a layout follows.
void PDEPanel::hideview(int32_t index, int32_t which) {
    PlotPane *p = index != 0 ? pane(index) : nullptr;
    if (!p) return;
    if (which == 1)
        p->window->list_mask &= uint8_t(~2);
    else if (which == 2)
        p->window->list_mask &= uint8_t(~4);
    else
        p->window->list_mask = 0;
}

// Swaps the problem record, or drops it when given is null, as PDEPage does before it closes its
// thread. The record is not deleted here.
void PDEPanel::GUIsetproblem(pderec *given) {
    if (given == problem) return;
    // The old record's plot lock and plot records go with it.
    if (RotateWindow *rotation = rotation_window(); rotation && rotation->showing)
        rotation->cancelbutton();
    if (menu_lock) {
        menu_lock->unlock();
        menu_lock = nullptr;
    }
    QMutexLocker hold(&table_lock_);
    // These pointers were set for the old record; they are cleared under the lock that
    // set_paneview stores them under.
    for (PlotPane *p : panes)
        if (p) p->plot.store(nullptr);
    if (big) big->plot.store(nullptr);
    problem = given;
}

// Compares addresses and never reads through record, so a record whose window is gone simply gives
// null.
PlotWindow *PDEPanel::find_window(const plotwindowrec *record) const {
    if (!record) return nullptr;
    for (PlotPane *p : panes)
        if (p && &p->window->rec == record) return p->window;
    if (big && &big->window->rec == record) return big->window;
    return nullptr;
}

// Gives null for an index out of range and for an empty entry, so callers must test it. It takes
// no lock, unlike plotwindow.
PlotPane *PDEPanel::pane(int32_t index) const {
    if (index == PlotPane::big_index) return big;
    int32_t n = pane_count.load();
    if (index < 0 || index > n || size_t(index) >= panes.size()) return nullptr;
    return panes[size_t(index)];
}

// The mutex lies inside the problem record, so the pointer is good only as long as that record is.
Mutex *PDEPanel::plot_lock() const {
    return problem ? &problem->plot_mutex : nullptr;
}

// Null when the page is not a run page, so callers test it before use.
RotateWindow *PDEPanel::rotation_window() const {
    auto *run_page = dynamic_cast<PDEPage *>(page);
    return run_page ? run_page->rotation : nullptr;
}

// The cast also gives null while a run page's base part is still being constructed, before its
// mesh frame exists.
QWidget *PDEPanel::meshframe() const {
    if (!page || !page->has_meshframe) return nullptr;
    auto *run_page = dynamic_cast<PDEPage *>(page);
    return run_page ? run_page->meshframe : nullptr;
}

// ---- any thread ------------------------------------------------------------------------------

void PDEPanel::createplotpanel(PDEPanel *panel, int32_t n, bool own_lists) {
    task_list.post(task_createplotpanel, panel, n, nullptr, own_lists ? 1 : 0);
}

// The list is passed by address, not copied, so it must stay alive until the task has run.
void PDEPanel::post_displayplotgroup(PDEPanel *panel, const nvector &list) {
    task_list.post(task_displayplotgroup, panel, 0, const_cast<nvector *>(&list));
}

void PDEPanel::post_displayall(PDEPanel *panel) {
    task_list.post(task_displayall, panel);
}

void PDEPanel::post_redraw(PDEPanel *panel, int32_t index) {
    task_list.post(task_redraw, panel, index);
}

void PDEPanel::post_showlayout(PDEPanel *panel) {
    task_list.post(task_showlayout, panel);
}

void PDEPanel::post_clearplotpanel(PDEPanel *panel, bool relayout) {
    task_list.post(task_clearplotpanel, panel, relayout ? 1 : 0, nullptr, 0, nullptr, false);
}

// The stream goes by address and must stay open, with its position untouched, until the task has
// read from it.
void PDEPanel::post_loadplot(PDEPanel *panel, bfilio &stream, int32_t index, bool repaint) {
    task_list.post(task_loadplot, panel, index, &stream, repaint ? 1 : 0);
}

// The text is copied so that the caller may reuse its buffer at once.
void PDEPanel::post_setcaption(PDEPanel *panel, int32_t index, const char *text) {
    // The loop frees the copy once the caption is set.
    char *copy = strdup(text ? text : "");
    task_list.post(task_setcaption, panel, index, copy, 0, nullptr, false);
}

void PDEPanel::post_explode(PDEPanel *panel, int32_t index) {
    task_list.post(task_explode, panel, index, nullptr, 0, nullptr, false);
}

void PDEPanel::post_implode(PDEPanel *panel, int32_t index) {
    task_list.post(task_implode, panel, index, nullptr, 0, nullptr, false);
}

void PDEPanel::post_rotate(PDEPanel *panel, int32_t index) {
    task_list.post(task_rotate, panel, index);
}

void PDEPanel::setproblem(PDEPanel *panel, pderec *given) {
    task_list.post(task_plotproblem, panel, 0, given);
}

// Width and pen share one integer, the pen in the low 8 bits: width 1024 and pen 2 give 262146.
// The width must stay below 8388608 to fit. The name and the window record go by address.
void PDEPanel::exportplot(plotwindowrec &window, const char *name, int32_t type, int32_t width,
                          int32_t pen) {
    // The window is looked up on the GUI thread, where panes come and go.
    task_list.post(task_exportplot, this, int32_t(int16_t(type)), const_cast<char *>(name),
                   width * 256 + (pen & 0xff), &window);
}

// ---- setters ---------------------------------------------------------------------------------

namespace {

// Stores into one pane, and into big too when it shows that pane, because explode only copied the
// values once. The caller must hold table_lock_. An index outside low to pane_count is ignored;
// low is 0 where the mesh pane may be set and 1 where it may not.
template <class Store>
void store_in_pane(PDEPanel &panel, int32_t index, int32_t low,
                   const std::vector<PlotPane *> &panes, Store store) {
    int32_t n = panel.pane_count.load();
    if (index < low || index > n || size_t(index) >= panes.size() || !panes[size_t(index)]) return;
    store(*panes[size_t(index)]);
    if (index == panel.exploded.load() && panel.big) store(*panel.big);
}

} // namespace

void PDEPanel::set_paneinfo(int32_t index, int32_t plot, int32_t stage, int32_t frame) {
    QMutexLocker hold(&table_lock_);
    store_in_pane(*this, index, 1, panes, [=](PlotPane &p) {
        p.plot_number.store(plot);
        p.stage.store(stage);
        p.frame.store(frame);
    });
}

void PDEPanel::set_paneframe(int32_t index, int32_t frame) {
    QMutexLocker hold(&table_lock_);
    store_in_pane(*this, index, 1, panes, [=](PlotPane &p) { p.frame.store(frame); });
}

// The pane only points to the record; GUIsetproblem clears the pointer when the problem changes.
void PDEPanel::set_paneview(int32_t index, plotrec *plot) {
    QMutexLocker hold(&table_lock_);
    store_in_pane(*this, index, 1, panes, [=](PlotPane &p) { p.plot.store(plot); });
}

void PDEPanel::set_rotatable(int32_t index, bool rotatable) {
    QMutexLocker hold(&table_lock_);
    store_in_pane(*this, index, 0, panes,
                  [=](PlotPane &p) { p.rotatable.store(rotatable ? 1 : 0); });
}

void PDEPanel::set_panepen(int32_t index, int32_t pen) {
    QMutexLocker hold(&table_lock_);
    store_in_pane(*this, index, 0, panes,
                  [=](PlotPane &p) { p.window->pen_width.store(uint8_t(pen)); });
}

// The lock covers only the lookup, so the window returned is good until its pane is deleted.
PlotWindow *PDEPanel::plotwindow(int32_t index) const {
    QMutexLocker hold(&table_lock_);
    int32_t n = pane_count.load();
    if (index < 0 || index > n || size_t(index) >= panes.size() || !panes[size_t(index)])
        return nullptr;
    return panes[size_t(index)]->window;
}

// ---- Qt handlers -----------------------------------------------------------------------------

void PDEPanel::mousePressEvent(QMouseEvent *event) {
    hide_about();
    QFrame::mousePressEvent(event);
}

void PDEPanel::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    // A negative count means there are no panes to place. With a count of 0 the mesh pane is still
    // fitted to its frame. Once the grid is laid out again, an enlarged pane is back in its cell.
    if (pane_count.load() >= 0) GUIlayout();
}
