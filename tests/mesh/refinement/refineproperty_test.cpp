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
