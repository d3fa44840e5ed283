// Adjacency and location queries: sides and faces by their nodes, shared cells, rings,
// points in cells, locating nodes, centres and measures, and the walk to a point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "mesh/meshfixture.h"

using meshtest::error_of;
using meshtest::hooked_mesh;

namespace {

int32_t node2(int32_t n, int32_t i, int32_t j) {
    return j * (n + 1) + i + 1;
}

dpoint xy(const dpoint3 &p) {
    return dpoint{p.x, p.y};
}

} // namespace

TEST(Queries, SidesAndFacesByTheirNodes) {
    hooked_mesh tri(basisfun::tri3);
    meshtest::build_tri3(tri, 1); // cell 1 = (1, 2, 4)
    EXPECT_EQ(tri.side_index(1, 2, 4), 1);
    EXPECT_EQ(tri.side_index(1, 4, 2), 0);
    EXPECT_EQ(tri.find_side(1, 4, 2), 1);
    EXPECT_EQ(tri.find_side(1, 1, 2), 3);
    EXPECT_EQ(tri.find_side(1, 1, 3), 0);
    EXPECT_EQ(tri.find_side(0, 1, 2), 0);
    EXPECT_EQ(tri.nabor_index(1, 0), 1); // the first side without a neighbour

    hooked_mesh tet(basisfun::tet4);
    for (int32_t i = 0; i < 4; ++i)
        tet.new_node3(i == 1, i == 2, i == 3, 0);
    int32_t c = tet.new_tet(1, 2, 3, 4, 1);
    // Face k in either rotation sense; the cyclic order only in the table's.
    for (int32_t k = 1; k <= 4; ++k) {
        const int32_t *f = basisfun::tet_faces[k];
        EXPECT_EQ(tet.face_index(c, f[2], f[3], f[1]), k);
        EXPECT_EQ(tet.face_index(c, f[1], f[3], f[2]), 0);
        EXPECT_EQ(tet.find_face(c, f[1], f[3], f[2]), k);
        EXPECT_EQ(tet.find_face(c, f[3], f[2], f[1]), k);
    }
}

TEST(Queries, SharedCellsFromEitherEndOfTheLists) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    // Node 2 lists cells 1, 3 and 4; node 5 lists 1, 2, 4, 6, 7 and 8: they share 1 and 4.
    lvector shared;
    ASSERT_EQ(m.common_cells(shared, 2, 5), 2);
    EXPECT_EQ(m.common_cell(2, 5), 1);
    EXPECT_EQ(m.last_common_cell(2, 5), 4);
    EXPECT_EQ(m.common_cell3(2, 5, 6), 4);
    EXPECT_EQ(m.common_cell3(2, 5, 7), 0);
    EXPECT_EQ(m.last_common_cell(2, 0), 0);
    EXPECT_EQ(m.common_cell3(0, 2, 5), 0);
}

// On a list sorted by order_nodecells, the ring lists the nodes around in turning order,
// each once.
namespace {

// The cells on three nodes by a plain search of the first node's list, the answer the
// marked intersection must give in the same order.
std::vector<int32_t> scanned_common(const coremesh &m, int32_t a, int32_t b, int32_t c) {
    std::vector<int32_t> out;
    if (a < 1 || a > m.NODES || b < 1 || b > m.NODES || c < 1 || c > m.NODES) return out;
    for (int32_t x : m.NODECELLS[a])
        if (x > 0 && m.NODECELLS[b].find(x) && m.NODECELLS[c].find(x) &&
            std::find(out.begin(), out.end(), x) == out.end())
            out.push_back(x);
    return out;
}

std::vector<int32_t> scanned_common(const coremesh &m, int32_t a, int32_t b) {
    return scanned_common(m, a, b, b);
}

// The other nodes of the node's cells in order of appearance, by a plain search.
std::vector<int32_t> scanned_nabors(const coremesh &m, int32_t node) {
    std::vector<int32_t> out;
    if (node < 1 || node > m.NODES) return out;
    for (int32_t c : m.NODECELLS[node]) {
        if (c < 1 || c > m.NCELLS) continue;
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t n = m.NODIX(c, k);
            if (n > 0 && n != node && std::find(out.begin(), out.end(), n) == out.end())
                out.push_back(n);
        }
    }
    return out;
}

std::vector<int32_t> listed(const lvector &list) {
    return std::vector<int32_t>(list.begin(), list.end());
}

} // namespace

// The shared cells and the neighbours come from marks on the numbers; the plain searches are
// the oracle, on clean lists and on lists with repeats, zeros and numbers beyond the mesh.
TEST(Queries, SharedCellsAndNeighboursMatchTheScan) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 3);
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> node(0, m.NODES + 1);
    lvector found;
    auto agree = [&](int32_t a, int32_t b, int32_t c) {
        m.common_cells3(found, a, b, c);
        EXPECT_EQ(listed(found), scanned_common(m, a, b, c)) << a << " " << b << " " << c;
        m.common_cells(found, a, b);
        EXPECT_EQ(listed(found), scanned_common(m, a, b)) << a << " " << b;
        m.node_nabors(found, a);
        EXPECT_EQ(listed(found), scanned_nabors(m, a)) << a;
    };
    // Every face (one or two cells), repeated nodes (an edge's cells), random and out of range
    // triples (mostly none).
    for (int32_t cell = 1; cell <= m.NCELLS; ++cell)
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t *f = basisfun::tet_faces[k];
            agree(m.NODIX(cell, f[1]), m.NODIX(cell, f[2]), m.NODIX(cell, f[3]));
            agree(m.NODIX(cell, f[1]), m.NODIX(cell, f[2]), m.NODIX(cell, f[2]));
        }
    for (int32_t i = 0; i < 2000; ++i)
        agree(node(random), node(random), node(random));
    const int32_t a = m.NODIX(1, 1), b = m.NODIX(1, 2), c = m.NODIX(1, 3);
    for (int32_t n : {a, b, c}) {
        m.NODECELLS[n].append(m.NODECELLS[n][1]);
        m.NODECELLS[n].append(0);
        m.NODECELLS[n].append(m.NCELLS + 3);
    }
    // A cell naming a node twice and one beyond the nodes.
    const int32_t beyond = m.NODES + 2;
    m.NODIX(1, 4) = a;
    m.NODIX(2, 2) = beyond;
    m.NODIX(2, 3) = beyond;
    agree(a, b, c);
    agree(c, a, b);
    for (int32_t k = 1; k <= 4; ++k)
        agree(m.NODIX(2, k) == beyond ? 1 : m.NODIX(2, k), a, b);
    m.common_cells3(found, a, b, c);
    EXPECT_TRUE(found.find(m.NCELLS + 3));
    m.node_nabors(found, m.NODIX(2, 1));
    EXPECT_TRUE(found.find(beyond));
}

TEST(Queries, TheRingOfAnOrderedNodeGoesRoundIt) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    int32_t centre = node2(2, 1, 1);
    ASSERT_GT(m.order_nodecells(centre), 0);
    lvector ring;
    m.node_ring(ring, centre);
    ASSERT_EQ(ring.length(), 6);
    double previous = -10;
    int32_t turns = 0;
    for (int32_t k = 1; k <= 6; ++k) {
        const dpoint3 &p = m.POS[ring[k]];
        double angle = std::atan2(p.y - 0.5, p.x - 0.5);
        if (angle < previous) ++turns; // one wrap of the angle at most
        previous = angle;
    }
    EXPECT_LE(turns, 1);
    // Each ring node follows the one before it in one of the centre's cells.
    for (int32_t k = 1; k <= 6; ++k)
        EXPECT_NE(m.common_cell3(centre, ring[k], ring[k % 6 + 1]), 0) << k;
    // A 0 among the vertices is a broken row.
    m.NODIX(m.NODECELLS[centre][1], m.node_index(m.NODECELLS[centre][1], centre) % 3 + 1) = 0;
    EXPECT_EQ(meshtest::first_line(error_of([&] { m.node_ring(ring, centre); })), "ENLIST 0");
}

TEST(Queries, BoundsHoldEveryNodeDeadOrAlive) {
    hooked_mesh m(basisfun::tri3);
    m.new_node2(1, 2, 0);
    m.new_node2(-3, 5, 0);
    m.kill_node(m.new_node3(0, -7, 4, 0));
    m.find_bounds();
    EXPECT_EQ(m.bounds.min.x, -3);
    EXPECT_EQ(m.bounds.min.y, -7);
    EXPECT_EQ(m.bounds.max.y, 5);
    EXPECT_EQ(m.bounds.max.z, 4);
    hooked_mesh empty(basisfun::tri3);
    empty.find_bounds();
    EXPECT_EQ(empty.bounds.min.x, 1e300);
    EXPECT_EQ(empty.bounds.max.x, -1e300);
}

TEST(Queries, AreaCoordinatesOfTriangles) {
    hooked_mesh m(basisfun::tri3);
    m.new_node2(1, 1, 0);
    m.new_node2(4, 2, 0);
    m.new_node2(2, 5, 0);
    int32_t c = m.new_tri(1, 2, 3, 1);
    double l[3];
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(coremesh2::in_tri(m, c, m.POS[k + 1], l), 0);
        for (int32_t j = 0; j < 3; ++j)
            EXPECT_EQ(l[j], j == k ? 1 : 0) << "vertex " << k + 1;
    }
    dpoint3 centroid{7.0 / 3, 8.0 / 3, 0};
    EXPECT_NEAR(coremesh2::in_tri(m, c, centroid, l), -1.0 / 3, 1e-15);
    EXPECT_GT(m.in_cell(c, {5, 5, 0}), 0);
    EXPECT_NEAR(m.in_cell(c, centroid), -1.0 / 3, 1e-15);
    // The interpolants reproduce a linear function; tri_bary_max is in_tri's result.
    auto f = [](const dpoint &p) { return 3 * p.x - 2 * p.y + 0.5; };
    const dpoint p1 = xy(m.POS[1]), p2 = xy(m.POS[2]), p3 = xy(m.POS[3]);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-2, 7);
    dpoint3vector values;
    values.resize(3, -1);
    for (int32_t n = 1; n <= 3; ++n)
        values[n] = dpoint3{f(xy(m.POS[n])), 2 * m.POS[n].y, -1};
    for (int32_t trial = 0; trial < 50; ++trial) {
        dpoint p{u(rng), u(rng)};
        EXPECT_NEAR(tri_interp(p1, f(p1), p2, f(p2), p3, f(p3), p), f(p), 1e-12);
        dpoint3 v = tri_interp_point(m, c, p, values);
        EXPECT_NEAR(v.x, f(p), 1e-12);
        EXPECT_NEAR(v.y, 2 * p.y, 1e-12);
        EXPECT_NEAR(v.z, -1, 1e-12);
        EXPECT_EQ(tri_bary_max(p1, p2, p3, p), coremesh2::in_tri(m, c, dpoint3{p.x, p.y, 0}, l));
    }
    dpoint3 normal;
    coremesh2::tri_normal(m, normal, c);
    EXPECT_EQ(normal.z, 1);
    // A triangle of no area: far outside, the coordinates untouched, the interpolants the mean.
    m.POS[3] = dpoint3{7, 3, 0};
    l[0] = l[1] = l[2] = 9;
    EXPECT_EQ(coremesh2::in_tri(m, c, {2, 2, 0}, l), 1e300);
    EXPECT_EQ(l[0], 9);
    EXPECT_EQ(tri_bary_max(p1, p2, dpoint{7, 3}, dpoint{0, 0}), 1e300);
    EXPECT_EQ(tri_interp(p1, 1, p2, 2, dpoint{7, 3}, 6, dpoint{0, 0}), 3);
}

// The coordinates a point test leaves in a locator are the ones the locator itself finds:
// coordinate k belongs to vertex k also on a line (the fraction along it used to be stored
// the other way round, so that values were interpolated from the wrong end).
TEST(Queries, PointTestsLeaveTheLocatorsOwnCoordinates) {
    struct cell_case {
        uint8_t selector;
        dpoint3 point;
    };
    const cell_case cases[] = {
        {basisfun::lin2, {0.75, 0, 0}},    {basisfun::lin2, {1.5, 0, 0}},
        {basisfun::tri3, {0.2, 0.3, 0}},   {basisfun::tri3, {1.2, 0.3, 0}},
        {basisfun::tet4, {0.2, 0.3, 0.1}}, {basisfun::tet4, {-0.2, 0.3, 0.1}}};
    for (const cell_case &k : cases) {
        SCOPED_TRACE(basisfun::basis_names[k.selector]);
        hooked_mesh m(k.selector);
        int32_t d = m.dimension;
        for (int32_t i = 0; i <= d; ++i)
            m.new_node3(i == 1 ? 1 : 0, i == 2 ? 1 : 0, i == 3 ? 1 : 0, 0);
        int32_t c = meshtest::add_cell(m, d == 1   ? std::vector<int32_t>{1, 2}
                                          : d == 2 ? std::vector<int32_t>{1, 2, 3}
                                                   : std::vector<int32_t>{1, 2, 3, 4});
        element e;
        locator by_test, by_location;
        by_test.set_element(e);
        by_test.global = k.point;
        double outside = m.in_cell_locator(c, by_test);
        element e2;
        by_location.set_element(e2);
        m.load_cell(e2, c);
        by_location.locate_point(k.point);
        double smallest = 1e300;
        for (int32_t j = 0; j <= d; ++j) {
            // (the location rounds 2D coordinates through single precision)
            EXPECT_NEAR(by_test.local[j], by_location.local[j], 1e-6) << j;
            smallest = std::min(smallest, by_location.local[j]);
        }
        EXPECT_NEAR(outside, -smallest, 1e-6);
        EXPECT_NEAR(m.in_cell(c, k.point), outside, 1e-12);
    }
}

TEST(Queries, PointTestsOfCellsTheyDoNotHandle) {
    hooked_mesh m(basisfun::tri6);
    meshtest::build_tri3(m, 1);
    locator at;
    element e;
    at.set_element(e);
    m.XBASIS[1] = basisfun::tri6;
    EXPECT_EQ(meshtest::first_line(error_of([&] {
                  m.in_cell(1, {0, 0, 0});
              })),
              "Error: Bad Cell Geometry 5(tri6)");
    m.XBASIS[1] = basisfun::tri10;
    EXPECT_EQ(meshtest::first_line(error_of([&] { m.in_cell_locator(1, at); })),
              "Error: Bad Cell Type 7(tri10)");
}

// A node is located in the cell of its highest region, at its own reference coordinates.
TEST(Queries, LocatingANodeTakesItsCellOfTheHighestRegion) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    int32_t centre = node2(2, 1, 1);
    const lvector &cells = m.NODECELLS[centre];
    m.CELLREG[cells[2]] = 5;
    m.CELLREG[cells[4]] = 5;
    m.CELLREG[cells[1]] = 2;
    element e;
    locator at;
    at.set_element(e);
    EXPECT_EQ(m.locate_node(at, centre, 0), cells[2]);
    int32_t k = m.node_index(cells[2], centre);
    EXPECT_EQ(at.node_position, k);
    EXPECT_EQ(at.local[k - 1], 1);
    EXPECT_EQ(at.global.x, 0.5);
    EXPECT_EQ(at.global.y, 0.5);
    // A given cell; one without the node gives zero coordinates.
    int32_t far = 3; // (2, 3, 6)
    EXPECT_EQ(m.locate_node(at, centre, far), far);
    EXPECT_EQ(at.node_position, 0);
    EXPECT_EQ(at.local[0] + at.local[1] + at.local[2], 0);
    // No cell in a region.
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLREG[c] = 0;
    at.node_position = 9;
    EXPECT_EQ(m.locate_node(at, centre, 0), 0);
    EXPECT_EQ(at.node_position, 9);
}

// The centre of a straight higher-order cell is that of its vertices, whatever the basis.
TEST(Queries, CentresOfStraightCellsOfEveryBasis) {
    auto near = [](const dpoint3 &a, const dpoint3 &b) { return a.distance(b) < 1e-12; };
    hooked_mesh tri(basisfun::tri3);
    meshtest::build_tri6(tri, 2);
    for (int32_t c = 1; c <= tri.NCELLS; ++c) {
        dpoint3 linear = tri.cell_centre(c, basisfun::tri3);
        EXPECT_TRUE(near(tri.cell_centre(c, basisfun::tri6), linear)) << c;
    }
    hooked_mesh tet(basisfun::tet4);
    meshtest::build_tet10(tet, 1);
    for (int32_t c = 1; c <= tet.NCELLS; ++c)
        EXPECT_TRUE(near(tet.cell_centre(c, basisfun::tet10), tet.cell_centre(c, basisfun::tet4)));

    // One straight cell of each remaining basis, its nodes at their reference coordinates
    // mapped onto the vertices.
    struct straight {
        uint8_t selector, linear;
    };
    for (straight s :
         {straight{basisfun::lin3, basisfun::lin2}, straight{basisfun::lin4, basisfun::lin2},
          straight{basisfun::tri9, basisfun::tri3}, straight{basisfun::tet20, basisfun::tet4}}) {
        SCOPED_TRACE(basisfun::basis_names[s.selector]);
        hooked_mesh m(s.selector);
        const dpoint3 vertex[4] = {{1, 2, 0.5}, {4, 3, 1}, {2, 6, -1}, {0, 1, 3}};
        int32_t vertices = m.dimension + 1;
        for (int32_t n = 1; n <= m.nodes_per_cell; ++n) {
            const double *l = basisfun::node_local(s.selector, n);
            dpoint3 p;
            for (int32_t j = 0; j < vertices; ++j) {
                p.x += l[j] * vertex[j].x;
                p.y += l[j] * (m.dimension > 1 ? vertex[j].y : 0);
                p.z += l[j] * (m.dimension > 2 ? vertex[j].z : 0);
            }
            m.new_node(p, 0);
        }
        int32_t c = m.new_cell(1);
        for (int32_t n = 1; n <= m.nodes_per_cell; ++n)
            m.NODIX(c, n) = n;
        EXPECT_TRUE(near(m.cell_centre(c, s.selector), m.cell_centre(c, s.linear)));
    }
    // tri10 has no centre.
    std::string message;
    std::string written = meshtest::debug_written(
        [&] { message = error_of([&] { tri.cell_centre(1, basisfun::tri10); }); });
    EXPECT_EQ(meshtest::first_line(message), "Error: Illegal Basis");
    EXPECT_EQ(meshtest::before_error(written), "MESH BASIS=tri6  CELL BASIS=tri10\n");
}

// The areas of the cells of a square sum to its area.
TEST(Queries, CellMeasuresSumToTheDomain) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 4);
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        sum += m.own_measure(c);
        EXPECT_EQ(m.own_measure(c), m.cell_measure(c, basisfun::tri3));
    }
    EXPECT_NEAR(sum, 1, 1e-14);
    hooked_mesh tet(basisfun::tet4);
    meshtest::build_tet4(tet, 2);
    sum = 0;
    for (int32_t c = 1; c <= tet.NCELLS; ++c)
        sum += tet.own_measure(c);
    EXPECT_NEAR(sum, 8, 1e-13);
}
