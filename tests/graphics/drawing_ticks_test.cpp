// The tick generators: nice steps of an axis, lists of tick values and levels, logarithmic
// decades and their subdivisions, the exponent of a printed value, and level letters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "baselib/containers/dvector.h"
#include "graphics/drawing.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> values_of(const dvector &v) {
    return std::vector<double>(v.begin(), v.end());
}

// Whether step is 1, 2, 3 or 5 times a power of ten, up to rounding.
bool nice_step(double step) {
    double decade = std::pow(10.0, std::floor(std::log10(step)));
    double m = step / decade;
    for (double nice : {1.0, 2.0, 3.0, 5.0, 10.0})
        if (std::fabs(m - nice) < 1e-6 * nice) return true;
    return false;
}

TEST(DrawingTicks, NiceTicksOfKnownRanges) {
    struct {
        double lo, hi;
        int32_t n;
        double mantissa, scale;
        int32_t first, last, exponent, minor;
    } cases[] = {
        {0, 1, 5, 1, 0.1, 0, 10, -1, 5},
        {0, 100, 5, 1, 10, 0, 10, 1, 5},
        {5, 5, 5, 5, 1, 1, 1, 0, 1},        // no width: the single tick hi
        {100, 0, 5, 1, 10, 0, 10, 1, 5},    // ends in either order
        {0, 20000, 5, 3, 1000, 0, 6, 3, 3}, // a step of 3 has 3 minor intervals
        // Steps of 0.05 and 0.2: the labels (multiples of the mantissa) stay below 10.
        {-0.25, 0.25, 5, 0.5, 0.1, -5, 5, -1, 5},
        {1, 2, 4, 0.2, 1, 5, 10, 0, 5},
        {0, 7, 1, 5, 1, 0, 1, 0, 5},
        // Counts below 1 count as 1; before, the step search scaled a negative or infinite
        // ratio for ever.
        {0, 7, 0, 5, 1, 0, 1, 0, 5},
        {0, 7, -3, 5, 1, 0, 1, 0, 5},
        // A width that is not finite gives the single tick of a degenerate range, at the
        // finite end when there is one.
        {-inf, 5, 5, 5, 1, 1, 1, 0, 1},
        {0, inf, 5, 0, 1, 1, 1, 0, 1},
        {nan, 3, 5, 3, 1, 1, 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " .. " << c.hi << " n " << c.n);
        tickrec t;
        drawing::nice_ticks(c.lo, c.hi, c.n, 0.01, t);
        EXPECT_DOUBLE_EQ(t.mantissa, c.mantissa);
        EXPECT_DOUBLE_EQ(t.scale, c.scale);
        EXPECT_EQ(t.first, c.first);
        EXPECT_EQ(t.last, c.last);
        EXPECT_EQ(t.exponent, c.exponent);
        EXPECT_EQ(t.minor_count, c.minor);
    }
}

TEST(DrawingTicks, NiceTicksOfARangeStraddlingZeroByLessThanAStepKeepTheirScale) {
    // One step wider than the range around 0: the only tick is 0, which no mantissa can make
    // print longer. The mantissa used to grow to infinity, and the tick with it to NaN.
    tickrec t;
    drawing::nice_ticks(-0.3, 0.3, 1, 0.01, t);
    EXPECT_EQ(t.first, 0);
    EXPECT_EQ(t.last, 0);
    EXPECT_TRUE(std::isfinite(t.mantissa) && t.mantissa > 0);
    EXPECT_TRUE(std::isfinite(t.scale) && t.scale > 0);
    EXPECT_TRUE(nice_step(t.mantissa * t.scale));
}

TEST(DrawingTicks, NiceTicksCoverTheRangeWithNiceSteps) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int32_t> count(-3, 40);
    for (int32_t round = 0; round < 3000; ++round) {
        const double size = std::pow(10.0, 12 * unit(random));
        double lo = size * unit(random), hi = size * unit(random);
        if (lo > hi) std::swap(lo, hi);
        tickrec t;
        drawing::nice_ticks(lo, hi, count(random), 0.01, t);
        if (t.minor_count == 1) continue; // the single tick of a degenerate range
        const double step = t.mantissa * t.scale;
        SCOPED_TRACE(testing::Message() << lo << " .. " << hi);
        EXPECT_TRUE(nice_step(step)) << step;
        EXPECT_NEAR(t.scale, std::pow(10.0, t.exponent), 1e-9 * t.scale);
        // The ticks lie within the range up to the tolerance, and no further tick would.
        EXPECT_GE(t.first * step, lo - 0.0101 * step);
        EXPECT_LE(t.last * step, hi + 0.0101 * step);
        EXPECT_LT((t.first - 1) * step, lo + 1e-9 * step + 1e-12 * std::fabs(lo));
        EXPECT_GT((t.last + 1) * step, hi - 1e-9 * step - 1e-12 * std::fabs(hi));
        // The printed multiples are short.
        EXPECT_FALSE(std::fabs(t.mantissa * t.first) >= 10 && std::fabs(t.mantissa * t.last) >= 10);
    }
}

TEST(DrawingTicks, TickValuesAreFewAscendingAndInRange) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int32_t> count(-5, 200);
    std::uniform_int_distribution<int32_t> flags(0, 3);
    dvector v;
    for (int32_t round = 0; round < 4000; ++round) {
        const double size = std::pow(10.0, 10 * unit(random));
        double a = size * unit(random), b = size * unit(random);
        if (round % 10 == 0) b = a; // constant ranges
        const int32_t n = round % 50 == 0 ? std::numeric_limits<int32_t>::max() : count(random);
        const int32_t f = flags(random);
        const bool snap = f & 1, ends = f & 2;
        SCOPED_TRACE(testing::Message()
                     << a << " .. " << b << " n " << n << " snap " << snap << " ends " << ends);
        int32_t k = drawing::tick_values(a, b, n, v, snap, ends);
        ASSERT_EQ(k, v.length());
        ASSERT_GE(k, 1);
        ASSERT_LE(k, 64);
        const double lo = std::min(a, b), hi = std::max(a, b);
        // One step is at most the range (at least 1 value of 2 or more spans it).
        const double step = k >= 2 ? std::fabs(v[2] - v[1]) : 0;
        for (int32_t i = 1; i <= k; ++i) {
            EXPECT_GE(v[i], lo - step - 1e-12 * size) << i;
            EXPECT_LE(v[i], hi + step + 1e-12 * size) << i;
            if (i > 1) {
                EXPECT_LT(v[i - 1], v[i]) << i;
            }
        }
        if (ends) {
            if (k >= 2) {
                EXPECT_EQ(v[1], lo);
                EXPECT_EQ(v[k], hi);
            }
            continue;
        }
        for (int32_t i = 2; i <= k; ++i)
            EXPECT_TRUE(nice_step(v[i] - v[i - 1])) << v[i] - v[i - 1];
    }
}

TEST(DrawingTicks, TickValuesOfKnownRanges) {
    dvector v;
    struct {
        double a, b;
        int32_t n;
        bool snap, ends;
        std::vector<double> expected;
    } cases[] = {
        {0, 1, 5, false, false, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
        {0.05, 0.95, 2, false, false, {0.3, 0.6, 0.9}},
        {0.05, 0.95, 2, true, false, {0, 0.3, 0.6, 0.9, 1.2}},
        // The outermost values become the ends, and a value that would sit next to an end
        // goes.
        {0.05, 0.95, 2, false, true, {0.05, 0.6, 0.95}},
        {0.05, 0.95, 2, true, true, {0.05, 0.3, 0.6, 0.9, 0.95}},
        {0.2999999, 0.95, 2, true, true, {0.2999999, 0.6, 0.9, 0.95}},
        {0.05, 0.90000001, 2, true, true, {0.05, 0.3, 0.6, 0.90000001}},
        // A constant range has its one value; with ends there is no step to measure it by,
        // and the list is left as it is.
        {3, 3, 5, false, false, {3}},
        {3, 3, 5, false, true, {3}},
        {3, 3, 5, true, true, {3}},
        // A range between two ticks (of 3) has none of its own: a is its value.
        {0.1, 2.725, 1, false, false, {0.1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.a << " .. " << c.b << " snap " << c.snap << " ends " << c.ends);
        int32_t k = drawing::tick_values(c.a, c.b, c.n, v, c.snap, c.ends);
        ASSERT_EQ(k, int32_t(c.expected.size()));
        for (int32_t i = 1; i <= k; ++i)
            EXPECT_NEAR(v[i], c.expected[i - 1], 1e-12) << i;
    }
}

TEST(DrawingTicks, LogDecadesAndTheirDensity) {
    struct {
        double lo, hi, c;
        int32_t first, last, level;
    } cases[] = {
        {1e-3, 1e3, 10, -3, 3, 2}, {1, 1e2, 10, 0, 2, 4}, {1, 1e11, 10, 0, 11, 1},
        {2, 30, 10, 0, 2, 4},      {1, 1e4, 10, 0, 4, 3}, {0.5, 5e7, 10, -1, 8, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " .. " << c.hi);
        int32_t first, last, level;
        drawing::log_decades(std::log(c.lo), std::log(c.hi), c.c, first, last, level);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(level, c.level);
    }
    // Bounds without a logarithm give decades all the same.
    int32_t first = 7, last = 7, level = 0;
    drawing::log_decades(std::log(0.0), nan, 10, first, last, level);
    EXPECT_LE(first, 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(level, 4);
}

TEST(DrawingTicks, LogTicksRunFromTheFirstAtOrAboveATotheFirstAboveB) {
    dvector v;
    struct {
        double a, b, c;
        bool fill;
        std::vector<double> expected;
    } cases[] = {
        // Decades only.
        {2e-3, 3e7, 10, false, {1e-2, 1e-1, 1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8}},
        // 1, 2, 4, 8 per decade; the list ends with the first value above b.
        {1.5, 900, 10, false, {2, 4, 8, 10, 20, 40, 80, 100, 200, 400, 800, 1000}},
        // Every integer; with fill, also the value just below a.
        {3.5, 45, 10, true, {3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50}},
        {3.5, 45, 10, false, {4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " .. " << c.b << " fill " << c.fill);
        int32_t k = drawing::log_ticks(c.a, c.b, c.c, v, c.fill);
        ASSERT_EQ(k, int32_t(c.expected.size())) << testing::PrintToString(values_of(v));
        // The subdivisions sit at five-digit logarithms.
        for (int32_t i = 1; i <= k; ++i)
            EXPECT_NEAR(v[i], c.expected[i - 1], 1e-4 * c.expected[i - 1]) << i;
    }
}

TEST(DrawingTicks, LogTicksEndForBoundsWithoutDecades) {
    dvector v;
    // Each of these used to walk the decades for ever or never start.
    for (double b : {inf, nan, 0.0, -5.0}) {
        SCOPED_TRACE(b);
        for (bool fill : {false, true}) {
            int32_t k = drawing::log_ticks(1, b, 10, v, fill);
            EXPECT_EQ(k, v.length());
            EXPECT_LE(k, 10000);
        }
    }
}

TEST(DrawingTicks, DecadeExponents) {
    struct {
        double x;
        int32_t e;
    } cases[] = {{2000, 3},
                 {999, 0},
                 {0.05, -2},
                 {0, 0},
                 {-2000, 3},
                 {999.999, 0},
                 {1000.5, 3},
                 {0.1, 0},
                 {-0.05, -2},
                 {0.001, -3},
                 {1.5e-7, -7},
                 {nan, 0},
                 {inf, 0},
                 // Exact powers of ten may land just below their logarithm.
                 {1000, 2},
                 {1e6, 5}};
    for (const auto &c : cases)
        EXPECT_EQ(drawing::decade_exponent(c.x), c.e) << c.x;
}

TEST(DrawingTicks, LevelLettersAndDigits) {
    struct {
        int32_t i;
        char letter;
    } letters[] = {{1, 'a'}, {26, 'z'}, {27, 'A'}, {52, 'Z'}, {53, 'a'}, {78, 'z'}};
    for (const auto &c : letters)
        EXPECT_EQ(drawing::label_char(c.i), c.letter) << c.i;
    struct {
        int32_t i;
        char digit;
    } digits[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {35, 'Z'}};
    for (const auto &c : digits)
        EXPECT_EQ(drawing::digit_char(c.i), c.digit) << c.i;
}

} // namespace
