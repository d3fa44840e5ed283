#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "baselib/containers/bmatrix.h"
#include "baselib/containers/dmatrixref.h"
#include "baselib/containers/lmatrix.h"
#include "baselib/containers/nmatrix.h"
#include "baselib/matrixtest.h"

using namespace matrixtest;

namespace {

TEST(Dmatrixref, ViewsARowMajorArrayInPlace) {
    double array[6] = {1, 2, 3, 4, 5, 6};
    uint64_t bytes = bytes_now();
    {
        dmatrixref view(array, 2, 3);
        EXPECT_EQ(view.rows(), 2);
        EXPECT_EQ(view.cols(), 3);
        EXPECT_EQ(view.allocated(), 6);
        EXPECT_EQ(view.capacity_bits(), 2);
        EXPECT_EQ(view.reference(), 1);
        EXPECT_EQ(view(2, 1), 4);
        EXPECT_EQ(view(1, 3), 3);
        view(2, 2) = -5;
        EXPECT_EQ(array[4], -5);

        dmatrix source;
        source.Create(2, 3, 0);
        source.Fill(9);
        view.Assign(source); // same shape: copied into the array
        EXPECT_EQ(array[0], 9);
        EXPECT_EQ(array[5], 9);
        view.Fill(2).Scale(3);
        EXPECT_EQ(array[3], 6);
    }
    EXPECT_EQ(bytes_now(), bytes);
    EXPECT_EQ(array[5], 6); // destroying the view leaves the array alone
}

// Every operation that would free, replace or hand over a view's storage refuses, with the
// member's own name, and leaves the view as it was.
template <class M> class Matrixview : public ::testing::Test {};
using members = ::testing::Types<dmatrix, lmatrix, bmatrix, nmatrix>;
TYPED_TEST_SUITE(Matrixview, members);

template <class M> std::string member_name() {
    if (std::is_same_v<M, dmatrix>) return "dmatrix";
    if (std::is_same_v<M, lmatrix>) return "lmatrix";
    if (std::is_same_v<M, bmatrix>) return "bmatrix";
    return "nmatrix";
}

TYPED_TEST(Matrixview, RefusesEveryOperationOnForeignStorage) {
    using E = typename TypeParam::value_type;
    E array[6] = {1, 2, 3, 4, 5, 6};
    matrix_view_of<TypeParam> view(array, 2, 3);
    TypeParam owner, other_shape;
    owner.Create(2, 3, 0);
    other_shape.Create(3, 2, 0);
    const std::string name = member_name<TypeParam>();
    struct refusal {
        const char *what;
        std::function<void()> call;
        std::string message;
    };
    const refusal cases[] = {
        {"release", [&] { view.Release(); }, "Illegal " + name + " Reference Release"},
        {"resize", [&] { view.Resize(4, 3, 0); }, "Illegal " + name + " Reference Resize"},
        {"resize to new columns", [&] { view.Resize(2, 2, 0); },
         "Illegal " + name + " Reference Resize"},
        {"reshape", [&] { view.Reshape(2, 2, 0); }, "Illegal " + name + " Reference Reshape"},
        {"move into the view", [&] { view.Move(owner); }, "Move(reference) is illegal."},
        {"move the view away", [&] { owner.Move(view); }, "Move(reference) is illegal."},
        {"assign of another shape", [&] { view.Assign(other_shape); }, "MATRIX DIMENSION ERROR"},
    };
    uint64_t bytes = bytes_now();
    for (const refusal &r : cases) {
        SCOPED_TRACE(r.what);
        header_words<TypeParam> before(view);
        header_words<TypeParam> owner_before(owner);
        EXPECT_EQ(error_of(r.call), r.message);
        EXPECT_TRUE(header_words<TypeParam>(view) == before);
        EXPECT_TRUE(header_words<TypeParam>(owner) == owner_before);
        EXPECT_EQ(array[5], 6);
    }
    EXPECT_EQ(bytes_now(), bytes);
}

// Create on a view's header abandons the view: the header owns new storage and the array it
// viewed is untouched.
TEST(Dmatrixref, CreateMakesTheHeaderAnOwner) {
    double array[4] = {1, 2, 3, 4};
    uint64_t bytes = bytes_now();
    {
        dmatrixref view(array, 2, 2);
        view.Create(3, 3, 0);
        EXPECT_EQ(view.reference(), 0);
        EXPECT_EQ(bytes_now() - bytes, 9 * sizeof(double));
        view(1, 1) = 7;
    } // as an owner, the header frees its block when it goes

    EXPECT_EQ(bytes_now(), bytes);
    EXPECT_EQ(array[0], 1);
}

TEST(Dmatrixref, APointedViewWalksThroughTheStorage) {
    double array[12] = {};
    dmatrixref view(array, 2, 2);
    for (int k = 0; k < 3; ++k) {
        view.Fill(k + 1);
        view.point_at(view.data() + 4, 2);
    }
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[7], 2);
    EXPECT_EQ(array[11], 3);
    view.detach();
    EXPECT_EQ(view.reference(), 0);
    view.Release(); // a detached view is an empty owner
}

} // namespace
