/*
 * Checks the sparse matrix products, sums, scalings and copies against dense tables or against the
 * serial form of the same operation. Most tests fill a SparseMx, take its values into a dense
 * table with dense_of, run the kernel and compare entry by entry. Pooled forms run again for every
 * size in worker_counts on a fresh ServicePool, so a result that depends on how work is split
 * shows up as a mismatch. Refusals run through raised, which hands back the rt_exception, and some
 * also read the text caught by debug_capture. Rows, columns and vector entries count from 1.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/linalg/sparsemx.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/file_fixture.h"
#include "baselib/sparsemx_fixture.h"

namespace {

// Includes a single worker, an odd count, and 8, which is more workers than there are rows in the
// smallest matrices below.
const int32_t worker_counts[] = {1, 2, 3, 4, 8};

// Products with any pool equal the serial ones: row products exactly, the transposed product
// up to the rounding of the final additions; both agree with a dense reference.
TEST(SparseMxKernels, PooledProductsEqualSerialProducts) {
    for (int32_t n : {1, 5, 37, 300}) {
        SparseMx a;
        fill_random(a, n, 5, static_cast<uint32_t>(n));
        dvector x, y_serial, yt_serial;
        fill_vector(x, n, 99);
        a.mv_serial(y_serial, x);
        a.mtv_serial(yt_serial, x);
        dense d = dense_of(a, n);
        std::vector<double> y_dense = dense_mv(d, x, false), yt_dense = dense_mv(d, x, true);
        for (int32_t i = 1; i <= n; ++i) {
            // The margin is absolute near zero and relative for large values: 1e-12 for a
            // reference of 0, about 1e-10 for a reference of 100.
            EXPECT_NEAR(y_serial[i], y_dense[i], 1e-12 * (1 + std::fabs(y_dense[i])));
            EXPECT_NEAR(yt_serial[i], yt_dense[i], 1e-12 * (1 + std::fabs(yt_dense[i])));
        }
        for (int32_t workers : worker_counts) {
            SCOPED_TRACE(std::to_string(n) + " rows, " + std::to_string(workers) + " workers");
            ServicePool pool(workers, stdout, stdout);
            dvectorpool vectors(2, 2);
            dvector y, yt;
            // Length 3 is too long for n = 1 and too short for the other sizes, so mv has to
            // shrink y once and grow it otherwise; yt starts uncreated.
            y.create(3, 3); // resized to n
            a.mv(y, x, &pool);
            a.mtv(yt, x, &pool, &vectors);
            ASSERT_EQ(y.length(), n);
            ASSERT_EQ(yt.length(), n);
            for (int32_t i = 1; i <= n; ++i) {
                // One entry of y sums one row, so sharing rows out between workers keeps its order
                // of additions. An entry of yt gathers from many rows, and grouping those by
                // worker can change the rounding.
                EXPECT_EQ(y[i], y_serial[i]);
                EXPECT_NEAR(yt[i], yt_serial[i], 1e-13 * (1 + std::fabs(yt_serial[i])));
            }
            // the work vectors went back to the pool
            dvector *first = vectors.get_work(1, 1);
            vectors.return_work(first);
            EXPECT_EQ(vectors.get_work(1, 1), first);
        }
    }
}

TEST(SparseMxKernels, VectorOfWrongLengthIsRefused) {
    SparseMx a;
    fill_random(a, 5, 2, 1);
    dvector x, y;
    x.create(6, 6);
    ServicePool pool(4, stdout, stdout);
    using call = std::function<void()>;
    // x has 6 entries for a matrix of 5 rows. y is never created here, so the lengths 6 and 5 in
    // the message come from x and the matrix.
    const call calls[] = {
        [&] { a.mv(y, x, &pool); },        [&] { a.mv(y, x, nullptr); },
        [&] { a.mtv_serial(y, x); },       [&] { a.mv_add(y, x); },
        [&] { a.mv_offdiag(y, x, 0, 0); }, [&] { a.mtv_scaled(y, 2.0, x, 0, 0); },
        [&] { a.check_mv(y, x); },
    };
    for (const call &c : calls) {
        debug_capture debug;
        EXPECT_STREQ(raised(c).message, "VECTOR LENGTH ERROR");
        // rfind with position 0 can only match at the start, so this is a prefix test: further
        // debug text may follow the line.
        EXPECT_EQ(debug.text().rfind("VECTOR LENGTH ERROR 6 :: 5\n", 0), 0u) << debug.text();
    }
}

// Every range and accumulating product against the same product computed densely.
TEST(SparseMxKernels, RangeProductsMatchDenseReference) {
    const int32_t n = 12;
    SparseMx a;
    fill_random(a, n, 4, 17);
    dense d = dense_of(a, n);
    dvector x, start;
    fill_vector(x, n, 5);
    fill_vector(start, n, 6);
    const double c = -1.5;
    // run receives y already filled from start. expected gets the same start value, which
    // separates products that overwrite an entry from those that add to it or leave it alone.
    struct product_case {
        const char *name;
        std::function<void(dvector &)> run;
        std::function<double(int32_t, double)> expected; // (row, start value)
    };
    auto row_sum = [&](int32_t i, bool with_diagonal) {
        double s = 0.0;
        for (int32_t j = 1; j <= n; ++j)
            if (with_diagonal || j != i) s += d[i][j] * x[j];
        return s;
    };
    // The bounds select the rows that contribute, not the columns that are written.
    auto column_sum = [&](int32_t j, int32_t first, int32_t last) {
        double s = 0.0;
        for (int32_t i = first; i <= last; ++i)
            s += d[i][j] * x[i];
        return s;
    };
    // A range of 0, 0 means all rows. With rows 3..5, mv_offdiag leaves y[2] at its start value,
    // while mtv_scaled still overwrites all of y, each entry being c times a sum over rows 3 to 5.
    const product_case cases[] = {
        {"mv_offdiag", [&](dvector &y) { a.mv_offdiag(y, x, 0, 0); },
         [&](int32_t i, double) { return row_sum(i, false); }},
        {"mv_offdiag rows 3..5", [&](dvector &y) { a.mv_offdiag(y, x, 3, 5); },
         [&](int32_t i, double y0) { return i >= 3 && i <= 5 ? row_sum(i, false) : y0; }},
        {"mv_scaled", [&](dvector &y) { a.mv_scaled(y, c, x, 0, 0); },
         [&](int32_t i, double) { return c * row_sum(i, true); }},
        {"mtv_scaled rows 3..5", [&](dvector &y) { a.mtv_scaled(y, c, x, 3, 5); },
         [&](int32_t j, double) { return c * column_sum(j, 3, 5); }},
        {"mv_add", [&](dvector &y) { a.mv_add(y, x); },
         [&](int32_t i, double y0) { return y0 + row_sum(i, true); }},
        {"mv_addw", [&](dvector &y) { a.mv_addw(y, c, x); },
         [&](int32_t i, double y0) { return y0 + c * row_sum(i, true); }},
        {"mtv_add", [&](dvector &y) { a.mtv_add(y, x); },
         [&](int32_t j, double y0) { return y0 + column_sum(j, 1, n); }},
        {"mtv_addw", [&](dvector &y) { a.mtv_addw(y, c, x); },
         [&](int32_t j, double y0) { return y0 + c * column_sum(j, 1, n); }},
    };
    for (const product_case &p : cases) {
        SCOPED_TRACE(p.name);
        dvector y;
        y.assign(start);
        p.run(y);
        ASSERT_EQ(y.length(), n);
        for (int32_t i = 1; i <= n; ++i)
            EXPECT_NEAR(y[i], p.expected(i, start[i]), 1e-12) << i;
    }
    // accumulating products extend a short y by zeros
    dvector y;
    y.create(2, 2);
    y[1] = 1.0;
    y[2] = 2.0;
    a.mv_add(y, x);
    EXPECT_NEAR(y[1], 1.0 + row_sum(1, true), 1e-12);
    // y had 2 entries, so entry 12 starts from zero and must hold the bare row sum.
    EXPECT_NEAR(y[n], row_sum(n, true), 1e-12);
}

TEST(SparseMxKernels, ScaleBlocks) {
    SparseMx a;
    dvector y, d;
    y.create(6, 6);
    y.fill(2.0);
    d.create(3, 3);
    d[1] = 1.0;
    d[2] = 10.0;
    d[3] = 100.0;
    // Treats y as 2 consecutive blocks of 3 and multiplies each block by d entry by entry: y[5] is
    // the second entry of the second block, so it becomes 2 * 10 = 20.
    a.scale_blocks(y, d, 3, 2);
    const double expected[] = {2, 20, 200, 2, 20, 200};
    for (int32_t i = 1; i <= 6; ++i)
        EXPECT_EQ(y[i], expected[i - 1]);
    // Three blocks of 3 would need 9 entries, and y has 6.
    EXPECT_STREQ(raised([&] { a.scale_blocks(y, d, 3, 3); }).message, "VECTOR LENGTH ERROR");
}

// Sums merge the patterns in one pass; the pooled forms give the serial result.
TEST(SparseMxKernels, MatrixSumsMergePatterns) {
    const int32_t n = 40;
    for (int32_t workers : worker_counts) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ServicePool pool(workers, stdout, stdout);
        SparseMx a, b;
        fill_random(a, n, 4, 1);
        fill_random(b, n, 4, 2);
        b.store(3, n, 1.0); // beyond a's last entry of the row
        dense da = dense_of(a, n), db = dense_of(b, n);
        SparseMx sum, weighted, difference;
        sum.copy(a, &pool);
        weighted.copyw(a, 1.0, &pool);
        difference.copy_rows(a, 0, 0);
        sum.add_matrix(b, &pool);
        weighted.addw(b, 0.5, &pool);
        difference.sub_matrix(b, 0, 0);
        for (const SparseMx *m : {&sum, &weighted, &difference})
            EXPECT_TRUE(rows_sorted(*m, n));
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = 1; j <= n; ++j) {
                // Exact comparison holds because each entry takes a single addition; an entry that
                // is not stored reads as 0.
                EXPECT_EQ(sum.get(i, j), da[i][j] + db[i][j]);
                EXPECT_EQ(weighted.get(i, j), da[i][j] + 0.5 * db[i][j]);
                EXPECT_EQ(difference.get(i, j), da[i][j] - db[i][j]);
                bool either = a.row[i].find(j) || b.row[i].find(j);
                // The pattern needs its own check, since get cannot tell a stored zero from a
                // missing entry. find gives 0 when the column is absent.
                EXPECT_EQ(sum.row[i].find(j) != 0, either);
            }
        EXPECT_EQ(sum.row[3].index(sum.row[3].length()), n);

        // A - A leaves zeros on the same pattern
        SparseMx self;
        self.copy_rows(a, 0, 0);
        // The matrix is source and destination at once, so the merge must cope with reading the
        // rows it updates.
        self.addw(self, -1.0, &pool);
        for (int32_t i = 1; i <= n; ++i) {
            ASSERT_EQ(self.row[i].length(), a.row[i].length());
            for (int32_t p = 1; p <= a.row[i].length(); ++p)
                EXPECT_EQ(self.row[i].value(p), 0.0);
        }
    }
}

TEST(SparseMxKernels, SumsOfDifferentSizesAreRefused) {
    SparseMx a(3, 3), b(4, 4);
    ServicePool pool(2, stdout, stdout);
    struct size_case {
        std::function<void()> run;
        const char *line;
    };
    // DEST is the matrix the call is made on. The last case names rows 1 to 4 while a holds only
    // 3, so an explicit range is refused too when it passes the end of the source.
    const size_case cases[] = {
        {[&] { a.add_matrix(b, &pool); }, "ADD SparseMx DEST.LENGTH=3 SRC.LENGTH=4\n"},
        {[&] { a.add_matrix(b, 0, 0); }, "ADD SparseMx DEST.LENGTH=3 SRC.LENGTH=4\n"},
        {[&] { a.addw(b, 2.0, nullptr); }, "ADDW SparseMx DEST.LENGTH=3 SRC.LENGTH=4\n"},
        {[&] { a.sub_matrix(b, 0, 0); }, "SUB SparseMx DEST.LENGTH=3 SRC.LENGTH=4\n"},
        {[&] { b.sub_matrix(a, 1, 4); }, "SUB SparseMx DEST.LENGTH=4 SRC.LENGTH=3\n"},
    };
    for (const size_case &c : cases) {
        debug_capture debug;
        EXPECT_STREQ(raised(c.run).message, "MATRIX SIZE MISMATCH");
        EXPECT_EQ(debug.text().rfind(c.line, 0), 0u) << debug.text();
    }
    a.add_matrix(b, 1, 3); // named rows that both hold are fine
}

TEST(SparseMxKernels, ScalingByRowsAndColumns) {
    const int32_t n = 30;
    SparseMx a;
    fill_random(a, n, 4, 9);
    dense d = dense_of(a, n);
    dvector s;
    fill_vector(s, n, 4);
    for (int32_t workers : worker_counts) {
        ServicePool pool(workers, stdout, stdout);
        SparseMx rows, columns;
        rows.copy(a, &pool);
        columns.copy(a, &pool);
        rows.scale_rows(s, &pool);
        columns.scale_columns(s, &pool);
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = 1; j <= n; ++j) {
                EXPECT_EQ(rows.get(i, j), d[i][j] * s[i]);
                EXPECT_EQ(columns.get(i, j), d[i][j] * s[j]);
            }
    }
    // a scaling vector too short for the matrix is refused before anything changes
    dvector short_vector;
    short_vector.create(n - 1, n - 1);
    // The factor 2.0 makes a partial scaling visible: if the first 29 rows were scaled before the
    // failure, the comparison with d below would catch it.
    short_vector.fill(2.0);
    for (bool by_rows : {true, false}) {
        SparseMx b;
        b.copy_rows(a, 0, 0);
        rt_exception e = raised([&] {
            if (by_rows)
                b.scale_rows(short_vector, nullptr);
            else
                b.scale_columns(short_vector, nullptr);
        });
        EXPECT_STREQ(e.message, "VECTOR LENGTH ERROR");
        EXPECT_EQ(dense_of(b, n), d);
    }
}

TEST(SparseMxKernels, CopiesTakeTheSourceShape) {
    SparseMx a;
    fill_random(a, 8, 3, 12);
    SparseMx copy(20, 20), scaled;
    // Entry (15, 15) lies outside the 8 rows of a, so the copy has to drop rows as well as
    // overwrite them.
    copy.store(15, 15, 1.0);
    copy.copy(a, nullptr);
    scaled.copyw(a, -2.0, 0, 0);
    EXPECT_EQ(copy.count, 8);
    EXPECT_EQ(scaled.count, 8);
    dense d = dense_of(a, 8);
    EXPECT_EQ(dense_of(copy, 8), d);
    // Missing entries compare as 0.0 against -2.0 * 0.0, which is -0.0; the two are equal under
    // ==.
    for (int32_t i = 1; i <= 8; ++i)
        for (int32_t j = 1; j <= 8; ++j)
            EXPECT_EQ(scaled.get(i, j), -2.0 * d[i][j]);
    // Created with 8 rows beforehand; rows 2 and 5 sit just outside the copied range and must stay
    // empty.
    SparseMx partial(8, 8);
    partial.copy_rows(a, 3, 4);
    EXPECT_EQ(partial.row[2].length(), 0);
    EXPECT_EQ(partial.row[3].length(), a.row[3].length());
    EXPECT_EQ(partial.row[5].length(), 0);
}

} // namespace
