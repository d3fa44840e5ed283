// Linearization: every supported basis turns into linear cells that cover each old cell
// exactly, carry its material and its boundary ids, and pass the consistency check; the
// particular patterns of each member on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "baselib/containers/lvector2.h"
#include "baselib/geometry/dsphere.h"
#include "mesh/model/linearize.h"
#include "mesh/refinement/splitfixture.h"
#include "problem/selectrec.h"

using meshtest::check_written;
using meshtest::error_of;
using meshtest::first_line;
using meshtest::mesh_faults;
using splittest::measure;
using splittest::total_measure;

namespace {

// A mesh that keeps the split map it is handed, and the squeeze that follows it.
struct linear_mesh : meshtest::hooked_mesh {
    using hooked_mesh::hooked_mesh;
    std::vector<std::vector<int32_t>> map; // map[r - 1][c - 1]
    std::vector<int32_t> renumbered;       // by a squeeze after the map: cell s at s - 1
    int32_t maps = 0;
    void cells_linearized(const lvector2 &m) override {
        ++maps;
        map.clear();
        for (const lvector &row : m)
            map.emplace_back(row.begin(), row.end());
    }
    void cell_compress(const lvector &m) override {
        hooked_mesh::cell_compress(m);
        if (maps > 0) renumbered.assign(m.begin(), m.end());
    }
    // The final number of the sub-cell in position r made from old cell c.
    int32_t sub_cell(int32_t r, int32_t c) const {
        int32_t s = map[size_t(r) - 1][size_t(c) - 1];
        return renumbered.empty() ? s : renumbered[size_t(s) - 1];
    }
};

// A chain of four line cells of the basis along x, its ends on boundary 1.
void build_line(coremesh &m, uint8_t selector) {
    meshtest::build_lin2(m, 4);
    m.set_basis(selector);
    m.cell_resize(m.NCELLS, 0);
    int32_t inner = basisfun::basis_nodes[selector] - 2;
    for (int32_t c = 1; c <= 4; ++c)
        for (int32_t s = 1; s <= inner; ++s) {
            int32_t n = m.new_node1(c - 1 + double(s) / (inner + 1), 0);
            m.NODIX(c, 2 + s) = n;
            m.new_nodecell(n, c);
        }
    m.BDID(1, 2) = 1;
    m.BDID(4, 1) = 1;
}

// Nodes evenly along each tetrahedron edge and, for tet20, at the centre of each face, shared
// by the cells that meet there.
void add_face_nodes(coremesh &m) {
    std::map<std::vector<int32_t>, int32_t> made;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t f = 1; f <= 4; ++f) {
            std::vector<int32_t> key;
            dpoint3 centre;
            for (int32_t k = 1; k <= 3; ++k) {
                int32_t v = m.NODIX(c, basisfun::tet_faces[f][k]);
                key.push_back(v);
                centre.x += m.POS[v].x / 3;
                centre.y += m.POS[v].y / 3;
                centre.z += m.POS[v].z / 3;
            }
            std::sort(key.begin(), key.end());
            auto found = made.find(key);
            if (found == made.end()) found = made.emplace(key, m.new_node(centre, 0)).first;
            m.NODIX(c, 16 + f) = found->second;
            m.new_nodecell(found->second, c);
        }
}

void raise_tet(coremesh &m, uint8_t selector) {
    m.set_basis(selector);
    std::vector<std::vector<int32_t>> chains;
    for (int32_t e = 1; e <= 6; ++e) {
        if (selector == basisfun::tet10) {
            const int32_t *x = basisfun::tet10_edges[e];
            chains.push_back({x[1], x[2], x[3]});
        } else {
            const int32_t *x = basisfun::tet20_edges[e];
            chains.push_back({x[1], x[2], x[3], x[4]});
        }
    }
    meshtest::add_side_nodes(m, chains);
    if (selector == basisfun::tet20) add_face_nodes(m);
}

void build(coremesh &m, uint8_t selector) {
    switch (selector) {
    case basisfun::lin3:
    case basisfun::lin4:
        build_line(m, selector);
        return;
    case basisfun::tri6:
        meshtest::build_tri6(m, 3);
        return;
    case basisfun::tri9:
        splittest::build_tri9(m, 3);
        return;
    default:
        meshtest::build_tet4(m, 2);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 4; ++k)
                if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1;
        raise_tet(m, selector);
        return;
    }
}

// One straight cell of the basis on the given vertices.
void one_tet(coremesh &m, uint8_t selector, const std::vector<dpoint3> &corners) {
    for (const dpoint3 &p : corners)
        m.new_node(p, 0);
    m.new_tet(1, 2, 3, 4, 1);
    raise_tet(m, selector);
}

int32_t boundary_sides(const coremesh &m) {
    int32_t count = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= m.dimension + 1; ++k)
            if (m.cell_live(c) && m.BDID(c, k) != 0) ++count;
    return count;
}

struct member {
    uint8_t selector;
    int32_t rows;           // of the split map
    bool old_cell_kept;     // the old cell goes on as a sub-cell beside the map's
    int32_t sides_per_side; // sub-cell sides on one old side
};
const member members[] = {
    {basisfun::lin3, 1, true, 1},  {basisfun::lin4, 2, true, 1},   {basisfun::tri6, 3, true, 2},
    {basisfun::tri9, 9, false, 3}, {basisfun::tet10, 8, false, 4}, {basisfun::tet20, 23, false, 9},
};

// A random tetrahedron, positively oriented.
std::vector<dpoint3> random_tet(std::mt19937 &random) {
    std::uniform_real_distribution<double> at(-1, 1);
    for (;;) {
        std::vector<dpoint3> p(4);
        for (dpoint3 &x : p)
            x = dpoint3{at(random), at(random), at(random)};
        double v = tet_volume(p[0], p[1], p[2], p[3]);
        if (std::fabs(v) < 0.05) continue;
        if (v < 0) std::swap(p[1], p[2]);
        return p;
    }
}

} // namespace

// The properties every member keeps: each old cell is covered by its sub-cells (the map's and
// the old cell itself where it stays), which carry its region and material; all are positive;
// each boundary side becomes the sub-cell sides that lie on it, with its id, and no other side
// gets one; the mesh is consistent with the linear basis.
TEST(Linearize, EverySupportedBasisKeepsTheMeasureOfEachCell) {
    for (const member &t : members) {
        SCOPED_TRACE(basisfun::basis_names[t.selector]);
        uint8_t linear = basisfun::basis_linear[t.selector];
        linear_mesh m(linear);
        build(m, t.selector);
        int32_t n = m.NCELLS, nodes = m.NODES;
        std::vector<double> measures(size_t(n) + 1);
        for (int32_t c = 1; c <= n; ++c) {
            m.CELLMAT[c] = c % 3 + 1;
            measures[size_t(c)] = measure(m, c);
        }
        double total = total_measure(m);
        int32_t boundary = boundary_sides(m);
        ASSERT_EQ(check_written(m, t.selector, 127 | meshcheck::duplicate_nodes), "");

        linearize(m);
        EXPECT_EQ(m.basis, linear);
        EXPECT_EQ(m.maps, 1);
        int32_t per_cell = t.rows + (t.old_cell_kept ? 1 : 0);
        EXPECT_EQ(m.NCELLS, n * per_cell);
        EXPECT_EQ(m.NODES, nodes + (t.selector == basisfun::tri9 ? n : 0));
        ASSERT_EQ(m.map.size(), size_t(t.rows));
        std::vector<int32_t> covered(size_t(m.NCELLS) + 1, 0);
        for (int32_t c = 1; c <= n; ++c) {
            double sum = 0;
            for (int32_t r = 0; r <= t.rows; ++r) {
                if (r == 0 && !t.old_cell_kept) continue;
                int32_t s = r == 0 ? c : m.sub_cell(r, c);
                ASSERT_GE(s, 1);
                ASSERT_LE(s, m.NCELLS);
                covered[size_t(s)] += 1;
                EXPECT_EQ(m.CELLMAT[s], c % 3 + 1);
                EXPECT_EQ(m.CELLREG[s], 1);
                EXPECT_EQ(m.XBASIS[s], linear);
                EXPECT_GT(measure(m, s), 0) << s;
                sum += measure(m, s);
            }
            EXPECT_NEAR(sum, measures[size_t(c)], 1e-14 * (1 + measures[size_t(c)])) << c;
        }
        for (int32_t s = 1; s <= m.NCELLS; ++s)
            EXPECT_EQ(covered[size_t(s)], 1) << s;
        EXPECT_NEAR(total_measure(m), total, 1e-13 * total);
        EXPECT_EQ(boundary_sides(m), boundary * t.sides_per_side);
        std::string written = check_written(m, linear, 127 | meshcheck::duplicate_nodes);
        EXPECT_EQ(meshtest::eek_messages(written), std::vector<std::string>());
        // Two tet20 cells whose patterns are turned differently cut their shared face into
        // different triangles: those faces have no neighbour and no id. Every other basis
        // leaves a mesh without a word to say.
        if (t.selector != basisfun::tet20) {
            EXPECT_EQ(written, "");
        }
        EXPECT_EQ(mesh_faults(m), "");
    }
}

// Meshes already linear are left alone; a basis without a member is refused.
TEST(Linearize, LinearMeshesStayAndOtherBasesAreRefused) {
    for (uint8_t selector : {basisfun::lin2, basisfun::tri3, basisfun::tet4}) {
        linear_mesh m(selector);
        if (selector == basisfun::tri3) meshtest::build_tri3(m, 2);
        int32_t cells = m.NCELLS;
        linearize(m);
        EXPECT_EQ(m.maps, 0);
        EXPECT_EQ(m.NCELLS, cells);
        EXPECT_EQ(m.basis, selector);
    }
    for (int32_t selector : {0, 7, 12}) { // no_basis, tri10 and an error basis
        linear_mesh m(static_cast<uint8_t>(selector));
        EXPECT_EQ(first_line(error_of([&] { linearize(m); })), "Error: BAD ORDER");
    }
}

// Dead cells and nodes go first: a mesh with a hole splits only its live cells.
TEST(Linearize, DeadCellsAreSqueezedFirst) {
    linear_mesh m(basisfun::tri3);
    meshtest::build_tri6(m, 2);
    m.delete_cell(3);
    linearize(m);
    EXPECT_EQ(m.NCELLS, 7 * 4);
    EXPECT_EQ(m.dead_cells, 0);
    EXPECT_EQ(mesh_faults(m), "");
    EXPECT_NEAR(total_measure(m), 1 - 0.125, 1e-15);
}

// The end of a periodic lin3 chain hands its negative link on to the last new cell; walking
// the chain from its first cell meets the cells in order along x.
TEST(Linearize, ALin3ChainKeepsItsPeriodicLinkAtTheFarEnd) {
    linear_mesh m(basisfun::lin2);
    build_line(m, basisfun::lin3);
    m.BDID(1, 2) = m.BDID(4, 1) = 0;
    m.NABOR(4, 1) = -1;
    m.NABOR(1, 2) = -4;
    linearize(m);
    ASSERT_EQ(m.NCELLS, 8);
    int32_t c = 1;
    std::vector<double> starts;
    for (int32_t step = 0; step < 8; ++step) {
        starts.push_back(m.POS[m.NODIX(c, 1)].x);
        if (step < 7) c = m.NABOR(c, 1);
        ASSERT_GT(c, 0);
    }
    EXPECT_EQ(starts, (std::vector<double>{0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}));
    EXPECT_EQ(m.NABOR(c, 1), -1);
    EXPECT_EQ(m.NABOR(1, 2), -c);
    EXPECT_EQ(check_written(m, basisfun::lin2, 127), "");
}

// A tri6 cell passes the id of a boundary side to the two corner cells along it, never to
// its centre cell; the lin4 cell's far end id goes to its last cell.
TEST(Linearize, BoundaryIdsGoToTheSubCellsAlongTheSide) {
    for (int32_t side = 1; side <= 3; ++side) {
        linear_mesh m(basisfun::tri3);
        meshtest::build_tri6(m, 1);
        for (int32_t k = 1; k <= 3; ++k)
            m.BDID(1, k) = k == side ? 5 : 0;
        linearize(m);
        std::vector<int32_t> holders;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 3; ++k)
                if (m.BDID(c, k) == 5) holders.push_back(c);
        // The corners at the side's two ends: vertices R(side)[2] and R(side)[3].
        std::vector<int32_t> corners = {m.sub_cell(basisfun::tri_rotation[side][2], 1),
                                        m.sub_cell(basisfun::tri_rotation[side][3], 1)};
        std::sort(holders.begin(), holders.end());
        std::sort(corners.begin(), corners.end());
        EXPECT_EQ(holders, corners) << side;
        for (int32_t k = 1; k <= 3; ++k)
            EXPECT_EQ(m.BDID(1, k), 0);
    }
}

// A tri9 mesh of n cells becomes 9n cells numbered from 1 with one new interior node per old
// cell, at the centre of the old cell, of the old cell's region.
TEST(Linearize, Tri9CellsGetACentreNodeEach) {
    linear_mesh m(basisfun::tri3);
    splittest::build_tri9(m, 2);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLREG[c] = 4;
    int32_t nodes = m.NODES, n = m.NCELLS;
    std::vector<dpoint3> centres;
    for (int32_t c = 1; c <= n; ++c) {
        dpoint3 s;
        for (int32_t k = 1; k <= 3; ++k) {
            s.x += m.POS[m.NODIX(c, k)].x / 3;
            s.y += m.POS[m.NODIX(c, k)].y / 3;
        }
        centres.push_back(s);
    }
    linearize(m);
    EXPECT_EQ(m.NCELLS, 9 * n);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        EXPECT_TRUE(m.cell_live(c));
    ASSERT_EQ(m.NODES, nodes + n);
    for (int32_t k = 1; k <= n; ++k) {
        int32_t z = nodes + k;
        EXPECT_EQ(m.NODEKIND[z], meshbits::interior);
        EXPECT_EQ(m.KINDEX[z], 4);
        EXPECT_NEAR(m.POS[z].x, centres[size_t(k) - 1].x, 1e-15);
        EXPECT_NEAR(m.POS[z].y, centres[size_t(k) - 1].y, 1e-15);
        EXPECT_EQ(m.NODECELLS[z].length(), 6);
    }
}

// A straight tet10 cell splits into eight cells of an eighth of its volume whichever diagonal
// cuts its inner octahedron: the shortest one, which every inner cell holds.
TEST(Linearize, Tet10CutsAlongTheShortestDiagonal) {
    std::mt19937 random(5);
    int32_t seen[3] = {0, 0, 0};
    const int32_t diagonals[3][2] = {{5, 8}, {6, 9}, {7, 10}};
    for (int32_t round = 0; round < 60; ++round) {
        linear_mesh m(basisfun::tet4);
        one_tet(m, basisfun::tet10, random_tet(random));
        int32_t node[11];
        for (int32_t k = 1; k <= 10; ++k)
            node[k] = m.NODIX(1, k);
        double length[3];
        for (int32_t d = 0; d < 3; ++d)
            length[d] = m.POS[node[diagonals[d][0]]].distance(m.POS[node[diagonals[d][1]]]);
        int32_t shortest = int32_t(std::min_element(length, length + 3) - length);
        double volume = measure(m, 1);
        linearize(m);
        ASSERT_EQ(m.NCELLS, 8);
        for (int32_t c = 1; c <= 8; ++c)
            EXPECT_NEAR(measure(m, c), volume / 8, 1e-14);
        for (int32_t r = 5; r <= 8; ++r) {
            int32_t c = m.sub_cell(r, 1);
            EXPECT_TRUE(m.node_index(c, node[diagonals[shortest][0]]) &&
                        m.node_index(c, node[diagonals[shortest][1]]))
                << round << " " << shortest << " " << length[0] << " " << length[1] << " "
                << length[2] << " cell " << m.NODIX(c, 1) << " " << m.NODIX(c, 2) << " "
                << m.NODIX(c, 3) << " " << m.NODIX(c, 4) << " nodes " << node[5] << " " << node[6]
                << " " << node[7] << " " << node[8] << " " << node[9] << " " << node[10];
        }
        seen[shortest] += 1;
    }
    for (int32_t d = 0; d < 3; ++d)
        EXPECT_GT(seen[d], 0) << d;

    // A regular tetrahedron has three equal diagonals: it is cut along 7-10.
    linear_mesh m(basisfun::tet4);
    one_tet(m, basisfun::tet10, {{1, 1, 1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, 1}});
    ASSERT_GT(measure(m, 1), 0);
    int32_t n7 = m.NODIX(1, 7), n10 = m.NODIX(1, 10);
    linearize(m);
    for (int32_t r = 5; r <= 8; ++r) {
        int32_t c = m.sub_cell(r, 1);
        EXPECT_TRUE(m.node_index(c, n7) && m.node_index(c, n10)) << r;
    }
}

// A straight tet20 cell splits into 23 positive cells of 1/27 or 2/27 of its volume, four of
// them the larger, its pattern turned so that its first corner cell sits at the vertex of the
// largest solid angle and the corner of its second reference vertex at the next largest; each
// face's id goes to the nine sub-cell faces that lie in that face.
TEST(Linearize, Tet20SplitsIntoTwentyThreePositiveCells) {
    std::mt19937 random(11);
    for (int32_t round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        linear_mesh m(basisfun::tet4);
        std::vector<dpoint3> corners = random_tet(random);
        one_tet(m, basisfun::tet20, corners);
        for (int32_t f = 1; f <= 4; ++f)
            m.BDID(1, f) = 10 + f;
        double angle[4];
        for (int32_t v = 0; v < 4; ++v)
            angle[v] = solid_angle_fraction(corners[size_t(v)], corners[size_t(v + 1) % 4],
                                            corners[size_t(v + 2) % 4], corners[size_t(v + 3) % 4]);
        int32_t order[4] = {0, 1, 2, 3};
        std::sort(order, order + 4, [&angle](int32_t a, int32_t b) { return angle[a] > angle[b]; });
        double volume = measure(m, 1);
        linearize(m);
        ASSERT_EQ(m.NCELLS, 23);
        int32_t larger = 0;
        for (int32_t c = 1; c <= 23; ++c) {
            double v = measure(m, c) / volume * 27;
            if (std::fabs(v - 2) < 1e-10)
                ++larger;
            else
                EXPECT_NEAR(v, 1, 1e-10) << c;
        }
        EXPECT_EQ(larger, 4);
        // Vertex k of the old cell is node k.
        EXPECT_TRUE(m.node_index(m.sub_cell(1, 1), order[0] + 1));
        EXPECT_TRUE(m.node_index(m.sub_cell(23, 1), order[1] + 1));
        for (int32_t c = 1; c <= 23; ++c)
            for (int32_t k = 1; k <= 4; ++k) {
                int32_t id = m.BDID(c, k);
                if (id == 0) continue;
                const int32_t *face = basisfun::tet_faces[id - 10];
                for (int32_t j = 1; j <= 3; ++j) {
                    const dpoint3 &x = m.POS[m.NODIX(c, basisfun::tet_faces[k][j])];
                    EXPECT_NEAR(tet_volume(corners[size_t(face[1]) - 1],
                                           corners[size_t(face[2]) - 1],
                                           corners[size_t(face[3]) - 1], x),
                                0, 1e-12)
                        << "cell " << c << " face " << k << " id " << id;
                }
            }
        for (int32_t id = 11; id <= 14; ++id) {
            int32_t count = 0;
            for (int32_t c = 1; c <= 23; ++c)
                for (int32_t k = 1; k <= 4; ++k)
                    count += m.BDID(c, k) == id;
            EXPECT_EQ(count, 9) << id;
        }
        EXPECT_EQ(mesh_faults(m), "");
    }
}

// With the script's grid debugging on, the tri6, tet10 and tet20 members write their timing
// line; tri9 and the line members write none, and nothing is written with it off.
TEST(Linearize, TimingLine) {
    struct grid_debugging {
        grid_debugging() { set_debug_switch(dbs_grid, 1); }
        ~grid_debugging() { set_debug_switch(dbs_grid, 0); }
    };
    for (const member &t : members) {
        SCOPED_TRACE(basisfun::basis_names[t.selector]);
        linear_mesh m(basisfun::basis_linear[t.selector]);
        build(m, t.selector);
        std::string text;
        {
            grid_debugging on;
            text = meshtest::debug_written([&] { linearize(m); });
        }
        bool timed = t.selector == basisfun::tri6 || t.selector == basisfun::tet10 ||
                     t.selector == basisfun::tet20;
        EXPECT_EQ(text.substr(0, 25), timed ? "LINEARIZE TIME: COMPRESS " : "");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), timed ? 1 : 0);
        linear_mesh quiet(basisfun::basis_linear[t.selector]);
        build(quiet, t.selector);
        EXPECT_EQ(meshtest::debug_written([&] { linearize(quiet); }), "");
    }
}
