// Copied regions of layer surfaces: a region that must have the triangulation of its
// counterpart on the surface below takes a copy of that mesh, its interior nodes moved up onto
// its own surface, and the two surfaces are checked for crossing.

#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/evaluator.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

tree *region_tree(const treevector &list, int32_t w) {
    return w >= 1 && w <= list.count ? list[w] : nullptr;
}

// The counterpart of the region on the surface below: the one the domain names, else the
// region there of the same base.
int32_t counterpart(const domain &here, const domain &below, int32_t w) {
    const regionrec &record = here.regions[w];
    if (record.match_below >= 1 && record.match_below <= below.regions.count)
        return record.match_below;
    for (int32_t r = 1; r <= below.regions.count; ++r)
        if (below.regions[r].base == record.base) return r;
    return 0;
}

} // namespace

int32_t nodefront2::align_sheet(int32_t s, int32_t w) {
    traced trace("nodefront2::align_sheet");
    if (!previous_sheet || !previous_sheet->owner_domain || !domain)
        Thrower::internal_error("No Surface Below");
    const compmesh &below = *previous_sheet;
    const ::domain &below_domain = *below.owner_domain;
    ::domain &d = *domain;
    const int32_t w_below = counterpart(d, below_domain, w);
    if (w_below == 0) Thrower::internal_error("No Surface Below");
    std::vector<int32_t> map(size_t(below.NODES) + 1, 0);
    // The boundary nodes are the ones this surface's edges already have.
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        const edgerec &edge = d.edge_list[e];
        const int32_t u = edge.match_below;
        if (!edge.is_live() || u < 1) continue;
        if (e > target->BLIST.count() || u > below.BLIST.count())
            Thrower::internal_error("Boundary Mismatch");
        const lvector &here = target->BLIST[e], &there = below.BLIST[u];
        if (here.length() != there.length()) Thrower::internal_error("Boundary Mismatch");
        for (int32_t k = 1; k <= there.length(); ++k)
            if (there[k] >= 1 && there[k] <= below.NODES) map[size_t(there[k])] = here[k];
    }
    // The region's interior nodes below are copied, lifted onto this surface unless merged.
    tree *function = region_tree(d.surface_functions[0], w);
    tree *gradient = region_tree(d.surface_functions[1], w);
    const bool project = !d.merged_regions.find(w) && function && gradient;
    // A fixed point of the extrusion on the surface below (a joint node of no joint of the
    // plan) is inside the region too, and is copied as its interior nodes are.
    auto inside = [&](int32_t n) {
        if (below.NODEKIND[n] == meshbits::interior) return below.KINDEX[n] == w_below;
        return below.NODEKIND[n] == meshbits::joint && below.KINDEX[n] == 0 &&
               below.NODECELLS[n].length() > 0 && below.CELLREG[below.NODECELLS[n][1]] == w_below;
    };
    for (int32_t n = 1; n <= below.NODES; ++n) {
        if (!below.node_live(n) || !inside(n)) continue;
        dpoint3 p = below.POS[n];
        if (project) {
            // One Newton step along z onto this surface; where the surface has no slope in z
            // the step has no length to take and the height stays.
            const double f = ev->value_at_point3(function, p);
            dpoint3 g;
            ev->vector_at_point3(g, gradient, p);
            const double step = f / g.z;
            if (g.z != 0 && std::isfinite(step)) p.z -= step;
        }
        const double spacing = n <= below.SCALE.length() ? below.SCALE[n] : 0;
        const int32_t made = new_target_node(p, spacing);
        target->KINDEX[made] = w;
        map[size_t(n)] = made;
    }
    const compmesh &options = problem && problem->mesh ? *problem->mesh : *target;
    const bool test = options.curvegrid || options.curveall;
    tree *function_below = region_tree(below_domain.surface_functions[0], w_below);
    for (int32_t c = 1; c <= below.NCELLS; ++c) {
        if (!below.cell_live(c) || below.CELLREG[c] != w_below) continue;
        const int32_t a = below.NODIX(c, 1), b = below.NODIX(c, 2), e = below.NODIX(c, 3);
        auto mapped = [&](int32_t v) {
            const int32_t m = v >= 1 && v <= below.NODES ? map[size_t(v)] : 0;
            // A vertex on no matched edge and inside no region has no place here.
            if (m < 1) Thrower::internal_error("Boundary Mismatch");
            return m;
        };
        const int32_t ta = mapped(a), tb = mapped(b), te = mapped(e);
        if (target->NCELLS >= target->cell_capacity)
            target->cell_resize(target->NCELLS, 2 * target->cell_capacity);
        target->new_tri(ta, tb, te, w);
        if (!test || !function_below || !function) continue;
        const dpoint3 &pa = below.POS[a], &pb = below.POS[b], &pe = below.POS[e];
        const dpoint points[4] = {{(pa.x + pb.x) / 2, (pa.y + pb.y) / 2},
                                  {(pb.x + pe.x) / 2, (pb.y + pe.y) / 2},
                                  {(pe.x + pa.x) / 2, (pe.y + pa.y) / 2},
                                  {(pa.x + pb.x + pe.x) / 3, (pa.y + pb.y + pe.y) / 3}};
        for (const dpoint &p : points)
            test_crossing(function_below, function, p, s - 1);
    }
    return 1;
}

void nodefront2::test_crossing(tree *f1, tree *f2, const dpoint &p, int32_t j) {
    const double a = ev->value_at_point(f1, p.x, p.y);
    const double b = ev->value_at_point(f2, p.x, p.y);
    // The heights are -a and -b: only a surface below strictly above this one crosses it.
    if (!(-a > -b)) return;
    char message[200];
    snprintf(message, sizeof message, "Surfaces %d and %d %s at (%g,%g)\n", j, j + 1, "are crossed",
             p.x, p.y);
    target->pause_quit(message);
}
