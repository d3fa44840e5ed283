#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "baselib/containers/nestedarray.h"
#include "baselib/containers/pairvector.h"

class lvector;

struct ldvector_traits {
    using value_type = double;
    static constexpr const char *name = "ldvector";
    static constexpr const char *create_name = "ldvector::create";
    static constexpr const char *resize_name = "ldvector::resize";
    static constexpr const char *release_name = "ldvector::release";
    static constexpr const char *corrupt_message = "ldvector[0] corrupt!";
    // A NaN at position 0 counts as corrupt; -0 compares equal to 0 and does not.
    static bool position_zero_clear(int32_t index, double value) {
        return index == 0 && value == 0.0;
    }
    static constexpr bool reset_corrupt_zero = true;
};

// A sparse row: pairs of a 32-bit column index and a double value, kept in ascending index
// order by store. Positions count from 1; the searches return 0 when nothing is found.
class ldvector : public pair_vector<ldvector_traits> {
public:
    ldvector() = default;
    ldvector(int32_t length, int32_t capacity) : pair_vector(length, capacity) {}
    // Another row's length and capacity with every pair zero: the shape, not the values.
    explicit ldvector(const ldvector &shape) : pair_vector(shape.length(), shape.capacity()) {}
    ldvector(ldvector &&source) noexcept = default;
    ldvector &operator=(ldvector &&source) = default;

    int32_t &index(int32_t position) { return keys_[position]; }
    int32_t index(int32_t position) const { return keys_[position]; }
    double &value(int32_t position) { return values_[position]; }
    double value(int32_t position) const { return values_[position]; }

    // Replaces the value of the pair holding the index, or inserts the pair before the first
    // larger index (appending when there is none); returns the pair's position.
    int32_t store(int32_t index, double value);
    // The position of the index when present (its value unchanged); otherwise the pair takes
    // the first position whose index is 0, or is appended.
    int32_t find_or_add(int32_t index, double value);
    int32_t find(int32_t index) const { return find_key(index); }
    // Removes the first pair with the index.
    void remove(int32_t index);

    void assign_scaled(const ldvector &other, double factor);
    // Flips the sign bit of every value, so 0 becomes -0.
    void negate();
    double sum() const;
    double mean_abs() const;
    double mean_square() const;

    void sort() { sort_by_key(); }
    void sort_by_value();
    // The permutation that lists the values in ascending order; the pairs do not move.
    void sort_index(lvector &permutation) const;

    void print(FILE *file, const char *label, int32_t digits, int32_t per_row) const;
};

// An array of sparse rows.
class ldvector2 : public nested_array<ldvector2, ldvector, nested_detail::open_header<ldvector>> {
public:
    static constexpr const char *name = "ldvector2";
    static constexpr const char *create_name = "ldvector2::Create";
    static constexpr const char *release_name = "ldvector2::Release";

    ldvector2() = default;
    ldvector2(int32_t count, int32_t capacity) { Create(count, capacity); }
};
