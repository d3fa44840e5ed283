#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/nestedarray.h"
#include "baselib/containers/pairvector.h"

struct llvector_traits {
    using value_type = int32_t;
    static constexpr const char *name = "llvector";
    static constexpr const char *create_name = "llvector::create";
    static constexpr const char *resize_name = "llvector::resize";
    static constexpr const char *release_name = "llvector::release";
    static constexpr const char *corrupt_message = "llvector zero store!";
    static bool position_zero_clear(int32_t first, int32_t second) {
        return first == 0 && second == 0;
    }
    static constexpr bool reset_corrupt_zero = false;
};

// A list of pairs of 32-bit integers (first, second): node and face pairs of the meshes and
// the layered domain. Positions count from 1; the searches return 0 when nothing is found.
class llvector : public pair_vector<llvector_traits> {
public:
    llvector() = default;
    llvector(int32_t length, int32_t capacity) : pair_vector(length, capacity) {}
    llvector(llvector &&source) noexcept = default;
    llvector &operator=(llvector &&source) = default;

    int32_t &first(int32_t position) { return keys_[position]; }
    int32_t first(int32_t position) const { return keys_[position]; }
    int32_t &second(int32_t position) { return values_[position]; }
    int32_t second(int32_t position) const { return values_[position]; }

    // The position of the equal pair, appending it when absent; no pair is refused.
    int32_t enlist(int32_t first, int32_t second);
    // Keeps the list sorted by first value: nothing when a pair with that first value is
    // present, whatever its second; otherwise inserted before the first larger first value.
    void insert_sorted(int32_t first, int32_t second);
    // Appends every pair of the other, duplicates included; returns the length.
    int32_t append_all(const llvector &other);

    int32_t find(int32_t first, int32_t second) const;
    int32_t find_first(int32_t first) const { return find_key(first); }
    int32_t find_second(int32_t second) const;
    // Removes the first equal pair.
    void remove(int32_t first, int32_t second);

    void sort() { sort_by_key(); }

    // Each pair as " (first)second", both in fields of the given width.
    void print(FILE *file, const char *label, int32_t width, int32_t per_row) const;
};

// An array of pair lists.
class llvector2 : public nested_array<llvector2, llvector, nested_detail::open_header<llvector>> {
public:
    static constexpr const char *name = "llvector2";
    static constexpr const char *create_name = "llvector2::Create";
    static constexpr const char *release_name = "llvector2::Release";

    llvector2() = default;
    llvector2(int32_t count, int32_t capacity) { Create(count, capacity); }
};
