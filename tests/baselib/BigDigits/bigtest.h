#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "baselib/BigDigits/bigd.h"

// Helpers of the multiple-precision tests: numbers as exactly sized digit vectors (so that
// the address sanitizer sees any write past a caller's array) and a reference in 128 bits.
namespace bigtest {

using u128 = unsigned __int128;
using digits = std::vector<uint32_t>;

inline digits from_u128(u128 value, size_t n) {
    digits d(n);
    for (size_t i = 0; i < n; ++i, value >>= 32)
        d[i] = static_cast<uint32_t>(value);
    return d;
}

inline u128 to_u128(const uint32_t *d, size_t n) {
    u128 value = 0;
    for (size_t i = n; i-- > 0;)
        value = (value << 32) | d[i];
    return value;
}
inline u128 to_u128(const digits &d) {
    return to_u128(d.data(), d.size());
}

inline std::string u128_decimal(u128 value) {
    if (value == 0) return "0";
    std::string text;
    for (; value; value /= 10)
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    return text;
}

// Random digits with the patterns that stress carries and quotient estimates: all ones,
// only the top bit, zero digits inside the number.
inline digits random_digits(std::mt19937_64 &rng, size_t n) {
    digits d(n);
    for (auto &digit : d) {
        switch (rng() % 6) {
        case 0:
            digit = 0xFFFFFFFFu;
            break;
        case 1:
            digit = 0;
            break;
        case 2:
            digit = 0x80000000u;
            break;
        default:
            digit = static_cast<uint32_t>(rng());
        }
    }
    return d;
}

// An object holding the given digits, n = their count; freed by the caller's bdFree.
inline bigd *make_number(const digits &d) {
    bigd *b = bdNew();
    std::vector<uint32_t> words(d.rbegin(), d.rend());
    bdLoadDigits(b, words.data(), words.size());
    return b;
}

inline digits digits_of(const bigd *b) {
    return digits(b->digits, b->digits + b->n);
}

// True when every allocated digit from n up to the capacity is zero.
inline bool tail_is_clear(const bigd *b) {
    for (size_t i = b->n; i < b->capacity; ++i)
        if (b->digits[i]) return false;
    return b->capacity >= 1 && b->n <= b->capacity;
}

// Frees the objects of a test at the end of its scope.
struct numbers {
    std::vector<bigd *> owned;
    bigd *make() {
        owned.push_back(bdNew());
        return owned.back();
    }
    bigd *make(const digits &d) {
        owned.push_back(make_number(d));
        return owned.back();
    }
    // A number of its significant digits only.
    bigd *make_u128(u128 value) {
        digits d = from_u128(value, 4);
        d.resize(mpSizeof(d.data(), d.size()));
        return make(d);
    }
    ~numbers() {
        for (bigd *&b : owned)
            bdFree(&b);
    }
};

inline u128 value_of(const bigd *b) {
    EXPECT_LE(mpSizeof(b->digits, b->n), 4u);
    return to_u128(b->digits, std::min<size_t>(b->n, 4));
}

} // namespace bigtest
