/*
 * Exercises the float vector where its element type matters: storage size, printing, bit patterns,
 * signed zero and narrowing from double. Most tests build a small vector through one helper and
 * compare it with literal values, or with a double vector given the same elements. Printed output
 * is captured as text and refusals as error messages, so both are compared as strings. Memory is
 * checked as a difference between byte counts taken before and after.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/containers/svector.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

svector floats(std::initializer_list<float> values) {
    svector v;
    for (float x : values)
        v.append(x);
    return v;
}

// What a double vector has that the float one has not.
template <class V>
concept has_double_only_operations = requires(V v, const V &x) {
    // The body is only checked for validity and never runs; an operation the type lacks makes the
    // concept false instead of stopping the build.
    v.randomize(0.0, 1.0);
    v.minmax();
    v.reciprocal(x);
};
static_assert(has_double_only_operations<dvector>);
static_assert(!has_double_only_operations<svector>);

TEST(Svector, StorageIsCountedInFourByteElements) {
    uint64_t start = bytes_now();
    svector v;
    v.create(3, 10);
    EXPECT_EQ(v.length(), 3);
    EXPECT_EQ(v.capacity(), 10);
    // 44 bytes are eleven 4-byte elements, one more than the capacity of 10.
    EXPECT_EQ(bytes_now() - start, 44u);
    // Runs to the capacity, not the length of 3, so the reserve is expected to be zeroed too.
    for (int32_t i = 1; i <= 10; ++i)
        EXPECT_EQ(v.begin()[i - 1], 0.0f);
    v.release();
    EXPECT_EQ(bytes_now(), start);
}

// A float prints as the double it widens to.
TEST(Svector, PrintsWriteTheWidenedValues) {
    // 0.1f widens to a double other than 0.1, and 16777217 (2^24 + 1) has no float form and is
    // stored as 16777216.
    svector s = floats({0.1f, -2.5f, 3e-7f, 16777217.0f});
    dvector d;
    for (float x : s)
        d.append(x);
    EXPECT_EQ(written([&](FILE *f) { s.print(f, "s", 8, 3); }),
              written([&](FILE *f) { d.print(f, "s", 8, 3); }));
    EXPECT_EQ(written([&](FILE *f) { s.print_line(f, "values", 10, 2); }),
              written([&](FILE *f) { d.print_line(f, "values", 10, 2); }));
}

TEST(Svector, HexPrintShowsTheSinglePrecisionPattern) {
    svector v = floats({1.0f, -2.0f});
    EXPECT_EQ(written([&](FILE *f) { v.print_line_hex(f, "x", 9, 8); }), "x 3f800000 c0000000\n");
    svector swapped;
    swapped.copy_swapped(v);
    uint32_t bits;
    // The reversed bytes of 3f800000 form a subnormal float, so the bits are copied out and
    // compared as an integer.
    memcpy(&bits, &swapped[1], 4);
    EXPECT_EQ(bits, 0x0000803fu);
}

TEST(Svector, ZeroIsRefusedInIdentifierListsWhateverItsSign) {
    svector v = floats({1, 2});
    // -0.0f compares equal to 0.0f, and the message shows it without a sign.
    EXPECT_EQ(error_of([&] { v.enlist(-0.0f); }), "ENLIST 0");
    EXPECT_EQ(v.find(0.0f), 0);
    // 2 is already the second element, so its position comes back; appending it again would give
    // 3.
    EXPECT_EQ(v.enlist(2.0f), 2);
}

} // namespace

TEST(Svector, FromDvectorNarrowsEveryElement) {
    dvector d;
    d.create(3, 10);
    d[1] = 0.1;
    d[2] = 1e300;
    d[3] = -1e300;
    svector empty, roomy;
    svector::from_dvector(empty, d);
    ASSERT_EQ(empty.length(), 3);
    EXPECT_EQ(empty.capacity(), 10); // grown to the source's capacity
    EXPECT_EQ(empty[1], 0.1f);
    // 1e300 is far above the largest float, about 3.4e38, so narrowing gives infinity and keeps
    // the sign.
    EXPECT_EQ(empty[2], std::numeric_limits<float>::infinity());
    EXPECT_EQ(empty[3], -std::numeric_limits<float>::infinity());
    // A target with room keeps its storage and takes the source's length, shorter or longer.
    roomy.create(5, 20);
    // The old 7s make a skipped element visible.
    roomy.fill(7.0f);
    const float *storage = roomy.begin();
    svector::from_dvector(roomy, d);
    EXPECT_EQ(roomy.length(), 3);
    EXPECT_EQ(roomy.begin(), storage);
    EXPECT_EQ(roomy.capacity(), 20);
    EXPECT_EQ(roomy[1], 0.1f);
}
