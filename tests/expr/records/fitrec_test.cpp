/*
 * Checks the table of fit records: when a call reuses a record, how the table grows, what it
 * frees, and which tree it answers with. The helpers by_key and by_name parse an expression and
 * call the matching form of make_fit, which returns the record's number, counted from 1. Equal
 * numbers therefore mean a shared record, and f.count shows how many distinct ones were made.
 */
#include "expr/records/fitrec.h"
#include "expr/trees/treecompare.h"
#include "expr/exprtest.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

int32_t by_key(fitting &f, const char *e, int32_t key, treeops kind) {
    return f.make_fit(parse(e), key, 0.0, int32_t(kind));
}

int32_t by_name(fitting &f, const char *e, const char *name, treeops kind) {
    bstring n(name);
    return f.make_fit(parse(e), 0, n, int32_t(kind));
}

// Records are shared exactly when kind, keys, names and trees agree; each record keeps the
// tree it was made from and its own number.
TEST(FitTable, IdenticalCallsShareOneRecord) {
    fitting f;
    const int32_t fit = by_key(f, "u*u", 0, treeops::fitfun);
    EXPECT_EQ(fit, 1);
    EXPECT_EQ(by_key(f, "u*u", 0, treeops::fitfun), fit);
    // Parentheses leave no node behind, so this text parses to the same tree as "u*u".
    EXPECT_EQ(by_key(f, "(u)*(u)", 0, treeops::fitfun), fit);
    EXPECT_EQ(by_key(f, "u*u", 0, treeops::SAVE), 2);   // another kind
    EXPECT_EQ(by_key(f, "u*v", 0, treeops::fitfun), 3); // another tree
    EXPECT_EQ(by_key(f, "u*u", 7, treeops::fitfun), 4); // another key
    EXPECT_EQ(f.count, 4);
    for (int32_t i = 1; i <= f.count; ++i)
        EXPECT_EQ(f[i].index, i);
    EXPECT_EQ(show(f[1].expr), "(u*u)");
    EXPECT_EQ(f[4].key, 7);
    EXPECT_EQ(f[2].kind, int32_t(treeops::SAVE));
}

TEST(FitTable, NamesCompareWithCase) {
    fitting f;
    const int32_t a = by_name(f, "u", "left", treeops::bdryint);
    EXPECT_EQ(by_name(f, "u", "left", treeops::bdryint), a);
    EXPECT_NE(by_name(f, "u", "Left", treeops::bdryint), a);
    ASSERT_EQ(f[a].names.length, 1);
    EXPECT_STREQ(f[a].names.data[1].text, "left");

    bstringvector two, other;
    two.append("r1");
    two.append("r2");
    other.append("r1");
    other.append("R2");
    const int32_t b = f.make_fit(parse("u"), 0, 0, two, int32_t(treeops::volint));
    EXPECT_EQ(f.make_fit(parse("u"), 0, 0, two, int32_t(treeops::volint)), b);
    EXPECT_NE(f.make_fit(parse("u"), 0, 0, other, int32_t(treeops::volint)), b);
    EXPECT_NE(f.make_fit(parse("u"), 1, 2, two, int32_t(treeops::volint)), b);
    // Seven calls leave five records: "left", "Left", the pair r1 and r2, the pair r1 and R2, and
    // the first pair again with keys 1 and 2. The two repeats add nothing.
    EXPECT_EQ(f.count, 5);
}

// The two-tree form matches on both trees and never meets the one-tree forms.
TEST(FitTable, SecondTreeTakesPart) {
    fitting f;
    const int32_t a = f.make_fit(parse("u"), parse("0.5"), int32_t(treeops::fitfun));
    EXPECT_EQ(f.make_fit(parse("u"), parse("0.5"), int32_t(treeops::fitfun)), a);
    EXPECT_NE(f.make_fit(parse("u"), parse("0.2"), int32_t(treeops::fitfun)), a);
    EXPECT_NE(by_key(f, "u", 0, treeops::fitfun), a);
    EXPECT_EQ(show(f[a].second), "0.5");
}

TEST(FitTable, GrowsByBlocksKeepingRecords) {
    fitting f;
    for (int32_t i = 1; i <= 16; ++i)
        f.new_fit();
    EXPECT_EQ(f.capacity, 16);
    // Holds the address across the growth: the 17th record doubles the capacity, yet record 16
    // must not move, so references to records stay good.
    fitrec *sixteenth = &f[16];
    EXPECT_EQ(f.new_fit(), 17);
    EXPECT_EQ(f.capacity, 32);
    EXPECT_EQ(&f[16], sixteenth);
    EXPECT_EQ(f.items[0], nullptr);
    // With 17 records the valid numbers are 1 to 17, so 18 and 0 are the nearest ones outside.
    EXPECT_THROW(f.record(18), rt_exception);
    EXPECT_THROW(f.record(0), rt_exception);
}

TEST(FitTable, ReleaseGivesBackEveryByte) {
    // Taken before the table exists. The inner block makes its destructor run before the last
    // comparison, which covers the record added after release().
    const uint64_t before = bytes_now();
    {
        fitting f;
        by_key(f, "u+v", 0, treeops::fitfun);
        by_key(f, "u+v", 0, treeops::fitfun); // the reused call's tree is freed at once
        by_name(f, "u", "outer", treeops::bdryint);
        f.make_fit(parse("u"), parse("x"), int32_t(treeops::valop));
        f[1].regiontrees.push(parse("u+v+1"));
        f.release();
        EXPECT_EQ(f.count, 0);
        EXPECT_EQ(f.capacity, 0);
        EXPECT_EQ(bytes_now(), before);
        by_key(f, "u", 0, treeops::LUMP); // usable again; the destructor frees it
    }
    EXPECT_EQ(bytes_now(), before);
}

TEST(FitTable, RegionTreesStandInForTheExpression) {
    fitting f;
    const int32_t i = by_key(f, "u", 0, treeops::fitfun);
    fitrec &r = f[i];
    EXPECT_EQ(f.find_fit_tree(i, 1, 0), r.expr);
    // Region 1 gets a null entry and region 2 a tree, while only region 2 has a tree for variable
    // 1. The lookups below fall back step by step: variable tree, then region tree, then the
    // record's expression. A null entry, as for region 1, and a region past the end, as for 3,
    // both lead to the expression.
    r.regiontrees.push(nullptr);
    r.regiontrees.push(parse("u+1"));
    r.vartrees.resize(2, 2);
    r.vartrees[2].push(parse("1"));
    EXPECT_EQ(f.find_fit_tree(i, 0, 0), r.expr);
    EXPECT_EQ(f.find_fit_tree(i, 1, 0), r.expr);
    EXPECT_EQ(f.find_fit_tree(i, 3, 0), r.expr);
    EXPECT_EQ(f.find_fit_tree(i, 2, 0), r.regiontrees[2]);
    EXPECT_EQ(f.find_fit_tree(i, 2, 1), r.vartrees[2][1]);
    EXPECT_EQ(f.find_fit_tree(i, 2, 2), r.regiontrees[2]);
}

} // namespace
