// The mesh record: construction, growth, the basis, cell selection, copies and row setters.
#include <gtest/gtest.h>

#include "mesh/meshfixture.h"

using meshtest::hooked_mesh;

TEST(Coremesh, ConstructionTakesTheSelectorAndItsNodeListLimit) {
    struct expected {
        uint8_t selector;
        uint8_t geometry;
        int32_t nodes_per_cell, dimension, limit;
    };
    const expected table[] = {{basisfun::no_basis, 0, 0, 0, 0}, {basisfun::lin2, 1, 2, 1, 16},
                              {basisfun::lin4, 1, 4, 1, 16},    {basisfun::tri3, 4, 3, 2, 81},
                              {basisfun::tri9, 4, 9, 2, 81},    {basisfun::tet4, 8, 4, 3, 256},
                              {basisfun::tet20, 8, 20, 3, 256}, {13, 8, 1, 3, 0}};
    for (const expected &e : table) {
        hooked_mesh m(e.selector);
        SCOPED_TRACE(basisfun::basis_names[e.selector]);
        EXPECT_EQ(m.basis, e.selector);
        EXPECT_EQ(m.target_basis, e.selector);
        EXPECT_EQ(m.geometry, e.geometry);
        EXPECT_EQ(m.nodes_per_cell, e.nodes_per_cell);
        EXPECT_EQ(m.dimension, e.dimension);
        EXPECT_EQ(m.space_dim, e.dimension);
        EXPECT_EQ(m.nodecell_limit, e.limit);
        EXPECT_EQ(m.node_block, 1024);
        EXPECT_EQ(m.cell_block, 1024);
        EXPECT_EQ(m.longest_edge_first, 1);
        EXPECT_EQ(m.work_locators[2].elem, &m.work_elements[2]);
        EXPECT_EQ(m.work_elements[0].basis, e.selector == 0 ? 0 : e.selector);
    }
}

// A mesh counts itself in the thread's bytes while it exists.
TEST(Coremesh, CountsItsRecordInTheThreadsBytes) {
    uint64_t before = current_context()->bytes_in_use;
    {
        hooked_mesh m(basisfun::tri3);
        EXPECT_GE(current_context()->bytes_in_use, before + sizeof(coremesh));
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

TEST(Coremesh, CapacitiesGrowByBlocksThatDoubleBeyondThirtyTwoOfThem) {
    hooked_mesh m(basisfun::tri3);
    // (nodes appended, capacity, block): steps of 1024 up to 32768; the first row past it
    // doubles the block, and the next capacity is a whole number of the new blocks.
    const int32_t table[][3] = {{1, 1024, 1024},      {1024, 1024, 1024},   {1025, 2048, 1024},
                                {32768, 32768, 1024}, {32769, 33792, 2048}, {33793, 36864, 2048}};
    for (const auto &row : table) {
        while (m.NODES < row[0])
            m.new_node2(m.NODES, 0, 0);
        EXPECT_EQ(m.node_capacity, row[1]) << row[0] << " nodes";
        EXPECT_EQ(m.node_block, row[2]) << row[0] << " nodes";
        EXPECT_EQ(m.POS.capacity(), row[1]);
        EXPECT_EQ(m.NODECELLS.capacity(), row[1]);
    }
    EXPECT_EQ(m.node_resizes, 34); // only when a node does not fit: 32 blocks, then 2
    EXPECT_EQ(m.nodes_added, 33793);
    EXPECT_EQ(m.POS[33793].x, 33792);
    EXPECT_EQ(m.NODEFLAGS[33793], 1);
}

// A copy of a node made at the node's own place (the sides of a sheet split into nodes of
// their own) lands there when the node tables grow for it: the place was read from the tables
// the growth had just freed, and the copy stood wherever the freed memory said.
TEST(Coremesh, ANodeCopiedAtItsOwnPlaceKeepsThePlaceAcrossGrowth) {
    hooked_mesh m(basisfun::tet4);
    m.node_block = 1; // the tables grow at nearly every copy
    for (int32_t i = 1; i <= 3; ++i)
        m.new_node3(0.5 * i, -0.25 * i, 2.0 * i, 0);
    for (int32_t i = 1; i <= 40; ++i) {
        const int32_t from = 1 + i % 3;
        const dpoint3 expected = m.POS[from];
        const int32_t n = m.new_node(m.POS[from], 7);
        EXPECT_EQ(m.POS[n].x, expected.x) << i;
        EXPECT_EQ(m.POS[n].y, expected.y) << i;
        EXPECT_EQ(m.POS[n].z, expected.z) << i;
    }
}

TEST(Coremesh, CellArraysGrowTheSameWayAndNewCellsStartEmpty) {
    hooked_mesh m(basisfun::tet4);
    m.cell_block = 2;
    for (int32_t i = 0; i < 4; ++i)
        m.new_node3(i, i * i, 0, 0);
    for (int32_t c = 1; c <= 130; ++c) {
        int32_t cell = m.new_cell(c % 3);
        ASSERT_EQ(cell, c);
        EXPECT_EQ(m.CELLFLAGS[c], 1);
        EXPECT_EQ(m.CELLREG[c], c % 3);
        EXPECT_EQ(m.XBASIS[c], basisfun::tet4);
        for (int32_t k = 1; k <= 4; ++k) {
            EXPECT_EQ(m.NABOR(c, k), 0);
            EXPECT_EQ(m.BDID(c, k), 0);
        }
    }
    // Blocks of 2 up to 64 rows, then 4 up to 128, then 8.
    EXPECT_EQ(m.cell_capacity, 132);
    EXPECT_EQ(m.cell_block, 8);
    EXPECT_EQ(m.cells_added, 130);
    EXPECT_EQ(m.NODIX.rows(), 130);
    EXPECT_EQ(m.NABOR.rows(), 130);
    EXPECT_EQ(m.XBASIS.length(), 130);
    EXPECT_GE(m.BDID.allocated(), 132 * 4);
}

// A row reused after a squeeze keeps the node numbers and material it held: new_cell leaves
// them to the caller.
TEST(Coremesh, ANewCellOnAReusedRowKeepsItsOldNodesAndMaterial) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 1);
    m.CELLMAT[2] = 7;
    m.CELLFLAGS[2] = 0; // dead without clearing
    m.compress_cells();
    int32_t c = m.new_cell(5);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(m.CELLMAT[2], 7);
    EXPECT_EQ(m.NODIX(2, 1), 1);
    EXPECT_EQ(m.CELLREG[2], 5);
}

TEST(Coremesh, SetBasisWidensTheNodeRowsAndKeepsTheVertices) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    lmatrix before;
    before.Assign(m.NODIX);
    m.set_basis(basisfun::tri6);
    EXPECT_EQ(m.nodes_per_cell, 6);
    EXPECT_EQ(m.geometry, basisfun::tri3);
    ASSERT_EQ(m.NODIX.cols(), 6);
    ASSERT_EQ(m.NODIX.rows(), m.NCELLS);
    EXPECT_GE(m.NODIX.allocated(), m.cell_capacity * 6);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 6; ++k)
            EXPECT_EQ(m.NODIX(c, k), k <= 3 ? before(c, k) : 0) << c << "," << k;
    EXPECT_EQ(m.work_elements[1].basis, basisfun::tri6);
    EXPECT_EQ(m.nodecell_limit, 81);
    // The neighbour rows keep their width until the cell arrays are resized.
    m.set_basis(basisfun::tet4);
    EXPECT_EQ(m.NABOR.cols(), 3);
    EXPECT_EQ(m.space_dim, 3);
    m.set_basis(basisfun::tri3);
    EXPECT_EQ(m.space_dim, 3);
    int32_t c = m.new_cell(1);
    EXPECT_EQ(m.NABOR.cols(), 3);
    EXPECT_EQ(m.NABOR(c, 3), 0);
}

TEST(Coremesh, ANewCellAfterAChangeOfDimensionGetsRowsOfTheNewWidth) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 1);
    m.set_basis(basisfun::tet4);
    int32_t c = m.new_cell(2);
    EXPECT_EQ(m.NABOR.cols(), 4);
    EXPECT_EQ(m.BDID.cols(), 4);
    EXPECT_EQ(m.NABOR(1, 2), 2); // kept from the triangle rows
    EXPECT_EQ(m.BDID(1, 1), 1);
    for (int32_t k = 1; k <= 4; ++k)
        EXPECT_EQ(m.NABOR(c, k), 0);
}

TEST(Coremesh, CellSelectByRegionOrMaterial) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 1);
    m.new_tri(1, 2, 3, 2);
    m.CELLMAT[1] = 3;
    m.CELLMAT[2] = 3;
    m.CELLMAT[3] = 2;
    m.CELLFLAGS[2] = 0;
    struct expected {
        int32_t key;
        bool cells[3];
    };
    const expected table[] = {{-3, {true, false, false}}, {-2, {false, false, true}},
                              {0, {true, false, true}},   {1, {true, false, false}},
                              {2, {false, false, true}},  {3, {false, false, false}}};
    for (const expected &e : table)
        for (int32_t c = 1; c <= 3; ++c)
            EXPECT_EQ(m.cell_select(c, e.key), e.cells[c - 1]) << "key " << e.key << " cell " << c;
    EXPECT_FALSE(m.cell_select(0, 0));
    EXPECT_FALSE(m.cell_select(4, 0));
}

// Appending new cells to a mesh made with selector 0 marks each of its nodes overfull: no
// list may be longer than 0.
TEST(Coremesh, EveryListIsOverfullInAMeshWithoutBasis) {
    hooked_mesh m(basisfun::no_basis);
    m.set_basis(basisfun::tri3);
    EXPECT_EQ(m.nodecell_limit, 0);
    for (int32_t i = 0; i < 3; ++i)
        m.new_node2(i, i * i, 0);
    m.new_tri(1, 2, 3, 1);
    EXPECT_EQ(m.overfull_node, 3);
    m.overfull_node = 0;
    m.new_nodecell(1, 1); // already listed: the length is still compared
    EXPECT_EQ(m.overfull_node, 1);
    EXPECT_EQ(m.NODECELLS[1].length(), 1);
}

TEST(Coremesh, NewTrianglesAndTetrahedraAddTheirMeasures) {
    hooked_mesh tri(basisfun::tri3);
    meshtest::build_tri3(tri, 3);
    EXPECT_NEAR(tri.built_measure, 1, 1e-14);
    hooked_mesh flipped(basisfun::tri3);
    for (int32_t i = 0; i < 3; ++i)
        flipped.new_node3(i == 1, i == 2, 0, 0);
    flipped.new_tri(1, 3, 2, 1); // clockwise: the area in space is still positive
    EXPECT_DOUBLE_EQ(flipped.built_measure, 0.5);
    hooked_mesh tet(basisfun::tet4);
    meshtest::build_tet4(tet, 2);
    EXPECT_NEAR(tet.built_measure, 8, 1e-13);
    EXPECT_EQ(tet.NCELLS, 48);
    // (0,0,0) (0,1,0) (1,0,0) (0,0,1): negative orientation, a negative volume.
    int32_t c = tet.new_tet(1, 4, 2, 10, 1);
    EXPECT_NEAR(tet.built_measure, 8 - 1.0 / 6, 1e-13);
    EXPECT_EQ(tet.NODECELLS[10].find(c) > 0, true);
}

TEST(Coremesh, RowSettersLeaveEntriesForValuesOfZeroOrLess) {
    hooked_mesh m(basisfun::tri9);
    for (int32_t i = 0; i < 9; ++i)
        m.new_node2(i, 0, 0);
    int32_t c = m.new_cell(1);
    for (int32_t k = 1; k <= 9; ++k)
        m.NODIX(c, k) = 100 + k;
    m.set_tri_nodes(c, 1, 0, 3);
    const int32_t nine[9] = {-1, 2, 0, 4, 5, 6, 7, 8, 9};
    m.set_nodes9(c, nine);
    const int32_t expect_row[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int32_t k = 1; k <= 9; ++k)
        EXPECT_EQ(m.NODIX(c, k), expect_row[k]);
    EXPECT_EQ(m.replace_node(c, 5, 50), 5);
    EXPECT_EQ(m.replace_node(c, 5, 50), 0);
    // Columns beyond the row are never written: they belong to the next cell.
    int32_t d = m.new_cell(1);
    m.NODIX(d, 1) = 77;
    const int32_t twenty[20] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    m.set_nodes20(c, twenty);
    EXPECT_EQ(m.NODIX(c, 9), 1);
    EXPECT_EQ(m.NODIX(d, 1), 77);
    m.set_nabors(c, 4, -2, 0, 9);
    EXPECT_EQ(m.NABOR(c, 1), 4);
    EXPECT_EQ(m.NABOR(c, 2), 0);
    EXPECT_EQ(m.NABOR(d, 1), 0);
}

TEST(Coremesh, CopyMeshTakesTheArraysButNotTheGeometryOrWorkElements) {
    hooked_mesh source(basisfun::tri6);
    meshtest::build_tri6(source, 2);
    source.dead_cells = 3;
    source.longest_edge_first = 0;
    source.CELLMAT[4] = 9;
    hooked_mesh copy(basisfun::lin2);
    copy.new_node1(5, 0);
    copy.copy_mesh(source);
    EXPECT_EQ(copy.basis, basisfun::tri6);
    EXPECT_EQ(copy.geometry, basisfun::lin2);
    EXPECT_EQ(copy.work_elements[0].basis, basisfun::lin2);
    EXPECT_EQ(copy.space_dim, 1);
    EXPECT_EQ(copy.NODES, source.NODES);
    EXPECT_EQ(copy.NCELLS, source.NCELLS);
    EXPECT_EQ(copy.node_capacity, source.node_capacity);
    EXPECT_EQ(copy.dead_cells, 3);
    EXPECT_EQ(copy.longest_edge_first, 0);
    EXPECT_EQ(copy.CELLMAT[4], 9);
    for (int32_t n = 1; n <= source.NODES; ++n) {
        EXPECT_EQ(copy.POS[n].x, source.POS[n].x);
        EXPECT_EQ(copy.NODECELLS[n].same_members(source.NODECELLS[n]), 1);
    }
    for (int32_t c = 1; c <= source.NCELLS; ++c)
        for (int32_t k = 1; k <= 6; ++k)
            EXPECT_EQ(copy.NODIX(c, k), source.NODIX(c, k));
    EXPECT_EQ(meshtest::mesh_faults(copy), "");
    // The copy is a mesh of its own: appending to it leaves the source alone.
    copy.set_basis(basisfun::tri6);
    int32_t n = copy.new_node2(3, 3, 0);
    copy.new_nodecell(n, 1);
    EXPECT_EQ(source.NODES, n - 1);
    EXPECT_EQ(source.NODECELLS[1].length(), copy.NODECELLS[1].length());
}

TEST(Coremesh, CopyCellTakesARowOfAnotherMeshInThisMeshsWidths) {
    hooked_mesh tri(basisfun::tri3);
    meshtest::build_tri3(tri, 1);
    tri.CELLMAT[2] = 4;
    hooked_mesh wide(basisfun::tri6);
    wide.new_cell(1);
    for (int32_t k = 1; k <= 6; ++k)
        wide.NODIX(1, k) = 9;
    wide.copy_cell(1, tri, 2);
    EXPECT_EQ(wide.CELLMAT[1], 4);
    for (int32_t k = 1; k <= 6; ++k)
        EXPECT_EQ(wide.NODIX(1, k), k <= 3 ? tri.NODIX(2, k) : 0);
    EXPECT_EQ(wide.NABOR(1, 1), tri.NABOR(2, 1));
    EXPECT_EQ(wide.cells_copied, 0);
}

TEST(Coremesh, HooksHaveEmptyBaseBodies) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 1);
    EXPECT_EQ(m.cell_order(1), 1);
    EXPECT_EQ(m.scale_length(1, 2.5), 2.5);
    EXPECT_FALSE(m.periodic_side(1, 1));
    EXPECT_EQ(m.print_node_extra(stdout, 1), 0);
    double bulge[3] = {1, 2, 3};
    m.side_bulge(bulge, 1);
    EXPECT_EQ(bulge[2], 3);
    element e;
    m.load_cell(e, 2);
    EXPECT_EQ(e.cell, 2);
    EXPECT_EQ(e.node_numbers[3], m.NODIX(2, 3));
    EXPECT_EQ(e.coords[2].x, m.POS[m.NODIX(2, 2)].x);
}
