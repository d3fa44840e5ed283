#include "baselib/linalg/splitsweeps.h"

#include "baselib/linalg/sparsemx.h"
#include "baselib/linalg/sparsemx_detail.h"

using sparserow::columns_of;
using sparserow::values_of;

bool split_sweeps::build(const SparseMx &a, const SparseMx &factor) {
    release();
    const int32_t n = a.count;
    if (n <= 0 || factor.count != n) return false;
    // The system matrix: each non-empty row must start where the last one ended, one unused
    // position 0 between them, in both arrays alike.
    a_start_.resize(static_cast<size_t>(n) + 1);
    const int32_t *columns = nullptr;
    const double *values = nullptr;
    int64_t offset = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &r = a.row[i];
        a_start_[static_cast<size_t>(i) - 1] = static_cast<int32_t>(offset);
        const int32_t length = r.length();
        if (length == 0) continue;
        if (!columns) {
            columns = columns_of(r);
            values = values_of(r);
        }
        if (columns_of(r) != columns + offset || values_of(r) != values + offset) {
            release();
            return false;
        }
        offset += length + 1;
        if (offset > INT32_MAX) {
            release();
            return false;
        }
    }
    a_start_[static_cast<size_t>(n)] = static_cast<int32_t>(offset);
    a_columns_ = columns;
    a_values_ = values;
    // The factor, split at each row's diagonal.
    int64_t lower = 0, upper = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &r = factor.row[i];
        const int32_t d = sparserow::first_at_or_after(r, i);
        if (d == 0 || r.index(d) != i) {
            release();
            return false;
        }
        lower += d - 1;
        upper += r.length() - d;
    }
    if (lower > INT32_MAX || upper > INT32_MAX) {
        release();
        return false;
    }
    // Sized once and written in place: the layout is made again for every solve, and a
    // push_back per entry, with its test for room, cost more than the copy itself.
    lower_start_.resize(static_cast<size_t>(n) + 1);
    upper_start_.resize(static_cast<size_t>(n) + 1);
    upper_columns_.resize(static_cast<size_t>(upper));
    lower_values_.resize(static_cast<size_t>(lower));
    upper_values_.resize(static_cast<size_t>(upper));
    inverse_pivot_.resize(static_cast<size_t>(n));
    // Where each factor row's strict lower part has the columns that open the system row, in
    // the same order (a factor without fill), the operator reads those columns once for the
    // product and the forward sweep alike.
    lower_shared_ = true;
    for (int32_t i = 1; i <= n && lower_shared_; ++i) {
        const ldvector &r = factor.row[i];
        const int32_t d = sparserow::first_at_or_after(r, i);
        const ldvector &ra = a.row[i];
        if (d - 1 > ra.length()) {
            lower_shared_ = false;
            break;
        }
        const int32_t *c = columns_of(r);
        const int32_t *ca = columns_of(ra);
        for (int32_t p = 1; p < d; ++p)
            if (c[p] != ca[p]) {
                lower_shared_ = false;
                break;
            }
    }
    if (!lower_shared_) lower_columns_.resize(static_cast<size_t>(lower));
    int32_t *lc = lower_columns_.data(), *uc = upper_columns_.data();
    double *lv = lower_values_.data(), *uv = upper_values_.data();
    int32_t lk = 0, uk = 0;
    lower_start_[0] = 0;
    upper_start_[0] = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &r = factor.row[i];
        const int32_t d = sparserow::first_at_or_after(r, i);
        const int32_t *c = columns_of(r);
        const double *v = values_of(r);
        for (int32_t p = 1; p < d; ++p, ++lk) {
            if (!lower_shared_) lc[lk] = c[p];
            lv[lk] = v[p];
        }
        for (int32_t q = d + 1; q <= r.length(); ++q, ++uk) {
            uc[uk] = c[q];
            uv[uk] = v[q];
        }
        inverse_pivot_[static_cast<size_t>(i) - 1] = v[d];
        lower_start_[static_cast<size_t>(i)] = lk;
        upper_start_[static_cast<size_t>(i)] = uk;
    }
    n_ = n;
    return true;
}

void split_sweeps::release() {
    n_ = 0;
    lower_shared_ = false;
    // swap with empty vectors: clear alone would keep the storage.
    std::vector<int32_t>().swap(lower_start_);
    std::vector<int32_t>().swap(lower_columns_);
    std::vector<int32_t>().swap(upper_start_);
    std::vector<int32_t>().swap(upper_columns_);
    std::vector<double>().swap(lower_values_);
    std::vector<double>().swap(upper_values_);
    std::vector<double>().swap(inverse_pivot_);
    std::vector<int32_t>().swap(a_start_);
    a_columns_ = nullptr;
    a_values_ = nullptr;
}

void split_sweeps::forward(double *y, const double *b) const {
    const int32_t *start = lower_start_.data();
    const double *v = lower_values_.data();
    const double *pivot = inverse_pivot_.data();
    for (int32_t i = 0; i < n_; ++i) {
        // Row i's lower columns: its own, or those that open the system row.
        const int32_t *c = lower_shared_ ? a_columns_ + a_start_[static_cast<size_t>(i)] + 1
                                         : lower_columns_.data() + start[i];
        double s = 0.0;
        for (int32_t k = start[i]; k < start[i + 1]; ++k)
            s += v[k] * y[c[k - start[i]] - 1];
        y[i] = pivot[i] * (b[i] - s);
    }
}

void split_sweeps::backward(double *x, const double *y) const {
    const int32_t *start = upper_start_.data();
    const int32_t *c = upper_columns_.data();
    const double *v = upper_values_.data();
    const double *pivot = inverse_pivot_.data();
    for (int32_t i = n_ - 1; i >= 0; --i) {
        double s = 0.0;
        for (int32_t k = start[i]; k < start[i + 1]; ++k)
            s += v[k] * x[c[k] - 1];
        x[i] = pivot[i] * (y[i] - s);
    }
}

void split_sweeps::apply(double *w, double *y, const double *p) const {
    backward(y, p);
    const int32_t *start = lower_start_.data();
    const double *v = lower_values_.data();
    const double *pivot = inverse_pivot_.data();
    const int32_t *a_start = a_start_.data();
    if (lower_shared_) {
        // The product's sum and the forward sweep's run side by side over the columns they
        // share, each in its own order: two chains of additions where there was one, and the
        // columns read once.
        for (int32_t i = 0; i < n_; ++i) {
            int32_t k = a_start[i] + 1;
            const int32_t end = a_start[i + 1];
            double t = 0.0, s = 0.0;
            for (int32_t m = start[i]; m < start[i + 1]; ++m, ++k) {
                const int32_t c = a_columns_[k] - 1;
                t += a_values_[k] * y[c];
                s += v[m] * w[c];
            }
            for (; k < end; ++k)
                t += a_values_[k] * y[a_columns_[k] - 1];
            w[i] = pivot[i] * (t - s);
        }
        return;
    }
    const int32_t *c = lower_columns_.data();
    for (int32_t i = 0; i < n_; ++i) {
        double t = 0.0;
        for (int32_t k = a_start[i] + 1; k < a_start[i + 1]; ++k)
            t += a_values_[k] * y[a_columns_[k] - 1];
        double s = 0.0;
        for (int32_t k = start[i]; k < start[i + 1]; ++k)
            s += v[k] * w[c[k] - 1];
        w[i] = pivot[i] * (t - s);
    }
}
