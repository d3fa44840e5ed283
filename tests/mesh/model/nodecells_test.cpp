// Node cell lists, neighbour patches and node matching.
#include <gtest/gtest.h>

#include <algorithm>

#include "mesh/meshfixture.h"
#include "mesh/model/coremesh2.h"

using meshtest::before_error;
using meshtest::debug_written;
using meshtest::error_of;
using meshtest::first_line;
using meshtest::hooked_mesh;

namespace {

std::vector<int32_t> list_of(const lvector &v) {
    return std::vector<int32_t>(v.begin(), v.end());
}

// The node of a 2 x 2 grid at (i/2, j/2).
int32_t grid_node(int32_t i, int32_t j) {
    return j * 3 + i + 1;
}

// The cell met turning around the node from the cell, as the ordering walks.
int32_t next_around(const coremesh &m, int32_t node, int32_t cell) {
    int32_t k = m.node_index(cell, node);
    return m.NABOR(cell, k % 3 + 1);
}

} // namespace

TEST(NodeCells, ListsKeepEachCellOnceInTheOrderAdded) {
    hooked_mesh m(basisfun::tri3);
    m.new_node2(0, 0, 0);
    const int32_t six[6] = {4, 0, 2, 4, 9, 1};
    m.new_nodecells6(1, six);
    m.new_nodecells3(1, 2, -1, 7);
    m.new_nodecells4(1, 8, 7, 3, 0);
    m.new_nodecells(1, 5, 5);
    EXPECT_EQ(list_of(m.NODECELLS[1]), (std::vector<int32_t>{4, 2, 9, 1, 7, 8, 3, 5}));
    EXPECT_EQ(m.has_nodecell(1, 9), 1);
    m.drop_nodecell(1, 9);
    m.drop_nodecell(1, 6); // absent: nothing
    EXPECT_EQ(m.has_nodecell(1, 9), 0);
    lvector copy;
    m.copy_nodecells(copy, 1);
    EXPECT_EQ(list_of(copy), (std::vector<int32_t>{4, 2, 1, 7, 8, 3, 5}));
    lvector more;
    more.append(6);
    more.append(2);
    m.add_nodecells(more, 1);
    EXPECT_EQ(list_of(more), (std::vector<int32_t>{6, 2, 4, 1, 7, 8, 3, 5}));
    m.set_nodecells(1, more);
    EXPECT_EQ(list_of(m.NODECELLS[1]), list_of(more));
    m.fix_nodecell(1, 7, 70);
    EXPECT_EQ(m.NODECELLS[1][5], 70);
    EXPECT_EQ(debug_written([&] { m.print_nodecells(current_context()->debug, 1); }),
              " NODECELLS:     6     2     4     1    70     8     3     5\n");
}

TEST(NodeCells, ACellForANodeOutsideTheMeshIsRefused) {
    hooked_mesh m(basisfun::tri3);
    m.new_node2(0, 0, 0);
    for (int32_t node : {0, 2, -3}) {
        std::string message;
        std::string written =
            debug_written([&] { message = error_of([&] { m.new_nodecell(node, 1); }); });
        EXPECT_EQ(first_line(message), "Error: BAD NODECELL");
        EXPECT_EQ(before_error(written), "NEW_NODECELL NODE " + std::to_string(node) + " CELL 1\n");
    }
    m.new_nodecell(5, 0); // no cell: nothing, not even the node test
    EXPECT_EQ(m.NODECELLS[1].length(), 0);
}

// Replacing an entry that is not in the list means the lists no longer describe the cells;
// the patch stops there instead of going on over them.
TEST(NodeCells, APatchOfAMissingEntryIsAnError) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 1);
    std::string message;
    std::string written =
        debug_written([&] { message = error_of([&] { m.fix_nodecell(1, 9, 3); }); });
    EXPECT_EQ(first_line(message), "Error: Bad Nodecell Patch");
    EXPECT_EQ(before_error(written), "FIX_NODECELL NODE 1 FROM 9 TO 3\n NODECELLS:     1     2\n");
    EXPECT_TRUE(m.pauses.empty());
    EXPECT_EQ(list_of(m.NODECELLS[1]), (std::vector<int32_t>{1, 2}));
}

TEST(NodeCells, NeighbourPatchesGoThroughPeriodicLinks) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 1);
    // Cell 1's sides: 1 across (2,4) on the boundary, 2 across (4,1) to cell 2.
    ASSERT_EQ(m.NABOR(1, 2), 2);
    m.fix_nabor(1, 2, 7);
    EXPECT_EQ(m.NABOR(1, 2), 7);
    m.NABOR(2, 3) = -5;
    m.fix_nabor(-2, 5, 6); // the row of cell 2, negated values
    EXPECT_EQ(m.NABOR(2, 3), -6);
    m.fix_nabor(0, 1, 2); // nothing
    m.replace_nabor(-2, 7, 8);
    m.replace_nabor(1, 7, 8);
    EXPECT_EQ(m.NABOR(1, 2), 8);
    std::string message;
    std::string written =
        debug_written([&] { message = error_of([&] { m.fix_nabor(-2, 1, 3); }); });
    EXPECT_EQ(first_line(message), "Error: BAD NEIGHBOR PATCH");
    EXPECT_EQ(before_error(written), "FIX_NABOR cell -2  from 1 to 3 (0,0,-6)\n");
}

TEST(NodeCells, OrderingAnInteriorNodeClosesItsRing) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    int32_t node = grid_node(1, 1);
    lvector &list = m.NODECELLS[node];
    ASSERT_EQ(list.length(), 6);
    std::vector<int32_t> cells = list_of(list);
    std::reverse(cells.begin(), cells.end());
    std::swap(cells[1], cells[4]);
    for (int32_t k = 1; k <= 6; ++k)
        list[k] = cells[size_t(k) - 1];
    int32_t first = list[1];
    EXPECT_EQ(m.order_nodecells(node), first);
    EXPECT_EQ(list[1], first);
    for (int32_t k = 1; k <= 6; ++k)
        EXPECT_EQ(next_around(m, node, list[k]), list[k % 6 + 1]) << k;
    std::vector<int32_t> sorted = list_of(list);
    std::sort(sorted.begin(), sorted.end());
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(sorted, cells);
}

TEST(NodeCells, OrderingABoundaryNodeFindsTheFanFromItsStart) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    int32_t node = grid_node(1, 0);
    m.NODEKIND[node] = meshbits::edge;
    lvector &list = m.NODECELLS[node];
    ASSERT_EQ(list.length(), 3);
    // Put the cell the walk ends at first: the walk from it breaks and the next start is
    // tried.
    for (int32_t start = 1; start <= 3; ++start) {
        std::vector<int32_t> cells = list_of(list);
        std::rotate(cells.begin(), cells.begin() + 1, cells.end());
        for (int32_t k = 1; k <= 3; ++k)
            list[k] = cells[size_t(k) - 1];
        EXPECT_EQ(m.order_nodecells(node), 0);
        EXPECT_EQ(next_around(m, node, list[1]), list[2]);
        EXPECT_EQ(next_around(m, node, list[2]), list[3]);
        EXPECT_EQ(next_around(m, node, list[3]), 0);
    }
}

TEST(NodeCells, AnInteriorNodeWhoseCellsDoNotCloseKeepsItsOrder) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    int32_t node = grid_node(1, 1);
    m.delete_cell(m.NODECELLS[node][3]);
    std::vector<int32_t> before = list_of(m.NODECELLS[node]);
    for (int32_t k = 0; k < 5; ++k) {
        std::rotate(before.begin(), before.begin() + 1, before.end());
        for (int32_t j = 1; j <= 5; ++j)
            m.NODECELLS[node][j] = before[size_t(j) - 1];
        EXPECT_EQ(m.order_nodecells(node), -1);
        EXPECT_EQ(list_of(m.NODECELLS[node]), before);
    }
}

TEST(NodeCells, RotatingStopsWhereTheGroupChanges) {
    hooked_mesh m(basisfun::tri3);
    m.new_node2(0, 0, 0);
    lvector group;
    group.create(4, 4);
    struct expected {
        std::vector<int32_t> groups; // of cells 1-4
        std::vector<int32_t> after;
    };
    const expected table[] = {{{1, 1, 2, 2}, {1, 2, 3, 4}},
                              {{2, 1, 1, 2}, {2, 3, 4, 1}},
                              {{1, 2, 2, 1}, {2, 3, 4, 1}},
                              {{1, 1, 1, 1}, {1, 2, 3, 4}}};
    for (const expected &e : table) {
        for (int32_t c = 1; c <= 4; ++c)
            group[c] = e.groups[size_t(c) - 1];
        lvector list;
        for (int32_t c = 1; c <= 4; ++c)
            list.append(c);
        m.set_nodecells(1, list);
        m.rotate_nodecells(1, group);
        EXPECT_EQ(list_of(m.NODECELLS[1]), e.after);
    }
}

// A dead node at the point is passed over: a cell made on it would lose the node at the next
// squeeze.
TEST(NodeCells, MatchingFindsTheFirstLiveNodeStrictlyWithinTheTolerance) {
    hooked_mesh m(basisfun::tri3);
    m.new_node2(0, 0, 0);
    m.new_node2(1, 0, 0);
    m.new_node2(1, 0.25, 0);
    m.kill_node(1);
    EXPECT_EQ(m.match_node2(1e-9, 0, 1e-6, 0), 4);
    EXPECT_EQ(m.match_node2(1, 0.2, 0.1, 0), 3);
    EXPECT_EQ(m.match_node2(1, 0.2, 0.3, 0), 2);
    EXPECT_EQ(m.match_node2(1, 0.5, 0.25, 0), 5);            // 0.25 away is not within 0.25
    EXPECT_EQ(m.match_node(dpoint3{1, 0, 0.01}, 0.1, 1), 6); // only node 1 is looked at
    EXPECT_EQ(m.KINDEX[6], 0);
    EXPECT_EQ(m.match_node(dpoint3{1, 0, 0.01}, 0.1, 99), 2);
}

// The surfaces of two tetrahedra that touch at one corner: its cells form two closed fans,
// listed interleaved. Ordering puts each fan in turn, every cell once. The walk took up the
// second fan at the list's next position, which held a cell of the first fan: that cell was
// listed twice and one of the second fan lost; a 3D front whose surface touched itself so
// then failed at its next squeeze, which found the lost cell missing from its corner's list
// ("Bad Nodecell Patch").
TEST(NodeCells, OrderingANodeWhereTwoClosedFansTouchKeepsEveryCell) {
    hooked_mesh m(basisfun::tri3);
    const dpoint3 at[7] = {{0, 0, 0},  {1, 0, 0},  {0, 1, 0}, {0, 0, 1},
                           {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    for (const dpoint3 &p : at)
        m.new_node3(p.x, p.y, p.z, 0);
    const int32_t faces[8][3] = {{1, 3, 2}, {1, 2, 4}, {1, 6, 5}, {1, 4, 3},
                                 {1, 5, 7}, {1, 7, 6}, {2, 3, 4}, {5, 6, 7}};
    for (const auto &f : faces)
        m.new_tri(f[0], f[1], f[2], 1);
    coremesh2::resolve_nabors2(m);
    const std::vector<int32_t> cells = list_of(m.NODECELLS[1]);
    ASSERT_EQ(cells, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_GT(m.order_nodecells(1), 0);
    const std::vector<int32_t> ordered = list_of(m.NODECELLS[1]);
    std::vector<int32_t> sorted = ordered;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, cells);
    // Each half of the list is one fan, closed in turning order.
    for (int32_t half = 0; half < 2; ++half)
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ(next_around(m, 1, ordered[size_t(3 * half + k)]),
                      ordered[size_t(3 * half + (k + 1) % 3)])
                << half << " " << k;
}
