/*
 * Checks SpaugMx, a sparse n x n matrix A bordered by m dense rows and columns, so that the whole
 * is [A B; R D] of order ntotal = n + m. store and get take positions in the whole matrix, and the
 * border blocks can also be read directly as rowaug (R), colaug (B) and diagaug (D). Products and
 * scalings choose between the whole matrix and its sparse part by the length of the vector passed
 * in. Most tests start from one small matrix with known results, or compare with a dense reference
 * or a transposed product.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "baselib/linalg/spaugmx.h"
#include "baselib/file_fixture.h"
#include "baselib/sparsemx_fixture.h"

namespace {

// n = 2, m = 1: A = I, R = [1 2], B = [3; 4], D = [5].
void small_augmented(SpaugMx &a) {
    // The whole matrix has the rows 1 0 3, 0 1 4 and 1 2 5. Positions above 2 fall into the
    // border.
    a.store(1, 1, 1.0);
    a.store(2, 2, 1.0);
    a.store(3, 1, 1.0);
    a.store(3, 2, 2.0);
    a.store(1, 3, 3.0);
    a.store(2, 3, 4.0);
    a.store(3, 3, 5.0);
}

dvector vector_of(std::initializer_list<double> values) {
    dvector v;
    v.create(static_cast<int32_t>(values.size()), 0);
    int32_t i = 0;
    for (double x : values)
        v[++i] = x;
    return v;
}

TEST(SpaugMx, ProductsOfTheBorderedMatrix) {
    SpaugMx a(2, 1);
    small_augmented(a);
    EXPECT_EQ(a.rowaug(1, 2), 2.0);
    EXPECT_EQ(a.colaug(2, 1), 4.0);
    EXPECT_EQ(a.diagaug(1, 1), 5.0);
    dvector x = vector_of({1, 1, 1}), y, yt;
    a.mv(y, x);
    a.mtv(yt, x);
    // With a vector of ones, mv gives the row sums 1 + 3, 1 + 4 and 1 + 2 + 5, and mtv the column
    // sums 1 + 1, 1 + 2 and 3 + 4 + 5.
    const double expected_y[] = {4, 5, 8}, expected_yt[] = {2, 3, 12};
    ASSERT_EQ(y.length(), 3);
    ASSERT_EQ(yt.length(), 3);
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(y[i], expected_y[i - 1]);
        EXPECT_EQ(yt[i], expected_yt[i - 1]);
    }
    // the sparse part alone, and a length that fits neither
    dvector x2 = vector_of({1, 2}), y2;
    // A vector of length n = 2 selects A alone, and as A is the identity the product is x2 itself.
    a.mv(y2, x2);
    ASSERT_EQ(y2.length(), 2);
    EXPECT_EQ(y2[1], 1.0);
    EXPECT_EQ(y2[2], 2.0);
    dvector x4 = vector_of({1, 1, 1, 1}), y4 = vector_of({7, 7});
    // Length 4 is neither n nor n + m. The result takes the length of x4 but no product is formed,
    // so its old first element 7 remains.
    a.mv(y4, x4);
    ASSERT_EQ(y4.length(), 4);
    EXPECT_EQ(y4[1], 7.0);
}

TEST(SpaugMx, ElementsOfEveryBlock) {
    SpaugMx a(3, 2);
    std::mt19937 gen(5);
    dense reference = dense_zero(5, 5);
    for (int k = 0; k < 60; ++k) {
        int32_t i = 1 + static_cast<int32_t>(gen() % 6), j = 1 + static_cast<int32_t>(gen() % 6);
        double v = static_cast<double>(gen() % 9);
        a.store(i, j, v); // position 6 lies beyond the order: ignored
        if (i <= 5 && j <= 5) reference[i][j] = v;
    }
    for (int32_t i = 1; i <= 6; ++i)
        for (int32_t j = 1; j <= 6; ++j)
            EXPECT_EQ(a.get(i, j), i <= 5 && j <= 5 ? reference[i][j] : 0.0) << i << "," << j;
    // An index below 1 is an error even in a border row, whereas one beyond the order is ignored.
    EXPECT_STREQ(raised([&] { a.store(4, 0, 1.0); }).message, "BAD Matrix Reference (4,0)");
}

TEST(SpaugMx, WithoutBorderItIsTheSparseMatrix) {
    SpaugMx a(3, 0);
    EXPECT_EQ(a.ntotal, 3);
    a.store(2, 3, 4.0);
    EXPECT_EQ(a.get(2, 3), 4.0);
    EXPECT_EQ(a.get(4, 1), 0.0);
    EXPECT_EQ(a.rowaug.rows(), 0);
    SpaugMx negative(3, -2); // counts as no border
    EXPECT_EQ(negative.naug, 0);
    EXPECT_EQ(negative.ntotal, 3);
}

// Scaling with a vector d equals diag(d) M or M diag(d) of the whole matrix.
TEST(SpaugMx, ScalingRowsAndColumns) {
    // A vector of length 3 scales the whole matrix, one of length 2 only the first two rows or
    // columns, border part included. With {2, 3} by rows, (1,3) becomes 3 * 2 = 6 while (3,1)
    // stays 1.
    for (bool whole : {true, false}) {
        for (bool by_rows : {true, false}) {
            SpaugMx a(2, 1);
            small_augmented(a);
            dense before = dense_zero(3, 3);
            for (int32_t i = 1; i <= 3; ++i)
                for (int32_t j = 1; j <= 3; ++j)
                    before[i][j] = a.get(i, j);
            dvector d = whole ? vector_of({2, 3, 5}) : vector_of({2, 3});
            if (by_rows)
                a.scale_rows(d);
            else
                a.scale_columns(d);
            for (int32_t i = 1; i <= 3; ++i)
                for (int32_t j = 1; j <= 3; ++j) {
                    int32_t k = by_rows ? i : j;
                    double factor = k <= d.length() ? d[k] : 1.0;
                    EXPECT_EQ(a.get(i, j), before[i][j] * factor)
                        << whole << by_rows << ":" << i << j;
                }
        }
    }
    SpaugMx a(2, 1);
    small_augmented(a);
    a.scale_rows(vector_of({2, 2, 2, 2})); // n + m + 1: nothing changes
    a.scale_columns(vector_of({2}));
    EXPECT_EQ(a.get(1, 1), 1.0);
    EXPECT_EQ(a.get(3, 3), 5.0);
    EXPECT_EQ(a.get(1, 3), 3.0);
}

// The transpose's product is the original's transposed product, the border included.
TEST(SpaugMx, TransposeIsTheWholeTranspose) {
    SpaugMx a(6, 2);
    std::mt19937 gen(9);
    // The order in which the three arguments draw from gen is left to the compiler, so the entries
    // may differ between builds. The test only compares results with a itself and doesn't depend
    // on them.
    for (int k = 0; k < 40; ++k)
        a.store(1 + static_cast<int32_t>(gen() % 8), 1 + static_cast<int32_t>(gen() % 8),
                static_cast<double>(gen() % 7) - 3);
    SpaugMx t;
    t.transpose_of(a);
    SpaugMx self;
    self.resize_like(a);
    for (int32_t i = 1; i <= 8; ++i)
        for (int32_t j = 1; j <= 8; ++j)
            self.store(i, j, a.get(i, j));
    // Source and target are the same object here, so no element may be overwritten before it has
    // been read.
    self.transpose_of(self);
    for (int32_t i = 1; i <= 8; ++i)
        for (int32_t j = 1; j <= 8; ++j) {
            EXPECT_EQ(t.get(j, i), a.get(i, j)) << i << "," << j;
            EXPECT_EQ(self.get(j, i), a.get(i, j)) << i << "," << j;
        }
    dvector x, y, yt;
    fill_vector(x, 8, 2);
    t.mv(y, x);
    a.mtv(yt, x);
    for (int32_t i = 1; i <= 8; ++i)
        EXPECT_NEAR(y[i], yt[i], 1e-12);
}

TEST(SpaugMx, ResizeAndRelease) {
    uint64_t start = current_context()->bytes_in_use;
    {
        SpaugMx a(2, 1);
        small_augmented(a);
        // The border blocks follow the new sizes: rowaug is m x n, colaug n x m and diagaug m x m.
        // The sparse entry (1,1) survives.
        a.resize(4, 2);
        EXPECT_EQ(a.ntotal, 6);
        EXPECT_EQ(a.rowaug.rows(), 2);
        EXPECT_EQ(a.rowaug.cols(), 4);
        EXPECT_EQ(a.colaug.rows(), 4);
        EXPECT_EQ(a.diagaug.cols(), 2);
        EXPECT_EQ(a.get(1, 1), 1.0);
        a.resize(4, 0);
        EXPECT_EQ(a.colaug.rows(), 0);
        a.release();
        EXPECT_EQ(a.ntotal, 0);
        EXPECT_EQ(a.row, nullptr);
    }
    EXPECT_EQ(current_context()->bytes_in_use, start);
}

TEST(SpaugMx, PrintShowsTheBlocks) {
    SpaugMx a(2, 1);
    small_augmented(a);
    text_stream out;
    a.print(out.file(), "AUG");
    std::string text = out.text();
    size_t sparse = text.find("\nAUG\nROW 1 @");
    size_t r = text.find("Row Augment"), b = text.find("Column Augment"),
           d = text.find("Diag Augment");
    ASSERT_NE(sparse, std::string::npos);
    ASSERT_NE(r, std::string::npos);
    EXPECT_LT(sparse, r);
    EXPECT_LT(r, b);
    EXPECT_LT(b, d);
    // Needed beside the order checks: npos is the largest size_t, so a missing last block would
    // still pass as coming after the others.
    EXPECT_NE(d, std::string::npos);
}

} // namespace
