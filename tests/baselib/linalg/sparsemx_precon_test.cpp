#include <cmath>
#include <functional>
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

std::string message_of(const rt_exception &e) {
    return e.message ? e.message : "";
}

// max |(a x)[i] - b[i]| / (1 + max |b|)
double residual(const dense &a, const dvector &x, const dvector &b) {
    const std::vector<double> ax = dense_mv(a, x, false);
    double gap = 0.0, scale = 1.0;
    for (int32_t i = 1; i <= b.length(); ++i) {
        gap = std::fmax(gap, std::fabs(ax[static_cast<size_t>(i)] - b[i]));
        scale = std::fmax(scale, std::fabs(b[i]));
    }
    return gap / scale;
}

// The symmetric Gauss-Seidel matrix (D + L) D^-1 (D + U) of a, with D, L and U its block
// diagonal of blocks of m rows and the parts below and above it; m = 1 is the point form.
dense gauss_seidel(const dense &a, int32_t m) {
    const int32_t n = static_cast<int32_t>(a.size()) - 1;
    dense lower = dense_zero(n, n), upper = dense_zero(n, n), block = dense_zero(n, n);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j) {
            const int32_t bi = (i - 1) / m, bj = (j - 1) / m;
            if (bi == bj) block[i][j] = a[i][j];
            if (bi >= bj) lower[i][j] = a[i][j];
            if (bi <= bj) upper[i][j] = a[i][j];
        }
    // D^-1 (D + U) column by column
    dense right = dense_zero(n, n);
    for (int32_t j = 1; j <= n; ++j) {
        dvector column;
        column.create(n, n);
        for (int32_t i = 1; i <= n; ++i)
            column[i] = upper[i][j];
        const std::vector<double> solved = dense_solve(block, column);
        for (int32_t i = 1; i <= n; ++i)
            right[i][j] = solved[static_cast<size_t>(i)];
    }
    return product(lower, right);
}

// A matrix some of whose rows hold entries left of their diagonal and none right of it,
// with the transposed solves' column scans in mind: the upper part of such a row is reached
// by no forward scan.
dense lower_heavy() {
    dense d = dominant(9, 2, 7);
    for (int32_t i : {5, 7, 8})
        for (int32_t j = i + 1; j <= 9; ++j)
            d[i][j] = 0.0;
    d[7][2] = 0.5;
    d[7][4] = -0.25;
    d[8][1] = 0.75;
    d[8][3] = 0.125;
    d[8][6] = -0.5;
    return d;
}

// ---- incomplete Cholesky factor ------------------------------------------------------------

TEST(SparseMxPrecon, IluSolveOfAOneByOne) {
    SparseMx f;
    f.resize(1, 1);
    f.store(1, 1, 4.0);
    ASSERT_TRUE(f.ilu_factor(1));
    EXPECT_EQ(f.get(1, 1), 1.0 / std::sqrt(4.8));
    dvector b, x;
    b.create(1, 1);
    b[1] = 2.4;
    f.ilu_solve(x, b);
    EXPECT_NEAR(x[1], 0.5, 1e-15);
}

// The two halves of the split preconditioner: y = L^-1 b and x = L^-T y, x in place of y.
TEST(SparseMxPrecon, IluForwardAndBackwardApplyTheSplitFactor) {
    SparseMx f;
    from_dense(f, laplacian(4));
    ASSERT_TRUE(f.ilu_factor(f.count));
    const dense l = cholesky_factor(f);
    dvector b, y, x;
    fill_vector(b, f.count, 3);
    f.ilu_forward(y, b);
    EXPECT_LT(residual(l, y, b), 1e-14);
    dvector z;
    z.assign(y);
    f.ilu_backward(z, z);
    EXPECT_LT(residual(transposed(l), z, y), 1e-14);
    f.ilu_solve(x, b);
    for (int32_t i = 1; i <= f.count; ++i)
        EXPECT_EQ(x[i], z[i]);
}

// The plain sweeps over the factor, entry by entry in column order: what the solves must give
// to the last bit, however they walk the rows.
void plain_forward(const SparseMx &f, dvector &y, const dvector &b) {
    y.resize(f.count, f.count);
    for (int32_t i = 1; i <= f.count; ++i) {
        const ldvector &r = f.row[i];
        double s = 0.0;
        int32_t p = 1;
        for (; r.index(p) < i; ++p)
            s += r.value(p) * y[r.index(p)];
        y[i] = r.value(p) * (b[i] - s);
    }
}

void plain_backward(const SparseMx &f, dvector &x, const dvector &y) {
    x.resize(f.count, f.count);
    for (int32_t i = f.count; i >= 1; --i) {
        const ldvector &r = f.row[i];
        int32_t p = 1;
        while (r.index(p) < i)
            ++p;
        double s = 0.0;
        for (int32_t q = p + 1; q <= r.length(); ++q)
            s += r.value(q) * x[r.index(q)];
        x[i] = r.value(p) * (y[i] - s);
    }
}

// The sweeps start each row at the diagonal position the factor recorded: on a factor whose
// rows lie in one block, on one whose rows changed after factoring (a record that no longer
// holds the diagonal, a row without a record) and on one never factored here, they give the
// plain sweeps' values bit for bit.
TEST(SparseMxPrecon, IluSweepsMatchThePlainSweepsBitForBit) {
    dense d = dominant(60, 7, 11);
    for (int32_t i = 1; i <= 60; ++i)
        for (int32_t j = 1; j < i; ++j)
            d[i][j] = d[j][i] = 0.5 * (d[i][j] + d[j][i]);
    SparseMx a;
    from_dense(a, d);
    SparseMx f;
    f.copy_compact(a);
    ASSERT_TRUE(f.ilu_factor(f.count));
    ASSERT_EQ(f.diagpos.length(), f.count);
    SparseMx shifted, unrecorded;
    shifted.copy(f, nullptr);
    unrecorded.copy(f, nullptr);
    // A stored zero left of the diagonal moves it one place on; a record cut short leaves the
    // last rows without one.
    for (int32_t i : {9, 30, 60})
        shifted.store(i, 1, 0.0);
    shifted.diagpos.resize(60, 60);
    for (int32_t i = 1; i <= 60; ++i)
        shifted.diagpos[i] = f.diagpos[i];
    shifted.diagpos[12] = 1;
    unrecorded.diagpos.resize(20, 20);
    dvector b;
    fill_vector(b, 60, 5);
    for (const SparseMx *m : {&f, &shifted, &unrecorded}) {
        dvector y, x, expected_y, expected_x, z;
        m->ilu_forward(y, b);
        plain_forward(*m, expected_y, b);
        m->ilu_backward(x, y);
        plain_backward(*m, expected_x, expected_y);
        m->ilu_solve(z, b);
        for (int32_t i = 1; i <= 60; ++i) {
            EXPECT_EQ(y[i], expected_y[i]) << i;
            EXPECT_EQ(x[i], expected_x[i]) << i;
            EXPECT_EQ(z[i], expected_x[i]) << i;
        }
    }
}

// ---- incomplete LU factors -----------------------------------------------------------------

// Whatever the factors hold, the solves invert L U and its transpose.
TEST(SparseMxPrecon, LUSolvesInvertTheFactorsAndTheirTranspose) {
    struct factor_case {
        const char *name;
        dense d;
    };
    const factor_case cases[] = {
        {"structurally symmetric", dominant(25, 3, 11)},
        {"rows without an upper part", lower_heavy()},
        {"Laplacian", laplacian(5)},
    };
    for (const factor_case &c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx f;
        from_dense(f, c.d);
        dvector pivots, b, x, xt;
        ASSERT_TRUE(f.lu_factor(pivots));
        auto [l, u] = lu_factors(f, pivots);
        const dense lu = product(l, u);
        fill_vector(b, f.count, 17);
        f.lu_solve(x, pivots, b);
        EXPECT_LT(residual(lu, x, b), 1e-13);
        f.lu_solvet(xt, pivots, b);
        EXPECT_LT(residual(transposed(lu), xt, b), 1e-13);
        // and on the matrix the factors come from, where the fill they drop is small
        EXPECT_LT(residual(c.d, x, b), 0.5);
    }
}

TEST(SparseMxPrecon, TransposedLUSolveOfTwoByTwo) {
    SparseMx f;
    f.resize(2, 2);
    f.store(1, 1, 9.0); // U's diagonal lives in the pivots
    f.store(1, 2, 3.0); // u
    f.store(2, 1, 0.5); // l
    f.store(2, 2, 9.0);
    dvector pivots, b, x;
    pivots.create(2, 2);
    pivots[1] = 2.0;
    pivots[2] = 4.0;
    b.create(2, 2);
    b[1] = 1.0;
    b[2] = 5.0;
    f.lu_solvet(x, pivots, b);
    const double x2 = (5.0 - 3.0 * 1.0 / 2.0) / 4.0;
    EXPECT_EQ(x[2], x2);
    EXPECT_EQ(x[1], 1.0 / 2.0 - 0.5 * x2);
}

// ---- Gauss-Seidel sweeps -------------------------------------------------------------------

TEST(SparseMxPrecon, SweepsInvertTheirSplitting) {
    dense diagonal = dense_zero(5, 5);
    for (int32_t i = 1; i <= 5; ++i)
        diagonal[i][i] = 0.5 * i;
    struct sweep_case {
        const char *name;
        dense d;
        int32_t block;
    };
    const sweep_case cases[] = {
        {"diagonal", diagonal, 1},
        {"point", dominant(24, 4, 5), 1},
        {"rows without an upper part", lower_heavy(), 1},
        {"blocks of 2", dominant(24, 4, 6), 2},
        {"blocks of 3", dominant(24, 4, 7), 3},
        {"one block", dominant(6, 3, 8), 6},
    };
    for (const sweep_case &c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        from_dense(a, c.d);
        const dense m = gauss_seidel(c.d, c.block);
        dvector b, x;
        fill_vector(b, a.count, 23);
        if (c.block == 1) {
            // the transposed sweep first: it needs no earlier sweep on the matrix
            a.sgs_solvet(x, b);
            EXPECT_LT(residual(transposed(m), x, b), 1e-13);
            a.sgs_solve(x, b);
            EXPECT_LT(residual(m, x, b), 1e-13);
            a.sgs_solvet(x, b);
            EXPECT_LT(residual(transposed(m), x, b), 1e-13);
            continue;
        }
        dtensor t;
        a.block_inverse_tensor(t, c.block, false);
        a.bsgs_solve(x, t, b);
        EXPECT_LT(residual(m, x, b), 1e-13);
    }
}

// As the preconditioner of a stationary iteration x += M^-1 (b - A x), every sweep shrinks
// the residual of a diagonally dominant system (the transposed sweep on A^T x = b).
TEST(SparseMxPrecon, SweepsReduceTheResidual) {
    const dense d = dominant(40, 4, 13);
    SparseMx a;
    from_dense(a, d);
    dtensor t;
    a.block_inverse_tensor(t, 4, false);
    dvector b;
    fill_vector(b, a.count, 29);
    for (int32_t form = 1; form <= 3; ++form) {
        SCOPED_TRACE(form);
        dvector x, r, step;
        x.create(a.count, a.count);
        double last = 1e300;
        for (int32_t sweep = 1; sweep <= 8; ++sweep) {
            if (form == 2)
                a.mtv_serial(r, x); // M^T is the splitting of A^T
            else
                a.mv_serial(r, x);
            double norm = 0.0;
            for (int32_t i = 1; i <= a.count; ++i) {
                r[i] = b[i] - r[i];
                norm += r[i] * r[i];
            }
            EXPECT_LT(std::sqrt(norm), 0.7 * last) << "sweep " << sweep;
            last = std::sqrt(norm);
            if (form == 1) a.sgs_solve(step, r);
            if (form == 2) a.sgs_solvet(step, r);
            if (form == 3) a.bsgs_solve(step, t, r);
            for (int32_t i = 1; i <= a.count; ++i)
                x[i] += step[i];
        }
    }
}

TEST(SparseMxPrecon, OneBlockSweepIsTheBlockInverse) {
    const dense d = dominant(5, 3, 2);
    SparseMx a;
    from_dense(a, d);
    dtensor t;
    a.block_inverse_tensor(t, 5, false);
    dvector b, y;
    fill_vector(b, 5, 1);
    a.bsgs_solve(y, t, b);
    for (int32_t i = 1; i <= 5; ++i) {
        double s = 0.0;
        for (int32_t c = 1; c <= 5; ++c)
            s += t(1, i, c) * b[c];
        EXPECT_EQ(y[i], s);
    }
}

// The solves run in every iteration of a preconditioned solver: once their vectors have the
// right length they allocate nothing.
TEST(SparseMxPrecon, RepeatedSolvesAllocateNothing) {
    SparseMx a, cholesky, lu;
    from_dense(a, dominant(30, 4, 21));
    SparseMx spd;
    from_dense(spd, laplacian(5));
    cholesky.copy(spd, nullptr);
    ASSERT_TRUE(cholesky.ilu_factor(cholesky.count));
    lu.level_fill(a, 1);
    dvector pivots, b, bs, x;
    ASSERT_TRUE(lu.lu_factor(pivots));
    dtensor t;
    a.block_inverse_tensor(t, 3, false);
    fill_vector(b, a.count, 4);
    fill_vector(bs, spd.count, 4);
    const std::function<void()> solves[] = {
        [&] { cholesky.ilu_solve(x, bs); },  [&] { lu.lu_solve(x, pivots, b); },
        [&] { lu.lu_solvet(x, pivots, b); }, [&] { a.sgs_solve(x, b); },
        [&] { a.sgs_solvet(x, b); },         [&] { a.bsgs_solve(x, t, b); },
    };
    for (const auto &solve : solves) {
        solve(); // sizes x and the matrix's work members
        const uint64_t before = current_context()->bytes_in_use;
        solve();
        solve();
        EXPECT_EQ(current_context()->bytes_in_use, before);
    }
}

// ---- refusals ------------------------------------------------------------------------------

TEST(SparseMxPrecon, SolvesRefuseWhatTheyCannotUse) {
    SparseMx a, holed;
    from_dense(a, dominant(4, 2, 1));
    holed.copy(a, nullptr);
    holed.row[3].resize(0, -1);
    holed.store(3, 1, 1.0);
    dvector pivots, b, x, wrong;
    ASSERT_TRUE(a.lu_factor(pivots));
    fill_vector(b, 4, 2);
    fill_vector(wrong, 5, 2);
    dtensor t;
    a.block_inverse_tensor(t, 2, false);
    dtensor odd;
    a.block_inverse_tensor(odd, 1, false);
    odd.resize(3, 1, 1, 3);
    const std::string internal = "\nAn internal processing error has occurred.\n"
                                 "       Please send the script and this message to Tervane's "
                                 "support.";
    struct refusal {
        const char *name;
        std::function<void()> call;
        std::string message, debug;
    };
    const refusal cases[] = {
        {"ilu_solve length", [&] { a.ilu_solve(x, wrong); }, "VECTOR LENGTH ERROR",
         "VECTOR LENGTH ERROR 4 :: 5\n"},
        {"lu_solve length", [&] { a.lu_solve(x, pivots, wrong); }, "VECTOR LENGTH ERROR",
         "VECTOR LENGTH ERROR 5 :: 4\n"},
        {"lu_solvet length", [&] { a.lu_solvet(x, pivots, wrong); }, "VECTOR LENGTH ERROR",
         "VECTOR LENGTH ERROR 5 :: 4\n"},
        {"sgs_solve length", [&] { a.sgs_solve(x, wrong); }, "VECTOR LENGTH ERROR",
         "VECTOR LENGTH ERROR 5 :: 4\n"},
        {"bsgs_solve length", [&] { a.bsgs_solve(x, t, wrong); }, "VECTOR LENGTH ERROR",
         "VECTOR LENGTH ERROR 5 :: 4\n"},
        {"blocks that do not tile the rows", [&] { a.bsgs_solve(x, odd, b); },
         "Incommensurate Matrix block", "TRAP_BLOCK: 3 ROWS of 1 ELEMENTS <> TOTAL SIZE 4\n"},
        {"bsgs_solvet", [&] { a.bsgs_solvet(x, t, b); },
         "Error: bsgs_solvet not implemented" + internal, ""},
        {"diag_positions without a diagonal", [&] { holed.diag_positions(); },
         "Error: No Diagonal Element" + internal, ""},
        {"sgs_solve without a diagonal", [&] { holed.sgs_solve(x, b); },
         "Error: No Diagonal Element" + internal, ""},
        {"sgs_solvet without a diagonal", [&] { holed.sgs_solvet(x, b); },
         "Error: No Diagonal Element" + internal, ""},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        debug_capture debug;
        EXPECT_EQ(message_of(raised(c.call)), c.message);
        EXPECT_TRUE(debug.text().starts_with(c.debug)) << debug.text();
    }
}

TEST(SparseMxPrecon, LUSolvesServeTheOwnerEvery256Rows) {
    hooked_matrix f;
    dense d = dense_zero(600, 600);
    for (int32_t i = 1; i <= 600; ++i)
        d[i][i] = 2.0;
    from_dense(f, d);
    dvector pivots, b, x;
    ASSERT_TRUE(f.lu_factor(pivots));
    fill_vector(b, 600, 1);
    const int32_t before = f.services;
    f.lu_solve(x, pivots, b);
    EXPECT_EQ(f.services - before, 4);
    f.lu_solvet(x, pivots, b);
    EXPECT_EQ(f.services - before, 8);
}

} // namespace
