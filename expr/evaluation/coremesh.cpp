#include "expr/evaluation/coremesh.h"

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/element.h"

namespace meshbits {
const char node_kind_names[6][15] = {"Interior", "Joint", "Edge", "Face", "Exterior", "Pboundary"};
char node_kind_letter(int32_t kind) {
    return kind >= 0 && kind <= 5 ? "ijefxp"[kind] : '?';
}
} // namespace meshbits

coremesh::coremesh(uint8_t selector) {
    int32_t s = basisfun::checked(selector);
    basis = target_basis = geometry = static_cast<uint8_t>(s);
    int32_t vertices = basisfun::basis_sides[s];
    nodecell_limit = vertices * vertices * vertices * vertices;
    for (int32_t i = 0; i < 3; ++i)
        work_locators[i].set_element(work_elements[i]);
    counted_ = sizeof(coremesh);
    current_context()->bytes_in_use += counted_;
    if (s != 0) set_basis(static_cast<uint8_t>(s));
}

coremesh::~coremesh() {
    current_context()->bytes_in_use -= counted_;
}

void coremesh::set_basis(uint8_t selector) {
    int32_t s = basisfun::checked(selector);
    basis = static_cast<uint8_t>(s);
    geometry = basisfun::basis_linear[s];
    nodes_per_cell = basisfun::basis_nodes[s];
    dimension = basisfun::basis_dim[s];
    if (space_dim < dimension) space_dim = dimension;
    int32_t reserved = cell_capacity > NCELLS ? cell_capacity : NCELLS;
    if (NODIX.cols() != nodes_per_cell || NODIX.rows() != NCELLS ||
        (nodes_per_cell > 0 && NODIX.allocated() < reserved * nodes_per_cell))
        NODIX.Reshape(NCELLS, nodes_per_cell, reserved);
    for (int32_t i = 0; i < 3; ++i) {
        work_elements[i].set_basis(basis);
        work_locators[i].set_element(work_elements[i]);
    }
}

void coremesh::cell_element(element &e, int32_t cell, uint8_t selector,
                            const dpoint3vector &positions) const {
    if (e.basis != selector) e.set_basis(selector);
    e.cell = cell;
    bool listed = cell >= 1;
    e.region = listed && cell <= CELLREG.length() ? CELLREG[cell] : 0;
    e.set_xbasis(listed && cell <= XBASIS.length() ? XBASIS[cell] : e.linear);
    for (int32_t j = 1; j <= e.nodes; ++j) {
        int32_t node = listed && j <= NODIX.cols() && cell <= NODIX.rows() ? NODIX(cell, j) : 0;
        e.node_numbers[j] = node;
        e.coords[j] = node >= 1 && node <= positions.length() ? positions[node] : dpoint3();
    }
    bool linked = listed && cell <= NABOR.rows();
    for (int32_t k = 1; k <= e.dimension + 1; ++k)
        e.nabors[k] = linked && k <= NABOR.cols() ? NABOR(cell, k) : 0;
}

int32_t coremesh::face_boundary(int32_t cell, int32_t f) const {
    if (cell < 1 || cell > BDID.rows() || f < 1 || f > BDID.cols()) return 0;
    return BDID(cell, f);
}

bool coremesh::cell_select(int32_t cell, int32_t key) const {
    if (cell < 1 || cell > NCELLS || !cell_live(cell)) return false;
    if (key == 0) return true;
    if (key > 0) return CELLREG[cell] == key;
    return CELLMAT[cell] == -key;
}

// ---- virtual operations -------------------------------------------------------------------

void coremesh::print_extra(FILE *) {}
void coremesh::print_cell_extra(FILE *, int32_t) {}
int32_t coremesh::print_node_extra(FILE *, int32_t) {
    return 0;
}
void coremesh::cells_resized(int32_t, int32_t) {}
void coremesh::cell_added() {}
void coremesh::cell_cleared(int32_t) {}
void coremesh::cell_copied(int32_t, int32_t) {}

namespace {

// Copies the first columns of a row that both matrices have; the rest of the row becomes 0.
void copy_row(lmatrix &to, int32_t i, const lmatrix &from, int32_t j) {
    int32_t n = to.cols() < from.cols() ? to.cols() : from.cols();
    for (int32_t k = 1; k <= to.cols(); ++k)
        to(i, k) = k <= n ? from(j, k) : 0;
}

// A full copy of a container: the same length and at least the same room.
template <class V> void copy_vector(V &to, const V &from) {
    to.resize(from.length(), from.capacity());
    to.assign(from);
}

void copy_matrix(lmatrix &to, const lmatrix &from) {
    int32_t reserved = from.cols() > 0 ? from.allocated() / from.cols() : 0;
    to.Resize(from.rows(), from.cols(), reserved);
    to.Assign(from);
}

} // namespace

void coremesh::copy_cell(int32_t to, const coremesh &other, int32_t from) {
    CELLFLAGS[to] = other.CELLFLAGS[from];
    CELLREG[to] = other.CELLREG[from];
    CELLMAT[to] = other.CELLMAT[from];
    XBASIS[to] = other.XBASIS[from];
    copy_row(NABOR, to, other.NABOR, from);
    copy_row(BDID, to, other.BDID, from);
    copy_row(NODIX, to, other.NODIX, from);
}

int32_t coremesh::cell_order(int32_t) {
    return basisfun::basis_order[basis];
}
double coremesh::scale_length(int32_t, double measure) {
    return measure;
}
void coremesh::nodes_resized(int32_t, int32_t) {}
void coremesh::node_added() {}
void coremesh::node_moved(int32_t, int32_t) {}
void coremesh::cells_linearized(const lvector2 &) {}
bool coremesh::periodic_side(int32_t, int32_t) {
    return false;
}
void coremesh::interpolate_node_values(int32_t, locator &) {}
void coremesh::line_split(int32_t, int32_t, locator &) {}
void coremesh::line_merge(int32_t, int32_t) {}
void coremesh::tri_split(int32_t, const int32_t *, int32_t, const int32_t *, int32_t, int32_t,
                         locator &, locator &) {}
void coremesh::periodic_tri_split() {}
void coremesh::tri_merge(int32_t, int32_t, int32_t, int32_t) {}
void coremesh::edge_node_made(int32_t, int32_t, int32_t, locator &) {}
void coremesh::tet_split(int32_t, const int32_t *, int32_t, int32_t, int32_t) {}
void coremesh::local_node_made(int32_t, int32_t, int32_t, locator &) {}
void coremesh::side_bulge(double[3], int32_t) {}
void coremesh::cell_compress(const lvector &) {}
void coremesh::nodes_renumbered(const lvector &) {}

void coremesh::load_cell(element &e, int32_t cell) {
    cell_element(e, cell, basis, POS);
}

namespace {

// The sum of the positions of columns first..last of a cell's row; a column beyond the row
// or a node number outside the mesh counts as the origin.
dpoint3 column_sum(const coremesh &m, int32_t cell, int32_t first, int32_t last) {
    dpoint3 s;
    for (int32_t k = first; k <= last; ++k) {
        int32_t n = k <= m.NODIX.cols() ? m.NODIX(cell, k) : 0;
        if (n < 1 || n > m.NODES) continue;
        const dpoint3 &p = m.POS[n];
        s.x += p.x;
        s.y += p.y;
        s.z += p.z;
    }
    return s;
}

// Each coordinate of the point made from two sums by the formula.
template <class F> dpoint3 combine(const dpoint3 &p, const dpoint3 &q, F formula) {
    return dpoint3{formula(p.x, q.x), formula(p.y, q.y), formula(p.z, q.z)};
}

} // namespace

dpoint3 coremesh::cell_centre(int32_t cell, uint8_t selector) {
    if (cell < 1 || cell > NCELLS) return dpoint3();
    auto x_of = [this, cell](int32_t k) {
        int32_t n = k <= NODIX.cols() ? NODIX(cell, k) : 0;
        return n >= 1 && n <= NODES ? POS[n].x : 0.0;
    };
    switch (selector) {
    case basisfun::lin2:
        return dpoint3{(x_of(1) + x_of(2)) / 2, 0, 0};
    case basisfun::lin3:
        return dpoint3{(x_of(1) + x_of(2) + 4 * x_of(3)) / 6, 0, 0};
    case basisfun::lin4:
        return dpoint3{(x_of(1) + x_of(2) + 3 * (x_of(3) + x_of(4))) / 8, 0, 0};
    case basisfun::tri3:
        return combine(column_sum(*this, cell, 1, 3), dpoint3(),
                       [](double v, double) { return v / 3; });
    case basisfun::tri6:
        return combine(column_sum(*this, cell, 4, 6), column_sum(*this, cell, 1, 3),
                       [](double sides, double corners) { return (4 * sides - corners) / 9; });
    case basisfun::tri9:
        return combine(column_sum(*this, cell, 4, 9), column_sum(*this, cell, 1, 3),
                       [](double sides, double corners) { return sides / 4 - corners / 6; });
    case basisfun::tet4:
        return combine(column_sum(*this, cell, 1, 4), dpoint3(),
                       [](double v, double) { return v / 4; });
    case basisfun::tet10:
        return combine(column_sum(*this, cell, 5, 10), column_sum(*this, cell, 1, 4),
                       [](double edges, double corners) { return edges / 4 - corners / 8; });
    case basisfun::tet20: {
        dpoint3 faces = column_sum(*this, cell, 17, 20);
        dpoint3 partial = combine(
            column_sum(*this, cell, 1, 4), column_sum(*this, cell, 5, 16),
            [](double corners, double edges) { return 0.0390625 * corners - 0.0703125 * edges; });
        return combine(partial, faces, [](double c, double f) { return c + 0.421875 * f; });
    }
    default:
        break;
    }
    if (FILE *f = current_context()->debug)
        fprintf(f, "MESH BASIS=%s  CELL BASIS=%s\n",
                basisfun::basis_names[basisfun::checked(basis)],
                basisfun::basis_names[basisfun::checked(selector)]);
    Thrower::internal_error("Illegal Basis");
}

double coremesh::cell_measure(int32_t cell, uint8_t selector) {
    cell_element(work_elements[0], cell, selector, POS);
    return work_locators[0].cell_area(target_basis);
}

double coremesh::own_measure(int32_t cell) {
    return cell_measure(cell, basis);
}

void coremesh::copy_mesh(const coremesh &other) {
    traced trace("coremesh::copy_mesh");
    if (&other == this) return;
    basis = other.basis;
    NODES = other.NODES;
    NCELLS = other.NCELLS;
    nodes_per_cell = other.nodes_per_cell;
    dimension = other.dimension;
    node_capacity = other.node_capacity;
    cell_capacity = other.cell_capacity;
    node_block = other.node_block;
    cell_block = other.cell_block;
    dead_cells = other.dead_cells;
    dead_nodes = other.dead_nodes;
    copy_vector(POS, other.POS);
    copy_vector(NODEFLAGS, other.NODEFLAGS);
    copy_vector(NODEKIND, other.NODEKIND);
    copy_vector(KINDEX, other.KINDEX);
    NODECELLS.Resize(other.NODECELLS.count(), other.NODECELLS.capacity());
    NODECELLS.Assign(other.NODECELLS);
    copy_matrix(NODIX, other.NODIX);
    copy_matrix(NABOR, other.NABOR);
    copy_vector(CELLFLAGS, other.CELLFLAGS);
    copy_vector(CELLREG, other.CELLREG);
    copy_vector(CELLMAT, other.CELLMAT);
    copy_matrix(BDID, other.BDID);
    copy_vector(XBASIS, other.XBASIS);
    longest_edge_first = other.longest_edge_first;
    finder.built = 0; // its tree indexed the cells this mesh had
}

void coremesh::test_interrupt() {}
void coremesh::fault_quit(const char *message) {
    pause_quit(message);
}
void coremesh::warning_quit(const char *message) {
    pause_quit(message);
}
void coremesh::debug_cell(int32_t, const char *) {}

// ---- the walk to a point --------------------------------------------------------------------

namespace {

// The cell across a side as the walk may take it: a link through a periodic boundary is
// followed unless the mesh says the side is periodic (it then stays negative).
int32_t walkable(coremesh &m, int32_t cell, int32_t side) {
    int32_t n = m.NABOR(cell, side);
    if (n < 0 && !m.periodic_side(cell, side)) n = -n;
    return n;
}

[[noreturn]] void walk_failure(const char *message, const dpoint3 &p, int32_t start, int32_t cell) {
    if (FILE *f = current_context()->debug)
        fprintf(f, "WALK_TO_POINT (%g,%g,%g) FROM CELL %d STOPS AT CELL %d\n", p.x, p.y, p.z, start,
                cell);
    Thrower::internal_error(message);
}

// A coordinate equal to -tolerance still counts inside, so that with no tolerance a point on a
// side is held by the cells on both sides of it.
bool holds(const locator &at, int32_t dimension, double tolerance) {
    for (int32_t k = 0; k <= dimension; ++k)
        if (!(at.local[k] >= -tolerance)) return false;
    return true;
}

// After a step straight back: the cells around the stuck cell, widened ring by ring, are
// tried in turn; up to three rings. The rings are the walk's own: several threads may walk
// the mesh at once. When none holds the point the locator goes back to the stuck cell.
int32_t walk_around(coremesh &m, const dpoint3 &p, int32_t stuck, locator &at, double tolerance) {
    lvector ring, wider;
    ring.create(0, 16);
    wider.create(0, 16);
    int32_t sides = m.dimension + 1;
    for (int32_t k = 1; k <= sides; ++k) {
        int32_t n = walkable(m, stuck, k);
        if (n > 0 && n <= m.NCELLS) ring.enlist(n);
    }
    for (int32_t pass = 1; pass <= 3; ++pass) {
        for (int32_t c : ring) {
            m.load_cell(*at.elem, c);
            at.locate_point(p);
            if (holds(at, m.dimension, tolerance)) return c;
        }
        if (pass == 3) break;
        if (wider.length() != 0) wider.resize(0, -1);
        for (int32_t c : ring)
            for (int32_t k = 1; k <= sides; ++k) {
                int32_t n = walkable(m, c, k);
                if (n > 0 && n <= m.NCELLS) wider.enlist(n);
            }
        ring.assign(wider);
    }
    m.load_cell(*at.elem, stuck);
    at.locate_point(p);
    return -stuck;
}

// The walk from the start cell towards the point, across the side the point lies furthest
// beyond, to the first cell that holds it within the tolerance; a negative cell when it comes
// to the mesh's boundary with the point beyond. The walk is a function of its state (cell,
// previous): a state met twice means it would go round for ever. Brent's scheme notices that
// with one remembered state; the step cap, more than the number of states there are, is the
// backstop. Such a walk fails, or returns 0 when `may_loop` is set.
int32_t walk(coremesh &m, const dpoint3 &p, int32_t start, locator &at, double tolerance,
             bool may_loop) {
    const int32_t dimension = m.dimension, sides = dimension + 1;
    int32_t order[5] = {0, 0, 0, 0, 0}; // the sides by increasing local coordinate, from 1
    int32_t previous = 0, cell = start;
    int32_t mark_cell = start, mark_previous = 0;
    int64_t power = 1, run = 0, steps = 0;
    const int64_t cap = static_cast<int64_t>(m.NCELLS) * (sides + 1) + 2;
    if (sides < 2 || sides > 4) walk_failure("Point Walk Left the Mesh", p, start, cell);
    for (;;) {
        if (cell < 1 || cell > m.NCELLS) walk_failure("Point Walk Left the Mesh", p, start, cell);
        m.load_cell(*at.elem, cell);
        at.locate_point(p);
        // Equal coordinates keep their side order.
        for (int32_t k = 1; k <= sides; ++k) {
            int32_t j = k;
            while (j > 1 && at.local[order[j - 1] - 1] > at.local[k - 1]) {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = k;
        }
        if (at.local[order[1] - 1] >= -tolerance) return cell;
        int32_t next = 0;
        for (int32_t i = 1; i <= dimension; ++i) {
            int32_t k = order[i];
            if (!(at.local[k - 1] < -tolerance)) break;
            int32_t n = walkable(m, cell, k);
            if (n > 0) {
                next = n;
                break;
            }
        }
        if (next == 0) return -cell;
        if (next == previous) return walk_around(m, p, cell, at, tolerance);
        previous = cell;
        cell = next;
        if ((cell == mark_cell && previous == mark_previous) || ++steps > cap) {
            if (may_loop) return 0;
            walk_failure("Point Walk Does Not End", p, start, cell);
        }
        if (++run == power) {
            mark_cell = cell;
            mark_previous = previous;
            power *= 2;
            run = 0;
        }
    }
}

constexpr double round_off = coremesh::walk_round_off;

} // namespace

// The walk within the tolerance decides where a point is read, and a cell that holds the
// point up to round-off is kept: a point on a node, an edge or a side that several cells share
// is read in the cell it always was, wherever round-off would send a walk without tolerance
// (a stress at a node differs from cell to cell). Only a cell that holds the point by the
// tolerance alone gives way: beside an interface whose two sides carry different values it
// lies across the interface from the point, so the walk goes on from it, with no more than
// round-off, to the cell that holds the point on its own side. When none does (the point lies
// outside the straight sides along a curved boundary), the cell within the tolerance stays.
int32_t coremesh::walk_to_point(const dpoint3 &point, int32_t start, locator &at,
                                double tolerance) {
    const dpoint3 p = point; // the location writes the locator's own point
    const int32_t reached = walk(*this, p, start, at, tolerance, false);
    if (tolerance <= round_off) return reached;
    if (reached > 0 && holds(at, dimension, round_off)) return reached;
    const int32_t held = walk(*this, p, reached > 0 ? reached : -reached, at, round_off, true);
    if (held > 0) return held;
    load_cell(*at.elem, reached > 0 ? reached : -reached);
    at.locate_point(p);
    return reached;
}
