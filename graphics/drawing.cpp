/*
 * Keeps the scale, 3D view and display lists of one picture, and connects them to the window that
 * shows it. Drawing calls write to the current list, which bind and select_list choose. For a 2D
 * plot set_scale fixes the ranges, set_margins widens them for the labels, and set_window turns
 * the result into an origin and spans. For a 3D plot set_box3d must come before set_view, which
 * divides by the extents it leaves; projected points then take the same 2D path to the page. The
 * window holds the address of the pages member, so reset, bind and let_go must withdraw it before
 * the lists go.
 */
#include "graphics/drawing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "graphics/palette.h"
#include "graphics/plotstyle.h"
#include "graphics/plotwindowrec.h"
#include "graphics/viewpoint.h"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double ln10 = std::numbers::ln10;
constexpr uint16_t default_linewidth = 1;

// The width written with every colour. Set once, if at all, before pictures are drawn; the
// atomic only keeps concurrent drawing threads' reads sound.
std::atomic<uint16_t> current_linewidth{default_linewidth};

// The look of a drawing without a style of its own: the style defaults, with no colours
// chosen.
const plotstyle &default_look() {
    // Built once on first use and never destroyed before the program ends, so look() can return a
    // reference to it from any drawing without a style.
    static const plotstyle look;
    return look;
}

} // namespace

// ---- construction and binding ----

drawing::drawing() {
    current_context()->bytes_in_use += sizeof(drawing);
    reset();
}

drawing::drawing(plotwindowrec *shown_in, const plotstyle *look) {
    current_context()->bytes_in_use += sizeof(drawing);
    reset();
    // Must follow reset, which makes the PageList whose lists bind selects from.
    bind(shown_in, look);
}

drawing::~drawing() {
    // Declared first, so it is destroyed last and the hold spans let_go and the byte count.
    pending_hold hold;
    let_go();
    current_context()->bytes_in_use -= sizeof(drawing);
}

void drawing::let_go() {
    // The window stops showing the lists first; the GUI thread then erases them after any
    // repaint it has begun, and only then is the PageList freed here.
    if (window) {
        PageList **mine = &pages;
        // Clears the window's pointer only if it still names this drawing. If another drawing has
        // been bound to the window since, the exchange fails and that one stays shown. A failed
        // exchange overwrites its expected value, hence the local copy.
        window->lists.compare_exchange_strong(mine, nullptr);
    }
    if (pages) {
        pages->release(gui());
        delete pages;
        pages = nullptr;
    }
    // Cleared only after the release above, because gui() finds the task queue through the window.
    window = nullptr;
    current = nullptr;
}

// Leaves the drawing without window or style, on a fresh PageList, so bind must be called again
// before anything is shown. The ranges, the 3D box and the view keep their old values until a new
// scale or box is set.
void drawing::reset() {
    traced trace("drawing::reset");
    let_go();
    style = nullptr;
    log_x = log_y = 0;
    log3_x = log3_y = log3_z = 0;
    equal_z = 0;
    log_bits = 0;
    origin_x = origin_y = 0;
    span_x = span_y = 0;
    pages = new PageList;
    current = pages->PlotList;
    list_type = plot_list;
}

void drawing::bind(plotwindowrec *shown_in, const plotstyle *look) {
    traced trace("drawing::bind");
    // Binding again to the same window skips the withdrawal, so its lists do not vanish for a
    // moment.
    if (window && window != shown_in) {
        PageList **mine = &pages;
        window->lists.compare_exchange_strong(mine, nullptr);
    }
    style = look;
    window = shown_in;
    current = pages->PlotList;
    list_type = plot_list;
    if (!window) return;
    // The window receives the address of the member, not the PageList itself, so a bound drawing
    // must stay where it is in memory. The same address is what the compare-exchange calls
    // recognise.
    window->lists.store(&pages);
    current = pages->GridList;
    list_type = grid_list;
}

const plotstyle &drawing::look() const {
    return style ? *style : default_look();
}

pagelist_tasks *drawing::gui() const {
    return window ? window->gui : nullptr;
}

void drawing::refresh() {
    if (window && window->panel) window->panel->post_redraw(window->pane);
}

void drawing::notice(const char *) {}

int32_t drawing::select_list(int32_t type) {
    // The type is recorded even when no window is bound, since set_window picks its aspect by it.
    // The result tells only whether there is a window: 1 with one, 0 without.
    list_type = type;
    if (drawlist *l = pages->list(type)) current = l;
    if (!window) return 0;
    if (type >= plot_list && type <= label_list) window->list_bits.fetch_or(uint8_t(type + 1));
    return 1;
}

uint8_t drawing::color_index(palette_color color) const {
    const palette &p = default_palette();
    switch (color) {
    case palette_color::black:
        return p.black;
    case palette_color::white:
        return p.white;
    case palette_color::red:
        return p.red;
    case palette_color::orange:
        return p.orange;
    case palette_color::yellow:
        return p.yellow;
    case palette_color::green:
        return p.green;
    case palette_color::cyan:
        return p.cyan;
    case palette_color::blue:
        return p.blue;
    case palette_color::magenta:
        return p.magenta;
    case palette_color::gray50:
        return p.gray50;
    case palette_color::gray60:
        return p.gray60;
    case palette_color::gray75:
        return p.gray75;
    case palette_color::gray90:
        return p.gray90;
    }
    return p.black;
}

// ---- window and scale ----

double drawing::getwindowaspect(int32_t type) const {
    // Types other than plot and label share the grid's aspect, so the index stays within the three
    // lists.
    int32_t which = type == plot_list || type == label_list ? type : grid_list;
    if (window) return window->aspects[which].load(std::memory_order_relaxed);
    static const double unbound[3] = {4.0 / 3.0, 1.0, 0.48};
    return unbound[which];
}

void drawing::set_window(const rangeinfo &range, bool aspect) {
    origin_x = range.xmin;
    origin_y = range.ymin;
    span_x = range.xmax - range.xmin;
    span_y = range.ymax - range.ymin;
    if (!aspect) return;
    // The origin stays: the room added lies right of or above the range.
    double a = getwindowaspect(list_type);
    // Only a span grows, never shrinks, so the whole range stays visible. A 3 by 3 range becomes 4
    // by 3 for an aspect of 4/3, and 3 by 6 for an aspect of 0.5.
    if (a > 1)
        span_x *= a;
    else if (a < 1)
        span_y /= a;
}

void drawing::set_window_xy(double x0, double y0, double x1, double y1, bool aspect) {
    rangeinfo r;
    // Setting these four bounds is enough, because set_window reads no other field of the range.
    r.xmin = x0;
    r.ymin = y0;
    r.xmax = x1;
    r.ymax = y1;
    set_window(r, aspect);
}

void drawing::set_scale(double x0, double y0, double x1, double y1, int32_t log_flags, bool equal) {
    traced trace("drawing::set_scale");
    static const char *const reverts[2] = {"Negative X reverts to linear scale",
                                           "Negative Y reverts to linear scale"};
    // The bounds may come in either order; sorting them first lets the log test look at the lower
    // one alone.
    double low[2] = {std::min(x0, x1), std::min(y0, y1)};
    double high[2] = {std::max(x0, x1), std::max(y0, y1)};
    bool logs[2] = {false, false};
    for (int32_t a = 0; a < 2; ++a) {
        if (!(log_flags & (1 << a))) continue;
        if (low[a] > 0) {
            logs[a] = true;
            continue;
        }
        notice(reverts[a]);
        current_context();
        if (default_debug_stream) fprintf(default_debug_stream, "%s\n", reverts[a]);
    }
    log_x = logs[0];
    log_y = logs[1];
    // Records the axes that really became logarithmic, not those asked for: 1 for x, 2 for y, 3
    // for both.
    log_bits = uint16_t((logs[0] ? 1 : 0) | (logs[1] ? 2 : 0));

    double centre[2], span[2];
    for (int32_t a = 0; a < 2; ++a) {
        if (logs[a]) {
            low[a] = std::log(low[a]);
            high[a] = std::log(high[a]);
        }
        centre[a] = (low[a] + high[a]) / 2;
        // At least a decade on a log axis; on a linear one a sliver of the values' size,
        // so that a constant still gets a window.
        span[a] = logs[a] ? std::max(high[a] - low[a], ln10)
                          : std::max(high[a] - low[a],
                                     1e-9 * std::max(std::fabs(low[a]), std::fabs(high[a])));
        // Still zero only when both bounds of a linear axis are 0; the axis then runs from -0.5 to
        // 0.5.
        if (span[a] == 0) span[a] = 1;
    }
    // Equal scaling applies only when both axes are linear or both logarithmic, since their units
    // cannot be compared otherwise. The centres stay: x 0 to 10 with y 0 to 4 makes y run from -3
    // to 7.
    if (equal && logs[0] == logs[1]) span[0] = span[1] = std::max(span[0], span[1]);

    plot_range.xmin = centre[0] - span[0] / 2;
    plot_range.xmax = centre[0] + span[0] / 2;
    plot_range.ymin = centre[1] - span[1] / 2;
    plot_range.ymax = centre[1] + span[1] / 2;
    plot_range.xsize = span[0];
    plot_range.ysize = span[1];
    plot_range.xcentre = centre[0];
    plot_range.ycentre = centre[1];
    window_range = plot_range;
    data_range = plot_range;
    // On a log axis plot_range and window_range stay in logarithms and only data_range returns to
    // data values. For bounds 5 and 5 the one-decade minimum gives a plot_range of ln 5 plus and
    // minus 1.151, and a data_range of about 1.58 to 15.8.
    if (logs[0]) {
        data_range.xmin = std::exp(plot_range.xmin);
        data_range.xmax = std::exp(plot_range.xmax);
    }
    if (logs[1]) {
        data_range.ymin = std::exp(plot_range.ymin);
        data_range.ymax = std::exp(plot_range.ymax);
    }
    set_margins();
}

void drawing::set_scale_range(const rangeinfo &range, int32_t log_flags, bool equal) {
    set_scale(range.xmin, range.ymin, range.xmax, range.ymax, log_flags, equal);
}

double drawing::set_scale_margin(const rangeinfo &range, int32_t log_flags, bool equal) {
    traced trace("drawing::set_scale_margin");
    double low[2] = {range.xmin, range.ymin};
    double high[2] = {range.xmax, range.ymax};
    for (int32_t a = 0; a < 2; ++a) {
        // A log axis over bounds that are not positive is widened as a linear one: set_scale
        // turns it linear, and the logarithm of such a bound does not exist.
        if ((log_flags & (1 << a)) && low[a] > 0 && high[a] > 0) {
            // The 5% is taken in logarithms, so both ends move by the same factor: 1 to 100
            // becomes about 0.794 to 125.9.
            double la = std::log(low[a]), lb = std::log(high[a]);
            double d = lb - la;
            low[a] = std::exp(la - 0.05 * d);
            high[a] = std::exp(lb + 0.05 * d);
        } else {
            // With reversed bounds d is negative and the range still widens outward: 10 to 0
            // becomes 10.5 to -0.5.
            double d = high[a] - low[a];
            low[a] -= 0.05 * d;
            high[a] += 0.05 * d;
        }
    }
    set_scale(low[0], low[1], high[0], high[1], log_flags, equal);
    // The widened first y bound in data units, before set_scale sorts, centres or equalises
    // anything: y from 0 to 10 returns -0.5.
    return low[1];
}

void drawing::set_margins() {
    const plotstyle &s = look();
    // Both are shares of the plot's size, so the margins scale with the range. With the fallbacks
    // 40 and 45, a is 0.025 and b about 0.0222, and a plain bottom margin of 2b + 2a is about
    // 0.094.
    double a = 1.0 / (s.textsize[0] > 0 ? s.textsize[0] : 40);
    double b = 1.0 / (s.textsize[1] > 0 ? s.textsize[1] : 45);
    double left = (s.horizontal_y_labels || log_y ? 4 * b : 2 * b) + 2 * a;
    // Labels written across are as wide as their digits: seven of them ran over the caption.
    if (s.horizontal_y_labels || log_y) left = y_labels_margin(left, a);
    double bottom = (s.vertical_x_labels || log_x ? 4 * b : 2 * b) + 2 * a;
    // xsize and ysize keep the size before widening, so all four margins are shares of the same
    // lengths. A second call would widen the window again, which is why set_scale first copies
    // plot_range into window_range.
    window_range.xmin -= left * window_range.xsize;
    window_range.xmax += a * window_range.xsize;
    // The caption's lines are of the window's height, which the top margin itself enlarges.
    double top = a;
    // Solves top = a + caption_room * a * (1 + bottom + top) for top. With a = 0.025, bottom =
    // 0.0944 and a room of 4, top is about 0.149. The limit of 0.5 keeps the divisor above one
    // half; a larger room gets the plain margin a.
    if (caption_room > 0 && caption_room * a < 0.5)
        top = a * (1 + caption_room * (1 + bottom)) / (1 - caption_room * a);
    window_range.ymin -= bottom * window_range.ysize;
    window_range.ymax += top * window_range.ysize;
    set_window(window_range, true);
}

// ---- transforms ----

spoint drawing::to_page(double x, double y) const {
    spoint p;
    frame_point(x, y, p);
    return p;
}

// The flags are the caller's own and are not checked against log_bits, so they must match the
// scale in force. A flagged coordinate must be positive to have a finite logarithm.
spoint drawing::to_page_log(double x, double y, int32_t flags) const {
    return to_page(flags & 1 ? std::log(x) : x, flags & 2 ? std::log(y) : y);
}

spoint drawing::project(const dpoint3 &p) const {
    spoint s;
    frame_point3(p, s);
    return s;
}

spoint drawing::project_log(const dpoint3 &p, int32_t flags) const {
    return project(dpoint3{flags & 1 ? std::log(p.x) : p.x, flags & 2 ? std::log(p.y) : p.y,
                           flags & 4 ? std::log(p.z) : p.z});
}

// Expects coordinates already in logarithms on the log axes, as project_log supplies them, and a
// view made by set_view.
bool drawing::frame_point3(const dpoint3 &p, spoint &out) const {
    dpoint screen;
    view.project(screen, p);
    return frame_point(screen.x, screen.y, out);
}

bool drawing::is_finite(const spoint &p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// ---- 3D box and view ----

void drawing::set_box3d(const boundsrec &bounds, int32_t log_flags, bool equal_xy, bool equal_zflag,
                        double margin) {
    traced trace("drawing::set_box3d");
    // The box, with logs on the axes that ask for them and can have them.
    bounds3 = bounds;
    dbox &box = bounds3.BOX;
    // An axis whose lower bound is not positive stays linear, here without a notice. From this
    // point the box, its centre and its extents are in logarithms on the log axes.
    log3_x = (log_flags & 1) && box.min.x > 0;
    log3_y = (log_flags & 2) && box.min.y > 0;
    log3_z = (log_flags & 4) && box.min.z > 0;
    if (log3_x) {
        box.min.x = std::log(box.min.x);
        box.max.x = std::log(box.max.x);
    }
    if (log3_y) {
        box.min.y = std::log(box.min.y);
        box.max.y = std::log(box.max.y);
    }
    if (log3_z) {
        box.min.z = std::log(box.min.z);
        box.max.z = std::log(box.max.z);
    }
    // Centre, and the drawn box around it. The box's own extents decide: a flat or
    // inverted horizontal axis cannot be drawn, and a flat z gets a slab of its own.
    adjust_bounds(bounds3);
    dpoint3 e{box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    const dpoint3 &c = bounds3.REF;
    dbox &drawn = bounds3.viewbox;
    // The margin is a factor on the whole extent, half on each side: 1.1 on an axis from 0 to 1
    // centred at 0.5 draws from -0.05 to 1.05.
    drawn.min = {c.x - margin / 2 * e.x, c.y - margin / 2 * e.y, c.z - margin / 2 * e.z};
    drawn.max = {c.x + margin / 2 * e.x, c.y + margin / 2 * e.y, c.z + margin / 2 * e.z};
    char text[128];
    // The negated test is also true for a NaN extent. On a log axis the message shows the
    // logarithms of the bounds.
    if (!(e.x > 0)) {
        snprintf(text, sizeof text, "BAD %s-Coordinate Range(%g,%g) in 3D Plot", "X", box.min.x,
                 box.max.x);
        trap_error(text);
    }
    if (!(e.y > 0)) {
        snprintf(text, sizeof text, "BAD %s-Coordinate Range(%g,%g) in 3D Plot", "Y", box.min.y,
                 box.max.y);
        trap_error(text);
    }
    // The extent divides coordinates here and in set_view, so it must not be zero. With horizontal
    // extents 10 and 4 a flat z gets a slab 0.02 thick, to which the margin is not applied.
    if (!(e.z > 1e-37)) {
        double d = 0.001 * std::max(e.x, e.y);
        drawn.min.z = c.z - d;
        drawn.max.z = c.z + d;
        e.z = 2 * d;
    }
    adjust_bounds(bounds3);
    // Extents are divisors, so raising the smaller one draws that axis shorter instead of changing
    // its bounds. With extents 10 and 5 both become 10 and y takes half the length of x.
    if (equal_xy && log3_x == log3_y) e.x = e.y = std::max(e.x, e.y);
    equal_z = equal_zflag;
    if (equal_z && log3_x == log3_z) {
        if (e.x > e.z)
            e.z = e.x;
        else
            e.x = e.y = e.z;
    }
    extent3 = e;
    box3 = box;
    const double xs[2] = {drawn.min.x, drawn.max.x};
    const double ys[2] = {drawn.min.y, drawn.max.y};
    const double zs[2] = {drawn.min.z, drawn.max.z};
    // Corners 0 to 3 go round the floor from the minimum of x and y, and corner j + 4 lies
    // directly above corner j.
    static const int32_t corner_x[4] = {0, 1, 1, 0};
    static const int32_t corner_y[4] = {0, 0, 1, 1};
    for (int32_t level = 0; level < 2; ++level)
        for (int32_t j = 0; j < 4; ++j)
            corners[4 * level + j] = {xs[corner_x[j]], ys[corner_y[j]], zs[level]};
    // A square in projection coordinates that holds the box in every view.
    double k = 0;
    // k is the largest distance of a corner from the centre once each axis is divided by its
    // extent; turning the box cannot change it. For a unit cube with margin 1.1 each part is 0.55,
    // so k is about 0.953 and r about 1.048.
    for (const dpoint3 &p : corners) {
        double u = (p.x - c.x) / e.x, v = (p.y - c.y) / e.y, w = (p.z - c.z) / e.z;
        k = std::max(k, std::sqrt(u * u + v * v + w * w));
    }
    double r = k * margin;
    // window_range, the origin and the spans are left alone, so a set_window call must follow
    // before points are placed on the page.
    for (rangeinfo *range : {&data_range, &plot_range}) {
        range->xmin = -r;
        range->ymin = -r;
        range->xmax = r;
        range->ymax = r;
    }
}

void drawing::set_view(viewpoint &vp) {
    traced trace("drawing::set_view");
    // The viewpoint is completed in place against the current box, so the caller's object may
    // change and set_box3d must have run.
    vp.resolve(bounds3);
    vp.place(bounds3, equal_z != 0);
    const dpoint3 &c = bounds3.REF;
    view.set_identity();
    view.translate(c.x, c.y, c.z);
    // Dividing by the extents comes before the turns, which is what lets the radius found in
    // set_box3d hold for every angle.
    view.scale(1 / extent3.x, 1 / extent3.y, 1 / extent3.z);
    // Angles are in radians. An azimuth of -pi/2 with a polar angle of pi/2 gives no turn at all.
    view.rotate_z(vp.azimuth + pi / 2);
    view.rotate_x(vp.polar - pi / 2);
    view.eye = vp.factor;
}

// Shows a viewpoint on a unit cube with axis arrows. It replaces this drawing's 3D box, ranges and
// view, so a plot drawn afterwards has to set its own.
void drawing::view_preview(double distance_factor, double polar_angle, double azimuth_angle) {
    traced trace("drawing::view_preview");
    boundsrec cube;
    cube.BOX.min = {0, 0, 0};
    cube.BOX.max = {1, 1, 1};
    adjust_bounds(cube);
    set_box3d(cube, 0, true, false, 1.1);
    // Without the aspect correction both spans stay equal, at about 2.096, the full width of the
    // square from set_box3d.
    set_window(plot_range, false);
    viewpoint vp;
    vp.factor = distance_factor;
    vp.polar = polar_angle;
    vp.azimuth = azimuth_angle;
    set_view(vp);

    const palette &p = default_palette();
    auto path = [this](std::initializer_list<dpoint3> points) {
        dpoint3vector list;
        list.create(0, int32_t(points.size()));
        for (const dpoint3 &q : points)
            list.append(q);
        polyline3(list);
    };
    set_color(p.gray75);
    // One unbroken line over nine of the cube's edges; the edge from (1,0,1) to (1,1,1) is drawn
    // twice to reach the last one. The three edges at the origin are left to the coloured arrows.
    path({{0, 1, 1},
          {0, 1, 0},
          {1, 1, 0},
          {1, 0, 0},
          {1, 0, 1},
          {1, 1, 1},
          {0, 1, 1},
          {0, 0, 1},
          {1, 0, 1},
          {1, 1, 1},
          {1, 1, 0}});
    set_color(p.black);
    // A flat arrow on the floor along x. Its tip at 1.15 lies outside the cube but about 0.948
    // from the centre, within the half-width of 1.048 before perspective.
    path({{0, 0, 0},
          {1, 0, 0},
          {1, -0.05, 0},
          {1.15, 0.025, 0},
          {1, 0.1, 0},
          {1, 0.05, 0},
          {0.05, 0.05, 0}});
    path({{0, 0, 0},
          {0, 1, 0},
          {-0.05, 1, 0},
          {0.025, 1.15, 0},
          {0.1, 1, 0},
          {0.05, 1, 0},
          {0.05, 0.05, 0}});
    set_color(p.blue);
    path({{0, 0, 0},
          {0, 0, 1},
          {-0.035, -0.035, 1},
          {0.018, 0.018, 1.15},
          {0.07, 0.07, 1},
          {0.035, 0.035, 1},
          {0, 0.035, 0.035}});
    set_color(p.red);
    const dpoint3 top{0.5, 0.5, 1};
    for (const dpoint3 &q :
         {dpoint3{0, 0, 0}, dpoint3{1, 0, 0}, dpoint3{1, 1, 0}, dpoint3{0, 1, 0}})
        line3(top, q);
}

// ---- settings ----

void drawing::set_color(uint8_t index) {
    // The width is read now and stored with the colour, so a later set_linewidth affects only
    // colours set after it.
    current->put_color(index, linewidth(), 0);
}

void drawing::set_pen(uint8_t index, int32_t width, int32_t style_byte) {
    current->put_color(index, width, style_byte);
}

int32_t drawing::set_linewidth(int32_t width) {
    // Zero restores the default, and other widths keep their low 16 bits. The setting is shared by
    // all drawings, and the result is the width stored, not the previous one.
    uint16_t w = width == 0 ? default_linewidth : uint16_t(width);
    current_linewidth.store(w, std::memory_order_relaxed);
    return w;
}

int32_t drawing::linewidth() {
    return current_linewidth.load(std::memory_order_relaxed);
}

void drawing::set_contour_color(int32_t i, int32_t n) {
    int32_t index = look().contour_color(i, n);
    current->put_color(index, linewidth(), 0);
    // The text takes the line's colour too, so a label written next matches its contour.
    current->put_txcolor(index);
}

void drawing::set_textcolor(uint8_t index) {
    current->put_txcolor(index);
}

void drawing::set_font(int32_t family, int32_t size, int32_t style_bits, int32_t angle) {
    // Read as a signed 16-bit number, with one full turn added if negative: -90 is stored as 270,
    // while 450 passes unchanged. Callers should stay at -360 or above.
    int32_t turn = int16_t(uint16_t(angle));
    if (turn < 0) turn += 360;
    current->put_txfont(uint16_t(family), uint16_t(size), uint16_t(style_bits), uint16_t(turn));
}

void drawing::set_textcenter(double h, double v) {
    current->put_txcenter(float(h), float(v));
}

void drawing::unclip() {
    current->put_unclip();
}

// ---- output ----

void drawing::GUIwriteplot(bfilio &out, int32_t position) {
    traced trace("drawing::GUIwriteplot");
    // Writes directly on the calling thread, whereas writeplot passes the request on with the
    // window's GUI tasks.
    pages->write_stored(out, position);
}

void drawing::writeplot(bfilio &out, int32_t position) {
    traced trace("drawing::writeplot");
    // gui() is null for a drawing without a window, so post_write_stored has to accept that case.
    pages->post_write_stored(gui(), out, position);
}
