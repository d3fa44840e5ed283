/*
 * Checks nrect, a rectangle of unsigned corner coordinates, for containment, widening and
 * printing. The cases lean on inclusive edges and on values above 32767, where a signed 16-bit
 * reading of a coordinate would turn negative and change the answer.
 */
#include "baselib/containers/npointvector.h"

#include <functional>

#include <gtest/gtest.h>

#include "baselib/written.h"

namespace {

TEST(Nrect, ContainsItsEdgesAndCornersAsUnsignedValues) {
    const nrect r{1, 2, 30, 40};
    const npoint inside[] = {{1, 2}, {30, 40}, {1, 40}, {30, 2}, {15, 2}, {1, 20}, {30, 20}};
    for (npoint p : inside) {
        EXPECT_TRUE(r.contains(p)) << p.x << "," << p.y;
        EXPECT_TRUE(r.contains(p.x, p.y));
    }
    const npoint outside[] = {{0, 20}, {31, 20}, {15, 1}, {15, 41}, {65535, 20}};
    for (npoint p : outside)
        EXPECT_FALSE(r.contains(p)) << p.x << "," << p.y;

    // The whole coordinate range: 65535 is the largest value, not -1.
    const nrect all{0, 0, 65535, 65535};
    EXPECT_TRUE(all.contains(65535, 0));
    EXPECT_FALSE((nrect{0, 0, 40000, 10}.contains(50000, 5)));
}

TEST(Nrect, IncludeWidensToHoldBoth) {
    nrect r{10, 10, 20, 20};
    r.include(npoint{15, 15});
    EXPECT_EQ(r.xmin, 10);
    EXPECT_EQ(r.xmax, 20);
    // Read as signed 16 bits, 60000 would be -5536 and would lower xmin instead of raising xmax.
    // The point's y of 3 moves ymin alone, so ymax stays 20.
    r.include(npoint{60000, 3});
    EXPECT_EQ(r.xmax, 60000);
    EXPECT_EQ(r.ymin, 3);
    EXPECT_EQ(r.ymax, 20);
    r.include(nrect{0, 5, 1, 50000});
    EXPECT_EQ(r.xmin, 0);
    EXPECT_EQ(r.ymin, 3);
    EXPECT_EQ(r.xmax, 60000);
    EXPECT_EQ(r.ymax, 50000);
}

TEST(Nrect, PrintsItsCorners) {
    EXPECT_EQ(written([](FILE *f) { nrect{1, 2, 30, 40}.print(f, "box"); }), "box (1,2)(30,40)\n");
}

} // namespace
