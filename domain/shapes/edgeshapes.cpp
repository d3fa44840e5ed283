// The shape constructors of the edge list: lines, vertical lines and the script's arc forms,
// with the per-edge geometry they set.

#include <cmath>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/edges.h"

namespace {

const char *const ambiguous_arc =
    "Arc is ambiguous\n(More than one ellipse fits the arc statement)";

} // namespace

int32_t edges::find_straight(int32_t shape, int32_t first, int32_t second) const {
    for (int32_t i = 1; i <= count; ++i) {
        const edgerec &e = *items[i];
        if (e.shape != shape) continue;
        if (e.first == first && e.second == second) return i;
        if (e.first == second && e.second == first) return -i;
    }
    return 0;
}

int32_t edges::make_line_edge(jointvec &joints, int32_t first, int32_t second, boundsrec &bounds) {
    traced trace("edges::make_line_edge");
    // An edge already joining the two joints is reused.
    int32_t found = find_straight(edgeshape::line, first, second);
    if (found) return found;
    int32_t n = new_edge(first, second);
    make_line_params(*items[n], joints);
    bound_edge(*items[n], joints, bounds);
    return n;
}

int32_t edges::make_vline_edge(jointvec &joints, int32_t first, int32_t second, boundsrec &bounds) {
    traced trace("edges::make_vline_edge");
    int32_t found = find_straight(edgeshape::vline, first, second);
    if (found) return found;
    int32_t n = new_edge(first, second);
    make_vline_params(*items[n], joints);
    bound_edge(*items[n], joints, bounds);
    return n;
}

void edges::make_line_params(edgerec &e, const jointvec &joints) {
    const dpoint3 &a = joints[e.first].position;
    const dpoint3 &b = joints[e.second].position;
    e.shape = edgeshape::line;
    line_coefs2(e.line, {a.x, a.y}, {b.x, b.y});
    e.length = a.distance(b);
}

void edges::make_vline_params(edgerec &e, const jointvec &joints) {
    const dpoint3 &a = joints[e.first].position;
    const dpoint3 &b = joints[e.second].position;
    e.shape = edgeshape::vline;
    e.vertical.start = a;
    e.vertical.end = b;
    e.length = a.distance(b);
}

void edges::bound_edge(edgerec &e, const jointvec &joints, boundsrec &bounds) {
    const dpoint3 &a = joints[e.first].position;
    const dpoint3 &b = joints[e.second].position;
    e.box.min.x = std::fmin(a.x, b.x);
    e.box.min.y = std::fmin(a.y, b.y);
    e.box.max.x = std::fmax(a.x, b.x);
    e.box.max.y = std::fmax(a.y, b.y);
    if (e.is_arc()) e.arc.extreme_points(e.box);
    if (e.length < bounds.shortseg) bounds.shortseg = e.length;
}

double edges::erc_rad(const edgerec &e, const dpoint &p) {
    dpoint d = e.arc.frame(p);
    double ratio = e.arc.ry / e.arc.rx;
    double k = ratio * ratio;
    double k2 = k * k;
    return std::pow(d.y * d.y + k2 * d.x * d.x, 1.5) / (k2 * d.x * d.x + k * d.y * d.y);
}

int32_t edges::make_arc_edge(jointvec &joints, int32_t first, int32_t second, int32_t third,
                             int32_t form, const dpoint &centre, double radius, double angle,
                             boundsrec &bounds, const textlocator &where) {
    traced trace("edges::make_arc_edge");
    // Each construction starts from a fresh arc and its own ambiguity mark.
    arc_spec arc;
    arc_fit fit = arc_fit::fits;
    int32_t shape = edgeshape::arc;
    switch (form) {
    case 0:
        fit = arc.three_point_arc(joints[first], joints[second], joints[third]);
        break;
    case 1:
        fit = arc.centre_arc(joints[first], joints[second], centre, angle, shape);
        break;
    case 2:
        fit = arc.radius_arc(joints[first], joints[second], radius, bounds.fuzz);
        break;
    case 3:
        second = arc.centre_angle_arc(joints, first, centre, angle, bounds);
        break;
    default:
        Thrower::internal_error("BAD ARC FORM");
    }
    // A chord longer than the diameter is the script's mistake, reported at its statement.
    if (fit == arc_fit::too_short) Thrower::parse_error(where, "Radius too small for distance.");
    return finish_arc_edge(arc, fit == arc_fit::ambiguous, joints, first, second, bounds, shape,
                           where);
}

int32_t edges::finish_arc_edge(const arc_spec &arc, bool ambiguous, jointvec &joints, int32_t first,
                               int32_t second, boundsrec &bounds, int32_t shape,
                               const textlocator &where) {
    traced trace("edges::finish_arc_edge");
    if (ambiguous) Thrower::parse_error(where, ambiguous_arc);
    // A radius that is not a number is no more usable than a zero one.
    double smaller = std::fmin(arc.rx, arc.ry);
    if (!(smaller > 0)) Thrower::parse_error(where, "Zero-Radius arc");
    // An arc already joining the two joints along the same curve is reused. Two arcs about
    // the same centre between the same joints may still sweep opposite sides of the ellipse
    // (two half circles closing a circle): their middle points tell them apart.
    const double chord = joints[first].position.distance(joints[second].position);
    const dpoint middle = arc.point_at(arc.start + 0.5 * arc.sweep);
    for (int32_t i = 1; i <= count; ++i) {
        const edgerec &e = *items[i];
        if (!e.is_arc()) continue;
        bool forward = e.first == first && e.second == second;
        bool backward = e.first == second && e.second == first;
        if (!forward && !backward) continue;
        const arc_spec &old = e.arc;
        double t = 0.01 * std::fmin(std::sqrt(old.rx * old.ry), chord);
        const dpoint old_middle = old.point_at(old.start + 0.5 * old.sweep);
        if (std::fabs(old.cx - arc.cx) < t && std::fabs(old.cy - arc.cy) < t &&
            std::fabs(old.rx - arc.rx) < t && std::fabs(old.ry - arc.ry) < t &&
            std::fabs(old_middle.x - middle.x) < t && std::fabs(old_middle.y - middle.y) < t)
            return forward ? i : -i;
    }
    int32_t n = new_edge(first, second);
    edgerec &e = *items[n];
    e.shape = shape;
    e.flags |= edgeflag::curved;
    e.arc = arc;
    if (shape == edgeshape::arc)
        e.length = std::fabs(arc.rx * arc.sweep);
    else
        e.length = std::fabs(get_dist(e, joints, joints[second].xy()));
    bound_edge(e, joints, bounds);
    check_bounds(bounds, e.box);
    adjust_bounds(bounds);
    return n;
}
