/*
 * Checks tables that interpolate linearly in one, two or three dimensions: values, slopes, second
 * derivatives, grid refinement and printing. Three helpers fill a table with samples on a grid,
 * and the tests query it where the exact answer is known. Lookups have a lasting effect, since
 * they record the position and the bracket found in the table; a later slope at a node or a call
 * of cell_size depends on that record. Outside the grid the end values hold and the slope across
 * the end is zero.
 */
#include "baselib/functions/dlintab.h"
#include "baselib/functions/dnurbcurve.h"

#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/tabletest.h"
#include "baselib/vectortest.h"

namespace {

using tabletest::fill;
using vectortest::error_of;

// The table counts its nodes from 1, so x[0] lands in X[1] and f[0] in F1[1].
void make_1d(dlintab &t, const std::vector<double> &x, const std::vector<double> &f) {
    t.dimension = 1;
    fill(t.X, x);
    fill(t.F1, f);
}

// A two-dimensional table of f on the grid x by y.
void make_2d(dlintab &t, const std::vector<double> &x, const std::vector<double> &y,
             const std::function<double(double, double)> &f) {
    t.dimension = 2;
    fill(t.X, x);
    fill(t.Y, y);
    // F2 is sized here, so this has to come before the loop that writes it; the unused z extent is
    // 0.
    t.resize(int32_t(x.size()), int32_t(y.size()), 0);
    // Rows follow y and the elements of a row follow x, so the value at (X[i], Y[j]) is F2[j][i].
    for (int32_t j = 1; j <= t.Y.length(); ++j)
        for (int32_t i = 1; i <= t.X.length(); ++i)
            t.F2[j][i] = f(t.X[i], t.Y[j]);
}

void make_3d(dlintab &t, const std::vector<double> &x, const std::vector<double> &y,
             const std::vector<double> &z, const std::function<double(double, double, double)> &f) {
    t.dimension = 3;
    fill(t.X, x);
    fill(t.Y, y);
    fill(t.Z, z);
    t.resize(int32_t(x.size()), int32_t(y.size()), int32_t(z.size()));
    // The subscripts run z, y, x, the reverse of the order in which f takes them.
    for (int32_t k = 1; k <= t.Z.length(); ++k)
        for (int32_t j = 1; j <= t.Y.length(); ++j)
            for (int32_t i = 1; i <= t.X.length(); ++i)
                t.F3[k][j][i] = f(t.X[i], t.Y[j], t.Z[k]);
}

} // namespace

TEST(Dlintab, OneDimensionalValuesAndSlopesInsideAndOutside) {
    dlintab t;
    make_1d(t, {1, 2, 4}, {10, 20, 40});
    // At 3 the second segment gives 20 + 1 * 10 = 30. At the end nodes 1 and 4 the slope is still
    // that of the inner segment, and it drops to 0 only beyond them.
    struct {
        double x, value, slope;
    } cases[] = {{3, 30, 10}, {0, 10, 0}, {5, 40, 0}, {1.5, 15, 10}, {1, 10, 10}, {4, 40, 10}};
    for (auto &c : cases) {
        EXPECT_DOUBLE_EQ(t.value(c.x, 0, 0), c.value) << c.x;
        EXPECT_DOUBLE_EQ(t.derivative(c.x, 0, 0, 1), c.slope) << c.x;
    }
}

TEST(Dlintab, NodeValueIgnoresHintButSlopeFollowsBracket) {
    dlintab t;
    make_1d(t, {0, 1, 3}, {0, 10, 40}); // slopes 10 then 15
    // Both segments agree at the shared node, so each starting hint, even 0 or 3 that name no
    // inner bracket, must give 10.
    for (int32_t hint : {0, 1, 2, 3}) {
        t.hint_x = hint;
        EXPECT_DOUBLE_EQ(t.value(1, 0, 0), 10) << hint;
    }
    // With hint 1 the node counts as the end of [0, 1]; with hint 2 it is the start of [1, 3],
    // where the slope is (40 - 10) / 2 = 15.
    t.hint_x = 1;
    EXPECT_DOUBLE_EQ(t.derivative(1, 0, 0, 1), 10);
    t.hint_x = 2;
    EXPECT_DOUBLE_EQ(t.derivative(1, 0, 0, 1), 15);
}

TEST(Dlintab, LookupsLeaveHintsAtTheirBrackets) {
    dlintab t;
    make_1d(t, {0, 1, 2, 3}, {0, 1, 2, 3});
    t.value(-5, 0, 0);
    EXPECT_EQ(t.last_ix, 0);
    EXPECT_EQ(t.hint_x, 1); // a value lookup raises a bracket below 2 to 1
    // 2.5 lies between X[3] = 2 and X[4] = 3, so the bracket is 3; past the last node it is the
    // node count, 4.
    t.value(2.5, 0, 0);
    EXPECT_EQ(t.hint_x, 3);
    t.derivative(-5, 0, 0, 1);
    EXPECT_EQ(t.hint_x, 0); // derivatives copy it unchanged
    t.value(9, 0, 0);
    EXPECT_EQ(t.hint_x, 4);
    EXPECT_DOUBLE_EQ(t.last_x, 9);
}

TEST(Dlintab, SecondDerivativeOfQuadraticIsExactOnUnevenAxis) {
    dlintab t;
    std::vector<double> x = {0, 0.5, 1.5, 2, 3.5, 4};
    std::vector<double> f;
    for (double v : x)
        f.push_back(3 * v * v - v + 2);
    make_1d(t, x, f);
    // One point falls in each of the five cells, including the first and last, which have a
    // neighbour on one side only.
    for (double at : {0.1, 0.7, 1.6, 2.9, 3.9})
        EXPECT_NEAR(t.curvature(at, 0, 0, 1), 6.0, 1e-12) << at;
    EXPECT_EQ(t.curvature(-1, 0, 0, 1), 0.0);
    EXPECT_EQ(t.curvature(5, 0, 0, 1), 0.0);

    dlintab small;
    // The segment slopes are 10 and 30 and the segment midpoints lie 1 apart, which gives (30 -
    // 10) / 1 = 20.
    make_1d(small, {0, 1, 2}, {0, 10, 40});
    EXPECT_DOUBLE_EQ(small.curvature(0.5, 0, 0, 1), 20);
}

TEST(Dlintab, BilinearTableReproducesBilinearFunction) {
    auto f = [](double x, double y) { return 1 + 2 * x - 3 * y + 0.5 * x * y; };
    dlintab t;
    make_2d(t, {0, 1, 2.5, 4}, {-1, 0, 2}, f);
    for (double x : {0.0, 0.3, 1.0, 2.7, 4.0})
        for (double y : {-1.0, -0.2, 0.0, 1.3, 2.0}) {
            EXPECT_NEAR(t.value(x, y, 0), f(x, y), 1e-12);
            EXPECT_NEAR(t.derivative(x, y, 0, 1), 2 + 0.5 * y, 1e-12);
            EXPECT_NEAR(t.derivative(x, y, 0, 2), -3 + 0.5 * x, 1e-12);
            EXPECT_NEAR(t.curvature(x, y, 0, 1), 0, 1e-12);
            EXPECT_NEAR(t.curvature(x, y, 0, 2), 0, 1e-12);
        }
    // Outside: the edge values hold and derivatives across the edge vanish.
    EXPECT_NEAR(t.value(1, 5, 0), f(1, 2), 1e-12);
    EXPECT_EQ(t.derivative(1, 5, 0, 2), 0.0);
    EXPECT_NEAR(t.linterp(dpoint{0.3, -0.2}), f(0.3, -0.2), 1e-12);
}

TEST(Dlintab, CurvatureAcrossRowsOfQuadraticInY) {
    dlintab t;
    make_2d(t, {0, 1}, {0, 1, 3, 4}, [](double x, double y) { return x + y * y; });
    for (double y : {0.5, 2.0, 3.5})
        EXPECT_NEAR(t.curvature(0.5, y, 0, 2), 2.0, 1e-12) << y;
}

TEST(Dlintab, FourTrianglesCentreEdgesAndGradients) {
    dlintab t(true);
    // Corners e = 0, f = 1 (x = 2), g = 2 (x = 2, y = 4), h = 1 (y = 4): a plane.
    make_2d(t, {0, 2}, {0, 4}, [](double x, double y) { return x / 2 + y / 4; });
    EXPECT_DOUBLE_EQ(t.value(1, 2, 0), 1.0);
    // The four points lie in the lower, right, upper and left triangle, in that order.
    for (auto [x, y] :
         std::vector<std::pair<double, double>>{{0.2, 0.1}, {1.9, 2}, {1, 3.9}, {0.1, 2}}) {
        EXPECT_DOUBLE_EQ(t.derivative(x, y, 0, 1), 0.5);
        EXPECT_DOUBLE_EQ(t.derivative(x, y, 0, 2), 0.25);
    }
    // A saddle: the centre is the mean and each edge is linear between its corners.
    dlintab s(true);
    // The two modes differ inside the cell: at (1, 3.5) a bilinear table would give the x slope
    // 3.5, while the upper triangle gives 8 / 2 = 4.
    make_2d(s, {0, 2}, {0, 4}, [](double x, double y) { return x * y; }); // 0, 0, 8, 0
    EXPECT_DOUBLE_EQ(s.value(1, 2, 0), 2.0);
    EXPECT_DOUBLE_EQ(s.value(1, 4, 0), 4.0);   // upper edge, h = 0 to g = 8
    EXPECT_DOUBLE_EQ(s.value(2, 1, 0), 2.0);   // right edge, f = 0 to g = 8
    EXPECT_DOUBLE_EQ(s.value(1.5, 0, 0), 0.0); // lower edge
    // In the triangle on the upper edge the x slope is (g - h) / dx.
    EXPECT_DOUBLE_EQ(s.derivative(1, 3.5, 0, 1), 8.0 / 2);
    // Beyond the x ends: linear in y along the edge column; no slope.
    EXPECT_DOUBLE_EQ(s.value(3, 2, 0), 4.0);
    EXPECT_EQ(s.derivative(3, 2, 0, 1), 0.0);
}

TEST(Dlintab, TrilinearTableReproducesLinearFunction) {
    auto f = [](double x, double y, double z) { return 2 - x + 3 * y + 0.25 * z; };
    dlintab t;
    make_3d(t, {0, 1, 2}, {0, 2}, {-1, 1, 1.5}, f);
    for (double x : {0.0, 0.4, 1.7})
        for (double y : {0.0, 1.1, 2.0})
            for (double z : {-1.0, 0.3, 1.2}) {
                EXPECT_NEAR(t.value(x, y, z), f(x, y, z), 1e-12);
                EXPECT_NEAR(t.derivative(x, y, z, 1), -1, 1e-12);
                EXPECT_NEAR(t.derivative(x, y, z, 2), 3, 1e-12);
                EXPECT_NEAR(t.derivative(x, y, z, 3), 0.25, 1e-12);
            }
    // z = 9 is held at the last node 1.5, so the value is 2 - 1 + 3 + 0.375 = 4.375.
    EXPECT_NEAR(t.value(1, 1, 9), f(1, 1, 1.5), 1e-12);
    EXPECT_EQ(t.derivative(1, 1, 9, 3), 0.0);
}

TEST(Dlintab, EmptyTableIsZeroAndMisuseIsRefused) {
    dlintab empty;
    EXPECT_EQ(empty.dimension, 0);
    EXPECT_EQ(empty.value(1, 2, 3), 0.0);
    EXPECT_EQ(empty.linterp(dpoint{1, 2}), 0.0);
    EXPECT_EQ(empty.derivative(1, 2, 3, 1), 0.0);
    EXPECT_EQ(empty.curvature(1, 2, 3, 1), 0.0);
    EXPECT_EQ(empty.cell_size(), 0.0);

    dlintab one, three, four;
    make_1d(one, {0, 1, 2}, {0, 1, 4});
    make_3d(three, {0, 1}, {0, 1}, {0, 1}, [](double, double, double) { return 1.0; });
    four.dimension = 4;
    struct {
        std::function<void()> call;
        const char *message;
    } cases[] = {
        {[&] { one.curvature(0.5, 0, 0, 2); }, "WRONG DERIVATIVE"},
        {[&] { one.derivative(0.5, 0, 0, 2); }, "WRONG DERIVATIVE"},
        {[&] { three.derivative(0.5, 0, 0, 4); }, "WRONG DERIVATIVE"},
        {[&] { three.curvature(0.5, 0.5, 0.5, 1); }, "3D Table Curvature not implemented"},
        {[&] { four.value(0, 0, 0); }, "Illegal Dimensionality"},
        {[&] { four.derivative(0, 0, 0, 1); }, "Illegal Dimensionality"},
        {[&] { four.curvature(0, 0, 0, 1); }, "Illegal Dimensionality"},
        {[&] { three.merge(one, 0.01); }, "unimplemented Table Merge"},
        {[&] { one.insert_y(0.5, 0.01); }, "insert_y bad dimension"},
    };
    for (auto &c : cases)
        EXPECT_EQ(error_of(c.call), c.message);
    EXPECT_EQ(three.X.length(), 2); // the refused merge left the table alone
}

TEST(Dlintab, CellSizeFollowsSpacingBetweenMidpoints) {
    dlintab t;
    // The cells are 1, 2 and 4 wide with midpoints 0.5, 2 and 5. Between midpoints the size is
    // interpolated: x = 4 is two thirds of the way from 2 to 5, so the size is 2 + 2 * 2 / 3.
    // Before the first and after the last midpoint it stays at 1 and 4.
    make_1d(t, {0, 1, 3, 7}, {0, 0, 0, 0});
    struct {
        double x, size;
    } cases[] = {{6, 4},
                 {4, 2 + 2.0 * 2 / 3},
                 {0.2, 1},
                 {0.75, 1 + 0.25 / 1.5},
                 {2.5, 2 + 2 * 0.5 / 3},
                 {-3, 1},
                 {9, 4}};
    for (auto &c : cases) {
        // cell_size takes no coordinate and answers for the last lookup, so the value call has to
        // come first.
        t.value(c.x, 0, 0);
        EXPECT_DOUBLE_EQ(t.cell_size(), c.size) << c.x;
    }
}

TEST(Dlintab, InsertKeepsValuesAndSkipsNearbyCoordinates) {
    dlintab t;
    make_1d(t, {0, 1, 2}, {0, 10, 40});
    t.insert_x(1.0001, 0.001); // within (2 - 0) * 0.001 of node 1
    EXPECT_EQ(t.X.length(), 3);
    t.insert_x(1.5, 0.001);
    ASSERT_EQ(t.X.length(), 4);
    EXPECT_EQ(t.X[3], 1.5);
    // The value is halfway between 10 and 40; the new node takes slot 3 and pushes the node at 2
    // to slot 4.
    EXPECT_EQ(t.F1[3], 25);
    t.insert_x(-1, 0.001); // outside: the end value
    EXPECT_EQ(t.X[1], -1);
    EXPECT_EQ(t.F1[1], 0);
}

TEST(Dlintab, MergeRefinesGridWithoutChangingBilinearValues) {
    auto f = [](double x, double y) { return 1 + x - 2 * y + x * y; };
    dlintab t, other;
    make_2d(t, {0, 2, 4}, {0, 3}, f);
    // y is out of order here, and 2 in x and 3 in y occur in both tables; the result must be
    // sorted and hold each once.
    make_2d(other, {1, 2, 3.5}, {0.5, 3, 2}, f);
    t.merge(other, 1e-6);
    std::vector<double> xs = {0, 1, 2, 3.5, 4}, ys = {0, 0.5, 2, 3};
    ASSERT_EQ(t.X.length(), 5);
    ASSERT_EQ(t.Y.length(), 4);
    ASSERT_EQ(t.F2.count(), 4);
    for (int32_t j = 1; j <= 4; ++j) {
        EXPECT_EQ(t.Y[j], ys[j - 1]);
        ASSERT_EQ(t.F2[j].length(), 5);
        for (int32_t i = 1; i <= 5; ++i) {
            EXPECT_EQ(t.X[i], xs[i - 1]);
            EXPECT_NEAR(t.F2[j][i], f(xs[i - 1], ys[j - 1]), 1e-12);
        }
    }
}

TEST(Dlintab, AssignCopiesGridAndDataOnly) {
    dlintab source, copy(true);
    make_2d(source, {0, 1, 2}, {0, 1}, [](double x, double y) { return x + 10 * y; });
    // The hint and the triangle mode belong to the target and must survive the copy.
    copy.hint_x = 2;
    copy.assign(source);
    EXPECT_EQ(copy.dimension, 2);
    EXPECT_TRUE(copy.triangles);
    EXPECT_EQ(copy.hint_x, 2);
    ASSERT_EQ(copy.F2.count(), 2);
    EXPECT_EQ(copy.F2[2][3], 12);
    EXPECT_EQ(copy.X[3], 2);
}

TEST(Dlintab, PrintShowsHeaderAndLabels) {
    dlintab t;
    make_1d(t, {0, 1}, {5, 6});
    std::string text = written([&](FILE *f) { t.print(f, "TABLE\n"); });
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("TABLE\n", 0), 0u);
    EXPECT_NE(text.find("X"), std::string::npos);
    EXPECT_NE(text.find("F1"), std::string::npos);
    dlintab bad;
    bad.dimension = 5;
    EXPECT_EQ(written([&](FILE *f) { bad.print(f, "T\n"); }), "T\nILLEGAL TABLE DIMENSION 5\n");
}

TEST(Dlintab, DestructionGivesBackEveryByte) {
    uint64_t before = vectortest::bytes_now();
    {
        dlintab t;
        make_3d(t, {0, 1, 2}, {0, 1}, {0, 1, 2, 3}, [](double x, double, double) { return x; });
        dNurbDomain D;
        dnurbcurve::build_param(D, 7, 3, 0);
        // Shows that the counter notices the allocations; without it the final equality could hold
        // for no reason.
        EXPECT_GT(vectortest::bytes_now(), before);
    }
    EXPECT_EQ(vectortest::bytes_now(), before);
}
