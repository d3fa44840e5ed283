/*
 * Exercises sparse rows of index and value pairs, lists of integer pairs, and the arrays built
 * from both. Helpers fill a container by appending and copy positions 1 to length back into
 * standard vectors, so a test can compare whole contents in one step. Position 0 exists in storage
 * but is not part of the contents, and several tests write to it on purpose to see how release
 * reacts. Memory tests read the byte counter first and expect differences from that reading, so
 * the containers must be released or destroyed before the starting value is expected again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "baselib/containers/ldvector.h"
#include "baselib/containers/llvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/vectortest.h"

namespace {

using vectortest::error_of;

// The figure is a running total that other live containers also contribute to, so tests compare it
// with an earlier reading and not with zero.
uint64_t counted() {
    return vectortest::bytes_now();
}

using ld_pairs = std::vector<std::pair<int32_t, double>>;
using ll_pairs = std::vector<std::pair<int32_t, int32_t>>;

// Positions are 1-based and the loop starts at 1, so whatever stands at position 0 never shows up
// in a comparison.
ld_pairs pairs_of(const ldvector &v) {
    ld_pairs out;
    for (int32_t i = 1; i <= v.length(); ++i)
        out.emplace_back(v.index(i), v.value(i));
    return out;
}

ll_pairs pairs_of(const llvector &v) {
    ll_pairs out;
    for (int32_t i = 1; i <= v.length(); ++i)
        out.emplace_back(v.first(i), v.second(i));
    return out;
}

// Appending keeps the given order, duplicates and zero indices. Tests of removal, sorting and free
// slots depend on this, as store would sort the pairs and merge equal indices.
void fill(ldvector &v, const ld_pairs &pairs) {
    for (auto [k, x] : pairs)
        v.append(k, x);
}

void fill(llvector &v, const ll_pairs &pairs) {
    for (auto [a, b] : pairs)
        v.append(a, b);
}

// ---- sparse rows ----------------------------------------------------------------------------

TEST(Ldvector, StoreKeepsTheIndicesSortedAndReplacesValues) {
    // The returned position is the one after insertion: 5 goes to position 1, then 2 goes in front
    // of it and also gets 1, and 9 lands at 3. The second store of 2 finds its index and replaces
    // 2.0 by 4.0, so three pairs remain.
    ldvector row;
    EXPECT_EQ(row.store(5, 1.0), 1);
    EXPECT_EQ(row.store(2, 2.0), 1);
    EXPECT_EQ(row.store(9, 3.0), 3);
    EXPECT_EQ(row.store(2, 4.0), 1);
    EXPECT_EQ(pairs_of(row), (ld_pairs{{2, 4.0}, {5, 1.0}, {9, 3.0}}));
}

// Random stores against a map: the row stays sorted and free of duplicate indices, holds the
// last value stored for each index, and find gives the position of each index or 0.
TEST(Ldvector, StoreAndFindFollowAMap) {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(115);
    for (int round = 0; round < 30; ++round) {
        ldvector row;
        std::map<int32_t, double> model;
        for (int step = 0; step < 80; ++step) {
            // With 80 stores over 60 possible indices, at least 20 must hit an index already
            // present, so replacement is exercised in each round. The values are multiples of 1/8,
            // which a double holds exactly, so comparing with equality is sound.
            int32_t index = int32_t(random() % 60) + 1;
            double value = double(random() % 1000) / 8.0;
            int32_t position = row.store(index, value);
            model[index] = value;
            ASSERT_EQ(row.index(position), index);
            ASSERT_EQ(row.value(position), value);
        }
        ld_pairs expected(model.begin(), model.end());
        ASSERT_EQ(pairs_of(row), expected);
        // Indices 0 and 61 lie just outside the stored range of 1 to 60, so both must give 0.
        for (int32_t index = 0; index <= 61; ++index) {
            auto it = model.find(index);
            // The map iterates in ascending key order, so the distance from its beginning plus one
            // is the 1-based position the sorted row must report.
            int32_t position =
                it == model.end() ? 0 : int32_t(std::distance(model.begin(), it)) + 1;
            EXPECT_EQ(row.find(index), position) << index;
        }
    }
}

TEST(Ldvector, AppendGrowsByTheFamilyRuleAndCountsBothArrays) {
    uint64_t before = counted();
    ldvector row;
    std::vector<int32_t> capacities;
    // The capacity is recorded when it changes. The pairs numbered 1, 9, 19 and 31 find the row
    // full and cause growth, and 40 pairs then fit in the capacity of 45.
    for (int32_t i = 1; i <= 40; ++i) {
        EXPECT_EQ(row.append(i, i * 0.5), i);
        if (capacities.empty() || capacities.back() != row.capacity())
            capacities.push_back(row.capacity());
        // A pair takes 4 bytes of index and 8 of value, and position 0 needs room as well:
        // capacity 8 gives 9 * 12 = 108 bytes.
        EXPECT_EQ(counted() - before, uint64_t(row.capacity() + 1) * 12);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{8, 18, 30, 45}));
    EXPECT_EQ(row.value(40), 20.0);
    row.release();
    EXPECT_EQ(counted(), before);

    llvector pairs;
    pairs.create(3, 10);
    // Ten pairs plus position 0 at two 4-byte integers each make 88 bytes. The length of 3 has no
    // influence on the count.
    EXPECT_EQ(counted() - before, 11u * 8);
    pairs.release();
    EXPECT_EQ(counted(), before);
}

TEST(Ldvector, ResizeKeepsPairsAndGrowsExactly) {
    ldvector row(2, 0);
    EXPECT_EQ(pairs_of(row), (ld_pairs{{0, 0.0}, {0, 0.0}}));
    row.index(1) = 4;
    row.value(2) = 7.5;
    // Shrinking changes the length and leaves the capacity at 2, so the pair at position 2 stays
    // in storage. The later growth must carry it along although it lay beyond the length at that
    // moment.
    row.resize(1, -1);
    EXPECT_EQ(row.capacity(), 2);
    // Unlike append, which grows with spare room, resize takes exactly the 12 pairs asked for.
    // Positions not held before read as zero.
    row.resize(12, -1);
    EXPECT_EQ(row.capacity(), 12);
    EXPECT_EQ(row.index(1), 4);
    EXPECT_EQ(row.value(2), 7.5); // pairs beyond a shorter length come back
    EXPECT_EQ(row.value(12), 0.0);
    // The message carries the refused length and then the capacity argument, here -2 and 4.
    EXPECT_EQ(error_of([&] { row.resize(-2, 4); }), "Index Error [-2] of 4 in ldvector::resize");
}

TEST(Ldvector, InsertAtShiftsTheLaterPairsUp) {
    struct Case {
        int32_t position;
        ld_pairs expected;
    };
    // Position 4 is one past the last pair and acts as an append. Position 50 gives the same
    // result, so no gap is opened between the old end and the requested place.
    const Case cases[] = {
        {1, {{7, 7.0}, {1, 1.0}, {2, 2.0}, {3, 3.0}}},
        {3, {{1, 1.0}, {2, 2.0}, {7, 7.0}, {3, 3.0}}},
        {4, {{1, 1.0}, {2, 2.0}, {3, 3.0}, {7, 7.0}}},
        {50, {{1, 1.0}, {2, 2.0}, {3, 3.0}, {7, 7.0}}},
    };
    for (const Case &c : cases) {
        ldvector row;
        fill(row, {{1, 1.0}, {2, 2.0}, {3, 3.0}});
        row.insert_at(c.position, 7, 7.0);
        EXPECT_EQ(pairs_of(row), c.expected) << c.position;
    }
    ldvector row;
    // Position 0 is refused, in contrast to a position past the end. The message shows the
    // position and the length, and the row must be unchanged afterwards.
    fill(row, {{1, 1.0}});
    EXPECT_EQ(error_of([&] { row.insert_at(0, 7, 7.0); }),
              "Index Error [0] of 1 in ldvector::insert_at");
    EXPECT_EQ(pairs_of(row), (ld_pairs{{1, 1.0}}));
}

TEST(Ldvector, FindOrAddReusesAFreeSlotBeforeAppending) {
    ldvector row;
    // An index of 0 marks a free slot, here position 2. Looking up 6 finds position 3 and ignores
    // the offered 9.0. Adding 8 takes the free slot, and 5 then finds none left and is appended at
    // position 4.
    fill(row, {{4, 1.0}, {0, 0.0}, {6, 2.0}});
    EXPECT_EQ(row.find_or_add(6, 9.0), 3);
    EXPECT_EQ(row.value(3), 2.0);
    EXPECT_EQ(row.find_or_add(8, 3.0), 2);
    EXPECT_EQ(row.find_or_add(5, 4.0), 4);
    EXPECT_EQ(pairs_of(row), (ld_pairs{{4, 1.0}, {8, 3.0}, {6, 2.0}, {5, 4.0}}));
}

TEST(Ldvector, RemovalsShiftTheLaterPairsDown) {
    ldvector row;
    fill(row, {{3, 1.0}, {5, 2.0}, {3, 3.0}, {8, 4.0}});
    // The argument is an index, not a position. Just the first pair with index 3 goes, and the
    // later {3, 3.0} moves down from position 3 to 2.
    row.remove(3);
    EXPECT_EQ(pairs_of(row), (ld_pairs{{5, 2.0}, {3, 3.0}, {8, 4.0}}));
    // An absent index and positions 0 and 4 of a row of three are ignored without an error, so the
    // length stays 3.
    row.remove(42);
    row.remove_at(0);
    row.remove_at(4);
    EXPECT_EQ(row.length(), 3);
    row.remove_at(3);
    EXPECT_EQ(pairs_of(row), (ld_pairs{{5, 2.0}, {3, 3.0}}));
}

TEST(Ldvector, ArithmeticOnTheValues) {
    ldvector row, scaled;
    fill(row, {{1, 1.5}, {4, -2.0}, {9, 0.0}, {12, 4.5}});
    // The stored zero counts in the divisor: the absolute values add up to 1.5 + 2.0 + 0.0 + 4.5 =
    // 8.0, and 8.0 / 4 is 2.0.
    EXPECT_EQ(row.sum(), 4.0);
    EXPECT_EQ(row.mean_abs(), 2.0);
    EXPECT_EQ(row.mean_square(), (2.25 + 4.0 + 20.25) / 4);

    scaled.assign_scaled(row, -2.0);
    // Equality cannot tell -0.0 from 0.0, so this comparison does not prove the sign of the third
    // value. The signbit check further down does that for negate.
    EXPECT_EQ(pairs_of(scaled), (ld_pairs{{1, -3.0}, {4, 4.0}, {9, -0.0}, {12, -9.0}}));
    // Source and receiver are the same row here, so each value must be read before it is
    // overwritten: -9.0 * 0.5 gives -4.5.
    scaled.assign_scaled(scaled, 0.5);
    EXPECT_EQ(scaled.value(4), -4.5);

    row.negate();
    EXPECT_EQ(pairs_of(row), (ld_pairs{{1, -1.5}, {4, 2.0}, {9, 0.0}, {12, -4.5}}));
    EXPECT_TRUE(std::signbit(row.value(3))); // the sign bit flips: 0 becomes -0

    // A mean over no pairs is NaN, whereas the sum is an ordinary 0. Callers that average a row
    // which may be empty have to expect this.
    ldvector empty;
    EXPECT_TRUE(std::isnan(empty.mean_abs()));
    EXPECT_TRUE(std::isnan(empty.mean_square()));
    EXPECT_EQ(empty.sum(), 0.0);
}

TEST(Ldvector, SortsByIndexAndByValue) {
    ldvector row;
    fill(row, {{9, 1.0}, {2, 5.0}, {7, -3.0}, {2, 0.5}, {1, 8.0}});
    ldvector by_value;
    // The pairs are copied before the first sort, so the second sort also starts from the unsorted
    // order.
    by_value.assign(row);
    row.sort();
    std::vector<int32_t> indices;
    for (auto [k, x] : pairs_of(row))
        indices.push_back(k);
    // Index 2 occurs twice and the order of its two values is not fixed by the test. Values are
    // therefore checked at positions 1 and 5 alone, where the index is unique.
    EXPECT_EQ(indices, (std::vector<int32_t>{1, 2, 2, 7, 9}));
    EXPECT_EQ(row.value(1), 8.0);
    EXPECT_EQ(row.value(5), 1.0);

    by_value.sort_by_value();
    EXPECT_EQ(pairs_of(by_value), (ld_pairs{{7, -3.0}, {2, 0.5}, {9, 1.0}, {2, 5.0}, {1, 8.0}}));

    // A NaN is never exchanged: it keeps its place and the values around it are ordered as
    // far as comparisons with it allow.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ldvector with_nan;
    fill(with_nan, {{1, 3.0}, {2, nan}, {3, 1.0}, {4, 2.0}});
    with_nan.sort_by_value();
    EXPECT_EQ(with_nan.index(2), 2);
    EXPECT_TRUE(std::isnan(with_nan.value(2)));
    // The value 1.0 of index 3 still reaches position 1 although the NaN lies between it and the
    // front.
    EXPECT_EQ(with_nan.index(1), 3);
}

// The permutation lists the values in ascending order and leaves the pairs in place.
TEST(Ldvector, SortIndexOrdersTheValues) {
    ldvector row;
    fill(row, {{4, 3.0}, {9, 1.0}, {2, 2.0}, {7, -5.0}, {1, 2.0}});
    lvector permutation;
    row.sort_index(permutation);
    ASSERT_EQ(permutation.length(), 5);
    std::vector<int32_t> seen;
    // The value 2.0 occurs at positions 3 and 5, so two permutations are valid. The loop asks for
    // non-descending values, and the sorted copy then proves that each position appears exactly
    // once.
    for (int32_t j = 1; j <= 5; ++j) {
        seen.push_back(permutation[j]);
        if (j > 1) {
            EXPECT_LE(row.value(permutation[j - 1]), row.value(permutation[j]));
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(permutation[1], 4);
    EXPECT_EQ(pairs_of(row), (ld_pairs{{4, 3.0}, {9, 1.0}, {2, 2.0}, {7, -5.0}, {1, 2.0}}));

    ldvector empty;
    // The permutation still holds five entries from the call above, so this also shows that its
    // old length is dropped.
    empty.sort_index(permutation);
    EXPECT_EQ(permutation.length(), 0);
}

TEST(Ldvector, AssignCopiesPairsAndMoveHandsOverTheArrays) {
    uint64_t before = counted();
    ldvector a, b;
    fill(a, {{3, 1.0}, {5, 2.0}});
    b.assign(a);
    EXPECT_EQ(pairs_of(b), pairs_of(a));
    b.assign(b);
    EXPECT_EQ(pairs_of(b), pairs_of(a));

    // Copy construction takes the length and capacity but not the contents: the pairs are zero.
    // Code that needs the values has to call assign.
    ldvector shape(a);
    EXPECT_EQ(shape.length(), 2);
    EXPECT_EQ(shape.capacity(), a.capacity());
    EXPECT_EQ(pairs_of(shape), (ld_pairs{{0, 0.0}, {0, 0.0}}));

    ldvector c;
    // The arrays change owner without being copied, which leaves the source with capacity 0.
    // Moving a row onto itself must not lose its pairs.
    c.move(a);
    EXPECT_EQ(pairs_of(c), (ld_pairs{{3, 1.0}, {5, 2.0}}));
    EXPECT_EQ(a.capacity(), 0);
    c.move(c);
    EXPECT_EQ(c.length(), 2);
    // Row a gave its arrays to c, so releasing b, c and shape is enough to bring the counter back.
    c.release();
    b.release();
    shape.release();
    EXPECT_EQ(counted(), before);
}

// Position 0 lies outside the row: a write there is a fault that release reports, putting
// position 0 back so that a second release succeeds.
TEST(Ldvector, ReleaseRefusesACorruptPositionZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The index and the value are corrupted separately, so both have to be checked. NaN is there
    // because it is unequal to zero yet fails ordered comparisons.
    const std::pair<int32_t, double> corruptions[] = {{7, 0.0}, {0, 1.5}, {0, nan}};
    for (auto [index, value] : corruptions) {
        uint64_t before = counted();
        ldvector row;
        fill(row, {{1, 1.0}});
        row.index(0) = index;
        row.value(0) = value;
        EXPECT_EQ(error_of([&] { row.release(); }), "ldvector[0] corrupt!");
        // The refused release keeps the pair and its storage. It has also cleaned position 0, so
        // the next call goes through without help from the caller.
        EXPECT_EQ(row.length(), 1);
        EXPECT_EQ(row.index(0), 0);
        EXPECT_EQ(row.value(0), 0.0);
        row.release();
        EXPECT_EQ(row.capacity(), 0);
        EXPECT_EQ(counted(), before);
    }
    // Negative zero compares equal to zero and so does not count as corruption, although its bits
    // differ.
    ldvector minus_zero;
    fill(minus_zero, {{1, 1.0}});
    minus_zero.value(0) = -0.0;
    EXPECT_NO_THROW(minus_zero.release());
}

// A destructor may run while an exception passes, so it reports the fault on the debug
// stream instead of raising, and still frees the arrays.
TEST(Ldvector, DestructorReportsACorruptPositionZero) {
    uint64_t before = counted();
    // The row lives inside the lambda so that its destructor runs while the debug text is still
    // being captured.
    std::string report = vectortest::debug_text([&] {
        ldvector row;
        fill(row, {{1, 1.0}});
        row.index(0) = 2;
    });
    EXPECT_EQ(report, "ldvector[0] corrupt!\n");
    EXPECT_EQ(counted(), before);
}

TEST(Ldvector, PrintWritesIndexedValues) {
    ldvector row;
    fill(row, {{3, 1.5}, {12, -2.0}, {100, 0.25}});
    // The last argument is the number of pairs per line, and the label at the left is the position
    // of the line's first pair, hence 1 and 3. The index field is six wide regardless of the width
    // argument, which shapes the value: 6 gives 1.5000 here, while 4 gives 0.50 in the array test
    // below.
    EXPECT_EQ(written([&](FILE *f) { row.print(f, "row", 6, 2); }),
              "\n        row\n    1 |  (     3) 1.5000 (    12)-2.0000\n"
              "    3 |  (   100) 0.2500\n");
    ldvector empty;
    EXPECT_EQ(written([&](FILE *f) { empty.print(f, "none", 6, 4); }),
              "\n        none\n    1 | \n");
}

TEST(Ldvector, ArrayResizesKeepingRows) {
    uint64_t before = counted();
    {
        ldvector2 rows(2, 0);
        // Two rows need three headers because the array also has a position 0. The rows themselves
        // hold no storage yet.
        EXPECT_EQ(counted() - before, 3 * sizeof(ldvector));
        rows[1].store(4, 1.0);
        rows[2].store(2, 3.0);
        rows[2].store(1, 2.0);
        // This sets the number of rows to 3 and the length of each row to 4. Pairs already stored
        // survive: row 2 was sorted to {1, 2.0}, {2, 3.0}, so its second value is still 3.0.
        rows.ResizeAll(3, 4);
        EXPECT_EQ(rows.count, 3);
        for (int32_t i = 1; i <= 3; ++i)
            EXPECT_EQ(rows[i].length(), 4);
        EXPECT_EQ(rows[1].index(1), 4);
        EXPECT_EQ(rows[2].value(2), 3.0);

        ldvector2 copy;
        copy.Assign(rows);
        EXPECT_EQ(pairs_of(copy[2]), pairs_of(rows[2]));
        ldvector2 shape;
        shape.CreateLike(rows);
        EXPECT_EQ(shape[2].length(), 4);
        EXPECT_EQ(shape[2].value(2), 0.0);

        ldvector2 small(1, 1);
        small[1].append(5, 0.5);
        EXPECT_EQ(written([&](FILE *f) { small.Print(f, "r", 4, 8); }),
                  "r(1)\n\n        r[1]\n    1 |  (     5) 0.50\n");

        // A row refusing its release stops the array's release there.
        rows[2].index(0) = 1;
        EXPECT_EQ(error_of([&] { rows.Release(true); }), "ldvector[0] corrupt!");
        // The failed attempt restored position 0 of row 2, so the second release can finish the
        // work.
        rows.Release(true);
        EXPECT_EQ(rows.items, nullptr);
    }
    EXPECT_EQ(counted(), before);
}

// ---- integer pairs ----------------------------------------------------------------------------

TEST(Llvector, InsertSortedKeysOnTheFirstValue) {
    struct Case {
        std::pair<int32_t, int32_t> pair;
        ll_pairs expected;
    };
    const Case cases[] = {
        {{3, 7}, {{1, 1}, {3, 4}}},
        {{2, 9}, {{1, 1}, {2, 9}, {3, 4}}},
        {{0, 5}, {{0, 5}, {1, 1}, {3, 4}}},
        {{8, 2}, {{1, 1}, {3, 4}, {8, 2}}},
    };
    // The first value is the key. Inserting {3, 7} where {3, 4} exists adds nothing and keeps the
    // 4, while the other cases go in at the front, in the middle and at the end.
    for (const Case &c : cases) {
        llvector v;
        fill(v, {{1, 1}, {3, 4}});
        v.insert_sorted(c.pair.first, c.pair.second);
        EXPECT_EQ(pairs_of(v), c.expected) << c.pair.first;
    }
}

TEST(Llvector, SearchesAndEnlist) {
    llvector v;
    fill(v, {{4, 1}, {2, 7}, {4, 9}, {0, 0}});
    // A pair matches when both numbers agree in order, so {4, 9} is found and {9, 4} is not. The
    // searches on one number return the lowest matching position.
    EXPECT_EQ(v.find(4, 9), 3);
    EXPECT_EQ(v.find(9, 4), 0);
    EXPECT_EQ(v.find_first(4), 1);
    EXPECT_EQ(v.find_first(5), 0);
    EXPECT_EQ(v.find_second(9), 3);
    EXPECT_EQ(v.find_second(3), 0);
    // enlist returns the position of an existing pair and appends when there is none. The pair {0,
    // 0} counts as an ordinary entry and is not treated as a free slot.
    EXPECT_EQ(v.enlist(2, 7), 2);
    EXPECT_EQ(v.enlist(0, 0), 4);
    EXPECT_EQ(v.enlist(7, 2), 5);
    v.remove(4, 9);
    EXPECT_EQ(pairs_of(v), (ll_pairs{{4, 1}, {2, 7}, {0, 0}, {7, 2}}));
    v.remove_at(1);
    v.sort();
    EXPECT_EQ(pairs_of(v), (ll_pairs{{0, 0}, {2, 7}, {7, 2}}));
}

TEST(Llvector, AppendAllKeepsDuplicatesAlsoFromItself) {
    llvector a, b;
    fill(a, {{1, 2}, {3, 4}});
    fill(b, {{1, 2}});
    EXPECT_EQ(b.append_all(a), 3);
    EXPECT_EQ(pairs_of(b), (ll_pairs{{1, 2}, {1, 2}, {3, 4}}));
    for (int round = 0; round < 3; ++round) // through several reallocations
        b.append_all(b);
    // Three doublings take the length from 3 to 24. The last copied block still ends in {3, 4}, so
    // the source was read correctly while its own array grew.
    EXPECT_EQ(b.length(), 24);
    EXPECT_EQ(b.first(24), 3);
}

TEST(Llvector, ReleaseRefusesANonZeroPositionZero) {
    llvector v;
    fill(v, {{1, 2}});
    // In contrast to ldvector, position 0 is left as it was after the refusal. It has to be zeroed
    // by hand before release succeeds.
    v.second(0) = 5;
    EXPECT_EQ(error_of([&] { v.release(); }), "llvector zero store!");
    EXPECT_EQ(v.second(0), 5); // nothing is changed
    EXPECT_EQ(v.length(), 1);
    v.second(0) = 0;
    v.release();
    EXPECT_EQ(v.capacity(), 0);
}

TEST(Llvector, PrintAndArrayPrint) {
    llvector v;
    fill(v, {{1, 20}, {300, 4}, {5, 6}});
    // The width applies to both numbers of a pair here, and two pairs go on a line, so the second
    // line is labelled with position 3.
    EXPECT_EQ(written([&](FILE *f) { v.print(f, "pairs", 3, 2); }),
              "\n        pairs\n    1 |  (  1) 20 (300)  4\n    3 |  (  5)  6\n");
    llvector2 lists(2, 0);
    lists[2].append(7, 8);
    EXPECT_EQ(written([&](FILE *f) { lists.Print(f, "f", 2, 5); }),
              "f(2)\n\n        f[1]\n    1 | \n\n        f[2]\n    1 |  ( 7) 8\n");
    // The list with one pair is extended to length 3 by pairs of zeros.
    lists.ResizeAll(2, 3);
    EXPECT_EQ(pairs_of(lists[2]), (ll_pairs{{7, 8}, {0, 0}, {0, 0}}));
}

} // namespace
