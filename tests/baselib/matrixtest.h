#pragma once
// Helpers shared by the matrix tests.
#include <cstdint>

#include "baselib/vectortest.h"

namespace matrixtest {

using vectortest::bytes_now;
using vectortest::error_of;

// The five header words of a matrix, to show that a refused operation changed nothing.
template <class M> struct header_words {
    const void *data;
    int32_t rows, cols, capacity, reference, allocated;
    explicit header_words(const M &m)
        : data(m.data()), rows(m.rows()), cols(m.cols()), capacity(m.capacity_bits()),
          reference(m.reference()), allocated(m.allocated()) {}
    bool operator==(const header_words &) const = default;
};

// A reference view of a member that no operation of the system views: the header as the
// view constructor makes it for dmatrix. It is emptied before it goes.
template <class M> struct matrix_view_of : M {
    matrix_view_of(typename M::value_type *elements, int32_t rows, int32_t cols) {
        this->data_ = elements;
        this->rows_ = rows;
        this->cols_ = cols;
        this->allocated_ = rows * cols;
        this->capword_ = (rows << 4) | 1;
    }
    ~matrix_view_of() { this->clear_header(); }
};

} // namespace matrixtest
