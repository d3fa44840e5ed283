#include "mesh/model/coremesh3.h"

#include <cstdio>

#include "baselib/geometry/dplane.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"

// A third of the area of the first face times the distance of p4 from its plane.
double tet_volume(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &p4) {
    dplane plane(p1, p2, p3);
    if (!plane.valid) return 0;
    return plane.A * plane.distance(p4) / 6;
}

namespace coremesh3 {

double node_volume(const coremesh &mesh, int32_t a, int32_t b, int32_t c, int32_t d) {
    return tet_volume(mesh.POS[a], mesh.POS[b], mesh.POS[c], mesh.POS[d]);
}

void nabor_cell(coremesh &mesh, int32_t a, lvector &list) {
    for (int32_t i = 1; i <= 4; ++i) {
        const int32_t *face = basisfun::tet_faces[i];
        int32_t p = mesh.NODIX(a, face[1]), q = mesh.NODIX(a, face[2]), r = mesh.NODIX(a, face[3]);
        int32_t found = mesh.common_cells3(list, p, q, r);
        if (found == 0) continue;
        if (found > 2) {
            char text[96];
            snprintf(text, sizeof text, "Too Many Neighbors for (%d,%d,%d)", p, q, r);
            if (FILE *f = current_context()->debug) fprintf(f, "%s\n", text);
            mesh.pause_quit(text);
            continue;
        }
        if (found == 1) {
            if (list[1] != a) Thrower::internal_error("Neighbor Failure");
            mesh.NABOR(a, i) = 0;
            continue;
        }
        if (list[1] != a && list[2] != a) Thrower::internal_error("Neighbor Failure");
        int32_t d = list[1] == a ? list[2] : list[1];
        int32_t j = mesh.face_index(d, p, r, q);
        if (j == 0) Thrower::internal_error("Neighbor Failure");
        mesh.NABOR(a, i) = d;
        mesh.NABOR(d, j) = a;
    }
}

void nabor_node_cells(coremesh &mesh, int32_t node, lvector &list) {
    if (node < 1 || node > mesh.NODES) return;
    const lvector &cells = mesh.NODECELLS[node];
    for (int32_t k = 1; k <= cells.length(); ++k)
        nabor_cell(mesh, cells[k], list);
}

void renabor_node(coremesh &mesh, int32_t node) {
    lvector list;
    nabor_node_cells(mesh, node, list);
}

} // namespace coremesh3
