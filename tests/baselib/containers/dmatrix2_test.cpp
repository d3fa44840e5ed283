/*
 * Exercises a one-based vector whose elements are themselves matrices, each with a block of its
 * own. The tests follow an element's shape, block address and values through growth, reshaping and
 * copying. They also compare byte counts before and after, and check that an element viewing
 * foreign storage stops a full release.
 */
#include <gtest/gtest.h>

#include "baselib/containers/dmatrix2.h"
#include "baselib/matrixtest.h"

using namespace matrixtest;

namespace {

TEST(Dmatrix2, SlotsStartEmptyAndGrowWithTheirMatrices) {
    uint64_t bytes = bytes_now();
    {
        dmatrix2 a;
        a.Create(2, 4);
        for (int32_t i = 1; i <= 4; ++i)
            EXPECT_EQ(a[i].rows() + a[i].cols() + a[i].allocated(), 0);
        a[1].Create(2, 2, 0);
        a[1](2, 2) = 5;
        const double *block = a[1].data();
        a.Resize(9, 9); // the element headers move, their blocks stay
        EXPECT_EQ(a[1].data(), block);
        EXPECT_EQ(a[1](2, 2), 5);
        EXPECT_EQ(a[9].allocated(), 0);

        a.ResizeAll(4, 3);
        EXPECT_EQ(a.count(), 4);
        for (int32_t i = 1; i <= 4; ++i) {
            EXPECT_EQ(a[i].rows(), 3);
            EXPECT_EQ(a[i].cols(), 3);
        }
        EXPECT_EQ(a[1](2, 2), 5); // reshaped: the top-left block stays
        a.Release(true);
        EXPECT_EQ(a.capacity(), 0);
    }
    EXPECT_EQ(bytes_now(), bytes);
}

TEST(Dmatrix2, CreateLikeCopiesShapesAndReservationsNotValues) {
    dmatrix2 model;
    model.Create(2, 3);
    model[1].Create(2, 3, 5);
    model[1].Fill(4);
    model[3].Create(1, 1, 0);
    dmatrix2 like;
    like.CreateLike(model);
    EXPECT_EQ(like.count(), 2);
    EXPECT_EQ(like.capacity(), 3);
    EXPECT_EQ(like[1].rows(), 2);
    EXPECT_EQ(like[1].cols(), 3);
    EXPECT_EQ(like[1].allocated(), 18); // the model's capacity field, 6, as reserved rows
    EXPECT_EQ(like[1](2, 3), 0);
    // Element 3 lies past the count of 2 but is copied too. Its model has one row and a capacity
    // field of 2, hence 2 * 1 elements.
    EXPECT_EQ(like[3].allocated(), 2);
    EXPECT_EQ(like[2].allocated(), 0);
}

TEST(Dmatrix2, ReleasingAViewElementRefuses) {
    double array[4] = {};
    dmatrix2 a;
    a.Create(1, 1);
    matrix_view_of<dmatrix> view(array, 2, 2);
    a[1] = std::move(view);
    EXPECT_EQ(error_of([&] { a.Release(true); }), "Illegal dmatrix Reference Release");
    // With false the call has to go through, although element 1 still views the local array.
    a.Release(false);
}

} // namespace
