// The advance of the 2D front into the unmeshed area, the choice of the next vertex, and the
// passes that apply the rules until the front makes no more progress.

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "baselib/geometry/point3ops.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "graphics/drawing.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

namespace {

dpoint3 unit(const dpoint3 &v) {
    dpoint3 u = v;
    u.normalize();
    return u;
}

bool finite_point(const dpoint3 &p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

} // namespace

bool nodefront2::advance(int32_t k, double threshold) {
    if (angle_cos[k] < -1) return false;
    int32_t in, out;
    if (!in_out(k, in, out)) return false;
    const int32_t a = front->NODIX(in, 1), b = front->NODIX(out, 2);
    const dpoint3 pk = front->POS[k], pa = front->POS[a], pb = front->POS[b];
    const double h = target_size[k];
    const dpoint3 d = advance_dir[k];
    const double chord = pa.distance(pb);
    rule_ = by_advance;
    const bool debug = picture && debug_switch(dbs_grid);
    // New triangles turned the right way only: on a front flattened to a line (a region of no
    // width) the walk may end in line with k and its neighbours.
    const dpoint3 &n = k <= normal.length() ? normal[k] : map_normal;
    const dpoint3 &up = n.magnitude2() > 0 ? n : map_normal;
    // One new node. A walk that ends nowhere (no direction, no spacing) makes none.
    if (angle_cos[k] > -0.5 || chord < 2.4 * h) {
        dpoint3 e;
        const double walked = integrate_scale(pk, d, h, &e);
        if (walked > 0 && finite_point(e) && within_region(e) && positive(pk, pb, e, up) &&
            positive(pk, e, pa, up) && validate(pb, e, in, out, 0, 0) &&
            validate(e, pk, in, out, 0, 0) && validate(e, pa, in, out, 0, 0)) {
            const int32_t node = new_target_node(e, walked);
            make_tri_targets(target_of[k], target_of[b], node);
            make_tri_targets(target_of[k], node, target_of[a]);
            target_of[k] = node;
            move_node(k, e);
            set_size(k, walked);
            front->IMAGE[k] = 0;
            null_check(a, k, b);
            vertex_data(k);
            vertex_data(a);
            vertex_data(b);
            if (debug) picture->merge();
            return true;
        }
    }
    // Two new nodes.
    if (!(angle_cos[k] > threshold)) return false;
    const dpoint3 ua = unit(sub3(pa, pk)), ub = unit(sub3(pb, pk));
    const double da = pk.distance(pa), db = pk.distance(pb);
    const dpoint3 wa = unit(add3(scale3(d, 2), ua));
    const double ha = std::fmin(integrate_scale(pk, wa, h, nullptr), (2 * da + db) / 2);
    dpoint3 s = along3(pk, ha, wa);
    push_to_surface(s, ha);
    const dpoint3 wb = unit(add3(scale3(d, 2), ub));
    const double hb = std::fmin(integrate_scale(pk, wb, h, nullptr), (2 * db + da) / 2);
    dpoint3 e = along3(pk, hb, wb);
    push_to_surface(e, hb);
    if (!(ha > 0) || !(hb > 0) || !finite_point(s) || !finite_point(e) || !within_region(s) ||
        !within_region(e))
        return false;
    if (!positive(pk, pb, e, up) || !positive(pk, e, s, up) || !positive(pk, s, pa, up))
        return false;
    if (!validate(pb, e, in, out, 0, 0) || !validate(e, s, in, out, 0, 0) ||
        !validate(s, pa, in, out, 0, 0))
        return false;
    const int32_t node_s = new_target_node(s, ha);
    const int32_t y = new_frontnode(e, hb);
    const int32_t z = new_frontcell();
    // z runs from k to y and out from y on: ... a, k, y, b ...
    set_edge_node(z, 1, k);
    set_edge_node(z, 2, y);
    set_edge_node(out, 1, y);
    set_nabor(in, 1, z);
    set_nabor(z, 2, in);
    set_nabor(z, 1, out);
    set_nabor(out, 2, z);
    front->NODECELLS[y].resize(0, -1);
    set_in_out(y, z, out);
    set_in_out(k, in, z);
    set_size(y, hb);
    const int32_t node_e = new_target_node(e, hb);
    make_tri_targets(target_of[k], target_of[b], node_e);
    make_tri_targets(target_of[k], node_e, node_s);
    make_tri_targets(target_of[k], node_s, target_of[a]);
    target_of[k] = node_s;
    target_of[y] = node_e;
    move_node(k, s);
    set_size(k, ha);
    null_check(a, k, b, y);
    vertex_data(k);
    vertex_data(a);
    vertex_data(b);
    vertex_data(y);
    if (debug) picture->merge();
    return true;
}

int32_t nodefront2::pick_vertex(double &best, int32_t &count) {
    best = -2;
    if (indexed_) {
        count = live_nodes_;
        // Entries whose node has changed since, or has been tried, are passed over.
        while (!queue_.empty()) {
            const int32_t k = queue_.top_node();
            if (queue_.top_stamp() == queue_stamp_[k] && front->node_live(k) && pickable[k] &&
                angle_cos[k] == queue_.top_cosine()) {
                best = angle_cos[k];
                return k;
            }
            queue_.pop();
        }
        return 0;
    }
    count = 0;
    int32_t chosen = 0;
    for (int32_t k = 1; k <= front->NODES; ++k) {
        if (!front->node_live(k)) continue;
        ++count;
        if (k <= pickable.length() && pickable[k] && angle_cos[k] > best) {
            best = angle_cos[k];
            chosen = k;
        }
    }
    return chosen;
}

void nodefront2::beyond_node_limit(int32_t limit) const {
    const double live = double(target->NODES) - double(target->dead_nodes);
    // Twice the limit, and no more than a short while past a large one, is soon made.
    const double counted = double(limit) + std::fmin(double(limit), 100000.0);
    if (past_limit_counted_ && live <= counted) return;
    double nodes = live;
    if (area_made_ > 0 && region_area_ > area_made_)
        nodes = region_nodes_ + (live - region_nodes_) * region_area_ / area_made_;
    // The front makes the corners of the cells; the plane mesh of a run then takes the side
    // nodes of its basis, which the limit counts too. A surface of a layered domain is only
    // part of its mesh: what it needs alone is named.
    if (!over_plan) nodes = compmesh::nodes_in_basis(nodes, target->target_basis);
    compmesh::refuse_node_count(problem, nodes, false);
}

int32_t nodefront2::linkup() {
    traced trace("nodefront2::linkup");
    // An exception (the user's interrupt) leaves the front as it is, without its indexes.
    struct index_guard {
        nodefront2 &front;
        ~index_guard() { front.stop_indexes(); }
    } guard{*this};
    node_resize();
    int32_t total = 0;
    // The run's node limit holds for the mesh being built as for the nodes of an edge: a
    // region that needs more nodes than the mesh may hold cannot be meshed.
    const int32_t node_limit = compmesh::node_limit(problem);
    for (;;) {
        start_indexes();
        for (int32_t k = 1; k <= front->NODES; ++k)
            if (front->node_live(k)) vertex_data(k);
        int32_t successes = 0, count = 0;
        double best;
        // Try the vertices in order of preference, each by the cheapest rule that works.
        for (int32_t k; (k = pick_vertex(best, count)) != 0;) {
            pickable[k] = 0;
            if (easy_links(k) || link_vertex(k) || close_link(k, 1.42) || advance(k, -0.999))
                ++successes;
            if (target->NODES > node_limit) beyond_node_limit(node_limit);
            if (area_made_ > area_room_ && area_room_ > 0) region_overrun();
            if (const int32_t n = target->overfull_node) {
                char message[200];
                snprintf(message, sizeof message,
                         "Recursive Gridding at (%g,%g)\nThe gridder seems to be overlaying\n"
                         "multiple cells on the same area.",
                         target->POS[n].x, target->POS[n].y);
                target->pause_quit(message);
                target->overfull_node = 0;
            }
            if (successes % 256 == 0) target->test_interrupt();
        }
        stop_indexes();
        // Renumbered nodes carry no vertex data over: the next pass computes it again.
        if (2 * count < front->NODES) {
            compress(cell_map_, node_map_);
            node_resize();
            pickable.fill(0);
        }
        // Stop once a pass makes no progress.
        total += successes;
        if (successes == 0) break;
    }
    return total;
}
