/*
 * Checks the evaluation of tensor-product spline surfaces against functions whose values and
 * derivatives are known in closed form. Each test builds one knot domain per direction in s.u and
 * s.v, fills a grid of coefficients and compares the evaluators with the function. No fitting is
 * involved: a linear function sampled at the Greville abscissae gives exactly the coefficients
 * that reproduce it. Where a grid is sized by ncoef, both domains have to be built first.
 */
#include "baselib/dnurbsurf.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tabletest.h"

using tabletest::greville;

TEST(Dnurbsurf, DegreeOneIsBilinearInterpolantOfItsCoefficients) {
    dNurbDomain2 s;
    dvector x, y;
    x.resize(2, -1);
    y.resize(2, -1);
    x[1] = 1;
    x[2] = 3;
    y[1] = -1;
    y[2] = 0;
    dnurbcurve::build_param(s.u, x, 1, 0);
    dnurbcurve::build_param(s.v, y, 1, 0);
    dvector2 c;
    c.ResizeAll(2, 2);
    c[1][1] = 1;
    c[1][2] = 5;
    c[2][1] = 2;
    c[2][2] = 10;
    // This is the centre of [1, 3] x [-1, 0], so all four coefficients weigh 1/4 and the result is
    // 18 / 4 = 4.5.
    EXPECT_DOUBLE_EQ(dnurbsurf::interp(s, dpoint{2, -0.5}, c), (1 + 5 + 2 + 10) / 4.0);
    // The last u with the first v picks c[2][1], which a swap of the two indices would turn into
    // 5.
    EXPECT_DOUBLE_EQ(dnurbsurf::interp(s, dpoint{3, -1}, c), 2);
    EXPECT_DOUBLE_EQ(dnurbsurf::interp(s, dpoint{1.5, 0}, c), 5 + (10 - 5) * 0.25);
}

TEST(Dnurbsurf, CubicSurfaceWithPlaneCoefficientsIsThePlane) {
    auto plane = [](double x, double y) { return 0.5 + 2 * x - 3 * y; };
    for (int32_t end_type : {0, 1}) {
        dNurbDomain2 s;
        tabletest::build_domain(s.u, {0, 1, 1.5, 3}, 3, end_type);
        tabletest::build_domain(s.v, {-1, 0, 2, 2.5, 4}, 3, end_type);
        dvector2 c;
        dpointvector2 pairs;
        c.ResizeAll(s.u.ncoef, s.v.ncoef);
        pairs.ResizeAll(s.u.ncoef, s.v.ncoef);
        for (int32_t i = 1; i <= s.u.ncoef; ++i)
            for (int32_t j = 1; j <= s.v.ncoef; ++j) {
                c[i][j] = plane(greville(s.u, i), greville(s.v, j));
                pairs[i][j] = dpoint{c[i][j], 1.0};
            }
        // Both steps are binary fractions, so eight of them land exactly on the far ends 3 and 4,
        // and the closing ends of the domain are tested too.
        for (double x = 0; x <= 3; x += 0.375)
            for (double y = -1; y <= 4; y += 0.625) {
                EXPECT_NEAR(dnurbsurf::interp(s, dpoint{x, y}, c), plane(x, y), 1e-12);
                EXPECT_NEAR(dnurbsurf::rinterp(s, dpoint{x, y}, pairs), plane(x, y), 1e-12);
                dpoint sums{1, 1}; // winterp adds to what the caller holds
                dnurbsurf::winterp(s, sums, dpoint{x, y}, pairs);
                EXPECT_NEAR(sums.x, 1 + plane(x, y), 1e-12);
                EXPECT_NEAR(sums.y, 2, 1e-14);
            }
    }
}

TEST(Dnurbsurf, PointCoefficientsEvaluateEachCoordinate) {
    dNurbDomain2 s;
    tabletest::build_domain(s.u, {0, 1, 2}, 2, 0);
    tabletest::build_domain(s.v, {0, 2, 3}, 2, 0);
    dpointvector2 c;
    c.ResizeAll(s.u.ncoef, s.v.ncoef);
    for (int32_t i = 1; i <= s.u.ncoef; ++i)
        for (int32_t j = 1; j <= s.v.ncoef; ++j)
            c[i][j] = dpoint{greville(s.u, i), greville(s.v, j)};
    dpoint at = dnurbsurf::interp3(s, dpoint{0.7, 2.4}, c);
    EXPECT_NEAR(at.x, 0.7, 1e-14);
    EXPECT_NEAR(at.y, 2.4, 1e-14);
}

TEST(Dnurbsurf, TensorCoefficientsGiveValuesAndPartialDerivatives) {
    // f = x * y (1 + x): every partial derivative up to order 3 in x and 1 in y is known.
    auto f = [](double x, double y) { return x * y + x * x * y; };
    dNurbDomain2 s;
    tabletest::build_domain(s.u, {0, 1, 2.5, 3}, 3, 0);
    tabletest::build_domain(s.v, {-1, 0.5, 2}, 3, 0);
    // Coefficients of x, x^2 and y from the knots: c(x) = greville, c(x^2) the mean of the
    // pair products of the inner knots, exact for cubics.
    auto square = [](const dNurbDomain &D, int32_t i) {
        double t[3] = {D.knots.at(i - 2), D.knots.at(i - 1), D.knots.at(i)};
        return (t[0] * t[1] + t[0] * t[2] + t[1] * t[2]) / 3;
    };
    dtensor c;
    c.create(s.u.ncoef, s.v.ncoef, 2, 0);
    for (int32_t i = 1; i <= s.u.ncoef; ++i)
        for (int32_t j = 1; j <= s.v.ncoef; ++j) {
            double gy = greville(s.v, j);
            // f splits into (x + x^2) times y, so its coefficient is the product of the
            // one-variable coefficients.
            c(i, j, 1) = (greville(s.u, i) + square(s.u, i)) * gy;
            // A constant second component has value 1 and zero derivatives, which shows that
            // components do not mix.
            c(i, j, 2) = 1.0;
        }
    dvector value;
    value.resize(2, -1);
    dtensor d;
    for (auto [x, y] : std::vector<std::pair<double, double>>{{0.2, -0.5}, {1.7, 1.1}, {2.9, 2}}) {
        dnurbsurf::interp7(s, value, dpoint{x, y}, c);
        EXPECT_NEAR(value[1], f(x, y), 1e-12);
        EXPECT_NEAR(value[2], 1, 1e-14);
        dnurbsurf::interp8(s, d, dpoint{x, y}, c, 5); // limited to the degrees
        // Order 5 was asked for, but a cubic has orders 0 to 3, so four slots per direction come
        // back.
        ASSERT_EQ(d.count, 4);
        ASSERT_EQ(d.rows, 4);
        ASSERT_EQ(d.data.cols(), 2);
        double fx = y * (1 + 2 * x), fy = x + x * x, fxx = 2 * y, fxy = 1 + 2 * x;
        // Index a of the first two subscripts stands for derivative order a - 1 in x and in y, so
        // d(2, 1, 1) is the x slope of component 1.
        EXPECT_NEAR(d(1, 1, 1), f(x, y), 1e-12);
        EXPECT_NEAR(d(2, 1, 1), fx, 1e-11);
        EXPECT_NEAR(d(1, 2, 1), fy, 1e-11);
        EXPECT_NEAR(d(3, 1, 1), fxx, 1e-10);
        EXPECT_NEAR(d(2, 2, 1), fxy, 1e-10);
        EXPECT_NEAR(d(4, 1, 1), 0, 1e-9);
        EXPECT_NEAR(d(1, 3, 1), 0, 1e-9);
        EXPECT_NEAR(d(1, 1, 2), 1, 1e-14);
        EXPECT_NEAR(d(2, 1, 2), 0, 1e-12);
    }
}
