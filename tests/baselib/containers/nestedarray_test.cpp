/*
 * Tests arrays whose elements are vectors or, one level up, arrays of vectors: creation, growth,
 * release, copying, arithmetic and printing. Two helpers turn an array into plain rows and back,
 * which lets most tests state contents as literals. Recurring themes are that shapes are checked
 * before anything is changed, that shrinking hides elements without freeing them, and that growth
 * moves headers but not values. Near the end, a vector class defined here records its pooled
 * calls, which shows what the array level passes down.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/bvector2.h"
#include "baselib/containers/ddvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/ldvector.h"
#include "baselib/containers/llvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/containers/nvector2.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/containers/svector2.h"
#include "baselib/vectortest.h"
#include "baselib/written.h"

using vectortest::bytes_now;
using vectortest::error_of;

namespace {

// The element type is taken from the array itself, so the same helpers serve integer, byte and
// floating-point rows.
template <class A> using rows_type = std::vector<std::vector<typename A::value_type>>;

// The values of an array of vectors as rows, for comparing whole arrays.
template <class A> rows_type<A> rows_of(const A &a) {
    // Iteration covers elements 1 to count. Element 0 and those hidden beyond the count do not
    // appear in the result.
    rows_type<A> rows;
    for (const auto &e : a)
        rows.emplace_back(e.begin(), e.end());
    return rows;
}

// An array of vectors with one row per list of values.
template <class A> void set_rows(A &a, const rows_type<A> &rows) {
    // A capacity of -1 leaves the size to the count. On an array that was larger before, the
    // elements beyond the new count are hidden and not freed, and the visible vectors are reused.
    a.Resize(static_cast<int32_t>(rows.size()), -1);
    for (size_t i = 0; i < rows.size(); ++i) {
        auto &e = a[static_cast<int32_t>(i) + 1];
        e.resize(static_cast<int32_t>(rows[i].size()), -1);
        for (size_t j = 0; j < rows[i].size(); ++j)
            e[static_cast<int32_t>(j) + 1] = rows[i][j];
    }
}

// Gives an operand with the receiver's shape that is a separate object. The mismatch cases for Sum
// and Prod use it so that x and the receiver are not the same array.
lvector2 lvector2_copy(const lvector2 &a) {
    lvector2 copy;
    copy.Assign(a);
    return copy;
}

TEST(NestedArray, CreateSizesTheArrayAndCountsItsHeaders) {
    struct Case {
        int32_t count, capacity;
        int32_t expected_count, expected_capacity;
    };
    // A capacity below the count is raised to the count, as in {5, 2}. The case {0, 3} has no
    // elements in use but still owns headers.
    const Case cases[] = {{0, 0, 0, 0}, {5, 2, 5, 5}, {0, 3, 0, 3}, {2, 8, 2, 8}};
    for (const Case &c : cases) {
        uint64_t before = bytes_now();
        {
            dvector2 a;
            a.Create(c.count, c.capacity);
            EXPECT_EQ(a.count(), c.expected_count);
            EXPECT_EQ(a.capacity(), c.expected_capacity);
            // Position 0 has a header too, so capacity 5 costs six headers. Capacity 0 allocates
            // nothing at all.
            uint64_t headers =
                c.expected_capacity > 0 ? (c.expected_capacity + 1) * sizeof(dvector) : 0;
            EXPECT_EQ(bytes_now() - before, headers);
            // With capacity 0 there is no array and even a[0] must not be read, hence the second
            // condition.
            for (int32_t i = 0; i <= a.capacity() && a.capacity() > 0; ++i) {
                EXPECT_EQ(a[i].length(), 0);
                EXPECT_EQ(a[i].capacity(), 0);
            }
            a.Release(true);
            EXPECT_EQ(a.count(), 0);
            EXPECT_EQ(a.capacity(), 0);
            EXPECT_EQ(bytes_now(), before);
            a.Release(true); // twice is harmless
        }
        EXPECT_EQ(bytes_now(), before);
    }
}

TEST(NestedArray, UpperLevelsStartWithEmptyArrays) {
    dvector3 a;
    // Positions 3 and 4 lie beyond the count but within the capacity, and they too must start out
    // empty because a later Resize can make them visible.
    a.Create(2, 4);
    for (int32_t i = 0; i <= 4; ++i) {
        EXPECT_EQ(a[i].count(), 0);
        EXPECT_EQ(a[i].capacity(), 0);
    }
}

TEST(NestedArray, ReleaseFreesEveryElementWhateverTheFlag) {
    for (bool flag : {true, false}) {
        uint64_t before = bytes_now();
        lvector3 a;
        // Here the second argument is the count of each lvector2, and the loop then gives every
        // inner vector ten values, so release has three levels to free.
        a.ResizeAll(3, 4);
        for (lvector2 &e : a)
            e.ResizeAll(4, 10);
        EXPECT_GT(bytes_now(), before);
        a.Release(flag);
        EXPECT_EQ(bytes_now(), before) << "flag " << flag;
        EXPECT_EQ(a.count(), 0);
    }
}

TEST(NestedArray, CreateOverAHeldArrayGivesItBack) {
    uint64_t before = bytes_now();
    lvector2 a;
    a.ResizeAll(4, 100);
    a.Create(2, 2);
    // After the second Create just the three new headers remain counted, so the four vectors of
    // 100 values and their old headers were given back.
    EXPECT_EQ(bytes_now() - before, 3 * sizeof(lvector));
    EXPECT_EQ(a[1].length(), 0);
}

TEST(NestedArray, NegativeCountsAreRefused) {
    lvector2 a;
    // The whole exception is kept here because the traceback is checked as well as the message.
    rt_exception caught = raised([&] { a.Create(-1, 0); });
    ASSERT_NE(caught.message, nullptr);
    EXPECT_STREQ(caught.message, "Index Error [-1] of 0 in lvector2::Create");
    EXPECT_NE(strstr(caught.traceback, "lvector2::Create"), nullptr);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(error_of([&] { a.Resize(-3, 5); }), "Index Error [-3] of 5 in lvector2::Resize");
}

// The arrays whose header fields are public refuse the same sizes under their own names,
// leaving the array empty.
TEST(NestedArray, OpenHeaderArraysRefuseNegativeCountsUnderTheirNames) {
    // In these arrays count and items are plain fields and not methods, so the checks read them
    // directly. Both refused calls work on the same array, which must still be empty at the end.
    auto check = [](auto array, const std::string &name) {
        EXPECT_EQ(error_of([&] { array.Create(-1, 0); }),
                  "Index Error [-1] of 0 in " + name + "::Create");
        EXPECT_EQ(error_of([&] { array.Resize(-3, 5); }),
                  "Index Error [-3] of 5 in " + name + "::Resize");
        EXPECT_EQ(array.count, 0);
        EXPECT_EQ(array.items, nullptr);
    };
    check(bitvector2(), "bitvector2");
    check(ldvector2(), "ldvector2");
    check(llvector2(), "llvector2");
    check(ddvector2(), "ddvector2");
}

TEST(NestedArray, ResizeKeepsElementsAndTheirStorage) {
    lvector2 a;
    set_rows(a, {{1}, {2, 2}, {3, 3, 3}, {4}, {5, 5}, {6}, {7}, {8}, {9}, {10, 10}});
    a.Resize(10, 10);
    auto original = rows_of(a);
    // Keeps the address of each vector's values, so that growth can be shown to leave them where
    // they are.
    std::vector<const int32_t *> storage;
    for (const lvector &e : a)
        storage.push_back(e.begin());

    // A smaller count hides elements; a larger one shows them again as they were.
    a.Resize(3, -1);
    EXPECT_EQ(a.count(), 3);
    EXPECT_EQ(a.capacity(), 10);
    a.Resize(10, -1);
    EXPECT_EQ(rows_of(a), original);

    // Growth moves the headers: every element keeps its values and its very storage.
    uint64_t before = bytes_now();
    a.Resize(12, 40);
    EXPECT_EQ(a.capacity(), 40);
    EXPECT_EQ(a.count(), 12);
    // The counter rises by the 30 additional headers alone, which means that no values were copied
    // into new storage.
    EXPECT_EQ(bytes_now() - before, (40 - 10) * sizeof(lvector));
    for (int32_t i = 1; i <= 10; ++i) {
        EXPECT_EQ(std::vector<int32_t>(a[i].begin(), a[i].end()), original[i - 1]);
        EXPECT_EQ(a[i].begin(), storage[i - 1]);
    }
    EXPECT_EQ(a[11].length(), 0);
    EXPECT_EQ(a[0].length(), 0);

    // Growth never shrinks.
    a.Resize(2, 5);
    EXPECT_EQ(a.capacity(), 40);
}

TEST(NestedArray, ResizeAllGivesEveryElementTheLengthKeepingValues) {
    lvector2 a;
    set_rows(a, {{1, 2}, {3, 4, 5, 6, 7}});
    // The short row is padded with a zero, the long one is cut to three values, and the third row
    // is new and all zero.
    a.ResizeAll(3, 3);
    EXPECT_EQ(rows_of(a), (std::vector<std::vector<int32_t>>{{1, 2, 0}, {3, 4, 5}, {0, 0, 0}}));

    lvector3 b;
    // One level up, the length goes to the count of each element and no further: the vectors
    // inside are still empty.
    b.ResizeAll(2, 5);
    EXPECT_EQ(b.count(), 2);
    EXPECT_EQ(b[1].count(), 5);
    EXPECT_EQ(b[2].count(), 5);
    EXPECT_EQ(b[2][5].length(), 0);
}

TEST(NestedArray, AssignCopiesValuesAndLeavesTheRestAlone) {
    lvector2 a, b;
    set_rows(a, {{1}, {2}, {3}, {4}, {5}});
    set_rows(b, {{9, 9}, {8}});
    // The count becomes 2, but elements 3 to 5 keep their values beyond it, and the Resize that
    // follows brings them back.
    a.Assign(b);
    EXPECT_EQ(a.count(), 2);
    EXPECT_EQ(rows_of(a), rows_of(b));
    a.Resize(5, -1);
    EXPECT_EQ(a[3][1], 3);
    EXPECT_EQ(a[5][1], 5);

    auto before = rows_of(a);
    a.Assign(a);
    EXPECT_EQ(rows_of(a), before);

    // The copy is deep: changing it leaves the source alone.
    lvector3 c, d;
    c.ResizeAll(2, 2);
    c[2][1].resize(3, -1);
    c[2][1][3] = 7;
    d.Assign(c);
    // The source must still read 7 after the copy's value is set to 1, two levels down.
    d[2][1][3] = 1;
    EXPECT_EQ(c[2][1][3], 7);
    EXPECT_EQ(d[2][1].length(), 3);
}

TEST(NestedArray, CreateLikeCopiesTheShapeWithZeros) {
    lvector2 model;
    set_rows(model, {{1, 2}, {}, {3, 4, 5, 6, 7, 8, 9}});
    // An element of length 0 with room for 6, to show that capacities are taken over from the
    // model and not derived from lengths.
    model[2].resize(0, 6);
    lvector2 a;
    a.CreateLike(model);
    ASSERT_EQ(a.count(), 3);
    EXPECT_EQ(a.capacity(), model.capacity());
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(a[i].length(), model[i].length());
        EXPECT_EQ(a[i].capacity(), model[i].capacity());
        for (int32_t v : a[i])
            EXPECT_EQ(v, 0);
    }

    lvector3 deep, like;
    deep.ResizeAll(2, 3);
    // One vector at the lowest level gets a length, so the shape has to be followed through all
    // levels.
    deep[2][3].resize(4, -1);
    like.CreateLike(deep);
    EXPECT_EQ(like[2].count(), 3);
    EXPECT_EQ(like[2][3].length(), 4);
}

TEST(NestedArray, ClearEmptiesEverySlotUpToTheCapacity) {
    lvector2 a;
    set_rows(a, {{1}, {2, 2}, {3, 3, 3}});
    // Elements 2 and 3 are hidden before Clear is called. It must reach them as well, or their old
    // values would come back with the next larger count.
    a.Resize(1, -1);
    a.Clear();
    EXPECT_EQ(a.count(), 1);
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(a[i].length(), 0);
        EXPECT_GE(a[i].capacity(), i); // storage kept
    }

    lvector3 b;
    b.ResizeAll(2, 4);
    b.Resize(1, -1);
    b.Clear();
    EXPECT_EQ(b[1].count(), 0);
    EXPECT_EQ(b[2].count(), 0);
    // At this level clearing sets the counts to 0 and keeps the headers, also in the hidden
    // element 2.
    EXPECT_EQ(b[2].capacity(), 4);
}

TEST(NestedArray, FillReachesEveryValueInUse) {
    nvector3 a;
    a.ResizeAll(2, 2);
    for (nvector2 &e : a)
        e.ResizeAll(2, 3);
    // 40000 fits an unsigned 16-bit element but not a signed one, so a conversion through the
    // wrong type would show.
    a.Fill(40000);
    for (const nvector2 &e : a)
        for (const nvector &v : e)
            for (uint16_t x : v)
                EXPECT_EQ(x, 40000);
}

TEST(NestedArray, ElementWiseArithmeticActsOnEachPair) {
    lvector2 x, y, z;
    set_rows(x, {{1, 2}, {3, 4, 5}});
    set_rows(y, {{10, 20}, {30, 40, 50}});
    using rows = std::vector<std::vector<int32_t>>;

    z.Sum(x, y);
    EXPECT_EQ(rows_of(z), (rows{{11, 22}, {33, 44, 55}}));
    z.Diff(y, x);
    EXPECT_EQ(rows_of(z), (rows{{9, 18}, {27, 36, 45}}));
    z.Prod(x, y);
    EXPECT_EQ(rows_of(z), (rows{{10, 40}, {90, 160, 250}}));
    z.Quot(y, x);
    EXPECT_EQ(rows_of(z), (rows{{10, 10}, {10, 10, 10}}));

    z.Assign(x);
    // Each operation returns the array, which allows the chain. Starting from x it gives x + y,
    // then y, then y * x, and the division by y leads back to x.
    z.Add(y).Sub(x).Mul(x).Div(y);
    EXPECT_EQ(rows_of(z), rows_of(x));
    // The value 1 goes through 4, 8, 2 and 1 to -1.
    z.AddC(3).MulC(2).SubC(6).DivC(2).Negate();
    EXPECT_EQ(rows_of(z), (rows{{-1, -2}, {-3, -4, -5}}));

    // One level further down the same operations reach every vector.
    lvector3 a, b;
    a.ResizeAll(2, 2);
    for (lvector2 &e : a)
        set_rows(e, {{1}, {2, 3}});
    b.Assign(a);
    a.Add(b).MulC(5);
    // Adding the equal copy doubles each value and MulC multiplies by five, so 1, 2 and 3 become
    // 10, 20 and 30.
    EXPECT_EQ(rows_of(a[2]), (rows{{10}, {20, 30}}));
}

// Byte rows wrap to eight bits like their elements.
TEST(NestedArray, ByteRowsWrapLikeTheirElements) {
    bvector2 flags, ones;
    set_rows(flags, {{250, 1}, {0}});
    set_rows(ones, {{10, 2}, {3}});
    flags.Add(ones);
    using rows = std::vector<std::vector<uint8_t>>;
    // 250 + 10 is 260, which leaves 4 in eight bits. Negating 4 then gives 256 - 4 = 252.
    EXPECT_EQ(rows_of(flags), (rows{{4, 3}, {3}}));
    flags.Negate();
    EXPECT_EQ(rows_of(flags), (rows{{252, 253}, {253}}));
    bvector2 short_rows;
    set_rows(short_rows, {{1}, {1}});
    EXPECT_NE(error_of([&] { flags.Sub(short_rows); }), "");
    EXPECT_EQ(rows_of(flags), (rows{{252, 253}, {253}}));
}

// Float rows take the pooled forms of their elements, and a pool gives the serial result.
TEST(NestedArray, FloatRowsTakeThePooledForms) {
    svector2 x, y, serial, pooled;
    set_rows(x, {{1.5f, 2.0f}, {3.0f, 4.0f, 0.25f}});
    set_rows(y, {{1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}});
    serial.Zaxpy(2.0f, x, y);
    using rows = std::vector<std::vector<float>>;
    // The first value is 2 * 1.5 + 1 = 4. All inputs and results are exact in single precision, so
    // equality is a fair test.
    EXPECT_EQ(rows_of(serial), (rows{{4.0f, 5.0f}, {8.0f, 10.0f, 2.5f}}));
    ServicePool pool(3, stderr, stderr);
    // The same two operations run with the pool and without it, and the results must be identical.
    pooled.Sum(x, y, &pool);
    pooled.MulC(2.0f, &pool);
    serial.Sum(x, y);
    serial.MulC(2.0f);
    EXPECT_EQ(rows_of(pooled), rows_of(serial));
    svector3 deep;
    deep.ResizeAll(2, 0);
    EXPECT_EQ(deep.count(), 2);
}

// Each two-operand operation on arrays whose shapes disagree somewhere, even in the last
// element, is refused before any element changes.
TEST(NestedArray, MismatchedShapesAreRefusedBeforeAnythingChanges) {
    using rows = std::vector<std::vector<int32_t>>;
    // op gets the receiver first and y second. A message naming lvector2 reports differing element
    // counts, and one naming lvector reports differing lengths within a pair of elements.
    struct Case {
        const char *what;
        rows y;
        std::function<void(lvector2 &, const lvector2 &)> op;
        const char *message;
    };
    const rows x_rows{{1, 2}, {3, 4, 5}};
    // Where a row is short, the first rows agree in length. An operation that checked as it went
    // would already have changed row 1 when it met row 2, and the comparison after the error would
    // show it.
    const Case cases[] = {
        {"Add, fewer elements",
         {{1, 1}},
         [](lvector2 &a, const lvector2 &b) { a.Add(b); },
         "Length Error 2:1 in lvector2::Add"},
        {"Sub, last row short",
         {{1, 1}, {1, 1}},
         [](lvector2 &a, const lvector2 &b) { a.Sub(b); },
         "Length Error 3:2 in lvector::sub"},
        {"Mul, last row short",
         {{1, 1}, {1}},
         [](lvector2 &a, const lvector2 &b) { a.Mul(b); },
         "Length Error 3:1 in lvector::mul"},
        {"Div, fewer elements",
         {},
         [](lvector2 &a, const lvector2 &b) { a.Div(b); },
         "Length Error 2:0 in lvector2::Div"},
        {"Sum, last row short",
         {{1, 1}, {1, 1}},
         [](lvector2 &a, const lvector2 &b) { a.Sum(lvector2_copy(a), b); },
         "Length Error 3:2 in lvector::sum"},
        {"Prod, fewer elements",
         {{1, 1}},
         [](lvector2 &a, const lvector2 &b) { a.Prod(lvector2_copy(a), b); },
         "Length Error 2:1 in lvector2::Prod"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lvector2 x, y;
        set_rows(x, x_rows);
        set_rows(y, c.y);
        EXPECT_EQ(error_of([&] { c.op(x, y); }), c.message);
        EXPECT_EQ(rows_of(x), x_rows);
    }

    // A longer y is fine: the operation visits the receiver's elements only.
    lvector2 x, y;
    // y is longer in both ways, with a second element and with an extra value in its first row.
    // Neither is used: 1 + 1 gives the single 2.
    set_rows(x, {{1}});
    set_rows(y, {{1, 1}, {2}});
    x.Add(y);
    EXPECT_EQ(rows_of(x), (rows{{2}}));
}

TEST(NestedArray, PrintLabelsEachElementAfterTheCountLine) {
    lvector2 v;
    set_rows(v, {{1, 2}, {3}});
    // The expected text is put together from the vectors' own print calls, so the test fixes the
    // count line, the labels and the order but not the number format.
    std::string expected = "v(2)\n" + written([&](FILE *f) { v[1].print(f, "v[1]", 3, 0); }) +
                           written([&](FILE *f) { v[2].print(f, "v[2]", 3, 0); });
    EXPECT_EQ(written([&](FILE *f) { v.Print(f, "v", 3, 0); }), expected);

    std::string lines = "v(2)\n" + written([&](FILE *f) { v[1].print_line(f, "v[1]", 4, 1); }) +
                        written([&](FILE *f) { v[2].print_line(f, "v[2]", 4, 1); });
    EXPECT_EQ(written([&](FILE *f) { v.PrintLine(f, "v", 4, 1); }), lines);

    // With an empty name the count line and the labels consist of the brackets alone.
    std::string hex = "(2)\n" + written([&](FILE *f) { v[1].print_line_hex(f, "[1]", 9, 0); }) +
                      written([&](FILE *f) { v[2].print_line_hex(f, "[2]", 9, 0); });
    EXPECT_EQ(written([&](FILE *f) { v.PrintLineHex(f, "", 9, 0); }), hex);

    // One level up each element prints its own count line under its label.
    dvector3 w;
    w.ResizeAll(2, 3);
    w[1][2].resize(2, -1);
    w[1][2][2] = 0.5;
    // Lowering the count to 1 keeps the hidden elements 2 and 3 of w[2] out of the output.
    w[2].Resize(1, -1);
    std::string nested = "w(2)\nw[1](3)\n";
    for (int32_t j = 1; j <= 3; ++j) {
        std::string label = "w[1][" + std::to_string(j) + "]";
        nested += written([&](FILE *f) { w[1][j].print(f, label.c_str(), 6, 0); });
    }
    nested += "w[2](1)\n" + written([&](FILE *f) { w[2][1].print(f, "w[2][1]", 6, 0); });
    EXPECT_EQ(written([&](FILE *f) { w.Print(f, "w", 6, 0); }), nested);
}

TEST(NestedArray, PrintTakesNamesOfAnyLength) {
    // The label is the name followed by the position. With 300 characters in front, the [1] must
    // still come out complete.
    std::string name(300, 'n');
    lvector2 v;
    v.Resize(1, -1);
    std::string expected =
        name + "(1)\n" + written([&](FILE *f) { v[1].print(f, (name + "[1]").c_str(), 3, 0); });
    EXPECT_EQ(written([&](FILE *f) { v.Print(f, name.c_str(), 3, 0); }), expected);
}

// An element that is a reference view over someone else's values: Release refuses it before
// freeing anything, growth moves it like any element, and the destructor leaves the values
// to their owner.
TEST(NestedArray, ReferenceViewsAreMovedButNeverReleased) {
    int32_t values[3] = {7, 8, 9};
    uint64_t before = bytes_now();
    {
        lvector2 a;
        a.ResizeAll(3, 2);
        {
            vectortest::view_of<lvector> view(values, 3);
            // a[2] owned two values before the move, and they have to be given back when the view
            // replaces them. The view object itself goes out of scope right after, while a[2] goes
            // on pointing at the local values.
            a[2] = std::move(view);
        }
        EXPECT_TRUE(a[2].is_reference());
        uint64_t held = bytes_now();
        for (bool flag : {true, false}) {
            EXPECT_EQ(error_of([&] { a.Release(flag); }), "Illegal lvector Reference Release");
            EXPECT_EQ(bytes_now(), held);
            EXPECT_EQ(a.count(), 3);
            // a[1] comes before the view and could have been freed first. Its unchanged length
            // shows that the whole array is examined before anything is released.
            EXPECT_EQ(a[1].length(), 2);
        }

        a.Resize(3, 30);
        EXPECT_TRUE(a[2].is_reference());
        // After the headers have moved, the element still points at the caller's array and has not
        // turned into a copy.
        EXPECT_EQ(a[2].begin(), values);
        EXPECT_EQ(a[2][3], 9);
        // Clearing sets the length to 0 but does not detach the view, so the array still may not
        // be released.
        a.Clear();
        EXPECT_EQ(a[2].length(), 0);
        EXPECT_TRUE(a[2].is_reference());

        // The view now sits one level deeper, and the release at the top must find it there.
        lvector3 b;
        b.Resize(2, -1);
        b[2].Resize(1, -1);
        {
            vectortest::view_of<lvector> view(values, 2);
            b[2][1] = std::move(view);
        }
        EXPECT_EQ(error_of([&] { b.Release(true); }), "Illegal lvector Reference Release");
    }
    // The destructors of both arrays have run by now. They freed what the arrays owned and left
    // the viewed values untouched.
    EXPECT_EQ(bytes_now(), before);
    EXPECT_EQ(values[0], 7);
}

// A vector with the scaled sum and the pooled forms that the double arrays pass on to their
// elements, recording each pooled call with the pool it receives.
struct pooled_call {
    // The defaulted comparison looks at the verb and the address of the pool, so an expected list
    // also proves that the very same pool was passed.
    std::string verb;
    ServicePool *pool;
    bool operator==(const pooled_call &) const = default;
};
// Shared by all pooled_vector objects. A test that checks it has to clear it first, or calls made
// earlier would be in the list.
std::vector<pooled_call> pooled_calls;

// Declaring negate, add, mulc and sum here hides the dvector methods of the same names, so a call
// on a pooled_vector reaches the recording versions.
class pooled_vector : public dvector {
public:
    void zaxpy(double a, const pooled_vector &x, const pooled_vector &y) {
        // The lengths are compared before the receiver is resized, so a refused call leaves it as
        // it was. The message uses the name dvector because that is what the tests expect.
        if (x.length() != y.length()) length_error(x.length(), y.length(), "dvector::zaxpy");
        resize(x.length(), -1);
        for (int32_t i = 1; i <= length(); ++i)
            (*this)[i] = a * x[i] + y[i];
    }
    void negate(ServicePool *pool) {
        pooled_calls.push_back({"negate", pool});
        for (double &v : *this)
            v = -v;
    }
    // Reads y at each position of the receiver without comparing lengths, so y must be at least as
    // long. The array level has to check the shapes before it calls this.
    void add(const pooled_vector &y, ServicePool *pool) {
        pooled_calls.push_back({"add", pool});
        for (int32_t i = 1; i <= length(); ++i)
            (*this)[i] += y[i];
    }
    void mulc(double c, ServicePool *pool) {
        pooled_calls.push_back({"mulc", pool});
        for (double &v : *this)
            v *= c;
    }
    // Takes its length from x and expects y to be no shorter. It records the call first, so an
    // entry in the list means that the array level let the operands through.
    void sum(const pooled_vector &x, const pooled_vector &y, ServicePool *pool) {
        pooled_calls.push_back({"sum", pool});
        resize(x.length(), -1);
        for (int32_t i = 1; i <= length(); ++i)
            (*this)[i] = x[i] + y[i];
    }
    void copy(const pooled_vector &x, ServicePool *pool) {
        pooled_calls.push_back({"copy", pool});
        assign(x);
    }
};

// The class passes itself and its element type to nested_array, which supplies the operations. The
// two strings appear in error messages such as the one expected for Zaxpy below.
class pooled_vector2 : public nested_array<pooled_vector2, pooled_vector> {
public:
    static constexpr const char *name = "dvector2";
    static constexpr const char *create_name = "dvector2::Create";
};

class pooled_vector3 : public nested_array<pooled_vector3, pooled_vector2> {
public:
    static constexpr const char *name = "dvector3";
    static constexpr const char *create_name = "dvector3::Create";
};

TEST(NestedArray, ZaxpyFormsEachElementAndTakesTheShapeOfX) {
    using rows = std::vector<std::vector<double>>;
    pooled_vector2 x, y, z;
    set_rows(x, {{1, 2}, {3}, {4, 5, 6}});
    set_rows(y, {{10, 10}, {10}, {1, 1, 1}});
    z.Zaxpy(2, x, y);
    // The empty receiver takes the shape of x. The first value is 2 * 1 + 10 = 12 and the last is
    // 2 * 6 + 1 = 13.
    EXPECT_EQ(rows_of(z), (rows{{12, 14}, {16}, {9, 11, 13}}));

    pooled_vector3 a, b, c;
    // Element 1 keeps a single empty vector, so the operation also meets a vector without values
    // on its way to element 2.
    a.ResizeAll(2, 1);
    set_rows(a[2], {{1, 2}});
    b.CreateLike(a);
    b.Fill(0.5);
    c.Zaxpy(-1, a, b);
    EXPECT_EQ(rows_of(c[2]), (rows{{-0.5, -1.5}}));
}

// x[2] of length 3 against y[2] of length 4: the vectors' own length error, raised before the
// first element is computed.
TEST(NestedArray, ZaxpyRefusesMismatchedRowsBeforeComputingAny) {
    using rows = std::vector<std::vector<double>>;
    pooled_vector2 x, y, z;
    set_rows(x, {{1}, {1, 2, 3}});
    set_rows(y, {{1}, {1, 2, 3, 4}});
    // The receiver is given a value that no result can equal, and a shape unlike x, so both a
    // premature resize and a premature computation would be seen.
    set_rows(z, {{-7}});
    EXPECT_EQ(error_of([&] { z.Zaxpy(1, x, y); }), "Length Error 3:4 in dvector::zaxpy");
    EXPECT_EQ(rows_of(z), (rows{{-7}}));

    // Now y has fewer elements than x. The array level reports this under its own name, in
    // contrast to the row mismatch above.
    set_rows(y, {{1}});
    EXPECT_EQ(error_of([&] { z.Zaxpy(1, x, y); }), "Length Error 2:1 in dvector2::Zaxpy");
    EXPECT_EQ(rows_of(z), (rows{{-7}}));
}

TEST(NestedArray, PooledFormsPassThePoolToEveryElement) {
    using rows = std::vector<std::vector<double>>;
    ServicePool pool(2, stderr, stderr);
    ServicePool *p = &pool;
    // The list is shared between tests, so it starts empty here.
    pooled_calls.clear();
    pooled_vector2 x, y, z;
    set_rows(x, {{1, 2}, {3}});
    set_rows(y, {{10, 20}, {30}});
    z.Sum(x, y, &pool);
    EXPECT_EQ(rows_of(z), (rows{{11, 22}, {33}}));
    // The first value goes from 11 to 12, then 24, then -24.
    z.Add(x, &pool).MulC(2, &pool).Negate(&pool);
    EXPECT_EQ(rows_of(z), (rows{{-24, -48}, {-72}}));
    // Two elements give two entries per operation, and the pairs follow each other in order: one
    // operation has gone through all elements before the next begins.
    EXPECT_EQ(pooled_calls, (std::vector<pooled_call>{{"sum", p},
                                                      {"sum", p},
                                                      {"add", p},
                                                      {"add", p},
                                                      {"mulc", p},
                                                      {"mulc", p},
                                                      {"negate", p},
                                                      {"negate", p}}));

    // Copy keeps the receiver's count and takes each element's length from y.
    pooled_calls.clear();
    pooled_vector2 d;
    set_rows(d, {{0}});
    // The receiver has one element and y has two, so y[2] is ignored. The element's length changes
    // from 1 to 2.
    d.Copy(y, &pool);
    EXPECT_EQ(d.count(), 1);
    EXPECT_EQ(rows_of(d), (rows{{10, 20}}));
    // A null pool is handed on unchanged, and the recorded entry shows it.
    d.Copy(x, nullptr);
    EXPECT_EQ(pooled_calls, (std::vector<pooled_call>{{"copy", p}, {"copy", nullptr}}));

    // Three elements against two in y is the direction that is refused, since the receiver's third
    // element would have no source.
    set_rows(d, {{0}, {0}, {0}});
    EXPECT_EQ(error_of([&] { d.Copy(y, &pool); }), "Length Error 3:2 in dvector2::Copy");
    // y[1] now has one value where x[1] and z[1] have two. The recording methods make no length
    // check of their own, so these errors come from the array level, and z stays as it was.
    set_rows(y, {{1}, {3}});
    auto before = rows_of(z);
    EXPECT_EQ(error_of([&] { z.Sum(x, y, &pool); }), "Length Error 2:1 in dvector::sum");
    EXPECT_EQ(error_of([&] { z.Add(y, &pool); }), "Length Error 2:1 in dvector::add");
    EXPECT_EQ(rows_of(z), before);
}

} // namespace
