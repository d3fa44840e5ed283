// The smoothing and the repair scans that improve a region's tetrahedra once its front has
// filled it.

#include "mesh/front3/relaxhooks3.h"

#include "baselib/runtime/tbtable.h"
#include "mesh/front3/nodefront3.h"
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
    auto smooth = [&] { compmesh3::do_relax3(mesh, 0.01, method, region); };
    // 1.
    smooth();
    // 2.
    int32_t total = 0, ran = 0;
    for (int32_t i = 0; i < 10; ++i) {
        ++ran;
        // 2.1
        for (int32_t n = 1; n <= mesh.NODES; ++n)
            if (mesh.node_live(n) && mesh.NODEKIND[n] == meshbits::interior &&
                mesh.KINDEX[n] == region && n <= mesh.SCALE.length())
                mesh.SCALE[n] = front.bspace_feature(mesh.POS[n]);
        // 2.2
        for (lvector &list : mesh.RINGPAIRS)
            if (list.length() != 0) list.resize(0, -1);
        // 2.3 The flat-cell scan has its own fixed tolerances.
        const int32_t d = compmesh3::scan_flat_cells(mesh, region);
        if (d > 0) smooth();
        // 2.4
        const int32_t e = compmesh3::scan_legs3(mesh, 1.4 - 0.025 * i, region);
        if (e > 0) smooth();
        // 2.5
        total += d + e;
        // 2.6
        if (front.stop_level() > 0) {
            if (passes) *passes = ran;
            return 0;
        }
        // 2.7
        if (front.problem) front.problem->poll_interrupt();
        // 2.8
        if (d + e == 0) break;
    }
    if (passes) *passes = ran;
    // 3.
    if (total > 0) {
        lvector map;
        mesh.squeeze_cells(map);
        mesh.node_compress(map, true);
    }
    // 4.
    return total;
}

} // namespace mesh3
