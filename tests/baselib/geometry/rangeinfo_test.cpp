/*
 * Checks a floating-point rectangle with inclusive edges: growing it, clipping segments to it and
 * printing it. It also carries size and centre fields, which start at 0 and which growing the
 * bounds doesn't update. The clip returns 1 or 2 for a moved first or second end, 3 for both and 4
 * for a segment with nothing kept. Worked cases fix the ends it writes, and random segments are
 * then compared with points sampled along them.
 */
#include <gtest/gtest.h>

#include <random>

#include "baselib/geometry/rangeinfo.h"
#include "baselib/written.h"

namespace {

// Sets the four bounds only; the size and centre fields keep the 0 they were constructed with.
rangeinfo make_range(double xmin, double ymin, double xmax, double ymax) {
    rangeinfo r;
    r.xmin = xmin;
    r.ymin = ymin;
    r.xmax = xmax;
    r.ymax = ymax;
    return r;
}

TEST(Rangeinfo, ConstructedZeroAndCopiedWhole) {
    rangeinfo r;
    for (double v : {r.xmin, r.ymin, r.xmax, r.ymax, r.xsize, r.ysize, r.xcentre, r.ycentre})
        EXPECT_EQ(0, v);
    r.xsize = 3;
    r.ycentre = 4;
    rangeinfo copy(r);
    EXPECT_EQ(3, copy.xsize);
    EXPECT_EQ(4, copy.ycentre);
}

TEST(Rangeinfo, ContainsAndInclude) {
    rangeinfo r = make_range(0, 0, 1, 1);
    // 9 doesn't match the width of 1, so the check at the end would notice if either include
    // recomputed the size from the bounds.
    r.xsize = 9;
    EXPECT_TRUE(r.contains(1, 1));
    EXPECT_TRUE(r.contains(dpoint{0, 0.5}));
    EXPECT_FALSE(r.contains(1.5, 0.5));
    EXPECT_FALSE(r.contains(0.5, -0.1));
    r.include(dpoint{2, -1});
    EXPECT_EQ(0, r.xmin);
    EXPECT_EQ(-1, r.ymin);
    EXPECT_EQ(2, r.xmax);
    EXPECT_EQ(1, r.ymax);
    // xmin and ymax move, to -3 and 5. The bounds -1 and 2 already reach further than the added
    // range and must stay.
    r.include(make_range(-3, 0, 0, 5));
    EXPECT_EQ(-3, r.xmin);
    EXPECT_EQ(-1, r.ymin);
    EXPECT_EQ(2, r.xmax);
    EXPECT_EQ(5, r.ymax);
    EXPECT_EQ(9, r.xsize) << "the drawing code's numbers are left alone";
}

TEST(Rangeinfo, ClipSegmentExamples) {
    rangeinfo r = make_range(0, 0, 1, 1);
    struct {
        dpoint p1, p2;
        int32_t result;
        dpoint q1, q2;
    } cases[] = {
        {{-1, 0.5}, {0.5, 0.5}, 1, {0, 0.5}, {0.5, 0.5}},
        {{-1, 0.5}, {2, 0.5}, 3, {0, 0.5}, {1, 0.5}},
        {{0.5, 0.5}, {0.5, 3}, 2, {0.5, 0.5}, {0.5, 1}},
        {{0.25, 0.25}, {0.75, 1}, 0, {0.25, 0.25}, {0.75, 1}},
        // Diagonal through two sides.
        {{-1, -1}, {2, 2}, 3, {0, 0}, {1, 1}},
        // Wholly to the right: the ends as given.
        {{2, 0}, {3, 1}, 4, {2, 0}, {3, 1}},
        // Passing outside a corner: caught after the x clips.
        {{-1, 0.5}, {0.5, 3}, 4, {0, 0.5 + 2.5 / 1.5}, {0.5, 3}},
    };
    for (const auto &c : cases) {
        // None of the expected ends is -9, so an output that was never written fails the
        // comparison.
        dpoint q1{-9, -9}, q2{-9, -9};
        EXPECT_EQ(c.result, r.clip_segment(q1, q2, c.p1, c.p2));
        EXPECT_DOUBLE_EQ(c.q1.x, q1.x);
        EXPECT_DOUBLE_EQ(c.q1.y, q1.y);
        EXPECT_DOUBLE_EQ(c.q2.x, q2.x);
        EXPECT_DOUBLE_EQ(c.q2.y, q2.y);
    }
    // The outputs may be the inputs.
    dpoint a{-1, 0.5}, b{2, 0.5};
    // Both ends are cut in place, x from -1 to 0 and from 2 to 1, which gives 1 + 2 = 3.
    EXPECT_EQ(3, r.clip_segment(a, b, a, b));
    EXPECT_EQ(0, a.x);
    EXPECT_EQ(1, b.x);
}

TEST(Rangeinfo, ClippedSegmentIsThePartInside) {
    rangeinfo r = make_range(-0.5, -0.25, 0.5, 0.75);
    std::mt19937 engine(3);
    std::uniform_real_distribution<double> unit(-1.5, 1.5);
    for (int i = 0; i < 2000; ++i) {
        dpoint p1{unit(engine), unit(engine)}, p2{unit(engine), unit(engine)};
        dpoint q1, q2;
        int32_t result = r.clip_segment(q1, q2, p1, p2);
        // Does any point of the segment lie inside?
        bool meets = false;
        // Sampling 201 points can miss a segment that only nicks a corner. The result is therefore
        // tested one way: a 4 means no sample may lie inside, but a clip without any sample inside
        // is not an error.
        for (int k = 0; k <= 200 && !meets; ++k) {
            double t = k / 200.0;
            meets = r.contains(p1.x + (p2.x - p1.x) * t, p1.y + (p2.y - p1.y) * t);
        }
        if (result == 4) {
            EXPECT_FALSE(meets) << i;
            // The ends of a rejected segment may be half clipped and out of range, like the corner
            // case among the examples, so they are not checked.
            continue;
        }
        // Every clipped end lies in the range (up to rounding) and on the segment's line,
        // and an end that was not moved is the original.
        for (const dpoint &q : {q1, q2}) {
            EXPECT_TRUE(
                r.contains(q) ||
                make_range(-0.5 - 1e-12, -0.25 - 1e-12, 0.5 + 1e-12, 0.75 + 1e-12).contains(q))
                << i;
            // The cross product of the segment's direction and the vector from p1 to q is 0 when q
            // lies on the segment's line, and needs no division, so a very short segment does no
            // harm.
            double cross = (p2.x - p1.x) * (q.y - p1.y) - (p2.y - p1.y) * (q.x - p1.x);
            EXPECT_NEAR(0, cross, 1e-12) << i;
        }
        if (!(result & 1)) {
            // Compared exactly, without a tolerance: an end whose bit is clear must be copied, not
            // recomputed.
            EXPECT_TRUE(q1.x == p1.x && q1.y == p1.y);
        }
        if (!(result & 2)) {
            EXPECT_TRUE(q2.x == p2.x && q2.y == p2.y);
        }
        // The bits describe the original ends, so each must agree with contains on the unclipped
        // point.
        EXPECT_EQ(!(result & 1), r.contains(p1));
        EXPECT_EQ(!(result & 2), r.contains(p2));
    }
}

TEST(Rangeinfo, Print) {
    rangeinfo r = make_range(-1, 0, 2.5, 100);
    // Numbers carry seven significant digits with trailing zeros kept, so 2.5 has six decimals and
    // 100 only four.
    EXPECT_EQ("plot (-1.000000, 0.000000) ( 2.500000, 100.0000)\n",
              written([&](FILE *f) { r.print(f, "plot"); }));
}

} // namespace
