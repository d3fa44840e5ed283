/*
 * Checks the small numeric helpers: bit access, powers, array searches and reversals. The expected
 * values pin down conventions that callers depend on, such as bit 0 being the most significant
 * one, and the results at the ends of the ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "baselib/runtime/numutil.h"
#include "baselib/runtime/rtexception.h"

namespace {

TEST(Bits, NumberedFromTheMostSignificantEnd) {
    uint32_t top[] = {0x80000000u};
    uint32_t low[] = {1u};
    // Bit n lies in word n / 32, counted from the top: bit 32 is the top bit of the second word,
    // and bit 31 the lowest of the first.
    uint32_t second[] = {0u, 0x80000000u};
    EXPECT_TRUE(bit_test(top, 0));
    EXPECT_TRUE(bit_test(low, 31));
    EXPECT_TRUE(bit_test(second, 32));
    EXPECT_FALSE(bit_test(second, 31));
    uint32_t words[2] = {};
    for (int n : {0, 31, 32, 33})
        bit_set(words, n);
    EXPECT_EQ(words[0], 0x80000001u);
    EXPECT_EQ(words[1], 0xC0000000u);
    bit_clear(words, 32);
    EXPECT_EQ(words[1], 0x40000000u);
}

// Both ends of a field are included and the result is moved down to the low end: bits 8 to 11 of
// 0x00F00000 give 15. The range 0 to 31 covers the whole word, a width by which a 32-bit value
// cannot be shifted.
TEST(Bits, Fields) {
    EXPECT_EQ(bit_field(0xF0000000u, 0, 3), 15u);
    EXPECT_EQ(bit_field(0x0000000Fu, 28, 31), 15u);
    EXPECT_EQ(bit_field(0xFFFFFFFFu, 0, 31), 0xFFFFFFFFu);
    EXPECT_EQ(bit_field(0x00F00000u, 8, 11), 15u);
}

TEST(Powers, TablesAndSquaring) {
    EXPECT_EQ(power2(0), 1.0);
    EXPECT_EQ(power2(20), 1048576.0);
    EXPECT_EQ(power2(40), 1099511627776.0);
    EXPECT_EQ(power10(-3), 1.0 / 1000.0);
    EXPECT_EQ(power10(12), 1e12);
    EXPECT_EQ(power10(22), 1e22); // exact up to 10^22
    // The extremes of the 16-bit exponent: -32768 has no 16-bit negation and used to recurse
    // without end.
    EXPECT_EQ(power10(INT16_MIN), 0.0);
    EXPECT_EQ(power10(-32767), 0.0);
    EXPECT_EQ(power10(INT16_MAX), HUGE_VAL);
    EXPECT_EQ(ipower(2, 10), 1024.0);
    EXPECT_EQ(ipower(2, -2), 0.25);
    EXPECT_EQ(ipower(0, -1), 1e300);
    // The cube is -1e-303, whose reciprocal -1e303 is beyond the limit, so the result is held at
    // 1e300 with its sign kept.
    EXPECT_EQ(ipower(-1e-101, -3), -1e300);
    EXPECT_EQ(ipower(-1e-200, -3), 1e300); // the cube underflows to -0
    EXPECT_EQ(ipower(3, 0), 1.0);
    // INT32_MIN has no positive counterpart in 32 bits, so the exponent cannot simply be negated.
    EXPECT_EQ(ipower(1, INT32_MIN), 1.0);
    EXPECT_EQ(power_of_two(31), INT32_MIN);
    try {
        power_of_two(32);
        FAIL();
    } catch (const rt_exception &e) {
        EXPECT_STREQ(e.message, "BAD POWER OF 2");
    }
}

// A match is given by its array index, and n is the last index looked at: 4 in {9, 4, 7, 4} gives
// 1, not 3. As 0 also means no match, a value held just in element 0 looks absent.
TEST(Search, FirstMatchOrZero) {
    uint8_t bytes[] = {9, 4, 7, 4};
    EXPECT_EQ(find_byte(bytes, 4, 3), 1);
    EXPECT_EQ(find_byte(bytes, 9, 3), 0);
    EXPECT_EQ(find_byte(bytes, 5, 3), 0);
    int16_t shorts[] = {-1, 0, -5};
    EXPECT_EQ(find_short(shorts, int16_t(-5), 2), 2);
    uint16_t ushorts[] = {1, 65535};
    EXPECT_EQ(find_short(ushorts, uint16_t(65535), 1), 1);
    int32_t ints[] = {5, 6, 7};
    EXPECT_EQ(find_int(ints, 7, 1), 0); // beyond n
    EXPECT_EQ(find_int(ints, 7, 2), 2);
}

TEST(Reverse, BitsAndBytes) {
    EXPECT_EQ(reverse_bits(1u), 0x80000000u);
    // The last hex digit 8 (1000) becomes the first digit 1 (0001), then 7 (0111) becomes E
    // (1110), and so on.
    EXPECT_EQ(reverse_bits(0x12345678u), 0x1E6A2C48u);
    char abc[] = "abc";
    reverse_bytes(abc, 3);
    EXPECT_STREQ(abc, "cba");
    char one[] = "z";
    reverse_bytes(one, 1);
    EXPECT_STREQ(one, "z");
}

} // namespace
