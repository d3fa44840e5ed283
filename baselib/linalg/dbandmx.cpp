#include "baselib/linalg/dbandmx.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

namespace {

// The tiny pivot that stands in for an exactly zero one, so that a singular band still
// yields a (huge) answer instead of a division by zero.
constexpr double zero_pivot = 1e-20;

// Thrown directly, not through the library's error printer: a caller's vector of the wrong
// length is an ordinary failure of the solve.
[[noreturn]] void size_mismatch() {
    throw rt_exception("SIZE MISMATCH", rt_error);
}

} // namespace

dbandmx::dbandmx(int32_t n, int32_t lower_width, int32_t upper_width) {
    traced trace("dbandmx::dbandmx");
    Create(n, lower_width, upper_width);
}

dbandmx::~dbandmx() {
    pending_hold hold;
    lower = upper = width = 0;
    bandrows.Release();
}

dbandmxp::dbandmxp() : dbandmx(0, 0, -1) {
    factor.Create(0, 0, 0);
}

dbandmxp::~dbandmxp() {
    pending_hold hold;
    pivots.release();
    factor.Release();
}

namespace {

// The widths must fit their 16-bit fields, width included.
void set_widths(dbandmx &m, int32_t lower, int32_t upper) {
    if (upper < 0) upper = lower;
    if (lower < 0 || lower + upper + 1 > UINT16_MAX) matrix_storage::refuse_dimension();
    m.lower = static_cast<uint16_t>(lower);
    m.upper = static_cast<uint16_t>(upper);
    m.width = static_cast<uint16_t>(lower + upper + 1);
}

} // namespace

void dbandmx::Create(int32_t n, int32_t lower_width, int32_t upper_width) {
    traced trace("dbandmx::Create");
    set_widths(*this, lower_width, upper_width);
    bandrows.Create(n, width, 0);
}

void dbandmx::SetBand(int32_t n, int32_t lower_width, int32_t upper_width) {
    traced trace("dbandmx::SetBand");
    set_widths(*this, lower_width, upper_width);
    if (bandrows.rows() != n || bandrows.cols() != width) bandrows.Resize(n, width, 0);
}

void dbandmx::Release() {
    traced trace("dbandmx::Release");
    lower = upper = width = 0;
    bandrows.Release();
}

void dbandmx::SetIdentity() {
    traced trace("dbandmx::SetIdentity");
    bandrows.Fill(0.0);
    for (int32_t i = 1; i <= rows(); ++i)
        bandrows(i, lower + 1) = 1.0;
}

// Entry (i, i - t) sits at storage column c - t of row i and its mirror (i - t, i) at
// storage column c + t of row i - t.
void dbandmx::Transpose() {
    traced trace("dbandmx::Transpose");
    if (lower != upper) uncle_error("transpose unsymmetric band matrix");
    int32_t c = lower + 1;
    dmatrix &a = bandrows;
    for (int32_t i = 1; i <= rows(); ++i)
        for (int32_t t = 1; t <= lower && t < i; ++t)
            std::swap(a(i, c - t), a(i - t, c + t));
}

// Crout's order, row of U then column of L for each i: a(i, c - t) is L(i, i - t) and
// a(i - t, j + t) the U entry of the same matrix column in row i - t. The sums stop at the
// stored band, so unequal widths factor too.
void dbandmx::Decompose() {
    traced trace("dbandmx::Decompose");
    int32_t n = rows();
    int32_t c = lower + 1;
    int32_t w = width;
    dmatrix &a = bandrows;
    for (int32_t i = 1; i <= n; ++i) {
        int32_t last = std::min(w, n + c - i);
        for (int32_t j = c; j <= last; ++j) {
            double s = a(i, j);
            for (int32_t t = 1; t < i && t < c && j + t <= w; ++t)
                s -= a(i, c - t) * a(i - t, j + t);
            a(i, j) = s;
        }
        double inv = 1.0 / a(i, c);
        for (int32_t j = c + 1; j <= last; ++j)
            a(i, j) *= inv;
        int32_t below = std::min(n, i + static_cast<int32_t>(lower));
        for (int32_t r = i + 1; r <= below; ++r) {
            int32_t k = c - (r - i);
            double s = a(r, k);
            for (int32_t t = 1; t < i && t < k && c + t <= w; ++t)
                s -= a(r, k - t) * a(i - t, c + t);
            a(r, k) = s;
        }
    }
}

dvector &dbandmx::Solve(dvector &x, const dvector &b) const {
    traced trace("dbandmx::Solve");
    int32_t n = rows();
    if (b.length() != n) size_mismatch();
    if (x.length() != n || x.capacity() < n) x.resize(n, n);
    int32_t c = lower + 1;
    int32_t w = width;
    const dmatrix &a = bandrows;
    for (int32_t j = 1; j <= n; ++j) {
        double s = b[j];
        for (int32_t t = 1; t < j && t < c; ++t)
            s -= a(j, c - t) * x[j - t];
        x[j] = s / a(j, c);
    }
    for (int32_t i = n - 1; i >= 1; --i) {
        double s = x[i];
        for (int32_t t = 1; i + t <= n && c + t <= w; ++t)
            s -= a(i, c + t) * x[i + t];
        x[i] = s;
    }
    return x;
}

// Terms whose column falls outside the matrix are skipped; a y that is x itself is
// computed from a copy.
dvector &dbandmx::MulVec(dvector &y, const dvector &x) const {
    traced trace("dbandmx::MulVec");
    int32_t n = rows();
    if (x.length() != n) uncle_error("SIZE MISMATCH");
    if (&y == &x) {
        dvector copy;
        copy.assign(x);
        return MulVec(y, copy);
    }
    if (y.length() != n) y.resize(n, 0);
    const dmatrix &a = bandrows;
    for (int32_t i = 1; i <= n; ++i) {
        double s = 0;
        for (int32_t k = 1; k <= width; ++k) {
            int32_t j = i - lower + k - 1;
            if (j >= 1 && j <= n) s += a(i, k) * x[j];
        }
        y[i] = s;
    }
    return y;
}

// The rows are first shifted left so that each starts with its first stored entry; each
// elimination step then shifts the rows below the pivot left by one more, so U's row k
// starts with its pivot. A band with more subdiagonals than rows is bounded by its rows.
double dbandmxp::Factor() {
    traced trace("dbandmxp::Factor");
    int32_t n = rows();
    if (n == 0) return 1.0;
    int32_t m1 = lower;
    int32_t w = width;
    if (factor.rows() != n || factor.cols() != m1) factor.Resize(n, m1, 0);
    if (pivots.length() != n) pivots.resize(n, 0);
    dmatrix &a = bandrows;
    int32_t l = std::min(m1, n);
    for (int32_t i = 1; i <= l; ++i) {
        int32_t shift = m1 - i + 1;
        double *row = a.row(i);
        for (int32_t j = m1 + 2 - i; j <= w; ++j)
            row[j - shift - 1] = row[j - 1];
        for (int32_t j = w - shift + 1; j <= w; ++j)
            row[j - 1] = 0;
    }
    double parity = 1.0;
    for (int32_t k = 1; k <= n; ++k) {
        if (l < n) ++l;
        int32_t p = k;
        double big = a(k, 1);
        for (int32_t i = k + 1; i <= l; ++i)
            if (std::fabs(a(i, 1)) > std::fabs(big)) {
                big = a(i, 1);
                p = i;
            }
        pivots[k] = p;
        if (big == 0) a(k, 1) = zero_pivot;
        if (p != k) {
            double *rk = a.row(k);
            double *rp = a.row(p);
            for (int32_t j = 0; j < w; ++j)
                std::swap(rk[j], rp[j]);
            parity = -parity;
        }
        for (int32_t i = k + 1; i <= l; ++i) {
            double f = a(i, 1) / a(k, 1);
            factor(k, i - k) = f;
            for (int32_t j = 2; j <= w; ++j)
                a(i, j - 1) = a(i, j) - f * a(k, j);
            a(i, w) = 0;
        }
    }
    return parity;
}

// A band that was never factored has no pivots to apply: refused like a vector of the wrong
// length instead of reading beyond the pivot list.
dvector &dbandmxp::Forward(dvector &x, const dvector &b) const {
    traced trace("dbandmxp::Forward");
    int32_t n = rows();
    if (b.length() != n || pivots.length() != n) size_mismatch();
    if (&x != &b) {
        if (x.length() != n) x.resize(n, 0);
        for (int32_t i = 1; i <= n; ++i)
            x[i] = b[i];
    }
    int32_t l = std::min(static_cast<int32_t>(lower), n);
    for (int32_t k = 1; k <= n; ++k) {
        int32_t p = pivots[k];
        if (p != k) std::swap(x[k], x[p]);
        if (l < n) ++l;
        for (int32_t i = k + 1; i <= l; ++i)
            x[i] -= factor(k, i - k) * x[k];
    }
    return x;
}

dvector &dbandmxp::Backward(dvector &x, const dvector &y) const {
    traced trace("dbandmxp::Backward");
    int32_t n = rows();
    if (y.length() != n) size_mismatch();
    if (&x != &y && x.length() != n) x.resize(n, 0);
    const dmatrix &a = bandrows;
    int32_t l = 1;
    for (int32_t i = n; i >= 1; --i) {
        double s = y[i];
        for (int32_t j = 2; j <= l; ++j)
            s -= a(i, j) * x[j + i - 1];
        x[i] = s / a(i, 1);
        if (l < width) ++l;
    }
    return x;
}

dvector &dbandmxp::Solve(dvector &x, const dvector &b) const {
    traced trace("dbandmxp::Solve");
    Forward(x, b);
    return Backward(x, x);
}

void dbandmxp::Release() {
    traced trace("dbandmxp::Release");
    dbandmx::Release();
    factor.Release();
    pivots.release();
}
