/*
 * Checks the point types with double and integer coordinates: distances, lengths, normalizing,
 * zero construction and printed form. Most tests walk a table of cases picked so that the results
 * are whole numbers and can be compared exactly; a tolerance appears where a root or a quotient
 * rounds. The print cases pass a callback to written() and compare the text it returns.
 */
#include "baselib/geometry/dpoint.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "baselib/written.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();

TEST(Dpoint, DistancesAreSymmetricAndAgreeWithTheirSquares) {
    struct Case {
        dpoint3 a, b;
        double expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, {3, 4, 0}, 5},
        {{1, 2, 3}, {1, 2, 3}, 0},
        {{-1, -2, -2}, {0, 0, 0}, 3},
        {{2, 3, 6}, {0, 0, 0}, 7},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(distance(c.a, c.b), c.expected);
        EXPECT_EQ(distance(c.b, c.a), c.expected);
        EXPECT_EQ(c.a.distance(c.b), c.expected);
        EXPECT_EQ(distance2(c.a, c.b), c.expected * c.expected);
        EXPECT_EQ(c.a.distance2(c.b), c.expected * c.expected);

        dpoint a2{c.a.x, c.a.y}, b2{c.b.x, c.b.y};
        double planar =
            std::sqrt((c.a.x - c.b.x) * (c.a.x - c.b.x) + (c.a.y - c.b.y) * (c.a.y - c.b.y));
        EXPECT_EQ(distance(a2, b2), planar);
        EXPECT_EQ(a2.distance(b2), planar);
        // For (2, 3, 6) against the origin planar is the rounded root of 13, whose square need not
        // be exactly 13, so this one comparison allows a few units in the last place.
        EXPECT_DOUBLE_EQ(a2.distance2(b2), planar * planar);
        // The 3-D point measured against a 2-D one ignores z.
        EXPECT_EQ(c.a.distance(b2), planar);
    }
}

TEST(Dpoint, MagnitudeAndLengthAreOneResult) {
    dpoint3 p{2, 3, 6};
    EXPECT_EQ(p.magnitude(), 7);
    EXPECT_EQ(p.length(), 7);
    EXPECT_EQ(p.magnitude2(), 49);
    EXPECT_EQ((dpoint{3, 4}.magnitude()), 5);
}

// normalize() returns the length from before the division, 5 for (3, 0, 4). A zero vector returns
// 0 and skips the division, which would otherwise turn it into NaN.
TEST(Dpoint, NormalizeGivesUnitVectorsAndKeepsZeroVectors) {
    dpoint3 p{3, 0, 4};
    EXPECT_EQ(p.normalize(), 5);
    EXPECT_DOUBLE_EQ(p.x, 0.6);
    EXPECT_EQ(p.y, 0);
    EXPECT_DOUBLE_EQ(p.z, 0.8);

    dpoint3 zero;
    EXPECT_EQ(zero.normalize(), 0);
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.y, 0);
    EXPECT_EQ(zero.z, 0);

    dpoint q{-6, 8};
    EXPECT_EQ(q.normalize(), 10);
    EXPECT_DOUBLE_EQ(q.x, -0.6);
    EXPECT_DOUBLE_EQ(q.y, 0.8);

    // Any non-zero vector comes out of unit length.
    const dpoint3 samples[] = {{1e-100, 0, 0}, {1, 1, 1}, {-5, 1e3, 0.25}, {0, 0, -7}};
    for (dpoint3 s : samples) {
        dpoint3 unit;
        // The form with an argument reads s and writes the unit vector into its own object, so s
        // still has its old magnitude in the check that follows.
        double m = unit.normalize(s);
        EXPECT_EQ(m, s.magnitude());
        EXPECT_NEAR(unit.magnitude(), 1, 1e-15);
    }
}

// A return of 0 means nothing was written: the target still holds its old coordinates, not zeros,
// so a caller has to look at the result before using them.
TEST(Dpoint, NormalizeFromAZeroVectorLeavesTheTargetAlone) {
    dpoint target{7, 9};
    EXPECT_EQ(target.normalize(dpoint{0, 0}), 0);
    EXPECT_EQ(target.x, 7);
    EXPECT_EQ(target.y, 9);

    dpoint3 target3{1, 2, 3};
    EXPECT_EQ(target3.normalize(dpoint3{}), 0);
    EXPECT_EQ(target3.z, 3);

    dpoint3 unit;
    EXPECT_EQ(unit.normalize(dpoint3{0, -2, 0}), 2);
    EXPECT_EQ(unit.y, -1);
}

// NaN compares unequal to zero, so the division goes ahead and spreads NaN to y and z, which were
// 1.
TEST(Dpoint, NanLengthIsNotZero) {
    dpoint3 p{nan_value, 1, 1};
    EXPECT_TRUE(std::isnan(p.normalize()));
    EXPECT_TRUE(std::isnan(p.y));
    EXPECT_TRUE(std::isnan(p.z));
}

TEST(Dpoint, PointsAreMadeZero) {
    dpoint4 p;
    lpoint3 l;
    npoint n;
    EXPECT_EQ(p.x + p.y + p.z + p.w, 0);
    // An OR is zero only if each of its integer operands is.
    EXPECT_EQ(l.x | l.y | l.z, 0);
    EXPECT_EQ(n.x | n.y, 0);
}

TEST(Dpoint, PrintsWriteLabelCoordinatesAndSuffix) {
    struct Case {
        std::function<void(FILE *)> print;
        const char *expected;
    };
    // For doubles the last number less two is the count of decimals: 4 prints 1.00 and 6 prints
    // 1.0000. For integers it is the field width, so -3 in 4 places gets two blanks. A null suffix
    // adds nothing after the closing blank.
    const Case cases[] = {
        {[](FILE *f) {
             dpoint{1, -2}.print(f, "p", "\n", 4);
         },
         "p( 1.00,-2.00) \n"},
        {[](FILE *f) {
             dpoint3{1, 2, 0.5}.print(f, "q=", "|", 6);
         },
         "q=( 1.0000, 2.0000, 0.5000) |"},
        {[](FILE *f) {
             dpoint3{1, 2, 3}.print(f, "", nullptr, 3);
         },
         "( 1.0, 2.0, 3.0) "},
        // The four-double point shows x, y and z only.
        {[](FILE *f) {
             dpoint4{1, 2, 3, 4}.print(f, "r", ";", 3);
         },
         "r( 1.0, 2.0, 3.0) ;"},
        {[](FILE *f) {
             lpoint{-3, 12}.print(f, "l", 4);
         },
         "l(  -3,  12)"},
        {[](FILE *f) {
             lpoint3{1, 2, 3}.print(f, "", 1);
         },
         "(1,2,3)"},
        {[](FILE *f) {
             npoint{65535, 7}.print(f, "n", 6);
         },
         "n( 65535,     7)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(written(c.print), c.expected);
}

} // namespace
