// Merging of split lines and triangles: the split patterns run backwards.
#include "baselib/containers/lvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "mesh/refinement/corerefine.h"

namespace {

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

// A node the undone split made leaves the mesh.
void retire(coremesh &m, int32_t node) {
    if (node < 1 || node > m.NODES || !m.node_live(node)) return;
    m.kill_node(node);
    m.dead_nodes += 1;
}

bool holds(const coremesh &m, int32_t cell, int32_t node) {
    for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
        if (m.NODIX(cell, k) == node) return true;
    return false;
}

// The rotation row whose position `at` (2 or 3) is the vertex position p.
const int32_t *row_with(int32_t at, int32_t p) {
    for (int32_t s = 1; s <= 3; ++s)
        if (rot[s][at] == p) return rot[s];
    Thrower::internal_error("Bad Merge Pattern");
}

// The survivor takes over the absorbed cell's side (its neighbour, whose link now leads to the
// survivor, and its boundary id) at the given position of both rows.
void take_side(coremesh &m, int32_t kept, int32_t absorbed, int32_t side) {
    int32_t outer = m.NABOR(absorbed, side);
    m.NABOR(kept, side) = outer;
    if (outer != 0) m.fix_nabor(outer, absorbed, kept);
    m.BDID(kept, side) = m.BDID(absorbed, side);
}

// The node lists after the survivor's row changed from `before` and the absorbed cell (row
// `gone`) is about to be cleared: nodes the survivor gave up drop it, nodes it took from the
// absorbed cell list it in the absorbed cell's place, and every node drops the absorbed cell.
void relist(coremesh &m, int32_t kept, const int32_t *before, int32_t absorbed,
            const int32_t *gone) {
    int32_t n = m.nodes_per_cell;
    for (int32_t k = 1; k <= n; ++k) {
        int32_t x = before[k];
        if (x > 0 && !holds(m, kept, x) && m.has_nodecell(x, kept)) m.drop_nodecell(x, kept);
    }
    for (int32_t k = 1; k <= n; ++k) {
        int32_t x = gone[k];
        if (x <= 0 || !m.has_nodecell(x, absorbed)) continue;
        if (holds(m, kept, x) && !m.has_nodecell(x, kept))
            m.fix_nodecell(x, absorbed, kept);
        else
            m.drop_nodecell(x, absorbed);
    }
}

void copy_row(const coremesh &m, int32_t cell, int32_t *row) {
    for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
        row[k] = m.NODIX(cell, k);
}

// One half of a triangle merge: cell a (the split node at position q[3]) absorbs a2 (the node
// at q[2]). The side nodes of the restored split side and of the side taken from a2 go back
// into a's row; the nodes the split made on the inner side and the halves are returned in
// `made` (count first).
void restore_first(coremesh &m, int32_t a, int32_t a2, const int32_t *q, int32_t *made) {
    int32_t N = m.NODIX(a, q[3]);
    made[0] = 0;
    auto note = [made](int32_t x) { made[++made[0]] = x; };
    switch (m.basis) {
    case basisfun::tri6:
        note(m.NODIX(a, q[4]));
        note(m.NODIX(a, q[5]));
        note(m.NODIX(a2, q[4]));
        m.NODIX(a, q[4]) = N;
        m.NODIX(a, q[5]) = m.NODIX(a2, q[5]);
        break;
    case basisfun::tri9: {
        note(N);
        note(m.NODIX(a, q[4]));
        note(m.NODIX(a2, q[7]));
        note(m.NODIX(a2, q[6]));
        note(m.NODIX(a2, q[9]));
        int32_t P1 = m.NODIX(a, q[7]);
        m.NODIX(a, q[4]) = P1;
        m.NODIX(a, q[7]) = m.NODIX(a2, q[4]);
        m.NODIX(a, q[5]) = m.NODIX(a2, q[5]);
        m.NODIX(a, q[8]) = m.NODIX(a2, q[8]);
        break;
    }
    default:
        note(N);
        break;
    }
    m.NODIX(a, q[3]) = m.NODIX(a2, q[3]);
}

// The neighbour's half: d (the split node at r[2]) absorbs d2 (the node at r[3]).
void restore_second(coremesh &m, int32_t d, int32_t d2, const int32_t *r, int32_t *made) {
    int32_t N = m.NODIX(d, r[2]);
    auto note = [made](int32_t x) { made[++made[0]] = x; };
    switch (m.basis) {
    case basisfun::tri6:
        note(m.NODIX(d, r[6]));
        m.NODIX(d, r[4]) = N;
        m.NODIX(d, r[6]) = m.NODIX(d2, r[6]);
        break;
    case basisfun::tri9: {
        note(m.NODIX(d, r[6]));
        note(m.NODIX(d, r[9]));
        int32_t P1 = m.NODIX(d, r[4]);
        m.NODIX(d, r[4]) = m.NODIX(d2, r[7]);
        m.NODIX(d, r[7]) = P1;
        m.NODIX(d, r[6]) = m.NODIX(d2, r[6]);
        m.NODIX(d, r[9]) = m.NODIX(d2, r[9]);
        break;
    }
    default:
        break;
    }
    m.NODIX(d, r[2]) = m.NODIX(d2, r[2]);
}

void require_basis(const coremesh &m, uint8_t basis) {
    if (m.basis != basis) Thrower::internal_error("Bad Merge Basis");
}

// The inner pattern (four cells) or the edge pattern (two) of the mesh's basis, the family
// listed at the node.
void merge_tri(coremesh &m, int32_t N, bool inner) {
    const lvector &cells = m.NODECELLS[N];
    if (cells.length() != (inner ? 4 : 2)) Thrower::internal_error("Bad Merge Pattern");
    int32_t a, a2, d = 0, d2 = 0;
    if (inner) {
        a = cells[1];
        d = cells[2];
        d2 = cells[3];
        a2 = cells[4];
    } else {
        a2 = cells[1];
        a = cells[2];
    }
    const int32_t *q = row_with(3, m.node_index(a, N));
    const int32_t *r = inner ? row_with(2, m.node_index(d, N)) : nullptr;
    if (m.NODIX(a2, q[2]) != N || (inner && m.NODIX(d2, r[3]) != N))
        Thrower::internal_error("Bad Merge Pattern");
    int32_t before_a[basisfun::max_nodes + 1], row_a2[basisfun::max_nodes + 1];
    int32_t before_d[basisfun::max_nodes + 1], row_d2[basisfun::max_nodes + 1];
    int32_t made[16];
    copy_row(m, a, before_a);
    copy_row(m, a2, row_a2);
    restore_first(m, a, a2, q, made);
    take_side(m, a, a2, q[2]);
    if (inner) {
        copy_row(m, d, before_d);
        copy_row(m, d2, row_d2);
        restore_second(m, d, d2, r, made);
        take_side(m, d, d2, r[3]);
    }
    relist(m, a, before_a, a2, row_a2);
    if (inner) relist(m, d, before_d, d2, row_d2);
    m.tri_merge(a, d, d2, a2);
    if (inner) m.clear_cell(d2);
    m.clear_cell(a2);
    for (int32_t k = 1; k <= made[0]; ++k)
        retire(m, made[k]);
}

} // namespace

namespace corerefine {

int32_t merge_line(coremesh &m, int32_t N) {
    traced trace("corerefine::merge_line");
    int32_t basis = m.basis;
    if (basis != basisfun::lin2 && basis != basisfun::lin3 && basis != basisfun::lin4)
        Thrower::internal_error("Bad Merge Basis");
    // The two halves: b ends at N, a starts there.
    const lvector &cells = m.NODECELLS[N];
    int32_t a = 0, b = 0;
    for (int32_t c : cells) {
        if (m.NODIX(c, 1) == N) a = c;
        if (m.NODIX(c, 2) == N) b = c;
    }
    if (cells.length() != 2 || a == 0 || b == 0 || a == b)
        Thrower::internal_error("Bad Merge Pattern");
    int32_t R = m.NODIX(a, 2);
    m.NODIX(b, 2) = R;
    m.fix_nodecell(R, a, b);
    take_side(m, b, a, 1);
    switch (basis) {
    case basisfun::lin3:
        retire(m, m.NODIX(b, 3));
        retire(m, m.NODIX(a, 3));
        m.NODIX(b, 3) = N;
        m.drop_nodecell(N, a);
        break;
    case basisfun::lin4: {
        int32_t C2 = m.NODIX(a, 3);
        retire(m, m.NODIX(b, 3));
        retire(m, m.NODIX(a, 4));
        retire(m, N);
        m.NODIX(b, 3) = m.NODIX(b, 4);
        m.NODIX(b, 4) = C2;
        m.fix_nodecell(C2, a, b);
        break;
    }
    default:
        retire(m, N);
        break;
    }
    m.line_merge(b, a);
    m.clear_cell(a);
    return 1;
}

void merge_tri3_inner(coremesh &m, int32_t node) {
    traced trace("corerefine::merge_tri3_inner");
    require_basis(m, basisfun::tri3);
    merge_tri(m, node, true);
}

void merge_tri6_inner(coremesh &m, int32_t node) {
    traced trace("corerefine::merge_tri6_inner");
    require_basis(m, basisfun::tri6);
    merge_tri(m, node, true);
}

void merge_tri9_inner(coremesh &m, int32_t node) {
    traced trace("corerefine::merge_tri9_inner");
    require_basis(m, basisfun::tri9);
    merge_tri(m, node, true);
}

void merge_tri3_edge(coremesh &m, int32_t node) {
    traced trace("corerefine::merge_tri3_edge");
    require_basis(m, basisfun::tri3);
    merge_tri(m, node, false);
}

void merge_tri6_edge(coremesh &m, int32_t node) {
    traced trace("corerefine::merge_tri6_edge");
    require_basis(m, basisfun::tri6);
    merge_tri(m, node, false);
}

void merge_tri9_edge(coremesh &m, int32_t node) {
    traced trace("corerefine::merge_tri9_edge");
    require_basis(m, basisfun::tri9);
    merge_tri(m, node, false);
}

} // namespace corerefine
