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
