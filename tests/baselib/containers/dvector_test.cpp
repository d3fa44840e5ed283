/*
 * Checks the behaviour of a one-based vector that is particular to doubles: signed zeros, NaNs,
 * infinities, rounding and number formatting. Small vectors are built from literal values and
 * passed through searching, sorting, range filling, printing and arithmetic, with exact results
 * expected. The index sort is compared with a plain heap of indices, including the order of equal
 * keys. Random tests depend on fixed seeds, and the shared generator is seeded again before each
 * vector that must repeat the sequence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/functions/specialfun.h"
#include "baselib/heaporder.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();

dvector doubles(std::initializer_list<double> values) {
    dvector v;
    for (double x : values)
        v.append(x);
    return v;
}

TEST(Dvector, EqualityIsFloatingPointEquality) {
    dvector v = doubles({nan_value, -0.0, 5.0, -2.0});
    // Finds the -0.0 at position 2, since zeros of both signs compare equal. A result of 0 means
    // not found, which is why positions start at 1.
    EXPECT_EQ(v.find(0.0), 2);
    EXPECT_EQ(v.find(nan_value), 0);
    EXPECT_EQ(v.find_either_sign(2.0), 4);
    EXPECT_EQ(v.find_either_sign(-5.0), 3);
    EXPECT_EQ(error_of([&] { v.enlist(-0.0); }), "ENLIST 0");
    EXPECT_EQ(v.enlist(nan_value), 5); // a NaN is never found, so it is appended
    // The vector is now NaN, -0, 5, -2, NaN. Only the -0 goes, and the rest close up in their
    // order.
    v.remove_zeros();
    ASSERT_EQ(v.length(), 4);
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_EQ(v[2], 5.0);

    dvector z = doubles({0.0, 5.0, -0.0, 7.0});
    z.remove_zeros();
    EXPECT_EQ(z.length(), 2);
    EXPECT_EQ(z[1], 5.0);
    EXPECT_EQ(z[2], 7.0);
}

// Each comparison with a NaN is false, so the sort sees no reason to move it. Here 1 and 3 change
// places around the NaN in the middle.
TEST(Dvector, ANanIsNeverExchangedBySort) {
    dvector v = doubles({3.0, nan_value, 1.0});
    v.sort();
    EXPECT_EQ(v[1], 1.0);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], 3.0);

    dvector w = doubles({2.5, -1.0, 1e300, -0.5});
    w.sort();
    EXPECT_EQ(w[1], -1.0);
    EXPECT_EQ(w[4], 1e300);
    lvector index;
    // The index lists positions in ascending order of value: -3 is at 2, 0.25 at 3 and 0.5 at 1.
    doubles({0.5, -3.0, 0.25}).sort_index(index);
    EXPECT_EQ(index[1], 2);
    EXPECT_EQ(index[2], 3);
    EXPECT_EQ(index[3], 1);
}

// The last value is stored exactly even when the steps miss it: from 0 by 0.3 to 1 gives 0, 0.3,
// 0.6, 0.9, 1. This is why the loop over single additions stops one short of the end.
TEST(Dvector, FillRangeEndsExactlyAtTheLastValue) {
    struct row {
        double first, step, last;
        int32_t count;
    };
    const row rows[] = {
        {0, 0.25, 1, 5},  {0, 0.3, 1, 5},  {1, 1, 1, 1},
        {1, -0.5, -1, 5}, {0, 0.1, 1, 11}, {-2, 0.7, 2, 7},
    };
    for (const row &r : rows) {
        dvector v;
        v.fill_range(r.first, r.step, r.last);
        ASSERT_EQ(v.length(), r.count) << r.step;
        EXPECT_EQ(v[v.length()], r.last);
        if (r.count > 1) {
            EXPECT_EQ(v[1], r.first);
        }
        for (int32_t i = 2; i < v.length(); ++i)
            EXPECT_EQ(v[i], v[i - 1] + r.step); // accumulated, one addition per value
    }
    dvector v;
    EXPECT_EQ(error_of([&] { v.fill_range(0, nan_value, 1); }), "Illegal dvector Range Step");
    EXPECT_EQ(error_of([&] { v.fill_range(0, -0.0, 1); }), "Illegal dvector Range Step");
    // This step is nonzero, but reaching 1 would take about 1e300 values, far beyond an int32_t
    // length.
    EXPECT_EQ(error_of([&] { v.fill_range(0, 1e-300, 1); }), "Illegal dvector Range Step");
}

TEST(Dvector, HexPrintShowsTheBitPattern) {
    dvector v = doubles({1.0, -2.0});
    EXPECT_EQ(written([&](FILE *f) { v.print_line_hex(f, "x", 17, 8); }),
              "x 3ff0000000000000 c000000000000000\n");
    dvector swapped;
    swapped.copy_swapped(v);
    // The reversed bytes are compared as an integer, because they no longer form a meaningful
    // double: 3f f0 followed by zeros becomes zeros followed by f0 3f.
    uint64_t bits;
    memcpy(&bits, &swapped[1], 8);
    EXPECT_EQ(bits, 0x000000000000f03full);
}

TEST(Dvector, InsertSortedPlacesBeforeTheFirstLarger) {
    dvector v = doubles({1, 3, 5});
    v.insert_sorted(nan_value); // never equal, never smaller: appended
    EXPECT_EQ(v.length(), 4);
    // Takes the NaN out again so that the vector is back in ascending order for the next
    // insertions.
    v.remove_at(4);
    v.insert_sorted(-0.0);
    v.insert_sorted(0.0); // equal to -0
    EXPECT_EQ(v.length(), 4);
    EXPECT_EQ(v[1], 0.0);
    // The sign shows that the first zero inserted is still there and the equal +0 neither replaced
    // it nor was added.
    EXPECT_TRUE(std::signbit(v[1]));
}

} // namespace

namespace {

// A minus sign takes the column left blank before a positive value, so 2 and -0.5 print without a
// gap. The label of a line in print is the index of its first value, hence 1 and then 3 at two
// values per line.
TEST(Dvector, PrintsWriteEachValueAsTheNumberFormatterDoes) {
    dvector v = doubles({2, -0.5, 12345678});
    EXPECT_EQ(written([&](FILE *f) { v.print(f, "x", 8, 2); }),
              "\n        x\n    1 |  2.000000-0.500000\n    3 |  1.235e+7\n");
    EXPECT_EQ(written([&](FILE *f) { v.print_line(f, "vals", 8, 2); }),
              "vals 2.000000-0.500000\n    |  1.235e+7\n");
    // The three-digit exponent leaves room for just one decimal in the same width of 8.
    dvector small = doubles({1e-300, 0.001});
    EXPECT_EQ(written([&](FILE *f) { small.print_line(f, "", 8, 8); }), " 1.0e-300 0.001000\n");
}

} // namespace

namespace {

// Both zeros give +1e300, so the result stays finite and the sign of a zero is dropped. The source
// may be the receiver itself.
TEST(Dvector, ReciprocalMapsZerosToHuge) {
    dvector x = doubles({2, 0, -0.5, -0.0});
    dvector r;
    r.reciprocal(x);
    ASSERT_EQ(r.length(), 4);
    EXPECT_EQ(r.capacity(), x.capacity());
    EXPECT_EQ(r[1], 0.5);
    EXPECT_EQ(r[2], 1e300);
    EXPECT_EQ(r[3], -2);
    EXPECT_EQ(r[4], 1e300);
    x.reciprocal(x); // in place
    EXPECT_EQ(x[3], -2);
}

TEST(Dvector, MinmaxOfTheElements) {
    const double huge = std::numeric_limits<double>::max();
    // With no elements the pair is reversed, minimum above maximum, so callers can recognize an
    // empty vector by it.
    EXPECT_EQ(dvector().minmax(), std::make_pair(huge, -huge));
    EXPECT_EQ(doubles({3, -1, 5, -1}).minmax(), std::make_pair(-1.0, 5.0));
    EXPECT_EQ(doubles({-huge, huge}).minmax(), std::make_pair(-huge, huge));
}

// One sequence of deviates u, scaled to the interval asked for: u*(b - a) + a, u*b when a is 0.
TEST(Dvector, RandomizeScalesOneSequenceOfDeviates) {
    dvector u, shifted, scaled;
    u.create(50, 0);
    shifted.create(50, 0);
    scaled.create(50, 0);
    ranf_seed(12345);
    u.randomize(0, 1);
    // Seeding again restarts the sequence. Without it the second vector would hold later deviates
    // and could not be compared element by element with u.
    ranf_seed(12345);
    shifted.randomize(2, 5);
    ranf_seed(12345);
    scaled.randomize(0, 4);
    for (int32_t i = 1; i <= 50; ++i) {
        EXPECT_GE(u[i], 0);
        EXPECT_LT(u[i], 1);
        EXPECT_EQ(shifted[i], u[i] * 3 + 2);
        EXPECT_EQ(scaled[i], u[i] * 4);
    }
    // Guards against a generator that repeats one value, which would satisfy all the checks above.
    EXPECT_NE(u[1], u[2]);
}

// The index sort orders equal keys as a heap of plain indices does: the renumbering of matrix
// graphs depends on that order, so the sort must give it to the last tie.
TEST(DvectorSortIndex, EqualKeysComeOutAsFromAHeapOfIndices) {
    // Positions passed to the key function count from 1, while the std::vector counts from 0,
    // hence the subtraction.
    auto plain_heap = [](const std::vector<double> &key) {
        return plain_heap_order(static_cast<int32_t>(key.size()),
                                [&key](int32_t t) { return key[static_cast<size_t>(t) - 1]; });
    };
    std::mt19937 gen(11);
    for (int32_t n : {1, 2, 3, 7, 64, 1000, 255, 256, 257, 4097}) {
        // One distinct key makes every comparison a tie, so the order then comes from the heap's
        // moves alone. With 3 the keys are 0, 0.5 and 1.
        for (int32_t distinct : {1, 3, 50}) {
            std::vector<double> keys(static_cast<size_t>(n));
            for (double &k : keys)
                k = 0.5 * static_cast<double>(gen() % static_cast<uint32_t>(distinct));
            dvector v;
            v.create(n, n);
            for (int32_t j = 1; j <= n; ++j)
                v[j] = keys[static_cast<size_t>(j) - 1];
            lvector index;
            v.sort_index(index);
            const std::vector<int32_t> expected = plain_heap(keys);
            for (int32_t j = 1; j <= n; ++j)
                ASSERT_EQ(index[j], expected[static_cast<size_t>(j)])
                    << "n " << n << " distinct " << distinct << " at " << j;
        }
    }
    // Zeros of both signs (equal keys), infinities, and NaNs, which compare with nothing and
    // so leave the order to the heap's strict tests; and integer keys, which take the same
    // steps.
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {
        0.0, -0.0, inf, -inf, 1.5, -2.0, std::numeric_limits<double>::quiet_NaN()};
    for (int32_t n : {2, 5, 33, 500}) {
        // Draws from the first kinds entries of specials: 4 gives zeros and infinities, 6 adds the
        // finite values 1.5 and -2, and 7 lets in the NaN.
        for (int32_t kinds : {4, 6, 7}) {
            std::vector<double> keys(static_cast<size_t>(n));
            for (double &k : keys)
                k = specials[gen() % static_cast<uint32_t>(kinds)];
            dvector v;
            v.create(n, n);
            lvector whole;
            whole.create(n, n);
            for (int32_t j = 1; j <= n; ++j) {
                v[j] = keys[static_cast<size_t>(j) - 1];
                // Values from -4 to 4, just nine of them, so the longer vectors are full of ties.
                whole[j] = static_cast<int32_t>(gen() % 9) - 4;
            }
            lvector index;
            v.sort_index(index);
            std::vector<int32_t> expected = plain_heap(keys);
            for (int32_t j = 1; j <= n; ++j)
                ASSERT_EQ(index[j], expected[static_cast<size_t>(j)])
                    << "n " << n << " kinds " << kinds << " at " << j;
            // The integer keys are widened to double, which is exact, so the same reference heap
            // can order them.
            std::vector<double> whole_keys(static_cast<size_t>(n));
            for (int32_t j = 1; j <= n; ++j)
                whole_keys[static_cast<size_t>(j) - 1] = whole[j];
            whole.sort_index(index);
            expected = plain_heap(whole_keys);
            for (int32_t j = 1; j <= n; ++j)
                ASSERT_EQ(index[j], expected[static_cast<size_t>(j)]) << "lvector n " << n;
        }
    }
}

} // namespace
