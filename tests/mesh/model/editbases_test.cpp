// One editing script over small meshes of every kind of cell, with the invariants checked
// after each edit and the cells' total measure followed through it.
#include <gtest/gtest.h>

#include "mesh/meshfixture.h"

using meshtest::hooked_mesh;
using meshtest::mesh_faults;

namespace {

// The measure of a live cell through its straight corner cell.
double measure_of(coremesh &m, int32_t cell) {
    element e;
    m.cell_element(e, cell, m.geometry, m.POS);
    return e.measure();
}

// Cell numbers run from 1 to NCELLS, and a deleted cell can keep its number until the cells are
// squeezed, so dead ones are skipped here.
double total_measure(coremesh &m) {
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) sum += measure_of(m, c);
    return sum;
}

struct mesh_kind {
    const char *name;
    uint8_t basis;
    void (*build)(coremesh &, int32_t);
    int32_t size;
};

// The basis column is what the mesh is constructed with. The tri6 and tet10 rows start from the
// corner basis, and their builders must leave the mesh on the basis that the name column gives.
const mesh_kind kinds[] = {{"lin2", basisfun::lin2, meshtest::build_lin2, 5},
                           {"tri3", basisfun::tri3, meshtest::build_tri3, 2},
                           {"tri6", basisfun::tri3, meshtest::build_tri6, 2},
                           {"tet4", basisfun::tet4, meshtest::build_tet4, 1},
                           {"tet10", basisfun::tet4, meshtest::build_tet10, 1}};

} // namespace

TEST(EditBases, EveryEditKeepsTheMeshConsistent) {
    for (const mesh_kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        hooked_mesh m(kind.basis);
        kind.build(m, kind.size);
        // A fatal check: a fault here ends the whole test, so the kinds after this one are not
        // run.
        ASSERT_EQ(mesh_faults(m), "");
        EXPECT_EQ(basisfun::basis_names[m.basis], std::string(kind.name));
        int32_t cells = m.NCELLS;
        double total = total_measure(m);

        // Read before the deletion, while the cell is still live; the later totals are compared
        // against it.
        double second = measure_of(m, 2);
        m.delete_cell(2);
        ASSERT_EQ(mesh_faults(m), "") << "after deleting cell 2";
        EXPECT_NEAR(total_measure(m), total - second, 1e-12);

        m.compress_cells();
        ASSERT_EQ(mesh_faults(m), "") << "after the cell squeeze";
        EXPECT_EQ(m.NCELLS, cells - 1);

        double last = measure_of(m, m.NCELLS);
        m.delete_cell(m.NCELLS);
        ASSERT_EQ(mesh_faults(m), "") << "after deleting the last cell";
        // Counted before the squeeze, which should shorten NODES by exactly this many.
        int32_t dead = 0;
        for (int32_t n = 1; n <= m.NODES; ++n)
            dead += !m.node_live(n);
        int32_t nodes = m.NODES;
        m.compress_nodes();
        ASSERT_EQ(mesh_faults(m), "") << "after the node squeeze";
        EXPECT_EQ(m.NODES, nodes - dead);
        EXPECT_NEAR(total_measure(m), total - second - last, 1e-12);

        // A copy of cell 1 moved aside, on nodes of its own.
        std::vector<int32_t> copied;
        for (int32_t k = 1; k <= m.nodes_per_cell; ++k) {
            // A copy, not a reference, so shifting p leaves cell 1's own node in place.
            dpoint3 p = m.POS[m.NODIX(1, k)];
            p.x += 10;
            copied.push_back(m.new_node(p, 0));
        }
        int32_t c = meshtest::add_cell(m, copied);
        ASSERT_EQ(mesh_faults(m), "") << "after appending a cell";
        // Every node moved by the same 10 along x, and a translation keeps the measure.
        EXPECT_NEAR(measure_of(m, c), measure_of(m, 1), 1e-12);

        m.compress_cells();
        m.compress_nodes();
        ASSERT_EQ(mesh_faults(m), "") << "after squeezing both";
        // Two cells were deleted and one added: from 8 cells, 8 - 2 + 1 = 7.
        EXPECT_EQ(m.NCELLS, cells - 1);
    }
}
