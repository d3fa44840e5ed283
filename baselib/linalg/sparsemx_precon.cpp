#include "baselib/linalg/sparsemx.h"

#include <cstdint>

#include "baselib/containers/dtensor.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/linalg/sparsemx_detail.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"

// The solves run once or twice in every iteration of a preconditioned solver: their row loops
// carry no trace, lock or allocation. Vectors are sized before the loops, and only when their
// length differs.

namespace {

using sparserow::columns_of;
using sparserow::values_of;

void size_to(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, n);
}

void size_to(nvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, n);
}

// A right-hand side of the wrong length would be read past its end.
void check_rhs(const dvector &b, int32_t n) {
    if (b.length() != n) SparseMx::vector_length_error(b.length(), n);
}

// The sum of a(i,c) x[c] over row i's columns c below i; p receives the position reached:
// the first whose column is i or more, or one past the row.
inline double sum_left_of(const ldvector &r, int32_t i, const dvector &x, int32_t &p) {
    const int32_t len = r.length();
    double s = 0.0;
    for (p = 1; p <= len && r.index(p) < i; ++p)
        s += r.value(p) * x[r.index(p)];
    return s;
}

// The sum of a(i,c) x[c] over the positions of row i after p.
inline double sum_after(const ldvector &r, int32_t p, const dvector &x) {
    double s = 0.0;
    for (int32_t q = p + 1; q <= r.length(); ++q)
        s += r.value(q) * x[r.index(q)];
    return s;
}

[[noreturn]] void no_diagonal() {
    Thrower::internal_error("No Diagonal Element");
}

// The position of row i's diagonal entry, which every pivot of a sweep divides by: a row
// without one has no pivot, and dividing by a neighbour's value instead would give a plausible
// but wrong answer.
int32_t diagonal_of(const ldvector &r, int32_t i) {
    const int32_t p = sparserow::first_at_or_after(r, i);
    if (p == 0 || r.index(p) != i) no_diagonal();
    return p;
}

// The position of row i's diagonal in the incomplete Cholesky factor: the one the factor
// recorded in diagpos, which spares both sweeps a search of the row's left part, or found
// again when the record does not hold it (a matrix changed since, or a row longer than the
// record's 16 bits).
inline int32_t factor_diagonal(const nvector &diagpos, const ldvector &r, int32_t i) {
    if (i <= diagpos.length()) {
        const int32_t p = diagpos[i];
        if (p >= 1 && p <= r.length() && r.index(p) == i) return p;
    }
    return diagonal_of(r, i);
}

// diagpos[i] when it still holds row i's diagonal; otherwise the position is found again.
int32_t recorded_diagonal(nvector &diagpos, const ldvector &r, int32_t i) {
    int32_t p = diagpos[i];
    if (p >= 1 && p <= r.length() && r.index(p) == i) return p;
    p = diagonal_of(r, i);
    diagpos[i] = static_cast<uint16_t>(p);
    return p;
}

// Column-wise access for the transposed sweeps: the forward sweep reaches a(j,i), j < i, by
// moving each row's cursor forward as i grows; the backward sweep reaches a(r,i), r > i, by
// moving it back as i falls. Only rows whose column range holds i are looked at.
double column_above(const SparseMx &m, nvector &cursor, const dvector &x, int32_t i) {
    double s = 0.0;
    for (int32_t j = 1; j < i; ++j) {
        const ldvector &r = m.row[j];
        const int32_t len = r.length();
        if (len == 0 || r.index(1) > i || r.index(len) < i) continue;
        int32_t q = cursor[j];
        while (q < len && r.index(q) < i)
            ++q;
        cursor[j] = static_cast<uint16_t>(q);
        if (r.index(q) == i) s += r.value(q) * x[j];
    }
    return s;
}

double column_below(const SparseMx &m, nvector &cursor, const dvector &x, int32_t i) {
    double s = 0.0;
    for (int32_t k = i + 1; k <= m.count; ++k) {
        const ldvector &r = m.row[k];
        const int32_t len = r.length();
        if (len == 0 || r.index(1) > i || r.index(len) < i) continue;
        int32_t q = cursor[k];
        while (q >= 2 && r.index(q) > i)
            --q;
        cursor[k] = static_cast<uint16_t>(q);
        if (r.index(q) == i) s += r.value(q) * x[k];
    }
    return s;
}

// The forward sweep leaves the cursor of a row without entries right of its diagonal where it
// started; the backward sweep must begin every row at its last entry, or it would never reach
// the entries between.
void cursors_to_row_ends(const SparseMx &m, nvector &cursor) {
    for (int32_t k = 1; k <= m.count; ++k)
        cursor[k] = static_cast<uint16_t>(m.row[k].length());
}

// One row of a sweep over K interleaved vectors: out = diag (rhs - sum of v[p] known[c[p]]) for
// p = first..last, the sum taken in the row's order.
template <int32_t K>
[[gnu::always_inline]] inline void solve_row(const double *v, const int32_t *c, int32_t first,
                                             int32_t last, double diag, const double *known,
                                             const double *rhs, double *out) {
    double s[K];
#pragma GCC unroll 8
    for (int32_t j = 0; j < K; ++j)
        s[j] = 0.0;
    for (int32_t p = first; p <= last; ++p) {
        const double a = v[p];
        const double *kc = known + size_t(c[p] - 1) * K;
#pragma GCC unroll 8
        for (int32_t j = 0; j < K; ++j)
            s[j] += a * kc[j];
    }
#pragma GCC unroll 8
    for (int32_t j = 0; j < K; ++j)
        out[j] = diag * (rhs[j] - s[j]);
}

// ilu_forward and ilu_backward for K interleaved vectors at once (entry i of vector j at
// [(i - 1) K + j]), each sum in the single sweep's order.
template <int32_t K>
[[gnu::always_inline]] inline void forward_block(const SparseMx &m, double *y, const double *b) {
    for (int32_t i = 1; i <= m.count; ++i) {
        const ldvector &r = m.row[i];
        const int32_t d = factor_diagonal(m.diagpos, r, i);
        const int32_t *c = columns_of(r);
        const double *v = values_of(r);
        solve_row<K>(v, c, 1, d - 1, v[d], y, b + size_t(i - 1) * K, y + size_t(i - 1) * K);
    }
}

template <int32_t K>
[[gnu::always_inline]] inline void backward_block(const SparseMx &m, double *x, const double *y) {
    for (int32_t i = m.count; i >= 1; --i) {
        const ldvector &r = m.row[i];
        const int32_t d = factor_diagonal(m.diagpos, r, i);
        const int32_t len = r.length();
        const int32_t *c = columns_of(r);
        const double *v = values_of(r);
        solve_row<K>(v, c, d + 1, len, v[d], x, y + size_t(i - 1) * K, x + size_t(i - 1) * K);
    }
}

template <int32_t K>
[[gnu::target("avx2")]] void forward_wide(const SparseMx &m, double *y, const double *b) {
    forward_block<K>(m, y, b);
}
template <int32_t K> void forward_plain(const SparseMx &m, double *y, const double *b) {
    forward_block<K>(m, y, b);
}
template <int32_t K>
[[gnu::target("avx2")]] void backward_wide(const SparseMx &m, double *x, const double *y) {
    backward_block<K>(m, x, y);
}
template <int32_t K> void backward_plain(const SparseMx &m, double *x, const double *y) {
    backward_block<K>(m, x, y);
}

} // namespace

// ---- incomplete Cholesky factor ------------------------------------------------------------

void SparseMx::ilu_forward(dvector &y, const dvector &b) const {
    traced trace("SparseMx::ilu_forward");
    const int32_t n = count;
    check_rhs(b, n);
    size_to(y, n);
    double *out = y.begin();
    const double *in = b.begin();
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &r = row[i];
        const int32_t d = factor_diagonal(diagpos, r, i);
        const int32_t *c = columns_of(r);
        const double *v = values_of(r);
        double s = 0.0;
        for (int32_t p = 1; p < d; ++p)
            s += v[p] * out[c[p] - 1];
        out[i - 1] = v[d] * (in[i - 1] - s);
    }
}

void SparseMx::ilu_backward(dvector &x, const dvector &y) const {
    traced trace("SparseMx::ilu_backward");
    const int32_t n = count;
    check_rhs(y, n);
    size_to(x, n);
    double *out = x.begin();
    const double *in = y.begin();
    for (int32_t i = n; i >= 1; --i) {
        const ldvector &r = row[i];
        const int32_t d = factor_diagonal(diagpos, r, i);
        const int32_t len = r.length();
        const int32_t *c = columns_of(r);
        const double *v = values_of(r);
        double s = 0.0;
        for (int32_t q = d + 1; q <= len; ++q)
            s += v[q] * out[c[q] - 1];
        out[i - 1] = v[d] * (in[i - 1] - s);
    }
}

void SparseMx::ilu_forward_block(double *y, const double *b, int32_t k) const {
    if (k < 1 || k > block_limit) index_error(k, block_limit, "SparseMx::ilu_forward_block");
    if (sparserow::wide_registers())
        sparserow::for_count<block_limit>(k, [&](auto K) { forward_wide<K()>(*this, y, b); });
    else
        sparserow::for_count<block_limit>(k, [&](auto K) { forward_plain<K()>(*this, y, b); });
}

void SparseMx::ilu_backward_block(double *x, const double *y, int32_t k) const {
    if (k < 1 || k > block_limit) index_error(k, block_limit, "SparseMx::ilu_backward_block");
    if (sparserow::wide_registers())
        sparserow::for_count<block_limit>(k, [&](auto K) { backward_wide<K()>(*this, x, y); });
    else
        sparserow::for_count<block_limit>(k, [&](auto K) { backward_plain<K()>(*this, x, y); });
}

void SparseMx::ilu_solve(dvector &x, const dvector &b) const {
    traced trace("SparseMx::ilu_solve");
    if (b.length() != count) vector_length_error(count, b.length());
    size_to(x, count);
    ilu_forward(x, b);
    ilu_backward(x, x);
}

// ---- incomplete LU factors -----------------------------------------------------------------

void SparseMx::lu_solve(dvector &x, const dvector &pivots, const dvector &b) {
    traced trace("SparseMx::lu_solve");
    const int32_t n = count;
    check_rhs(b, n);
    check_rhs(pivots, n);
    size_to(x, n);
    size_to(diagpos, n);
    for (int32_t j = 1; j <= n; ++j) {
        if (j % 256 == 0) service();
        int32_t p;
        const double s = sum_left_of(row[j], j, x, p);
        diagpos[j] = static_cast<uint16_t>(p);
        x[j] = b[j] - s;
    }
    // The pivot lives in pivots: U's part of the row is what lies right of the diagonal,
    // whether or not the row stores the diagonal itself.
    for (int32_t i = n; i >= 1; --i) {
        if (i % 256 == 0) service();
        const ldvector &r = row[i];
        double s = 0.0;
        for (int32_t q = diagpos[i]; q <= r.length(); ++q)
            if (r.index(q) > i) s += r.value(q) * x[r.index(q)];
        x[i] = (x[i] - s) / pivots[i];
    }
}

void SparseMx::lu_solvet(dvector &x, const dvector &pivots, const dvector &b) {
    traced trace("SparseMx::lu_solvet");
    const int32_t n = count;
    check_rhs(b, n);
    check_rhs(pivots, n);
    size_to(x, n);
    size_to(cursor, n);
    cursor.fill(1);
    // U^T: the pivots on the diagonal, row j's entries right of it in column j.
    for (int32_t i = 1; i <= n; ++i) {
        if (i % 256 == 0) service();
        x[i] = (b[i] - column_above(*this, cursor, x, i)) / pivots[i];
    }
    // L^T, unit diagonal.
    cursors_to_row_ends(*this, cursor);
    for (int32_t i = n - 1; i >= 1; --i) {
        if (i % 256 == 0) service();
        x[i] -= column_below(*this, cursor, x, i);
    }
}

// ---- symmetric Gauss-Seidel ----------------------------------------------------------------

void SparseMx::sgs_solve(dvector &x, const dvector &b) {
    traced trace("SparseMx::sgs_solve");
    const int32_t n = count;
    check_rhs(b, n);
    size_to(x, n);
    size_to(diagpos, n);
    // (D + L) z = b
    for (int32_t j = 1; j <= n; ++j) {
        const ldvector &r = row[j];
        int32_t p;
        const double s = sum_left_of(r, j, x, p);
        if (p > r.length() || r.index(p) != j) no_diagonal();
        diagpos[j] = static_cast<uint16_t>(p);
        x[j] = (b[j] - s) / r.value(p);
    }
    // (I + D^-1 U) x = z
    for (int32_t i = n - 1; i >= 1; --i) {
        const ldvector &r = row[i];
        const int32_t p = diagpos[i];
        x[i] -= sum_after(r, p, x) / r.value(p);
    }
}

// The diagonal positions are those the last sgs_solve recorded; a position that no longer
// holds its row's diagonal (another matrix, or none recorded) is found again.
void SparseMx::sgs_solvet(dvector &x, const dvector &b) {
    traced trace("SparseMx::sgs_solvet");
    const int32_t n = count;
    check_rhs(b, n);
    size_to(x, n);
    size_to(diagpos, n);
    size_to(cursor, n);
    cursor.fill(1);
    // (D + U^T) z = b
    for (int32_t i = 1; i <= n; ++i) {
        const double d = row[i].value(recorded_diagonal(diagpos, row[i], i));
        x[i] = (b[i] - column_above(*this, cursor, x, i)) / d;
    }
    // (I + D^-1 L^T) x = z
    cursors_to_row_ends(*this, cursor);
    for (int32_t i = n - 1; i >= 1; --i)
        x[i] -= column_below(*this, cursor, x, i) / row[i].value(diagpos[i]);
}

// ---- block symmetric Gauss-Seidel ----------------------------------------------------------

void SparseMx::bsgs_solve(dvector &y, const dtensor &t, const dvector &b) {
    traced trace("SparseMx::bsgs_solve");
    const int32_t n = count;
    const int32_t m = t.rows;
    const int32_t blocks = t.count;
    // Blocks that do not tile the rows would be read past the tensor or the vectors.
    check_rhs(b, n);
    if (m < 1 || blocks * m != n || t.data.cols() != m) incommensurate_block(blocks, m, n);
    size_to(y, n);
    const int32_t middle = n / 2 > 0 ? n / 2 : 1;
    if (diagpos.length() != n) {
        diag_positions();
    } else {
        const ldvector &r = row[middle];
        const int32_t p = diagpos[middle];
        if (p < 1 || p > r.length() || r.index(p) != middle) diag_positions();
    }
    size_to(work, m);
    // y_k = T_k (b_k - sum of the blocks left of k)
    for (int32_t k = 1; k <= blocks; ++k) {
        const int32_t base = (k - 1) * m;
        for (int32_t l = 1; l <= m; ++l) {
            const ldvector &r = row[base + l];
            double s = 0.0;
            for (int32_t p = 1; p <= r.length() && r.index(p) <= base; ++p)
                s += r.value(p) * y[r.index(p)];
            work[l] = b[base + l] - s;
        }
        for (int32_t l = 1; l <= m; ++l) {
            double s = 0.0;
            for (int32_t c = 1; c <= m; ++c)
                s += t(k, l, c) * work[c];
            y[base + l] = s;
        }
    }
    // y_k -= T_k (sum of the blocks right of k)
    for (int32_t k = blocks - 1; k >= 1; --k) {
        const int32_t base = (k - 1) * m;
        const int32_t end = k * m;
        for (int32_t l = 1; l <= m; ++l) {
            const int32_t i = base + l;
            const ldvector &r = row[i];
            // Columns ascend, so a start on a column within the block skips nothing right
            // of it.
            int32_t p = diagpos[i];
            if (p < 1 || p > r.length() || r.index(p) > end) p = 1;
            double s = 0.0;
            for (; p <= r.length(); ++p)
                if (r.index(p) > end) s += r.value(p) * y[r.index(p)];
            work[l] = s;
        }
        for (int32_t l = 1; l <= m; ++l) {
            double s = 0.0;
            for (int32_t c = 1; c <= m; ++c)
                s += t(k, l, c) * work[c];
            y[base + l] -= s;
        }
    }
}

void SparseMx::bsgs_solvet(dvector &y, const dtensor &t, const dvector &b) {
    traced trace("SparseMx::bsgs_solvet");
    check_rhs(b, count);
    size_to(y, count);
    size_to(work, t.rows);
    size_to(cursor, count);
    Thrower::internal_error("bsgs_solvet not implemented");
}

void SparseMx::diag_positions() {
    traced trace("SparseMx::diag_positions");
    size_to(diagpos, count);
    for (int32_t i = 1; i <= count; ++i)
        diagpos[i] = static_cast<uint16_t>(diagonal_of(row[i], i));
}
