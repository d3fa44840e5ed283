/*
 * Checks qz_eigen, which solves A z = lambda B z and returns each eigenvalue as a fraction, (alfr
 * + i alfi) / beta. make_pencil builds the matrices, run_qz solves copies of them, and
 * pencil_residual puts the results back into the originals, using vector_of to unpack eigenvectors
 * from their real storage. The residual is formed without dividing by beta, so an infinite
 * eigenvalue, with beta = 0, is tested like the others. Further tests fix the scaling, the order
 * of complex pairs, and the handling of tiny, empty and mismatched input.
 */
#include "baselib/linalg/qz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "baselib/dmtest.h"

using namespace dmtest;
using complex = std::complex<double>;

namespace {

enum class pencil {
    general,    // random A and B
    standard,   // random A, B = I
    singular_b, // B of rank n - 1: one infinite eigenvalue
    symmetric,  // symmetric A, B = I: real eigenvalues
};

const pencil all_pencils[] = {pencil::general, pencil::standard, pencil::singular_b,
                              pencil::symmetric};

const char *pencil_name(pencil p) {
    switch (p) {
    case pencil::general:
        return "general";
    case pencil::standard:
        return "standard";
    case pencil::singular_b:
        return "singular B";
    case pencil::symmetric:
        return "symmetric";
    }
    return "";
}

void make_pencil(dmatrix &a, dmatrix &b, int32_t n, pencil p) {
    if (p == pencil::symmetric)
        make_symmetric(a, n, false);
    else
        fill_random(a, n, n);
    if (p == pencil::general || p == pencil::singular_b) {
        fill_random(b, n, n);
    } else {
        b.Create(n, n, 0);
        b.SetDiagonal(0, 1);
    }
    // From n = 3 on, the last row becomes row 1 minus twice row 2, which takes one from the rank
    // of B. For n = 1 there is no second row to read.
    if (p == pencil::singular_b && n > 1)
        for (int32_t j = 1; j <= n; ++j)
            b(n, j) = b(1, j) - 2 * b(2, j);
}

struct qz_result {
    dvector alfr, alfi, beta;
    dmatrix z;
    // Starting at -1 means that a 0 seen afterwards was set by qz_eigen.
    int32_t error = -1;
};

void run_qz(const dmatrix &a, const dmatrix &b, bool vectors, qz_result &r) {
    // The solver takes its matrices as writable arguments, and the callers still need a and b for
    // the residual.
    dmatrix wa, wb;
    copy_of(wa, a);
    copy_of(wb, b);
    qz_eigen(wa, wb, r.alfr, r.alfi, r.beta, vectors ? 1 : 0, r.z, r.error);
}

// The eigenvector of eigenvalue j as a complex vector, and its eigenvalue as (alpha, beta).
std::vector<complex> vector_of(const qz_result &r, int32_t j, int32_t n) {
    std::vector<complex> v(n);
    bool pair = r.alfi[j] != 0;
    // A negative imaginary part marks the second of a pair, which relies on the solver storing the
    // positive one first.
    bool second = pair && j > 1 && r.alfi[j] < 0;
    for (int32_t i = 1; i <= n; ++i) {
        // A real eigenvalue has its vector in column j. A pair shares two columns as real and
        // imaginary parts: for a pair at 3 and 4, index 3 gives z3 + i z4 and index 4 its
        // conjugate z3 - i z4.
        if (!pair)
            v[i - 1] = r.z(i, j);
        else if (!second)
            v[i - 1] = complex(r.z(i, j), r.z(i, j + 1));
        else
            v[i - 1] = complex(r.z(i, j - 1), -r.z(i, j));
    }
    return v;
}

// max over j of || beta A z - alpha B z || / ((beta ||A|| + |alpha| ||B||) ||z||).
double pencil_residual(const dmatrix &a, const dmatrix &b, const qz_result &r) {
    int32_t n = a.rows();
    double worst = 0;
    for (int32_t j = 1; j <= n; ++j) {
        std::vector<complex> z = vector_of(r, j, n);
        complex alpha(r.alfr[j], r.alfi[j]);
        double beta = r.beta[j];
        double res = 0, znorm = 0;
        for (int32_t i = 1; i <= n; ++i) {
            complex s = 0;
            for (int32_t k = 1; k <= n; ++k)
                s += beta * a(i, k) * z[k - 1] - alpha * b(i, k) * z[k - 1];
            res = std::max(res, std::abs(s));
            znorm = std::max(znorm, std::abs(z[i - 1]));
        }
        // beta enters without an absolute value because the solver is expected to return it
        // non-negative, which the first test checks.
        worst =
            std::max(worst, res / ((beta * norm_inf(a) + std::abs(alpha) * norm_inf(b)) * znorm));
    }
    return worst;
}

} // namespace

TEST(Qz, EigenpairsSatisfyThePencilForEveryFamilyAndSize) {
    for (pencil p : all_pencils)
        for (int32_t n = 1; n <= 50; ++n) {
            dmatrix a, b;
            make_pencil(a, b, n, p);
            qz_result r;
            run_qz(a, b, true, r);
            // Without convergence the arrays mean nothing, so the test stops here.
            ASSERT_EQ(0, r.error) << pencil_name(p) << " n=" << n;
            EXPECT_LT(pencil_residual(a, b, r), 64 * n * eps) << pencil_name(p) << " n=" << n;
            for (int32_t j = 1; j <= n; ++j) {
                EXPECT_GE(r.beta[j], 0.0);
                if (p == pencil::symmetric) {
                    EXPECT_EQ(0.0, r.alfi[j]);
                }
            }
        }
}

// A Jordan block has one eigenvector for an eigenvalue of full multiplicity; the back
// substitution's components grow by 1/eps a row there and must not overflow.
TEST(Qz, DefectivePencilsKeepFiniteEigenvectors) {
    for (double lambda : {0.0, 2.0})
        for (int32_t n : {2, 10, 30, 50}) {
            dmatrix a, b;
            a.Create(n, n, 0);
            b.Create(n, n, 0);
            b.SetDiagonal(0, 1);
            for (int32_t i = 1; i <= n; ++i) {
                a(i, i) = lambda;
                // Ones above a constant diagonal form a single Jordan block, with lambda as its
                // only eigenvalue.
                if (i < n) a(i, i + 1) = 1;
            }
            qz_result r;
            run_qz(a, b, true, r);
            ASSERT_EQ(0, r.error);
            for (int32_t i = 1; i <= n; ++i)
                for (int32_t j = 1; j <= n; ++j)
                    ASSERT_TRUE(std::isfinite(r.z(i, j))) << "n=" << n << " lambda=" << lambda;
            // The residual can stay small even here, although the eigenvalues of such a block are
            // very sensitive: a change of eps can move them by about eps^(1/n).
            EXPECT_LT(pencil_residual(a, b, r), 64 * n * eps) << "n=" << n;
        }
}

TEST(Qz, EigenvectorsAreScaledToALargestComponentOfOne) {
    dmatrix a, b;
    make_pencil(a, b, 12, pencil::general);
    qz_result r;
    run_qz(a, b, true, r);
    ASSERT_EQ(0, r.error);
    for (int32_t j = 1; j <= 12; ++j) {
        std::vector<complex> z = vector_of(r, j, 12);
        double big = 0;
        for (const complex &c : z)
            big = std::max(big, std::abs(c));
        // The size is the complex modulus, so a component 0.6 + 0.8i counts as 1 although neither
        // stored column contains a 1.
        EXPECT_NEAR(1.0, big, 1e-14) << j;
    }
}

// A complex pair takes two consecutive indices, the positive imaginary part first.
TEST(Qz, ComplexPairsAreConsecutiveConjugates) {
    // Counted so that the test cannot pass without having met a complex pair.
    int32_t pairs = 0;
    for (int32_t n = 2; n <= 20; ++n) {
        dmatrix a, b;
        make_pencil(a, b, n, pencil::standard);
        qz_result r;
        run_qz(a, b, false, r);
        ASSERT_EQ(0, r.error);
        for (int32_t j = 1; j <= n; ++j) {
            if (r.alfi[j] == 0) continue;
            ASSERT_GT(r.alfi[j], 0) << "n=" << n << " j=" << j;
            // Protects the reads at j + 1 below: the first of a pair can never sit at the last
            // index.
            ASSERT_LT(j, n);
            // The two halves may carry different beta, so the quotients are compared, not the
            // numerators.
            EXPECT_NEAR(r.alfr[j] / r.beta[j], r.alfr[j + 1] / r.beta[j + 1], 1e-12);
            EXPECT_NEAR(r.alfi[j] / r.beta[j], -r.alfi[j + 1] / r.beta[j + 1], 1e-12);
            ++pairs;
            // Together with the loop's own increment this steps over the second half of the pair.
            ++j;
        }
    }
    EXPECT_GT(pairs, 0);
}

// With B = I the eigenvalues sum to the trace, and the run without vectors finds the same
// eigenvalues as the run with them.
TEST(Qz, EigenvaluesWithoutVectorsMatchThoseWithVectors) {
    for (int32_t n = 1; n <= 50; ++n) {
        dmatrix a, b;
        make_pencil(a, b, n, pencil::standard);
        qz_result with, without;
        run_qz(a, b, true, with);
        run_qz(a, b, false, without);
        ASSERT_EQ(0, without.error);
        double trace = 0, sum_re = 0, sum_im = 0;
        for (int32_t i = 1; i <= n; ++i) {
            trace += a(i, i);
            sum_re += without.alfr[i] / without.beta[i];
            sum_im += without.alfi[i] / without.beta[i];
        }
        EXPECT_NEAR(trace, sum_re, 1e-11 * n) << "n=" << n;
        // The matrices are real, so complex eigenvalues come in conjugate pairs and their
        // imaginary parts cancel.
        EXPECT_NEAR(0.0, sum_im, 1e-11 * n) << "n=" << n;
        // The two runs may order eigenvalues differently, so each one is matched with its nearest
        // counterpart not yet taken. Marking it used stops one value from answering for two. Slot
        // 0 is spare, as indices start at 1.
        std::vector<bool> used(n + 1, false);
        for (int32_t i = 1; i <= n; ++i) {
            complex lambda(with.alfr[i] / with.beta[i], with.alfi[i] / with.beta[i]);
            double nearest = 1e300;
            int32_t at = 0;
            for (int32_t j = 1; j <= n; ++j) {
                if (used[j]) continue;
                complex mu(without.alfr[j] / without.beta[j], without.alfi[j] / without.beta[j]);
                if (std::abs(lambda - mu) < nearest) {
                    nearest = std::abs(lambda - mu);
                    at = j;
                }
            }
            used[at] = true;
            // The limit is relative for large eigenvalues and absolute for those near zero.
            EXPECT_LT(nearest, 1e-9 * (1 + std::abs(lambda))) << "n=" << n << " i=" << i;
        }
    }
}

TEST(Qz, SmallPencils) {
    // n = 1: the sign of b moves to alfr.
    dmatrix a, b, z;
    a.Create(1, 1, 0);
    b.Create(1, 1, 0);
    a(1, 1) = 3;
    b(1, 1) = -2;
    dvector alfr, alfi, beta;
    int32_t error = -1;
    // The eigenvalue 3 / -2 comes back as -3 / 2, which keeps beta non-negative.
    qz_eigen(a, b, alfr, alfi, beta, 1, z, error);
    EXPECT_EQ(0, error);
    EXPECT_EQ(-3, alfr[1]);
    EXPECT_EQ(2, beta[1]);
    EXPECT_EQ(0, alfi[1]);
    // An eigenvector's sign is arbitrary, so only its size is checked.
    EXPECT_EQ(1, std::fabs(z(1, 1)));

    // Diagonal pencils give a_j / b_j.
    const double da[] = {4, -1, 7, 0.5}, db[] = {2, 3, 0.25, 1};
    a.Create(4, 4, 0);
    b.Create(4, 4, 0);
    for (int32_t i = 1; i <= 4; ++i) {
        a(i, i) = da[i - 1];
        b(i, i) = db[i - 1];
    }
    // The quotients 2, -1/3, 28 and 0.5 are expected in the order of the diagonal, without
    // sorting.
    qz_eigen(a, b, alfr, alfi, beta, 0, z, error);
    EXPECT_EQ(0, error);
    for (int32_t i = 1; i <= 4; ++i) {
        EXPECT_DOUBLE_EQ(da[i - 1] / db[i - 1], alfr[i] / beta[i]);
        EXPECT_EQ(0, alfi[i]);
    }

    // A rotation by a quarter turn: the pair +-i.
    a.Create(2, 2, 0);
    a(1, 2) = -1;
    a(2, 1) = 1;
    b.Create(2, 2, 0);
    b.SetDiagonal(0, 1);
    qz_eigen(a, b, alfr, alfi, beta, 1, z, error);
    EXPECT_EQ(0, error);
    EXPECT_NEAR(0, alfr[1] / beta[1], 1e-15);
    EXPECT_NEAR(1, alfi[1] / beta[1], 1e-15);
    EXPECT_NEAR(-1, alfi[2] / beta[2], 1e-15);
}

TEST(Qz, AMismatchedBIsRefusedBeforeAnythingChanges) {
    dmatrix a, b, z;
    fill_random(a, 3, 3);
    fill_random(b, 2, 2);
    dvector alfr, alfi, beta;
    int32_t error = 0;
    EXPECT_EQ("B: Size Mismatch", error_of([&] { qz_eigen(a, b, alfr, alfi, beta, 1, z, error); }));
    // Outputs of length 0 show that the sizes are compared before any result is allocated.
    EXPECT_EQ(0, alfr.length());
    EXPECT_EQ(0, z.rows());
}

TEST(Qz, AnEmptyPencilHasNoEigenvalues) {
    dmatrix a, b, z;
    dvector alfr, alfi, beta;
    int32_t error = -1;
    // Order 0 counts as success: error must change from -1 to 0 while alfr stays empty.
    qz_eigen(a, b, alfr, alfi, beta, 1, z, error);
    EXPECT_EQ(0, error);
    EXPECT_EQ(0, alfr.length());
}
