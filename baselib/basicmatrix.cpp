/*
 * Supplies the untyped storage and text output beneath a matrix: zero-filled blocks of elements,
 * the size check for their dimensions, error reports and pieces of a printed table. The block
 * functions take the element size as an argument and keep the current context's bytes_in_use in
 * step with what they allocate and free. Blocks carry no record of their length, so the caller
 * must remember the element count and hand it back unchanged.
 */
#include "baselib/basicmatrix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "baselib/bstring.h"
#include "baselib/rtexception.h"
#include "baselib/threadcontext.h"

void *matrix_storage::take(int32_t count, size_t size) {
    void *block = calloc(static_cast<size_t>(count), size);
    if (!block) throw std::bad_alloc();
    current_context()->bytes_in_use += static_cast<uint64_t>(count) * size;
    return block;
}

// The count and size must be those the block was last taken or regrown with, or bytes_in_use
// drifts.
void matrix_storage::give_back(void *block, int32_t count, size_t size) {
    free(block);
    current_context()->bytes_in_use -= static_cast<uint64_t>(count) * size;
}

// realloc keeps the old block intact when it fails, so a failed allocation leaves the matrix
// as it was.
void *matrix_storage::regrow(void *block, int32_t old_count, int32_t new_count, size_t size) {
    void *grown = realloc(block, static_cast<size_t>(new_count) * size);
    if (!grown) throw std::bad_alloc();
    // realloc leaves the added tail undefined, so it is cleared to match take. new_count must not
    // be below old_count: a negative difference would become a huge length. Growing 6 elements of
    // 8 bytes to 10 clears 32 bytes from offset 48.
    memset(static_cast<char *>(grown) + static_cast<size_t>(old_count) * size, 0,
           static_cast<size_t>(new_count - old_count) * size);
    uint64_t &bytes = current_context()->bytes_in_use;
    bytes += static_cast<uint64_t>(new_count) * size;
    bytes -= static_cast<uint64_t>(old_count) * size;
    return grown;
}

int32_t matrix_storage::block_size(int32_t rows, int32_t cols, int32_t reserved,
                                   const char *operation) {
    if (rows < 0) index_error(rows, max_rows, operation);
    if (cols < 0) index_error(cols, INT32_MAX, operation);
    if (reserved < 0) index_error(reserved, max_rows, operation);
    int32_t capacity = std::max(rows, reserved);
    if (capacity > max_rows) index_error(capacity, max_rows, operation);
    // Multiplied in 64 bits because the product can exceed int32_t. With 3 columns, 4 rows and 10
    // reserved, the result is 30 elements.
    int64_t n = static_cast<int64_t>(cols) * capacity;
    // Capacity is at least 1 here, since a zero capacity gives n = 0, so the division is defined.
    if (n > INT32_MAX) index_error(cols, static_cast<int32_t>(INT32_MAX / capacity), operation);
    return static_cast<int32_t>(n);
}

void matrix_storage::refuse_reference(const char *module, const char *operation) {
    char text[80];
    // Longer text is cut to 79 characters.
    snprintf(text, sizeof text, "Illegal %s Reference %s", module, operation);
    trap_error(text);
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
    // A per_block below 1 puts all columns in one block; the result is at least 1 even without
    // columns.
    return per_block >= 1 ? per_block : std::max(cols, 1);
}

void matrix_storage::print_column_numbers(FILE *stream, int32_t first, int32_t last,
                                          int32_t width) {
    fputs("    ", stream);
    // last is inclusive.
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
