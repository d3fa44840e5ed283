/*
 * Checks how a record accumulates the bounds of points and derives extents, a reference point and
 * tolerances from them. The tests feed points, ranges and boxes to the check_bounds overloads,
 * which widen BOX and, when it grows, refresh the derived fields; adjust_bounds refreshes them
 * from a box set directly. State carries over between calls: the fuzz already in the record is the
 * starting point for the next one, so inputs such as fuzz, fuzzmin and the requested grid locks
 * must be set before the point that should use them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "baselib/geometry/boundsrec.h"
#include "baselib/written.h"

namespace {

// The default tolerance of 0 demands exact equality, which also suits the 1e300 limits of an empty
// box.
void expect_point(const dpoint3 &expected, const dpoint3 &actual, double tol = 0) {
    EXPECT_NEAR(expected.x, actual.x, tol);
    EXPECT_NEAR(expected.y, actual.y, tol);
    EXPECT_NEAR(expected.z, actual.z, tol);
}

// The fuzz divided by the nearest lower power of ten: the decimal mantissa it keeps.
double mantissa(double value) {
    // Needs a positive value, since the logarithm is taken first: 3.7e-7 has the floor -7 and
    // gives 3.7.
    return value / std::pow(10.0, std::floor(std::log10(value)));
}

TEST(Boundsrec, ConstructedAndResetRecordsAreEmpty) {
    boundsrec b;
    // The minimum starts above the maximum, so the first point replaces both without a special
    // case.
    expect_point({1e300, 1e300, 1e300}, b.BOX.min);
    expect_point({-1e300, -1e300, -1e300}, b.BOX.max);
    expect_point({1e300, 1e300, 1e300}, b.viewbox.min);
    EXPECT_EQ(1e300, b.shortseg);
    EXPECT_EQ(0.001, b.afuzz);
    for (double v : {b.fuzz, b.fuzzmin, b.fuzzratio, b.quantum, b.gridrange, b.gridlock,
                     b.gridlock_set, b.RANGE.x, b.REF.y, b.axisgridlock.z, b.axisgridlock_set.x})
        EXPECT_EQ(0, v);

    b.fuzz = 3;
    b.gridlock_set = 4;
    b.axisgridlock_set.y = 5;
    // This update also moves BOX and afuzz off their defaults, so the checks after reset cover
    // those two as well.
    check_bounds(b, 1, 2, 3);
    b.reset();
    EXPECT_EQ(0, b.fuzz);
    EXPECT_EQ(0, b.gridlock_set);
    EXPECT_EQ(0, b.axisgridlock_set.y);
    EXPECT_EQ(1e300, b.BOX.min.x);
    EXPECT_EQ(0.001, b.afuzz);
}

TEST(Boundsrec, ThreeDimensionalUpdates) {
    struct {
        std::vector<dpoint3> points;
        double fuzzmin;
        dpoint3 min, max, range, ref;
        double gridrange, fuzz;
    } cases[] = {
        {{{1, 2, 3}}, 0, {1, 2, 3}, {1, 2, 3}, {0, 0, 0}, {1, 2, 3}, 0, 0},
        {{{1, 2, 3}}, 5e-7, {1, 2, 3}, {1, 2, 3}, {0, 0, 0}, {1, 2, 3}, 0, 5e-7},
        // A flat extent is a thousandth of the largest; the fuzz's decade lies in
        // [2e-7, 2e-6].
        {{{0, 0, 0}, {2, 1, 0}}, 0, {0, 0, 0}, {2, 1, 0}, {2, 1, 0.002}, {1, 0.5, 0}, 2, 1e-6},
        {{{0, 0, 0}, {2, 1, 0}}, 5e-6, {0, 0, 0}, {2, 1, 0}, {2, 1, 0.002}, {1, 0.5, 0}, 2, 5e-6},
        // Points inside the box change nothing.
        {{{-1, -1, -1}, {1, 1, 1}, {0, 0, 0}, {1, -1, 0.5}},
         0,
         {-1, -1, -1},
         {1, 1, 1},
         {2, 2, 2},
         {0, 0, 0},
         2,
         1e-6},
    };
    for (const auto &c : cases) {
        boundsrec b;
        // The floor must be set before the points arrive. It wins over the decade range: for an
        // extent of 2 that range ends at 2e-6, yet a floor of 5e-6 gives a fuzz of 5e-6.
        b.fuzzmin = c.fuzzmin;
        // Marker values: the 3-D update must overwrite afuzz with 1e-6, even for a single point,
        // while gridlock must still be 8.
        b.afuzz = 7;
        b.gridlock = 8;
        for (const dpoint3 &p : c.points)
            check_bounds(b, p);
        expect_point(c.min, b.BOX.min);
        expect_point(c.max, b.BOX.max);
        expect_point(c.range, b.RANGE);
        expect_point(c.ref, b.REF);
        EXPECT_EQ(c.gridrange, b.gridrange);
        EXPECT_EQ(c.fuzz, b.fuzz);
        EXPECT_EQ(1e-6, b.afuzz);
        EXPECT_EQ(8, b.gridlock) << "the 3-D update leaves the grid lock alone";
    }
}

TEST(Boundsrec, FuzzMovesByWholeDecadesIntoTheRange) {
    struct {
        double fuzz, gridrange, expected;
    } cases[] = {
        {0, 1000, 1e-4},     {3e-3, 1000, 3e-4}, {3e-9, 1000, 3e-4},
        {2.5e-6, 1, 2.5e-7}, {7e-7, 1, 7e-7},    {1e-6, 1e-3, 1e-9},
    };
    for (const auto &c : cases) {
        boundsrec b;
        b.fuzz = c.fuzz;
        // A first point at the origin makes the next one's x the whole grid range. For 1000 the
        // fuzz must lie in [1e-4, 1e-3], so 3e-3 drops one decade and 3e-9 climbs five, both to
        // 3e-4; a fuzz of 0 starts from 1e-6 and climbs to 1e-4.
        check_bounds(b, 0, 0, 0);
        check_bounds(b, c.gridrange, 0, 0);
        EXPECT_NEAR(c.expected, b.fuzz, c.expected * 1e-12) << c.fuzz << " " << c.gridrange;
    }

    // Random growth: the fuzz always keeps its mantissa and lies in [R 1e-7, R 1e-6].
    std::mt19937 engine(5);
    std::uniform_real_distribution<double> exponent(-8, 8);
    boundsrec b;
    b.fuzz = 3.7e-3;
    check_bounds(b, 0, 0, 0);
    for (int i = 0; i < 100; ++i) {
        double size = std::pow(10.0, exponent(engine));
        check_bounds(b, size, size * 0.5, 0);
        // Compared with gridrange, not size: the box does not shrink, so a size smaller than an
        // earlier one leaves the range as it was. The 1e-12 slack absorbs rounding at the ends.
        EXPECT_GE(b.fuzz, b.gridrange * 1e-7 * (1 - 1e-12));
        EXPECT_LE(b.fuzz, b.gridrange * 1e-6 * (1 + 1e-12));
        EXPECT_NEAR(3.7, mantissa(b.fuzz), 1e-9);
    }
}

TEST(Boundsrec, NegativeFuzzStartsFromTheDefault) {
    // Multiplying a negative fuzz by ten would never bring it up to the range's lower end.
    boundsrec b;
    check_bounds(b, 0, 0, 0);
    check_bounds(b, 1, 0, 0);
    b.fuzz = -2e-3;
    // The point must lie outside the box, or the fuzz would not be recomputed. The range is now
    // [1e-6, 1e-5], and the default 1e-6 already fits.
    check_bounds(b, 10, 0, 0);
    EXPECT_EQ(1e-6, b.fuzz);
    b.fuzz = -1;
    // The 2-D overload follows the same rule: 20 gives [2e-6, 2e-5], so the default moves up one
    // decade to 1e-5.
    check_bounds(b, 20, 0);
    EXPECT_NEAR(1e-5, b.fuzz, 1e-20);
}

TEST(Boundsrec, TwoDimensionalUpdates) {
    boundsrec b;
    check_bounds(b, 0.0, 0.0);
    check_bounds(b, 2.0, 1.0);
    // The z limits keep their empty values, so only x and y count towards the grid range.
    expect_point({0, 0, 1e300}, b.BOX.min);
    expect_point({2, 1, -1e300}, b.BOX.max);
    EXPECT_EQ(2, b.RANGE.x);
    EXPECT_EQ(1, b.RANGE.y);
    EXPECT_EQ(0, b.RANGE.z) << "z is not touched";
    expect_point({0, 0, 0}, b.REF);
    EXPECT_EQ(2, b.gridrange);
    EXPECT_EQ(1e-6, b.fuzz);
    EXPECT_EQ(0.001, b.afuzz);
    // With no lock requested, the grid lock and all three axis locks equal the fuzz.
    EXPECT_EQ(1e-6, b.gridlock);
    expect_point({1e-6, 1e-6, 1e-6}, b.axisgridlock);

    // A point inside changes nothing, not even afuzz.
    b.afuzz = 7;
    check_bounds(b, 1.0, 0.5);
    EXPECT_EQ(7, b.afuzz);

    // Requested grid locks win where they are positive.
    b.gridlock_set = 0.25;
    b.axisgridlock_set = {0, 0.5, -1};
    // x = 3 widens the box, which triggers the update. The axis requests 0 and -1 are not positive
    // and fall back to the overall 0.25, while y keeps its own 0.5.
    check_bounds(b, 3.0, 0.5);
    EXPECT_EQ(0.001, b.afuzz);
    EXPECT_EQ(0.25, b.gridlock);
    expect_point({0.25, 0.5, 0.25}, b.axisgridlock);

    // A range is its two corners.
    boundsrec r;
    rangeinfo range;
    range.xmin = -1;
    range.ymin = -2;
    range.xmax = 4;
    range.ymax = 3;
    check_bounds(r, range);
    expect_point({-1, -2, 1e300}, r.BOX.min);
    expect_point({4, 3, -1e300}, r.BOX.max);
    EXPECT_EQ(5, r.gridrange);
}

TEST(Boundsrec, BoxesWidenPointByPoint) {
    boundsrec b;
    dbox box;
    box.min = {-1, 0, 2};
    box.max = {1, 3, 2};
    check_bounds(b, box);
    expect_point(box.min, b.BOX.min);
    expect_point(box.max, b.BOX.max);
    // z is flat, so its range is a thousandth of the largest extent, 3.
    expect_point({2, 3, 0.003}, b.RANGE);

    dbox grown = b.BOX;
    EXPECT_TRUE(grown.contains({0, 1, 2}));
    EXPECT_TRUE(grown.contains(1, 3, 2)) << "bounds are included";
    EXPECT_FALSE(grown.contains(0, 1, 2.5));
    grown.include_point({5, -5, 0});
    expect_point({-1, -5, 0}, grown.min);
    expect_point({5, 3, 2}, grown.max);
    // The 2-D form widens x and y only; z stays at 0 to 2.
    grown.include_point2({-9, 9});
    expect_point({-9, -5, 0}, grown.min);
    expect_point({5, 9, 2}, grown.max);
    dbox other;
    other.min = {0, 0, -4};
    other.max = {0, 0, 4};
    grown.include_box(other);
    expect_point({-9, -5, -4}, grown.min);
    expect_point({5, 9, 4}, grown.max);

    // Replaces the x and y limits and keeps z. The derived fields are stale until adjust_bounds
    // runs.
    b.set_box2(-7, -8, 7, 8);
    expect_point({-7, -8, 2}, b.BOX.min);
    expect_point({7, 8, 2}, b.BOX.max);
    expect_point({2, 3, 0.003}, b.RANGE); // nothing else changes

    // adjust_bounds on its own.
    adjust_bounds(b);
    // 7 - (-7) = 14 and 8 - (-8) = 16; flat z gets 16 / 1000. REF is the middle of the box.
    expect_point({14, 16, 0.016}, b.RANGE);
    expect_point({0, 0, 2}, b.REF);
    EXPECT_EQ(16, b.gridrange);
}

TEST(Boundsrec, Print) {
    boundsrec b;
    check_bounds(b, 0, 0, 0);
    check_bounds(b, 2, 1, 0);
    b.quantum = 0.5;
    // gridlock prints as 0 because only 3-D updates were made, and shortseg still holds its
    // initial 1e300.
    EXPECT_EQ(" mesh BOUNDSREC\n"
              "BOX ( 0.000000, 0.000000, 0.000000) ( 2.000000, 1.000000, 0.000000)\n"
              "RANGE( 2.0000000000, 1.0000000000, 0.0020000000) \n"
              "REF( 1.0000000000, 0.5000000000, 0.0000000000) \n"
              "shortseg=1e+300,fuzzratio=0,fuzz=1e-06,afuzz=1e-06,quantum=0.5,gridrange=2,"
              "gridlock=0\n",
              written([&](FILE *f) { b.print(f, "mesh"); }));
}

} // namespace
