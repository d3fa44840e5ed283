#pragma once
// Matrices for the algebra tests: seeded random families, and the norms their residual
// checks divide by.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/vectortest.h"

namespace dmtest {

constexpr double eps = 2.220446049250313e-16;

inline std::mt19937 &generator() {
    static std::mt19937 g(20240611);
    return g;
}

inline double uniform(double lo = -1.0, double hi = 1.0) {
    return std::uniform_real_distribution<double>(lo, hi)(generator());
}

inline void fill_random(dmatrix &m, int32_t rows, int32_t cols) {
    m.Create(rows, cols, 0);
    for (int32_t i = 1; i <= rows; ++i)
        for (int32_t j = 1; j <= cols; ++j)
            m(i, j) = uniform();
}

inline void fill_random(dvector &v, int32_t n) {
    v.create(n, 0);
    for (int32_t i = 1; i <= n; ++i)
        v[i] = uniform();
}

// The families of square matrices the solvers are checked on.
enum class family {
    dominant,       // random with n added on the diagonal: well conditioned
    general,        // random entries, no structure
    nearly_singular // the last row is the sum of the others plus a perturbation of 1e-12
};

inline const char *family_name(family f) {
    switch (f) {
    case family::dominant:
        return "dominant";
    case family::general:
        return "general";
    case family::nearly_singular:
        return "nearly singular";
    }
    return "";
}

inline void make_square(dmatrix &m, int32_t n, family f) {
    fill_random(m, n, n);
    if (f == family::dominant)
        for (int32_t i = 1; i <= n; ++i)
            m(i, i) += n;
    if (f == family::nearly_singular && n > 1)
        for (int32_t j = 1; j <= n; ++j) {
            double s = 0;
            for (int32_t i = 1; i < n; ++i)
                s += m(i, j);
            m(n, j) = s + 1e-12 * uniform();
        }
}

// A random symmetric matrix; with spd set, also positive definite (a Gram matrix plus n I).
inline void make_symmetric(dmatrix &m, int32_t n, bool spd) {
    dmatrix r;
    fill_random(r, n, n);
    m.Create(n, n, 0);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j) {
            double s = 0;
            if (spd)
                for (int32_t k = 1; k <= n; ++k)
                    s += r(k, i) * r(k, j);
            else
                s = r(i, j) + r(j, i);
            m(i, j) = s;
        }
    if (spd)
        for (int32_t i = 1; i <= n; ++i)
            m(i, i) += n;
}

inline double norm_inf(const dmatrix &m) {
    double big = 0;
    for (int32_t i = 1; i <= m.rows(); ++i) {
        double s = 0;
        for (int32_t j = 1; j <= m.cols(); ++j)
            s += std::fabs(m(i, j));
        big = std::max(big, s);
    }
    return big;
}

inline double norm_inf(const dvector &v) {
    double big = 0;
    for (int32_t i = 1; i <= v.length(); ++i)
        big = std::max(big, std::fabs(v[i]));
    return big;
}

// ||A x - b|| / (||A|| ||x|| + ||b||), the backward error of a solve.
inline double solve_residual(const dmatrix &a, const dvector &x, const dvector &b) {
    double r = 0;
    for (int32_t i = 1; i <= a.rows(); ++i) {
        long double s = -static_cast<long double>(b[i]);
        for (int32_t j = 1; j <= a.cols(); ++j)
            s += static_cast<long double>(a(i, j)) * x[j];
        r = std::max(r, std::fabs(static_cast<double>(s)));
    }
    double scale = norm_inf(a) * norm_inf(x) + norm_inf(b);
    return scale > 0 ? r / scale : r;
}

inline void copy_of(dmatrix &to, const dmatrix &from) {
    to.Create(0, 0, 0);
    to.Assign(from);
}

// A vector of the given values.
inline dvector vec(std::initializer_list<double> values) {
    dvector v;
    v.create(static_cast<int32_t>(values.size()), 0);
    int32_t i = 1;
    for (double x : values)
        v[i++] = x;
    return v;
}

using vectortest::debug_text;
using vectortest::error_of;

} // namespace dmtest
