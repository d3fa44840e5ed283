/*
 * Checks a set of bits that is stored in 32-bit words and covers the bit numbers 0 to its length,
 * both included. Storage is taken in whole words, so the capacity can exceed the length. The
 * members helper reads a set back through test, within the length, whereas count reads whole
 * words; comparing both exposes stray bits past the length. Expected contents come from literals
 * or from a std::set model, and counted follows the storage taken and given back. The last test
 * turns to bitvector2, an array of such sets.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "baselib/containers/bitvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/vectortest.h"

namespace {

using vectortest::error_of;

uint64_t counted() {
    return vectortest::bytes_now();
}

// The bits of 0..length that test reports as set.
std::set<int32_t> members(const bitvector &v) {
    std::set<int32_t> out;
    for (int32_t i = 0; i <= v.length(); ++i)
        if (v.test(i)) out.insert(i);
    return out;
}

// A set of the given length holding exactly the given bits.
void make(bitvector &v, int32_t length, std::initializer_list<int32_t> bits) {
    // Creating first replaces old contents with zeroed words, so a set can be made again in the
    // middle of a test. The bits must not exceed the length, or set would lengthen the set.
    v.create(length, 0);
    for (int32_t b : bits)
        v.set(b);
}

TEST(Bitvector, CreateCountsWholeWords) {
    uint64_t before = counted();
    bitvector v;
    v.create(100, 0);
    EXPECT_EQ(v.length(), 100);
    // Length 100 means bits 0 to 100, which are 101 bits and need 4 words, or 16 bytes. The
    // capacity is the highest bit those words can hold, 4 * 32 - 1 = 127.
    EXPECT_EQ(v.word_count(), 4);
    EXPECT_EQ(v.capacity(), 127);
    EXPECT_EQ(counted() - before, 16u);
    EXPECT_EQ(v.test(101), 0);
    EXPECT_EQ(v.test(-1), 0);
    EXPECT_EQ(v.count(), 0);

    // Exactly 32 bits more per word: a length of 32 already needs a second word.
    v.release();
    v.create(32, 0);
    EXPECT_EQ(v.word_count(), 2);
    EXPECT_EQ(v.capacity(), 63);
    v.release();
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(v.words(), nullptr);
    EXPECT_EQ(counted(), before);

    v.create(0, -4);
    EXPECT_FALSE(v.has_storage());
    EXPECT_EQ(counted(), before);
}

// Bit i is the mask 0x80000000 >> (i % 32) of word i / 32, and a set grows to exactly the
// words its highest bit needs.
TEST(Bitvector, SetGrowsToTheWordOfTheBitAtWordBoundaries) {
    struct Case {
        int32_t bit;
        int32_t words;
        uint32_t last_word;
    };
    // Bit 40 is in word 40 / 32 = 1 at offset 8, so its mask is 0x80000000 >> 8 = 0x00800000. The
    // pairs 31 and 32, and 63 and 64, show the step from the lowest bit of one word to the highest
    // of the next.
    const Case cases[] = {{0, 1, 0x80000000u},  {31, 1, 0x00000001u}, {32, 2, 0x80000000u},
                          {33, 2, 0x40000000u}, {40, 2, 0x00800000u}, {63, 2, 0x00000001u},
                          {64, 3, 0x80000000u}, {95, 3, 0x00000001u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bit);
        uint64_t before = counted();
        bitvector v;
        v.set(c.bit);
        EXPECT_EQ(v.length(), c.bit);
        EXPECT_EQ(v.word_count(), c.words);
        EXPECT_EQ(v.capacity(), c.words * 32 - 1);
        EXPECT_EQ(counted() - before, uint64_t(c.words) * 4);
        for (int32_t w = 0; w + 1 < c.words; ++w)
            EXPECT_EQ(v.words()[w], 0u);
        EXPECT_EQ(v.words()[c.words - 1], c.last_word);
        EXPECT_EQ(v.count(), 1);
        EXPECT_EQ(members(v), std::set<int32_t>{c.bit});
        v.release();
        EXPECT_EQ(counted(), before);
    }
}

TEST(Bitvector, AscendingFillReallocatesOncePerWord) {
    uint64_t before = counted();
    bitvector v;
    std::vector<int32_t> capacities;
    for (int32_t i = 1; i <= 200; ++i) {
        v.set(i);
        if (capacities.empty() || capacities.back() != v.capacity())
            capacities.push_back(v.capacity());
        EXPECT_EQ(counted() - before, uint64_t(v.word_count()) * 4);
    }
    // A further word is taken only when bit 32, 64 and so on is reached, which makes 7 words for
    // bit 200. The set grows by exactly what is needed, with no spare words.
    EXPECT_EQ(capacities, (std::vector<int32_t>{31, 63, 95, 127, 159, 191, 223}));
    EXPECT_EQ(v.count(), 200);
    EXPECT_EQ(v.next_set(0, -1), 1);
    EXPECT_EQ(v.next_set(199, -1), 200);
    EXPECT_EQ(v.next_set(200, -1), -1);
}

TEST(Bitvector, ClearBeyondTheLengthGrowsAndKeepsTheBits) {
    bitvector v;
    v.set(5);
    // Clearing a bit past the end also lengthens the set: bits 0 to 70 need 3 words.
    v.clear(70);
    EXPECT_EQ(v.length(), 70);
    EXPECT_EQ(v.word_count(), 3);
    EXPECT_EQ(members(v), std::set<int32_t>{5});
}

// Bits beyond a shortened length are out of range for test and next_set but still in the
// words that count reads, and they come back when the length grows again.
TEST(Bitvector, ShorteningKeepsTheBitsBeyondTheLength) {
    bitvector v;
    make(v, 30, {3, 20});
    v.resize(10, -1);
    EXPECT_EQ(v.test(20), 0);
    EXPECT_EQ(v.count(), 2);
    EXPECT_EQ(v.next_set(3, -1), -1);
    v.resize(30, -1);
    EXPECT_EQ(v.test(20), 1);
    EXPECT_EQ(v.next_set(3, -1), 20);
}

// Random sets, set and cleared around the word boundaries, against a std::set model.
TEST(Bitvector, SetClearTestNextSetAndCountFollowAModel) {
    // The fixed seed makes each run repeat the same steps, so a failure can be reproduced.
    std::mt19937 random(11);
    const int32_t hot[] = {0, 1, 30, 31, 32, 33, 62, 63, 64, 65, 95, 96, 97, 127, 128, 129};
    for (int round = 0; round < 40; ++round) {
        bitvector v;
        std::set<int32_t> model;
        int32_t length = 0;
        for (int step = 0; step < 60; ++step) {
            // About half the steps use a bit from the boundary list, where mistakes in the word
            // index or mask show; the rest spread over 0 to 139.
            int32_t bit = random() % 2 ? hot[random() % std::size(hot)] : int32_t(random() % 140);
            if (random() % 3) {
                v.set(bit);
                model.insert(bit);
            } else {
                v.clear(bit);
                model.erase(bit);
            }
            // Both set and clear lengthen the set, so the expected length is the highest bit
            // touched, not the highest member.
            length = std::max(length, bit);
        }
        ASSERT_EQ(v.length(), length);
        EXPECT_EQ(members(v), model);
        EXPECT_EQ(v.count(), int32_t(model.size()));
        // Starting at -1 lets bit 0 be found as a next member. upper_bound looks for a strictly
        // greater value, as next_set does, and the fallback -7 cannot be mistaken for a bit
        // number.
        for (int32_t i = -1; i <= length; ++i) {
            auto next = model.upper_bound(i);
            EXPECT_EQ(v.next_set(i, -7), next == model.end() ? -7 : *next) << i;
        }
    }
}

TEST(Bitvector, NextSetSkipsToTheNextMember) {
    bitvector v;
    make(v, 50, {3, 40});
    EXPECT_EQ(v.next_set(0, -1), 3);
    EXPECT_EQ(v.next_set(3, -1), 40);
    EXPECT_EQ(v.next_set(40, 99), 99);
    EXPECT_EQ(v.next_set(-20, -1), 3);
    bitvector none;
    EXPECT_EQ(none.next_set(0, 5), 5);
    EXPECT_EQ(none.count(), 0);
}

// Bit 0 of an empty set and negative bits: the first must find a word to write, the second
// must never write before the words.
TEST(Bitvector, BitZeroOfAnEmptySetAndNegativeBits) {
    bitvector v;
    v.set(0);
    EXPECT_EQ(v.length(), 0);
    EXPECT_EQ(v.word_count(), 1);
    EXPECT_EQ(v.test(0), 1);
    EXPECT_EQ(v.count(), 1);
    bitvector w;
    w.clear(0);
    EXPECT_EQ(w.word_count(), 1);
    EXPECT_EQ(w.count(), 0);

    EXPECT_EQ(error_of([&] { v.set(-1); }), "Index Error [-1] of 0 in bitvector::set");
    // In C++ -33 / 32 is -1, which would be the word in front of the storage, so a negative bit
    // has to be refused before it is used as an index. For set and clear the number after "of" is
    // the length, for resize the capacity asked for.
    EXPECT_EQ(error_of([&] { v.clear(-33); }), "Index Error [-33] of 0 in bitvector::clear");
    EXPECT_EQ(v.words()[0], 0x80000000u);
    EXPECT_EQ(error_of([&] { v.resize(-1, 5); }), "Index Error [-1] of 5 in bitvector::resize");
}

TEST(Bitvector, SetRangeSetsExactlyTheRange) {
    const std::pair<int32_t, int32_t> ranges[] = {{0, 0},   {0, 31},  {31, 32}, {32, 33},
                                                  {31, 33}, {5, 70},  {33, 63}, {0, 99},
                                                  {64, 64}, {30, 97}, {-5, 2},  {90, 150}};
    for (auto [a, b] : ranges) {
        SCOPED_TRACE(std::to_string(a) + ".." + std::to_string(b));
        bitvector v;
        make(v, 99, {1, 50});
        v.set_range(a, b);
        std::set<int32_t> model{1, 50};
        // set_range cuts the range to 0 to 99 where set would grow or refuse: -5 to 2 sets bits 0
        // to 2, and 90 to 150 stops at 99.
        for (int32_t i = std::max(a, 0); i <= std::min(b, 99); ++i)
            model.insert(i);
        EXPECT_EQ(members(v), model);
        // The last word has room up to bit 127, which members does not look at; count would notice
        // bits set between 100 and 127.
        EXPECT_EQ(v.count(), int32_t(model.size()));
    }
}

TEST(Bitvector, FillAndClearTouchEveryStorageWord) {
    bitvector v;
    v.create(40, 0);
    v.fill_words(0xFFFFFFFFu);
    // Length 40 takes 2 words, so all 64 bits are set, while only 0 to 40 are visible through
    // members.
    EXPECT_EQ(v.count(), 64);
    EXPECT_EQ(members(v).size(), 41u);
    v.clear_all();
    EXPECT_EQ(v.count(), 0);
    bitvector none;
    none.fill_words(0xFFFFFFFFu);
    EXPECT_EQ(none.count(), 0);
}

// The whole-word logic against a model, on sets whose members sit on both sides of the word
// boundaries (31, 32, 33 and 63, 64, 65).
TEST(Bitvector, LogicOperationsAtWordBoundaries) {
    using combine = std::function<void(bitvector &, const bitvector &)>;
    struct Case {
        const char *name;
        combine op;
        std::function<bool(bool, bool)> rule;
    };
    // Each operation is paired with its rule for a single bit, a being the receiver's bit and b
    // the other's. subtract and complement_and differ in which side is negated.
    const Case cases[] = {
        {"merge", [](bitvector &r, const bitvector &o) { r.merge(o); },
         [](bool a, bool b) { return a || b; }},
        {"intersect", [](bitvector &r, const bitvector &o) { r.intersect(o); },
         [](bool a, bool b) { return a && b; }},
        {"intersect_any", [](bitvector &r, const bitvector &o) { r.intersect_any(o); },
         [](bool a, bool b) { return a && b; }},
        {"toggle", [](bitvector &r, const bitvector &o) { r.toggle(o); },
         [](bool a, bool b) { return a != b; }},
        {"subtract", [](bitvector &r, const bitvector &o) { r.subtract(o); },
         [](bool a, bool b) { return a && !b; }},
        {"complement_and", [](bitvector &r, const bitvector &o) { r.complement_and(o); },
         [](bool a, bool b) { return !a && b; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bitvector receiver, other;
        // Between them the two sets give all four combinations: 31 in both, 0 only in the
        // receiver, 33 only in the other and 1 in neither.
        make(receiver, 70, {0, 31, 32, 63, 70});
        make(other, 70, {31, 33, 63, 64, 69});
        std::set<int32_t> a = members(receiver), b = members(other);
        c.op(receiver, other);
        std::set<int32_t> expected;
        for (int32_t i = 0; i <= 70; ++i)
            if (c.rule(a.count(i) != 0, b.count(i) != 0)) expected.insert(i);
        EXPECT_EQ(members(receiver), expected);
        EXPECT_EQ(members(other), b);
    }
}

TEST(Bitvector, IntersectAnyTellsWhetherABitRemains) {
    bitvector a, b, c;
    make(a, 40, {31, 33});
    make(b, 40, {32});
    make(c, 40, {33, 40});
    // Bits 32 and 33 share a word, so both operands have a nonzero word there and only the bitwise
    // result shows that nothing is left.
    EXPECT_EQ(a.intersect_any(b), 0u);
    EXPECT_EQ(a.count(), 0);
    make(a, 40, {31, 33});
    EXPECT_NE(a.intersect_any(c), 0u);
    EXPECT_EQ(members(a), std::set<int32_t>{33});
}

// The receiver's words are combined with a longer other set's words at the same index; a
// shorter other set is refused before a word is touched; an empty other set, or a receiver
// without storage, leaves the receiver as it is.
TEST(Bitvector, LogicOperationsWithSetsOfDifferentLengths) {
    struct {
        const char *name;
        // The operations without a result are wrapped to return 0, so that they share one
        // signature with intersect_any.
        std::function<uint32_t(bitvector &, const bitvector &)> op;
        std::set<int32_t> with_longer; // receiver {1, 33, 40} with other {1, 35, 40, 99}
    } cases[] = {
        {"merge",
         [](bitvector &r, const bitvector &o) {
             r.merge(o);
             return 0u;
         },
         {1, 33, 35, 40}},
        {"intersect",
         [](bitvector &r, const bitvector &o) {
             r.intersect(o);
             return 0u;
         },
         {1, 40}},
        {"intersect_any",
         [](bitvector &r, const bitvector &o) { return r.intersect_any(o); },
         {1, 40}},
        {"toggle",
         [](bitvector &r, const bitvector &o) {
             r.toggle(o);
             return 0u;
         },
         {33, 35}},
        {"subtract",
         [](bitvector &r, const bitvector &o) {
             r.subtract(o);
             return 0u;
         },
         {33}},
        {"complement_and",
         [](bitvector &r, const bitvector &o) {
             r.complement_and(o);
             return 0u;
         },
         {35}},
    };
    for (const auto &c : cases) {
        bitvector shorter, longer, empty;
        make(shorter, 40, {1, 33, 40});
        // Bit 99 lies in word 3, which the receiver does not have, so it takes no part. In word 1,
        // 33 is only in the receiver, 35 only in the other set and 40 in both.
        make(longer, 100, {1, 35, 40, 99});
        c.op(shorter, longer);
        EXPECT_EQ(members(shorter), c.with_longer) << c.name;
        EXPECT_EQ(shorter.length(), 40) << c.name;
        EXPECT_EQ(members(longer), (std::set<int32_t>{1, 35, 40, 99})) << c.name;

        EXPECT_EQ(error_of([&] { c.op(longer, shorter); }),
                  "Incompatible Length 100::40 in bitvector")
            << c.name;
        EXPECT_EQ(members(longer), (std::set<int32_t>{1, 35, 40, 99})) << c.name;

        // No storage in the receiver: nothing to combine, nothing refused.
        EXPECT_EQ(c.op(empty, shorter), 0u) << c.name;
        EXPECT_FALSE(empty.has_storage()) << c.name;
        EXPECT_EQ(empty.length(), 0) << c.name;

        bitvector kept;
        make(kept, 40, {1, 33});
        // Even intersect keeps the members when the other set is empty. intersect_any returns 0
        // here although 1 and 33 remain, so in this case its result does not mean that the
        // receiver is empty.
        EXPECT_EQ(c.op(kept, empty), 0u) << c.name;
        EXPECT_EQ(members(kept), (std::set<int32_t>{1, 33})) << c.name;
    }
}

TEST(Bitvector, AssignCopiesLengthAndBitsAndClearsTheRest) {
    bitvector source, target;
    make(source, 40, {0, 32, 40});
    make(target, 100, {5, 64, 99});
    target.assign(source);
    EXPECT_EQ(target.length(), 40);
    EXPECT_EQ(members(target), members(source));
    EXPECT_EQ(target.count(), 3); // the words beyond the copied ones are cleared
    // Lengthening again would bring back 64 and 99 if assign had only shortened the target.
    target.resize(100, -1);
    EXPECT_EQ(target.count(), 3);

    bitvector small;
    small.assign(target);
    EXPECT_EQ(small.length(), 100);
    EXPECT_EQ(members(small), members(target));

    bitvector empty, blank;
    blank.create(0, 10); // length 0 with a word of storage
    bitvector fresh;
    fresh.assign(blank);
    EXPECT_EQ(fresh.length(), 0);
    fresh.assign(empty);
    EXPECT_EQ(fresh.count(), 0);

    source.assign(source);
    EXPECT_EQ(members(source), (std::set<int32_t>{0, 32, 40}));
}

TEST(Bitvector, MoveHandsOverTheWords) {
    uint64_t before = counted();
    bitvector a, b;
    make(a, 40, {7, 33});
    make(b, 200, {150});
    const uint32_t *words = a.words();
    b.move(a);
    EXPECT_EQ(b.words(), words);
    EXPECT_EQ(members(b), (std::set<int32_t>{7, 33}));
    EXPECT_EQ(a.length(), 0);
    EXPECT_EQ(a.words(), nullptr);
    // The moved set needs 2 words for bits 0 to 40, so 8 bytes remain; b's 7 words for length 200
    // are gone.
    EXPECT_EQ(counted() - before, 8u); // b's own words were given back
    b.move(b);
    EXPECT_EQ(members(b), (std::set<int32_t>{7, 33}));
}

TEST(Bitvector, PrintWritesTheWordsInRowsOfTen) {
    bitvector v;
    make(v, 40, {0, 40});
    // The row number counts words from 1, and each word is printed as 8 hex digits. Bit 40 gives
    // 00800000 in the second word.
    EXPECT_EQ(written([&](FILE *f) { v.print(f, "marks"); }),
              "        marks\n    1 |  80000000 00800000\n");
    bitvector wide;
    // Bit 340 is in word 10 at offset 20, and 0x80000000 >> 20 = 0x00000800 is the single word on
    // the second row, numbered 11.
    make(wide, 340, {31, 340}); // eleven words
    EXPECT_EQ(written([&](FILE *f) { wide.print(f, "w"); }),
              "        w\n    1 |  00000001 00000000 00000000 00000000 00000000 00000000"
              " 00000000 00000000 00000000 00000000\n   11 |  00000800\n");
    bitvector none;
    EXPECT_EQ(written([&](FILE *f) { none.print(f, "none"); }), "        none\n");
}

TEST(Bitvector, ArrayGrowsKeepingItsSets) {
    uint64_t before = counted();
    {
        bitvector2 rows;
        rows.Create(2, 0);
        // The array is indexed from 1 but also stores item 0, so 2 sets count as 3 headers. The
        // sets have no words yet.
        EXPECT_EQ(counted() - before, 3 * sizeof(bitvector));
        rows[1].set(33);
        rows[2].set(5);
        rows.Resize(5, -1);
        EXPECT_EQ(rows.capacity, 5);
        EXPECT_EQ(members(rows[1]), std::set<int32_t>{33});
        EXPECT_EQ(members(rows[2]), std::set<int32_t>{5});
        EXPECT_FALSE(rows[3].has_storage());

        // Only the first 4 sets get the new length; the fifth keeps its place in the array but has
        // no words, as the check after FillWords shows.
        rows.ResizeAll(4, 64);
        for (int32_t i = 1; i <= 4; ++i)
            EXPECT_EQ(rows[i].length(), 64);
        EXPECT_EQ(members(rows[1]), std::set<int32_t>{33});
        rows.FillWords(0xFFFFFFFFu);
        // Length 64 needs 65 bits, so 3 words, and filling them sets all 96.
        EXPECT_EQ(rows[2].count(), 96);
        EXPECT_FALSE(rows[5].has_storage());

        bitvector2 copy;
        copy.Assign(rows);
        EXPECT_EQ(copy.count, 4);
        EXPECT_EQ(members(copy[3]), members(rows[3]));
        bitvector2 shape;
        // CreateLike takes over the capacity and the lengths but not the bits.
        shape.CreateLike(rows);
        EXPECT_EQ(shape.capacity, 5);
        EXPECT_EQ(shape[4].length(), 64);
        EXPECT_EQ(shape[4].count(), 0);

        bitvector2 two(2, 2);
        two[1].set(1);
        EXPECT_EQ(written([&](FILE *f) { two.Print(f, "sel"); }),
                  "        sel[1]\n    1 |  40000000\n        sel[2]\n");
        rows.Release(true);
        EXPECT_EQ(rows.items, nullptr);
        rows.Release(true);
    }
    // The arrays copy, shape and two are not released by hand, so their destructors must return
    // both the headers and the words of the sets.
    EXPECT_EQ(counted(), before);
}

} // namespace
