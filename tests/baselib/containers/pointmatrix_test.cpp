/*
 * Exercises matrices whose elements are whole points: storage accounting, resizing, printing and
 * refused operations. Expected print text is assembled from the points' own print output, so these
 * tests pin the layout around the elements, while number formatting is left to the point types.
 */
#include <gtest/gtest.h>

#include <string>

#include "baselib/containers/pointmatrix.h"
#include "baselib/matrixtest.h"
#include "baselib/written.h"

using namespace matrixtest;

namespace {

TEST(Pointmatrix, BlocksAreCountedByThePointSize) {
    uint64_t bytes = bytes_now();
    dpointmatrix p;
    dpoint3matrix p3;
    dpoint4matrix p4;
    p.Create(2, 3, 0);
    p3.Create(2, 3, 0);
    p4.Create(2, 3, 0);
    // Each 2 by 3 matrix holds 6 points of 16, 24 or 32 bytes, 432 in all; unlike the vectors, no
    // spare element is counted.
    EXPECT_EQ(bytes_now() - bytes, 6 * (16 + 24 + 32));
    p3(2, 3) = dpoint3{1, 2, 3};
    p3.Resize(3, 3, 0);
    EXPECT_EQ(p3(2, 3).z, 3);
    EXPECT_EQ(p3(3, 1).x, 0);
    p4.Fill(dpoint4{1, 2, 3, 4});
    p4.Resize(2, 4, 0); // reshaped: the old columns keep their points
    EXPECT_EQ(p4(2, 3).w, 4);
    EXPECT_EQ(p4(2, 4).w, 0);
    p.Release();
    p3.Release();
    p4.Release();
    EXPECT_EQ(bytes_now(), bytes);
}

TEST(Pointmatrix, EveryElementPrintsOnALineOfItsOwn) {
    dpointmatrix m;
    m.Create(1, 2, 0);
    m(1, 1) = dpoint{0.5, -2};
    std::string rows = written([&](FILE *f) { m.PrintRows(f, "P"); });
    std::string first = written([&](FILE *f) { m(1, 1).print(f, "", "\n", 12); });
    std::string second = written([&](FILE *f) { m(1, 2).print(f, "", "\n", 12); });
    // PrintRows adds just the heading and a closing newline; Print also writes the column number
    // and a row label before each point.
    EXPECT_EQ(rows, "P\n" + first + second + "\n");
    EXPECT_EQ(written([&](FILE *f) { m.Print(f, "P", 3, 1); }),
              "P\n       1\n     1|" + first + "\n       2\n     1|" + second + "\n");

    dpoint4matrix four;
    four.Create(1, 1, 0);
    four(1, 1) = dpoint4{1, 2, 3, 4};
    std::string three = written([&](FILE *f) { dpoint3{1, 2, 3}.print(f, "", "\n", 12); });
    // The expected text comes from a dpoint3, so w, here 4, does not appear in the printed row.
    EXPECT_EQ(written([&](FILE *f) { four.PrintRows(f, "Q"); }), "Q\n" + three + "\n");
}

TEST(Pointmatrix, RefusalsNameTheMember) {
    dpoint3 array[2];
    matrix_view_of<dpoint3matrix> view(array, 1, 2);
    EXPECT_EQ(error_of([&] { view.Release(); }), "Illegal dpoint3matrix Reference Release");
    EXPECT_EQ(error_of([&] { view.Reshape(2, 2, 0); }), "Illegal dpoint3matrix Reference Reshape");
    dpointmatrix wide;
    wide.Create(1, 2, 0);
    EXPECT_EQ(error_of([&] {
                  wide.SetDiagonal(dpoint{}, dpoint{1, 1});
              }),
              "MATRIX DIMENSION ERROR");
}

} // namespace
