#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/geometry/dpoint.h"

class dvector;
class dmatrix;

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
// The linear cells a cell of the basis is split into for drawing and searching.
extern const uint8_t basis_subcells[selector_count];
constexpr int32_t max_subcells = 23;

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

// The centre of the reference cell of each dimension 0-3.
extern const double reference_centre[4][4];

// The unit vectors of the axes.
inline constexpr dpoint3 unit_x{1, 0, 0};
inline constexpr dpoint3 unit_y{0, 1, 0};
inline constexpr dpoint3 unit_z{0, 0, 1};

// The split of selectors 1-10 into basis_subcells linear cells: row r (1-based) lists the
// dimension + 1 node numbers of sub-cell r in entries 1..dimension + 1, in the rotation sense
// of the cell itself. Point 10 of tri9, which has no node there, is the cell's centre
// (subcell_point).
extern const uint8_t basis_subcell_nodes[11][max_subcells + 1][5];
// The local coordinates of a point a sub-cell list names: node_local, and for tri9's point
// 10 the centre of the triangle.
const double *subcell_point(int32_t selector, int32_t point);

// out = t q + (1 - t) p over all four coordinates: the local point a fraction t of the way
// from p to q.
void interpolate_local(double out[4], const double p[4], const double q[4], double t);

// Writes prefix, "(L1,L2" with L3 for d > 1 and L4 for d > 2, ")" and suffix; the numbers as
// the number formatter writes them. Either text may be null.
void print_local(const double local[4], FILE *file, int32_t d, const char *prefix = nullptr,
                 const char *suffix = nullptr);

// ---- basis functions ----------------------------------------------------------------------
// The functions are polynomials in the barycentric coordinates; their derivatives are taken
// with respect to the independent coordinates L1..Ld, the last one being 1 minus the others.
// A selector outside 0-16, or one without second derivatives (the error bases), is the
// internal error "ILLEGAL BASIS=%d".

// The raw forms, for the loops that run at every quadrature point. Rows are 1-based in the
// node number; a row of max_nodes + 1 entries holds any basis. Each returns the node count.
constexpr int32_t row_length = max_nodes + 1;
// out[1..n]: the values.
int32_t eval_values(const double local[4], double *out, int32_t selector);
// out[k][1..n], k = 0..d - 1: the derivatives by L(k+1).
int32_t eval_derivatives(const double local[4], double (*out)[row_length], int32_t selector);
// Both at once, sharing the work.
int32_t eval_values_and_derivatives(const double local[4], double *values,
                                    double (*derivs)[row_length], int32_t selector);
// The second derivatives of selectors 0-10 by the independent pairs, in the rows below; the
// rows a dimension has no pair for are left alone.
enum : int32_t { d11 = 0, d12 = 1, d13 = 2, d22 = 3, d23 = 4, d33 = 5 };
int32_t eval_second(const double local[4], double (*out)[row_length], int32_t selector);

// The container forms: each output is given the node count (and d rows for the derivatives)
// when its shape differs, then filled.
int32_t values(const double local[4], dvector &out, int32_t selector);
int32_t local_derivatives(const double local[4], dmatrix &out, int32_t selector);
int32_t second_derivatives_1d(const double local[4], dvector &out11, int32_t selector);
int32_t second_derivatives_2d(const double local[4], dvector &out11, dvector &out12, dvector &out22,
                              int32_t selector);
int32_t second_derivatives_3d(const double local[4], dvector &out11, dvector &out12, dvector &out13,
                              dvector &out22, dvector &out23, dvector &out33, int32_t selector);
} // namespace basisfun
