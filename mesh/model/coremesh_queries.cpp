// The adjacency and location queries of coremesh: sides and faces by their nodes, shared
// cells, rings, bounds, points in cells and placing a locator at a node. The walk that finds
// the cell holding a point lives with the cell finder (expr/evaluation/coremesh.cpp).
#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"

namespace {

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

// The message is built in the thread's scratch buffer and shows the raw selector beside the name
// looked up through checked. Being noreturn, it lets the switches below end without a return
// value.
[[noreturn]] void bad_basis(const char *format, int32_t selector) {
    char *text = current_context()->scratch;
    snprintf(text, ThreadContext::scratch_size, format, selector,
             basisfun::basis_names[basisfun::checked(selector)]);
    Thrower::internal_error(text);
}

} // namespace

int32_t coremesh::find_side(int32_t cell, int32_t a, int32_t b) const {
    if (int32_t k = side_index(cell, a, b)) return k;
    return side_index(cell, b, a);
}

int32_t coremesh::find_face(int32_t cell, int32_t a, int32_t b, int32_t c) const {
    if (int32_t k = face_index(cell, a, b, c)) return k;
    return face_index(cell, a, c, b);
}

// Scans a's list from its end, so the order of the arguments can matter: with lists {5, 7, 9} for
// a and {9, 5} for b the answer is 9, with a and b swapped it is 5. check_mesh calls it when
// common_cell returned the cell it started from, to find the one across the edge.
int32_t coremesh::last_common_cell(int32_t a, int32_t b) const {
    if (a < 1 || a > NODES || b < 1 || b > NODES) return 0;
    const lvector &first = NODECELLS[a];
    const lvector &other = NODECELLS[b];
    for (int32_t i = first.length(); i >= 1; --i)
        if (other.find(first[i])) return first[i];
    return 0;
}

int32_t coremesh::common_cell3(int32_t a, int32_t b, int32_t c) const {
    if (a < 1 || a > NODES || b < 1 || b > NODES || c < 1 || c > NODES) return 0;
    const lvector &second = NODECELLS[b];
    const lvector &third = NODECELLS[c];
    for (int32_t x : NODECELLS[a])
        if (second.find(x) && third.find(x)) return x;
    return 0;
}

// A 0 among the vertices read is a broken row: enlist refuses it with "ENLIST 0".
void coremesh::node_ring(lvector &list, int32_t node) const {
    if (list.length() != 0) list.resize(0, -1);
    if (node < 1 || node > NODES) return;
    for (int32_t c : NODECELLS[node]) {
        if (c < 1 || c > NCELLS) continue;
        int32_t k = 0;
        for (int32_t j = 3; j >= 1; --j)
            if (NODIX(c, j) == node) k = j;
        // The list names a cell that does not hold the node, so there is no corner to rotate from.
        if (k == 0) continue;
        list.enlist(NODIX(c, rot[k][2]));
        list.enlist(NODIX(c, rot[k][3]));
    }
}

// The box starts inside out so that the first point sets both corners; with no nodes it stays that
// way. Dead nodes are not left out. check_mesh takes 1e-6 of the diagonal as its duplicate
// distance, so a diagonal of 5 gives 5e-6.
void coremesh::find_bounds() {
    bounds.min = dpoint3{1e300, 1e300, 1e300};
    bounds.max = dpoint3{-1e300, -1e300, -1e300};
    for (int32_t n = 1; n <= NODES; ++n)
        bounds.include_point(POS[n]);
}

// The cell number is not range checked, so the caller must pass a valid one. The local coordinates
// are thrown away, and higher-order cells are refused here; in_cell_locator takes those.
double coremesh::in_cell(int32_t cell, const dpoint3 &point) const {
    double local[4];
    switch (XBASIS[cell]) {
    case basisfun::lin2:
    case basisfun::lin3:
    case basisfun::lin4:
        return coremesh2::inlin2(*this, cell, point, local);
    case basisfun::tri3:
        return coremesh2::in_tri(*this, cell, point, local);
    case basisfun::tet4:
        return coremesh3::in_tet(*this, cell, point, local);
    default:
        bad_basis("Bad Cell Geometry %d(%s)", XBASIS[cell]);
    }
}

double coremesh::in_cell_locator(int32_t cell, locator &at) {
    int32_t selector = XBASIS[cell];
    switch (selector) {
    case basisfun::lin2:
    case basisfun::lin3:
    case basisfun::lin4:
        return coremesh2::inlin2(*this, cell, at.global, at.local);
    case basisfun::tri3:
        return coremesh2::in_tri(*this, cell, at.global, at.local);
    case basisfun::tet4:
        return coremesh3::in_tet(*this, cell, at.global, at.local);
    case basisfun::tri6:
    case basisfun::tri9:
        return coremesh2::outside_cell(*this, cell, at);
    case basisfun::tet10:
    case basisfun::tet20:
        return coremesh3::outside_cell(*this, cell, at);
    default:
        bad_basis("Bad Cell Type %d(%s)", selector);
    }
}

// With cell 0 the node's own list decides: regions 1, 3, 3 pick the second cell, since a tie does
// not replace the earlier one. A cell given by the caller is used as it is and has to hold the
// node, or k stays 0.
int32_t coremesh::locate_node(locator &at, int32_t node, int32_t cell) {
    if (node < 1 || node > NODES) return 0;
    if (cell == 0) {
        // The cell of the highest region; the first of them in list order.
        for (int32_t c : NODECELLS[node])
            if (c >= 1 && c <= NCELLS && CELLREG[c] > 0 &&
                (cell == 0 || CELLREG[c] > CELLREG[cell]))
                cell = c;
        if (cell == 0) return 0;
    }
    element &e = *at.elem;
    load_cell(e, cell);
    int32_t k = 0;
    for (int32_t j = 1; j <= e.nodes && k == 0; ++j)
        if (e.node_numbers[j] == node) k = j;
    at.set_local(basisfun::node_local(e.basis, k));
    at.node_position = k;
    // Copied from the node table, so the point is the node's stored position, free of rounding
    // from the shape functions.
    at.global = POS[node];
    return cell;
}
