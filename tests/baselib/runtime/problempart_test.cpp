#include <gtest/gtest.h>

#include "baselib/runtime/problempart.h"

namespace {

// A part of a higher floor, known to its owner only by name where the owner is declared.
struct counted_part;
struct owner {
    part_ptr<counted_part> part;
};

int live_parts = 0;
struct counted_part : problem_part {
    int value;
    explicit counted_part(int v) : value(v) { ++live_parts; }
    ~counted_part() override { --live_parts; }
};

TEST(problem_part, OwnerFreesItsPartsThroughTheBase) {
    live_parts = 0;
    {
        owner o;
        EXPECT_FALSE(o.part);
        o.part.reset(new counted_part(7));
        ASSERT_TRUE(o.part);
        EXPECT_EQ(o.part->value, 7);
        EXPECT_EQ(live_parts, 1);
        // A new part replaces the old one, which is freed at once.
        o.part.reset(new counted_part(8));
        EXPECT_EQ((*o.part).value, 8);
        EXPECT_EQ(live_parts, 1);
    }
    EXPECT_EQ(live_parts, 0);
}

} // namespace
