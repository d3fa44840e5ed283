// Tacos: the folds of the 3D front over its unmeshed side. Their angles and flags, the choice
// of the sharpest, the validity test, closing one into a tetrahedron, and cutting the sharp
// ones that a front side crosses.

#include <algorithm>
#include <cmath>

#include "baselib/geometry/parline3.h"
#include "baselib/geometry/point3ops.h"
#include "baselib/runtime/thrower.h"
#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/front3/crossings3.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh3.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"
#include "mesh/refinement/corerefine.h"
#include "problem/pderec.h"

namespace {

const auto &rot = basisfun::tri_rotation;

dpoint3 midpoint3(const dpoint3 &a, const dpoint3 &b) {
    return dpoint3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

} // namespace

// ---- angles, flags and the heap -------------------------------------------------------------

void nodefront3::heap_push(double angle, int32_t face, int32_t side) {
    if (plain_scans || std::isnan(angle)) return;
    heap_.file(angle, face * 4 + side);
}

void nodefront3::heap_pop() {
    heap_.pop();
}

void nodefront3::heap_clear() {
    heap_.clear();
}

void nodefront3::build_tacos() {
    traced trace("nodefront3::build_tacos");
    cell_resize();
    tacoflag.Fill(0);
    heap_clear();
    longest_side_ = 0;
    for (int32_t c = 1; c <= front->NCELLS; ++c) {
        if ((c & 255) == 0) target->test_interrupt();
        face_data(c);
    }
    for (int32_t c = 1; c <= front->NCELLS; ++c) {
        if ((c & 255) == 0) target->test_interrupt();
        build_face_tacos(c);
    }
}

bool nodefront3::paired_sides(int32_t face, int32_t k, int32_t G, int32_t j) const {
    return front->nabor_index(face, G) == k &&
           front->NODIX(G, rot[j][2]) == front->NODIX(face, rot[k][3]) &&
           front->NODIX(G, rot[j][3]) == front->NODIX(face, rot[k][2]);
}

// rebuild_tacos of every face in turn measures a side shared by two faces at both turns, the
// later measure standing. Where the two sides name each other first and run their edge the
// opposite ways, both measures are the same to the bit (the normals and the edge change sign
// together), so the side is measured once, at the later turn, which also sets the earlier
// face's flag as that face's turn would have.
void nodefront3::build_face_tacos(int32_t face) {
    if (!front->cell_live(face)) return;
    for (int32_t k = 1; k <= 3; ++k) {
        const int32_t G = front->NABOR(face, k);
        const int32_t j = G > 0 && G <= front->NCELLS ? front->nabor_index(G, face) : 0;
        if (j == 0 || !front->cell_live(G)) {
            tacoflag(face, k) = 0;
            continue;
        }
        const bool paired = paired_sides(face, k, G, j);
        if (paired && G > face) continue;
        measure_taco(face, k, G, j, paired);
    }
}

void nodefront3::measure_taco(int32_t face, int32_t k, int32_t G, int32_t j, bool paired) {
    const dpoint3 &first = front->POS[front->NODIX(face, rot[k][2])];
    const dpoint3 &second = front->POS[front->NODIX(face, rot[k][3])];
    const double angle = dihedral_angle(faceplanes[face], faceplanes[G], sub3(first, second));
    if (angle < 0) Thrower::internal_error("Negative Taco Angle");
    tacoangle(face, k) = angle;
    tacoangle(G, j) = angle;
    tacoflag(face, k) = angle < taco_limit ? 1 : 0;
    if (paired) tacoflag(G, j) = tacoflag(face, k);
    if (tacoflag(face, k)) heap_push(angle, face, k);
    if (tacoflag(G, j)) heap_push(angle, G, j);
}

void nodefront3::rebuild_tacos(int32_t face, int32_t flag) {
    (void)flag; // kept for the callers; the angles and flags are rebuilt alike
    if (face < 1 || face > front->NCELLS || !front->cell_live(face)) return;
    if (tacoangle.rows() < front->NCELLS) cell_resize();
    for (int32_t k = 1; k <= 3; ++k) {
        const int32_t G = front->NABOR(face, k);
        const int32_t j = G > 0 && G <= front->NCELLS ? front->nabor_index(G, face) : 0;
        if (j == 0 || !front->cell_live(G)) {
            tacoflag(face, k) = 0;
            continue;
        }
        measure_taco(face, k, G, j, false);
    }
}

double nodefront3::sharpest_scan(int32_t &face, int32_t &side) const {
    double best = 1e300;
    face = side = 0;
    for (int32_t c = 1; c <= front->NCELLS && c <= tacoflag.rows(); ++c) {
        if (!front->cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k)
            if (tacoflag(c, k) && tacoangle(c, k) < best) {
                best = tacoangle(c, k);
                face = c;
                side = k;
            }
    }
    return best;
}

double nodefront3::sharpest_heap(int32_t &face, int32_t &side) {
    while (!heap_.empty()) {
        const double angle = heap_.top().first;
        const int32_t c = heap_.top().second / 4, k = heap_.top().second % 4;
        if (c <= front->NCELLS && c <= tacoflag.rows() && front->cell_live(c) && tacoflag(c, k) &&
            tacoangle(c, k) == angle) {
            face = c;
            side = k;
            return angle;
        }
        heap_pop();
    }
    face = side = 0;
    return 1e300;
}

int32_t nodefront3::drop_waiting_tacos() {
    int32_t count = 0;
    for (int32_t c = 1; c <= front->NCELLS && c <= tacoflag.rows(); ++c) {
        if (!front->cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k)
            if (tacoflag(c, k)) {
                tacoflag(c, k) = 0;
                ++count;
            }
    }
    heap_clear();
    return count;
}

double nodefront3::sharpest_taco(int32_t &face, int32_t &side) {
    return plain_scans ? sharpest_scan(face, side) : sharpest_heap(face, side);
}

void nodefront3::taco_nodes(int32_t face, int32_t side, int32_t &W, int32_t &X, int32_t &Y,
                            int32_t &Z) const {
    W = front->NODIX(face, rot[side][1]);
    X = front->NODIX(face, rot[side][2]);
    Y = front->NODIX(face, rot[side][3]);
    Z = 0;
    const int32_t G = front->NABOR(face, side);
    if (G < 1 || G > front->NCELLS) return;
    for (int32_t k = 1; k <= 3; ++k) {
        const int32_t n = front->NODIX(G, k);
        if (n != X && n != Y) Z = n;
    }
}

// ---- validity ---------------------------------------------------------------------------------

bool nodefront3::valid_taco(int32_t W, int32_t X, int32_t Y, int32_t Z, int32_t F, int32_t G) {
    const dpoint3vector &pos = front->POS;
    // The node boxes near W and Z are walked once, below.
    // No front edge through the new faces W-Y-Z and W-Z-X, each set up as cut_cell sets
    // it up; the edges are walked once below, for these and for the spindle.
    struct face_test {
        patchd P;
        dpoint3 p1, p2, p3, g;
        double R2, R, reach2;
        int32_t corners[3];
        bool foreign(int32_t t) const {
            return t != corners[0] && t != corners[1] && t != corners[2];
        }
    };
    face_test faces[2];
    const int32_t face_nodes[2][3] = {{W, Y, Z}, {W, Z, X}};
    for (int32_t f = 0; f < 2; ++f) {
        face_test &t = faces[f];
        t.p1 = pos[face_nodes[f][0]];
        t.p2 = pos[face_nodes[f][1]];
        t.p3 = pos[face_nodes[f][2]];
        t.P = patchd(t.p1, t.p2, t.p3);
        t.g = dpoint3{(t.p1.x + t.p2.x + t.p3.x) / 3, (t.p1.y + t.p2.y + t.p3.y) / 3,
                      (t.p1.z + t.p2.z + t.p3.z) / 3};
        t.R2 = std::max({t.g.distance2(t.p1), t.g.distance2(t.p2), t.g.distance2(t.p3)});
        // A crossing lies on a front edge or a tenth beyond its ends, so within 1.1 times the
        // longest side of the edge's end.
        t.R = std::sqrt(t.R2);
        const double reach = t.R + 1.1 * longest_side_;
        t.reach2 = longest_side_ > 0 ? reach * reach * (1 + 1e-9) : 1e300;
        for (int32_t k = 0; k < 3; ++k)
            t.corners[k] = target_of[face_nodes[f][k]];
    }
    const dpoint3 &w = pos[W], &z = pos[Z];
    const double L = z.distance(w);
    const double hW = faceplanes[G].distance(w), hZ = faceplanes[F].distance(z);
    const double h = std::min({hW, hZ, L}) * reachfactor * 0.5 / L;
    const double t = 0.5 - std::sqrt(0.25001 - h * h);
    const dpoint3 P = add3(scale3(w, 1 - t), scale3(z, t));
    const dpoint3 Q = add3(scale3(w, t), scale3(z, 1 - t));
    // No front edge in the spindle around the new edge.
    const int32_t targets[4] = {target_of[W], target_of[X], target_of[Y], target_of[Z]};
    auto foreign = [&](int32_t t_n) {
        return t_n != targets[0] && t_n != targets[1] && t_n != targets[2] && t_n != targets[3];
    };
    // The spindle lies within half of L of the middle M of W-Z, since |u - P| + |u - Q| is at
    // least 2 |u - M|: an edge that keeps that far from M is passed over unmeasured.
    const dpoint3 M = midpoint3(w, z);
    const double clear2 = 0.25 * L * L;
    // No front side is longer than longest_side_: a node that far beyond half of L from M
    // has no edge that comes nearer.
    const double node_reach = 0.5 * L + longest_side_;
    const double node_reach2 = longest_side_ > 0 ? node_reach * node_reach * (1 + 1e-9) : 1e300;
    auto far_from_middle = [&](const dpoint3 &a, const dpoint3 &b) {
        const dpoint3 v = sub3(b, a), r = sub3(M, a);
        const double vv = dot3(v, v);
        double t = vv > 0 ? dot3(r, v) / vv : 0;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        return sub3(r, scale3(v, t)).magnitude2() >= clear2;
    };
    // Each test looks at the edges from the lower-numbered end, near enough to matter, whose
    // ends stand for no node of the test's own. The plain scan measures every edge of every
    // node in the boxes (the reference of the bounds).
    const bool cull = !plain_scans;
    auto walk = [&](lvector &list) {
        bool dead = false;
        for (int32_t e1 : list) {
            if (!front->node_live(e1)) {
                dead = true;
                continue;
            }
            double rad = 0, slack = 0;
            if (cull && !crossings3::edge_reach(pos, rings[e1], e1, rad, slack)) continue;
            const dpoint3 p1 = pos[e1];
            const int32_t t1 = target_of[e1];
            // A crossing lies on one of the node's edges or a tenth beyond its far end, the
            // node's height over the face at most 1.1 times the edge's length.
            const double rad_beyond = 1.1 * rad + slack;
            bool crosses[2];
            double heights[2] = {0, 0};
            for (int32_t f = 0; f < 2; ++f) {
                crosses[f] = faces[f].foreign(t1);
                if (crosses[f] && cull) {
                    const double d2 = p1.distance2(faces[f].g);
                    const double reach = faces[f].R + rad_beyond;
                    crosses[f] = d2 < faces[f].reach2 && d2 < reach * reach;
                }
                if (crosses[f]) {
                    heights[f] = faces[f].P.distance(p1);
                    if (cull && std::fabs(heights[f]) >= rad_beyond) crosses[f] = false;
                }
            }
            bool spindle = foreign(t1);
            if (spindle && cull) {
                const double spindle_reach = 0.5 * L + rad + slack;
                const double m2 = p1.distance2(M);
                spindle = m2 < node_reach2 && m2 < spindle_reach * spindle_reach;
            }
            if (!crosses[0] && !crosses[1] && !spindle) continue;
            for (int32_t e2 : rings[e1]) {
                if (e2 <= e1) continue;
                const dpoint3 p2 = pos[e2];
                const int32_t t2 = target_of[e2];
                for (int32_t f = 0; f < 2; ++f) {
                    face_test &c = faces[f];
                    if (!crosses[f] || !c.foreign(t2)) continue;
                    dpoint3 x;
                    if (!crossings3::crossing_of_three(x, p1, heights[f], p2, c.P.distance(p2)))
                        continue;
                    if (x.distance2(c.g) < c.R2 &&
                        coremesh3::inside_patch(c.p1, c.p2, c.p3, x, c.P, 0.1))
                        return false;
                }
                if (!spindle || !foreign(t2) || (cull && far_from_middle(p1, p2))) continue;
                dpoint3 on_wz, u;
                const double d = segments_closest3(on_wz, w, z, u, p1, p2);
                if (d < L && u.distance(P) + u.distance(Q) < 0.999 * L) return false;
            }
        }
        if (dead) drop_dead_nodes(list);
        return true;
    };
    if (!cull) {
        nodeboxes.find_near(w, true);
        nodeboxes.find_near(z, false);
        for (int32_t b = 1; b <= nodeboxes.found.length(); ++b)
            if (!walk(*nodeboxes.found[b])) return false;
        return true;
    }
    const uint32_t box_w = nodeboxes.box_of(w), box_z = nodeboxes.box_of(z);
    // The lists first, asking for their nodes' data ahead of the walk.
    walk_lists_.clear();
    nodeboxes.visit_near2(box_w, box_z, [&](lvector &list, int32_t, int32_t, int32_t) {
        walk_lists_.push_back(&list);
        for (int32_t e : list)
            prefetch_node(e);
    });
    for (lvector *list : walk_lists_)
        for (int32_t e : *list)
            __builtin_prefetch(rings[e].begin());
    for (lvector *list : walk_lists_)
        if (!walk(*list)) return false;
    return true;
}

// ---- closing --------------------------------------------------------------------------------

void nodefront3::close_taco(int32_t W, int32_t X, int32_t Y, int32_t Z, int32_t F, int32_t G) {
    // The tetrahedron, its sides on the faces they replace.
    const int32_t tet =
        target->new_tet(target_of[W], target_of[X], target_of[Y], target_of[Z], region);
    target->set_bdid(tet, 1, front->CELLREG[G]);
    if (int32_t c = front->common_cell3(W, Y, Z); c > 0)
        target->set_bdid(tet, 2, front->CELLREG[c]);
    if (int32_t c = front->common_cell3(W, X, Z); c > 0)
        target->set_bdid(tet, 3, front->CELLREG[c]);
    target->set_bdid(tet, 4, front->CELLREG[F]);
    // F becomes (W, X, Z) and G (W, Z, Y).
    front->set_tri_nodes(F, W, X, Z);
    front->set_tri_nodes(G, W, Z, Y);
    front->new_nodecell(W, G);
    front->new_nodecell(Z, F);
    front->drop_nodecell(Y, F);
    front->drop_nodecell(X, G);
    // Every side of the two faces now ends at W or Z, so the links found around those two
    // nodes are all they have; a link kept from before would name a side they lost.
    for (int32_t k = 1; k <= 3; ++k)
        front->NABOR(F, k) = front->NABOR(G, k) = 0;
    coremesh2::naborize2(*front, W);
    coremesh2::naborize2(*front, Z);
    check_facing_cells(W);
    front->CELLREG[F] = 0;
    front->CELLREG[G] = 0;
    face_data(F);
    face_data(G);
}

bool nodefront3::sound_taco(int32_t W, int32_t X, int32_t Y, int32_t Z) const {
    const dpoint3vector &T = target->POS;
    const dpoint3 &w = T[target_of[W]], &x = T[target_of[X]], &y = T[target_of[Y]],
                  &z = T[target_of[Z]];
    const double edge = (w.distance(x) + w.distance(y) + w.distance(z) + x.distance(y) +
                         x.distance(z) + y.distance(z)) /
                        6;
    return tet_volume(w, x, y, z) > flat_share * edge * edge * edge;
}

int32_t nodefront3::link_taco(int32_t W, int32_t X, int32_t Y, int32_t Z, int32_t F, int32_t G,
                              int32_t split) {
    if (F == 0) {
        F = front->common_cell3(W, X, Y);
        G = front->common_cell3(X, Z, Y);
    }
    if (F <= 0 || G <= 0) Thrower::internal_error("Bad Link Cells");
    // A new edge across a domain face would cut through the region's boundary.
    if (compmesh3::common_face(*target, target_of[W], target_of[Z]) > 0 && !rings[W].find(Z))
        return 0;
    // No flat or inverted tetrahedron: two faces back to back (the rim of a sheet) may measure
    // as a fold of no angle.
    if (!sound_taco(W, X, Y, Z)) return 0;
    // The sizes at the new edge W-Z, and a ray length far beyond them.
    const dpoint3vector &pos = front->POS;
    const double E = pos[Z].distance(pos[W]);
    const double s = bspace_feature(midpoint3(pos[W], pos[Z]));
    const double m = std::min({front->SCALE[W], front->SCALE[Z], s});
    const double R = 100 * s;
    // No edge at X or Y may pierce the new face across from it. A ring node that stands for the
    // target node of a corner of the face (by the free edge of a sheet, the other side's copy
    // of a node of the sheet) is that corner: its ray meets the face at the corner, which is no
    // piercing. Counted as one, it kept the folds against the sheet by its free edge from
    // closing, and the cells built there instead reached across the sheet.
    auto copy_of = [&](int32_t g, int32_t a, int32_t b, int32_t c) {
        const int32_t t = target_of[g];
        return t == target_of[a] || t == target_of[b] || t == target_of[c];
    };
    patchd P1(pos[W], pos[Y], pos[Z]);
    for (int32_t g : rings[X]) {
        if (g == W || g == Z || g == Y || copy_of(g, W, Y, Z)) continue;
        dpoint3 u = sub3(pos[g], pos[X]);
        u.normalize();
        if (P1.hit_ray(pos[X], u, R, 0.1, 1) < R) return 0;
    }
    patchd P2(pos[W], pos[Z], pos[X]);
    for (int32_t g : rings[Y]) {
        if (g == W || g == Z || g == X || copy_of(g, W, Z, X)) continue;
        dpoint3 u = sub3(pos[g], pos[Y]);
        u.normalize();
        if (P2.hit_ray(pos[Y], u, R, 0.1, 1) < R) return 0;
    }
    if (!valid_taco(W, X, Y, Z, F, G)) return 0;
    // Where W and Z are already linked by a side that bounds neither new face, the front pinches
    // off.
    if (rings[W].find(Z) && front->common_cell3(W, Y, Z) == 0 && front->common_cell3(W, Z, X) == 0)
        return pinchout(Y, X, Z, W, pinchcells) ? 1 : 0;
    close_taco(W, X, Y, Z, F, G);
    rebuild_tacos(F);
    rebuild_tacos(G);
    for (int32_t n : {W, X, Y, Z})
        rebuild_vertex(n);
    // A long new edge is split at its middle, in the front and in the target mesh.
    const int32_t side = front->cell_live(F) && front->cell_live(G) ? front->nabor_index(F, G) : 0;
    if (!split || !(E > 1.8 * m) || side == 0) return 1;
    const int32_t across = front->nabor_index(G, F);
    const int32_t sn = corerefine::split_pair(*front, F, side, G, across);
    node_resize();
    front->SCALE[sn] = bspace_feature(pos[sn]);
    if (nodeboxes.nx > 0) boxids.set_box(sn, nodeboxes.add_item(sn, pos[sn]));
    cell_resize();
    coremesh3::renabor_node(*target, target_of[W]);
    coremesh3::renabor_node(*target, target_of[Z]);
    adopt_split_node(sn, target_of[W], target_of[Z]);
    for (int32_t c : front->NODECELLS[sn])
        face_data(c);
    for (int32_t c : front->NODECELLS[sn])
        rebuild_tacos(c);
    for (int32_t n : {sn, W, X, Y, Z})
        rebuild_vertex(n);
    return 1;
}

void nodefront3::adopt_split_node(int32_t s, int32_t t1, int32_t t2) {
    int32_t t = corerefine::split_edge3(*target, t1, t2);
    // An edge that no tetrahedron holds yet (a side of the front as it was activated) has
    // nothing to split: its middle becomes a node of its own.
    if (t == 0) t = target->new_node(front->POS[s], region);
    target->POS[t] = front->POS[s];
    if (target->scaled && t <= target->SCALE.length()) target->SCALE[t] = front->SCALE[s];
    target_of[s] = t;
}

int32_t nodefront3::simple_taco(int32_t W, int32_t X, int32_t Y, int32_t Z) {
    const int32_t F = front->common_cell3(W, X, Y), G = front->common_cell3(X, Z, Y);
    if (F <= 0 || G <= 0) Thrower::internal_error("Bad Link Cells");
    if (!rings[W].find(Z) || front->common_cell3(W, Y, Z) > 0 || front->common_cell3(W, Z, X) > 0) {
        close_taco(W, X, Y, Z, F, G);
        for (int32_t n : {W, X, Y, Z})
            rebuild_vertex(n);
        return 1;
    }
    return pinchout(Y, X, Z, W, pinchcells) ? 1 : 0;
}

// ---- cutting --------------------------------------------------------------------------------

bool nodefront3::side_candidate(int32_t c, int32_t k, const dpoint3 &M, int32_t W, int32_t Z,
                                double &d2) const {
    if (front->NABOR(c, k) >= c) return false;
    const int32_t a = front->NODIX(c, rot[k][2]), b = front->NODIX(c, rot[k][3]);
    if (a == W || a == Z || b == W || b == Z) return false;
    d2 = midpoint3(front->POS[a], front->POS[b]).distance2(M);
    return true;
}

void nodefront3::nearest_side_scan(const dpoint3 &M, int32_t W, int32_t Z, int32_t F, int32_t G,
                                   int32_t &face, int32_t &side, double &best) const {
    for (int32_t c = 1; c <= front->NCELLS; ++c) {
        if (c == F || c == G || !front->cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            double d2;
            if (side_candidate(c, k, M, W, Z, d2) && d2 < best) {
                best = d2;
                face = c;
                side = k;
            }
        }
    }
}

// The box rings around M widen until no side beyond them can be nearer than the best found:
// a node in a box more than r boxes away on some axis lies more than r box edges from M, so
// a side with both ends there has its middle more than r edges less half the longest side
// away. Sides met twice are examined twice with the same answer; the order among equals
// (face, then side) is the scan's.
void nodefront3::nearest_side(const dpoint3 &M, int32_t W, int32_t Z, int32_t F, int32_t G,
                              int32_t &face, int32_t &side) {
    face = side = 0;
    double best = 1e300;
    if (plain_scans || nodeboxes.nx == 0) {
        nearest_side_scan(M, W, Z, F, G, face, side, best);
        return;
    }
    const uint32_t home = nodeboxes.box_of(M);
    const int32_t hi = boxaddress::x_of(home), hj = boxaddress::y_of(home),
                  hk = boxaddress::z_of(home);
    const int32_t most = std::max({nodeboxes.nx, nodeboxes.ny, nodeboxes.nz});
    const double d = nodeboxes.delta;
    auto examine = [&](int32_t n) {
        for (int32_t c : front->NODECELLS[n]) {
            if (c == F || c == G || !front->cell_live(c)) continue;
            for (int32_t k = 1; k <= 3; ++k) {
                double d2;
                if (!side_candidate(c, k, M, W, Z, d2)) continue;
                if (d2 < best || (d2 == best && (c < face || (c == face && k < side)))) {
                    best = d2;
                    face = c;
                    side = k;
                }
            }
        }
    };
    for (int32_t r = 0; r <= most; ++r) {
        // The shell of boxes r away: whole rows of k where i or j is on the shell, else the
        // row's two ends.
        auto visit = [&](int32_t i, int32_t j, int32_t k) {
            for (int32_t n : nodeboxes.box_list(boxaddress::pack(i, j, k)))
                if (n >= 1 && n <= front->NODES) examine(n);
        };
        for (int32_t i = std::max(1, hi - r); i <= std::min(nodeboxes.nx, hi + r); ++i)
            for (int32_t j = std::max(1, hj - r); j <= std::min(nodeboxes.ny, hj + r); ++j) {
                if (std::abs(i - hi) == r || std::abs(j - hj) == r) {
                    for (int32_t k = std::max(1, hk - r); k <= std::min(nodeboxes.nz, hk + r); ++k)
                        visit(i, j, k);
                    continue;
                }
                if (hk - r >= 1) visit(i, j, hk - r);
                if (hk + r <= nodeboxes.nz && r > 0) visit(i, j, hk + r);
            }
        const double reach = r * d - longest_side_ / 2;
        if (face != 0 && reach > 0 && reach * reach >= best) return;
    }
}

int32_t nodefront3::split_taco(int32_t W, int32_t X, int32_t Y, int32_t Z) {
    const int32_t F = front->common_cell3(W, X, Y), G = front->common_cell3(X, Z, Y);
    const dpoint3vector &pos = front->POS;
    const double L = pos[Z].distance(pos[W]);
    const dpoint3 M = midpoint3(pos[W], pos[Z]);
    // The front side nearest the middle of W-Z.
    int32_t face, side;
    nearest_side(M, W, Z, F, G, face, side);
    if (face == 0) return 0;
    const int32_t a = front->NODIX(face, rot[side][2]), b = front->NODIX(face, rot[side][3]);
    // A side on the region's boundary stays whole: the region beyond has it too. A face
    // that still carries its face id lies on the boundary, which tells it also where the
    // target mesh knows no domain.
    if (compmesh3::common_face(*target, target_of[a], target_of[b]) > 0) return 0;
    const int32_t across = front->NABOR(face, side);
    if (front->CELLREG[face] > 0 || (across > 0 && front->CELLREG[across] > 0)) return 0;
    // Splitting the target edge splits every tetrahedron on it; where the front meets the
    // edge again through other nodes standing for its ends (a pinched front), the faces there
    // would keep the whole edge and the front would no longer bound what is left to fill.
    if (edge_faces(target_of[a], target_of[b]) > 2) return 0;
    // Split that side only when its middle lies close to the middle of W-Z.
    const dpoint3 middle = midpoint3(pos[a], pos[b]);
    if (!(M.distance(middle) < 0.1 * std::min(L, pos[a].distance(pos[b])))) return 0;
    const int32_t s = corerefine::split_link(*front, a, b);
    if (s == 0) return 0;
    node_resize();
    front->SCALE[s] = bspace_feature(pos[s]);
    if (nodeboxes.nx > 0) boxids.set_box(s, nodeboxes.add_item(s, pos[s]));
    coremesh3::nabor_node_cells(*target, target_of[a], pinchcells);
    coremesh3::nabor_node_cells(*target, target_of[b], pinchcells);
    adopt_split_node(s, target_of[a], target_of[b]);
    cell_resize();
    for (int32_t c : front->NODECELLS[s])
        face_data(c);
    for (int32_t c : front->NODECELLS[s])
        rebuild_tacos(c);
    rebuild_vertex(s);
    for (int32_t n : rings[s])
        rebuild_vertex(n);
    return s;
}

int32_t nodefront3::edge_faces(int32_t t1, int32_t t2) const {
    int32_t count = 0;
    for (int32_t n = 1; n <= front->NODES && n <= target_of.length(); ++n) {
        if (target_of[n] != t1 || !front->node_live(n)) continue;
        for (int32_t c : front->NODECELLS[n]) {
            if (!front->cell_live(c)) continue;
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t m = front->NODIX(c, k);
                if (m != n && m <= target_of.length() && target_of[m] == t2) ++count;
            }
        }
    }
    return count;
}

bool nodefront3::chop_taco(int32_t face, int32_t side) {
    if (tacoangle(face, side) > chop_angle) return false;
    int32_t W, X, Y, Z;
    taco_nodes(face, side, W, X, Y, Z);
    if (Z == 0) return false;
    return split_taco(W, X, Y, Z) != 0;
}

int32_t nodefront3::chopup() {
    traced trace("nodefront3::chopup");
    node_resize();
    cell_resize();
    build_tacos();
    // Chop the sharpest taco until none is left.
    int32_t count = 0;
    for (int32_t round = 1;; ++round) {
        int32_t face, side;
        sharpest_taco(face, side);
        if (face == 0) break;
        if (chop_taco(face, side)) ++count;
        tacoflag(face, side) = 0;
        if ((round & 4095) == 0 && problem) problem->poll_interrupt();
    }
    return count;
}
