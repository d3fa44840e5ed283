// The geometry of single tetrahedra: volumes, barycentric coordinates, outside tests, patches,
// the face tables, and boundary ids saved and given back across a change of cells.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "baselib/geometry/dplane.h"
#include "mesh/meshfixture.h"

using meshtest::hooked_mesh;

namespace {

const dpoint3 corner[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// One tetrahedron on four new nodes.
int32_t one_tet(coremesh &m, const dpoint3 (&p)[4]) {
    int32_t first = m.NODES + 1;
    for (const dpoint3 &q : p)
        m.new_node(q, 0);
    return m.new_tet(first, first + 1, first + 2, first + 3, 1);
}

dpoint3 random_point(std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    return dpoint3{u(rng), u(rng), u(rng)};
}

} // namespace

TEST(TetGeometry, UnitCornerVolumeIsASixthAndChangesSignWithEverySwap) {
    EXPECT_DOUBLE_EQ(tet_volume(corner[0], corner[1], corner[2], corner[3]), 1.0 / 6);
    const int32_t swaps[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (const auto &s : swaps) {
        dpoint3 p[4] = {corner[0], corner[1], corner[2], corner[3]};
        std::swap(p[s[0]], p[s[1]]);
        EXPECT_DOUBLE_EQ(tet_volume(p[0], p[1], p[2], p[3]), -1.0 / 6) << s[0] << s[1];
    }
    // Three points on a line, and a flat tetrahedron.
    EXPECT_EQ(tet_volume({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 1}), 0);
    EXPECT_EQ(tet_volume({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 4, 0}), 0);
}

TEST(TetGeometry, BarycentricCoordinatesAtTheCentroidAndTheVertices) {
    hooked_mesh m(basisfun::tet4);
    int32_t cell = one_tet(m, corner);
    double l[4];
    EXPECT_DOUBLE_EQ(coremesh3::in_tet(m, cell, {0.25, 0.25, 0.25}, l), -0.25);
    for (double v : l)
        EXPECT_DOUBLE_EQ(v, 0.25);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(coremesh3::in_tet(m, cell, corner[k], l), 0) << "vertex " << k + 1;
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_EQ(l[j], j == k ? 1 : 0) << "vertex " << k + 1 << " coordinate " << j + 1;
    }
    EXPECT_DOUBLE_EQ(coremesh3::cell_volume(m, cell), 1.0 / 6);
}

// On random tetrahedra: the coordinates sum to 1 and rebuild the point, the result is the
// negated smallest, and the free-standing test and the transfer to moved positions agree.
TEST(TetGeometry, BarycentricCoordinatesRebuildThePointOnRandomTetrahedra) {
    std::mt19937 rng(7);
    hooked_mesh m(basisfun::tet4);
    for (int32_t trial = 0; trial < 200; ++trial) {
        dpoint3 p[4];
        for (dpoint3 &q : p)
            q = random_point(rng);
        if (std::fabs(tet_volume(p[0], p[1], p[2], p[3])) < 1e-3) continue;
        int32_t cell = one_tet(m, p);
        dpoint3 x = random_point(rng);
        double l[4];
        double outside = coremesh3::in_tet(m, cell, x, l);
        dpoint3 rebuilt;
        double sum = 0, smallest = 1e300;
        for (int32_t j = 0; j < 4; ++j) {
            rebuilt.x += l[j] * p[j].x;
            rebuilt.y += l[j] * p[j].y;
            rebuilt.z += l[j] * p[j].z;
            sum += l[j];
            smallest = std::min(smallest, l[j]);
        }
        EXPECT_NEAR(sum, 1, 1e-9);
        EXPECT_NEAR(rebuilt.distance(x), 0, 1e-9);
        EXPECT_EQ(outside, -smallest);
        EXPECT_NEAR(tet_outside(p[0], p[1], p[2], p[3], x), outside, 1e-9);
        // Positions moved by an affine map carry the point along with them.
        dpoint3vector moved;
        moved.resize(m.NODES, -1);
        auto map = [](const dpoint3 &q) {
            return dpoint3{2 * q.x - q.y + 1, q.y + 3 * q.z, -q.z + 0.5 * q.x};
        };
        for (int32_t n = 1; n <= m.NODES; ++n)
            moved[n] = map(m.POS[n]);
        dpoint3 out;
        coremesh3::transfer_point(m, cell, x, moved, out);
        EXPECT_NEAR(out.distance(map(x)), 0, 1e-8);
    }
}

// A flat cell used to divide by a zero volume; now it counts as far outside, as a flat
// triangle does, and the coordinates are left alone.
TEST(TetGeometry, AFlatTetrahedronIsFarOutside) {
    hooked_mesh m(basisfun::tet4);
    const dpoint3 flat[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    int32_t cell = one_tet(m, flat);
    double l[4] = {7, 7, 7, 7};
    EXPECT_EQ(coremesh3::in_tet(m, cell, {0.2, 0.2, 0}, l), 1e300);
    for (double v : l)
        EXPECT_EQ(v, 7);
    EXPECT_EQ(tet_outside(flat[0], flat[1], flat[2], flat[3], {0.2, 0.2, 0}), 1e300);
    dpoint3 out{5, 5, 5};
    coremesh3::transfer_point(m, cell, {0.2, 0.2, 0}, m.POS, out);
    EXPECT_EQ(out.x, 5);
}

TEST(TetGeometry, OutsideTestsOfPatchesAndOfALocatedCell) {
    hooked_mesh m(basisfun::tet4);
    int32_t cell = one_tet(m, corner);
    patchd faces[4];
    for (int32_t j = 1; j <= 4; ++j) {
        const int32_t *f = basisfun::tet_faces[j];
        faces[j - 1].set(corner[f[1] - 1], corner[f[2] - 1], corner[f[3] - 1]);
    }
    // The faces' normals point inwards: a point inside is in front of all four.
    EXPECT_LT(coremesh3::outside_tet(faces, {0.2, 0.2, 0.2}), 0);
    EXPECT_GT(coremesh3::outside_tet(faces, {1, 1, 1}), 0);
    EXPECT_NEAR(coremesh3::outside_tet(faces, {0.5, 0.5, 0}), 0, 1e-15);
    // The located cell answers as in_tet does.
    locator at;
    element e;
    at.set_element(e);
    for (dpoint3 x : {dpoint3{0.1, 0.2, 0.3}, dpoint3{1, 1, 1}, dpoint3{-0.5, 0.1, 0.1}}) {
        at.global = x;
        double l[4];
        EXPECT_NEAR(coremesh3::outside_cell(m, cell, at), coremesh3::in_tet(m, cell, x, l), 1e-12);
        EXPECT_EQ(at.global.x, x.x);
    }
}

TEST(TetGeometry, InsidePatchWidensWithTheToleranceAndThePatchSize) {
    const dpoint3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    patchd patch(a, b, c);
    EXPECT_TRUE(coremesh3::inside_patch(a, b, c, {0.25, 0.25, 5}, patch, 0));
    EXPECT_TRUE(coremesh3::inside_patch(a, b, c, {0.5, 0, -1}, patch, 0)); // on an edge
    EXPECT_TRUE(coremesh3::inside_patch(a, b, c, {0, 0, 0}, patch, 0));    // at a corner
    EXPECT_FALSE(coremesh3::inside_patch(a, b, c, {0.5, -1e-9, 0}, patch, 0));
    EXPECT_FALSE(coremesh3::inside_patch(a, b, c, {0.6, 0.6, 0}, patch, 0));
    // Slack tolerance^2 * A on each edge test: 0.01 here, a distance of 0.01 outside edge 1-2.
    EXPECT_TRUE(coremesh3::inside_patch(a, b, c, {0.5, -0.0099, 0}, patch, 0.1));
    EXPECT_FALSE(coremesh3::inside_patch(a, b, c, {0.5, -0.0101, 0}, patch, 0.1));
    // Twice the size: the same tolerance lets a point twice as far outside in.
    const dpoint3 b2{2, 0, 0}, c2{0, 2, 0};
    patchd big(a, b2, c2);
    EXPECT_TRUE(coremesh3::inside_patch(a, b2, c2, {1, -0.0199, 0}, big, 0.1));
    EXPECT_FALSE(coremesh3::inside_patch(a, b2, c2, {1, -0.0201, 0}, big, 0.1));
}

// The tables agree with the reference coordinates of the nodes: a node lies on face j when
// its coordinate j is 0, an edge's nodes on the faces that table names, and a vertex on its
// three faces.
TEST(TetGeometry, FaceTablesAgreeWithTheReferenceCoordinates) {
    for (uint8_t selector : {basisfun::tet4, basisfun::tet10, basisfun::tet20}) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        hooked_mesh m(selector);
        for (int32_t n = 1; n <= basisfun::basis_nodes[selector]; ++n)
            m.new_node3(n, 0, 0, 0);
        int32_t cell = m.new_cell(1);
        for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
            m.NODIX(cell, k) = k;
        for (int32_t node = 1; node <= m.nodes_per_cell; ++node) {
            const double *l = basisfun::node_local(selector, node);
            for (int32_t face = 1; face <= 4; ++face) {
                bool on = l[face - 1] == 0 && node <= 16;
                EXPECT_EQ(coremesh3::node_on_face(m, node, face, cell), on ? 1 : 0)
                    << "node " << node << " face " << face;
            }
        }
    }
    for (int32_t edge = 1; edge <= 6; ++edge) {
        const double *l = basisfun::node_local(basisfun::tet10, edge + 4);
        for (int32_t face = 1; face <= 4; ++face) {
            bool listed =
                coremesh3::edge_faces[edge][1] == face || coremesh3::edge_faces[edge][2] == face;
            EXPECT_EQ(listed, l[face - 1] == 0) << "edge " << edge << " face " << face;
        }
    }
    for (int32_t v = 1; v <= 4; ++v) {
        const double *l = basisfun::node_local(basisfun::tet4, v);
        for (int32_t k = 1; k <= 3; ++k)
            EXPECT_EQ(l[coremesh3::vertex_faces[v][k] - 1], 0) << "vertex " << v;
    }
    // Other bases have no faces.
    hooked_mesh tri(basisfun::tri3);
    meshtest::build_tri3(tri, 1);
    EXPECT_EQ(coremesh3::node_on_face(tri, 1, 1, 1), 0);
}

TEST(TetGeometry, BoundaryIdsComeBackToFacesOnTheSameNodesInTheSameSense) {
    hooked_mesh m(basisfun::tet4);
    int32_t old = one_tet(m, corner);
    m.BDID(old, 1) = 7;
    m.BDID(old, 4) = 9;
    lvector cells;
    cells.append(0);
    cells.append(old);
    cells.append(-3);
    lmatrix saved;
    coremesh3::save_bdids(m, saved, cells);
    ASSERT_EQ(saved.rows(), 2);
    EXPECT_EQ(saved.cols(), 4);
    EXPECT_EQ(saved(1, 4), 7);
    EXPECT_EQ(saved(2, 1), 1); // face 4 is (1, 2, 3)
    EXPECT_EQ(saved(2, 4), 9);
    // A new cell on the same nodes, its vertices rotated so that face 4 is (2, 3, 1), and one
    // whose face on nodes 1, 2, 3 runs the other way round.
    int32_t same = m.new_tet(2, 3, 1, 4, 1);
    int32_t reversed = m.new_tet(1, 3, 2, 4, 1);
    for (int32_t j = 1; j <= 4; ++j)
        m.BDID(same, j) = m.BDID(reversed, j) = 5;
    lvector fresh;
    fresh.append(same);
    fresh.append(reversed);
    coremesh3::restore_bdids(m, saved, fresh);
    EXPECT_EQ(m.BDID(same, 4), 9);
    EXPECT_EQ(m.BDID(same, 1) + m.BDID(same, 2) + m.BDID(same, 3), 7); // old face 1 (2, 4, 3)
    for (int32_t j = 1; j <= 4; ++j)
        EXPECT_NE(m.BDID(reversed, j), 9) << j;
    // The last matching row wins.
    saved.SetRows(3);
    saved(3, 1) = 2;
    saved(3, 2) = 3;
    saved(3, 3) = 1;
    saved(3, 4) = 11;
    coremesh3::restore_bdids(m, saved, fresh);
    EXPECT_EQ(m.BDID(same, 4), 11);
}
