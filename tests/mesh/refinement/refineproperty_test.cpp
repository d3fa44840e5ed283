// Refinement passes over random error measures on meshes of every basis, each with a periodic
// and with a jump boundary: the mesh stays consistent and conforming, across the boundary too,
// keeps its area or volume, and a linear field on ULIST stays exact at every new node. With
// split codes kept, merging everything back gives the mesh that was there before.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "mesh/refinement/comprefine.h"
#include "mesh/refinement/refinefixture.h"

using meshtest::check_written;
using meshtest::mesh_faults;
using refinetest::field_faults;
using refinetest::linear;
using refinetest::mesh_case;

namespace {

struct basis_case {
    uint8_t selector;
    uint32_t seeds;
};

const basis_case all_bases[] = {{basisfun::tri3, 12}, {basisfun::tri6, 8},  {basisfun::tri9, 8},
                                {basisfun::tet4, 6},  {basisfun::tet10, 6}, {basisfun::tet20, 6}};

int32_t check_flags(uint8_t selector) {
    int32_t flags = 127 | meshcheck::duplicate_nodes;
    if (basisfun::basis_order[selector] > 1) flags |= meshcheck::node_placement;
    return flags;
}

void fill_linear(const compmesh &m, dvector &u) {
    for (int32_t n = 1; n <= m.NODES; ++n)
        u[n] = linear(m.POS[n]);
}

void random_measures(compmesh &m, std::mt19937 &random) {
    std::uniform_real_distribution<double> error(0, 4);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.MEASURE[c] = error(random);
}

// Everything a merge must give back.
struct snapshot {
    int32_t nodes, cells;
    std::vector<double> positions, values;
    std::vector<int32_t> nodix, nabor, bdid, images;

    snapshot(const compmesh &m, const dvector &u) : nodes(m.NODES), cells(m.NCELLS) {
        for (int32_t n = 1; n <= m.NODES; ++n) {
            positions.insert(positions.end(), {m.POS[n].x, m.POS[n].y, m.POS[n].z});
            values.push_back(u[n]);
            images.push_back(m.image_of(n));
        }
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
                nodix.push_back(m.NODIX(c, k));
            for (int32_t k = 1; k <= m.dimension + 1; ++k) {
                nabor.push_back(m.NABOR(c, k));
                bdid.push_back(m.BDID(c, k));
            }
        }
    }
    bool operator==(const snapshot &) const = default;
};

} // namespace

TEST(RefineProperty, SplitsKeepTheMeshConformingItsMeasureAndALinearField) {
    for (const basis_case &b : all_bases)
        for (bool jump : {false, true})
            for (uint32_t seed = 1; seed <= b.seeds; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << basisfun::basis_names[b.selector] << (jump ? " jump" : " periodic")
                             << " seed " << seed);
                mesh_case mc(b.selector, jump);
                compmesh &m = *mc.m;
                dvector u;
                m.link_values(u);
                fill_linear(m, u);
                int32_t flags = check_flags(b.selector);
                ASSERT_EQ(check_written(m, b.selector, flags), "");
                ASSERT_EQ(mc.image_faults(), "");
                std::mt19937 random(seed);
                random_measures(m, random);
                int32_t cells = m.NCELLS;
                int32_t result = comprefine::refine(m, 1.0, 0, 1000000, 0);
                EXPECT_GT(result, 0);
                EXPECT_GT(m.NCELLS, cells);
                EXPECT_EQ(check_written(m, b.selector, flags), "");
                EXPECT_EQ(mesh_faults(m), "");
                if (m.dimension == 2) {
                    EXPECT_EQ(splittest::split_faults(m, mc.period), "");
                }
                if (mc.box) {
                    EXPECT_EQ(mc.box->id_faults(), "");
                }
                EXPECT_EQ(mc.image_faults(), "");
                EXPECT_NEAR(refinetest::total_measure(m), mc.total, 1e-12);
                EXPECT_EQ(field_faults(m, u), "");
                for (int32_t c = 1; c <= m.NCELLS; ++c)
                    if (m.cell_live(c)) {
                        ASSERT_LE(m.MEASURE[c], 1.0) << "cell " << c;
                    }
            }
}

TEST(RefineProperty, MergingEverythingSplitGivesBackTheMesh) {
    for (const basis_case &b : all_bases) {
        if (b.selector == basisfun::tet4) continue; // linear tetrahedra have no merge pattern
        for (bool jump : {false, true})
            for (uint32_t seed = 1; seed <= b.seeds; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << basisfun::basis_names[b.selector] << (jump ? " jump" : " periodic")
                             << " seed " << seed);
                mesh_case mc(b.selector, jump);
                compmesh &m = *mc.m;
                m.timedep = 1;
                dvector u;
                m.link_values(u);
                fill_linear(m, u);
                snapshot before(m, u);
                std::mt19937 random(seed);
                random_measures(m, random);
                ASSERT_GT(comprefine::refine(m, 1.0, 0, 1000000, 0), 0);
                int32_t passes = 0;
                for (;;) {
                    for (int32_t c = 1; c <= m.NCELLS; ++c)
                        m.MEASURE[c] = 0;
                    if (comprefine::refine(m, 1e30, 1.0, 1000000, 1) == 0) break;
                    ASSERT_LT(++passes, 100);
                    ASSERT_EQ(mesh_faults(m), "") << "pass " << passes;
                }
                EXPECT_EQ(check_written(m, b.selector, check_flags(b.selector)), "");
                EXPECT_EQ(mc.image_faults(), "");
                snapshot after(m, u);
                EXPECT_EQ(after.nodes, before.nodes);
                EXPECT_EQ(after.cells, before.cells);
                EXPECT_TRUE(after == before);
                EXPECT_EQ(field_faults(m, u), "");
            }
    }
}

// The node limit holds for the mesh a pass leaves, counted as the run counts nodes (every live
// node of the basis), on meshes of every basis with their periodic and jump images, whatever
// room is left: none, a few nodes, enough for a good part of the splits or for all. A split
// that would pass it is not made, the mesh stays consistent, and the pass says that the limit
// stopped it exactly when it left a cell above the error limit. The pass went on while the
// nodes were within the limit, and its last split passed it by the nodes that split made
// (3002 or 3003 for 3000 nodes).
TEST(RefineProperty, APassNeverPassesTheNodeLimit) {
    for (const basis_case &b : all_bases)
        for (bool jump : {false, true})
            for (int32_t room : {0, 1, 2, 3, 5, 8, 13, 40, 150}) {
                SCOPED_TRACE(testing::Message()
                             << basisfun::basis_names[b.selector] << (jump ? " jump" : " periodic")
                             << " room " << room);
                mesh_case mc(b.selector, jump);
                compmesh &m = *mc.m;
                dvector u;
                m.link_values(u);
                fill_linear(m, u);
                std::mt19937 random(uint32_t(room) + 1);
                random_measures(m, random);
                const int32_t limit = m.NODES - m.dead_nodes + room;
                comprefine::refine(m, 1.0, 0, limit, 0);
                EXPECT_LE(m.NODES - m.dead_nodes, limit);
                // Held back exactly when a cell above the error limit is left.
                bool above = false;
                for (int32_t c = 1; c <= m.NCELLS; ++c)
                    if (m.cell_live(c) && m.MEASURE[c] > 1.0) above = true;
                EXPECT_EQ(m.node_limit_met, above ? 1 : 0);
                EXPECT_EQ(check_written(m, b.selector, check_flags(b.selector)), "");
                EXPECT_EQ(mesh_faults(m), "");
                EXPECT_EQ(mc.image_faults(), "");
                EXPECT_NEAR(refinetest::total_measure(m), mc.total, 1e-12);
                EXPECT_EQ(field_faults(m, u), "");
                // With the room used up, a pass splits nothing and says so again.
                const int32_t nodes = m.NODES, cells = m.NCELLS;
                random_measures(m, random);
                comprefine::refine(m, 1.0, 0, m.NODES - m.dead_nodes, 0);
                EXPECT_EQ(m.NODES, nodes);
                EXPECT_EQ(m.NCELLS, cells);
                EXPECT_EQ(m.node_limit_met, 1);
                // Room enough: the pass ends at the error limit, not at the node limit.
                comprefine::refine(m, 1.0, 0, 1000000, 0);
                EXPECT_EQ(m.node_limit_met, 0);
            }
}

// A chain of lines of each basis, one node a split in lin2 and two and three in lin3 and lin4:
// within the limit to the node.
TEST(RefineProperty, ALinePassStopsAtTheNodeLimit) {
    for (uint8_t selector : {basisfun::lin2, basisfun::lin3, basisfun::lin4}) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        const int32_t per_split = selector - basisfun::lin2 + 1;
        for (int32_t room : {0, 1, 2, 3, 7, 12}) {
            compmesh m(nullptr, basisfun::lin2);
            meshtest::build_lin2(m, 8);
            if (selector != basisfun::lin2) {
                m.set_basis(selector);
                meshtest::add_side_nodes(m, {selector == basisfun::lin3
                                                 ? std::vector<int32_t>{1, 3, 2}
                                                 : std::vector<int32_t>{1, 3, 4, 2}});
            }
            const int32_t limit = m.NODES + room;
            for (int32_t c = 1; c <= m.NCELLS; ++c)
                m.MEASURE[c] = 100;
            comprefine::refine(m, 1.0, 0, limit, 0);
            EXPECT_LE(m.NODES, limit) << room;
            EXPECT_GT(m.NODES, limit - per_split) << room;
            EXPECT_EQ(m.node_limit_met, 1) << room;
            EXPECT_EQ(mesh_faults(m), "") << room;
        }
    }
}
