/*
 * Checks arithmetic on numbers held as an unevaluated sum of two doubles, hi and lo. Fixed cases
 * compare both parts exactly, compound operators are compared with their binary forms, and random
 * operands are checked against 128-bit floats where the compiler has them. A result must also be
 * normalised, meaning that adding lo to hi rounds back to hi.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <type_traits>

#include "baselib/functions/ddouble.h"

namespace {

static_assert(std::is_trivially_copyable_v<ddouble> && sizeof(ddouble) == 16);

void expect_bits(ddouble got, double hi, double lo, const char *what) {
    EXPECT_EQ(got.hi, hi) << what;
    EXPECT_EQ(got.lo, lo) << what;
}

// After every operation the leading part is the double nearest the pair's value.
void expect_normalised(ddouble v) {
    EXPECT_EQ(v.hi, v.hi + v.lo) << v.hi << " " << v.lo;
}

// In each pair lo holds what the nearest double leaves out of the constant, giving about 32 digits
// in all.
const ddouble pi{3.141592653589793, 1.2246467991473532e-16};
const ddouble e{2.718281828459045, 1.4456468917292502e-16};

TEST(Ddouble, ExamplesAreBitExact) {
    ddouble tenth{0.1, 0};
    expect_bits(tenth * ddouble{3.0, 0}, 0.30000000000000004, -2.7755575615628914e-17, "0.1*3");
    expect_bits(3.0 * tenth, 0.30000000000000004, -2.7755575615628914e-17, "3*0.1");
    double two_60 = std::ldexp(1.0, -60);
    // The two trailing 2^-60 add up to 2^-59, which is far too small to show in a plain double
    // near 2.
    expect_bits(ddouble{1, two_60} + ddouble{1, two_60}, 2, std::ldexp(1.0, -59), "sum");
    expect_bits(ddouble{1, 0} / ddouble{3, 0}, 0.3333333333333333, 1.850371707708594e-17, "1/3");

    // Operands with trailing parts, where the order of every step shows in the last bits.
    struct {
        ddouble got;
        double hi, lo;
        const char *what;
    } cases[] = {
        {pi * e, 8.539734222673568, -6.773815290502423e-16, "pi*e"},
        {7.0 * pi, 21.991148575128552, 8.572527594031472e-16, "7*pi"},
        {pi / e, 1.1557273497909217, -1.399897260052605e-17, "pi/e"},
        {pi + e, 5.859874482048839, -1.7705984076240228e-16, "pi+e"},
        {pi - e, 0.423310825130748, -2.2100009258189695e-17, "pi-e"},
        {e - pi, -0.423310825130748, 2.2100009258189695e-17, "e-pi"},
        {-pi, -3.141592653589793, -1.2246467991473532e-16, "-pi"},
    };
    for (const auto &c : cases)
        expect_bits(c.got, c.hi, c.lo, c.what);
}

TEST(Ddouble, DifferenceWithItselfIsZero) {
    // The list includes a huge negative pair, the smallest subnormal, and a lo of exactly half the
    // spacing above 1, where 1 + 2^-53 is a tie that rounds to 1.
    for (ddouble a : {pi, e, ddouble{-1e300, -1e283}, ddouble{5e-324, 0}, ddouble{0, 0},
                      ddouble{1, std::ldexp(1.0, -53)}, ddouble{-7.5, 1e-17}}) {
        expect_bits(a - a, 0, 0, "a-a");
        ddouble b = a;
        b -= a;
        expect_bits(b, 0, 0, "a-=a");
    }
}

TEST(Ddouble, CompoundFormsStoreAndReturnTheBinaryResult) {
    struct {
        // Lambdas without captures convert to function pointers, so all five forms fit one table;
        // the last multiplies by a plain double.
        ddouble (*compound)(ddouble &, ddouble);
        ddouble (*binary)(ddouble, ddouble);
    } forms[] = {
        {[](ddouble &a, ddouble b) { return a += b; }, [](ddouble a, ddouble b) { return a + b; }},
        {[](ddouble &a, ddouble b) { return a -= b; }, [](ddouble a, ddouble b) { return a - b; }},
        {[](ddouble &a, ddouble b) { return a *= b; }, [](ddouble a, ddouble b) { return a * b; }},
        {[](ddouble &a, ddouble b) { return a /= b; }, [](ddouble a, ddouble b) { return a / b; }},
        {[](ddouble &a, ddouble b) { return a *= b.hi; },
         [](ddouble a, ddouble b) { return b.hi * a; }},
    };
    for (const auto &f : forms) {
        ddouble a = pi;
        ddouble returned = f.compound(a, e);
        ddouble expected = f.binary(pi, e);
        expect_bits(a, expected.hi, expected.lo, "stored");
        expect_bits(returned, expected.hi, expected.lo, "returned");
    }
}

#ifdef __SIZEOF_FLOAT128__
using quad = __float128;

quad value(ddouble v) {
    return quad(v.hi) + quad(v.lo);
}

// Divides by the expected value, which therefore must not be zero.
double relative(quad got, quad want) {
    quad d = (got - want) / want;
    return double(d < 0 ? -d : d);
}

TEST(Ddouble, ResultsAgreeWithQuadruplePrecision) {
    // The product of two doubles and the sum of two nearby doubles fit in 106 bits, so the
    // pair must hold them exactly; the other operations are good to about 2^-104.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 40);
    auto draw = [&] { return std::ldexp(mantissa(rng), exponent(rng)); };
    auto draw_dd = [&] {
        double h = draw();
        // The second part is at most 2^-54 of h, no more than half a unit in its last place;
        // adding zero passes the pair through the normalising sum.
        return ddouble{h, h * std::ldexp(mantissa(rng), -54)} + ddouble{0, 0};
    };
    for (int i = 0; i < 2000; ++i) {
        double x = draw(), y = draw();
        if (x == 0 || y == 0) continue;
        ddouble p = ddouble{x, 0} * ddouble{y, 0};
        // A quad has 113 bits, so the 106-bit reference product is itself exact and equality can
        // be demanded.
        EXPECT_TRUE(value(p) == quad(x) * quad(y)) << x << " * " << y;
        EXPECT_TRUE(value(x * ddouble{y, 0}) == quad(x) * quad(y)) << x << " * " << y;
        // near differs from x by at most about one part in 2^20, so both its sum with x and their
        // difference have few enough bits for the pair.
        double near = x * (1 + std::ldexp(mantissa(rng), -20));
        EXPECT_TRUE(value(ddouble{x, 0} + ddouble{near, 0}) == quad(x) + quad(near));
        EXPECT_TRUE(value(ddouble{x, 0} - ddouble{near, 0}) == quad(x) - quad(near));

        ddouble a = draw_dd(), b = draw_dd();
        // 1e-30 is about 2^-100, a margin of some 20 times over the stated 2^-104.
        EXPECT_LT(relative(value(a * b), value(a) * value(b)), 1e-30);
        EXPECT_LT(relative(value(a / b), value(a) / value(b)), 1e-30);
        EXPECT_LT(relative(value(y * a), quad(y) * value(a)), 1e-30);
        quad sum = value(a) + value(b);
        if (sum != 0) {
            EXPECT_LT(relative(value(a + b), sum), 1e-30);
        }
        for (ddouble r : {a * b, a / b, a + b, a - b, y * a})
            expect_normalised(r);
    }
}
#endif

} // namespace
