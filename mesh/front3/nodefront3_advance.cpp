// The advance of a front node into the unmeshed volume, the tests that keep new faces clear of
// front edges, and the repairs of the front: the pinch-out along an existing edge, the merge of
// nodes standing for one target node, and the pull-apart of interior nodes.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "baselib/functions/specialfun.h"
#include "baselib/geometry/point3ops.h"
#include "baselib/runtime/thrower.h"
#include "baselib/runtime/tbtable.h"
#include "domain/records/domain.h"
#include "mesh/front3/crossings3.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"

// ---- the advance --------------------------------------------------------------------------

int32_t nodefront3::advance(int32_t v) {
    const dpoint3vector &pos = front->POS;
    const dpoint3vector &T = target->POS;
    // Advance data left due by a neighbour's advance is worked out first.
    if (size_t(v) < data_due_.size() && data_due_[size_t(v)]) vertex_data(v, 0);
    // A node where the meshed part juts into the unmeshed one is left to the tacos. A node
    // of fewer than three ring nodes has no advance data to go by.
    if (nodeangle[v] > 0.667) return 0;
    if (rings[v].length() < 3) return 0;
    // A waiting point node near the step takes the place of a new node. Near is measured in
    // the node's reach: the sum of the point's distances from the node and from its target
    // below three reaches. Measured in lengths, a point of a domain a few units wide drew
    // steps from across the region, whose long cells the front could not always close around.
    double f = nodereach[v];
    lvector *points = domain ? &domain->fixed_nodes : nullptr;
    int32_t snap = 0;
    double S = 1e300;
    if (points) {
        int32_t nearest = 0;
        for (int32_t q : *points) {
            if (q < 1 || q > target->NODES) continue;
            const double Sq = pos[v].distance(T[q]) + nodetarget[v].distance(T[q]);
            if (Sq < S) {
                S = Sq;
                nearest = q;
            }
        }
        if (nodereach[v] > 0) S /= nodereach[v];
        if (nearest != 0 && S < 3) {
            snap = nearest;
            nodetarget[v] = T[snap];
            dpoint3 u = sub3(T[snap], pos[v]);
            u.normalize();
            nodedir[v] = u;
        }
    }
    find_hits(v);
    // A face in the way shortens the step, or refuses it when it is too near (or the
    // step must end on a point node).
    double limit = std::min(2.0, 1.25 * S);
    for (int32_t i = 1; i <= hitcells.length(); ++i) {
        const double r = hitratios[i];
        if (!(r < limit)) continue;
        limit = r;
        if (r <= minratio || snap) return 0;
        f = 0.5 * r * nodereach[v];
        nodetarget[v] = along3(pos[v], f, nodedir[v]);
        nodereach[v] = bspace_feature(pos[v]);
    }
    // No flat tetrahedra: each must hold a hundredth of the regular one of the spacing.
    const double s = nodereach[v];
    const double least = 0.11785 * s * s * s * 0.01;
    const lvector &faces = front->NODECELLS[v];
    for (int32_t c : faces) {
        const int32_t t1 = target_of[front->NODIX(c, 1)], t2 = target_of[front->NODIX(c, 2)],
                      t3 = target_of[front->NODIX(c, 3)];
        if (!(tet_volume(T[t1], T[t2], T[t3], nodetarget[v]) >= least)) return 0;
    }
    // No face may fold over the face beside it. Across each side of the ring a face of the
    // front adjoins the node's own; the step turns the node's face about that side, and were
    // it to turn past the neighbour's plane, the new tetrahedron would overlap the ones behind
    // the neighbour, leaving a cavity of negative volume that nothing closes. The rotation is
    // read around the side, from the neighbour's half-plane towards the unmeshed part: the
    // straight step sweeps less than half a turn, so it passes the neighbour exactly when the
    // angles before and after lie more than half a turn apart.
    for (int32_t c : faces) {
        const int32_t k = front->node_index(c, v);
        if (k == 0) continue;
        const int32_t G = front->NABOR(c, k);
        if (G <= 0 || !front->cell_live(G) || faces.find(G)) continue;
        const int32_t a = front->NODIX(c, k % 3 + 1), b = front->NODIX(c, (k + 1) % 3 + 1);
        int32_t x = 0;
        for (int32_t j = 1; j <= 3; ++j) {
            const int32_t n = front->NODIX(G, j);
            if (n != a && n != b) x = n;
        }
        if (x == 0) continue;
        const dpoint3 &A = T[target_of[a]];
        dpoint3 e = sub3(T[target_of[b]], A);
        if (!(e.magnitude2() > 0)) continue;
        e.normalize();
        auto across = [&](const dpoint3 &q) {
            const dpoint3 d = sub3(q, A);
            return sub3(d, scale3(e, dot3(d, e)));
        };
        dpoint3 u = across(T[target_of[x]]);
        const dpoint3 &g1 = T[target_of[front->NODIX(G, 1)]],
                      &g2 = T[target_of[front->NODIX(G, 2)]],
                      &g3 = T[target_of[front->NODIX(G, 3)]];
        dpoint3 n = cross3(sub3(g2, g1), sub3(g3, g1));
        if (!(u.magnitude2() > 0) || !(n.magnitude2() > 0)) continue;
        u.normalize();
        n.normalize();
        auto turn = [&](const dpoint3 &q) {
            const dpoint3 d = across(q);
            const double t = std::atan2(dot3(d, n), dot3(d, u));
            return t < 0 ? t + 2 * std::numbers::pi : t;
        };
        if (std::fabs(turn(nodetarget[v]) - turn(T[target_of[v]])) > std::numbers::pi) return 0;
    }
    // The new node keeps its distance from the faces around it: the live faces but its own
    // in the boxes find_hits walked, which it listed. A face whose plane lies no nearer than
    // the clearance cannot be nearer itself.
    const double clearance = f * reachfactor;
    for (int32_t B : boxfaces_) {
        const patchd &plane = faceplanes[B];
        if (plane.A == 0 || !(std::fabs(plane.distance(nodetarget[v])) < clearance)) continue;
        // The face's distance with the inside test: the plane's, below the clearance, where
        // the foot lies in the triangle, and BIG elsewhere.
        if (plane.foot_inside(nodetarget[v]) || BIG < clearance) {
            ++blocked;
            return 0;
        }
    }
    // No front edge through a new face.
    if (cut_fan(rings[v], nodetarget[v])) return 0;
    // The tetrahedra on the node's faces, and the node on its new place.
    int32_t made = snap;
    if (snap) {
        points->remove(snap);
    } else {
        made = target->new_node(nodetarget[v], region);
    }
    for (int32_t c : faces) {
        const int32_t tet =
            target->new_tet(target_of[front->NODIX(c, 1)], target_of[front->NODIX(c, 2)],
                            target_of[front->NODIX(c, 3)], made, region);
        target->set_bdid(tet, 4, front->CELLREG[c]);
        front->CELLREG[c] = 0;
    }
    move_frontnode(v, nodetarget[v]);
    front->SCALE[v] = bspace_feature(pos[v]);
    if (target->scaled && made <= target->SCALE.length()) target->SCALE[made] = front->SCALE[v];
    target_of[v] = made;
    nodal_face_data(v);
    vertex_data(v, 1);
    // The ring nodes wait again. Their advance data is read by their own advance alone, and
    // the advance phase takes them out of the pass at once (renewing it when they wait
    // again), so it is left due rather than worked out here. An advance moves its node and
    // changes no face's corners, so their rings stand as they were.
    if (data_due_.size() <= size_t(front->NODES)) data_due_.resize(size_t(front->NODES) + 1, 0);
    for (int32_t r : rings[v]) {
        if (r < 1 || r > front->NODES || !front->node_live(r)) continue;
        active[r] = 1;
        data_due_[size_t(r)] = 1;
    }
    return 1;
}

// ---- the cut tests ------------------------------------------------------------------------

bool nodefront3::cut_cell(int32_t a, int32_t b, int32_t c) {
    const dpoint3vector &pos = front->POS;
    const dpoint3 p1 = pos[a], p2 = pos[b], p3 = pos[c];
    const int32_t corners[3] = {target_of[a], target_of[b], target_of[c]};
    // The triangle's plane, and the sphere around its centroid that holds it.
    patchd P(p1, p2, p3);
    const dpoint3 g{(p1.x + p2.x + p3.x) / 3, (p1.y + p2.y + p3.y) / 3, (p1.z + p2.z + p3.z) / 3};
    const double R2 = std::max({g.distance2(p1), g.distance2(p2), g.distance2(p3)});
    auto foreign = [&](int32_t n) {
        const int32_t t = target_of[n];
        return t != corners[0] && t != corners[1] && t != corners[2];
    };
    // A crossing lies on a front edge or a tenth beyond its ends, so within 1.1 times the
    // longest side of the edge's end: a node farther than that from every point within R of g
    // has no edge that can cross there. Before any side is measured every node is looked at.
    const double reach = std::sqrt(R2) + 1.1 * longest_side_;
    const double reach2 = longest_side_ > 0 && !plain_scans ? reach * reach * (1 + 1e-9) : 1e300;
    for (int32_t f = 1; f <= nodeboxes.found.length(); ++f)
        for (int32_t e : *nodeboxes.found[f]) {
            if (!front->node_live(e) || !foreign(e)) continue;
            if (pos[e].distance2(g) >= reach2) continue;
            const double h = P.distance(pos[e]);
            for (int32_t e2 : rings[e]) {
                if (e2 <= e || !foreign(e2)) continue;
                dpoint3 x;
                if (!crossings3::crossing_of_three(x, pos[e], h, pos[e2], P.distance(pos[e2])))
                    continue;
                if (x.distance2(g) < R2 && coremesh3::inside_patch(p1, p2, p3, x, P, 0.1))
                    return true;
            }
        }
    return false;
}

bool nodefront3::cut_cellp(int32_t a, int32_t b, const dpoint3 &p) {
    const dpoint3vector &pos = front->POS;
    const dpoint3 p1 = pos[a], p2 = pos[b], p3 = p;
    const int32_t corners[2] = {target_of[a], target_of[b]};
    // The triangle's plane, and the sphere around its centroid that holds it.
    patchd P(p1, p2, p3);
    const dpoint3 g{(p1.x + p2.x + p3.x) / 3, (p1.y + p2.y + p3.y) / 3, (p1.z + p2.z + p3.z) / 3};
    const double R2 = std::max({g.distance2(p1), g.distance2(p2), g.distance2(p3)});
    auto foreign = [&](int32_t n) {
        const int32_t t = target_of[n];
        return t != corners[0] && t != corners[1];
    };
    // A crossing lies on a front edge, within the longest side of its end: a node farther
    // than that from every point within R of g has no edge that can cross there. Before any
    // side is measured every node is looked at.
    const double reach = std::sqrt(R2) + longest_side_;
    const double reach2 = longest_side_ > 0 && !plain_scans ? reach * reach * (1 + 1e-9) : 1e300;
    for (int32_t f = 1; f <= nodeboxes.found.length(); ++f)
        for (int32_t e : *nodeboxes.found[f]) {
            if (!front->node_live(e) || !foreign(e)) continue;
            if (pos[e].distance2(g) >= reach2) continue;
            const double h = P.distance(pos[e]);
            for (int32_t e2 : rings[e]) {
                if (e2 <= e || !foreign(e2)) continue;
                dpoint3 x;
                if (!crossings3::crossing_with_point(x, pos[e], h, pos[e2], P.distance(pos[e2])))
                    continue;
                if (x.distance2(g) < R2 && coremesh3::inside_patch(p1, p2, p3, x, P, 0.01))
                    return true;
            }
        }
    return false;
}

bool nodefront3::cut_fan(const lvector &ring, const dpoint3 &p) {
    const int32_t sides = ring.length();
    constexpr int32_t most_sides = 32;
    const dpoint3vector &pos = front->POS;
    if (plain_scans || sides > most_sides || nodeboxes.nx == 0 || !(longest_side_ > 0)) {
        for (int32_t i = 1; i <= sides; ++i) {
            const int32_t r1 = ring[i], r2 = ring[i == sides ? 1 : i + 1];
            nodeboxes.find_near(pos[r1], true);
            nodeboxes.find_near(pos[r2], false);
            if (cut_cellp(r1, r2, p)) return true;
        }
        return false;
    }
    // Each side's triangle as cut_cellp sets it up, with the boxes of its two ends.
    struct side_test {
        patchd P;
        dpoint3 p1, p2, g;
        double R2, R, reach2;
        int32_t corner1, corner2;
        int32_t box1[3], box2[3];
    };
    side_test tests[most_sides];
    const int32_t r = nodeboxes.radius;
    int32_t low[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, high[3] = {0, 0, 0};
    const int32_t count[3] = {nodeboxes.nx, nodeboxes.ny, nodeboxes.nz};
    auto unpack = [](uint32_t box, int32_t *to) {
        to[0] = boxaddress::x_of(box);
        to[1] = boxaddress::y_of(box);
        to[2] = boxaddress::z_of(box);
    };
    for (int32_t i = 0; i < sides; ++i) {
        const int32_t r1 = ring[i + 1], r2 = ring[i + 1 == sides ? 1 : i + 2];
        side_test &t = tests[i];
        t.p1 = pos[r1];
        t.p2 = pos[r2];
        t.P = patchd(t.p1, t.p2, p);
        t.g = dpoint3{(t.p1.x + t.p2.x + p.x) / 3, (t.p1.y + t.p2.y + p.y) / 3,
                      (t.p1.z + t.p2.z + p.z) / 3};
        t.R2 = std::max({t.g.distance2(t.p1), t.g.distance2(t.p2), t.g.distance2(p)});
        t.R = std::sqrt(t.R2);
        const double reach = t.R + longest_side_;
        t.reach2 = reach * reach * (1 + 1e-9);
        t.corner1 = target_of[r1];
        t.corner2 = target_of[r2];
        unpack(nodeboxes.box_of(t.p1), t.box1);
        unpack(nodeboxes.box_of(t.p2), t.box2);
        for (int32_t a = 0; a < 3; ++a) {
            low[a] = std::min({low[a], t.box1[a] - r, t.box2[a] - r});
            high[a] = std::max({high[a], t.box1[a] + r, t.box2[a] + r});
        }
    }
    for (int32_t a = 0; a < 3; ++a) {
        low[a] = std::max(low[a], 1);
        high[a] = std::min(high[a], count[a]);
    }
    // Along each axis, the sides whose first (or second) end's box lies within the radius of
    // an index: a box is near a side's end where all three axes say so.
    constexpr int32_t most_index = boxarray::max_boxes + 1;
    uint32_t near1[3][most_index] = {}, near2[3][most_index] = {};
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t s = 0; s < sides; ++s)
            for (int32_t i = low[a]; i <= high[a]; ++i) {
                if (std::abs(tests[s].box1[a] - i) <= r) near1[a][i] |= 1u << s;
                if (std::abs(tests[s].box2[a] - i) <= r) near2[a][i] |= 1u << s;
            }
    // The sides whose node boxes hold a box, then the sides whose reach holds a node.
    // The lists first, asking for their nodes' data ahead of the walk.
    walk_lists_.clear();
    walk_sides_.clear();
    for (int32_t i = low[0]; i <= high[0]; ++i)
        for (int32_t j = low[1]; j <= high[1]; ++j)
            for (int32_t k = low[2]; k <= high[2]; ++k) {
                const uint32_t box_sides = (near1[0][i] & near1[1][j] & near1[2][k]) |
                                           (near2[0][i] & near2[1][j] & near2[2][k]);
                if (box_sides == 0 || !nodeboxes.maybe_filled(i, j, k)) continue;
                lvector &list = nodeboxes.boxes[i][j][k];
                if (list.length() == 0) continue;
                walk_lists_.push_back(&list);
                walk_sides_.push_back(box_sides);
                for (int32_t e : list)
                    prefetch_node(e);
            }
    for (lvector *list : walk_lists_)
        for (int32_t e : *list)
            __builtin_prefetch(rings[e].begin());
    double heights[most_sides];
    int32_t near_sides[most_sides];
    for (size_t b = 0; b < walk_lists_.size(); ++b) {
        const uint32_t box_sides = walk_sides_[b];
        lvector &list = *walk_lists_[b];
        bool dead = false;
        for (int32_t e : list) {
            if (!front->node_live(e)) {
                dead = true;
                continue;
            }
            const dpoint3 pe = pos[e];
            const int32_t te = target_of[e];
            double rad, slack;
            if (!crossings3::edge_reach(pos, rings[e], e, rad, slack)) continue;
            int32_t n = 0;
            for (int32_t s = 0; s < sides; ++s) {
                if (!(box_sides >> s & 1u)) continue;
                const side_test &t = tests[s];
                if (te == t.corner1 || te == t.corner2) continue;
                const double d2 = pe.distance2(t.g);
                if (d2 >= t.reach2) continue;
                // A crossing lies on one of the node's edges, between its ends.
                const double reach = t.R + rad + slack;
                if (d2 >= reach * reach) continue;
                const double h = t.P.distance(pe);
                if (std::fabs(h) >= rad + slack) continue;
                heights[n] = h;
                near_sides[n++] = s;
            }
            if (n == 0) continue;
            for (int32_t e2 : rings[e]) {
                if (e2 <= e) continue;
                const int32_t t2 = target_of[e2];
                const dpoint3 pe2 = pos[e2];
                for (int32_t q = 0; q < n; ++q) {
                    side_test &t = tests[near_sides[q]];
                    if (t2 == t.corner1 || t2 == t.corner2) continue;
                    dpoint3 x;
                    if (!crossings3::crossing_with_point(x, pe, heights[q], pe2, t.P.distance(pe2)))
                        continue;
                    if (x.distance2(t.g) < t.R2 &&
                        coremesh3::inside_patch(t.p1, t.p2, p, x, t.P, 0.01))
                        return true;
                }
            }
        }
        if (dead) drop_dead_nodes(list);
    }
    return false;
}

void nodefront3::prefetch_node(int32_t node) const {
    __builtin_prefetch(&front->NODEFLAGS[node]);
    __builtin_prefetch(&front->POS[node]);
    __builtin_prefetch(&target_of[node]);
    __builtin_prefetch(&rings[node]);
}

void nodefront3::drop_dead_nodes(lvector &list) {
    int32_t kept = 0;
    for (int32_t i = 1; i <= list.length(); ++i)
        if (front->node_live(list[i])) list[++kept] = list[i];
    if (kept != list.length()) list.resize(kept, -1);
}

// ---- the pinch-out ------------------------------------------------------------------------

bool nodefront3::pinchout(int32_t a, int32_t b, int32_t c, int32_t d, lvector &scratch) {
    traced trace("nodefront3::pinchout");
    if (front->common_cells(scratch, c, d) == 0) return false;
    int32_t e1 = scratch[1];
    int32_t e2 = scratch.length() >= 2 ? scratch[2] : 0;
    const int32_t F = front->common_cell3(d, b, a);
    const int32_t G = front->common_cell3(a, b, c);
    if (F <= 0 || G <= 0) Thrower::internal_error("No Common Cell");
    // 4 (before anything changes). Of the faces along c-d, the one that runs from d to c
    // goes with G's sheet; when neither does, the front cannot be separated and is left
    // as it was.
    if (front->side_index(e1, d, c) == 0) {
        if (e2 == 0 || front->side_index(e2, d, c) == 0) {
            log_text("CAN'T MATCH PRIOR CELLS");
            return false;
        }
        std::swap(e1, e2);
    }
    const int32_t e1_side = front->side_index(e1, d, c);
    const int32_t v = front->NODIX(e1, e1_side);
    const int32_t m1 = front->NABOR(F, front->node_index(F, a));
    const int32_t m2 = front->NABOR(G, front->node_index(G, b));
    // The tetrahedron a-b-c-d, its faces on the front keeping their ids.
    const int32_t tet =
        target->new_tet(target_of[b], target_of[d], target_of[c], target_of[a], region);
    if (int32_t face = front->common_cell3(a, c, d); face > 0)
        target->set_bdid(tet, 1, front->CELLREG[face]);
    target->set_bdid(tet, 2, front->CELLREG[G]);
    target->set_bdid(tet, 3, front->CELLREG[F]);
    // The front splits at c and d: copies c' and d' take the far side.
    const dpoint3 pc = front->POS[c], pd = front->POS[d];
    const int32_t c2 = new_frontnode(pc, target_of[c]);
    const int32_t d2 = new_frontnode(pd, target_of[d]);
    front->KINDEX[c2] = front->KINDEX[c];
    front->KINDEX[d2] = front->KINDEX[d];
    front->SCALE[c2] = front->SCALE[c];
    front->SCALE[d2] = front->SCALE[d];
    // F becomes (d, c, a) and G (d', b, c').
    front->replace_node(G, a, d2);
    front->replace_node(G, c, c2);
    front->drop_nodecell(a, G);
    front->drop_nodecell(c, G);
    front->drop_nodecell(d, G);
    front->new_nodecell(c2, G);
    front->new_nodecell(d2, G);
    front->replace_node(F, b, c);
    front->drop_nodecell(b, F);
    front->new_nodecell(c, F);
    // Relink the neighbours of F and G to their new sides.
    front->NABOR(G, front->node_index(G, c2)) = m1;
    front->replace_nabor(m1, F, G);
    front->NABOR(G, front->node_index(G, b)) = e1;
    front->NABOR(e1, e1_side) = G;
    front->NABOR(F, front->node_index(F, d)) = m2;
    front->replace_nabor(m2, G, F);
    front->NABOR(F, front->node_index(F, a)) = e2;
    front->replace_nabor(e2, e1, F);
    // The cells beyond G that used c and d now use c' and d'.
    if (renodes.length() != 0) renodes.resize(0, -1);
    propagate_renode(G, c, c2);
    propagate_renode(G, d, d2);
    front->CELLREG[F] = 0;
    front->CELLREG[G] = 0;
    for (int32_t n : {a, b, c, d, c2, d2, v})
        coremesh2::naborize2(*front, n);
    check_facing_cells(a);
    cell_resize();
    for (int32_t face : {F, G, e1}) {
        face_data(face);
        rebuild_tacos(face);
    }
    for (int32_t i = 1; i <= renodes.length(); ++i)
        rebuild_vertex(renodes[i]);
    return true;
}

void nodefront3::propagate_renode(int32_t face, int32_t old_node, int32_t new_node) {
    for (int32_t k = 1; k <= 3; ++k) {
        renodes.enlist(front->NODIX(face, k));
        const int32_t across = front->NABOR(face, k);
        if (across < 1 || across > front->NCELLS || !front->node_index(across, old_node)) continue;
        front->replace_node(across, old_node, new_node);
        front->drop_nodecell(old_node, across);
        front->new_nodecell(new_node, across);
        propagate_renode(across, old_node, new_node);
    }
}

// ---- merge and pull-apart -----------------------------------------------------------------

void nodefront3::merge() {
    traced trace("nodefront3::merge");
    const int32_t count = front->NODES;
    // next_same[i]: the first node after i with i's target node, found from the end.
    lvector next_same, last_seen;
    next_same.resize(count, -1);
    last_seen.resize(target->NODES, -1);
    last_seen.fill(0);
    for (int32_t i = count; i >= 1; --i) {
        const int32_t t = i <= target_of.length() ? target_of[i] : 0;
        next_same[i] = t >= 1 && t <= target->NODES ? last_seen[t] : 0;
        if (t >= 1 && t <= target->NODES) last_seen[t] = i;
    }
    for (int32_t i = 1; i < count; ++i) {
        if (!front->node_live(i) || next_same[i] == 0) continue;
        const int32_t j = next_same[i];
        lvector &moved = front->NODECELLS[j];
        for (int32_t c : moved) {
            front->replace_node(c, j, i);
            front->new_nodecell(i, c);
        }
        moved.resize(0, -1);
        front->NODEFLAGS[j] = uint16_t(front->NODEFLAGS[j] & ~meshbits::live);
        check_facing_cells(i);
    }
}

void nodefront3::pull_apart() {
    traced trace("nodefront3::pull_apart");
    lvector ring;
    for (int32_t a = 1; a <= front->NODES; ++a) {
        if (!front->node_live(a)) continue;
        const int32_t t = target_of[a];
        if (t < 1 || t > target->NODES || target->NODEKIND[t] != meshbits::interior) continue;
        target->node_ring(ring, t);
        if (ring.length() == 0) continue;
        dpoint3 m;
        for (int32_t r : ring)
            m = add3(m, target->POS[r]);
        m = div3(m, ring.length());
        const dpoint3 moved = add3(scale3(target->POS[t], 0.5), scale3(m, 0.5));
        // A node on the tip of the meshed part would be pulled back through its own
        // tetrahedra.
        if (!sound_move(t, moved)) continue;
        target->POS[t] = moved;
        move_frontnode(a, moved);
        nodal_face_data(a);
    }
}

// ---- keeping the tetrahedra sound -------------------------------------------------------------

namespace {

// A hundredth of the volume of the regular tetrahedron of the cell's mean spacing (0 where the
// mesh keeps no spacings).
double flat_volume(const compmesh &m, int32_t cell) {
    if (!m.scaled) return 0;
    double s = 0;
    for (int32_t k = 1; k <= 4; ++k) {
        const int32_t n = m.NODIX(cell, k);
        if (n >= 1 && n <= m.SCALE.length()) s += m.SCALE[n];
    }
    s /= 4;
    return 0.11785 * s * s * s * 0.01;
}

bool sound_volume(double now, double before, double flat) {
    return now > flat || (now > 0 && now >= before);
}

} // namespace

bool nodefront3::sound_move(int32_t node, const dpoint3 &p) const {
    const compmesh &m = *target;
    for (int32_t c : m.NODECELLS[node]) {
        if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
        dpoint3 q[4];
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t n = m.NODIX(c, k);
            q[k - 1] = n == node ? p : m.POS[n];
        }
        const double now = tet_volume(q[0], q[1], q[2], q[3]);
        if (!sound_volume(now, coremesh3::cell_volume(m, c), flat_volume(m, c))) return false;
    }
    return true;
}

int32_t nodefront3::undo_unsound(const std::vector<dpoint3> &before) {
    compmesh &m = *target;
    int32_t restored = 0;
    for (bool again = true; again;) {
        again = false;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c) || m.CELLREG[c] != region) continue;
            dpoint3 old[4];
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t n = m.NODIX(c, k);
                old[k - 1] = size_t(n) <= before.size() ? before[size_t(n - 1)] : m.POS[n];
            }
            const double was = tet_volume(old[0], old[1], old[2], old[3]);
            if (sound_volume(coremesh3::cell_volume(m, c), was, flat_volume(m, c))) continue;
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t n = m.NODIX(c, k);
                if (m.POS[n].distance2(old[k - 1]) == 0) continue;
                m.POS[n] = old[k - 1];
                ++restored;
                again = true;
            }
        }
    }
    return restored;
}
