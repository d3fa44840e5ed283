/*
 * Checks an accumulator that adds up |x|^p, counts the values and returns the p-th root of their
 * mean as the norm. Powers 1 to 16 work, and others are refused when a value is added, not at
 * construction. Values above a cap, the p-th root of 1e300, make the sum 1e300 instead of being
 * raised to the power.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "baselib/geometry/normaccum.h"
#include "baselib/runtime/rtexception.h"

namespace {

// Returns the message of the error that add raises, or an empty string if it raises none. The
// accumulator is built outside the try block, so an exception from the constructor would fail the
// test rather than pass for a refusal.
std::string refusal(int32_t power) {
    normaccum n(power);
    try {
        n.add(1);
    } catch (const rt_exception &e) {
        EXPECT_EQ(rt_error, e.kind);
        return e.message;
    }
    return "";
}

TEST(Normaccum, Examples) {
    normaccum two(2);
    two.add(3);
    two.add(-4);
    EXPECT_EQ(25, two.sum);
    EXPECT_EQ(2, two.count);
    EXPECT_EQ(12.5, two.mean());
    EXPECT_EQ(std::sqrt(12.5), two.norm());

    normaccum one(1);
    one.add(-2);
    one.add(2);
    // Magnitudes are summed, |-2| + |2| = 4; signed values would cancel to 0.
    EXPECT_EQ(4, one.sum);
    EXPECT_EQ(2, one.norm());
    EXPECT_EQ(1e300, one.cap);

    normaccum empty(4);
    EXPECT_EQ(0, empty.norm());
    EXPECT_EQ(0, empty.mean());
    empty.sum = 6; // a sum without a count is its own mean
    EXPECT_EQ(6, empty.mean());

    normaccum a(2), b(2);
    a.count = 1;
    a.sum = 2;
    b.count = 3;
    b.sum = 6;
    a.merge(b);
    EXPECT_EQ(4, a.count);
    EXPECT_EQ(8, a.sum);

    two.reset();
    EXPECT_EQ(0, two.count);
    EXPECT_EQ(0, two.sum);
    EXPECT_EQ(2, two.p);
}

TEST(Normaccum, OverflowReplacesTheSum) {
    normaccum n(16);
    EXPECT_NEAR(5.623413251903491e18, n.cap, 1e4);
    n.add(2);
    // For p = 16 the cap is 10^(300/16) = 10^18.75, about 5.6e18, so 1e19 is over it. The value
    // still counts, which makes the count 2 and, after one more add, the divisor 3 in the norm
    // below.
    n.add(1e19);
    EXPECT_EQ(1e300, n.sum);
    EXPECT_EQ(2, n.count);
    EXPECT_EQ(1e300, n.power(-1e19));
    n.add(1);
    EXPECT_EQ(1e300 + 1, n.sum) << "later values are still added";
    EXPECT_NEAR(std::pow(1e300 / 3, 1.0 / 16), n.norm(), 1e-12 * n.norm());
}

TEST(Normaccum, PowerAndRootAreInverse) {
    for (int32_t p = 1; p <= 16; ++p) {
        normaccum n(p);
        EXPECT_NEAR(std::exp(std::log(1e300) / p), n.cap, 1e-12 * n.cap);
        for (double x : {-2.5, -1.0, 0.0, 0.3, 1.7, 10.0, 1234.5}) {
            double power = n.power(x);
            EXPECT_GE(power, 0) << p;
            // The allowance grows with p because rounding errors add up over repeated
            // multiplication. It is 0 for x = 0, so that power must be exact.
            EXPECT_NEAR(std::pow(std::fabs(x), p), power, 4e-16 * p * power) << p << " " << x;
            EXPECT_NEAR(std::fabs(x), n.root(power), 1e-12 * std::fabs(x)) << p << " " << x;
        }
        // The norm of equal magnitudes is that magnitude.
        n.add(-3);
        n.add(3);
        n.add(3);
        // Signs must be dropped for odd powers too: with p = 1 a signed sum would give (-3 + 3 +
        // 3) / 3 = 1.
        EXPECT_NEAR(3, n.norm(), 1e-12) << p;
        EXPECT_EQ(0, n.root(0)) << p;
    }
}

TEST(Normaccum, BadNormSelector) {
    for (int32_t p : {0, 17, -1, 32})
        EXPECT_EQ("Bad Norm Selector", refusal(p)) << p;
    // Construction accepts any power, and a value above the cap is no use of the power.
    normaccum zero(0);
    EXPECT_EQ(1e300, zero.cap);
    zero.add(2e300);
    EXPECT_EQ(1e300, zero.sum);
}

} // namespace
