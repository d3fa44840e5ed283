/*
 * Takes one vector of script positions through appending, resizing, release and a second creation,
 * comparing the thread's byte count with its starting value after each release, so the steps
 * depend on their order.
 */
#include <gtest/gtest.h>

#include "baselib/text/textlocvector.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/file_fixture.h"

namespace {

TEST(Textlocvector, GrowsByEightAndCountsItsBytes) {
    ThreadContext *context = current_context();
    uint64_t before = context->bytes_in_use;
    textlocvector v;
    for (int32_t i = 1; i <= 20; ++i) {
        textlocator where{nullptr, i, 100 + i};
        EXPECT_EQ(v.append(where), i);
    }
    EXPECT_EQ(v.capacity, 24); // 8, 16, 24
    // Entries are numbered from 1, so the block has one slot more than the capacity: 24 + 1 = 25.
    EXPECT_EQ(context->bytes_in_use, before + 25 * sizeof(textlocator));
    for (int32_t i = 1; i <= 20; ++i) {
        EXPECT_EQ(v.data[i].column, i);
        EXPECT_EQ(v.data[i].line, 100 + i);
    }
    v.resize(3, 10); // never shrinks
    EXPECT_EQ(v.length, 3);
    EXPECT_EQ(v.capacity, 24);
    // Cutting the length to 3 leaves the later entries in memory, so entry 20 still reads 100 +
    // 20.
    EXPECT_EQ(v.data[20].line, 120);
    v.resize(5, 40);
    EXPECT_EQ(v.data[4].line, 104); // kept across the growth
    EXPECT_EQ(v.data[30].line, 0);  // new entries are zero
    EXPECT_STREQ(raised([&] { v.create(1, 1); }).message, "VECTOR NOT EMPTY");
    v.release();
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(v.capacity, 0);
    EXPECT_EQ(context->bytes_in_use, before);
    v.create(0, 0);
    v.create(2, 0); // an empty array may be made again
    EXPECT_EQ(v.length, 2);
    v.release();
    EXPECT_EQ(context->bytes_in_use, before);
}

} // namespace
