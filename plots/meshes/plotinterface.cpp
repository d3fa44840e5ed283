// Material interfaces of a plot mesh: where cells of different materials meet, each material
// gets nodes of its own, so that a plot shows the jump of a discontinuous value, and the
// cells on the two sides are linked across the interface by negative neighbour entries.
#include "baselib/runtime/tbtable.h"
#include "plots/meshes/plotmesh.h"

namespace {

constexpr int32_t nodes_between_polls = 4096;

} // namespace

void plotmesh::replicate2() {
    traced trace("plotmesh::replicate2");
    if (dimension != 2) return;
    const int32_t first_copy = NODES + 1;
    lvector ring, around;
    // Around each node, the runs of cells of one material after the first run move to
    // copies of the node; the ring is first turned to start where the material changes, so
    // that a run is never cut in two by the list's start.
    const int32_t node_count = NODES;
    for (int32_t i = 1; i <= node_count; ++i) {
        if (i % nodes_between_polls == 0) test_interrupt();
        if (!node_live(i) || NODECELLS[i].length() < 2) continue;
        const int32_t after = order_nodecells(i);
        if (after > 0 && after == NODECELLS[i][1]) rotate_nodecells(i, CELLMAT);
        copy_nodecells(ring, i);
        const int32_t m0 = CELLMAT[ring[1]];
        int32_t last_moved = m0;
        int32_t copy = 0;
        for (int32_t j = 2; j <= ring.length(); ++j) {
            const int32_t cell = ring[j];
            const int32_t material = CELLMAT[cell];
            if (material == m0) continue;
            if (copy == 0 || material != last_moved) {
                const dpoint3 at = POS[i];
                const dpoint3 source = SRCPOS[i];
                copy = new_node(at, KINDEX[i]);
                NODEKIND[copy] = NODEKIND[i];
                SRCPOS[copy] = source;
            }
            last_moved = material;
            new_nodecell(copy, cell);
            drop_nodecell(i, cell);
            replace_node(cell, i, copy);
        }
    }
    // Each side from a copy to a node it shares a cell with, whose neighbour across it
    // does not hold both ends, lies on the interface: the two cells are linked there.
    for (int32_t j = first_copy; j <= NODES; ++j) {
        node_nabors(around, j);
        for (int32_t k : around) {
            const int32_t b = common_cell(j, k);
            if (b <= 0) continue;
            const int32_t side = find_side(b, j, k);
            if (side == 0) continue;
            const int32_t d = NABOR(b, side);
            if (d <= 0 || find_side(d, j, k) != 0) continue;
            const int32_t back = nabor_index(d, b);
            NABOR(b, side) = -d;
            if (back != 0) NABOR(d, back) = -b;
        }
    }
}
