// Proximity refinement of the surface meshes of a layered domain, where the next surface comes
// near, and the snap alignment that makes two surface meshes agree again along the edges
// they share.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "domain/construction/domainrun.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/evaluator.h"
#include "mesh/layered/layermesh.h"
#include "mesh/model/compmesh.h"
#include "mesh/refinement/corerefine.h"

layermesh::node_grid::node_grid(const compmesh &mesh) : m_(mesh) {
    bool any = false;
    for (int32_t n = 1; n <= m_.NODES; ++n) {
        if (!m_.node_live(n)) continue;
        const dpoint3 &p = m_.POS[n];
        if (!any) {
            lo_ = hi_ = p;
            any = true;
        }
        lo_ = {std::min(lo_.x, p.x), std::min(lo_.y, p.y), std::min(lo_.z, p.z)};
        hi_ = {std::max(hi_.x, p.x), std::max(hi_.y, p.y), std::max(hi_.z, p.z)};
        ++count_;
    }
    if (!any) return;
    // About two nodes per cell, over the two widest axes (surfaces are nearly flat).
    const double wx = hi_.x - lo_.x, wy = hi_.y - lo_.y, wz = hi_.z - lo_.z;
    const double area = std::max({wx * wy, wx * wz, wy * wz, 1e-300});
    step_ = std::sqrt(2 * area / std::max(1, count_));
    if (!(step_ > 0)) step_ = std::max({wx, wy, wz, 1.0});
    for (int32_t k = 0; k < 3; ++k) {
        const double w = k == 0 ? wx : k == 1 ? wy : wz;
        cells_[k] = std::clamp(int32_t(w / step_) + 1, 1, 4096);
    }
    heads_.assign(size_t(cells_[0]) * size_t(cells_[1]) * size_t(cells_[2]), 0);
    next_.assign(size_t(m_.NODES) + 1, 0);
    // Filed from the highest node down, so that every cell lists its nodes ascending.
    for (int32_t n = m_.NODES; n >= 1; --n) {
        if (!m_.node_live(n)) continue;
        const size_t c = cell_of(index(m_.POS[n], 0), index(m_.POS[n], 1), index(m_.POS[n], 2));
        next_[size_t(n)] = heads_[c];
        heads_[c] = n;
    }
}

int32_t layermesh::node_grid::index(const dpoint3 &p, int32_t axis) const {
    const double v = axis == 0 ? p.x - lo_.x : axis == 1 ? p.y - lo_.y : p.z - lo_.z;
    const double i = std::floor(v / step_);
    return int32_t(std::clamp(i, 0.0, double(cells_[axis] - 1)));
}

size_t layermesh::node_grid::cell_of(int32_t i, int32_t j, int32_t k) const {
    return (size_t(k) * size_t(cells_[1]) + size_t(j)) * size_t(cells_[0]) + size_t(i);
}

int32_t layermesh::node_grid::nearest(const dpoint3 &p, double &distance) const {
    distance = 1e300;
    if (count_ == 0) return 0;
    int32_t best = 0;
    const int32_t ci = index(p, 0), cj = index(p, 1), ck = index(p, 2);
    // The gap from the point to the boundary of the cells within ring r of its own.
    auto gap = [&](int32_t r) {
        double g = 1e300;
        const double coords[3] = {p.x, p.y, p.z}, lows[3] = {lo_.x, lo_.y, lo_.z};
        const int32_t at[3] = {ci, cj, ck};
        for (int32_t a = 0; a < 3; ++a) {
            if (at[a] - r > 0) g = std::min(g, coords[a] - (lows[a] + (at[a] - r) * step_));
            if (at[a] + r < cells_[a] - 1)
                g = std::min(g, lows[a] + (at[a] + r + 1) * step_ - coords[a]);
        }
        return g;
    };
    const int32_t most = std::max({cells_[0], cells_[1], cells_[2]});
    for (int32_t r = 0; r <= most; ++r) {
        for (int32_t k = std::max(0, ck - r); k <= std::min(cells_[2] - 1, ck + r); ++k)
            for (int32_t j = std::max(0, cj - r); j <= std::min(cells_[1] - 1, cj + r); ++j)
                for (int32_t i = std::max(0, ci - r); i <= std::min(cells_[0] - 1, ci + r); ++i) {
                    if (std::max({std::abs(i - ci), std::abs(j - cj), std::abs(k - ck)}) != r)
                        continue;
                    for (int32_t n = heads_[cell_of(i, j, k)]; n != 0; n = next_[size_t(n)]) {
                        const double d = p.distance(m_.POS[n]);
                        // Ties go to the lowest node, as a scan from the first finds it.
                        if (d < distance || (d == distance && n < best)) {
                            distance = d;
                            best = n;
                        }
                    }
                }
        // Every node beyond ring r lies farther than the gap; a tie there has a higher
        // number only if it lies exactly on the gap, which the strict test keeps looking for.
        if (best != 0 && distance < gap(r)) break;
    }
    return best;
}

namespace {

compmesh *surface_mesh(domainspec &spec, int32_t s) {
    if (!spec.surface_meshes || s < 1 || s > spec.surface_count()) return nullptr;
    return static_cast<compmesh *>(spec.surface_meshes[s]);
}

// The first part of a pass for mesh A of surface sa against mesh B of surface sb: the heights of
// A's interior nodes, the crossing test, and each node's size lowered by its nearest node of B.
void lower_sizes(domainspec &spec, compmesh &A, int32_t sa, const compmesh &B, int32_t sb,
                 double factor, int32_t layer, bool lower_first) {
    const domain &da = spec.surface_domain(sa), &db = spec.surface_domain(sb);
    const domain &ld = spec.layer_domain(layer);
    evaluator &ev = A.surface_evaluation();
    const double fuzz = spec.bounds.fuzz;
    const layermesh::node_grid grid(B);
    for (int32_t v = 1; v <= A.NODES; ++v) {
        if (!A.node_live(v) || A.NODEKIND[v] != meshbits::interior) continue;
        dpoint3 &p = A.POS[v];
        p.z = domainspec::height_at(da, A.KINDEX[v], p.x, p.y, ev);
        const int32_t other = db.find_region(dpoint{p.x, p.y});
        if (other > 0) {
            const double there = domainspec::height_at(db, other, p.x, p.y, ev);
            const double lower = lower_first ? p.z : there, upper = lower_first ? there : p.z;
            const double dz = upper - lower;
            const int32_t lr = ld.find_region(dpoint{p.x, p.y});
            const int32_t kind = lr > 0 ? ld.regions[lr].kind : includereg;
            if (dz < -fuzz && kind != pinchedreg) {
                if (FILE *debug = current_context()->debug) {
                    fprintf(debug, "NODE %d (%g,%g,%g) Z2=%g DZ=%g\n", v, p.x, p.y, lower, upper,
                            dz);
                    fprintf(debug, "%s=%d DLAYER.REG=%d DLAYER.KIND=%d\n",
                            lower_first ? "D1.REG" : "D2.REG", A.KINDEX[v], lr, kind);
                    fprintf(debug, "FUZZ=%g\n", fuzz);
                }
                spec.cross_layers(layer, dpoint{p.x, p.y}, dz, "are crossed", "");
            }
        }
        double d;
        const int32_t near = grid.nearest(p, d);
        if (near > 0) A.SCALE[v] = std::min(A.SCALE[v], d * factor + B.SCALE[near]);
    }
}

// The second part of a pass: every live triangle larger than its sizes ask for is split.
int32_t split_large(compmesh &A) {
    int32_t splits = 0;
    const int32_t cells = A.NCELLS;
    for (int32_t c = 1; c <= cells; ++c) {
        if (!A.cell_live(c)) continue;
        const dpoint3 &a = A.POS[A.NODIX(c, 1)], &b = A.POS[A.NODIX(c, 2)],
                      &e = A.POS[A.NODIX(c, 3)];
        const dpoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{e.x - a.x, e.y - a.y, e.z - a.z};
        const dpoint3 n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
        const double area = 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        const double size =
            (A.SCALE[A.NODIX(c, 1)] + A.SCALE[A.NODIX(c, 2)] + A.SCALE[A.NODIX(c, 3)]) / 3;
        if (area > 0.866 * size * size && corerefine::split_tri(A, c, 1) != 0) ++splits;
    }
    return splits;
}

// The boundary nodes a split made (above the count) join their edges' node lists, in order.
void repair_edges(compmesh &A, int32_t count) {
    if (count >= A.NODES) return;
    lvector touched;
    for (int32_t n = count + 1; n <= A.NODES; ++n) {
        if (!A.node_live(n) || A.NODEKIND[n] != meshbits::edge) continue;
        const int32_t e = A.KINDEX[n];
        if (e < 1 || e > A.BLIST.count()) continue;
        A.BLIST[e].enlist(n);
        touched.enlist(e);
    }
    for (int32_t e : touched)
        A.order_bnodes(e, A.BLIST[e]);
}

} // namespace

int32_t layermesh::proximity_pass(domainspec &spec, double factor, int32_t s) {
    traced trace("domainspec::proximity_pass");
    compmesh *L = surface_mesh(spec, s), *U = surface_mesh(spec, s + 1);
    if (!L || !U || L->NCELLS == 0 || U->NCELLS == 0) return 0;
    // Sizes on the lower surface are lowered by the upper one, then the reverse.
    lower_sizes(spec, *L, s, *U, s + 1, factor, s, true);
    int32_t splits = split_large(*L);
    lower_sizes(spec, *U, s + 1, *L, s, factor, s, false);
    splits += split_large(*U);
    spec.host().poll_interrupt();
    return splits;
}

void layermesh::proximity(domainspec &spec, int32_t S, double factor) {
    traced trace("domainspec::proximity");
    for (int32_t pass = 1; pass <= 5; ++pass) {
        int32_t splits = 0;
        for (int32_t s = 1; s < S; ++s) {
            compmesh *L = surface_mesh(spec, s), *U = surface_mesh(spec, s + 1);
            if (!L || !U) continue;
            const int32_t below = L->NODES, above = U->NODES;
            splits += proximity_pass(spec, factor, s);
            repair_edges(*L, below);
            repair_edges(*U, above);
        }
        if (splits == 0) break;
    }
}

namespace {

// Splits the boundary side of the mesh between the two nodes; the new node, 0 for none.
int32_t split_segment(compmesh &A, int32_t p, int32_t q) {
    const int32_t c = A.common_cell(p, q);
    if (c < 1) return 0;
    int32_t side = 0;
    for (int32_t k = 1; k <= 3; ++k)
        if (A.NODIX(c, k) != p && A.NODIX(c, k) != q) side = k;
    if (side == 0) return 0;
    const int32_t d = A.NABOR(c, side);
    int32_t e = 0;
    if (d > 0)
        for (int32_t k = 1; k <= 3; ++k)
            if (A.NABOR(d, k) == c) e = k;
    return corerefine::split_pair(A, c, side, d > 0 ? d : 0, e);
}

} // namespace

void layermesh::align_edges(domainspec &spec, int32_t a) {
    traced trace("domainspec::align_edges");
    compmesh *lm = surface_mesh(spec, a), *um = surface_mesh(spec, a + 1);
    if (!lm || !um) return;
    compmesh &Lm = *lm, &Um = *um;
    const domain &ld = spec.surface_domain(a), &ud = spec.surface_domain(a + 1);
    for (int32_t i = 1; i <= ld.edge_list.count && i <= Lm.BLIST.count(); ++i) {
        if (!ld.edge_list[i].is_live()) continue;
        const int32_t E = i <= spec.edge_map[a].length() ? spec.edge_map[a][i] : 0;
        if (E == 0) continue;
        for (int32_t j = 1; j <= ud.edge_list.count && j <= Um.BLIST.count(); ++j) {
            if (!ud.edge_list[j].is_live()) continue;
            if ((j <= spec.edge_map[a + 1].length() ? spec.edge_map[a + 1][j] : 0) != E) continue;
            lvector &L = Lm.BLIST[i];
            lvector &U = Um.BLIST[j];
            if (L.length() == 0 || U.length() == 0) continue;
            // Each step either moves on or adds a node to one of the lists; the lists cannot
            // usefully grow beyond a few times their joint length, so the walk stops there.
            const int32_t cap = 4 * (L.length() + U.length()) + 16;
            int32_t k = 2;
            for (int32_t step = 0; step < cap; ++step) {
                if (k > L.length() || k > U.length()) break;
                const dpoint3 &pl = Lm.POS[L[k]], &pu = Um.POS[U[k]];
                const double e = pl.distance(pu);
                const double dL = pl.distance(Lm.POS[L[k - 1]]);
                const double dU = pu.distance(Um.POS[U[k - 1]]);
                const double big = std::max(dL, dU);
                if (e < 0.01 * big) {
                    if (k == L.length()) break;
                    ++k;
                    continue;
                }
                if (dU < 0.99 * dL) {
                    const int32_t n = split_segment(Lm, L[k - 1], L[k]);
                    if (n == 0) break;
                    L.insert_at(k, n);
                    Lm.NODEKIND[n] = meshbits::edge;
                    Lm.KINDEX[n] = i;
                    if (Lm.POS[n].distance(Um.POS[U[k]]) < 0.1 * big) Lm.POS[n] = Um.POS[U[k]];
                } else {
                    const int32_t n = split_segment(Um, U[k - 1], U[k]);
                    if (n == 0) break;
                    U.insert_at(k, n);
                    Um.NODEKIND[n] = meshbits::edge;
                    Um.KINDEX[n] = j;
                    if (Um.POS[n].distance(Lm.POS[L[k]]) < 0.1 * big) Um.POS[n] = Lm.POS[L[k]];
                }
            }
        }
    }
}
