/*
 * Keeps a row-major block of doubles taken with calloc and returned with free, with allocated_
 * deciding whether there is a block to free. Create starts afresh, while Resize keeps the contents
 * and picks its path by the column count: an unchanged count needs at most one flat copy, and a
 * changed one goes through Reshape. Assign resizes only on a shape mismatch and then copies the
 * elements.
 */
#include "baselib/containers/dplainmatrix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "baselib/containers/basicmatrix.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

namespace {

// cols * max(rows, capacity), refused as an index error beyond 2^31 - 1 elements.
int32_t element_count(int32_t rows, int32_t cols, int32_t capacity) {
    // The product is formed in 64 bits, since 50000 x 50000 would overflow 32. That case is
    // refused with 2147483647 / 50000 = 42949 as the largest column count that fits.
    int64_t n = static_cast<int64_t>(cols) * std::max(rows, capacity);
    if (n > INT32_MAX) index_error(cols, INT32_MAX / std::max(std::max(rows, capacity), 1));
    return n > 0 ? static_cast<int32_t>(n) : 0;
}

double *zeroed(int32_t count) {
    void *p = calloc(static_cast<size_t>(count), sizeof(double));
    if (!p) throw std::bad_alloc();
    return static_cast<double *>(p);
}

} // namespace

void dplainmatrix::Create(int32_t rows, int32_t cols, int32_t capacity) {
    int32_t n = element_count(rows, cols, capacity);
    // The new block is obtained before the old one is freed, so a bad_alloc leaves the matrix as
    // it was.
    double *block = n > 0 ? zeroed(n) : nullptr;
    Release();
    data_ = block;
    rows_ = rows;
    cols_ = cols;
    allocated_ = n;
    // Create(3, 4, 5) allocates 4 * 5 = 20 doubles and stores 20 / 4 + 1 = 6.
    row_capacity_ = cols > 0 ? n / cols + 1 : 0;
}

void dplainmatrix::Release() {
    if (allocated_ > 0) free(data_);
    data_ = nullptr;
    rows_ = cols_ = row_capacity_ = allocated_ = 0;
}

void dplainmatrix::Fill(double value) {
    std::fill(data_, data_ + allocated_, value);
}

void dplainmatrix::Reshape(int32_t rows, int32_t cols, int32_t capacity) {
    matrix_storage::reshape_keeping_overlap(*this, rows, cols, capacity);
}

dplainmatrix &dplainmatrix::operator=(dplainmatrix &&source) noexcept {
    if (&source == this) return *this;
    // Release zeroes this header, so the swaps below leave the source empty, with nothing to free.
    Release();
    std::swap(data_, source.data_);
    std::swap(rows_, source.rows_);
    std::swap(cols_, source.cols_);
    std::swap(row_capacity_, source.row_capacity_);
    std::swap(allocated_, source.allocated_);
    return *this;
}

void dplainmatrix::Resize(int32_t rows, int32_t cols, int32_t capacity) {
    // Past this test there is a block, hence cols_ is above 0 and the division at the end is
    // defined.
    if (allocated_ == 0) {
        Create(rows, cols, capacity);
        return;
    }
    if (cols != cols_) {
        Reshape(rows, cols, capacity);
        return;
    }
    int32_t n = element_count(rows, cols, capacity);
    if (n > allocated_) {
        double *block = zeroed(n);
        // With the column count unchanged, element (i, j) keeps its offset, so one flat copy
        // preserves every row.
        memcpy(block, data_, static_cast<size_t>(allocated_) * sizeof(double));
        free(data_);
        data_ = block;
        allocated_ = n;
    }
    rows_ = rows;
    row_capacity_ = allocated_ / cols_ + 1;
}

void dplainmatrix::Assign(const dplainmatrix &b) {
    if (&b == this) return;
    // No reserve is requested, and only the rows * cols visible elements are copied; b's reserved
    // rows stay behind.
    if (rows_ != b.rows_ || cols_ != b.cols_) Resize(b.rows_, b.cols_, 0);
    int64_t n = static_cast<int64_t>(rows_) * cols_;
    if (n > 0) memcpy(data_, b.data_, static_cast<size_t>(n) * sizeof(double));
}

void dplainmatrix::Print(FILE *file, const char *label, int32_t digits) const {
    matrix_storage::print_label(file, label);
    for (int32_t i = 1; i <= rows_; ++i) {
        for (int32_t j = 1; j <= cols_; ++j)
            matrix_storage::print_real(file, (*this)(i, j), digits);
        fputc('\n', file);
    }
}

void dplainmatrix::PrintBlocks(FILE *file, const char *label, int32_t digits,
                               int32_t per_block) const {
    matrix_storage::print_column_blocks(
        file, label, cols_, per_block, digits + 1, [&](int32_t first, int32_t last) {
            for (int32_t i = 1; i <= rows_; ++i) {
                fprintf(file, "%6d", i);
                for (int32_t j = first; j <= last; ++j)
                    matrix_storage::print_real(file, (*this)(i, j), digits);
                fputc('\n', file);
            }
        });
}

dplainmatrix::~dplainmatrix() {
    pending_hold hold;
    Release();
}
