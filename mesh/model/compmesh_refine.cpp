// The refinement hooks of the computational mesh: what a split or a merge does to the nodal
// values, error measures, pass flags, node sizes and kinds, periodic images and split codes.
#include <cmath>
#include <initializer_list>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/queries/levelfield.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/element.h"
#include "expr/trees/treevector.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh3.h"

namespace {

const int32_t (&R)[4][10] = basisfun::tri_rotation;

// How far a point lies from an arc's centre, in radii of the arc (1 on the curve).
double radii_out(const arc_spec &arc, const dpoint3 &p) {
    if (arc.ry == arc.rx || arc.ry <= 0) return std::hypot(p.x - arc.cx, p.y - arc.cy) / arc.rx;
    const dpoint d = arc.frame({p.x, p.y});
    return std::sqrt(d.x * d.x / (arc.rx * arc.rx) + d.y * d.y / (arc.ry * arc.ry));
}

// Puts the node splitting the side u-v onto the side's curved domain edge. The ends of an arc
// need not lie on its curve: a circle is taken through both ends when their distances from the
// centre agree to a relative 1e-8, which with a radius of a thousand million leaves the first
// end whole units off it. Put onto the curve itself, the nodes splitting the sides next to such
// an end would all land that far from it, and splitting them again would never make them
// shorter; the node keeps the mean of the ends' distances from the centre instead (the curve
// itself when both ends are on it), so each split halves the step off the curve too.
// The nearest point of a curve that bends far away between two nodes (a spline overshooting
// its points) can lie at one end or beyond the side; such a node would leave a half as long
// as the side, and the split would repeat without end. A node on the curve farther than
// three quarters of the side from either end stays at the side's middle.
// The apexes are the vertices facing the side in the cells split with it (one or two): a node
// that would turn one of their halves over, or flatten it, (a curve nearest the side's middle
// at a vertex of the cell) stays at the side's middle too.
void onto_curve(const edgerec &e, const dpoint3 &u, const dpoint3 &v,
                std::initializer_list<const dpoint3 *> apexes, dpoint3 &at) {
    dpoint p{at.x, at.y};
    edges::push_to_bdry(e, p);
    if (e.shape == edgeshape::arc || e.shape == edgeshape::erc) {
        const double k = (radii_out(e.arc, u) + radii_out(e.arc, v)) / 2;
        if (std::isfinite(k) && k > 0) {
            const dpoint q{e.arc.cx + k * (p.x - e.arc.cx), e.arc.cy + k * (p.y - e.arc.cy)};
            if (std::isfinite(q.x) && std::isfinite(q.y)) p = q;
        }
    }
    const double side = std::hypot(u.x - v.x, u.y - v.y), reach = 0.75 * side;
    if (!(std::hypot(p.x - u.x, p.y - u.y) <= reach && std::hypot(p.x - v.x, p.y - v.y) <= reach))
        return;
    auto turn = [](const dpoint3 &a, const dpoint3 &b, double x, double y) {
        return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    };
    for (const dpoint3 *w : apexes) {
        const double whole = turn(*w, u, v.x, v.y);
        if (!(turn(*w, u, p.x, p.y) * whole > 0) ||
            !(turn(*w, dpoint3{p.x, p.y, 0}, v.x, v.y) * whole > 0))
            return;
    }
    at.x = p.x;
    at.y = p.y;
}

// A split gives each of the two cells this share of the old cell's measure.
constexpr double split_share = 0.25;

dpoint3 mean(const dpoint3 &p, const dpoint3 &q) {
    return dpoint3{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2};
}

void flag(compmesh &m, int32_t cell, uint16_t bit) {
    m.CELLFLAGS[cell] = static_cast<uint16_t>(m.CELLFLAGS[cell] | bit);
}

// The halves of a split: a quarter of the old measure each, both flagged as split.
void share_measure(compmesh &m, int32_t old_cell, int32_t new_cell) {
    m.MEASURE[old_cell] *= split_share;
    m.MEASURE[new_cell] = m.MEASURE[old_cell];
    m.XBASIS[new_cell] = m.XBASIS[old_cell];
    flag(m, old_cell, meshbits::split_cell);
    flag(m, new_cell, meshbits::split_cell);
}

// The survivor of a merge takes the absorbed cell's measure, gives up its last split code and
// is not merged again in this pass.
void absorb(compmesh &m, int32_t kept, int32_t absorbed) {
    m.MEASURE[kept] += m.MEASURE[absorbed];
    lvector &codes = m.SPLITNODE[kept];
    if (codes.length() > 0) codes.resize(codes.length() - 1, -1);
    flag(m, kept, meshbits::merged_cell);
}

void pair_nodes(compmesh &m, int32_t a, int32_t b) {
    if (a <= 0 || b <= 0 || a > m.IMAGE.length() || b > m.IMAGE.length()) return;
    m.IMAGE[a] = b;
    m.IMAGE[b] = a;
}

// Whether the node splitting a side of a steady run's tetrahedra, at the locator's point of
// the parent cell, lies on a curved boundary or wall. A linear cell's split puts it at the
// chord's middle and a higher-order one's on the first mesh's polynomial image of the surface,
// which refining would otherwise never leave (as in 2D, a time run keeps it there). The side
// must lie on a face of the parent that has a boundary id: two ends on one domain face or edge
// can also be joined across a cell.
bool curved_boundary_edge(compmesh &m, const locator &at, int32_t node) {
    if (m.dimension != 3 || m.timedep || !m.curvegrid || !m.owner_domain || !at.elem) return false;
    const domain &dom = *m.owner_domain;
    const int32_t kind = m.NODEKIND[node], index = m.KINDEX[node];
    if (kind == meshbits::edge) {
        if (index < 1 || index > dom.edge_list.count || !dom.edge_list.items[index]) return false;
        const int32_t shape = dom.edge_list[index].shape;
        if (shape == edgeshape::line || shape == edgeshape::vline) return false;
    } else if (kind == meshbits::face) {
        if (!dom.faces.has(index) || !dom.faces[index].curved) return false;
    } else {
        return false;
    }
    const int32_t cell = at.elem->cell;
    if (cell < 1 || cell > m.NCELLS) return false;
    // A side of a tetrahedron lies on its face k where the k-th local coordinate is zero.
    for (int32_t k = 1; k <= 4; ++k)
        if (at.local[k - 1] == 0 && m.BDID(cell, k) > 0) return true;
    return false;
}

// Six times the signed volume of the tetrahedron a, b, c, d.
double orientation(const dpoint3 &a, const dpoint3 &b, const dpoint3 &c, const dpoint3 &d) {
    const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const double v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double w[3] = {d.x - a.x, d.y - a.y, d.z - a.z};
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
           u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// Whether the halves of every cell around the linear side P-Q, split at `to` in place of the
// side's middle `from`, keep their turn and at least a quarter of their volume. A vertex put
// onto a curve moves off the chord by the side's length squared over the curve's diameter
// and more: beside a flat cell that would turn a half over.
bool halves_keep_shape(compmesh &m, int32_t P, int32_t Q, const dpoint3 &from, const dpoint3 &to) {
    lvector around;
    m.common_cells(around, P, Q);
    for (int32_t c : around) {
        for (int32_t end : {P, Q}) {
            dpoint3 at_middle[4], moved[4];
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t v = m.NODIX(c, k + 1);
                at_middle[k] = v == end ? from : m.POS[v];
                moved[k] = v == end ? to : m.POS[v];
            }
            const double before =
                orientation(at_middle[0], at_middle[1], at_middle[2], at_middle[3]);
            const double after = orientation(moved[0], moved[1], moved[2], moved[3]);
            if (!(before * after > 0) || !(std::fabs(after) >= 0.25 * std::fabs(before)))
                return false;
        }
    }
    return true;
}

} // namespace

void compmesh::line_split(int32_t a, int32_t d, locator &at) {
    switch (basis) {
    case basisfun::lin3:
        interpolate_node_values(NODIX(a, 3), at);
        interpolate_node_values(NODIX(d, 3), at);
        break;
    case basisfun::lin4:
        interpolate_node_values(NODIX(a, 2), at);
        interpolate_node_values(NODIX(a, 3), at);
        interpolate_node_values(NODIX(d, 4), at);
        break;
    default: {
        int32_t M = NODIX(a, 2), P = NODIX(a, 1), Q = NODIX(d, 2);
        interpolate_node_values(M, at);
        KINDEX[M] = common_edge(P, Q);
        if (scaled) SCALE[M] = (SCALE[P] + SCALE[Q]) / 2;
        break;
    }
    }
    share_measure(*this, a, d);
    if (timedep) {
        push_splitnode(a, 1, 2);
        push_splitnode(d, 2, 1);
    }
}

void compmesh::line_merge(int32_t kept, int32_t absorbed) {
    absorb(*this, kept, absorbed);
}

void compmesh::tri_split(int32_t a, const int32_t *q, int32_t d, const int32_t *r, int32_t a2,
                         int32_t d2, locator &at_a, locator &at_d) {
    int32_t M = NODIX(a, q[3]), U = NODIX(a, q[2]), V3 = NODIX(a2, q[3]);
    // The curved domain edge a split side of quadratic or cubic cells runs along, in steady
    // runs. Their new side nodes are placed through the parent's map, on the parent's
    // polynomial image of the curve: left there, the first mesh's approximation of the curve
    // would stay however far the cells along it were split, and the solution would converge
    // to that domain's, not to the given one. A time run keeps the parent's curve: it merges
    // split cells back step after step, which restores the parent's side, so its boundary
    // would move out and back and the domain's content change by what no step's error sees.
    const edgerec *curve = nullptr;
    if (basis != basisfun::tri3 && !relaxing && !timedep && curvegrid && owner_domain &&
        BDID(a, q[1]) > 0 && NODEKIND[NODIX(a, q[4])] == meshbits::edge) {
        const int32_t e = common_edge(U, V3);
        if (e > 0 && e <= owner_domain->edge_list.count &&
            owner_domain->edge_list[e].shape != edgeshape::line)
            curve = &owner_domain->edge_list[e];
    }
    // A node on the split side goes onto the curve between its neighbours u and v on that
    // side, unless that would fold one of the halves at their apexes (see onto_curve).
    auto follow_curve = [&](int32_t node, int32_t u, int32_t v) {
        const dpoint3 &apex = POS[NODIX(a, q[1])];
        if (d2 > 0)
            onto_curve(*curve, POS[u], POS[v], {&apex, &POS[NODIX(d2, r[1])]}, POS[node]);
        else
            onto_curve(*curve, POS[u], POS[v], {&apex}, POS[node]);
    };
    switch (basis) {
    case basisfun::tri3: {
        // The domain edge the split side runs along: while smoothing, any side whose ends share
        // one; in a steady refinement pass only a side with a boundary id, since a side across
        // a cell can join two nodes of one curve too. A linear cell has no other way to follow
        // a curved boundary or region wall than its vertices: a node left on the chord would
        // keep the first mesh's polygon however often the cells along the curve are split, and
        // the solution would converge to that polygon's, not the domain's. A time run leaves
        // it on the chord: there cells are split and merged back step after step, and a
        // boundary that moved with them would change what the domain holds.
        int32_t e = 0;
        if (relaxing) {
            e = common_edge(U, V3);
            if (e > 0) {
                NODEKIND[M] = meshbits::edge;
                KINDEX[M] = e;
            }
        } else if (!timedep && BDID(a, q[1]) > 0 && NODEKIND[M] == meshbits::edge) {
            e = common_edge(U, V3);
        }
        if (const domain *d = owner_domain; e > 0 && curvegrid && d && e <= d->edge_list.count &&
                                            d->edge_list[e].shape != edgeshape::line) {
            const dpoint3 &apex = POS[NODIX(a, q[1])];
            if (d2 > 0) // split with a neighbour
                onto_curve(d->edge_list[e], POS[U], POS[V3], {&apex, &POS[NODIX(d2, r[1])]},
                           POS[M]);
            else
                onto_curve(d->edge_list[e], POS[U], POS[V3], {&apex}, POS[M]);
        }
        interpolate_node_values(M, at_a);
        if (scaled) SCALE[M] = (SCALE[U] + SCALE[V3]) / 2;
        if (SURFLISTS[0] && SURFLISTS[1]) {
            int32_t region = CELLREG[a];
            tree *level = region <= SURFLISTS[0]->count ? (*SURFLISTS[0])[region] : nullptr;
            tree *gradient = region <= SURFLISTS[1]->count ? (*SURFLISTS[1])[region] : nullptr;
            if (level && gradient) {
                tree_level_field field(surface_evaluation(), level, gradient);
                domain::push_to_level(POS[M], field, scaled ? SCALE[M] : 0);
            }
        }
        break;
    }
    case basisfun::tri6:
        // The old side node M is the new vertex, already on the curve; the side nodes of the
        // halves go onto it. The inner sides end at vertices that stay, so their nodes do too.
        if (curve) {
            follow_curve(NODIX(a, q[4]), U, M);
            follow_curve(NODIX(a2, q[4]), M, V3);
        }
        // The side nodes of the halves of the split side and of the new inner sides.
        interpolate_node_values(NODIX(a, q[4]), at_a);
        interpolate_node_values(NODIX(a2, q[4]), at_a);
        interpolate_node_values(NODIX(a, q[5]), at_a);
        if (d > 0) interpolate_node_values(NODIX(d, r[6]), at_d);
        break;
    case basisfun::tri9:
        if (curve) {
            // The new vertex M goes onto the curve and the nodes of the inner sides ending at
            // it (at a third and two thirds from the far vertex) follow it by those shares of
            // its move, so that those sides stay as straight as the parent made them; then the
            // new nodes of the halves go onto the curve between their ends.
            const dpoint3 before = POS[M];
            follow_curve(M, U, V3);
            const dpoint3 moved{POS[M].x - before.x, POS[M].y - before.y, POS[M].z - before.z};
            auto shift = [&](int32_t node, double share) {
                POS[node].x += share * moved.x;
                POS[node].y += share * moved.y;
                POS[node].z += share * moved.z;
            };
            shift(NODIX(a, q[8]), 1.0 / 3.0);
            shift(NODIX(a, q[5]), 2.0 / 3.0);
            if (d > 0) {
                shift(NODIX(d, r[6]), 1.0 / 3.0);
                shift(NODIX(d, r[9]), 2.0 / 3.0);
            }
            follow_curve(NODIX(a, q[4]), U, M);
            follow_curve(NODIX(a2, q[7]), V3, M);
        }
        interpolate_node_values(M, at_a);
        for (int32_t k : {4, 5, 8})
            interpolate_node_values(NODIX(a, q[k]), at_a);
        interpolate_node_values(NODIX(a2, q[7]), at_a);
        if (d > 0) {
            interpolate_node_values(NODIX(d, r[6]), at_d);
            interpolate_node_values(NODIX(d, r[9]), at_d);
        }
        break;
    default:
        break;
    }
    if (BDID(a, q[1]) != 0 && imaging && image_of(U) > 0) trace.start(a, q[1], a2, q[1]);
    share_measure(*this, a, a2);
    if (d > 0) share_measure(*this, d, d2);
    if (!timedep) return;
    if (d > 0) {
        push_splitnode(a, 1, q[3]);
        push_splitnode(d, 2, r[2]);
        push_splitnode(d2, 3, r[3]);
        push_splitnode(a2, 4, q[2]);
        return;
    }
    push_splitnode(a2, 1, q[2]);
    push_splitnode(a, 2, q[3]);
}

void compmesh::periodic_tri_split() {
    traced trace_scope("compmesh::periodic_tri_split");
    if (trace.left_count < 1 || trace.right_count < 1) trace.mismatch();
    int32_t A1 = trace.right_a[0], s1 = trace.right_a_side[0];
    int32_t B1 = trace.right_b[0], t1 = trace.right_b_side[0];
    int32_t A2 = trace.left_a[0], s2 = trace.left_a_side[0];
    int32_t B2 = trace.left_b[0], t2 = trace.left_b_side[0];
    NABOR(A2, s2) = -B1;
    NABOR(B2, t2) = -A1;
    NABOR(A1, s1) = -B2;
    NABOR(B1, t1) = -A2;
    // The two ends are images of each other. Corners (joints) are paired by the domain: the
    // corner of two maps names the image of one of them only.
    const int32_t b_end = NODIX(B1, R[s1][3]), a_end = NODIX(A2, R[s2][2]);
    const bool corners = NODEKIND[b_end] == meshbits::joint && NODEKIND[a_end] == meshbits::joint;
    if (!corners && image_of(b_end) != a_end) trace.mismatch();
    switch (basis) {
    case basisfun::tri3:
        pair_nodes(*this, NODIX(A1, R[s1][3]), NODIX(A2, R[s2][3]));
        break;
    case basisfun::tri6:
        pair_nodes(*this, NODIX(A2, R[s2][4]), NODIX(B1, R[s1][4]));
        pair_nodes(*this, NODIX(B2, R[s2][4]), NODIX(A1, R[s1][4]));
        break;
    case basisfun::tri9:
        pair_nodes(*this, NODIX(A1, R[s1][3]), NODIX(A2, R[s2][3]));
        pair_nodes(*this, NODIX(A2, R[s2][4]), NODIX(B1, R[s1][7]));
        pair_nodes(*this, NODIX(B2, R[s2][7]), NODIX(A1, R[s1][4]));
        break;
    default:
        break;
    }
}

void compmesh::tri_merge(int32_t kept1, int32_t kept2, int32_t absorbed2, int32_t absorbed1) {
    absorb(*this, kept1, absorbed1);
    if (kept2 > 0) absorb(*this, kept2, absorbed2);
}

void compmesh::edge_node_made(int32_t P, int32_t Q, int32_t N, locator &at) {
    if (scaled) SCALE[N] = (SCALE[P] + SCALE[Q]) / 2;
    if (NODEKIND[P] != meshbits::interior || NODEKIND[Q] != meshbits::interior) {
        if (int32_t e = common_edge(P, Q); e > 0) {
            NODEKIND[N] = meshbits::edge;
            KINDEX[N] = e;
        } else if (int32_t f = compmesh3::common_face(*this, P, Q); f > 0) {
            NODEKIND[N] = meshbits::face;
            KINDEX[N] = f;
        }
    }
    if (curved_boundary_edge(*this, at, N)) {
        const dpoint3 placed = POS[N];
        compmesh3::edge_trace polyline;
        compmesh3::push_mid_node(*this, N, P, Q, NODEKIND[N], KINDEX[N], polyline);
        if (basis == basisfun::tet4 && !halves_keep_shape(*this, P, Q, placed, POS[N]))
            POS[N] = placed;
    }
    if (ULIST.count() > 0) interpolate_node_values(N, at);
}

void compmesh::tet_split(int32_t o, const int32_t *row, int32_t n, int32_t nabor_r,
                         int32_t nabor_s) {
    share_measure(*this, o, n);
    if (surface && imaging) {
        bool traced_face = false;
        if (nabor_r < 0) {
            trace.add(o, row[3], n, 4);
            traced_face = true;
        }
        if (nabor_s < 0) {
            trace.add(o, row[4], n, 3);
            traced_face = true;
        }
        if (traced_face) trace.set_legs(NODIX(o, row[1]), NODIX(n, 1));
    }
    if (timedep) {
        push_splitnode(o, row[1], row[2]);
        push_splitnode(n, 1, 2);
    }
}

void compmesh::local_node_made(int32_t node, int32_t cell, int32_t face, locator &at) {
    if (face > 0) {
        int32_t id = BDID(cell, face);
        KINDEX[node] = id;
        if (id > 0) {
            NODEKIND[node] = meshbits::face;
            if (curvegrid && owner_domain) {
                // The cube root of the Jacobian, from its square root as the start value.
                double det = std::fabs(at.det);
                double scale = std::sqrt(det);
                for (int32_t k = 0; k < 20 && scale > 0; ++k)
                    scale -= (scale * scale * scale - det) / (3 * scale * scale);
                if (scaled) SCALE[node] = scale;
                owner_domain->push_to_face(id, POS[node], scale, surface_evaluation());
            }
        }
    }
    if (ULIST.count() > 0) interpolate_node_values(node, at);
}

void compmesh::side_bulge(double bulge[3], int32_t cell) {
    int32_t shape = XBASIS[cell];
    for (int32_t k = 1; k <= 3; ++k) {
        const dpoint3 &P1 = POS[NODIX(cell, R[k][2])], &P2 = POS[NODIX(cell, R[k][3])];
        if (shape == basisfun::tri6) {
            bulge[k - 1] += 2 * mean(P1, P2).distance2(POS[NODIX(cell, R[k][4])]);
        } else if (shape == basisfun::tri9) {
            dpoint3 first{(2 * P1.x + P2.x) / 3, (2 * P1.y + P2.y) / 3, (2 * P1.z + P2.z) / 3};
            dpoint3 second{(P1.x + 2 * P2.x) / 3, (P1.y + 2 * P2.y) / 3, (P1.z + 2 * P2.z) / 3};
            bulge[k - 1] += 2 * (first.distance2(POS[NODIX(cell, R[k][4])]) +
                                 second.distance2(POS[NODIX(cell, R[k][7])]));
        }
    }
}
