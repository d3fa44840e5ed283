/*
 * Checks the text SparseMx writes when it prints itself, then the product checks, the dominant
 * eigenvalue estimate and the sorting of run stops from failures. The print tests build a small
 * matrix, print it into a text_stream and compare the captured text exactly, so spacing and
 * trailing blanks count as part of the format. Where a value's digits depend on the formatter, the
 * expected text goes through the same bstring conversion instead of being spelled out. Messages
 * sent to the debug output are read through a debug_capture, which has to exist before the call
 * that writes them.
 */
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/linalg/sparsemx.h"
#include "baselib/text/bstring.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/dvectorref.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/file_fixture.h"
#include "baselib/sparsemx_fixture.h"

namespace {

// A final newline adds no empty line, but a leading one does: "\nT\n" gives "" and "T". The line
// counts below rely on both.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The bstring is not assumed to end in a null, so its length is passed along with its text.
std::string number(double v) {
    bstring s;
    s.from_double(v);
    return std::string(s.text, s.length);
}

// 1 2 . . .
// . 3 . . .
// 4 . 5 . 6
void small_matrix(SparseMx &a) {
    // Column 5 lies beyond the three rows, so the printers also meet an entry outside the square
    // part.
    a.resize(3, 3);
    a.store(1, 1, 1.0);
    a.store(1, 2, 2.0);
    a.store(2, 2, 3.0);
    a.store(3, 1, 4.0);
    a.store(3, 3, 5.0);
    a.store(3, 5, 6.0);
}

TEST(SparseMxPrint, RowsListTheirEntriesFiveToALine) {
    SparseMx a(1, 1);
    // Only even columns are filled, so a printer that wrote an entry's position in the row instead
    // of its column would fail: the third entry must show 6, not 3.
    for (int32_t j = 1; j <= 7; ++j)
        a.store(1, 2 * j, 0.5 * j);
    text_stream out;
    a.print(out.file(), "SPACE JACOBIAN");
    std::vector<std::string> lines = lines_of(out.text());
    // A blank line, the title, the row header and seven entries split as 5 + 2 make five lines.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "SPACE JACOBIAN");
    // Only fixed parts of the header are compared; what follows each @ is left open.
    EXPECT_EQ(lines[2].rfind("ROW 1 @", 0), 0u);
    EXPECT_NE(lines[2].find(") DATA @"), std::string::npos);
    std::string first, second;
    char entry[64];
    for (int32_t j = 1; j <= 7; ++j) {
        snprintf(entry, sizeof entry, "(%5d)%10s ", 2 * j, number(0.5 * j).c_str());
        (j <= 5 ? first : second) += entry;
    }
    EXPECT_EQ(lines[3], first);
    EXPECT_EQ(lines[4], second);

    SparseMx empty;
    text_stream title_only;
    empty.print(title_only.file(), "T");
    EXPECT_EQ(title_only.text(), "\nT\n");
}

// Row 2 holds nothing and must still print its heading, with no column line after it.
TEST(SparseMxPrint, MapListsColumnsTenToALine) {
    SparseMx a(2, 2);
    for (int32_t j = 1; j <= 12; ++j)
        a.store(1, j, 1.0);
    text_stream out;
    a.print_map(out.file(), "MAP");
    EXPECT_EQ(out.text(), "\nMAP\nROW 1\n"
                          "    1     2     3     4     5     6     7     8     9    10 \n"
                          "   11    12 \n"
                          "ROW 2\n");
}

TEST(SparseMxPrint, ProfileOfADiagonalMatrix) {
    SparseMx a(3, 3);
    for (int32_t i = 1; i <= 3; ++i)
        a.store(i, i, 1.0);
    text_stream out;
    a.print_profile(out.file(), "PROFILE");
    EXPECT_EQ(out.text(), "\nPROFILE\n(1 elements per column)\n"
                          "    1|    0  O  +0\n"
                          "    2|    0  O  +0\n"
                          "    3|    0  O  +0\n");
}

// The numbers on either side of the picture are the offsets of the row's first and last entries
// from the diagonal: row 3 holds columns 1, 3 and 5, hence -2 and +2.
TEST(SparseMxPrint, ProfileShowsEachRowsExtent) {
    SparseMx a;
    small_matrix(a);
    text_stream out;
    a.print_profile(out.file(), "P");
    // half width 2: five columns, the diagonal in the middle
    EXPECT_EQ(out.text(), "\nP\n(1 elements per column)\n"
                          "    1|    0    OX   +1\n"
                          "    2|    0    O    +0\n"
                          "    3|   -2  X O X  +2\n");
}

// The expected text pins one character per block size: 2 prints as 2, 12 as c and 40 as E, which
// fits digits followed by a to z from 10 and A to Z from 36. Parentheses mark the diagonal. An
// off-diagonal entry shows the larger of its two blocks, so (1, 2) gives c and (3, 1) gives E. The
// entry in column 5 has no block and does not appear.
TEST(SparseMxPrint, BlockMapShowsBlockSizes) {
    bvector bsize;
    bsize.create(3, 3);
    bsize[1] = 2;
    bsize[2] = 12;
    bsize[3] = 40;
    SparseMx a;
    small_matrix(a);
    text_stream out;
    a.print_block_map(out.file(), "BLOCKS", bsize);
    EXPECT_EQ(out.text(), "\nBLOCKS\n(Entries represent block size)\n"
                          "(2)c \n"
                          " (c) \n"
                          "E (E)\n");
}

TEST(SparseMxPrint, DensityMapGroupsRowsAndColumns) {
    const int32_t n = 250;
    SparseMx a(n, n);
    for (int32_t i = 1; i <= n; ++i)
        a.store(i, i, 1.0);
    text_stream out;
    a.print_xmap(out.file(), "XMAP");
    std::vector<std::string> lines = lines_of(out.text());
    // Three heading lines come first, then 250 / 3 rounded down, or 83, lines of map.
    ASSERT_EQ(lines.size(), 3u + 83u);
    EXPECT_EQ(lines[2], "(Each X represents 3 elements)");
    EXPECT_EQ(lines[3], "X" + std::string(83, ' '));
    EXPECT_EQ(lines.back(), std::string(82, ' ') + "X ");
}

TEST(SparseMxPrint, DenseTableOfAColumnRange) {
    SparseMx a;
    small_matrix(a);
    text_stream out;
    a.print_dense(out.file(), 2, 3, "DENSE");
    std::string expected =
        "\nDENSE\n                 2         3    \n" + std::string(30, '-') + "\n";
    // These are columns 2 and 3 of the small matrix, with 0 where nothing is stored; the entries
    // in columns 1 and 5 fall outside the range and must not show.
    const double rows[3][2] = {{2, 0}, {3, 0}, {0, 5}};
    for (int32_t i = 0; i < 3; ++i) {
        char line[128];
        snprintf(line, sizeof line, "%6d | %10s %10s \n", i + 1, number(rows[i][0]).c_str(),
                 number(rows[i][1]).c_str());
        expected += line;
    }
    EXPECT_EQ(out.text(), expected);
}

TEST(SparseMxPrint, ProductChecks) {
    SparseMx a;
    fill_random(a, 6, 3, 4);
    dvector x, y, yt;
    fill_vector(x, 6, 1);
    a.mv_serial(y, x);
    a.mtv_serial(yt, x);
    {
        // The inner block ends this capture before the next one starts, so each sees only the
        // output of its own checks.
        debug_capture debug;
        EXPECT_TRUE(a.check_mv(y, x));
        EXPECT_TRUE(a.check_mtv(yt, x));
        EXPECT_EQ(debug.text(), "");
    }
    // Spoiling one component must fail the check and mark that row alone.
    y[4] += 1e-3;
    debug_capture debug;
    EXPECT_FALSE(a.check_mv(y, x));
    std::vector<std::string> lines = lines_of(debug.text());
    // One summary line and one line for each of the six rows, so lines[i] belongs to row i.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("MV Mismatch RMS ", 0), 0u);
    for (int32_t i = 1; i <= 6; ++i) {
        // The length test has to come first: on a line shorter than two characters size() - 2
        // would wrap around and substr would throw.
        bool marked =
            lines[static_cast<size_t>(i)].size() >= 2 &&
            lines[static_cast<size_t>(i)].substr(lines[static_cast<size_t>(i)].size() - 2) == " *";
        EXPECT_EQ(marked, i == 4) << lines[static_cast<size_t>(i)];
    }
}

void diagonal(SparseMx &a, std::initializer_list<double> values) {
    // The list's length sets the row count, and i is raised before each store because rows and
    // columns count from 1.
    a.resize(static_cast<int32_t>(values.size()), 0);
    int32_t i = 0;
    for (double v : values) {
        ++i;
        a.store(i, i, v);
    }
}

TEST(SparseMxPrint, DominantEigenvalue) {
    dvectorpool vectors(2, 2);
    SparseMx a;
    diagonal(a, {1.0, 3.0});
    EXPECT_NEAR(a.big_eigen(vectors, 0.0, 1.0, 1e-12, false, nullptr), 3.0, 1e-9);
    // normal equations: the root of the dominant eigenvalue of A^T A, with A's sign
    SparseMx b;
    // A^T A has the diagonal 4, 1, 0.25; the root of 4 is 2, and the sign of the entry behind it
    // makes the result -2.
    diagonal(b, {-2.0, 1.0, 0.5});
    EXPECT_NEAR(b.big_eigen(vectors, 1.0, 0.5, 1e-12, true, nullptr), -2.0, 1e-9);
    dvector ratios;
    SparseMx c;
    diagonal(c, {4.0, 4.0, 4.0});
    // Every vector is an eigenvector of 4 I, so the estimate and each row's ratio come out as
    // exactly 4 and can be compared without a tolerance.
    EXPECT_EQ(c.big_eigen(vectors, 0.0, 2.0, 1e-12, false, &ratios), 4.0);
    ASSERT_EQ(ratios.length(), 3);
    for (int32_t i = 1; i <= 3; ++i)
        EXPECT_EQ(ratios[i], 4.0);
    SparseMx z;
    diagonal(z, {1.0, 1.0});
    EXPECT_EQ(z.big_eigen(vectors, 0.0, 0.0, 1e-12, false, nullptr), 0.0); // vanishing start
    // every work vector went back
    dvector *first = vectors.get_work(1, 1);
    dvector *second = vectors.get_work(1, 1);
    dvector *third = vectors.get_work(1, 1);
    vectors.return_work(first);
    vectors.return_work(second);
    vectors.return_work(third);
    EXPECT_EQ(vectors.get_work(1, 1), first);
}

// A failure inside the iteration is reported and the estimate returned.
TEST(SparseMxPrint, DominantEigenvalueReportsAFailedIteration) {
    dvectorpool vectors(2, 2);
    SparseMx a;
    diagonal(a, {1.0, 3.0});
    {
        double storage[1];
        // Two rows need two ratios, but this vector is tied to an array of one element, so sizing
        // it raises the exception inside big_eigen.
        dvectorref fixed(storage, 1); // cannot be resized to hold the ratios
        debug_capture debug;
        double r = a.big_eigen(vectors, 0.0, 1.0, 1e-12, false, &fixed);
        // The estimate has to survive the failure, still within 1e-9 of the eigenvalue 3.
        EXPECT_NEAR(r, 3.0, 1e-9);
        EXPECT_NE(debug.text().find("CAUGHT EXCEPTION IN BIG_EIGEN. RETURN R1="),
                  std::string::npos);
    }
}

// What big_eigen and the like must let pass: the run's stops and interrupts.
TEST(SparseMxPrint, RunControlRequestsAreToldFromFailures) {
    struct kind_case {
        rt_exception e;
        bool stops;
    };
    // For rt_error the message decides: none at all or "INTERRUPT" stops the run, while an
    // ordinary error text is a failure. The close, end-run and edit kinds stop it without a
    // message, and a script error does not.
    const kind_case cases[] = {
        {rt_exception(rt_error), true}, // a pending stop
        {rt_exception("INTERRUPT", rt_error), true},
        {rt_exception(rt_close), true},
        {rt_exception(rt_end_run), true},
        {rt_exception(rt_edit), true},
        {rt_exception("VECTOR LENGTH ERROR", rt_error), false},
        {rt_exception("Line 3", rt_script), false},
    };
    for (const kind_case &c : cases)
        EXPECT_EQ(SparseMx::stops_the_run(c.e), c.stops) << c.e.kind;
}

} // namespace
