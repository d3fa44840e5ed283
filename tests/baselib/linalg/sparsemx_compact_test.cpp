#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <cmath>

#include <gtest/gtest.h>

#include "baselib/containers/bmatrix.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/ldvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/rtexception.h"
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

// A compact copy holds b's rows in one block as compact leaves them, takes b's row count and
// capacity, leaves b as it was, and drops what the matrix held before.
TEST(SparseMxCompact, CompactCopyIsACopyInOneBlock) {
    SparseMx b;
    fill_random(b, 30, 5, 4);
    b.resize(30, 36);
    b.row[11].resize(0, 6); // an empty row with room
    const dense before = dense_of(b, 30);
    SparseMx a;
    fill_random(a, 50, 3, 9);
    a.compact();
    a.copy_compact(b);
    EXPECT_EQ(a.count, 30);
    EXPECT_EQ(a.capacity, 36);
    EXPECT_EQ(dense_of(a, 30), before);
    EXPECT_EQ(dense_of(b, 30), before);
    EXPECT_EQ(a.row[11].length(), 0);
    const double *last_value = nullptr;
    for (int32_t i = 1; i <= 30; ++i) {
        ldvector &r = a.row[i];
        if (r.length() == 0) continue;
        EXPECT_TRUE(r.borrowed()) << i;
        EXPECT_EQ(r.capacity(), r.length()) << i;
        if (last_value) {
            EXPECT_EQ(&r.value(1), last_value + 2) << i;
        }
        last_value = &r.value(r.length());
    }
    dvector x, ya, yb;
    fill_vector(x, 30, 6);
    a.mv_serial(ya, x);
    b.mv_serial(yb, x);
    for (int32_t i = 1; i <= 30; ++i)
        EXPECT_EQ(ya[i], yb[i]);
    // A copy made again of a matrix of the same shape keeps the block and takes the values;
    // one of another shape moves to a new block.
    SparseMx c;
    c.copy_compact(b);
    for (int32_t i = 1; i <= 30; ++i)
        for (int32_t p = 1; p <= c.row[i].length(); ++p)
            c.row[i].value(p) = 2.0 * i + p;
    const double *block = &a.row[1].value(1);
    a.copy_compact(c);
    EXPECT_EQ(&a.row[1].value(1), block);
    EXPECT_EQ(dense_of(a, 30), dense_of(c, 30));
    c.add(4, 30, 1.0);
    c.add(4, 1, 1.0);
    a.copy_compact(c);
    EXPECT_EQ(dense_of(a, 30), dense_of(c, 30));
    a.copy_compact(b);
    EXPECT_EQ(dense_of(a, 30), before);
    // Rows grow out of the block as after compact.
    a.add(3, 30, 1.0);
    EXPECT_FALSE(a.row[3].borrowed());
    EXPECT_EQ(a.get(3, 30), before[3][30] + 1.0);

    // A copy of an empty matrix has rows and no block; the bytes come back with the matrix.
    const uint64_t start = current_context()->bytes_in_use;
    {
        SparseMx empty(5, 5), c;
        c.copy_compact(empty);
        EXPECT_EQ(c.count, 5);
        for (int32_t i = 1; i <= 5; ++i)
            EXPECT_EQ(c.row[i].length(), 0);
        c.copy_compact(b);
        c.copy_compact(c);
        EXPECT_EQ(dense_of(c, 30), before);
    }
    EXPECT_EQ(current_context()->bytes_in_use, start);
}

// The equation pattern of a node graph lies in one block from the start, with room for the
// caller's extra columns: filled to that room, its compaction copies nothing; after an
// insertion it copies the rows into a new block with their entries.
TEST(SparseMxCompact, ExpandedPatternIsCompactFromTheStart) {
    SparseMx graph(4, 4);
    for (int32_t i = 1; i <= 4; ++i)
        for (int32_t j = std::max(1, i - 1); j <= std::min(4, i + 1); ++j)
            graph.store(i, j, 0.0);
    bvector nvars, bsize;
    nvars.create(4, 4);
    bmatrix varmap;
    varmap.Create(4, 2, 0);
    for (int32_t i = 1; i <= 4; ++i) {
        nvars[i] = 2;
        varmap(i, 1) = 1;
        varmap(i, 2) = 2;
    }
    lvector2 eqmap;
    lvector order;
    SparseMx a;
    fill_random(a, 12, 3, 2); // rows of a former structure, given up
    a.expand_node_graph(eqmap, bsize, graph, order, varmap, nvars, 1);
    ASSERT_EQ(a.count, 9);
    for (int32_t e = 1; e <= 8; ++e) {
        EXPECT_TRUE(a.row[e].borrowed()) << e;
        a.row[e].append(9, double(e)); // the column of the one global equation
    }
    EXPECT_EQ(a.row[9].length(), 0);
    for (int32_t e = 1; e <= 8; ++e)
        a.row[e].value(1) = 0.5 * e;
    const dense before = dense_of(a, 9);
    const double *first = &a.row[1].value(1);
    a.compact();
    EXPECT_EQ(&a.row[1].value(1), first);
    EXPECT_EQ(dense_of(a, 9), before);

    a.add(2, 8, 1.0);
    a.compact();
    EXPECT_NE(&a.row[1].value(1), first);
    EXPECT_TRUE(a.row[2].borrowed());
    dense grown = before;
    grown[2][8] += 1.0;
    EXPECT_EQ(dense_of(a, 9), grown);
    const double *moved = &a.row[1].value(1);
    a.compact();
    EXPECT_EQ(&a.row[1].value(1), moved);
}

// A pattern given as a list of all the rows' columns becomes rows of zeros in one block, as
// compact leaves them; lists that do not fit their row count are refused.
TEST(SparseMxCompact, PatternFromAListLiesInOneBlock) {
    SparseMx a;
    fill_random(a, 8, 3, 1); // a former matrix, given up
    a.set_pattern(4, {0, 2, 2, 5, 6}, {1, 3, 1, 2, 4, 4});
    ASSERT_EQ(a.count, 4);
    const std::vector<std::vector<int32_t>> columns = {{}, {1, 3}, {}, {1, 2, 4}, {4}};
    for (int32_t i = 1; i <= 4; ++i) {
        ASSERT_EQ(a.row[i].length(), static_cast<int32_t>(columns[i].size())) << i;
        for (int32_t p = 1; p <= a.row[i].length(); ++p) {
            EXPECT_EQ(a.row[i].index(p), columns[i][p - 1]);
            EXPECT_EQ(a.row[i].value(p), 0.0);
        }
    }
    EXPECT_TRUE(a.row[1].borrowed());
    EXPECT_EQ(&a.row[3].value(1), &a.row[1].value(2) + 2);
    const double *first = &a.row[1].value(1);
    a.compact();
    EXPECT_EQ(&a.row[1].value(1), first);

    // A large pattern, on a block of its own, and a small one laid where a larger matrix
    // was given up: every value is a positive zero, though none is written.
    for (int32_t rows : {60000, 7}) {
        std::vector<int32_t> starts{0}, list;
        for (int32_t i = 1; i <= rows; ++i) {
            for (int32_t c = std::max(1, i - 2); c <= std::min(rows, i + 2); ++c)
                list.push_back(c);
            starts.push_back(static_cast<int32_t>(list.size()));
        }
        SparseMx big;
        fill_random(big, 9, 4, 2);
        big.set_pattern(rows, starts, list);
        for (int32_t i = 1; i <= rows; ++i)
            for (int32_t p = 1; p <= big.row[i].length(); ++p) {
                ASSERT_EQ(big.row[i].index(p), list[size_t(starts[size_t(i) - 1] + p - 1)]);
                ASSERT_EQ(big.row[i].value(p), 0.0);
                ASSERT_FALSE(std::signbit(big.row[i].value(p)));
            }
    }

    SparseMx empty;
    empty.set_pattern(0, {0}, {});
    EXPECT_EQ(empty.count, 0);
    struct bad {
        int32_t rows;
        std::vector<int32_t> starts, columns;
    };
    for (const bad &b : {bad{2, {0, 1}, {1}}, bad{2, {1, 1, 2}, {1, 2}}, bad{1, {0, 3}, {1, 2}},
                         bad{2, {0, 2, 1}, {1, 2}}}) {
        SparseMx m;
        try {
            m.set_pattern(b.rows, b.starts, b.columns);
            ADD_FAILURE() << "accepted " << b.rows;
        } catch (const rt_exception &e) {
            EXPECT_STREQ(e.message, "MATRIX SIZE MISMATCH");
        }
    }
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
                if (i != 3) {
                    EXPECT_EQ(t.get(i, j), expected[i][j]) << i << "," << j;
                }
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
