// The measures of straight cells and the location of a point in one.
#include <gtest/gtest.h>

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
    {basisfun::tet4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1.0 / 6, 1.0 / 6},
    {basisfun::tet4, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, -1.0 / 6, -1.0 / 6},
    {basisfun::tet4, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 1}}, 0, 0},
};

void load(element &e, const cell_case &c) {
    e.set_basis(c.basis);
    for (int32_t k = 1; k <= e.nodes && k <= 4; ++k)
        e.coords[k] = c.coords[k - 1];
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

TEST(ElementMeasure, StraightCells) {
    for (const cell_case &c : cells) {
        SCOPED_TRACE(basisfun::basis_names[c.basis]);
        element e;
        load(e, c);
        locator at;
        at.set_element(e);
        EXPECT_NEAR(e.measure(), c.measure, 1e-16);
        EXPECT_NEAR(e.sarea, c.measure, 1e-16);
        EXPECT_NEAR(at.cell_area(2), c.signed2d, 1e-16);
        EXPECT_NEAR(at.cell_area(1), c.basis == basisfun::tri3 ? c.measure : c.signed2d, 1e-16);
    }
}

TEST(ElementMeasure, CurvedAndUnknownCellsAreRefused) {
    element e;
    locator at;
    at.set_element(e);
    e.set_basis(basisfun::tri6);
    EXPECT_EQ(error_of([&] { at.cell_area(0); }), "Error: Basis tri6 is not available");
    EXPECT_EQ(error_of([&] {
                  at.locate_point(dpoint3{0, 0, 0});
              }),
              "Error: Basis tri6 is not available");
    e.set_basis(basisfun::tri10);
    EXPECT_EQ(error_of([&] { at.cell_area(0); }), "Error: CELL_AREA BAD xbasis=7");
    e.set_basis(basisfun::no_basis);
    EXPECT_EQ(error_of([&] { at.cell_area(0); }), "Error: CELL_AREA BAD xbasis=0");
    e.sarea = 4;
    EXPECT_EQ(e.measure(), 0);
    EXPECT_EQ(e.sarea, 4);
}

// A point placed at random local coordinates of a straight cell is located back at them;
// triangles quantise through single precision, so vertices and sides give exact zeros.
TEST(ElementMeasure, LocatingAPointInvertsTheCellsMap) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-0.3, 1.3);
    const double tolerance[4] = {0, 1e-14, 3e-7, 1e-13};
    for (const cell_case &c : cells) {
        if (c.measure == 0) continue;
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
            at.locate_point(p);
            EXPECT_EQ(at.global.x, p.x);
            for (int32_t k = 0; k <= d; ++k)
                EXPECT_NEAR(at.local[k], local[k], tolerance[d]) << "coordinate " << k;
        }
    }
    element tri;
    load(tri, cells[3]);
    locator at;
    at.set_element(tri);
    at.locate_point(dpoint3{0.5, 0.5, 0}); // on side 1
    EXPECT_EQ(at.local[0], 0);
    at.locate_point(dpoint3{0, 1, 0}); // vertex 3
    EXPECT_EQ(at.local[0], 0);
    EXPECT_EQ(at.local[1], 0);
    EXPECT_EQ(at.local[2], 1);
}
