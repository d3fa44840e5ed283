/*
 * Paints a pane's picture by replaying recorded drawing lists, and sends the same lists to an
 * export file. Painting, export and list lookup all go through shown_lists, which follows the big
 * pane's source first, so they agree on what is shown. The record holds the address of a PageList
 * pointer rather than the list itself, so one atomic store binds or unbinds a window. set_area
 * turns the layout and the frames into aspects that other threads can read without touching the
 * widget.
 */
#include "gui/plotwindows/plotwindow.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <string>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/text/bstring.h"
#include "baselib/text/writestream.h"
#include "graphics/drawing.h"
#include "graphics/pagelist.h"
#include "graphics/qplaylist.h"
#include "run/pdethread.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/plotwindows/plottasks.h"

PlotWindow::PlotWindow(PlotPane *owner, int32_t index, bool own) : QWidget(owner), pane(owner) {
    setObjectName("PlotWindow");
    rec.pane = index;
    rec.gui = &gui_pagelists();
    // The frames must be filled before the first set_area, which derives two of the three aspects
    // from them.
    std::memcpy(grid_frame, index == 0 ? playlist::whole_frame : playlist::grid_frame,
                sizeof grid_frame);
    std::memcpy(label_frame, playlist::label_frame, sizeof label_frame);
    // The mask adds up the list bits: 3 is plot and grid without labels for the mesh pane, 7 is
    // all three for a plot pane, and the big pane starts with 0.
    full_mask = index == 9999 ? 0 : index == 0 ? 3 : 7;
    if (own && index != 9999) {
        own_lists = new PageList;
        // The address of the member is published, not the list, so shown_lists needs two loads and
        // either level may be null.
        rec.lists.store(&own_lists);
    }
    setAutoFillBackground(false);
    // The whole area is painted from an off-screen picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Qt::white);
    setPalette(colors);
}

PlotWindow::~PlotWindow() {
    // A drawing may still name the window: it must no longer find lists here.
    rec.lists.store(nullptr);
    if (own_lists) {
        own_lists->release(rec.gui);
        delete own_lists;
        own_lists = nullptr;
    }
}

void PlotWindow::refresh() {
    update();
}

PageList *PlotWindow::shown_lists() const {
    const PlotWindow *from = source ? source : this;
    // The slot is loaded once into a local, so the test and the dereference see the same value
    // even if another thread unbinds the window in between. Only one source step is followed.
    PageList **slot = from->rec.lists.load();
    return slot ? *slot : nullptr;
}

uint8_t PlotWindow::pen() const {
    // Relaxed order is enough because the width is a lone number that announces no other data.
    return (source ? source : this)->pen_width.load(std::memory_order_relaxed);
}

drawlist *PlotWindow::list(int32_t which) const {
    PageList *lists = shown_lists();
    return lists ? lists->list(which) : nullptr;
}

double PlotWindow::aspect(int32_t which) const {
    if (which < 0 || which > 2) return 1.0;
    return rec.aspects[which].load(std::memory_order_relaxed);
}

void PlotWindow::set_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    area[0] = left;
    area[1] = top;
    area[2] = right;
    area[3] = bottom;
    // Doubles keep the quotients from being cut to whole numbers. An area of 400 by 300 gives
    // aspect 1.333, and a frame spanning half its width and its full height gives 200 / 300, about
    // 0.667.
    double w = right - left, h = bottom - top;
    // Before the first layout the record keeps what the window will get.
    if (w <= 0 || h <= 0) return;
    rec.aspects[0].store(w / h);
    rec.aspects[1].store(w * (grid_frame[2] - grid_frame[0]) /
                         (h * (grid_frame[3] - grid_frame[1])));
    rec.aspects[2].store(w * (label_frame[2] - label_frame[0]) /
                         (h * (label_frame[3] - label_frame[1])));
}

void PlotWindow::replay_lists(QPainter &painter, qplaylist &player, const QRect &device,
                              bool printer) const {
    PageList *lists = shown_lists();
    if (!lists) return;
    // QRect's right and bottom are the last pixels inside, so a device 400 wide starting at 0
    // passes 399. The replay takes top before left and bottom before right.
    int32_t top = device.top(), left = device.left();
    int32_t bottom = device.bottom(), right = device.right();
    // The plot list goes first, so grid and labels land on top of it. It is replayed without a
    // look at the mask; only bits 2 and 4 are tested below.
    player.replay(lists->PlotList, &painter, top, left, bottom, right, playlist::whole_frame,
                  printer);
    if (list_mask & 2)
        player.replay(lists->GridList, &painter, top, left, bottom, right, grid_frame, printer);
    if (list_mask & 4)
        player.replay(lists->LabelList, &painter, top, left, bottom, right, label_frame, printer);
}

void PlotWindow::paintEvent(QPaintEvent *) {
    traced trace("PlotWindow::paintEvent");
    QPixmap picture(size());
    // The fill is needed even without lists: a new pixmap has undefined contents, and Qt does not
    // erase the background of an opaque-paint widget.
    picture.fill(palette().color(QPalette::Window));
    // The inner block ends the painter on the pixmap before the pixmap is itself drawn on the
    // screen.
    if (shown_lists()) {
        QPainter painter(&picture);
        qplaylist player(palette_kind);
        player.width_factor = pen();
        replay_lists(painter, player, QRect(0, 0, width(), height()), false);
    }
    QPainter screen(this);
    screen.drawPixmap(0, 0, picture);
}

void PlotWindow::mouseDoubleClickEvent(QMouseEvent *event) {
    // The pane around the window answers.
    event->ignore();
}

void PlotWindow::contextMenuEvent(QContextMenuEvent *event) {
    event->ignore();
}

void PlotWindow::exportplot(const char *name, int32_t type, int32_t width, int32_t pen) {
    traced trace("PlotWindow::exportplot");
    auto w = uint16_t(width);
    // The height is cut to a whole pixel: width 800 gives 600, and 1001 gives 750.
    auto h = uint16_t(w * 3 / 4);
    PageList *lists = shown_lists();
    drawlist *plot = lists ? lists->PlotList : nullptr;
    drawlist *grid = lists ? lists->GridList : nullptr;
    drawlist *label = lists ? lists->LabelList : nullptr;
    bstring file(name ? name : "");
    // Exports are in the program's own colours, whatever file the pane shows.
    qplaylist writer(drawing::palette_kind());
    writer.width_factor = uint8_t(pen);
    const char *failure = nullptr;
    // The lists go into the frames this window shows them in: the mesh pane's picture fills
    // the whole page, and in the plot panes' frames it would be squeezed.
    if (type == 5)
        failure =
            writer.playlist::exporteps(file, w, h, plot, grid, label, grid_frame, label_frame);
    else if (type == 4)
        writer.exportemf(file);
    else
        failure =
            writer.exporteps(file, int16_t(type), w, h, plot, grid, label, grid_frame, label_frame);
    if (!failure) return;
    // errno is saved at once, because the string building and the dialog that follow may overwrite
    // it.
    const int error = errno;
    static const char *const extensions[] = {".bmp", ".png", ".ppm", ".xpm", ".emf", ".eps"};
    std::string path = name ? name : "";
    // Types outside 0 to 5 are reported as .bmp. The extension is added only if the name lacks it,
    // ignoring case: for type 1 "plot" becomes "plot.png" while "plot.PNG" stays.
    const char *extension = type >= 0 && type <= 5 ? extensions[type] : ".bmp";
    if (path.size() < strlen(extension) ||
        strcasecmp(path.c_str() + path.size() - strlen(extension), extension) != 0)
        path += extension;
    std::string text = std::string(failure) + "\n" + path;
    if (error != 0) text += "\n" + system_reason(error);
    Dialog::warningmsg("Error", text.c_str());
    // The run whose picture it is goes on, and ends as failed with the file named in its log.
    PDEPanel *panel = pane ? pane->panel : nullptr;
    // A page of another kind, or one without a thread, has no run to tell, and the warning is then
    // all that happens.
    if (auto *page = panel ? dynamic_cast<PDEPage *>(panel->page) : nullptr)
        if (page->thread) page->thread->export_not_written(path.c_str(), error);
}
