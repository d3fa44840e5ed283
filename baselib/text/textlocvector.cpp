/*
 * Grows and frees the zero-filled array behind a vector of positions. Creating, resizing and
 * appending all reach one allocator, which books the bytes. The bytes given back are worked out
 * from the capacity, so the capacity may change only together with the array.
 */
#include "baselib/text/textlocvector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// One entry more than the capacity, for entry 0: capacity 8 takes 9 entries.
uint64_t array_bytes(int32_t capacity) {
    return static_cast<uint64_t>(capacity + 1) * sizeof(textlocator);
}

textlocator *new_array(int32_t capacity) {
    auto *entries =
        static_cast<textlocator *>(calloc(static_cast<size_t>(capacity) + 1, sizeof(textlocator)));
    if (!entries) uncle_error("Memory allocation failed");
    current_context()->bytes_in_use += array_bytes(capacity);
    return entries;
}

} // namespace

void textlocvector::create(int32_t n, int32_t c) {
    traced trace("textlocvector::create");
    if (capacity > 0) uncle_error("VECTOR NOT EMPTY");
    release();          // an array of capacity 0 still holds entry 0
    c = std::max(c, n); // the length never runs past the array
    data = new_array(c);
    length = n;
    capacity = c;
}

void textlocvector::resize(int32_t n, int32_t c) {
    traced trace("textlocvector::resize");
    if (!data) {
        create(n, c);
        return;
    }
    c = std::max(c, n);
    if (c > capacity) {
        textlocator *grown = new_array(c);
        // The old capacity still sizes the copy and the bytes given back, so it is replaced last.
        memcpy(grown, data, static_cast<size_t>(capacity + 1) * sizeof(textlocator));
        free(data);
        current_context()->bytes_in_use -= array_bytes(capacity);
        data = grown;
        capacity = c;
    }
    length = n;
}

int32_t textlocvector::append(const textlocator &where) {
    // Room grows by eight: the first append to an empty vector gives capacity 8, the ninth gives
    // 16.
    if (capacity < length + 1)
        resize(length + 1, capacity + 8);
    else
        ++length;
    data[length] = where;
    return length;
}

void textlocvector::release() {
    // An array of capacity 0 is freed too: it still holds entry 0.
    if (data) {
        free(data);
        current_context()->bytes_in_use -= array_bytes(capacity);
    }
    data = nullptr;
    length = 0;
    capacity = 0;
}
