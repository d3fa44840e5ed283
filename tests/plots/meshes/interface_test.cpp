// Material interfaces: after the split every node belongs to cells of one material, each run
// of cells of one material around a node keeps one node, and the cells on the two sides of an
// interface are linked by negative neighbour entries.
#include <cmath>
#include <map>

#include "plots/plotfixture.h"

namespace {

int32_t material_of_node(const plotmesh &m, int32_t n) {
    int32_t material = -1;
    for (int32_t c : m.NODECELLS[n]) {
        if (material == -1) material = m.CELLMAT[c];
        if (m.CELLMAT[c] != material) return -2;
    }
    return material;
}

// Every live cell's sides: a negative link joins two cells of different materials and is
// returned; a positive link joins two cells of one material.
void expect_links(const plotmesh &m) {
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t d = m.NABOR(c, k);
            if (d > 0) {
                EXPECT_EQ(m.CELLMAT[d], m.CELLMAT[c]) << "cell " << c << " side " << k;
            }
            if (d >= 0) continue;
            EXPECT_NE(m.CELLMAT[-d], m.CELLMAT[c]) << "cell " << c << " side " << k;
            EXPECT_NE(m.nabor_index(-d, -c), 0) << "cell " << c << " side " << k;
        }
    }
}

} // namespace

// Five triangles around a node, of materials A, A, B, B, A in ring order.
TEST(Interface, RingOfTwoRunsGivesTwoNodes) {
    plotmesh m(basisfun::tri3, nullptr);
    const int32_t centre = m.new_node2(0, 0, 0);
    for (int32_t k = 0; k < 5; ++k) {
        const double angle = 2 * M_PI * k / 5;
        const int32_t n = m.new_node2(std::cos(angle), std::sin(angle), 0);
        m.NODEKIND[n] = meshbits::edge;
    }
    const int32_t materials[5] = {1, 1, 2, 2, 1};
    for (int32_t k = 0; k < 5; ++k) {
        const int32_t c = m.new_tri(centre, 2 + k, 2 + (k + 1) % 5, 1);
        m.CELLMAT[c] = materials[k];
        m.SRCCELL[c] = c;
    }
    for (int32_t n = 1; n <= m.NODES; ++n)
        coremesh2::naborize2(m, n);
    m.SRCPOS[centre] = dpoint3{3, 4, 5};
    m.replicate2();

    std::map<int32_t, int32_t> centre_of_material;
    int32_t at_centre = 0;
    for (int32_t n = 1; n <= m.NODES; ++n) {
        EXPECT_GE(material_of_node(m, n), 1) << "node " << n;
        if (m.POS[n].x != 0 || m.POS[n].y != 0) continue;
        ++at_centre;
        centre_of_material[material_of_node(m, n)] = n;
        EXPECT_EQ(m.SRCPOS[n].z, 5);
    }
    EXPECT_EQ(at_centre, 2);
    EXPECT_EQ(centre_of_material.size(), 2u);
    EXPECT_EQ(m.NODECELLS[centre_of_material[1]].length(), 3);
    EXPECT_EQ(m.NODECELLS[centre_of_material[2]].length(), 2);
    // The two spokes between the runs are the interface: linked both ways.
    int32_t links = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            links += m.NABOR(c, k) < 0;
    EXPECT_EQ(links, 4);
    expect_links(m);
    EXPECT_EQ(meshtest::mesh_faults(m), "");
}

// Three materials in vertical strips of a jittered grid.
TEST(Interface, StripsOfMaterialsSplitEveryInterfaceNode) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        plotmesh m(basisfun::tri3, nullptr);
        plottest::build_grid(m, 9, &random, 0.3);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            double x = 0;
            for (int32_t k = 1; k <= 3; ++k)
                x += m.POS[m.NODIX(c, k)].x / 3;
            m.CELLMAT[c] = 1 + int32_t(x * 3);
        }
        // A node on an interface has cells of two materials: one copy each.
        int32_t interface_nodes = 0;
        for (int32_t n = 1; n <= m.NODES; ++n)
            interface_nodes += material_of_node(m, n) == -2;
        const int32_t nodes = m.NODES;
        std::vector<dpoint3> positions(m.POS.begin(), m.POS.end());
        for (int32_t n = 1; n <= nodes; ++n)
            m.SRCPOS[n] = dpoint3{m.POS[n].x, m.POS[n].y, double(n)};
        m.replicate2();
        EXPECT_EQ(m.NODES, nodes + interface_nodes);
        EXPECT_EQ(m.SRCPOS.length(), m.NODES);
        for (int32_t n = 1; n <= m.NODES; ++n) {
            EXPECT_GE(material_of_node(m, n), 1) << "node " << n;
            if (n <= nodes) continue;
            // A copy stands where its original stands, with its source position.
            const int32_t original = int32_t(m.SRCPOS[n].z);
            ASSERT_TRUE(original >= 1 && original <= nodes);
            EXPECT_EQ(m.POS[n].x, positions[size_t(original) - 1].x);
            EXPECT_EQ(m.POS[n].y, positions[size_t(original) - 1].y);
            EXPECT_EQ(m.NODEKIND[n], m.NODEKIND[original]);
        }
        expect_links(m);
        EXPECT_EQ(meshtest::mesh_faults(m), "");
    }
}
