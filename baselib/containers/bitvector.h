#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/nestedarray.h"

// A set of small non-negative integers held as bits packed into 32-bit words. Bit i lives in
// word i / 32 under the mask 0x80000000 >> (i % 32): bit 0 is the most significant bit of
// word 0. The length is the highest bit index in use (bits 0..length are in range); the
// capacity is the highest bit index the storage can hold, 32 * words - 1, or 0 without
// storage. Storage grows exactly, never by a factor, and by itself when a bit beyond the
// length is set or cleared. Bits beyond the length keep their values: shortening the length
// does not clear them.
class bitvector {
public:
    bitvector() = default;
    bitvector(const bitvector &) = delete;
    bitvector &operator=(const bitvector &) = delete;
    bitvector(bitvector &&source) noexcept { take_header(source); }
    bitvector &operator=(bitvector &&source) {
        move(source);
        return *this;
    }
    ~bitvector() { free_words(); }

    void create(int32_t length, int32_t capacity);
    void release();
    void resize(int32_t length, int32_t capacity);
    void move(bitvector &source);
    // Length and bits become the other's; storage words beyond the other's are cleared.
    void assign(const bitvector &other);

    int32_t length() const { return length_; }
    int32_t capacity() const { return capword_ >> 4; }
    bool has_storage() const { return words_ != nullptr; }
    int32_t word_count() const { return words_ ? capacity() / 32 + 1 : 0; }
    const uint32_t *words() const { return words_; }

    // 1 when 0 <= i <= length and bit i is set; never grows.
    int test(int32_t i) const {
        if (outside(i)) return 0;
        return (words_[i >> 5] & bit_mask(i)) != 0;
    }
    // Set or clear bit i, growing first when i lies beyond the length or the storage; a
    // negative bit is refused.
    void set(int32_t i) {
        if (outside(i)) grow_for(i, "set");
        words_[i >> 5] |= bit_mask(i);
    }
    void clear(int32_t i) {
        if (outside(i)) grow_for(i, "clear");
        words_[i >> 5] &= ~bit_mask(i);
    }
    // Sets bits a..b, both clamped to 0..length.
    void set_range(int32_t a, int32_t b);
    // The smallest set bit j with i < j <= length, or fallback when there is none.
    int32_t next_set(int32_t i, int32_t fallback) const;
    // Set bits in words 0..length / 32: every bit of those words counts, also those beyond
    // the length within the last word.
    int32_t count() const;

    void clear_all();
    void fill_words(uint32_t value);

    // Whole-word logic over the receiver's words 0..length / 32 with the other set's words at
    // the same index. A receiver without storage, or another set of length 0 or less, leaves
    // the receiver unchanged; another set shorter than the receiver is refused before any
    // word is touched ("Incompatible Length"), a longer one is read over the receiver's words.
    void merge(const bitvector &other);
    void intersect(const bitvector &other);
    // Returns non-zero when any bit of the receiver's words remains set.
    uint32_t intersect_any(const bitvector &other);
    void toggle(const bitvector &other);
    void subtract(const bitvector &other);
    void complement_and(const bitvector &other);

    // The label line, then the words length / 32 + 1 in rows of ten in hexadecimal.
    void print(FILE *stream, const char *label) const;

private:
    uint32_t *words_ = nullptr;
    int32_t length_ = 0;
    int32_t capword_ = 0; // bits 0-3: reference field, carried; bits 4-31: capacity in bits

    static uint32_t bit_mask(int32_t i) { return 0x80000000u >> (i & 31); }
    // Beyond the length or the storage, or negative: one unsigned comparison for both ends.
    bool outside(int32_t i) const {
        return static_cast<uint32_t>(i) > static_cast<uint32_t>(length_) || !words_;
    }
    void set_capacity_field(int32_t capacity) { capword_ = (capacity << 4) | (capword_ & 15); }
    void take_header(bitvector &source);
    void free_words();
    void grow_for(int32_t i, const char *operation);
    // Storage of n / 32 + 1 words holding the old words, the new ones zero.
    void grow_words(int32_t n);
    bool combinable(const bitvector &other) const;
    template <class Op> uint32_t combine(const bitvector &other, Op op);
};

// An array of bit sets: rows of sets for layered domains, mesh generators and selections.
class bitvector2
    : public nested_array<bitvector2, bitvector, nested_detail::open_header<bitvector>> {
public:
    static constexpr const char *name = "bitvector2";
    static constexpr const char *create_name = "bitvector2::Create";
    static constexpr const char *release_name = "bitvector2::Release";

    bitvector2() = default;
    bitvector2(int32_t count, int32_t capacity) { Create(count, capacity); }

    void FillWords(uint32_t value);
    // Every element under the label "label[i]"; the array writes no line of its own.
    void Print(FILE *stream, const char *label) const;
};
