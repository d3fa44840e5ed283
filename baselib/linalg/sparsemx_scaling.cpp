/*
 * Computes scaling vectors, normal-type products and symmetry tests for a sparse matrix whose rows
 * are lists of (column, value) pairs numbered from 1. Most of the work depends on columns
 * ascending within each row: two rows are compared by a single merge, and a row's last entry gives
 * its largest column. The sparse products first settle which positions exist and then fill in the
 * values. Symmetry is tested either entry by entry, or by comparing A q with A^T q for random
 * vectors q.
 */
#include "baselib/linalg/sparsemx.h"

#include <cmath>
#include <cstdint>

#include "baselib/containers/bmatrix.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/thrower.h"
#include "baselib/linalg/sparsemx_detail.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/tbtable.h"

namespace {

void size_to(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, n);
}

// Emptying the receiver of a product would destroy an operand that is the receiver itself.
void refuse_overwrite(const SparseMx *receiver, const SparseMx &a, const SparseMx &b) {
    if (receiver == &a || receiver == &b) SparseMx::matrix_error("MATRIX OVERWRITE");
}

// Whether two sorted rows share a column, by one merge of the two.
bool share_column(const ldvector &a, const ldvector &b) {
    // At each step the smaller column is passed over, since the other row can no longer hold it.
    // Columns 1, 4, 7 against 2, 4 pass 1, then 2, and meet at 4. An empty row shares nothing.
    int32_t p = 1, q = 1;
    const int32_t na = a.length(), nb = b.length();
    while (p <= na && q <= nb) {
        const int32_t ca = a.index(p), cb = b.index(q);
        if (ca == cb) return true;
        if (ca < cb)
            ++p;
        else
            ++q;
    }
    return false;
}

// Sum of a(c) b(c) over the columns both sorted rows hold.
double shared_dot(const ldvector &a, const ldvector &b) {
    int32_t p = 1, q = 1;
    const int32_t na = a.length(), nb = b.length();
    double sum = 0.0;
    while (p <= na && q <= nb) {
        const int32_t ca = a.index(p), cb = b.index(q);
        // Only a match moves both positions. With a = {1: 2, 3: 4} and b = {3: 5, 6: 1}, column 1
        // is skipped, column 3 adds 4 * 5, and the sum is 20.
        if (ca == cb) {
            sum += a.value(p) * b.value(q);
            ++p;
            ++q;
        } else if (ca < cb) {
            ++p;
        } else {
            ++q;
        }
    }
    return sum;
}

int32_t last_column(const ldvector &r) {
    // Ascending columns make the last entry the largest; 0 for an empty row passes any upper bound
    // test.
    return r.length() > 0 ? r.index(r.length()) : 0;
}

} // namespace

// ---- vectors -------------------------------------------------------------------------------

void SparseMx::diag_inverse(dvector &v, bool root) const {
    traced trace("SparseMx::diag_inverse");
    size_to(v, count);
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &r = row[i];
        const int32_t n = r.length();
        double squares = 0.0, d = 0.0;
        for (int32_t p = 1; p <= n; ++p) {
            squares += r.value(p) * r.value(p);
            if (r.index(p) == i) d = r.value(p);
        }
        // The mean is over stored entries, not over the full row width. A row holding 1e-12 on the
        // diagonal and 3 and 4 beside it has rms sqrt(25 / 3), about 2.89; the diagonal is below
        // 2.89e-9, so the scale becomes 1 / 2.89, about 0.35.
        const double rms = n > 0 ? std::sqrt(squares / n) : 0.0;
        // A diagonal that vanishes beside the rest of its row would give a huge scale; the
        // row's own size is the better guess then.
        double scale = 1.0;
        // The comparison is strict, so an empty or all-zero row, with d and rms both 0, fails both
        // tests and keeps scale 1 instead of dividing by zero.
        if (std::fabs(d) > 1e-9 * rms)
            scale = 1.0 / d;
        else if (rms != 0.0)
            scale = 1.0 / rms;
        // The root form suits scaling from both sides: v[i] * d * v[i] then has magnitude 1. The
        // absolute value is needed for negative diagonals, whose sign only the plain form keeps.
        v[i] = root ? std::sqrt(std::fabs(scale)) : scale;
    }
}

void SparseMx::column_norm2(dvector &v) const {
    traced trace("SparseMx::column_norm2");
    size_to(v, count);
    v.fill(0.0);
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &r = row[i];
        // A column beyond the row count has no place in v: the matrix is not square.
        if (last_column(r) > count) matrix_error("MATRIX SIZE MISMATCH");
        for (int32_t p = 1; p <= r.length(); ++p)
            v[r.index(p)] += r.value(p) * r.value(p);
    }
}

void SparseMx::column_scale(dvector &v, int32_t k) const {
    traced trace("SparseMx::column_scale");
    column_norm2(v);
    for (int32_t j = 1; j <= count; ++j) {
        // v holds sums of squares, so k = 1 gives the inverse of the column norm, and each further
        // root damps the scale. A sum of 16 gives 1/16 for k = 0, 1/4 for k = 1 and 1/2 for k = 2.
        // A column without nonzero entries keeps 1.
        double s = v[j] != 0.0 ? 1.0 / v[j] : 1.0;
        for (int32_t t = 0; t < k; ++t)
            s = std::sqrt(s);
        v[j] = s;
    }
}

void SparseMx::get_diagonal(dvector &v) const {
    traced trace("SparseMx::get_diagonal");
    size_to(v, count);
    for (int32_t i = 1; i <= count; ++i)
        v[i] = get(i, i);
}

// ---- products ------------------------------------------------------------------------------

void SparseMx::product_pattern(const SparseMx &a, bool values) {
    traced trace("SparseMx::product_pattern");
    refuse_overwrite(this, a, a);
    const int32_t n = a.count;
    resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        ldvector &target = row[i];
        target.resize(0, -1);
        for (int32_t j = 1; j <= n; ++j) {
            // Position (i, j) of A A^T can be nonzero only if rows i and j share a column, which
            // takes about n * n / 2 distinct merges, each done twice here. An entry a(i, j) is
            // sure to be covered when row j stores its diagonal, as both rows then hold column j.
            if (!share_column(a.row[i], a.row[j])) continue;
            target.store(j, values ? a.get(i, j) : 0.0);
        }
    }
}

void SparseMx::product_AAt(const SparseMx &a) {
    traced trace("SparseMx::product_AAt");
    product_pattern(a, false);
    for (int32_t i = 1; i <= count; ++i) {
        ldvector &r = row[i];
        // The pattern is complete before this loop, so only values change, and each stored column
        // names the row of a to multiply with.
        for (int32_t p = 1; p <= r.length(); ++p)
            r.value(p) = shared_dot(a.row[i], a.row[r.index(p)]);
    }
}

void SparseMx::product_pattern_ABt(const SparseMx &a, const SparseMx &b) {
    traced trace("SparseMx::product_pattern_ABt");
    refuse_overwrite(this, a, b);
    // Both size checks come before the receiver is resized, and looking at the last column of each
    // row is enough.
    for (int32_t i = 1; i <= a.count; ++i)
        if (last_column(a.row[i]) > b.count) matrix_error("MATRIX SIZE MISMATCH");
    for (int32_t j = 1; j <= b.count; ++j)
        if (last_column(b.row[j]) > a.count) matrix_error("MATRIX SIZE MISMATCH");
    resize(a.count, a.count);
    for (int32_t i = 1; i <= a.count; ++i) {
        ldvector &target = row[i];
        target.resize(0, -1);
        // j rises, so appending keeps the target row sorted, as the merges and later searches
        // need.
        for (int32_t j = 1; j <= b.count; ++j)
            if (share_column(a.row[i], b.row[j])) target.append(j, 0.0);
    }
}

void SparseMx::product_ABt(const SparseMx &a, const SparseMx &b) {
    traced trace("SparseMx::product_ABt");
    product_pattern_ABt(a, b);
    for (int32_t i = 1; i <= count; ++i) {
        ldvector &r = row[i];
        for (int32_t p = 1; p <= r.length(); ++p)
            r.value(p) = shared_dot(a.row[i], b.row[r.index(p)]);
    }
}

void SparseMx::product_AB_dense(const SparseMx &a, const SparseMx &b) {
    traced trace("SparseMx::product_AB_dense");
    product_pattern_ABt(a, b);
    const int32_t n = a.count;
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t j = 1; j <= n; ++j) {
            double sum = 0.0;
            // Each position takes n pairs of lookups, 1000 pairs in all for n = 10, and a zero sum
            // is stored like any other.
            for (int32_t k = 1; k <= n; ++k)
                sum += a.get(i, k) * b.get(k, j);
            store(i, j, sum);
        }
    }
}

// ---- symmetry tests ------------------------------------------------------------------------

// Rows are visited in order, so the mirror of an entry (i, j) lies after the place where row
// j's last mirror was found: each row's cursor only moves forward.
bool SparseMx::is_symmetric(double tol, int32_t first, int32_t last) const {
    traced trace("SparseMx::is_symmetric");
    return symmetric_rows(tol, first, last, nullptr);
}

bool SparseMx::is_symmetric(double tol, const dvector &factors) const {
    traced trace("SparseMx::is_symmetric");
    if (factors.length() != count) Thrower::internal_error("Row Factors Of Another Matrix");
    return symmetric_rows(tol, 1, count, &factors);
}

bool SparseMx::symmetric_rows(double tol, int32_t first, int32_t last,
                              const dvector *factors) const {
    // Nonpositive bounds stand for the ends of the matrix, so (0, 0) tests all of it.
    if (first <= 0) first = 1;
    if (last <= 0 || last > count) last = count;
    auto factor = [&](int32_t i) { return factors ? (*factors)[i] : 1.0; };
    lvector cursor_at;
    cursor_at.create(count, count);
    for (int32_t i = first; i <= last; ++i) {
        const ldvector &r = row[i];
        const double fi = factor(i);
        // The bound grows with the row's own size and factor, so scaling a whole row does not
        // change how strictly it is judged.
        const double t = tol * std::fabs(fi) * std::sqrt(row_norm2_below(i, 0));
        for (int32_t p = 1; p <= r.length(); ++p) {
            const int32_t j = r.index(p);
            // Columns ascend, so everything after this one is also outside the tested range.
            if (j > last) break;
            const ldvector &mirror = row[j];
            const int32_t n = mirror.length();
            // A cursor of 0 means that no mirror has been found in row j yet, and the search
            // starts at its first entry.
            int32_t q = cursor_at[j] + 1;
            while (q < n && mirror.index(q) < i)
                ++q;
            if (q <= n && mirror.index(q) == i) {
                // The factors make this a test of the row-scaled matrix: a(1, 2) = 2 and a(2, 1) =
                // 1 agree under factors 1 and 2.
                if (std::fabs(fi * r.value(p) - factor(j) * mirror.value(q)) > t) return false;
                cursor_at[j] = q;
            } else if (std::fabs(fi * r.value(p)) > t) {
                return false;
            }
        }
    }
    return true;
}

bool SparseMx::probe_symmetry(dvectorpool &vectors, double tol, int32_t groups,
                              const bmatrix &varmap, const bvector &bsize,
                              const lvector &order) const {
    return probe_symmetry(nullptr, vectors, tol, groups, varmap, bsize, order);
}

bool SparseMx::probe_symmetry(ServicePool *pool, dvectorpool &vectors, double tol, int32_t groups,
                              const bmatrix &varmap, const bvector &bsize,
                              const lvector &order) const {
    traced trace("SparseMx::probe_symmetry");
    const int32_t n = count;
    if (groups < 1) groups = 1;
    sparsework::borrowed_vectors borrowed(&vectors);
    dvector &p = *borrowed.take(n);
    dvector &q = *borrowed.take(n);
    dvector &r = *borrowed.take(n);
    dvector &s = *borrowed.take(groups);
    dvector &z = *borrowed.take(groups);
    const double tol2 = tol * tol;
    for (int32_t trial = 1; trial <= 4; ++trial) {
        // Random probes q, up to four: A q and its transpose product must agree.
        for (int32_t i = 1; i <= n; ++i)
            q[i] = 2.0 * ranf() - 1.0;
        // For a symmetric matrix r - p is zero apart from rounding. An unsymmetric one may pass a
        // single probe by chance, hence the repeats; one failure settles the answer.
        mv(p, q, pool);
        mtv(r, q, pool, &vectors);
        for (int32_t i = 1; i <= n; ++i)
            r[i] -= p[i];
        if (groups == 1) {
            double pp = 0.0, rr = 0.0;
            for (int32_t i = 1; i <= n; ++i) {
                pp += p[i] * p[i];
                rr += r[i] * r[i];
            }
            // Squares are compared with the squared tolerance, which saves the roots.
            if (rr > tol2 * pp) return false;
            continue;
        }
        // Equations are numbered node by node in the new order, as the node graph's
        // expansion numbers them; rows past the node equations belong to no group.
        s.fill(0.0);
        z.fill(0.0);
        int32_t e = 0;
        for (int32_t j = 1; j <= bsize.length() && e < n; ++j) {
            // An empty order means natural order. With block sizes 2, 1 and order 3, 1, equations
            // 1 and 2 belong to node 3 and equation 3 to node 1.
            const int32_t node = order.length() > 0 ? order[j] : j;
            for (int32_t k = 1; k <= bsize[j] && e < n; ++k) {
                // The equation number must advance even when the variable has no valid group, or
                // all later equations would be charged to the wrong node.
                ++e;
                const int32_t group = varmap(node, k);
                if (group < 1 || group > groups) continue;
                s[group] += p[e] * p[e];
                z[group] += r[e] * r[e];
            }
        }
        // Judging each group by its own size keeps large values in one from hiding asymmetry in
        // another. A group without equations has 0 on both sides and passes.
        for (int32_t g = 1; g <= groups; ++g)
            if (z[g] > tol2 * s[g]) return false;
    }
    return true;
}
