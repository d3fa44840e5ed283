#include <gtest/gtest.h>

#include "mesh/front3/front3fixture.h"
#include "mesh/front3/relaxhooks3.h"

using namespace front3test;
using meshtest::mesh_faults;

// A region without interior nodes and without flat cells: one pass repairs nothing, and the
// mesh is left as it was, not compressed.
TEST(Front3Relax, NothingToRepairTakesOnePass) {
    surface s;
    add_box(s, {0, 0, 0}, {1, 1, 1}, 1, 1);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    ASSERT_TRUE(fr.f.growfront3("", 1, 1));
    const int32_t nodes = t.m.NODES, cells = t.m.NCELLS;
    int32_t passes = 0;
    EXPECT_EQ(0, mesh3::relax_hooks3(fr.f, 1, &passes));
    EXPECT_EQ(1, passes);
    EXPECT_EQ(nodes, t.m.NODES);
    EXPECT_EQ(cells, t.m.NCELLS);
}

// Larger regions, a block with a hole through it and a ring among them: at most ten passes
// (exactly ten for a block whose repairs go on), and whatever the scans repair, the tets still
// fill the region with positive volumes, their outer faces are the region's faces and the
// mesh passes its consistency check.
TEST(Front3Relax, RepairsKeepTheRegionFilled) {
    surface cube4, cube5, holed, ring;
    add_box(cube4, {0, 0, 0}, {2, 2, 2}, 4, 1);
    add_box(cube5, {0, 0, 0}, {2, 2, 2}, 5, 1);
    add_cubes(holed, holed_block(3, 1, 1, 1, true), 1.0);
    add_ring(ring, 16, 1.0, 2.0, 1.0, 2, 2);
    const struct {
        const char *name;
        const surface *s;
        double size, volume;
        int32_t passes; // 0: any up to ten
    } cases[] = {{"cube", &cube4, 0.5, 8.0, 0},
                 {"finer cube", &cube5, 0.4, 8.0, 0},
                 {"block with a hole", &holed, 0.5, 8.0, 10},
                 {"ring", &ring, 0.5, 8 * std::sin(M_PI / 8) * 3, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        target_mesh t;
        front3 fr(t, *c.s, c.size, 1);
        ASSERT_TRUE(fr.f.growfront3("", 1, 1));
        int32_t passes = 0;
        const int32_t repairs = mesh3::relax_hooks3(fr.f, 1, &passes);
        EXPECT_GE(repairs, 0);
        EXPECT_GE(passes, 1);
        EXPECT_LE(passes, 10);
        if (c.passes) {
            EXPECT_EQ(c.passes, passes);
        }
        double least, sum;
        tet_volumes(t.m, least, sum);
        EXPECT_GT(least, 0);
        EXPECT_NEAR(c.volume, sum, 1e-9 * c.volume);
        EXPECT_EQ(surface_faces(t, *c.s), open_faces(t.m));
        EXPECT_EQ("", mesh_faults(t.m));
        EXPECT_EQ(std::vector<std::string>{}, check_faults(t.m));
    }
}

// A run already stopped gives no repairs and ends after the first pass.
TEST(Front3Relax, AStoppedRunEndsAtOnce) {
    surface s;
    add_box(s, {0, 0, 0}, {2, 2, 2}, 4, 1);
    target_mesh t;
    front3 fr(t, s, 0.5, 1);
    ASSERT_TRUE(fr.f.growfront3("", 1, 1));
    fr.f.raise_stop(103);
    int32_t passes = 0;
    EXPECT_EQ(0, mesh3::relax_hooks3(fr.f, 1, &passes));
    EXPECT_EQ(1, passes);
}
