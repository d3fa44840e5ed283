/*
 * Takes matrix storage through creation, growth, reshaping, copying, release and printing.
 * Elements are numbered by their own position, so a value read back after a resize shows which
 * place it came from. Printed text is captured as a string and checked by its start, its line
 * count and its column headings.
 */
#include "baselib/containers/dplainmatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "baselib/written.h"

namespace {

// Puts 10 * row + column in each element, so with fewer than ten columns 23 can come only from row
// 2, column 3.
void number(dplainmatrix &m) {
    for (int32_t i = 1; i <= m.rows(); ++i)
        for (int32_t j = 1; j <= m.cols(); ++j)
            m(i, j) = 10 * i + j;
}

} // namespace

// New storage is zero, also where freed storage held other values.
TEST(Dplainmatrix, StorageStartsZeroed) {
    for (int32_t round = 0; round < 3; ++round) {
        dplainmatrix m;
        m.Create(4, 5, 6);
        EXPECT_EQ(30, m.allocated());
        EXPECT_EQ(7, m.row_capacity());
        // Reads up to row 6 although the matrix has 4 rows, because the reserved rows must be zero
        // as well.
        for (int32_t i = 1; i <= 6; ++i)
            for (int32_t j = 1; j <= 5; ++j)
                EXPECT_EQ(0.0, m(i, j));
        m.Fill(-3.5);
    }
    dplainmatrix empty;
    empty.Create(0, 3, 0);
    EXPECT_EQ(0, empty.allocated());
    EXPECT_EQ(3, empty.cols());
}

TEST(Dplainmatrix, ResizeAndReshapeKeepElements) {
    dplainmatrix m;
    m.Create(2, 3, 0);
    number(m);
    m.Resize(4, 3, 0); // grows: old rows kept, new rows zero
    EXPECT_EQ(23, m(2, 3));
    EXPECT_EQ(0, m(4, 1));
    m.Resize(1, 3, 0); // never shrinks the storage
    EXPECT_EQ(12, m.allocated());
    m.Resize(2, 3, 0);
    EXPECT_EQ(21, m(2, 1));
    m.Resize(3, 2, 0); // a new column count reshapes
    EXPECT_EQ(3, m.rows());
    EXPECT_EQ(2, m.cols());
    EXPECT_EQ(11, m(1, 1));
    EXPECT_EQ(22, m(2, 2));
    EXPECT_EQ(0, m(3, 2));

    dplainmatrix copy;
    copy.Assign(m);
    EXPECT_EQ(3, copy.rows());
    EXPECT_EQ(22, copy(2, 2));
    copy.Release();
    EXPECT_EQ(0, copy.allocated());
    EXPECT_EQ(0, copy.rows());
}

TEST(Dplainmatrix, Prints) {
    dplainmatrix m;
    m.Create(2, 3, 0);
    number(m);
    std::string rows = written([&](FILE *f) { m.Print(f, "P", 3); });
    EXPECT_EQ(0u, rows.find("P\n"));
    // One line for the title and one for each of the two rows.
    EXPECT_EQ(3, std::count(rows.begin(), rows.end(), '\n'));

    std::string blocks = written([&](FILE *f) { m.PrintBlocks(f, "B", 3, 2); });
    // Two blocks, columns 1-2 and 3, rows numbered without a bar.
    EXPECT_EQ(0u, blocks.find("B\n       1   2\n     1 "));
    EXPECT_NE(std::string::npos, blocks.find("\n       3\n     1 "));
    EXPECT_EQ(std::string::npos, blocks.find('|'));
}
