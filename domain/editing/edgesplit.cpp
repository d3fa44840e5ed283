// Copies and splits of single edges, the lookup of an edge's feature table, and the removal of
// an edge from the list.

#include <cmath>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/edges.h"

int32_t edges::copy_edge(int32_t edge) {
    // Records keep their place when the pointer array grows.
    return copy_edge(*items[edge]);
}

int32_t edges::copy_edge(const edgerec &e) {
    traced trace("edges::copy_edge");
    int32_t n = new_edge(e.first, e.second);
    edgerec &c = *items[n];
    c.bctag = e.bctag;
    c.bases.assign(e.bases);
    c.left_region = e.left_region;
    c.right_region = e.right_region;
    c.regions.assign(e.regions);
    c.flags = e.flags;
    c.shape = e.shape;
    c.sheet = e.sheet;
    c.length = e.length;
    c.box = e.box;
    c.name.copy(e.name);
    c.faces.assign(e.faces);
    c.periodic = e.periodic;
    c.spaces.assign(e.spaces);
    c.pimage = e.pimage;
    c.where = e.where;
    switch (e.shape) {
    case edgeshape::line:
        for (int i = 0; i < 3; ++i)
            c.line[i] = e.line[i];
        break;
    case edgeshape::arc:
    case edgeshape::erc:
        c.arc = e.arc;
        break;
    case edgeshape::cubic:
        c.spline = e.spline;
        break;
    case edgeshape::vline:
        c.vertical = e.vertical;
        break;
    default:
        break;
    }
    return n;
}

int32_t edges::split(int32_t edge, jointvec &joints, int32_t joint, boundsrec &bounds) {
    traced trace("edges::split");
    // A spline segment cannot be cut at a joint; refusing it before the copy leaves no
    // half-made edge in the list.
    if (items[edge]->shape == edgeshape::cubic) Thrower::internal_error("Illegal Spline Split");
    int32_t n = copy_edge(edge);
    edgerec &e = *items[edge];
    edgerec &c = *items[n];
    const dpoint a = joints[e.first].xy();
    const dpoint j = joints[joint].xy();
    const dpoint b = joints[e.second].xy();
    // The old edge keeps the part from the joint on; the copy takes the part before it.
    e.first = joint;
    c.second = joint;
    c.bloops.assign(e.bloops);
    // The split parts remember the edges they came from.
    for (int32_t base : e.bases)
        e.ancestry.enlist(base);
    switch (e.shape) {
    case edgeshape::line:
        make_line_params(e, joints);
        make_line_params(c, joints);
        break;
    case edgeshape::arc:
        c.arc.set_angles(a, j);
        e.arc.set_angles(j, b);
        c.length = std::fabs(c.arc.rx * c.arc.sweep);
        e.length = std::fabs(e.arc.rx * e.arc.sweep);
        break;
    case edgeshape::erc:
        c.arc.set_angles(a, j);
        e.arc.set_angles(j, b);
        c.length =
            std::fabs(arc_spec::ellipse_length(c.arc.start, c.arc.sweep, c.arc.rx, c.arc.ry));
        e.length =
            std::fabs(arc_spec::ellipse_length(e.arc.start, e.arc.sweep, e.arc.rx, e.arc.ry));
        break;
    default:
        break;
    }
    // The old edge's box still holds what is left of it.
    bound_edge(c, joints, bounds);
    return n;
}

namespace {

// Steps 2 and 3 of the lookup: the size at distance a, with the table's point there when
// out is given.
double table_size(const edgerec &e, double a, dpoint3 *out) {
    const int32_t n = e.feature_sizes.length();
    if (n == 0 || e.feature_distances.length() < n || e.feature_points.length() < n)
        Thrower::internal_error("EMPTY FEATURE TABLE");
    const dvector &d = e.feature_distances;
    const dvector &s = e.feature_sizes;
    for (int32_t k = 1; k < n; ++k) {
        if (!(d[k] <= a && a <= d[k + 1])) continue;
        double t = (a - d[k]) / (d[k + 1] - d[k]);
        if (out) {
            const dpoint3 &p = e.feature_points[k], &q = e.feature_points[k + 1];
            *out = {(1 - t) * p.x + t * q.x, (1 - t) * p.y + t * q.y, (1 - t) * p.z + t * q.z};
        }
        return (1 - t) * s[k] + t * s[k + 1];
    }
    if (out) *out = e.feature_points[n];
    return s[n];
}

} // namespace

double edges::interp_feature(const edgerec &e, const jointvec &joints, const dpoint &p,
                             dpoint3 &out) {
    // Along a line the distance from its first sample; elsewhere along the curve.
    double a;
    if (e.shape == edgeshape::line) {
        if (e.feature_points.length() == 0) Thrower::internal_error("EMPTY FEATURE TABLE");
        a = e.feature_points[1].distance(p);
    } else {
        a = std::fabs(get_dist(e, joints, p));
    }
    return table_size(e, a, &out);
}

double edges::feature_size(const edgerec &e, const jointvec &joints, const dpoint &p) {
    dpoint3 unused;
    return interp_feature(e, joints, p, unused);
}

double edges::interp_feature(const edgerec &e, double distance) {
    return table_size(e, distance, nullptr);
}

void edges::destroy_edge(int32_t edge) {
    traced trace("edges::destroy_edge");
    if (edge < 1 || edge > count) Thrower::internal_error("INVALID EDGE ENTRY");
    delete items[edge];
    current_context()->bytes_in_use -= sizeof(edgerec);
    for (int32_t i = edge; i < count; ++i) {
        items[i] = items[i + 1];
        items[i]->number = i;
    }
    items[count] = nullptr;
    --count;
}
