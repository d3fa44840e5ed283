// The measures of cells and the location of a point in one, straight or curved.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "baselib/runtime/rtexception.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/element.h"

namespace {

struct cell_case {
    uint8_t basis;
    dpoint3 coords[4];
    double measure;  // element::measure
    double signed2d; // locator::cell_area with mode 2
};

const cell_case cells[] = {
    {basisfun::lin2, {{0, 0, 0}, {3, 4, 0}}, 5, 5},
    {basisfun::lin3, {{4, 0, 0}, {1, 0, 0}}, 3, 3},
    {basisfun::tri3, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 0.5, -0.5},
    {basisfun::tri3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.5, 0.5},
    {basisfun::tri3, {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}}, std::sqrt(2.0) / 2, 0.5},
    {basisfun::tri6, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 0.5, -0.5},
    {basisfun::tet4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1.0 / 6, 1.0 / 6},
    {basisfun::tet4, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, -1.0 / 6, -1.0 / 6},
    {basisfun::tet10, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, -1.0 / 6, -1.0 / 6},
    {basisfun::tet4, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 1}}, 0, 0},
};

// The vertices as given, every other node where the straight cell has it.
void load(element &e, const cell_case &c) {
    e.set_basis(c.basis);
    int32_t vertices = e.dimension + 1;
    for (int32_t k = 1; k <= e.nodes; ++k) {
        const double *l = basisfun::node_local(c.basis, k);
        dpoint3 p;
        for (int32_t i = 0; i < vertices; ++i) {
            p.x += l[i] * c.coords[i].x;
            p.y += l[i] * c.coords[i].y;
            p.z += l[i] * c.coords[i].z;
        }
        e.coords[k] = k <= vertices ? c.coords[k - 1] : p;
    }
}

std::string error_of(auto work) {
    try {
        work();
    } catch (const rt_exception &e) {
        std::string text = e.message ? e.message : "";
        return text.substr(0, text.find('\n'));
    }
    return "";
}

} // namespace

// A curved basis on straight sides measures what the straight cell does: the quadrature of
// its volume factor is exact.
TEST(ElementMeasure, StraightCells) {
    for (const cell_case &c : cells) {
        SCOPED_TRACE(basisfun::basis_names[c.basis]);
        element e;
        load(e, c);
        locator at;
        at.set_element(e);
        EXPECT_NEAR(e.measure(), c.measure, 1e-16);
        EXPECT_NEAR(e.sarea, c.measure, 1e-16);
        EXPECT_NEAR(at.cell_area(2), c.signed2d, 1e-15);
        EXPECT_NEAR(at.cell_area(1), c.basis == basisfun::tri3 ? c.measure : c.signed2d, 1e-15);
    }
}

TEST(ElementMeasure, UnknownGeometriesAreRefused) {
    element e;
    locator at;
    at.set_element(e);
    e.set_basis(basisfun::tri10);
    EXPECT_EQ(error_of([&] { at.cell_area(0); }), "Error: CELL_AREA BAD xbasis=7");
    e.set_basis(basisfun::no_basis);
    EXPECT_EQ(error_of([&] { at.cell_area(0); }), "Error: CELL_AREA BAD xbasis=0");
    EXPECT_EQ(error_of([&] { at.set_local(e.centre); }), "Error: ILLEGAL JACOBIAN");
    e.sarea = 4;
    EXPECT_EQ(e.measure(), 0);
    EXPECT_EQ(e.sarea, 4);
}

// A tri6 cell whose side 3 (nodes 1 and 2, midpoint node 6) bows out by h holds a parabolic
// segment of 2/3 h L more than its corner triangle.
TEST(ElementMeasure, ABowedSideAddsTwoThirdsOfItsRise) {
    element e;
    e.set_basis(basisfun::tri6);
    const dpoint3 corners[3] = {{0, 0, 0}, {3, 0, 0}, {1, 2, 0}};
    for (int32_t k = 1; k <= 6; ++k) {
        const double *l = basisfun::node_local(basisfun::tri6, k);
        e.coords[k] = dpoint3{l[0] * corners[0].x + l[1] * corners[1].x + l[2] * corners[2].x,
                              l[0] * corners[0].y + l[1] * corners[1].y + l[2] * corners[2].y, 0};
    }
    locator at;
    at.set_element(e);
    double straight = at.cell_area(0);
    EXPECT_NEAR(straight, 3, 1e-15);
    for (double h : {0.1, 0.5, -0.3}) {
        e.coords[6] = dpoint3{1.5, -h, 0}; // outward from the side y = 0
        EXPECT_NEAR(at.cell_area(0), straight + 2.0 / 3.0 * h * 3, 1e-14) << h;
    }
}

// A point placed at random local coordinates of a straight cell is located back at them;
// triangles quantise through single precision, so vertices and sides give exact zeros.
TEST(ElementMeasure, LocatingAPointInvertsTheCellsMap) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-0.3, 1.3);
    const double tolerance[4] = {0, 1e-14, 3e-7, 1e-13};
    for (const cell_case &c : cells) {
        if (c.measure == 0) continue;
        SCOPED_TRACE(basisfun::basis_names[c.basis]);
        element e;
        load(e, c);
        locator at;
        at.set_element(e);
        int32_t d = e.dimension;
        for (int32_t trial = 0; trial < 50; ++trial) {
            double local[4] = {0, 0, 0, 0};
            double rest = 1;
            for (int32_t k = 0; k < d; ++k) {
                local[k] = u(random);
                rest -= local[k];
            }
            local[d] = rest;
            dpoint3 p = e.global_point(local);
            at.face_set = 1;
            at.locate_point(p);
            EXPECT_EQ(at.global.x, p.x);
            EXPECT_EQ(at.face_set, 0);
            for (int32_t k = 0; k <= d; ++k)
                EXPECT_NEAR(at.local[k], local[k], tolerance[d]) << "coordinate " << k;
        }
    }
}

TEST(ElementMeasure, LocatingInStraightCells) {
    struct located {
        uint8_t basis;
        dpoint3 coords[4];
        dpoint3 p;
        double local[4];
    };
    const located table[] = {
        // on the triangle (1,0), (0,1), (0,0)
        {basisfun::tri3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {0.25, 0.25, 0}, {0.25, 0.25, 0.5}},
        // within 3e-8 of side 1: exactly on it
        {basisfun::tri3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {1e-9, 0.5, 0}, {0, 0.5, 0.5}},
        {basisfun::tri3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {0, 1, 0}, {0, 1, 0}},
        // beyond side 3 (x + y = 1): L3 below 0
        {basisfun::tri3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {1, 0.5, 0}, {1, 0.5, -0.5}},
        {basisfun::tet4,
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         {0.25, 0.25, 0.25},
         {0.25, 0.25, 0.25, 0.25}},
        {basisfun::lin2, {{0, 0, 0}, {2, 0, 0}}, {0.5, 0, 0}, {0.75, 0.25}},
        // a line drawn leftwards: node 1 at the larger x
        {basisfun::lin2, {{2, 0, 0}, {0, 0, 0}}, {0.5, 0, 0}, {0.25, 0.75}},
    };
    for (const located &c : table) {
        element e;
        e.set_basis(c.basis);
        for (int32_t k = 1; k <= e.nodes; ++k)
            e.coords[k] = c.coords[k - 1];
        locator at;
        at.set_element(e);
        at.locate_point(c.p);
        for (int32_t k = 0; k <= e.dimension; ++k)
            EXPECT_EQ(at.local[k], c.local[k]) << basisfun::basis_names[c.basis] << " (" << c.p.x
                                               << "," << c.p.y << ") L" << k + 1;
    }
}

namespace {

// A curved cell of the selector around the straight one with the given vertices: each node
// off the vertices is moved by a fixed pseudo-random displacement of up to bend times the
// cell's size, so that the sides and faces bow in and out.
void curved_cell(element &e, uint8_t selector, const dpoint3 *vertices, double bend,
                 uint32_t seed) {
    e.set_basis(selector);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    int32_t vertex_count = e.dimension + 1;
    double size = vertices[0].distance(vertices[1]);
    for (int32_t k = 1; k <= e.nodes; ++k) {
        const double *l = basisfun::node_local(selector, k);
        dpoint3 p;
        for (int32_t i = 0; i < vertex_count; ++i) {
            p.x += l[i] * vertices[i].x;
            p.y += l[i] * vertices[i].y;
            p.z += l[i] * vertices[i].z;
        }
        if (k > vertex_count) {
            p.x += bend * size * u(random);
            p.y += bend * size * u(random);
            if (e.dimension == 3) p.z += bend * size * u(random);
        }
        e.coords[k] = p;
    }
}

} // namespace

// A random point of a curved cell, mapped to space and located back: the map of the local
// coordinates found is the point, to 1e-12 of the cell's size, also far from the origin. (The
// search ends on a step below 1e-6, which it takes: what remains is of the order of the
// step's square times the map's curvature, a little more for the cubic tetrahedron.) A line
// whose inner nodes left their even places (a moving mesh) is curved too: its points were
// located by the straight line through its ends.
TEST(ElementMeasure, LocatingInCurvedCellsInvertsTheMap) {
    const dpoint3 line[2] = {{0, 0, 0}, {4, 0, 0}};
    const dpoint3 triangle[3] = {{0, 0, 0}, {4, 0.5, 0}, {1, 3.5, 0}};
    const dpoint3 tetrahedron[4] = {{0, 0, 0}, {0.5, 4, 0}, {4, 0, 0.5}, {0.5, 0.5, 4}};
    const struct {
        uint8_t selector;
        double accuracy; // of the cell's size
    } table[] = {{basisfun::lin3, 1e-12}, {basisfun::lin4, 1e-12},  {basisfun::tri6, 1e-12},
                 {basisfun::tri9, 1e-12}, {basisfun::tet10, 1e-12}, {basisfun::tet20, 1e-11}};
    for (const auto &[s, accuracy] : table)
        for (double offset : {0.0, 1e4}) {
            SCOPED_TRACE(std::string(basisfun::basis_names[s]) + " offset " +
                         std::to_string(offset));
            int32_t d = basisfun::basis_dim[s];
            dpoint3 v[4];
            for (int32_t i = 0; i <= d; ++i) {
                const dpoint3 &w = d == 1 ? line[i] : d == 2 ? triangle[i] : tetrahedron[i];
                v[i] = dpoint3{w.x + offset, w.y - offset, w.z + (d == 3 ? offset : 0)};
            }
            element e;
            curved_cell(e, s, v, 0.06, s);
            locator at;
            at.set_element(e);
            double size = 4;
            std::mt19937 random(11);
            std::uniform_real_distribution<double> u(0, 1);
            for (int32_t trial = 0; trial < 200; ++trial) {
                double local[4] = {0, 0, 0, 0}, sum = 0;
                for (int32_t k = 0; k <= d; ++k)
                    sum += local[k] = -std::log(u(random) + 1e-300);
                for (int32_t k = 0; k <= d; ++k)
                    local[k] /= sum;
                dpoint3 p = e.global_point(local);
                at.locate_point(p);
                dpoint3 q = e.global_point(at.local);
                ASSERT_LE(q.distance(p), accuracy * size) << "trial " << trial;
                for (int32_t k = 0; k <= d; ++k)
                    EXPECT_NEAR(at.local[k], local[k], 1e-11);
            }
        }
}

// A tri6 cell with its side nodes at the midpoints is the straight triangle: the first Newton
// step lands on the point.
TEST(ElementMeasure, AStraightTri6IsLocatedAsItsTriangle) {
    const dpoint3 corners[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    element e;
    curved_cell(e, basisfun::tri6, corners, 0, 1);
    ASSERT_EQ(e.curved, 1);
    locator at;
    at.set_element(e);
    at.locate_point(dpoint3{0.1, 0.6, 0});
    EXPECT_NEAR(at.local[0], 0.1, 1e-15);
    EXPECT_NEAR(at.local[1], 0.6, 1e-15);
    EXPECT_NEAR(at.local[2], 0.3, 1e-15);
}

// A point far from a curved cell ends the search without an error: either the coordinates
// ran off past a sum of squares of 100 or the iteration limit was reached; the point is kept
// and the Jacobian belongs to the coordinates reached.
TEST(ElementMeasure, AFarPointStopsTheSearch) {
    const dpoint3 triangle[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const dpoint3 tetrahedron[4] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    for (uint8_t s : {basisfun::tri6, basisfun::tet10}) {
        element e;
        curved_cell(e, s, basisfun::basis_dim[s] == 2 ? triangle : tetrahedron, 0.1, 3);
        locator at;
        at.set_element(e);
        dpoint3 far{250, -40, 75};
        at.locate_point(far);
        EXPECT_EQ(at.global.x, far.x);
        double spread = 0;
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(std::isfinite(at.local[k]));
            spread += at.local[k] * at.local[k];
        }
        EXPECT_GT(spread, 1) << basisfun::basis_names[s];
        locator check;
        check.set_element(e);
        check.set_local(at.local);
        EXPECT_EQ(check.det, at.det);
    }
}
