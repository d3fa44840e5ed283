/*
 * Checks B-spline basis functions, their derivatives and the curves built on them, for degrees 1
 * to 3 with clamped (0) and periodic (1) ends. A domain is built first from a coefficient count,
 * breakpoints or points; basis and curve evaluation then read its knots. Expected values come from
 * closed forms, from identities such as the basis summing to 1, or from central differences of the
 * next lower order. Coefficients, knots and spans count from 1, with further knots at 0 and below,
 * while basis arrays count from 0.
 */
#include "baselib/dnurbcurve.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tabletest.h"
#include "vectortest.h"

namespace {

using tabletest::fill;
using vectortest::error_of;

// Breakpoints on which every degree and end rule is tried: uneven spacing.
const std::vector<double> uneven = {0, 0.5, 2, 2.25, 3, 4.5};

} // namespace

TEST(Dnurbcurve, UniformCubicBasisAtSpanStartAndMiddle) {
    dNurbDomain D;
    dnurbcurve::build_param(D, 10, 3, 1); // t(i) = i, periodic ends keep the spacing
    double B[4];
    for (int32_t k = 2; k <= 5; ++k) {
        dnurbcurve::get_basis(D, B, double(k), k);
        // At a knot of a uniform cubic only three functions are nonzero; the fourth starts there
        // and is still 0.
        const double start[] = {1.0 / 6, 2.0 / 3, 1.0 / 6, 0};
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(B[j], start[j], 1e-15) << k << " " << j;
        dnurbcurve::get_basis(D, B, k + 0.5, k);
        // Half way through a unit span the outer functions are 0.5^3 / 6 = 1/48, and the four
        // values add up to 48/48.
        const double middle[] = {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48};
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(B[j], middle[j], 1e-15) << k << " " << j;
    }
}

TEST(Dnurbcurve, BasisIsPartitionOfUnityForEveryDegreeAndEndRule) {
    for (int32_t d = 1; d <= 3; ++d)
        for (int32_t end_type : {0, 1}) {
            dNurbDomain D;
            tabletest::build_domain(D, uneven, d, end_type);
            // The step of 1/16 is exact in binary, so x lands exactly on all the breakpoints and
            // on the end 4.5.
            for (double x = 0; x <= 4.5; x += 0.0625) {
                double B[4], dB[4], ddB[4];
                // Called without a span, get_basis finds it and returns it; passing k on keeps the
                // derivatives on the same polynomial piece, also at a breakpoint.
                int32_t k = dnurbcurve::get_basis(D, B, x);
                EXPECT_GE(k, 1);
                EXPECT_LE(k, D.nspan);
                dnurbcurve::get_dbasis(D, dB, x, k);
                dnurbcurve::get_ddbasis(D, ddB, x, k);
                double sum = 0, dsum = 0, ddsum = 0;
                for (int32_t j = 0; j <= d; ++j) {
                    EXPECT_GE(B[j], -1e-15);
                    sum += B[j];
                    dsum += dB[j];
                    ddsum += ddB[j];
                }
                EXPECT_NEAR(sum, 1.0, 1e-14) << d << " " << end_type << " " << x;
                // The values sum to the constant 1, so their first and second derivatives must sum
                // to 0. The tolerances widen with the order.
                EXPECT_NEAR(dsum, 0.0, 1e-12);
                EXPECT_NEAR(ddsum, 0.0, 1e-11);
            }
        }
}

TEST(Dnurbcurve, DerivativesAreThoseOfTheValues) {
    const double h = 1e-6;
    for (int32_t d = 1; d <= 3; ++d)
        for (int32_t end_type : {0, 1}) {
            dNurbDomain D;
            tabletest::build_domain(D, uneven, d, end_type);
            for (int32_t k = 1; k <= D.nspan; ++k) {
                // The midpoint keeps both shifted arguments inside the span: the narrowest, from 2
                // to 2.25, leaves 0.125 on either side against h = 1e-6.
                double mid = (D.knots.at(k) + D.knots.at(k + 1)) / 2;
                double low[4][4], high[4][4], at[4][4];
                dnurbcurve::all_dervs(D, low, mid - h, k, d);
                dnurbcurve::all_dervs(D, high, mid + h, k, d);
                dnurbcurve::all_dervs(D, at, mid, k, d);
                double B[4], dB[4], ddB[4];
                dnurbcurve::get_basis(D, B, mid, k);
                dnurbcurve::get_dbasis(D, dB, mid, k);
                dnurbcurve::get_ddbasis(D, ddB, mid, k);
                for (int32_t j = 0; j <= d; ++j) {
                    // Exact equality is intended: the combined table, indexed by function and then
                    // order, must give the same doubles as the separate routines.
                    EXPECT_EQ(at[j][0], B[j]);
                    EXPECT_EQ(at[j][1], dB[j]);
                    // For degree 1 the table is requested only up to order 1, so column 2 is not
                    // read.
                    if (d >= 2) {
                        EXPECT_EQ(at[j][2], ddB[j]);
                    }
                    if (d == 1) {
                        EXPECT_EQ(ddB[j], 0.0);
                    }
                    for (int32_t o = 1; o <= d; ++o) {
                        // Each order is compared with the central difference of the order below
                        // it, so order 2 rests on order 1, which is checked first.
                        double difference = (high[j][o - 1] - low[j][o - 1]) / (2 * h);
                        EXPECT_NEAR(at[j][o], difference, 1e-5 * (1 + std::fabs(difference)))
                            << "degree " << d << " span " << k << " function " << j << " order "
                            << o;
                    }
                }
            }
        }
}

TEST(Dnurbcurve, ClampedAndPeriodicEndKnots) {
    dNurbDomain clamped;
    dvector v;
    fill(v, {1, 2, 4, 7});
    dnurbcurve::build_param(clamped, v, 3, 0);
    // A clamped start repeats the first breakpoint once per degree, here at knots -2, -1 and 0.
    // That makes the first function 1 and the others 0 at x = 1.
    for (int32_t i = -2; i <= 0; ++i)
        EXPECT_EQ(clamped.knots.at(i), 1);
    double B[4];
    EXPECT_EQ(dnurbcurve::get_basis(clamped, B, 1.0), 1);
    EXPECT_DOUBLE_EQ(B[0], 1);
    EXPECT_EQ(B[1], 0);
    EXPECT_EQ(B[2], 0);
    EXPECT_EQ(B[3], 0);

    dNurbDomain periodic;
    fill(v, {0, 1, 3});
    v.resize(4, -1); // n = 4 coefficients, degree 2: m = 2 spans
    dnurbcurve::build_param(periodic, v, 2, 1);
    // The period is 3 - 0 = 3, and outer knots are inner ones shifted by it: 1 - 3 = -2 and 0 - 3
    // = -3 before the start, 1 + 3 = 4 and 3 + 3 = 6 after the end.
    EXPECT_EQ(periodic.knots.at(0), -2);
    EXPECT_EQ(periodic.knots.at(-1), -3);
    EXPECT_EQ(periodic.knots.at(4), 4);
    EXPECT_EQ(periodic.knots.at(5), 6);
}

TEST(Dnurbcurve, LookupClampsToFirstAndLastSpan) {
    dNurbDomain D;
    tabletest::build_domain(D, uneven, 3, 0);
    // An inner breakpoint belongs to the span it opens, so 0.5 gives 2, but the end 4.5 stays in
    // span 5. Arguments outside the range take the nearest end span. The final 0.1 follows 99, so
    // a lookup must also find its way back from the last span.
    struct {
        double x;
        int32_t span;
    } cases[] = {{-7, 1},  {0, 1},   {0.25, 1}, {0.5, 2}, {2.1, 3},
                 {4.4, 5}, {4.5, 5}, {99, 5},   {0.1, 1}};
    for (auto &c : cases)
        EXPECT_EQ(dnurbcurve::lookup(D, c.x), c.span) << c.x;
}

TEST(Dnurbcurve, CurveWithGrevilleCoefficientsIsTheLine) {
    for (int32_t d = 1; d <= 3; ++d)
        for (int32_t end_type : {0, 1}) {
            dNurbDomain D;
            tabletest::build_domain(D, uneven, d, end_type);
            dvector c;
            c.resize(D.ncoef, -1);
            dpointvector p;
            p.resize(D.ncoef, -1);
            for (int32_t i = 1; i <= D.ncoef; ++i) {
                // Splines reproduce straight lines: with Greville abscissae as coefficients the
                // curve is x itself, with slope 1 and second derivative 0.
                c[i] = tabletest::greville(D, i);
                p[i] = dpoint{2 * c[i] + 1, 1.0}; // pairs of value and unit weight
            }
            for (double x = 0; x <= 4.5; x += 0.125) {
                EXPECT_NEAR(dnurbcurve::interp(D, x, c, 0), x, 1e-13);
                EXPECT_NEAR(dnurbcurve::interp(D, x, c, 1), 1, 1e-12);
                EXPECT_NEAR(dnurbcurve::interp(D, x, c, 2), 0, 1e-10);
                EXPECT_NEAR(dnurbcurve::rinterp(D, x, p, 0), 2 * x + 1, 1e-12);
                EXPECT_NEAR(dnurbcurve::rinterp(D, x, p, 1), 2, 1e-11);
                EXPECT_NEAR(dnurbcurve::rinterp(D, x, p, 2), 0, 1e-9);
            }
        }
}

TEST(Dnurbcurve, RationalDerivativesAreThoseOfTheRationalValue) {
    dNurbDomain D;
    tabletest::build_domain(D, uneven, 3, 0);
    dpointvector p;
    p.resize(D.ncoef, -1);
    // The weights are positive, so the denominator cannot vanish, and they vary, so the
    // derivatives of the denominator contribute to the result.
    for (int32_t i = 1; i <= D.ncoef; ++i)
        p[i] = dpoint{std::sin(double(i)), 1.0 + 0.3 * i};
    const double h = 1e-5;
    // Each x lies further than h from every breakpoint, so both sides of a difference use the same
    // polynomial piece.
    for (double x : {0.2, 1.1, 2.1, 2.6, 4.0}) {
        double low = dnurbcurve::rinterp(D, x - h, p, 0);
        double high = dnurbcurve::rinterp(D, x + h, p, 0);
        EXPECT_NEAR(dnurbcurve::rinterp(D, x, p, 1), (high - low) / (2 * h), 1e-6);
        // The second derivative is compared with differences of the first, which the check above
        // has just tied to the values.
        double dlow = dnurbcurve::rinterp(D, x - h, p, 1);
        double dhigh = dnurbcurve::rinterp(D, x + h, p, 1);
        EXPECT_NEAR(dnurbcurve::rinterp(D, x, p, 2), (dhigh - dlow) / (2 * h), 1e-5);
    }
}

TEST(Dnurbcurve, ChordLengthParametersAndPointCurves) {
    dpointvector points;
    points.resize(3, -1);
    points[1] = dpoint{0, 0};
    points[2] = dpoint{3, 4};
    points[3] = dpoint{3, 5};
    dNurbDomain D;
    dnurbcurve::build_param(D, points, 1, 0);
    // Knots are accumulated distances: from (0,0) to (3,4) is 5, and from there to (3,5) is 1
    // more, giving 0, 5 and 6.
    EXPECT_EQ(D.knots.at(1), 0);
    EXPECT_EQ(D.knots.at(2), 5);
    EXPECT_EQ(D.knots.at(3), 6);
    // Degree 1 through the points at their chord parameters is the polyline.
    dpoint mid = dnurbcurve::interp(D, 2.5, points, 0);
    EXPECT_DOUBLE_EQ(mid.x, 1.5);
    EXPECT_DOUBLE_EQ(mid.y, 2);
    // The second segment runs straight up by 1 over a parameter length of 1, so the slope is (0,
    // 1).
    dpoint slope = dnurbcurve::interp(D, 5.5, points, 1);
    EXPECT_DOUBLE_EQ(slope.x, 0);
    EXPECT_DOUBLE_EQ(slope.y, 1);
}

TEST(Dnurbcurve, OnlyOrdersUpToTwoAreEvaluated) {
    dNurbDomain D;
    dnurbcurve::build_param(D, 6, 3, 0);
    dvector c;
    c.resize(6, -1);
    dpointvector p;
    p.resize(6, -1);
    // One order above and one below the accepted range of 0 to 2.
    for (int32_t order : {3, -1}) {
        EXPECT_EQ(error_of([&] { dnurbcurve::interp(D, 1.5, c, order); }),
                  "Derivative order not supported");
        EXPECT_EQ(error_of([&] { dnurbcurve::rinterp(D, 1.5, p, order); }),
                  "Derivative order not supported");
    }
    rt_exception e = raised([&] { dnurbcurve::interp(D, 1.5, c, 3); });
    EXPECT_EQ(e.kind, rt_error);
}

TEST(Dnurbcurve, KnotIndicesBeyondSixteenBits) {
    // 40000 spans: a knot count that 16-bit indices would wrap.
    dNurbDomain D;
    // The span count is the coefficient count less the degree: 40003 - 3 = 40000.
    dnurbcurve::build_param(D, 40003, 3, 0);
    EXPECT_EQ(D.nspan, 40000);
    double B[4];
    EXPECT_EQ(dnurbcurve::get_basis(D, B, 39000.5), 39000);
    EXPECT_NEAR(B[0] + B[1] + B[2] + B[3], 1.0, 1e-15);
    // 39000.5 is the middle of a unit span far from the clamped ends, so the uniform value 23/48
    // applies.
    EXPECT_NEAR(B[1], 23.0 / 48, 1e-12);
}

TEST(Dnurbcurve, Printers) {
    dNurbDomain D;
    dnurbcurve::build_param(D, 4, 1, 0);
    double B[4] = {0.25, 0.75, 0, 0};
    // Only degree + 1 = 2 of the four entries are printed, with the degree taken from the domain;
    // print_dervs is given it as an argument and prints a 2 by 2 block.
    EXPECT_EQ(written([&](FILE *f) { dnurbcurve::print_basis(D, f, B, "B"); }), "B 0.25 0.75\n");
    double T[4][4] = {{1, 2, 0, 0}, {3, 4, 0, 0}};
    EXPECT_EQ(written([&](FILE *f) { dnurbcurve::print_dervs(f, T, 1, "T"); }), "T\n 1 2\n 3 4\n");
}

TEST(Dnurbcurve, CurveOfMatrixCoefficients) {
    dNurbCurve curve;
    EXPECT_EQ(curve.coef.rows(), 0);
    tabletest::build_domain(curve.domain, uneven, 3, 0);
    int32_t n = curve.domain.ncoef;
    dmatrix two;
    two.Create(n, 2, 0);
    curve.coef.Resize(n, 1, 0);
    for (int32_t i = 1; i <= n; ++i) {
        double g = tabletest::greville(curve.domain, i);
        curve.coef(i, 1) = 3 * g - 1;
        two(i, 1) = g;
        two(i, 2) = -g;
    }
    dvector both;
    for (double x : {0.0, 0.3, 2.2, 4.5}) {
        EXPECT_NEAR(curve.interp(x, 0), 3 * x - 1, 1e-13);
        EXPECT_NEAR(curve.interp(x, 1), 3, 1e-12);
        EXPECT_NEAR(curve.interp(x, 2), 0, 1e-10);
        // The matrix form evaluates every column at once and sizes the result to the column count,
        // here 2.
        dnurbcurve::interp(curve.domain, both, x, two, 0);
        ASSERT_EQ(both.length(), 2);
        EXPECT_NEAR(both[1], x, 1e-13);
        EXPECT_NEAR(both[2], -x, 1e-13);
        // Evaluates column 2 alone at order 1; that column describes -x, so the slope is -1.
        EXPECT_NEAR(dnurbcurve::interp1(curve.domain, x, two, 2, 1), -1, 1e-12);
    }
    EXPECT_EQ(error_of([&] { curve.interp(1.0, 3); }), "Derivative order not supported");
    // The one-element result cannot take two components: the view refuses to grow.
    curve.coef.Resize(n, 2, 0);
    // Only the presence of an error is checked, not its wording.
    EXPECT_FALSE(error_of([&] { curve.interp(1.0, 0); }).empty());
}

TEST(Dnurbcurve, DestroyingCurveLeavesViewedDataAlone) {
    double foreign[3] = {1, 2, 3};
    {
        dNurbCurve curve;
        // The view points at an array on the stack, which the curve does not own; its destructor
        // must neither free nor alter it.
        curve.view.point_at(foreign, 3);
    }
    EXPECT_EQ(foreign[0], 1);
    EXPECT_EQ(foreign[2], 3);
}
