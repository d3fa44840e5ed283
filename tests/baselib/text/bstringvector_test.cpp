/*
 * These tests pin how a bstringvector grows, searches, edits and hands over an array of bstring
 * headers, each of which points to its own text. Entries run from 1 to length; the array has one
 * header more than its capacity, and slot 0 is not used for an entry. Most checks turn the vector
 * into standard strings with entries and compare the whole list. The tests of storage also compare
 * the byte count of the current context before and after, which shows whether arrays were given
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "baselib/text/bstringvector.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/written.h"

namespace {

// Only entries up to length are read, so strings kept beyond it stay unseen. A header without a
// buffer gives the same "" as an empty text.
std::vector<std::string> entries(const bstringvector &v) {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= v.length; ++i)
        out.push_back(v.data[i].text ? std::string(v.data[i].text, v.data[i].length) : "");
    return out;
}

void fill_with(bstringvector &v, std::initializer_list<const char *> texts) {
    for (const char *t : texts)
        v.append(t);
}

// The counter belongs to the context and not to one vector, so the tests compare differences
// against a value taken first.
uint64_t counted() {
    return current_context()->bytes_in_use;
}

TEST(Bstringvector, GrowthAndCounting) {
    uint64_t before = counted();
    {
        bstringvector v;
        std::vector<int32_t> capacities;
        for (int32_t i = 1; i <= 60; ++i) {
            EXPECT_EQ(v.append(std::to_string(i).c_str()), i);
            if (capacities.empty() || capacities.back() != v.capacity)
                capacities.push_back(v.capacity);
            // Only the array of headers is counted, never the texts.
            EXPECT_EQ(counted() - before, (uint64_t(v.capacity) + 1) * sizeof(bstring));
        }
        // Each step adds a quarter of the old capacity, rounded down, plus ten: 10 + 2 + 10 = 22,
        // then 22 + 5 + 10 = 37. Sixty entries are enough to reach the fifth size.
        EXPECT_EQ(capacities, (std::vector<int32_t>{10, 22, 37, 56, 80}));
        std::vector<std::string> expected;
        for (int32_t i = 1; i <= 60; ++i)
            expected.push_back(std::to_string(i));
        EXPECT_EQ(entries(v), expected);

        v.release(true);
        EXPECT_EQ(v.length, 0);
        EXPECT_EQ(v.capacity, 0);
        EXPECT_EQ(v.data, nullptr);
        EXPECT_EQ(counted(), before);

        // A length above the requested capacity raises the capacity to match. The array of four
        // headers made here must be gone after the next create, which is why six headers are
        // counted there and not ten.
        v.create(3, 1);
        EXPECT_EQ(v.capacity, 3);
        EXPECT_EQ(v.length, 3);
        EXPECT_EQ(entries(v), (std::vector<std::string>{"", "", ""}));
        v.create(0, 5); // the earlier array is given back, not lost
        EXPECT_EQ(counted() - before, 6 * sizeof(bstring));
    }
    EXPECT_EQ(counted(), before); // the destructor releases
}

TEST(Bstringvector, Resize) {
    bstringvector v;
    v.resize(2, 0);
    EXPECT_EQ(v.length, 2);
    EXPECT_EQ(v.capacity, 2);
    v.data[1].assign("one");
    v.data[2].assign("two");
    // Shrinking changes only the length. The second header keeps its text out of sight, and
    // growing again brings it back instead of an empty string.
    v.resize(1, 0);
    EXPECT_EQ(v.capacity, 2);
    EXPECT_EQ(entries(v), (std::vector<std::string>{"one"}));
    v.resize(2, 0); // the string beyond the shorter length was kept
    EXPECT_EQ(entries(v), (std::vector<std::string>{"one", "two"}));

    char *text = v.data[1].text;
    v.resize(3, 50);
    EXPECT_EQ(v.capacity, 50);
    EXPECT_EQ(v.data[1].text, text); // headers move, texts stay
    EXPECT_EQ(entries(v), (std::vector<std::string>{"one", "two", ""}));
}

// find ignores case and returns the first match, so ABC is found at 2, while find_exact returns 3.
// Both need the whole string to match, so ab finds nothing. remove returns the length afterwards,
// and a position outside 1 to length changes nothing.
TEST(Bstringvector, FindAndRemove) {
    bstringvector v;
    fill_with(v, {"x", "abc", "ABC", "y"});
    EXPECT_EQ(v.find(bstring("ABC")), 2);
    EXPECT_EQ(v.find(bstring("ab")), 0);
    EXPECT_EQ(v.find_exact(bstring("ABC")), 3);
    EXPECT_EQ(v.find_exact(bstring("Abc")), 0);

    EXPECT_EQ(v.remove(0), 4);
    EXPECT_EQ(v.remove(5), 4);
    EXPECT_EQ(v.remove(-1), 4);
    EXPECT_EQ(entries(v), (std::vector<std::string>{"x", "abc", "ABC", "y"}));
    EXPECT_EQ(v.remove(2), 3);
    EXPECT_EQ(entries(v), (std::vector<std::string>{"x", "ABC", "y"}));
    // Slot 4 is past the length but still inside the array. After the shift down it would point to
    // the same text as slot 3, and one text would then have two owners.
    EXPECT_EQ(v.data[4].text, nullptr); // the old last header is cleared
    EXPECT_EQ(v.remove(3), 2);
    EXPECT_EQ(entries(v), (std::vector<std::string>{"x", "ABC"}));

    // The entry ABC stays, because removal by string respects case; the unchanged length of 2
    // shows that nothing matched.
    EXPECT_EQ(v.remove_string(bstring("abc")), 2);
    EXPECT_EQ(v.remove_string(bstring("x")), 1);
    EXPECT_EQ(entries(v), (std::vector<std::string>{"ABC"}));
}

// Sorted order is that of bstring compare, shorter strings first, so c comes before aa.
// insert_sorted skips a string that is already there and relies on the vector being sorted.
// add_unique returns the position of an existing match, else fills an empty entry, else appends.
// blank empties only the first match, and swap ignores positions out of range.
TEST(Bstringvector, Editing) {
    struct {
        std::initializer_list<const char *> start;
        std::function<void(bstringvector &)> edit;
        std::vector<std::string> result;
    } cases[] = {
        {{"a", "c", "aa"},
         [](bstringvector &v) { v.insert_sorted(bstring("b")); },
         {"a", "b", "c", "aa"}},
        {{"a", "c", "aa"},
         [](bstringvector &v) { v.insert_sorted(bstring("c")); },
         {"a", "c", "aa"}},
        {{"a", "c", "aa"},
         [](bstringvector &v) { v.insert_sorted(bstring("zzz")); },
         {"a", "c", "aa", "zzz"}},
        {{}, [](bstringvector &v) { v.insert_sorted(bstring("q")); }, {"q"}},
        {{"b", "aa", "a", "c", "ab"},
         [](bstringvector &v) { v.sort(); },
         {"a", "b", "c", "aa", "ab"}},
        {{"a", "b", "a"}, [](bstringvector &v) { v.blank(bstring("a")); }, {"", "b", "a"}},
        {{"a", "b"}, [](bstringvector &v) { v.fill(bstring("z")); }, {"z", "z"}},
        {{"a", "b", "c"}, [](bstringvector &v) { v.swap(1, 3); }, {"c", "b", "a"}},
        {{"a", "b", "c"}, [](bstringvector &v) { v.swap(1, 4); }, {"a", "b", "c"}},
        {{"a", "b", "c"}, [](bstringvector &v) { v.swap(0, 2); }, {"a", "b", "c"}},
        {{"a", "b", "c"}, [](bstringvector &v) { v.swap(2, 2); }, {"a", "b", "c"}},
        {{"a", "", "c"},
         [](bstringvector &v) { EXPECT_EQ(v.add_unique(bstring("c")), 3); },
         {"a", "", "c"}},
        {{"a", "", "c"},
         [](bstringvector &v) { EXPECT_EQ(v.add_unique(bstring("d")), 2); },
         {"a", "d", "c"}},
        {{"a", "c"},
         [](bstringvector &v) { EXPECT_EQ(v.add_unique(bstring("d")), 3); },
         {"a", "c", "d"}},
    };
    for (const auto &c : cases) {
        bstringvector v;
        fill_with(v, c.start);
        c.edit(v);
        EXPECT_EQ(entries(v), c.result);
    }
}

// Inserting in any order gives the vector that sorting the distinct strings gives.
TEST(Bstringvector, InsertSortedMatchesSort) {
    const char *words[] = {"pressure", "u",    "v", "temp", "x",        "velocity", "u",
                           "ab",       "Temp", "a", "b",    "pressure", "zz",       "aaa"};
    bstringvector inserted, sorted;
    for (const char *w : words) {
        inserted.insert_sorted(bstring(w));
        // insert_sorted drops repeats by itself, so the other vector has to be kept distinct by
        // hand. The exact search matters: temp and Temp are two entries, and 12 of the 14 words
        // remain.
        if (!sorted.find_exact(bstring(w))) sorted.append(w);
    }
    sorted.sort();
    EXPECT_EQ(entries(inserted), entries(sorted));
    for (int32_t i = 1; i < inserted.length; ++i)
        EXPECT_LT(inserted.data[i].compare(inserted.data[i + 1]), 0);
}

TEST(Bstringvector, CopyAndMove) {
    uint64_t before = counted();
    {
        bstringvector a, b;
        fill_with(a, {"one", "two", "three"});
        b.copy(a);
        EXPECT_EQ(entries(b), entries(a));
        EXPECT_NE(b.data[1].text, a.data[1].text);

        bstringvector c;
        fill_with(c, {"old"});
        bstring *array = a.data;
        // The target already owns an array, which must be released before it takes over the other
        // one; otherwise the byte count at the end of the test would stay too high.
        c.move(a);
        EXPECT_EQ(c.data, array);
        EXPECT_EQ(entries(c), (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_EQ(a.data, nullptr);
        EXPECT_EQ(a.length, 0);
        EXPECT_EQ(a.capacity, 0);

        bstringvector d(std::move(c));
        EXPECT_EQ(entries(d), (std::vector<std::string>{"one", "two", "three"}));
        b = std::move(d);
        EXPECT_EQ(entries(b), (std::vector<std::string>{"one", "two", "three"}));
    }
    EXPECT_EQ(counted(), before);
}

// Headers that borrow someone else's texts are forgotten, not freed, by a release with
// the flag false.
TEST(Bstringvector, ReleaseKeepsBorrowedTexts) {
    bstring owner("shared text");
    bstringvector v;
    v.create(2, 4);
    for (int32_t i = 1; i <= 2; ++i) {
        v.data[i].text = owner.text;
        v.data[i].length = owner.length;
        v.data[i].limit = owner.limit;
    }
    // This has to come before the vector is destroyed. Both headers point to the buffer of owner,
    // which must be freed once, by owner alone.
    v.release(false);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_STREQ(owner.text, "shared text");
}

TEST(Bstringvector, Output) {
    bstringvector v;
    fill_with(v, {"alpha", ""});
    v.resize(3, 0); // a string without a buffer lists as an empty text
    EXPECT_EQ(written([&](FILE *f) { v.list(f, "Names"); }),
              "\n        Names\n    1 | alpha\n    2 | \n    3 | \n");
    char head[64];
    snprintf(head, sizeof head, "(3,10,%p)", static_cast<void *>(v.data));
    // dump writes only length, capacity and array address, not the strings; a null ending gives a
    // newline, as it does for a bstring.
    EXPECT_EQ(written([&](FILE *f) { v.dump(f, "v=", nullptr); }), std::string("v=") + head + "\n");
    EXPECT_EQ(written([&](FILE *f) { v.dump(f, nullptr, "|"); }), std::string(head) + "|");
}

} // namespace
