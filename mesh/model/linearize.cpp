// Linearization of line and triangle meshes, and the choice of member by basis. In 1D and 2D
// the old cell numbers stay valid while the cells are split (an old cell goes on as one of its
// sub-cells, or is cleared only after every cell is split), so the neighbours across old
// sides are found through the old neighbour entries and the split map, without a search.
#include "mesh/model/linearize.h"

#include <cstdio>

#include "baselib/containers/lvector2.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/datetime.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "mesh/model/linearizing.h"
#include "problem/selectrec.h"

namespace {

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

int32_t sub_cell(coremesh &m, int32_t parent) {
    int32_t c = m.new_cell(m.CELLREG[parent]);
    m.CELLMAT[c] = m.CELLMAT[parent];
    return c;
}

void set_row(coremesh &m, int32_t cell, int32_t p, int32_t q, int32_t r) {
    m.NODIX(cell, 1) = p;
    m.NODIX(cell, 2) = q;
    m.NODIX(cell, 3) = r;
}

} // namespace

namespace linearizing {

void make_map(lvector2 &map, int32_t rows, int32_t cells) {
    map.ResizeAll(rows, cells);
    for (lvector &row : map)
        row.fill(0);
}

void write_times(bool times, uint32_t compress, uint32_t split, uint32_t fixup) {
    if (!times) return;
    if (FILE *f = current_context()->debug)
        fprintf(f, "LINEARIZE TIME: COMPRESS %d, SPLIT %d, FIXUP %d\n", static_cast<int>(compress),
                static_cast<int>(split), static_cast<int>(fixup));
}

} // namespace linearizing

void linearize(coremesh &mesh) {
    traced trace("coremesh::linearize");
    const bool times = debug_switch(dbs_grid) != 0;
    switch (mesh.basis) {
    case basisfun::lin2:
    case basisfun::tri3:
    case basisfun::tet4:
        return;
    case basisfun::lin3:
        coremesh1::linearize_lin3(mesh);
        return;
    case basisfun::lin4:
        coremesh1::linearize_lin4(mesh);
        return;
    case basisfun::tri6:
        coremesh2::linearize_tri6(mesh, times);
        return;
    case basisfun::tri9:
        coremesh2::linearize_tri9(mesh);
        return;
    case basisfun::tet10:
        coremesh3::linearize_tet10(mesh, times);
        return;
    case basisfun::tet20:
        coremesh3::linearize_tet20(mesh, times);
        return;
    default:
        Thrower::internal_error("BAD ORDER");
    }
}

namespace coremesh1 {

namespace {

// The last cell made takes the old cell's end at vertex 2: its neighbour there, with the
// neighbour's link back (through a periodic boundary a negative one), and its boundary id.
void hand_on_far_end(coremesh &m, int32_t a, int32_t last) {
    int32_t beyond = m.NABOR(a, 1);
    m.NABOR(last, 1) = beyond;
    if (beyond > 0) m.NABOR(beyond, 2) = last;
    if (beyond < 0) m.NABOR(-beyond, 2) = -last;
    m.BDID(last, 1) = m.BDID(a, 1);
    m.BDID(a, 1) = 0;
}

} // namespace

void linearize_lin3(coremesh &m) {
    traced trace("coremesh1::linearize_lin3");
    m.compress_cells();
    m.compress_nodes();
    int32_t n = m.NCELLS;
    lvector2 map;
    linearizing::make_map(map, 1, n);
    for (int32_t a = 1; a <= n; ++a) {
        if (!m.cell_live(a)) continue;
        int32_t A = m.NODIX(a, 1), B = m.NODIX(a, 2), M = m.NODIX(a, 3);
        // The line splits at its middle node M: a keeps A-M, the new cell b takes M-B.
        int32_t b = sub_cell(m, a);
        m.fix_nodecell(B, a, b);
        m.new_nodecell(M, b);
        m.NODIX(b, 1) = M;
        m.NODIX(b, 2) = B;
        m.NODIX(b, 3) = 0;
        m.NODIX(a, 1) = A;
        m.NODIX(a, 2) = M;
        m.NODIX(a, 3) = 0;
        hand_on_far_end(m, a, b);
        m.NABOR(a, 1) = b;
        m.NABOR(b, 2) = a;
        map[1][a] = b;
    }
    m.cells_linearized(map);
    m.set_basis(basisfun::lin2);
}

void linearize_lin4(coremesh &m) {
    traced trace("coremesh1::linearize_lin4");
    m.compress_cells();
    m.compress_nodes();
    int32_t n = m.NCELLS;
    lvector2 map;
    linearizing::make_map(map, 2, n);
    for (int32_t a = 1; a <= n; ++a) {
        if (!m.cell_live(a)) continue;
        int32_t A = m.NODIX(a, 1), B = m.NODIX(a, 2), T1 = m.NODIX(a, 3), T2 = m.NODIX(a, 4);
        int32_t b = sub_cell(m, a);
        int32_t c = sub_cell(m, a);
        const int32_t rows[3][2] = {{A, T1}, {T1, T2}, {T2, B}};
        const int32_t cells[3] = {a, b, c};
        for (int32_t k = 0; k < 3; ++k) {
            m.NODIX(cells[k], 1) = rows[k][0];
            m.NODIX(cells[k], 2) = rows[k][1];
            m.NODIX(cells[k], 3) = 0;
            m.NODIX(cells[k], 4) = 0;
        }
        m.new_nodecell(T1, b);
        m.fix_nodecell(T2, a, b);
        m.new_nodecell(T2, c);
        m.fix_nodecell(B, a, c);
        hand_on_far_end(m, a, c);
        m.NABOR(a, 1) = b;
        m.NABOR(b, 2) = a;
        m.NABOR(b, 1) = c;
        m.NABOR(c, 2) = b;
        map[1][a] = b;
        map[2][a] = c;
    }
    m.cells_linearized(map);
    m.set_basis(basisfun::lin2);
}

} // namespace coremesh1

namespace coremesh2 {

namespace {

// The sub-cells along side k of an old cell p, from the side's first vertex to its last, with
// the side of each that lies on it: the corner at the first vertex (the half that starts at
// its vertex: its side 3), for tri9 the middle cell r(k + 3) (its side 3), and the corner at
// the last vertex (the half that ends at its vertex: its side 2).
struct side_cells {
    int32_t cell[3];
    int32_t side[3];
    int32_t count;
};

side_cells along_side(const lvector2 &map, int32_t p, int32_t k, bool middles) {
    side_cells s{};
    s.cell[s.count] = map[rot[k][2]][p];
    s.side[s.count++] = 3;
    if (middles) {
        s.cell[s.count] = map[k + 3][p];
        s.side[s.count++] = 3;
    }
    s.cell[s.count] = map[rot[k][3]][p];
    s.side[s.count++] = 2;
    return s;
}

// The fix-up pass: each side shared by two old cells p and d (once, from the larger number)
// links their sub-cells across it, those at the same vertex with each other and the middle
// cells with each other. A side without a positive neighbour stays unlinked, a periodic link
// included.
void link_old_sides(coremesh &m, const lvector2 &map, int32_t n, bool middles) {
    for (int32_t p = 1; p <= n; ++p) {
        if (!m.cell_live(p)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            int32_t d = m.NABOR(p, k);
            if (d <= 0 || d >= p) continue;
            int32_t l = m.nabor_index(d, p);
            if (l == 0) continue;
            // Side k of p runs X to Y and side l of d runs Y to X: d's cells come in the
            // opposite order.
            side_cells mine = along_side(map, p, k, middles);
            side_cells theirs = along_side(map, d, l, middles);
            for (int32_t i = 0; i < mine.count; ++i) {
                int32_t j = mine.count - 1 - i;
                m.NABOR(mine.cell[i], mine.side[i]) = theirs.cell[j];
                m.NABOR(theirs.cell[j], theirs.side[j]) = mine.cell[i];
            }
        }
    }
}

} // namespace

void linearize_tri6(coremesh &m, bool times) {
    traced trace("coremesh2::linearize_tri6");
    uint32_t start = cpu_msec(0);
    m.compress_cells();
    m.compress_nodes();
    uint32_t compress = cpu_msec(start);
    start = cpu_msec(0);
    int32_t n = m.NCELLS;
    lvector2 map;
    linearizing::make_map(map, 3, n);
    for (int32_t c = 1; c <= n; ++c) {
        if (!m.cell_live(c)) continue;
        int32_t P1 = m.NODIX(c, 1), P2 = m.NODIX(c, 2), P3 = m.NODIX(c, 3);
        int32_t M4 = m.NODIX(c, 4), M5 = m.NODIX(c, 5), M6 = m.NODIX(c, 6);
        // A triangle splits into its three corner triangles r1, r2, r3 and the middle one c.
        int32_t r1 = sub_cell(m, c), r2 = sub_cell(m, c), r3 = sub_cell(m, c);
        map[1][c] = r1;
        map[2][c] = r2;
        map[3][c] = r3;
        m.fix_nodecell(P1, c, r1);
        m.fix_nodecell(P2, c, r2);
        m.fix_nodecell(P3, c, r3);
        m.new_nodecells(M4, r2, r3);
        m.new_nodecells(M5, r3, r1);
        m.new_nodecells(M6, r1, r2);
        set_row(m, r1, P1, M6, M5);
        set_row(m, r2, P2, M4, M6);
        set_row(m, r3, P3, M5, M4);
        set_row(m, c, M4, M5, M6);
        m.NABOR(r1, 1) = c;
        m.NABOR(r2, 1) = c;
        m.NABOR(r3, 1) = c;
        // The corner triangles inherit the boundary ids of the sides they lie on.
        int32_t id1 = m.BDID(c, 1), id2 = m.BDID(c, 2), id3 = m.BDID(c, 3);
        m.BDID(r1, 2) = id2;
        m.BDID(r1, 3) = id3;
        m.BDID(r2, 2) = id3;
        m.BDID(r2, 3) = id1;
        m.BDID(r3, 2) = id1;
        m.BDID(r3, 3) = id2;
        m.BDID(c, 1) = m.BDID(c, 2) = m.BDID(c, 3) = 0;
    }
    uint32_t split = cpu_msec(start);
    start = cpu_msec(0);
    for (int32_t p = 1; p <= n; ++p)
        if (m.cell_live(p)) m.XBASIS[p] = basisfun::tri3;
    link_old_sides(m, map, n, false);
    for (int32_t c = 1; c <= n; ++c) {
        if (!m.cell_live(c)) continue;
        m.NABOR(c, 1) = map[1][c];
        m.NABOR(c, 2) = map[2][c];
        m.NABOR(c, 3) = map[3][c];
    }
    m.cells_linearized(map);
    m.set_basis(basisfun::tri3);
    linearizing::write_times(times, compress, split, cpu_msec(start));
}

void linearize_tri9(coremesh &m) {
    traced trace("coremesh2::linearize_tri9");
    m.compress_cells();
    m.compress_nodes();
    int32_t n = m.NCELLS;
    lvector2 map;
    linearizing::make_map(map, 9, n);
    for (int32_t c = 1; c <= n; ++c) {
        if (!m.cell_live(c)) continue;
        int32_t N[10];
        for (int32_t k = 1; k <= 9; ++k)
            N[k] = m.NODIX(c, k);
        // The centre of the cubic triangle.
        dpoint3 sides, corners;
        for (int32_t k = 1; k <= 9; ++k) {
            dpoint3 &sum = k <= 3 ? corners : sides;
            sum.x += m.POS[N[k]].x;
            sum.y += m.POS[N[k]].y;
            sum.z += m.POS[N[k]].z;
        }
        dpoint3 centre{0.25 * sides.x - corners.x / 6, 0.25 * sides.y - corners.y / 6,
                       0.25 * sides.z - corners.z / 6};
        int32_t Z = m.new_node(centre, m.CELLREG[c]);
        // Nine sub-triangles round the centre node Z.
        int32_t r[10];
        for (int32_t k = 1; k <= 9; ++k) {
            r[k] = sub_cell(m, c);
            map[k][c] = r[k];
        }
        const int32_t rows[10][3] = {{0, 0, 0},          {N[1], N[6], N[8]}, {N[2], N[4], N[9]},
                                     {N[3], N[5], N[7]}, {N[4], N[7], Z},    {N[5], N[8], Z},
                                     {N[6], N[9], Z},    {N[7], N[5], Z},    {N[8], N[6], Z},
                                     {N[9], N[4], Z}};
        for (int32_t k = 1; k <= 9; ++k)
            set_row(m, r[k], rows[k][0], rows[k][1], rows[k][2]);
        for (int32_t k = 1; k <= 9; ++k)
            m.fix_nodecell(N[k], c, r[k]);
        m.new_nodecells(N[4], r[2], r[9]);
        m.new_nodecells(N[5], r[3], r[7]);
        m.new_nodecells(N[6], r[1], r[8]);
        m.new_nodecells(N[7], r[3], r[4]);
        m.new_nodecells(N[8], r[1], r[5]);
        m.new_nodecells(N[9], r[2], r[6]);
        for (int32_t k = 4; k <= 9; ++k)
            m.new_nodecell(Z, r[k]);
        // The sub-triangles' neighbours inside the cell.
        const int32_t inner[10][4] = {
            {0, 0, 0, 0},          {0, r[8], 0, 0},      {0, r[9], 0, 0},    {0, r[7], 0, 0},
            {0, r[7], r[9], 0},    {0, r[8], r[7], 0},   {0, r[9], r[8], 0}, {0, r[5], r[4], r[3]},
            {0, r[6], r[5], r[1]}, {0, r[4], r[6], r[2]}};
        for (int32_t k = 1; k <= 9; ++k)
            for (int32_t s = 1; s <= 3; ++s)
                if (inner[k][s]) m.NABOR(r[k], s) = inner[k][s];
        // The outer sub-triangles inherit the boundary ids of the sides they lie on.
        int32_t id1 = m.BDID(c, 1), id2 = m.BDID(c, 2), id3 = m.BDID(c, 3);
        m.BDID(r[3], 3) = id2;
        m.BDID(r[5], 3) = id2;
        m.BDID(r[1], 2) = id2;
        m.BDID(r[2], 2) = id3;
        m.BDID(r[6], 3) = id3;
        m.BDID(r[1], 3) = id3;
        m.BDID(r[3], 2) = id1;
        m.BDID(r[4], 3) = id1;
        m.BDID(r[2], 3) = id1;
    }
    link_old_sides(m, map, n, true);
    m.cells_linearized(map);
    m.set_basis(basisfun::tri3);
    for (int32_t c = 1; c <= n; ++c)
        if (m.cell_live(c)) m.clear_cell(c);
    m.compress_cells();
}

} // namespace coremesh2
