/*
 * Small arithmetic, search and bit-reversal helpers that keep no state. Powers start from constant
 * tables and multiply up from there, and the typed find functions share one linear search.
 */
#include "baselib/runtime/numutil.h"

#include <cmath>

#include "baselib/runtime/rtexception.h"

namespace {
constexpr double powers_of_two[16] = {1,   2,   4,    8,    16,   32,   64,    128,
                                      256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
constexpr double powers_of_ten[10] = {1,      10,      100,      1000,      10000,
                                      100000, 1000000, 10000000, 100000000, 1000000000};

template <typename T> int32_t find_first(const T *values, T key, int32_t n) {
    // The bound is inclusive: n is the last index, so the array needs n + 1 elements. A result of
    // 0 means either a match at 0 or none.
    for (int32_t i = 0; i <= n; ++i)
        if (values[i] == key) return i;
    return 0;
}
} // namespace

uint32_t bit_field(uint32_t w, int32_t first, int32_t last) {
    uint32_t upper = 0xFFFFFFFFu >> first;
    // Shifting a 32-bit word by 32 is undefined, hence the case for last = 31. For bits 4..7 the
    // masks leave 0x0F000000, shifted right by 24.
    uint32_t below = last + 1 >= 32 ? 0u : 0xFFFFFFFFu >> (last + 1);
    return (w & upper & ~below) >> (31 - last);
}

double power2(uint16_t n) {
    // For n = 35 this takes 2^3 = 8, then multiplies by 65536 twice.
    double r = powers_of_two[n % 16];
    for (int i = n / 16; i > 0; --i)
        r *= 65536.0;
    return r;
}

double power10(int16_t n) {
    // -32768 has no 16-bit negation: its reciprocal is taken in two halves.
    if (n == INT16_MIN) return 1.0 / (power10(16384) * power10(16384));
    if (n < 0) return 1.0 / power10(static_cast<int16_t>(-n));
    if (n <= 9) return powers_of_ten[n];
    // Halves differ by at most one: 25 splits into 13 and 12.
    auto h = static_cast<int16_t>(n / 2);
    return power10(static_cast<int16_t>(n - h)) * power10(h);
}

double ipower(double x, int32_t n) {
    double r = 1.0, b = x;
    // |n| as unsigned, so that INT32_MIN does not overflow
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    while (m > 0) {
        // b runs through x, x^2, x^4; n = 5 (binary 101) multiplies in x and x^4.
        if (m & 1u) r *= b;
        m >>= 1;
        b *= b;
    }
    if (n >= 0) return r;
    if (std::fabs(r) > 1e-300) return 1.0 / r;
    return r < 0 ? -1e300 : 1e300;
}

int32_t power_of_two(uint16_t n) {
    if (n > 31) uncle_error("BAD POWER OF 2");
    // The shift is unsigned, so n = 31 yields the bit pattern of INT32_MIN.
    return static_cast<int32_t>(1u << n);
}

int32_t find_byte(const uint8_t *values, uint8_t key, int32_t n) {
    return find_first(values, key, n);
}
int32_t find_short(const int16_t *values, int16_t key, int32_t n) {
    return find_first(values, key, n);
}
int32_t find_short(const uint16_t *values, uint16_t key, int32_t n) {
    return find_first(values, key, n);
}
int32_t find_int(const int32_t *values, int32_t key, int32_t n) {
    return find_first(values, key, n);
}

uint32_t reverse_bits(uint32_t w) {
    // Swaps neighbouring bits, then pairs, nibbles, bytes and halves, so 1 becomes 0x80000000.
    w = ((w >> 1) & 0x55555555u) | ((w & 0x55555555u) << 1);
    w = ((w >> 2) & 0x33333333u) | ((w & 0x33333333u) << 2);
    w = ((w >> 4) & 0x0F0F0F0Fu) | ((w & 0x0F0F0F0Fu) << 4);
    w = ((w >> 8) & 0x00FF00FFu) | ((w & 0x00FF00FFu) << 8);
    return (w >> 16) | (w << 16);
}

void reverse_bytes(uint8_t *bytes, uint16_t n) {
    if (n <= 1) return;
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        uint8_t t = bytes[i];
        bytes[i] = bytes[j];
        bytes[j] = t;
    }
}
