#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/lvector.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/sparsemx_fixture.h"

namespace {

void list_of(lvector &v, const std::vector<int32_t> &values) {
    const int32_t n = static_cast<int32_t>(values.size());
    v.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        v[i] = values[static_cast<size_t>(i - 1)];
}

::testing::AssertionResult same_bits(const SparseMx &a, const SparseMx &b) {
    for (int32_t i = 1; i <= a.count; ++i) {
        const ldvector &x = a.row[i], &y = b.row[i];
        if (x.length() != y.length()) return ::testing::AssertionFailure() << "row " << i;
        for (int32_t p = 1; p <= x.length(); ++p)
            if (x.index(p) != y.index(p) ||
                std::bit_cast<uint64_t>(x.value(p)) != std::bit_cast<uint64_t>(y.value(p)))
                return ::testing::AssertionFailure() << "row " << i << " position " << p;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// An element load gives every entry the additions that one add per entry gives it, in the
// same order and so to the same bits: repeated and unsorted columns, entries absent from the
// pattern, both forms of the load.
TEST(SparseMxLoadOrder, ElementLoadsEqualAddsEntryByEntry) {
    const int32_t n = 30;
    std::mt19937 gen(11);
    std::uniform_int_distribution<int32_t> node(1, n), size(1, 6);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    SparseMx loaded(n, n), mapped(n, n), added(n, n), mapped_added(n, n);
    lvector identity;
    std::vector<int32_t> all(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        all[static_cast<size_t>(i)] = i + 1;
    list_of(identity, all);
    for (int32_t e = 0; e < 400; ++e) {
        const int32_t k = size(gen);
        std::vector<int32_t> rows, cols;
        for (int32_t a = 0; a < k; ++a) {
            rows.push_back(node(gen));
            cols.push_back(node(gen));
        }
        if (k > 2) cols[2] = cols[0]; // a column listed twice
        dmatrix m;
        m.Create(k, k, 0);
        for (int32_t a = 1; a <= k; ++a)
            for (int32_t b = 1; b <= k; ++b)
                m(a, b) = value(gen);
        lvector r, c;
        list_of(r, rows);
        list_of(c, cols);
        loaded.load_submatrix(r, c, m);
        for (int32_t a = 1; a <= k; ++a)
            for (int32_t b = 1; b <= k; ++b)
                added.add(r[a], c[b], m(a, b));
        // The mapped form takes one list for rows and columns.
        mapped.load_submatrix(r, m, identity, identity);
        for (int32_t a = 1; a <= k; ++a)
            for (int32_t b = 1; b <= k; ++b)
                mapped_added.add(r[a], r[b], m(a, b));
    }
    EXPECT_TRUE(same_bits(loaded, added));
    EXPECT_TRUE(same_bits(mapped, mapped_added));
    EXPECT_TRUE(rows_sorted(loaded, n));
}

// A column out of range fails where the entry-by-entry adds fail, after the same additions,
// and gives the lock back.
TEST(SparseMxLoadOrder, BadColumnFailsAfterTheSameAdditions) {
    SparseMx loaded(4, 4), added(4, 4);
    lvector rows, cols;
    list_of(rows, {2, 1});
    list_of(cols, {3, 0, 1});
    dmatrix m;
    m.Create(2, 3, 0);
    for (int32_t a = 1; a <= 2; ++a)
        for (int32_t b = 1; b <= 3; ++b)
            m(a, b) = a + 0.5 * b;
    EXPECT_THROW(loaded.load_submatrix(rows, cols, m), rt_exception);
    EXPECT_THROW(added.add(2, 3, m(1, 1)); added.add(2, 0, m(1, 2)), rt_exception);
    EXPECT_TRUE(same_bits(loaded, added));
    EXPECT_EQ(loaded.lock.holder(), nullptr);
}
