/*
 * Keeps keys and values in step in two parallel arrays cut from one allocation, with the pairs at
 * positions 1 to length and a position 0 that must stay clear. Growth runs from append through
 * grow_for and resize to allocate, which fills new arrays from the old ones and then drops those
 * through free_arrays. Since free_arrays also zeroes the length, its callers set or restore it
 * afterwards. Arrays lent through carve are used in place but not given back here; a move copies
 * the pairs out of them, while relocate passes them on as they are.
 */
#include "baselib/containers/pairvector.h"

#include <algorithm>
#include <cstring>

#include "baselib/containers/basicvector.h"
#include "baselib/containers/ldvector.h"
#include "baselib/containers/llvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// One entry of both arrays; the arrays are counted and freed as one array of these.
template <class V> constexpr size_t entry_bytes = sizeof(int32_t) + sizeof(V);

} // namespace

template <class Traits> pair_vector<Traits>::~pair_vector() {
    if (capacity_ > 0 && !Traits::position_zero_clear(keys_[0], values_[0])) {
        FILE *debug = current_context()->debug;
        if (debug) fprintf(debug, "%s\n", Traits::corrupt_message);
    }
    free_arrays();
}

// A vector with lent arrays moves into arrays of its own: the lender may free its block
// before the vector's new holder lets it go.
template <class Traits> void pair_vector<Traits>::take_header(pair_vector &source) {
    if (source.borrowed()) {
        const int32_t length = source.length_;
        // allocate ends in free_arrays, which must find an empty header here.
        length_ = 0;
        capacity_ = 0;
        keys_ = nullptr;
        values_ = nullptr;
        allocate(source.capacity_, 0);
        memcpy(values_ + 1, source.values_ + 1, static_cast<size_t>(length) * sizeof(V));
        memcpy(keys_ + 1, source.keys_ + 1, static_cast<size_t>(length) * sizeof(int32_t));
        length_ = length;
        // The lent block stays with its owner; the source only forgets it.
        source.length_ = 0;
        source.capacity_ = 0;
        source.keys_ = nullptr;
        source.values_ = nullptr;
        return;
    }
    take_header_as_is(source);
}

// Overwrites the header without freeing anything, so this vector must hold no arrays of its own.
// Whether arrays are lent is read from their layout, so that answer travels with the pointers.
template <class Traits> void pair_vector<Traits>::take_header_as_is(pair_vector &source) {
    length_ = source.length_;
    capacity_ = source.capacity_;
    keys_ = source.keys_;
    values_ = source.values_;
    source.length_ = 0;
    source.capacity_ = 0;
    source.keys_ = nullptr;
    source.values_ = nullptr;
}

// The values come first in the one allocation, so that both arrays are aligned.
template <class Traits> void pair_vector<Traits>::allocate(int32_t capacity, int32_t kept) {
    // With capacity 4 and an 8-byte value, 5 entries take 60 bytes: values at 0 to 39, keys at 40
    // to 59. Keys starting right where the values end is also how borrowed() recognises the
    // vector's own storage.
    int32_t entries = capacity + 1;
    auto *values = static_cast<V *>(vector_storage::take(entries, entry_bytes<V>));
    auto *keys = reinterpret_cast<int32_t *>(values + entries);
    if (kept > 0) {
        memcpy(values, values_, static_cast<size_t>(kept) * sizeof(V));
        memcpy(keys, keys_, static_cast<size_t>(kept) * sizeof(int32_t));
    }
    free_arrays();
    keys_ = keys;
    values_ = values;
    capacity_ = capacity;
}

template <class Traits> void pair_vector<Traits>::free_arrays() {
    // The size given back must equal the size taken, so capacity_ has to be still that of the
    // allocation.
    if (capacity_ > 0 && !borrowed())
        vector_storage::give_back(values_, capacity_ + 1, entry_bytes<V>);
    length_ = 0;
    capacity_ = 0;
    keys_ = nullptr;
    values_ = nullptr;
}

template <class Traits> void pair_vector<Traits>::create(int32_t length, int32_t capacity) {
    traced trace(Traits::create_name);
    capacity = std::max(capacity, length);
    // Checked before the release, so that a refused size leaves the old pairs in place.
    vector_storage::check_size(length, capacity, Traits::name, "create");
    // Arrays still held are released rather than lost.
    if (capacity_ > 0) release();
    if (capacity > 0) allocate(capacity, 0);
    length_ = length;
}

template <class Traits> void pair_vector<Traits>::resize(int32_t length, int32_t capacity) {
    traced trace(Traits::resize_name);
    capacity = std::max(capacity, length);
    vector_storage::check_size(length, capacity, Traits::name, "resize");
    if (capacity_ <= 0) {
        create(length, capacity);
        return;
    }
    // Copying capacity_ + 1 entries carries over position 0 and the slots past the length as well.
    // A smaller request keeps the arrays, and slots uncovered by a larger length are not cleared.
    if (capacity_ < capacity) allocate(capacity, capacity_ + 1);
    length_ = length;
}

template <class Traits> void pair_vector<Traits>::release() {
    traced trace(Traits::release_name);
    if (capacity_ > 0 && !Traits::position_zero_clear(keys_[0], values_[0])) {
        // Clearing first keeps the destructor from reporting the same corruption again after the
        // error is raised.
        if constexpr (Traits::reset_corrupt_zero) {
            keys_[0] = 0;
            values_[0] = V{};
        }
        uncle_error(Traits::corrupt_message);
    }
    free_arrays();
}

template <class Traits> void pair_vector<Traits>::move(pair_vector &source) {
    if (&source == this) return;
    if (capacity_ > 0) release();
    take_header(source);
}

template <class Traits> void pair_vector<Traits>::assign(const pair_vector &other) {
    if (&other == this) return;
    // Arrays that are large enough are reused; otherwise they grow to the other's capacity, not
    // just its length.
    if (capacity_ < other.length_) resize(other.length_, other.capacity_);
    // An empty source may have null arrays, so they are left alone.
    if (other.length_ > 0) {
        memcpy(keys_ + 1, other.keys_ + 1, static_cast<size_t>(other.length_) * sizeof(int32_t));
        memcpy(values_ + 1, other.values_ + 1, static_cast<size_t>(other.length_) * sizeof(V));
    }
    length_ = other.length_;
}

template <class Traits>
void pair_vector<Traits>::carve(int32_t *keys, V *values, int32_t capacity) {
    // Saved because free_arrays zeroes it.
    const int32_t length = length_;
    if (length > 0) {
        memcpy(values + 1, values_ + 1, static_cast<size_t>(length) * sizeof(V));
        memcpy(keys + 1, keys_ + 1, static_cast<size_t>(length) * sizeof(int32_t));
    }
    free_arrays();
    keys_ = keys;
    values_ = values;
    capacity_ = capacity;
    length_ = length;
}

template <class Traits> void pair_vector<Traits>::grow_for(int32_t n) {
    resize(n, vector_storage::grown_capacity(capacity_));
}

template <class Traits>
void pair_vector<Traits>::insert_at(int32_t position, int32_t key, V value) {
    if (position < 1) vector_storage::refuse_index(position, length_, Traits::name, "insert_at");
    int32_t old_length = length_;
    if (position > old_length) {
        append(key, value);
        return;
    }
    // Repeating the last pair at the end opens one slot and leaves any growing to append. With
    // length 4 and position 2, pair 4 is copied to 5, then pairs 2 and 3 move to 3 and 4.
    append(keys_[old_length], values_[old_length]);
    size_t moved = static_cast<size_t>(old_length - position);
    memmove(keys_ + position + 1, keys_ + position, moved * sizeof(int32_t));
    memmove(values_ + position + 1, values_ + position, moved * sizeof(V));
    keys_[position] = key;
    values_[position] = value;
}

template <class Traits> int32_t pair_vector<Traits>::find_key(int32_t key) const {
    for (int32_t i = 1; i <= length_; ++i)
        if (keys_[i] == key) return i;
    return 0;
}

template <class Traits> void pair_vector<Traits>::remove_at(int32_t position) {
    if (position < 1 || position > length_) return;
    // With length 5 and position 2, the 3 later pairs move down by one. The old last slot keeps
    // its contents beyond the new length.
    size_t moved = static_cast<size_t>(length_ - position);
    memmove(keys_ + position, keys_ + position + 1, moved * sizeof(int32_t));
    memmove(values_ + position, values_ + position + 1, moved * sizeof(V));
    --length_;
}

// The member definitions are visible only in this source file, so another traits type needs its
// own line here or its users fail to link.
template class pair_vector<ldvector_traits>;
template class pair_vector<llvector_traits>;
