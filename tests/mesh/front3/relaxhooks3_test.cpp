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

// Larger regions: at most ten passes, and whatever the scans repair, the tets still fill the
// region with positive volumes and their outer faces are the region's faces.
TEST(Front3Relax, RepairsKeepTheRegionFilled) {
    const struct {
        int32_t n;
        double size;
    } cases[] = {{4, 0.5}, {5, 0.4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        surface s;
        add_box(s, {0, 0, 0}, {2, 2, 2}, c.n, 1);
        target_mesh t;
        front3 fr(t, s, c.size, 1);
        ASSERT_TRUE(fr.f.growfront3("", 1, 1));
        int32_t passes = 0;
        const int32_t repairs = mesh3::relax_hooks3(fr.f, 1, &passes);
        EXPECT_GE(repairs, 0);
        EXPECT_GE(passes, 1);
        EXPECT_LE(passes, 10);
        double least, sum;
        tet_volumes(t.m, least, sum);
        EXPECT_GT(least, 0);
        EXPECT_NEAR(8.0, sum, 1e-9);
        EXPECT_EQ(surface_faces(t, s), open_faces(t.m));
        EXPECT_EQ("", mesh_faults(t.m));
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
