/*
 * Runs one set of typed tests over a family of vectors indexed from 1, so a rule written once is
 * checked for each member type listed in its suite. The helpers turn ints into elements and back,
 * which lets the same literals serve integer and floating members. Storage is followed through
 * bytes_now: a test notes the count, makes a change and compares the difference with the number of
 * elements that should be held. The first suite covers allocation, moves, views, refusals and
 * prints; the second leaves out tfvector and covers edits, searches, identifier lists, sorts and
 * ranges.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/ivector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/containers/svector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/containers/tfvector.h"
#include "baselib/containers/uvector.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

template <class V> typename V::value_type val(int k) {
    return static_cast<typename V::value_type>(k);
}

template <class V> std::vector<int> values_of(const V &v) {
    std::vector<int> out;
    for (int32_t i = 1; i <= v.length(); ++i)
        out.push_back(static_cast<int>(v[i]));
    return out;
}

template <class V> void fill_with(V &v, const std::vector<int> &values) {
    // A capacity of -1 asks for no particular storage, so an existing array is reused and only the
    // length drops to 0. The appends then grow it by the normal rule, which is why a short list
    // put into a new vector leaves a capacity of 8.
    v.resize(0, -1);
    for (int k : values)
        v.append(val<V>(k));
}

template <class V> std::string name_of() {
    return V::traits_type::name;
}

// ---- every member ---------------------------------------------------------------------------

template <class V> class BasicVector : public ::testing::Test {};
using Members =
    ::testing::Types<dvector, svector, lvector, nvector, ivector, uvector, bvector, tfvector>;
TYPED_TEST_SUITE(BasicVector, Members);

TYPED_TEST(BasicVector, AppendGrowsByCapacityTimesFiveQuartersPlusEight) {
    using T = typename TypeParam::value_type;
    uint64_t start = bytes_now();
    {
        TypeParam v;
        std::vector<int32_t> capacities;
        // The loop stops at 201 because that fills the ninth array exactly; one more append would
        // have to grow again.
        for (int k = 1; k <= 201; ++k) {
            int32_t before = v.capacity();
            ASSERT_EQ(v.append(val<TypeParam>(k)), k);
            if (v.capacity() == before) continue;
            capacities.push_back(v.capacity());
            // Only the current array is counted: the one it replaced was given back.
            EXPECT_EQ(bytes_now() - start, (v.capacity() + 1) * sizeof(T));
        }
        // Each capacity is the previous one times 5/4, rounded down, plus 8. From 0 comes 8, then
        // 10 + 8 = 18, then 22 + 8 = 30, and finally 155 gives 193 + 8 = 201. Changing the growth
        // rule changes this list.
        EXPECT_EQ(capacities, (std::vector<int32_t>{8, 18, 30, 45, 64, 88, 118, 155, 201}));
        for (int k = 1; k <= 201; ++k)
            ASSERT_EQ(v[k], val<TypeParam>(k)) << k;
        v.release();
        EXPECT_EQ(bytes_now(), start);
        EXPECT_EQ(v.length(), 0);
        EXPECT_EQ(v.capacity(), 0);
        EXPECT_EQ(v.begin(), nullptr);
    }
    // The vector was released before it was destroyed, so an unchanged count here shows that the
    // destructor did not give the bytes back a second time.
    EXPECT_EQ(bytes_now(), start);
}

TYPED_TEST(BasicVector, CreateCountsZeroedStorageAndReleaseGivesItBack) {
    using T = typename TypeParam::value_type;
    uint64_t start = bytes_now();
    TypeParam v;
    v.create(3, 10);
    EXPECT_EQ(v.length(), 3);
    EXPECT_EQ(v.capacity(), 10);
    EXPECT_EQ(v.reference(), 0);
    // Owned storage holds element 0 besides positions 1 to 10, so a capacity of 10 counts as 11
    // elements.
    EXPECT_EQ(bytes_now() - start, 11 * sizeof(T));
    for (int32_t i = 0; i <= 10; ++i) // element 0 exists in owned storage
        EXPECT_EQ(v[i], T(0));
    // Creating again gives the old array back before taking the new one.
    v.create(2, 0);
    // The capacity of 0 asked for is raised to the length of 2, which with element 0 makes 3
    // elements.
    EXPECT_EQ(bytes_now() - start, 3 * sizeof(T));
    v.create(0, 0);
    EXPECT_EQ(bytes_now(), start);
    EXPECT_EQ(v.begin(), nullptr);
    v.release();
    v.release();
    EXPECT_EQ(bytes_now(), start);
}

TYPED_TEST(BasicVector, DestroyingAVectorIsItsRelease) {
    uint64_t start = bytes_now();
    {
        TypeParam v;
        v.create(5, 40);
        // The move constructor empties v, so when both are destroyed only w has an array to give
        // back. If v kept its header, the same bytes would be returned twice.
        TypeParam w(std::move(v));
        EXPECT_EQ(v.capacity(), 0);
        EXPECT_EQ(w.capacity(), 40);
    }
    EXPECT_EQ(bytes_now(), start);
}

TYPED_TEST(BasicVector, ValuesBeyondTheLengthAreKept) {
    TypeParam v;
    for (int k = 1; k <= 10; ++k)
        v.append(val<TypeParam>(k));
    int32_t capacity = v.capacity();
    // Only the length changes here. pop then reads position 5 and lowers the length to 4, yet the
    // old 5 to 10 stay in the array and reappear when the length returns to 10.
    EXPECT_EQ(v.resize(5, -1), 5);
    EXPECT_EQ(v.pop(), val<TypeParam>(5));
    EXPECT_EQ(v.resize(10, 0), 10);
    EXPECT_EQ(v.capacity(), capacity);
    EXPECT_EQ(values_of(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // An explicit resize allocates exactly what it is asked, and keeps the old values.
    v.resize(10, 10);
    TypeParam exact;
    exact.create(10, 10);
    exact.assign(v);
    uint64_t before = bytes_now();
    // An append would have grown 10 to 12 + 8 = 20, but resize takes the length of 12 as its
    // capacity. The two new positions read as zero.
    exact.resize(12, -1);
    EXPECT_EQ(exact.capacity(), 12);
    EXPECT_EQ(bytes_now() - before, 2 * sizeof(typename TypeParam::value_type));
    EXPECT_EQ(values_of(exact), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
    // Storage never shrinks.
    exact.resize(1, 1);
    EXPECT_EQ(exact.capacity(), 12);
}

TYPED_TEST(BasicVector, MoveHandsOverTheStorageAndOntoItselfKeepsIt) {
    TypeParam a, b;
    fill_with(a, {4, 5, 6});
    fill_with(b, {1});
    // Both vectors now hold a capacity of 8, counted as 9 elements each, so the move should lower
    // the count by b's 9 elements only.
    uint64_t before = bytes_now();
    auto *storage = a.begin();
    b.move(a);
    EXPECT_EQ(b.begin(), storage);
    EXPECT_EQ(values_of(b), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(a.length(), 0);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.begin(), nullptr);
    // b's own array was given back; the moved array stays counted where it was.
    EXPECT_EQ(before - bytes_now(), 9 * sizeof(typename TypeParam::value_type));

    // Releasing the receiver before taking the source would destroy the data when both are the
    // same object, so move has to handle that case.
    b.move(b);
    EXPECT_EQ(b.begin(), storage);
    EXPECT_EQ(values_of(b), (std::vector<int>{4, 5, 6}));
}

TYPED_TEST(BasicVector, ContentOperations) {
    TypeParam v;
    EXPECT_EQ(v.pop(), val<TypeParam>(0)); // an all-zero header is an empty vector
    EXPECT_EQ(v.append2(val<TypeParam>(7), val<TypeParam>(8)), 2);
    EXPECT_EQ(v.append3(val<TypeParam>(9), val<TypeParam>(10), val<TypeParam>(11)), 5);
    v.fill(val<TypeParam>(3));
    EXPECT_EQ(values_of(v), (std::vector<int>{3, 3, 3, 3, 3}));

    TypeParam w;
    fill_with(w, {1, 2});
    w.assign(v);
    EXPECT_EQ(values_of(w), values_of(v));
    EXPECT_EQ(w.capacity(), v.capacity()); // a short receiver takes the other's capacity
    fill_with(v, {6});
    int32_t capacity = w.capacity();
    w.assign(v);
    EXPECT_EQ(values_of(w), (std::vector<int>{6}));
    EXPECT_EQ(w.capacity(), capacity);
    w.assign(w);
    EXPECT_EQ(values_of(w), (std::vector<int>{6}));
}

TYPED_TEST(BasicVector, ReferenceViewsCannotBeReleasedOrResized) {
    using T = typename TypeParam::value_type;
    std::string name = name_of<TypeParam>();
    T elements[3] = {val<TypeParam>(1), val<TypeParam>(2), val<TypeParam>(3)};
    uint64_t start = bytes_now();
    {
        // The view takes the caller's array as it is: position 1 is elements[0], and writes
        // through the view land in the caller's array.
        view_of<TypeParam> view(elements, 3);
        EXPECT_EQ(view.reference(), 1);
        EXPECT_EQ(view[1], val<TypeParam>(1));
        view.fill(val<TypeParam>(9));
        EXPECT_EQ(elements[2], val<TypeParam>(9));

        EXPECT_EQ(error_of([&] { view.release(); }), "Illegal " + name + " Reference Release");
        std::string message;
        // The refused resize both raises an error and writes debug text, so the two captures are
        // nested: the inner one keeps the message, the outer one the text.
        std::string debug = debug_text([&] { message = error_of([&] { view.resize(4, 4); }); });
        EXPECT_EQ(message, "Illegal " + name + " Reference Resize");
        std::string ref_line = debug.substr(0, debug.find('\n') + 1);
        EXPECT_NE(ref_line.find(" (3,3,"), std::string::npos) << ref_line;
        EXPECT_EQ(ref_line.substr(ref_line.size() - 7), " REF=1\n") << ref_line;
        EXPECT_EQ(view.length(), 3);
        EXPECT_EQ(view.begin(), elements);

        // Assigning writes into the viewed storage while it fits, and refuses otherwise.
        TypeParam small, large;
        fill_with(small, {4, 5, 6});
        fill_with(large, {4, 5, 6, 7});
        view.assign(small);
        EXPECT_EQ(elements[0], val<TypeParam>(4));
        EXPECT_EQ(error_of([&] { view.assign(large); }), "Illegal " + name + " Reference Resize");

        // A receiver that is a view refuses to give up its storage for a move.
        EXPECT_EQ(error_of([&] { view.move(small); }), "Illegal " + name + " Reference Release");
    }
    EXPECT_EQ(bytes_now(), start);
}

TYPED_TEST(BasicVector, AMovedViewStaysAView) {
    using T = typename TypeParam::value_type;
    T elements[2] = {};
    view_of<TypeParam> view(elements, 2);
    TypeParam owner;
    // The reference mark travels with the pointer. Without it, owner would take the caller's array
    // for its own and try to free it.
    owner.move(view);
    EXPECT_EQ(owner.reference(), 1);
    EXPECT_EQ(owner.begin(), elements);
    EXPECT_EQ(view.reference(), 0);
    view.release(); // the source is an empty owner
    EXPECT_FALSE(error_of([&] { owner.release(); }).empty());
    // Create abandons the view and makes the header an owner of new storage.
    owner.create(1, 1);
    EXPECT_EQ(owner.reference(), 0);
    EXPECT_NE(owner.begin(), elements);

    // Destroying a header that still views someone else's storage frees nothing.
    uint64_t start = bytes_now();
    {
        view_of<TypeParam> again(elements, 2);
        TypeParam holder;
        holder.move(again);
    }
    EXPECT_EQ(bytes_now(), start);
}

TYPED_TEST(BasicVector, NegativeLengthsAndHugeCapacitiesAreRefused) {
    std::string name = name_of<TypeParam>();
    TypeParam v;
    // The number after "of" is the capacity asked for here, while resize below reports the largest
    // capacity it accepts, 134217727, which is 1 less than 1 << 27.
    EXPECT_EQ(error_of([&] { v.create(-1, 4); }), "Index Error [-1] of 4 in " + name + "::create");
    EXPECT_EQ(error_of([&] { v.resize(1 << 27, -1); }),
              "Index Error [134217728] of 134217727 in " + name + "::resize");
    EXPECT_EQ(v.capacity(), 0);
}

TYPED_TEST(BasicVector, CreateIsTracedUnderTheMembersName) {
    TBtable *table = current_context()->trace;
    // The depth is compared after the error because create enters itself in the trace table and
    // has to leave it again on the failing path too.
    int32_t depth = table->depth();
    std::string name = name_of<TypeParam>();
    TypeParam v;
    std::string message = error_of([&] { v.create(-2, 0); });
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(table->depth(), depth);
    EXPECT_NE(std::string(table->text ? table->text : "").find(name + "::create"),
              std::string::npos);
}

// The layout of the prints, with each member's own text for a value.
template <class V> std::string value_text(int k, int32_t width) {
    // A floating member's number format is taken from its own print_line, with an empty label and
    // one value, and the closing newline is cut off. For such members the print test therefore
    // checks the layout, not the digits.
    if constexpr (std::is_floating_point_v<typename V::value_type>) {
        V one;
        one.append(val<V>(k));
        std::string row = written([&](FILE *f) { one.print_line(f, "", width, 1); });
        return row.substr(0, row.size() - 1);
    } else {
        char text[32];
        snprintf(text, sizeof text, "%*d", width, k);
        return text;
    }
}

TYPED_TEST(BasicVector, PrintsWriteRowsOfValues) {
    TypeParam v;
    fill_with(v, {1, 2, 3});
    auto t = [](int k) { return value_text<TypeParam>(k, 4); };
    // With 2 values per row, each row begins with the position of its first value, so the second
    // row is marked 3.
    EXPECT_EQ(written([&](FILE *f) { v.print(f, "vec", 4, 2); }),
              "\n        vec\n    1 | " + t(1) + t(2) + "\n    3 | " + t(3) + "\n");
    EXPECT_EQ(written([&](FILE *f) { v.print_line(f, "vec", 4, 2); }),
              "vec" + t(1) + t(2) + "\n   | " + t(3) + "\n");
    EXPECT_EQ(written([&](FILE *f) { v.print_line(f, "vec", 4, 0); }),
              "vec" + t(1) + t(2) + t(3) + "\n");

    TypeParam empty;
    // For an empty vector print still writes the title. print_line writes a plain label, but
    // nothing for a label such as x[3] or for an empty one; the hex form keeps the label x[3].
    EXPECT_EQ(written([&](FILE *f) { empty.print(f, "e", 4, 2); }), "\n        e\n");
    EXPECT_EQ(written([&](FILE *f) { empty.print_line(f, "x", 4, 2); }), "x\n");
    EXPECT_EQ(written([&](FILE *f) { empty.print_line(f, "x[3]", 4, 2); }), "");
    EXPECT_EQ(written([&](FILE *f) { empty.print_line(f, "", 4, 2); }), "");
    EXPECT_EQ(written([&](FILE *f) { empty.print_line_hex(f, "x[3]", 4, 2); }), "x[3]\n");
}

// ---- the members with the full operation set -------------------------------------------------

template <class V> class OrderedVector : public ::testing::Test {};
using Ordered = ::testing::Types<dvector, svector, lvector, nvector, ivector, uvector, bvector>;
TYPED_TEST_SUITE(OrderedVector, Ordered);

TYPED_TEST(OrderedVector, PositionalEditsAndRemovals) {
    using V = TypeParam;
    auto x = [](int k) { return val<V>(k); };
    struct row {
        const char *what;
        std::vector<int> start;
        std::function<void(V &)> edit;
        std::vector<int> expected;
    };
    // Each edit runs on a new vector. insert_at puts the value before the given position, so
    // position 3 of 3 lands ahead of the last value and only a position past the length appends.
    // Eight values fill the first array, so that case must grow and shift together.
    // remove_unordered moves the last value into the gap, turning 5 6 7 8 into 5 8 7. fill_range
    // steps 0 3 6 9 and then, since 12 would pass 10, ends with 10 itself.
    std::vector<row> rows = {
        {"insert_at beyond the end appends",
         {1, 2, 3},
         [&](V &v) { v.insert_at(9, x(7)); },
         {1, 2, 3, 7}},
        {"insert_at length goes before the last",
         {1, 2, 3},
         [&](V &v) { v.insert_at(3, x(7)); },
         {1, 2, 7, 3}},
        {"insert_at 1", {1, 2, 3}, [&](V &v) { v.insert_at(1, x(7)); }, {7, 1, 2, 3}},
        {"insert_at into a full vector",
         {1, 2, 3, 4, 5, 6, 7, 8},
         [&](V &v) { v.insert_at(2, x(9)); },
         {1, 9, 2, 3, 4, 5, 6, 7, 8}},
        {"remove_at", {1, 2, 3}, [&](V &v) { v.remove_at(2); }, {1, 3}},
        {"remove_at outside",
         {1, 2, 3},
         [&](V &v) {
             v.remove_at(0);
             v.remove_at(4);
         },
         {1, 2, 3}},
        {"keep_from", {1, 2, 3, 4}, [&](V &v) { v.keep_from(3); }, {3, 4}},
        {"keep_from outside", {1, 2}, [&](V &v) { v.keep_from(3); }, {1, 2}},
        {"remove the first equal", {5, 6, 5, 7}, [&](V &v) { v.remove(x(5)); }, {6, 5, 7}},
        {"remove absent", {5, 6}, [&](V &v) { v.remove(x(9)); }, {5, 6}},
        {"remove_unordered", {5, 6, 7, 8}, [&](V &v) { v.remove_unordered(x(6)); }, {5, 8, 7}},
        {"remove_zeros keeps the order", {0, 5, 0, 7, 0}, [&](V &v) { v.remove_zeros(); }, {5, 7}},
        {"insert_sorted in place", {1, 3, 5}, [&](V &v) { v.insert_sorted(x(4)); }, {1, 3, 4, 5}},
        {"insert_sorted an equal", {1, 3, 5}, [&](V &v) { v.insert_sorted(x(3)); }, {1, 3, 5}},
        {"insert_sorted a largest", {1, 3, 5}, [&](V &v) { v.insert_sorted(x(9)); }, {1, 3, 5, 9}},
        {"merge_sorted",
         {2, 4},
         [&](V &v) {
             // The operand need not be sorted, and a value already present is not added again: 4
             // occurs in both vectors but once in the result.
             V other;
             fill_with(other, {5, 1, 4, 3});
             v.merge_sorted(other);
         },
         {1, 2, 3, 4, 5}},
        {"enlist_all",
         {3},
         [&](V &v) {
             // New values are added in the order they are met: 1 joins after 3, the 3 is skipped,
             // 2 joins, and the second 1 is skipped.
             V other;
             fill_with(other, {1, 3, 2, 1});
             v.enlist_all(other);
         },
         {3, 1, 2}},
        {"fill_range exact steps",
         {9, 9},
         [&](V &v) { v.fill_range(x(2), x(3), x(11)); },
         {2, 5, 8, 11}},
        {"fill_range ends exactly at the last value",
         {},
         [&](V &v) { v.fill_range(x(0), x(3), x(10)); },
         {0, 3, 6, 9, 10}},
        {"fill_range of a single value", {4}, [&](V &v) { v.fill_range(x(1), x(1), x(1)); }, {1}},
    };
    for (const row &r : rows) {
        V v;
        fill_with(v, r.start);
        r.edit(v);
        EXPECT_EQ(values_of(v), r.expected) << r.what;
    }
}

TYPED_TEST(OrderedVector, InsertBeforePositionOneIsAnIndexError) {
    using V = TypeParam;
    V v;
    fill_with(v, {1, 2, 3});
    EXPECT_EQ(error_of([&] { v.insert_at(0, val<V>(9)); }),
              "Index Error [0] of 3 in " + name_of<V>() + "::insert_at");
    EXPECT_EQ(values_of(v), (std::vector<int>{1, 2, 3}));
}

TYPED_TEST(OrderedVector, SearchFindsTheFirstEqualElement) {
    using V = TypeParam;
    V v;
    // Positions start at 1, so 0 is free to mean not found, also on an empty vector.
    EXPECT_EQ(v.find(val<V>(0)), 0);
    fill_with(v, {4, 7, 4, 9});
    EXPECT_EQ(v.find(val<V>(4)), 1);
    EXPECT_EQ(v.find(val<V>(9)), 4);
    EXPECT_EQ(v.find(val<V>(5)), 0);
    EXPECT_EQ(v.find_either_sign(val<V>(7)), 2);
    EXPECT_EQ(v.find_either_sign(val<V>(5)), 0);
}

TYPED_TEST(OrderedVector, IdentifierLists) {
    using V = TypeParam;
    V v;
    // enlist returns the position of the value and appends it only when absent, so the second 3
    // gives 1 again and the length stays 2.
    EXPECT_EQ(v.enlist(val<V>(3)), 1);
    EXPECT_EQ(v.enlist(val<V>(7)), 2);
    EXPECT_EQ(v.enlist(val<V>(3)), 1);
    EXPECT_EQ(v.length(), 2);
    EXPECT_EQ(error_of([&] { v.enlist(val<V>(0)); }), "ENLIST 0");
    v.append(val<V>(0));
    EXPECT_EQ(error_of([&] { v.enlist(val<V>(0)); }), "ENLIST 0"); // refused before the search

    V a, b, common;
    fill_with(a, {3, 1, 3, 2});
    fill_with(b, {2, 3});
    // The result follows the order of the first operand and holds each common value once: 3 1 3 2
    // against 2 3 gives 3 2.
    EXPECT_EQ(common.intersect(a, b), 2);
    EXPECT_EQ(values_of(common), (std::vector<int>{3, 2}));
    // The receiver may be an operand.
    EXPECT_EQ(a.intersect(a, b), 2);
    EXPECT_EQ(values_of(a), (std::vector<int>{3, 2}));
    fill_with(a, {5, 2, 9, 3});
    // Here the receiver is the second operand, so writing the result must not disturb the values
    // still being looked up.
    EXPECT_EQ(b.intersect(a, b), 2);
    EXPECT_EQ(values_of(b), (std::vector<int>{2, 3}));
    fill_with(a, {0, 1});
    fill_with(b, {1, 0});
    EXPECT_EQ(error_of([&] { common.intersect(a, b); }), "ENLIST 0");
}

TYPED_TEST(OrderedVector, SortsAndIndexSortsOrderAscending) {
    using V = TypeParam;
    using I = typename V::index_vector;
    // The final empty list is a place for the 200 generated values below; the first one is the
    // true empty case. Since 37 leaves 14 modulo 23, all of 0 to 22 occur, 8 or 9 times each.
    std::vector<std::vector<int>> cases = {
        {}, {5}, {3, 1, 2}, {2, 2, 1, 2, 1}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {}};
    // A longer case with many repeats.
    for (int k = 0; k < 200; ++k)
        cases.back().push_back((k * 37) % 23);
    for (const auto &values : cases) {
        V v;
        fill_with(v, values);
        I index;
        v.sort_index(index);
        ASSERT_EQ(index.length(), v.length());
        std::vector<bool> seen(values.size() + 1);
        for (int32_t j = 1; j <= index.length(); ++j) {
            int32_t p = static_cast<int32_t>(index[j]);
            ASSERT_TRUE(p >= 1 && p <= v.length() && !seen[p]);
            seen[p] = true;
            if (j > 1) {
                // Equal neighbours are accepted in either order, since the test asks for no
                // stability.
                EXPECT_FALSE(v[p] < v[static_cast<int32_t>(index[j - 1])]);
            }
        }
        std::vector<int> keys = values_of(v); // sort_index leaves the receiver alone
        EXPECT_EQ(keys, values);
        v.sort();
        std::vector<int> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(values_of(v), sorted);
    }

    V v;
    fill_with(v, {3, 1, 2});
    I index;
    v.sort_index(index);
    // The index lists positions, not values: in 3 1 2 the smallest is at position 2, the next at 3
    // and the largest at 1.
    EXPECT_EQ(values_of(index), (std::vector<int>{2, 3, 1}));
    V empty;
    index.resize(0, 0);
    // The index starts with leftover entries, so sorting an empty receiver must set its length to
    // 0 rather than leave it untouched.
    fill_with(index, {5, 5});
    empty.sort_index(index);
    EXPECT_EQ(index.length(), 0);
}

TYPED_TEST(OrderedVector, ByteSwappedCopyTwiceGivesTheOriginal) {
    using V = TypeParam;
    V v, swapped, back;
    fill_with(v, {1, 2, 100, 0});
    swapped.copy_swapped(v);
    EXPECT_EQ(swapped.length(), 4);
    EXPECT_EQ(swapped.capacity(), v.capacity());
    if (sizeof(typename V::value_type) > 1) {
        EXPECT_NE(swapped[1], v[1]);
    }
    back.copy_swapped(swapped);
    EXPECT_EQ(values_of(back), values_of(v));
}

TYPED_TEST(OrderedVector, FillRangeRefusesAStepThatNeverArrives) {
    using V = TypeParam;
    std::string message = "Illegal " + name_of<V>() + " Range Step";
    V v;
    fill_with(v, {1, 2});
    EXPECT_EQ(error_of([&] { v.fill_range(val<V>(1), val<V>(0), val<V>(5)); }), message);
    // A step of 0 is refused even when first and last are equal, although a single value with a
    // step of 1 is accepted. The next call steps upward towards a smaller last value.
    EXPECT_EQ(error_of([&] { v.fill_range(val<V>(3), val<V>(0), val<V>(3)); }), message);
    EXPECT_EQ(error_of([&] { v.fill_range(val<V>(5), val<V>(1), val<V>(1)); }), message);
    if constexpr (std::is_signed_v<typename V::value_type>) {
        EXPECT_EQ(error_of([&] { v.fill_range(val<V>(1), val<V>(-1), val<V>(5)); }), message);
        // After 5, 3 and 1 the next value would be -1, past the end of 0, so the last value itself
        // closes the list.
        v.fill_range(val<V>(5), val<V>(-2), val<V>(0));
        EXPECT_EQ(values_of(v), (std::vector<int>{5, 3, 1, 0}));
    }
}

} // namespace
