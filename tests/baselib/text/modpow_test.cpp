/*
 * Checks modular exponentiation against fixed values and a reference that squares repeatedly in
 * 64-bit integers. Every modulus used fits in 32 bits, so the reference's products can't overflow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "baselib/text/modpow.h"

namespace {

// Reference by plain 64-bit integer arithmetic, right to left.
uint32_t reference_modpow(uint64_t base, uint64_t exponent, uint64_t modulus) {
    // Modulus 1 must give 0 even for exponent 0. Modulus 0 would divide by zero here, so that case
    // is tested without the reference.
    uint64_t r = 1 % modulus;
    base %= modulus;
    while (exponent) {
        // For 3^4 mod 5 the base goes 3, 4, 1 and only the last bit multiplies, giving 1.
        if (exponent & 1) r = r * base % modulus;
        base = base * base % modulus;
        exponent >>= 1;
    }
    return static_cast<uint32_t>(r);
}

TEST(Modpow, KnownValues) {
    struct {
        uint32_t base, exponent, modulus, result;
    } cases[] = {
        {2, 10, 1000, 24}, {3, 4, 5, 1}, {7, 0, 13, 1}, {7, 0, 1, 0},  {5, 1, 7, 5},
        {2, 8, 1000, 256}, {3, 8, 7, 2}, {0, 5, 9, 0},  {10, 3, 1, 0}, {123456, 1, 1000000, 123456},
    };
    for (const auto &c : cases)
        EXPECT_EQ(modpow(c.base, c.exponent, c.modulus), c.result)
            << c.base << "^" << c.exponent << " mod " << c.modulus;
}

TEST(Modpow, AgreesWithIntegerArithmeticInTheExactRange) {
    // (modulus - 1)^2 below 2^53 keeps every product exact.
    std::mt19937 gen(17);
    std::uniform_int_distribution<uint32_t> modulus_of(2, 90000000u);
    std::uniform_int_distribution<uint32_t> any;
    for (int i = 0; i < 2000; ++i) {
        uint32_t m = modulus_of(gen);
        uint32_t b = any(gen) % m;
        // The growing shift varies the exponent's length from 32 bits down to 1.
        uint32_t e = any(gen) >> (i % 32);
        EXPECT_EQ(modpow(b, e, m), reference_modpow(b, e, m)) << b << "^" << e << " mod " << m;
        // The key holds the modulus as a double, which represents any 32-bit value exactly.
        modpow_keyrec key{e, static_cast<double>(m)};
        EXPECT_EQ(modpow_key(key, b), modpow(b, e, m));
    }
}

TEST(Modpow, ExponentsAboveTwoToThe31stEnd) {
    // A 32-bit search for the top bit would overflow and loop forever here.
    for (uint32_t e : {0x80000000u, 0x80000001u, 0xFFFFFFFFu})
        EXPECT_EQ(modpow(3, e, 1000003), reference_modpow(3, e, 1000003));
}

TEST(Modpow, ZeroModulusGivesZero) {
    EXPECT_EQ(modpow(5, 3, 0), 0u);
}

} // namespace
