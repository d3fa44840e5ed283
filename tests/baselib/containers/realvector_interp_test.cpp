#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/containers/svector.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

template <class V> V make(const std::vector<double> &values) {
    V v;
    for (double x : values)
        v.append(static_cast<typename V::value_type>(x));
    return v;
}

// Values of f at the knots.
template <class V> V values_at(const V &knots, const std::function<double(double)> &f) {
    V y;
    for (int32_t i = 1; i <= knots.length(); ++i)
        y.append(static_cast<typename V::value_type>(f(knots[i])));
    return y;
}

// Unevenly spaced ascending knots on [0, 4].
template <class V> V uneven_knots() {
    return make<V>({0, 0.3, 0.5, 1.1, 1.6, 2.0, 2.9, 3.2, 4.0});
}

template <class V> class RealVectorInterp : public ::testing::Test {
protected:
    using T = typename V::value_type;
    // k units of the element type's accuracy, relative to the magnitude when above 1.
    static double tol(double k, double magnitude = 1) {
        return k * std::numeric_limits<T>::epsilon() * std::max(1.0, std::fabs(magnitude));
    }
};
using RealMembers = ::testing::Types<dvector, svector>;
TYPED_TEST_SUITE(RealVectorInterp, RealMembers);

TYPED_TEST(RealVectorInterp, FindIntervalOnFourKnots) {
    using V = TypeParam;
    V x = make<V>({0, 1, 2, 3});
    struct row {
        double v;
        int32_t hint, expected;
    };
    const row rows[] = {
        {1.5, 0, 2}, {1, 0, 2},   {-5, 0, 1}, {3, 0, 3},    {7, 0, 3},
        {2.5, 2, 3}, {0.5, 3, 1}, {2, 2, 2},  {2.5, 99, 3}, {1.5, -4, 2},
    };
    for (const row &r : rows) {
        int32_t hint = r.hint;
        EXPECT_EQ(x.find_interval(static_cast<typename V::value_type>(r.v), &hint), r.expected)
            << r.v << " " << r.hint;
        EXPECT_EQ(hint, r.expected);
        if (r.hint == 0) {
            EXPECT_EQ(x.find_interval(static_cast<typename V::value_type>(r.v), nullptr),
                      r.expected);
        }
    }
}

// For every point and every starting hint the interval holds the point: x[i] <= v < x[i+1]
// inside the knots, the first and last intervals outside. A hint whose interval holds a knot
// at its upper end keeps that interval; otherwise the hint changes nothing.
TYPED_TEST(RealVectorInterp, TheIntervalFoundHoldsThePointWhateverTheHint) {
    using V = TypeParam;
    using T = typename V::value_type;
    V x = uneven_knots<V>();
    int32_t n = x.length();
    for (int k = -10; k <= 50; ++k) {
        T v = static_cast<T>(k * 0.1);
        if (k == 5 || k == 20) {
            ASSERT_TRUE(x.find(v)) << "a knot is among the points";
        }
        int32_t bisected = x.bisect(v, 0, 0);
        if (v <= x[1]) {
            EXPECT_EQ(bisected, 1);
        } else if (v >= x[n]) {
            EXPECT_EQ(bisected, n - 1);
        } else {
            EXPECT_LE(x[bisected], v);
            EXPECT_LT(v, x[bisected + 1]);
        }
        for (int32_t start = 0; start <= n + 1; ++start) {
            int32_t hint = start;
            int32_t found = x.find_interval(v, &hint);
            bool kept = start >= 1 && start < n && v == x[start + 1];
            EXPECT_EQ(found, kept ? start : bisected) << v << " " << start;
        }
    }
    // Bounds narrow the search to part of the knots; a point beyond them gives the
    // interval at the bound.
    EXPECT_EQ(x.bisect(T(2.5), 3, 7), 6);
    EXPECT_EQ(x.bisect(T(2.5), 3, 5), 5);
    EXPECT_EQ(x.bisect(T(2.5), 7, 0), 6);
}

TYPED_TEST(RealVectorInterp, LinearInterpolationReproducesLines) {
    using V = TypeParam;
    V x = uneven_knots<V>();
    V y = values_at(x, [](double t) { return 3 * t - 2; });
    int32_t hint = 0;
    for (double v = 0; v <= 4; v += 0.125)
        EXPECT_NEAR(y.linear_value(static_cast<typename V::value_type>(v), x, &hint), 3 * v - 2,
                    this->tol(20, 10));
    EXPECT_EQ(y.linear_value(-1, x, &hint), -2); // the end values outside
    EXPECT_EQ(y.linear_value(9, x, &hint), 10);
    EXPECT_NEAR(V::linear_extend(-1, y, x, &hint), -5, this->tol(20, 5));
    EXPECT_NEAR(V::linear_extend(9, y, x, nullptr), 25, this->tol(50, 25));
    V x2 = make<V>({0, 1}), y2 = make<V>({0, 2});
    EXPECT_EQ(V::linear_extend(2, y2, x2, nullptr), 4);
}

// The parabola through three points of a quadratic is the quadratic, so blending two of them
// gives it back everywhere within the knots.
TYPED_TEST(RealVectorInterp, BlendedParabolasReproduceQuadratics) {
    using V = TypeParam;
    auto f = [](double t) { return 0.5 * t * t - 2 * t + 1; };
    for (int shape = 0; shape < 2; ++shape) {
        V x = shape == 0 ? uneven_knots<V>() : make<V>({0, 1.5, 4});
        V y = values_at(x, f), p, q;
        y.blend_setup(p, q, x);
        ASSERT_EQ(p.length(), x.length());
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(q[x.length()], 0);
        int32_t hint = 0;
        for (double v = 0; v <= 4; v += 0.0625)
            EXPECT_NEAR(y.blend_value(static_cast<typename V::value_type>(v), p, q, x, &hint), f(v),
                        this->tol(200))
                << v;
        EXPECT_EQ(y.blend_value(-3, p, q, x, &hint), y[1]);
        EXPECT_EQ(y.blend_value(5, p, q, x, &hint), y[y.length()]);
    }
}

// On three knots both intervals use the parabola of the middle knot, which passes through
// all three points even when they lie on no common quadratic with the others.
TYPED_TEST(RealVectorInterp, ThreeKnotsBlendTheMiddleParabola) {
    using V = TypeParam;
    V x = make<V>({0, 1, 3}), y = make<V>({2, 0, 4}), p, q;
    y.blend_setup(p, q, x);
    // The parabola through (0,2), (1,0), (3,4): 2 - 10/3 t + 4/3 t^2.
    auto parabola = [](double t) { return 2 - 10.0 / 3 * t + 4.0 / 3 * t * t; };
    for (double v : {0.0, 0.25, 1.0, 2.0, 2.75, 3.0})
        EXPECT_NEAR(y.blend_value(static_cast<typename V::value_type>(v), p, q, x, nullptr),
                    parabola(v), this->tol(100))
            << v;
}

TYPED_TEST(RealVectorInterp, NaturalSplineThroughTwoPointsIsTheLine) {
    using V = TypeParam;
    V x = make<V>({1, 3}), y = make<V>({2, 6}), y2;
    y.spline_setup(y2, x);
    ASSERT_EQ(y2.length(), 2);
    EXPECT_EQ(y2[1], 0);
    EXPECT_EQ(y2[2], 0);
    for (double v : {1.0, 1.5, 2.25, 3.0}) {
        EXPECT_NEAR(y.spline_value(static_cast<typename V::value_type>(v), y2, x, nullptr), 2 * v,
                    this->tol(10, 6));
        EXPECT_NEAR(y.spline_slope(static_cast<typename V::value_type>(v), y2, x, nullptr), 2,
                    this->tol(10));
    }
}

// The natural spline passes through the knots, has zero curvature at both ends, a slope
// that is the derivative of its values, and approaches a smooth function as knots get dense.
TYPED_TEST(RealVectorInterp, NaturalSplineInterpolatesSmoothly) {
    using V = TypeParam;
    using T = typename V::value_type;
    V x, y2;
    for (int i = 0; i <= 40; ++i)
        x.append(static_cast<T>(i * 0.1 + 0.02 * std::sin(i)));
    V y = values_at(x, [](double t) { return std::sin(t); });
    y.spline_setup(y2, x);
    EXPECT_EQ(y2[1], 0);
    EXPECT_EQ(y2[y2.length()], 0);
    // Inside, the second derivative of sin is -sin.
    EXPECT_NEAR(y2[20], -std::sin(x[20]), 1e-2);
    int32_t hint = 0;
    for (int32_t i = 1; i <= x.length(); ++i)
        EXPECT_NEAR(y.spline_value(x[i], y2, x, &hint), y[i], this->tol(10));
    // At an inner knot the cubics on either side meet with the same slope. A hint on the
    // interval ending at the knot evaluates the left one.
    for (int32_t i = 2; i < x.length(); ++i) {
        int32_t left = i - 1, right = i;
        EXPECT_NEAR(y.spline_slope(x[i], y2, x, &left), y.spline_slope(x[i], y2, x, &right),
                    this->tol(100))
            << i;
        EXPECT_EQ(left, i - 1);
    }
    const bool wide = std::is_same_v<T, double>;
    const double h = wide ? 1e-6 : 1e-2;
    const double value_tolerance = wide ? 1e-5 : 1e-4, slope_tolerance = wide ? 1e-6 : 2e-2;
    for (double v = 0.5; v <= 3.5; v += 0.0625) {
        T t = static_cast<T>(v);
        double value = y.spline_value(t, y2, x, &hint);
        EXPECT_NEAR(value, std::sin(t), value_tolerance) << v;
        double slope = y.spline_slope(t, y2, x, &hint);
        double difference = (y.spline_value(static_cast<T>(t + h), y2, x, &hint) -
                             y.spline_value(static_cast<T>(t - h), y2, x, &hint)) /
                            (static_cast<T>(t + h) - static_cast<T>(t - h));
        EXPECT_NEAR(slope, difference, slope_tolerance) << v;
    }
    EXPECT_EQ(y.spline_value(-1, y2, x, &hint), y[1]);
    EXPECT_EQ(y.spline_value(9, y2, x, &hint), y[y.length()]);
}

TYPED_TEST(RealVectorInterp, TrapezoidIntegrals) {
    using V = TypeParam;
    V x = make<V>({0, 1, 3}), ones = make<V>({1, 1, 1}), r;
    EXPECT_EQ(ones.integral(x), 3);
    r.running_integral(ones, x);
    EXPECT_EQ(r.length(), 3);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(r[3], 3);

    // The trapezoid rule is exact for lines, and the running integral ends at the integral.
    V knots = uneven_knots<V>();
    V line = values_at(knots, [](double t) { return 2 * t + 1; });
    EXPECT_NEAR(line.integral(knots), 20, this->tol(20, 20));
    r.running_integral(line, knots);
    for (int32_t i = 1; i <= knots.length(); ++i)
        EXPECT_NEAR(r[i], knots[i] * knots[i] + knots[i], this->tol(20, 20)) << i;
    EXPECT_NEAR(r[r.length()], line.integral(knots), this->tol(20, 20));

    // One knot or none span nothing.
    EXPECT_EQ(make<V>({5}).integral(make<V>({1})), 0);
    EXPECT_EQ(V().integral(V()), 0);
    r.running_integral(make<V>({5}), make<V>({1}));
    EXPECT_EQ(r.length(), 1);
    EXPECT_EQ(r[1], 0);
    r.running_integral(V(), V());
    EXPECT_EQ(r.length(), 0);
}

// Values and knots of different lengths, and fewer than two knots, would be read past their
// ends: they are refused.
TYPED_TEST(RealVectorInterp, KnotsAndValuesMustMatch) {
    using V = TypeParam;
    const std::string m = V::traits_type::name;
    V x3 = make<V>({0, 1, 2}), y4 = make<V>({1, 2, 3, 4}), y3 = make<V>({1, 2, 3});
    V one = make<V>({1}), p, q, y2, r;
    y3.blend_setup(p, q, x3);
    y3.spline_setup(y2, x3);
    V short2 = make<V>({0, 0});
    struct row {
        std::function<void()> call;
        std::string message;
    };
    const row rows[] = {
        {[&] { y4.linear_value(1, x3, nullptr); }, "Length Error 4:3 in " + m + "::linear_value"},
        {[&] { V::linear_extend(1, y4, x3, nullptr); },
         "Length Error 4:3 in " + m + "::linear_extend"},
        {[&] { y4.blend_setup(p, q, x3); }, "Length Error 4:3 in " + m + "::blend_setup"},
        {[&] { y3.blend_value(1, short2, q, x3, nullptr); },
         "Length Error 3:2 in " + m + "::blend_value"},
        {[&] { y4.spline_setup(y2, x3); }, "Length Error 4:3 in " + m + "::spline_setup"},
        {[&] { y3.spline_value(1, short2, x3, nullptr); },
         "Length Error 3:2 in " + m + "::spline_value"},
        {[&] {
             y3.spline_slope(1, y2, make<V>({0, 1}), nullptr);
         },
         "Length Error 3:2 in " + m + "::spline_slope"},
        {[&] { y4.integral(x3); }, "Length Error 4:3 in " + m + "::integral"},
        {[&] { r.running_integral(y4, x3); }, "Length Error 4:3 in " + m + "::running_integral"},
        {[&] { one.linear_value(1, one, nullptr); }, "Length Error 1:2 in " + m + "::linear_value"},
        {[&] { one.spline_setup(y2, one); }, "Length Error 1:2 in " + m + "::spline_setup"},
        {[&] { x3.bisect(1, 0, 4); }, "Index Error [4] of 3 in " + m + "::bisect"},
        {[&] { V().bisect(1, 0, 0); }, "Index Error [1] of 0 in " + m + "::bisect"},
    };
    for (const row &row : rows)
        EXPECT_EQ(error_of(row.call), row.message);
}

// A float table interpolates in single precision; the spline's terms with the constant 1/6
// and the trapezoid sums are formed in double.
TEST(SvectorInterp, ResultsAreDoublesOfSinglePrecisionWork) {
    svector x = make<svector>({0, 3}), y = make<svector>({0, 1});
    const float v = 1;
    const float t = (v - 0.0f) / 3.0f;
    EXPECT_EQ(y.linear_value(v, x, nullptr), double(t * 1.0f + (1 - t) * 0.0f));
    EXPECT_NE(y.linear_value(v, x, nullptr), 1.0 / 3);
    svector knots = make<svector>({0, 0.1f, 0.3f}), values = make<svector>({1, 1, 1});
    double sum = double((knots[2] - knots[1]) * values[1]) +
                 double((knots[3] - knots[2]) * values[3]) +
                 double((knots[3] - knots[1]) * values[2]);
    EXPECT_EQ(values.integral(knots), sum * 0.5);
}

} // namespace
