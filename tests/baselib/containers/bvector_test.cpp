/*
 * Checks the two byte containers: bit masks, printing and enlist on bvector, and the storing of
 * arbitrary bytes in tfvector. Vectors are built by appending, then compared as plain integer
 * lists or as the exact text a print call wrote.
 */
#include <gtest/gtest.h>

#include <vector>

#include "baselib/containers/bvector.h"
#include "baselib/containers/tfvector.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

bvector bytes_of(std::initializer_list<int> values) {
    bvector v;
    for (int k : values)
        v.append(static_cast<uint8_t>(k));
    return v;
}

std::vector<int> values_of(const bvector &v) {
    return std::vector<int>(v.begin(), v.end());
}

TEST(Bvector, MasksKeepOrClearBits) {
    bvector kept = bytes_of({7, 8, 2}), cleared = bytes_of({7, 8, 2});
    // With mask 6, keeping turns 7, 8, 2 into 6, 0, 2, and clearing turns them into 1, 8, 0.
    kept.keep_bits(6);
    cleared.clear_bits(6);
    EXPECT_EQ(values_of(kept), (std::vector<int>{6, 0, 2}));
    EXPECT_EQ(values_of(cleared), (std::vector<int>{1, 8, 0}));
    // Together the two masks split every byte.
    bvector a = bytes_of({0, 0x5a, 0xff, 0x81}), b = bytes_of({0, 0x5a, 0xff, 0x81});
    a.keep_bits(0x3c);
    b.clear_bits(0x3c);
    for (int32_t i = 1; i <= a.length(); ++i)
        EXPECT_EQ(a[i] | b[i], bytes_of({0, 0x5a, 0xff, 0x81})[i]);
}

TEST(Bvector, BytesPrintAsNumbersFrom0To255) {
    bvector v = bytes_of({255, 0, 7});
    EXPECT_EQ(written([&](FILE *f) { v.print_line_hex(f, "", 3, 8); }), " ff  0  7\n");
    EXPECT_EQ(written([&](FILE *f) { v.print_line(f, "b", 4, 8); }), "b 255   0   7\n");
    // 7 is already the third element, so enlist returns its position.
    EXPECT_EQ(v.enlist(7), 3);
}

TEST(Tfvector, KeepsWhateverByteItIsGiven) {
    tfvector flags;
    EXPECT_EQ(flags.append(1), 1);
    EXPECT_EQ(flags.capacity(), 8);
    flags.append(0);
    flags.append(200);
    flags.resize(5, -1);
    EXPECT_EQ(flags[3], 200);
    EXPECT_EQ(flags[4], 0); // fresh storage reads false
    // In columns two wide, 200 needs three characters and so touches the 0 before it.
    EXPECT_EQ(written([&](FILE *f) { flags.print_line(f, "tf", 2, 8); }), "tf 1 0200 0 0\n");
}

} // namespace
