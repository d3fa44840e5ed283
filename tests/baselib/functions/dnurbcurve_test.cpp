/*
 * Checks B-spline curves of degree 1 to 3 from the knots up: knot construction, span lookup, basis
 * functions with their derivatives, then plain and rational curves, and the fits. A domain filled
 * by build_param or by a fit supplies the knots, a lookup turns a parameter into a span, and the d
 * + 1 basis values on that span weight the coefficients. Expected results come from closed forms,
 * central differences, or agreement between two routines. Coefficients taken at the Greville
 * abscissae reproduce a straight line, which serves as an exact reference.
 */
#include "baselib/functions/dnurbcurve.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/tabletest.h"
#include "baselib/vectortest.h"

namespace {

using tabletest::fill;
using vectortest::error_of;

// Breakpoints on which every degree and end rule is tried: uneven spacing.
const std::vector<double> uneven = {0, 0.5, 2, 2.25, 3, 4.5};

} // namespace

TEST(Dnurbcurve, UniformCubicBasisAtSpanStartAndMiddle) {
    dNurbDomain D;
    dnurbcurve::build_param(D, 10, 3, 1); // t(i) = i, periodic ends keep the spacing
    // A basis of degree d has d + 1 members per span, so 4 slots are enough for a cubic, the
    // highest degree used here.
    double B[4];
    for (int32_t k = 2; k <= 5; ++k) {
        // At a knot the fourth cubic is just starting and is still 0, while the other three sum to
        // 1/6 + 2/3 + 1/6 = 1.
        dnurbcurve::get_basis(D, B, double(k), k);
        const double start[] = {1.0 / 6, 2.0 / 3, 1.0 / 6, 0};
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(B[j], start[j], 1e-15) << k << " " << j;
        dnurbcurve::get_basis(D, B, k + 0.5, k);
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
            // Steps of 1/16 are exact in binary, so the loop hits every breakpoint and the closing
            // end 4.5 itself.
            for (double x = 0; x <= 4.5; x += 0.0625) {
                double B[4], dB[4], ddB[4];
                // Without a span argument get_basis looks the span up and returns it; the
                // derivative calls must use that same span.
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
                // The members sum to the constant 1, so their derivatives sum to 0; rounding grows
                // with the order and the tolerance with it.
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
                // The middle of a span keeps mid - h and mid + h inside it, so the differences
                // never straddle a knot, where a derivative may jump.
                double mid = (D.knots.at(k) + D.knots.at(k + 1)) / 2;
                double low[4][4], high[4][4], at[4][4];
                // The result is indexed by function, then by derivative order, up to the order d
                // given last.
                dnurbcurve::all_dervs(D, low, mid - h, k, d);
                dnurbcurve::all_dervs(D, high, mid + h, k, d);
                dnurbcurve::all_dervs(D, at, mid, k, d);
                double B[4], dB[4], ddB[4];
                dnurbcurve::get_basis(D, B, mid, k);
                dnurbcurve::get_dbasis(D, dB, mid, k);
                dnurbcurve::get_ddbasis(D, ddB, mid, k);
                for (int32_t j = 0; j <= d; ++j) {
                    EXPECT_EQ(at[j][0], B[j]);
                    EXPECT_EQ(at[j][1], dB[j]);
                    // For degree 1 all_dervs was asked for orders up to 1, so column 2 is not
                    // compared and get_ddbasis alone has to return zeros.
                    if (d >= 2) {
                        EXPECT_EQ(at[j][2], ddB[j]);
                    }
                    if (d == 1) {
                        EXPECT_EQ(ddB[j], 0.0);
                    }
                    for (int32_t o = 1; o <= d; ++o) {
                        // Order o is checked against the order below it, so the columns confirm
                        // one another step by step, starting from the values.
                        double difference = (high[j][o - 1] - low[j][o - 1]) / (2 * h);
                        // Scaling by the size of the derivative keeps the check meaningful on
                        // short spans, where high orders are large.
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
    // Clamping repeats the first breakpoint d times below it, so only the first function is
    // nonzero at the start and the curve begins at its first coefficient.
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
    // The spans of length 1 and 2 repeat outside the range with period 3: below 0 comes the last
    // span, giving -2, then the first, giving -3; above 3 come the first and the last, giving 4
    // and 6.
    EXPECT_EQ(periodic.knots.at(0), -2);
    EXPECT_EQ(periodic.knots.at(-1), -3);
    EXPECT_EQ(periodic.knots.at(4), 4);
    EXPECT_EQ(periodic.knots.at(5), 6);
}

TEST(Dnurbcurve, LookupClampsToFirstAndLastSpan) {
    dNurbDomain D;
    tabletest::build_domain(D, uneven, 3, 0);
    // A breakpoint belongs to the span it starts, so 0.5 is in span 2, but 4.5 starts none and
    // falls to the last. The final 0.1 follows 99 to show that an earlier lookup does not shift
    // the result.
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
                // The Greville abscissa is the coefficient that makes the spline equal to x
                // itself.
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
    // Weights from 1.3 upwards keep the denominator positive, and their variation makes the
    // quotient rule matter.
    for (int32_t i = 1; i <= D.ncoef; ++i)
        p[i] = dpoint{std::sin(double(i)), 1.0 + 0.3 * i};
    const double h = 1e-5;
    // No sample is a breakpoint, so x - h and x + h share a span.
    for (double x : {0.2, 1.1, 2.1, 2.6, 4.0}) {
        double low = dnurbcurve::rinterp(D, x - h, p, 0);
        double high = dnurbcurve::rinterp(D, x + h, p, 0);
        EXPECT_NEAR(dnurbcurve::rinterp(D, x, p, 1), (high - low) / (2 * h), 1e-6);
        // The second derivative is differenced from the first, which needs one division by h;
        // differencing values twice would divide rounding errors by h squared.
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
    // The chords are 5, from the 3-4-5 triangle, and 1, so the parameters are 0, 5 and 6.
    dnurbcurve::build_param(D, points, 1, 0);
    EXPECT_EQ(D.knots.at(1), 0);
    EXPECT_EQ(D.knots.at(2), 5);
    EXPECT_EQ(D.knots.at(3), 6);
    // Degree 1 through the points at their chord parameters is the polyline.
    dpoint mid = dnurbcurve::interp(D, 2.5, points, 0);
    EXPECT_DOUBLE_EQ(mid.x, 1.5);
    EXPECT_DOUBLE_EQ(mid.y, 2);
    dpoint slope = dnurbcurve::interp(D, 5.5, points, 1);
    // With a chord-length parameter each straight piece has unit speed, so the slope is the unit
    // direction (0, 1).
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
    // Both sides of the valid range 0 to 2 are tried.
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
    dnurbcurve::build_param(D, 40003, 3, 0);
    EXPECT_EQ(D.nspan, 40000);
    double B[4];
    EXPECT_EQ(dnurbcurve::get_basis(D, B, 39000.5), 39000);
    EXPECT_NEAR(B[0] + B[1] + B[2] + B[3], 1.0, 1e-15);
    // Far from the clamped ends the knots are uniform, so the second member has its mid-span value
    // 23/48.
    EXPECT_NEAR(B[1], 23.0 / 48, 1e-12);
}

TEST(Dnurbcurve, Printers) {
    dNurbDomain D;
    dnurbcurve::build_param(D, 4, 1, 0);
    double B[4] = {0.25, 0.75, 0, 0};
    // Degree 1 has two members, so only the first two of the four slots are printed.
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
    // Column 1 is the line x and column 2 is -x, so a mix-up of columns shows as a wrong sign.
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
        dnurbcurve::interp(curve.domain, both, x, two, 0);
        ASSERT_EQ(both.length(), 2);
        EXPECT_NEAR(both[1], x, 1e-13);
        EXPECT_NEAR(both[2], -x, 1e-13);
        EXPECT_NEAR(dnurbcurve::interp1(curve.domain, x, two, 2, 1), -1, 1e-12);
    }
    EXPECT_EQ(error_of([&] { curve.interp(1.0, 3); }), "Derivative order not supported");
    // The one-element result cannot take two components: the view refuses to grow.
    curve.coef.Resize(n, 2, 0);
    // Only a refusal is required here; the wording of its message is left open.
    EXPECT_FALSE(error_of([&] { curve.interp(1.0, 0); }).empty());
}

TEST(Dnurbcurve, CurveBeforeAnyFitIsZero) {
    // It has no knots: a lookup would read storage it does not have.
    dNurbCurve curve;
    EXPECT_EQ(curve.interp(1.0, 0), 0.0);
    EXPECT_EQ(curve.interp(-3.0, 2), 0.0);
}

TEST(Dnurbcurve, DestroyingCurveLeavesViewedDataAlone) {
    double foreign[3] = {1, 2, 3};
    {
        dNurbCurve curve;
        // The view now refers to an array on the stack, which it does not own; the end of the
        // block destroys the curve, and releasing the array there would be an error.
        curve.view.point_at(foreign, 3);
    }
    EXPECT_EQ(foreign[0], 1);
    EXPECT_EQ(foreign[2], 3);
}

namespace {

// Parameters of the fits: uneven, so that no formula leans on equal spacing.
const std::vector<double> fit_params = {-1, -0.25, 0.5, 2, 2.25, 3.5, 4};

// The largest distance between the fitted scalar curve and f over a fine sampling of the
// parameter range.
template <class F> double max_error(dNurbCurve &curve, double a, double b, F f) {
    double worst = 0;
    for (int32_t k = 0; k <= 400; ++k) {
        // x is computed from k each time, so rounding does not build up over the 401 samples,
        // which include both ends.
        double x = a + (b - a) * k / 400.0;
        worst = std::max(worst, std::fabs(curve.interp(x, 0) - f(x)));
    }
    return worst;
}

} // namespace

TEST(Dnurbcurve, CubicFitOfLineIsTheLineForEveryDataForm) {
    // The line x = 2 - 3u (and y = 1 + u, z = -u for points); each form must give it back.
    auto line = [](double u) { return 2 - 3 * u; };
    dvector u;
    fill(u, fit_params);
    const int32_t L = u.length();
    {
        const int32_t end_type = 0; // clamped: the ends pass through their coefficients
        dvector v;
        dpointvector p2;
        dpoint3vector p3;
        v.resize(L, -1);
        p2.resize(L, -1);
        p3.resize(L, -1);
        for (int32_t i = 1; i <= L; ++i) {
            v[i] = line(u[i]);
            p2[i] = dpoint{line(u[i]), 1 + u[i]};
            p3[i] = dpoint3{line(u[i]), 1 + u[i], -u[i]};
        }
        dNurbCurve values, points2, points3;
        // The end condition of zero second derivative holds for a line, so a fit with these ends
        // can return it up to rounding.
        values.fit_values(u, v, 3, end_type);
        points2.fit_points(u, p2, 3, end_type);
        points3.fit_points(u, p3, 3, end_type);
        // Seven points give nine coefficients: one equation per point and one more for each end.
        ASSERT_EQ(values.coef.rows(), L + 2);
        ASSERT_EQ(points2.coef.cols(), 2);
        ASSERT_EQ(points3.coef.cols(), 3);
        EXPECT_DOUBLE_EQ(values.coef(1, 1), v[1]);
        EXPECT_DOUBLE_EQ(values.coef(L + 2, 1), v[L]);
        dvector at;
        for (double x = -1; x <= 4; x += 0.125) {
            EXPECT_NEAR(values.interp(x, 0), line(x), 1e-13) << x;
            EXPECT_NEAR(values.interp(x, 1), -3, 1e-12) << x;
            EXPECT_NEAR(values.interp(x, 2), 0, 1e-11) << x;
            dnurbcurve::interp(points3.domain, at, x, points3.coef, 0);
            EXPECT_NEAR(at[1], line(x), 1e-13);
            EXPECT_NEAR(at[2], 1 + x, 1e-13);
            EXPECT_NEAR(at[3], -x, 1e-13);
            EXPECT_NEAR(dnurbcurve::interp1(points2.domain, x, points2.coef, 2, 0), 1 + x, 1e-13);
        }
    }
}

TEST(Dnurbcurve, CubicFitInterpolatesWithNaturalEnds) {
    // Data off any low-degree polynomial: the fit passes through every point, its second
    // derivative vanishes at both ends, and its coefficients at the ends are the end data.
    dvector u, v;
    fill(u, fit_params);
    fill(v, {3, -1, 4, 1, -5, 9, 2});
    dNurbCurve curve;
    curve.fit_values(u, v, 3, 0);
    for (int32_t i = 1; i <= u.length(); ++i)
        EXPECT_NEAR(curve.interp(u[i], 0), v[i], 1e-13) << i;
    EXPECT_NEAR(curve.interp(u[1], 2), 0, 1e-12);
    EXPECT_NEAR(curve.interp(u[u.length()], 2), 0, 1e-12);
    EXPECT_EQ(curve.coef(1, 1), 3);
    EXPECT_EQ(curve.coef(u.length() + 2, 1), 2);

    // Three points give five coefficients; two give the straight line through them.
    dvector u3, v3;
    fill(u3, {0, 1, 3});
    fill(v3, {1, 0, 2});
    // The same curve is fitted again, and its coefficients must shrink from 9 to 5.
    curve.fit_values(u3, v3, 3, 0);
    EXPECT_EQ(curve.coef.rows(), 5);
    for (int32_t i = 1; i <= 3; ++i)
        EXPECT_NEAR(curve.interp(u3[i], 0), v3[i], 1e-14);
    dvector u2, v2;
    // The line from (1, 5) to (3, 1) has slope -2, so at 2.5 it is 5 - 3 = 2.
    fill(u2, {1, 3});
    fill(v2, {5, 1});
    curve.fit_values(u2, v2, 3, 0);
    EXPECT_EQ(curve.coef.rows(), 4);
    EXPECT_NEAR(curve.interp(2.5, 0), 2, 1e-14);
    EXPECT_NEAR(curve.interp(1.5, 1), -2, 1e-13);
}

TEST(Dnurbcurve, CubicFitOfSmoothFunctionConvergesAtFourthOrder) {
    // sin has zero second derivative at 0 and pi, as the fit's end conditions do, so the
    // error is the cubic's O(h^4) everywhere: halving the spacing divides it by about 16.
    auto f = [](double x) { return std::sin(x); };
    // Zero marks the first round, which has no coarser fit to compare with.
    double previous = 0;
    for (int32_t n : {8, 16, 32, 64}) {
        dvector u, v;
        u.resize(n + 1, -1);
        v.resize(n + 1, -1);
        for (int32_t i = 1; i <= n + 1; ++i) {
            // A gently uneven grid, refined by halving.
            double s = double(i - 1) / n;
            // The shift of 0.05 sin(pi s) vanishes at both ends and is too weak to reverse the
            // order, so u runs from 0 to pi and strictly increases.
            u[i] = M_PI * (s + 0.05 * std::sin(M_PI * s));
            v[i] = f(u[i]);
        }
        dNurbCurve curve;
        curve.fit_values(u, v, 3, 0);
        double error = max_error(curve, 0, M_PI, f);
        if (previous > 0) {
            // Third order would divide the error by about 8 and fifth by about 32, so the band
            // from 12 to 20 admits fourth order alone.
            EXPECT_GT(previous / error, 12) << n;
            EXPECT_LT(previous / error, 20) << n;
        }
        previous = error;
    }
    EXPECT_LT(previous, 1e-6);
}

TEST(Dnurbcurve, ChordFitFollowsPointsByArcLength) {
    // Points along a straight 3-D line at uneven distances: the chord parameter is the
    // distance from the first point, and the curve is the line at that distance.
    dpoint3vector p3;
    dpointvector p2;
    p3.resize(5, -1);
    p2.resize(5, -1);
    const double steps[5] = {0, 1, 1.5, 4, 4.5};
    for (int32_t i = 1; i <= 5; ++i) {
        double s = steps[i - 1];
        // The direction (2/3, 1/3, -2/3) has length 1, as does (0.6, -0.8) below, so the chord
        // lengths are the differences of steps and the parameter equals s.
        p3[i] = dpoint3{1 + s * 2 / 3, s / 3, -s * 2 / 3};
        p2[i] = dpoint{s * 0.6, -s * 0.8};
    }
    dNurbCurve c3, c2;
    c3.fit_chord(p3, 3, 0);
    c2.fit_chord(p2, 3, 0);
    dvector at;
    for (double s = 0; s <= 4.5; s += 0.25) {
        dnurbcurve::interp(c3.domain, at, s, c3.coef, 0);
        EXPECT_NEAR(at[1], 1 + s * 2 / 3, 1e-13);
        EXPECT_NEAR(at[2], s / 3, 1e-13);
        EXPECT_NEAR(at[3], -s * 2 / 3, 1e-13);
        dnurbcurve::interp(c2.domain, at, s, c2.coef, 0);
        EXPECT_NEAR(at[1], s * 0.6, 1e-13);
        EXPECT_NEAR(at[2], -s * 0.8, 1e-13);
    }
}

TEST(Dnurbcurve, LinearFitJoinsThePoints) {
    dvector u, v;
    fill(u, {0, 1, 3});
    fill(v, {2, 4, 0});
    dNurbCurve curve;
    curve.fit_values(u, v, 1, 0);
    // Degree 1 needs one coefficient per point, with no extra end conditions.
    EXPECT_EQ(curve.coef.rows(), 3);
    // The value is halfway from 2 to 4; at 2 the curve is halfway from 4 to 0, with slope -4 / 2 =
    // -2.
    EXPECT_DOUBLE_EQ(curve.interp(0.5, 0), 3);
    EXPECT_DOUBLE_EQ(curve.interp(2, 0), 2);
    EXPECT_DOUBLE_EQ(curve.interp(2, 1), -2);
}

TEST(Dnurbcurve, FitRefusesDataItCannotInterpolate) {
    // Each case would have read past the data or returned a singular system's garbage.
    struct refusal {
        std::vector<double> u, v;
        int32_t degree;
        const char *message;
    };
    // Ordered comparisons with NaN are false, so an order test alone could miss it; it has its own
    // message. The last case has 3 values for 4 coordinates, reported in that order.
    const refusal cases[] = {
        {{0, 1, 2}, {1, 2, 3}, 2, "Unimplemented Nurb Degree"},
        {{0}, {1}, 3, "Spline fit needs at least two points"},
        {{}, {}, 1, "Spline fit needs at least two points"},
        {{0, 1, 1, 2}, {1, 2, 3, 4}, 3, "Spline fit coordinates must be strictly increasing"},
        {{0, 2, 1}, {1, 2, 3}, 3, "Spline fit coordinates must be strictly increasing"},
        {{0, NAN, 2}, {1, 2, 3}, 3, "Spline fit coordinates must be finite"},
        {{0, 1, 2, 3}, {1, 2, 3}, 3, "Length Error 3:4 in dNurbCurve::datacurfit"},
    };
    for (const refusal &c : cases) {
        dvector u, v;
        fill(u, c.u);
        fill(v, c.v);
        dNurbCurve curve;
        EXPECT_EQ(error_of([&] { curve.fit_values(u, v, c.degree, 0); }), c.message);
    }
    dpointvector same;
    same.resize(3, -1);
    // The repeated point has a zero chord, which makes the parameters 0, 0 and 1, so the fit
    // refuses them just as it refuses repeated coordinates.
    same[1] = same[2] = dpoint{1, 1};
    same[3] = dpoint{2, 1};
    dNurbCurve curve;
    EXPECT_EQ(error_of([&] { curve.fit_chord(same, 3, 0); }),
              "Spline fit coordinates must be strictly increasing");
}

TEST(Dnurbcurve, WeightedAndRationalFormsAgreeAcrossCoefficientKinds) {
    // The same weighted coefficients as pairs, triples, quadruples and matrix rows: every
    // form must give the same homogeneous sums and rational values and derivatives.
    dNurbDomain D;
    tabletest::build_domain(D, uneven, 3, 0);
    const int32_t n = D.ncoef;
    dpointvector pairs;
    dpoint3vector triples;
    dpoint4vector quads;
    dmatrix rows, unit;
    dvector plain;
    pairs.resize(n, -1);
    triples.resize(n, -1);
    quads.resize(n, -1);
    plain.resize(n, -1);
    rows.Create(n, 3, 0);
    unit.Create(n, 2, 0);
    for (int32_t i = 1; i <= n; ++i) {
        double v = std::sin(double(i)), u = std::cos(double(i)), w = 1.0 + 0.3 * i;
        pairs[i] = dpoint{v, w};
        triples[i] = dpoint3{v, u, w};
        // The weight comes last in each form. The third coordinate is -v, so its sums must be the
        // negatives of the first.
        quads[i] = dpoint4{v, u, -v, w};
        rows(i, 1) = v;
        rows(i, 2) = u;
        rows(i, 3) = w;
        plain[i] = v;
        unit(i, 1) = v;
        unit(i, 2) = 1.0;
    }
    dvector sums, value, unit_value;
    for (double x : {0.0, 0.2, 1.1, 2.1, 2.6, 4.5})
        for (int32_t order = 0; order <= 2; ++order) {
            // winterp returns the weighted sums before any division, so all three columns appear,
            // the weights last.
            dnurbcurve::winterp(D, sums, x, rows, order);
            ASSERT_EQ(sums.length(), 3);
            dpoint s2 = dnurbcurve::winterp(D, x, pairs, order);
            dpoint3 s3 = dnurbcurve::winterp(D, x, triples, order);
            dpoint4 s4 = dnurbcurve::winterp(D, x, quads, order);
            EXPECT_NEAR(s2.x, sums[1], 1e-12);
            EXPECT_NEAR(s2.y, sums[3], 1e-12);
            EXPECT_NEAR(s3.x, sums[1], 1e-12);
            EXPECT_NEAR(s3.y, sums[2], 1e-12);
            EXPECT_NEAR(s3.z, sums[3], 1e-12);
            EXPECT_NEAR(s4.z, -sums[1], 1e-12);
            EXPECT_NEAR(s4.w, sums[3], 1e-12);

            dnurbcurve::rinterp(D, value, x, rows, order);
            // The division uses up the weight column and leaves two values.
            ASSERT_EQ(value.length(), 2);
            double r = dnurbcurve::rinterp(D, x, pairs, order);
            dpoint r3 = dnurbcurve::rinterp(D, x, triples, order);
            dpoint3 r4 = dnurbcurve::rinterp(D, x, quads, order);
            EXPECT_NEAR(value[1], r, 1e-12) << x << " " << order;
            EXPECT_NEAR(r3.x, r, 1e-12);
            EXPECT_NEAR(r3.y, value[2], 1e-12);
            EXPECT_NEAR(r4.x, r, 1e-12);
            EXPECT_NEAR(r4.y, value[2], 1e-12);
            EXPECT_NEAR(r4.z, -r, 1e-12);

            // Weights all 1: the rational curve is the plain one.
            dnurbcurve::rinterp(D, unit_value, x, unit, order);
            EXPECT_NEAR(unit_value[1], dnurbcurve::interp(D, x, plain, order), 1e-12);
        }
    EXPECT_EQ(error_of([&] { dnurbcurve::rinterp(D, value, 1.0, rows, 3); }),
              "Derivative order not supported");
}

TEST(Dnurbcurve, SingleBasisFunctionIsItsMemberOfEverySpanBasis) {
    // Function s is nonzero on spans s - d .. s, where it is member s - k of span k's basis;
    // its support starts at knot k - 1 for degrees 1, 2 and k - 2 for degree 3.
    for (int32_t d = 1; d <= 3; ++d) {
        dNurbDomain D;
        tabletest::build_domain(D, uneven, d, 0);
        const int32_t shift = d == 1 ? 0 : 1; // s = k + shift
        for (double x = 0; x <= 4.5; x += 0.0625) {
            double B[4][4];
            int32_t span = dnurbcurve::lookup(D, x);
            // The single-function calls below go up to the second derivative, so a cubic's third
            // derivative is not asked for.
            dnurbcurve::all_dervs(D, B, x, span, std::min(d, 2));
            // s runs from 1 to ncoef whatever the shift, so each function is tested once at this
            // x.
            for (int32_t k = 1 - shift; k + shift <= D.ncoef; ++k) {
                // For degree 3 and k = span, s is span + 1 and the member is 1; a member below 0
                // or above d means that x lies outside the support, where value and derivatives
                // are 0.
                int32_t s = k + shift, member = s - span;
                bool inside = member >= 0 && member <= d;
                double expected[3];
                for (int32_t o = 0; o < 3; ++o)
                    expected[o] = inside && o <= d ? B[member][o] : 0.0;
                if (d == 1) expected[2] = 0;
                EXPECT_NEAR(dnurbcurve::one_basis(D, x, k), expected[0], 1e-14)
                    << d << " " << x << " " << k;
                EXPECT_NEAR(dnurbcurve::one_dbasis(D, x, k), expected[1], 1e-12);
                EXPECT_NEAR(dnurbcurve::one_ddbasis(D, x, k), expected[2], 1e-10);
            }
        }
        // The looked-up forms take the function whose support starts at x's span.
        const double x = 2.1;
        const int32_t k = dnurbcurve::lookup(D, x);
        EXPECT_EQ(dnurbcurve::one_basis(D, x), dnurbcurve::one_basis(D, x, k));
        EXPECT_EQ(dnurbcurve::one_ddbasis(D, x), dnurbcurve::one_ddbasis(D, x, k));
    }
}
