#include <gtest/gtest.h>

#include "baselib/runtime/threadcontext.h"
#include "mesh/front3/front3fixture.h"

using namespace front3test;
using meshtest::mesh_faults;

namespace {

// Every property of a finished region: the front closed, every tet of positive volume, their
// volumes summing to the enclosed one, and the open faces of the tets exactly the surface's
// triangles.
void expect_filled(target_mesh &t, const surface &s, front3 &fr, double volume) {
    EXPECT_EQ(0, fr.live_faces());
    double least, sum;
    tet_volumes(t.m, least, sum);
    EXPECT_GT(least, 0);
    EXPECT_NEAR(volume, sum, 1e-9 * volume);
    EXPECT_EQ(surface_faces(t, s), open_faces(t.m));
    EXPECT_EQ("", mesh_faults(t.m));
    EXPECT_EQ(std::vector<std::string>{}, check_faults(t.m));
}

} // namespace

// The unit cube in two triangles per side: the 90 degree folds close as tacos, and nothing
// is left of the front.
TEST(Front3Mesh, ACubeSurfaceFillsWithTets) {
    surface s;
    add_box(s, {0, 0, 0}, {1, 1, 1}, 1, 1);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    EXPECT_GT(fr.grow(), 0);
    expect_filled(t, s, fr, 1.0);
    // Every side of the cube keeps its face id on the tets made on it.
    for (int32_t c = 1; c <= t.m.NCELLS; ++c)
        for (int32_t k = 1; k <= 4; ++k)
            if (t.m.NABOR(c, k) == 0) {
                EXPECT_GE(t.m.BDID(c, k), 1) << c << " " << k;
            }
}

// A finer cube needs advances into its inside as well as tacos; the front gives back all it
// counted in the thread's byte total.
TEST(Front3Mesh, AFinerCubeAdvancesIntoItsInside) {
    const uint64_t before = current_context()->bytes_in_use;
    {
        surface s;
        add_box(s, {0, 0, 0}, {2, 2, 2}, 4, 1);
        target_mesh t;
        const int32_t surface_nodes = int32_t(s.points.size());
        front3 fr(t, s, 0.5, 1);
        fr.grow();
        expect_filled(t, s, fr, 8.0);
        EXPECT_GT(t.m.NODES, surface_nodes);
    }
    EXPECT_EQ(before, current_context()->bytes_in_use);
}

// Two boxes side by side, meshed one after the other into one mesh: the tets of the second
// meet those of the first on the shared side face to face.
TEST(Front3Mesh, TwoRegionsMeetFaceToFace) {
    surface left, right, outer;
    add_box(left, {0, 0, 0}, {1, 1, 1}, 3, 1);
    add_box(right, {1, 0, 0}, {2, 1, 1}, 3, 11);
    add_box(outer, {0, 0, 0}, {1, 1, 1}, 3, 1, true, {1});
    add_box(outer, {1, 0, 0}, {2, 1, 1}, 3, 11, true, {0});
    target_mesh t;
    front3 first(t, left, 1.0 / 3, 1);
    first.grow();
    EXPECT_EQ(0, first.live_faces());
    front3 second(t, right, 1.0 / 3, 2);
    second.grow();
    EXPECT_EQ(0, second.live_faces());
    double least, sum;
    tet_volumes(t.m, least, sum);
    EXPECT_GT(least, 0);
    EXPECT_NEAR(2.0, sum, 2e-9);
    EXPECT_EQ(surface_faces(t, outer), open_faces(t.m));
    EXPECT_EQ("", mesh_faults(t.m));
    EXPECT_EQ(std::vector<std::string>{}, check_faults(t.m));
    for (int32_t c = 1; c <= t.m.NCELLS; ++c)
        EXPECT_EQ(t.m.POS[t.m.NODIX(c, 1)].x <= 1 + 1e-12 &&
                          t.m.POS[t.m.NODIX(c, 2)].x <= 1 + 1e-12 &&
                          t.m.POS[t.m.NODIX(c, 3)].x <= 1 + 1e-12 &&
                          t.m.POS[t.m.NODIX(c, 4)].x <= 1 + 1e-12
                      ? 1
                      : 2,
                  t.m.CELLREG[c]);
}

namespace {

// The volume the front still encloses: its faces face into it.
double enclosed(const nodefront3 &f) {
    const compmesh &m = *f.front;
    double v = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        v -= tet_volume(dpoint3{0, 0, 0}, m.POS[m.NODIX(c, 1)], m.POS[m.NODIX(c, 2)],
                        m.POS[m.NODIX(c, 3)]);
    }
    return v;
}

} // namespace

// Whether or not the moves close the front (the cycles of the region mesher that relax the
// limits and fill the last cavities come later), every step leaves a consistent front and
// tets that neither overlap nor leave gaps: the tets and what the front still encloses make
// up the box, and the front's data hold their invariants after every move.
TEST(Front3Mesh, TetsAndTheRemainingFrontMakeUpTheBox) {
    const struct {
        int32_t n;
        double size;
    } cases[] = {{1, 0.3}, {2, 0.5}, {3, 0.5}, {4, 0.5}, {5, 0.3}, {6, 0.5}, {6, 1.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " squares, spacing " << c.size);
        surface s;
        add_box(s, {0, 0, 0}, {1, 1, 1}, c.n, 1);
        target_mesh t;
        front3 fr(t, s, c.size, 1);
        std::string faults;
        fr.grow(200, &faults);
        EXPECT_EQ("", faults);
        double least, sum;
        tet_volumes(t.m, least, sum);
        EXPECT_GT(least, 0);
        EXPECT_NEAR(1.0, sum + enclosed(fr.f), 1e-12);
        EXPECT_EQ("", mesh_faults(*fr.f.front));
        EXPECT_EQ("", mesh_faults(t.m));
    }
}

// Prisms, whose side folds are wider than a right angle, fill whole: the same properties, and
// the same mesh when the sharpest taco and the nearest side come from scans of the whole front.
TEST(Front3Mesh, PrismsKeepThePropertiesEitherWay) {
    const struct {
        int32_t corners;
        double height, size;
    } cases[] = {{3, 1.0, 1.0}, {5, 0.6, 0.5}, {6, 1.0, 0.6}, {8, 1.5, 0.5}, {12, 0.8, 0.4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.corners << " corners, height " << c.height);
        surface s;
        add_prism(s, c.corners, c.height);
        const double volume = 0.5 * c.corners * std::sin(2 * M_PI / c.corners) * c.height;
        target_mesh fast, plain;
        front3 a(fast, s, c.size, 1), b(plain, s, c.size, 1);
        b.f.plain_scans = true;
        std::string faults;
        a.grow(200, &faults);
        b.grow();
        EXPECT_EQ("", faults);
        double least, sum;
        tet_volumes(fast.m, least, sum);
        ASSERT_GT(fast.m.NCELLS, 0);
        EXPECT_GT(least, 0);
        EXPECT_NEAR(volume, sum + enclosed(a.f), 1e-12);
        EXPECT_EQ("", mesh_faults(fast.m));
        ASSERT_EQ(plain.m.NCELLS, fast.m.NCELLS);
        ASSERT_EQ(plain.m.NODES, fast.m.NODES);
        for (int32_t n = 1; n <= fast.m.NODES; ++n)
            EXPECT_EQ(0, plain.m.POS[n].distance(fast.m.POS[n]));
        for (int32_t cell = 1; cell <= fast.m.NCELLS; ++cell)
            for (int32_t k = 1; k <= 4; ++k)
                EXPECT_EQ(plain.m.NODIX(cell, k), fast.m.NODIX(cell, k));
        EXPECT_EQ(0, a.live_faces());
        EXPECT_EQ(surface_faces(fast, s), open_faces(fast.m));
    }
}
