#pragma once
// Dense references for the factorisations and solves of SparseMx: matrices built from dense
// images, a dense solve, and the dense factors read back out of a factored matrix.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/containers/dvector.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/sparsemx_fixture.h"

namespace solvetest {

// The matrix holding the entries of d that are not 0, and every diagonal entry.
inline void from_dense(SparseMx &a, const dense &d) {
    const int32_t n = static_cast<int32_t>(d.size()) - 1;
    a.resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        a.row[i].resize(0, -1);
        for (int32_t j = 1; j <= n; ++j)
            if (d[i][j] != 0.0 || i == j) a.store(i, j, d[i][j]);
    }
}

// The 5-point Laplacian of a k x k grid in natural order: symmetric positive definite, with
// fill inside its band.
inline dense laplacian(int32_t k) {
    const int32_t n = k * k;
    dense d = dense_zero(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        d[i][i] = 4.0;
        if ((i - 1) % k != 0) d[i][i - 1] = d[i - 1][i] = -1.0;
        if (i > k) d[i][i - k] = d[i - k][i] = -1.0;
    }
    return d;
}

// A structurally symmetric, unsymmetric, strictly diagonally dominant matrix with about
// per_row entries a row.
inline dense dominant(int32_t n, int32_t per_row, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> column(1, n);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    dense d = dense_zero(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t k = 1; k < per_row; ++k) {
            const int32_t j = column(gen);
            if (j == i) continue;
            d[i][j] = value(gen);
            d[j][i] = value(gen);
        }
    }
    for (int32_t i = 1; i <= n; ++i) {
        double sum = 0.0;
        for (int32_t j = 1; j <= n; ++j)
            if (j != i) sum += std::fabs(d[i][j]) + std::fabs(d[j][i]);
        d[i][i] = 1.0 + sum;
    }
    return d;
}

// A symmetric positive definite matrix with every entry stored.
inline dense full_spd(int32_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    dense g = dense_zero(n, n), d = dense_zero(n, n);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j)
            g[i][j] = value(gen);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j) {
            for (int32_t k = 1; k <= n; ++k)
                d[i][j] += g[i][k] * g[j][k];
            if (i == j) d[i][j] += 1.0;
        }
    return d;
}

inline dense transposed(const dense &a) {
    const size_t n = a.size() - 1;
    dense t = dense_zero(static_cast<int32_t>(n), static_cast<int32_t>(n));
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= n; ++j)
            t[j][i] = a[i][j];
    return t;
}

inline dense product(const dense &a, const dense &b) {
    const size_t n = a.size() - 1;
    dense c = dense_zero(static_cast<int32_t>(n), static_cast<int32_t>(n));
    for (size_t i = 1; i <= n; ++i)
        for (size_t k = 1; k <= n; ++k)
            for (size_t j = 1; j <= n; ++j)
                c[i][j] += a[i][k] * b[k][j];
    return c;
}

// x with a x = b, by Gaussian elimination with partial pivoting.
inline std::vector<double> dense_solve(dense a, const dvector &rhs) {
    const size_t n = a.size() - 1;
    std::vector<double> b(n + 1);
    for (size_t i = 1; i <= n; ++i)
        b[i] = rhs[static_cast<int32_t>(i)];
    for (size_t c = 1; c <= n; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r <= n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (size_t r = c + 1; r <= n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (size_t j = c; j <= n; ++j)
                a[r][j] -= f * a[c][j];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n + 1);
    for (size_t i = n; i >= 1; --i) {
        double s = b[i];
        for (size_t j = i + 1; j <= n; ++j)
            s -= a[i][j] * x[j];
        x[i] = s / a[i][i];
    }
    return x;
}

// max |x[i] - expected[i]| / (1 + max |expected|)
inline double relative_gap(const dvector &x, const std::vector<double> &expected) {
    double gap = 0.0, scale = 1.0;
    for (size_t i = 1; i < expected.size(); ++i) {
        gap = std::fmax(gap, std::fabs(x[static_cast<int32_t>(i)] - expected[i]));
        scale = std::fmax(scale, std::fabs(expected[i]));
    }
    return gap / scale;
}

// The unit lower and the upper factor held by a matrix that lu_factor made, U's diagonal
// from the pivots.
inline std::pair<dense, dense> lu_factors(const SparseMx &f, const dvector &pivots) {
    const int32_t n = f.count;
    dense l = dense_zero(n, n), u = dense_zero(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        l[i][i] = 1.0;
        u[i][i] = pivots[i];
        const ldvector &r = f.row[i];
        for (int32_t p = 1; p <= r.length(); ++p) {
            const int32_t j = r.index(p);
            if (j < i) l[i][j] = r.value(p);
            if (j > i) u[i][j] = r.value(p);
        }
    }
    return {l, u};
}

// The lower factor L of a matrix that ilu_factor made (1 / L(i,i) stored on the diagonal).
inline dense cholesky_factor(const SparseMx &f) {
    const int32_t n = f.count;
    dense l = dense_zero(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &r = f.row[i];
        for (int32_t p = 1; p <= r.length(); ++p) {
            const int32_t j = r.index(p);
            if (j < i) l[i][j] = r.value(p);
            if (j == i) l[i][i] = 1.0 / r.value(p);
        }
    }
    return l;
}

// The hooks that a solver's matrix drives, counted, with a stop request to order.
class hooked_matrix : public SparseMx {
public:
    int32_t begins = 0, ends = 0, services = 0;
    bool stop = false;
    std::vector<std::string> texts;
    int32_t progress_begin(const char *text, int32_t) override {
        texts.emplace_back(text);
        ++begins;
        return 7;
    }
    void progress_end(int32_t handle) override { ends += handle == 7; }
    void service() override { ++services; }
    bool stop_requested() override { return stop; }
};

} // namespace solvetest
