/*
 * Does the matrix work that needs no element type. Create and Resize call block_size before they
 * touch storage, so a refused shape leaves the matrix unchanged. The print helpers hold no state:
 * the template calls them in output order, label first, then column numbers, then rows.
 */
#include "baselib/containers/basicmatrix.h"

#include <algorithm>

#include "baselib/text/bstring.h"
#include "baselib/runtime/rtexception.h"

int32_t matrix_storage::block_size(int32_t rows, int32_t cols, int32_t reserved,
                                   const char *operation) {
    if (rows < 0) index_error(rows, max_rows, operation);
    if (cols < 0) index_error(cols, INT32_MAX, operation);
    if (reserved < 0) index_error(reserved, max_rows, operation);
    // Reserved rows count even when none are in use: 0 rows, 3 columns and 10 reserved give 30.
    int32_t capacity = std::max(rows, reserved);
    if (capacity > max_rows) index_error(capacity, max_rows, operation);
    int64_t n = static_cast<int64_t>(cols) * capacity;
    // Capacity cannot be 0 here, since n would be 0; for 100000 rows the reported column limit is
    // 21474.
    if (n > INT32_MAX) index_error(cols, static_cast<int32_t>(INT32_MAX / capacity), operation);
    return static_cast<int32_t>(n);
}

void matrix_storage::refuse_move() {
    uncle_error("Move(reference) is illegal.");
}

void matrix_storage::refuse_dimension() {
    uncle_error("MATRIX DIMENSION ERROR");
}

void matrix_storage::print_label(FILE *stream, const char *label) {
    fprintf(stream, "%s\n", label ? label : "");
}

int32_t matrix_storage::columns_per_block(int32_t per_block, int32_t cols) {
    // At least 1 even without columns, so the caller's block step stays positive.
    return per_block >= 1 ? per_block : std::max(cols, 1);
}

void matrix_storage::print_column_numbers(FILE *stream, int32_t first, int32_t last,
                                          int32_t width) {
    fputs("    ", stream);
    for (int32_t j = first; j <= last; ++j)
        fprintf(stream, "%*d", width, j);
    fputc('\n', stream);
}

void matrix_storage::print_row_number(FILE *stream, int32_t row) {
    fprintf(stream, "%6d|", row);
}

void matrix_storage::print_real(FILE *stream, double value, int32_t digits) {
    bstring text;
    format_number(text, value, digits, false, false);
    fprintf(stream, " %s", text.text ? text.text : "");
}

void matrix_storage::print_integer(FILE *stream, int32_t value, int32_t width) {
    fprintf(stream, " %*d", width, value);
}
