#include "baselib/containers/basicvector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "baselib/text/bstring.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// "module::operation", for the messages that name an operation.
struct operation_name {
    char text[64];
    operation_name(const char *module, const char *operation) {
        snprintf(text, sizeof text, "%s::%s", module, operation);
    }
};

} // namespace

void *vector_storage::take(int32_t cells, size_t size) {
    void *base = calloc(static_cast<size_t>(cells), size);
    if (!base) throw std::bad_alloc();
    current_context()->bytes_in_use += static_cast<uint64_t>(cells) * size;
    return base;
}

void vector_storage::give_back(void *base, int32_t cells, size_t size) {
    free(base);
    current_context()->bytes_in_use -= static_cast<uint64_t>(cells) * size;
}

// realloc keeps the old array intact when it fails, so a failed allocation leaves the vector
// as it was; large arrays are moved by remapping their pages instead of copying them.
void *vector_storage::regrow(void *base, int32_t old_slots, int32_t new_slots, size_t size) {
    void *grown = realloc(base, static_cast<size_t>(new_slots) * size);
    if (!grown) throw std::bad_alloc();
    memset(static_cast<char *>(grown) + static_cast<size_t>(old_slots) * size, 0,
           static_cast<size_t>(new_slots - old_slots) * size);
    byte_count &bytes = current_context()->bytes_in_use;
    bytes += static_cast<uint64_t>(new_slots) * size;
    bytes -= static_cast<uint64_t>(old_slots) * size;
    return grown;
}

int32_t vector_storage::grown_capacity(int32_t capacity) {
    int64_t grown = static_cast<int64_t>(capacity) * 5 / 4 + 8;
    return static_cast<int32_t>(std::min<int64_t>(grown, max_capacity));
}

void vector_storage::check_size(int32_t length, int32_t capacity, const char *module,
                                const char *operation) {
    if (length < 0) refuse_index(length, std::max(capacity, 0), module, operation);
    if (capacity > max_capacity) refuse_index(capacity, max_capacity, module, operation);
}

void vector_storage::refuse_reference(const char *module, const char *operation) {
    char text[80];
    snprintf(text, sizeof text, "Illegal %s Reference %s", module, operation);
    trap_error(text);
}

void vector_storage::report_reference(const void *header, int32_t length, int32_t capacity,
                                      const void *data, int32_t reference) {
    FILE *debug = current_context()->debug;
    if (!debug) return;
    fprintf(debug, "%p (%d,%d,%p) REF=%d\n", header, length, capacity, data, reference);
}

void vector_storage::refuse_range(const char *module) {
    char text[80];
    snprintf(text, sizeof text, "Illegal %s Range Step", module);
    trap_error(text);
}

void vector_storage::refuse_zero_entry() {
    trap_error("ENLIST 0");
}

void vector_storage::refuse_zero_divisor(const char *module, const char *operation) {
    char text[96];
    snprintf(text, sizeof text, "Division by zero in %s::%s", module, operation);
    trap_error(text);
}

void vector_storage::refuse_index(int32_t index, int32_t length, const char *module,
                                  const char *operation) {
    index_error(index, length, operation_name(module, operation).text);
}

void vector_storage::refuse_length(int32_t a, int32_t b, const char *module,
                                   const char *operation) {
    length_error(a, b, operation_name(module, operation).text);
}

void vector_storage::print_heading(FILE *file, const char *label) {
    fprintf(file, "\n        %s\n", label ? label : "");
}

void vector_storage::print_row_start(FILE *file, int32_t index) {
    fprintf(file, "%5u | ", static_cast<unsigned>(index));
}

// Continuation rows start under the end of the label: its width in blanks (at least one).
void vector_storage::print_continuation(FILE *file, const char *label) {
    fprintf(file, "%*s| ", static_cast<int>(label ? strlen(label) : 0), " ");
}

// An empty vector prints its label on a line of its own, except that a label ending in ']'
// (an element of a nested array) prints nothing unless always is set.
void vector_storage::print_empty_line(FILE *file, const char *label, bool always) {
    const char *text = label ? label : "";
    size_t n = strlen(text);
    if (always || (n > 0 && text[n - 1] != ']')) fprintf(file, "%s\n", text);
}

int32_t vector_storage::row_size(int32_t per_row, int32_t length) {
    return per_row >= 1 ? per_row : std::max(length, 1);
}

// A sign character and a field of digits characters, untrimmed, as the formatter makes it.
void vector_storage::print_real(FILE *file, double value, int32_t digits) {
    bstring text;
    format_number(text, value, digits, false, false);
    if (text.length > 0) fwrite(text.text, 1, text.length, file);
}
