// Finishing the triangles of the 2D front once every region is filled: nodes moved onto the
// creases of a layer surface (or sides split there), and the smoothing hooks that smooth, bring
// the spacings up to date, subdivide cells too long for their spacing and swap diagonals
// towards equal areas.

#include <cmath>
#include <cstdio>

#include "baselib/geometry/point3ops.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/smoothing.h"
#include "mesh/refinement/corerefine.h"
#include "problem/pderec.h"

namespace {

// A node on a crease line of its surface.
constexpr uint16_t break_mark = meshbits::front_moved;

bool evaluation_failure(const rt_exception &e) {
    return e.kind != rt_close && e.kind != rt_end_run && e.kind != rt_edit;
}

tree *region_tree(const treevector &list, int32_t w) {
    return w >= 1 && w <= list.count ? list[w] : nullptr;
}

dpoint3 midpoint(const dpoint3 &a, const dpoint3 &b) {
    return dpoint3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

double area3(const dpoint3 &a, const dpoint3 &b, const dpoint3 &c) {
    return cross3(sub3(b, a), sub3(c, a)).magnitude() / 2;
}

// The smaller over the larger of two areas; 0 when both vanish.
double area_ratio(double a, double b) {
    const double larger = std::fmax(a, b);
    return larger > 0 ? std::fmin(a, b) / larger : 0;
}

// A node made on a periodic wall by splitting the boundary side it lies on gets its partner
// on the image wall: the image side, whose middle the node maps to, is split too. The walls'
// node lists are paired one to one once the mesh is done; a side split on one wall alone (a
// cell made long for its spacing by a node point beside the wall) left the lists of unequal
// length and stopped the run.
void mirror_wall_split(compmesh &m, const domain &d, int32_t node) {
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    if (m.NODEKIND[node] != meshbits::edge) return;
    const int32_t e = m.KINDEX[node];
    if (e < 1 || e > d.edge_list.count) return;
    const edgerec &edge = d.edge_list[e];
    int32_t image = 0;
    const drotation *warp = nullptr;
    auto record = [&d](int32_t p) {
        return p >= 1 && p <= d.periodic_records.count &&
                       d.periodic_records[p].kind != periodkind::top_to_bottom
                   ? &d.periodic_records[p]
                   : nullptr;
    };
    if (edge.pimage >= 1 && edge.pimage <= d.edge_list.count) {
        if (const periodrec *r = record(edge.periodic)) {
            image = edge.pimage;
            warp = &r->warp_to;
        }
    } else if (edge.rimage >= 1 && edge.rimage <= d.edge_list.count) {
        if (const periodrec *r = record(d.edge_list[edge.rimage].periodic)) {
            image = edge.rimage;
            warp = &r->warp_from;
        }
    }
    if (!warp) return;
    dpoint3 mapped;
    warp->apply(mapped, m.POS[node]);
    // The image side is the one whose middle the node maps to, within the domain's coordinate
    // tolerance; a surface of a layered domain stands at its own height, which the plane
    // map does not carry.
    const double fuzz = d.bounds.fuzz;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            if (m.BDID(c, k) != image || m.NABOR(c, k) != 0) continue;
            const dpoint3 middle =
                midpoint(m.POS[m.NODIX(c, rot[k][2])], m.POS[m.NODIX(c, rot[k][3])]);
            if (std::hypot(middle.x - mapped.x, middle.y - mapped.y) > fuzz) continue;
            const int32_t partner = corerefine::split_pair(m, c, k, 0, 0);
            if (partner < 1 || partner > m.NODES) return;
            m.POS[partner].x = mapped.x;
            m.POS[partner].y = mapped.y;
            if (node <= m.SCALE.length() && partner <= m.SCALE.length())
                m.SCALE[partner] = m.SCALE[node];
            return;
        }
    }
}

} // namespace

// ---- creases --------------------------------------------------------------------------------

bool nodefront2::movable(int32_t n) const {
    if (n < 1 || n > target->NODES || target->NODEKIND[n] != meshbits::interior) return false;
    for (int32_t c : target->NODECELLS[n]) {
        if (c < 1 || c > target->NCELLS || !target->cell_live(c)) continue;
        int32_t marked = 0;
        for (int32_t k = 1; k <= 3; ++k)
            if (target->NODEFLAGS[target->NODIX(c, k)] & break_mark) ++marked;
        if (marked >= 2) return false;
    }
    return true;
}

int32_t nodefront2::follow_breaks() {
    traced trace("nodefront2::follow_breaks");
    if (!domain) return 0;
    const ::domain &d = *domain;
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    const int32_t cells = target->NCELLS;
    int32_t count = 0;
    double reach = 0.1;
    auto marked = [&](int32_t n) { return (target->NODEFLAGS[n] & break_mark) != 0; };
    // Each pass reaches a little further along a side for a node to move onto the crease.
    for (int32_t pass = 1; pass <= 3; ++pass) {
        reach += 0.1;
        for (int32_t c = 1; c <= cells; ++c) {
            if (!target->cell_live(c)) continue;
            const int32_t w = target->CELLREG[c];
            tree *level = region_tree(d.surface_functions[0], w);
            tree *gradient = region_tree(d.surface_functions[1], w);
            if (!level || !gradient) continue;
            int32_t marks = 0;
            for (int32_t k = 1; k <= 3; ++k)
                if (marked(target->NODIX(c, k))) ++marks;
            if (marks > 1) continue;
            auto unit_normal = [&](const dpoint3 &at) {
                dpoint3 n;
                ev->vector_at_point3(n, gradient, at);
                n.normalize();
                return n;
            };
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t p = target->NODIX(c, rot[k][2]), q = target->NODIX(c, rot[k][3]);
                // A side between two unmarked nodes within one region.
                const int32_t across = target->NABOR(c, k);
                if (marked(p) || marked(q) || across <= 0 || target->CELLREG[across] != w) continue;
                const dpoint3 pp = target->POS[p], pq = target->POS[q];
                const double l = pp.distance(pq);
                try {
                    // A side whose end normals nearly agree crosses no crease.
                    dpoint3 na = unit_normal(pp), nb = unit_normal(pq);
                    if (std::fabs(dot3(na, nb)) >= 0.999) continue;
                    // Halving keeps the crease between a and b until they are a
                    // thousandth of the side apart.
                    dpoint3 a = pp, b = pq;
                    bool found = false;
                    for (;;) {
                        const dpoint3 m = midpoint(a, b);
                        const dpoint3 nm = unit_normal(m);
                        if (std::fabs(dot3(nm, nb)) > std::fabs(dot3(nm, na))) {
                            b = m;
                            nb = nm;
                        } else {
                            a = m;
                            na = nm;
                        }
                        if (a.distance(b) < 0.001 * l) {
                            found = true;
                            break;
                        }
                        if (std::fabs(dot3(na, nb)) >= 0.999 || !(a.distance(b) < l)) break;
                    }
                    if (!found) continue;
                    // The crease point, with a node scale weighted by distance from the two ends.
                    dpoint3 x = midpoint(a, b);
                    x.z -= ev->value_at_point3(level, x);
                    const double da = pp.distance(x), db = pq.distance(x);
                    const double sx =
                        da + db > 0 ? (db * target->SCALE[p] + da * target->SCALE[q]) / (da + db)
                                    : target->SCALE[p];
                    auto place = [&](int32_t n) {
                        target->POS[n] = x;
                        target->SCALE[n] = sx;
                        target->NODEFLAGS[n] =
                            static_cast<uint16_t>(target->NODEFLAGS[n] | break_mark);
                        ++count;
                    };
                    // Move the nearer end onto the crease when it lies close enough, else the
                    // other.
                    if (db > da && da <= reach * l && movable(p)) {
                        place(p);
                        continue;
                    }
                    if (db <= reach * l && movable(q)) {
                        place(q);
                        continue;
                    }
                    // From the second pass, a crease far from both ends splits the side there.
                    if (pass >= 2 && da > 0.1 * l && db > 0.1 * l) {
                        const int32_t side = target->nabor_index(across, c);
                        if (side < 1) continue;
                        const int32_t made = corerefine::split_pair(*target, c, k, across, side);
                        if (made >= 1 && made <= target->NODES) place(made);
                    }
                } catch (const rt_exception &e) {
                    if (!evaluation_failure(e)) throw;
                }
            }
        }
    }
    if (problem)
        problem->poll_interrupt();
    else
        target->test_interrupt();
    return count;
}

// ---- smoothing hooks ------------------------------------------------------------------------

namespace {

double plane_area(const compmesh &m, int32_t c) {
    const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)], &e = m.POS[m.NODIX(c, 3)];
    return (b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x);
}

} // namespace

// A mesh of the plane, whose cells all turn the same way in x and y.
bool nodefront2::plane_mesh() const {
    return has_domain && !(problem && problem->dimension == 3) && map_normal.z > 0;
}

void nodefront2::keep_positions() {
    kept_positions_.resize(target->NODES, target->node_capacity);
    for (int32_t n = 1; n <= target->NODES; ++n)
        kept_positions_[n] = target->POS[n];
}

// A smoothing sweep moves each node towards a target without looking at its cells, and where
// the spacing changes by orders of magnitude over a few cells it can turn one over. The moved
// vertices of such a cell go back to where they were before the sweep, round by round, until
// every cell turned over has none left to go back.
void nodefront2::undo_inversions() {
    traced trace("nodefront2::undo_inversions");
    const int32_t nodes = std::min(target->NODES, kept_positions_.length());
    for (int32_t round = 0; round < 20; ++round) {
        bool restored = false;
        for (int32_t c = 1; c <= target->NCELLS; ++c) {
            if (!target->cell_live(c) || plane_area(*target, c) > 0) continue;
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t n = target->NODIX(c, k);
                const dpoint3 &was = kept_positions_[n];
                if (n > nodes || (target->POS[n].x == was.x && target->POS[n].y == was.y &&
                                  target->POS[n].z == was.z))
                    continue;
                target->POS[n] = kept_positions_[n];
                restored = true;
            }
        }
        if (!restored) return;
    }
    // Still turned over: the whole sweep is undone.
    for (int32_t n = 1; n <= nodes; ++n)
        target->POS[n] = kept_positions_[n];
}

int32_t nodefront2::scan_legs2(const lvector &aligned) {
    traced trace("nodefront2::scan_legs2");
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    const int32_t cells = target->NCELLS;
    int32_t count = 0;
    auto marked = [&](int32_t n) { return (target->NODEFLAGS[n] & meshbits::front_moved) != 0; };
    for (int32_t c = 1; c <= cells; ++c) {
        if (!target->cell_live(c) || aligned.find(target->CELLREG[c])) continue;
        const int32_t t1 = target->NODIX(c, 1), t2 = target->NODIX(c, 2), t3 = target->NODIX(c, 3);
        const dpoint3 &p1 = target->POS[t1], &p2 = target->POS[t2], &p3 = target->POS[t3];
        // Too long for its spacing: split at the longest side.
        const double longest =
            std::fmax(p1.distance(p2), std::fmax(p2.distance(p3), p3.distance(p1)));
        const double mean = (target->SCALE[t1] + target->SCALE[t2] + target->SCALE[t3]) / 3;
        if (longest > 2 * mean) {
            if (FILE *debug = current_context()->debug) fprintf(debug, "SUBDIVIDE %d\n", c);
            const int32_t before = target->NCELLS, nodes_before = target->NODES;
            corerefine::split_cell(*target, c);
            if (domain && domain->periodic_records.count > 0) {
                const int32_t made = target->NODES;
                for (int32_t n = nodes_before + 1; n <= made; ++n)
                    mirror_wall_split(*target, *domain, n);
            }
            if (target->NCELLS > before) {
                ++count;
                continue;
            }
        }
        for (int32_t j = 1; j <= 3; ++j) {
            const int32_t p = target->NODIX(c, j), q = target->NODIX(c, rot[j][2]),
                          r = target->NODIX(c, rot[j][3]);
            const int32_t across = target->NABOR(c, j);
            // Sides along the boundary and along creases stay.
            if (across <= 0 || target->common_edge(q, r) > 0 || (marked(q) && marked(r))) continue;
            // Swap only when the other diagonal is clearly shorter.
            const int32_t side = target->nabor_index(across, c);
            if (side < 1) continue;
            const int32_t f = target->NODIX(across, side);
            const dpoint3 &pp = target->POS[p], &pq = target->POS[q], &pr = target->POS[r],
                          &pf = target->POS[f];
            if (!(0.8 * pq.distance(pr) > pp.distance(pf))) continue;
            // Both new triangles turned the same way.
            if (!(dot3(cross3(sub3(pr, pp), sub3(pr, pf)), cross3(sub3(pq, pf), sub3(pq, pp))) > 0))
                continue;
            // Keep the diagonal that balances the two triangles' areas better.
            const double r1 = area_ratio(area3(pp, pq, pr), area3(pr, pq, pf));
            const double r2 = area_ratio(area3(pp, pq, pf), area3(pp, pf, pr));
            if (std::fabs(r1 - 1) > std::fabs(r2 - 1)) {
                coremesh2::swap_diagonal(*target, c, j, across, side);
                ++count;
                break;
            }
        }
    }
    return count;
}

int32_t nodefront2::relax_hooks(int32_t method, int32_t step, const treevector &surfaces,
                                const treevector &gradients, evaluator &evaluation) {
    traced trace("nodefront2::relax_hooks");
    (void)step; // the smoothing of the mesh model takes no step option
    target->relaxing = 1;
    lvector none;
    const lvector &aligned = domain ? domain->aligned_regions : none;
    // Smoothing is checked for inverted cells in a plane mesh, and in a surface of a layered
    // domain, a height over the plane whose cells turn the same way in x and y as the plane's.
    auto smooth = [&] {
        const bool guard = plane_mesh() || over_plan;
        if (guard) keep_positions();
        compmesh2::do_relax2(*target, 0.01, method, target->SCALE, surfaces, gradients, evaluation,
                             aligned);
        if (guard) undo_inversions();
    };
    smooth();
    int32_t result = 0;
    bool stopped = false;
    // Repeat while legs are found, at most five passes.
    for (int32_t pass = 1;; ++pass) {
        // The interior nodes' scales from the region's spacing controls.
        for (int32_t n = 1; n <= target->NODES; ++n) {
            if (!target->node_live(n) || target->NODEKIND[n] != meshbits::interior) continue;
            region = target->KINDEX[n] < 2 ? 1 : target->KINDEX[n];
            if (domain && region <= domain->regions.count)
                features = &domain->regions[region].spaces;
            surface = region_tree(surfaces, region);
            surface_grad = region_tree(gradients, region);
            target->SCALE[n] = bspace_feature(target->POS[n]);
        }
        const int32_t c = domain ? scan_legs2(aligned) : 0;
        result += c;
        if (c > 0) smooth();
        if (stop_level() > 0) {
            result = 0;
            stopped = true;
            break;
        }
        if (c == 0 || pass >= 5) break;
    }
    if (!stopped && result > 0) {
        lvector cell_map, node_map;
        target->squeeze_cells(cell_map);
        target->node_compress(node_map, true);
    }
    target->relaxing = 0;
    return result;
}

int32_t nodefront2::do_relax_hooks(int32_t method, int32_t step) {
    if (!domain) {
        treevector none;
        return relax_hooks(method, step, none, none, *ev);
    }
    return relax_hooks(method, step, domain->surface_functions[0], domain->surface_functions[1],
                       *ev);
}
