/*
 * Checks how an element and the locator bound to it turn local coordinates into points, basis
 * values, derivatives and face normals, and how points are found in a mesh. The hand-built cases
 * fill the element's basis and node coordinates, bind a locator, set local coordinates and then
 * read results from the locator. The finder case runs the other way, from a global point to a cell
 * and local coordinates. The last case covers the storage of locators, with byte counts taken
 * around it.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "baselib/containers/dvector.h"
#include "expr/evalfixture.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/element.h"

namespace {

// One element of each linear kind with vertices chosen so that the determinant is positive,
// and a linear field f = 1 + 2x - 3y + 0.5z given at its nodes.
struct shape_case {
    uint8_t basis;
    int32_t vertices;
    dpoint3 coords[4];
    double measure; // length, area or volume
};

// The measures follow from the vertices: the line runs from x = 3 to 1, length 2; the triangle has
// legs 2 and 1, area 1; the tetrahedron has edges 2, 1 and 3 along the axes, volume 2 * 1 * 3 / 6
// = 1.
const shape_case shapes[] = {
    {basisfun::lin2, 2, {{3, 0, 0}, {1, 0, 0}}, 2},
    {basisfun::tri3, 3, {{2, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 1},
    {basisfun::tet4, 4, {{0, 2, 0}, {1, 0, 0}, {0, 0, 3}, {0, 0, 0}}, 1},
};

double field(const dpoint3 &p) {
    return 1 + 2 * p.x - 3 * p.y + 0.5 * p.z;
}

TEST(Element, LinearBasesReproduceLinearFields) {
    for (const shape_case &s : shapes) {
        element e;
        e.set_basis(s.basis);
        ASSERT_EQ(e.nodes, s.vertices);
        ASSERT_EQ(e.dimension, s.vertices - 1);
        dvector nodal;
        nodal.create(s.vertices, s.vertices);
        // Nodes count from 1 in the element and in nodal, but from 0 in the table, hence the j -
        // 1.
        for (int32_t j = 1; j <= s.vertices; ++j) {
            e.node_numbers[j] = j;
            e.coords[j] = s.coords[j - 1];
            nodal[j] = field(s.coords[j - 1]);
        }
        e.cell = 1;
        locator at;
        at.set_element(e);
        double local[4] = {0, 0, 0, 0};
        double rest = 1;
        for (int32_t k = 0; k < e.dimension; ++k) {
            local[k] = 0.1 * (k + 1);
            rest -= local[k];
        }
        // Local coordinates must sum to 1, so the last takes what is left: 0.1, 0.2, 0.7 on the
        // triangle, which is the point (0.2, 0.2) where the field is 0.8.
        local[e.dimension] = rest;
        at.set_local(local);
        EXPECT_NEAR(at.measure_factor, s.measure, 1e-14) << int(s.basis);
        at.eval_basis();
        double sum = 0;
        for (int32_t j = 1; j <= e.nodes; ++j)
            sum += at.values[j];
        EXPECT_NEAR(sum, 1, 1e-15);
        EXPECT_NEAR(at.interpolate(nodal), field(at.global), 1e-13);
        const double gradient[3] = {2, -3, 0.5};
        // Only the axes the element spans are checked; a line along x says nothing about the slope
        // in y.
        for (int32_t d = 1; d <= e.dimension; ++d)
            EXPECT_NEAR(at.derivative(d, 0, 0, nodal), gradient[d - 1], 1e-13)
                << int(s.basis) << " d" << d;
        EXPECT_EQ(at.derivative(1, 2, 0, nodal), 0);
        EXPECT_EQ(at.derivative(1, 1, 1, nodal), 0); // no third derivatives below cubics
    }
}

TEST(Element, BadDerivativeSelectorIsRefused) {
    evaltest::triangle_problem p;
    rt_exception e = exprtest::caught([&] { p.at.derivative(5, 0, 0, p.now[1]); });
    EXPECT_NE(strstr(e.message, "Bad Derivative selector (5,0)"), nullptr);
}

TEST(Element, FaceNormalsPointOutward) {
    element e;
    e.set_basis(basisfun::tri3);
    e.coords[1] = {1, 0, 0};
    e.coords[2] = {0, 1, 0};
    e.coords[3] = {0, 0, 0};
    locator at;
    at.set_element(e);
    double local[4] = {1.0 / 3, 1.0 / 3, 1.0 / 3, 0};
    at.set_local(local);
    // Entry 0 is a filler so that f indexes directly. Side f lies opposite vertex f: side 1 joins
    // (0,1) and (0,0), so its outward normal is -x.
    const dpoint3 expected[4] = {{}, {-1, 0, 0}, {0, -1, 0}, {M_SQRT1_2, M_SQRT1_2, 0}};
    for (int32_t f = 1; f <= 3; ++f) {
        at.face = f;
        ASSERT_TRUE(at.face_normal());
        EXPECT_NEAR(at.unit_normal.x, expected[f].x, 1e-15) << f;
        EXPECT_NEAR(at.unit_normal.y, expected[f].y, 1e-15) << f;
        ASSERT_TRUE(at.edge_tangent());
        EXPECT_NEAR(at.unit_tangent.x * at.unit_normal.x + at.unit_tangent.y * at.unit_normal.y, 0,
                    1e-15);
    }
    at.face = 0;
    EXPECT_FALSE(at.face_normal());
}

TEST(Element, FinderLocatesPointsInTheMesh) {
    evaltest::triangle_problem p;
    p.mesh.finder.mesh.store(&p.mesh);
    element e;
    locator at;
    at.set_element(e);
    e.set_basis(p.mesh.basis);
    at.global = dpoint3{1.5, 0.9, 0};
    // The search loads the cell it finds into e through the locator, which is why region and cell
    // can be read from e afterwards.
    EXPECT_EQ(finder::find_cell(p.mesh.finder, at, 0.001), 2);
    EXPECT_EQ(e.region, 2);
    EXPECT_NEAR(e.global_point(at.local).x, 1.5, 1e-15);
    EXPECT_NEAR(e.global_point(at.local).y, 0.9, 1e-15);
    // Beyond the mesh: minus the boundary cell where the walk stopped, loaded there.
    at.global = dpoint3{5, 5, 0};
    EXPECT_EQ(finder::find_cell(p.mesh.finder, at, 0.001), -2);
    EXPECT_EQ(e.cell, 2);
}

// Locators link to each other across a jump boundary, so growing the vector must not move
// them; a slot taken again keeps its locator as it was.
TEST(Element, LocvectorGrowsAndKeepsItsLocators) {
    uint64_t before = exprtest::bytes_now();
    {
        locvector points;
        points.resize(4);
        EXPECT_EQ(points.length(), 4);
        EXPECT_EQ(points.capacity(), 4);
        points[2].face = 3;
        locator *second = &points[2];
        points.resize(40, 64);
        EXPECT_EQ(points.length(), 40);
        EXPECT_EQ(points.capacity(), 64);
        EXPECT_EQ(&points[2], second);
        EXPECT_EQ(points[2].face, 3);
        EXPECT_EQ(points[40].face, 0);
        // Shrinking changes the length only; slot 2 keeps its face of 3 for when it is taken
        // again.
        points.resize(1);
        EXPECT_EQ(points.capacity(), 64);
        points.resize(2);
        EXPECT_EQ(points[2].face, 3);
        EXPECT_GT(exprtest::bytes_now(), before + 64 * sizeof(locator));
        points.destruct();
        EXPECT_EQ(points.length(), 0);
        EXPECT_EQ(exprtest::bytes_now(), before);
    }
    // Leaving the scope after an explicit destruct must not change the byte count again.
    EXPECT_EQ(exprtest::bytes_now(), before);
}

} // namespace
