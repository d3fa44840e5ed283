/*
 * Checks how a table of pointers hands out positions counted from 1, accounts for its memory and
 * prints itself. Enlist and append put pointers in, Resize and Create set the size, and Release
 * gives the array back. Slot 0 lies in front of the first position and must be null when Release
 * runs. Three tests compare bytes_now readings, so an array that is not given back shows as a
 * difference.
 */
#include <gtest/gtest.h>

#include <string>

#include "baselib/containers/pvector.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

int objects[8];
void *p = &objects[0], *q = &objects[1], *r = &objects[2], *s = &objects[3], *t = &objects[4];

TEST(Pvector, EnlistKeepsPositionsAndReusesFreeSlots) {
    uint64_t start = bytes_now();
    pvector table;
    EXPECT_EQ(table.Enlist(p), 1);
    EXPECT_EQ(table.Enlist(q), 2);
    EXPECT_EQ(table.Enlist(p), 1);
    EXPECT_EQ(table.length(), 2);
    EXPECT_EQ(table.capacity(), 8);
    // Eight positions take nine pointers, because slot 0 is allocated besides them.
    EXPECT_EQ(bytes_now() - start, 9 * sizeof(void *));
    EXPECT_EQ(table.Enlist(nullptr), 0);
    EXPECT_EQ(table.length(), 2);

    table.Resize(0, -1);
    table.append(p);
    table.append(nullptr);
    table.append(r);
    // With p, null and r in place, s goes to the gap at 2; t finds no gap and is appended at 4.
    EXPECT_EQ(table.Enlist(s), 2);
    EXPECT_EQ(table.Enlist(t), 4);
    EXPECT_EQ(table.capacity(), 8);
    EXPECT_EQ(table[4], t);

    for (int k = 0; k < 30; ++k)
        table.append(nullptr);
    EXPECT_EQ(table.capacity(), 45); // 8, 18, 30, 45
    EXPECT_EQ(table[2], s);
    table.Release();
    EXPECT_EQ(bytes_now(), start);
}

TEST(Pvector, ReleaseReportsAPointerStoredInSlotZero) {
    uint64_t start = bytes_now();
    pvector table;
    table.Release(); // an empty header releases without a word
    table.append(p);
    // A pointer in slot 0 makes Release throw before it gives anything up: the length and table[1]
    // survive, and after the slot is cleared the same call succeeds.
    table[0] = q;
    rt_exception caught;
    try {
        table.Release();
    } catch (const rt_exception &e) {
        caught = e;
    }
    ASSERT_NE(caught.message, nullptr);
    EXPECT_STREQ(caught.message, "pvector zero store!");
    EXPECT_NE(std::string(caught.traceback).find("pvector::Release"), std::string::npos);
    EXPECT_EQ(table.length(), 1);
    EXPECT_EQ(table[1], p);
    table[0] = nullptr;
    table.Release();
    EXPECT_EQ(table.capacity(), 0);
    EXPECT_EQ(bytes_now(), start);
}

TEST(Pvector, CreateGivesBackAnOldArrayAndAZeroSizeTakesNothing) {
    uint64_t start = bytes_now();
    pvector table;
    table.Create(2, 20);
    EXPECT_EQ(table.length(), 2);
    EXPECT_EQ(table[1], nullptr);
    table.Create(0, 0);
    EXPECT_EQ(table.begin(), nullptr);
    EXPECT_EQ(bytes_now(), start);
    table.Resize(3, 0);
    EXPECT_EQ(table.capacity(), 3);
    table[3] = r;
    table.Resize(3, 10);
    EXPECT_EQ(table[3], r);
    EXPECT_EQ(table[10], nullptr);
    // fill stops at the length, 3, and leaves the spare slots up to capacity 10 null.
    table.fill(s);
    EXPECT_EQ(table[1], s);
    EXPECT_EQ(table[4], nullptr);
}

TEST(Pvector, Prints) {
    pvector table;
    EXPECT_EQ(written([&](FILE *f) { table.print(f, "tab", 4); }), "\n        tab\n    1 | \n");
    EXPECT_EQ(written([&](FILE *f) { table.print_line(f, "tab", 4); }), "tab\n");
    EXPECT_EQ(written([&](FILE *f) { table.print_line(f, "tab[1]", 4); }), "");
    table.append(p);
    table.append(q);
    table.append(r);
    char a[32], b[32], c[32];
    snprintf(a, sizeof a, "%8p ", p);
    snprintf(b, sizeof b, "%8p ", q);
    snprintf(c, sizeof c, "%8p ", r);
    // The last argument is the number of pointers per row; print labels a row with the position of
    // its first pointer, here 1 and then 3.
    EXPECT_EQ(written([&](FILE *f) { table.print(f, "tab", 2); }),
              std::string("\n        tab\n    1 | ") + a + b + "\n    3 | " + c + "\n");
    EXPECT_EQ(written([&](FILE *f) { table.print_line(f, "tab", 2); }),
              std::string("tab") + a + b + "\n   | " + c + "\n");
}

} // namespace
