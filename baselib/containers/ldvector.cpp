/*
 * Edits, averages and sorts a sparse row kept as parallel arrays of column indices and values.
 * store depends on ascending indices and preserves them, while find_or_add and sort_by_value can
 * leave them out of order; sort must then run before store is used again.
 */
#include "baselib/containers/ldvector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"

int32_t ldvector::store(int32_t index, double value) {
    for (int32_t i = 1; i <= length_; ++i) {
        if (keys_[i] == index) {
            values_[i] = value;
            return i;
        }
        // The first larger index ends the search, since an ascending row cannot hold the wanted
        // one further on. With indices 2, 5, 9, storing 7 inserts at position 3.
        if (index < keys_[i]) {
            insert_at(i, index, value);
            return i;
        }
    }
    return append(index, value);
}

int32_t ldvector::find_or_add(int32_t index, double value) {
    int32_t found = find_key(index);
    if (found) return found;
    // A pair with index 0 counts as free and is reused wherever it lies: adding 12 to indices 4,
    // 0, 9 gives 4, 12, 9, which is no longer ascending.
    int32_t free_slot = find_key(0);
    if (!free_slot) return append(index, value);
    keys_[free_slot] = index;
    values_[free_slot] = value;
    return free_slot;
}

void ldvector::remove(int32_t index) {
    remove_at(find_key(index));
}

void ldvector::assign_scaled(const ldvector &other, double factor) {
    // Only the pairs to be copied have to fit, so a receiver with enough room keeps its own
    // storage and capacity.
    if (capacity_ < other.length_) resize(other.length_, other.capacity_);
    for (int32_t i = 1; i <= other.length_; ++i) {
        keys_[i] = other.keys_[i];
        values_[i] = other.values_[i] * factor;
    }
    length_ = other.length_;
}

void ldvector::negate() {
    for (int32_t i = 1; i <= length_; ++i)
        values_[i] = -values_[i];
}

double ldvector::sum() const {
    double total = 0.0;
    for (int32_t i = 1; i <= length_; ++i)
        total += values_[i];
    return total;
}

// An empty row divides 0 by 0: the mean of nothing is not a number.
double ldvector::mean_abs() const {
    double total = 0.0;
    for (int32_t i = 1; i <= length_; ++i)
        total += std::fabs(values_[i]);
    return total / static_cast<double>(length_);
}

double ldvector::mean_square() const {
    double total = 0.0;
    for (int32_t i = 1; i <= length_; ++i)
        total += values_[i] * values_[i];
    // The divisor is the number of stored pairs, not the width of the full row; an empty row gives
    // NaN here too.
    return total / static_cast<double>(length_);
}

// A comparison with NaN is false, so with a NaN present the exchange sort decides what
// happens: a NaN value is never exchanged.
void ldvector::sort_by_value() {
    bool has_nan = false;
    for (int32_t i = 1; i <= length_ && !has_nan; ++i)
        has_nan = std::isnan(values_[i]);
    // With a NaN present, less-than is no longer the consistent ordering a comparison sort needs,
    // so sort_pairs is bypassed. The values 3, NaN, 1 become 1, NaN, 3.
    if (has_nan) {
        for (int32_t a = 1; a < length_; ++a)
            for (int32_t j = a + 1; j <= length_; ++j)
                if (values_[a] > values_[j]) {
                    std::swap(keys_[a], keys_[j]);
                    std::swap(values_[a], values_[j]);
                }
        return;
    }
    sort_pairs([](const auto &a, const auto &b) { return a.second < b.second; });
}

// The heap sort of the double vectors, on a copy of the values.
void ldvector::sort_index(lvector &permutation) const {
    dvector keys;
    keys.create(length_, length_);
    for (int32_t i = 1; i <= length_; ++i)
        keys[i] = values_[i];
    keys.sort_index(permutation);
}

void ldvector::print(FILE *file, const char *label, int32_t digits, int32_t per_row) const {
    print_rows(file, label, per_row, [&](FILE *f, int32_t i) {
        fprintf(f, " (%6d)", keys_[i]);
        vector_storage::print_real(f, values_[i], digits);
    });
}
