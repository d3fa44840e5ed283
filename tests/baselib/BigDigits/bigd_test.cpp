/*
 * Exercises the big-number functions: arithmetic, shifts and bits, modular operations, primes,
 * random numbers, conversions to and from text, and the stops on broken conditions. Expected
 * values come from 128-bit arithmetic, from fixed answers, or from converting a result back and
 * comparing. Outside the death test the operands come from a pool local to the test, so no test
 * builds on numbers another one made. The standard engines have fixed seeds, so a failing trial
 * value turns up again on the next run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "bigtest.h"
#include "baselib/BigDigits/bigd.h"

namespace {

using namespace bigtest;

// What a print call wrote to a stream.
template <typename F> std::string printed(F print) {
    FILE *stream = tmpfile();
    print(stream);
    // The position after printing is the byte count written, so it has to be taken before rewind
    // sets it back to 0.
    std::string text(static_cast<size_t>(ftell(stream)), '\0');
    // A stream that was just written needs repositioning before it may be read.
    rewind(stream);
    EXPECT_EQ(fread(text.data(), 1, text.size(), stream), text.size());
    fclose(stream);
    return text;
}

// A text buffer of exactly size bytes, so that the address sanitizer sees a write past it.
struct text_buffer {
    std::unique_ptr<char[]> bytes;
    // The filling holds no zero byte, so a terminator found later was put there by the call under
    // test.
    explicit text_buffer(size_t size) : bytes(new char[size]) { memset(bytes.get(), '#', size); }
    char *get() { return bytes.get(); }
};

TEST(Bigd, NewNumberIsZero) {
    numbers pool;
    bigd *b = pool.make();
    // Zero is held as no digits at all, although storage for one digit is already there.
    EXPECT_EQ(b->n, 0u);
    EXPECT_EQ(b->capacity, 1u);
    EXPECT_TRUE(bdIsZero(b));
    EXPECT_EQ(bdStoreOctets(b, nullptr, 0), 0u);
    // With no digits counted, printing still shows one zero digit.
    EXPECT_EQ(printed([&](FILE *f) { bdPrint(f, b, bd_print_lines); }), "00000000 \n");
    EXPECT_EQ(bdVersion(), 2100);

    // bdFree takes the address of the pointer and clears it, which is what makes the second call
    // find null.
    bigd *freed = bdNew();
    bdFree(&freed);
    EXPECT_EQ(freed, nullptr);
    bdFree(&freed); // nothing for null
}

TEST(Bigd, ArithmeticAgreesWithWideArithmetic) {
    // Every operation against 128-bit arithmetic, with the digits above n checked clear
    // after each one: bdGetBit and the digit layer read them.
    std::mt19937_64 rng(11);
    numbers pool;
    // These numbers are reused through all the trials, so a short result often lands on top of a
    // longer earlier one; digits left over from that are what the tail checks would catch.
    bigd *u = pool.make(), *v = pool.make(), *w = pool.make(), *q = pool.make(), *r = pool.make();
    for (int trial = 0; trial < 400; ++trial) {
        // The random shift spreads the operands over the bit lengths up to 64. As both stay below
        // 2^64, the sums, products and squares fit in 128 bits and the reference never wraps.
        u128 a = rng() >> (rng() % 64), b = rng() >> (rng() % 64);
        // With b at 0, 1 or 2 the zero-divisor branch below runs far more often than the shifted
        // values alone would bring it about.
        if (trial % 5 == 0) b = rng() % 3; // zero, one and two-digit mixes
        bdSetEqual(u, pool.make_u128(a));
        bdSetEqual(v, pool.make_u128(b));

        EXPECT_EQ(bdAdd(w, u, v), 0u);
        EXPECT_TRUE(value_of(w) == a + b);
        EXPECT_TRUE(tail_is_clear(w));
        uint32_t borrow = bdSubtract(w, u, v);
        EXPECT_EQ(borrow, a < b ? 1u : 0u);
        // For a < b the difference wraps at a width that depends on the digit count, so the value
        // is compared only when nothing was borrowed.
        if (!borrow) {
            EXPECT_TRUE(value_of(w) == a - b);
        }
        EXPECT_TRUE(tail_is_clear(w));
        bdMultiply(w, u, v);
        EXPECT_TRUE(value_of(w) == a * b);
        EXPECT_TRUE(tail_is_clear(w));
        bdSquare(w, u);
        EXPECT_TRUE(value_of(w) == a * a);
        int status = bdDivide(q, r, u, v);
        // A zero divisor is reported by the status, and both results are set to zero instead of
        // keeping those of the previous trial.
        if (b == 0) {
            EXPECT_EQ(status, -1);
            EXPECT_TRUE(bdIsZero(q) && bdIsZero(r));
        } else {
            EXPECT_TRUE(value_of(q) == a / b);
            EXPECT_TRUE(value_of(r) == a % b);
            bdModulo(w, u, v);
            EXPECT_TRUE(value_of(w) == a % b);
        }
        EXPECT_TRUE(tail_is_clear(q) && tail_is_clear(r));
        EXPECT_EQ(bdCompare(u, v), a < b ? -1 : a > b ? 1 : 0);
        EXPECT_EQ(bdIsEqual(u, v), a == b);
        EXPECT_EQ(bdIsOdd(u), static_cast<int>(a & 1));
        EXPECT_EQ(bdIsEven(u), static_cast<int>(!(a & 1)));
        EXPECT_EQ(bdBitLength(u), static_cast<size_t>(std::bit_width(static_cast<uint64_t>(a))));

        // Setting the low bit keeps d from being 0, so the short divisions and the % below have a
        // valid divisor.
        uint32_t d = static_cast<uint32_t>(rng()) | 1;
        bdShortAdd(w, u, d);
        EXPECT_TRUE(value_of(w) == a + d);
        bdShortMult(w, u, d);
        EXPECT_TRUE(value_of(w) == a * d);
        // The short division gives the remainder twice, as its return value and in r.
        EXPECT_EQ(bdShortDiv(q, r, u, d), static_cast<uint32_t>(a % d));
        EXPECT_TRUE(value_of(q) == a / d && value_of(r) == a % d);
        EXPECT_EQ(bdShortMod(r, u, d), static_cast<uint32_t>(a % d));
        EXPECT_EQ(bdShortCmp(u, d), a < d ? -1 : a > d ? 1 : 0);
        bdSqrt(w, u);
        u128 root = value_of(w);
        // The root is rounded down, which these two bounds pin exactly without floating point: for
        // a = 10 only 3 fits, as 9 <= 10 < 16.
        EXPECT_TRUE(root * root <= a && (root + 1) * (root + 1) > a);
    }
}

TEST(Bigd, SubtractionBorrowsAndShortFormsKeepTheirWidth) {
    numbers pool;
    bigd *one = pool.make_u128(1), *two = pool.make_u128(2), *w = pool.make();
    // 1 - 2 wraps within one digit to 2^32 - 1, and the returned borrow is the only sign of it.
    EXPECT_EQ(bdSubtract(w, one, two), 1u);
    EXPECT_EQ(w->digits[0], 0xFFFFFFFFu);

    bigd *wide = pool.make_u128(static_cast<u128>(1) << 32);
    EXPECT_EQ(bdDecrement(wide), 0u);
    EXPECT_TRUE(value_of(wide) == 0xFFFFFFFFu);
    EXPECT_EQ(wide->n, 2u) << "a short subtraction keeps its operand's digit count";
    // 0xFFFFFFFF + 1 carries into the second digit and stops there, so no carry is returned.
    EXPECT_EQ(bdIncrement(wide), 0u);
    EXPECT_TRUE(value_of(wide) == static_cast<u128>(1) << 32);

    bigd *top = pool.make(digits{0xFFFFFFFFu, 0xFFFFFFFFu});
    // Here both digits are full, so the carry leaves the operand's width: it is returned and also
    // stored as a third digit, so that w holds the whole 2^64.
    EXPECT_EQ(bdShortAdd(w, top, 1), 1u);
    EXPECT_TRUE(value_of(w) == static_cast<u128>(1) << 64);
    EXPECT_EQ(w->n, 3u);

    // A zero divisor leaves no stale quotient behind.
    bigd *r = pool.make_u128(3);
    // The 77 and the 3 in r are there to be overwritten; a division that returned early would
    // leave them standing.
    bdSetShort(w, 77);
    EXPECT_EQ(bdShortDiv(w, r, top, 0), 0u);
    EXPECT_TRUE(bdIsZero(w) && bdIsZero(r));
}

TEST(Bigd, ResultsMayBeOperandsOfTheSafeForms) {
    numbers pool;
    u128 a = 0x123456789ABCDEFull, b = 0xFEDCBA98ull;
    bigd *u = pool.make_u128(a), *w = pool.make_u128(b);
    // The result is also the second operand, which the plain bdAdd refuses, as the death test
    // below shows. Each following step works on the value the previous one left in w: a + b, then
    // b, then b squared.
    bdAdd_s(w, u, w);
    EXPECT_TRUE(value_of(w) == a + b);
    bdSubtract_s(w, w, u);
    EXPECT_TRUE(value_of(w) == b);
    bdMultiply_s(w, w, w);
    EXPECT_TRUE(value_of(w) == b * b);
    bdSquare_s(w, w);
    // b is below 2^32, so its fourth power still fits in the 128-bit reference.
    EXPECT_TRUE(value_of(w) == b * b * b * b);
    bigd *q = pool.make_u128(a), *r = pool.make_u128(b);
    // Both outputs are inputs too, so neither may be written before both have been read.
    bdDivide_s(q, r, q, r);
    EXPECT_TRUE(value_of(q) == a / b && value_of(r) == a % b);
    bigd *m = pool.make_u128(b);
    bdModulo_s(m, u, m);
    EXPECT_TRUE(value_of(m) == a % b);
}

TEST(Bigd, DivisionIntoItsOwnOperandsKeepsThemWhole) {
    // Sizing a result to the dividend's digit count cut a longer operand short before the
    // division read it; reducing a number in place is the natural way to call it.
    numbers pool;
    u128 a = (static_cast<u128>(0xABCDEF0123456789ull) << 64) | 0x1122334455667788ull;
    u128 m = 0xFFFFFFFBull;
    bigd *x = pool.make_u128(a), *mod = pool.make_u128(m);
    // The four-digit dividend is replaced by its own one-digit remainder.
    bdModulo(x, x, mod);
    EXPECT_TRUE(value_of(x) == a % m);

    bigd *u = pool.make_u128(5), *v = pool.make_u128(a), *q = pool.make();
    // The dividend has one digit and the divisor four. As 5 is the smaller, the quotient is 0 and
    // 5 itself comes back, in place of the divisor.
    bdDivide(q, v, u, v); // remainder into a divisor longer than the dividend
    EXPECT_TRUE(bdIsZero(q));
    EXPECT_TRUE(value_of(v) == 5);
}

TEST(Bigd, BitsAndShifts) {
    numbers pool;
    bigd *a = pool.make();
    // Bit 70 is bit 6 of digit 2 (70 = 2 * 32 + 6), so setting it in an empty number makes three
    // digits.
    bdSetBit(a, 70, 1);
    EXPECT_EQ(a->n, 3u);
    EXPECT_EQ(bdGetBit(a, 70), 1);
    EXPECT_EQ(bdGetBit(a, 69), 0);
    EXPECT_EQ(bdGetBit(a, 100000), 0) << "beyond the array reads as 0";
    // Clearing the only set bit must drop all three digits again, not leave zeros counted in n.
    bdSetBit(a, 70, 0);
    EXPECT_EQ(a->n, 0u);
    EXPECT_TRUE(tail_is_clear(a));

    std::mt19937_64 rng(12);
    // The shifts lie around the digit width of 32: none, inside a digit, one short of it, exactly
    // one digit, and one past it.
    for (size_t s : {0u, 5u, 31u, 32u, 33u, 63u}) {
        // Below 2^63 and shifted by at most 63, the value stays inside 128 bits.
        u128 value = rng() >> 1;
        bigd *b = pool.make_u128(value), *left = pool.make(), *right = pool.make();
        bdShiftLeft(left, b, s);
        EXPECT_TRUE(value_of(left) == value << s);
        EXPECT_EQ(bdShiftRight(right, left, s), bdSizeof(b));
        EXPECT_TRUE(value_of(right) == value);
        bdShiftLeft(b, b, s); // in place
        EXPECT_TRUE(value_of(b) == value << s);
        // Bits 0 to s + 9 are kept, which are the s zeros shifted in and the low ten bits of the
        // value. The largest mask shift is 73, still valid for 128 bits.
        bdModPowerOf2(b, s + 10);
        EXPECT_TRUE(value_of(b) == ((value << s) & ((static_cast<u128>(1) << (s + 10)) - 1)));
    }
    u128 x = 0xF0F0F0F0F0F0ull, y = 0x0FF00FF0ull;
    bigd *bx = pool.make_u128(x), *by = pool.make_u128(y), *out = pool.make();
    bdXorBits(out, bx, by);
    EXPECT_TRUE(value_of(out) == (x ^ y));
    bdOrBits(out, bx, by);
    EXPECT_TRUE(value_of(out) == (x | y));
    // y has one digit, so the upper digit of x meets only zeros and a single digit, 0x00F000F0, is
    // left.
    EXPECT_EQ(bdAndBits(out, bx, by), 1u);
    EXPECT_TRUE(value_of(out) == (x & y));
}

TEST(Bigd, ModularOperations) {
    numbers pool;
    bigd *y = pool.make();
    EXPECT_EQ(bdPowerMod(y, pool.make_u128(4), pool.make_u128(13), pool.make_u128(497)), 0);
    // 4^13 = 67108864 = 135027 * 497 + 445.
    EXPECT_TRUE(value_of(y) == 445);
    // The exponent is a new number and therefore zero.
    bdPowerMod(y, pool.make_u128(4), pool.make(), pool.make_u128(497));
    EXPECT_TRUE(value_of(y) == 1) << "x^0 = 1";
    bdModMult(y, pool.make_u128(123456789), pool.make_u128(987654321), pool.make_u128(1000003));
    EXPECT_TRUE(value_of(y) == static_cast<u128>(123456789) * 987654321 % 1000003);
    EXPECT_EQ(bdModInv(y, pool.make_u128(3), pool.make_u128(7)), 0);
    // 3 * 5 = 15 = 2 * 7 + 1.
    EXPECT_TRUE(value_of(y) == 5);
    // 2 and 4 share the factor 2, so no inverse exists: the status is 1 and the 5 from the call
    // before is cleared.
    EXPECT_EQ(bdModInv(y, pool.make_u128(2), pool.make_u128(4)), 1);
    EXPECT_TRUE(bdIsZero(y));
    bdGcd(y, pool.make_u128(12), pool.make_u128(18));
    EXPECT_TRUE(value_of(y) == 6);
    EXPECT_EQ(bdIsPrime(pool.make_u128(2), 10), 1);
    EXPECT_EQ(bdIsPrime(pool.make_u128(1009), 10), 1);
    // 1001 = 7 * 11 * 13.
    EXPECT_EQ(bdIsPrime(pool.make_u128(1001), 10), 0);
    // It is 1171 * 2341 * 3511. A plain Fermat test accepts it for every base that shares no
    // factor with it, so rejecting it takes the stronger test.
    EXPECT_EQ(bdRabinMiller(pool.make_u128(9624742921ull), 40), 0); // a Carmichael number
}

// Fill functions for the random generators: a counter-seeded engine, and all ones.
void engine_fill(unsigned char *buf, size_t count, const unsigned char *seed, size_t seedlen) {
    // The bytes depend on the seed alone: a repeated seed gives the same bytes, and a caller has
    // to change the seed to get fresh ones.
    std::seed_seq sequence(seed, seed + seedlen);
    std::mt19937 engine(sequence);
    for (size_t i = 0; i < count; ++i)
        buf[i] = static_cast<unsigned char>(engine());
}
void ones_fill(unsigned char *buf, size_t count, const unsigned char *, size_t) {
    memset(buf, 0xFF, count);
}

TEST(Bigd, GeneratedPrimesHaveExactlyTheBitsAsked) {
    numbers pool;
    const unsigned char seed[] = "tervane";
    // Two bits is the smallest width with a prime, and since bit 0 must be set, only 3 qualifies.
    // 32 and 33 lie on either side of a digit border.
    for (size_t nbits : {2u, 17u, 32u, 33u, 64u, 100u, 160u}) {
        bigd *p = pool.make();
        ASSERT_EQ(bdGeneratePrime(p, nbits, 30, seed, sizeof seed, engine_fill), 0) << nbits;
        EXPECT_EQ(bdBitLength(p), nbits);
        // Rounds up to whole digits: 33 bits give 64 / 32 = 2, while 32 bits give 63 / 32 = 1.
        EXPECT_EQ(p->n, (nbits + 31) / 32);
        EXPECT_EQ(bdGetBit(p, 0), 1);
        EXPECT_EQ(bdIsPrime(p, 30), 1);
    }
    bigd *p64 = pool.make();
    bdGeneratePrime(p64, 64, 30, seed, sizeof seed, engine_fill);
    EXPECT_EQ(bdGetBit(p64, 63), 1);
    EXPECT_EQ(p64->n, 2u);

    bigd *none = pool.make();
    // One bit offers only 0 and 1, so the call has to give up with status 1.
    EXPECT_EQ(bdGeneratePrime(none, 1, 30, seed, sizeof seed, engine_fill), 1)
        << "there is no prime of one bit";
    EXPECT_EQ(bdGeneratePrime(none, 0, 30, seed, sizeof seed, engine_fill), 1);
}

TEST(Bigd, RandomNumbersKeepToTheirWidth) {
    numbers pool;
    for (size_t nbits : {1u, 31u, 32u, 33u, 95u, 256u}) {
        bigd *b = pool.make();
        EXPECT_EQ(bdRandomSeeded(b, nbits, nullptr, 0, ones_fill), (nbits + 31) / 32);
        EXPECT_EQ(bdBitLength(b), nbits) << "all ones, cut to nbits bits";
        EXPECT_TRUE(tail_is_clear(b));
        bigd *quick = pool.make(), *again = pool.make();
        EXPECT_EQ(bdQuickRandBits(quick, nbits), nbits);
        // The call returns the width asked for, but the top bits drawn may be 0, so the value can
        // be shorter.
        EXPECT_LE(bdBitLength(quick), nbits);
        EXPECT_TRUE(tail_is_clear(quick));
        // Narrow draws may well coincide, at one bit half the time; from 31 bits on, an equal pair
        // is too unlikely to upset the test.
        if (nbits >= 31) {
            bdQuickRandBits(again, nbits);
            EXPECT_FALSE(bdIsEqual(quick, again));
        }
    }
    for (int trial = 0; trial < 20; ++trial) {
        bigd *t = pool.make();
        size_t count = bdSetRandTest(t, 5);
        // The digit count is itself random, from 1 to the limit given, and is returned as well as
        // stored in n.
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, 5u);
        EXPECT_EQ(t->n, count);
        EXPECT_TRUE(tail_is_clear(t));
    }
    EXPECT_NE(bdRandDigit(), bdRandDigit());
}

// ---- Conversions ----

TEST(Bigd, OctetsLoadAndStoreBigEndian) {
    numbers pool;
    bigd *b = pool.make();
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    bdLoadOctets(b, bytes, 5);
    // The last four bytes fill the low digit and the 1 left over becomes the high one.
    EXPECT_EQ(b->n, 2u);
    EXPECT_EQ(b->digits[1], 1u);
    EXPECT_EQ(b->digits[0], 0x02030405u);
    unsigned char out[8];
    // The filling shows that the three leading bytes are written as zeros and not just skipped.
    memset(out, 0xAA, 8);
    EXPECT_EQ(bdStoreOctets(b, out, 8), 5u);
    const unsigned char expected[] = {0, 0, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(memcmp(out, expected, 8), 0);
    // A short buffer keeps the low bytes and still reports the length the value needs.
    unsigned char short_out[3];
    EXPECT_EQ(bdStoreOctets(b, short_out, 3), 5u);
    EXPECT_EQ(short_out[0], 3);
    EXPECT_EQ(short_out[2], 5);
}

TEST(Bigd, TextFormsAreExact) {
    struct text_case {
        // The base64 form is the number written in base 64 with no "=" padding, not the usual
        // grouping from the first byte: ff is "D/", as 3 * 64 + 63 = 255. Zero is the empty text
        // here, but "0" in the other two forms.
        const char *hex, *decimal, *base64;
    } cases[] = {
        {"0", "0", ""},
        {"1", "1", "AB"},
        {"ff", "255", "D/"},
        {"100", "256", "AEA"},
        {"ffff", "65535", "P//"},
        {"10000", "65536", "AAQAA"},
        {"ffffff", "16777215", "A////"},
        {"100000000", "4294967296", "AEAAAAA"},
        {"102030405", "4328719365", "AECAwQF"},
        {"ffffffffffffffff", "18446744073709551615", "P//////////"},
    };
    numbers pool;
    for (const auto &c : cases) {
        bigd *b = pool.make();
        bdLoadHex(b, c.hex);
        char text[64];
        // The returned length leaves out the terminator, and no leading zeros are written.
        EXPECT_EQ(bdStoreHex(b, text, sizeof text), strlen(c.hex));
        EXPECT_STREQ(text, c.hex);
        EXPECT_EQ(bdStoreDecimal(b, text, sizeof text), strlen(c.decimal));
        EXPECT_STREQ(text, c.decimal);
        EXPECT_EQ(bdStoreBase64(b, text, sizeof text), strlen(c.base64));
        EXPECT_STREQ(text, c.base64);

        bigd *back = pool.make();
        bdLoadDecimal(back, c.decimal);
        EXPECT_EQ(bdCompare(back, b), 0) << c.decimal;
        bdLoadBase64(back, c.base64);
        EXPECT_EQ(bdCompare(back, b), 0) << c.base64;
    }
}

TEST(Bigd, TextLoadsSkipForeignCharacters) {
    numbers pool;
    bigd *b = pool.make();
    bdLoadHex(b, "ff x 0F");
    // The blanks and the x are passed over without ending the number, and both letter cases count.
    EXPECT_TRUE(value_of(b) == 0xFF0F);
    bdLoadDecimal(b, "1,000,000");
    EXPECT_TRUE(value_of(b) == 1000000);
    bdLoadDecimal(b, "0");
    EXPECT_TRUE(bdIsZero(b));
    EXPECT_EQ(bdCompare(b, pool.make()), 0);
    // Base64: "=" and any other character count as the figure 0 ("A").
    bdLoadBase64(b, "=D/");
    // The figures are 0, 3 and 63, and a leading 0 leaves the value alone.
    EXPECT_TRUE(value_of(b) == 255);
    // The byte 0x80 is negative where char is signed, so it must not be used as a table index as
    // it stands. The literal is split because the A after it is a hexadecimal digit and would be
    // taken into the escape. AQAA is 16 * 64 * 64 = 65536.
    bdLoadBase64(b, "\x80"
                    "AQAA");
    EXPECT_TRUE(value_of(b) == 65536);
    // b still holds 65536, so the empty text has to reset it.
    bdLoadBase64(b, "");
    EXPECT_TRUE(bdIsZero(b));
    bdLoadHex(b, "");
    EXPECT_TRUE(bdIsZero(b));
}

TEST(Bigd, EveryConversionRoundTrips) {
    std::mt19937_64 rng(13);
    // Digits run from the lowest up, so {0, 1} is 2^32, and the empty list is zero.
    std::vector<digits> values = {{}, {1}, {255}, {0, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (size_t n : {3u, 5u, 10u, 33u}) // large random values up to 1056 bits
        for (int k = 0; k < 3; ++k) {
            digits d = random_digits(rng, n);
            // Forces the top digit to be nonzero; otherwise the digit count checked below could be
            // smaller than value.size().
            d[n - 1] |= 1u << (rng() % 32);
            values.push_back(d);
        }
    numbers pool;
    for (const digits &value : values) {
        bigd *b = pool.make(value), *back = pool.make();
        size_t bytes = (bdBitLength(b) + 7) / 8;
        // The three spare bytes become leading zeros, which loading must drop again for the
        // numbers to compare equal.
        std::vector<unsigned char> octets(bytes + 3);
        EXPECT_EQ(bdStoreOctets(b, octets.data(), octets.size()), bytes);
        bdLoadOctets(back, octets.data(), octets.size());
        EXPECT_TRUE(bdIsEqual(back, b));

        std::string text(4000, '\0');
        size_t length = bdStoreHex(b, text.data(), text.size());
        bdLoadHex(back, text.c_str());
        EXPECT_TRUE(bdIsEqual(back, b));
        EXPECT_EQ(length, strlen(text.c_str()));
        length = bdStoreDecimal(b, text.data(), text.size());
        bdLoadDecimal(back, text.c_str());
        EXPECT_TRUE(bdIsEqual(back, b)) << text.c_str();
        EXPECT_EQ(length, strlen(text.c_str()));
        length = bdStoreBase64(b, text.data(), text.size());
        // One byte takes 7 / 3 = 2 figures, and three bytes take 15 / 3 = 5, one more than 24 bits
        // need. The formula would give 1 for zero, whose text is empty, hence the separate case.
        EXPECT_EQ(length, bytes == 0 ? 0 : (4 * bytes + 3) / 3);
        bdLoadBase64(back, text.c_str());
        EXPECT_TRUE(bdIsEqual(back, b)) << text.c_str();

        std::vector<uint32_t> words(value.size() + 1);
        EXPECT_EQ(bdStoreDigits(b, words.data(), words.size()), value.size());
        bdLoadDigits(back, words.data(), value.size());
        EXPECT_TRUE(bdIsEqual(back, b));
    }
}

TEST(Bigd, TextFormsReadAsNumerals) {
    // Hexadecimal text is the digits themselves; base64 text, read as a numeral of base 64
    // in the alphabet A-Z a-z 0-9 + /, is the number as well.
    std::mt19937_64 rng(14);
    numbers pool;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int trial = 0; trial < 50; ++trial) {
        digits value = random_digits(rng, 1 + trial % 9);
        // A nonzero top digit means the figures below hold at least one that is not 0, so the
        // search for it always succeeds.
        value.back() |= 1;
        bigd *b = pool.make(value), *numeral = pool.make(), *step = pool.make();
        char hex[128];
        bdStoreHex(b, hex, sizeof hex);
        std::string figures;
        char digit_text[9];
        for (size_t i = value.size(); i-- > 0;) {
            // Each digit is padded to eight figures, as zeros inside the number count; only those
            // at the very front are cut afterwards.
            snprintf(digit_text, sizeof digit_text, "%08x", static_cast<unsigned>(value[i]));
            figures += digit_text;
        }
        EXPECT_EQ(std::string(hex), figures.substr(figures.find_first_not_of('0')));

        char text[128];
        bdStoreBase64(b, text, sizeof text);
        for (const char *c = text; *c; ++c) {
            // Builds the number figure by figure as numeral * 64 + figure. The product goes to
            // step so that neither call writes to its own operand.
            bdShortMult(step, numeral, 64);
            bdShortAdd(numeral, step, static_cast<uint32_t>(alphabet.find(*c)));
        }
        EXPECT_TRUE(bdIsEqual(numeral, b)) << text;
    }
}

TEST(Bigd, ShortBuffersAreCutAndTerminated) {
    numbers pool;
    bigd *b = pool.make_u128(static_cast<u128>(1) << 32);
    char text[20];
    EXPECT_EQ(bdStoreDecimal(b, text, 20), 10u);
    EXPECT_STREQ(text, "4294967296");
    // Four bytes hold the first three figures and the terminator, while the return value is still
    // the full length.
    EXPECT_EQ(bdStoreDecimal(b, text, 4), 10u);
    EXPECT_STREQ(text, "429");
    // A null buffer of size 0 just asks for the length: 2^32 is a 1 and eight zeros.
    EXPECT_EQ(bdStoreHex(b, nullptr, 0), 9u);

    // Zero in a one-byte buffer: the empty text, and nothing written past the buffer.
    bigd *zero = pool.make();
    text_buffer one(1);
    EXPECT_EQ(bdStoreHex(zero, one.get(), 1), 1u);
    EXPECT_STREQ(one.get(), "");
    text_buffer two(2);
    EXPECT_EQ(bdStoreHex(zero, two.get(), 2), 1u);
    EXPECT_STREQ(two.get(), "0");
}

TEST(Bigd, Base64NeedsRoomForItsTerminator) {
    numbers pool;
    bigd *b = pool.make_u128(65536); // "AAQAA", five characters
    // Six bytes are the smallest size that works: five figures and the terminator.
    text_buffer exact(6);
    EXPECT_EQ(bdStoreBase64(b, exact.get(), 6), 5u);
    EXPECT_STREQ(exact.get(), "AAQAA");

    // Five bytes hold the characters but not the terminator: an error, not a write past the
    // buffer, and the buffer is left holding an empty text.
    const struct {
        size_t size;
        const char *message;
    } short_cases[] = {{5, "mpConvToBase64 Length Error 5 > 5\n"},
                       {3, "mpConvToBase64 Length Error 5 > 3\n"}};
    for (const auto &c : short_cases) {
        text_buffer small(c.size);
        // The failure is reported on standard output, so it is captured to compare the text; the
        // return value is 0, not the length needed.
        testing::internal::CaptureStdout();
        EXPECT_EQ(bdStoreBase64(b, small.get(), c.size), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_STREQ(small.get(), "");
    }
    // Zero has no bytes and so the empty text.
    text_buffer for_zero(4);
    EXPECT_EQ(bdStoreBase64(pool.make(), for_zero.get(), 4), 0u);
    EXPECT_STREQ(for_zero.get(), "");
}

TEST(Bigd, PrintsDigitsEightToALine) {
    numbers pool;
    bigd *b = pool.make(digits{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0});
    b->n = 11; // two high zero digits still counted
    // Trimming leaves nine digits, printed from the highest down: eight on the first line and the
    // lowest on the second.
    EXPECT_EQ(printed([&](FILE *f) { bdPrint(f, b, bd_print_lines | bd_print_trim); }),
              "00000009 00000008 00000007 00000006 00000005 00000004 00000003 00000002 \n"
              "00000001 \n");
    // Without the trim flag the two high zeros are shown. Each digit takes nine characters with
    // its blank, so 27 cover three digits.
    EXPECT_EQ(printed([&](FILE *f) { bdPrint(f, b, 0); }).substr(0, 27),
              "00000000 00000000 00000009 ");
    EXPECT_EQ(printed([&](FILE *f) { bdPrintHex(f, "x = ", pool.make_u128(0xABCDEF)); }),
              "x = 00abcdef \n");
}

TEST(Bigd, ScramblesAndRestoresAPassword) {
    // The preferences keep a password as base64 text of its bytes raised to a power modulo
    // a number; the inverse power restores the bytes.
    numbers pool;
    const unsigned char seed[] = "preferences";
    bigd *p = pool.make(), *q = pool.make(), *modulus = pool.make(), *phi = pool.make();
    // The primes differ in width and so cannot be equal, which the product (p - 1) * (q - 1) below
    // relies on.
    ASSERT_EQ(bdGeneratePrime(p, 96, 30, seed, sizeof seed, engine_fill), 0);
    ASSERT_EQ(bdGeneratePrime(q, 100, 30, seed, sizeof seed - 1, engine_fill), 0);
    bdMultiply(modulus, p, q);
    bigd *p1 = pool.make(), *q1 = pool.make();
    bdShortSub(p1, p, 1);
    bdShortSub(q1, q, 1);
    bdMultiply(phi, p1, q1);
    bigd *e = pool.make_u128(65537), *d = pool.make();
    // d is chosen so that e * d leaves 1 modulo phi, which is why raising to e and then to d gives
    // the number back. The inverse is missing if e shares a factor with phi, and the test then
    // stops.
    ASSERT_EQ(bdModInv(d, e, phi), 0);

    const char password[] = "s3cr3t pa55";
    bigd *plain = pool.make(), *scrambled = pool.make(), *read = pool.make(),
         *restored = pool.make();
    // The password must be smaller than the modulus, or only its remainder would come back: its 11
    // bytes are 88 bits, against a modulus of at least 194.
    bdLoadOctets(plain, reinterpret_cast<const unsigned char *>(password), strlen(password));
    bdPowerMod(scrambled, plain, e, modulus);
    char text[128];
    ASSERT_GT(bdStoreBase64(scrambled, text, sizeof text), 0u);
    bdLoadBase64(read, text);
    bdPowerMod(restored, read, d, modulus);
    // The terminator was not loaded, so it is left out here and in the comparison.
    unsigned char bytes[sizeof password - 1];
    EXPECT_EQ(bdStoreOctets(restored, bytes, sizeof bytes), sizeof bytes);
    EXPECT_EQ(memcmp(bytes, password, sizeof bytes), 0);
}

TEST(BigdDeathTest, ContractViolationsNameTheirCondition) {
    struct violation {
        void (*call)();
        const char *condition;
    } cases[] = {
        {[] {
             // w is the longer number and also the second operand, so setting it up as the result
             // would disturb what is still to be added.
             bigd *u = bdNew(), *w = bdNew();
             bdSetShort(u, 5);
             bdLoadHex(w, "123456789abc");
             bdAdd(w, u, w);
         },
         "w != v"},
        {[] {
             bigd *u = bdNew(), *w = bdNew();
             bdLoadHex(u, "123456789abc");
             bdLoadHex(w, "123456789abc");
             bdMultiply(w, u, w);
         },
         "w != u && w != v"},
        {[] {
             // The divisor must have its top bit set, and 0x7FFFFFFF is the largest one that does
             // not.
             uint32_t u[2] = {1, 1}, q, r;
             spDivide(&q, &r, u, 0x7FFFFFFFu);
         },
         "v & HIBITMASK"},
        {[] { bdSetZero(nullptr); }, "b"},
        {[] { bdAdd(bdNew(), nullptr, bdNew()); }, "w && u && v"},
        {[] { bdPowerMod(bdNew(), bdNew(), nullptr, bdNew()); }, "y && x && e && m"},
    };
    for (const auto &c : cases) {
        std::string pattern = "failed assertion `" + std::string(c.condition) + "'";
        // Inserting the backslash moves the character to at + 1, so the search goes on from at +
        // 2; starting any earlier would find the same character for ever.
        for (char special : std::string("&|")) // escape for the death-test regex
            for (size_t at = pattern.find(special); at != std::string::npos;
                 at = pattern.find(special, at + 2))
                pattern.insert(at, "\\");
        // The call runs in a child process, which must end with the pattern in its error output.
        // The numbers it makes need no freeing.
        EXPECT_DEATH(c.call(), pattern) << c.condition;
    }
}

} // namespace
