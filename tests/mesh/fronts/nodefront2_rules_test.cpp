#include <cstdio>

#include "domain/records/domain.h"
#include "graphics/recordingdrawing.h"
#include "mesh/fronts/front2fixture.h"
#include "problem/selectrec.h"

namespace {

using namespace front2test;

// One loop through the given points, spacing h everywhere, with every node's vertex data.
struct small_front : plane_front {
    small_front(const std::vector<dpoint3> &points, double h)
        : plane_front({points}, uniform(h), h, false) {
        front.node_resize();
        for (int32_t k = 1; k <= front.front->NODES; ++k)
            front.vertex_data(k);
    }
    // The front node at a point of the loop.
    int32_t at(double x, double y) const {
        for (int32_t k = 1; k <= front.front->NODES; ++k)
            if (front.front->POS[k].x == x && front.front->POS[k].y == y) return k;
        ADD_FAILURE() << "no node at " << x << " " << y;
        return 0;
    }
    int32_t live_nodes() const {
        int32_t n = 0;
        for (int32_t k = 1; k <= front.front->NODES; ++k)
            n += front.front->node_live(k) ? 1 : 0;
        return n;
    }
};

// The outline of the square [0, n]^2 with a node at every whole point, counterclockwise.
std::vector<dpoint3> whole_square(int32_t n, double step) {
    std::vector<dpoint3> points;
    for (int32_t i = 0; i < n; ++i)
        points.push_back({i * step, 0, 0});
    for (int32_t i = 0; i < n; ++i)
        points.push_back({n * step, i * step, 0});
    for (int32_t i = n; i > 0; --i)
        points.push_back({i * step, n * step, 0});
    for (int32_t i = n; i > 0; --i)
        points.push_back({0, i * step, 0});
    return points;
}

// Twice the signed area of each triangle of the target mesh.
std::vector<double> twice_areas(const compmesh &t) {
    std::vector<double> areas;
    for (int32_t c = 1; c <= t.NCELLS; ++c) {
        const dpoint3 &a = t.POS[t.NODIX(c, 1)], &b = t.POS[t.NODIX(c, 2)],
                      &d = t.POS[t.NODIX(c, 3)];
        areas.push_back((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
    }
    return areas;
}

// Whether two triangles share the side between the target nodes p and q.
bool shared_side(const compmesh &t, int32_t p, int32_t q) {
    int32_t holding = 0;
    for (int32_t c = 1; c <= t.NCELLS; ++c)
        if (t.node_index(c, p) && t.node_index(c, q)) ++holding;
    return holding == 2;
}

TEST(NodeFront2Rules, ALoopOfThreeClosesWithOneTriangle) {
    small_front m({{0, 0, 0}, {1, 0, 0}, {0.4, 0.8, 0}}, 1);
    EXPECT_TRUE(m.front.easy_links(2));
    EXPECT_EQ(1, m.target.NCELLS);
    EXPECT_GT(twice_areas(m.target)[0], 0);
    EXPECT_EQ(0, m.live_nodes());
    for (int32_t e = 1; e <= 3; ++e)
        EXPECT_FALSE(m.front.front->cell_live(e));
}

TEST(NodeFront2Rules, ALoopOfFourClosesAlongTheShorterDiagonal) {
    struct {
        const char *what;
        std::vector<dpoint3> points;        // k, b, c, a: the loop a -> k -> b -> c -> a
        int32_t diagonal_from, diagonal_to; // loop positions, from 0
    } cases[] = {
        {"short k-c", {{0, -1, 0}, {2, 0, 0}, {0, 1, 0}, {-2, 0, 0}}, 0, 2},
        {"short a-b", {{-2, 0, 0}, {0, -1, 0}, {2, 0, 0}, {0, 1, 0}}, 1, 3},
        // A dart whose notch c is reflex: the shorter diagonal a-b would pass outside and
        // turn a triangle over, so the one from the notch is taken.
        {"dart", {{0, 3, 0}, {-1, 0, 0}, {0, 0.5, 0}, {1, 0, 0}}, 0, 2},
    };
    for (const auto &c : cases) {
        small_front m(c.points, 1);
        EXPECT_TRUE(m.front.easy_links(1)) << c.what;
        ASSERT_EQ(2, m.target.NCELLS) << c.what;
        for (double a : twice_areas(m.target))
            EXPECT_GT(a, 0) << c.what;
        EXPECT_TRUE(shared_side(m.target, c.diagonal_from + 1, c.diagonal_to + 1)) << c.what;
        EXPECT_EQ(0, m.live_nodes()) << c.what;
    }
}

// A loop of three or four wound clockwise (a sliver that crossing boundaries leave) holds no
// part of the region: easy links leave it open instead of closing it with triangles turned
// over, which lay on the region's own cells and tangled the mesh. A bow tie of four, whose
// sides cross, fits no diagonal either.
TEST(NodeFront2Rules, ALoopWoundTheWrongWayIsNotClosed) {
    const struct {
        const char *what;
        std::vector<dpoint3> points;
        int32_t k; // the vertex tried, from 1
    } cases[] = {
        {"three, clockwise", {{0, 0, 0}, {0.4, 0.8, 0}, {1, 0, 0}}, 2},
        {"four, clockwise", {{0, -1, 0}, {-2, 0, 0}, {0, 1, 0}, {2, 0, 0}}, 1},
        {"four, bow tie", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, 1},
    };
    for (const auto &c : cases) {
        small_front m(c.points, 1);
        const int32_t nodes = m.live_nodes();
        EXPECT_FALSE(m.front.easy_links(c.k)) << c.what;
        EXPECT_EQ(0, m.target.NCELLS) << c.what;
        EXPECT_EQ(nodes, m.live_nodes()) << c.what;
    }
}

// A vertex in line with its neighbours, or bent in past them, in a loop of four: cutting it
// off made a triangle of no area or one turned over, which tangled the mesh.
TEST(NodeFront2Rules, AVertexOfHalfATurnOrMoreIsNotCutOff) {
    for (double bend : {0.0, 0.2}) {
        small_front m({{0, 0, 0}, {1, bend, 0}, {2, 0, 0}, {1, 1, 0}}, 1);
        EXPECT_FALSE(m.front.link_vertex(2)) << bend;
        EXPECT_EQ(0, m.target.NCELLS) << bend;
        EXPECT_EQ(4, m.live_nodes()) << bend;
    }
}

TEST(NodeFront2Rules, ARightAngleWithAShortChordIsCutOff) {
    // The corner (10, 0) of a large square outline in unit steps: no loop is small and no
    // near-parallelogram lies ahead or behind.
    small_front m(whole_square(10, 1), 1);
    const int32_t k = m.at(10, 0), a = m.at(9, 0), b = m.at(10, 1);
    EXPECT_NEAR(0, m.front.angle_cos[k], 1e-12);
    EXPECT_FALSE(m.front.easy_links(k));
    EXPECT_TRUE(m.front.link_vertex(k));
    ASSERT_EQ(1, m.target.NCELLS);
    EXPECT_GT(twice_areas(m.target)[0], 0);
    EXPECT_FALSE(m.front.front->node_live(k));
    EXPECT_EQ(b, m.front.next_node(a));
    EXPECT_EQ("", front_faults(m.front));
    // With the chord longer than 1.42 local spacings the corner stays.
    small_front n(whole_square(10, 1.1), 1.1);
    n.front.size_limit = 1; // the spacing inside
    const int32_t corner = n.at(11, 0);
    EXPECT_FALSE(n.front.link_vertex(corner));
    EXPECT_EQ(0, n.target.NCELLS);
}

TEST(NodeFront2Rules, AWideVertexWithALongChordGetsTwoNodesAndThreeTriangles) {
    // A vertex of 150 degrees between sides of 1.5 spacings: chord 2.9 spacings.
    const double h = 1, side = 1.5 * h, half = 75 * M_PI / 180;
    std::vector<dpoint3> points{{0, 0, 0},
                                {side * std::sin(half), side * std::cos(half), 0},
                                {0, 8, 0},
                                {-side * std::sin(half), side * std::cos(half), 0}};
    small_front m(points, h);
    nodefront2 &f = m.front;
    EXPECT_NEAR(std::cos(150 * M_PI / 180), f.angle_cos[1], 1e-12);
    const int32_t nodes = f.front->NODES, targets = m.target.NODES;
    EXPECT_TRUE(f.advance(1, -0.999));
    EXPECT_EQ(3, m.target.NCELLS);
    EXPECT_EQ(targets + 2, m.target.NODES);
    EXPECT_EQ(nodes + 1, f.front->NODES);
    for (double a : twice_areas(m.target))
        EXPECT_GT(a, 0);
    EXPECT_EQ(5u, loop_of(f, 1).size());
    EXPECT_EQ("", front_faults(f));
    // The new nodes are about a spacing from where the vertex was.
    for (int32_t n = targets + 1; n <= m.target.NODES; ++n) {
        const double d = m.target.POS[n].distance(dpoint3{0, 0, 0});
        EXPECT_GT(d, 0.5 * h);
        EXPECT_LE(d, 1.05 * h);
    }
}

TEST(NodeFront2Rules, ASharperVertexMovesInOneStep) {
    small_front m(whole_square(10, 1), 1);
    nodefront2 &f = m.front;
    const int32_t k = m.at(5, 0);
    // A straight vertex with a chord of two spacings.
    EXPECT_EQ(-1, f.angle_cos[k]);
    const int32_t targets = m.target.NODES;
    EXPECT_TRUE(f.advance(k, -0.999));
    EXPECT_EQ(2, m.target.NCELLS);
    EXPECT_EQ(targets + 1, m.target.NODES);
    EXPECT_EQ(targets + 1, f.target_of[k]);
    EXPECT_NEAR(5, f.front->POS[k].x, 1e-12);
    EXPECT_NEAR(1, f.front->POS[k].y, 1e-12);
    EXPECT_NEAR(1, f.front->SCALE[k], 1e-12);
    for (double a : twice_areas(m.target))
        EXPECT_GT(a, 0);
}

// A vertex whose direction or spacing is no number walks nowhere: no node is made at a place
// that is no place.
TEST(NodeFront2Rules, AnAdvanceThatWalksNowhereMakesNothing) {
    for (int32_t x : {5, 10}) { // a straight vertex (one node) and a corner (two nodes)
        small_front m(whole_square(10, 1), 1);
        nodefront2 &f = m.front;
        const int32_t k = m.at(x, 0), targets = m.target.NODES, nodes = f.front->NODES;
        f.advance_dir[k] = dpoint3{NAN, NAN, NAN};
        if (x == 10) f.angle_cos[k] = -0.9; // as wide as two new nodes want
        EXPECT_FALSE(f.advance(k, -0.999)) << x;
        EXPECT_EQ(0, m.target.NCELLS);
        EXPECT_EQ(targets, m.target.NODES);
        EXPECT_EQ(nodes, f.front->NODES);
        EXPECT_EQ(double(x), f.front->POS[k].x);
    }
}

TEST(NodeFront2Rules, AReflexVertexIsNeverPickedNorAdvanced) {
    // An L: the corner (1, 1) is reflex.
    std::vector<dpoint3> points{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    small_front m(points, 1);
    nodefront2 &f = m.front;
    const int32_t reflex = m.at(1, 1);
    EXPECT_EQ(-2, f.angle_cos[reflex]);
    EXPECT_FALSE(f.advance(reflex, -0.999));
    for (int32_t k = 1; k <= f.front->NODES; ++k)
        if (k != reflex) f.pickable[k] = 0;
    double best;
    int32_t count;
    EXPECT_EQ(0, f.pick_vertex(best, count));
    EXPECT_EQ(6, count);
    // The rest go by the sharpest angle, the lowest number first.
    for (int32_t k = 1; k <= f.front->NODES; ++k)
        f.vertex_data(k);
    EXPECT_EQ(1, f.pick_vertex(best, count));
    EXPECT_EQ(0, best);
}

TEST(NodeFront2Rules, TheLensDecidesWhetherANearEdgeBlocks) {
    // A segment of length 1 and an edge square to it, starting 0.3 from its middle.
    small_front m({{0.5, 0.3, 0}, {0.6, 5, 0}, {0.4, 5, 0}}, 1);
    nodefront2 &f = m.front;
    const dpoint3 p{0, 0, 0}, q{1, 0, 0};
    f.lens = 0.5;
    EXPECT_TRUE(f.validate(p, q, 0, 0, 0, 0));
    f.lens = 1.0;
    EXPECT_FALSE(f.validate(p, q, 0, 0, 0, 0));
    // Edges passed over do not block, and a segment of no length is always clear.
    EXPECT_TRUE(f.validate(p, q, f.out_edge(1), f.in_edge(1), 0, 0));
    EXPECT_TRUE(f.validate(dpoint3{0.5, 0.5, 0}, dpoint3{0.5, 0.5, 0}, 0, 0, 0, 0));
    // One without a number never is.
    EXPECT_FALSE(f.validate(p, dpoint3{NAN, 0, 0}, 0, 0, 0, 0));
}

// A square outline with a notch cut from its upper right corner: the notch's tip t lies in the
// triangle that would cut off the lower left corner k.
std::vector<dpoint3> notched() {
    return {{0, 0, 0},     {1, 0, 0},   {3, 0, 0}, {3, 2.5, 0},
            {0.3, 0.3, 0}, {2.5, 3, 0}, {0, 3, 0}, {0, 1, 0}};
}

TEST(NodeFront2Rules, APinchingLoopIsSplitInTwo) {
    small_front m(notched(), 1);
    nodefront2 &f = m.front;
    const int32_t k = m.at(0, 0), t = m.at(0.3, 0.3);
    EXPECT_EQ(t, f.close_node(f.front->POS[k], f.front->POS[f.next_node(k)],
                              f.front->POS[f.previous_node(k)], k, f.previous_node(k),
                              f.next_node(k), 1.0));
    EXPECT_TRUE(f.close_link(k, 1.42));
    EXPECT_EQ(2, m.target.NCELLS);
    for (double a : twice_areas(m.target))
        EXPECT_GT(a, 0);
    // Both halves of the pinch stand for one target node.
    EXPECT_EQ(f.target_of[t], f.target_of[k]);
    EXPECT_EQ(f.front->POS[t].x, f.front->POS[k].x);
    const auto loops = loops_of(f);
    ASSERT_EQ(2u, loops.size());
    EXPECT_EQ(4u, loops[0].size());
    EXPECT_EQ(4u, loops[1].size());
    EXPECT_EQ("", front_faults(f));
}

TEST(NodeFront2Rules, AHolesFrontMergesWithTheOuterOne) {
    // The hole runs clockwise; its corner (0.3, 0.3) lies in the cut of the corner (0, 0).
    std::vector<dpoint3> outer{{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {0, 1, 0}};
    std::vector<dpoint3> hole{{0.3, 0.3, 0}, {1.3, 2.3, 0}, {2.3, 1.3, 0}};
    plane_front m({outer, hole}, uniform(1), 1, false);
    nodefront2 &f = m.front;
    f.node_resize();
    for (int32_t k = 1; k <= f.front->NODES; ++k)
        f.vertex_data(k);
    ASSERT_EQ(2u, loops_of(f).size());
    EXPECT_TRUE(f.close_link(1, 1.42));
    const auto loops = loops_of(f);
    ASSERT_EQ(1u, loops.size());
    EXPECT_EQ(9u, loops[0].size());
    EXPECT_EQ(f.target_of[1], f.target_of[7]);
    EXPECT_EQ("", front_faults(f));
}

TEST(NodeFront2Rules, AFixedPointInReachIsLinkedAndLeavesTheList) {
    for (double x : {0.3, 0.05}) {
        domain d(nullptr);
        d.default_size = 1;
        small_front m({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {0, 1, 0}}, 1);
        nodefront2 &f = m.front;
        m.target.owner_domain = &d;
        const int32_t fixed = m.target.new_node(dpoint3{x, x, 0}, 0);
        m.target.SCALE[fixed] = 0.5;
        d.fixed_nodes.append(fixed);
        EXPECT_EQ(-fixed,
                  f.close_node(f.front->POS[1], f.front->POS[2], f.front->POS[6], 1, 2, 6, 1.0));
        EXPECT_TRUE(f.close_link(1, 1.42));
        EXPECT_EQ(fixed, f.target_of[1]);
        EXPECT_EQ(0.5, f.front->SCALE[1]);
        EXPECT_EQ(0, d.fixed_nodes.length());
        EXPECT_EQ(2, m.target.NCELLS);
        for (double a : twice_areas(m.target))
            EXPECT_GT(a, 0);
    }
    // One in the lens of the chord but beyond the side k-b would turn a triangle over: it
    // waits for another vertex.
    {
        domain d(nullptr);
        small_front m({{0, 0, 0},
                       {1, 0.3, 0},
                       {3, 0.9, 0},
                       {3, 4, 0},
                       {-3, 4, 0},
                       {-3, 0.9, 0},
                       {-1, 0.3, 0}},
                      1);
        m.target.owner_domain = &d;
        const int32_t fixed = m.target.new_node(dpoint3{0.5, 0.05, 0}, 0);
        m.target.SCALE[fixed] = 0.5;
        d.fixed_nodes.append(fixed);
        nodefront2 &f = m.front;
        EXPECT_EQ(-fixed,
                  f.close_node(f.front->POS[1], f.front->POS[2], f.front->POS[7], 1, 2, 7, 1.0));
        EXPECT_FALSE(f.close_link(1, 1.42));
        EXPECT_EQ(0, m.target.NCELLS);
        EXPECT_EQ(1, d.fixed_nodes.length());
    }
    // Farther than 1.42 mean spacings it stays on the list.
    domain d(nullptr);
    small_front m({{0, 0, 0}, {4, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}, {0, 4, 0}}, 1);
    m.target.owner_domain = &d;
    const int32_t fixed = m.target.new_node(dpoint3{1.5, 1.5, 0}, 0);
    m.target.SCALE[fixed] = 0.5;
    d.fixed_nodes.append(fixed);
    EXPECT_FALSE(m.front.close_link(1, 1.42));
    EXPECT_EQ(1, d.fixed_nodes.length());
}

TEST(NodeFront2Rules, OverlappingCellsAreReportedAndGenerationGoesOn) {
    plane_front m({sampled({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, uniform(0.25))},
                  uniform(0.25), 0.25, false);
    m.target.nodecell_limit = 3;
    ASSERT_TRUE(m.grow());
    ASSERT_FALSE(m.target.pauses.empty());
    for (size_t i = 0; i < m.target.pauses.size(); ++i) {
        const dpoint3 &p = m.target.POS[m.target.overfull_at_pause[i]];
        char expected[200];
        snprintf(expected, sizeof expected,
                 "Recursive Gridding at (%g,%g)\nThe gridder seems to be overlaying\nmultiple "
                 "cells on the same area.",
                 p.x, p.y);
        EXPECT_EQ(expected, m.target.pauses[i]);
    }
    EXPECT_EQ(0, m.target.overfull_node);
}

// The user's interrupt reaches the passes through the mesh's poll and leaves a front that
// can go on where it stopped.
TEST(NodeFront2Rules, AnInterruptStopsThePassesAndLeavesASoundFront) {
    for (bool plain : {false, true}) {
        auto outline = sampled({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, uniform(0.05));
        plane_front m({outline}, uniform(0.05), 0.05, plain);
        m.target.interrupt_at = 3;
        m.front.build_scales();
        m.front.lens = 0.5;
        bool interrupted = false;
        try {
            m.front.linkup();
        } catch (const rt_exception &e) {
            interrupted = true;
            EXPECT_STREQ("INTERRUPT", e.message);
        }
        EXPECT_TRUE(interrupted);
        EXPECT_GT(m.target.NCELLS, 256);
        EXPECT_EQ("", front_faults(m.front));
        m.target.interrupt_at = 0;
        ASSERT_TRUE(m.grow());
        expect_sound_mesh(m, outline.size());
    }
}

TEST(NodeFront2Rules, TheDebugPictureFollowsTheTriangles) {
    recording_drawing picture;
    plane_front m({sampled({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, uniform(0.2))},
                  uniform(0.2), 0.2, false);
    m.front.picture = &picture;
    ASSERT_TRUE(m.grow());
    EXPECT_EQ(0, picture.count("fill_triangle"));
    set_debug_switch(dbs_grid, 1);
    plane_front n({sampled({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, uniform(0.2))},
                  uniform(0.2), 0.2, false);
    n.front.picture = &picture;
    const bool closed = n.grow();
    set_debug_switch(dbs_grid, 0);
    ASSERT_TRUE(closed);
    EXPECT_EQ(n.target.NCELLS, picture.count("fill_triangle"));
    EXPECT_GT(picture.count("merge"), 0);
}

} // namespace
