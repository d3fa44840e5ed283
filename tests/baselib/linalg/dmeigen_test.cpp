/*
 * Checks dmatrix's eigenvalue solvers, inverse roots and Cholesky steps mainly by putting their
 * results back into the equations that define them. The larger cases run a routine on a copy and
 * pass its result, with the matrix as it was, to eigen_residual or orthogonality, whose limits are
 * small multiples of eps. Small matrices with answers known by hand cover exact values, ordering,
 * empty arguments and refusals. Routines that need scratch space get the calling thread's
 * dmworkspace. Matrix and vector indices start at 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "baselib/linalg/dmalgebra.h"
#include "baselib/linalg/dmworkspace.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/dmtest.h"

using namespace dmtest;

namespace {

dmatrix diagonal(std::initializer_list<double> values) {
    dmatrix m;
    int32_t n = static_cast<int32_t>(values.size());
    m.Create(n, n, 0);
    // The list is walked from its start while matrix indices begin at 1, so {3, -1, 2} puts 3 at
    // (1, 1) and 2 at (3, 3).
    int32_t i = 1;
    for (double v : values) {
        m(i, i) = v;
        ++i;
    }
    return m;
}

// max over pairs of || P v - lambda B v || / ((||P|| + |lambda| ||B||) ||v||); with b null,
// B is the identity.
double eigen_residual(const dmatrix &p, const dmatrix *b, const dvector &lambda, const dmatrix &v) {
    int32_t n = p.rows();
    double worst = 0;
    // The identity has infinity norm 1, so the null case needs no matrix to be built.
    double bnorm = b ? norm_inf(*b) : 1.0;
    for (int32_t c = 1; c <= n; ++c) {
        double r = 0, vnorm = 0;
        for (int32_t i = 1; i <= n; ++i) {
            // Where long double is wider than double, summing in it keeps the check's own rounding
            // well below the error being measured.
            long double s = 0;
            for (int32_t j = 1; j <= n; ++j) {
                double bij = b ? (*b)(i, j) : (i == j ? 1.0 : 0.0);
                s += static_cast<long double>(p(i, j)) * v(j, c) -
                     static_cast<long double>(lambda[c]) * bij * v(j, c);
            }
            r = std::max(r, std::fabs(static_cast<double>(s)));
            vnorm = std::max(vnorm, std::fabs(v(i, c)));
        }
        // Dividing by the norms makes the result independent of the scale of P, B, the eigenvalue
        // and the vector's length, so one limit in eps fits every matrix.
        worst = std::max(worst, r / ((norm_inf(p) + std::fabs(lambda[c]) * bnorm) * vnorm));
    }
    return worst;
}

// max |V^T V - I|.
double orthogonality(const dmatrix &v) {
    int32_t n = v.rows();
    double worst = 0;
    for (int32_t a = 1; a <= n; ++a)
        for (int32_t b = 1; b <= n; ++b) {
            // Starting at -1 on the diagonal subtracts the identity in advance: a unit column
            // paired with itself ends at 0, and two identical unit columns stored at different
            // indices end at 1.
            double s = a == b ? -1.0 : 0.0;
            for (int32_t i = 1; i <= n; ++i)
                s += v(i, a) * v(i, b);
            worst = std::max(worst, std::fabs(s));
        }
    return worst;
}

} // namespace

TEST(Dmeigen, JacobiGivesEigenpairsOfSymmetricMatrices) {
    dmworkspace &ws = *dmworkspace::current();
    for (int32_t n = 1; n <= 50; ++n) {
        dmatrix a, work, v;
        make_symmetric(a, n, false);
        // The solver gets a copy because the residual below needs the matrix as it was made.
        copy_of(work, a);
        dvector d;
        work.JacobiEigen(d, v, ws);
        // The limit grows with n because each entry sums n rounded terms; at n = 50 it is 400 eps.
        EXPECT_LT(eigen_residual(a, nullptr, d, v), 8 * n * eps) << "n=" << n;
        EXPECT_LT(orthogonality(v), 8 * n * eps) << "n=" << n;
    }
}

TEST(Dmeigen, JacobiOfSmallMatrices) {
    dmworkspace &ws = *dmworkspace::current();
    dmatrix v;
    dvector d;
    dmatrix diag = diagonal({3, -1, 2});
    // A diagonal matrix needs no work: the return value is 0, the eigenvalues stay in their given
    // order 3, -1, 2 without sorting, and v is exactly the identity, which is why the comparisons
    // below use no tolerance.
    EXPECT_EQ(0, diag.JacobiEigen(d, v, ws));
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(diag(i, i), d[i]);
        for (int32_t j = 1; j <= 3; ++j)
            EXPECT_EQ(i == j ? 1.0 : 0.0, v(i, j));
    }
    dmatrix pair;
    pair.Create(2, 2, 0);
    pair(1, 1) = pair(2, 2) = 2;
    pair(1, 2) = pair(2, 1) = 1;
    // The eigenvalues of the matrix with 2 on the diagonal and 1 beside it are 2 - 1 = 1 and 2 + 1
    // = 3.
    EXPECT_EQ(1, pair.JacobiEigen(d, v, ws));
    EXPECT_DOUBLE_EQ(1.0, d[1]);
    EXPECT_DOUBLE_EQ(3.0, d[2]);
    dmatrix empty;
    EXPECT_EQ(0, empty.JacobiEigen(d, v, ws));
}

// X S X = I for the inverse square root, X^4 S = I for k = 2.
TEST(Dmeigen, InverseRootUndoesItsArgument) {
    dmworkspace &ws = *dmworkspace::current();
    for (int32_t n = 1; n <= 30; ++n)
        for (int32_t k = 1; k <= 2; ++k) {
            dmatrix s, x, power, product;
            make_symmetric(s, n, true);
            x.InverseRoot(s, k, ws);
            copy_of(power, x);
            // The power starts as X itself, so 2^k - 1 multiplications are left: one for k = 1,
            // giving X^2, and three for k = 2, giving X^4.
            for (int32_t step = 1; step < (1 << k); ++step) {
                // The product goes to a matrix of its own because power is still being read as an
                // operand.
                dmatrix next;
                next.Product(power, x);
                power.Assign(next);
            }
            product.Product(power, s);
            double worst = 0;
            for (int32_t i = 1; i <= n; ++i)
                for (int32_t j = 1; j <= n; ++j)
                    worst = std::max(worst, std::fabs(product(i, j) - (i == j ? 1.0 : 0.0)));
            EXPECT_LT(worst, 1e-12) << "n=" << n << " k=" << k;
        }
}

TEST(Dmeigen, InverseRootOfSmallMatrices) {
    dmworkspace &ws = *dmworkspace::current();
    // Each positive eigenvalue s is expected to become s^(-1/2^k): 4 gives 1/2 for k = 1 and
    // 1/sqrt(2) for k = 2. The 1 x 1 case -16 goes by its magnitude, whose fourth root is 2, hence
    // 0.5.
    struct {
        const char *name;
        dmatrix s;
        int32_t k;
        dmatrix expected;
    } cases[] = {
        {"diag k=1", diagonal({4, 9}), 1, diagonal({0.5, 1.0 / 3})},
        {"diag k=2", diagonal({4, 9}), 2, diagonal({1 / std::sqrt(2.0), 1 / std::sqrt(3.0)})},
        {"zero 1x1", diagonal({0}), 1, diagonal({1})},
        {"negative 1x1", diagonal({-16}), 2, diagonal({0.5})},
        // A zero eigenvalue keeps its direction with the factor 1, as the 1 x 1 case does.
        {"singular", diagonal({4, 0}), 1, diagonal({0.5, 1})},
    };
    for (auto &c : cases) {
        dmatrix x;
        x.InverseRoot(c.s, c.k, ws);
        // This has to stop the test on failure, since the loops below index expected with the
        // order of x.
        ASSERT_EQ(c.expected.rows(), x.rows()) << c.name;
        for (int32_t i = 1; i <= x.rows(); ++i)
            for (int32_t j = 1; j <= x.rows(); ++j)
                EXPECT_NEAR(c.expected(i, j), x(i, j), 1e-15) << c.name;
    }
    // In place, and nothing for an empty argument.
    dmatrix s = diagonal({4, 9});
    // The target is also the argument here, so the routine must finish reading s before its result
    // replaces it.
    s.InverseRoot(s, 1, ws);
    EXPECT_DOUBLE_EQ(0.5, s(1, 1));
    dmatrix empty, untouched = diagonal({7});
    untouched.InverseRoot(empty, 1, ws);
    EXPECT_EQ(7, untouched(1, 1));
    dmatrix rect;
    fill_random(rect, 2, 3);
    EXPECT_EQ("MATRIX DIMENSION ERROR", error_of([&] { untouched.InverseRoot(rect, 1, ws); }));
}

// Block preconditioners take an inverse root per block: blocks of one order allocate nothing
// after the first.
TEST(Dmeigen, RepeatedInverseRootsOfOneOrderAllocateNothing) {
    dmworkspace &ws = *dmworkspace::current();
    dmatrix s1, s2, x;
    make_symmetric(s1, 6, true);
    make_symmetric(s2, 6, true);
    x.InverseRoot(s1, 1, ws);
    // The count is taken after the first call, which may still size x and the workspace for order
    // 6.
    uint64_t before = current_context()->bytes_in_use;
    x.InverseRoot(s2, 1, ws);
    // The in-place call has to manage with the memory already held as well.
    s1.InverseRoot(s1, 1, ws);
    EXPECT_EQ(before, current_context()->bytes_in_use);
}

TEST(Dmeigen, CholeskySubstitutionsSolveTheSystem) {
    for (int32_t n = 1; n <= 50; ++n) {
        dmatrix b, l;
        make_symmetric(b, n, true);
        // With negate set the routine is handed -B and must factor B all the same, so both passes
        // check the solution against b and not signed_b.
        for (bool negate : {false, true}) {
            dmatrix signed_b;
            copy_of(signed_b, b);
            if (negate) signed_b.Negate();
            ASSERT_TRUE(l.Cholesky(signed_b, negate)) << n;
            dvector rhs, y, x;
            fill_random(rhs, n);
            // The forward step solves L y = rhs and the backward step L^T x = y, so y must be
            // computed first.
            l.CholeskyForward(y, rhs);
            l.CholeskyBackward(x, y);
            // L L^T x = rhs, that is B x = rhs.
            EXPECT_LT(solve_residual(b, x, rhs), 8 * n * eps) << "n=" << n;
        }
    }
    dmatrix indefinite = diagonal({1, -1}), l;
    // The second pivot of this matrix is -1, which has no real square root; that is reported by
    // the return value, not by an exception.
    EXPECT_FALSE(l.Cholesky(indefinite, false));
}

TEST(Dmeigen, TridiagonalQLGivesEigenpairs) {
    for (int32_t n = 1; n <= 50; ++n) {
        dmatrix a, q;
        make_symmetric(a, n, false);
        copy_of(q, a);
        dvector d, e;
        // Tridiagonalize overwrites q with the orthogonal transformation and fills d and e;
        // TridiagonalQL continues from all three, leaving eigenvalues in d and eigenvectors in the
        // columns of q.
        q.Tridiagonalize(d, e);
        // Checking between the two stages shows which of them lost orthogonality.
        EXPECT_LT(orthogonality(q), 8 * n * eps) << "n=" << n;
        ASSERT_TRUE(q.TridiagonalQL(d, e)) << n;
        EXPECT_LT(eigen_residual(a, nullptr, d, q), 8 * n * eps) << "n=" << n;
        EXPECT_LT(orthogonality(q), 8 * n * eps) << "n=" << n;
    }
}

TEST(Dmeigen, GeneralizedProblemGivesSortedEigenpairs) {
    for (int32_t n = 1; n <= 50; ++n) {
        dmatrix p, b, v;
        make_symmetric(p, n, false);
        make_symmetric(b, n, true);
        dvector lambda;
        ASSERT_TRUE(v.GenSymEigen(lambda, p, b)) << n;
        EXPECT_LT(eigen_residual(p, &b, lambda, v), 16 * n * eps) << "n=" << n;
        for (int32_t c = 1; c <= n; ++c) {
            double norm = 0;
            for (int32_t i = 1; i <= n; ++i)
                norm += v(i, c) * v(i, c);
            // Columns are scaled to Euclidean length 1, not to v^T B v = 1.
            EXPECT_NEAR(1.0, norm, 1e-13);
            // Eigenvalues are ordered by growing magnitude, so -1 comes before 2 and 2 before -3.
            // The first one has no predecessor to compare with.
            if (c > 1) {
                EXPECT_LE(std::fabs(lambda[c - 1]), std::fabs(lambda[c]));
            }
        }
    }
}

TEST(Dmeigen, GeneralizedProblemWithTheIdentityIsTheStandardOne) {
    dmatrix p, identity, v;
    make_symmetric(p, 12, false);
    identity.Create(12, 12, 0);
    identity.SetDiagonal(0, 1);
    dvector lambda;
    ASSERT_TRUE(v.GenSymEigen(lambda, p, identity));
    // Eigenvectors of a general pencil are orthogonal only with respect to B, so this check makes
    // sense just because B is the identity.
    EXPECT_LT(orthogonality(v), 1e-13);
    EXPECT_LT(eigen_residual(p, nullptr, lambda, v), 1e-14);
}

TEST(Dmeigen, GeneralizedProblemWithDefiniteAndIndefiniteB) {
    dmatrix p = diagonal({1, 2}), v;
    dvector lambda;
    dmatrix minus_identity = diagonal({-1, -1});
    // A negative definite B is accepted: P v = lambda (-I) v turns the diagonal entries 1 and 2
    // into -1 and -2.
    ASSERT_TRUE(v.GenSymEigen(lambda, p, minus_identity));
    EXPECT_DOUBLE_EQ(-1.0, lambda[1]);
    EXPECT_DOUBLE_EQ(-2.0, lambda[2]);

    dmatrix indefinite = diagonal({1, -1});
    // A B of mixed signs is reported by returning false, whereas a B of the wrong order, below,
    // raises an error.
    EXPECT_FALSE(v.GenSymEigen(lambda, p, indefinite));

    dmatrix three = diagonal({1, 2, 3});
    EXPECT_EQ("Dimension Error", error_of([&] { v.GenSymEigen(lambda, p, three); }));
}

TEST(Dmeigen, SortingMovesTheColumnsAlong) {
    dmatrix v;
    v.Create(3, 3, 0);
    // Row 1 labels each column with its original number, so the sort's permutation can be read
    // back from it.
    for (int32_t j = 1; j <= 3; ++j)
        v(1, j) = j;
    dvector d;
    d.create(3, 0);
    d[1] = 3;
    d[2] = -1;
    d[3] = 2;
    // The values 3, -1, 2 become -1, 2, 3, so the columns must arrive in the order 2, 3, 1. This
    // order is the same by value and by magnitude.
    v.SortEigen(d);
    EXPECT_EQ(-1, d[1]);
    EXPECT_EQ(2, d[2]);
    EXPECT_EQ(3, d[3]);
    EXPECT_EQ(2, v(1, 1));
    EXPECT_EQ(3, v(1, 2));
    EXPECT_EQ(1, v(1, 3));

    // The first sort has permuted the labels, so they are written again.
    for (int32_t j = 1; j <= 3; ++j)
        v(1, j) = j;
    dvector re, im;
    re.create(3, 0);
    im.create(3, 0);
    re[1] = 3; // modulus 5
    im[1] = 4;
    re[2] = 0; // modulus 2
    im[2] = -2;
    re[3] = 1; // modulus 1
    im[3] = 0;
    v.SortComplexEigen(re, im);
    double re_sorted[] = {1, 0, 3}, im_sorted[] = {0, -2, 4};
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(re_sorted[i - 1], re[i]);
        EXPECT_EQ(im_sorted[i - 1], im[i]);
        // The moduli 5, 2, 1 are reversed by the sort, so position i holds the column labelled 4 -
        // i.
        EXPECT_EQ(4 - i, v(1, i));
    }
}

TEST(Dmeigen, DominantEigenvalueByPowerIteration) {
    dmatrix d = diagonal({3, -5});
    // The result keeps its sign: -5 wins over 3 by magnitude.
    EXPECT_NEAR(-5.0, d.DominantEigen(0, 1, 0.001), 0.05);
    dmatrix zero = diagonal({0, 0, 0}), empty;
    EXPECT_EQ(0.0, zero.DominantEigen(0, 1, 0.001));
    EXPECT_EQ(0.0, empty.DominantEigen(0, 1, 0.001));
    // From a random start, on a matrix with a clear dominant eigenvalue.
    dmatrix a = diagonal({1, 10, -2, 3});
    // The coupling makes the matrix non-diagonal, so the reference value is taken from
    // JacobiEigen.
    a(1, 2) = a(2, 1) = 0.5;
    dmworkspace &ws = *dmworkspace::current();
    dmatrix work, v;
    copy_of(work, a);
    dvector lambda;
    work.JacobiEigen(lambda, v, ws);
    double biggest = 0;
    // Jacobi's eigenvalues are not ordered by magnitude, so all four are scanned and the winner is
    // kept with its sign.
    for (int32_t i = 1; i <= 4; ++i)
        if (std::fabs(lambda[i]) > std::fabs(biggest)) biggest = lambda[i];
    EXPECT_NEAR(biggest, a.DominantEigen(1.0, 0.5, 1e-10), 1e-8);
}
