/*
 * Checks the multiple-precision routines, which work on arrays of 32-bit digits with the least
 * significant digit first. Where the numbers fit, each result is compared with the same
 * calculation in unsigned 128-bit arithmetic, converted by from_u128 and to_u128. Longer numbers
 * are checked by identities instead, such as rebuilding a dividend from quotient and remainder or
 * adding exponents. Tests that draw random numbers seed their own generator with a constant, so a
 * failing trial comes back on the next run and does not depend on the order of the tests.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "bigtest.h"
#include "baselib/BigDigits/bigdigits.h"

namespace {

using namespace bigtest;

// The reference adds and subtracts in 128 bits and reduces modulo 2^(32n), which is what n digits
// can hold. The carry or borrow is then whatever that reduction dropped.
TEST(Bigdigits, AddAndSubtractCarryAcrossDigits) {
    struct carry_case {
        u128 u, v;
        size_t n;
    } cases[] = {
        {0xFFFFFFFFu, 1, 1}, // wraps to 0 with carry 1
        {0, 1, 1},           // 0 - 1: 2^32 - 1 with borrow 1
        {0xFFFFFFFFFFFFFFFFull, 1, 2},
        {static_cast<u128>(1) << 64, 1, 3},
        {0x123456789ABCDEFull, 0xFEDCBA987654321ull, 2},
        {0, 0, 0},
    };
    for (const auto &c : cases) {
        digits u = from_u128(c.u, c.n), v = from_u128(c.v, c.n), w(c.n);
        // Shifting a 128-bit value by 128 is undefined, so a modulus of 0 stands for "no reduction
        // needed" at four digits. With n = 0 the modulus is 1, so wrap turns everything into 0 and
        // no carry is expected.
        u128 modulus = c.n == 4 ? 0 : static_cast<u128>(1) << (32 * c.n);
        auto wrap = [&](u128 x) { return modulus ? x % modulus : x; };
        uint32_t carry = mpAdd(w.data(), u.data(), v.data(), c.n);
        EXPECT_TRUE(to_u128(w) == wrap(c.u + c.v));
        EXPECT_EQ(carry, modulus && c.u + c.v >= modulus ? 1u : 0u);
        uint32_t borrow = mpSubtract(w.data(), u.data(), v.data(), c.n);
        // Adding the modulus brings a negative difference back into range: for 0 - 1 with one
        // digit, 0 - 1 + 2^32 = 0xFFFFFFFF. When u >= v the extra modulus is removed again by
        // wrap.
        EXPECT_TRUE(to_u128(w) == wrap(c.u - c.v + modulus));
        EXPECT_EQ(borrow, c.u < c.v ? 1u : 0u);
    }
    digits one = from_u128(0xFFFFFFFFu, 1), d1(1);
    // The temporary vector lives until the end of the full expression, so its data pointer stays
    // valid during the call.
    EXPECT_EQ(mpAdd(d1.data(), one.data(), from_u128(1, 1).data(), 1), 1u);
    EXPECT_EQ(d1[0], 0u);
}

// Two-digit operands are the largest whose product still fits the 128-bit reference. The output
// arrays need 2n digits, twice the length of the operands.
TEST(Bigdigits, ProductsAgreeWithWideArithmetic) {
    std::mt19937_64 rng(1);
    for (int trial = 0; trial < 300; ++trial) {
        digits u = random_digits(rng, 2), v = random_digits(rng, 2), w(4), s(4);
        mpMultiply(w.data(), u.data(), v.data(), 2);
        EXPECT_TRUE(to_u128(w) == to_u128(u) * to_u128(v));
        mpSquare(s.data(), u.data(), 2);
        EXPECT_TRUE(to_u128(s) == to_u128(u) * to_u128(u));
    }
    // Longer numbers: squaring saves products but must agree with multiplying.
    for (size_t n : {1u, 3u, 7u, 16u}) {
        for (int trial = 0; trial < 20; ++trial) {
            digits x = random_digits(rng, n), w(2 * n), s(2 * n);
            mpMultiply(w.data(), x.data(), x.data(), n);
            mpSquare(s.data(), x.data(), n);
            // From three digits up the product no longer fits 128 bits, so the two routines serve
            // as each other's reference here.
            EXPECT_EQ(w, s);
        }
    }
}

// Three-digit operands leave 32 spare bits in the reference. Even x * d stays below 2^128, so the
// digit that mpShortMult returns can be read off as x * d >> 96.
TEST(Bigdigits, ShortOperationsAgreeWithWideArithmetic) {
    std::mt19937_64 rng(2);
    for (int trial = 0; trial < 300; ++trial) {
        digits u = random_digits(rng, 3), w(3);
        // Setting the lowest bit keeps d from being zero, which the reference could not divide by.
        // Every seventh trial uses the largest digit instead, to push carries and remainders to
        // their limit.
        uint32_t d = trial % 7 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng()) | 1;
        u128 x = to_u128(u), top = static_cast<u128>(1) << 96;
        EXPECT_EQ(mpShortAdd(w.data(), u.data(), d, 3), x + d >= top ? 1u : 0u);
        EXPECT_TRUE(to_u128(w) == (x + d) % top);
        EXPECT_EQ(mpShortSub(w.data(), u.data(), d, 3), x < d ? 1u : 0u);
        // Adding 2^96 before subtracting d keeps the unsigned value from going below zero; the
        // final % removes it again when x >= d.
        EXPECT_TRUE(to_u128(w) == (x + top - d) % top);
        EXPECT_EQ(mpShortMult(w.data(), u.data(), d, 3), static_cast<uint32_t>(x * d >> 96));
        EXPECT_TRUE(to_u128(w) == (x * d) % top);
        uint32_t remainder = mpShortDiv(w.data(), u.data(), d, 3);
        EXPECT_TRUE(to_u128(w) == x / d);
        EXPECT_EQ(remainder, static_cast<uint32_t>(x % d));
        // This has to come before the in-place division below, which overwrites u. From there on
        // only x remembers the old value.
        EXPECT_EQ(mpShortMod(u.data(), d, 3), remainder);
        // In place.
        mpShortDiv(u.data(), u.data(), d, 3);
        EXPECT_TRUE(to_u128(u) == x / d);
    }
    // The 77 is a marker: q still holds it only if the division by zero wrote nothing. Multiplying
    // by zero does write, so q becomes 0 afterwards.
    digits q = {77}, u = {12};
    EXPECT_EQ(mpShortDiv(q.data(), u.data(), 0, 1), 0u);
    EXPECT_EQ(q[0], 77u) << "a zero divisor leaves the quotient as it was";
    EXPECT_EQ(mpShortMult(q.data(), u.data(), 0, 1), 0u);
    EXPECT_EQ(q[0], 0u);
}

TEST(Bigdigits, ComparisonsAndSizes) {
    // a is 5 and b is 2^32 + 4. The lowest digit of a is the larger one, so a comparison that let
    // the low digits decide would give the wrong order.
    digits a = {5, 0, 0}, b = {4, 1, 0}, zero(3);
    EXPECT_EQ(mpCompare(a.data(), b.data(), 3), -1);
    EXPECT_EQ(mpCompare(b.data(), a.data(), 3), 1);
    EXPECT_EQ(mpCompare(a.data(), a.data(), 3), 0);
    EXPECT_EQ(mpShortCmp(a.data(), 5, 3), 0);
    EXPECT_EQ(mpShortCmp(a.data(), 6, 3), -1);
    EXPECT_EQ(mpShortCmp(b.data(), 0xFFFFFFFFu, 3), 1);
    // A number of no digits counts as zero: it equals 0, is less than 3 and may be given as a null
    // pointer.
    EXPECT_EQ(mpShortCmp(nullptr, 0, 0), 0);
    EXPECT_EQ(mpShortCmp(nullptr, 3, 0), -1);
    EXPECT_TRUE(mpEqual(nullptr, nullptr, 0));
    EXPECT_TRUE(mpIsZero(nullptr, 0));
    EXPECT_TRUE(mpIsZero(zero.data(), 3));
    EXPECT_FALSE(mpIsZero(b.data(), 3));
    EXPECT_EQ(mpSizeof(a.data(), 3), 1u);
    EXPECT_EQ(mpSizeof(b.data(), 3), 2u);
    EXPECT_EQ(mpSizeof(zero.data(), 3), 0u);
    // 2^32 + 4 has its highest set bit in position 32 counted from 0, hence 33 bits. The zero
    // digit above it does not count.
    EXPECT_EQ(mpBitLength(b.data(), 3), 33u);
    EXPECT_EQ(mpBitLength(zero.data(), 3), 0u);
    EXPECT_EQ(mpBitLength(a.data(), 0), 0u);
    EXPECT_EQ(mpVersion(), 2100);
}

// u = q v + r with r < v, by the library's own (separately checked) multiply and add.
void expect_division_identity(const digits &u, const digits &v) {
    size_t un = u.size(), vn = v.size();
    // un digits are enough for both results whatever the divisor's length: the quotient never
    // exceeds u, and the remainder is either below a shorter v or at most u itself.
    digits q(un), r(un);
    ASSERT_EQ(mpDivide(q.data(), r.data(), u.data(), un, v.data(), vn), 0);
    size_t n = std::max(un, vn);
    // The multiply and compare routines take one length for both operands, so all numbers are
    // padded with zero digits to n, and those compared with the product to 2n.
    digits qw(n), vw(n), rw(n), product(2 * n), sum(2 * n), uw(2 * n);
    std::copy(q.begin(), q.end(), qw.begin());
    std::copy(v.begin(), v.end(), vw.begin());
    std::copy(r.begin(), r.end(), rw.begin());
    std::copy(u.begin(), u.end(), uw.begin());
    EXPECT_LT(mpCompare(rw.data(), vw.data(), n), 0) << "remainder below the divisor";
    mpMultiply(product.data(), qw.data(), vw.data(), n);
    digits rwide(2 * n);
    std::copy(rw.begin(), rw.end(), rwide.begin());
    // The sum must be u again, which fits easily into 2n digits, so a carry out would already
    // prove the quotient or remainder wrong.
    EXPECT_EQ(mpAdd(sum.data(), product.data(), rwide.data(), 2 * n), 0u);
    EXPECT_EQ(sum, uw);
}

TEST(Bigdigits, DivisionReassemblesTheDividend) {
    // Digits are listed from the least significant one: {0, 0, 5} is 5 * 2^64 and {0, 1} is 2^32,
    // which gives the quotient 5 * 2^32 and remainder 0.
    struct divide_case {
        digits u, v;
    } cases[] = {
        {{7}, {7}},          // q = 1, r = 0
        {{5}, {7}},          // q = 0, r = 5
        {{0, 0, 5}, {0, 1}}, // divisor's top digit 1: normalised by 31 bits
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 1}},
        {{0, 0, 0x80000000u}, {1, 0x80000000u}}, // quotient estimates that need correcting
        {{0, 0xFFFFFFFEu, 0x7FFFFFFFu}, {0xFFFFFFFFu, 0x80000000u}},
        {{3, 0, 0, 0x7FFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
        {{1, 2}, {3, 4, 5}},             // divisor longer than the dividend
        {{9, 9, 0, 0}, {1, 2, 0, 0, 0}}, // leading zero digits on both sides
    };
    for (const auto &c : cases)
        expect_division_identity(c.u, c.v);

    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 400; ++trial) {
        // The lengths are drawn independently, so the divisor is sometimes longer than the
        // dividend.
        size_t un = 1 + rng() % 12, vn = 1 + rng() % 8;
        digits u = random_digits(rng, un), v = random_digits(rng, vn);
        // random_digits yields zero digits often, and a short divisor can easily be all zeros.
        // That would make mpDivide return -1 and fail the identity check for no good reason.
        if (mpIsZero(v.data(), vn)) v[0] = 1;
        expect_division_identity(u, v);
    }
    // Against wide arithmetic where it reaches.
    for (int trial = 0; trial < 300; ++trial) {
        // The divisor length runs through 1 to 4 digits, while the dividend fills all 128 bits of
        // the reference.
        digits u = random_digits(rng, 4), v = random_digits(rng, 1 + trial % 4), q(4), r(4);
        if (mpIsZero(v.data(), v.size())) v[0] = 3;
        mpDivide(q.data(), r.data(), u.data(), 4, v.data(), v.size());
        EXPECT_TRUE(to_u128(q) == to_u128(u) / to_u128(v));
        EXPECT_TRUE(to_u128(r) == to_u128(u) % to_u128(v));
    }
}

TEST(Bigdigits, DivisionByZeroAndAliasedResults) {
    // Both results start as ones, so the zeros expected below show that a failed division clears
    // them and does not just leave them alone.
    digits u = {10, 20}, zero = {0, 0}, q = {1, 1}, r = {1, 1};
    EXPECT_EQ(mpDivide(q.data(), r.data(), u.data(), 2, zero.data(), 2), -1);
    EXPECT_EQ(q, (digits{0, 0}));
    EXPECT_EQ(r, (digits{0, 0}));

    // The dividend fills its array and the divisor needs normalising: the work must not spill
    // past the caller's arrays, and the divisor must be left as it was.
    std::mt19937_64 rng(4);
    for (int trial = 0; trial < 100; ++trial) {
        digits a = random_digits(rng, 5), v = random_digits(rng, 2);
        // With the top bit of the dividend set, any left shift for normalising pushes bits into a
        // sixth digit that the caller's array does not have.
        a[4] |= 0x80000000u;
        // The divisor's top digit ends up between 1 and 0x1FFFFFFF, so at least three leading bits
        // are clear and the divisor is never zero.
        v[1] = (v[1] >> 3) | 1;
        digits v_before = v, expected_q(5), expected_r(5);
        mpDivide(expected_q.data(), expected_r.data(), a.data(), 5, v.data(), 2);
        EXPECT_EQ(v, v_before);
        // The results of the call with separate arrays serve as reference for both aliased calls.
        // a itself is kept, because each of them destroys its copy of the dividend.
        digits in_place = a, other(5);
        mpDivide(other.data(), in_place.data(), in_place.data(), 5, v.data(), 2);
        EXPECT_EQ(in_place, expected_r) << "remainder into the dividend";
        in_place = a;
        mpDivide(in_place.data(), other.data(), in_place.data(), 5, v.data(), 2);
        EXPECT_EQ(in_place, expected_q) << "quotient into the dividend";
    }
}

TEST(Bigdigits, ShiftsMoveBitsAcrossDigits) {
    digits one = {1, 0}, out(2);
    // 40 = 32 + 8: the bit moves up one whole digit and then 8 places, and 1 << 8 = 256.
    mpShiftLeft(out.data(), one.data(), 40, 2);
    EXPECT_EQ(out, (digits{0, 256}));

    std::mt19937_64 rng(5);
    // The amounts lie on and around digit boundaries. From 128 on, every bit of the four digits is
    // shifted out.
    for (size_t s : {0u, 1u, 7u, 31u, 32u, 33u, 64u, 95u, 127u, 128u, 200u}) {
        digits x = random_digits(rng, 4), left(4), right(4);
        u128 value = to_u128(x);
        uint32_t out_top = mpShiftLeft(left.data(), x.data(), s, 4);
        uint32_t out_bottom = mpShiftRight(right.data(), x.data(), s, 4);
        // C++ leaves a shift by the full width or more undefined, so the reference sets the result
        // to 0 by hand for s >= 128.
        EXPECT_TRUE(to_u128(left) == (s >= 128 ? 0 : value << s)) << s;
        EXPECT_TRUE(to_u128(right) == (s >= 128 ? 0 : value >> s)) << s;
        // The returned digit is compared only for shifts within one digit, since 32 - s would be
        // an undefined shift width at s = 0. For s = 7, the left shift returns the top 7 bits as a
        // number below 128, while the right shift returns the low 7 bits at the top of the digit.
        if (s > 0 && s < 32) {
            EXPECT_EQ(out_top, static_cast<uint32_t>(value >> (128 - s)));
            EXPECT_EQ(out_bottom, x[0] << (32 - s));
        }
        // In place.
        digits y = x;
        mpShiftLeft(y.data(), y.data(), s, 4);
        EXPECT_EQ(y, left);
        y = x;
        mpShiftRight(y.data(), y.data(), s, 4);
        EXPECT_EQ(y, right);
    }
}

TEST(Bigdigits, BitOperations) {
    digits x = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // L is the number of low bits to keep. L = 40 keeps digit 0 whole and 40 - 32 = 8 bits of
    // digit 1, hence 0xFF; from 96 on nothing is cut from three digits.
    const struct {
        size_t L;
        digits expected;
    } cuts[] = {
        {0, {0, 0, 0}}, {1, {1, 0, 0}}, {32, {0xFFFFFFFFu, 0, 0}}, {40, {0xFFFFFFFFu, 0xFFu, 0}},
        {96, x},        {500, x}};
    for (const auto &cut : cuts) {
        digits a = x;
        mpModPowerOf2(a.data(), 3, cut.L);
        EXPECT_EQ(a, cut.expected) << cut.L;
    }
    // The low digits pair the byte 0x0F with 0x00 and with 0xFF in turn. XOR gives 0x0F and 0xF0,
    // OR gives 0x0F and 0xFF, AND gives 0x00 and 0x0F.
    digits u = {0x0F0F0F0Fu, 0xFFFF0000u}, v = {0x00FF00FFu, 0x0000FFFFu}, w(2);
    mpXorBits(w.data(), u.data(), v.data(), 2);
    EXPECT_EQ(w, (digits{0x0FF00FF0u, 0xFFFFFFFFu}));
    mpOrBits(w.data(), u.data(), v.data(), 2);
    EXPECT_EQ(w, (digits{0x0FFF0FFFu, 0xFFFFFFFFu}));
    mpAndBits(w.data(), u.data(), v.data(), 2);
    EXPECT_EQ(w, (digits{0x000F000Fu, 0}));
}

TEST(Bigdigits, SquareRootIsTheFloor) {
    struct root_case {
        u128 x, root;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {99, 9}, {100, 10}, {101, 10}};
    for (const auto &c : cases) {
        digits x = from_u128(c.x, 2), s(2);
        mpSqrt(s.data(), x.data(), 2);
        EXPECT_TRUE(to_u128(s) == c.root) << static_cast<uint64_t>(c.x);
    }
    // floor(sqrt(x)) is the s with s^2 <= x < (s + 1)^2; perfect squares and their
    // neighbours are where a Newton iteration tends to stop one off.
    std::mt19937_64 rng(6);
    for (int trial = 0; trial < 300; ++trial) {
        // The random shift spreads the bases over all bit lengths. A base is below 2^64, so its
        // square fits 128 bits.
        u128 base = rng() >> (rng() % 64);
        // Should base be 0, base * base - 1 wraps to 2^128 - 1, which is still a valid input with
        // the root 2^64 - 1.
        u128 candidates[] = {base * base, base * base - 1, base * base + 1,
                             to_u128(random_digits(rng, 4))};
        for (u128 value : candidates) {
            digits x = from_u128(value, 4), s(4);
            mpSqrt(s.data(), x.data(), 4);
            u128 root = to_u128(s);
            EXPECT_TRUE(root * root <= value);
            // For the root 2^64 - 1 the square of root + 1 would be 2^128 and wrap to 0. The first
            // condition accepts that case, where no 128-bit value can reach the upper bound
            // anyway.
            EXPECT_TRUE(root == 0xFFFFFFFFFFFFFFFFull || (root + 1) * (root + 1) > value);
        }
    }
    digits in_place = from_u128(1000000, 2);
    mpSqrt(in_place.data(), in_place.data(), 2);
    EXPECT_EQ(in_place[0], 1000u);
}

// x^e mod m by plain repeated squaring in 128 bits.
uint64_t power_reference(uint64_t x, uint64_t e, uint64_t m) {
    // Starting from 1 % m and not from 1 gives the right answer 0 for modulus 1, even when the
    // exponent is 0 and the loop never runs.
    u128 result = 1 % m, base = x % m;
    for (; e; e >>= 1) {
        if (e & 1) result = result * base % m;
        base = base * base % m;
    }
    return static_cast<uint64_t>(result);
}

TEST(Bigdigits, ModularPowerAgreesWithRepeatedSquaring) {
    // The last entry has an even modulus: 2^100 is a multiple of 2^32, so the result is 0. The
    // entry with three equal values also gives 0, as its base is a multiple of the modulus.
    struct power_case {
        uint64_t x, e, m;
    } cases[] = {
        {4, 13, 497},      // 445
        {12345, 1, 99991}, // x itself
        {5, 0, 7},         // x^0 = 1
        {0, 0, 7},         // 0^0 = 1 as well
        {5, 0, 1},         // everything is 0 modulo 1
        {1000, 3, 7},      // a base above the modulus
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
        {0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFC5ull},
        {3, 0xFFFFFFFFFFFFFFC4ull, 0xFFFFFFFFFFFFFFC5ull}, // Fermat: 1 for a prime
        {2, 100, 0x100000000ull},
    };
    for (const auto &c : cases) {
        digits x = from_u128(c.x, 2), e = from_u128(c.e, 2), m = from_u128(c.m, 2), y(2);
        EXPECT_EQ(mpModExp(y.data(), x.data(), e.data(), m.data(), 2), 0);
        EXPECT_TRUE(to_u128(y) == power_reference(c.x, c.e, c.m)) << c.x << "^" << c.e;
    }
    digits x = {4}, e = {13}, m = {497}, y(1);
    mpModExp(y.data(), x.data(), e.data(), m.data(), 1);
    EXPECT_EQ(y[0], 445u);

    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 600; ++trial) {
        uint64_t xv = rng() >> (rng() % 64), ev = rng() >> (rng() % 64);
        // The lowest bit is set so that the modulus is never zero, which power_reference could not
        // divide by. It also makes all moduli of this loop odd; an even one appears in the table
        // above.
        uint64_t mv = (rng() >> (rng() % 64)) | 1;
        // Three digits: a zero top digit must not change anything.
        digits xd = from_u128(xv, 3), ed = from_u128(ev, 3), md = from_u128(mv, 3), yd(3);
        mpModExp(yd.data(), xd.data(), ed.data(), md.data(), 3);
        EXPECT_TRUE(to_u128(yd) == power_reference(xv, ev, mv)) << xv << "^" << ev << " % " << mv;
    }
}

TEST(Bigdigits, ModularPowerFailsOnNoDigitsOrZeroModulus) {
    // y starts at 99, so the final check shows that the zero modulus not only fails but also
    // clears the result.
    digits x = {3}, e = {2}, zero = {0}, y = {99};
    EXPECT_EQ(mpModExp(y.data(), x.data(), e.data(), nullptr, 0), -1);
    EXPECT_EQ(mpModExp(y.data(), x.data(), e.data(), zero.data(), 1), -1);
    EXPECT_EQ(y[0], 0u);
}

TEST(Bigdigits, ModularPowerObeysExponentLaws) {
    // For large moduli: x^(a+b) = x^a x^b, and x^(p-1) = 1 for a prime p.
    std::mt19937_64 rng(8);
    const size_t n = 8;
    for (int trial = 0; trial < 20; ++trial) {
        digits m = random_digits(rng, n), x = random_digits(rng, n);
        // A non-zero top digit keeps the modulus from being zero and makes it use all eight
        // digits.
        m[n - 1] |= 1;
        digits a = random_digits(rng, n), b = random_digits(rng, n);
        // Halving the top digits keeps a + b below 2^256. Otherwise the carry of mpAdd would be
        // lost and the exponents would no longer add up.
        a[n - 1] >>= 1;
        b[n - 1] >>= 1;
        digits sum(n), xa(n), xb(n), xsum(n), product(n);
        mpAdd(sum.data(), a.data(), b.data(), n);
        mpModExp(xa.data(), x.data(), a.data(), m.data(), n);
        mpModExp(xb.data(), x.data(), b.data(), m.data(), n);
        mpModExp(xsum.data(), x.data(), sum.data(), m.data(), n);
        mpModMult(product.data(), xa.data(), xb.data(), m.data(), n);
        EXPECT_EQ(product, xsum);
    }
    digits p(4, 0xFFFFFFFFu), pminus1(4), y(4);
    p[3] = 0x7FFFFFFFu; // 2^127 - 1
    // Subtracting one gives the exponent p - 1. The bases below are smaller than p and not zero,
    // so none is a multiple of p and each power must be 1.
    mpShortSub(pminus1.data(), p.data(), 1, 4);
    for (uint32_t base : {2u, 3u, 0xDEADBEEFu}) {
        digits x = {base, 0, 0, 0};
        mpModExp(y.data(), x.data(), pminus1.data(), p.data(), 4);
        EXPECT_EQ(y, (digits{1, 0, 0, 0})) << base;
    }
}

TEST(Bigdigits, InversesAndDivisors) {
    // 3 * 5 = 15 = 2 * 7 + 1, so 5 is the inverse of 3 modulo 7, and of 10 too, which leaves 3.
    // Without an inverse the status is 1 and the result is cleared. Modulo 1 every number is 0, so
    // there the inverse 0 counts as success.
    struct inverse_case {
        uint64_t u, v, inverse;
        int status;
    } cases[] = {{3, 7, 5, 0}, {2, 4, 0, 1}, {0, 5, 0, 1}, {1, 1, 0, 0}, {10, 7, 5, 0}};
    for (const auto &c : cases) {
        digits u = from_u128(c.u, 2), v = from_u128(c.v, 2), inv = {9, 9};
        EXPECT_EQ(mpModInv(inv.data(), u.data(), v.data(), 2), c.status) << c.u << " " << c.v;
        EXPECT_TRUE(to_u128(inv) == c.inverse) << c.u << " " << c.v;
    }
    std::mt19937_64 rng(9);
    for (int trial = 0; trial < 300; ++trial) {
        // Setting bit 1 makes the modulus at least 2. Modulo 1 the check for a product of 1
        // further down could never hold.
        uint64_t uv = rng() >> (rng() % 64), vv = (rng() >> (rng() % 64)) | 2;
        digits u = from_u128(uv, 2), v = from_u128(vv, 2), inv(2), g(2);
        mpGcd(g.data(), u.data(), v.data(), 2);
        EXPECT_TRUE(to_u128(g) == std::gcd(uv, vv));
        int status = mpModInv(inv.data(), u.data(), v.data(), 2);
        if (std::gcd(uv, vv) != 1) {
            EXPECT_EQ(status, 1);
            continue;
        }
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(to_u128(inv) < vv);
        // The inverse was just checked to be below vv, so both factors are under 2^64 and the
        // product fits the reference.
        EXPECT_TRUE(to_u128(inv) * uv % vv == 1) << uv << " mod " << vv;
    }
    struct gcd_case {
        uint64_t x, y, g;
    } gcds[] = {{12, 18, 6}, {0, 5, 5}, {5, 0, 5}, {0, 0, 0}, {1ull << 40, 1ull << 35, 1ull << 35}};
    for (const auto &c : gcds) {
        digits x = from_u128(c.x, 2), y = from_u128(c.y, 2), g(2);
        mpGcd(g.data(), x.data(), y.data(), 2);
        EXPECT_TRUE(to_u128(g) == c.g) << c.x << " " << c.y;
    }
}

TEST(Bigdigits, ModuloTakesAnyDividendLength) {
    std::mt19937_64 rng(10);
    for (int trial = 0; trial < 100; ++trial) {
        digits u = random_digits(rng, 4), v = random_digits(rng, 2), r(2);
        if (mpIsZero(v.data(), 2)) v[0] = 1;
        mpModulo(r.data(), u.data(), 4, v.data(), 2);
        EXPECT_TRUE(to_u128(r) == to_u128(u) % to_u128(v));
        // v is overwritten here, so the comparison with the 128-bit remainder has to come first; r
        // then serves as the expected value.
        mpModulo(v.data(), u.data(), 4, v.data(), 2); // into the divisor
        EXPECT_EQ(v, r);
    }
}

// Numbers as hexadecimal text, so that the table can hold primes of any size.
digits hex_number(const char *text, size_t n) {
    digits d(n);
    mpConvFromHex(d.data(), n, text);
    return d;
}

TEST(Bigdigits, PrimalityOfKnownPrimesAndCarmichaelNumbers) {
    // 997 and 1009 are neighbouring primes, which makes 1009^2 the smallest composite without a
    // prime factor up to 997.
    struct prime_case {
        const char *hex;
        int prime;
    } cases[] = {
        {"2", 1},
        {"3", 1},
        {"3e5", 1}, // 997, the last of the table
        {"3f1", 1}, // 1009: trial division, then Rabin-Miller
        {"0", 0},
        {"1", 0},
        {"4", 0},
        {"3e9", 0},                              // 1001 = 7 x 11 x 13
        {"3e6", 0},                              // 998
        {"f8d21", 0},                            // 1009^2
        {"7fffffff", 1},                         // 2^31 - 1
        {"fffffffb", 1},                         // largest prime below 2^32
        {"1fffffffffffffff", 1},                 // 2^61 - 1
        {"ffffffffffffffc5", 1},                 // largest prime below 2^64
        {"1ffffffffffffffffffffff", 1},          // 2^89 - 1
        {"7fffffffffffffffffffffffffffffff", 1}, // 2^127 - 1
        // Carmichael numbers: 561, 1105, 1729 fall to trial division; the Chernick numbers
        // (6k+1)(12k+1)(18k+1) below have no factor under 1000 and fool every Fermat test.
        {"231", 0},
        {"451", 0},
        {"6c1", 0},
        {"23dadec09", 0},                         // 1171 x 2341 x 3511
        {"2a4495ba9", 0},                         // 1237 x 2473 x 3709
        {"502683859", 0},                         // 1531 x 3061 x 4591
        {"3cf008589ade31ee0dcba8f291089cf41", 0}, // about 6e12 x 1.2e13 x 1.8e13
        {"3cf0086ea77e5ac7e0e6a860626c18cc9", 0},
        {"123a99", 0}, // 1093^2, a strong pseudoprime to base 2
    };
    for (const auto &c : cases) {
        // Six digits hold 192 bits, while the longest entry has 33 hexadecimal digits, or 132
        // bits. Every number therefore also has at least one zero digit at its top.
        digits w = hex_number(c.hex, 6);
        EXPECT_EQ(mpIsPrime(w.data(), 6, 50), c.prime) << c.hex;
    }
    // 2^127 - 1 times 2^61 - 1: two large factors, nothing for trial division to find.
    digits p = hex_number("7fffffffffffffffffffffffffffffff", 6),
           q = hex_number("1fffffffffffffff", 6);
    // The product has at most 127 + 61 = 188 bits, so the upper six of its twelve digits are zero
    // and must not disturb the test.
    digits product(12);
    mpMultiply(product.data(), p.data(), q.data(), 6);
    EXPECT_EQ(mpIsPrime(product.data(), 12, 50), 0);
}

TEST(Bigdigits, RabinMillerAloneHandlesSmallAndEvenNumbers) {
    // The test alone once looped for ever on 2 (no base fits in [2, 1]) and could call an
    // even number prime; 2 is prime and every other even number composite.
    struct small_case {
        uint32_t w;
        int prime;
    } cases[] = {{0, 0}, {1, 0}, {2, 1},  {3, 1},    {4, 0},
                 {5, 1}, {9, 0}, {10, 0}, {1009, 1}, {1024, 0}};
    for (const auto &c : cases) {
        // The second digit is always zero, so the test must find the real length by itself.
        digits w = {c.w, 0};
        EXPECT_EQ(mpRabinMiller(w.data(), 2, 20), c.prime) << c.w;
    }
    EXPECT_EQ(mpRabinMiller(nullptr, 0, 20), 0);
}

} // namespace
