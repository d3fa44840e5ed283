/*
 * Rebuilds the neighbour table of a line mesh node by node from the node-to-cell lists and the
 * cells' vertex numbers, so both must be current before the call.
 */
#include "mesh/model/coremesh1.h"

#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/coremesh.h"

namespace coremesh1 {

// Side 1 of a line cell is its end at vertex 2, side 2 its end at vertex 1.
void resolve_nabors1(coremesh &mesh) {
    traced trace("coremesh1::resolve_nabors1");
    // A side that no match below writes keeps this 0, as at a line's end, where the node has one
    // cell.
    mesh.NABOR.Fill(0);
    for (int32_t i = 1; i <= mesh.NODES; ++i) {
        if (!mesh.node_live(i)) continue;
        const lvector &cells = mesh.NODECELLS[i];
        if (cells.length() < 2) continue;
        int32_t c = cells[1], d = cells[2];
        // If c = 7 has node i as vertex 1 and d = 4 has it as vertex 2, side 2 of 7 gets 4 and
        // side 1 of 4 gets 7.
        if (mesh.NODIX(c, 1) == i && mesh.NODIX(d, 2) == i) {
            mesh.NABOR(c, 2) = d;
            mesh.NABOR(d, 1) = c;
            continue;
        }
        if (mesh.NODIX(c, 2) == i && mesh.NODIX(d, 1) == i) {
            mesh.NABOR(c, 1) = d;
            mesh.NABOR(d, 2) = c;
            continue;
        }
        FILE *debug = current_context()->debug;
        if (debug) {
            fprintf(debug, "Bad 1D Nabors (%d,%d)\n", c, d);
            mesh.print(debug, "BAD 1D NABORS", 0);
        }
        Thrower::internal_error("Bad 1D Nabors");
    }
}

} // namespace coremesh1
