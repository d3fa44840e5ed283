#include "mesh/fronts/front2fixture.h"

namespace {

using namespace front2test;

// A loop of n points on a circle, counterclockwise: node i at angle 2 pi (i - 1) / n.
plane_front ring(int32_t n) {
    return plane_front({ngon(n, 1, 0, 0, false)}, uniform(1), 1, false);
}

TEST(NodeFront2Chains, IncomingAndOutgoingEdges) {
    plane_front m = ring(5);
    nodefront2 &f = m.front;
    for (int32_t k = 1; k <= 5; ++k) {
        EXPECT_EQ(k, f.front->NODIX(f.in_edge(k), 2));
        EXPECT_EQ(k, f.front->NODIX(f.out_edge(k), 1));
        EXPECT_EQ(k % 5 + 1, f.next_node(k));
        EXPECT_EQ((k + 3) % 5 + 1, f.previous_node(k));
    }
    // The list's order does not matter: the outgoing edge is the one that starts at the node.
    lvector &cells = f.front->NODECELLS[3];
    std::swap(cells[1], cells[2]);
    EXPECT_EQ(4, f.next_node(3));
    EXPECT_EQ(2, f.previous_node(3));
    EXPECT_EQ("", front_faults(f));
}

TEST(NodeFront2Chains, RemoveMergesTheStartIntoTheEnd) {
    plane_front m = ring(5);
    nodefront2 &f = m.front;
    const int32_t edge = f.out_edge(2), before = f.in_edge(2), after = f.out_edge(3);
    f.remove(edge);
    EXPECT_FALSE(f.front->node_live(2));
    EXPECT_FALSE(f.front->cell_live(edge));
    EXPECT_EQ(3, f.front->NODIX(before, 2));
    EXPECT_EQ(after, f.front->NABOR(before, 1));
    EXPECT_EQ(before, f.front->NABOR(after, 2));
    // The end's list is rebuilt with its incoming edge first.
    EXPECT_EQ(before, f.front->NODECELLS[3][1]);
    EXPECT_EQ(after, f.front->NODECELLS[3][2]);
    EXPECT_EQ((std::vector<int32_t>{1, 3, 4, 5}), loop_of(f, 1));
    EXPECT_EQ("", front_faults(f));
}

TEST(NodeFront2Chains, NullCheckCollapsesNeedlesAndZeroLengthEdges) {
    struct {
        const char *what;
        std::vector<std::pair<int32_t, int32_t>> same; // front nodes standing for one target
        int32_t checked;
        std::vector<int32_t> left; // the loop through node 1 afterwards
    } cases[] = {
        // Out from 4 and straight back: the node and one neighbour go, two edges with them.
        {"needle", {{3, 5}}, 4, {1, 2, 5, 6}},
        // A zero-length edge before the node, after it, and both.
        {"before", {{3, 4}}, 4, {1, 2, 4, 5, 6}},
        {"after", {{4, 5}}, 4, {1, 2, 3, 5, 6}},
        {"both", {{3, 4}, {4, 5}}, 4, {1, 2, 5, 6}},
        {"nothing", {}, 4, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        plane_front m = ring(6);
        nodefront2 &f = m.front;
        for (auto [x, y] : c.same)
            f.target_of[y] = f.target_of[x];
        f.null_check(0, -1, c.checked);
        EXPECT_EQ(c.left, loop_of(f, 1)) << c.what;
        EXPECT_EQ("", front_faults(f)) << c.what;
    }
}

TEST(NodeFront2Chains, NullCheckPassesOverTheHalvesOfASplitNode) {
    plane_front m = ring(6);
    nodefront2 &f = m.front;
    // 3 and 5 are the two copies of one split node: the wedge at 4 between them is kept.
    f.target_of[5] = f.target_of[3];
    f.front->IMAGE[3] = 5;
    f.front->IMAGE[5] = 3;
    f.null_check(4);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6}), loop_of(f, 1));
    f.front->IMAGE[3] = 0; // either direction of the pair counts
    f.null_check(4);
    EXPECT_EQ(6u, loop_of(f, 1).size());
}

TEST(NodeFront2Chains, NullCheckOfANodeWithoutEdgesKillsIt) {
    plane_front m = ring(3);
    nodefront2 &f = m.front;
    dpoint3 p{5, 5, 0};
    const int32_t lone = f.new_frontnode(p, 1);
    f.null_check(lone);
    EXPECT_FALSE(f.front->node_live(lone));
    // A loop collapsing to nothing: all of it dies.
    f.target_of[3] = f.target_of[2];
    f.target_of[1] = f.target_of[2];
    f.null_check(1, 2, 3);
    for (int32_t k = 1; k <= 3; ++k)
        EXPECT_FALSE(f.front->node_live(k)) << k;
    EXPECT_EQ("", front_faults(f));
}

} // namespace
