// Edge splits of tetrahedral meshes: the ring of an edge, what a split makes, the boundary ids
// of the halves, the choice of the edge, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mesh/model/domain3fixture.h"
#include "mesh/model/compmesh3.h"
#include "mesh/refinement/corerefine.h"
#include "mesh/refinement/splitfixture.h"

using meshtest::box_domain;
using meshtest::check_written;
using meshtest::debug_written;
using meshtest::error_of;
using meshtest::first_line;
using meshtest::mesh_faults;
using splittest::total_measure;

namespace {

// The node at grid point (i, j, k) of a box of nx by ny cells.
int32_t grid_node(int32_t nx, int32_t ny, int32_t i, int32_t j, int32_t k) {
    return (k * (ny + 1) + j) * (nx + 1) + i + 1;
}

// Splits the ring of the edge key-row with the pattern of the mesh's basis.
int32_t split_ring(coremesh &m, int32_t key, int32_t row, lvector &cells, lvector &names) {
    int32_t closure = corerefine::order_cells(m, cells, names, key, row);
    switch (m.basis) {
    case basisfun::tet4:
        return corerefine::split_ring4(m, key, row, cells, names, closure);
    case basisfun::tet10:
        return corerefine::split_ring10(m, key, row, cells, names, closure);
    default:
        return corerefine::split_ring20(m, key, row, cells, names, closure);
    }
}

int32_t flags_for(uint8_t selector) {
    int32_t flags = 127 | meshcheck::duplicate_nodes;
    if (selector != basisfun::tet4) flags |= meshcheck::node_placement;
    return flags;
}

// The length of the edge named 5-10 of a cell.
double edge_length(const coremesh &m, int32_t cell, int32_t name) {
    return m.POS[m.NODIX(cell, coremesh3::edge_ends[name][1])].distance(
        m.POS[m.NODIX(cell, coremesh3::edge_ends[name][2])]);
}

} // namespace

// The diagonal of the inner grid cube of a 2 x 2 x 2 box has a closed ring of six cells; the
// face diagonal from (1,0,1) to (2,0,2) lies on the face y = 0 and has a chain.
TEST(Split3, RingCountsOfInteriorAndBoundaryEdges) {
    struct row_case {
        uint8_t selector;
        bool boundary;
        int32_t closure, ring, new_nodes; // new_nodes in terms of the ring length n below
    };
    // tet20: the vertex and two side nodes on the edge, three nodes per face between ring cells
    // (and at each chain end), one centre per ring cell.
    const row_case cases[] = {
        {basisfun::tet4, false, 1, 6, 1},          {basisfun::tet10, false, 1, 6, 2 + 6},
        {basisfun::tet20, false, 1, 6, 3 + 4 * 6}, {basisfun::tet4, true, 0, 2, 1},
        {basisfun::tet10, true, 0, 2, 3 + 2},      {basisfun::tet20, true, 0, 2, 3 + 3 * 3 + 2},
    };
    for (const row_case &c : cases) {
        SCOPED_TRACE(testing::Message() << basisfun::basis_names[c.selector]
                                        << (c.boundary ? " boundary" : " interior"));
        box_domain box(2, 2, 2);
        compmesh &m = box.m;
        if (c.selector != basisfun::tet4) compmesh3::midsides3(m, c.selector);
        int32_t key = c.boundary ? grid_node(2, 2, 1, 0, 1) : grid_node(2, 2, 1, 1, 1);
        int32_t row = grid_node(2, 2, 2, c.boundary ? 0 : 2, 2);
        lvector cells, names;
        ASSERT_EQ(corerefine::order_cells(m, cells, names, key, row), c.closure);
        ASSERT_EQ(cells.length(), c.ring);
        for (int32_t i = 1; i <= cells.length(); ++i) {
            // Consecutive ring cells share a face through the edge.
            int32_t next = i < cells.length() ? cells[i + 1] : cells[1];
            if (i < cells.length() || c.closure == 1) {
                EXPECT_NE(m.nabor_index(cells[i], next), 0) << "position " << i;
            }
        }
        int32_t nodes = m.NODES, before = m.NCELLS;
        double middle_y = c.boundary ? 0 : 1.5;
        int32_t M = split_ring(m, key, row, cells, names);
        EXPECT_EQ(m.NCELLS - before, c.ring);
        EXPECT_EQ(m.NODES - nodes, c.new_nodes);
        EXPECT_NEAR(m.POS[M].distance(dpoint3{1.5, middle_y, 1.5}), 0, 1e-15);
        EXPECT_EQ(check_written(m, c.selector, flags_for(c.selector)), "");
        EXPECT_EQ(mesh_faults(m), "");
        EXPECT_EQ(box.id_faults(), "");
        EXPECT_NEAR(total_measure(m), 8, 1e-13);
        // The old cells keep key, the new ones take row; both have M.
        for (int32_t i = 1; i <= c.ring; ++i) {
            EXPECT_TRUE(m.node_index(cells[i], key) && m.node_index(cells[i], M));
            EXPECT_TRUE(m.node_index(before + i, row) && m.node_index(before + i, M));
        }
    }
}

// Both halves of a boundary face through the split edge keep its id; the face between the
// halves of a cell has none.
TEST(Split3, HalvesOfBoundaryFacesKeepTheirIds) {
    for (uint8_t selector : {basisfun::tet4, basisfun::tet10, basisfun::tet20}) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        box_domain box(2, 2, 2);
        compmesh &m = box.m;
        if (selector != basisfun::tet4) compmesh3::midsides3(m, selector);
        int32_t key = grid_node(2, 2, 1, 0, 1), row = grid_node(2, 2, 2, 0, 2);
        lvector cells, names;
        int32_t before = m.NCELLS;
        int32_t M = split_ring(m, key, row, cells, names);
        // Face 1 lies on y = 0; two boundary triangles had the edge, four halves now have M.
        int32_t halves = 0;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t *f = basisfun::tet_faces[k];
                bool has_m =
                    m.NODIX(c, f[1]) == M || m.NODIX(c, f[2]) == M || m.NODIX(c, f[3]) == M;
                if (has_m && m.NABOR(c, k) == 0) {
                    EXPECT_EQ(m.BDID(c, k), 1) << "cell " << c << " face " << k;
                    ++halves;
                }
            }
        EXPECT_EQ(halves, 4);
        for (int32_t i = 1; i <= cells.length(); ++i) {
            int32_t n = before + i;
            EXPECT_EQ(m.NABOR(n, 1), cells[i]);
            EXPECT_EQ(m.BDID(n, 1), 0);
            EXPECT_EQ(m.BDID(cells[i], m.nabor_index(cells[i], n)), 0);
        }
    }
}

// Cells taken away from the closed ring of the inner diagonal leave two or three chains.
TEST(Split3, TwoChainsSplitAndThreeStop) {
    for (int32_t chains : {2, 3}) {
        SCOPED_TRACE(chains);
        box_domain box(2, 2, 2);
        compmesh &m = box.m;
        int32_t key = grid_node(2, 2, 1, 1, 1), row = grid_node(2, 2, 2, 2, 2);
        lvector cells, names;
        ASSERT_EQ(corerefine::order_cells(m, cells, names, key, row), 1);
        ASSERT_EQ(cells.length(), 6);
        std::vector<int32_t> gone =
            chains == 2 ? std::vector<int32_t>{1, 4} : std::vector<int32_t>{1, 3, 5};
        for (int32_t i : gone)
            m.delete_cell(cells[i]);
        int32_t kept = cells[2];
        EXPECT_EQ(corerefine::order_cells(m, cells, names, key, row), 1 - chains);
        int32_t count = 0;
        for (int32_t c : cells)
            count += c == 0 ? 1 : 0;
        EXPECT_EQ(count, chains - 1);
        if (chains == 3) {
            EXPECT_EQ(first_line(error_of([&] { corerefine::split_tet(m, kept); })),
                      "Error: Mesh Refinement Error (Hourglass links)");
            continue;
        }
        int32_t before = m.NCELLS;
        int32_t M = corerefine::split_tet(m, kept);
        EXPECT_EQ(m.NCELLS - before, 4);
        EXPECT_NEAR(m.POS[M].distance(dpoint3{1.5, 1.5, 1.5}), 0, 1e-15);
        EXPECT_EQ(mesh_faults(m), "");
        EXPECT_EQ(check_written(m, basisfun::tet4, 1 | 8 | 32), "");
        EXPECT_NEAR(total_measure(m), 8 - 2.0 / 6, 1e-13);
    }
}

TEST(Split3, ChooseEdgeTakesTheLongestOrTheAskedOne) {
    meshtest::hooked_mesh m(basisfun::tet4);
    // Equal lengths keep the lower name: every edge of a regular tetrahedron.
    m.new_node3(1, 1, 1, 0);
    m.new_node3(1, -1, -1, 0);
    m.new_node3(-1, 1, -1, 0);
    m.new_node3(-1, -1, 1, 0);
    int32_t c = m.new_tet(1, 2, 3, 4, 1);
    if (coremesh3::cell_volume(m, c) < 0) m.set_tet_nodes(c, 1, 3, 2, 4);
    EXPECT_EQ(corerefine::choose_edge3(m, c, 0, 0), 5);
    // Any edge is within 0.8 of the longest.
    EXPECT_EQ(corerefine::choose_edge3(m, c, m.NODIX(c, 4), m.NODIX(c, 3)), 10);
    // On random tetrahedra: the longest edge, and an asked edge exactly when it is longer
    // than 0.8 times the longest.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1, 1);
    for (int32_t round = 0; round < 200; ++round) {
        for (int32_t n = 1; n <= 4; ++n)
            m.POS[n] = dpoint3{coordinate(random), coordinate(random), coordinate(random)};
        double longest = 0;
        int32_t expected = 0;
        for (int32_t name = 5; name <= 10; ++name)
            if (edge_length(m, c, name) > longest) {
                longest = edge_length(m, c, name);
                expected = name;
            }
        ASSERT_EQ(corerefine::choose_edge3(m, c, 0, 0), expected);
        for (int32_t name = 5; name <= 10; ++name) {
            int32_t b = m.NODIX(c, coremesh3::edge_ends[name][2]);
            int32_t k = m.NODIX(c, coremesh3::edge_ends[name][1]);
            int32_t wanted = edge_length(m, c, name) > 0.8 * longest ? name : expected;
            ASSERT_EQ(corerefine::choose_edge3(m, c, b, k), wanted) << "round " << round;
        }
    }
}

// A tet10 edge counts as long as its way through the midside node, doubled, less its chord: a
// unit edge bowed out by 0.6 counts 4 sqrt(0.25 + 0.36) - 1 = 2.12, longer than the cell's
// diagonal of sqrt(3).
TEST(Split3, ChooseEdgeCountsACurvedEdgeLonger) {
    box_domain box(1, 1, 1);
    compmesh &m = box.m;
    compmesh3::midsides3(m, basisfun::tet10);
    int32_t c = 1;
    int32_t diagonal = corerefine::choose_edge3(m, c, 0, 0);
    EXPECT_NEAR(edge_length(m, c, diagonal), std::sqrt(3.0), 1e-15);
    int32_t unit = 0;
    for (int32_t name = 5; name <= 10 && unit == 0; ++name)
        if (edge_length(m, c, name) == 1) unit = name;
    ASSERT_NE(unit, 0);
    m.POS[m.NODIX(c, unit)].z += 0.6;
    EXPECT_EQ(corerefine::choose_edge3(m, c, 0, 0), unit);
}

TEST(Split3, OrderCellsFailures) {
    box_domain box(2, 2, 2);
    compmesh &m = box.m;
    int32_t key = grid_node(2, 2, 1, 1, 1), row = grid_node(2, 2, 2, 2, 2);
    // No cell holds both nodes: the lists stay as they were.
    lvector cells, names;
    cells.append(5);
    names.append(7);
    EXPECT_EQ(corerefine::order_cells(m, cells, names, 1, row), -1);
    EXPECT_EQ(cells.length(), 1);
    EXPECT_EQ(names[1], 7);
    EXPECT_EQ(corerefine::split_edge3(m, 1, row), 0);
    // A node list that names a cell without the node.
    int32_t stranger = 1;
    while (m.node_index(stranger, key) || m.node_index(stranger, row))
        ++stranger;
    m.NODECELLS[key].append(stranger);
    m.NODECELLS[row].append(stranger);
    EXPECT_EQ(first_line(error_of([&] { corerefine::order_cells(m, cells, names, key, row); })),
              "Error: Order_Cells Failed!");
}

TEST(Split3, MismatchedRings) {
    for (uint8_t selector : {basisfun::tet4, basisfun::tet10, basisfun::tet20}) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        box_domain box(2, 2, 2);
        compmesh &m = box.m;
        if (selector != basisfun::tet4) compmesh3::midsides3(m, selector);
        int32_t key = grid_node(2, 2, 1, 1, 1), row = grid_node(2, 2, 2, 2, 2);
        lvector cells, names;
        int32_t closure = corerefine::order_cells(m, cells, names, key, row);
        // The second cell's edge named wrongly.
        names[2] = names[2] == 5 ? 6 : 5;
        int32_t wrong = cells[2];
        std::string message;
        std::string written = debug_written([&] {
            message = error_of([&] {
                if (selector == basisfun::tet4)
                    corerefine::split_ring4(m, key, row, cells, names, closure);
                else if (selector == basisfun::tet10)
                    corerefine::split_ring10(m, key, row, cells, names, closure);
                else
                    corerefine::split_ring20(m, key, row, cells, names, closure);
            });
        });
        if (selector != basisfun::tet10) {
            EXPECT_EQ(first_line(message), "Error: MISMATCH");
            continue;
        }
        EXPECT_EQ(first_line(message), "Error: Mesh Refinement Error");
        char line[160];
        int32_t e1 = coremesh3::edge_ends[names[2]][1], e2 = coremesh3::edge_ends[names[2]][2];
        // The new cells are numbered from the first free row; the second ring cell made the
        // second.
        snprintf(line, sizeof line,
                 "Mesh Refinement Error: Cell Pair(%d,%d) (%d != %d) or (%d != %d)\nKcells ", wrong,
                 48 + 2, key, m.NODIX(wrong, e1), row, m.NODIX(wrong, e2));
        EXPECT_EQ(written.substr(0, strlen(line)), line);
        EXPECT_NE(written.find("ERROR"), std::string::npos);
    }
}

TEST(Split3, OtherBasesAreRefused) {
    meshtest::hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 1);
    EXPECT_EQ(first_line(error_of([&] { corerefine::split_tet(m, 1); })),
              "Error: BAD BASIS SELECTOR");
}

// Split into four at an inner point: the cells around it fill the old one, each outer face
// with its neighbour and id.
TEST(Split3, SplitTet4AtAPoint) {
    box_domain box(1, 1, 1);
    compmesh &m = box.m;
    for (int32_t c = 1; c <= 6; ++c) {
        dpoint3 centre;
        for (int32_t k = 1; k <= 4; ++k) {
            centre.x += m.POS[m.NODIX(c, k)].x / 4;
            centre.y += m.POS[m.NODIX(c, k)].y / 4;
            centre.z += m.POS[m.NODIX(c, k)].z / 4;
        }
        int32_t X = m.new_node(centre, 1);
        coremesh3::split_tet4(m, c, X);
    }
    EXPECT_EQ(m.NCELLS, 24);
    EXPECT_EQ(check_written(m, basisfun::tet4, 127 | meshcheck::duplicate_nodes), "");
    EXPECT_EQ(mesh_faults(m), "");
    EXPECT_EQ(box.id_faults(), "");
    EXPECT_NEAR(total_measure(m), 1, 1e-14);
}

// A cell curved on the sphere is split through its own shape: the new nodes on the halves of
// the split edge lie on the curve the cell's nodes describe, close to the sphere, where the
// chord's quarter points would lie a fifth of the radius inside.
TEST(Split3, CurvedCellsSplitAlongTheirShape) {
    for (uint8_t selector : {basisfun::tet10, basisfun::tet20}) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        meshtest::sphere_tet s;
        compmesh &m = s.m;
        compmesh3::midsides3(m, selector);
        compmesh3::set_cell_faces(m, 1);
        ASSERT_EQ(m.XBASIS[1], selector);
        int32_t name = corerefine::choose_edge3(m, 1, 0, 0);
        int32_t key = m.NODIX(1, coremesh3::edge_ends[name][1]);
        int32_t row = m.NODIX(1, coremesh3::edge_ends[name][2]);
        ASSERT_TRUE(key != 4 && row != 4);
        int32_t before = m.NCELLS;
        int32_t M = corerefine::split_tet(m, 1);
        ASSERT_EQ(m.NCELLS, before + 1);
        EXPECT_EQ(mesh_faults(m), "");
        EXPECT_EQ(check_written(m, selector, 1 | 8 | 32), "");
        std::vector<int32_t> on_curve = {M};
        for (auto [cell, end] : {std::pair<int32_t, int32_t>{1, key}, {before + 1, row}}) {
            int32_t u = m.node_index(cell, end), v = m.node_index(cell, M);
            if (selector == basisfun::tet10) {
                on_curve.push_back(m.NODIX(cell, coremesh3::edge_name(u, v)));
            } else {
                on_curve.push_back(m.NODIX(cell, coremesh3::third_position(u, v, 1)));
                on_curve.push_back(m.NODIX(cell, coremesh3::third_position(u, v, 2)));
            }
        }
        for (int32_t node : on_curve)
            EXPECT_NEAR(m.POS[node].magnitude(), 1, 0.01) << "node " << node;
    }
}
