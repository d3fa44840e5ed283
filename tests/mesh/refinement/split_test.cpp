// Splitting lines and triangles: the split of each basis on small fixtures, the side a
// triangle chooses, the neighbours split first, links across periodic sides, and random
// sequences of splits held against the consistency check, the area and conformity.
#include <gtest/gtest.h>

#include <random>

#include "baselib/containers/dvector.h"
#include "mesh/model/worklists.h"
#include "mesh/refinement/corerefine.h"
#include "mesh/refinement/splitfixture.h"

using meshtest::check_written;
using meshtest::error_of;
using meshtest::first_line;
using meshtest::mesh_faults;
using splittest::periodic_mesh;
using splittest::split_faults;
using splittest::total_measure;

namespace {

constexpr int32_t basic_checks = 127;

// A single triangle on the given corners, its sides on the given boundary ids.
void one_triangle(coremesh &m, dpoint3 p, dpoint3 q, dpoint3 r, std::vector<int32_t> ids) {
    m.new_node(p, 0);
    m.new_node(q, 0);
    m.new_node(r, 0);
    m.new_tri(1, 2, 3, 1);
    for (int32_t k = 1; k <= 3; ++k)
        m.BDID(1, k) = ids[size_t(k) - 1];
}

// Two triangles (1, 2, 3) and (3, 2, 4) sharing the side 2-3, outer sides on boundary 1.
void two_triangles(coremesh &m, dpoint3 p1, dpoint3 p2, dpoint3 p3, dpoint3 p4) {
    for (const dpoint3 &p : {p1, p2, p3, p4})
        m.new_node(p, 0);
    m.new_tri(1, 2, 3, 1);
    m.new_tri(3, 2, 4, 1);
    m.NABOR(1, 1) = 2;
    m.NABOR(2, 3) = 1;
    for (auto [c, k] : {std::pair{1, 2}, {1, 3}, {2, 1}, {2, 2}})
        m.BDID(c, k) = 1;
}

std::string check_of(coremesh &m, int32_t flags = basic_checks) {
    return check_written(m, m.basis, flags);
}

} // namespace

// Each line basis splits at the middle: the old cell keeps the half at its first end, the new
// one takes the far end with its neighbour (a periodic link staying negative) and boundary id;
// the old interior nodes stay, the new nodes are Edge nodes of the old one's kind index.
TEST(SplitLine, EachBasisSplitsAtTheMiddleAndHandsOnTheFarEnd) {
    for (uint8_t selector : {basisfun::lin2, basisfun::lin3, basisfun::lin4}) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        periodic_mesh m(basisfun::lin2);
        meshtest::build_lin2(m, 3);
        m.set_basis(selector);
        m.cell_resize(m.NCELLS, 0);
        // Interior nodes evenly along each cell, of kind index 7.
        int32_t inner = basisfun::basis_nodes[selector] - 2;
        for (int32_t c = 1; c <= 3; ++c)
            for (int32_t s = 1; s <= inner; ++s) {
                int32_t n = m.new_node1(c - 1 + double(s) / (inner + 1), 7);
                m.NODIX(c, 2 + s) = n;
                m.new_nodecell(n, c);
            }
        m.BDID(3, 1) = 4;
        m.NABOR(3, 1) = -1; // the far end links periodically to the first cell
        m.NABOR(1, 2) = -3;
        m.CELLMAT[2] = 5;
        int32_t nodes = m.NODES;
        std::vector<int32_t> old_inner;
        for (int32_t s = 1; s <= inner; ++s)
            old_inner.push_back(m.NODIX(3, 2 + s));

        EXPECT_EQ(corerefine::split_line(m, 3), 1);
        EXPECT_EQ(corerefine::split_cell(m, 2), 1);
        int32_t d3 = 4, d2 = 5;
        EXPECT_EQ(m.NCELLS, 5);
        EXPECT_EQ(m.line_splits, 2);
        EXPECT_EQ(m.NODES, nodes + 2 * (inner == 0 ? 1 : inner == 1 ? 2 : 3));
        EXPECT_EQ(mesh_faults(m), "");
        // The chain 1 -> 2 -> d2 -> 3 -> d3, closed through the periodic link.
        EXPECT_EQ(m.NABOR(2, 1), d2);
        EXPECT_EQ(m.NABOR(d2, 1), 3);
        EXPECT_EQ(m.NABOR(3, 2), d2);
        EXPECT_EQ(m.NABOR(3, 1), d3);
        EXPECT_EQ(m.NABOR(d3, 1), -1);
        EXPECT_EQ(m.NABOR(1, 2), -d3);
        EXPECT_EQ(m.BDID(d3, 1), 4);
        EXPECT_EQ(m.BDID(3, 1), 0);
        EXPECT_EQ(m.CELLMAT[d2], 5);
        EXPECT_DOUBLE_EQ(m.POS[m.NODIX(3, 1)].x, 2);
        EXPECT_DOUBLE_EQ(m.POS[m.NODIX(3, 2)].x, 2.5);
        EXPECT_DOUBLE_EQ(m.POS[m.NODIX(d3, 2)].x, 3);
        EXPECT_EQ(m.NODIX(d3, 1), m.NODIX(3, 2));
        // Every node of a cell lies evenly along it.
        for (int32_t c : {2, 3, d2, d3})
            for (int32_t s = 1; s <= inner; ++s) {
                double a = m.POS[m.NODIX(c, 1)].x, b = m.POS[m.NODIX(c, 2)].x;
                EXPECT_NEAR(m.POS[m.NODIX(c, 2 + s)].x, a + (b - a) * s / (inner + 1), 1e-15);
            }
        // The old interior nodes are kept; the new ones are Edge nodes.
        for (int32_t n : old_inner) {
            bool kept = false;
            for (int32_t c : {3, d3})
                kept = kept || m.node_index(c, n) != 0;
            EXPECT_TRUE(kept) << n;
        }
        for (int32_t n = nodes + 1; n <= m.NODES; ++n) {
            EXPECT_EQ(m.NODEKIND[n], meshbits::edge) << n;
            EXPECT_EQ(m.KINDEX[n], inner == 0 ? 1 : 7) << n;
        }
        EXPECT_NEAR(total_measure(m), 3, 1e-14);
    }
}

// The side rule: the longest side by a strict running maximum, a boundary side passed over
// while the any-side flag is clear (it still raises the maximum), and a side facing the asking
// neighbour taken at once when longer than 0.8 of the longest.
TEST(ChooseSide, LongestSideAndTheRulesForBoundariesAndAskers) {
    struct side_case {
        const char *name;
        dpoint3 p, q, r;
        std::vector<int32_t> ids;
        int32_t any_side;
        int32_t chosen;
    };
    // Side 1 joins q-r, side 2 r-p, side 3 p-q. The corners of a 3-4-5 triangle: with
    // (o, x4, y3) the sides are 5, 3, 4 long, with (x4, y3, o) they are 3, 4, 5.
    const dpoint3 o{0, 0, 0}, x4{4, 0, 0}, y3{0, 3, 0};
    const side_case cases[] = {
        {"longest first", o, x4, y3, {0, 0, 0}, 0, 1},
        {"each side a new maximum", x4, y3, o, {0, 0, 0}, 0, 3},
        {"boundary longest, the maximum before it kept", x4, y3, o, {0, 0, 5}, 0, 2},
        {"boundary longest, any side", x4, y3, o, {0, 0, 5}, 1, 3},
        {"boundary in the middle", x4, y3, o, {0, 5, 0}, 0, 3},
        {"first side longest and boundary", o, x4, y3, {5, 0, 0}, 0, 0},
        {"first side longest and boundary, any side", o, x4, y3, {5, 0, 0}, 1, 1},
        {"equal sides keep the first", o, dpoint3{2, 0, 0}, dpoint3{1, 2, 0}, {0, 0, 0}, 0, 1},
    };
    for (const side_case &t : cases) {
        SCOPED_TRACE(t.name);
        periodic_mesh m(basisfun::tri3);
        one_triangle(m, t.p, t.q, t.r, t.ids);
        EXPECT_EQ(corerefine::choose_side(m, 1, 0, t.any_side), t.chosen);
    }
}

TEST(ChooseSide, AnAskersSideNearlyAsLongAsTheLongestIsTakenAtOnce) {
    // Cell 1 = (p, q, r) with its side 2 (r-p) facing cell 2; the longest is side 1 (q-r).
    struct asker_case {
        double length; // of side 2
        int32_t id;    // on side 2
        int32_t flag;
        int32_t chosen;
    };
    // The longest side is 5 long (squared 25): side 2 is taken when its square exceeds 16.
    // A boundary id on side 2 keeps the first pass from taking it with the flag clear; the
    // second pass takes it all the same.
    const asker_case cases[] = {
        {4.01, 0, 0, 2}, {3.99, 0, 0, 1}, {4.01, 6, 0, 2}, {4.01, 6, 1, 2}, {3.99, 6, 0, 1}};
    for (const asker_case &t : cases) {
        SCOPED_TRACE(t.length);
        periodic_mesh m(basisfun::tri3);
        // A triangle with sides 5 (q-r), t.length (r-p) and 3 or more (p-q): p on the circle
        // of radius t.length around r, far enough from q.
        dpoint3 q{0, 0, 0}, r{5, 0, 0};
        double angle = 0.6;
        dpoint3 p{5 - t.length * std::cos(angle), t.length * std::sin(angle), 0};
        one_triangle(m, p, q, r, {0, t.id, 0});
        // A cell 2 across side 2, as a link only.
        m.new_node(dpoint3{9, 9, 0}, 0);
        m.new_tri(3, 1, 4, 1);
        m.NABOR(1, 2) = 2;
        ASSERT_GT(q.distance2(r), p.distance2(q));
        EXPECT_EQ(corerefine::choose_side(m, 1, 2, t.flag), t.chosen);
        // Through a periodic link the second pass still finds the asker, whatever the flag.
        m.NABOR(1, 2) = -2;
        EXPECT_EQ(corerefine::choose_side(m, 1, 2, t.flag), t.length > 4 ? 2 : 1);
    }
}

// A boundary split makes an Edge node of the side's id; an interior split an Interior node
// of the cell's region, with both cells split at it.
TEST(SplitTri, TheNewNodeTakesTheKindOfItsSide) {
    {
        periodic_mesh m(basisfun::tri3);
        one_triangle(m, {0, 0, 0}, {4, 0, 0}, {0, 3, 0}, {9, 0, 0});
        m.CELLREG[1] = 3;
        int32_t node = corerefine::split_tri(m, 1, 1);
        EXPECT_EQ(node, 4);
        EXPECT_EQ(m.NODEKIND[node], meshbits::edge);
        EXPECT_EQ(m.KINDEX[node], 9);
        EXPECT_DOUBLE_EQ(m.POS[node].x, 2);
        EXPECT_DOUBLE_EQ(m.POS[node].y, 1.5);
        EXPECT_EQ(m.CELLREG[2], 3);
        EXPECT_EQ(mesh_faults(m), "");
    }
    {
        periodic_mesh m(basisfun::tri3);
        two_triangles(m, {-1, 0.5, 0}, {0, 0, 0}, {0, 3, 0}, {1, 0.5, 0});
        m.CELLREG[1] = m.CELLREG[2] = 6;
        m.CELLMAT[2] = 2;
        int32_t node = corerefine::split_tri(m, 1, 0);
        EXPECT_EQ(m.NODEKIND[node], meshbits::interior);
        EXPECT_EQ(m.KINDEX[node], 6);
        EXPECT_EQ(m.NCELLS, 4);
        EXPECT_EQ(m.tri_splits, 1);
        EXPECT_EQ(m.CELLMAT[4], 2);
        EXPECT_EQ(check_of(m), "");
        EXPECT_EQ(split_faults(m), "");
        EXPECT_NEAR(total_measure(m), 3, 1e-14);
    }
}

// With the flag clear a triangle whose longest side is a boundary side splits on its longest
// interior side; whose first side is longest and a boundary, does not split at all.
TEST(SplitTri, ABoundaryLongestSideIsPassedOverWithTheFlagClear) {
    periodic_mesh m(basisfun::tri3);
    // Cell 1 = (1, 2, 3): side 1 (2-3) interior and shared with cell 2, side 2 (3-1) the
    // longest, on boundary 1.
    two_triangles(m, {0, 0, 0}, {3, 1, 0}, {1, 4, 0}, {4, 4, 0});
    ASSERT_GT(m.POS[3].distance2(m.POS[1]), m.POS[2].distance2(m.POS[3]));
    int32_t node = corerefine::split_tri(m, 1, 0);
    ASSERT_GT(node, 0);
    EXPECT_EQ(m.NODEKIND[node], meshbits::interior);
    EXPECT_DOUBLE_EQ(m.POS[node].x, 2);
    EXPECT_DOUBLE_EQ(m.POS[node].y, 2.5);
    EXPECT_EQ(check_of(m), "");

    periodic_mesh n(basisfun::tri3);
    one_triangle(n, {0, 0, 0}, {4, 0, 0}, {0, 3, 0}, {5, 0, 0});
    EXPECT_EQ(corerefine::split_tri(n, 1, 0), 0);
    EXPECT_EQ(n.NCELLS, 1);
    EXPECT_EQ(n.NODES, 3);
    EXPECT_EQ(n.tri_splits, 0);
}

// A neighbour that would rather split another side is split first, and through it the cell
// beyond; a neighbour whose shared side is more than 0.8 times its longest is split with the
// cell at once. Either way no node is left inside a side of another cell.
TEST(SplitTri, ANeighbourWithAMuchLongerSideIsSplitFirst) {
    struct chain_case {
        const char *name;
        dpoint3 p; // the far corner of the middle cell, above its long side q-r
        dpoint3 t; // the far corner of the first cell, beside the side p-q
        int32_t pairs;
    };
    const chain_case cases[] = {
        // The middle cell's side p-q is short beside its long side q-r, which the cell below
        // shares: that pair goes first; then the half holding p-q with the half below, which
        // itself splits its boundary side first; then the first cell with its neighbour.
        {"split first", {1, 1, 0}, {0.2, 0.9, 0}, 4},
        // p-q is more than 0.8 of q-r.
        {"split at once", {1.75, 3.5 * std::sin(M_PI / 3), 0}, {0.3, 2, 0}, 1},
    };
    for (const chain_case &t : cases) {
        SCOPED_TRACE(t.name);
        periodic_mesh m(basisfun::tri3);
        // q = 1, r = 2, p = 3, s = 4, t = 5; the middle cell (p, q, r), the cell below
        // (q, s, r), the first cell (q, p, t).
        for (const dpoint3 &x : {dpoint3{0, 0, 0}, dpoint3{4, 0, 0}, t.p, dpoint3{2, -2, 0}, t.t})
            m.new_node(x, 0);
        m.new_tri(3, 1, 2, 1);
        m.new_tri(1, 4, 2, 1);
        int32_t first = m.new_tri(1, 3, 5, 1);
        for (int32_t n = 1; n <= m.NODES; ++n)
            coremesh2::naborize2(m, n);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 3; ++k)
                if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1;
        ASSERT_EQ(check_of(m), "");
        double area = total_measure(m);
        int32_t node = corerefine::split_tri(m, first, 1);
        EXPECT_EQ(m.tri_splits, t.pairs);
        EXPECT_DOUBLE_EQ(m.POS[node].x, t.p.x / 2);
        EXPECT_DOUBLE_EQ(m.POS[node].y, t.p.y / 2);
        EXPECT_EQ(check_of(m, basic_checks | meshcheck::duplicate_nodes), "");
        EXPECT_EQ(split_faults(m), "");
        EXPECT_NEAR(total_measure(m), area, 1e-14);
    }
}

// With the flag clear, three triangles round a centre, their outer sides boundaries, each
// choose the spoke that leads to the next one: the chain comes back to the cell it started
// from. The split ends all the same, and leaves the mesh conforming.
TEST(SplitTri, AChainThatComesBackToItsStartEnds) {
    periodic_mesh m(basisfun::tri3);
    m.new_node(dpoint3{0, 0, 0}, 0);
    for (int32_t k = 0; k < 3; ++k) {
        double angle = 2 * M_PI * k / 3 + 0.3;
        m.new_node(dpoint3{std::cos(angle), std::sin(angle), 0}, 0);
    }
    // (A, B, V): side 1 the spoke B-V, side 2 the spoke V-A, side 3 the boundary A-B.
    m.new_tri(2, 3, 1, 1);
    m.new_tri(3, 4, 1, 1);
    m.new_tri(4, 2, 1, 1);
    for (int32_t n = 1; n <= m.NODES; ++n)
        coremesh2::naborize2(m, n);
    for (int32_t c = 1; c <= 3; ++c)
        m.BDID(c, 3) = 1;
    for (int32_t c = 1; c <= 3; ++c) {
        ASSERT_EQ(corerefine::choose_side(m, c, 0, 0), 1);
        ASSERT_EQ(corerefine::choose_side(m, m.NABOR(c, 1), c, 0), 1);
    }
    double area = total_measure(m);
    EXPECT_GT(corerefine::split_tri(m, 1, 0), 0);
    EXPECT_EQ(check_of(m, basic_checks | meshcheck::duplicate_nodes), "");
    EXPECT_EQ(split_faults(m), "");
    EXPECT_NEAR(total_measure(m), area, 1e-14);
    EXPECT_EQ(m.work_lists[worklists::split_stack].length(), 0);
    for (int32_t mark : m.work_lists[worklists::split_marks])
        EXPECT_EQ(mark, 0);
}

// A strip of triangles along a boundary whose every cell, with the flag clear, would split
// the next one first: the chain runs the strip's whole length, deeper than the thread's stack
// would hold were each cell a nested call.
TEST(SplitTri, ALongChainOfNeighboursSplitsWithoutRecursion) {
    periodic_mesh m(basisfun::tri3);
    const int32_t count = 40000;
    const double h = 0.2;
    for (int32_t i = 0; i <= count; ++i)
        m.new_node2(i, 0, 0); // B_i = node i + 1
    for (int32_t i = 0; i < count; ++i)
        m.new_node2(i + 0.5, h, 0); // T_i = node count + 2 + i
    auto B = [](int32_t i) { return i + 1; };
    auto T = [](int32_t i) { return count + 2 + i; };
    // Up cells (B_i, B_i+1, T_i) and down cells (T_i, B_i+1, T_i+1): the first side of each is
    // its right slant, the strip's top and bottom are boundary sides.
    for (int32_t i = 0; i < count; ++i) {
        m.new_tri(B(i), B(i + 1), T(i), 1);
        if (i + 1 < count) m.new_tri(T(i), B(i + 1), T(i + 1), 1);
    }
    for (int32_t n = 1; n <= m.NODES; ++n)
        coremesh2::naborize2(m, n);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1;
    double area = total_measure(m);
    EXPECT_GT(corerefine::split_tri(m, 1, 0), 0);
    EXPECT_EQ(check_of(m, basic_checks), "");
    EXPECT_NEAR(total_measure(m), area, 1e-10 * area);
    EXPECT_GT(m.NCELLS, 2 * count);
    // Every cell of the strip waited in the chain at once: three entries each.
    EXPECT_GE(m.work_lists[worklists::split_stack].capacity(), 3 * (2 * count - 1));
    EXPECT_EQ(m.work_lists[worklists::split_stack].length(), 0);
}

// A side on a periodic boundary splits the image cell on its image side, and the mesh links
// the halves across the boundary; a side periodic with its own cell is not split.
TEST(SplitTri, APeriodicSideSplitsItsImage) {
    periodic_mesh m(basisfun::tri3);
    // A 1 x 2 rectangle in four triangles round its centre, periodic from left to right.
    for (const dpoint3 &x : {dpoint3{0, 0, 0}, dpoint3{1, 0, 0}, dpoint3{1, 2, 0}, dpoint3{0, 2, 0},
                             dpoint3{0.5, 1, 0}})
        m.new_node(x, 0);
    m.new_tri(1, 2, 5, 1);
    int32_t right = m.new_tri(2, 3, 5, 1);
    m.new_tri(3, 4, 5, 1);
    int32_t left = m.new_tri(4, 1, 5, 1);
    for (int32_t n = 1; n <= m.NODES; ++n)
        coremesh2::naborize2(m, n);
    m.NABOR(right, 3) = -left;
    m.NABOR(left, 3) = -right;
    m.BDID(1, 3) = m.BDID(3, 3) = 1;
    ASSERT_EQ(check_of(m), "");
    int32_t node = corerefine::split_tri(m, right, 0);
    EXPECT_EQ(m.tri_splits, 2);
    EXPECT_EQ(m.periodic_splits, 1);
    EXPECT_DOUBLE_EQ(m.POS[node].x, 1);
    EXPECT_DOUBLE_EQ(m.POS[node].y, 1);
    EXPECT_EQ(m.NODES, 7);
    EXPECT_DOUBLE_EQ(m.POS[7].x, 0);
    EXPECT_DOUBLE_EQ(m.POS[7].y, 1);
    EXPECT_EQ(m.NCELLS, 6);
    EXPECT_EQ(check_of(m, basic_checks | meshcheck::duplicate_nodes), "");
    EXPECT_EQ(split_faults(m), "");
    EXPECT_NEAR(total_measure(m), 2, 1e-15);
    int32_t links = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            links += m.NABOR(c, k) < 0;
    EXPECT_EQ(links, 4);

    periodic_mesh n(basisfun::tri3);
    one_triangle(n, {0, 0, 0}, {4, 0, 0}, {0, 3, 0}, {0, 0, 1});
    n.NABOR(1, 1) = n.NABOR(1, 2) = -1;
    EXPECT_EQ(corerefine::split_tri(n, 1, 0), 0);
    EXPECT_EQ(n.NCELLS, 1);
    EXPECT_EQ(n.tri_splits, 0);
}

// A pair split makes 1 new node in tri3, 3 in tri6 and 5 in tri9, and one more (tri6) or two
// (tri9) on the neighbour's inner side; those on a split boundary side are Edge nodes of its
// id, the others Interior nodes of their cell's region.
TEST(SplitPair, NewNodesByBasisAndTheirKinds) {
    struct pair_case {
        uint8_t selector;
        int32_t alone, paired;
        int32_t on_side; // new nodes on the split side
    };
    const pair_case cases[] = {
        {basisfun::tri3, 1, 1, 1}, {basisfun::tri6, 3, 4, 2}, {basisfun::tri9, 5, 7, 3}};
    for (const pair_case &t : cases) {
        SCOPED_TRACE(basisfun::basis_names[t.selector]);
        for (bool paired : {false, true}) {
            periodic_mesh m(basisfun::tri3);
            if (t.selector == basisfun::tri9)
                splittest::build_tri9(m, 1);
            else if (t.selector == basisfun::tri6)
                meshtest::build_tri6(m, 1);
            else
                meshtest::build_tri3(m, 1);
            // Cell 1 = (1, 2, 4), cell 2 = (1, 4, 3): the diagonal is side 2 of cell 1 and side
            // 3 of cell 2; the bottom, side 3 of cell 1, lies on boundary 1.
            m.CELLREG[1] = m.CELLREG[2] = 8;
            m.BDID(1, 3) = 3;
            int32_t nodes = m.NODES;
            int32_t side = paired ? 2 : 3;
            int32_t result = paired ? corerefine::split_tri(m, 1, 1) : [&] {
                switch (t.selector) {
                case basisfun::tri3:
                    return corerefine::split_pair(m, 1, side, 0, 0);
                case basisfun::tri6:
                    return corerefine::split_pair6(m, 1, side, 0, 0);
                default:
                    return corerefine::split_pair9(m, 1, side, 0, 0);
                }
            }();
            EXPECT_EQ(result, t.selector == basisfun::tri3 ? nodes + 1 : 1);
            EXPECT_EQ(m.NODES - nodes, paired ? t.paired : t.alone);
            int32_t edges = 0;
            for (int32_t n = nodes + 1; n <= m.NODES; ++n) {
                if (m.NODEKIND[n] == meshbits::edge) {
                    ++edges;
                    EXPECT_EQ(m.KINDEX[n], 3) << n;
                } else {
                    EXPECT_EQ(m.NODEKIND[n], meshbits::interior) << n;
                    EXPECT_EQ(m.KINDEX[n], 8) << n;
                }
            }
            EXPECT_EQ(edges, paired ? 0 : t.on_side);
            int32_t flags = 127 | meshcheck::duplicate_nodes;
            if (t.selector != basisfun::tri3) flags |= meshcheck::node_placement;
            EXPECT_EQ(check_written(m, t.selector, flags), "");
            EXPECT_EQ(m.tri_splits, 1);
        }
    }
}

// split_link splits the interior side joining two nodes, both cells with it; a boundary side,
// or two nodes that share no side, leave the mesh as it was.
TEST(SplitLink, OnlyAnInteriorSideIsSplit) {
    periodic_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 1);
    auto rows = [&m] {
        std::vector<int32_t> all;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 3; ++k)
                all.insert(all.end(), {m.NODIX(c, k), m.NABOR(c, k), m.BDID(c, k)});
        return all;
    };
    std::vector<int32_t> before = rows();
    EXPECT_EQ(corerefine::split_link(m, 1, 2), 0); // the bottom
    EXPECT_EQ(corerefine::split_link(m, 2, 3), 0); // no side
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(m.NODES, 4);
    EXPECT_EQ(m.NCELLS, 2);
    // An interior side carrying an id (an inner boundary) is not split either.
    m.BDID(1, 2) = m.BDID(2, 3) = 2;
    EXPECT_EQ(corerefine::split_link(m, 4, 1), 0);
    m.BDID(1, 2) = m.BDID(2, 3) = 0;
    int32_t node = corerefine::split_link(m, 4, 1);
    EXPECT_EQ(node, 5);
    EXPECT_DOUBLE_EQ(m.POS[5].x, 0.5);
    EXPECT_DOUBLE_EQ(m.POS[5].y, 0.5);
    EXPECT_EQ(m.NCELLS, 4);
    EXPECT_EQ(check_of(m), "");
}

TEST(CountSplits, CellsAboveTheSplitLimitAndBelowTheMergeLimit) {
    periodic_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2); // 8 cells
    m.delete_cell(8);
    dvector values;
    values.resize(8, 8);
    const double v[8] = {0.5, 1, 2, 3, 0.1, 0, 5, 9};
    for (int32_t c = 1; c <= 8; ++c)
        values[c] = v[c - 1];
    struct limits {
        double split, merge;
        int32_t count;
    };
    // Cell 8 (9) is dead; values equal to a limit are not counted.
    const limits cases[] = {{2, 0, 2}, {2, 0.5, 4}, {2, 1, 5}, {10, 0, 0}, {0, 0, 6}, {-1, 0, 7}};
    for (const limits &t : cases)
        EXPECT_EQ(corerefine::count_splits(m, t.split, t.merge, values), t.count)
            << t.split << " " << t.merge;
    // A vector shorter than the cells counts only the cells it covers.
    values.resize(3, 8);
    EXPECT_EQ(corerefine::count_splits(m, 0.7, 0, values), 2);
}

// split_tri3 fans a triangle out from a node inside it into three consistent cells.
TEST(SplitTri3, ThreeCellsRoundTheInteriorNode) {
    periodic_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    m.CELLMAT[4] = 7;
    // Cell 4 = (2, 6, 5), with neighbours on every side.
    int32_t x = m.new_node2(0.8, 0.3, 0);
    m.NODECELLS[x].append(99); // a stale entry the split empties
    int32_t cells = m.NCELLS;
    corerefine::split_tri3(m, 4, x);
    EXPECT_EQ(m.NCELLS, cells + 2);
    EXPECT_EQ(m.NODECELLS[x].length(), 3);
    EXPECT_EQ(mesh_faults(m), "");
    EXPECT_EQ(check_of(m, meshcheck::shared_nodes | meshcheck::inverted | meshcheck::list_nabors),
              "");
    EXPECT_NEAR(total_measure(m), 1, 1e-15);
    for (int32_t c = cells + 1; c <= m.NCELLS; ++c)
        EXPECT_EQ(m.CELLMAT[c], 7);
    EXPECT_EQ(m.tri_splits, 0);
}

TEST(RotateCellList, TheFirstCellGoesToTheEnd) {
    periodic_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    std::vector<int32_t> before(m.NODECELLS[5].begin(), m.NODECELLS[5].end());
    corerefine::rotate_cell_list(m, 5);
    std::vector<int32_t> after(m.NODECELLS[5].begin(), m.NODECELLS[5].end());
    ASSERT_EQ(before.size(), 6u);
    std::rotate(before.begin(), before.begin() + 1, before.end());
    EXPECT_EQ(after, before);
}

TEST(SplitCell, BasesThatCannotBeSplit) {
    periodic_mesh none(basisfun::no_basis);
    EXPECT_EQ(first_line(error_of([&] { corerefine::split_cell(none, 1); })), "Error: BAD BASIS");
    periodic_mesh ten(basisfun::tri3);
    meshtest::build_tri3(ten, 1);
    ten.set_basis(basisfun::tri10);
    EXPECT_EQ(first_line(error_of([&] { corerefine::split_tri(ten, 1, 1); })),
              "Error: BAD SPLIT BASIS");
}

// New nodes of a curved cell are placed through the cell's element, which maps through its
// side nodes: a bent cell splits like a straight one, into cells that keep the mesh whole.
TEST(SplitPair, ACurvedCellSplitsThroughItsElementsShape) {
    for (bool bent : {false, true}) {
        periodic_mesh m(basisfun::tri3);
        meshtest::build_tri6(m, 1);
        m.XBASIS[1] = basisfun::tri6;
        if (bent) m.POS[m.NODIX(1, 4)].x += 0.1; // cell 1's side node on x = 1
        std::string error = error_of([&] { corerefine::split_pair6(m, 1, 1, 0, 0); });
        EXPECT_EQ(first_line(error), "");
        EXPECT_EQ(m.NCELLS, 3);
        EXPECT_EQ(mesh_faults(m), "");
    }
}

// The trace prints its legs and both lists; a fifth entry, which would run past the lists,
// is the mismatch error after the trace is printed as BAD BTRACE.
TEST(Btrace, PrintFlipAndOverflow) {
    btrace t;
    t.start(3, 1, 9, 2);
    t.add(4, 3, 10, 3);
    t.set_legs(5, 6);
    t.flip();
    t.start(7, 2, 11, 1);
    std::string text = meshtest::debug_written([&] { t.print(current_context()->debug, "TR"); });
    EXPECT_EQ(text, "TR LEFT LEG (5,6) RIGHT LEG (5,6)\nLEFT CELLS\n A(7,2) B(11,1)\nRIGHT CELLS\n"
                    " A(3,1) B(9,2)\n A(4,3) B(10,3)\n");
    for (int32_t i = 0; i < 3; ++i)
        t.add(i, 1, i, 1);
    std::string error;
    std::string written =
        meshtest::debug_written([&] { error = error_of([&] { t.add(1, 1, 1, 1); }); });
    EXPECT_EQ(first_line(error), "Error: Special Boundaries don't Match");
    EXPECT_EQ(meshtest::before_error(written).substr(0, 16), "BAD BTRACE LEFT ");
    EXPECT_EQ(t.left_count, 4);
    t.clear();
    EXPECT_EQ(t.left_count + t.right_count + t.left_leg[0] + t.right_leg[1], 0);
}
