#include <gtest/gtest.h>

#include "graphics/recordingdrawing.h"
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

// Three unit cubes in an L.
surface l_block() {
    surface s;
    add_box(s, {0, 0, 0}, {1, 1, 1}, 2, 1, true, {1, 3});
    add_box(s, {1, 0, 0}, {2, 1, 1}, 2, 1, true, {0});
    add_box(s, {0, 1, 0}, {1, 2, 1}, 2, 1, true, {2});
    return s;
}

// A double pyramid over the regular polygon of k corners in z = 0, apexes at z = +-1, its
// faces facing inward (outward with inward false).
surface bipyramid(int32_t k, bool inward = true) {
    surface s;
    const dpoint3 top{0, 0, 1}, bottom{0, 0, -1};
    for (int32_t i = 0; i < k; ++i) {
        const double a0 = 2 * M_PI * i / k, a1 = 2 * M_PI * (i + 1) / k;
        const dpoint3 p0{std::cos(a0), std::sin(a0), 0}, p1{std::cos(a1), std::sin(a1), 0};
        if (inward) {
            s.add(top, p1, p0, 1);
            s.add(bottom, p0, p1, 1);
        } else {
            s.add(top, p0, p1, 1);
            s.add(bottom, p1, p0, 1);
        }
    }
    return s;
}

} // namespace

// Closed surfaces of every kind, blocks with holes through them among them, grow to tets
// filling them whole (some only after the repairs between cycles, which keep every side of the
// boundary where it is), and the advance queue picks the nodes the scan of every node picks:
// the same mesh either way.
TEST(Front3Link, ClosedSurfacesFillWholeEitherWay) {
    surface cube1, cube4, cube6, prism, cylinder, l, holed, wide_hole, ring, fine_ring;
    add_box(cube1, {0, 0, 0}, {1, 1, 1}, 1, 1);
    add_box(cube4, {0, 0, 0}, {2, 2, 2}, 4, 1);
    add_box(cube6, {0, 0, 0}, {2, 2, 2}, 6, 1);
    add_prism(prism, 6, 1.0);
    add_prism(cylinder, 16, 1.5);
    l = l_block();
    add_cubes(holed, holed_block(3, 1, 1, 1, true), 1.0);
    add_cubes(wide_hole, holed_block(4, 2, 1, 2, true), 1.0);
    add_ring(ring, 16, 1.0, 2.0, 1.0, 2, 2);
    add_ring(fine_ring, 24, 1.0, 2.0, 1.0, 2, 2);
    const double ring_area = 8 * std::sin(M_PI / 8) * 3, fine_area = 12 * std::sin(M_PI / 12) * 3;
    const struct {
        const char *name;
        surface *s;
        double size, volume;
    } cases[] = {{"cube", &cube1, 1.0, 1.0},
                 {"finer cube", &cube4, 0.5, 8.0},
                 {"cube closing in a later cycle", &cube6, 0.3, 8.0},
                 {"prism", &prism, 0.6, 3 * std::sin(M_PI / 3)},
                 {"cylinder", &cylinder, 0.4, 8 * std::sin(M_PI / 8) * 1.5},
                 {"L", &l, 0.5, 3.0},
                 {"block with a hole through it", &holed, 0.3, 8.0},
                 {"block with a wider hole", &wide_hole, 0.5, 24.0},
                 {"ring", &ring, 1.0, ring_area},
                 {"finer ring", &fine_ring, 0.5, fine_area}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        target_mesh fast, plain;
        front3 a(fast, *c.s, c.size, 1), b(plain, *c.s, c.size, 1);
        b.f.plain_scans = true;
        EXPECT_TRUE(a.f.growfront3("", 1, 1));
        EXPECT_TRUE(b.f.growfront3("", 1, 1));
        EXPECT_FALSE(a.f.holes);
        if (c.s == &cube6) {
            EXPECT_GT(a.f.repairs, 0);
        }
        expect_filled(fast, *c.s, a, c.volume);
        ASSERT_EQ(plain.m.NCELLS, fast.m.NCELLS);
        ASSERT_EQ(plain.m.NODES, fast.m.NODES);
        for (int32_t n = 1; n <= fast.m.NODES; ++n)
            EXPECT_EQ(0, plain.m.POS[n].distance(fast.m.POS[n]));
        for (int32_t cell = 1; cell <= fast.m.NCELLS; ++cell)
            for (int32_t k = 1; k <= 4; ++k)
                EXPECT_EQ(plain.m.NODIX(cell, k), fast.m.NODIX(cell, k));
    }
}

// The advance queue keeps one entry per node, which takes the node's new key when its data is
// renewed: at every step of the advance phases of a growing front it names the node that the
// scan of every waiting node names.
TEST(Front3Link, TheAdvanceQueueNamesTheScansNodeAtEveryStep) {
    surface block, holed;
    add_box(block, {0, 0, 0}, {2, 1, 1}, 5, 1);
    add_cubes(holed, holed_block(4, 2, 1, 2, true), 1.0);
    for (surface *s : {&block, &holed}) {
        target_mesh t;
        front3 fr(t, *s, 0.3, 1);
        nodefront3 &f = fr.f;
        int32_t steps = 0;
        for (int32_t cycle = 0; cycle < 3; ++cycle) {
            f.node_resize();
            for (int32_t n = 1; n <= f.front->NODES; ++n) {
                f.active[n] = 0;
                if (f.front->node_live(n)) f.vertex_data(n, 1);
            }
            f.fill_advance_queue();
            for (;; ++steps) {
                f.plain_scans = true;
                const int32_t scanned = f.next_advance();
                f.plain_scans = false;
                const int32_t v = f.next_advance();
                ASSERT_EQ(scanned, v) << steps;
                if (v == 0) break;
                f.active[v] = 0;
                if (f.rings[v].length() >= 3 && f.advance(v))
                    for (int32_t r : f.rings[v])
                        f.active[r] = 0;
            }
            fr.grow(1);
        }
        EXPECT_GT(steps, 100);
    }
}

// Once the sharpest side waiting is as wide as the chop angle, a taco phase takes the flags off
// all those left at once: the phases count the same attempts as the scans taking them one by
// one, and leave no side flagged.
TEST(Front3Link, WideTacosLeftAreDroppedTogether) {
    surface block, holed;
    add_box(block, {0, 0, 0}, {2, 1, 1}, 5, 1);
    add_cubes(holed, holed_block(4, 2, 1, 2, true), 1.0);
    for (surface *s : {&block, &holed}) {
        target_mesh fast, plain;
        front3 a(fast, *s, 0.3, 1), b(plain, *s, 0.3, 1);
        b.f.plain_scans = true;
        a.f.linkup();
        b.f.linkup();
        EXPECT_GT(a.f.tested, 0);
        EXPECT_EQ(b.f.tested, a.f.tested);
        EXPECT_EQ(plain.m.NCELLS, fast.m.NCELLS);
        int32_t flagged = 0;
        for (int32_t c = 1; c <= a.f.front->NCELLS && c <= a.f.tacoflag.rows(); ++c)
            for (int32_t k = 1; k <= 3; ++k)
                if (a.f.front->cell_live(c) && a.f.tacoflag(c, k)) ++flagged;
        EXPECT_EQ(0, flagged);
    }
}

// A front that closes in its first cycle needs none of the repairs between cycles and raises
// nothing.
TEST(Front3Link, AFrontClosingAtOnceRunsNoRepairs) {
    surface s;
    add_box(s, {0, 0, 0}, {1, 1, 1}, 1, 1);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    EXPECT_GT(fr.f.linkup(), 0);
    EXPECT_EQ(0, fr.f.nactive);
    target_mesh t2;
    front3 again(t2, s, 1.0, 1);
    recording_drawing picture;
    again.f.debug_picture = &picture;
    EXPECT_TRUE(again.f.growfront3("", 1, 1));
    EXPECT_EQ(0, again.f.repairs);
    EXPECT_TRUE(picture.calls.empty());
    EXPECT_EQ(0, again.f.stop_level());
}

// A front facing out of its volume cannot close: the region is reported as failed, the
// generation is stopped (there is no user to accept the holes), and nothing inverted is made.
// A finer one, which could advance into the space outside without end, stops growing once it
// has built what it could have enclosed.
TEST(Front3Link, AFrontThatDoesNotCloseStopsTheGeneration) {
    for (int32_t n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        surface s;
        add_box(s, {0, 0, 0}, {3, 3, 3}, n, 1, false);
        target_mesh t;
        front3 fr(t, s, 1.0, 1);
        EXPECT_FALSE(fr.f.growfront3("", 1, 2));
        EXPECT_TRUE(fr.f.holes);
        EXPECT_GT(fr.f.stop_level(), 0);
        EXPECT_GT(fr.f.repairs, 0);
        EXPECT_GT(fr.live_faces(), 0);
        if (n == 1) {
            EXPECT_EQ(12, fr.live_faces());
        }
        double least, sum;
        tet_volumes(t.m, least, sum);
        if (t.m.NCELLS > 0) {
            EXPECT_GT(least, 0);
        }
        EXPECT_LT(t.m.NCELLS, 5000);
    }
}

// A block with a cavity inside has two fronts, the block's and the cavity's, that no taco or
// advance joins: the region is reported as failed, and the repairs between cycles, which move
// nodes, never leave a tet flat or inverted: the tets and what the fronts still enclose make
// up the block.
TEST(Front3Link, ABlockWithACavityFailsWithSoundTets) {
    const struct { int32_t n, lo, hi; } cases[] = {{3, 1, 1}, {5, 1, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        surface s;
        const auto cubes = holed_block(c.n, c.n, c.lo, c.hi, false);
        add_cubes(s, cubes, 1.0);
        target_mesh t;
        front3 fr(t, s, 1.0, 1);
        EXPECT_FALSE(fr.f.growfront3("", 1, 1));
        EXPECT_TRUE(fr.f.holes);
        EXPECT_GT(fr.f.repairs, 0);
        double least, sum;
        tet_volumes(t.m, least, sum);
        EXPECT_GT(least, 0.11785 * 0.01);
        const compmesh &m = *fr.f.front;
        double enclosed = 0;
        for (int32_t f = 1; f <= m.NCELLS; ++f)
            if (m.cell_live(f))
                enclosed -= tet_volume(dpoint3{0, 0, 0}, m.POS[m.NODIX(f, 1)], m.POS[m.NODIX(f, 2)],
                                       m.POS[m.NODIX(f, 3)]);
        EXPECT_NEAR(double(cubes.size()), sum + enclosed, 1e-9 * double(cubes.size()));
        EXPECT_EQ("", mesh_faults(t.m));
    }
}

// Leftover cavities: one of eight faces becomes a star of eight tets around its centroid; one
// of ten is left, and so is one the star would fill with inverted tets.
TEST(Front3Link, SmallCavitiesAreFilledByStars) {
    const struct {
        int32_t corners;
        bool inward;
        int32_t filled, tets;
        double volume;
    } cases[] = {{4, true, 1, 8, 4.0 / 3}, {5, true, 0, 0, 0}, {4, false, 0, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.corners << " corners, inward " << c.inward);
        surface s = bipyramid(c.corners, c.inward);
        target_mesh t;
        front3 fr(t, s, 1.0, 1);
        EXPECT_EQ(c.filled, fr.f.fill_stars());
        EXPECT_EQ(c.tets, t.m.NCELLS);
        EXPECT_EQ(c.filled ? 0 : c.corners + 2, fr.f.nactive);
        if (c.tets == 0) continue;
        double least, sum;
        tet_volumes(t.m, least, sum);
        EXPECT_GT(least, 0);
        EXPECT_NEAR(c.volume, sum, 1e-12);
        EXPECT_EQ(surface_faces(t, s), open_faces(t.m));
        EXPECT_EQ(0, fr.live_faces());
        // The centre is a new interior node of the region.
        EXPECT_EQ(meshbits::interior, t.m.NODEKIND[t.m.NODES]);
        EXPECT_NEAR(0, t.m.POS[t.m.NODES].distance({0, 0, 0}), 1e-15);
    }
}

// The check that a closed front filled its shell: not before the star fills the double
// pyramid, then whole, and short again once one of the star's tets is gone (the cavity a front
// that lost two of its faces leaves behind).
TEST(Front3Link, TheShellIsFilledOnlyByTetsClosingIt) {
    surface s = bipyramid(4);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    fr.f.take_shell();
    EXPECT_FALSE(fr.f.fills_shell());
    ASSERT_EQ(1, fr.f.fill_stars());
    EXPECT_TRUE(fr.f.fills_shell());
    t.m.CELLFLAGS[3] = uint16_t(t.m.CELLFLAGS[3] & ~meshbits::live);
    EXPECT_FALSE(fr.f.fills_shell());
}

// The pieces of a front: two separate cubes are two chains, each with its own nodes and faces.
TEST(Front3Link, ChainsAreTheConnectedPieces) {
    surface s;
    add_box(s, {0, 0, 0}, {1, 1, 1}, 1, 1);
    add_box(s, {3, 0, 0}, {4, 1, 1}, 2, 7);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    lvector2 nodes, cells;
    fr.f.build_chains(nodes, cells);
    ASSERT_EQ(2, nodes.count());
    EXPECT_EQ(8, nodes[1].length());
    EXPECT_EQ(12, cells[1].length());
    EXPECT_EQ(26, nodes[2].length());
    EXPECT_EQ(48, cells[2].length());
    EXPECT_EQ(34, fr.f.nactive);
}

// Compressing a front whose first piece died: the survivors are renumbered with their target
// nodes, boxes and planes, and the front grows on to fill what is left.
TEST(Front3Link, CompressKeepsTheFrontsData) {
    surface s, second;
    add_box(s, {0, 0, 0}, {1, 1, 1}, 1, 1);
    add_box(s, {3, 0, 0}, {4, 1, 1}, 2, 7);
    add_box(second, {3, 0, 0}, {4, 1, 1}, 2, 7);
    target_mesh t;
    front3 fr(t, s, 0.5, 1);
    compmesh &m = *fr.f.front;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.CELLREG[c] < 7) m.CELLFLAGS[c] = uint16_t(m.CELLFLAGS[c] & ~meshbits::live);
    for (int32_t n = 1; n <= 8; ++n) {
        m.NODECELLS[fr.nodes[size_t(n - 1)]].resize(0, -1);
        m.NODEFLAGS[fr.nodes[size_t(n - 1)]] = 0;
    }
    lvector node_map, cell_map;
    fr.f.compress(node_map, cell_map);
    EXPECT_EQ(26, m.NODES);
    EXPECT_EQ(48, m.NCELLS);
    EXPECT_EQ(0, node_map[1]);
    EXPECT_EQ(1, node_map[9]);
    EXPECT_EQ(1, cell_map[13]);
    EXPECT_EQ("", fr.front_faults());
    fr.f.linkup();
    EXPECT_EQ(0, fr.live_faces());
    double least, sum;
    tet_volumes(t.m, least, sum);
    EXPECT_GT(least, 0);
    EXPECT_NEAR(1.0, sum, 1e-12);
    EXPECT_EQ(surface_faces(t, second), open_faces(t.m));
}

// Two coincident faces of opposite orientation at a node both leave the front, with the
// nodes left without faces, and their face ids are noted as a pair.
TEST(Front3Link, CoincidentOppositeFacesVanish) {
    surface s;
    add_box(s, {0, 0, 0}, {1, 1, 1}, 1, 1);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    compmesh &m = *fr.f.front;
    const int32_t a = fr.f.new_frontnode({2, 0, 0}, t.node({2, 0, 0}, 1));
    const int32_t b = fr.f.new_frontnode({2, 1, 0}, t.node({2, 1, 0}, 1));
    const int32_t c = fr.f.new_frontnode({2, 0, 1}, t.node({2, 0, 1}, 1));
    m.new_tri(a, b, c, 21);
    m.new_tri(a, c, b, 22);
    EXPECT_TRUE(fr.f.check_facing_cells(a));
    EXPECT_EQ(12, fr.live_faces());
    EXPECT_FALSE(m.node_live(a) || m.node_live(b) || m.node_live(c));
    EXPECT_TRUE(m.REGIONPAIRS.find(21, 22) > 0 || m.REGIONPAIRS.find(22, 21) > 0);
    EXPECT_FALSE(fr.f.check_facing_cells(1));
}
