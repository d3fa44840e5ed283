#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include "baselib/containers/dvector.h"
#include "baselib/containers/ldvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/sparsemx_fixture.h"

// After compaction every row sits in one block in row order and keeps its entries; products,
// edits and growth go on as before.
TEST(SparseMxCompact, RowsKeepTheirEntriesAndLieInRowOrder) {
    SparseMx a;
    fill_random(a, 40, 5, 3);
    a.row[7].resize(0, 4); // an empty row with room: left as it is
    const dense before = dense_of(a, 40);
    dvector x, y_before, y_after;
    fill_vector(x, 40, 2);
    a.mv_serial(y_before, x);
    a.compact();
    EXPECT_EQ(dense_of(a, 40), before);
    EXPECT_TRUE(rows_sorted(a, 40));
    const double *last_value = nullptr;
    for (int32_t i = 1; i <= 40; ++i) {
        ldvector &r = a.row[i];
        if (r.length() == 0) continue;
        EXPECT_TRUE(r.borrowed()) << i;
        EXPECT_EQ(r.capacity(), r.length()) << i;
        // Row i's values follow row i - 1's, one zero slot apart.
        const double *first = &r.value(1);
        if (last_value) {
            EXPECT_EQ(first, last_value + 2) << i;
        }
        last_value = &r.value(r.length());
    }
    a.mv_serial(y_after, x);
    for (int32_t i = 1; i <= 40; ++i)
        EXPECT_EQ(y_after[i], y_before[i]);

    // A row that grows moves out of the block; the others stay in it.
    a.add(5, 40, 1.5);
    a.add(5, 1, 2.5);
    EXPECT_FALSE(a.row[5].borrowed());
    EXPECT_TRUE(a.row[6].borrowed());
    dense grown = before;
    grown[5][40] += 1.5;
    grown[5][1] += 2.5;
    EXPECT_EQ(dense_of(a, 40), grown);
    EXPECT_TRUE(rows_sorted(a, 40));

    // Compacting again takes the grown row back; growing the row array keeps the block.
    a.compact();
    EXPECT_TRUE(a.row[5].borrowed());
    a.resize(50, 60);
    EXPECT_TRUE(a.row[6].borrowed());
    a.resize(40, 60);
    EXPECT_EQ(dense_of(a, 40), grown);
}

// A row moved out of the matrix takes its entries into storage of its own, so that it outlives
// the matrix; a matrix that takes another's rows takes their block with them.
TEST(SparseMxCompact, RowsThatLeaveTheMatrixOutliveIt) {
    ldvector kept;
    dense expected;
    {
        SparseMx a;
        fill_random(a, 12, 4, 8);
        expected = dense_of(a, 12);
        a.compact();
        kept = std::move(a.row[3]);
        EXPECT_FALSE(kept.borrowed());
        SparseMx t;
        t.transpose_of(a); // takes rows through a temporary matrix
        t.compact();
        t.transpose_of(t);
        a.release();
        for (int32_t i = 1; i <= 12; ++i)
            for (int32_t j = 1; j <= 12; ++j)
                if (i != 3) EXPECT_EQ(t.get(i, j), expected[i][j]) << i << "," << j;
    }
    ASSERT_GT(kept.length(), 0);
    for (int32_t p = 1; p <= kept.length(); ++p)
        EXPECT_EQ(kept.value(p), expected[3][kept.index(p)]);
}

// The block is counted in the thread's bytes and given back with the matrix.
TEST(SparseMxCompact, BlockIsCountedAndGivenBack) {
    const uint64_t start = current_context()->bytes_in_use;
    {
        SparseMx a;
        fill_random(a, 30, 4, 5);
        a.compact();
        a.compact();
        // The count wraps like any unsigned total (tests before may leave it below their
        // start): what it grew by is the difference.
        EXPECT_GT(int64_t(current_context()->bytes_in_use - start), 0);
    }
    EXPECT_EQ(current_context()->bytes_in_use, start);
}
