#pragma once
#include <cstdint>

// The per-basis tables, indexed by the basis selector 0-16: 1 "lin2", 2 "lin3", 3 "lin4",
// 4 "tri3", 5 "tri6", 6 "tri9", 7 "tri10", 8 "tet4", 9 "tet10", 10 "tet20", 11-16 the
// error-estimation bases. The mesh, the elements and the evaluator read them.
namespace basisfun {
constexpr int32_t selector_count = 17;
enum : uint8_t {
    no_basis = 0,
    lin2 = 1,
    lin3 = 2,
    lin4 = 3,
    tri3 = 4,
    tri6 = 5,
    tri9 = 6,
    tri10 = 7,
    tet4 = 8,
    tet10 = 9,
    tet20 = 10
};
// The most nodes a cell of any basis has.
constexpr int32_t max_nodes = 20;

extern const char basis_names[selector_count][10];
extern const uint8_t basis_dim[selector_count];
extern const uint8_t basis_nodes[selector_count];
extern const uint8_t basis_order[selector_count];
// The linear selector of the same cell shape: 1 line, 4 triangle, 8 tetrahedron.
extern const uint8_t basis_linear[selector_count];
// The vertices of a cell, which is also its number of sides: 2, 3 or 4; 0 for selector 0 and
// the error bases, which have no nodes of their own.
extern const uint8_t basis_sides[selector_count];
// The nodes of a cell that lie on one of its sides (an end point, an edge, a face).
extern const uint8_t basis_side_nodes[selector_count];

// The selector for a dimension (0-3) and an order (0-3); 0 for order or dimension 0.
uint8_t basis_for_order(int32_t dimension, int32_t order);
// A selector outside 0-16 counts as 0.
inline int32_t checked(int32_t selector) {
    return selector >= 0 && selector < selector_count ? selector : 0;
}

// ---- local numbering --------------------------------------------------------------------
// Side k of every cell is the side opposite its vertex k. These tables are part of the
// system's file formats (transfer files list cells in this numbering) and are shared by all
// mesh code. Row 0 and entry 0 of each row are unused, so rows and entries read 1-based.

// Row k lists the nine node positions of a triangle started at vertex k; entries 2 and 3 of
// row k are the ends of side k, in the cell's cyclic order.
extern const int32_t tri_rotation[4][10];
// The node chain of side k from its first to its last vertex: tri6 (end, midpoint, end) and
// tri9 (end, one third, two thirds, end).
extern const int32_t tri6_sides[4][4];
extern const int32_t tri9_sides[4][5];
// The vertices of face k of a tetrahedron (opposite vertex k), all four in one rotation sense.
extern const int32_t tet_faces[5][4];
// Tetrahedron edges 1-6 join vertices 2-3, 3-1, 1-2, 4-1, 4-2 and 4-3; their node chains in
// tet10 (end, midpoint, end) and tet20 (end, one third, two thirds, end). The face nodes of
// tet20, 17-20, lie on faces 1-4.
extern const int32_t tet10_edges[7][4];
extern const int32_t tet20_edges[7][5];

// ---- reference cells ----------------------------------------------------------------------

// The local (barycentric) coordinates L1..L4 of node k (1..nodes) of selectors 1-10; all
// zero for any other selector or node. The dependent coordinate of each node is computed from
// the others as written, in double precision, so that it is the same number wherever it is
// compared.
const double *node_local(int32_t selector, int32_t node);

// out = t q + (1 - t) p over all four coordinates: the local point a fraction t of the way
// from p to q.
void interpolate_local(double out[4], const double p[4], const double q[4], double t);
} // namespace basisfun
