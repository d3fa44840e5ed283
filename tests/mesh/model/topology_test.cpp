// Merging nodes, collapsing edges and closing holes.
#include <gtest/gtest.h>

#include "baselib/geometry/dplane.h"
#include "mesh/meshfixture.h"

using meshtest::hooked_mesh;
using meshtest::mesh_faults;

namespace {

// The signed areas or volumes of the live cells summed: for a consistently oriented mesh this
// is the measure its boundary encloses, however the inside is cut.
double signed_measure(const coremesh &m) {
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        // Deleted cells keep their rows until compress_cells, so dead rows have to be passed over
        // for the sum to hold at any stage.
        if (!m.cell_live(c)) continue;
        const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)];
        const dpoint3 &p = m.POS[m.NODIX(c, 3)];
        // The results expected below, 1 for the unit square and 2 for the gap triangle, need
        // triangle_area2 to be the plain area, not twice it.
        if (m.dimension == 2)
            sum += triangle_area2(dpoint{a.x, a.y}, dpoint{b.x, b.y}, dpoint{p.x, p.y});
        else
            sum += tet_volume(a, b, p, m.POS[m.NODIX(c, 4)]);
    }
    return sum;
}

// The grid node of an n x n (x n) grid at integer coordinates.
int32_t node2(int32_t n, int32_t i, int32_t j) {
    // Nodes count from 1 with i running fastest: for n = 3, (1,1) is 1 * 4 + 1 + 1 = 6 and (2,1)
    // is 7.
    return j * (n + 1) + i + 1;
}
int32_t node3(int32_t n, int32_t i, int32_t j, int32_t k) {
    return (k * (n + 1) + j) * (n + 1) + i + 1;
}

// Only the kept node moves. The tests call this before merging, while both nodes are still live.
void move_to_middle(coremesh &m, int32_t keep, int32_t gone) {
    dpoint3 &p = m.POS[keep];
    const dpoint3 &q = m.POS[gone];
    p = dpoint3{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2};
}

} // namespace

TEST(Topology, MergingTwoTriangleNodesRemovesTheirCommonCells) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 3);
    int32_t keep = node2(3, 1, 1), gone = node2(3, 2, 1);
    move_to_middle(m, keep, gone);
    lvector cells, common;
    m.merge_nodes(keep, gone, cells, common);
    EXPECT_EQ(common.length(), 2);
    EXPECT_FALSE(m.node_live(gone));
    for (int32_t c : common)
        EXPECT_FALSE(m.cell_live(c));
    // node_index gives 0 for a node the cell does not hold, so no cell listed at the kept node may
    // still refer to the merged one.
    for (int32_t c : m.NODECELLS[keep])
        EXPECT_EQ(m.node_index(c, gone), 0);
    // Compressing renumbers the rows, so every check that uses the old cell and node numbers has
    // to come before it.
    m.compress_cells();
    m.compress_nodes();
    // The 3 x 3 grid has 18 triangles and 16 nodes; the merge takes away the two cells on the edge
    // and one node.
    EXPECT_EQ(m.NCELLS, 16);
    EXPECT_EQ(m.NODES, 15);
    EXPECT_EQ(mesh_faults(m), "");
    EXPECT_NEAR(signed_measure(m), 1, 1e-14);
}

TEST(Topology, MergingTwoTetrahedronNodesRelinksTheCellsAroundTheKeptNode) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 3);
    int32_t keep = node3(3, 1, 1, 1), gone = node3(3, 2, 1, 1);
    move_to_middle(m, keep, gone);
    lvector cells, common;
    m.merge_nodes(keep, gone, cells, common);
    EXPECT_GT(common.length(), 0);
    m.compress_cells();
    m.compress_nodes();
    // Six tetrahedra in each of 27 unit cubes make 162.
    EXPECT_EQ(m.NCELLS, 162 - common.length());
    EXPECT_EQ(mesh_faults(m), "");
    EXPECT_NEAR(signed_measure(m), 27, 1e-12);
    EXPECT_TRUE(m.pauses.empty());
}

TEST(Topology, CollapsingAnInteriorEdge) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 3);
    // Nodes 6 and 11 are the ends of the middle square's diagonal, an edge between two cells.
    int32_t keep = node2(3, 1, 1), gone = node2(3, 2, 2);
    lvector shared;
    ASSERT_EQ(m.common_cells(shared, keep, gone), 2);
    move_to_middle(m, keep, gone);
    lvector cells;
    coremesh2::collapse_edge(m, keep, gone, shared[1], shared[2], cells);
    EXPECT_FALSE(m.cell_live(shared[1]));
    EXPECT_FALSE(m.cell_live(shared[2]));
    EXPECT_FALSE(m.node_live(gone));
    m.compress_cells();
    m.compress_nodes();
    EXPECT_EQ(m.NCELLS, 16);
    EXPECT_EQ(mesh_faults(m), "");
    EXPECT_NEAR(signed_measure(m), 1, 1e-14);
}

TEST(Topology, CollapsingABoundaryEdge) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 3);
    int32_t keep = node2(3, 1, 0), gone = node2(3, 2, 0);
    int32_t first = m.common_cell(keep, gone);
    move_to_middle(m, keep, gone);
    lvector cells;
    // A boundary edge has one cell only, so 0 stands in place of the second and 18 cells become
    // 17.
    coremesh2::collapse_edge(m, keep, gone, first, 0, cells);
    m.compress_cells();
    m.compress_nodes();
    EXPECT_EQ(m.NCELLS, 17);
    EXPECT_EQ(m.NODES, 15);
    EXPECT_EQ(mesh_faults(m), "");
    // Both nodes lie on the straight bottom side, and so does their midpoint; the outline and its
    // area stay the same.
    EXPECT_NEAR(signed_measure(m), 1, 1e-14);
}

// The triangle (0,0) (2,0) (0,2) cut at its side midpoints, with the middle triangle missing:
// three corner cells of one region around a triangular gap. The outer sides are on boundary 1.
struct gap_fixture {
    hooked_mesh m{basisfun::tri3};
    gap_fixture(int32_t top_region = 1) {
        int32_t a = m.new_node2(0, 0, 0), b = m.new_node2(2, 0, 0), c = m.new_node2(0, 2, 0);
        int32_t d = m.new_node2(1, 0, 0), e = m.new_node2(1, 1, 0), f = m.new_node2(0, 1, 0);
        m.new_tri(a, d, f, 1);
        m.new_tri(d, b, e, 1);
        m.new_tri(f, e, c, top_region);
        for (int32_t n = 1; n <= m.NODES; ++n)
            coremesh2::naborize2(m, n);
        // Side k lies opposite corner k. The side left without a boundary number in each cell, 1,
        // 2 and 3 in turn, is the one facing the gap.
        m.BDID(1, 2) = m.BDID(1, 3) = 1;
        m.BDID(2, 1) = m.BDID(2, 3) = 1;
        m.BDID(3, 1) = m.BDID(3, 2) = 1;
    }
};

TEST(Topology, ClosingHolesFillsATriangularGapOnce) {
    gap_fixture g;
    coremesh &m = g.m;
    EXPECT_EQ(mesh_faults(m), "");
    m.close_holes();
    ASSERT_EQ(m.NCELLS, 4);
    EXPECT_EQ(m.CELLREG[4], 1);
    // The new cell runs e, f, d, counterclockwise like the others; opposite e lies side f-d, hence
    // cell 1 as its first neighbour.
    EXPECT_EQ(meshtest::vertices(m, 4), (std::vector<int32_t>{5, 6, 4}));
    EXPECT_EQ(m.NABOR(4, 1), 1);
    EXPECT_EQ(m.NABOR(4, 2), 2);
    EXPECT_EQ(m.NABOR(4, 3), 3);
    EXPECT_EQ(mesh_faults(m), "");
    EXPECT_NEAR(signed_measure(m), 2, 1e-15);
    EXPECT_NEAR(m.built_measure, 2, 1e-15);
    m.close_holes(); // nothing is left open
    EXPECT_EQ(m.NCELLS, 4);
}

TEST(Topology, ClosingHolesLeavesGapsBetweenRegionsAndOtherDimensions) {
    // The top corner cell is now in region 2, so the gap has no single region to take.
    gap_fixture g(2);
    g.m.close_holes();
    EXPECT_EQ(g.m.NCELLS, 3);
    hooked_mesh tet(basisfun::tet4);
    meshtest::build_tet4(tet, 1);
    tet.delete_cell(3);
    tet.close_holes();
    // The deleted cell's row still counts, so 6 means that nothing was added.
    EXPECT_EQ(tet.NCELLS, 6);
}
