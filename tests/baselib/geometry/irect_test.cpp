/*
 * Checks an integer rectangle whose four edges count as inside: how it grows to take in points and
 * other rectangles, and how it cuts a segment down to the part within it. The clip writes two ends
 * and returns a code that the tests read as bits: 1 when the first end was moved, 2 when the
 * second was, 3 for both, and 4 when no part of the segment was kept. Hand-worked cases fix the
 * integer rounding, extreme coordinates exercise the width of the arithmetic, and random segments
 * check the rules that tie the code to the ends.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "baselib/geometry/irect.h"
#include "baselib/written.h"

namespace {

TEST(Irect, ContainsAndInclude) {
    irect r{0, 0, 100, 100};
    EXPECT_TRUE(r.contains(lpoint{100, 100}));
    EXPECT_TRUE(r.contains(0, 50));
    EXPECT_FALSE(r.contains(101, 50));
    EXPECT_FALSE(r.contains(50, -1));
    irect &same = r.include(lpoint{-5, 120});
    EXPECT_EQ(&r, &same);
    EXPECT_EQ(-5, r.xmin);
    EXPECT_EQ(0, r.ymin);
    EXPECT_EQ(100, r.xmax);
    EXPECT_EQ(120, r.ymax);
    // Only bounds that the other rectangle passes may move: ymin drops from 0 to -10 and xmax
    // rises to 200, while xmin stays -5 and ymax stays 120.
    r.include(irect{10, -10, 200, 20});
    EXPECT_EQ(-5, r.xmin);
    EXPECT_EQ(-10, r.ymin);
    EXPECT_EQ(200, r.xmax);
    EXPECT_EQ(120, r.ymax);
}

TEST(Irect, ClipSegmentExamples) {
    irect r{0, 0, 100, 100};
    struct {
        lpoint a, b;
        int32_t result;
        lpoint out1, out2;
    } cases[] = {
        {{-50, 50}, {50, 50}, 1, {0, 50}, {50, 50}},
        {{50, 50}, {150, 50}, 2, {50, 50}, {100, 50}},
        {{-50, 50}, {150, 50}, 3, {0, 50}, {100, 50}},
        {{-50, -10}, {-20, 200}, 4, {-50, -10}, {-20, 200}},
        {{10, 10}, {20, 20}, 0, {10, 10}, {20, 20}},
        // Truncation toward zero: 0 + 1 * 1 / 3 = 0, and 10 + (-1) * 1 / 3 = 10.
        {{-1, 0}, {2, 1}, 1, {0, 0}, {2, 1}},
        {{-1, 10}, {2, 9}, 1, {0, 10}, {2, 9}},
        // Through two corners, and past one.
        {{-100, -100}, {200, 200}, 3, {0, 0}, {100, 100}},
        {{-50, 60}, {60, 200}, 4, {0, 123}, {60, 200}},
    };
    for (const auto &c : cases) {
        // No case expects -7, so an output left unwritten shows up, even for results 0 and 4,
        // where the ends still have to be filled in.
        lpoint out1{-7, -7}, out2{-7, -7};
        EXPECT_EQ(c.result, r.clip_segment(out1, out2, c.a, c.b));
        EXPECT_EQ(c.out1.x, out1.x);
        EXPECT_EQ(c.out1.y, out1.y);
        EXPECT_EQ(c.out2.x, out2.x);
        EXPECT_EQ(c.out2.y, out2.y);
    }
    // The first output may be the first input.
    lpoint a{-50, 50}, out2;
    EXPECT_EQ(1, r.clip_segment(a, out2, a, lpoint{50, 50}));
    EXPECT_EQ(0, a.x);
}

TEST(Irect, ClipsWithoutOverflowAtTheEndsOfTheRange) {
    // The products of two coordinate differences here pass 2^63.
    const int32_t low = INT32_MIN, high = INT32_MAX;
    irect r{high - 2, high - 2, high - 1, high - 1};
    lpoint out1, out2;
    EXPECT_EQ(3, r.clip_segment(out1, out2, lpoint{low, low}, lpoint{high, high}));
    EXPECT_EQ(high - 2, out1.x);
    EXPECT_EQ(high - 2, out1.y);
    EXPECT_EQ(high - 1, out2.x);
    EXPECT_EQ(high - 1, out2.y);

    irect window{0, 0, 1000, 1000};
    // At x = 0 the exact height is just under 0.5: low + 1 plus 2^31 - 0.5 and a trifle. The
    // quotient truncates to 2^31 - 1, which brings y to exactly 0.
    EXPECT_EQ(3, window.clip_segment(out1, out2, lpoint{low, low + 1}, lpoint{high, high}));
    EXPECT_EQ(0, out1.x);
    EXPECT_EQ(0, out1.y);
    EXPECT_EQ(1000, out2.x);
    EXPECT_EQ(1000, out2.y);
}

TEST(Irect, ClippedEndsLieInTheRectangle) {
    irect r{-20, -10, 30, 40};
    std::mt19937 engine(8);
    std::uniform_int_distribution<int32_t> coordinate(-200, 200);
    for (int i = 0; i < 5000; ++i) {
        lpoint a{coordinate(engine), coordinate(engine)}, b{coordinate(engine), coordinate(engine)};
        lpoint out1, out2;
        int32_t result = r.clip_segment(out1, out2, a, b);
        // A rejected segment may leave ends outside the rectangle, such as {0, 123} in the
        // examples, so the checks below don't apply to it.
        if (result == 4) continue;
        EXPECT_TRUE(r.contains(out1)) << i;
        EXPECT_TRUE(r.contains(out2)) << i;
        // A bit is set exactly when the original end lay outside, so an end already on an edge
        // must not be reported as moved.
        EXPECT_EQ(!(result & 1), r.contains(a));
        EXPECT_EQ(!(result & 2), r.contains(b));
    }
}

TEST(Irect, Print) {
    irect r{0, 0, 100, 100};
    EXPECT_EQ("win (0,0)(100,100)\n", written([&](FILE *f) { r.print(f, "win"); }));
}

} // namespace
