// The editing operations of coremesh: growth, appending nodes and cells, rows, node cell lists,
// removal and the squeezes, and the topology edits. The record itself and its virtual
// operations are defined with the evaluator (expr/evaluation/coremesh.cpp), which reads it.
#include "expr/evaluation/coremesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/geometry/dplane.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"
#include "mesh/model/worklists.h"

namespace {

FILE *debug_file() {
    return current_context()->debug;
}

// Whole blocks of the given step that hold at least room rows.
int32_t whole_blocks(int32_t room, int32_t block) {
    return static_cast<int32_t>((static_cast<int64_t>(room) + block - 1) / block * block);
}

// A vector of the growth rule: length wanted, at least capacity rows.
template <class V> void grow_vector(V &v, int32_t wanted, int32_t capacity) {
    if (v.length() != wanted || v.capacity() < capacity) v.resize(wanted, capacity);
}

// The rows a cell array's storage takes when it must grow to hold capacity rows: half as
// many again as it holds, when that is more. The capacity steps of the growth rule are small
// beside a large mesh, and each move of the arrays copies every cell: with the headroom most
// steps find the room already there. Only the storage grows ahead; cell_capacity keeps the
// rule.
int32_t cell_room(int32_t held, int32_t capacity) {
    if (held >= capacity) return capacity;
    const int64_t ahead = static_cast<int64_t>(held) + held / 2;
    return static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(capacity, ahead), vector_storage::max_capacity));
}

template <class V> void grow_cell_vector(V &v, int32_t wanted, int32_t capacity) {
    if (v.length() != wanted || v.capacity() < capacity)
        v.resize(wanted, cell_room(v.capacity(), capacity));
}

void grow_cell_matrix(lmatrix &m, int32_t wanted, int32_t cols, int32_t capacity) {
    const int32_t held = m.cols() == cols ? static_cast<int32_t>(m.allocated() / cols) : 0;
    if (m.rows() != wanted || m.cols() != cols || held < capacity)
        m.Resize(wanted, cols, cell_room(held, capacity));
}

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

} // namespace

// ---- growth -------------------------------------------------------------------------------

void coremesh::node_resize(int32_t count, int32_t capacity) {
    traced trace("coremesh::node_resize");
    if (node_block < 1) node_block = 1;
    int32_t wanted = std::max(NODES, count);
    int32_t room = std::max(capacity, wanted);
    if (node_capacity < room) node_capacity = whole_blocks(room, node_block);
    if (node_capacity > 32 * static_cast<int64_t>(node_block)) node_block *= 2;
    grow_vector(POS, wanted, node_capacity);
    grow_vector(NODEFLAGS, wanted, node_capacity);
    grow_vector(NODEKIND, wanted, node_capacity);
    grow_vector(KINDEX, wanted, node_capacity);
    if (NODECELLS.count() != wanted || NODECELLS.capacity() < node_capacity)
        NODECELLS.Resize(wanted, node_capacity);
    NODES = wanted;
    nodes_resized(count, capacity);
}

void coremesh::cell_resize(int32_t count, int32_t capacity) {
    traced trace("coremesh::cell_resize");
    if (cell_block < 1) cell_block = 1;
    int32_t wanted = std::max(NCELLS, count);
    int32_t room = std::max(capacity, wanted);
    if (cell_capacity < room) cell_capacity = whole_blocks(room, cell_block);
    if (cell_capacity > 32 * static_cast<int64_t>(cell_block)) cell_block *= 2;
    grow_cell_vector(CELLFLAGS, wanted, cell_capacity);
    grow_cell_vector(CELLREG, wanted, cell_capacity);
    grow_cell_vector(CELLMAT, wanted, cell_capacity);
    grow_cell_vector(XBASIS, wanted, cell_capacity);
    grow_cell_matrix(NODIX, wanted, nodes_per_cell, cell_capacity);
    grow_cell_matrix(NABOR, wanted, dimension + 1, cell_capacity);
    grow_cell_matrix(BDID, wanted, dimension + 1, cell_capacity);
    NCELLS = wanted;
    cells_resized(count, capacity);
}

// Within the capacity only the lengths move: no allocation and no trace per appended row.
void coremesh::set_node_lengths(int32_t n) {
    POS.resize(n, -1);
    NODEFLAGS.resize(n, -1);
    NODEKIND.resize(n, -1);
    KINDEX.resize(n, -1);
    NODECELLS.Resize(n, -1);
    NODES = n;
}

void coremesh::set_cell_lengths(int32_t n) {
    CELLFLAGS.resize(n, -1);
    CELLREG.resize(n, -1);
    CELLMAT.resize(n, -1);
    XBASIS.resize(n, -1);
    NODIX.SetRows(n);
    NABOR.SetRows(n);
    BDID.SetRows(n);
    NCELLS = n;
}

// ---- appending ----------------------------------------------------------------------------

int32_t coremesh::new_node(const dpoint3 &point, int32_t index) {
    // The point may be a node of this mesh (a copy of a node at its place), which the growth
    // of the node tables below moves away from under the reference.
    const dpoint3 at = point;
    int32_t n = NODES + 1;
    if (n > node_capacity)
        node_resize(n, node_capacity + node_block);
    else
        set_node_lengths(n);
    POS[n] = at;
    lvector &cells = NODECELLS[n];
    if (cells.length() != 0) cells.resize(0, -1);
    NODEFLAGS[n] = meshbits::live;
    NODEKIND[n] = meshbits::interior;
    KINDEX[n] = index;
    node_added();
    return n;
}

int32_t coremesh::new_node1(double x, int32_t index) {
    return new_node(dpoint3{x, 0, 0}, index);
}

int32_t coremesh::new_node2(double x, double y, int32_t index) {
    return new_node(dpoint3{x, y, 0}, index);
}

int32_t coremesh::new_node3(double x, double y, double z, int32_t index) {
    return new_node(dpoint3{x, y, z}, index);
}

// Dead nodes are passed over: a dead node may still sit at a live position, and a new cell
// on it would vanish from the mesh at the next squeeze.
int32_t coremesh::match_node(const dpoint3 &point, double tolerance, int32_t count) {
    if (count <= 0 || count > NODES) count = NODES;
    for (int32_t i = 1; i <= count; ++i) {
        if (!node_live(i)) continue;
        const dpoint3 &p = POS[i];
        if (std::fabs(p.x - point.x) < tolerance && std::fabs(p.y - point.y) < tolerance &&
            std::fabs(p.z - point.z) < tolerance)
            return i;
    }
    return new_node(point, 0);
}

int32_t coremesh::match_node2(double x, double y, double tolerance, int32_t count) {
    return match_node(dpoint3{x, y, 0}, tolerance, count);
}

void coremesh::kill_node(int32_t node) {
    if (node < 1 || node > NODES) return;
    NODEFLAGS[node] = static_cast<uint16_t>(NODEFLAGS[node] & ~meshbits::live);
}

int32_t coremesh::new_cell(int32_t region) {
    int32_t c = NCELLS + 1;
    int32_t sides = dimension + 1;
    // After a change of basis the widths of the rows follow at the next resize.
    bool reshaped = NODIX.cols() != nodes_per_cell || NABOR.cols() != sides || BDID.cols() != sides;
    if (c > cell_capacity || reshaped)
        cell_resize(c, c > cell_capacity ? cell_capacity + cell_block : cell_capacity);
    else
        set_cell_lengths(c);
    for (int32_t k = 1; k <= sides; ++k) {
        NABOR(c, k) = 0;
        BDID(c, k) = 0;
    }
    CELLFLAGS[c] = meshbits::live;
    CELLREG[c] = region;
    XBASIS[c] = geometry;
    // A split or a new mesh: the cell finder has not seen this cell.
    finder.built = 0;
    cell_added();
    return c;
}

int32_t coremesh::new_tri(int32_t a, int32_t b, int32_t c, int32_t region) {
    int32_t cell = new_cell(region);
    NODIX(cell, 1) = a;
    NODIX(cell, 2) = b;
    NODIX(cell, 3) = c;
    new_nodecell(a, cell);
    new_nodecell(b, cell);
    new_nodecell(c, cell);
    built_measure += triangle_area3(POS[a], POS[b], POS[c]);
    return cell;
}

int32_t coremesh::new_tet(int32_t a, int32_t b, int32_t c, int32_t d, int32_t region) {
    int32_t cell = new_cell(region);
    NODIX(cell, 1) = a;
    NODIX(cell, 2) = b;
    NODIX(cell, 3) = c;
    NODIX(cell, 4) = d;
    new_nodecell(a, cell);
    new_nodecell(b, cell);
    new_nodecell(c, cell);
    new_nodecell(d, cell);
    built_measure += coremesh3::node_volume(*this, a, b, c, d);
    return cell;
}

// ---- rows ---------------------------------------------------------------------------------

// Columns beyond the row's width are not written: they would land in the next cell's row.
void coremesh::write_row(int32_t cell, const int32_t *nodes, int32_t count) {
    int32_t n = std::min(count, NODIX.cols());
    for (int32_t k = 1; k <= n; ++k)
        if (nodes[k - 1] > 0) NODIX(cell, k) = nodes[k - 1];
}

void coremesh::set_line_nodes(int32_t cell, int32_t a, int32_t b) {
    const int32_t nodes[2] = {a, b};
    write_row(cell, nodes, 2);
}

void coremesh::set_tri_nodes(int32_t cell, int32_t a, int32_t b, int32_t c) {
    const int32_t nodes[3] = {a, b, c};
    write_row(cell, nodes, 3);
}

void coremesh::set_tet_nodes(int32_t cell, int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t nodes[4] = {a, b, c, d};
    write_row(cell, nodes, 4);
}

void coremesh::set_nodes6(int32_t cell, const int32_t nodes[6]) {
    write_row(cell, nodes, 6);
}

void coremesh::set_nodes9(int32_t cell, const int32_t nodes[9]) {
    write_row(cell, nodes, 9);
}

void coremesh::set_nodes10(int32_t cell, const int32_t nodes[10]) {
    write_row(cell, nodes, 10);
}

void coremesh::set_nodes20(int32_t cell, const int32_t nodes[20]) {
    write_row(cell, nodes, 20);
}

void coremesh::set_nabors(int32_t cell, int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t cells[4] = {a, b, c, d};
    int32_t n = std::min(4, NABOR.cols());
    for (int32_t k = 1; k <= n; ++k)
        if (cells[k - 1] > 0) NABOR(cell, k) = cells[k - 1];
}

int32_t coremesh::replace_node(int32_t cell, int32_t old_node, int32_t new_node) {
    int32_t n = std::min(nodes_per_cell, NODIX.cols());
    for (int32_t k = 1; k <= n; ++k)
        if (NODIX(cell, k) == old_node) {
            NODIX(cell, k) = new_node;
            return k;
        }
    return 0;
}

void coremesh::replace_nabor(int32_t cell, int32_t old_cell, int32_t new_cell) {
    if (cell <= 0 || cell > NCELLS) return;
    int32_t sides = std::min(dimension + 1, NABOR.cols());
    for (int32_t k = 1; k <= sides; ++k)
        if (NABOR(cell, k) == old_cell) {
            NABOR(cell, k) = new_cell;
            return;
        }
}

void coremesh::fix_nabor(int32_t cell, int32_t old_cell, int32_t new_cell) {
    if (cell == 0) return;
    int32_t row = cell > 0 ? cell : -cell;
    int32_t from = cell > 0 ? old_cell : -old_cell;
    int32_t to = cell > 0 ? new_cell : -new_cell;
    int32_t sides = std::min(dimension + 1, NABOR.cols());
    if (row <= NCELLS)
        for (int32_t k = 1; k <= sides; ++k)
            if (NABOR(row, k) == from) {
                NABOR(row, k) = to;
                return;
            }
    if (FILE *f = debug_file()) {
        fprintf(f, "FIX_NABOR cell %d  from %d to %d (%d", cell, old_cell, new_cell,
                row <= NCELLS && sides > 0 ? NABOR(row, 1) : 0);
        for (int32_t k = 2; row <= NCELLS && k <= sides; ++k)
            fprintf(f, ",%d", NABOR(row, k));
        fprintf(f, ")\n");
    }
    Thrower::internal_error("BAD NEIGHBOR PATCH");
}

// ---- node cell lists ----------------------------------------------------------------------

void coremesh::new_nodecell(int32_t node, int32_t cell) {
    if (cell <= 0) return;
    if (node < 1 || node > NODES) {
        if (FILE *f = debug_file()) fprintf(f, "NEW_NODECELL NODE %d CELL %d\n", node, cell);
        Thrower::internal_error("BAD NODECELL");
    }
    lvector &list = NODECELLS[node];
    if (!list.find(cell)) list.append(cell);
    if (list.length() > nodecell_limit) overfull_node = node;
}

void coremesh::new_nodecells(int32_t node, int32_t c1, int32_t c2) {
    new_nodecell(node, c1);
    new_nodecell(node, c2);
}

void coremesh::new_nodecells3(int32_t node, int32_t c1, int32_t c2, int32_t c3) {
    new_nodecell(node, c1);
    new_nodecell(node, c2);
    new_nodecell(node, c3);
}

void coremesh::new_nodecells4(int32_t node, int32_t c1, int32_t c2, int32_t c3, int32_t c4) {
    new_nodecell(node, c1);
    new_nodecell(node, c2);
    new_nodecell(node, c3);
    new_nodecell(node, c4);
}

void coremesh::new_nodecells6(int32_t node, const int32_t cells[6]) {
    for (int32_t i = 0; i < 6; ++i)
        new_nodecell(node, cells[i]);
}

void coremesh::drop_nodecell(int32_t node, int32_t cell) {
    if (node < 1 || node > NODES) return;
    NODECELLS[node].remove(cell);
}

int32_t coremesh::has_nodecell(int32_t node, int32_t cell) const {
    if (node < 1 || node > NODES) return 0;
    return NODECELLS[node].find(cell) ? 1 : 0;
}

void coremesh::copy_nodecells(lvector &list, int32_t node) const {
    if (node < 1 || node > NODES) {
        if (list.length() != 0) list.resize(0, -1);
        return;
    }
    list.assign(NODECELLS[node]);
}

void coremesh::add_nodecells(lvector &list, int32_t node) const {
    if (node < 1 || node > NODES) return;
    list.enlist_all(NODECELLS[node]);
}

void coremesh::set_nodecells(int32_t node, const lvector &list) {
    NODECELLS[node].assign(list);
}

// A missing entry means the lists no longer describe the cells: going on would leave a cell
// that its node does not know, which later edits and the neighbour search trust. So it is an
// error, written to the debug file with the node's list first.
void coremesh::fix_nodecell(int32_t node, int32_t old_cell, int32_t new_cell) {
    if (node >= 1 && node <= NODES) {
        lvector &list = NODECELLS[node];
        if (int32_t at = list.find(old_cell)) {
            list[at] = new_cell;
            return;
        }
    }
    if (FILE *f = debug_file()) {
        fprintf(f, "FIX_NODECELL NODE %d FROM %d TO %d\n", node, old_cell, new_cell);
        print_nodecells(f, node);
    }
    Thrower::internal_error("Bad Nodecell Patch");
}

void coremesh::print_nodecells(FILE *file, int32_t node) const {
    fprintf(file, " NODECELLS:");
    if (node >= 1 && node <= NODES)
        for (int32_t cell : NODECELLS[node])
            fprintf(file, "%6d", cell);
    fprintf(file, "\n");
}

namespace {

// The neighbour met turning around the node from a cell: across the side that joins the node
// to the vertex before it in the cell's cyclic order. 0 when the node is not a vertex of the
// cell or the cell is out of range.
int32_t turn_around(const coremesh &m, int32_t node, int32_t cell) {
    if (cell < 1 || cell > m.NCELLS) return 0;
    int32_t k = 0;
    for (int32_t j = 1; j <= 3; ++j)
        if (m.NODIX(cell, j) == node) k = j;
    if (k == 0) return 0;
    return m.NABOR(cell, k % 3 + 1);
}

} // namespace

int32_t coremesh::order_nodecells(int32_t node) {
    if (node < 1 || node > NODES) return -1;
    lvector &list = NODECELLS[node];
    int32_t m = list.length();
    lvector &scratch = work_lists[worklists::order_scratch];
    scratch.resize(m, -1);
    bool interior = NODEKIND[node] == meshbits::interior;
    for (int32_t i = 1; i <= m; ++i) {
        int32_t first = list[i];
        int32_t current = first;
        scratch[1] = first;
        bool broken = false;
        for (int32_t j = 2; j <= m; ++j) {
            int32_t next = turn_around(*this, node, current);
            if (next <= 0) {
                broken = true;
                break;
            }
            // Back at a cell already placed before every cell was seen (the start, or on a
            // node where fans touch, a cell of the walk's own fan): another fan, taken up
            // from the first cell of the list not yet placed. The fans need not lie in runs
            // of the list; taking up the list's j-th cell, or going on round the same fan,
            // placed cells twice and lost others.
            auto placed = [&](int32_t cell) {
                for (int32_t k = 1; k < j; ++k)
                    if (scratch[k] == cell) return true;
                return false;
            };
            if (next == first || placed(next)) {
                next = 0;
                for (int32_t i2 = 1; i2 <= m && next == 0; ++i2)
                    if (!placed(list[i2])) next = list[i2];
                if (next == 0) {
                    broken = true;
                    break;
                }
                first = next;
            }
            scratch[j] = next;
            current = next;
        }
        if (broken) {
            if (interior) return -1;
            continue;
        }
        int32_t after = turn_around(*this, node, current);
        if (!interior || after == first) {
            list.assign(scratch);
            return after;
        }
        return -1;
    }
    return -1;
}

void coremesh::rotate_nodecells(int32_t node, const lvector &group) {
    if (node < 1 || node > NODES) return;
    lvector &list = NODECELLS[node];
    int32_t m = list.length();
    if (m < 2) return;
    auto group_of = [&group](int32_t cell) {
        return cell >= 1 && cell <= group.length() ? group[cell] : 0;
    };
    for (int32_t turn = 0; turn < m; ++turn) {
        if (group_of(list[1]) != group_of(list[m])) return;
        int32_t head = list[1];
        for (int32_t j = 1; j < m; ++j)
            list[j] = list[j + 1];
        list[m] = head;
    }
    // All in one group: a full turn restored the order.
}

// ---- removing and moving ------------------------------------------------------------------

// A link through a periodic boundary is removed on both sides too: otherwise the partner
// keeps pointing at a dead cell, and a walk or a split through that side lands on it.
void coremesh::clear_cell(int32_t cell) {
    if (cell >= 1 && cell <= NCELLS) {
        dead_cells += 1;
        int32_t sides = std::min(dimension + 1, NABOR.cols());
        for (int32_t k = 1; k <= sides; ++k) {
            int32_t d = NABOR(cell, k);
            if (d > 0)
                replace_nabor(d, cell, 0);
            else if (d < 0)
                replace_nabor(-d, -cell, 0);
            NABOR(cell, k) = 0;
        }
        for (int32_t k = 1; k <= NODIX.cols(); ++k)
            NODIX(cell, k) = 0;
        CELLFLAGS[cell] = 0;
        CELLREG[cell] = 0;
        CELLMAT[cell] = 0;
    }
    cell_cleared(cell);
}

void coremesh::delete_cell(int32_t cell) {
    if (cell >= 1 && cell <= NCELLS) {
        for (int32_t k = 1; k <= NODIX.cols(); ++k) {
            int32_t n = NODIX(cell, k);
            if (n < 1 || n > NODES) continue;
            lvector &list = NODECELLS[n];
            list.remove(cell);
            if (list.length() == 0)
                NODEFLAGS[n] = static_cast<uint16_t>(NODEFLAGS[n] & ~meshbits::live);
        }
    }
    clear_cell(cell);
}

void coremesh::move_cell(int32_t to, int32_t from) {
    CELLFLAGS[to] = CELLFLAGS[from];
    CELLREG[to] = CELLREG[from];
    CELLMAT[to] = CELLMAT[from];
    XBASIS[to] = XBASIS[from];
    for (int32_t k = 1; k <= NABOR.cols(); ++k)
        NABOR(to, k) = NABOR(from, k);
    for (int32_t k = 1; k <= BDID.cols(); ++k)
        BDID(to, k) = BDID(from, k);
    for (int32_t k = 1; k <= NODIX.cols(); ++k)
        NODIX(to, k) = NODIX(from, k);
    cell_copied(to, from);
}

// The source's list is emptied, not freed: a squeeze moves every node, and the storage is
// reused when the slot is next filled.
void coremesh::move_node(int32_t to, int32_t from) {
    POS[to] = POS[from];
    NODEFLAGS[to] = NODEFLAGS[from];
    NODEKIND[to] = NODEKIND[from];
    KINDEX[to] = KINDEX[from];
    NODECELLS[to].assign(NODECELLS[from]);
    lvector &old = NODECELLS[from];
    if (old.length() != 0) old.resize(0, -1);
    node_moved(to, from);
}

void coremesh::squeeze_nodes(lvector &map) {
    traced trace("coremesh::squeeze_nodes");
    map.resize(NODES, -1);
    int32_t kept = 0;
    for (int32_t j = 1; j <= NODES; ++j) {
        map[j] = 0;
        if (!node_live(j)) continue;
        kept += 1;
        map[j] = kept;
        if (j > kept) move_node(kept, j);
    }
    int32_t old_nodes = NODES;
    set_node_lengths(kept);
    int32_t rows = std::min(NCELLS, NODIX.rows());
    int32_t cols = NODIX.cols();
    for (int32_t c = 1; c <= rows; ++c) {
        int32_t *row = NODIX.row(c);
        for (int32_t k = 0; k < cols; ++k)
            if (row[k] > 0) row[k] = row[k] <= old_nodes ? map[row[k]] : 0;
    }
    dead_nodes = 0;
    finder.built = 0;
    nodes_renumbered(map);
}

void coremesh::compress_nodes() {
    squeeze_nodes(work_lists[worklists::squeeze_map]);
}

void coremesh::squeeze_cells(lvector &map) {
    traced trace("coremesh::squeeze_cells");
    int32_t old_cells = NCELLS;
    map.resize(old_cells, -1);
    int32_t kept = 0;
    int32_t cols = NODIX.cols();
    for (int32_t i = 1; i <= old_cells; ++i) {
        if (!cell_live(i)) {
            map[i] = 0;
            for (int32_t k = 1; k <= cols; ++k) {
                int32_t n = NODIX(i, k);
                if (n >= 1 && n <= NODES) NODECELLS[n].remove(i);
            }
            continue;
        }
        int32_t a = ++kept;
        map[i] = a;
        if (a == i) continue;
        move_cell(a, i);
        for (int32_t k = 1; k <= cols; ++k) {
            int32_t n = NODIX(a, k);
            if (n < 1 || n > NODES) continue;
            bool repeated = false; // a node twice in a row lists the cell once
            for (int32_t j = 1; j < k && !repeated; ++j)
                repeated = NODIX(a, j) == n;
            if (!repeated) fix_nodecell(n, i, a);
        }
    }
    for (int32_t i = kept + 1; i <= old_cells; ++i)
        CELLFLAGS[i] = static_cast<uint16_t>(CELLFLAGS[i] & ~meshbits::live);
    int32_t sides = NABOR.cols();
    for (int32_t c = 1; c <= kept; ++c) {
        int32_t *row = NABOR.row(c);
        for (int32_t k = 0; k < sides; ++k) {
            int32_t e = row[k];
            if (e > 0)
                row[k] = e <= old_cells ? map[e] : 0;
            else if (e < 0)
                row[k] = -e <= old_cells ? -map[-e] : 0;
        }
    }
    set_cell_lengths(kept);
    dead_cells = 0;
    finder.built = 0;
    cell_compress(map);
}

void coremesh::compress_cells() {
    squeeze_cells(work_lists[worklists::squeeze_map]);
}

// ---- topology -----------------------------------------------------------------------------

void coremesh::merge_nodes(int32_t keep, int32_t gone, lvector &cells, lvector &common) {
    traced trace("coremesh::merge_nodes");
    if (cells.length() == 0) {
        copy_nodecells(cells, keep);
        add_nodecells(cells, gone);
    }
    common_cells(common, keep, gone);
    for (int32_t c : common)
        cells.remove(c);
    for (int32_t c : cells) {
        for (int32_t k = 1; k <= nodes_per_cell; ++k) {
            int32_t n = NODIX(c, k);
            if (n == gone)
                NODIX(c, k) = keep;
            else
                for (int32_t x : common)
                    drop_nodecell(n, x);
        }
    }
    set_nodecells(keep, cells);
    if (dimension == 2)
        coremesh2::naborize2(*this, keep);
    else if (dimension == 3)
        coremesh3::renabor_node(*this, keep);
    for (int32_t c : common)
        CELLFLAGS[c] = static_cast<uint16_t>(CELLFLAGS[c] & ~meshbits::live);
    kill_node(gone);
}

// One triangle closes a gap: once a side has its triangle, the side's other candidates would
// only lay a second cell over the first.
void coremesh::close_holes() {
    traced trace("coremesh::close_holes");
    if (dimension != 2) return;
    lvector &around_q = work_lists[worklists::close_holes_a];
    lvector &around_p = work_lists[worklists::close_holes_b];
    for (int32_t i = 1; i <= NCELLS; ++i) {
        if (!cell_live(i)) continue;
        for (int32_t j = 1; j <= 3; ++j) {
            if (NABOR(i, j) != 0 || BDID(i, j) != 0) continue;
            int32_t o = NODIX(i, j);
            int32_t p = NODIX(i, rot[j][2]);
            int32_t q = NODIX(i, rot[j][3]);
            node_nabors(around_q, q);
            node_nabors(around_p, p);
            for (int32_t e : around_q) {
                if (e == o || !around_p.find(e)) continue;
                int32_t c1 = common_cell(e, p);
                int32_t c2 = common_cell(e, q);
                if (c1 == 0 || c2 == 0) continue;
                if (CELLREG[c1] != CELLREG[i] || CELLREG[c2] != CELLREG[i]) continue;
                int32_t s1 = side_index(c1, e, p);
                int32_t s2 = side_index(c2, q, e);
                if (s1 == 0 || s2 == 0) continue;
                int32_t m = new_tri(e, q, p, CELLREG[c1]);
                NABOR(i, j) = m;
                NABOR(c1, s1) = m;
                NABOR(c2, s2) = m;
                NABOR(m, 1) = i;
                NABOR(m, 2) = c1;
                NABOR(m, 3) = c2;
                break;
            }
        }
    }
}

// ---- queries ------------------------------------------------------------------------------

int32_t coremesh::node_index(int32_t cell, int32_t node) const {
    if (cell <= 0 || cell > NCELLS) return 0;
    int32_t n = std::min(nodes_per_cell, NODIX.cols());
    for (int32_t k = 1; k <= n; ++k)
        if (NODIX(cell, k) == node) return k;
    return 0;
}

int32_t coremesh::nabor_index(int32_t cell, int32_t nabor) const {
    if (cell <= 0 || cell > NCELLS) return 0;
    int32_t sides = std::min(dimension + 1, NABOR.cols());
    for (int32_t k = 1; k <= sides; ++k)
        if (NABOR(cell, k) == nabor) return k;
    return 0;
}

int32_t coremesh::side_index(int32_t cell, int32_t a, int32_t b) const {
    if (cell <= 0 || cell > NCELLS || NODIX.cols() < 3) return 0;
    int32_t v1 = NODIX(cell, 1), v2 = NODIX(cell, 2), v3 = NODIX(cell, 3);
    if (a == v2 && b == v3) return 1;
    if (a == v3 && b == v1) return 2;
    if (a == v1 && b == v2) return 3;
    return 0;
}

int32_t coremesh::face_index(int32_t cell, int32_t a, int32_t b, int32_t c) const {
    if (cell <= 0 || cell > NCELLS || NODIX.cols() < 4) return 0;
    for (int32_t k = 1; k <= 4; ++k) {
        const int32_t *f = basisfun::tet_faces[k];
        int32_t x = NODIX(cell, f[1]), y = NODIX(cell, f[2]), z = NODIX(cell, f[3]);
        if ((x == a && y == b && z == c) || (x == b && y == c && z == a) ||
            (x == c && y == a && z == b))
            return k;
    }
    return 0;
}

int32_t coremesh::common_cell(int32_t a, int32_t b) const {
    if (a < 1 || a > NODES || b < 1 || b > NODES) return 0;
    const lvector &other = NODECELLS[b];
    for (int32_t c : NODECELLS[a])
        if (other.find(c)) return c;
    return 0;
}

namespace {

// Marks on cell (node) numbers for the intersections of cell lists and the gathering of a
// node's neighbours: a number holds the stamp of the lists it was found in, so a search costs
// the lengths of the lists, not their product. The edge removals, the neighbour searches and
// the repair scans ask this many times for every node of a mesh.
struct cell_marks {
    std::vector<uint32_t> mark;
    uint32_t stamp = 0;

    // Two fresh stamps, s and s + 1, for a mesh of n cells.
    uint32_t fresh(int32_t n) {
        if (mark.size() < size_t(n) + 1) mark.resize(size_t(n) + 1, 0);
        if (stamp > UINT32_MAX - 4) {
            std::fill(mark.begin(), mark.end(), 0);
            stamp = 0;
        }
        stamp += 2;
        return stamp;
    }
    bool in_range(int32_t x) const { return x > 0 && size_t(x) < mark.size(); }
};

thread_local cell_marks common_marks;
thread_local cell_marks nabor_marks;

} // namespace

int32_t coremesh::common_cells(lvector &list, int32_t a, int32_t b) const {
    if (list.length() != 0) list.resize(0, -1);
    if (a < 1 || a > NODES || b < 1 || b > NODES) return 0;
    const lvector &other = NODECELLS[b];
    cell_marks &marks = common_marks;
    const uint32_t s = marks.fresh(NCELLS);
    for (int32_t y : other)
        if (marks.in_range(y)) marks.mark[y] = s;
    for (int32_t c : NODECELLS[a]) {
        if (c <= 0) continue;
        if (marks.in_range(c) ? marks.mark[c] == s : other.find(c) != 0) list.enlist(c);
    }
    return list.length();
}

int32_t coremesh::common_cells3(lvector &list, int32_t a, int32_t b, int32_t c) const {
    if (list.length() != 0) list.resize(0, -1);
    if (a < 1 || a > NODES || b < 1 || b > NODES || c < 1 || c > NODES) return 0;
    const lvector &second = NODECELLS[b];
    const lvector &third = NODECELLS[c];
    // A cell of b's list gets s; of both lists, s + 1. Numbers beyond the marks are searched.
    cell_marks &marks = common_marks;
    const uint32_t s = marks.fresh(NCELLS);
    for (int32_t y : second)
        if (marks.in_range(y)) marks.mark[y] = s;
    for (int32_t y : third)
        if (marks.in_range(y) && marks.mark[y] >= s) marks.mark[y] = s + 1;
    for (int32_t x : NODECELLS[a]) {
        if (x <= 0) continue;
        const bool shared =
            marks.in_range(x) ? marks.mark[x] == s + 1 : second.find(x) && third.find(x);
        if (shared) list.enlist(x);
    }
    return list.length();
}

void coremesh::node_nabors(lvector &list, int32_t node) const {
    if (list.length() != 0) list.resize(0, -1);
    if (node < 1 || node > NODES) return;
    int32_t cols = std::min(nodes_per_cell, NODIX.cols());
    cell_marks &marks = nabor_marks;
    const uint32_t s = marks.fresh(NODES);
    for (int32_t c : NODECELLS[node]) {
        if (c < 1 || c > NCELLS) continue;
        for (int32_t k = 1; k <= cols; ++k) {
            int32_t n = NODIX(c, k);
            if (n <= 0 || n == node) continue;
            if (!marks.in_range(n)) {
                list.enlist(n);
            } else if (marks.mark[n] != s) {
                marks.mark[n] = s;
                list.append(n);
            }
        }
    }
}
