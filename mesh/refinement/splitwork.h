#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/element.h"

// Steps that the 1D, 2D and 3D splits share.
namespace splitwork {

// A new cell of the region and material of the cell it comes from.
inline int32_t new_cell_from(coremesh &m, int32_t parent) {
    int32_t c = m.new_cell(m.CELLREG[parent]);
    m.CELLMAT[c] = m.CELLMAT[parent];
    return c;
}

// Loads a cell into one of the mesh's work elements through the mesh's own loader, and binds
// the element's locator afresh.
inline element &load_work(coremesh &m, int32_t slot, int32_t cell) {
    element &e = m.work_elements[slot];
    m.load_cell(e, cell);
    m.work_locators[slot].set_element(e);
    return e;
}

// New nodes of a curved cell are mapped through the cell's element. An element that maps
// only through the vertices would put them on the chords: the cell's own higher-order nodes
// show whether it reproduces the cell's shape.
inline void require_shape(const coremesh &m, const element &e, int32_t cell) {
    uint8_t shape = m.XBASIS[cell];
    if (shape == basisfun::basis_linear[basisfun::checked(shape)]) return;
    int32_t vertices = e.dimension + 1;
    double size = e.coords[1].distance(e.coords[2]);
    for (int32_t k = vertices + 1; k <= e.nodes; ++k) {
        dpoint3 mapped = e.global_point(basisfun::node_local(e.basis, k));
        if (mapped.distance(e.coords[k]) <= 1e-9 * size) continue;
        char text[64];
        snprintf(text, sizeof text, "Basis %s is not available",
                 basisfun::basis_names[basisfun::checked(shape)]);
        Thrower::internal_error(text);
    }
}

// load_work for a cell whose new nodes are mapped through its element.
inline element &load_shaped(coremesh &m, int32_t slot, int32_t cell) {
    element &e = load_work(m, slot, cell);
    require_shape(m, e, cell);
    return e;
}

} // namespace splitwork
