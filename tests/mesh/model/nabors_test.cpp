// Neighbour resolution in 1D, 2D and 3D: the tables found again from the node lists equal
// the ones found by comparing every pair of cells, and the faults stop or report as they
// should.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mesh/meshfixture.h"
#include "mesh/model/coremesh1.h"

using meshtest::debug_written;
using meshtest::error_of;
using meshtest::first_line;
using meshtest::hooked_mesh;
using meshtest::mesh_faults;

namespace {

// The vertices of side k of a live cell in the direction the cell runs it: a triangle side
// from its first to its second end, a tetrahedron face in the face table's order.
std::vector<int32_t> directed_side(const coremesh &m, int32_t c, int32_t k) {
    if (m.dimension == 2)
        return {m.NODIX(c, basisfun::tri_rotation[k][2]), m.NODIX(c, basisfun::tri_rotation[k][3])};
    const int32_t *f = basisfun::tet_faces[k];
    return {m.NODIX(c, f[1]), m.NODIX(c, f[2]), m.NODIX(c, f[3])};
}

// Whether b runs the side a backwards: reversed, and for a face up to a rotation.
bool runs_backwards(std::vector<int32_t> a, const std::vector<int32_t> &b) {
    std::reverse(a.begin(), a.end());
    size_t turns = a.size() == 3 ? 3 : 1;
    for (size_t r = 0; r < turns; ++r) {
        if (a == b) return true;
        std::rotate(a.begin(), a.begin() + 1, a.end());
    }
    return false;
}

// The neighbour table found by comparing every pair of live cells.
std::vector<int32_t> brute_force_nabors(const coremesh &m) {
    int32_t sides = m.dimension + 1;
    std::vector<int32_t> table(size_t(m.NCELLS * sides), 0);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= sides; ++k)
            for (int32_t d = 1; d <= m.NCELLS; ++d)
                for (int32_t l = 1; l <= sides && d != c; ++l)
                    if (m.cell_live(c) && m.cell_live(d) &&
                        runs_backwards(directed_side(m, c, k), directed_side(m, d, l)))
                        table[size_t((c - 1) * sides + k - 1)] = d;
    return table;
}

std::vector<int32_t> nabors_of(const coremesh &m) {
    std::vector<int32_t> table;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= m.dimension + 1; ++k)
            table.push_back(m.NABOR(c, k));
    return table;
}

} // namespace

// Whichever of a node's two cells comes first in its list, the cell ending there is linked
// through its side 1 and the cell starting there through its side 2.
TEST(Nabors1, AChainIsLinkedEndToStartInEitherListOrder) {
    for (bool backwards : {false, true}) {
        hooked_mesh m(basisfun::lin2);
        const int32_t n = 6;
        for (int32_t i = 0; i <= n; ++i)
            m.new_node1(i, 0);
        // Cell numbers run with x, or against it (so that node lists hold the later cell first).
        for (int32_t k = 1; k <= n; ++k) {
            int32_t left = backwards ? n - k + 1 : k;
            meshtest::add_cell(m, {left, left + 1});
        }
        m.NABOR(3, 1) = 77;
        coremesh1::resolve_nabors1(m);
        for (int32_t c = 1; c <= n; ++c) {
            int32_t left = m.NODIX(c, 1);
            int32_t next = left == n ? 0 : m.common_cell(left + 1, left + 2);
            int32_t before = left == 1 ? 0 : m.common_cell(left - 1, left);
            EXPECT_EQ(m.NABOR(c, 1), next) << c;
            EXPECT_EQ(m.NABOR(c, 2), before) << c;
        }
        EXPECT_EQ(mesh_faults(m), "");
    }
}

TEST(Nabors1, ANodeOfThreeCellsLinksTheFirstTwo) {
    hooked_mesh m(basisfun::lin2);
    for (int32_t i = 0; i < 4; ++i)
        m.new_node1(i, 0);
    meshtest::add_cell(m, {1, 2});
    meshtest::add_cell(m, {2, 3});
    meshtest::add_cell(m, {2, 4});
    coremesh1::resolve_nabors1(m);
    EXPECT_EQ(m.NABOR(1, 1), 2);
    EXPECT_EQ(m.NABOR(2, 2), 1);
    EXPECT_EQ(m.NABOR(3, 1), 0);
    EXPECT_EQ(m.NABOR(3, 2), 0);
}

TEST(Nabors1, TwoCellsEndingAtOneNodeStopTheRun) {
    hooked_mesh m(basisfun::lin2);
    for (int32_t i = 0; i < 3; ++i)
        m.new_node1(i, 0);
    meshtest::add_cell(m, {1, 2});
    meshtest::add_cell(m, {3, 2});
    std::string message;
    std::string written =
        debug_written([&] { message = error_of([&] { coremesh1::resolve_nabors1(m); }); });
    EXPECT_EQ(first_line(message), "Error: Bad 1D Nabors");
    EXPECT_EQ(written.rfind("Bad 1D Nabors (1,2)\n BAD 1D NABORS  GRID REPORT   lin2 (lin2)\n", 0),
              0u)
        << written;
}

TEST(Nabors2, TheTableFoundAgainEqualsEveryPairCompared) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 4);
    std::vector<int32_t> built = nabors_of(m);
    m.NABOR.Fill(5);
    coremesh2::resolve_nabors2(m);
    EXPECT_EQ(nabors_of(m), built);
    EXPECT_EQ(nabors_of(m), brute_force_nabors(m));
    EXPECT_EQ(m.cell_squeezes, 0);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            if (m.BDID(c, k) == 1) {
                EXPECT_EQ(m.NABOR(c, k), 0); // the outer sides
            }
}

TEST(Nabors2, TrianglesOnARepeatedNodeAreRemovedFirst) {
    hooked_mesh m(basisfun::tri3);
    for (int32_t j = 0; j <= 2; ++j)
        for (int32_t i = 0; i <= 2; ++i)
            m.new_node2(i, j, 0);
    // The squares of a 2 x 2 grid, with a flat cell on node 5 twice after the second.
    const int32_t cells[][3] = {{1, 2, 5}, {1, 5, 4}, {5, 6, 5}, {2, 3, 6}, {2, 6, 5},
                                {4, 5, 8}, {4, 8, 7}, {5, 6, 9}, {5, 9, 8}};
    for (const auto &c : cells)
        m.new_tri(c[0], c[1], c[2], 1);
    coremesh2::resolve_nabors2(m);
    EXPECT_EQ(m.cell_squeezes, 1);
    ASSERT_EQ(m.NCELLS, 8);
    EXPECT_EQ(m.NODIX(3, 1), 2); // (2, 3, 6) moved down into the gap
    EXPECT_EQ(nabors_of(m), brute_force_nabors(m));
    EXPECT_EQ(mesh_faults(m), "");
}

// The links around one node equal the plain comparison of every pair of its cells, side by
// side in order, where the node stands once in each cell and where it does not: a flat cell on
// it twice, a cell listed under a node it lacks, a flipped cell and a side held by three.
TEST(Nabors2, ANodesCellsAreLinkedAsEveryPairCompared) {
    hooked_mesh m(basisfun::tri3);
    for (int32_t j = 0; j <= 2; ++j)
        for (int32_t i = 0; i <= 2; ++i)
            m.new_node2(i, j, 0);
    const int32_t cells[][3] = {{1, 2, 5}, {1, 5, 4}, {2, 3, 6}, {2, 6, 5}, {4, 5, 8},
                                {4, 8, 7}, {5, 6, 9}, {5, 9, 8}, {5, 2, 6}, {8, 9, 5}};
    for (const auto &c : cells)
        m.new_tri(c[0], c[1], c[2], 1);
    const int32_t flat = m.new_tri(5, 6, 5, 1);
    m.new_nodecell(1, 3); // (2, 3, 6) listed under node 1
    auto stale = [&] {
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 3; ++k)
                m.NABOR(c, k) = (c * 3 + k) % (m.NCELLS + 1);
    };
    const auto &rot = basisfun::tri_rotation;
    ASSERT_GT(flat, 0);
    for (int32_t node = 1; node <= m.NODES; ++node) {
        stale();
        const lvector &ring = m.NODECELLS[node];
        for (int32_t i = 1; i <= ring.length(); ++i)
            for (int32_t j = i + 1; j <= ring.length(); ++j)
                for (int32_t k = 1; k <= 3; ++k)
                    for (int32_t l = 1; l <= 3; ++l) {
                        const int32_t a = ring[i], b = ring[j];
                        if (m.NODIX(a, rot[k][2]) != m.NODIX(b, rot[l][3]) ||
                            m.NODIX(a, rot[k][3]) != m.NODIX(b, rot[l][2]))
                            continue;
                        m.NABOR(a, k) = b;
                        m.NABOR(b, l) = a;
                    }
        const std::vector<int32_t> plain = nabors_of(m);
        stale();
        coremesh2::naborize2(m, node);
        EXPECT_EQ(nabors_of(m), plain) << node;
    }
}

// A flipped triangle runs its sides the same way as its neighbours: nothing links it.
TEST(Nabors2, AFlippedTriangleIsNotLinked) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 3);
    int32_t flipped = 8;
    std::swap(m.NODIX(flipped, 2), m.NODIX(flipped, 3));
    coremesh2::resolve_nabors2(m);
    for (int32_t k = 1; k <= 3; ++k)
        EXPECT_EQ(m.NABOR(flipped, k), 0);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        EXPECT_EQ(m.nabor_index(c, flipped), 0) << c;
    EXPECT_EQ(nabors_of(m), brute_force_nabors(m));
}

TEST(Nabors3, TheTableFoundAgainEqualsEveryPairCompared) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 2);
    std::vector<int32_t> built = nabors_of(m);
    m.NABOR.Fill(0);
    coremesh3::resolve_nabors3(m, 0);
    EXPECT_EQ(nabors_of(m), built);
    EXPECT_EQ(nabors_of(m), brute_force_nabors(m));
    EXPECT_TRUE(m.pauses.empty());
}

// One region's cells are resolved; a face they share with another region's cell links both
// sides, and that cell's other faces stay as they were.
TEST(Nabors3, OneRegionAtATime) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 2);
    std::vector<int32_t> built = nabors_of(m);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLREG[c] = m.cell_centre(c, basisfun::tet4).x < 1 ? 1 : 2;
    m.NABOR.Fill(0);
    coremesh3::resolve_nabors3(m, 2);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 4; ++k) {
            int32_t was = built[size_t((c - 1) * 4 + k - 1)];
            bool touched = m.CELLREG[c] == 2 || (was > 0 && m.CELLREG[was] == 2);
            EXPECT_EQ(m.NABOR(c, k), touched ? was : 0) << c << " " << k;
        }
}

TEST(Nabors3, AFaceSharedTheSameWayRoundStopsTheRun) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 1);
    // Swapping two vertices of cell 3 turns each of its faces the other way round.
    int32_t a = m.NODIX(3, 1), b = m.NODIX(3, 2);
    m.NODIX(3, 1) = b;
    m.NODIX(3, 2) = a;
    EXPECT_EQ(first_line(error_of([&] { coremesh3::resolve_nabors3(m, 0); })),
              "Error: Neighbor Failure");
    // A cell missing from its own nodes' lists.
    hooked_mesh lost(basisfun::tet4);
    meshtest::build_tet4(lost, 1);
    lost.drop_nodecell(lost.NODIX(2, 1), 2);
    lvector scratch;
    EXPECT_EQ(first_line(error_of([&] { coremesh3::nabor_cell(lost, 2, scratch); })),
              "Error: Neighbor Failure");
}

TEST(Nabors3, AFaceOfThreeCellsIsShownAndLeftAlone) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 1);
    // A third cell on an inner face of cell 1.
    int32_t k = 1;
    while (m.NABOR(1, k) <= 0)
        ++k;
    const int32_t *f = basisfun::tet_faces[k];
    int32_t p = m.NODIX(1, f[1]), q = m.NODIX(1, f[2]), r = m.NODIX(1, f[3]);
    int32_t before = m.NABOR(1, k);
    int32_t apex = m.new_node3(-1, -1, -1, 0);
    m.new_tet(p, r, q, apex, 1);
    std::string written = debug_written([&] {
        lvector scratch;
        coremesh3::nabor_cell(m, 1, scratch);
    });
    std::string expected = "Too Many Neighbors for (" + std::to_string(p) + "," +
                           std::to_string(q) + "," + std::to_string(r) + ")";
    ASSERT_EQ(m.pauses.size(), 1u);
    EXPECT_EQ(m.pauses[0], expected);
    EXPECT_EQ(written, expected + "\n");
    EXPECT_EQ(m.NABOR(1, k), before);
}

// The cells of a node's list are resolved face by face, a face between two of them once: the
// table comes back for them and for the faces their outer neighbours share with them, and a
// face of three cells is still shown from every listed cell holding it.
TEST(Nabors3, ANodesCellsAreFoundAgain) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 3);
    const std::vector<int32_t> built = nabors_of(m);
    for (int32_t node : {22, 43, 1, 64}) {
        m.NABOR.Fill(0);
        coremesh3::renabor_node(m, node);
        const lvector &ball = m.NODECELLS[node];
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t was = built[size_t((c - 1) * 4 + k - 1)];
                const bool touched = ball.find(c) || (was > 0 && ball.find(was));
                EXPECT_EQ(m.NABOR(c, k), touched ? was : 0) << node << ": " << c << " " << k;
            }
    }
    EXPECT_TRUE(m.pauses.empty());
    // A third cell on a face between two cells of node 22's list.
    const int32_t node = 22, c = m.NODECELLS[node][1];
    int32_t k = 1;
    m.NABOR.Fill(0);
    coremesh3::renabor_node(m, node);
    // Face k lies opposite vertex k.
    while (k <= 4 && !(m.node_index(c, node) != k && m.NABOR(c, k) > 0 &&
                       m.NODECELLS[node].find(m.NABOR(c, k))))
        ++k;
    ASSERT_LE(k, 4);
    const int32_t *f = basisfun::tet_faces[k];
    const int32_t apex = m.new_node3(-1, -1, -1, 0);
    m.new_tet(m.NODIX(c, f[1]), m.NODIX(c, f[3]), m.NODIX(c, f[2]), apex, 1);
    coremesh3::renabor_node(m, node);
    // The two listed cells on the face and the new one each show it.
    EXPECT_EQ(m.pauses.size(), 3u);
}

namespace {

// A tet mesh with a third cell on an inner face (one face shows its fault from both ways) and
// a table of stale links, set again before each resolution: a resolution from the nodes' lists
// read once must leave the links and pauses the plain resolution leaves.
struct stale_links {
    hooked_mesh m{basisfun::tet4};
    std::vector<int32_t> stale;
    bool shown_any = false;

    stale_links(size_t every, size_t step) {
        meshtest::build_tet4(m, 3);
        const int32_t *f = basisfun::tet_faces[1];
        const int32_t apex = m.new_node3(-1, -1, -1, 0);
        m.new_tet(m.NODIX(20, f[1]), m.NODIX(20, f[3]), m.NODIX(20, f[2]), apex, 1);
        stale = nabors_of(m);
        for (size_t i = 0; i < stale.size(); ++i)
            stale[i] = int32_t(i % every == 0 ? 0 : (i * step) % size_t(m.NCELLS) + 1);
    }
    void restore() {
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 4; ++k)
                m.NABOR(c, k) = stale[size_t((c - 1) * 4 + k - 1)];
    }
    template <class Plain, class Once>
    void expect_same(Plain plain_run, Once once_run, const std::string &label) {
        restore();
        plain_run();
        const std::vector<int32_t> plain = nabors_of(m);
        const std::vector<std::string> shown = m.pauses;
        m.pauses.clear();
        restore();
        once_run();
        EXPECT_EQ(nabors_of(m), plain) << label;
        EXPECT_EQ(m.pauses, shown) << label;
        shown_any = shown_any || !shown.empty();
        m.pauses.clear();
    }
};

} // namespace

// The node's cells resolved from their lists read once equal the plain resolution face by
// face, node by node, from a table of stale links and with a face held by three cells.
TEST(Nabors3, ANodesCellsFromListsReadOnceEqualThePlainResolution) {
    stale_links s(7, 37);
    for (int32_t node = 1; node <= s.m.NODES; ++node) {
        lvector scratch;
        s.expect_same([&] { coremesh3::nabor_node_cells(s.m, node, scratch); },
                      [&] { coremesh3::renabor_node(s.m, node); }, std::to_string(node));
    }
    EXPECT_TRUE(s.shown_any);
}

// Any list of cells resolved with their nodes' lists read once equals nabor_cell run on each
// listed cell in turn: runs of consecutive cells and each node's cells in reverse, from a
// table of stale links and with a face held by three cells.
TEST(Nabors3, ListedCellsFromListsReadOnceEqualCellByCell) {
    stale_links s(5, 41);
    std::vector<lvector> lists;
    for (int32_t first = 1; first <= s.m.NCELLS; first += 3) {
        lvector &run = lists.emplace_back();
        for (int32_t c = first; c <= std::min(first + 9, s.m.NCELLS); ++c)
            run.append(c);
    }
    for (int32_t node = 1; node <= s.m.NODES; ++node) {
        lvector &reversed = lists.emplace_back();
        const lvector &cells = s.m.NODECELLS[node];
        for (int32_t k = cells.length(); k >= 1; --k)
            reversed.append(cells[k]);
    }
    for (const lvector &cells : lists) {
        lvector scratch;
        s.expect_same(
            [&] {
                for (int32_t c : cells)
                    coremesh3::nabor_cell(s.m, c, scratch);
            },
            [&] { coremesh3::renabor_cell_list(s.m, cells); },
            std::to_string(cells[1]) + " (" + std::to_string(cells.length()) + ")");
    }
    EXPECT_TRUE(s.shown_any);
}
