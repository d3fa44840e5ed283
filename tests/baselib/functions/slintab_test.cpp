#include "baselib/functions/slintab.h"

#include <vector>

#include <gtest/gtest.h>

#include "baselib/vectortest.h"

namespace {

void fill(svector &v, const std::vector<float> &values) {
    v.resize(int32_t(values.size()), -1);
    for (size_t i = 0; i < values.size(); ++i)
        v[int32_t(i) + 1] = values[i];
}

} // namespace

TEST(Slintab, OneDimensionalValuesSlopesCurvatureAndInsertion) {
    slintab t;
    t.dimension = 1;
    fill(t.X, {0, 1, 2});
    fill(t.F1, {0, 10, 40});
    struct {
        float x, value, slope;
    } cases[] = {{0.5f, 5, 10}, {-1, 0, 0}, {3, 40, 0}};
    for (auto &c : cases) {
        EXPECT_FLOAT_EQ(t.value(c.x, 0, 0), c.value);
        EXPECT_FLOAT_EQ(t.derivative(c.x, 0, 0, 1), c.slope);
    }
    EXPECT_FLOAT_EQ(t.curvature(0.5f, 0, 0, 1), 20);
    t.insert_x(1.0001f, 0.001f);
    EXPECT_EQ(t.X.length(), 3);
    t.insert_x(1.5f, 0.001f);
    ASSERT_EQ(t.X.length(), 4);
    EXPECT_EQ(t.F1[3], 25);
    EXPECT_EQ(vectortest::error_of([&] { t.curvature(0.5f, 0, 0, 2); }), "WRONG DERIVATIVE");
}

TEST(Slintab, FourTriangleCellGradient) {
    slintab t(true);
    t.dimension = 2;
    fill(t.X, {0, 2});
    fill(t.Y, {0, 4});
    t.resize(2, 2, 0);
    t.F2[1][1] = 0; // F00
    t.F2[1][2] = 1; // F10
    t.F2[2][2] = 2; // F11
    t.F2[2][1] = 1; // F01
    EXPECT_FLOAT_EQ(t.value(1, 2, 0), 1);
    for (auto [x, y] :
         std::vector<std::pair<float, float>>{{1, 0.5f}, {1.8f, 2}, {1, 3.5f}, {0.2f, 2}}) {
        EXPECT_FLOAT_EQ(t.derivative(x, y, 0, 1), 0.5f);
        EXPECT_FLOAT_EQ(t.derivative(x, y, 0, 2), 0.25f);
    }
}

// The data are sized from the axes' counts as the dimension uses them.
TEST(Slintab, ResizeDataSizesTheDataOfEachDimension) {
    slintab t;
    t.dimension = 1;
    t.resize_data(4, 9, 9);
    EXPECT_EQ(t.F1.length(), 4);
    t.dimension = 2;
    t.resize_data(3, 2, 9);
    ASSERT_EQ(t.F2.count(), 2);
    EXPECT_EQ(t.F2[2].length(), 3);
    t.dimension = 3;
    t.resize_data(2, 3, 4);
    ASSERT_EQ(t.F3.count(), 4);
    ASSERT_EQ(t.F3[4].count(), 3);
    EXPECT_EQ(t.F3[4][3].length(), 2);
}

// Derivatives and curvatures take every axis up to the dimension, also those below 1; above
// it they are refused, and a 3-D table has no curvature along any axis it takes.
TEST(Slintab, AxesBelowOneAreTakenAndAxesAboveTheDimensionRefused) {
    slintab line;
    line.dimension = 1;
    fill(line.X, {0, 1, 2});
    fill(line.F1, {0, 10, 40});
    for (int32_t axis : {1, 0, -3}) {
        EXPECT_FLOAT_EQ(line.derivative(0.5f, 0, 0, axis), 10) << axis;
        EXPECT_FLOAT_EQ(line.curvature(0.5f, 0, 0, axis), 20) << axis;
    }
    EXPECT_EQ(vectortest::error_of([&] { line.derivative(0.5f, 0, 0, 2); }), "WRONG DERIVATIVE");

    slintab plane;
    plane.dimension = 2;
    fill(plane.X, {0, 2});
    fill(plane.Y, {0, 4});
    plane.resize_data(2, 2, 0);
    plane.F2[1][1] = 0;
    plane.F2[1][2] = 2;
    plane.F2[2][1] = 4;
    plane.F2[2][2] = 6; // x + y
    EXPECT_FLOAT_EQ(plane.derivative(1, 1, 0, 0), 1);
    EXPECT_EQ(vectortest::error_of([&] { plane.derivative(1, 1, 0, 3); }), "WRONG DERIVATIVE");

    slintab box;
    box.dimension = 3;
    for (int32_t axis : {0, 3})
        EXPECT_EQ(vectortest::error_of([&] { box.curvature(0, 0, 0, axis); }),
                  "3D Table Curvature not implemented")
            << axis;
    EXPECT_EQ(vectortest::error_of([&] { box.curvature(0, 0, 0, 4); }), "WRONG DERIVATIVE");
    EXPECT_EQ(vectortest::error_of([] { slintab::no_3d_curvature(); }),
              "3D Table Curvature not implemented");
}

// A 3-D table prints its Z axis under the title X, between Y and the data.
TEST(Slintab, ThreeDimensionalPrintTitlesZAsX) {
    slintab t;
    t.dimension = 3;
    fill(t.X, {0, 1});
    fill(t.Y, {2, 3});
    fill(t.Z, {4, 5, 6});
    t.resize_data(2, 2, 3);
    t.F3[3][2][1] = 7;
    const std::string expected = written([&](FILE *f) {
        fputs("TABLE\n", f);
        t.X.print(f, "X", 10, 10);
        t.Y.print(f, "Y", 10, 10);
        t.Z.print(f, "X", 10, 10);
        t.F3.Print(f, "F3", 7, 10);
    });
    EXPECT_EQ(written([&](FILE *f) { t.print(f, "TABLE\n"); }), expected);
}

// A slope outside the axis leaves the index of the last value as it was, so the cell size
// still answers for the last value: X = (0, 1, 3), value at 0.75 (between the midpoints 0.5
// and 2 the width runs from 1 to 2), then a slope beyond the axis. Taking the slope's index
// made the size that of the last interval, 2. The double tables record every lookup's index.
TEST(Slintab, ASlopeOutsideTheAxisKeepsTheIndexOfTheLastValue) {
    slintab t;
    t.dimension = 1;
    fill(t.X, {0, 1, 3});
    fill(t.F1, {0, 10, 40});
    for (float beyond : {5.0f, -1.0f}) {
        EXPECT_FLOAT_EQ(t.value(0.75f, 0, 0), 7.5f);
        EXPECT_EQ(t.derivative(beyond, 0, 0, 1), 0) << beyond;
        EXPECT_FLOAT_EQ(t.cell_size(), 7.0f / 6) << beyond;
    }
    // Inside the axis the slope's index stands.
    EXPECT_FLOAT_EQ(t.derivative(2, 0, 0, 1), 15);
    EXPECT_FLOAT_EQ(t.cell_size(), 1.0f + 0.25f / 1.5f);

    dlintab d;
    d.dimension = 1;
    d.X.resize(3, -1);
    d.F1.resize(3, -1);
    for (int32_t i = 1; i <= 3; ++i) {
        d.X[i] = t.X[i];
        d.F1[i] = t.F1[i];
    }
    d.value(0.75, 0, 0);
    d.derivative(5, 0, 0, 1);
    EXPECT_DOUBLE_EQ(d.cell_size(), 2);
}

// insert_y offers the new y to the Y axis first: on a table that is not two-dimensional a y
// already on the axis changes nothing, and only a new one is refused, leaving the table as it
// was. The refusal came first, for a y on the axis too.
TEST(Slintab, InsertYRefusesOnlyANewYOutsideTwoDimensions) {
    slintab box;
    box.dimension = 3;
    fill(box.X, {0, 1});
    fill(box.Y, {0, 2});
    fill(box.Z, {0, 1});
    box.resize_data(2, 2, 2);
    for (float y : {0.0f, 2.0f, 1.999f}) {
        EXPECT_NO_THROW(box.insert_y(y, 0.01f)) << y;
        EXPECT_EQ(box.Y.length(), 2) << y;
    }
    EXPECT_EQ(vectortest::error_of([&] { box.insert_y(1, 0.01f); }), "insert_y bad dimension");
    EXPECT_EQ(box.Y.length(), 2);
    EXPECT_EQ(box.F3[1].count(), 2);

    // A one-dimensional table has no Y axis: every y is new to it.
    slintab line;
    line.dimension = 1;
    fill(line.X, {0, 1});
    fill(line.F1, {0, 1});
    EXPECT_EQ(vectortest::error_of([&] { line.insert_y(0, 0.01f); }), "insert_y bad dimension");
    EXPECT_EQ(line.Y.length(), 0);
}
