/*
 * Runs one set of tests over the four matrix classes, followed by separate tests of their printed
 * form and of the real-valued operations. Elements are addressed from 1 and stored row after row
 * in a block that may hold more rows than are in use. Most tests fill a matrix with values that
 * identify their position, change its shape or owner, and look at where the values went. Readings
 * of bytes_now before and after show whether a step allocated, released or reused a block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "baselib/containers/bmatrix.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/lmatrix.h"
#include "baselib/containers/nmatrix.h"
#include "baselib/matrixtest.h"
#include "baselib/written.h"

using namespace matrixtest;

namespace {

// Every member of the family behaves alike; the element type changes only the byte count and
// the prints.
template <class M> class Basicmatrix : public ::testing::Test {};
using members = ::testing::Types<dmatrix, lmatrix, bmatrix, nmatrix>;
TYPED_TEST_SUITE(Basicmatrix, members);

template <class M> using element = typename M::value_type;

// A value that tells element (i, j) apart from every other element of a small matrix.
template <class M> element<M> tag(int32_t i, int32_t j) {
    return static_cast<element<M>>(10 * i + j);
}

// Writes only the rows in use; reserved rows keep what they held. The element in row 2, column 3
// gets 23, and the matrices here are small enough for the tags to fit the smallest element type.
template <class M> void fill_tags(M &m) {
    for (int32_t i = 1; i <= m.rows(); ++i)
        for (int32_t j = 1; j <= m.cols(); ++j)
            m(i, j) = tag<M>(i, j);
}

TYPED_TEST(Basicmatrix, CreateCountsAZeroBlockAndReleaseGivesItBack) {
    // The reserved count is a total and not an addition: 2 x 3 with 10 reserved allocates 10 * 3 =
    // 30 elements, and with 0 reserved the rows in use decide, 4 * 2 = 8. The capacity is one more
    // than the rows the block holds, so 10 + 1 = 11.
    struct shape {
        int32_t rows, cols, reserved, allocated, capacity;
    };
    const shape cases[] = {
        {2, 3, 10, 30, 11}, {4, 2, 0, 8, 5}, {0, 5, 0, 0, 1}, {3, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    };
    for (const shape &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols << " + " << c.reserved);
        uint64_t before = bytes_now();
        TypeParam m;
        m.Create(c.rows, c.cols, c.reserved);
        EXPECT_EQ(m.rows(), c.rows);
        EXPECT_EQ(m.cols(), c.cols);
        EXPECT_EQ(m.allocated(), c.allocated);
        // Without columns there are no elements to hold any rows, and the capacity is left
        // unchecked.
        if (c.cols > 0) {
            EXPECT_EQ(m.capacity_bits(), c.capacity);
        }
        EXPECT_EQ(m.reference(), 0);
        EXPECT_EQ(m.data() == nullptr, c.allocated == 0);
        EXPECT_EQ(bytes_now() - before, c.allocated * sizeof(element<TypeParam>));
        for (int32_t k = 0; k < m.allocated(); ++k)
            EXPECT_EQ(m.data()[k], 0);
        m.Release();
        EXPECT_EQ(bytes_now(), before);
        EXPECT_EQ(m.data(), nullptr);
        EXPECT_EQ(m.rows() + m.cols() + m.allocated() + m.capacity_bits(), 0);
        m.Release(); // an empty matrix releases again without counting anything
        EXPECT_EQ(bytes_now(), before);
    }
}

TYPED_TEST(Basicmatrix, ElementsAreStoredRowAfterRowFromTheFirstElement) {
    TypeParam m;
    m.Create(3, 4, 0);
    fill_tags(m);
    for (int32_t i = 1; i <= 3; ++i)
        for (int32_t j = 1; j <= 4; ++j) {
            // Indices start at 1 but the block at 0: element (2, 3) of four columns lies at 1 * 4
            // + 2 = 6. The pointer from row(i) is also counted from 0.
            EXPECT_EQ(m.data()[(i - 1) * 4 + (j - 1)], tag<TypeParam>(i, j));
            EXPECT_EQ(m.row(i)[j - 1], tag<TypeParam>(i, j));
        }
}

// Resize with the same column count keeps every row it keeps in use, reuses the reserved
// block without counting anything, and brings dropped rows back with their old values.
TYPED_TEST(Basicmatrix, ResizeKeepsRowsAndReusesTheBlock) {
    TypeParam m;
    m.Create(2, 3, 10);
    fill_tags(m);
    // An unchanged address is the proof that a later Resize reused the block.
    const auto *block = m.data();
    uint64_t bytes = bytes_now();

    // Four rows fit into the ten reserved ones. Passing 0 as the reserve does not shrink the
    // block, so 30 elements stay allocated.
    m.Resize(4, 3, 0);
    EXPECT_EQ(m.data(), block);
    EXPECT_EQ(bytes_now(), bytes);
    EXPECT_EQ(m.rows(), 4);
    EXPECT_EQ(m.allocated(), 30);
    EXPECT_EQ(m(2, 3), tag<TypeParam>(2, 3));
    for (int32_t j = 1; j <= 3; ++j)
        EXPECT_EQ(m(4, j), 0);

    fill_tags(m); // rows 3 and 4 now hold values
    // Dropping rows only lowers the row count; their values stay in the block and are visible
    // again after growing back.
    m.Resize(1, 3, 0);
    m.Resize(4, 3, 0);
    EXPECT_EQ(m.data(), block);
    for (int32_t i = 1; i <= 4; ++i)
        for (int32_t j = 1; j <= 3; ++j)
            EXPECT_EQ(m(i, j), tag<TypeParam>(i, j));

    // Beyond the block: exactly the request is allocated, old elements first, zeros after.
    m.Resize(12, 3, 0);
    EXPECT_EQ(m.allocated(), 36);
    EXPECT_EQ(m.capacity_bits(), 13);
    // Twelve rows of three need 36 elements, and the old block of 30 has been given back, so the
    // total grows by just 6.
    EXPECT_EQ(bytes_now() - bytes, 6 * sizeof(element<TypeParam>));
    for (int32_t i = 1; i <= 4; ++i)
        for (int32_t j = 1; j <= 3; ++j)
            EXPECT_EQ(m(i, j), tag<TypeParam>(i, j));
    // These two rows lie wholly beyond the old block of ten rows, so their zeros come from the new
    // allocation.
    for (int32_t i = 11; i <= 12; ++i)
        for (int32_t j = 1; j <= 3; ++j)
            EXPECT_EQ(m(i, j), 0);
}

// A new column count keeps the overlapping top-left block in place and zeroes the rest,
// whichever way each dimension goes.
TYPED_TEST(Basicmatrix, ResizeToNewColumnsKeepsTheTopLeftBlock) {
    struct shape {
        int32_t rows, cols;
    };
    // The targets shrink both dimensions, grow both, or grow one and shrink the other. Elements
    // have to move even where they are kept: going from 4 to 6 columns, element (2, 1) moves from
    // offset 4 to offset 6.
    const shape from = {3, 4};
    const shape to[] = {{2, 2}, {4, 6}, {5, 3}, {1, 5}, {3, 1}};
    for (const shape &s : to) {
        SCOPED_TRACE(::testing::Message() << s.rows << " x " << s.cols);
        uint64_t before = bytes_now();
        TypeParam m;
        m.Create(from.rows, from.cols, 0);
        fill_tags(m);
        m.Resize(s.rows, s.cols, 0);
        ASSERT_EQ(m.rows(), s.rows);
        ASSERT_EQ(m.cols(), s.cols);
        // Unlike a resize with the same column count, a new column count leaves a block of exactly
        // the requested size, even when the matrix gets smaller.
        EXPECT_EQ(m.allocated(), s.rows * s.cols);
        for (int32_t i = 1; i <= s.rows; ++i)
            for (int32_t j = 1; j <= s.cols; ++j) {
                bool kept = i <= from.rows && j <= from.cols;
                EXPECT_EQ(m(i, j), kept ? tag<TypeParam>(i, j) : 0) << i << "," << j;
            }
        EXPECT_EQ(bytes_now() - before, m.allocated() * sizeof(element<TypeParam>));
        m.Release();
        EXPECT_EQ(bytes_now(), before);
    }
}

TYPED_TEST(Basicmatrix, ReshapeKeepsTheOverlapAndResizeOfAnEmptyMatrixCreates) {
    TypeParam m;
    // On an empty matrix Resize acts like Create: four reserved rows of three columns make 12
    // elements.
    m.Resize(2, 3, 4);
    EXPECT_EQ(m.allocated(), 12);
    fill_tags(m);
    m.Reshape(2, 2, 0);
    EXPECT_EQ(m.allocated(), 4);
    EXPECT_EQ(m(2, 2), tag<TypeParam>(2, 2));
    EXPECT_EQ(m(1, 2), tag<TypeParam>(1, 2));
}

TYPED_TEST(Basicmatrix, MoveHandsTheBlockOverWithoutCounting) {
    TypeParam a, b;
    a.Create(2, 2, 0);
    fill_tags(a);
    b.Create(5, 5, 0);
    const auto *block = a.data();
    uint64_t before = bytes_now();
    b.Move(a);
    // The subtraction is turned round because the total falls. The 2 x 2 block changes hands and
    // must not show up in the difference.
    EXPECT_EQ(before - bytes_now(), 25 * sizeof(element<TypeParam>)); // b's old block only
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(b(2, 1), tag<TypeParam>(2, 1));
    EXPECT_EQ(b.capacity_bits(), 3);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.rows() + a.cols() + a.allocated() + a.capacity_bits(), 0);

    // Moving a matrix into itself must not release the block or clear the header.
    b.Move(b);
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(b(2, 2), tag<TypeParam>(2, 2));
}

TYPED_TEST(Basicmatrix, MoveAssignmentHandsTheHeaderOver) {
    uint64_t before = bytes_now();
    TypeParam a, b;
    a.Create(2, 2, 0);
    fill_tags(a);
    b.Create(3, 3, 0);
    b = std::move(a);
    // b's former 9 elements have been given back and only the 4 taken over from a remain counted.
    EXPECT_EQ(bytes_now() - before, 4 * sizeof(element<TypeParam>));
    EXPECT_EQ(b(2, 1), tag<TypeParam>(2, 1));
    EXPECT_EQ(a.data(), nullptr);
    element<TypeParam> array[2] = {};
    matrix_view_of<TypeParam> view(array, 1, 2);
    // The view refers to an array that the matrix does not own, which reference() reports as 1.
    // Taking it over gives back b's own 2 x 2 block, so the byte total returns to its start.
    b = std::move(view); // a view stays a view in its new header
    EXPECT_EQ(b.reference(), 1);
    EXPECT_EQ(b.data(), array);
    EXPECT_EQ(bytes_now(), before);
    TypeParam c;
    // The mark has to survive this second move as well, or Create below would try to free an array
    // on the stack.
    c = std::move(b);
    c.Create(0, 0, 0); // abandons the view without freeing the array
    EXPECT_EQ(bytes_now(), before);
}

TYPED_TEST(Basicmatrix, AssignTakesTheSourceShapeAndValues) {
    TypeParam source;
    source.Create(2, 2, 0);
    fill_tags(source);

    TypeParam taller; // same columns: the rows shrink within the block, nothing is allocated
    taller.Create(4, 2, 0);
    const auto *block = taller.data();
    uint64_t bytes = bytes_now();
    taller.Assign(source);
    EXPECT_EQ(taller.rows(), 2);
    EXPECT_EQ(taller.data(), block);
    EXPECT_EQ(bytes_now(), bytes);

    TypeParam wider;
    // Seven columns against two: here the shape cannot be matched by dropping rows alone, as it is
    // for the taller matrix above.
    wider.Create(1, 7, 0);
    wider.Assign(source);
    EXPECT_EQ(wider.cols(), 2);
    for (TypeParam *m : {&taller, &wider})
        for (int32_t i = 1; i <= 2; ++i)
            for (int32_t j = 1; j <= 2; ++j)
                EXPECT_EQ((*m)(i, j), tag<TypeParam>(i, j));
    source.Assign(source);
    EXPECT_EQ(source(2, 1), tag<TypeParam>(2, 1));
}

TYPED_TEST(Basicmatrix, FillReachesReservedRows) {
    TypeParam m;
    m.Create(2, 2, 3);
    m.Fill(7);
    // Three reserved rows of two columns make six elements, although only two rows are in use.
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_EQ(m.data()[k], 7);
    // Growing into the reserve does not zero the third row, so the fill value shows up there.
    m.Resize(3, 2, 0);
    EXPECT_EQ(m(3, 1), 7);
    EXPECT_EQ(m(3, 2), 7);
}

TYPED_TEST(Basicmatrix, SetDiagonalOfSquareMatricesOnly) {
    TypeParam m;
    m.Create(3, 3, 0);
    // The first argument goes to the elements off the diagonal, the second to the diagonal. Both
    // calls write the whole matrix, so nothing of the first is left after the second.
    m.SetDiagonal(0, 1);
    for (int32_t i = 1; i <= 3; ++i)
        for (int32_t j = 1; j <= 3; ++j)
            EXPECT_EQ(m(i, j), i == j ? 1 : 0);
    m.SetDiagonal(4, 2);
    EXPECT_EQ(m(1, 3), 4);
    EXPECT_EQ(m(3, 3), 2);

    TypeParam wide;
    wide.Create(2, 3, 0);
    wide(1, 1) = 5;
    EXPECT_EQ(error_of([&] { wide.SetDiagonal(0, 1); }), "MATRIX DIMENSION ERROR");
    // The shape is checked before anything is written, so the old value survives the error.
    EXPECT_EQ(wide(1, 1), 5);
}

TYPED_TEST(Basicmatrix, ImpossibleSizesAreRefusedAndChangeNothing) {
    // The messages carry the name of the concrete class, so the expected text depends on the type
    // under test.
    std::string name = std::is_same_v<TypeParam, dmatrix>   ? "dmatrix"
                       : std::is_same_v<TypeParam, lmatrix> ? "lmatrix"
                       : std::is_same_v<TypeParam, bmatrix> ? "bmatrix"
                                                            : "nmatrix";
    TypeParam m;
    m.Create(2, 2, 0);
    fill_tags(m);
    uint64_t bytes = bytes_now();
    EXPECT_EQ(error_of([&] { m.Create(-1, 2, 0); }),
              "Index Error [-1] of 134217726 in " + name + "::Create");
    EXPECT_EQ(error_of([&] { m.Resize(2, 2, -3); }),
              "Index Error [-3] of 134217726 in " + name + "::Resize");
    // The limit 134217726 is 2^27 - 2, so 2^27 rows are refused for their number alone, whatever
    // the columns.
    EXPECT_EQ(error_of([&] { m.Resize(1 << 27, 2, 0); }),
              "Index Error [134217728] of 134217726 in " + name + "::Resize");
    // Each dimension is allowed by itself, but the product is too large for a 32-bit element
    // count: 2147483647 / 100000 leaves room for 21474. The message names Create although Resize
    // was called.
    EXPECT_EQ(error_of([&] { m.Resize(100000, 100000, 0); }),
              "Index Error [100000] of 21474 in " + name + "::Create");
    EXPECT_EQ(bytes_now(), bytes);
    EXPECT_EQ(m.rows(), 2);
    EXPECT_EQ(m(2, 2), tag<TypeParam>(2, 2));
}

// Creating over a header that holds a block gives that block back instead of losing it.
TYPED_TEST(Basicmatrix, CreateOverAHeldBlockGivesItBack) {
    uint64_t before = bytes_now();
    TypeParam m;
    m.Create(4, 4, 0);
    m.Create(2, 3, 0);
    // Only the 6 new elements are counted; had the first block been lost, its 16 would be in the
    // difference too.
    EXPECT_EQ(bytes_now() - before, 6 * sizeof(element<TypeParam>));
    EXPECT_EQ(m(2, 3), 0);
}

TEST(Basicmatrix, IntegerPrintsUseTheFieldWidth) {
    lmatrix m;
    m.Create(2, 3, 0);
    m(1, 1) = -4;
    m(2, 3) = 123;
    // Each element is printed as a blank followed by a field of the given width, so -4 in width 4
    // takes up five characters.
    EXPECT_EQ(written([&](FILE *f) { m.PrintRows(f, "L", 4); }), "L\n"
                                                                 "   -4    0    0\n"
                                                                 "    0    0  123\n");
    // The third argument is the field width and the fourth the number of columns per block. Three
    // columns in blocks of two give one full block and one with the last column.
    EXPECT_EQ(written([&](FILE *f) { m.Print(f, "L", 3, 2); }), "L\n"
                                                                "       1   2\n"
                                                                "     1|  -4   0\n"
                                                                "     2|   0   0\n"
                                                                "       3\n"
                                                                "     1|   0\n"
                                                                "     2| 123\n");
    bmatrix b;
    b.Create(1, 2, 0);
    b(1, 1) = 255;
    nmatrix n;
    n.Create(1, 1, 0);
    n(1, 1) = 65535;
    // The width is a minimum: 255 and 65535 are printed in full in a field of 1.
    EXPECT_EQ(written([&](FILE *f) { b.PrintRows(f, "B", 1); }), "B\n 255 0\n");
    EXPECT_EQ(written([&](FILE *f) { n.PrintRows(f, "N", 1); }), "N\n 65535\n");
}

TEST(Basicmatrix, BlockPrintSplitsTheColumns) {
    dmatrix m;
    m.Create(1, 10, 0);
    // Ten columns in blocks of four give 4 + 4 + 2, and the column numbers run on from block to
    // block.
    std::string text = written([&](FILE *f) { m.Print(f, "M", 2, 4); });
    EXPECT_NE(text.find("    1  2  3  4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    5  6  7  8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    9 10\n"), std::string::npos) << text;

    dmatrix none;
    none.Create(3, 0, 0);
    // Without columns there is no block to print, so only the title appears, even though the
    // matrix has three rows.
    EXPECT_EQ(written([&](FILE *f) { none.Print(f, "none", 8, 4); }), "none\n");
    // Fewer than one column per block prints all columns as one block.
    lmatrix l;
    l.Create(1, 3, 0);
    EXPECT_EQ(written([&](FILE *f) { l.Print(f, "", 1, 0); }), "\n     1 2 3\n     1| 0 0 0\n");
}

TEST(Dmatrix, RealPrintsUseTheNumberFormatter) {
    dmatrix m;
    m.Create(2, 2, 0);
    m(1, 1) = 1.5;
    m(1, 2) = -0.25;
    m(2, 1) = 1e-300;
    // The sign has a place outside the width: with width 8, 1.500000 fills the field and -0.250000
    // uses the place that stays blank for positive numbers. The tiny value switches to an exponent
    // to keep its size visible.
    EXPECT_EQ(written([&](FILE *f) { m.PrintRows(f, "D", 8); }), "D\n"
                                                                 "  1.500000 -0.250000\n"
                                                                 "  1.0e-300  0.000000\n");
    // In a width of 5 the exponent form 1.e-300 needs seven characters; it is printed in full and
    // makes its row longer.
    EXPECT_EQ(written([&](FILE *f) { m.Print(f, "D", 5, 1); }), "D\n"
                                                                "         1\n"
                                                                "     1|  1.500\n"
                                                                "     2|  1.e-300\n"
                                                                "         2\n"
                                                                "     1| -0.250\n"
                                                                "     2|  0.000\n");
}

TEST(Dmatrix, ScaleAndNegateReachTheWholeBlock) {
    dmatrix m;
    m.Create(1, 2, 2);
    m.Fill(3);
    m(1, 1) = 0;
    // Scaling turns each 3 into 1.5 and negating makes it -1.5. Both calls act on m itself, the
    // second on what the first returns.
    m.Scale(0.5).Negate();
    EXPECT_EQ(m(1, 2), -1.5);
    // Negating 0 gives -0.0, which compares equal to 0.0, so only the sign bit can show that the
    // element was reached.
    EXPECT_TRUE(std::signbit(m(1, 1)));
    EXPECT_EQ(m.data()[3], -1.5); // a reserved row
}

} // namespace
