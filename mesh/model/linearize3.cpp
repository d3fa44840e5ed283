// Linearization of tetrahedral meshes. The node lists are emptied first and rebuilt as the
// sub-cells are made, so that the neighbours of the sub-cells are then found through them; the
// old cells are cleared and the cells squeezed at the end.
#include <cstdio>

#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/geometry/dsphere.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/text/datetime.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "mesh/model/coremesh3.h"
#include "mesh/model/linearize.h"
#include "mesh/model/linearizing.h"
#include "mesh/model/worklists.h"

namespace {

// The first steps of every member: dead items out, the map, the node lists emptied.
int32_t prepare(coremesh &m, lvector2 &map, int32_t rows) {
    m.compress_cells();
    m.compress_nodes();
    linearizing::make_map(map, rows, m.NCELLS);
    for (int32_t n = 1; n <= m.NODES; ++n) {
        lvector &list = m.NODECELLS[n];
        if (list.length() != 0) list.resize(0, -1);
    }
    return m.NCELLS;
}

// A sub-cell of the parent on four of its nodes, entered in their lists; columns beyond the
// vertices are cleared, so no old node lingers in the row.
int32_t make_tet(coremesh &m, int32_t parent, const int32_t nodes[4]) {
    int32_t c = m.new_cell(m.CELLREG[parent]);
    m.CELLMAT[c] = m.CELLMAT[parent];
    for (int32_t k = 1; k <= m.NODIX.cols(); ++k)
        m.NODIX(c, k) = k <= 4 ? nodes[k - 1] : 0;
    for (int32_t k = 0; k < 4; ++k)
        m.new_nodecell(nodes[k], c);
    return c;
}

// The rest of every member: neighbours of the sub-cells, the hook, the linear basis, and the
// old cells gone.
void finish(coremesh &m, const lvector2 &map, int32_t old_cells) {
    lvector &scratch = m.work_lists[worklists::nabor_scratch];
    for (int32_t c = old_cells + 1; c <= m.NCELLS; ++c)
        coremesh3::nabor_cell(m, c, scratch);
    m.cells_linearized(map);
    m.set_basis(basisfun::tet4);
    for (int32_t c = 1; c <= old_cells; ++c)
        if (m.cell_live(c)) m.clear_cell(c);
    m.compress_cells();
}

// The tet10 pattern in local node numbers: the four corner cells, and the inner octahedron
// cut along each of its three diagonals.
const int32_t corner_cells[4][4] = {{1, 7, 6, 8}, {7, 2, 5, 9}, {6, 5, 3, 10}, {8, 9, 10, 4}};
const int32_t inner_cells[3][4][4] = {
    {{5, 6, 7, 8}, {7, 5, 8, 9}, {9, 10, 5, 8}, {5, 6, 8, 10}},   // diagonal 5-8
    {{6, 7, 5, 9}, {5, 6, 9, 10}, {10, 8, 6, 9}, {6, 7, 9, 8}},   // diagonal 6-9
    {{7, 5, 6, 10}, {6, 7, 10, 8}, {8, 9, 7, 10}, {7, 5, 10, 9}}, // diagonal 7-10
};
// The midside triangle of each face, in the face's own sense.
const int32_t midside_faces[5][3] = {{0, 0, 0}, {5, 9, 10}, {6, 10, 8}, {7, 8, 9}, {5, 6, 7}};

// The tet20 pattern in reference node numbers, with the parent face on which each face of a
// sub-cell lies (0 inside).
struct tet20_row {
    int32_t nodes[4];
    int32_t faces[4];
};
const tet20_row tet20_cells[23] = {
    {{1, 7, 12, 14}, {0, 2, 3, 4}},   {{7, 20, 12, 17}, {0, 0, 0, 4}},
    {{12, 14, 17, 18}, {0, 0, 2, 0}}, {{7, 14, 19, 17}, {0, 0, 0, 3}},
    {{7, 12, 14, 17}, {0, 0, 0, 0}},  {{14, 19, 17, 9}, {0, 0, 3, 0}},
    {{14, 17, 18, 10}, {0, 2, 0, 0}}, {{14, 8, 9, 10}, {0, 0, 2, 3}},
    {{14, 17, 10, 9}, {1, 0, 0, 0}},  {{8, 9, 10, 4}, {1, 2, 3, 0}},
    {{12, 20, 11, 17}, {0, 0, 0, 4}}, {{12, 11, 6, 16}, {0, 2, 0, 4}},
    {{12, 18, 17, 16}, {0, 0, 2, 0}}, {{12, 11, 16, 17}, {1, 0, 0, 0}},
    {{18, 17, 16, 10}, {1, 2, 0, 0}}, {{6, 11, 3, 16}, {1, 2, 0, 4}},
    {{7, 13, 5, 15}, {0, 0, 3, 4}},   {{7, 5, 20, 17}, {0, 0, 0, 4}},
    {{7, 19, 15, 17}, {0, 0, 0, 3}},  {{7, 5, 17, 15}, {1, 0, 0, 0}},
    {{19, 15, 17, 9}, {1, 0, 3, 0}},  {{20, 5, 11, 17}, {1, 0, 0, 4}},
    {{13, 2, 5, 15}, {1, 0, 3, 4}},
};

// The tet20 edge node on the edge from vertex i to vertex j that lies nearer to i.
struct edge_nodes {
    int32_t near[5][5] = {};
    int32_t from[21] = {}; // the vertex an edge node lies nearer to
    int32_t to[21] = {};   // the edge's other end
    edge_nodes() {
        for (int32_t e = 1; e <= 6; ++e) {
            const int32_t *chain = basisfun::tet20_edges[e];
            int32_t s = chain[1], n1 = chain[2], n2 = chain[3], t = chain[4];
            near[s][t] = n1;
            near[t][s] = n2;
            from[n1] = s;
            to[n1] = t;
            from[n2] = t;
            to[n2] = s;
        }
    }
};

// The rotation of the reference tetrahedron that carries reference vertices 1 and 2 to the
// given vertices: the even permutation with those first two images.
void rotation_to(int32_t first, int32_t second, int32_t turn[5]) {
    turn[1] = first;
    turn[2] = second;
    int32_t k = 3;
    for (int32_t v = 1; v <= 4; ++v)
        if (v != first && v != second) turn[k++] = v;
    int32_t inversions = 0;
    for (int32_t i = 1; i <= 4; ++i)
        for (int32_t j = i + 1; j <= 4; ++j)
            if (turn[i] > turn[j]) ++inversions;
    if (inversions % 2 != 0) {
        int32_t t = turn[3];
        turn[3] = turn[4];
        turn[4] = t;
    }
}

} // namespace

namespace coremesh3 {

void linearize_tet10(coremesh &m, bool times) {
    traced trace("coremesh3::linearize_tet10");
    uint32_t start = cpu_msec(0);
    lvector2 map;
    int32_t n = prepare(m, map, 8);
    uint32_t compress = cpu_msec(start);
    start = cpu_msec(0);
    for (int32_t b = 1; b <= n; ++b) {
        if (!m.cell_live(b)) continue;
        int32_t N[11], ids[5];
        for (int32_t k = 1; k <= 10; ++k)
            N[k] = m.NODIX(b, k);
        for (int32_t f = 1; f <= 4; ++f)
            ids[f] = m.BDID(b, f);
        auto nodes_of = [&N](const int32_t local[4], int32_t out[4]) {
            for (int32_t k = 0; k < 4; ++k)
                out[k] = N[local[k]];
        };
        // Corner j keeps b's faces but its own face j, which faces the inside.
        for (int32_t j = 1; j <= 4; ++j) {
            int32_t nodes[4];
            nodes_of(corner_cells[j - 1], nodes);
            int32_t c = make_tet(m, b, nodes);
            map[j][b] = c;
            for (int32_t f = 1; f <= 4; ++f)
                if (f != j) m.BDID(c, f) = ids[f];
        }
        // The shortest diagonal of the octahedron; on ties 7-10, then 6-9.
        double d58 = m.POS[N[5]].distance(m.POS[N[8]]);
        double d69 = m.POS[N[6]].distance(m.POS[N[9]]);
        double d710 = m.POS[N[7]].distance(m.POS[N[10]]);
        int32_t cut = d69 > d58 && d710 > d58 ? 0 : d710 > d69 ? 1 : 2;
        for (int32_t i = 0; i < 4; ++i) {
            int32_t nodes[4];
            nodes_of(inner_cells[cut][i], nodes);
            int32_t c = make_tet(m, b, nodes);
            map[5 + i][b] = c;
            for (int32_t f = 1; f <= 4; ++f) {
                const int32_t *t = midside_faces[f];
                if (int32_t k = m.face_index(c, N[t[0]], N[t[1]], N[t[2]])) m.BDID(c, k) = ids[f];
            }
        }
    }
    uint32_t split = cpu_msec(start);
    start = cpu_msec(0);
    finish(m, map, n);
    linearizing::write_times(times, compress, split, cpu_msec(start));
}

void linearize_tet20(coremesh &m, bool times) {
    traced trace("coremesh3::linearize_tet20");
    static const edge_nodes edges;
    uint32_t start = cpu_msec(0);
    lvector2 map;
    int32_t n = prepare(m, map, 23);
    uint32_t compress = cpu_msec(start);
    start = cpu_msec(0);
    dvector angles;
    lvector order;
    angles.resize(4, 4);
    for (int32_t d = 1; d <= n; ++d) {
        if (!m.cell_live(d)) continue;
        int32_t N[21], ids[5];
        for (int32_t k = 1; k <= 20; ++k)
            N[k] = m.NODIX(d, k);
        for (int32_t f = 1; f <= 4; ++f)
            ids[f] = m.BDID(d, f);
        for (int32_t v = 1; v <= 4; ++v) {
            const dpoint3 *others[3];
            int32_t k = 0;
            for (int32_t w = 1; w <= 4; ++w)
                if (w != v) others[k++] = &m.POS[N[w]];
            angles[v] = solid_angle_fraction(m.POS[N[v]], *others[0], *others[1], *others[2]);
        }
        angles.sort_index(order);
        int32_t turn[5];
        rotation_to(order[4], order[3], turn);
        auto actual = [&turn](int32_t ref) {
            if (ref <= 4) return turn[ref];
            if (ref <= 16) return edges.near[turn[edges.from[ref]]][turn[edges.to[ref]]];
            return 16 + turn[ref - 16];
        };
        for (int32_t r = 0; r < 23; ++r) {
            const tet20_row &row = tet20_cells[r];
            int32_t nodes[4];
            for (int32_t k = 0; k < 4; ++k)
                nodes[k] = N[actual(row.nodes[k])];
            int32_t c = make_tet(m, d, nodes);
            map[r + 1][d] = c;
            for (int32_t k = 0; k < 4; ++k)
                if (row.faces[k] != 0) m.BDID(c, k + 1) = ids[turn[row.faces[k]]];
        }
    }
    uint32_t split = cpu_msec(start);
    start = cpu_msec(0);
    finish(m, map, n);
    linearizing::write_times(times, compress, split, cpu_msec(start));
}

} // namespace coremesh3
