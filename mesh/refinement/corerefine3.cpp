// Edge splitting in tetrahedral meshes: the choice of the edge, the ring of cells around it,
// and the ring patterns of tet4, tet10 and tet20 cells.
#include <cstdio>

#include "baselib/containers/lvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/element.h"
#include "mesh/model/coremesh3.h"
#include "mesh/model/worklists.h"
#include "mesh/refinement/corerefine.h"
#include "mesh/refinement/splitwork.h"

namespace {

using coremesh3::edge_ends;
using coremesh3::edge_name;
using coremesh3::tet_rotation;
using coremesh3::third_position;

void empty(lvector &list) {
    if (list.length() != 0) list.resize(0, -1);
}

// A list of n zeros.
void zeros(lvector &list, int32_t n) {
    list.resize(n, n > list.capacity() ? n : -1);
    list.fill(0);
}

// How long the edge is along its nodes, doubled, less its chord: the chord itself for a
// straight edge, more for a curved one.
double edge_value(const coremesh &m, int32_t cell, int32_t name) {
    int32_t k = name - 4;
    const int32_t *chain = nullptr;
    int32_t pieces = 1;
    if (m.basis == basisfun::tet10) {
        chain = basisfun::tet10_edges[k];
        pieces = 2;
    } else if (m.basis == basisfun::tet20) {
        chain = basisfun::tet20_edges[k];
        pieces = 3;
    }
    const dpoint3 &a = m.POS[m.NODIX(cell, edge_ends[name][1])];
    const dpoint3 &b = m.POS[m.NODIX(cell, edge_ends[name][2])];
    double chord = a.distance(b);
    if (!chain) return chord;
    double along = 0;
    for (int32_t j = 1; j <= pieces; ++j)
        along += m.POS[m.NODIX(cell, chain[j])].distance(m.POS[m.NODIX(cell, chain[j + 1])]);
    return 2 * along - chord;
}

// A ring cell seen from its edge: key at vertex position p, row at q, and its two other
// vertices X at r and Y at s, (p, q, r, s) a row of the rotation table.
struct frame {
    const tet_rotation *rot = nullptr;
    int32_t p = 0, q = 0, r = 0, s = 0;
    int32_t X = 0, Y = 0;
};

// The frame of the cell on its edge `name`, whose ends are key and row in the order of the
// edge table or the other way round; false when they are not.
bool find_frame(const coremesh &m, int32_t cell, int32_t name, int32_t key, int32_t row, frame &f) {
    if (cell < 1 || cell > m.NCELLS || name < 5 || name > 10) return false;
    int32_t e1 = edge_ends[name][1], e2 = edge_ends[name][2];
    int32_t a = m.NODIX(cell, e1), b = m.NODIX(cell, e2);
    if (a == key && b == row) {
        f.p = e1;
        f.q = e2;
    } else if (a == row && b == key) {
        f.p = e2;
        f.q = e1;
    } else {
        return false;
    }
    f.rot = &coremesh3::rotation(f.p, f.q);
    f.r = f.rot->v[3];
    f.s = f.rot->v[4];
    f.X = m.NODIX(cell, f.r);
    f.Y = m.NODIX(cell, f.s);
    return true;
}

// The frame of a ring cell whose edge was found where the ring says.
frame frame_of(const coremesh &m, const lvector &cells, const lvector &names, int32_t i,
               int32_t key, int32_t row) {
    frame f;
    if (!find_frame(m, cells[i], names[i], key, row, f)) Thrower::internal_error("MISMATCH");
    return f;
}

// The tet10 report of a ring cell that does not hold the edge where the ring says.
[[noreturn]] void ring_mismatch(coremesh &m, const lvector &cells, int32_t old_cell,
                                int32_t new_cell, int32_t name, int32_t key, int32_t row) {
    int32_t at_p = 0, at_q = 0;
    if (old_cell >= 1 && old_cell <= m.NCELLS && name >= 5 && name <= 10) {
        at_p = m.NODIX(old_cell, edge_ends[name][1]);
        at_q = m.NODIX(old_cell, edge_ends[name][2]);
    }
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "Mesh Refinement Error: Cell Pair(%d,%d) (%d != %d) or (%d != %d)\n",
                old_cell, new_cell, key, at_p, row, at_q);
        cells.print_line(debug, "Kcells ", 6, 10);
        m.print(debug, "ERROR", 0);
    }
    Thrower::internal_error("Mesh Refinement Error");
}

// In every split pattern: a new cell beside each ring cell, 0 beside a separator.
void make_halves(coremesh &m, const lvector &cells, lvector &made) {
    zeros(made, cells.length());
    for (int32_t i = 1; i <= cells.length(); ++i)
        if (cells[i] > 0) made[i] = splitwork::new_cell_from(m, cells[i]);
}

// The neighbours of the new cell (row, M, Y, X) beside ring cell i: the old cell across the
// face opposite row, the old cell's outer neighbour across the face opposite M, the next and
// the previous new cell across the faces opposite Y and X. The ring's ends meet only where the
// old cells do.
void link_halves(coremesh &m, const lvector &cells, const lvector &made, int32_t i,
                 const frame &f) {
    int32_t len = cells.length();
    int32_t old_cell = cells[i], n = made[i];
    int32_t outer = m.NABOR(old_cell, f.p);
    int32_t next = i < len ? made[i + 1] : (m.NABOR(old_cell, f.s) == cells[1] ? made[1] : 0);
    int32_t previous = i > 1 ? made[i - 1] : (m.NABOR(old_cell, f.r) == cells[len] ? made[len] : 0);
    m.NABOR(n, 1) = old_cell;
    m.NABOR(n, 2) = outer;
    m.NABOR(n, 3) = next;
    m.NABOR(n, 4) = previous;
    m.fix_nabor(outer, old_cell, n);
    m.NABOR(old_cell, f.p) = n;
}

bool holds(const coremesh &m, int32_t cell, int32_t node, int32_t count) {
    for (int32_t k = 1; k <= count; ++k)
        if (m.NODIX(cell, k) == node) return true;
    return false;
}

// The node lists after the old cell's first `count` columns changed from `before`: a node it
// gave up moves to the new cell (in place, so that the lists keep their order) or leaves, and
// every node of either row lists its cell.
void relist(coremesh &m, int32_t old_cell, const int32_t *before, int32_t n, int32_t count) {
    for (int32_t k = 1; k <= count; ++k) {
        int32_t x = before[k];
        if (x <= 0 || holds(m, old_cell, x, count)) continue;
        if (holds(m, n, x, count))
            m.fix_nodecell(x, old_cell, n);
        else
            m.drop_nodecell(x, old_cell);
    }
    for (int32_t k = 1; k <= count; ++k) {
        m.new_nodecell(m.NODIX(n, k), n);
        m.new_nodecell(m.NODIX(old_cell, k), old_cell);
    }
}

// The rest of one ring cell's split once the first `count` columns of both rows are written:
// links, lists and the hook.
void finish_cell(coremesh &m, const lvector &cells, const lvector &made, int32_t i, const frame &f,
                 const int32_t *before, int32_t count) {
    int32_t old_cell = cells[i], n = made[i];
    link_halves(m, cells, made, i, f);
    relist(m, old_cell, before, n, count);
    m.tet_split(old_cell, f.rot->v, n, m.NABOR(old_cell, f.r), m.NABOR(old_cell, f.s));
}

void copy_row(const coremesh &m, int32_t cell, int32_t *row) {
    for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
        row[k] = m.NODIX(cell, k);
}

void write_row(coremesh &m, int32_t cell, const int32_t *row) {
    for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
        m.NODIX(cell, k) = row[k];
}

// The tet20 nodes at one and two thirds from vertex position u along its edge to v.
void put_thirds(int32_t *row, int32_t u, int32_t v, int32_t first, int32_t second) {
    row[third_position(u, v, 1)] = first;
    row[third_position(u, v, 2)] = second;
}

void put_thirds(coremesh &m, int32_t cell, int32_t u, int32_t v, int32_t first, int32_t second) {
    m.NODIX(cell, third_position(u, v, 1)) = first;
    m.NODIX(cell, third_position(u, v, 2)) = second;
}

// Restores the length of a work list when the work that grew it ends, also by an error.
class list_mark {
public:
    explicit list_mark(lvector &list) : list_(list), length_(list.length()) {}
    ~list_mark() {
        if (list_.length() > length_) list_.resize(length_, -1);
    }
    list_mark(const list_mark &) = delete;
    list_mark &operator=(const list_mark &) = delete;
    int32_t base() const { return length_; }

private:
    lvector &list_;
    int32_t length_;
};

bool waiting(const lvector &stack, int32_t base, int32_t cell) {
    for (int32_t i = base + 1; i <= stack.length(); ++i)
        if (stack[i] == cell) return true;
    return false;
}

} // namespace

namespace corerefine {

int32_t choose_edge3(const coremesh &m, int32_t a, int32_t b, int32_t k) {
    double v[11] = {};
    for (int32_t name = 5; name <= 10; ++name)
        v[name] = edge_value(m, a, name);
    // Equal values keep the lower name.
    int32_t result = 5;
    double longest = v[5];
    for (int32_t name = 6; name <= 10; ++name)
        if (v[name] > longest) {
            longest = v[name];
            result = name;
        }
    // The edge from b to k wins when it is nearly the longest.
    if (b > 0)
        for (int32_t name = 5; name <= 10; ++name) {
            int32_t e1 = m.NODIX(a, edge_ends[name][1]), e2 = m.NODIX(a, edge_ends[name][2]);
            bool ends = (e1 == b && e2 == k) || (e1 == k && e2 == b);
            if (ends && v[name] > 0.8 * longest) result = name;
        }
    return result;
}

int32_t order_cells(coremesh &m, lvector &cells, lvector &names, int32_t key, int32_t row) {
    lvector &common = m.work_lists[worklists::ring_search];
    int32_t n = m.common_cells(common, key, row);
    if (n == 0) return -1;
    // Per listed cell: the positions of its next and previous cells, its edge name and
    // whether the walk has placed it.
    empty(cells);
    empty(names);
    lvector &links = m.work_lists[worklists::ring_links];
    zeros(links, 4 * n);
    auto next = [&](int32_t i) -> int32_t & { return links[4 * i - 3]; };
    auto previous = [&](int32_t i) -> int32_t & { return links[4 * i - 2]; };
    auto name = [&](int32_t i) -> int32_t & { return links[4 * i - 1]; };
    auto placed = [&](int32_t i) -> int32_t & { return links[4 * i]; };
    for (int32_t i = 1; i <= n; ++i) {
        int32_t c = common[i];
        int32_t d = 0, e = 0;
        for (int32_t k = 1; k <= 4; ++k) {
            if (m.NODIX(c, k) == key) d = k;
            if (m.NODIX(c, k) == row) e = k;
        }
        if (d == 0 || e == 0) Thrower::internal_error("Order_Cells Failed!");
        const tet_rotation &t = coremesh3::rotation(d, e);
        name(i) = t.edge[7];
        int32_t across_s = m.NABOR(c, t.v[4]), across_r = m.NABOR(c, t.v[3]);
        next(i) = across_s > 0 ? common.find(across_s) : 0;
        previous(i) = across_r > 0 ? common.find(across_r) : 0;
    }
    int32_t starts = 0, first_start = 0;
    for (int32_t i = 1; i <= n; ++i)
        if (previous(i) == 0) {
            ++starts;
            if (first_start == 0) first_start = i;
        }
    // A walk stops at a chain's end or at a cell already placed (where a closed ring comes
    // back to its start).
    int32_t count = 0;
    int32_t start = first_start != 0 ? first_start : 1;
    for (;;) {
        for (int32_t i = start; i != 0 && !placed(i); i = next(i)) {
            placed(i) = 1;
            cells.append(common[i]);
            names.append(name(i));
            ++count;
        }
        if (count == n) break;
        // The next chain; cells whose links never reach a start are walked from the first of
        // them, so that every cell is placed.
        start = 0;
        for (int32_t i = 1; i <= n && start == 0; ++i)
            if (!placed(i) && previous(i) == 0) start = i;
        for (int32_t i = 1; i <= n && start == 0; ++i)
            if (!placed(i)) start = i;
        cells.append(0);
        names.append(0);
    }
    // One chain is a closed ring (1); more chains lower the result.
    return 1 - starts;
}

int32_t edge_node(coremesh &m, int32_t cell, locator &at, int32_t i, int32_t j, double t) {
    int32_t P = m.NODIX(cell, i), Q = m.NODIX(cell, j);
    double local[4];
    basisfun::interpolate_local(local, basisfun::node_local(m.basis, i),
                                basisfun::node_local(m.basis, j), t);
    at.set_local(local);
    dpoint3 point;
    if (m.NODEKIND[P] != meshbits::interior && m.NODEKIND[Q] != meshbits::interior) {
        point = at.global;
    } else {
        const dpoint3 &a = m.POS[P], &b = m.POS[Q];
        point = dpoint3{(1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, (1 - t) * a.z + t * b.z};
    }
    int32_t node = m.new_node(point, m.CELLREG[cell]);
    m.edge_node_made(P, Q, node, at);
    return node;
}

int32_t split_ring4(coremesh &m, int32_t key, int32_t row, const lvector &cells,
                    const lvector &names, int32_t closure) {
    traced trace("corerefine::split_ring4");
    (void)closure; // the ends of the ring meet where the old cells do
    lvector &made = m.work_lists[worklists::new_cells];
    int32_t len = cells.length();
    coremesh3::save_bdids(m, m.saved_faces, cells);
    if (len == 0) Thrower::internal_error("MISMATCH");
    frame first = frame_of(m, cells, names, 1, key, row);
    splitwork::load_shaped(m, 0, cells[1]);
    int32_t M = corerefine::edge_node(m, cells[1], m.work_locators[0], first.p, first.q, 0.5);
    make_halves(m, cells, made);
    int32_t before[basisfun::max_nodes + 1];
    for (int32_t i = 1; i <= len; ++i) {
        int32_t old_cell = cells[i];
        if (old_cell <= 0) continue;
        frame f = frame_of(m, cells, names, i, key, row);
        int32_t n = made[i];
        copy_row(m, old_cell, before);
        m.set_tet_nodes(n, row, M, f.Y, f.X);
        m.NODIX(old_cell, f.q) = M;
        finish_cell(m, cells, made, i, f, before, 4);
    }
    m.restore_split_faces(cells, made, m.saved_faces, key, row, M);
    return M;
}

int32_t split_ring10(coremesh &m, int32_t key, int32_t row, const lvector &cells,
                     const lvector &names, int32_t closure) {
    traced trace("corerefine::split_ring10");
    lvector &made = m.work_lists[worklists::new_cells];
    lvector &F = m.work_lists[worklists::ring_nodes];
    int32_t len = cells.length();
    locator &at = m.work_locators[0];
    // The new cells, and the ring cells' frames checked.
    coremesh3::save_bdids(m, m.saved_faces, cells);
    if (len == 0 || cells[1] <= 0) ring_mismatch(m, cells, len ? cells[1] : 0, 0, 0, key, row);
    zeros(made, len);
    zeros(F, len + 1);
    frame f;
    for (int32_t i = 1; i <= len; ++i) {
        if (cells[i] <= 0) continue;
        made[i] = splitwork::new_cell_from(m, cells[i]);
        if (!find_frame(m, cells[i], names[i], key, row, f))
            ring_mismatch(m, cells, cells[i], made[i], names[i], key, row);
    }
    // The old midside node becomes the vertex; the quarter nodes on its two halves.
    find_frame(m, cells[1], names[1], key, row, f);
    splitwork::load_shaped(m, 0, cells[1]);
    int32_t M = m.NODIX(cells[1], names[1]);
    int32_t H = corerefine::edge_node(m, cells[1], at, f.p, names[1], 0.5);
    int32_t L = corerefine::edge_node(m, cells[1], at, names[1], f.q, 0.5);
    // The midside nodes of the new edges from M on the faces between ring cells: F[i] on
    // the face shared with the previous cell, F[i + 1] on the one shared with the next.
    for (int32_t i = 1; i <= len; ++i) {
        int32_t old_cell = cells[i];
        if (old_cell <= 0) continue;
        find_frame(m, old_cell, names[i], key, row, f);
        splitwork::load_shaped(m, 0, old_cell);
        if (i == 1 || cells[i - 1] == 0)
            F[i] = corerefine::edge_node(m, old_cell, at, names[i], f.s, 0.5);
        if (i < len || closure != 1)
            F[i + 1] = corerefine::edge_node(m, old_cell, at, names[i], f.r, 0.5);
    }
    if (closure == 1) F[len + 1] = F[1];
    int32_t before[basisfun::max_nodes + 1];
    for (int32_t i = 1; i <= len; ++i) {
        int32_t old_cell = cells[i];
        if (old_cell <= 0) continue;
        find_frame(m, old_cell, names[i], key, row, f);
        int32_t n = made[i];
        copy_row(m, old_cell, before);
        int32_t on_qr = edge_name(f.q, f.r), on_qs = edge_name(f.q, f.s);
        int32_t Mx = before[on_qr], My = before[on_qs], Mxy = before[edge_name(f.r, f.s)];
        const int32_t nodes[10] = {row, M, f.Y, f.X, F[i], My, L, Mx, F[i + 1], Mxy};
        m.set_nodes10(n, nodes);
        m.NODIX(old_cell, f.q) = M;
        m.NODIX(old_cell, names[i]) = H;
        m.NODIX(old_cell, on_qr) = F[i + 1];
        m.NODIX(old_cell, on_qs) = F[i];
        finish_cell(m, cells, made, i, f, before, m.nodes_per_cell);
    }
    m.restore_split_faces(cells, made, m.saved_faces, key, row, M);
    return M;
}

int32_t split_ring20(coremesh &m, int32_t key, int32_t row, const lvector &cells,
                     const lvector &names, int32_t closure) {
    traced trace("corerefine::split_ring20");
    lvector &made = m.work_lists[worklists::new_cells];
    lvector &nodes = m.work_lists[worklists::ring_nodes];
    int32_t len = cells.length();
    locator &at = m.work_locators[0];
    // Per face between ring cells, numbered as the tet10 pattern's face nodes: the node E
    // halfway from the face's old centre to its ring vertex Z, and the new centres of
    // (key, M, Z) and (row, M, Z); then per ring cell the centre of its inner face (M, X, Y).
    auto E = [&](int32_t j) -> int32_t & { return nodes[3 * j - 2]; };
    auto C_key = [&](int32_t j) -> int32_t & { return nodes[3 * j - 1]; };
    auto C_row = [&](int32_t j) -> int32_t & { return nodes[3 * j]; };
    auto K = [&](int32_t i) -> int32_t & { return nodes[3 * (len + 1) + i]; };
    const double third = 1.0 / 3.0, sixth = 1.0 / 6.0;
    coremesh3::save_bdids(m, m.saved_faces, cells);
    if (len == 0) Thrower::internal_error("MISMATCH");
    frame f = frame_of(m, cells, names, 1, key, row);
    make_halves(m, cells, made);
    zeros(nodes, 4 * (len + 1));
    for (int32_t i = 1; i <= len; ++i)
        if (cells[i] > 0) frame_of(m, cells, names, i, key, row);
    // The new vertex between the edge's two old side nodes, and a new side node on each
    // half between an end and the old side node nearest it.
    splitwork::load_shaped(m, 0, cells[1]);
    int32_t at_k1 = third_position(f.p, f.q, 1), at_k2 = third_position(f.p, f.q, 2);
    int32_t M = corerefine::edge_node(m, cells[1], at, at_k1, at_k2, 0.5);
    int32_t A1 = corerefine::edge_node(m, cells[1], at, f.p, at_k1, 0.5);
    int32_t A2 = corerefine::edge_node(m, cells[1], at, at_k2, f.q, 0.5);
    // The face nodes, made in the ring cell that meets the face first; the inner centre.
    auto face_nodes = [&](int32_t old_cell, int32_t j, int32_t z, int32_t other) {
        const int32_t perm[5] = {0, f.p, f.q, z, other};
        E(j) = corerefine::edge_node(m, old_cell, at, 16 + other, z, 0.5);
        C_key(j) = m.local_node(old_cell, at, 0.5, sixth, third, perm, other);
        C_row(j) = m.local_node(old_cell, at, sixth, 0.5, third, perm, other);
    };
    for (int32_t i = 1; i <= len; ++i) {
        int32_t old_cell = cells[i];
        if (old_cell <= 0) continue;
        f = frame_of(m, cells, names, i, key, row);
        splitwork::load_shaped(m, 0, old_cell);
        if (i == 1 || cells[i - 1] == 0) face_nodes(old_cell, i, f.s, f.r);
        if (i < len || closure != 1) face_nodes(old_cell, i + 1, f.r, f.s);
        K(i) = m.local_node(old_cell, at, sixth, sixth, third, f.rot->v, 0);
    }
    if (closure == 1) {
        E(len + 1) = E(1);
        C_key(len + 1) = C_key(1);
        C_row(len + 1) = C_row(1);
    }
    // With Fx and Fy the old centres of the faces (key, row, X) and (key, row, Y), now the
    // side nodes one third along (M, X) and (M, Y).
    int32_t before[basisfun::max_nodes + 1];
    int32_t fresh[basisfun::max_nodes + 1];
    for (int32_t i = 1; i <= len; ++i) {
        int32_t old_cell = cells[i];
        if (old_cell <= 0) continue;
        f = frame_of(m, cells, names, i, key, row);
        int32_t n = made[i];
        copy_row(m, old_cell, before);
        int32_t K1 = before[third_position(f.p, f.q, 1)], K2 = before[third_position(f.p, f.q, 2)];
        int32_t Fx = before[16 + f.s], Fy = before[16 + f.r];
        // n = (row, M, Y, X).
        fresh[1] = row;
        fresh[2] = M;
        fresh[3] = f.Y;
        fresh[4] = f.X;
        put_thirds(fresh, 1, 2, A2, K2);
        put_thirds(fresh, 2, 3, Fy, E(i));
        put_thirds(fresh, 2, 4, Fx, E(i + 1));
        put_thirds(fresh, 1, 3, before[third_position(f.q, f.s, 1)],
                   before[third_position(f.q, f.s, 2)]);
        put_thirds(fresh, 1, 4, before[third_position(f.q, f.r, 1)],
                   before[third_position(f.q, f.r, 2)]);
        put_thirds(fresh, 3, 4, before[third_position(f.s, f.r, 1)],
                   before[third_position(f.s, f.r, 2)]);
        fresh[17] = K(i);
        fresh[18] = before[16 + f.p];
        fresh[19] = C_row(i + 1);
        fresh[20] = C_row(i);
        write_row(m, n, fresh);
        // The old cell keeps key: (key, M, X, Y) in its own positions.
        m.NODIX(old_cell, f.q) = M;
        put_thirds(m, old_cell, f.p, f.q, A1, K1);
        put_thirds(m, old_cell, f.q, f.r, Fx, E(i + 1));
        put_thirds(m, old_cell, f.q, f.s, Fy, E(i));
        m.NODIX(old_cell, 16 + f.p) = K(i);
        m.NODIX(old_cell, 16 + f.r) = C_key(i);
        m.NODIX(old_cell, 16 + f.s) = C_key(i + 1);
        finish_cell(m, cells, made, i, f, before, m.nodes_per_cell);
    }
    m.restore_split_faces(cells, made, m.saved_faces, key, row, M);
    return M;
}

int32_t ring_split_nodes(int32_t basis, const lvector &cells, int32_t closure) {
    // The faces between ring cells that the new faces cut (one more than the cells along a
    // chain, as many in a closed ring), and the ring's cells.
    const int32_t len = cells.length();
    int32_t faces = 0, live = 0;
    for (int32_t i = 1; i <= len; ++i) {
        if (cells[i] <= 0) continue;
        ++live;
        if (i == 1 || cells[i - 1] == 0) ++faces;
        if (i < len || closure != 1) ++faces;
    }
    switch (basis) {
    case basisfun::tet10: // the halves' side nodes, one side node on each face between cells
        return 2 + faces;
    case basisfun::tet20: // the vertex and the halves' nodes, three on each face between cells,
                          // the centre of each cell's inner face
        return 3 + 3 * faces + live;
    default:
        return 1;
    }
}

int32_t split_tet(coremesh &m, int32_t cell) {
    traced trace("corerefine::split_tet");
    if (m.basis != basisfun::tet4 && m.basis != basisfun::tet10 && m.basis != basisfun::tet20)
        Thrower::internal_error("BAD BASIS SELECTOR");
    lvector &stack = m.work_lists[worklists::tet_stack];
    lvector &ring = m.work_lists[worklists::ring_cells];
    lvector &names = m.work_lists[worklists::ring_names];
    list_mark mark(stack);
    stack.append(cell);
    // Every round splits a ring or sends a cell that is not yet waiting to the stack: far
    // fewer rounds than this unless the preferences of the cells run in a circle that no
    // split breaks.
    const int64_t limit = 1000 + 16 * int64_t(m.NCELLS);
    int64_t rounds = 0;
    int32_t result = 0;
    while (stack.length() > mark.base()) {
        if (++rounds > limit) Thrower::internal_error("Mesh Refinement Error (Splits Do Not End)");
        int32_t a = stack[stack.length()];
        int32_t name = choose_edge3(m, a, 0, 0);
        int32_t key = m.NODIX(a, edge_ends[name][1]), row = m.NODIX(a, edge_ends[name][2]);
        int32_t closure = order_cells(m, ring, names, key, row);
        if (closure < -1) Thrower::internal_error("Mesh Refinement Error (Hourglass links)");
        // A ring cell that would rather split another edge goes first; then a starts again.
        if (m.longest_edge_first) {
            int32_t first = 0;
            for (int32_t i = 1; i <= ring.length() && first == 0; ++i) {
                int32_t d = ring[i];
                if (d <= 0 || choose_edge3(m, d, key, row) == names[i]) continue;
                if (!waiting(stack, mark.base(), d)) first = d;
            }
            if (first != 0) {
                stack.append(first);
                continue;
            }
        }
        switch (m.basis) {
        case basisfun::tet4:
            result = split_ring4(m, key, row, ring, names, closure);
            break;
        case basisfun::tet10:
            result = split_ring10(m, key, row, ring, names, closure);
            break;
        default:
            result = split_ring20(m, key, row, ring, names, closure);
            break;
        }
        stack.resize(stack.length() - 1, -1);
    }
    return result;
}

int32_t split_edge3(coremesh &m, int32_t p, int32_t q) {
    traced trace("corerefine::split_edge3");
    lvector &ring = m.work_lists[worklists::ring_cells];
    lvector &names = m.work_lists[worklists::ring_names];
    empty(ring);
    empty(names);
    int32_t closure = order_cells(m, ring, names, p, q);
    if (ring.length() == 0) return 0;
    return split_ring4(m, p, q, ring, names, closure);
}

} // namespace corerefine
