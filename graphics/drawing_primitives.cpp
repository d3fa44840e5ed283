/*
 * Turns drawing requests in world coordinates into commands on the draw list `current`, which has
 * to be set before a primitive draws. Most calls take the same path: an optional log of the
 * coordinates, `frame_point` or `frame_point3` to get a place in the frame, then a `put_` call on
 * the list; what has no place is skipped. Polylines and fills meet in `put_mapped`, curves pass
 * through run splitting and label placing first, and arcs are broken into chords. The scratch
 * vectors and the 3D pen flag belong to the drawing and are reused from call to call, so a
 * helper's input must not live in the buffer that helper refills.
 */
#include <algorithm>
#include <cmath>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"

namespace {

// Zero gives minus infinity and a negative value gives NaN rather than an error, so the callers
// have to cope with coordinates that are not finite.
double log_if(double v, bool on) {
    return on ? std::log(v) : v;
}

// Bits 1, 2 and 4 of the flags select x, y and z: flags of 5 take the log of x and z and leave y
// as it is. The 2D calls use bits 1 and 2 the same way.
dpoint3 logs3(const dpoint3 &p, int32_t flags) {
    return {log_if(p.x, flags & 1), log_if(p.y, flags & 2), log_if(p.z, flags & 4)};
}

bool exists(const dpoint &p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// The chords of an elliptic arc with semi-axes a and b from start, over count steps of
// delta from the start angle; each step moves by the tangent at the middle of its
// parameter interval, rotated by (cos_r, sin_r). The angle advances by rotating its cosine and
// sine, without new trigonometric calls.
template <class Chord>
void walk_chords(const dpoint &start, double a, double b, double start_angle, double delta,
                 int32_t count, double cos_r, double sin_r, Chord chord) {
    // The cosine and sine are kept for the middle of the current step, hence the half step added
    // to the start angle.
    double c = std::cos(start_angle + delta / 2);
    double s = std::sin(start_angle + delta / 2);
    const double cd = std::cos(delta), sd = std::sin(delta);
    dpoint at = start;
    for (int32_t i = 0; i < count; ++i) {
        // The derivative of (a cos t, b sin t) is (-a sin t, b cos t); times delta it gives the
        // move for one step, before the rotation.
        double dx = -a * s * delta;
        double dy = b * c * delta;
        dpoint next{at.x + dx * cos_r - dy * sin_r, at.y + dy * cos_r + dx * sin_r};
        chord(at, next);
        at = next;
        // Held apart because the next line still needs the old cosine; writing to c at once would
        // spoil the sine.
        double turned = c * cd - s * sd;
        s = s * cd + c * sd;
        c = turned;
    }
}

// Chords of a sweep at most step long (radians); 0 when there is nothing to draw. A bound so
// small that the count would not fit is held at a count no picture could show anyway.
int32_t chord_count(double sweep, double step) {
    // The test is written as a negation so that a NaN quotient also yields 0. The limit is
    // compared before the cast, since converting a double too large for int32_t is undefined; a
    // step of 0 gives an infinite quotient and so ends at 100000.
    constexpr double most = 100000;
    double q = std::fabs(sweep / step);
    if (!(q >= 1)) return 0;
    return q < most ? int32_t(q) : int32_t(most);
}

constexpr double chord_step = 0.17453; // 10 degrees

} // namespace

// ---- helpers ----

void drawing::put_line(const spoint &p, const spoint &q) {
    current->put_line(p, q);
}

// The move comes first because it sets where the text goes. A null text still moves the position
// but writes nothing.
void drawing::put_text_at(const spoint &p, bool placed, const char *text) {
    // A text whose place does not exist is left out with it.
    if (!placed) return;
    current->put_move(p.x, p.y);
    if (text) current->put_text(text);
}

// Both corners must have a place in the frame, or the whole box is dropped. They are passed on as
// they come, without sorting minimum and maximum.
void drawing::put_box(const rangeinfo &range, uint32_t opcode) {
    spoint p, q;
    if (!frame_point(range.xmin, range.ymin, p) || !frame_point(range.xmax, range.ymax, q)) return;
    current->put_rect(srect{p.x, p.y, q.x, q.y}, opcode);
}

void drawing::put_arc_box(const rangeinfo &range, double a0, double a1, uint32_t opcode) {
    spoint p, q;
    if (!frame_point(range.xmin, range.ymin, p) || !frame_point(range.xmax, range.ymax, q)) return;
    // Tested after narrowing, because an angle such as 1e300 is finite as a double but not as a
    // float.
    if (!std::isfinite(float(a0)) || !std::isfinite(float(a1))) return;
    current->put_arc(srect{p.x, p.y, q.x, q.y}, float(a0), float(a1), opcode);
}

// Calls `at` with indices from 0 to n - 1 and collects the frame points in `frame_points_`, so
// `at` must not read from that vector. With five points of which the third has no place, a
// polyline comes out as two pieces, points 1-2 and 4-5, while a fill comes out as nothing.
template <class At> void drawing::put_mapped(int32_t n, At at, uint32_t opcode) {
    if (n <= 0) return;
    frame_points_.resize(0, n);
    bool broken = false;
    for (int32_t i = 0; i < n; ++i) {
        dpoint w = at(i);
        spoint p;
        if (frame_point(w.x, w.y, p)) {
            frame_points_.append(p);
            continue;
        }
        // A fill whose outline has a hole is left out; a polyline ends here and starts
        // again after the point.
        if (opcode != DLpoly) return;
        broken = true;
        if (frame_points_.length() >= 2) current->put_poly(frame_points_, opcode);
        frame_points_.resize(0, n);
    }
    // After a break, a single leftover point makes no line and is dropped. An unbroken sequence is
    // passed on whatever its length, even one point.
    if (!broken || frame_points_.length() >= 2) current->put_poly(frame_points_, opcode);
}

void drawing::put_world_poly(const dpoint *p, int32_t n, uint32_t opcode) {
    put_mapped(
        n, [p](int32_t i) { return p[i]; }, opcode);
}

// ---- 2D point operations ----

void drawing::move_to(double x, double y) {
    // A point without a place puts no command at all, so a later draw goes on from the position
    // before it.
    spoint p;
    if (frame_point(x, y, p)) current->put_move(p.x, p.y);
}

void drawing::draw_to(double x, double y) {
    spoint p;
    if (frame_point(x, y, p)) current->put_draw(p.x, p.y);
}

void drawing::line(double x1, double y1, double x2, double y2) {
    // Either end missing drops the whole segment, so no half of it can join up with an earlier
    // position.
    spoint p, q;
    if (frame_point(x1, y1, p) && frame_point(x2, y2, q)) put_line(p, q);
}

void drawing::line_points(const dpoint &p, const dpoint &q) {
    line(p.x, p.y, q.x, q.y);
}

void drawing::text_at(double x, double y, const char *text) {
    spoint p;
    bool placed = frame_point(x, y, p);
    put_text_at(p, placed, text);
}

void drawing::text_at_point(const dpoint &p, const char *text) {
    text_at(p.x, p.y, text);
}

void drawing::show_text(const char *text) {
    if (text) current->put_text(text);
}

void drawing::rect(const rangeinfo &range) {
    put_box(range, DLrect);
}

void drawing::rect_fill(const rangeinfo &range) {
    put_box(range, DLrectfill);
}

void drawing::ellipse(const rangeinfo &range) {
    put_box(range, DLellipse);
}

void drawing::ellipse_fill(const rangeinfo &range) {
    put_box(range, DLellipsefill);
}

void drawing::arc(const rangeinfo &range, double a0, double a1) {
    put_arc_box(range, a0, a1, DLarc);
}

void drawing::arc_fill(const rangeinfo &range, double a0, double a1) {
    put_arc_box(range, a0, a1, DLarcfill);
}

void drawing::clip_range(const rangeinfo &range) {
    put_box(range, DLclipwin);
}

void drawing::clip_range_log(const rangeinfo &range) {
    // Works on a copy so that the caller's range keeps its values. The choice of log comes from
    // the drawing's own `log_x` and `log_y`, not from flags as in the `_log` calls below.
    rangeinfo r = range;
    r.xmin = log_if(r.xmin, log_x);
    r.xmax = log_if(r.xmax, log_x);
    r.ymin = log_if(r.ymin, log_y);
    r.ymax = log_if(r.ymax, log_y);
    clip_range(r);
}

void drawing::move_log(double x, double y, int32_t flags) {
    move_to(log_if(x, flags & 1), log_if(y, flags & 2));
}

void drawing::draw_log(double x, double y, int32_t flags) {
    draw_to(log_if(x, flags & 1), log_if(y, flags & 2));
}

void drawing::text_log(double x, double y, const char *text, int32_t flags) {
    text_at(log_if(x, flags & 1), log_if(y, flags & 2), text);
}

void drawing::line_log(const dpoint &p, const dpoint &q, int32_t flags) {
    line_log_xy(p.x, p.y, q.x, q.y, flags);
}

void drawing::line_log_xy(double x1, double y1, double x2, double y2, int32_t flags) {
    line(log_if(x1, flags & 1), log_if(y1, flags & 2), log_if(x2, flags & 1),
         log_if(y2, flags & 2));
}

void drawing::rect_log(const dpoint &p, const dpoint &q, int32_t flags) {
    rangeinfo r;
    r.xmin = log_if(p.x, flags & 1);
    r.ymin = log_if(p.y, flags & 2);
    r.xmax = log_if(q.x, flags & 1);
    r.ymax = log_if(q.y, flags & 2);
    rect(r);
}

// The point is taken as frame coordinates already: it is narrowed to float without passing through
// `frame_point`.
void drawing::put_move(const dpoint &p) {
    spoint s{float(p.x), float(p.y)};
    if (is_finite(s)) current->put_move(s.x, s.y);
}

void drawing::put_text(const char *text) {
    current->put_text(text);
}

// ---- polylines and fills ----

void drawing::polyline(const dpointvector &points) {
    put_world_poly(points.begin(), points.length(), DLpoly);
}

void drawing::polyline_range(const dpointvector &points, int32_t first, int32_t count) {
    // Only the part of the range that lies in the vector.
    int32_t from = std::max(first, 1);
    // Both ends are 1-based and inclusive. With 10 points, first 8 and count 5 give 8 to 10; first
    // 0 and count 3 give 1 to 2, since the count still runs from the first asked for.
    int32_t to = std::min(points.length(), first + count - 1);
    if (to < from) return;
    put_world_poly(points.begin() + (from - 1), to - from + 1, DLpoly);
}

void drawing::polyline_xy(const dvector &x, const dvector &y) {
    polyline_xy_log(x, y, 0);
}

void drawing::polyline_log(const dpointvector &points, int32_t flags) {
    const dpoint *p = points.begin();
    put_mapped(
        points.length(),
        [p, flags](int32_t i) {
            return dpoint{log_if(p[i].x, flags & 1), log_if(p[i].y, flags & 2)};
        },
        DLpoly);
}

void drawing::polyline_xy_log(const dvector &x, const dvector &y, int32_t flags) {
    // The shorter vector sets the number of points and extra values are ignored. The callback
    // counts from 0 but `dvector` from 1, hence i + 1.
    put_mapped(
        std::min(x.length(), y.length()),
        [&x, &y, flags](int32_t i) {
            return dpoint{log_if(x[i + 1], flags & 1), log_if(y[i + 1], flags & 2)};
        },
        DLpoly);
}

void drawing::polyfill(const dpointvector &points) {
    put_world_poly(points.begin(), points.length(), DLpolyfill);
}

void drawing::polyfill_xy(const dvector &x, const dvector &y) {
    put_mapped(
        std::min(x.length(), y.length()),
        [&x, &y](int32_t i) {
            return dpoint{x[i + 1], y[i + 1]};
        },
        DLpolyfill);
}

void drawing::triangle(const dpoint &p1, const dpoint &p2, const dpoint &p3) {
    const dpoint p[3] = {p1, p2, p3};
    put_world_poly(p, 3, DLpoly);
}

void drawing::triangle_fill(const dpoint &p1, const dpoint &p2, const dpoint &p3) {
    const dpoint p[3] = {p1, p2, p3};
    put_world_poly(p, 3, DLpolyfill);
}

// ---- cell fills ----

void drawing::fill_outline(const dpoint *p, int32_t n, uint8_t fill, uint8_t edge) {
    // The outline is closed by repeating its first point, so n must be at least 1. `p` must not
    // point into `world_points_`, which is emptied here before `p` is read.
    world_points_.resize(0, n + 1);
    for (int32_t i = 0; i < n; ++i)
        world_points_.append(p[i]);
    world_points_.append(p[0]);
    current->put_color(fill, linewidth(), 0);
    put_world_poly(world_points_.begin(), n + 1, DLpolyfill);
    // The edge goes on after the fill so that it lies on top. The edge colour stays set when the
    // call returns.
    current->put_color(edge, linewidth(), 0);
    put_world_poly(world_points_.begin(), n + 1, DLpoly);
}

void drawing::fill_triangle(const dpoint &p1, const dpoint &p2, const dpoint &p3, uint8_t fill,
                            uint8_t edge) {
    const dpoint p[3] = {p1, p2, p3};
    fill_outline(p, 3, fill, edge);
}

void drawing::fill_triangle_xy(double x1, double y1, double x2, double y2, double x3, double y3,
                               uint8_t fill, uint8_t edge) {
    const dpoint p[3] = {{x1, y1}, {x2, y2}, {x3, y3}};
    fill_outline(p, 3, fill, edge);
}

void drawing::fill_polygon6(const dpoint &p1, const dpoint &p2, const dpoint &p3, const dpoint &p4,
                            const dpoint &p5, const dpoint &p6, uint8_t fill, uint8_t edge) {
    const dpoint p[6] = {p1, p2, p3, p4, p5, p6};
    fill_outline(p, 6, fill, edge);
}

void drawing::fill_polygon6_xy(const double xy[12], uint8_t fill, uint8_t edge) {
    dpoint p[6];
    // The coordinates alternate x and y, so point i sits at 2i and 2i + 1.
    for (int32_t i = 0; i < 6; ++i)
        p[i] = {xy[2 * i], xy[2 * i + 1]};
    fill_outline(p, 6, fill, edge);
}

void drawing::fill_polygon9(const dpoint p[9], uint8_t fill, uint8_t edge) {
    fill_outline(p, 9, fill, edge);
}

void drawing::fill_polygon9_xy(const double xy[18], uint8_t fill, uint8_t edge) {
    dpoint p[9];
    for (int32_t i = 0; i < 9; ++i)
        p[i] = {xy[2 * i], xy[2 * i + 1]};
    fill_outline(p, 9, fill, edge);
}

void drawing::fill_triangle_edges(const dpoint &p1, const dpoint &p2, const dpoint &p3,
                                  uint8_t fill, uint8_t edge, uint8_t edge_flags) {
    // The fourth point repeats the first to close the fill. The edges are chosen one by one: bit 1
    // is p1-p2, bit 2 is p3-p1 and bit 4 is p2-p3. With no bits set, the call ends with the fill
    // colour still current.
    const dpoint p[4] = {p1, p2, p3, p1};
    current->put_color(fill, linewidth(), 0);
    put_world_poly(p, 4, DLpolyfill);
    if (edge_flags == 0) return;
    current->put_color(edge, linewidth(), 0);
    if (edge_flags & 4) line_points(p2, p3);
    if (edge_flags & 2) line_points(p3, p1);
    if (edge_flags & 1) line_points(p1, p2);
}

// Peels the triangle from the top band downwards, cutting what is left at one level per round.
// `levels` must ascend: band k lies between `levels[k]` and `levels[k + 1]`. For values 0, 0, 5
// and levels 2, 4, 6 the first cut is at 4 and paints the tip as band 2, the next at 2 paints band
// 1, and the remainder lies below the lowest level.
void drawing::fill_triangle_bands(const dpoint &p1, const dpoint &p2, const dpoint &p3, double a1,
                                  double a2, double a3, const dvector &levels, bool keep_below) {
    const int32_t n = levels.length();
    if (n < 1) return;
    // The part still to paint, as (x, y, value) points.
    dpoint3vector *rest = &band_scratch_[0];
    dpoint3vector *next = &band_scratch_[1];
    rest->resize(0, 8);
    rest->append({p1.x, p1.y, a1});
    rest->append({p2.x, p2.y, a2});
    rest->append({p3.x, p3.y, a3});
    double top = std::max(a1, std::max(a2, a3));
    int32_t k = n;
    // Levels above the highest corner would cut nothing off, so they are passed over. The search
    // stops at 1 even if that level is above the triangle too; then the first round moves
    // everything to the remainder.
    while (k > 1 && levels[k] > top)
        --k;
    double level = levels[k];
    double width = k < n ? levels[k + 1] - levels[k] : levels[n];
    // Borrows `world_points_` as the band outline. `polyfill` reads from it and fills
    // `frame_points_`, so the two do not collide.
    dpointvector &band = world_points_;
    for (;;) {
        // Cut the rest at the level: the part above is band k, the part below goes on.
        // Crossing points go on just below the level, so that the next cut sees them above.
        double below = level - 0.001 * width;
        const int32_t m = rest->length();
        // Each edge of the remainder adds at most a crossing and a corner, so 2m points are
        // enough, plus one to close the band.
        band.resize(0, 2 * m + 1);
        next->resize(0, 2 * m);
        for (int32_t i = 1; i <= m; ++i) {
            const dpoint3 &at = (*rest)[i];
            const dpoint3 &prior = (*rest)[i == 1 ? m : i - 1];
            bool above = at.z > level;
            bool prior_above = prior.z > level;
            if (above && prior_above) {
                band.append({at.x, at.y});
            } else if (above != prior_above) {
                // s is the weight of the prior point. From value 0 to value 5 with the level at 4,
                // s is (5 - 4) / (5 - 0) = 0.2, so the crossing takes 0.2 of the prior point and
                // 0.8 of this one.
                double s = (at.z - level) / (at.z - prior.z);
                dpoint3 cross{s * prior.x + (1 - s) * at.x, s * prior.y + (1 - s) * at.y, below};
                band.append({cross.x, cross.y});
                next->append(cross);
                // The crossing lies between the prior point and this one, so it is appended before
                // the corner; the other order would make the outline cross itself.
                if (above)
                    band.append({at.x, at.y});
                else
                    next->append(at);
            } else {
                next->append(at);
            }
        }
        // The part above the highest level is never painted.
        if (band.length() > 0) {
            dpoint first = band[1];
            band.append(first);
            if (k < n) {
                set_contour_color(k, n - 1);
                polyfill(band);
            }
        }
        // Nothing is left below this level, so the lower bands and the final fill have nothing to
        // paint.
        if (next->length() == 0) return;
        std::swap(rest, next);
        --k;
        // Leaves after the swap, so `rest` now holds the part below the lowest level for the fill
        // after the loop.
        if (k == 0) break;
        level = levels[k];
        width = levels[k + 1] - levels[k];
    }
    // What lies below the lowest level.
    if (keep_below) return;
    set_contour_color(1, n - 1);
    const dpoint3 *r = rest->begin();
    put_mapped(
        rest->length(),
        [r](int32_t i) {
            return dpoint{r[i].x, r[i].y};
        },
        DLpolyfill);
}

// ---- curves ----

void drawing::log_points(dpointvector &out, const dpointvector &in) const {
    out.resize(0, in.length());
    for (const dpoint &p : in)
        out.append({log_if(p.x, log_x), log_if(p.y, log_y)});
}

void drawing::make_points(dpointvector &out, const dvector &x, const dvector &y) const {
    // Vectors of unequal length are an error here, whereas `polyline_xy_log` quietly uses the
    // shorter one.
    if (x.length() != y.length()) Thrower::internal_error("LENGTH ERROR");
    out.resize(0, x.length());
    for (int32_t i = 1; i <= x.length(); ++i)
        out.append({log_if(x[i], log_x), log_if(y[i], log_y)});
}

void drawing::curve_points(const dpointvector &points, dpointvector &labels, const char *label) {
    traced trace("drawing::curve_points");
    // Without log axes the caller's points are used directly and no copy is made; otherwise the
    // logs go to `curve_scratch_`.
    if (!log_x && !log_y) {
        curve_runs(points.begin(), points.length(), labels, label);
        return;
    }
    log_points(curve_scratch_, points);
    curve_runs(curve_scratch_.begin(), curve_scratch_.length(), labels, label);
}

void drawing::curve_xy(const dvector &x, const dvector &y, dpointvector &labels,
                       const char *label) {
    traced trace("drawing::curve_xy");
    make_points(curve_scratch_, x, y);
    curve_runs(curve_scratch_.begin(), curve_scratch_.length(), labels, label);
}

void drawing::curve_masked(const dvector &x, const dvector &y, dpointvector &labels,
                           const char *label, const bvector &flags) {
    traced trace("drawing::curve_masked");
    make_points(curve_scratch_, x, y);
    masked_runs(curve_scratch_.begin(), curve_scratch_.length(), labels, label, flags);
}

void drawing::curve_masked_points(const dpointvector &points, dpointvector &labels,
                                  const char *label, const bvector &flags) {
    traced trace("drawing::curve_masked_points");
    if (!log_x && !log_y) {
        masked_runs(points.begin(), points.length(), labels, label, flags);
        return;
    }
    log_points(curve_scratch_, points);
    masked_runs(curve_scratch_.begin(), curve_scratch_.length(), labels, label, flags);
}

// A flag of 0 drops its point and splits the curve there; a flag of 3 keeps its point as the last
// of a run and starts the next run after it. Other values, and points past the end of the flags,
// just continue. Flags 1 1 0 1 1 give runs 1-2 and 4-5, flags 1 1 3 1 1 give 1-3 and 4-5. Each run
// may get a label of its own.
void drawing::masked_runs(const dpoint *p, int32_t n, dpointvector &labels, const char *label,
                          const bvector &flags) {
    // Points first .. i - 1 (1-based) form the run still open.
    int32_t first = 1;
    for (int32_t i = 1; i <= n; ++i) {
        uint8_t flag = i <= flags.length() ? flags[i] : 1;
        if (flag == 0) {
            curve_runs(p + (first - 1), i - first, labels, label);
            first = i + 1;
        } else if (flag == 3) {
            curve_runs(p + (first - 1), i - first + 1, labels, label);
            first = i + 1;
        }
    }
    curve_runs(p + (first - 1), n - first + 1, labels, label);
}

// Takes the points as they stand: unlike `curve_points`, it applies no log even when the axes are
// logarithmic.
void drawing::labelled_curve(const dpointvector &points, dpointvector &labels, const char *label) {
    curve_runs(points.begin(), points.length(), labels, label);
}

void drawing::curve_runs(const dpoint *p, int32_t n, dpointvector &labels, const char *label) {
    // A point that does not exist (the log of a bound that is not positive, an overflow)
    // breaks the curve in two.
    int32_t start = 0;
    // The loop runs one step past the end so that the last run is closed by the same code as the
    // others. An empty input or two breaks side by side give no run.
    for (int32_t i = 0; i <= n; ++i) {
        if (i < n && exists(p[i])) continue;
        if (i > start) labelled_run(p + start, i - start, labels, label);
        start = i + 1;
    }
}

// Returns 0 to 32767 and advances the state, so the order of calls matters for where later labels
// fall. From a state of 1 the first result is 16838.
int32_t drawing::next_label_draw() {
    // The generator of the C library's example rand(), owned by the drawing so that a
    // picture depends on nothing but its seed.
    label_state_ = label_state_ * 1103515245u + 12345u;
    return int32_t((label_state_ / 65536u) % 32768u);
}

// Draws one unbroken run and, if it can, leaves a gap with the label in it. A run of up to three
// points, an empty label or a failure to find room gives the plain line. Such short or unlabelled
// runs return before a random number is drawn and so do not shift the labels of later curves.
void drawing::labelled_run(const dpoint *p, int32_t n, dpointvector &labels, const char *label) {
    // Points are numbered 1..n as P(1)..P(n).
    auto P = [p](int32_t i) -> const dpoint & { return p[i - 1]; };
    if (n <= 1) return;
    if (n <= 3 || !label || !*label) {
        put_world_poly(p, n, DLpoly);
        return;
    }
    // The distance in caption cells, squared.
    const double cw = char_width, ch = char_height;
    auto cells = [cw, ch](const dpoint &a, const dpoint &b) {
        double u = (a.x - b.x) / cw, v = (a.y - b.y) / ch;
        return u * u + v * v;
    };

    // A place near the middle, chosen at random so that the labels of neighbouring
    // curves spread out.
    const int32_t mid = n / 2;
    // The draw is scaled to between about -1 and 1, then to 0.47 of n - 3 either side of the
    // middle. For n = 101 the middle is 50 and the offset at most 46, so k starts between 4 and
    // 96.
    int32_t draw = next_label_draw();
    int32_t k =
        mid + int32_t(std::trunc(double(n - 3) * 0.47 * double(draw % 32768 - 16383) / 16384.0));
    // Away from every label placed so far.
    bool placed = false;
    for (int32_t i = 1; i <= 10; ++i) {
        // Starts above the threshold, so the first place passes when there are no labels yet. As
        // the distances are squared, more than 2 means about 1.41 cells or further.
        double d = 100;
        for (const dpoint &other : labels)
            d = std::min(d, cells(P(k), other));
        if (d > 2) {
            placed = true;
            break;
        }
        // The steps grow and turn back towards the middle. With the middle at 50 and k at 40 the
        // places tried are 40, 41, 43, 46, 50, 55, 49, 56 and so on; coming too near either end
        // gives up.
        k = k <= mid ? k + i : k - i;
        if (k <= 1 || k > n - 2) break;
    }
    if (!placed) {
        put_world_poly(p, n, DLpoly);
        return;
    }
    // The gap runs from P(k) to the first point a cell away.
    int32_t l = n;
    for (int32_t j = k + 1; j <= n; ++j)
        if (cells(P(j), P(k)) >= 1) {
            l = j;
            break;
        }
    const dpoint q = P(l);
    // The label sits on a point of the curve if one lies inside the gap, and otherwise halfway
    // along the single chord: k = 10 and l = 13 give P(11), l = 11 gives the midpoint of P(10) and
    // P(11).
    const dpoint m = l - k > 1 ? P((k + l) / 2) : dpoint{(P(k).x + q.x) / 2, (P(k).y + q.y) / 2};
    if (k > 1) put_world_poly(p, k, DLpoly);
    if (l < n) put_world_poly(p + (l - 1), n - l + 1, DLpoly);
    // The curve runs on to half a cell from the label's centre. Ten steps reach the
    // centre, also where the cell is not known yet.
    auto closer = [&](const dpoint &from) {
        dpoint a = from;
        const dpoint step{0.1 * (m.x - from.x), 0.1 * (m.y - from.y)};
        // The limit 0.25 is half a cell squared, matching the squared distance from `cells`.
        for (int32_t s = 0; s < 10 && cells(a, m) > 0.25; ++s) {
            a.x += step.x;
            a.y += step.y;
        }
        return a;
    };
    line_points(P(k), closer(P(k)));
    line_points(closer(q), q);
    // Centres the text on m, in both directions. The setting is left in place for later texts.
    current->put_txcenter(0.5f, 0.5f);
    spoint at;
    if (!frame_point(m.x, m.y, at)) return;
    put_text_at(at, true, label);
    // Recorded in world coordinates, and only after the label was put. Curves whose labels must
    // keep apart have to share this vector.
    labels.append(m);
}

// ---- arrows and arcs ----

void drawing::arrow(const dpoint &p, double dx, double dy, double head_fraction) {
    arrow_to(p, dpoint{p.x + dx, p.y + dy}, head_fraction);
}

void drawing::arrow_to(const dpoint &p, const dpoint &q, double head_fraction) {
    spoint a, b;
    if (!frame_point(p.x, p.y, a) || !frame_point(q.x, q.y, b)) return;
    put_line(a, b);
    // The head is shaped in the frame, about 19.5 degrees each side.
    constexpr double c = 0.943, s = 0.333;
    // The head is taken from the frame vector, not the world one, so unequal axis scales do not
    // skew it. For a shaft from (0, 0) to (10, 0) and a fraction of 0.2, the barbs end at (8.114,
    // -0.666) and (8.114, 0.666).
    double hx = head_fraction * (double(b.x) - a.x);
    double hy = head_fraction * (double(b.y) - a.y);
    spoint barb1{float(b.x - (hx * c - hy * s)), float(b.y - (hy * c + hx * s))};
    spoint barb2{float(b.x - (hx * c + hy * s)), float(b.y - (hy * c - hx * s))};
    if (is_finite(barb1) && is_finite(barb2)) {
        put_line(b, barb1);
        put_line(b, barb2);
    }
}

void drawing::arc_chords(const dpoint &start, double a, double b, double start_angle, double sweep,
                         double chord_limit, double rotation) {
    // `start` is a point on the arc, not its centre. A semi-axis of 0 returns here, which also
    // keeps the division below from dividing by zero.
    double least = std::min(a * a, b * b);
    if (sweep == 0 || !(least > 0)) return;
    // The second bound gives short sweeps about five chords: a sweep of 0.5 uses steps of 0.1
    // instead of 0.17453.
    double step = std::min(chord_step, std::fabs(sweep / 5));
    // Converts a length into an angle using the smaller semi-axis. A limit of 0.1 with semi-axes 2
    // and 4 gives 0.05 radians, so a sweep of 1 takes 20 chords.
    double chord_bound = chord_limit / std::sqrt(least);
    int32_t count = chord_count(sweep, std::min(step, chord_bound));
    if (count == 0) return;
    double cos_r = 1, sin_r = 0;
    if (rotation != 0) {
        cos_r = std::cos(rotation);
        sin_r = std::sin(rotation);
    }
    // Dividing the sweep by the count makes the steps cover it exactly and keeps its sign, so a
    // negative sweep runs the other way.
    walk_chords(start, a, b, start_angle, sweep / count, count, cos_r, sin_r,
                [this](const dpoint &from, const dpoint &to) { line_points(from, to); });
}

void drawing::arc3(const dpoint &start, double z, double a, double b, double start_angle,
                   double sweep) {
    if (a == 0 || b == 0 || sweep == 0) return;
    int32_t count = chord_count(sweep, std::min(chord_step, std::fabs(sweep / 5)));
    if (count == 0) return;
    // The start point is put by hand because the callback passes on just the far end of each
    // chord. With the pen up, it becomes a move and the chords follow as one connected line.
    pen3_ = false;
    put_polyline3_point(dpoint3{start.x, start.y, z});
    walk_chords(start, a, b, start_angle, sweep / count, count, 1, 0,
                [this, z](const dpoint &, const dpoint &to) {
                    put_polyline3_point(dpoint3{to.x, to.y, z});
                });
}

void drawing::arc3_clipped(const dpoint &start, double z, double a, double b, double start_angle,
                           double sweep, const rangeinfo &range) {
    if (a == 0 || b == 0 || sweep == 0) return;
    int32_t count = chord_count(sweep, std::min(chord_step, std::fabs(sweep / 5)));
    if (count == 0) return;
    walk_chords(start, a, b, start_angle, sweep / count, count, 1, 0,
                [this, z, &range](const dpoint &from, const dpoint &to) {
                    dpoint c1, c2;
                    // A result of 4 drops the chord; otherwise the clipped ends are drawn. Each
                    // chord is its own line, since clipping may leave gaps between neighbours.
                    if (range.clip_segment(c1, c2, from, to) == 4) return;
                    line3_at_z(c1, c2, z);
                });
}

// ---- 3D primitives ----

void drawing::put_polyline3_point(const dpoint3 &p) {
    spoint s;
    if (!frame_point3(p, s)) {
        pen3_ = false;
        return;
    }
    if (pen3_)
        current->put_draw(s.x, s.y);
    else
        current->put_move(s.x, s.y);
    pen3_ = true;
}

void drawing::move3(const dpoint3 &p) {
    spoint s;
    if (frame_point3(p, s)) current->put_move(s.x, s.y);
}

void drawing::draw3(const dpoint3 &p) {
    spoint s;
    if (frame_point3(p, s)) current->put_draw(s.x, s.y);
}

void drawing::line3(const dpoint3 &p, const dpoint3 &q) {
    spoint a, b;
    if (frame_point3(p, a) && frame_point3(q, b)) put_line(a, b);
}

void drawing::line3_at_z(const dpoint &p, const dpoint &q, double z) {
    line3(dpoint3{p.x, p.y, z}, dpoint3{q.x, q.y, z});
}

void drawing::polyline3(const dpoint3vector &points) {
    if (points.length() < 2) return;
    pen3_ = false;
    for (const dpoint3 &p : points)
        put_polyline3_point(p);
}

void drawing::polyline3_xy_z(const dvector &x, const dvector &y, double z) {
    int32_t n = x.length();
    // A y longer than x is accepted and its tail ignored, but a shorter one draws nothing.
    if (n < 2 || y.length() < n) return;
    pen3_ = false;
    for (int32_t i = 1; i <= n; ++i)
        put_polyline3_point(dpoint3{x[i], y[i], z});
}

void drawing::polyline3_points_z(const dpointvector &points, double z) {
    if (points.length() < 2) return;
    pen3_ = false;
    for (const dpoint &p : points)
        put_polyline3_point(dpoint3{p.x, p.y, z});
}

void drawing::polyline3_xyz(const dvector &x, const dvector &y, const dvector &z) {
    int32_t n = x.length();
    if (n < 2 || y.length() < n || z.length() < n) return;
    pen3_ = false;
    for (int32_t i = 1; i <= n; ++i)
        put_polyline3_point(dpoint3{x[i], y[i], z[i]});
}

// Just the two corners are projected, and the box is then upright in the frame; it is not the
// outline of a rectangle seen in perspective.
void drawing::rect3(const dpoint3 &p, const dpoint3 &q) {
    spoint a, b;
    if (frame_point3(p, a) && frame_point3(q, b))
        current->put_rect(srect{a.x, a.y, b.x, b.y}, DLrect);
}

void drawing::rect3_fill(const dpoint3 &p, const dpoint3 &q) {
    spoint a, b;
    if (frame_point3(p, a) && frame_point3(q, b))
        current->put_rect(srect{a.x, a.y, b.x, b.y}, DLrectfill);
}

void drawing::text3_at(const dpoint3 &p, const char *text) {
    // Empty text leaves before the move, so unlike `text_at` it does not change the current
    // position.
    if (!text || !*text) return;
    spoint s;
    bool placed = frame_point3(p, s);
    put_text_at(s, placed, text);
}

void drawing::text3_string(const dpoint3 &p, const bstring &text) {
    if (text.length == 0 || !text.text) return;
    text3_at(p, text.text);
}

void drawing::line3_log(const dpoint3 &p, const dpoint3 &q, int32_t flags) {
    line3(logs3(p, flags), logs3(q, flags));
}

// The shared z goes through the flags as well, so bit 4 takes its log; pass the plain value, not
// one already converted.
void drawing::line3_log_at_z(const dpoint &p, const dpoint &q, double z, int32_t flags) {
    line3_log(dpoint3{p.x, p.y, z}, dpoint3{q.x, q.y, z}, flags);
}

void drawing::move3_log(const dpoint3 &p, int32_t flags) {
    move3(logs3(p, flags));
}

void drawing::draw3_log(const dpoint3 &p, int32_t flags) {
    draw3(logs3(p, flags));
}
