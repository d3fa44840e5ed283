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
    lower_start_.reserve(static_cast<size_t>(n) + 1);
    upper_start_.reserve(static_cast<size_t>(n) + 1);
    lower_columns_.reserve(static_cast<size_t>(lower));
    lower_values_.reserve(static_cast<size_t>(lower));
    upper_columns_.reserve(static_cast<size_t>(upper));
    upper_values_.reserve(static_cast<size_t>(upper));
    inverse_pivot_.reserve(static_cast<size_t>(n));
    lower_start_.push_back(0);
    upper_start_.push_back(0);
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &r = factor.row[i];
        const int32_t d = sparserow::first_at_or_after(r, i);
        const int32_t *c = columns_of(r);
        const double *v = values_of(r);
        for (int32_t p = 1; p < d; ++p) {
            lower_columns_.push_back(c[p]);
            lower_values_.push_back(v[p]);
        }
        for (int32_t q = d + 1; q <= r.length(); ++q) {
            upper_columns_.push_back(c[q]);
            upper_values_.push_back(v[q]);
        }
        inverse_pivot_.push_back(v[d]);
        lower_start_.push_back(static_cast<int32_t>(lower_columns_.size()));
        upper_start_.push_back(static_cast<int32_t>(upper_columns_.size()));
    }
    n_ = n;
    return true;
}

void split_sweeps::release() {
    n_ = 0;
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
    const int32_t *c = lower_columns_.data();
    const double *v = lower_values_.data();
    const double *pivot = inverse_pivot_.data();
    for (int32_t i = 0; i < n_; ++i) {
        double s = 0.0;
        for (int32_t k = start[i]; k < start[i + 1]; ++k)
            s += v[k] * y[c[k] - 1];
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
    const int32_t *c = lower_columns_.data();
    const double *v = lower_values_.data();
    const double *pivot = inverse_pivot_.data();
    const int32_t *a_start = a_start_.data();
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
