/*
 * Keeps a 1-based array of strings that can serve as a plain list, a set without duplicates or an
 * ordered list, depending on which insertion calls are used. Appending and ordered insertion take
 * their slot from grow_by_one, which has resize build a larger array when the current one is full.
 * Searches are linear and return 0 for no match, a result the removal and blanking calls rely on.
 * Arrays are made and deleted through one pair of helpers, so that the thread's byte count follows
 * them.
 */
#include "baselib/text/bstringvector.h"

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// Counts the unused entry 0 too: capacity 10 means 11 string headers. Widening before the addition
// keeps the sum out of 32-bit arithmetic.
uint64_t array_bytes(int32_t capacity) {
    return (uint64_t(capacity) + 1) * sizeof(bstring);
}

// A new array of capacity + 1 empty strings, counted against the calling thread.
bstring *new_array(int32_t capacity) {
    bstring *array = new bstring[size_t(capacity) + 1];
    current_context()->bytes_in_use += array_bytes(capacity);
    return array;
}

// The capacity must be the one the array was made with, or the byte count drifts.
void delete_array(bstring *array, int32_t capacity) {
    delete[] array;
    current_context()->bytes_in_use -= array_bytes(capacity);
}

// Starting from nothing, successive capacities are 10, 22, 37: a quarter more, plus ten so that
// small arrays grow too.
int32_t grown_capacity(int32_t capacity) {
    return capacity * 5 / 4 + 10;
}

} // namespace

void bstringvector::create(int32_t new_length, int32_t new_capacity) {
    traced trace("bstringvector::create");
    if (new_length < 0) new_length = 0;
    if (new_capacity < new_length) new_capacity = new_length;
    // An array that is still here would be lost: give it back first.
    if (data) free_array(true);
    data = new_array(new_capacity);
    length = new_length;
    capacity = new_capacity;
}

void bstringvector::resize(int32_t new_length, int32_t new_capacity) {
    traced trace("bstringvector::resize");
    if (new_length < 0) new_length = 0;
    if (new_capacity < new_length) new_capacity = new_length;
    if (!data) {
        create(new_length, new_capacity);
        return;
    }
    // The array is never made smaller; a lower capacity request changes only the length.
    if (capacity < new_capacity) {
        // Only the headers move; the texts stay where they are.
        bstring *grown = new_array(new_capacity);
        for (int32_t i = 1; i <= length; ++i)
            grown[i].move(data[i]);
        delete_array(data, capacity);
        data = grown;
        capacity = new_capacity;
    }
    // After a reduction the entries above length keep their texts, and a later increase within the
    // capacity exposes them again.
    length = new_length;
}

void bstringvector::release(bool free_texts) {
    traced trace("bstringvector::release");
    free_array(free_texts);
}

void bstringvector::free_array(bool free_texts) {
    if (data) {
        // Runs to capacity, not length, because entries above length may still hold texts.
        if (!free_texts) {
            // The texts belong to someone else: forget them so the array's destruction
            // leaves them alone.
            for (int32_t i = 1; i <= capacity; ++i) {
                data[i].text = nullptr;
                data[i].length = 0;
                data[i].limit = 0;
            }
        }
        delete_array(data, capacity);
    }
    data = nullptr;
    length = 0;
    capacity = 0;
}

void bstringvector::move(bstringvector &other) {
    if (this == &other) return;
    if (data) release(true);
    data = other.data;
    length = other.length;
    capacity = other.capacity;
    other.data = nullptr;
    other.length = 0;
    other.capacity = 0;
}

void bstringvector::copy(const bstringvector &other) {
    if (this == &other) return;
    // An array that is already large enough is kept, along with its own capacity.
    if (capacity < other.length) resize(other.length, other.capacity);
    for (int32_t i = 1; i <= other.length; ++i)
        data[i].copy(other.data[i]);
    length = other.length;
}

// Makes room for one more entry and returns its index.
int32_t bstringvector::grow_by_one() {
    int32_t next = length + 1;
    if (capacity < next) resize(length, grown_capacity(capacity));
    length = next;
    return next;
}

int32_t bstringvector::append(const char *source) {
    int32_t i = grow_by_one();
    data[i].assign(source);
    return i;
}

int32_t bstringvector::append_string(const bstring &source) {
    int32_t i = grow_by_one();
    data[i].copy(source);
    return i;
}

// Later entries move down one place, so their indexes change. An index out of range removes
// nothing, and the result is the length either way.
int32_t bstringvector::remove(int32_t index) {
    if (index < 1 || index > length) return length;
    data[index].release();
    for (int32_t i = index; i < length; ++i)
        data[i].move(data[i + 1]);
    --length;
    return length;
}

int32_t bstringvector::find(const bstring &key) const {
    for (int32_t i = 1; i <= length; ++i)
        if (data[i].compare_nocase(key) == 0) return i;
    return 0;
}

int32_t bstringvector::find_exact(const bstring &key) const {
    for (int32_t i = 1; i <= length; ++i)
        if (data[i].compare(key) == 0) return i;
    return 0;
}

// Returns the index of an equal entry if there is one, else fills the first entry of length 0, and
// appends only when neither exists.
int32_t bstringvector::add_unique(const bstring &key) {
    int32_t found = find_exact(key);
    if (found) return found;
    for (int32_t i = 1; i <= length; ++i) {
        if (data[i].length != 0) continue;
        data[i].copy(key);
        return i;
    }
    return append_string(key);
}

// Expects entries already in compare order, shorter texts first, so "b" goes before "aa". A key
// already present is not added again.
void bstringvector::insert_sorted(const bstring &key) {
    int32_t at = 1;
    for (; at <= length; ++at) {
        int order = data[at].compare(key);
        if (order == 0) return;
        if (order > 0) break;
    }
    int32_t last = grow_by_one();
    // Works from the top down, so that each entry is moved on before its place is overwritten.
    for (int32_t i = last; i > at; --i)
        data[i].move(data[i - 1]);
    data[at].copy(key);
}

int32_t bstringvector::remove_string(const bstring &key) {
    // When the key is absent, find_exact gives 0, which remove rejects as out of range.
    return remove(find_exact(key));
}

// The entry keeps its place, so unlike remove_string this leaves the other indexes valid.
void bstringvector::blank(const bstring &key) {
    int32_t found = find_exact(key);
    if (found) data[found].assign(nullptr);
}

void bstringvector::fill(const bstring &source) {
    for (int32_t i = 1; i <= length; ++i)
        data[i].copy(source);
}

void bstringvector::swap(int32_t i, int32_t j) {
    if (i == j || i < 1 || j < 1 || i > length || j > length) return;
    bstring held;
    held.move(data[i]);
    data[i].move(data[j]);
    data[j].move(held);
}

// After pass i, entry i holds the smallest of the entries from i on. "pear", "fig", "kiwi" becomes
// "fig", "pear", "kiwi" and then "fig", "kiwi", "pear".
void bstringvector::sort() {
    for (int32_t i = 1; i <= length; ++i)
        for (int32_t j = i + 1; j <= length; ++j)
            if (data[j].compare(data[i]) < 0) swap(i, j);
}

void bstringvector::list(FILE *stream, const char *title) const {
    fprintf(stream, "\n        %s\n", title ? title : "");
    for (int32_t i = 1; i <= length; ++i)
        fprintf(stream, "%5u | %s\n", unsigned(i), data[i].text ? data[i].text : "");
}

void bstringvector::dump(FILE *stream, const char *prefix, const char *suffix) const {
    if (prefix) fputs(prefix, stream);
    fprintf(stream, "(%d,%d,%p)", length, capacity, static_cast<void *>(data));
    fputs(suffix ? suffix : "\n", stream);
}
