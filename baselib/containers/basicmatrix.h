#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "baselib/containers/basicvector.h"

// The matrix family: dense 1-based matrices of one element type, stored row after row in one
// block that may hold reserved rows beyond the rows in use. The header has five words: the
// element pointer, rows, cols, the capacity word and the allocated element count; storage is
// counted in the byte total of the thread that allocates or frees it.
//
// The element pointer addresses element (1, 1), the first element of the block, never a
// place before it; element (i, j) is data[(i - 1) * cols + (j - 1)]. A reference view
// (dmatrixref) points at the first viewed element of someone else's array in the same way.
//
// This header holds the declarations and the accessors that hot loops use; the bodies are in
// basicmatrix_impl.h, compiled once per member in the member's own module.

// What the template does outside its element type: the size checks, the refusals and the
// shared print layout. Blocks are taken, grown and given back, with their byte accounting,
// as the vectors' arrays are (vector_storage). Compiled once, in basicmatrix.cpp.
namespace matrix_storage {
// Row capacities are kept plus one in the 28 upper bits of the capacity word.
constexpr int32_t max_rows = (1 << 27) - 2;

// cols * max(rows, reserved): the element count of a block. Negative sizes, row counts beyond
// the capacity field and blocks beyond 2^31 - 1 elements are refused as index errors.
int32_t block_size(int32_t rows, int32_t cols, int32_t reserved, const char *operation);

[[noreturn]] void refuse_move();
[[noreturn]] void refuse_dimension();

// The block print: the label line, the column numbers of each block of columns and the
// number that starts each row.
void print_label(FILE *stream, const char *label);
// Columns per block below 1 print all columns in one block.
int32_t columns_per_block(int32_t per_block, int32_t cols);
void print_column_numbers(FILE *stream, int32_t first, int32_t last, int32_t width);
// The label line, then columns 1..cols in blocks of per_block, each block headed by its
// column numbers in fields of number_width and its rows written by write_block(first, last).
template <class WriteBlock>
void print_column_blocks(FILE *stream, const char *label, int32_t cols, int32_t per_block,
                         int32_t number_width, WriteBlock write_block) {
    print_label(stream, label);
    int32_t step = columns_per_block(per_block, cols);
    for (int32_t first = 1; first <= cols; first += step) {
        int32_t last = std::min(first + step - 1, cols);
        print_column_numbers(stream, first, last, number_width);
        write_block(first, last);
    }
}
void print_row_number(FILE *stream, int32_t row);
// " %s" with the number formatter's text of a double to the given significant digits.
void print_real(FILE *stream, double value, int32_t digits);
// " %*d": an integer element in a field of the given width.
void print_integer(FILE *stream, int32_t value, int32_t width);

// New storage of the new shape for m, keeping the overlapping top-left elements, the rest
// zero. The new storage is made before the old is let go, so a refused size leaves m as it
// was. M is any row-major 1-based matrix with allocated(), rows(), cols(), element (i, j),
// Create, Release and a move assignment that takes the other's storage.
template <class M>
void reshape_keeping_overlap(M &m, int32_t rows, int32_t cols, int32_t reserved) {
    if (m.allocated() == 0) {
        m.Create(rows, cols, reserved);
        return;
    }
    M shaped;
    shaped.Create(rows, cols, reserved);
    int32_t kept_rows = std::min(m.rows(), rows);
    int32_t kept_cols = std::min(m.cols(), cols);
    for (int32_t i = 1; i <= kept_rows; ++i)
        for (int32_t j = 1; j <= kept_cols; ++j)
            shaped(i, j) = m(i, j);
    m.Release();
    m = static_cast<M &&>(shaped);
}
} // namespace matrix_storage

// The template of the family. Traits give the element type, the member class and the
// module's names, and print one element:
//   using value_type; using matrix_type (the member class);
//   static constexpr const char *name, *create_name, *release_name, *resize_name;
//   static void print_element(FILE *, const value_type &, int32_t width_or_digits);
template <class Traits> class basic_matrix {
public:
    using traits_type = Traits;
    using value_type = typename Traits::value_type;
    using matrix_type = typename Traits::matrix_type;
    using T = value_type;

    basic_matrix() = default;
    // Copying a header would share a block that both copies then free: headers are moved.
    basic_matrix(const basic_matrix &) = delete;
    basic_matrix &operator=(const basic_matrix &) = delete;
    basic_matrix(basic_matrix &&source) noexcept { take_header(source); }
    // Hands the header over as it is, a view's included (arrays of matrices move their
    // elements so when they grow); an owner's own block is given back first.
    basic_matrix &operator=(basic_matrix &&source) noexcept {
        if (&source != this) {
            drop_storage();
            take_header(source);
        }
        return *this;
    }
    // A view is abandoned, never freed: its storage has an owner.
    ~basic_matrix() {
        if (allocated_ > 0 && !is_reference())
            vector_storage::give_back(data_, allocated_, sizeof(T));
    }

    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    int32_t allocated() const { return allocated_; }
    // The stored capacity field: the row capacity plus one for a created matrix, the rows of
    // a reference view.
    int32_t capacity_bits() const { return capword_ >> 4; }
    // The reference field as a signed 4-bit number: 0 for an owner, 1 for a view.
    int32_t reference() const {
        return static_cast<int32_t>(static_cast<uint32_t>(capword_) << 28) >> 28;
    }
    bool is_reference() const { return (capword_ & 15) != 0; }

    T &operator()(int32_t i, int32_t j) { return data_[(i - 1) * cols_ + (j - 1)]; }
    const T &operator()(int32_t i, int32_t j) const { return data_[(i - 1) * cols_ + (j - 1)]; }
    // Element (1, 1), null when no storage is held.
    T *data() { return data_; }
    const T *data() const { return data_; }
    // Element (i, 1): row(i)[j - 1] is element (i, j).
    T *row(int32_t i) { return data_ + (i - 1) * cols_; }
    const T *row(int32_t i) const { return data_ + (i - 1) * cols_; }

    // Lifecycle.
    void Create(int32_t rows, int32_t cols, int32_t reserved);
    void Release();
    void Resize(int32_t rows, int32_t cols, int32_t reserved);
    // The rows in use, for owners that fill a block from the front one row at a time (the
    // meshes append cells this way): within the block only the count changes, untraced and
    // without touching the values; beyond it, or on a view, this is Resize.
    void SetRows(int32_t rows) {
        if (rows >= 0 && !is_reference() && cols_ > 0 &&
            static_cast<int64_t>(rows) * cols_ <= allocated_) {
            rows_ = rows;
            return;
        }
        Resize(rows, cols_, rows);
    }
    void Reshape(int32_t rows, int32_t cols, int32_t reserved);
    matrix_type &Move(basic_matrix &other);

    // Content.
    matrix_type &Assign(const basic_matrix &source);
    matrix_type &Fill(T value);
    matrix_type &SetDiagonal(T off_diagonal, T diagonal);

    // Prints: the third argument is the field width of an integer member, the significant
    // digits of a real member; point members print every element on a line of its own.
    void PrintRows(FILE *stream, const char *label, int32_t width) const;
    void Print(FILE *stream, const char *label, int32_t width, int32_t per_block) const;

protected:
    T *data_ = nullptr; // element (1, 1); null when no storage is held
    int32_t rows_ = 0;
    int32_t cols_ = 0;
    int32_t capword_ = 0; // bits 0-3: reference field; bits 4-31: row capacity plus one
    int32_t allocated_ = 0;

    matrix_type &self() { return static_cast<matrix_type &>(*this); }
    void clear_header() {
        data_ = nullptr;
        rows_ = cols_ = capword_ = allocated_ = 0;
    }
    void take_header(basic_matrix &source) {
        data_ = source.data_;
        rows_ = source.rows_;
        cols_ = source.cols_;
        capword_ = source.capword_;
        allocated_ = source.allocated_;
        source.clear_header();
    }
    void set_capacity_bits(int32_t value) { capword_ = (value << 4) | (capword_ & 15); }

private:
    void drop_storage();
};
