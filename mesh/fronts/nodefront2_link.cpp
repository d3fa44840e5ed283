// The linking rules of the 2D front: the data of a vertex, the clearance of a new segment, the
// nearest node in reach, and the rules that close small loops, cut off a vertex and join a
// vertex to a node across the unmeshed area.

#include <climits>
#include <cmath>

#include "baselib/geometry/dplane.h"
#include "baselib/geometry/parline3.h"
#include "baselib/geometry/point3ops.h"
#include "domain/records/domain.h"
#include "expr/evaluation/evaluator.h"
#include "graphics/drawing.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "problem/selectrec.h"

namespace {

dpoint3 unit(const dpoint3 &v) {
    dpoint3 u = v;
    u.normalize();
    return u;
}

// The lens about the segment p-q of length L: the points x with |x - f1| + |x - f2| < 0.999 L,
// the foci lying a share t in from either end. The larger the factor, the rounder the lens:
// about the circle on p-q for 1.0, an ellipse half as wide as long for 0.5.
struct lensrec {
    dpoint3 f1, f2;
    double reach = 0;

    lensrec(const dpoint3 &p, const dpoint3 &q, double factor) {
        const double g = factor / 2;
        const double t = 0.5 - std::sqrt(0.25001 - g * g);
        f1 = dpoint3{(1 - t) * p.x + t * q.x, (1 - t) * p.y + t * q.y, (1 - t) * p.z + t * q.z};
        f2 = dpoint3{t * p.x + (1 - t) * q.x, t * p.y + (1 - t) * q.y, t * p.z + (1 - t) * q.z};
        reach = 0.999 * p.distance(q);
    }
    bool holds(const dpoint3 &x) const { return x.distance(f1) + x.distance(f2) < reach; }
};

// Twice the signed area of the triangle p, q, r in the plan: positive when it turns left.
double plan_turn(const dpoint3 &p, const dpoint3 &q, const dpoint3 &r) {
    return (q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y);
}

// Whether the segments p-q and a-b cross in the plan, each strictly between its ends. Segments
// that only touch, share an end or lie in line do not.
bool cross_in_plan(const dpoint3 &p, const dpoint3 &q, const dpoint3 &a, const dpoint3 &b) {
    const double sa = plan_turn(p, q, a), sb = plan_turn(p, q, b);
    const double sp = plan_turn(a, b, p), sq = plan_turn(a, b, q);
    return ((sa > 0 && sb < 0) || (sa < 0 && sb > 0)) && ((sp > 0 && sq < 0) || (sp < 0 && sq > 0));
}

// Colours of the triangles in the front-debug pictures, by the rule that made them: easy
// links, cuts, close links and advances.
palette_color rule_colour(uint8_t rule) {
    switch (rule) {
    case 1:
        return palette_color::green;
    case 2:
        return palette_color::cyan;
    case 3:
        return palette_color::magenta;
    case 4:
        return palette_color::yellow;
    default:
        return palette_color::gray75;
    }
}

} // namespace

// ---- triangles ------------------------------------------------------------------------------

void nodefront2::make_tri_targets(int32_t tx, int32_t ty, int32_t tz) {
    // The mesh grows by a block at a time; doubling its room here keeps the cost of copying
    // its arrays in proportion to the cells made, however many that is.
    if (target->NCELLS >= target->cell_capacity)
        target->cell_resize(target->NCELLS, 2 * target->cell_capacity);
    target->new_tri(tx, ty, tz, region);
    if (area_room_ > 0) {
        dpoint a, b, c;
        mapped_point(a, target->POS[tx]);
        mapped_point(b, target->POS[ty]);
        mapped_point(c, target->POS[tz]);
        area_made_ += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
    }
    if (picture && debug_switch(dbs_grid))
        mapped_cell(*picture, target->POS[tx], target->POS[ty], target->POS[tz],
                    picture->color_index(rule_colour(rule_)),
                    picture->color_index(palette_color::black));
}

void nodefront2::make_tri(int32_t x, int32_t y, int32_t z) {
    make_tri_targets(target_of[x], target_of[y], target_of[z]);
}

bool nodefront2::positive(const dpoint3 &p, const dpoint3 &q, const dpoint3 &r,
                          const dpoint3 &n) const {
    return triangle_normal_dot(p, q, r, n) > 0 && up_in_plan(p, q, r);
}

bool nodefront2::up_in_plan(const dpoint3 &p, const dpoint3 &q, const dpoint3 &r) const {
    return !over_plan || plan_turn(p, q, r) > 0;
}

const dpoint3 &nodefront2::up_at(int32_t k) const {
    const dpoint3 &n = k <= normal.length() ? normal[k] : map_normal;
    return n.magnitude2() > 0 ? n : map_normal;
}

bool nodefront2::quad_fits(int32_t k, int32_t b, int32_t c, int32_t a) const {
    const dpoint3 &pk = front->POS[k], &pb = front->POS[b], &pc = front->POS[c],
                  &pa = front->POS[a];
    const dpoint3 &up = up_at(k);
    return (positive(pk, pb, pc, up) && positive(pk, pc, pa, up)) ||
           (positive(pk, pb, pa, up) && positive(pa, pb, pc, up));
}

// The quadrilateral k, b, c, a runs with the unmeshed area on its left. The shorter diagonal
// makes the better pair, but when the quadrilateral is not convex the shorter one may pass
// outside it and leave a triangle turned over: then the other is taken.
void nodefront2::split_quad(int32_t k, int32_t b, int32_t c, int32_t a) {
    const dpoint3 &pk = front->POS[k], &pb = front->POS[b], &pc = front->POS[c],
                  &pa = front->POS[a];
    const dpoint3 &up = up_at(k);
    bool through_k = pa.distance(pb) > pk.distance(pc);
    const bool k_fits = positive(pk, pb, pc, up) && positive(pk, pc, pa, up);
    const bool a_fits = positive(pk, pb, pa, up) && positive(pa, pb, pc, up);
    if (through_k && !k_fits && a_fits) through_k = false;
    if (!through_k && !a_fits && k_fits) through_k = true;
    if (through_k) {
        make_tri(k, b, c);
        make_tri(k, c, a);
    } else {
        make_tri(k, b, a);
        make_tri(a, b, c);
    }
}

int32_t nodefront2::new_target_node(const dpoint3 &p, double spacing) {
    if (target->NODES >= target->node_capacity)
        target->node_resize(target->NODES, 2 * target->node_capacity);
    const int32_t n = target->new_node(p, region);
    if (target->SCALE.length() < n) target->SCALE.resize(n, target->node_capacity);
    target->SCALE[n] = spacing;
    return n;
}

lvector *nodefront2::fixed_points() const {
    ::domain *d = domain ? domain : target->owner_domain;
    return d ? &d->fixed_nodes : nullptr;
}

// The node's earlier entries in the queue lapse; a new one goes in while it can be picked.
void nodefront2::queue_node(int32_t k) {
    if (!indexed_) return;
    if (queue_stamp_.length() < k) {
        const int32_t had = queue_stamp_.length();
        queue_stamp_.resize(k, front->node_capacity);
        for (int32_t i = had + 1; i <= k; ++i)
            queue_stamp_[i] = 0;
    }
    const int32_t stamp = ++queue_stamp_[k];
    if (pickable[k] && angle_cos[k] > -2) queue_.push(angle_cos[k], k, stamp);
    // Entries that lapsed pile up while a pass runs; once they far outnumber the nodes, only
    // the current ones are kept, at most one per node.
    if (queue_.size() > 4 * live_nodes_ + 4096)
        queue_.compact([this](double cosine, int32_t node, int32_t entry_stamp) {
            return entry_stamp == queue_stamp_[node] && front->node_live(node) && pickable[node] &&
                   angle_cos[node] == cosine;
        });
}

// ---- vertex data ----------------------------------------------------------------------------

void nodefront2::vertex_data(int32_t k) {
    if (k < 1 || k > front->NODES || !front->node_live(k)) return;
    int32_t in, out;
    if (!in_out(k, in, out)) {
        angle_cos[k] = -2;
        queue_node(k);
        return;
    }
    const int32_t a = front->NODIX(in, 1), b = front->NODIX(out, 2);
    // The two halves of a split node on either side.
    if (b != 0 && front->image_of(a) == b) {
        angle_cos[k] = -1;
        queue_node(k);
        return;
    }
    const dpoint3 &pk = front->POS[k], &pa = front->POS[a], &pb = front->POS[b];
    const dpoint3 u = unit(sub3(pa, pk)), v = unit(sub3(pb, pk));
    angle_cos[k] = dot3(u, v);
    const double c = dot3(cross3(v, u), map_normal);
    // A reflex vertex is queued at once, with a cosine below any real one.
    if (c < -1e-9) {
        angle_cos[k] = -2;
        queue_node(k);
        return;
    }
    // The size wanted at the vertex, from its ends and the spacing at their middle.
    const dpoint3 m{(pa.x + pb.x) / 2, (pa.y + pb.y) / 2, (pa.z + pb.z) / 2};
    target_size[k] = std::fmin(std::fmin(size(a), size(b)), bspace_feature(m));
    dpoint3 n = map_normal;
    if (surface_grad) {
        ev->vector_at_point3(n, surface_grad, m);
        n.normalize();
    }
    normal[k] = n;
    advance_dir[k] = unit(cross3(n, unit(sub3(v, u))));
    pickable[k] = 1;
    queue_node(k);
}

// ---- clearance --------------------------------------------------------------------------------

bool nodefront2::validate(const dpoint3 &p, const dpoint3 &q, int32_t e1, int32_t e2, int32_t e3,
                          int32_t e4) {
    const double length = p.distance(q);
    if (length == 0) return true;
    // A segment without a length cannot be shown clear.
    if (!(length < INFINITY)) return false;
    const lensrec lens_of(p, q, lens);
    bool clear = true;
    auto test = [&](int32_t e) {
        if (!clear || e == e1 || e == e2 || e == e3 || e == e4 || !front->cell_live(e)) return;
        dpoint3 on_segment, on_edge;
        const double d =
            segments_closest3(on_segment, p, q, on_edge, front->POS[front->NODIX(e, 1)],
                              front->POS[front->NODIX(e, 2)]);
        if (d < length && lens_of.holds(on_edge)) clear = false;
        if (over_plan &&
            cross_in_plan(p, q, front->POS[front->NODIX(e, 1)], front->POS[front->NODIX(e, 2)]))
            clear = false;
    };
    if (indexed_) {
        flush_grids();
        // A point of the lens lies within half the segment's length of its middle, and so
        // does the segment's shadow in the plan, which is never longer than the segment.
        double mx, my;
        edge_grid_.project(dpoint3{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2}, mx, my);
        const double r = 0.5 * length * (1 + 1e-9) + 1e-300;
        if (edge_grid_.search(mx - r, my - r, mx + r, my + r, test)) return clear;
    }
    for (int32_t e = 1; e <= front->NCELLS && clear; ++e)
        test(e);
    return clear;
}

// ---- the nearest node in reach ------------------------------------------------------------

int32_t nodefront2::close_node(const dpoint3 &p, const dpoint3 &q1, const dpoint3 &q2, int32_t k1,
                               int32_t k2, int32_t k3, double factor) {
    const lensrec lens_of(q1, q2, factor);
    const int32_t t1 = k1 > 0 ? target_of[k1] : 0, t2 = k2 > 0 ? target_of[k2] : 0,
                  t3 = k3 > 0 ? target_of[k3] : 0;
    dpoint mp, mq1, mq2;
    mapped_point(mp, p);
    mapped_point(mq1, q1);
    mapped_point(mq2, q2);
    double r = 3 * q1.distance(q2);
    int32_t result = 0;
    // Whether x, standing for the target node, lies in reach: nearer than the nearest found
    // so far, or as near and of a lower number, as a scan in node order keeps the first of
    // equals (for the fixed points, which are scanned in list order, strictly nearer). Its
    // distance goes to d.
    auto qualifies = [&](int32_t target_node, const dpoint3 &x, int32_t number, double &d) {
        if (target_node == t1 || target_node == t2 || target_node == t3) return false;
        d = x.distance(p);
        if (!(d < r) && !(d == r && number < result)) return false;
        if (lens_of.holds(x)) return true;
        dpoint mx;
        mapped_point(mx, x);
        return tri_bary_max(mp, mq1, mq2, mx) < 0;
    };
    auto test = [&](int32_t x) {
        if (!front->node_live(x)) return;
        double d;
        if (!qualifies(target_of[x], front->POS[x], x, d)) return;
        result = x;
        r = d;
    };
    bool searched = false;
    if (indexed_) {
        flush_grids();
        // A qualifying node lies in the lens, within half of q1-q2 of its middle, or in the
        // triangle.
        double mx, my;
        node_grid_.project(dpoint3{(q1.x + q2.x) / 2, (q1.y + q2.y) / 2, (q1.z + q2.z) / 2}, mx,
                           my);
        const double half = 0.5 * q1.distance(q2) * (1 + 1e-9) + 1e-300;
        const double pad = 1e-9 * (std::fabs(mp.x) + std::fabs(mp.y) + half) + 1e-300;
        const double x0 = std::fmin(std::fmin(mx - half, mp.x), std::fmin(mq1.x, mq2.x)) - pad;
        const double x1 = std::fmax(std::fmax(mx + half, mp.x), std::fmax(mq1.x, mq2.x)) + pad;
        const double y0 = std::fmin(std::fmin(my - half, mp.y), std::fmin(mq1.y, mq2.y)) - pad;
        const double y1 = std::fmax(std::fmax(my + half, mp.y), std::fmax(mq1.y, mq2.y)) + pad;
        searched = node_grid_.search(x0, y0, x1, y1, test);
    }
    if (!searched)
        for (int32_t x = 1; x <= front->NODES; ++x)
            test(x);
    // Fixed points still to be linked, nearer than any node found.
    lvector *fixed = fixed_points();
    if (fixed && fixed->length() > 0) {
        int32_t best = 0;
        for (int32_t f : *fixed) {
            if (f < 1 || f > target->NODES) continue;
            double d;
            if (!qualifies(f, target->POS[f], INT32_MAX, d)) continue;
            best = f;
            r = d;
        }
        if (best) result = -best;
    }
    return result;
}

// ---- the rules ----------------------------------------------------------------------------

bool nodefront2::easy_links(int32_t k) {
    int32_t in, out;
    if (!in_out(k, in, out)) return false;
    const int32_t a = front->NODIX(in, 1), b = front->NODIX(out, 2);
    const int32_t before = in_edge(a), after = out_edge(b);
    if (!before || !after) return false;
    const int32_t aa = front->NODIX(before, 1), bb = front->NODIX(after, 2);
    rule_ = by_easy_link;
    const dpoint3 &pk = front->POS[k], &pa = front->POS[a], &pb = front->POS[b];
    // A loop of three or four edges wound the wrong way (boundaries that cross each other
    // leave such slivers) holds no part of the region: cells made there would lie turned
    // over on cells of the region. Such a loop is left open, and the front does not close.
    const dpoint3 &up = up_at(k);
    // A loop of three edges.
    if (aa == b || bb == a) {
        if (!positive(pk, pb, pa, up)) return false;
        make_tri(k, b, a);
        remove(out);
        null_check(a, b);
        return true;
    }
    // A loop of four.
    if (bb == aa) {
        if (!quad_fits(k, b, bb, a)) return false;
        split_quad(k, b, bb, a);
        remove(in);
        remove(out);
        null_check(a, b);
        return true;
    }
    // A near-parallelogram ahead: k, b, bb, a.
    const dpoint3 &pbb = front->POS[bb], &paa = front->POS[aa];
    if (dot3(unit(sub3(pa, pk)), unit(sub3(pbb, pb))) > 0.9 &&
        pa.distance(pbb) < 1.1 * (target_size[a] + target_size[bb]) / 2 && quad_fits(k, b, bb, a) &&
        validate(pa, pbb, in, out, before, after)) {
        split_quad(k, b, bb, a);
        set_edge_node(after, 1, a);
        set_nabor(after, 2, before);
        set_nabor(before, 1, after);
        set_in_out(a, before, after);
        kill_node(k);
        kill_node(b);
        kill_edge(in);
        kill_edge(out);
        null_check(a, bb);
        vertex_data(a);
        vertex_data(bb);
        return true;
    }
    // The mirror image behind: k, b, aa, a.
    if (dot3(unit(sub3(pb, pk)), unit(sub3(paa, pa))) > 0.9 &&
        pb.distance(paa) < 1.1 * (target_size[b] + target_size[aa]) / 2 && quad_fits(k, b, aa, a) &&
        validate(pb, paa, in, out, before, after)) {
        split_quad(k, b, aa, a);
        set_edge_node(before, 2, b);
        set_nabor(after, 2, before);
        set_nabor(before, 1, after);
        set_in_out(b, before, after);
        kill_node(k);
        kill_node(a);
        kill_edge(in);
        kill_edge(out);
        null_check(aa, b);
        vertex_data(b);
        vertex_data(aa);
        return true;
    }
    return false;
}

bool nodefront2::link_vertex(int32_t k) {
    int32_t in, out;
    if (!in_out(k, in, out)) return false;
    const int32_t a = front->NODIX(in, 1), b = front->NODIX(out, 2);
    const dpoint3 &pa = front->POS[a], &pb = front->POS[b];
    const double chord = pa.distance(pb);
    // At most four edges in k's loop.
    int32_t edges = 1;
    for (int32_t e = front->NABOR(out, 1); e != out && edges <= 4; e = front->NABOR(e, 1)) {
        if (e == 0) {
            edges = 5;
            break;
        }
        ++edges;
    }
    const bool small = edges <= 4;
    // One local spacing from a towards b.
    const double m = integrate_scale(pa, unit(sub3(pb, pa)), target_size[k], nullptr);
    // Cut off the vertex only when small, or when the chord is near one local spacing.
    if (!small && !(angle_cos[k] > -1e-4 && 1.42 * m > chord) && !(m > chord)) return false;
    // A vertex whose angle is 180 degrees or more (its ends in line with it, or beyond)
    // cannot be cut off: the triangle would be flat or turned over.
    const dpoint3 &n = k <= normal.length() ? normal[k] : map_normal;
    if (!positive(front->POS[k], pb, pa, n.magnitude2() > 0 ? n : map_normal)) return false;
    if (!validate(pb, pa, in, out, 0, 0)) return false;
    rule_ = by_cut;
    make_tri(k, b, a);
    remove(out);
    null_check(a, b);
    vertex_data(a);
    vertex_data(b);
    return true;
}

bool nodefront2::close_link(int32_t k, double ratio) {
    int32_t in, out;
    if (!in_out(k, in, out)) return false;
    const int32_t a = front->NODIX(in, 1), b = front->NODIX(out, 2);
    const int32_t x = close_node(front->POS[k], front->POS[b], front->POS[a], k, a, b, 1.0);
    if (x == 0) return false;
    rule_ = by_close_link;
    // A fixed point.
    if (x < 0) {
        const int32_t fixed = -x;
        const double mean = (size(k) + target->SCALE[fixed]) / 2;
        if (!(target->POS[fixed].distance(front->POS[k]) < ratio * mean)) return false;
        // A point in the lens of the chord may still lie outside the angle at k, where one of
        // the two triangles would be turned over: it waits for another vertex.
        const dpoint3 &pf = target->POS[fixed];
        if (!positive(front->POS[k], front->POS[b], pf, normal[k]) ||
            !positive(front->POS[k], pf, front->POS[a], normal[k]))
            return false;
        make_tri_targets(target_of[k], target_of[b], fixed);
        make_tri_targets(target_of[k], fixed, target_of[a]);
        target_of[k] = fixed;
        move_node(k, target->POS[fixed]);
        set_size(k, target->SCALE[fixed]);
        null_check(a, k, b);
        if (lvector *list = fixed_points()) list->remove(fixed);
        vertex_data(k);
        vertex_data(a);
        vertex_data(b);
        return true;
    }
    // A front node t.
    const int32_t t = x;
    const dpoint3 pk = front->POS[k], pa = front->POS[a], pb = front->POS[b], pt = front->POS[t];
    const double da = pt.distance(pa), dk = pt.distance(pk), db = pt.distance(pb);
    const dpoint3 u = unit(sub3(pt, pk));
    const double r1 = integrate_scale(pk, u, size(k), nullptr);
    const double r2 = integrate_scale(pt, dpoint3{-u.x, -u.y, -u.z}, size(t), nullptr);
    const double reach = std::fmin(r1, r2);
    if (!(std::fabs(da - db) < ratio * reach && dk < 2 * ratio * reach)) return false;
    const dpoint3 &n = normal[k];
    if (!(triangle_normal_dot(pk, pt, pa, n) > 0.0866 * size(k) * size(a))) return false;
    if (!(triangle_normal_dot(pk, pb, pt, n) > 0.0866 * size(k) * size(b))) return false;
    if (!up_in_plan(pk, pt, pa) || !up_in_plan(pk, pb, pt)) return false;
    int32_t t_in, t_out;
    if (!in_out(t, t_in, t_out)) return false;
    if (!validate(pb, pt, in, out, t_in, t_out) || !validate(pt, pa, in, out, t_in, t_out))
        return false;
    // Two triangles link k to t, and k takes t's place on the front.
    const int32_t t_before = front->NODIX(t_in, 1), t_after = front->NODIX(t_out, 2);
    make_tri(k, b, t);
    make_tri(k, t, a);
    target_of[k] = target_of[t];
    move_node(k, pt);
    front->IMAGE[k] = front->image_of(t);
    set_size(k, target->SCALE[target_of[t]]);
    // a, t, t'', ... and t', k, b, ...
    set_edge_node(t_in, 2, k);
    set_edge_node(in, 2, t);
    set_nabor(in, 1, t_out);
    set_nabor(t_out, 2, in);
    set_nabor(t_in, 1, out);
    set_nabor(out, 2, t_in);
    set_in_out(k, t_in, out);
    set_in_out(t, in, t_out);
    null_check(a, k, b, t, t_before, t_after);
    for (int32_t node : {k, a, b, t, t_before, t_after})
        vertex_data(node);
    return true;
}
