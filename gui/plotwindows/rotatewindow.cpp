/*
 * Lets the user turn a 3D view with two sliders, which are the only store of the angles here. A
 * slider change repaints the cube preview and, in live mode, also has the target pane redraw
 * itself. Closing ends the rotation in a fixed order: the mesh frame comes back, the pane's view
 * and the pane pointers are dropped, and the plot lock is released last.
 */
#include "gui/plotwindows/rotatewindow.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionGroupBox>
#include <algorithm>
#include <numbers>

#include "baselib/runtime/mutex.h"
#include "baselib/runtime/tbtable.h"
#include "graphics/pagelist.h"
#include "graphics/playlist.h"
#include "graphics/qplaylist.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"

namespace {

// Sliders count whole degrees while the preview is drawn from radians: 90 becomes about 1.571.
constexpr double degree = std::numbers::pi / 180.0;

// The page's mesh frame, which the window takes the place of.
QWidget *meshframe_of(QWidget *page) {
    // The cast gives null for another kind of page as well as for a null page, so callers must
    // test the result.
    auto *run_page = dynamic_cast<PDEPage *>(page);
    return run_page ? run_page->meshframe : nullptr;
}

} // namespace

RotatePreview::RotatePreview(RotateWindow *owner) : QWidget(owner), owner_(owner) {
    setObjectName("Rotatewin");
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Qt::white);
    setPalette(colors);
    setAutoFillBackground(true);
}

void RotatePreview::paintEvent(QPaintEvent *) {
    traced trace("RotatePreview::paintEvent");
    drawing &picture = owner_->preview_drawing;
    // The cube is drawn anew at every paint from the sliders' present angles. The order counts:
    // draw, swap, and only then read PlotList for the replay.
    picture.view_preview(3.0, owner_->polar_angle() * degree, owner_->azimuth_angle() * degree);
    picture.pages->swap();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    qplaylist player(owner_->palette_kind());
    player.replay(picture.pages->PlotList, &painter, 0, 0, height() - 1, width() - 1,
                  playlist::whole_frame, false);
}

// Returned by reference so that callers can change it. It is read when a window is built;
// livebutton switches only its own window and leaves this default alone.
bool &RotateWindow::live_default() {
    static bool live_mode = true;
    return live_mode;
}

RotateWindow::RotateWindow(const char *title, QWidget *page, int32_t box_margin)
    : QGroupBox(QString::fromLatin1(title ? title : ""), page), margin(box_margin),
      live(live_default() ? 1 : 0) {
    setContentsMargins(margin, margin, margin, margin);
    preview = new RotatePreview(this);
    polarslider = new QSlider(Qt::Horizontal, this);
    polarslider->setObjectName("polarslider");
    polarslider->setRange(0, 180);
    azyslider = new QSlider(Qt::Horizontal, this);
    azyslider->setObjectName("azyslider");
    azyslider->setRange(-180, 180);
    polarlabel = new QLabel("Pol", this);
    polarlabel->setObjectName("polarlabel");
    azylabel = new QLabel("Azi", this);
    azylabel->setObjectName("azylabel");
    redraw_button = new QPushButton("Redraw", this);
    redraw_button->setObjectName("rotatebutton");
    close_button = new QPushButton("Close", this);
    close_button->setObjectName("rotatecancel");
    // live_label reads live, which the initializer list has already set.
    live_button = new QPushButton(live_label(), this);
    live_button->setObjectName("rotatebutton");
    connect(polarslider, &QSlider::valueChanged, this, &RotateWindow::newview);
    connect(azyslider, &QSlider::valueChanged, this, &RotateWindow::newview);
    connect(redraw_button, &QPushButton::clicked, this, &RotateWindow::redrawbutton);
    connect(close_button, &QPushButton::clicked, this, &RotateWindow::cancelbutton);
    connect(live_button, &QPushButton::clicked, this, &RotateWindow::livebutton);
}

RotateWindow::~RotateWindow() {
    // Covers a window destroyed while a rotation is still open. Unlike cancelbutton it leaves the
    // panes and the mesh frame alone.
    if (held_lock) held_lock->unlock();
    held_lock = nullptr;
}

QString RotateWindow::live_label() const {
    // The label names the mode a click switches to, not the present one.
    return live ? "Static Redraw" : "Live Redraw";
}

void RotateWindow::bind(PlotPane *menu_pane, PlotPane *turned_pane) {
    bound = menu_pane;
    target = turned_pane;
}

void RotateWindow::set_angles(int32_t polar, int32_t azimuth) {
    // Each setValue that changes a slider calls newview at once, so after the first call the new
    // polar angle is paired with the old azimuth. A caller that wants no live redraw of that mixed
    // view must set a busy mark first. Values out of range are clamped: a polar angle of 200
    // becomes 180.
    polarslider->setValue(polar);
    azyslider->setValue(azimuth);
}

int32_t RotateWindow::polar_angle() const {
    return polarslider->value();
}

int32_t RotateWindow::azimuth_angle() const {
    return azyslider->value();
}

int32_t RotateWindow::palette_kind() const {
    // With no target bound, 6 is used, the same default that panes and plot windows start with.
    return target && target->panel ? target->panel->format_version : 6;
}

void RotateWindow::newview(int) {
    preview->update();
    // A busy mark on either the pane or this window holds back the pane's redraw, but the preview
    // above still follows the slider.
    if (live && target && !target->busy && !busy) target->redraw_view();
}

void RotateWindow::redrawbutton() {
    // Set before the call so that redraw_view can already see it. The button works in both modes
    // and does not test the busy marks.
    redraw_requested = 1;
    if (target) target->redraw_view();
}

void RotateWindow::livebutton() {
    // Switching to live mode redraws nothing by itself; the pane catches up at the next slider
    // move.
    live = live ? 0 : 1;
    live_button->setText(live_label());
}

void RotateWindow::cancelbutton() {
    traced trace("RotateWindow::cancelbutton");
    showing = 0;
    hide();
    if (QWidget *frame = meshframe_of(parentWidget())) frame->show();
    // The view must be cleared while target still points to the pane, so this comes before the
    // next line.
    if (target) target->view = nullptr;
    bound = target = nullptr;
    if (held_lock) {
        // The member is cleared before the unlock, so neither a second close nor the destructor
        // can release the lock again.
        Mutex *lock = held_lock;
        held_lock = nullptr;
        lock->unlock();
    }
}

void RotateWindow::resizeEvent(QResizeEvent *event) {
    QGroupBox::resizeEvent(event);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    QRect inside =
        style()
            ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this)
            .marginsRemoved(contentsMargins());
    int32_t left = inside.left(), top = inside.top(), w = inside.width(), right = inside.right();
    int32_t m = margin;
    // Below the preview come the two sliders, the Redraw and Close row and the live button.
    // The page gives the window less height than a preview as wide as the window leaves for
    // them, and the live button fell below the window's edge: the preview, a square, takes
    // only the height the controls leave, centred in the width.
    const int32_t controls = m + 42 + m - 4 + 25 + m + 25;
    // With margin 5 the controls take 103 pixels. An inside of 205 by 300 then gives a side of
    // min(200, 197) = 197, and the live button ends exactly at 300. The outer max keeps the side
    // at 0 when the window is lower than its controls.
    const int32_t side = std::max(std::min(w - 5, inside.height() - controls), 0);
    preview->setGeometry(left + (w - 5 - side) / 2, top, side, side);
    int32_t y1 = top + side + m;
    azylabel->setGeometry(left, y1, 21, 21);
    azyslider->setGeometry(left + 21, y1, w - 21, 21);
    polarlabel->setGeometry(left, y1 + 21, 21, 21);
    polarslider->setGeometry(left + 21, y1 + 21, w - 22, 21);
    int32_t y2 = y1 + 42 + m;
    int32_t half = (w - 3) / 2;
    // Redraw is the wider of the two, and ends a pixel before Close instead of under it.
    const int32_t close_x = right - half + 2;
    // With left 0 and width 200, half is 98 and Close starts at 103. Redraw would be 105 wide but
    // is cut to 101, covering pixels 1 to 101 and leaving pixel 102 free.
    redraw_button->setGeometry(left + 1, y2 - 4, std::min(half + 7, close_x - left - 2), 25);
    close_button->setGeometry(close_x, y2 - 4, half - 3, 25);
    // A row of its own under Redraw and Close, which it overlapped by a pixel.
    live_button->setGeometry(left + 1, y2 - 4 + 25 + m, w - 2, 25);
}
