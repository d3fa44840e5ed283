// Removing cells and nodes: clearing, deleting and the squeezes that renumber.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "mesh/meshfixture.h"

using meshtest::hooked_mesh;
using meshtest::mesh_faults;

namespace {

using corners = std::array<dpoint3, 3>;

corners corners_of(const coremesh &m, int32_t cell) {
    return {m.POS[m.NODIX(cell, 1)], m.POS[m.NODIX(cell, 2)], m.POS[m.NODIX(cell, 3)]};
}

bool same(const corners &a, const corners &b) {
    for (size_t k = 0; k < 3; ++k)
        if (a[k].x != b[k].x || a[k].y != b[k].y || a[k].z != b[k].z) return false;
    return true;
}

} // namespace

TEST(Squeeze, DeletingTheOnlyCellOfANodeKillsItAndTheNodeSqueezeRenumbers) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    // Node 3, the corner (1, 0), lies in cell 3 only.
    ASSERT_EQ(m.NODECELLS[3].length(), 1);
    int32_t cell = m.NODECELLS[3][1];
    std::vector<corners> before;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        before.push_back(corners_of(m, c));
    m.delete_cell(cell);
    EXPECT_FALSE(m.node_live(3));
    EXPECT_EQ(m.dead_cells, 1);
    EXPECT_EQ(mesh_faults(m), "");
    m.finder.built = 1;
    m.dead_nodes = 4;
    m.compress_nodes();
    EXPECT_EQ(m.NODES, 8);
    EXPECT_EQ(m.dead_nodes, 0);
    EXPECT_EQ(m.finder.built, 0);
    EXPECT_EQ(m.node_squeezes, 1);
    EXPECT_EQ(m.last_node_map, (std::vector<int32_t>{1, 2, 0, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(m.nodes_moved, 6);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (c == cell) {
            EXPECT_EQ(m.NODIX(c, 1), 0);
            continue;
        }
        EXPECT_TRUE(same(corners_of(m, c), before[size_t(c) - 1])) << c;
    }
    EXPECT_EQ(mesh_faults(m), "");
}

TEST(Squeeze, ASqueezeWithoutDeadCellsLeavesTheMapTheIdentity) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    lmatrix nodes, nabors;
    nodes.Assign(m.NODIX);
    nabors.Assign(m.NABOR);
    m.dead_cells = 2;
    m.finder.built = 1;
    lvector map;
    m.squeeze_cells(map);
    ASSERT_EQ(map.length(), 8);
    for (int32_t c = 1; c <= 8; ++c)
        EXPECT_EQ(map[c], c);
    EXPECT_EQ(m.NCELLS, 8);
    EXPECT_EQ(m.dead_cells, 0);
    EXPECT_EQ(m.finder.built, 0);
    EXPECT_EQ(m.cell_squeezes, 1);
    EXPECT_EQ(m.cells_copied, 0);
    for (int32_t c = 1; c <= 8; ++c)
        for (int32_t k = 1; k <= 3; ++k) {
            EXPECT_EQ(m.NODIX(c, k), nodes(c, k));
            EXPECT_EQ(m.NABOR(c, k), nabors(c, k));
        }
}

TEST(Squeeze, SqueezingCellsRenumbersNeighboursListsAndPeriodicLinks) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 3);
    // A periodic pair between the bottom of cell 1 (side 3) and the top of cell 18 (side 1).
    ASSERT_EQ(m.NABOR(1, 3), 0);
    ASSERT_EQ(m.NABOR(18, 1), 0);
    m.NABOR(1, 3) = -18;
    m.NABOR(18, 1) = -1;
    std::vector<corners> kept;
    m.delete_cell(2);
    m.delete_cell(9);
    // Cell 12 dies without being cleared: its neighbours' links to it vanish in the squeeze.
    m.CELLFLAGS[12] = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) kept.push_back(corners_of(m, c));
    m.compress_cells();
    ASSERT_EQ(m.NCELLS, 15);
    for (int32_t c = 1; c <= 15; ++c)
        EXPECT_TRUE(same(corners_of(m, c), kept[size_t(c) - 1])) << c;
    EXPECT_EQ(m.NABOR(1, 3), -15);
    EXPECT_EQ(m.NABOR(15, 1), -1);
    for (int32_t c = 16; c <= 18; ++c)
        EXPECT_EQ(m.CELLFLAGS[c] & 1, 0); // the rows past the end lose their live bit
    EXPECT_EQ(m.last_cell_map[1], 0);
    EXPECT_EQ(m.last_cell_map[11], 0);
    EXPECT_EQ(m.last_cell_map[17], 15);
    EXPECT_EQ(mesh_faults(m), "");
}

// A cell cleared out of a periodic pair takes its partner's link with it: the partner no
// longer points at a dead cell.
TEST(Squeeze, ClearingACellUnlinksItsNeighboursOnBothKindsOfSide) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    // The bottom of cell 1 and the left side of cell 6 make a periodic pair.
    ASSERT_EQ(m.NABOR(6, 2), 0);
    m.NABOR(1, 3) = -6;
    m.NABOR(6, 2) = -1;
    m.CELLMAT[1] = 4;
    int32_t neighbour = m.NABOR(1, 2);
    ASSERT_GT(neighbour, 0);
    m.clear_cell(1);
    EXPECT_EQ(m.NABOR(6, 2), 0);
    EXPECT_EQ(m.nabor_index(neighbour, 1), 0);
    for (int32_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(m.NABOR(1, k), 0);
        EXPECT_EQ(m.NODIX(1, k), 0);
    }
    EXPECT_EQ(m.CELLFLAGS[1], 0);
    EXPECT_EQ(m.CELLREG[1], 0);
    EXPECT_EQ(m.CELLMAT[1], 0);
    EXPECT_EQ(m.BDID(1, 3), 1); // boundary ids and the basis stay
    EXPECT_EQ(m.XBASIS[1], basisfun::tri3);
    EXPECT_EQ(m.dead_cells, 1);
    EXPECT_EQ(m.cells_cleared, 1);
    m.clear_cell(99); // beyond the cells: only the hook hears of it
    EXPECT_EQ(m.dead_cells, 1);
    EXPECT_EQ(m.cells_cleared, 2);
}

TEST(Squeeze, MovingANodeTakesItsListAndEmptiesTheSource) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 1);
    m.KINDEX[4] = 7;
    m.NODEKIND[4] = meshbits::joint;
    m.move_node(1, 4);
    EXPECT_EQ(m.POS[1].x, 1);
    EXPECT_EQ(m.KINDEX[1], 7);
    EXPECT_EQ(m.NODEKIND[1], meshbits::joint);
    EXPECT_EQ(m.NODECELLS[1].length(), 2);
    EXPECT_EQ(m.NODECELLS[4].length(), 0);
    EXPECT_EQ(m.nodes_moved, 1);
}

// Random appends, deletes and squeezes of a triangle mesh keep every invariant, and the live
// cells stay, by position, those of a plain list kept beside the mesh: appending adds at the
// end, deleting marks an entry dead, and a cell squeeze drops the dead entries in order.
TEST(Squeeze, RandomEditsKeepTheInvariantsAndTheCellsOfAPlainList) {
    struct slot {
        bool live;
        corners at;
    };
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&random](int32_t n) {
            return std::uniform_int_distribution<int32_t>(1, n)(random);
        };
        auto point = [&random] {
            std::uniform_real_distribution<double> u(-1, 2);
            return dpoint3{u(random), u(random), 0};
        };
        hooked_mesh m(basisfun::tri3);
        m.node_block = m.cell_block = 8; // many resizes on the way
        meshtest::build_tri3(m, 3);
        std::vector<slot> list;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            list.push_back({true, corners_of(m, c)});
        for (int32_t step = 0; step < 150; ++step) {
            int32_t live = 0;
            for (const slot &s : list)
                live += s.live;
            int32_t op = pick(10);
            if (op <= 2 || live == 0) {
                int32_t a = m.new_node(point(), 0), b = m.new_node(point(), 0);
                int32_t c = m.new_node(point(), 0);
                m.new_tri(a, b, c, 2);
                list.push_back({true, corners_of(m, m.NCELLS)});
            } else if (op <= 5) {
                // A new cell against a free side of a live cell, linked to it through its
                // nodes' lists.
                int32_t cell = 0, side = 0;
                for (int32_t tries = 0; tries < 50 && side == 0; ++tries) {
                    cell = pick(m.NCELLS);
                    if (!m.cell_live(cell)) continue;
                    side = m.nabor_index(cell, 0);
                }
                if (side == 0) continue;
                int32_t p = m.NODIX(cell, rot[side][2]), q = m.NODIX(cell, rot[side][3]);
                int32_t r = m.new_node(point(), 0);
                int32_t made = m.new_tri(q, p, r, 1);
                coremesh2::naborize2(m, p);
                EXPECT_EQ(m.NABOR(cell, side), made);
                list.push_back({true, corners_of(m, made)});
            } else if (op <= 8) {
                int32_t n = pick(live);
                for (size_t i = 0; i < list.size(); ++i)
                    if (list[i].live && --n == 0) {
                        m.delete_cell(int32_t(i) + 1);
                        list[i].live = false;
                        break;
                    }
            } else if (op == 9) {
                m.compress_cells();
                std::erase_if(list, [](const slot &s) { return !s.live; });
            } else {
                m.compress_nodes();
            }
            ASSERT_EQ(mesh_faults(m), "") << "step " << step << " op " << op;
            ASSERT_EQ(meshtest::check_written(m, basisfun::tri3,
                                              meshcheck::shared_nodes | meshcheck::list_nabors),
                      "")
                << "step " << step << " op " << op;
            ASSERT_EQ(m.NCELLS, int32_t(list.size()));
            for (int32_t c = 1; c <= m.NCELLS; ++c) {
                ASSERT_EQ(m.cell_live(c), list[size_t(c) - 1].live) << c;
                if (!m.cell_live(c)) continue;
                ASSERT_TRUE(same(corners_of(m, c), list[size_t(c) - 1].at)) << c;
            }
        }
        m.compress_cells();
        m.compress_nodes();
        std::erase_if(list, [](const slot &s) { return !s.live; });
        ASSERT_EQ(mesh_faults(m), "");
        ASSERT_EQ(m.NCELLS, int32_t(list.size()));
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            EXPECT_TRUE(same(corners_of(m, c), list[size_t(c) - 1].at));
        for (int32_t n = 1; n <= m.NODES; ++n)
            EXPECT_TRUE(m.node_live(n) && m.NODECELLS[n].length() > 0);
    }
}
