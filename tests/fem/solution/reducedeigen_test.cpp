// The dense subspace problem of the eigenvalue solver and its pass error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/rtexception.h"
#include "fem/solution/eigensol.h"

namespace {

dmatrix from_rows(const std::vector<std::vector<double>> &rows) {
    const int32_t n = int32_t(rows.size());
    dmatrix a;
    a.Resize(n, n, 0);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j)
            a(i, j) = rows[size_t(i - 1)][size_t(j - 1)];
    return a;
}

// A random symmetric matrix with the given eigenvalues: Q diag Q^T for a random rotation Q.
dmatrix with_spectrum(const std::vector<double> &values, std::mt19937 &random) {
    const int32_t n = int32_t(values.size());
    std::uniform_real_distribution<double> u(-1, 1);
    // Gram-Schmidt on random columns.
    std::vector<std::vector<double>> q(size_t(n), std::vector<double>(size_t(n), 0.0));
    for (int32_t c = 0; c < n; ++c) {
        for (double &x : q[size_t(c)])
            x = u(random);
        for (int32_t b = 0; b < c; ++b) {
            double d = 0;
            for (int32_t i = 0; i < n; ++i)
                d += q[size_t(c)][size_t(i)] * q[size_t(b)][size_t(i)];
            for (int32_t i = 0; i < n; ++i)
                q[size_t(c)][size_t(i)] -= d * q[size_t(b)][size_t(i)];
        }
        double norm = 0;
        for (double x : q[size_t(c)])
            norm += x * x;
        for (double &x : q[size_t(c)])
            x /= std::sqrt(norm);
    }
    dmatrix a;
    a.Resize(n, n, 0);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j) {
            double sum = 0;
            for (int32_t c = 0; c < n; ++c)
                sum +=
                    q[size_t(c)][size_t(i - 1)] * values[size_t(c)] * q[size_t(c)][size_t(j - 1)];
            a(i, j) = sum;
        }
    return a;
}

// The largest |(K - lambda_l M) phi_l| over the columns, relative to
// (|K| + |lambda_l| |M|) |phi_l| with Frobenius norms: what a backward-stable solve attains.
double pencil_residual(const dmatrix &k, const dmatrix &m, const dvector &lambda,
                       const dmatrix &phi) {
    const int32_t n = k.rows();
    double knorm = 0, mnorm = 0;
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j) {
            knorm += k(i, j) * k(i, j);
            mnorm += m(i, j) * m(i, j);
        }
    knorm = std::sqrt(knorm);
    mnorm = std::sqrt(mnorm);
    double worst = 0;
    for (int32_t l = 1; l <= n; ++l) {
        double r2 = 0, p2 = 0;
        for (int32_t i = 1; i <= n; ++i) {
            double kp = 0, mp = 0;
            for (int32_t j = 1; j <= n; ++j) {
                kp += k(i, j) * phi(j, l);
                mp += m(i, j) * phi(j, l);
            }
            r2 += (kp - lambda[l] * mp) * (kp - lambda[l] * mp);
            p2 += phi(i, l) * phi(i, l);
        }
        const double scale = (knorm + std::fabs(lambda[l]) * mnorm) * std::sqrt(p2);
        worst = std::fmax(worst, std::sqrt(r2) / scale);
    }
    return worst;
}

struct solved {
    dvector lambda;
    dmatrix phi;
};

// Solves copies of the pair (the solve overwrites its operands).
solved solve(const dmatrix &k, const dmatrix &m, bool qz) {
    solved out;
    dmatrix kw, mw;
    kw.Assign(k);
    mw.Assign(m);
    eigensol::reduced_eigen(out.lambda, out.phi, kw, mw, k.rows(), qz);
    return out;
}

// Both methods: on random definite pairs, with eigenvalues of both signs, every Ritz pair
// satisfies the pencil, the values come ordered by magnitude and the two methods agree.
TEST(ReducedEigen, BothMethodsSolveThePencilInOrderOfMagnitude) {
    std::mt19937 random(7);
    const std::vector<std::vector<double>> spectra = {
        {1, 2, 3, 4, 5, 6},
        {19.35, -10.26, 49.3, 49.3, -0.5, 100},
        {1e-3, 7, 2e4},
    };
    for (const auto &values : spectra) {
        const dmatrix k = with_spectrum(values, random);
        std::vector<double> mass(values.size());
        for (size_t i = 0; i < mass.size(); ++i)
            mass[i] = 0.5 + double(i);
        const dmatrix m = with_spectrum(mass, random);
        const solved chol = solve(k, m, false);
        const solved qz = solve(k, m, true);
        const int32_t n = k.rows();
        for (const solved *s : {&chol, &qz}) {
            SCOPED_TRACE(s == &chol ? "Cholesky" : "QZ");
            EXPECT_LT(pencil_residual(k, m, s->lambda, s->phi), 1e-13);
            for (int32_t i = 2; i <= n; ++i)
                EXPECT_LE(std::fabs(s->lambda[i - 1]), std::fabs(s->lambda[i]));
        }
        for (int32_t i = 1; i <= n; ++i)
            EXPECT_NEAR(chol.lambda[i], qz.lambda[i], 1e-7 * std::fabs(chol.lambda[i]));
    }
}

// Known pairs: K = diag and M = I give the diagonal sorted by magnitude with unit vectors;
// the 2 x 2 pencil with the vectors (1, 1) and (1, -1) gives 1/5 and 1.
TEST(ReducedEigen, KnownPairs) {
    for (bool qz : {false, true}) {
        SCOPED_TRACE(qz ? "QZ" : "Cholesky");
        solved d = solve(from_rows({{19.35, 0, 0}, {0, -10.26, 0}, {0, 0, 30}}),
                         from_rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), qz);
        EXPECT_NEAR(d.lambda[1], -10.26, 1e-12);
        EXPECT_NEAR(d.lambda[2], 19.35, 1e-12);
        EXPECT_NEAR(d.lambda[3], 30, 1e-12);
        EXPECT_NEAR(std::fabs(d.phi(2, 1)), 1, 1e-12);
        EXPECT_NEAR(std::fabs(d.phi(1, 2)), 1, 1e-12);
        EXPECT_NEAR(std::fabs(d.phi(3, 3)), 1, 1e-12);

        solved p = solve(from_rows({{2, -1}, {-1, 2}}), from_rows({{4, 1}, {1, 4}}), qz);
        EXPECT_NEAR(p.lambda[1], 0.2, 1e-12);
        EXPECT_NEAR(p.lambda[2], 1.0, 1e-12);
        EXPECT_NEAR(p.phi(1, 1) / p.phi(2, 1), 1, 1e-12);
        EXPECT_NEAR(p.phi(1, 2) / p.phi(2, 2), -1, 1e-12);
    }
}

// An eigenvalue term that is not definite cannot be reduced by Cholesky: a run error that
// says so and points at the QZ method, which solves the same pair.
TEST(ReducedEigen, IndefiniteTermIsARunErrorAdvisingQz) {
    const dmatrix k = from_rows({{2, 0}, {0, 3}});
    const dmatrix m = from_rows({{1, 0}, {0, -1}});
    std::string message;
    int32_t kind = 0;
    try {
        solve(k, m, false);
    } catch (const rt_exception &e) {
        message = e.message ? e.message : "";
        kind = e.kind;
    }
    EXPECT_EQ(kind, rt_error);
    EXPECT_NE(message.find("not positive definite"), std::string::npos) << message;
    EXPECT_NE(message.find("EISPACK"), std::string::npos) << message;
    EXPECT_EQ(message.find("internal"), std::string::npos) << message;
    const solved qz = solve(k, m, true);
    EXPECT_NEAR(qz.lambda[1], 2, 1e-12);
    EXPECT_NEAR(qz.lambda[2], -3, 1e-12);
}

dvector values(std::initializer_list<double> list) {
    dvector v;
    v.create(int32_t(list.size()), 0);
    int32_t i = 0;
    for (double x : list)
        v[++i] = x;
    return v;
}

// The pass error: the RMS of the relative changes of the wanted modes only; a zero eigenvalue
// gives a large or zero error, never not-a-number; a non-finite eigenvalue gives a non-finite
// error, which no tolerance accepts.
TEST(ReducedEigen, PassError) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DOUBLE_EQ(eigensol::pass_error(values({2, 4, 99}), values({1, 3, 1}), 2),
                     std::sqrt((0.25 + 0.0625) / 2));
    EXPECT_DOUBLE_EQ(eigensol::pass_error(values({-2}), values({-1}), 1), 0.5);
    EXPECT_EQ(eigensol::pass_error(values({0, 5}), values({0, 5}), 2), 0);
    const double from_one = eigensol::pass_error(values({0}), values({1}), 1);
    EXPECT_FALSE(std::isnan(from_one));
    EXPECT_FALSE(from_one < 1e-4);
    EXPECT_FALSE(eigensol::pass_error(values({nan}), values({1}), 1) < 1e-4);
    EXPECT_FALSE(eigensol::pass_error(values({inf}), values({1}), 1) < 1e-4);
}

} // namespace
