#include <gtest/gtest.h>

#include "baselib/runtime/threadcontext.h"
#include "expr/trees/tree.h"
#include "script/parsevector.h"

namespace {

// Growing the stack moves every value: the new storage owns the strings and lists, and
// releasing it frees them with the trees in the lists.
TEST(Parsevector, GrowthMovesValuesAndReleaseFreesThem) {
    uint64_t before = current_context()->bytes_in_use;
    {
        parsevector v;
        v.resize(0, 3);
        EXPECT_EQ(v.capacity, 3);
        v[2].symbol = 17;
        v[2].string.assign("kept");
        v[2].list.push(new tree(1.5));
        v[3].rows.resize(1, 1);
        v[3].rows[1].push(new tree(2.5));
        v.resize(0, 203);
        EXPECT_EQ(v.capacity, 203);
        EXPECT_EQ(v[2].symbol, 17);
        EXPECT_STREQ(v[2].string.text, "kept");
        ASSERT_EQ(v[2].list.count, 1);
        EXPECT_EQ(v[2].list[1]->value, 1.5);
        EXPECT_EQ(v[3].rows[1][1]->value, 2.5);

        // A move leaves the source owning nothing.
        v[5].move_from(v[2]);
        EXPECT_EQ(v[2].list.count, 0);
        EXPECT_EQ(v[2].string.text, nullptr);
        EXPECT_EQ(v[5].list.count, 1);
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

TEST(Parsevector, ResetKeepsTrees) {
    parsevalue value;
    tree *node = new tree(3.0);
    value.node = node;
    value.list.push(node);
    value.string.assign("x");
    value.integer = 4;
    value.reset();
    EXPECT_EQ(value.node, nullptr);
    EXPECT_EQ(value.list.count, 0);
    EXPECT_EQ(value.integer, 0);
    EXPECT_EQ(node->value, 3.0); // an action may have linked it elsewhere
    trees::destroy_tree(node);
}

} // namespace
