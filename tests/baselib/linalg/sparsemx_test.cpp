/*
 * Checks SparseMx, whose rows hold column and value pairs in ascending column order, with rows,
 * columns and positions within a row all counted from 1. Larger edits are mirrored on a dense
 * reference and compared element by element; small ones are worked out by hand. A value of 0 can
 * be a stored entry or an absent one, and get gives 0.0 for both, so tests of structure look at a
 * row's length, index and find instead. Tests of memory compare bytes_in_use of the current
 * context before and after.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "baselib/linalg/sparsemx.h"
#include "baselib/file_fixture.h"
#include "baselib/sparsemx_fixture.h"

namespace {

// Random stores and adds, in random order and with hints of every kind, agree with a dense
// reference and leave every row strictly ascending without duplicates.
TEST(SparseMx, EditsKeepRowsSortedAndAgreeWithDenseReference) {
    // A hint is a guessed position in the row. The rules supply 0 for none, the position returned
    // by the previous edit, which mostly belonged to another row, and a random 0 to 11, which can
    // lie past the end of a row of at most 9 entries. The outcome must not depend on which one is
    // used.
    struct hint_rule {
        const char *name;
        int32_t (*hint)(int32_t last, std::mt19937 &gen);
    };
    const hint_rule rules[] = {
        {"none", [](int32_t, std::mt19937 &) { return 0; }},
        {"returned", [](int32_t last, std::mt19937 &) { return last; }},
        {"stale", [](int32_t, std::mt19937 &gen) { return static_cast<int32_t>(gen() % 12); }},
    };
    const int32_t n = 9;
    for (const hint_rule &rule : rules) {
        SCOPED_TRACE(rule.name);
        SparseMx a(n, n);
        dense reference = dense_zero(n, n);
        // The generator restarts from the same seed for each rule, so a failure can be repeated.
        // The stale rule draws one more number per step, so its edits differ from those of the
        // other two.
        std::mt19937 gen(7);
        int32_t last = 0;
        for (int k = 0; k < 400; ++k) {
            int32_t i = 1 + static_cast<int32_t>(gen() % n);
            int32_t j = 1 + static_cast<int32_t>(gen() % n);
            // Whole numbers from -3 to 3: 400 of them sum to at most 1200 in size, which a double
            // holds exactly, so the comparisons below can ask for equality. Zeros among them are
            // stored like other values.
            double v = static_cast<double>(gen() % 7) - 3.0;
            int32_t hint = rule.hint(last, gen);
            if (gen() % 2) {
                last = a.store(i, j, v, hint);
                reference[i][j] = v;
            } else {
                last = a.add(i, j, v, hint);
                reference[i][j] += v;
            }
            // The returned position is checked at once, because a later insertion into the same
            // row may shift it.
            ASSERT_EQ(a.row[i].index(last), j);
        }
        EXPECT_TRUE(rows_sorted(a, n));
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = 1; j <= n; ++j)
                EXPECT_EQ(a.get(i, j), reference[i][j]) << i << "," << j;
    }
}

TEST(SparseMx, InsertionPlacesColumnsInOrder) {
    SparseMx a(1, 1);
    EXPECT_EQ(a.store(1, 5, 1.0), 1); // empty row: appended
    EXPECT_EQ(a.store(1, 9, 2.0), 2); // beyond the last column: appended
    // The row now reads 2, 5, 9, so column 7 goes in at position 3 next and moves 9 to position 4.
    EXPECT_EQ(a.store(1, 2, 3.0), 1); // before the first column
    EXPECT_EQ(a.add(1, 7, 4.0), 3);   // between two columns
    // The hint is exact here: position 3 holds column 7, and its value becomes 4 + 1 = 5.
    EXPECT_EQ(a.add(1, 7, 1.0, 3), 3);
    EXPECT_EQ(a.add(1, 2, 1.0, 3), 1); // stale hint: found again, not duplicated
    ASSERT_EQ(a.row[1].length(), 4);
    const int32_t columns[] = {2, 5, 7, 9};
    const double values[] = {4.0, 1.0, 5.0, 2.0};
    for (int32_t p = 1; p <= 4; ++p) {
        EXPECT_EQ(a.row[1].index(p), columns[p - 1]);
        EXPECT_EQ(a.row[1].value(p), values[p - 1]);
    }
    EXPECT_EQ(a.scale_element(1, 7, 2.0), 3);
    EXPECT_EQ(a.get(1, 7), 10.0);
    // Column 5 sits at position 2, before the hint 3, so it isn't found. The return value 0 means
    // that nothing was scaled, and the value stays 1.0 as checked below.
    EXPECT_EQ(a.scale_element(1, 5, 2.0, 3), 0); // only positions after the hint
    EXPECT_EQ(a.scale_element(1, 4, 2.0), 0);
    EXPECT_EQ(a.get(1, 5), 1.0);
}

TEST(SparseMx, GetOutsideTheMatrixIsZero) {
    // Columns 3 and 5 go into a matrix of two rows: the row count does not limit the columns. The
    // lookups in row 2 then fall before, between and after the stored columns.
    SparseMx a(2, 2);
    a.store(2, 3, 1.0);
    a.store(2, 5, 1.0);
    EXPECT_EQ(a.get(0, 3), 0.0);
    EXPECT_EQ(a.get(3, 3), 0.0);
    EXPECT_EQ(a.get(1, 3), 0.0); // empty row
    EXPECT_EQ(a.get(2, 2), 0.0);
    EXPECT_EQ(a.get(2, 4), 0.0);
    EXPECT_EQ(a.get(2, 6), 0.0);
    EXPECT_EQ(a.row[2].length(), 2); // nothing inserted
}

// A reference below 1 is an error, not a dialog with the entry dropped; a row beyond the row
// count is an error of its own.
TEST(SparseMx, BadReferencesAreErrors) {
    struct bad_case {
        bool add;
        int32_t i, j;
        const char *message;
        // Null where the case expects no particular debug line.
        const char *debug_line;
    };
    const bad_case cases[] = {
        {false, 0, 5, "BAD Matrix Reference (0,5)", "BAD ELEMENT (0,5) IN SparseMx::STORE\n"},
        {false, 2, -1, "BAD Matrix Reference (2,-1)", "BAD ELEMENT (2,-1) IN SparseMx::STORE\n"},
        {true, -3, 1, "BAD Matrix Reference (-3,1)", "BAD ELEMENT (-3,1) IN SparseMx::ADD\n"},
        {false, 4, 1, "BAD MATRIX MAP ROW", nullptr},
        {true, 4, 1, "BAD MATRIX MAP ROW", nullptr},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.message);
        SparseMx a(3, 3);
        // One entry beforehand lets the check at the end show that a failed call leaves existing
        // rows as they were.
        a.store(2, 2, 1.0);
        // Must exist before the failing call, whose debug output it collects.
        debug_capture debug;
        rt_exception e = raised([&] {
            if (c.add)
                a.add(c.i, c.j, 1.0);
            else
                a.store(c.i, c.j, 1.0);
        });
        EXPECT_EQ(e.kind, rt_error);
        EXPECT_STREQ(e.message, c.message);
        if (c.debug_line) {
            // With start position 0, rfind can match only at the very beginning, so this tests for
            // a prefix and permits further debug text after it.
            EXPECT_EQ(debug.text().rfind(c.debug_line, 0), 0u) << debug.text();
        }
        for (int32_t i = 1; i <= 3; ++i)
            EXPECT_EQ(a.row[i].length(), i == 2 ? 1 : 0);
    }
    SparseMx a(3, 3);
    EXPECT_STREQ(raised([&] { a.scale_element(4, 1, 2.0); }).message, "BAD MATRIX MAP ROW");
}

// The zero test in pack must treat -0.0 as zero and NaN as a value. Row 1 keeps only its NaN in
// column 2, and row 2 only its 3.0 in column 2.
TEST(SparseMx, PackRemovesStoredZerosButKeepsNaN) {
    SparseMx a(2, 2);
    a.store(1, 1, 0.0);
    a.store(1, 2, std::numeric_limits<double>::quiet_NaN());
    a.store(2, 1, -0.0);
    a.store(2, 2, 3.0);
    EXPECT_EQ(a.get(1, 1), 0.0);
    EXPECT_EQ(a.row[1].length(), 2);
    // Taken before packing, to show that pack shortens the row without giving up its room.
    int32_t room = a.row[1].capacity();
    a.pack();
    ASSERT_EQ(a.row[1].length(), 1);
    EXPECT_EQ(a.row[1].index(1), 2);
    EXPECT_TRUE(std::isnan(a.row[1].value(1)));
    EXPECT_EQ(a.row[1].capacity(), room);
    ASSERT_EQ(a.row[2].length(), 1);
    EXPECT_EQ(a.row[2].index(1), 2);
}

TEST(SparseMx, FixRowMakesRowAndColumnStructurallySymmetric) {
    SparseMx a;
    fill_random(a, 6, 3, 11);
    a.fix_row(3, 7.0);
    EXPECT_TRUE(rows_sorted(a, 6));
    for (int32_t j = 1; j <= 6; ++j) {
        EXPECT_EQ(a.get(3, j), j == 3 ? 7.0 : 0.0);
        if (j == 3) continue;
        // every entry (3, j) has its mirror (j, 3), stored as 0
        if (a.row[3].find(j)) {
            // find gives 0 for an absent column. get could not show the mirror entry, since it
            // returns 0.0 either way.
            EXPECT_NE(a.row[j].find(3), 0) << j;
            EXPECT_EQ(a.get(j, 3), 0.0);
        }
    }
    SparseMx b(2, 2);
    b.fix_row(3, 1.0); // beyond the rows: nothing
    EXPECT_EQ(b.row[1].length() + b.row[2].length(), 0);
}

// Both calls carry row 5 into row 2, with the source's diagonal (5,5) landing on the target's
// diagonal (2,2). fold_row adds the values and zeroes row 5, while copy_row_to overwrites and
// leaves row 5 alone.
TEST(SparseMx, FoldAndCopyRowMatchDenseReference) {
    for (bool fold : {true, false}) {
        SCOPED_TRACE(fold ? "fold_row" : "copy_row_to");
        SparseMx a;
        fill_random(a, 7, 4, 3);
        // If this zero were carried over, copy_row_to could overwrite (2,2) with it. Skipped, it
        // leaves (5,5) as the only source for that element, so the expected result doesn't depend
        // on the order of columns.
        a.store(5, 2, 0.0); // a stored zero is not carried over
        dense before = dense_of(a, 7);
        int32_t length = a.row[5].length();
        if (fold)
            a.fold_row(2, 5);
        else
            a.copy_row_to(2, 5);
        dense expected = before;
        for (int32_t j = 1; j <= 7; ++j) {
            double v = before[5][j];
            if (v == 0.0) continue;
            int32_t target = j == 5 ? 2 : j;
            expected[2][target] = fold ? expected[2][target] + v : v;
            if (fold) expected[5][j] = 0.0;
        }
        EXPECT_EQ(dense_of(a, 7), expected);
        // Folding sets the values of row 5 to zero but keeps their entries, so the length is the
        // same in both modes.
        EXPECT_EQ(a.row[5].length(), length); // structure kept
        EXPECT_TRUE(rows_sorted(a, 7));
    }
}

TEST(SparseMx, ResizeKeepsRowsBeyondTheCount) {
    // Baseline for the leak check. The inner block ends the matrix's life before the last
    // comparison.
    uint64_t start = current_context()->bytes_in_use;
    {
        SparseMx a(4, 4);
        a.store(4, 1, 5.0);
        a.store(4, 4, 6.0);
        // Shrinking lowers only the count. Rows 3 and 4 keep their entries within the capacity of
        // 4 and are back when the count grows again.
        a.resize(2, 0);
        EXPECT_EQ(a.count, 2);
        EXPECT_EQ(a.capacity, 4);
        a.resize(4, 0);
        EXPECT_EQ(a.get(4, 1), 5.0);
        EXPECT_EQ(a.get(4, 4), 6.0);
        a.resize(5, 40); // growth moves the rows
        EXPECT_EQ(a.capacity, 40);
        EXPECT_EQ(a.get(4, 4), 6.0);
        EXPECT_EQ(a.row[5].length(), 0);
        a.release();
        EXPECT_EQ(a.count, 0);
        EXPECT_EQ(a.row, nullptr);
        EXPECT_EQ(current_context()->bytes_in_use, start);
        // A released matrix can be sized and filled again; the destructor then has to free this
        // second allocation.
        a.resize(3, 3);
        a.store(3, 3, 1.0);
    }
    EXPECT_EQ(current_context()->bytes_in_use, start);
}

TEST(SparseMx, BandwidthAndRowNorm) {
    SparseMx d(3, 3);
    for (int32_t i = 1; i <= 3; ++i)
        d.store(i, i, 1.0);
    // Preset to -1, which is no valid width, so an output that is not written shows up.
    int32_t lower = -1, upper = -1;
    d.bandwidth(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 0);
    SparseMx a(5, 5);
    a.store(1, 3, 2.0);
    a.store(4, 1, 3.0);
    a.store(5, 5, 4.0);
    // Entry (4,1) lies 4 - 1 = 3 below the diagonal and (1,3) lies 3 - 1 = 2 above it.
    a.bandwidth(lower, upper);
    EXPECT_EQ(lower, 3);
    EXPECT_EQ(upper, 2);
    a.store(5, 2, 1.0);
    // The sum of squares over columns strictly below the bound, without a root. Row 5 holds 1 in
    // column 2 and 4 in column 5: a bound of 0 stands for the row count 5 and leaves only 1, while
    // 6 gives 1 + 16 = 17.
    EXPECT_EQ(a.row_norm2_below(5, 0), 1.0); // below the row count 5
    EXPECT_EQ(a.row_norm2_below(5, 6), 17.0);
}

TEST(SparseMx, KeepDiagonalAndLumping) {
    SparseMx a;
    fill_random(a, 6, 4, 5);
    // Gives row 2 an entry beyond column 4, which lumping over the first 4 columns must leave in
    // place.
    a.add(2, 6, 1.0);
    dense before = dense_of(a, 6);
    SparseMx lumped;
    lumped.copy_rows(a, 0, 0);
    lumped.lump_rows(4, false);
    SparseMx lumped_abs;
    lumped_abs.copy_rows(a, 0, 0);
    lumped_abs.lump_rows(4, true);
    for (int32_t i = 1; i <= 4; ++i) {
        double sum = 0.0, sum_abs = 0.0;
        for (int32_t j = 1; j <= 4; ++j) {
            sum += before[i][j];
            sum_abs += std::fabs(before[i][j]);
        }
        for (int32_t j = 1; j <= 6; ++j) {
            // Within the first 4 columns the whole sum moves to the diagonal and the rest becomes
            // 0; later columns keep their values.
            double expected = j == i ? sum : (j > 4 ? before[i][j] : 0.0);
            EXPECT_EQ(lumped.get(i, j), expected) << i << "," << j;
            EXPECT_EQ(lumped_abs.get(i, j), j == i ? sum_abs : (j > 4 ? before[i][j] : 0.0));
        }
    }
    SparseMx b(3, 3);
    b.store(1, 2, 1.0);
    b.store(2, 2, 5.0);
    b.store(2, 3, 1.0);
    b.store(3, 3, 7.0);
    // Row 1 has no diagonal entry, so one with value 0 is created. Row 2 loses column 3 and keeps
    // 5.0.
    b.keep_diagonal(2);
    ASSERT_EQ(b.row[1].length(), 1);
    EXPECT_EQ(b.row[1].index(1), 1);
    EXPECT_EQ(b.row[1].value(1), 0.0);
    ASSERT_EQ(b.row[2].length(), 1);
    EXPECT_EQ(b.get(2, 2), 5.0);
    EXPECT_EQ(b.row[3].length(), 1); // beyond n: untouched
}

TEST(SparseMx, FixedErrorTexts) {
    EXPECT_STREQ(raised([] { SparseMx::singular_block_error(12); }).message,
                 "The Linear System Solver has encountered\n a Singular Diagonal Block at Node "
                 "Row 12.\nAn equation has collapsed to 0=0\n");
    debug_capture debug;
    // 3 rows of 4 elements make 12, which doesn't match the total of 13.
    EXPECT_STREQ(raised([] { SparseMx::incommensurate_block(3, 4, 13); }).message,
                 "Incommensurate Matrix block");
    EXPECT_EQ(debug.text().rfind("TRAP_BLOCK: 3 ROWS of 4 ELEMENTS <> TOTAL SIZE 13\n", 0), 0u);
}

// A solver's matrix class keeps data of its own, freed when it is deleted through the base.
class owning_matrix : public SparseMx {
public:
    owning_matrix() : SparseMx(10, 10) { own.create(100, 100); }
    dvector own;
};

TEST(SparseMx, DerivedMatrixIsDestroyedThroughTheBase) {
    uint64_t start = current_context()->bytes_in_use;
    SparseMx *a = new owning_matrix;
    a->store(3, 3, 1.0);
    // Relies on a virtual destructor in SparseMx. Without it the delete would be undefined
    // behaviour and the memory of own could stay allocated.
    delete a;
    EXPECT_EQ(current_context()->bytes_in_use, start);
}

} // namespace
