#pragma once
// The bodies of the matrix template. Only a member's own module includes this file, and
// instantiates the template there once for its traits:
//     template class basic_matrix<lmatrix_traits>;

#include <algorithm>
#include <cstring>

#include "baselib/containers/basicmatrix.h"
#include "baselib/runtime/tbtable.h"

// ---- lifecycle ----------------------------------------------------------------------------

// An owner's block is given back; a view's storage belongs to someone else and is let go.
template <class Traits> void basic_matrix<Traits>::drop_storage() {
    if (allocated_ > 0 && !is_reference()) vector_storage::give_back(data_, allocated_, sizeof(T));
    clear_header();
}

// Creating over a header that still holds a block gives that block back first, so that no
// storage is lost; over a view it abandons the view.
template <class Traits>
void basic_matrix<Traits>::Create(int32_t rows, int32_t cols, int32_t reserved) {
    traced trace(Traits::create_name);
    int32_t n = matrix_storage::block_size(rows, cols, reserved, Traits::create_name);
    drop_storage();
    if (n > 0) data_ = static_cast<T *>(vector_storage::take(n, sizeof(T)));
    rows_ = rows;
    cols_ = cols;
    allocated_ = n;
    if (cols > 0) capword_ = (n / cols + 1) << 4;
}

template <class Traits> void basic_matrix<Traits>::Release() {
    traced trace(Traits::release_name);
    if (is_reference()) vector_storage::refuse_reference(Traits::name, "Release");
    drop_storage();
}

// With an unchanged column count the block only grows, so rows dropped by a smaller Resize
// come back with their old values and rows of a grown block are zero.
template <class Traits>
void basic_matrix<Traits>::Resize(int32_t rows, int32_t cols, int32_t reserved) {
    traced trace(Traits::resize_name);
    if (is_reference()) vector_storage::refuse_reference(Traits::name, "Resize");
    if (allocated_ == 0) {
        Create(rows, cols, reserved);
        return;
    }
    if (cols != cols_) {
        Reshape(rows, cols, reserved);
        return;
    }
    int32_t n = matrix_storage::block_size(rows, cols, reserved, Traits::resize_name);
    if (allocated_ < n) {
        data_ = static_cast<T *>(vector_storage::regrow(data_, allocated_, n, sizeof(T)));
        allocated_ = n;
    }
    rows_ = rows;
    set_capacity_bits(allocated_ / cols_ + 1);
}

template <class Traits>
void basic_matrix<Traits>::Reshape(int32_t rows, int32_t cols, int32_t reserved) {
    if (is_reference()) vector_storage::refuse_reference(Traits::name, "Reshape");
    matrix_storage::reshape_keeping_overlap(*this, rows, cols, reserved);
}

template <class Traits> auto basic_matrix<Traits>::Move(basic_matrix &other) -> matrix_type & {
    if (&other == this) return self();
    if (is_reference() || other.is_reference()) matrix_storage::refuse_move();
    drop_storage();
    take_header(other);
    return self();
}

// ---- content ------------------------------------------------------------------------------

template <class Traits>
auto basic_matrix<Traits>::Assign(const basic_matrix &source) -> matrix_type & {
    if (&source == this) return self();
    bool same_shape = rows_ == source.rows_ && cols_ == source.cols_;
    if (is_reference() && !same_shape) matrix_storage::refuse_dimension();
    if (!same_shape) Resize(source.rows_, source.cols_, 0);
    int64_t n = static_cast<int64_t>(rows_) * cols_;
    if (n > 0) memmove(data_, source.data_, static_cast<size_t>(n) * sizeof(T));
    return self();
}

// Reserved rows are filled too: a later Resize that brings them into use shows the value.
template <class Traits> auto basic_matrix<Traits>::Fill(T value) -> matrix_type & {
    std::fill(data_, data_ + allocated_, value);
    return self();
}

template <class Traits>
auto basic_matrix<Traits>::SetDiagonal(T off_diagonal, T diagonal) -> matrix_type & {
    if (rows_ != cols_) matrix_storage::refuse_dimension();
    std::fill(data_, data_ + static_cast<int64_t>(rows_) * cols_, off_diagonal);
    for (int32_t i = 1; i <= rows_; ++i)
        (*this)(i, i) = diagonal;
    return self();
}

// ---- prints -------------------------------------------------------------------------------

template <class Traits>
void basic_matrix<Traits>::PrintRows(FILE *stream, const char *label, int32_t width) const {
    matrix_storage::print_label(stream, label);
    for (int32_t i = 1; i <= rows_; ++i) {
        for (int32_t j = 1; j <= cols_; ++j)
            Traits::print_element(stream, (*this)(i, j), width);
        fputc('\n', stream);
    }
}

template <class Traits>
void basic_matrix<Traits>::Print(FILE *stream, const char *label, int32_t width,
                                 int32_t per_block) const {
    matrix_storage::print_column_blocks(
        stream, label, cols_, per_block, width + 1, [&](int32_t first, int32_t last) {
            for (int32_t i = 1; i <= rows_; ++i) {
                matrix_storage::print_row_number(stream, i);
                for (int32_t j = first; j <= last; ++j)
                    Traits::print_element(stream, (*this)(i, j), width);
                fputc('\n', stream);
            }
        });
}
