/*
 * Lays equally shaped matrices one below another in a single dmatrix and works on one slice at a
 * time through a dmatrixref over its rows. create and resize set the stacked matrix and the three
 * shape fields together, and the other methods rely on their agreement: rows locates a slice,
 * slice is the step from one to the next, and count bounds the index.
 */
#include "baselib/containers/dtensor.h"

#include <algorithm>

#include "baselib/containers/dmatrixref.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

dtensor::dtensor() {
    data.Create(0, 0, 0);
}

void dtensor::create(int32_t n, int32_t r, int32_t c, int32_t m) {
    traced trace("dtensor::create");
    // create(2, 3, 4, 5) makes 6 rows of 4 columns with room for 15 rows, and slice becomes 12.
    data.Create(n * r, c, r * m);
    rows = r;
    count = n;
    slice = r * c;
}

// The capacity field holds the row capacity plus one, and the reservation is compared with
// that stored value.
void dtensor::resize(int32_t n, int32_t r, int32_t c, int32_t m) {
    traced trace("dtensor::resize");
    // Only the total row count matters here: going from 2 slices of 3 rows to 3 slices of 2 leaves
    // the stacked matrix alone if the reservation fits, and the same elements are simply divided
    // anew.
    if (n * r != data.rows() || c != data.cols() || r * m > data.capacity_bits())
        data.Resize(n * r, c, r * m);
    rows = r;
    count = n;
    slice = r * c;
}

void dtensor::set_identity() {
    traced trace("dtensor::set_identity");
    dmatrix identity;
    identity.Create(rows, data.cols(), 0);
    identity.SetDiagonal(0, 1);
    dmatrixref view(data.data(), rows, data.cols());
    for (int32_t k = 1; k <= count; ++k) {
        view.Assign(identity);
        // Slices are contiguous, so adding slice elements reaches the next one. The last step
        // moves the view beyond the final slice, where it is no longer used.
        view.point_at(view.data() + slice, rows);
    }
}

namespace {

// Slices outside 1..count would be read or written past the stacked matrix.
void check_slice(int32_t k, int32_t count, const char *operation) {
    if (k < 1 || k > count) index_error(k, count, operation);
}

} // namespace

void dtensor::set(int32_t k, const dmatrix &m) {
    traced trace("dtensor::set");
    // The shape is checked first because a view cannot be resized to fit m.
    if (m.rows() != rows || m.cols() != data.cols()) trap_error("Size Mismatch in dtensor::set");
    check_slice(k, count, "dtensor::set");
    dmatrixref view(&(*this)(k, 1, 1), rows, data.cols());
    view.Assign(m);
}

void dtensor::get(dmatrix &m, int32_t k) const {
    traced trace("dtensor::get");
    if (m.rows() != rows || m.cols() != data.cols()) trap_error("Size Mismatch in dtensor::get");
    check_slice(k, count, "dtensor::get");
    // dmatrixref takes a non-const pointer, hence the cast; the view serves only as the source of
    // the Assign.
    dmatrixref view(const_cast<double *>(&(*this)(k, 1, 1)), rows, data.cols());
    m.Assign(view);
}

void dtensor::print(FILE *stream, const char *label, int32_t digits, int32_t per_block) const {
    traced trace("dtensor::print");
    matrix_storage::print_column_blocks(
        stream, label, data.cols(), per_block, digits + 2, [&](int32_t first, int32_t last) {
            // Each block of columns runs through all slices, so a slice wider than per_block is
            // printed in pieces.
            for (int32_t k = 1; k <= count; ++k) {
                fprintf(stream, "--- %d ------------------------------\n", k);
                for (int32_t i = 1; i <= rows; ++i) {
                    fprintf(stream, "%6d", i);
                    for (int32_t j = first; j <= last; ++j)
                        matrix_storage::print_real(stream, (*this)(k, i, j), digits);
                    fputc('\n', stream);
                }
            }
        });
}
