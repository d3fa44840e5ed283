#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

#include "baselib/containers/basicvector.h"

// The layout shared by the sparse pair vectors: pairs of a 32-bit key and a value held in two
// parallel arrays of capacity + 1 entries behind a header of length, capacity and the two
// arrays. Position 0 of both arrays exists and must stay zero (release checks it); there are
// no reference views. Both arrays are one zeroed allocation, counted in the byte total of the
// thread that allocates or frees it. Appending grows the capacity to capacity * 5 / 4 + 8; an
// explicit resize allocates exactly what it is asked.
//
// Traits give the value type, the traced names and the release check:
//   using value_type; static constexpr const char *name, *create_name, *resize_name,
//   *release_name; static bool position_zero_clear(key, value); static constexpr bool
//   reset_corrupt_zero; static constexpr const char *corrupt_message.
template <class Traits> class pair_vector {
public:
    using value_type = typename Traits::value_type;
    using V = value_type;

    pair_vector() = default;
    pair_vector(int32_t length, int32_t capacity) { create(length, capacity); }
    pair_vector(const pair_vector &) = delete;
    pair_vector &operator=(const pair_vector &) = delete;
    pair_vector(pair_vector &&source) noexcept { take_header(source); }
    pair_vector &operator=(pair_vector &&source) {
        move(source);
        return *this;
    }
    // Frees the arrays without raising; a corrupt position 0 is reported on the debug
    // stream, since a destructor may run while an exception passes.
    ~pair_vector();

    void create(int32_t length, int32_t capacity);
    // Sets the length, growing the arrays to exactly max(length, capacity) when they are
    // smaller; the pairs they hold are kept.
    void resize(int32_t length, int32_t capacity);
    // Refuses a corrupt position 0, leaving the arrays allocated; frees them otherwise.
    void release();
    // Takes the source's arrays after releasing its own; the source is left empty. Moving a
    // vector onto itself keeps it.
    void move(pair_vector &source);
    void assign(const pair_vector &other);

    // ---- storage carved from a block the owner of many vectors holds ----------------------
    // A vector may keep its pairs in arrays lent by its owner (the rows of a matrix in one
    // block, in row order, so that a sweep over them streams memory): its keys then lie
    // before its values instead of right after them. It leaves the lent arrays for an
    // allocation of its own when it grows beyond them, when it is moved (so that it never
    // outlives them elsewhere), or when it is created anew.
    bool borrowed() const {
        return capacity_ > 0 && keys_ != reinterpret_cast<int32_t *>(values_ + capacity_ + 1);
    }
    // Copies positions 1..length into the lent arrays (capacity + 1 entries each, zeroed,
    // capacity >= length, keys lying before values in memory) and gives up its own storage.
    void carve(int32_t *keys, V *values, int32_t capacity);
    // Takes the source's header as it stands, lent arrays included; for the owner of the
    // arrays moving its vectors within its own records. This vector holds no storage.
    void relocate(pair_vector &source) { take_header_as_is(source); }

    int32_t length() const { return length_; }
    int32_t capacity() const { return capacity_; }
    bool has_storage() const { return capacity_ > 0; }

    int32_t append(int32_t key, V value) {
        int32_t n = length_ + 1;
        if (capacity_ < n) grow_for(n);
        length_ = n;
        keys_[n] = key;
        values_[n] = value;
        return n;
    }
    // Inserts the pair at the position, shifting the later pairs up; a position after the
    // last appends. Positions below 1 are refused.
    void insert_at(int32_t position, int32_t key, V value);
    // The position of the first pair with the key, or 0.
    int32_t find_key(int32_t key) const;
    void remove_at(int32_t position);
    // Sorts the pairs by key, ascending; pairs with equal keys keep their order.
    void sort_by_key() {
        sort_pairs([](const auto &a, const auto &b) { return a.first < b.first; });
    }

protected:
    int32_t length_ = 0;
    int32_t capacity_ = 0;
    int32_t *keys_ = nullptr; // positions 0..capacity, or null without storage
    V *values_ = nullptr;

    // The heading, then rows of per_row pairs (at least one row, also when empty), each pair
    // written by write_pair(file, position).
    template <class Writer>
    void print_rows(FILE *file, const char *label, int32_t per_row, Writer write_pair) const {
        vector_storage::print_heading(file, label);
        int32_t step = vector_storage::row_size(per_row, length_);
        int32_t row = 1;
        do {
            vector_storage::print_row_start(file, row);
            for (int32_t i = row; i < row + step && i <= length_; ++i)
                write_pair(file, i);
            fputc('\n', file);
            row += step;
        } while (row <= length_);
    }

    // Sorts the pairs with a strict order on (key, value) pairs; pairs that are equal under it
    // keep their order.
    template <class Less> void sort_pairs(Less less) {
        std::vector<std::pair<int32_t, V>> pairs;
        pairs.reserve(static_cast<size_t>(std::max(length_, 0)));
        for (int32_t i = 1; i <= length_; ++i)
            pairs.emplace_back(keys_[i], values_[i]);
        std::stable_sort(pairs.begin(), pairs.end(), less);
        for (int32_t i = 1; i <= length_; ++i)
            std::tie(keys_[i], values_[i]) = pairs[static_cast<size_t>(i - 1)];
    }

private:
    void take_header(pair_vector &source);
    void take_header_as_is(pair_vector &source);
    void free_arrays();
    void grow_for(int32_t n);
    // Arrays of capacity + 1 zeroed entries holding the first `kept` entries of the old ones.
    void allocate(int32_t capacity, int32_t kept);
};
