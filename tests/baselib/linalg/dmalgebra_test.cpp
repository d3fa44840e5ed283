/*
 * Checks the dense matrix operations: LU factoring and solving, inversion, closed-form solves of
 * order 2 and 3, products, element-wise arithmetic, scaling and printing. Solves and inverses are
 * judged by their backward error against an untouched copy, since the operations overwrite the
 * matrix they work on. Other results are compared with a second route to the same value, such as
 * an explicit transpose, or with small tables worked by hand. Calls that must be refused are
 * checked by the message of the exception they raise. Where an operation may write into its own
 * operand, the result must equal that of separate operands exactly.
 */
#include "baselib/linalg/dmalgebra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "baselib/containers/dmatrixref.h"
#include "baselib/linalg/dmworkspace.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/dmtest.h"

using namespace dmtest;

namespace {

const family all_families[] = {family::dominant, family::general, family::nearly_singular};

// Values are read row by row without checking their number, so the list must hold at least rows *
// cols of them.
dmatrix from_rows(int32_t rows, int32_t cols, std::initializer_list<double> values) {
    dmatrix m;
    m.Create(rows, cols, 0);
    auto v = values.begin();
    for (int32_t i = 1; i <= rows; ++i)
        for (int32_t j = 1; j <= cols; ++j)
            m(i, j) = *v++;
    return m;
}

// || A X - I || / (||A|| ||X||): the backward error of an inverse.
double inverse_residual(const dmatrix &a, const dmatrix &x) {
    // Each sum starts at -1 on the diagonal and ends as one entry of A X - I. It is added up in
    // long double to keep the rounding of the check itself small, and the largest entry stands for
    // the norm of the difference.
    int32_t n = a.rows();
    double r = 0;
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j) {
            long double s = i == j ? -1.0L : 0.0L;
            for (int32_t k = 1; k <= n; ++k)
                s += static_cast<long double>(a(i, k)) * x(k, j);
            r = std::max(r, std::fabs(static_cast<double>(s)));
        }
    return r / (norm_inf(a) * norm_inf(x));
}

// Exact comparison. Shapes come first, so that the loops cannot index outside the second matrix.
bool equal(const dmatrix &a, const dmatrix &b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (int32_t i = 1; i <= a.rows(); ++i)
        for (int32_t j = 1; j <= a.cols(); ++j)
            if (a(i, j) != b(i, j)) return false;
    return true;
}

// Loops over the shape of the first matrix; the second must be at least as large.
double max_difference(const dmatrix &a, const dmatrix &b) {
    double d = 0;
    for (int32_t i = 1; i <= a.rows(); ++i)
        for (int32_t j = 1; j <= a.cols(); ++j)
            d = std::max(d, std::fabs(a(i, j) - b(i, j)));
    return d;
}

} // namespace

// ---- LU solves and the inverse ------------------------------------------------------------

TEST(Dmalgebra, LUSolveHasSmallBackwardErrorOnEveryFamilyAndSize) {
    // The solve gets copies of the matrix and the right-hand side, so a and b still hold the
    // original system for the residual. The bound applies to nearly singular matrices too: the
    // backward error stays small there even when the solution itself is inaccurate.
    for (family f : all_families)
        for (int32_t n = 1; n <= 50; ++n) {
            dmatrix a, factors;
            make_square(a, n, f);
            copy_of(factors, a);
            dvector b, x, rhs;
            fill_random(b, n);
            rhs.assign(b);
            lvector pivots;
            factors.LUSolve(x, rhs, pivots);
            EXPECT_LT(solve_residual(a, x, b), 8 * n * eps) << family_name(f) << " n=" << n;
        }
}

TEST(Dmalgebra, LUBacksolveIntoTheRightHandSideMatchesSeparateVectors) {
    dmatrix a;
    make_square(a, 7, family::general);
    dvector scale, b, x;
    lvector pivots;
    // Replaces a by its factors and records the row exchanges; both are needed by the two back
    // substitutions below.
    a.LUDecompose(scale, pivots);
    fill_random(b, 7);
    dvector same;
    same.assign(b);
    a.LUBacksolve(x, b, pivots);
    a.LUBacksolve(same, same, pivots);
    for (int32_t i = 1; i <= 7; ++i)
        EXPECT_EQ(same[i], x[i]);
}

TEST(Dmalgebra, LUSolveKeepsTheRightHandSideWhenItIsAlsoTheSolution) {
    dmatrix a, factors;
    make_square(a, 6, family::dominant);
    copy_of(factors, a);
    dvector b, x;
    fill_random(b, 6);
    x.assign(b);
    lvector pivots;
    // x goes in as the right-hand side and comes out as the solution, while b keeps the original
    // values for the residual.
    factors.LUSolve(x, x, pivots);
    EXPECT_LT(solve_residual(a, x, b), 50 * eps);
}

TEST(Dmalgebra, DeterminantFromTheFactors) {
    // A single exchange gives parity -1 and the determinant -1.
    dmatrix swap = from_rows(2, 2, {0, 1, 1, 0});
    dvector scale;
    lvector pivots;
    double parity = swap.LUDecompose(scale, pivots);
    EXPECT_EQ(-1.0, parity);
    // DiagProduct multiplies the parity by the diagonal of the factors. Exchanging the rows here
    // leaves the identity, so the result is -1 * 1 * 1.
    EXPECT_EQ(-1.0, swap.DiagProduct(parity));

    for (int32_t trial = 0; trial < 20; ++trial) {
        dmatrix a;
        fill_random(a, 3, 3);
        // Must be computed before LUDecompose, which overwrites the entries it reads.
        double expected =
            det3x3(a(1, 1), a(1, 2), a(1, 3), a(2, 1), a(2, 2), a(2, 3), a(3, 1), a(3, 2), a(3, 3));
        double p = a.LUDecompose(scale, pivots);
        EXPECT_NEAR(expected, a.DiagProduct(p), 1e-14 * 6);
    }
}

// "Singular Matrix" is thrown directly, of kind 1, for an empty matrix or a row of zeros.
TEST(Dmalgebra, LUSolveOfASingularMatrix) {
    dmatrix cases[] = {dmatrix(), from_rows(3, 3, {1, 2, 3, 0, 0, 0, 4, 5, 6})};
    for (dmatrix &a : cases) {
        dvector x, b;
        // The length follows the matrix, zero for the empty one, so that a size mismatch cannot be
        // what raises the error.
        b.create(a.rows(), 0);
        b.fill(1.0);
        lvector pivots;
        rt_exception e = raised([&] { a.LUSolve(x, b, pivots); });
        EXPECT_STREQ("Singular Matrix", e.message);
        EXPECT_EQ(rt_error, e.kind);
    }
    // A column that vanishes below the diagonal is no error: its pivot becomes 1e-20.
    dmatrix dependent = from_rows(2, 2, {1, 2, 2, 4});
    // The second row is twice the first, while the right-hand sides are equal, so no solution
    // exists. The values found mean nothing beyond being finite.
    dvector x, b = vec({1, 1});
    lvector pivots;
    dependent.LUSolve(x, b, pivots);
    EXPECT_TRUE(std::isfinite(x[1]));
    EXPECT_TRUE(std::isfinite(x[2]));
}

TEST(Dmalgebra, LUBacksolveRefusesARightHandSideOfTheWrongLength) {
    dmatrix a = from_rows(2, 2, {2, 1, 1, 3});
    dvector scale, x;
    lvector pivots;
    // Factored first, so the length of b is the one thing wrong in the call.
    a.LUDecompose(scale, pivots);
    dvector b = vec({1, 2, 3});
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { a.LUBacksolve(x, b, pivots); }));
}

TEST(Dmalgebra, InverseTimesMatrixIsTheIdentityOnEveryFamilyAndSize) {
    dmworkspace &ws = *dmworkspace::current();
    for (family f : all_families)
        for (int32_t n = 1; n <= 50; ++n) {
            dmatrix a, inverse;
            make_square(a, n, f);
            copy_of(inverse, a);
            // Invert works in place, which is why a is kept apart. A failed inversion ends the
            // test here, as the residual would then measure nothing.
            ASSERT_TRUE(inverse.Invert(ws)) << family_name(f) << " n=" << n;
            EXPECT_LT(inverse_residual(a, inverse), 8 * n * eps) << family_name(f) << " n=" << n;
        }
}

TEST(Dmalgebra, InvertOfSmallCases) {
    dmworkspace &ws = *dmworkspace::current();
    // An empty matrix counts as inverted, not as singular.
    dmatrix empty;
    EXPECT_TRUE(empty.Invert(ws));
    EXPECT_EQ(0, empty.rows());

    dmatrix one = from_rows(1, 1, {4});
    EXPECT_TRUE(one.Invert(ws));
    EXPECT_EQ(0.25, one(1, 1));
}

// A singular matrix comes back as it was, not half reduced. The cases meet an exactly zero
// pivot, which is what the elimination detects.
TEST(Dmalgebra, InvertOfASingularMatrixLeavesItUnchanged) {
    dmworkspace &ws = *dmworkspace::current();
    // In turn: a second row twice the first, all zeros, equal first and third rows, and a zero row
    // in the middle.
    dmatrix cases[] = {
        from_rows(2, 2, {1, 2, 2, 4}),
        from_rows(2, 2, {0, 0, 0, 0}),
        from_rows(3, 3, {1, 2, 3, 4, 5, 7, 1, 2, 3}),
        from_rows(3, 3, {2, 0, 1, 0, 0, 0, 1, 0, 5}),
    };
    for (dmatrix &a : cases) {
        dmatrix before;
        copy_of(before, a);
        EXPECT_FALSE(a.Invert(ws));
        EXPECT_TRUE(equal(before, a));
    }
}

TEST(Dmalgebra, RepeatedInversesOfOneOrderAllocateNothing) {
    dmworkspace &ws = *dmworkspace::current();
    dmatrix a, b;
    make_square(a, 8, family::dominant);
    make_square(b, 8, family::general);
    a.Invert(ws);
    // Read after the first inversion, which may still have to enlarge the workspace for order 8.
    // From then on the byte count must not move, whichever matrix of that order is inverted.
    uint64_t before = current_context()->bytes_in_use;
    b.Invert(ws);
    a.Invert(ws);
    EXPECT_EQ(before, current_context()->bytes_in_use);
}

// ---- closed-form solves -------------------------------------------------------------------

TEST(Dmalgebra, ClosedFormSolvesSatisfyTheirSystems) {
    // The nine coefficients are one 3 x 3 matrix row by row, with entry (i, j) at c[3 * i + j]
    // counted from zero. The first 2 x 2 solve simply takes the first four of them as its own
    // matrix.
    for (int32_t trial = 0; trial < 50; ++trial) {
        double c[9], r[3];
        for (double &v : c)
            v = uniform();
        for (double &v : r)
            v = uniform();
        double x, y, z;
        ASSERT_TRUE(solve2x2(x, y, c[0], c[1], c[2], c[3], r[0], r[1]));
        // The tolerance grows with the solution, because a random system may be close to singular
        // and have large unknowns.
        EXPECT_NEAR(r[0], c[0] * x + c[1] * y, 1e-12 * (1 + std::fabs(x) + std::fabs(y)));
        EXPECT_NEAR(r[1], c[2] * x + c[3] * y, 1e-12 * (1 + std::fabs(x) + std::fabs(y)));

        ASSERT_TRUE(solve3x3(x, y, z, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], r[0],
                             r[1], r[2]));
        double size = 1 + std::fabs(x) + std::fabs(y) + std::fabs(z);
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_NEAR(r[i], c[3 * i] * x + c[3 * i + 1] * y + c[3 * i + 2] * z, 1e-12 * size);

        // Every other form gives the same answer as the scalar one.
        dpoint3 p{c[0], c[1], c[2]}, q{c[3], c[4], c[5]}, s{c[6], c[7], c[8]},
            rhs{r[0], r[1], r[2]};
        dpoint3 out;
        // Comparing the forms for exact equality requires them to round alike, which a mere
        // reordering of terms in one of them could break.
        ASSERT_TRUE(solve3_rows(out, p, q, s, rhs));
        EXPECT_EQ(x, out.x);
        EXPECT_EQ(y, out.y);
        EXPECT_EQ(z, out.z);
        EXPECT_EQ(det3x3(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]), det3_rows(p, q, s));
        dmatrix m = from_rows(3, 3, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]});
        dpoint3 mout;
        ASSERT_TRUE(m.Solve3(mout, rhs));
        EXPECT_EQ(x, mout.x);
        dvector vout, vrhs = vec({r[0], r[1], r[2]});
        ASSERT_TRUE(m.Solve3(vout, vrhs));
        EXPECT_EQ(z, vout[3]);

        double x2, y2;
        // Uses c[0], c[1], c[3] and c[4], the upper left block of the 3 x 3 matrix. That is the
        // part Solve2 works on, so the two can be compared below.
        solve2x2(x2, y2, c[0], c[1], c[3], c[4], r[0], r[1]);
        dpoint out2;
        ASSERT_TRUE(
            solve2x2_rows(out2, dpoint{c[0], c[1]}, dpoint{c[3], c[4]}, dpoint{r[0], r[1]}));
        EXPECT_EQ(x2, out2.x);
        EXPECT_EQ(y2, out2.y);
        dpoint mout2;
        ASSERT_TRUE(m.Solve2(mout2, dpoint{r[0], r[1]}));
        EXPECT_EQ(y2, mout2.y);
    }
}

// Both systems have determinant zero: 1 * 4 - 2 * 2 in the first, and a second row twice the first
// in the other. The start values 7, 8 and 9 differ, so a swapped or partial write would show as
// well.
TEST(Dmalgebra, SingularClosedFormSolvesLeaveTheirOutputs) {
    double x = 7, y = 8, z = 9;
    EXPECT_FALSE(solve2x2(x, y, 1, 2, 2, 4, 1, 1));
    EXPECT_FALSE(solve3x3(x, y, z, 1, 2, 3, 2, 4, 6, 0, 1, 1, 1, 1, 1));
    EXPECT_EQ(7, x);
    EXPECT_EQ(8, y);
    EXPECT_EQ(9, z);
    // The upper left block 1 2 / 2 4 is singular too, so the same matrix serves both Solve3 and
    // Solve2.
    dmatrix m = from_rows(3, 3, {1, 2, 3, 2, 4, 6, 0, 1, 1});
    dvector out = vec({5, 5, 5}), rhs = vec({1, 1, 1});
    EXPECT_FALSE(m.Solve3(out, rhs));
    EXPECT_FALSE(m.Solve2(out, rhs));
    EXPECT_EQ(5, out[1]);
}

// ---- products -----------------------------------------------------------------------------

TEST(Dmalgebra, ProductsAgreeWithMatrixVectorProducts) {
    for (int32_t trial = 0; trial < 10; ++trial) {
        // The three sizes run through different cycles, giving square, wide and tall factors as
        // well as single rows and columns.
        int32_t r = 1 + trial % 4, k = 2 + trial % 3, c = 1 + trial % 5;
        dmatrix p, q, pq;
        fill_random(p, r, k);
        fill_random(q, k, c);
        dvector x, qx, pqx, ppq;
        fill_random(x, c);
        // Product is tested through associativity: multiplying a vector by the product must agree
        // with multiplying it by the two factors in turn.
        pq.Product(p, q);
        ASSERT_EQ(r, pq.rows());
        ASSERT_EQ(c, pq.cols());
        // (P Q) x = P (Q x)
        pq.MulVec(pqx, x);
        q.MulVec(qx, x);
        p.MulVec(ppq, qx);
        for (int32_t i = 1; i <= r; ++i)
            EXPECT_NEAR(ppq[i], pqx[i], 1e-14 * 8);
        // TransProduct (P^T, Q) = P Q.
        dmatrix ptm, via_transpose;
        // TransProduct transposes its first operand itself, so passing it the transpose of P
        // brings back P Q.
        ptm.AssignTranspose(p);
        via_transpose.TransProduct(ptm, q);
        EXPECT_LT(max_difference(pq, via_transpose), 1e-15 * 8);
    }
}

// ProductTrans multiplies by the transpose of its second operand: 3 x 4 times 4 x 3 gives 3 x 3.
TEST(Dmalgebra, ProductTransOfEqualShapes) {
    dmatrix p, q, pqt, qt, reference;
    fill_random(p, 3, 4);
    fill_random(q, 3, 4);
    pqt.ProductTrans(p, q);
    qt.AssignTranspose(q);
    reference.Product(p, qt);
    ASSERT_EQ(3, pqt.rows());
    ASSERT_EQ(3, pqt.cols());
    EXPECT_LT(max_difference(pqt, reference), 1e-14);
}

// A destination that is also an operand is refused here, unlike in the matrix-vector products.
// When a call breaks both rules, as the second case does, the dimension error is the one reported.
TEST(Dmalgebra, ProductErrors) {
    dmatrix a, b, c23, c32;
    fill_random(a, 2, 2);
    fill_random(b, 2, 2);
    fill_random(c23, 2, 3);
    fill_random(c32, 3, 2);
    struct {
        const char *name;
        std::function<void()> run;
        const char *message;
    } cases[] = {
        {"overwrite", [&] { a.Product(b, a); }, "MATRIX OVERWRITE"},
        {"dimensions before overwrite", [&] { c23.Product(c23, c23); }, "MATRIX DIMENSION ERROR"},
        {"inner dimensions", [&] { a.Product(c32, c32); }, "MATRIX DIMENSION ERROR"},
        {"trans overwrite", [&] { a.TransProduct(a, b); }, "MATRIX OVERWRITE"},
        {"trans rows", [&] { a.TransProduct(c23, c32); }, "MATRIX DIMENSION ERROR"},
        {"product-trans shapes", [&] { a.ProductTrans(c23, c32); }, "MATRIX DIMENSION ERROR"},
        {"product-trans overwrite", [&] { a.ProductTrans(b, a); }, "MATRIX OVERWRITE"},
        {"element product shapes", [&] { a.SetElementProduct(c23, c32); },
         "MATRIX DIMENSION ERROR"},
        {"element product overwrite", [&] { a.SetElementProduct(a, b); }, "MATRIX OVERWRITE"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.message, error_of(c.run)) << c.name;
}

TEST(Dmalgebra, ElementProductOfSquareMatrices) {
    dmatrix p = from_rows(2, 2, {1, 2, 3, 4}), q = from_rows(2, 2, {5, 6, 7, 8}), r;
    // Entry by entry, not a matrix product: 1 * 5 = 5, 2 * 6 = 12, 3 * 7 = 21 and 4 * 8 = 32.
    r.SetElementProduct(p, q);
    EXPECT_TRUE(equal(from_rows(2, 2, {5, 12, 21, 32}), r));
}

// ---- matrix-vector products ---------------------------------------------------------------

TEST(Dmalgebra, MatrixVectorProductsAndTheirTransposes) {
    dmatrix a, at;
    fill_random(a, 5, 5);
    at.AssignTranspose(a);
    dvector x, y, z, base;
    fill_random(x, 5);
    fill_random(base, 5);
    // The transposed product must equal the plain product with an explicit transpose exactly,
    // without tolerance.
    a.TransMulVec(y, x);
    at.MulVec(z, x);
    for (int32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(z[i], y[i]);

    // The Add and Sub forms update what the vector already holds, so they start from a copy of
    // base. A small tolerance is allowed because they may add the terms in another order.
    dvector add, sub, prod;
    add.assign(base);
    sub.assign(base);
    a.MulVec(prod, x);
    a.MulVecAdd(add, x);
    a.MulVecSub(sub, x);
    for (int32_t i = 1; i <= 5; ++i) {
        EXPECT_NEAR(base[i] + prod[i], add[i], 1e-15 * 8);
        EXPECT_NEAR(base[i] - prod[i], sub[i], 1e-15 * 8);
    }
    dvector tadd, tsub;
    tadd.assign(base);
    tsub.assign(base);
    a.TransMulVecAdd(tadd, x);
    a.TransMulVecSub(tsub, x);
    for (int32_t i = 1; i <= 5; ++i) {
        EXPECT_NEAR(base[i] + y[i], tadd[i], 1e-15 * 8);
        EXPECT_NEAR(base[i] - y[i], tsub[i], 1e-15 * 8);
    }
    // A product into its own operand uses the operand's old values.
    dvector self;
    self.assign(x);
    // Writing the first entry of the result straight into the operand would change the input for
    // the rows after it.
    a.MulVec(self, self);
    for (int32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(prod[i], self[i]);
}

TEST(Dmalgebra, MatrixVectorProductsCheckLengths) {
    dmatrix a, rect;
    fill_random(a, 3, 3);
    fill_random(rect, 2, 3);
    dvector y, x4;
    fill_random(x4, 4);
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { a.MulVec(y, x4); }));
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { a.MulVecAdd(y, x4); }));
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { a.TransMulVec(y, x4); }));
    dvector x3;
    fill_random(x3, 3);
    // The transpose of a 2 x 3 matrix takes a vector of length 2, so x3 is refused here. The plain
    // product accepts it and sizes the result to the 2 rows.
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { rect.TransMulVec(y, x3); }));
    rect.MulVec(y, x3);
    EXPECT_EQ(2, y.length());
}

// A stack of three vectors of length 4 is treated as four columns of three values. Each column is
// multiplied by the matrix: y[j][k] is the sum over l of a(j, l) * x[l][k].
TEST(Dmalgebra, ApplyActsOnEveryEntryOfAStackOfVectors) {
    dmatrix a;
    fill_random(a, 3, 3);
    dvector2 x, y, yt;
    x.Create(3, 3);
    for (int32_t l = 1; l <= 3; ++l)
        fill_random(x[l], 4);
    a.Apply(y, x);
    a.TransposeApply(yt, x);
    ASSERT_EQ(3, y.count());
    dmatrix at;
    at.AssignTranspose(a);
    // Gathers position k of each vector into a column and multiplies it the ordinary way, as the
    // reference.
    for (int32_t k = 1; k <= 4; ++k) {
        dvector column, ax, atx;
        column.create(3, 0);
        for (int32_t l = 1; l <= 3; ++l)
            column[l] = x[l][k];
        a.MulVec(ax, column);
        at.MulVec(atx, column);
        for (int32_t j = 1; j <= 3; ++j) {
            EXPECT_EQ(ax[j], y[j][k]);
            EXPECT_EQ(atx[j], yt[j][k]);
        }
    }
    // In place, and stacks of unequal vectors refused.
    a.Apply(x, x);
    for (int32_t j = 1; j <= 3; ++j)
        EXPECT_EQ(y[j][2], x[j][2]);
    // The second vector now has 2 entries and the others 4, so there is no common number of
    // columns.
    x[2].resize(2, 0);
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { a.Apply(y, x); }));
}

// ---- element-wise and shape-changing operations -------------------------------------------

TEST(Dmalgebra, ElementWiseOperationsExtendToTheLargerShape) {
    dmatrix a2 = from_rows(2, 2, {1, 2, 3, 4});
    dmatrix b31 = from_rows(3, 1, {10, 20, 30});
    dmatrix b13 = from_rows(1, 3, {2, 3, 4});
    struct {
        const char *name;
        std::function<void(dmatrix &)> op;
        dmatrix expected;
    } cases[] = {
        {"add", [&](dmatrix &m) { m.AddAssign(b31); }, from_rows(3, 2, {11, 2, 23, 4, 30, 0})},
        {"sub", [&](dmatrix &m) { m.SubAssign(b31); }, from_rows(3, 2, {-9, 2, -17, 4, -30, 0})},
        {"add scaled", [&](dmatrix &m) { m.AddScaled(0.5, b31); },
         from_rows(3, 2, {6, 2, 13, 4, 15, 0})},
        {"mul", [&](dmatrix &m) { m.MulElements(b13); }, from_rows(2, 3, {2, 6, 0, 0, 0, 0})},
        {"set sum", [&](dmatrix &m) { m.SetSum(a2, b13); }, from_rows(2, 3, {3, 5, 4, 3, 4, 0})},
        {"set sum scaled", [&](dmatrix &m) { m.SetSumScaled(a2, -1, b13); },
         from_rows(2, 3, {-1, -1, -4, 3, 4, 0})},
        {"equal shapes", [&](dmatrix &m) { m.AddScaled(2, a2); }, from_rows(2, 2, {3, 6, 9, 12})},
    };
    for (auto &c : cases) {
        dmatrix m;
        // Each case starts from a fresh copy, since the operations change the matrix in place.
        copy_of(m, a2);
        c.op(m);
        EXPECT_TRUE(equal(c.expected, m)) << c.name;
    }
    // The destination's own shape on entry does not matter to SetSum.
    dmatrix wide;
    // The result must shrink from 4 x 4 to 2 x 2 and keep nothing of the old entries.
    fill_random(wide, 4, 4);
    wide.SetSum(a2, a2);
    EXPECT_TRUE(equal(from_rows(2, 2, {2, 4, 6, 8}), wide));
}

// A view works on storage it cannot enlarge, and the sum with a 3 x 1 matrix would need 3 x 2. The
// refusal must come before the first write. With equal shapes the result goes straight into the
// array: 4 + 1 = 5 in its last place.
TEST(Dmalgebra, AReferenceViewCannotTakeALargerShape) {
    double storage[4] = {1, 2, 3, 4};
    dmatrixref view(storage, 2, 2);
    dmatrix b = from_rows(3, 1, {1, 1, 1});
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { view.AddAssign(b); }));
    EXPECT_EQ(1, storage[0]);
    dmatrix same = from_rows(2, 2, {1, 1, 1, 1});
    view.AddAssign(same);
    EXPECT_EQ(5, storage[3]);
}

TEST(Dmalgebra, SquareOnlyOperations) {
    dmatrix rect;
    fill_random(rect, 2, 3);
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { rect.Transpose(); }));
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { rect.Symmetrize(); }));
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { rect.SetDiagonal(0, 1); }));

    dmatrix a = from_rows(2, 2, {1, 2, 4, 3});
    // Both off-diagonal entries become their mean, (2 + 4) / 2 = 3.
    a.Symmetrize();
    EXPECT_TRUE(equal(from_rows(2, 2, {1, 3, 3, 3}), a));
    dmatrix t = from_rows(2, 2, {1, 2, 4, 3});
    t.Transpose();
    EXPECT_TRUE(equal(from_rows(2, 2, {1, 4, 2, 3}), t));
    dmatrix rt;
    // Unlike Transpose, which works in place and needs a square matrix, this writes to another
    // matrix and takes any shape.
    rt.AssignTranspose(rect);
    EXPECT_EQ(3, rt.rows());
    EXPECT_EQ(rect(1, 3), rt(3, 1));
}

// Row factors need one value per row and column factors one per column. The last entry becomes 1 *
// 3 * 100 = 300.
TEST(Dmalgebra, RowAndColumnScaling) {
    dmatrix a = from_rows(2, 3, {1, 1, 1, 1, 1, 1});
    a.ScaleRows(vec({2, 3}));
    a.ScaleColumns(vec({1, 10, 100}));
    EXPECT_TRUE(equal(from_rows(2, 3, {2, 20, 200, 3, 30, 300}), a));
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { a.ScaleRows(vec({1})); }));
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { a.ScaleColumns(vec({1, 2})); }));
}

TEST(Dmalgebra, PrintInColumnBlocks) {
    dmatrix a;
    a.Create(3, 5, 0);
    // Each entry spells its own row and column, such as 23 in row 2, column 3.
    for (int32_t i = 1; i <= 3; ++i)
        for (int32_t j = 1; j <= 5; ++j)
            a(i, j) = 10 * i + j;
    // The last argument is the number of columns per block, so five columns split into 1 to 2, 3
    // to 4 and a final block with 5 alone.
    std::string printed = written([&](FILE *out) { a.Print(out, "M", 4, 2); });
    // Three blocks, each headed by its column numbers.
    EXPECT_EQ(0u, printed.find("M\n    " + std::string("    1    2\n")));
    EXPECT_NE(std::string::npos, printed.find("\n        3    4\n"));
    EXPECT_NE(std::string::npos, printed.find("\n        5\n"));
    // The entries have two digits, so a single 3 before the bar is the row number.
    EXPECT_NE(std::string::npos, printed.find("     3|"));
}
