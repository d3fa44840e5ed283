/*
 * Checks the single-precision rectangle, box and point types: clipping a segment to a rectangle,
 * testing containment, widening to take in points or other extents, and printing. Clipping is
 * tested first on a table of hand-worked segments, then on random ones whose visible part is
 * computed a second way in double precision. The two ways share no code, so a mistake in one shows
 * as a disagreement. Rectangles are written as xmin, ymin, xmax, ymax, and boxes as the three
 * lower limits followed by the three upper ones.
 */
#include "baselib/geometry/spoint.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "baselib/written.h"

namespace {

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const srect unit{0, 0, 1, 1};

TEST(Srect, ClipsSegmentsInEveryPosition) {
    struct Case {
        const char *what;
        srect rect;
        spoint a, b;
        // 0 means both ends were kept, 3 is 1 + 2 for both moved, and 4 means no part is visible.
        int32_t result;
        spoint clipped_a, clipped_b; // checked unless the result is 4
    };
    // Expected ends follow from the slope. In the last case y rises 1 over an x run of 10, so at x
    // = -2 it is 2 + 3 * 0.1 = 2.3 and at x = 3 it is 2.8. A segment through a corner alone still
    // counts as visible, with both clipped ends at that corner.
    const Case cases[] = {
        {"inside", unit, {0.2f, 0.2f}, {0.8f, 0.8f}, 0, {0.2f, 0.2f}, {0.8f, 0.8f}},
        {"left of it", unit, {-1, 0.2f}, {-0.5f, 0.8f}, 4, {}, {}},
        {"right of it", unit, {1.5f, -3}, {2, 3}, 4, {}, {}},
        {"above it, across its width", unit, {-1, 2}, {2, 2}, 4, {}, {}},
        {"below it", unit, {0.5f, -0.1f}, {0.7f, -2}, 4, {}, {}},
        {"first end out", unit, {-1, 0.5f}, {0.5f, 0.5f}, 1, {0, 0.5f}, {0.5f, 0.5f}},
        {"second end out", unit, {0.5f, 0.5f}, {0.5f, 3}, 2, {0.5f, 0.5f}, {0.5f, 1}},
        {"across left and right", unit, {-1, 0.5f}, {2, 0.5f}, 3, {0, 0.5f}, {1, 0.5f}},
        {"across right and left", unit, {2, 0.25f}, {-1, 0.25f}, 3, {1, 0.25f}, {0, 0.25f}},
        {"across bottom and top", unit, {0.5f, -1}, {0.5f, 2}, 3, {0.5f, 0}, {0.5f, 1}},
        {"across left and bottom", unit, {-0.5f, 0.75f}, {0.75f, -0.5f}, 3, {0, 0.25f}, {0.25f, 0}},
        {"past the corner (0,1)", unit, {-0.5f, 0.9f}, {0.5f, 2}, 4, {}, {}},
        {"past the corner (1,0)", unit, {0.9f, -0.5f}, {2, 0.5f}, 4, {}, {}},
        {"touching the corner (0,1)", unit, {-1, 0}, {1, 2}, 3, {0, 1}, {0, 1}},
        {"along an edge", unit, {0, 0}, {0, 1}, 0, {0, 0}, {0, 1}},
        {"along an edge and beyond", unit, {1, -0.5f}, {1, 0.5f}, 1, {1, 0}, {1, 0.5f}},
        {"ending on an edge", unit, {0, 0.5f}, {0.5f, 0.5f}, 0, {0, 0.5f}, {0.5f, 0.5f}},
        {"a point inside", unit, {0.3f, 0.3f}, {0.3f, 0.3f}, 0, {0.3f, 0.3f}, {0.3f, 0.3f}},
        {"a point outside", unit, {2, 0.5f}, {2, 0.5f}, 4, {}, {}},
        {"ends beyond one x limit", unit, {2, -1}, {3, 5}, 4, {}, {}},
        {"off-origin rectangle", {-2, 1, 3, 4}, {-5, 2}, {5, 3}, 3, {-2, 2.3f}, {3, 2.8f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Start values outside the tested rectangles make an output that was never written show
        // up, also for result 0, where the ends must be copied.
        spoint p{99, 99}, q{99, 99};
        EXPECT_EQ(c.rect.clip_segment(p, q, c.a, c.b), c.result);
        if (c.result == 4) continue;
        EXPECT_FLOAT_EQ(p.x, c.clipped_a.x);
        EXPECT_FLOAT_EQ(p.y, c.clipped_a.y);
        EXPECT_FLOAT_EQ(q.x, c.clipped_b.x);
        EXPECT_FLOAT_EQ(q.y, c.clipped_b.y);
    }
}

// The visible part of a segment by parameter bounds, in double precision: an independent
// clipper to compare with.
struct visible_part {
    bool any = false;
    // Positions along a + t * (b - a), from 0 at a to 1 at b; they bound the visible part when any
    // is set.
    double t0 = 0, t1 = 1;
};

// Each limit is written as p * t <= q and narrows the range t0..t1. For the unit square and
// (-1,0.5) to (2,0.5), the left limit gives t0 = -1 / -3 = 1/3 and the right one t1 = 2/3.
visible_part clip_reference(const srect &r, spoint a, spoint b) {
    visible_part v;
    double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - double(r.xmin), double(r.xmax) - a.x, a.y - double(r.ymin),
                         double(r.ymax) - a.y};
    for (int k = 0; k < 4; ++k) {
        // The segment runs parallel to this limit, so there is nothing to divide by: it lies
        // wholly beyond the limit or is not cut by it.
        if (p[k] == 0) {
            if (q[k] < 0) return v;
            continue;
        }
        double t = q[k] / p[k];
        // A negative p means the segment enters across this limit, so it can raise the start; a
        // positive one means it leaves.
        if (p[k] < 0)
            v.t0 = std::max(v.t0, t);
        else
            v.t1 = std::min(v.t1, t);
    }
    v.any = v.t0 <= v.t1;
    return v;
}

TEST(Srect, ClippedSegmentsAgreeWithAnIndependentClipper) {
    std::mt19937 generator(1234);
    // The range reaches past both rectangles on each side, so ends fall inside and beyond every
    // limit. The fixed seed above makes a failure repeatable.
    std::uniform_real_distribution<float> coordinate(-1.5f, 2.5f);
    const srect rects[] = {unit, {-0.5f, 0.25f, 0.75f, 2}};
    int visible = 0, hidden = 0;
    for (const srect &r : rects) {
        for (int n = 0; n < 20000; ++n) {
            spoint a{coordinate(generator), coordinate(generator)};
            spoint b{coordinate(generator), coordinate(generator)};
            visible_part v = clip_reference(r, a, b);
            double length = std::hypot(double(b.x) - a.x, double(b.y) - a.y);
            // Segments that only graze the rectangle may go either way in floats.
            if (v.any && (v.t1 - v.t0) * length < 1e-4) continue;
            spoint p, q;
            int32_t result = r.clip_segment(p, q, a, b);
            // An assertion, as comparing end points means nothing once the two disagree on
            // visibility.
            ASSERT_EQ(result == 4, !v.any) << a.x << "," << a.y << " " << b.x << "," << b.y;
            if (result == 4) {
                ++hidden;
                continue;
            }
            ++visible;
            const float slack = 1e-5f;
            for (spoint e : {p, q}) {
                EXPECT_TRUE(e.x >= r.xmin - slack && e.x <= r.xmax + slack);
                EXPECT_TRUE(e.y >= r.ymin - slack && e.y <= r.ymax + slack);
            }
            // p must match t0 and q must match t1, which also proves that the direction of the
            // segment is kept.
            EXPECT_NEAR(p.x, a.x + v.t0 * (double(b.x) - a.x), 1e-4);
            EXPECT_NEAR(p.y, a.y + v.t0 * (double(b.y) - a.y), 1e-4);
            EXPECT_NEAR(q.x, a.x + v.t1 * (double(b.x) - a.x), 1e-4);
            EXPECT_NEAR(q.y, a.y + v.t1 * (double(b.y) - a.y), 1e-4);
            // Bit 1 tells that the first end moved, bit 2 the second.
            EXPECT_EQ((result & 1) != 0, p.x != a.x || p.y != a.y);
            // Compared without tolerance: an end whose bit is clear must come back equal to the
            // input, and a flagged one must differ.
            EXPECT_EQ((result & 2) != 0, q.x != b.x || q.y != b.y);
        }
    }
    // Guards against a loop that passes because nearly everything was skipped or fell on one side.
    EXPECT_GT(visible, 1000);
    EXPECT_GT(hidden, 1000);
}

// The outputs are passed crossed over: the clipped first end goes into b and the second into a.
// Writing either before both inputs are read would spoil the other result.
TEST(Srect, ClipMayWriteOverItsInputs) {
    spoint a{-1, 0.5f}, b{2, 0.5f};
    EXPECT_EQ(unit.clip_segment(b, a, a, b), 3);
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(a.x, 1);
    EXPECT_EQ(a.y, 0.5f);
}

TEST(Srect, ContainsEveryEdgeAndCornerButNoNan) {
    const spoint inside[] = {{0, 0},    {1, 1},    {0, 1},    {1, 0},      {0.5f, 0},
                             {0.5f, 1}, {0, 0.5f}, {1, 0.5f}, {0.5f, 0.5f}};
    for (spoint p : inside) {
        EXPECT_TRUE(unit.contains(p)) << p.x << "," << p.y;
        EXPECT_TRUE(unit.contains(p.x, p.y));
    }
    // 1.0000001f is the next float above 1, so the limits are tested without slack. A NaN fails
    // each comparison and must therefore count as outside.
    const spoint outside[] = {
        {-1e-7f, 0.5f}, {0.5f, 1.0000001f}, {nan_value, 0.5f}, {0.5f, nan_value}};
    for (spoint p : outside)
        EXPECT_FALSE(unit.contains(p)) << p.x << "," << p.y;

    sbox box{0, 0, 0, 1, 2, 3};
    EXPECT_TRUE(box.contains(spoint3{1, 2, 3}));
    EXPECT_TRUE(box.contains(0, 0, 0));
    EXPECT_FALSE(box.contains(0, 0, 3.0001f));
    EXPECT_FALSE(box.contains(nan_value, 1, 1));
}

TEST(Srect, WideningHoldsBothExtentsAndNothingMore) {
    srect r = unit;
    r.include(spoint{0.5f, 0.5f});
    EXPECT_EQ(r.xmin, 0);
    EXPECT_EQ(r.xmax, 1);
    EXPECT_EQ(r.ymax, 1);

    r.include(spoint{-2, 3});
    EXPECT_EQ(r.xmin, -2);
    EXPECT_EQ(r.ymax, 3);
    EXPECT_EQ(r.xmax, 1);
    EXPECT_EQ(r.ymin, 0);

    // This rectangle is apart from the unit square in x, so the joined one also covers the gap
    // from 1 to 5.
    srect other{5, -1, 6, 0};
    srect joined = unit;
    joined.include_rect(other);
    for (const srect &part : {unit, other}) {
        EXPECT_TRUE(joined.contains(part.xmin, part.ymin));
        EXPECT_TRUE(joined.contains(part.xmax, part.ymax));
    }
    EXPECT_EQ(joined.xmin, 0);
    EXPECT_EQ(joined.ymin, -1);
    EXPECT_EQ(joined.xmax, 6);
    EXPECT_EQ(joined.ymax, 1);

    sbox box{0, 0, 0, 1, 1, 1};
    sbox same = box;
    same.include_point(spoint3{0.5f, 0.25f, 1});
    EXPECT_EQ(memcmp(&same, &box, sizeof box), 0);

    // A plane point widens x and y and must leave the z range alone.
    box.include_point2(spoint{-1, 4});
    EXPECT_EQ(box.xmin, -1);
    EXPECT_EQ(box.ymax, 4);
    EXPECT_EQ(box.zmin, 0);
    EXPECT_EQ(box.zmax, 1);

    box.include_point(spoint3{0, 0, -5});
    EXPECT_EQ(box.zmin, -5);
    box.include_box(sbox{-3, 0, 0, 0, 0, 9});
    EXPECT_EQ(box.xmin, -3);
    EXPECT_EQ(box.zmax, 9);
    EXPECT_EQ(box.ymax, 4);
}

TEST(Srect, PrintsWriteTheLimitsInTheStringFormOfANumber) {
    EXPECT_EQ(written([](FILE *f) {
                  srect{1, 2, 3, 4}.print(f, "window");
              }),
              "window ( 1.000000, 2.000000) ( 3.000000, 4.000000)\n");
    EXPECT_EQ(written([](FILE *f) { sbox{1, 2, 3, -4, 5, 6}.print(f, "b"); }),
              "b ( 1.000000, 2.000000, 3.000000) (-4.000000, 5.000000, 6.000000)\n");
    // The last argument sets the digits: 4 gives 1.00 and 3 gives 0.5. A positive number gets a
    // blank where the minus sign would stand.
    EXPECT_EQ(written([](FILE *f) { spoint{1, -2}.print(f, "s", "\n", 4); }), "s( 1.00,-2.00) \n");
    EXPECT_EQ(written([](FILE *f) {
                  spoint3{0.5f, 1, 2}.print(f, "", "!", 3);
              }),
              "( 0.5, 1.0, 2.0) !");
}

} // namespace
