// Random sequences of edge splits on tetrahedral meshes of every basis: after each split the
// consistency check says nothing, the volume is the box's, and every face on the boundary or
// between the two regions carries the id of the domain face it lies on.
#include <gtest/gtest.h>

#include <random>

#include "mesh/model/domain3fixture.h"
#include "mesh/model/compmesh3.h"
#include "mesh/refinement/corerefine.h"
#include "mesh/refinement/splitfixture.h"

using meshtest::box_domain;
using meshtest::check_written;
using meshtest::mesh_faults;
using splittest::total_measure;

namespace {

int32_t random_cell(const coremesh &m, std::mt19937 &random) {
    std::uniform_int_distribution<int32_t> pick(1, m.NCELLS);
    for (;;) {
        int32_t c = pick(random);
        if (m.cell_live(c)) return c;
    }
}

} // namespace

TEST(Split3Property, RandomSplitsKeepTheMeshConsistentItsVolumeAndItsBoundaryIds) {
    for (uint8_t selector : {basisfun::tet4, basisfun::tet10, basisfun::tet20})
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << basisfun::basis_names[selector] << " seed " << seed);
            box_domain box(3, 2, 2, {1});
            compmesh &m = box.m;
            if (selector != basisfun::tet4) compmesh3::midsides3(m, selector);
            int32_t flags = 127 | meshcheck::duplicate_nodes;
            if (selector != basisfun::tet4) flags |= meshcheck::node_placement;
            ASSERT_EQ(check_written(m, selector, flags), "");
            ASSERT_EQ(box.id_faults(), "");
            std::mt19937 random(seed);
            int32_t cells_before = m.NCELLS;
            for (int32_t step = 1; step <= 25; ++step) {
                int32_t cell = random_cell(m, random);
                int32_t node = corerefine::split_cell(m, cell);
                ASSERT_GT(node, 0);
                std::string written = check_written(m, selector, flags);
                ASSERT_EQ(written, "") << "step " << step << " cell " << cell;
                ASSERT_EQ(mesh_faults(m), "") << "step " << step;
                ASSERT_EQ(box.id_faults(), "") << "step " << step << " cell " << cell;
                ASSERT_NEAR(total_measure(m), 12, 1e-12) << "step " << step;
            }
            EXPECT_GT(m.NCELLS, cells_before + 25);
        }
}
