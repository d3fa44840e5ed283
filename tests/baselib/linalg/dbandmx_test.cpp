/*
 * Checks band matrices, stored with one row of bandrows per matrix row, and their two
 * factorisations. The plain type is factored by Decompose; the pivoting type derives from it and
 * uses Factor, which also fills factor and pivots. In both, factoring must come before Solve.
 * Results are compared with a dense copy of the same matrix or with small systems solved by hand,
 * and calls with wrong lengths must leave their vectors alone.
 */
#include "baselib/linalg/dbandmx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "baselib/dmtest.h"

using namespace dmtest;

namespace {

// The n x n matrix a band stands for.
dmatrix dense_of(const dbandmx &band) {
    // Entry (i, j) lies in band column j - i + lower + 1, which puts the diagonal in column lower
    // + 1. With lower = 1, A(2,1) is bandrows(2, 1) and A(2,2) is bandrows(2, 2). Places outside
    // the band stay zero.
    int32_t n = band.rows();
    dmatrix m;
    m.Create(n, n, 0);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = std::max(1, i - band.lower); j <= std::min(n, i + band.upper); ++j)
            m(i, j) = band.bandrows(i, j - i + band.lower + 1);
    return m;
}

// Random entries within the band and within the matrix; with dominant set, the diagonal
// outweighs each row.
void fill_band(dbandmx &band, int32_t n, int32_t lower, int32_t upper, bool dominant) {
    // A row has at most lower + upper entries off the diagonal, so the amount added to a dominant
    // diagonal grows with the widths.
    band.Create(n, lower, upper);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = std::max(1, i - lower); j <= std::min(n, i + upper); ++j)
            band.bandrows(i, j - i + lower + 1) =
                uniform() + (dominant && i == j ? lower + upper + 1 : 0);
}

struct widths {
    int32_t lower, upper;
};
// Widths such as 7 and 2 exceed the matrix for small n, which tests the cut at the matrix border
// as well as unequal widths.
const widths band_shapes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {1, 3}, {5, 5}, {7, 2}};

// Each row lists the entries below, on and above the diagonal. The first and last zero fall
// outside the matrix, which is 2 on the diagonal and -1 beside it.
void set_tridiagonal(dbandmx &band) {
    band.Create(3, 1, 1);
    const double rows[3][3] = {{0, 2, -1}, {-1, 2, -1}, {-1, 2, 0}};
    for (int32_t i = 1; i <= 3; ++i)
        for (int32_t k = 1; k <= 3; ++k)
            band.bandrows(i, k) = rows[i - 1][k - 1];
}

} // namespace

// Without pivoting only diagonally dominant bands are safe to factor.
TEST(Dbandmx, SolvesHaveSmallBackwardErrorForEveryShapeAndSize) {
    struct {
        bool pivoting, dominant;
    } kinds[] = {{true, true}, {true, false}, {false, true}};
    for (auto kind : kinds)
        for (const widths &w : band_shapes)
            for (int32_t n = 1; n <= 50; ++n) {
                dbandmxp band;
                fill_band(band, n, w.lower, w.upper, kind.dominant);
                // Taken before factoring, because the residual needs the original entries.
                dmatrix a = dense_of(band);
                dvector b, x;
                fill_random(b, n);
                if (kind.pivoting) {
                    band.Factor();
                    band.Solve(x, b);
                } else {
                    band.Decompose();
                    // The qualified name picks the base class solve, which belongs to Decompose;
                    // the derived one works from the result of Factor.
                    band.dbandmx::Solve(x, b);
                }
                EXPECT_LT(solve_residual(a, x, b), 16 * n * eps)
                    << w.lower << "," << w.upper << " n=" << n << " pivoting=" << kind.pivoting
                    << " dominant=" << kind.dominant;
            }
}

// The solution is (1, 1, 1): the rows give 2 - 1 = 1, -1 + 2 - 1 = 0 and -1 + 2 = 1.
TEST(Dbandmx, TridiagonalExampleByBothFactorisations) {
    dvector b = vec({1, 0, 1});
    dbandmx plain(0, 0, 0);
    set_tridiagonal(plain);
    plain.Decompose();
    dvector x;
    plain.Solve(x, b);
    dbandmxp pivoted;
    set_tridiagonal(pivoted);
    pivoted.Factor();
    dvector y;
    pivoted.Solve(y, b);
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_NEAR(1.0, x[i], 1e-15);
        EXPECT_NEAR(1.0, y[i], 1e-15);
    }
    // In place: x and b the same vector.
    dvector same = vec({1, 0, 1});
    pivoted.Solve(same, same);
    for (int32_t i = 1; i <= 3; ++i)
        EXPECT_EQ(y[i], same[i]);
    dvector plain_same = vec({1, 0, 1});
    plain.Solve(plain_same, plain_same);
    for (int32_t i = 1; i <= 3; ++i)
        EXPECT_EQ(x[i], plain_same[i]);
}

TEST(Dbandmx, FactorExchangesRowsAndReportsTheParity) {
    dbandmxp band;
    band.Create(2, 1, 1);
    band.bandrows(1, 2) = 0; // A(1,1)
    band.bandrows(1, 3) = 1; // A(1,2)
    band.bandrows(2, 1) = 1; // A(2,1)
    band.bandrows(2, 2) = 0; // A(2,2)
    // The matrix is 0 1 / 1 0, so column 1 forces an exchange with row 2: parity -1 and pivots[1]
    // = 2. The equations then read x[2] = 3 and x[1] = 4.
    EXPECT_EQ(-1.0, band.Factor());
    EXPECT_EQ(2, band.pivots[1]);
    dvector x, b = vec({3, 4});
    band.Solve(x, b);
    EXPECT_EQ(4, x[1]);
    EXPECT_EQ(3, x[2]);

    dbandmxp empty;
    EXPECT_EQ(1.0, empty.Factor());
    EXPECT_EQ(0, empty.pivots.length());
    EXPECT_EQ(0, empty.factor.rows());
}

// A column of zeros is no error: its pivot becomes tiny and the solve stays finite.
TEST(Dbandmx, AZeroPivotColumnIsReplaced) {
    dbandmxp band;
    band.Create(3, 1, 1);
    // These are A(1,2), A(2,3) and A(3,3), so column 1 gets no entry. The system is singular,
    // hence a check for finite values and not for a solution.
    band.bandrows(1, 3) = 1;
    band.bandrows(2, 3) = 1;
    band.bandrows(3, 2) = 1;
    band.Factor();
    dvector x, b = vec({1, 1, 1});
    band.Solve(x, b);
    for (int32_t i = 1; i <= 3; ++i)
        EXPECT_TRUE(std::isfinite(x[i]));
}

TEST(Dbandmx, WrongLengthsAreRefusedBeforeAnythingChanges) {
    dbandmxp pivoted;
    set_tridiagonal(pivoted);
    dbandmx plain(0, 0, 0);
    set_tridiagonal(plain);
    // The nines in x reveal a write made before the length was checked.
    dvector x = vec({9, 9, 9}), short_b = vec({1, 2});
    struct {
        const char *name;
        std::function<void()> run;
    } cases[] = {
        {"forward before factor",
         [&] {
             // The vector fits the matrix, but Factor has not run yet. This case must stay ahead
             // of the one that calls Factor, since the cases share the matrix.
             pivoted.Forward(x, vec({1, 2, 3}));
         }},
        {"plain solve", [&] { plain.Solve(x, short_b); }},
        {"forward",
         [&] {
             pivoted.Factor();
             pivoted.Forward(x, short_b);
         }},
        {"backward", [&] { pivoted.Backward(x, short_b); }},
        {"solve", [&] { pivoted.Solve(x, short_b); }},
    };
    for (auto &c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.name;
        } catch (const rt_exception &e) {
            EXPECT_STREQ("SIZE MISMATCH", e.message) << c.name;
            EXPECT_EQ(rt_error, e.kind);
        }
        for (int32_t i = 1; i <= 3; ++i)
            EXPECT_EQ(9, x[i]) << c.name;
        EXPECT_EQ(2, short_b[2]);
    }
    EXPECT_EQ("SIZE MISMATCH", error_of([&] { plain.MulVec(x, short_b); }));
}

TEST(Dbandmx, ShapesAndWidths) {
    dbandmx band(10, 2, -1);
    // A negative upper width means the same as the lower one: 3 below, 3 above and the diagonal
    // make a width of 7.
    band.Create(4, 3, -1);
    EXPECT_EQ(3, band.upper);
    EXPECT_EQ(7, band.width);
    EXPECT_EQ(7, band.bandrows.cols());
    // SetBand keeps the contents when the shape stays.
    band.bandrows(2, 4) = 5;
    band.SetBand(4, 3, 3);
    EXPECT_EQ(5, band.bandrows(2, 4));
    band.SetBand(6, 1, 1);
    EXPECT_EQ(3, band.width);
    EXPECT_EQ(6, band.rows());
    band.Release();
    EXPECT_EQ(0, band.width);
    EXPECT_EQ(0, band.rows());

    dbandmxp pivoted;
    fill_band(pivoted, 5, 1, 2, false);
    pivoted.Factor();
    // Release on the pivoting type must drop the factor and the pivots along with the band.
    pivoted.Release();
    EXPECT_EQ(0, pivoted.pivots.length());
    EXPECT_EQ(0, pivoted.factor.rows());
    EXPECT_EQ(0, pivoted.rows());
}

TEST(Dbandmx, IdentityTransposeAndProduct) {
    dbandmx band(0, 0, 0);
    fill_band(band, 9, 2, 2, false);
    dmatrix a = dense_of(band);
    dvector x, y;
    fill_random(x, 9);
    band.MulVec(y, x);
    for (int32_t i = 1; i <= 9; ++i) {
        double s = 0;
        for (int32_t j = 1; j <= 9; ++j)
            s += a(i, j) * x[j];
        EXPECT_NEAR(s, y[i], 1e-15 * 8);
    }
    // Transposing works in place, which needs equal widths on both sides; the 1 and 2 of the last
    // matrix here are refused.
    band.Transpose();
    dmatrix t = dense_of(band);
    for (int32_t i = 1; i <= 9; ++i)
        for (int32_t j = 1; j <= 9; ++j)
            EXPECT_EQ(a(j, i), t(i, j));
    band.SetIdentity();
    dmatrix identity = dense_of(band);
    for (int32_t i = 1; i <= 9; ++i)
        for (int32_t j = 1; j <= 9; ++j)
            EXPECT_EQ(i == j ? 1.0 : 0.0, identity(i, j));

    dbandmx skew(4, 1, 2);
    EXPECT_EQ("transpose unsymmetric band matrix", error_of([&] { skew.Transpose(); }));
}
