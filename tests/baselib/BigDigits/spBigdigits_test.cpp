/*
 * Checks the arithmetic on single 32-bit digits, the random word helpers and the XTEA block
 * encryption. Products and quotients are compared with wider integers, and the cipher with fixed
 * vectors. The tests of the random helpers look only at properties such as range, spread and use
 * of the C library's generator, whose state they share through srand and rand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "baselib/BigDigits/spBigdigits.h"

namespace {

TEST(SpBigdigits, MultiplyGivesTheFullProduct) {
    const uint32_t cases[][2] = {{0, 0xFFFFFFFFu},
                                 {0xFFFFFFFFu, 0xFFFFFFFFu},
                                 {0x10000u, 0x10000u},
                                 {0x12345678u, 0x9ABCDEF0u},
                                 {1, 0x80000000u}};
    for (const auto &c : cases) {
        uint32_t p[2];
        EXPECT_EQ(spMultiply(p, c[0], c[1]), 0);
        uint64_t expected = static_cast<uint64_t>(c[0]) * c[1];
        EXPECT_EQ(p[0], static_cast<uint32_t>(expected));
        EXPECT_EQ(p[1], static_cast<uint32_t>(expected >> 32));
    }
}

TEST(SpBigdigits, DivideReassemblesTheDividend) {
    // Every divisor has its top bit set, so high / v is below 2 and the quotient needs at most one
    // bit beyond 32, which spDivide returns as overflow. For low = 5 and high = v = 0xFFFFFFFF the
    // quotient is exactly 2^32: overflow 1, q = 0, r = 5.
    struct divide_case {
        uint32_t low, high, v;
        int overflow;
    } cases[] = {
        {0, 0, 0x80000000u, 0},
        {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0},
        {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu, 0},
        {5, 0xFFFFFFFFu, 0xFFFFFFFFu, 1}, // high == v: quotient 2^32 + ...
        {7, 0xFFFFFFFFu, 0x80000001u, 1},
        {0x12345678u, 0x80000000u, 0x80000000u, 1},
    };
    for (const auto &c : cases) {
        uint32_t u[2] = {c.low, c.high}, q, r;
        int overflow = spDivide(&q, &r, u, c.v);
        EXPECT_EQ(overflow, c.overflow);
        unsigned __int128 dividend = (static_cast<unsigned __int128>(c.high) << 32) | c.low;
        unsigned __int128 quotient = (static_cast<unsigned __int128>(overflow) << 32) | q;
        EXPECT_LT(r, c.v);
        EXPECT_TRUE(quotient * c.v + r == dividend) << c.low << " " << c.high << " " << c.v;
    }
}

TEST(SpBigdigits, RandomWordsStayInTheirRange) {
    srand(12345);
    const uint32_t ranges[][2] = {{0, 1}, {2, 3}, {10, 17}, {0, 0xFFFFFFFFu}, {100, 0x80000063u}};
    for (const auto &range : ranges) {
        for (int draw = 0; draw < 200; ++draw) {
            uint32_t word = spSimpleRand(range[0], range[1]);
            EXPECT_GE(word, range[0]);
            EXPECT_LE(word, range[1]);
        }
    }
    // An empty or reversed range gives its lower end without drawing.
    srand(7);
    // Remembers the first value after seeding. If it is still the next one after reseeding and
    // both calls, neither of them has drawn from rand.
    int next = rand();
    srand(7);
    EXPECT_EQ(spSimpleRand(5, 5), 5u);
    EXPECT_EQ(spSimpleRand(9, 3), 9u);
    EXPECT_EQ(rand(), next);

    std::set<uint32_t> seen;
    // With 400 draws over eight values, an even generator practically never misses one.
    for (int draw = 0; draw < 400; ++draw)
        seen.insert(spSeededRand(0, 7));
    EXPECT_EQ(seen.size(), 8u) << "every value of a small range turns up";
}

TEST(SpBigdigits, XteaMatchesPublishedVectors) {
    struct xtea_case {
        uint32_t key[4], plain[2], cipher[2];
    } cases[] = {
        {{0x00010203u, 0x04050607u, 0x08090A0Bu, 0x0C0D0E0Fu},
         {0x41424344u, 0x45464748u},
         {0x497DF3D0u, 0x72612CB5u}},
        {{0, 0, 0, 0}, {0x41424344u, 0x45464748u}, {0xA0390589u, 0xF8B8EFA5u}},
        {{0, 0, 0, 0}, {0, 0}, {0xDEE9D4D8u, 0xF7131ED9u}},
    };
    for (const auto &c : cases) {
        uint32_t out[2];
        xtea_encipher(c.plain, out, c.key);
        EXPECT_EQ(out[0], c.cipher[0]);
        EXPECT_EQ(out[1], c.cipher[1]);
    }
}

TEST(SpBigdigits, CipherWordsDoNotRepeat) {
    // A set keeps equal words once. Accepting 63 out of 64 leaves room for one chance coincidence.
    std::set<uint32_t> words;
    for (int i = 0; i < 64; ++i)
        words.insert(cipher_rand_word());
    // Within one second the clock input is the same; only the evolving state makes them differ.
    EXPECT_GE(words.size(), 63u);
}

} // namespace
