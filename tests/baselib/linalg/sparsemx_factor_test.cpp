/*
 * Checks the incomplete Cholesky factor, the fill patterns, the incomplete LU factor and the block
 * inverses of SparseMx against small dense matrices. Typically a dense matrix, indexed from 1 with
 * row 0 unused, is loaded into a sparse one, which is then factored in place; the dense original
 * stays behind as the reference for products and solves. For Cholesky there is a second reference,
 * a plain row-by-row computation that must agree to the last bit. Failure cases also check that
 * the progress display is closed and that the error texts are the expected ones.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/linalg/sparsemx.h"
#include "baselib/containers/dtensor.h"
#include "baselib/file_fixture.h"
#include "baselib/sparsemx_fixture.h"
#include "baselib/sparsemx_solve_fixture.h"

using namespace solvetest;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// A null message becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string message_of(const rt_exception &e) {
    return e.message ? e.message : "";
}

// Every (i, j) of the first matrix is in the second.
::testing::AssertionResult pattern_within(const SparseMx &a, const SparseMx &b) {
    // Only positions count here, not values: a stored zero in the second matrix satisfies an entry
    // of the first. Row positions start at 1, which leaves 0 free as find's answer for an absent
    // column.
    for (int32_t i = 1; i <= a.count; ++i)
        for (int32_t p = 1; p <= a.row[i].length(); ++p) {
            const int32_t j = a.row[i].index(p);
            if (b.row[i].find(j) == 0)
                return ::testing::AssertionFailure() << "(" << i << "," << j << ") missing";
        }
    return ::testing::AssertionSuccess();
}

// ---- incomplete Cholesky -------------------------------------------------------------------

// On a pattern that holds every entry, the factor is the exact Cholesky factor of the matrix
// with its diagonal raised by 20 %.
TEST(SparseMxFactor, CholeskyOfAFullPatternSolvesTheRaisedMatrix) {
    for (int32_t n : {1, 4, 12}) {
        SCOPED_TRACE(n);
        dense d = full_spd(n, static_cast<uint32_t>(n));
        SparseMx f;
        from_dense(f, d);
        ASSERT_TRUE(f.ilu_factor(n));
        // The reference is raised only after f was loaded from it. ilu_factor applies the factor
        // 1.2 itself, so raising d earlier would raise the sparse matrix twice, by 1.44.
        for (int32_t i = 1; i <= n; ++i)
            d[i][i] *= 1.2;
        dvector b, x;
        fill_vector(b, n, 5);
        f.ilu_solve(x, b);
        EXPECT_LT(relative_gap(x, dense_solve(d, b)), 1e-12);
    }
    dense tri = dense_zero(3, 3);
    tri[1][1] = tri[2][2] = tri[3][3] = 2.0;
    tri[1][2] = tri[2][1] = tri[2][3] = tri[3][2] = -1.0;
    SparseMx f;
    from_dense(f, tri);
    ASSERT_TRUE(f.ilu_factor(3));
    // The factor's diagonal holds the reciprocal of the Cholesky diagonal, so that solves multiply
    // instead of divide: here 1 / sqrt(2.4), about 0.645. Row 1 has nothing to subtract, which is
    // why exact equality can be asked for.
    EXPECT_EQ(f.get(1, 1), 1.0 / std::sqrt(1.2 * 2.0));
}

// A pattern that fills nothing in elimination (a full matrix, a chain numbered along itself) is
// known for one, and its factor without the raise is the plain Cholesky factor, which solves
// the matrix itself; a grid's Laplacian drops fill and is known for it.
TEST(SparseMxFactor, AnUnfilledPatternFactorsExactlyWithoutTheRaise) {
    dense chain = dense_zero(40, 40);
    for (int32_t i = 1; i <= 40; ++i) {
        chain[i][i] = 2.0;
        if (i > 1) chain[i][i - 1] = chain[i - 1][i] = -1.0;
    }
    for (const dense &d : {chain, full_spd(6, 6)}) {
        // The dense matrix carries an unused row 0, so its order is one less than its size: 40 for
        // the chain, 6 for the full matrix.
        const int32_t n = static_cast<int32_t>(d.size()) - 1;
        SCOPED_TRACE(n);
        SparseMx f;
        from_dense(f, d);
        EXPECT_TRUE(f.fills_nothing());
        // With false the diagonal is not raised, so the solution is compared with that of d as it
        // stands, unlike in the test above.
        ASSERT_TRUE(f.ilu_factor(n, false));
        dvector b, x;
        fill_vector(b, n, 5);
        f.ilu_solve(x, b);
        EXPECT_LT(relative_gap(x, dense_solve(d, b)), 1e-12);
    }
    SparseMx grid;
    from_dense(grid, laplacian(4));
    EXPECT_FALSE(grid.fills_nothing());
}

// The incomplete factor reproduces the matrix on the factor's own pattern (the diagonal
// raised by 20 %), whatever pattern it is given, and mirrors L above the diagonal.
TEST(SparseMxFactor, IncompleteCholeskyReproducesTheMatrixOnItsPattern) {
    struct pattern_case {
        const char *name;
        std::function<void(SparseMx &, const SparseMx &)> make;
    };
    const pattern_case cases[] = {
        {"own pattern", [](SparseMx &f, const SparseMx &a) { f.copy(a, nullptr); }},
        {"level 1", [](SparseMx &f, const SparseMx &a) { f.level_fill(a, 1); }},
        {"A A^T pattern", [](SparseMx &f, const SparseMx &a) { f.product_pattern(a, true); }},
    };
    for (int32_t k : {3, 5}) {
        const dense d = laplacian(k);
        const int32_t n = k * k;
        SparseMx a;
        from_dense(a, d);
        for (const pattern_case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", grid " + std::to_string(k));
            SparseMx f;
            c.make(f, a);
            // The factor overwrites f, so the positions to check are saved first; the loop below
            // then covers the pattern that was handed in, whatever the factorisation does to the
            // rows.
            SparseMx pattern;
            pattern.copy_pattern(f);
            ASSERT_TRUE(f.ilu_factor(n));
            const dense l = cholesky_factor(f);
            const dense llt = product(l, transposed(l));
            for (int32_t i = 1; i <= n; ++i)
                for (int32_t p = 1; p <= pattern.row[i].length(); ++p) {
                    const int32_t j = pattern.row[i].index(p);
                    if (j > i) { // L^T, or 0 where the pattern has no mirror
                        EXPECT_EQ(f.get(i, j), f.get(j, i));
                        continue;
                    }
                    // Where the pattern holds a fill position, d is 0 and L L^T must give 0 there
                    // too. Positions outside the pattern are not compared, since an incomplete
                    // factor may differ from the matrix there.
                    const double expected = i == j ? 1.2 * d[i][i] : d[i][j];
                    EXPECT_NEAR(llt[i][j], expected, 1e-13) << i << "," << j;
                }
        }
    }
}

// The factor as a merge of rows computes it: every sum of shared columns walks both rows, and
// every mirror is searched for in its row.
bool plain_cholesky(SparseMx &m, int32_t limit) {
    const int32_t n = m.count;
    // For each finished row, the position of its diagonal entry; slot 0 is unused. Later rows use
    // it to reach the reciprocal pivot without a search, and the second pass starts behind it.
    std::vector<int32_t> diagonal(static_cast<size_t>(n) + 1, 0);
    for (int32_t i = 1; i <= n; ++i) {
        ldvector &r = m.row[i];
        bool pivoted = false;
        for (int32_t p = 1; p <= r.length() && !pivoted; ++p) {
            const int32_t k = r.index(p);
            // Columns ascend, so passing i without having met it means that the row has no
            // diagonal; pivoted stays false and the matrix is refused below.
            if (k > i) break;
            // The sum runs over the columns below k that rows i and k share. Those entries are
            // already factored, because rows go downwards and columns to the right; for k equal to
            // i it is the sum of squares of the row's own entries.
            const double c = m.rowdot(i, k, k);
            if (k < i) {
                // Row k's diagonal already holds 1 / L(k,k), so this product is the division by
                // L(k,k). A real division could round differently and break the bit-for-bit
                // comparison.
                r.value(p) = (r.value(p) - c) * m.row[k].value(diagonal[static_cast<size_t>(k)]);
                continue;
            }
            diagonal[static_cast<size_t>(i)] = p;
            const double pivot = 1.2 * r.value(p) - c;
            // An infinite pivot has to be caught before the sign tests: it would pass them and
            // store 1 / sqrt(inf), a plain 0, as if the row were usable.
            if (!std::isfinite(pivot)) return false;
            // A negative pivot is accepted only in rows past the limit, where its sign is dropped.
            // Take {4, -1; -1, -3}: the first pivot is 4.8, the second 1.2 * -3 - 1 / 4.8, about
            // -3.81. Limit 1 stores 1 / sqrt(3.81), about 0.51; limit 2 refuses. A zero pivot is
            // refused in each row.
            if (pivot > 0.0)
                r.value(p) = 1.0 / std::sqrt(pivot);
            else if (pivot < 0.0 && i > limit)
                r.value(p) = 1.0 / std::sqrt(-pivot);
            else
                return false;
            pivoted = true;
        }
        if (!pivoted) return false;
    }
    // The mirroring waits until each row's lower part is final. Up to here the entries above the
    // diagonal still hold the matrix's values, and the first pass never reads them.
    for (int32_t i = 1; i <= n; ++i) {
        ldvector &r = m.row[i];
        for (int32_t p = diagonal[static_cast<size_t>(i)] + 1; p <= r.length(); ++p) {
            const int32_t j = r.index(p);
            // A column beyond the row count has no row to mirror from, so it counts as unmirrored
            // and passes only if its value is 0. The bound also keeps the row access in range.
            const int32_t q = j <= n ? m.row[j].find(i) : 0;
            if (q > 0)
                r.value(p) = m.row[j].value(q);
            else if (r.value(p) != 0.0)
                return false;
        }
    }
    return true;
}

// The factor gives the plain computation's values bit for bit, on the matrix's own pattern,
// on filled patterns, with stored zeros above the diagonal that have no mirror, and with
// indefinite rows past the limit; an unmirrored entry that is not 0 is refused by both.
TEST(SparseMxFactor, CholeskyMatchesThePlainMergeBitForBit) {
    dense d = dominant(50, 6, 17);
    // Averaging both halves makes the values and the pattern symmetric: an entry present on one
    // side only appears on both with half its value. Without this the mirror check would refuse
    // the matrix.
    for (int32_t i = 1; i <= 50; ++i)
        for (int32_t j = 1; j < i; ++j)
            d[i][j] = d[j][i] = 0.5 * (d[i][j] + d[j][i]);
    // Only the last diagonal turns negative, so with the limit 49 used below row 50 is the one row
    // that takes the branch for negative pivots.
    d[50][50] = -d[50][50];
    SparseMx a;
    from_dense(a, d);
    struct pattern_case {
        const char *name;
        std::function<void(SparseMx &)> make;
        bool factored;
    };
    const pattern_case cases[] = {
        {"own pattern", [&](SparseMx &f) { f.copy(a, nullptr); }, true},
        {"compact copy", [&](SparseMx &f) { f.copy_compact(a); }, true},
        {"level 1", [&](SparseMx &f) { f.level_fill(a, 1); }, true},
        {"A A^T pattern", [&](SparseMx &f) { f.product_pattern(a, true); }, true},
        {"unmirrored zeros",
         [&](SparseMx &f) {
             f.copy(a, nullptr);
             // A zero is stored above the diagonal only where the entry below is absent, so the
             // positions (3,10), (20,27) and (41,48) are used if the random pattern leaves them
             // free.
             for (int32_t i : {3, 20, 41})
                 if (f.get(i + 7, i) == 0.0 && f.row[i + 7].find(i) == 0) f.store(i, i + 7, 0.0);
             // This case does not depend on the random pattern: (49,50) is set to a stored 0 and
             // its mirror in row 50 is taken out.
             f.store(49, 50, 0.0);
             f.row[50].remove(49);
         },
         true},
        {"unmirrored entry",
         [&](SparseMx &f) {
             f.copy(a, nullptr);
             // A value other than 0 is left without its mirror, so the mirroring pass has nothing
             // to replace it with and must refuse the factor.
             f.store(10, 45, 0.25);
             f.row[45].remove(10);
         },
         false},
    };
    for (const pattern_case &c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx f, plain;
        c.make(f);
        // Both factorisations work in place, so the same recipe builds a separate matrix for each.
        c.make(plain);
        const bool factored = f.ilu_factor(49);
        EXPECT_EQ(plain_cholesky(plain, 49), factored);
        EXPECT_EQ(factored, c.factored);
        // After a refusal the rows are only partly factored and need not agree, so their values
        // are not compared.
        if (!factored) continue;
        for (int32_t i = 1; i <= 50; ++i) {
            ASSERT_EQ(f.row[i].length(), plain.row[i].length()) << i;
            for (int32_t p = 1; p <= f.row[i].length(); ++p) {
                EXPECT_EQ(f.row[i].index(p), plain.row[i].index(p));
                EXPECT_EQ(f.row[i].value(p), plain.row[i].value(p)) << i << "," << p;
            }
        }
    }
}

// A factor that would be garbage is refused, and the progress display always ends.
TEST(SparseMxFactor, CholeskyRefusesUnusablePivots) {
    struct refusal {
        const char *name;
        std::vector<std::vector<double>> rows; // entries 0 are absent, except the diagonal
        int32_t limit;
        bool factored;
    };
    // The infinite entry comes with limit 1 on purpose. By the plain computation, row 2 gets an
    // infinite entry and a pivot of 4.8 - inf, which is negative; past the limit its sign alone
    // would be accepted, so only the test for a finite pivot refuses it.
    const refusal cases[] = {
        {"zero pivot", {{0, 0}, {0, 2}}, 2, false},
        {"negative pivot at the limit", {{4, -1}, {-1, -3}}, 2, false},
        {"negative pivot past the limit", {{4, -1}, {-1, -3}}, 1, true},
        {"NaN entry", {{4, nan}, {nan, 4}}, 2, false},
        {"infinite diagonal", {{inf, 1}, {1, 4}}, 2, false},
        {"infinite entry", {{4, inf}, {inf, 4}}, 1, false},
        {"upper entry without its mirror", {{4, 1}, {0, 4}}, 2, false},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        hooked_matrix f;
        f.resize(2, 2);
        for (int32_t i = 1; i <= 2; ++i)
            for (int32_t j = 1; j <= 2; ++j)
                if (c.rows[i - 1][j - 1] != 0.0 || i == j) f.store(i, j, c.rows[i - 1][j - 1]);
        EXPECT_EQ(f.ilu_factor(c.limit), c.factored);
        EXPECT_EQ(f.begins, f.ends);
    }
    // a row without its diagonal has no pivot at all
    hooked_matrix f;
    f.resize(2, 2);
    f.store(1, 1, 4.0);
    f.store(2, 1, 1.0);
    EXPECT_FALSE(f.ilu_factor(2));
    EXPECT_EQ(f.begins, f.ends);
}

// The grid of 12 by 12 gives 144 rows, enough to reach row 100 once in a phase but not row 200.
// The stop makes the result false, yet both phases are expected to begin and end.
TEST(SparseMxFactor, StopRequestAbandonsTheCholeskyFactor) {
    hooked_matrix f;
    from_dense(f, laplacian(12));
    f.stop = true;
    EXPECT_FALSE(f.ilu_factor(f.count));
    EXPECT_EQ(f.texts, (std::vector<std::string>{"Factoring", "Transpose"}));
    EXPECT_EQ(f.ends, 2);
    EXPECT_EQ(f.services, 2); // row 100 of each phase
}

TEST(SparseMxFactor, RowdotNeedsTheLimitColumn) {
    SparseMx a;
    a.resize(2, 2);
    a.store(1, 1, 2.0);
    a.store(1, 3, 5.0);
    a.store(2, 1, 3.0);
    a.store(2, 2, 1.0);
    // Rows 2 and 1 share column 1 only, giving 3 * 2 = 6. The row named first must hold the limit
    // column: row 2 has column 2, while row 1 steps from column 1 to 3, which the message below
    // reports as entry 2, column 3.
    EXPECT_EQ(a.rowdot(2, 1, 2), 6.0);
    debug_capture debug;
    EXPECT_EQ(message_of(raised([&] { a.rowdot(1, 1, 2); })), "NO ROWDOT ELEMENT");
    EXPECT_TRUE(debug.text().starts_with("NO ROWDOT ELEMENT, LISTI=2, COL=3, LIM=2\n"))
        << debug.text();
}

// ---- fill patterns -------------------------------------------------------------------------

TEST(SparseMxFactor, FillsHoldTheMatrixAndGrowWithTheLevel) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const dense d = dominant(30, 3, seed);
        SparseMx a;
        from_dense(a, d);
        // level 0 is the matrix itself
        SparseMx level0;
        level0.level_fill(a, 0);
        ASSERT_EQ(level0.count, a.count);
        for (int32_t i = 1; i <= a.count; ++i) {
            ASSERT_EQ(level0.row[i].length(), a.row[i].length());
            for (int32_t p = 1; p <= a.row[i].length(); ++p) {
                EXPECT_EQ(level0.row[i].index(p), a.row[i].index(p));
                EXPECT_EQ(level0.row[i].value(p), a.row[i].value(p));
            }
        }
        // previous holds the pattern one level lower, starting with the matrix itself, so each
        // level is checked to contain the one before it.
        SparseMx previous, envelope;
        previous.copy(a, nullptr);
        for (int32_t level = 1; level <= 3; ++level) {
            SparseMx f;
            f.level_fill(a, level);
            EXPECT_TRUE(rows_sorted(f, a.count));
            EXPECT_TRUE(pattern_within(previous, f)) << "level " << level;
            // Entries of the matrix keep their values and added positions hold 0; the dense d
            // supplies both, being 0 wherever the matrix has no entry.
            for (int32_t i = 1; i <= a.count; ++i)
                for (int32_t p = 1; p <= f.row[i].length(); ++p)
                    EXPECT_EQ(f.row[i].value(p), d[i][f.row[i].index(p)]);
            previous.copy(f, nullptr);
        }
        envelope.ilu_fill(a);
        EXPECT_TRUE(rows_sorted(envelope, a.count));
        EXPECT_TRUE(pattern_within(a, envelope));
        for (int32_t i = 1; i <= a.count; ++i)
            for (int32_t p = 1; p <= envelope.row[i].length(); ++p)
                EXPECT_EQ(envelope.row[i].value(p), d[i][envelope.row[i].index(p)]);
    }
    dense diagonal = dense_zero(4, 4);
    for (int32_t i = 1; i <= 4; ++i)
        diagonal[i][i] = i;
    SparseMx a, f;
    from_dense(a, diagonal);
    f.ilu_fill(a);
    EXPECT_EQ(dense_of(f, 4), diagonal);
}

// ---- incomplete LU -------------------------------------------------------------------------

// With all the fill elimination makes, the factorisation is the exact LU: L U = A, and the
// solve agrees with a dense one. Fill up to the level of the row count is all of it; the
// envelope is all of it for a banded matrix.
TEST(SparseMxFactor, FullFillLUSolvesExactly) {
    struct fill_case {
        std::string name;
        dense d;
        bool envelope;
    };
    std::vector<fill_case> cases;
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        const int32_t n = 10 + 7 * static_cast<int32_t>(seed);
        cases.push_back({"level fill " + std::to_string(n), dominant(n, 3, seed), false});
        // the Laplacian's band, with unsymmetric values
        dense band = laplacian(static_cast<int32_t>(seed) + 2);
        const dense noise = dominant(static_cast<int32_t>(band.size()) - 1, 4, seed);
        // Noise goes only where the Laplacian has an off-diagonal entry, so the band stays as it
        // is while the two halves get different values. Anything put outside would widen the
        // envelope being tested.
        for (size_t i = 1; i < band.size(); ++i)
            for (size_t j = 1; j < band.size(); ++j)
                if (i != j && band[i][j] != 0.0) band[i][j] += 0.5 * noise[i][j] + 0.125;
        cases.push_back({"envelope of a band " + std::to_string(seed), band, true});
        cases.push_back({"level fill of a band " + std::to_string(seed), band, false});
    }
    for (const fill_case &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = static_cast<int32_t>(c.d.size()) - 1;
        SparseMx a, f;
        from_dense(a, c.d);
        if (c.envelope)
            f.ilu_fill(a);
        else
            f.level_fill(a, n);
        dvector b, pivots, x;
        fill_vector(b, n, 10);
        ASSERT_TRUE(f.lu_factor(pivots));
        // The factorisation keeps part of its result in pivots, so f alone does not describe L and
        // U; the solve below needs the same vector.
        auto [l, u] = lu_factors(f, pivots);
        const dense lu = product(l, u);
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = 1; j <= n; ++j)
                ASSERT_NEAR(lu[i][j], c.d[i][j], 1e-12) << i << "," << j;
        f.lu_solve(x, pivots, b);
        EXPECT_LT(relative_gap(x, dense_solve(c.d, b)), 1e-12);
    }
}

// A zero, infinite or NaN pivot or factor entry fails the factorisation, so that the caller
// can fall back to a simpler preconditioner instead of solving with garbage.
TEST(SparseMxFactor, LUFailsOnAnUnusablePivot) {
    struct failure {
        const char *name;
        dense d;
    };
    auto two = [](double a11, double a12, double a21, double a22) {
        dense d = dense_zero(2, 2);
        d[1][1] = a11;
        d[1][2] = a12;
        d[2][1] = a21;
        d[2][2] = a22;
        return d;
    };
    // The first matrix is regular but has a 0 on its diagonal, and failure is expected because
    // rows are not exchanged. In the second the last pivot is 4 - 2 * 2 = 0. In the last the
    // multiplier 1e300 / 1e-300 would be 1e600, beyond the range of a double.
    const failure cases[] = {
        {"zero pivot", two(0, 1, 1, 0)},
        {"pivot cancelled to zero", two(1, 2, 2, 4)},
        {"NaN entry", two(1, nan, 1, 1)},
        {"infinite entry", two(1, 1, inf, 1)},
        {"overflowing multiplier", two(1e-300, 1, 1e300, 1)},
    };
    for (const failure &c : cases) {
        SCOPED_TRACE(c.name);
        hooked_matrix f;
        from_dense(f, c.d);
        dvector pivots;
        EXPECT_FALSE(f.lu_factor(pivots));
        EXPECT_EQ(f.begins, 1);
        EXPECT_EQ(f.ends, 1);
    }
    hooked_matrix f;
    from_dense(f, two(2, 1, 1, 2));
    dvector pivots;
    EXPECT_TRUE(f.lu_factor(pivots));
    EXPECT_EQ(f.texts, std::vector<std::string>{"Factoring"});
}

// ---- block inverses ------------------------------------------------------------------------

TEST(SparseMxFactor, BlockInversesInvertTheDiagonalBlocks) {
    const int32_t n = 6;
    for (bool root : {false, true}) {
        // The inverse root is tested on a symmetric positive definite matrix, whose diagonal
        // blocks are so too and therefore have a real root; the plain inverse also takes
        // unsymmetric blocks.
        const dense d = root ? full_spd(n, 3) : dominant(n, 4, 3);
        SparseMx a;
        from_dense(a, d);
        for (int32_t m : {1, 2, 3, 6}) {
            SCOPED_TRACE(std::string(root ? "root " : "inverse ") + std::to_string(m));
            SparseMx b;
            dtensor t;
            a.block_inverse_rows(b, m, root);
            a.block_inverse_tensor(t, m, root);
            ASSERT_EQ(b.count, n);
            ASSERT_EQ(t.count, n / m);
            for (int32_t block = 1; block <= n / m; ++block) {
                // The rows before the block: with m = 3, block 2 has base 3 and covers rows and
                // columns 4 to 6. The row form stores matrix columns, the tensor form counts from
                // 1 within the block, and both must hold identical values.
                const int32_t base = (block - 1) * m;
                for (int32_t k = 1; k <= m; ++k) {
                    const ldvector &r = b.row[base + k];
                    ASSERT_EQ(r.length(), m);
                    for (int32_t c = 1; c <= m; ++c) {
                        EXPECT_EQ(r.index(c), base + c);
                        EXPECT_EQ(r.value(c), t(block, k, c));
                    }
                }
                // inverse: B A = I; inverse root: B B A = I
                for (int32_t i = 1; i <= m; ++i)
                    for (int32_t j = 1; j <= m; ++j) {
                        double s = 0.0;
                        for (int32_t k = 1; k <= m; ++k) {
                            // left is an entry of B, or of B B for the root. For a 1 by 1 block
                            // holding 4, the inverse 0.25 gives 0.25 * 4 = 1, and the root 0.5
                            // gives 0.5 * 0.5 * 4 = 1.
                            double left = t(block, i, k);
                            if (root) {
                                left = 0.0;
                                for (int32_t q = 1; q <= m; ++q)
                                    left += t(block, i, q) * t(block, q, k);
                            }
                            s += left * d[base + k][base + j];
                        }
                        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
                    }
            }
        }
    }
}

TEST(SparseMxFactor, BlockInversesRefuseBadBlocks) {
    SparseMx a;
    from_dense(a, dominant(7, 2, 1));
    SparseMx b;
    dtensor t;
    // Seven rows cannot be split into blocks of 2, and a block size of 0 has to be refused before
    // anything is divided by it. Both forms must give the same full text, of which only the
    // beginning is fixed here.
    for (int32_t m : {2, 0}) {
        const std::string text = message_of(raised([&] { a.block_inverse_rows(b, m, false); }));
        EXPECT_EQ(text.rfind("Error: Size Mismatch\n", 0), 0u) << text;
        EXPECT_EQ(message_of(raised([&] { a.block_inverse_tensor(t, m, false); })), text);
    }
    // block 2 of a 4 x 4 matrix is singular; block 1 is written before the failure
    dense d = dense_zero(4, 4);
    d[1][1] = 2.0;
    d[2][2] = 4.0;
    d[3][3] = d[3][4] = d[4][3] = d[4][4] = 1.0;
    from_dense(a, d);
    for (int32_t stage = 1; stage <= 2; ++stage) {
        // A fresh capture for each stage, so that the text checked below starts with that stage's
        // own output.
        debug_capture debug;
        const rt_exception e = raised([&] {
            if (stage == 1)
                a.block_inverse_rows(b, 2, false);
            else
                a.block_inverse_tensor(t, 2, false);
        });
        EXPECT_EQ(message_of(e), "The Linear System Solver has encountered\n a Singular Diagonal "
                                 "Block at Node Row 2.\nAn equation has collapsed to 0=0\n");
        EXPECT_TRUE(debug.text().starts_with("SINGULAR DIAGONAL AT BLOCK ROW 2 (3-4)!\n"))
            << debug.text();
    }
    // Block 1 is diag(2, 4), so its inverse 0.5 and 0.25 must still be there after block 2 failed:
    // a failure does not clear the blocks already done.
    EXPECT_EQ(b.get(1, 1), 0.5);
    EXPECT_EQ(b.get(2, 2), 0.25);
    EXPECT_EQ(t(1, 2, 2), 0.25);
}

} // namespace
