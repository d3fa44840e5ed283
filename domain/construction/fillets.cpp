// Rounded (FILLET) and cut-off (BEVEL) corners. The script reader leaves each such corner as
// two joints A and B at the corner's place joined by a placeholder edge that carries the mark
// and the size (the fillet's radius or the bevel's length in its arc radius); A's other edge
// arrives at the corner and B's leaves it. The corner is cut back along both edges by the
// tangent length and the placeholder becomes the arc or the line between the new ends.

#include <cmath>
#include <cstdlib>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"

namespace {

// The cosine of a corner that is straight or folded back cannot be rounded: its tangent
// length has no finite value.
constexpr double straight_cosine = 1 - 1e-9;

// A corner's adjoining edge: its number and whether the corner joint is its first joint.
struct adjoining {
    int32_t edge = 0;
    bool from_first = false;
};

// The corner joint's other edge than the placeholder.
adjoining other_edge(const domain &d, int32_t joint, int32_t placeholder, const edgerec &f) {
    const lvector &list = d.joints[joint].edge_list;
    if (list.length() != 2) Thrower::parse_error(f.where, "fillet joint needs two boundaries");
    if (list[1] != placeholder && list[2] != placeholder) Thrower::internal_error("fillet crash");
    adjoining a;
    a.edge = list[1] == placeholder ? list[2] : list[1];
    a.from_first = d.edge_list[a.edge].first == joint;
    return a;
}

// The point at distance t along the edge from the corner's end.
dpoint from_corner(const domain &d, const adjoining &a, double t) {
    const edgerec &e = d.edge_list[a.edge];
    dpoint p;
    edges::move_dist(e, d.joints, a.from_first ? t : e.length - t, p);
    return p;
}

// The arc l fitted again about its centre through its joints after one of them moved; it
// keeps running the way it ran.
void refit_arc(domain &d, edgerec &l) {
    const arc_spec old = l.arc;
    arc_spec arc;
    int32_t shape = l.shape;
    if (arc.centre_arc(d.joints[l.first], d.joints[l.second], old.centre(), old.tilt / DEGREE,
                       shape) != arc_fit::fits) {
        // Both joints lie on the old curve: only its angles change.
        arc = old;
        arc.set_angles(d.joints[l.first].xy(), d.joints[l.second].xy());
        shape = l.shape;
    }
    if (arc.sweep * old.sweep < 0) arc.sweep += old.sweep > 0 ? TWOPI : -TWOPI;
    l.arc = arc;
    l.shape = shape;
    if (shape == edgeshape::arc)
        l.length = std::fabs(arc.rx * arc.sweep);
    else
        l.length = std::fabs(arc_spec::ellipse_length(arc.start, arc.sweep, arc.rx, arc.ry));
    edges::bound_edge(l, d.joints, d.bounds);
}

// The spline segment cut back by t at its end at the corner. The cubic in the arc length has
// second derivatives linear in it, so the piece that stays is the same cubic from its new end:
// that end's point and moments are the old segment's at the cut, and the far end keeps its own.
void refit_spline(edgerec &e, bool from_first, double t) {
    const cubic_spec old = e.spline;
    const double length = old.length - t;
    const double cut = from_first ? t : length;
    const dpoint at = old.point_at(cut);
    const double w = cut / old.length;
    const dpoint moments{old.m0.x + w * (old.m1.x - old.m0.x),
                         old.m0.y + w * (old.m1.y - old.m0.y)};
    if (from_first)
        e.spline.set(at, old.p1, moments, old.m1, length);
    else
        e.spline.set(old.p0, at, old.m0, moments, length);
}

// The edge after its end at the corner moved by t along it.
void shorten(domain &d, const adjoining &a, double t) {
    edgerec &e = d.edge_list[a.edge];
    if (e.is_arc()) {
        refit_arc(d, e);
        return;
    }
    if (e.shape == edgeshape::cubic) refit_spline(e, a.from_first, t);
    e.length -= t;
    if (e.shape == edgeshape::line) edges::make_line_params(e, d.joints);
    edges::bound_edge(e, d.joints, d.bounds);
}

} // namespace

void domain::filletize() {
    traced trace("domain::filletize");
    edge_list.joinings(joints);
    for (int32_t i = 1; i <= edge_list.count; ++i) {
        if (!(edge_list[i].flags & (edgeflag::fillet | edgeflag::bevel))) continue;
        edgerec &f = edge_list[i];
        const bool fillet = (f.flags & edgeflag::fillet) != 0;
        const char *word = fillet ? "FILLET" : "BEVEL";
        const int32_t a = f.first, b = f.second;
        const double r = f.arc.rx;
        const adjoining l = other_edge(*this, a, i, f), m = other_edge(*this, b, i, f);
        if (!(std::fabs(r) > 0)) Thrower::parse_error(f.where, word, " size must be positive");
        // The size is the tangent length for a first look at the corner's angle.
        const dpoint corner = joints[a].xy();
        const double size = std::fabs(r);
        dpoint pa = from_corner(*this, l, size), pb = from_corner(*this, m, size);
        const double c =
            ((pa.x - corner.x) * (pb.x - corner.x) + (pa.y - corner.y) * (pb.y - corner.y)) /
            (size * size);
        if (!(std::fabs(c) < straight_cosine))
            Thrower::parse_error(f.where, word, " at a straight or zero angle");
        const double t =
            fillet ? size / std::sqrt((1 - c) / (1 + c)) : size / (2 * std::sqrt((1 - c) / 2));
        // Cut back past an adjoining edge's far end, the corner would turn inside out.
        if (!(t < edge_list[l.edge].length && t < edge_list[m.edge].length))
            Thrower::parse_error(f.where, word, " too large for its boundaries");
        pa = from_corner(*this, l, t);
        pb = from_corner(*this, m, t);
        const dpoint3 k = joints[a].position;
        joints[a].position = {pa.x, pa.y, 0};
        joints[b].position = {pb.x, pb.y, 0};
        shorten(*this, l, t);
        shorten(*this, m, t);
        edgerec &g = edge_list[i];
        if (fillet) {
            // The sign of the radius picks the side of the centre; a centre nearer the
            // corner than the radius lies outside the corner.
            arc_spec arc;
            double radius = r;
            if (arc.radius_arc(joints[a], joints[b], radius, bounds.fuzz) == arc_fit::too_short)
                Thrower::parse_error(g.where, "Radius too small for distance.");
            if (arc.centre().distance({k.x, k.y}) < size) {
                radius = -radius;
                arc.radius_arc(joints[a], joints[b], radius, bounds.fuzz);
            }
            g.shape = edgeshape::arc;
            g.flags |= edgeflag::curved;
            g.arc = arc;
            g.length = std::fabs(arc.rx * arc.sweep);
        } else {
            edges::make_line_params(g, joints);
            g.flags &= ~edgeflag::curved;
        }
        edges::bound_edge(g, joints, bounds);
    }
}
