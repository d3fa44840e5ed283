#include "mesh/model/coremesh2.h"

#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"

namespace coremesh2 {

namespace {
const int32_t (&rot)[4][10] = basisfun::tri_rotation;
}

void naborize2(coremesh &mesh, int32_t node) {
    if (node < 1 || node > mesh.NODES || !mesh.node_live(node)) return;
    const lvector &cells = mesh.NODECELLS[node];
    int32_t n = cells.length();
    for (int32_t i = 1; i <= n; ++i) {
        int32_t a = cells[i];
        for (int32_t j = i + 1; j <= n; ++j) {
            int32_t b = cells[j];
            for (int32_t k = 1; k <= 3; ++k) {
                int32_t a1 = mesh.NODIX(a, rot[k][2]), a2 = mesh.NODIX(a, rot[k][3]);
                for (int32_t l = 1; l <= 3; ++l) {
                    if (a1 != mesh.NODIX(b, rot[l][3]) || a2 != mesh.NODIX(b, rot[l][2])) continue;
                    mesh.NABOR(a, k) = b;
                    mesh.NABOR(b, l) = a;
                }
            }
        }
    }
}

void collapse_edge(coremesh &mesh, int32_t keep, int32_t gone, int32_t first, int32_t second,
                   lvector &cells) {
    traced trace("coremesh2::collapse_edge");
    int32_t d = first > 0 ? mesh.nabor_index(first, second) : 0;
    int32_t e = second > 0 ? mesh.nabor_index(second, first) : 0;
    if (cells.length() == 0) {
        mesh.copy_nodecells(cells, keep);
        mesh.add_nodecells(cells, gone);
    }
    if (first > 0) cells.remove(first);
    if (second > 0) cells.remove(second);
    for (int32_t c : cells)
        for (int32_t k = 1; k <= 3; ++k) {
            int32_t n = mesh.NODIX(c, k);
            if (n == gone) {
                mesh.NODIX(c, k) = keep;
                continue;
            }
            if (first > 0) mesh.drop_nodecell(n, first);
            if (second > 0) mesh.drop_nodecell(n, second);
        }
    mesh.set_nodecells(keep, cells);
    const int32_t dying[2][2] = {{first, d}, {second, e}};
    for (const auto &[cell, side] : dying) {
        if (cell <= 0 || side <= 0) continue;
        int32_t across_s = mesh.NABOR(cell, rot[side][2]);
        int32_t across_t = mesh.NABOR(cell, rot[side][3]);
        if (across_s > 0) mesh.replace_nabor(across_s, cell, across_t);
        if (across_t > 0) mesh.replace_nabor(across_t, cell, across_s);
        mesh.CELLFLAGS[cell] = static_cast<uint16_t>(mesh.CELLFLAGS[cell] & ~meshbits::live);
    }
    mesh.kill_node(gone);
}

} // namespace coremesh2
