/*
 * Checks evaluation and fitting of tensor-product spline surfaces against closed-form answers,
 * finite differences or a second evaluator. The evaluation tests build a domain per direction,
 * fill a coefficient grid shaped by the two ncoef values, and compare values or derivatives. The
 * fitting tests pass coordinate vectors and a data grid through surfit into a dNurbSurf, which
 * afterwards serves as evaluator, domain and coefficient holder. Coefficients, data and derivative
 * results are indexed from 1, the first index following x and the second y. Element (a, b) of a
 * derivative result is therefore the derivative of order a - 1 in x and b - 1 in y.
 */
#include "baselib/functions/dnurbsurf.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/tabletest.h"
#include "baselib/vectortest.h"

using tabletest::greville;

// The domain is [1, 3] by [-1, 0] with one coefficient per corner. Its centre gives the mean 18 /
// 4 = 4.5, the corner (3, -1) gives c[2][1] = 2, and (1.5, 0) lies a quarter of the way from
// c[1][2] = 5 to c[2][2] = 10, so 6.25. The four different coefficients would expose swapped
// indices.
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
    EXPECT_DOUBLE_EQ(dnurbsurf::interp(s, dpoint{2, -0.5}, c), (1 + 5 + 2 + 10) / 4.0);
    EXPECT_DOUBLE_EQ(dnurbsurf::interp(s, dpoint{3, -1}, c), 2);
    EXPECT_DOUBLE_EQ(dnurbsurf::interp(s, dpoint{1.5, 0}, c), 5 + (10 - 5) * 0.25);
}

// A spline whose coefficients are a linear function taken at the Greville abscissae reproduces
// that function, so the plane is exact on uneven breakpoints and for both end types.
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
                // With weight 1 everywhere the denominator is 1, so the rational value must equal
                // the plain one.
                pairs[i][j] = dpoint{c[i][j], 1.0};
            }
        // The steps 0.375 and 0.625 are exact in binary, so both loops land exactly on the far
        // ends 3 and 4 and the last breakpoints are tested too.
        for (double x = 0; x <= 3; x += 0.375)
            for (double y = -1; y <= 4; y += 0.625) {
                EXPECT_NEAR(dnurbsurf::interp(s, dpoint{x, y}, c), plane(x, y), 1e-12);
                EXPECT_NEAR(dnurbsurf::rinterp(s, dpoint{x, y}, pairs), plane(x, y), 1e-12);
                dpoint sums{1, 1}; // winterp adds to what the caller holds
                dnurbsurf::winterp(s, sums, dpoint{x, y}, pairs);
                // Both sums start at 1: x gains the plane's value, while y gains the weights' sum,
                // 1, and ends at 2. An evaluator that overwrote its argument would fail here.
                EXPECT_NEAR(sums.x, 1 + plane(x, y), 1e-12);
                EXPECT_NEAR(sums.y, 2, 1e-14);
            }
    }
}

// Storing the Greville abscissae of both directions as a point makes the surface the identity map,
// so evaluating at (0.7, 2.4) must return that same point.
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
        // For i = 1 this reads knots -1, 0 and 1, so the knot array must begin below index 1,
        // unlike the coefficients.
        double t[3] = {D.knots.at(i - 2), D.knots.at(i - 1), D.knots.at(i)};
        return (t[0] * t[1] + t[0] * t[2] + t[1] * t[2]) / 3;
    };
    dtensor c;
    // Each grid element holds two components: f itself and a constant 1, whose derivatives must
    // vanish and which would reveal components being mixed.
    c.create(s.u.ncoef, s.v.ncoef, 2, 0);
    for (int32_t i = 1; i <= s.u.ncoef; ++i)
        for (int32_t j = 1; j <= s.v.ncoef; ++j) {
            double gy = greville(s.v, j);
            // Spline coefficients are linear in the function, so those of x + x^2 are the two sums
            // added. The y factor is separate, hence the plain product with gy.
            c(i, j, 1) = (greville(s.u, i) + square(s.u, i)) * gy;
            c(i, j, 2) = 1.0;
        }
    dvector value;
    // The caller sizes value to one entry per component before interp7, whereas interp8 shapes d
    // itself.
    value.resize(2, -1);
    dtensor d;
    for (auto [x, y] : std::vector<std::pair<double, double>>{{0.2, -0.5}, {1.7, 1.1}, {2.9, 2}}) {
        dnurbsurf::interp7(s, value, dpoint{x, y}, c);
        EXPECT_NEAR(value[1], f(x, y), 1e-12);
        EXPECT_NEAR(value[2], 1, 1e-14);
        // Order 5 is asked of a cubic, so only orders 0 to 3 come back in each direction: 4 by 4
        // elements with two components each.
        dnurbsurf::interp8(s, d, dpoint{x, y}, c, 5); // limited to the degrees
        ASSERT_EQ(d.count, 4);
        ASSERT_EQ(d.rows, 4);
        ASSERT_EQ(d.data.cols(), 2);
        // At (0.2, -0.5) these are fx = -0.5 * 1.4 = -0.7, fy = 0.24, fxx = -1 and fxy = 1.4. The
        // tolerances below widen with the order, because each differentiation divides by knot
        // spacings and magnifies rounding.
        double fx = y * (1 + 2 * x), fy = x + x * x, fxx = 2 * y, fxy = 1 + 2 * x;
        EXPECT_NEAR(d(1, 1, 1), f(x, y), 1e-12);
        EXPECT_NEAR(d(2, 1, 1), fx, 1e-11);
        EXPECT_NEAR(d(1, 2, 1), fy, 1e-11);
        EXPECT_NEAR(d(3, 1, 1), fxx, 1e-10);
        EXPECT_NEAR(d(2, 2, 1), fxy, 1e-10);
        // f is quadratic in x and linear in y, so the third x derivative and the second y
        // derivative are zero.
        EXPECT_NEAR(d(4, 1, 1), 0, 1e-9);
        EXPECT_NEAR(d(1, 3, 1), 0, 1e-9);
        EXPECT_NEAR(d(1, 1, 2), 1, 1e-14);
        EXPECT_NEAR(d(2, 1, 2), 0, 1e-12);
    }
}

namespace {

// Grid data f(X[i], Y[j]) in the fit's layout: nx rows of ny values.
template <class F> void grid_data(dvector2 &D, const dvector &X, const dvector &Y, F f) {
    D.ResizeAll(X.length(), Y.length());
    for (int32_t i = 1; i <= X.length(); ++i)
        for (int32_t j = 1; j <= Y.length(); ++j)
            D[i][j] = f(X[i], Y[j]);
}

// n + 1 coordinates from a to b, gently uneven, refined by halving n.
void grid_axis(dvector &v, double a, double b, int32_t n) {
    v.resize(n + 1, -1);
    for (int32_t i = 1; i <= n + 1; ++i) {
        double s = double(i - 1) / n;
        // The sine term vanishes at both ends, so the axis still runs from a to b up to rounding.
        // Its slope stays within 0.04 * pi, about 0.126, of the even one, which keeps the
        // coordinates strictly increasing as the fit requires. With n = 2 the middle point sits at
        // 0.54 of the interval instead of 0.5.
        v[i] = a + (b - a) * (s + 0.04 * std::sin(M_PI * s));
    }
}

} // namespace

// A plane has no second derivatives, so it satisfies the cubic fit's natural boundary exactly and
// must come back unchanged between the data points as well as on them.
TEST(Dnurbsurf, CubicFitOfPlaneIsThePlane) {
    // Data far from 1 in size: the solver's tolerances must follow the data's scale.
    for (double size : {1e-6, 1.0, 1e8}) {
        auto plane = [size](double x, double y) { return size * (0.5 + 2 * x - 3 * y); };
        dvector X, Y;
        tabletest::fill(X, {0, 0.5, 1.75, 2, 3});
        tabletest::fill(Y, {-1, 0, 0.25, 2, 2.5, 4});
        dvector2 D;
        grid_data(D, X, Y, plane);
        dNurbSurf s;
        dnurbsurf::surfit(s, X, Y, D, 3, 0);
        // A cubic fit has two more coefficients than data points in each direction: 5 gives 7 and
        // 6 gives 8.
        EXPECT_EQ(s.coef.count, 7);
        EXPECT_EQ(s.coef.rows, 8);
        EXPECT_EQ(s.fitmx.count, 0); // the system is given back after the fit
        for (double x = 0; x <= 3; x += 0.25)
            for (double y = -1; y <= 4; y += 0.3125)
                EXPECT_NEAR(s.interp(dpoint{x, y}), plane(x, y), 1e-13 * size) << x << " " << y;
    }
}

TEST(Dnurbsurf, CubicFitInterpolatesWithNaturalBoundary) {
    // Data off any low-degree polynomial: the surface passes through every grid value, its
    // corner coefficients are the corner values, and its second derivative across each
    // boundary line vanishes.
    dvector X, Y;
    tabletest::fill(X, {0, 0.5, 1.75, 2, 3});
    tabletest::fill(Y, {-1, 0, 0.25, 2});
    dvector2 D;
    grid_data(D, X, Y, [](double x, double y) { return std::cos(3 * x + y * y) + x * y; });
    dNurbSurf s;
    dnurbsurf::surfit(s, X, Y, D, 3, 0);
    for (int32_t i = 1; i <= 5; ++i)
        for (int32_t j = 1; j <= 4; ++j)
            EXPECT_NEAR(s.interp(dpoint{X[i], Y[j]}), D[i][j], 1e-13) << i << " " << j;
    // The corner coefficients alone determine the corner values. Five by four data points give 7
    // by 6 coefficients, so the last corner is (7, 6).
    EXPECT_DOUBLE_EQ(s.coef(1, 1, 1), D[1][1]);
    EXPECT_DOUBLE_EQ(s.coef(7, 1, 1), D[5][1]);
    EXPECT_DOUBLE_EQ(s.coef(1, 6, 1), D[1][4]);
    EXPECT_DOUBLE_EQ(s.coef(7, 6, 1), D[5][4]);
    dtensor d;
    for (double t = 0; t <= 1; t += 0.125) {
        // Both sides of the domain are 3 long, so one parameter walks x over [0, 3] and y over
        // [-1, 2].
        double x = 3 * t, y = -1 + 3 * t;
        // The fitted surface is passed as its own domain. Order 2 makes d(3, 1, 1) the second x
        // derivative, checked on the two x edges, and d(1, 3, 1) the second y derivative, checked
        // on the two y edges.
        dnurbsurf::interp8(s, d, dpoint{0, y}, s.coef, 2);
        EXPECT_NEAR(d(3, 1, 1), 0, 1e-11);
        dnurbsurf::interp8(s, d, dpoint{3, y}, s.coef, 2);
        EXPECT_NEAR(d(3, 1, 1), 0, 1e-11);
        dnurbsurf::interp8(s, d, dpoint{x, -1}, s.coef, 2);
        EXPECT_NEAR(d(1, 3, 1), 0, 1e-11);
        dnurbsurf::interp8(s, d, dpoint{x, 2}, s.coef, 2);
        EXPECT_NEAR(d(1, 3, 1), 0, 1e-11);
    }
}

TEST(Dnurbsurf, CubicFitOfSmoothFunctionConvergesAtFourthOrder) {
    // sin x sin y has zero second derivatives across the boundary of [0, pi]^2, as the fit
    // does, so the error is the bicubic's O(h^4): halving the spacing divides it by about 16.
    auto f = [](double x, double y) { return std::sin(x) * std::sin(y) + 2; };
    double previous = 0;
    for (int32_t n : {6, 12, 24}) {
        dvector X, Y;
        grid_axis(X, 0, M_PI, n);
        // The y axis gets half as many intervals again, 9, 18 and 36, so both spacings halve
        // together while the grid stays rectangular and a mix-up of the directions would show.
        grid_axis(Y, 0, M_PI, n + n / 2);
        dvector2 D;
        grid_data(D, X, Y, f);
        dNurbSurf s;
        dnurbsurf::surfit(s, X, Y, D, 3, 0);
        double error = 0;
        for (int32_t a = 0; a <= 50; ++a)
            for (int32_t b = 0; b <= 50; ++b) {
                double x = M_PI * a / 50, y = M_PI * b / 50;
                error = std::max(error, std::fabs(s.interp(dpoint{x, y}) - f(x, y)));
            }
        // The coarsest grid has nothing to compare with. The bounds 12 and 20 bracket the expected
        // 16 and exclude third order, which would give about 8, and fifth order, about 32.
        if (previous > 0) {
            EXPECT_GT(previous / error, 12) << n;
            EXPECT_LT(previous / error, 20) << n;
        }
        previous = error;
    }
    EXPECT_LT(previous, 1e-5);
}

// The data are samples of a curved function, so the answers are averages of D and not values of
// the function: (4 + 1 + 12 + 9) / 4 = 6.5 at (2, -0.5), where the function is 4.75, and (9 + 21)
// / 2 = 15 at (3, 1), where it is 12.
TEST(Dnurbsurf, LinearFitIsTheBilinearInterpolant) {
    dvector X, Y;
    tabletest::fill(X, {1, 3});
    tabletest::fill(Y, {-1, 0, 2});
    dvector2 D;
    grid_data(D, X, Y, [](double x, double y) { return x * x + 3 * y * y; });
    dNurbSurf s;
    dnurbsurf::surfit(s, X, Y, D, 1, 0);
    EXPECT_DOUBLE_EQ(s.interp(dpoint{2, -0.5}), (D[1][1] + D[1][2] + D[2][1] + D[2][2]) / 4);
    EXPECT_DOUBLE_EQ(s.interp(dpoint{3, 1}), (D[2][2] + D[2][3]) / 2);
}

// A default-constructed surface can be evaluated and yields exactly 0 instead of failing.
TEST(Dnurbsurf, SurfaceBeforeAnyFitIsZero) {
    dNurbSurf s;
    EXPECT_EQ(s.interp(dpoint{1, 1}), 0.0);
}

TEST(Dnurbsurf, FitRefusesGridsItCannotInterpolate) {
    // One bad input and the full error text it must raise. The data shape is given apart from the
    // coordinates so that the two can disagree.
    struct refusal {
        std::vector<double> x, y;
        int32_t rows, columns, degree;
        const char *message;
    };
    // In a length error the first number is the data's extent and the second the coordinate count:
    // 3 rows against 4 x values reads 3:4. The message names surfit3 for degree 3 and surfit for
    // degree 1, so both paths are shown to check the shape.
    const refusal cases[] = {
        {{0, 1, 2}, {0, 1, 2}, 3, 3, 2, "Unimplemented Nurb Degree"},
        {{0}, {0, 1, 2}, 1, 3, 3, "Spline fit needs at least two points"},
        {{0, 1, 2}, {0, 2, 2}, 3, 3, 3, "Spline fit coordinates must be strictly increasing"},
        {{0, 1, 0.5}, {0, 1}, 3, 2, 1, "Spline fit coordinates must be strictly increasing"},
        // Data of the wrong shape would be read past its rows' ends.
        {{0, 1, 2, 3}, {0, 1, 2}, 3, 3, 3, "Length Error 3:4 in dnurbsurf::surfit3"},
        {{0, 1, 2}, {0, 1, 2}, 3, 2, 3, "Length Error 2:3 in dnurbsurf::surfit3"},
        {{0, 1, 2}, {0, 1, 2}, 3, 2, 1, "Length Error 2:3 in dnurbsurf::surfit"},
    };
    for (const refusal &c : cases) {
        dvector X, Y;
        tabletest::fill(X, c.x);
        tabletest::fill(Y, c.y);
        dvector2 D;
        D.ResizeAll(c.rows, c.columns);
        dNurbSurf s;
        EXPECT_EQ(vectortest::error_of([&] { dnurbsurf::surfit(s, X, Y, D, c.degree, 0); }),
                  c.message);
    }
}

TEST(Dnurbsurf, CubicFitThatDoesNotConvergeIsAnError) {
    // Two coordinates 1e-10 apart make the system too ill-conditioned for the iterative
    // solver; a value that is not a number breaks it down at once. Neither may pass as a fit.
    dvector X, Y, close;
    tabletest::fill(X, {0, 1, 2, 3});
    tabletest::fill(close, {1, 1 + 1e-10, 3, 4});
    tabletest::fill(Y, {0, 1, 2});
    dvector2 D, N;
    auto f = [](double x, double y) { return std::cos(x + 2 * y); };
    grid_data(D, close, Y, f);
    grid_data(N, X, Y, f);
    // One bad value suffices, since the solver's sums over the data carry it into the rest.
    N[2][2] = NAN;
    for (auto pair : {std::pair{&close, &D}, std::pair{&X, &N}}) {
        // Named copies: a lambda cannot capture a structured binding on every compiler.
        dvector *x = pair.first;
        dvector2 *data = pair.second;
        dNurbSurf s;
        std::string message =
            vectortest::error_of([&] { dnurbsurf::surfit(s, *x, Y, *data, 3, 0); });
        // The 37 characters before the count and the 12 after it are compared separately, leaving
        // the number of iterations open for the ill-conditioned case.
        EXPECT_EQ(message.substr(0, 37), "Spline surface fit did not converge (") << message;
        EXPECT_EQ(message.substr(message.size() - 12), " iterations)");
        // The system must be released on the failing path too, just as after a successful fit.
        EXPECT_EQ(s.fitmx.count, 0);
    }
    // The broken-down solve stops at its first iteration.
    dNurbSurf s;
    EXPECT_EQ(vectortest::error_of([&] { dnurbsurf::surfit(s, X, Y, N, 3, 0); }),
              "Spline surface fit did not converge (1 iterations)");
}

namespace {

// A cubic surface on uneven breakpoints with coefficients off any low-degree polynomial,
// held in every coefficient kind: scalars c, points (c, 2c), (c, -c, 1 + c^2) and the
// tensor. Weighted kinds carry the weight w = 1 + (i + j) / 10 last.
struct coefficient_kinds {
    dNurbDomain2 s;
    dvector2 scalar;
    dpointvector2 pairs, weighted_pairs;
    dpoint3vector2 triples, weighted_triples;
    dpoint4vector2 weighted_quads;
    dtensor tensor;

    coefficient_kinds() {
        tabletest::build_domain(s.u, {0, 1, 2.5, 3}, 3, 0);
        tabletest::build_domain(s.v, {-1, 0.5, 1, 2}, 3, 0);
        const int32_t nu = s.u.ncoef, nv = s.v.ncoef;
        scalar.ResizeAll(nu, nv);
        pairs.ResizeAll(nu, nv);
        weighted_pairs.ResizeAll(nu, nv);
        triples.ResizeAll(nu, nv);
        weighted_triples.ResizeAll(nu, nv);
        weighted_quads.ResizeAll(nu, nv);
        tensor.create(nu, nv, 1, 0);
        for (int32_t i = 1; i <= nu; ++i)
            for (int32_t j = 1; j <= nv; ++j) {
                // The weights start at 1.2 for i = j = 1 and grow from there, so the rational
                // forms never divide by zero inside the domain.
                double c = std::sin(i + 2.0 * j), w = 1 + (i + j) / 10.0;
                scalar[i][j] = c;
                pairs[i][j] = dpoint{c, 2 * c};
                weighted_pairs[i][j] = dpoint{c, w};
                triples[i][j] = dpoint3{c, -c, 1 + c * c};
                weighted_triples[i][j] = dpoint3{c, -c, w};
                weighted_quads[i][j] = dpoint4{c, -c, 2 * c, w};
                tensor(i, j, 1) = c;
            }
    }
};

// Two interior points, one on the upper y edge, the corner (0, -1) and one on the upper x edge.
// None lies on an inner breakpoint, where a cubic's third derivative may jump and the expected
// value would depend on the side taken.
const dpoint surface_points[] = {{0.2, -0.5}, {1.7, 1.1}, {2.9, 2}, {0, -1}, {3, 0.75}};

} // namespace

TEST(Dnurbsurf, DerivativeFormsOfEveryCoefficientKindAgree) {
    coefficient_kinds k;
    dmatrix d1;
    dpointmatrix d2;
    dpoint3matrix d3;
    dtensor t;
    for (const dpoint &p : surface_points) {
        // The tensor result is the reference for the other kinds, whose coefficients are fixed
        // multiples of the same c.
        dnurbsurf::interp8(k.s, t, p, k.tensor, 3);
        dnurbsurf::interp2(k.s, d1, p, k.scalar, 5); // limited to the degrees
        dnurbsurf::interp4(k.s, d2, p, k.pairs, 3);
        dnurbsurf::interp6(k.s, d3, p, k.triples, 3);
        ASSERT_EQ(d1.rows(), 4);
        ASSERT_EQ(d1.cols(), 4);
        ASSERT_EQ(d3.rows(), 4);
        for (int32_t a = 1; a <= 4; ++a)
            for (int32_t b = 1; b <= 4; ++b) {
                double expected = t(a, b, 1);
                EXPECT_NEAR(d1(a, b), expected, 1e-12) << a << " " << b;
                EXPECT_NEAR(d2(a, b).x, expected, 1e-12);
                EXPECT_NEAR(d2(a, b).y, 2 * expected, 1e-12);
                // Only x and y are compared: the z coefficients 1 + c^2 are not a multiple of c,
                // so z has no counterpart in t.
                EXPECT_NEAR(d3(a, b).x, expected, 1e-12);
                EXPECT_NEAR(d3(a, b).y, -expected, 1e-12);
            }
        dpoint3 value = dnurbsurf::interp5(k.s, p, k.triples);
        EXPECT_NEAR(value.x, t(1, 1, 1), 1e-13);
        EXPECT_NEAR(value.y, -t(1, 1, 1), 1e-13);
        EXPECT_NEAR(dnurbsurf::interp(k.s, p, k.scalar), t(1, 1, 1), 1e-13);
    }
    // A smaller order shrinks the result to its shape.
    dnurbsurf::interp2(k.s, d1, surface_points[0], k.scalar, 1);
    EXPECT_EQ(d1.rows(), 2);
    EXPECT_EQ(d1.cols(), 2);
}

TEST(Dnurbsurf, WeightedAndRationalFormsOfEveryKindAgree) {
    coefficient_kinds k;
    dpointmatrix w2;
    dpoint3matrix w3;
    dpoint4matrix w4;
    dmatrix r1;
    dpointmatrix r2;
    dpoint3matrix r3;
    for (const dpoint &p : surface_points) {
        // These matrices are reused from point to point. The comparison with the freshly declared
        // sums below holds only if the matrix forms start anew on each call, unlike the value
        // forms, which add.
        dnurbsurf::winterp(k.s, w2, p, k.weighted_pairs, 2);
        dnurbsurf::winterp(k.s, w3, p, k.weighted_triples, 2);
        dnurbsurf::winterp(k.s, w4, p, k.weighted_quads, 2);
        // The value forms of winterp add to their argument, so these points must start at zero.
        dpoint s2;
        dpoint3 s3;
        dpoint4 s4;
        dnurbsurf::winterp(k.s, s2, p, k.weighted_pairs);
        dnurbsurf::winterp(k.s, s3, p, k.weighted_triples);
        dnurbsurf::winterp(k.s, s4, p, k.weighted_quads);
        // The weight is the last component of each kind, so y of the pairs, z of the triples and w
        // of the quads must agree.
        EXPECT_NEAR(s3.x, w2(1, 1).x, 1e-13);
        EXPECT_NEAR(s3.z, w2(1, 1).y, 1e-13);
        EXPECT_NEAR(s4.z, 2 * s2.x, 1e-13);
        EXPECT_NEAR(s4.w, s2.y, 1e-13);
        for (int32_t a = 1; a <= 3; ++a)
            for (int32_t b = 1; b <= 3; ++b) {
                EXPECT_NEAR(w3(a, b).x, w2(a, b).x, 1e-12);
                EXPECT_NEAR(w3(a, b).y, -w2(a, b).x, 1e-12);
                EXPECT_NEAR(w3(a, b).z, w2(a, b).y, 1e-12);
                EXPECT_NEAR(w4(a, b).z, 2 * w2(a, b).x, 1e-12);
                EXPECT_NEAR(w4(a, b).w, w2(a, b).y, 1e-12);
            }

        // Dividing by the weight uses up the last component: pairs give a scalar, triples a dpoint
        // and quads a dpoint3.
        double r = dnurbsurf::rinterp(k.s, p, k.weighted_pairs);
        dpoint rp = dnurbsurf::rinterp(k.s, p, k.weighted_triples);
        dpoint3 rq = dnurbsurf::rinterp(k.s, p, k.weighted_quads);
        EXPECT_NEAR(rp.x, r, 1e-13);
        EXPECT_NEAR(rp.y, -r, 1e-13);
        EXPECT_NEAR(rq.z, 2 * r, 1e-13);
        dnurbsurf::rinterp(k.s, r1, p, k.weighted_pairs, 2);
        dnurbsurf::rinterp(k.s, r2, p, k.weighted_triples, 2);
        dnurbsurf::rinterp(k.s, r3, p, k.weighted_quads, 2);
        EXPECT_NEAR(r1(1, 1), r, 1e-13);
        // The rational derivatives are those of the rational value.
        const double h = 1e-5;
        // At the edge points the differences step h outside the domain, so they match only if
        // evaluation there continues the end polynomial.
        auto R = [&](double x, double y) {
            return dnurbsurf::rinterp(k.s, dpoint{x, y}, k.weighted_pairs);
        };
        const double x = p.x, y = p.y;
        const double rx = (R(x + h, y) - R(x - h, y)) / (2 * h);
        const double ry = (R(x, y + h) - R(x, y - h)) / (2 * h);
        const double rxx = (R(x + h, y) - 2 * R(x, y) + R(x - h, y)) / (h * h);
        const double ryy = (R(x, y + h) - 2 * R(x, y) + R(x, y - h)) / (h * h);
        const double rxy =
            (R(x + h, y + h) - R(x + h, y - h) - R(x - h, y + h) + R(x - h, y - h)) / (4 * h * h);
        // Rows are the order in x, columns the order in y. The three zeros at a + b > 4 are for
        // totals above 2, such as (2, 3), one in x and two in y.
        const double expected[3][3] = {{r, ry, ryy}, {rx, rxy, 0}, {rxx, 0, 0}};
        for (int32_t a = 1; a <= 3; ++a)
            for (int32_t b = 1; b <= 3; ++b) {
                // Orders above 2 in all are not formed: those elements stay 0.
                if (a + b > 4) {
                    EXPECT_EQ(r1(a, b), 0);
                    continue;
                }
                const double e = expected[a - 1][b - 1];
                // Rounding near 1e-16 is divided by h^2 = 1e-10 in the second differences, leaving
                // errors around 1e-6, so this tolerance is far wider than the 1e-12 used between
                // the rational forms themselves.
                EXPECT_NEAR(r1(a, b), e, 2e-4 * (1 + std::fabs(e))) << a << " " << b;
                EXPECT_NEAR(r2(a, b).x, r1(a, b), 1e-12);
                EXPECT_NEAR(r2(a, b).y, -r1(a, b), 1e-12);
                EXPECT_NEAR(r3(a, b).z, 2 * r1(a, b), 1e-12);
            }
    }
}
