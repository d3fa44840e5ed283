// The smoothing and the repair scans that improve a region's tetrahedra once its front has
// filled it.

#include "mesh/front3/relaxhooks3.h"

#include <vector>

#include "baselib/runtime/tbtable.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/generation/relaxer.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh3.h"
#include "mesh/model/smoothing.h"
#include "problem/pderec.h"

namespace mesh3 {

int32_t relax_hooks3(nodefront3 &front, int32_t region, int32_t *passes) {
    traced trace("mesh3::relax_hooks3");
    compmesh &mesh = *front.target;
    // The node relaxer is method 3, what a run without a problem record gets.
    const int32_t method = front.problem ? front.problem->select.relax3 : 3;
    // The node relaxer's passes all run in one relaxer, whose lists stay allocated between
    // them.
    relaxer work(4.0);
    auto smooth = [&] {
        if (method == 3)
            relaxer::relax3(mesh, 0.01, region, &work);
        else
            compmesh3::do_relax3(mesh, 0.01, method, region);
    };
    // The spacing is a function of the position: a node that has not moved keeps its own.
    std::vector<dpoint3> spaced_at(size_t(mesh.NODES) + 1);
    std::vector<bool> spaced(size_t(mesh.NODES) + 1, false);
    smooth();

    // Up to ten passes of the flat-cell and leg scans, each smoothed after it changes the mesh.
    int32_t total = 0, ran = 0;
    for (int32_t i = 0; i < 10; ++i) {
        ++ran;
        if (spaced.size() < size_t(mesh.NODES) + 1) {
            spaced.resize(size_t(mesh.NODES) + 1, false);
            spaced_at.resize(size_t(mesh.NODES) + 1);
        }
        for (int32_t n = 1; n <= mesh.NODES; ++n) {
            if (!(mesh.node_live(n) && mesh.NODEKIND[n] == meshbits::interior &&
                  mesh.KINDEX[n] == region && n <= mesh.SCALE.length()))
                continue;
            const dpoint3 &p = mesh.POS[n];
            const dpoint3 &q = spaced_at[size_t(n)];
            if (spaced[size_t(n)] && q.x == p.x && q.y == p.y && q.z == p.z) continue;
            mesh.SCALE[n] = front.bspace_feature(p);
            spaced[size_t(n)] = true;
            spaced_at[size_t(n)] = p;
        }
        for (lvector &list : mesh.RINGPAIRS)
            if (list.length() != 0) list.resize(0, -1);
        // The flat-cell scan keeps its own fixed bounds in every pass (opposite edges closer
        // than 0.4 of the shortest edge, merged when closer than 0.05 of it), while the leg
        // threshold tightens pass by pass: each later pass finds what the earlier repairs and
        // smoothing left flat by the same measure. A flatness bound widened pass by pass made
        // the repairs leave more slivers than they took away (the smallest dihedral angle of a
        // unit cube fell from 19 to 7 degrees); one narrowed pass by pass left flat cells
        // unrepaired (the mean of the cells' smallest angles fell on every shape tried, and on
        // the bench cube the smallest angle fell from 21 to 17 degrees).
        // Each repair is followed by a smoothing of the whole region, as the first one. Smoothed
        // only around the cells a repair changed, the unit cube of NGRID 10 kept a tetrahedron
        // of 19 degrees, where the whole region's smoothing leaves none below 27; on other
        // cubes and shapes the two differ by a few degrees either way, in about the same time.
        const int32_t d = compmesh3::scan_flat_cells(mesh, region);
        if (d > 0) smooth();
        const int32_t e = compmesh3::scan_legs3(mesh, 1.4 - 0.025 * i, region);
        if (e > 0) smooth();
        total += d + e;
        if (front.stop_level() > 0) {
            if (passes) *passes = ran;
            return 0;
        }
        if (front.problem) front.problem->poll_interrupt();
        if (d + e == 0) break;
    }
    if (passes) *passes = ran;
    if (total > 0) {
        lvector map;
        mesh.squeeze_cells(map);
        mesh.node_compress(map, true);
    }
    return total;
}

} // namespace mesh3
