// Random sequences of splits on triangle meshes of every basis, plain and periodic: after each
// split the consistency check says nothing, the area is the square's, no vertex lies inside a
// side of another cell, and periodic links join sides that are images of each other.
#include <gtest/gtest.h>

#include <random>

#include "mesh/refinement/corerefine.h"
#include "mesh/refinement/splitfixture.h"

using meshtest::check_written;
using meshtest::mesh_faults;
using splittest::periodic_mesh;
using splittest::split_faults;
using splittest::total_measure;

namespace {

void build(coremesh &m, uint8_t selector, int32_t n) {
    switch (selector) {
    case basisfun::tri3:
        meshtest::build_tri3(m, n);
        break;
    case basisfun::tri6:
        meshtest::build_tri6(m, n);
        break;
    default:
        splittest::build_tri9(m, n);
        break;
    }
}

// The live cell at a random place among all cells, dead ones passed over.
int32_t random_cell(const coremesh &m, std::mt19937 &random) {
    std::uniform_int_distribution<int32_t> pick(1, m.NCELLS);
    for (;;) {
        int32_t c = pick(random);
        if (m.cell_live(c)) return c;
    }
}

} // namespace

TEST(SplitProperty, RandomSplitsKeepTheMeshConsistentConformingAndItsArea) {
    for (uint8_t selector : {basisfun::tri3, basisfun::tri6, basisfun::tri9})
        for (bool periodic : {false, true})
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << basisfun::basis_names[selector] << (periodic ? " periodic" : "")
                             << " seed " << seed);
                periodic_mesh m(basisfun::tri3);
                build(m, selector, 3);
                if (periodic) splittest::make_periodic(m);
                int32_t flags = 127 | meshcheck::duplicate_nodes;
                if (selector != basisfun::tri3) flags |= meshcheck::node_placement;
                ASSERT_EQ(check_written(m, selector, flags), "");
                std::mt19937 random(seed);
                std::uniform_int_distribution<int32_t> coin(0, 3);
                for (int32_t step = 1; step <= 40; ++step) {
                    int32_t cell = random_cell(m, random);
                    int32_t toss = coin(random);
                    int32_t result = toss == 0 ? corerefine::split_cell(m, cell)
                                               : corerefine::split_tri(m, cell, toss & 1);
                    ASSERT_GE(result, 0);
                    std::string written = check_written(m, selector, flags);
                    ASSERT_EQ(written, "") << "step " << step << " cell " << cell;
                    ASSERT_EQ(mesh_faults(m), "") << "step " << step;
                    ASSERT_EQ(split_faults(m), "") << "step " << step << " cell " << cell;
                    ASSERT_NEAR(total_measure(m), 1, 1e-13) << "step " << step;
                }
                EXPECT_GT(m.tri_splits, 40);
                if (periodic) {
                    EXPECT_GT(m.periodic_splits, 0);
                }
            }
}
