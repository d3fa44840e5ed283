/*
 * Checks a stack of equally sized matrices kept as one tall matrix, where a slice is a run of
 * consecutive rows. Most tests write a value derived from slice, row and column into each element,
 * then resize, copy or provoke an error and see which values are still in place. Block addresses
 * and byte counts show when a resize has to reuse the storage it already has.
 */
#include <gtest/gtest.h>

#include <string>

#include "baselib/containers/dtensor.h"
#include "baselib/matrixtest.h"
#include "baselib/written.h"

using namespace matrixtest;

namespace {

// Encodes the position in decimal digits, so slice 2, row 1, column 2 gives 212. Values stay
// distinct while rows and columns are below ten.
double tag(int32_t k, int32_t i, int32_t j) {
    return 100 * k + 10 * i + j;
}

void fill_tags(dtensor &t) {
    for (int32_t k = 1; k <= t.count; ++k)
        for (int32_t i = 1; i <= t.rows; ++i)
            for (int32_t j = 1; j <= t.data.cols(); ++j)
                t(k, i, j) = tag(k, i, j);
}

// Fills the block in storage order with first, first + 1 and so on. A 3 x 2 matrix starting at 50
// therefore ends with 55 at (3, 2).
dmatrix matrix_of(int32_t rows, int32_t cols, double first) {
    dmatrix m;
    m.Create(rows, cols, 0);
    for (int32_t k = 0; k < rows * cols; ++k)
        m.data()[k] = first + k;
    return m;
}

TEST(Dtensor, SlicesAreConsecutiveRowsOfTheStackedMatrix) {
    dtensor t;
    EXPECT_EQ(t.data.allocated(), 0);
    t.resize(3, 2, 2, 0);
    EXPECT_EQ(t.data.rows(), 6);
    EXPECT_EQ(t.data.cols(), 2);
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(t.slice, 4);
    EXPECT_EQ(t.rows, 2);

    // Slice k begins at stacked row (k - 1) * rows + 1, so slice 2 takes rows 3 and 4 and the
    // other four rows must stay zero.
    t.set(2, matrix_of(2, 2, 1));
    for (int32_t i : {1, 2, 5, 6})
        EXPECT_EQ(t.data(i, 1), 0);
    EXPECT_EQ(t.data(3, 1), 1);
    EXPECT_EQ(t.data(3, 2), 2);
    EXPECT_EQ(t.data(4, 1), 3);
    EXPECT_EQ(t.data(4, 2), 4);
    EXPECT_EQ(t(2, 2, 1), 3);

    dmatrix back;
    back.Create(2, 2, 0);
    t.get(back, 2);
    for (int32_t k = 1; k <= 4; ++k)
        EXPECT_EQ(back.data()[k - 1], k);
}

TEST(Dtensor, SetIdentityFillsEverySlice) {
    dtensor t;
    t.create(4, 3, 3, 0);
    // Nonzero values everywhere first, so that the zeros off the diagonal have to be written by
    // set_identity.
    fill_tags(t);
    t.set_identity();
    for (int32_t k = 1; k <= 4; ++k)
        for (int32_t i = 1; i <= 3; ++i)
            for (int32_t j = 1; j <= 3; ++j)
                EXPECT_EQ(t(k, i, j), i == j ? 1 : 0);

    dtensor wide;
    wide.create(2, 2, 3, 0);
    fill_tags(wide);
    // A 2 x 3 slice has no identity. The check must come before the first write, which the two old
    // tags below confirm.
    EXPECT_EQ(error_of([&] { wide.set_identity(); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(wide(2, 2, 3), tag(2, 2, 3));
    EXPECT_EQ(wide(1, 1, 1), tag(1, 1, 1));
}

TEST(Dtensor, SetAndGetRefuseAnotherShapeOrSlice) {
    dtensor t;
    t.create(2, 2, 2, 0);
    fill_tags(t);
    dmatrix tall = matrix_of(3, 2, 50);
    dmatrix square = matrix_of(2, 2, 50);
    struct refusal {
        const char *what;
        std::function<void()> call;
        const char *message;
    };
    const refusal cases[] = {
        {"set of 3 x 2", [&] { t.set(1, tall); }, "Size Mismatch in dtensor::set"},
        {"get into 3 x 2", [&] { t.get(tall, 1); }, "Size Mismatch in dtensor::get"},
        {"set past the last slice", [&] { t.set(3, square); },
         "Index Error [3] of 2 in dtensor::set"},
        {"get before the first", [&] { t.get(square, 0); }, "Index Error [0] of 2 in dtensor::get"},
    };
    // After each refusal both sides are checked: the tensor keeps its tags, and the matrices
    // passed in keep their last values, 55 and 53, so a failed get has not written part of a
    // slice.
    for (const refusal &r : cases) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(error_of(r.call), r.message);
        for (int32_t k = 1; k <= 2; ++k)
            EXPECT_EQ(t(k, 2, 2), tag(k, 2, 2));
        EXPECT_EQ(tall(3, 2), 55);
        EXPECT_EQ(square(2, 2), 53);
    }
}

// Growing the count keeps the slices there are: zeros after them when the block grew, their
// old values when reserved slices already held them.
TEST(Dtensor, ResizeKeepsSlices) {
    dtensor t;
    t.resize(3, 2, 2, 0);
    fill_tags(t);
    t.resize(5, 2, 2, 0);
    EXPECT_EQ(t.count, 5);
    for (int32_t k = 1; k <= 5; ++k)
        for (int32_t i = 1; i <= 2; ++i)
            for (int32_t j = 1; j <= 2; ++j)
                EXPECT_EQ(t(k, i, j), k <= 3 ? tag(k, i, j) : 0);

    fill_tags(t);
    // Shrinking lowers the count but leaves slices 3 to 5 in the block, so growing back to 5
    // allocates nothing and 521 is found again at (5, 2, 1).
    t.resize(2, 2, 2, 0);
    const double *block = t.data.data();
    uint64_t bytes = bytes_now();
    t.resize(5, 2, 2, 0);
    EXPECT_EQ(t.data.data(), block);
    EXPECT_EQ(bytes_now(), bytes);
    EXPECT_EQ(t(5, 2, 1), tag(5, 2, 1));
}

TEST(Dtensor, ReservedSlicesAvoidReallocationAndRepeatedShapesCostNothing) {
    dtensor t;
    t.resize(1, 2, 3, 4);
    // The reserve counts slices, not rows: 4 slices of 2 x 3 make 24 elements though only one
    // slice is in use.
    EXPECT_EQ(t.data.allocated(), 24);
    const double *block = t.data.data();
    uint64_t bytes = bytes_now();
    for (int32_t n = 1; n <= 4; ++n)
        t.resize(n, 2, 3, 4);
    t.resize(4, 2, 3, 4);
    EXPECT_EQ(t.data.data(), block);
    EXPECT_EQ(bytes_now(), bytes);
    EXPECT_EQ(t.count, 4);

    // A new slice shape reshapes the stacked matrix, keeping its overlapping block.
    fill_tags(t);
    t.resize(4, 2, 2, 0);
    EXPECT_EQ(t.slice, 4);
    // Slice 2, row 1 is stacked row 3 under both shapes because the rows per slice stay at 2. Only
    // column 3 is lost.
    EXPECT_EQ(t(2, 1, 2), tag(2, 1, 2));
}

TEST(Dtensor, PrintShowsEverySliceInColumnBlocks) {
    dtensor t;
    t.create(2, 2, 3, 0);
    t(1, 1, 1) = 1;
    t(2, 2, 3) = -2;
    // The last argument limits a block to two columns, so columns 1-2 of both slices come before
    // column 3 of both. The -2 thus appears on the very last line.
    std::string text = written([&](FILE *f) { t.print(f, "T", 3, 2); });
    EXPECT_EQ(text, "T\n"
                    "        1    2\n"
                    "--- 1 ------------------------------\n"
                    "     1  1.0  0.0\n"
                    "     2  0.0  0.0\n"
                    "--- 2 ------------------------------\n"
                    "     1  0.0  0.0\n"
                    "     2  0.0  0.0\n"
                    "        3\n"
                    "--- 1 ------------------------------\n"
                    "     1  0.0\n"
                    "     2  0.0\n"
                    "--- 2 ------------------------------\n"
                    "     1  0.0\n"
                    "     2 -2.0\n");
}

} // namespace
