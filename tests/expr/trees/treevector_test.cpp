/*
 * Checks the growable lists of trees and their nested forms with two and three levels. The
 * containers count from 1 and hold plain pointers, so the cases mostly ask who owns a tree after a
 * push, resize, copy, take or release. Most of them compare bytes_now() before and after: a tree
 * left behind shows as 48 bytes for each node.
 */
#include "expr/trees/treevector.h"
#include "expr/exprtest.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

// The first push allocates ten places and the eleventh adds ten more; the entries already stored
// must survive that move.
TEST(TreeVector, PushGrowsByTen) {
    uint64_t before = bytes_now();
    treevector list;
    EXPECT_EQ(list.push(num(1)), 1);
    EXPECT_EQ(list.capacity, 10);
    for (int i = 2; i <= 10; ++i)
        list.push(num(i));
    EXPECT_EQ(list.capacity, 10);
    EXPECT_EQ(list.push(num(11)), 11);
    EXPECT_EQ(list.capacity, 20);
    EXPECT_EQ(list[11]->value, 11.0);
    EXPECT_EQ(list[1]->value, 1.0);
    list.release(true);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(bytes_now(), before);
}

TEST(TreeVector, ShrinkingKeepsTheTailWhichReleaseLeaves) {
    uint64_t before = bytes_now();
    treevector list;
    // With no growth asked for, the list holds exactly three places.
    list.create(3, 0);
    for (int i = 1; i <= 3; ++i)
        list[i] = num(i);
    tree *third = list[3];
    // Shrinking lowers the count but neither destroys the third tree nor clears its place. A
    // caller that shrinks must first keep a pointer to the tail, since a later release goes only
    // as far as the count.
    list.resize(2, 0);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list[3], third);
    list.release(true); // destroys 1..2 only
    EXPECT_EQ(bytes_now(), before + 48);
    trees::destroy_tree(third);
    EXPECT_EQ(bytes_now(), before);
}

TEST(TreeVector, ReleaseWithoutDestroyKeepsTheTrees) {
    uint64_t before = bytes_now();
    tree *kept = parse("a+b");
    {
        treevector list;
        list.push(kept);
        // Passing false gives up the list's storage alone; the three nodes of a+b still belong to
        // the caller.
        list.release(false);
    }
    EXPECT_EQ(bytes_now(), before + 3 * 48);
    trees::destroy_tree(kept);
    EXPECT_EQ(bytes_now(), before);
}

TEST(TreeVector, ReplaceTakeAndCopy) {
    uint64_t before = bytes_now();
    treevector a;
    a.push(parse("a"));
    a.push(parse("b"));
    // The replaced tree b is destroyed by the call, which the byte count at the end confirms.
    a.replace(2, parse("c*u"));
    EXPECT_EQ(show(a[2]), "(c*u)");
    tree *outside = parse("v");
    a.replace(3, outside); // beyond the count: stored nowhere, the caller keeps it
    EXPECT_EQ(a.count, 2);
    trees::destroy_tree(outside);

    treevector b;
    // The copy is deep: equal text, different nodes, so both lists can be released with
    // destruction.
    b.copy(a);
    EXPECT_EQ(b.count, 2);
    EXPECT_NE(b[2], a[2]);
    EXPECT_EQ(show(b[2]), "(c*u)");

    treevector c;
    c.push(parse("x"));
    // Taking moves the storage over and leaves b empty, so b needs no release of its own.
    c.take(b); // c's own tree is destroyed first
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.items, nullptr);
    a.release(true);
    c.release(true);
    EXPECT_EQ(bytes_now(), before);
}

// Creating over an allocated list raises an error instead of losing the old storage. The nested
// form reports it with the same text.
TEST(TreeVector, CreateTwiceIsAnInternalError) {
    treevector list;
    list.create(1, 4);
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { list.create(2, 2); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.kind, rt_error);
    EXPECT_NE(std::string(e.message).find("NEW TREEVECTOR ALREADY ALLOCATED"), std::string::npos);
    treevector2 rows;
    rows.create(1, 1);
    testing::internal::CaptureStdout();
    e = caught([&] { rows.create(1, 1); });
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string(e.message).find("NEW TREEVECTOR ALREADY ALLOCATED"), std::string::npos);
}

TEST(TreeVector2, RowsGrowCopyAndRelease) {
    uint64_t before = bytes_now();
    treevector2 rows;
    rows.create(2, 0);
    rows[1].push(parse("a"));
    rows[2].push(parse("b"));
    rows[2].push(parse("u*v"));
    tree *first = rows[1][1];
    rows.resize(5, 0); // headers move; the trees stay where they are
    EXPECT_EQ(rows.count, 5);
    EXPECT_EQ(rows[1][1], first);
    EXPECT_EQ(rows[2].count, 2);
    EXPECT_EQ(rows[4].count, 0);

    treevector2 copy;
    copy.copy(rows);
    EXPECT_EQ(show(copy[2][2]), "(u*v)");
    EXPECT_NE(copy[2][2], rows[2][2]);

    treevector2 taken;
    taken.take(copy);
    // The trees have moved to the taker, so only two of the three containers are released.
    EXPECT_EQ(copy.count, 0);
    rows.release(true);
    taken.release(true);
    EXPECT_EQ(bytes_now(), before);
}

TEST(TreeVector3, ResizeAndRelease) {
    uint64_t before = bytes_now();
    treevector3 blocks;
    // Resizing also serves as the first allocation of an empty container.
    blocks.resize(2, 0);
    blocks[2].create(1, 0);
    blocks[2][1].push(parse("a+b"));
    blocks.resize(4, 0);
    EXPECT_EQ(show(blocks[2][1][1]), "(a+b)");
    // One call releases all levels, down to the nodes of a+b in block 2, row 1.
    blocks.release(true);
    EXPECT_EQ(blocks.count, 0);
    EXPECT_EQ(bytes_now(), before);
}

} // namespace
