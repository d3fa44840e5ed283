#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/text/symtab.h"
#include "baselib/runtime/threadcontext.h"

// Allocations of this size fail on the thread that sets it (0: none fail), so that a test
// can make one particular object's allocation fail. The sanitizers keep their own operator
// new, which a replacement would mismatch (clang links its thread sanitizer's statically: the
// two would clash): there the test that needs it is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define TERVANE_FAILING_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TERVANE_FAILING_NEW 0
#endif
#endif
#ifndef TERVANE_FAILING_NEW
#define TERVANE_FAILING_NEW 1
#endif
thread_local size_t failing_allocation_size = 0;

#if TERVANE_FAILING_NEW
void *operator new(size_t size) {
    if (size != 0 && size == failing_allocation_size) throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, size_t) noexcept {
    std::free(p);
}
#endif

namespace {

int live_entries = 0;

// An entry that counts how many of its kind are alive, as a reader's name record would
// carry data of its own.
struct counted : SYMnode {
    explicit counted(const char *name) : SYMnode(bstring(name)) { ++live_entries; }
    counted(const char *name, int hash) : SYMnode(bstring(name), hash) { ++live_entries; }
    ~counted() override { --live_entries; }
};

// Checks the tree below the node: keys in order, balance fields equal to the true height
// difference, and no side more than one level deeper. Returns the height.
int check_subtree(const SYMnode *node, const SYMnode *low, const SYMnode *high, int &count) {
    if (!node) return 0;
    ++count;
    auto before = [](const SYMnode *a, const SYMnode *b) {
        if (a->hash != b->hash) return a->hash < b->hash;
        return a->name.compare(b->name) < 0;
    };
    if (low) {
        EXPECT_TRUE(before(low, node)) << node->name.text;
    }
    if (high) {
        EXPECT_TRUE(before(node, high)) << node->name.text;
    }
    int lesser = check_subtree(node->lesser, low, node, count);
    int greater = check_subtree(node->greater, node, high, count);
    int expected_balance = lesser == greater ? 0 : lesser > greater ? 1 : 2;
    EXPECT_LE(std::abs(lesser - greater), 1) << node->name.text;
    EXPECT_EQ(node->balance, expected_balance) << node->name.text;
    return 1 + std::max(lesser, greater);
}

int check_tree(const SYMtable &table, int &count) {
    count = 0;
    return check_subtree(table.root, nullptr, nullptr, count);
}

TEST(SYMnode, HashRotatesAndMixesEachByte) {
    EXPECT_EQ(SYMnode(bstring("ab")).hash, 160u);
    EXPECT_EQ(SYMnode(bstring("bd")).hash, 160u);
    EXPECT_EQ(SYMnode(bstring("abc")).hash, 291u);
    SYMnode given(bstring("x"), -1);
    EXPECT_EQ(given.hash, 0xFFFFFFFFu);
    SYMnode empty;
    EXPECT_EQ(empty.hash, 0u);
    EXPECT_EQ(empty.name.length, 0);
    EXPECT_EQ(empty.balance, 0);
}

TEST(SYMtable, InsertingAKeyTwiceKeepsTheFirstEntry) {
    {
        SYMtable table;
        SYMnode *first = table.insert(new counted("alpha"));
        SYMnode *again = table.insert(new counted("alpha"));
        EXPECT_EQ(again, first);
        EXPECT_EQ(live_entries, 1);
        EXPECT_EQ(table.find(bstring("alpha"), bstring("alpha").hash()), first);
    }
    EXPECT_EQ(live_entries, 0); // the table deleted its entry
}

TEST(SYMtable, EqualHashesOrderByName) {
    SYMtable table;
    SYMnode *ab = table.insert(new counted("ab"));
    SYMnode *bd = table.insert(new counted("bd"));
    EXPECT_EQ(table.root, ab);
    EXPECT_EQ(ab->greater, bd);
    EXPECT_EQ(table.find(bstring("ab"), 160), ab);
    EXPECT_EQ(table.find(bstring("bd"), 160), bd);
    EXPECT_EQ(table.find(bstring("ab"), 161), nullptr);
    EXPECT_EQ(table.find(bstring("cc"), 160), nullptr);
}

TEST(SYMtable, IncreasingKeysStayBalanced) {
    SYMtable table;
    for (int h = 1; h <= 7; ++h)
        table.insert(new counted(("k" + std::to_string(h)).c_str(), h));
    int count = 0;
    EXPECT_EQ(check_tree(table, count), 3);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(table.root->hash, 4u);
}

// Any insertion order keeps the tree ordered and height-balanced, with balance fields that
// match the heights; every name inserted is found and no other.
TEST(SYMtable, RandomInsertionsKeepTheTreeBalanced) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        // Every other round has only eight hash values, so that names decide many steps.
        bool few_hashes = round % 2 == 1;
        auto hash_of = [few_hashes](const std::string &name) {
            uint32_t h = bstring(name.c_str()).hash();
            return static_cast<int>(few_hashes ? h % 8 : h);
        };
        SYMtable table;
        std::set<std::string> names;
        for (int i = 0; i < 300; ++i) {
            std::string name = "n" + std::to_string(rng() % 500);
            SYMnode *got = table.insert(new counted(name.c_str(), hash_of(name)));
            EXPECT_EQ(got->name.compare_text(name.c_str()), 0);
            names.insert(name);
            if (i % 50 == 49) {
                int count = 0;
                int height = check_tree(table, count);
                EXPECT_EQ(count, static_cast<int>(names.size()));
                // A height-balanced tree of n entries is at most 1.44 log2(n + 2) high.
                EXPECT_LE(height, 1.45 * std::log2(count + 2.0));
            }
        }
        for (const std::string &name : names)
            ASSERT_NE(table.find(bstring(name.c_str()), hash_of(name)), nullptr) << name;
        EXPECT_EQ(table.find(bstring("absent"), hash_of("absent")), nullptr);
        EXPECT_EQ(live_entries, static_cast<int>(names.size()));
        table.clear();
        EXPECT_EQ(table.root, nullptr);
        EXPECT_EQ(live_entries, 0);
    }
}

TEST(SYMtable, DetachRemovesALeaf) {
    SYMtable table;
    SYMnode *m = table.insert(new counted("m", 50));
    SYMnode *low = table.insert(new counted("aa", 10));
    table.insert(new counted("z", 90));
    table.detach(low);
    EXPECT_EQ(m->lesser, nullptr);
    EXPECT_EQ(live_entries, 2);

    // Of two entries with one hash, the shorter name lies on the lesser side: the walk to it
    // must compare names too.
    SYMtable same;
    SYMnode *longer = same.insert(new counted("bbb", 7));
    SYMnode *shorter = same.insert(new counted("a", 7));
    ASSERT_EQ(longer->lesser, shorter);
    same.detach(shorter);
    EXPECT_EQ(longer->lesser, nullptr);
    same.detach(longer);
    EXPECT_EQ(same.root, nullptr);

    try {
        table.detach(m);
        FAIL() << "an entry with children was detached";
    } catch (const rt_exception &e) {
        EXPECT_STREQ(e.message, "SYMtable detach of an entry with children");
    }
    table.clear();
    EXPECT_EQ(live_entries, 0);
}

// Found by review: a leaf removed from a side that was the deeper one left the balance of
// its parent stale, and the next insertion rotated around a null child.
TEST(SYMtable, InsertingAfterDetachKeepsTheTreeBalanced) {
    SYMtable table;
    table.insert(new counted("a", 10));
    SYMnode *b = table.insert(new counted("b", 5));
    table.detach(b);
    table.insert(new counted("c", 3));
    int count = 0;
    check_tree(table, count);
    EXPECT_EQ(count, 2);
    table.clear();

    // Random insertions and leaf removals: the tree stays ordered and balanced, with balance
    // fields that match the heights, and holds exactly the names still inserted.
    std::mt19937 rng(11);
    for (int round = 0; round < 10; ++round) {
        std::set<std::string> names;
        for (int step = 0; step < 400; ++step) {
            std::string name = "k" + std::to_string(rng() % 200);
            int hash = static_cast<int>(rng() % (round % 2 ? 8 : 1000));
            if (!table.find(bstring(name.c_str()), bstring(name.c_str()).hash()) &&
                rng() % 3 != 0) {
                table.insert(new counted(name.c_str()));
                names.insert(name);
            } else {
                // Remove some leaf: the walk ends at an entry without children.
                SYMnode *at = table.root;
                while (at && (at->lesser || at->greater))
                    at = (hash % 2 && at->lesser) || !at->greater ? at->lesser : at->greater;
                if (!at) continue;
                names.erase(std::string(at->name.text));
                table.detach(at);
            }
            int count = 0;
            check_tree(table, count);
            ASSERT_EQ(count, static_cast<int>(names.size())) << round << " " << step;
        }
        for (const std::string &name : names)
            ASSERT_NE(table.find(bstring(name.c_str()), bstring(name.c_str()).hash()), nullptr);
        table.clear();
        EXPECT_EQ(live_entries, 0);
    }
}

TEST(SYMtable, PrintListsEntriesInPreOrder) {
    SYMtable table;
    table.insert(new counted("b", 2));
    table.insert(new counted("a", 1));
    table.insert(new counted("c", 3));
    FILE *out = std::tmpfile();
    table.print(out, 1);
    std::rewind(out);
    std::vector<std::string> lines;
    char line[256];
    while (std::fgets(line, sizeof line, out))
        lines.push_back(line);
    std::fclose(out);
    ASSERT_EQ(lines.size(), 3u);
    const char *ends[] = {"  1 0  ", "  2 0  ", "  2 0  "};
    const char *names[] = {"|b\n", "|a\n", "|c\n"};
    const char *hashes[] = {"hash=       2  (", "hash=       1  (", "hash=       3  ("};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(lines[i].find(hashes[i]), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(ends[i]), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - 3), names[i]) << lines[i];
    }
}

TEST(displaytable, InnerScopesHideOuterOnes) {
    displaytable scopes;
    EXPECT_EQ(scopes.pop(), nullptr); // nothing to pop
    EXPECT_EQ(scopes.depth, 0);
    bstring x("x"), y("y");
    SYMtable *outer = scopes.nest();
    SYMnode *outer_x = outer->insert(new counted("x"));
    SYMnode *outer_y = outer->insert(new counted("y"));
    scopes.mark = 5;
    SYMtable *inner = scopes.nest();
    EXPECT_EQ(scopes.mark, 1);
    SYMnode *inner_x = inner->insert(new counted("x"));
    EXPECT_EQ(scopes.find(x, x.hash()), inner_x);
    EXPECT_EQ(scopes.find(y, y.hash()), outer_y);
    EXPECT_EQ(scopes.find(bstring("z"), bstring("z").hash()), nullptr);
    EXPECT_EQ(scopes.pop(), outer);
    EXPECT_EQ(scopes.find(x, x.hash()), outer_x);
    EXPECT_EQ(live_entries, 2);
    scopes.release(true);
    EXPECT_EQ(live_entries, 0);
    EXPECT_EQ(scopes.depth, 0);
    EXPECT_EQ(scopes.capacity, 0);
    EXPECT_EQ(scopes.scopes, nullptr);
    EXPECT_EQ(scopes.mark, 1); // kept
}

TEST(displaytable, TheScopeArrayGrowsByTenAndIsCounted) {
    uint64_t before = current_context()->bytes_in_use;
    const uint64_t entry = sizeof(SYMtable *);
    {
        displaytable scopes;
        std::vector<SYMtable *> made;
        for (int i = 1; i <= 10; ++i)
            made.push_back(scopes.nest());
        EXPECT_EQ(scopes.capacity, 10);
        EXPECT_EQ(current_context()->bytes_in_use, before + 11 * entry);
        made.push_back(scopes.nest());
        EXPECT_EQ(scopes.capacity, 20);
        EXPECT_EQ(scopes.depth, 11);
        EXPECT_EQ(current_context()->bytes_in_use, before + 21 * entry);
        for (int i = 1; i <= 11; ++i)
            EXPECT_EQ(scopes.scopes[i], made[i - 1]);
        EXPECT_EQ(scopes.scopes[0], nullptr);
        EXPECT_EQ(scopes.scopes[12], nullptr);
    }
    EXPECT_EQ(current_context()->bytes_in_use, before); // the destructor released it all
}

// A scope whose table cannot be allocated is not counted: the stack stays as it was, and
// lookups walk only scopes that exist.
TEST(displaytable, AFailedNestLeavesTheStackAsItWas) {
    if (!TERVANE_FAILING_NEW) GTEST_SKIP() << "allocation failures are not injected here";
    displaytable scopes;
    SYMtable *outer = scopes.nest();
    outer->insert(new counted("x"));
    failing_allocation_size = sizeof(SYMtable);
    EXPECT_THROW(scopes.nest(), std::bad_alloc);
    failing_allocation_size = 0;
    EXPECT_EQ(scopes.depth, 1);
    bstring x("x"), y("y");
    EXPECT_NE(scopes.find(x, x.hash()), nullptr);
    EXPECT_EQ(scopes.find(y, y.hash()), nullptr);
    EXPECT_EQ(scopes.pop(), nullptr);
}

TEST(displaytable, RefusedOperations) {
    displaytable scopes;
    scopes.release(false); // nothing allocated yet: nothing to refuse
    scopes.nest();
    try {
        scopes.release(false);
        FAIL() << "release without freeing the tables";
    } catch (const rt_exception &e) {
        EXPECT_EQ(e.kind, rt_error);
        EXPECT_STREQ(e.message, "SYMtable release no-subfree is not implemented");
    }
    EXPECT_EQ(scopes.depth, 1);
    try {
        scopes.resize();
        FAIL() << "resize";
    } catch (const rt_exception &e) {
        EXPECT_EQ(e.kind, rt_error);
        EXPECT_STREQ(e.message, "RESIZE SYMtable_nest");
    }
}

TEST(displaytable, NestingStopsWhereTheSixteenBitCountsEnd) {
    displaytable scopes;
    scopes.nest();
    // Stand in for 65530 open scopes: growing by ten more would wrap the 16-bit capacity
    // into a small array.
    scopes.depth = scopes.capacity = 65530;
    try {
        scopes.nest();
        FAIL() << "nested past 65535 scopes";
    } catch (const rt_exception &e) {
        EXPECT_STREQ(e.message, "RESIZE SYMtable_nest");
    }
    EXPECT_EQ(scopes.depth, 65530);
    scopes.depth = 1;
    scopes.capacity = 10;
}

} // namespace
