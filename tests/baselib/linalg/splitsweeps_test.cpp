#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "baselib/containers/dvector.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/linalg/sparsecg.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/linalg/splitsweeps.h"

namespace {

// A symmetric positive definite 9-point matrix on an m x m grid whose entries vary from node
// to node, so that no two rows give the same sums and a sum taken in another order shows.
void varied_grid(SparseMx &a, int32_t m) {
    const int32_t n = m * m;
    a.resize(n, n);
    auto coupling = [&](int32_t k, int32_t l) {
        const int32_t lo = std::min(k, l), hi = std::max(k, l);
        return -(0.3 + 0.7 * std::sin(0.37 * lo + 0.11 * hi) * std::sin(0.37 * lo + 0.11 * hi));
    };
    for (int32_t j = 1; j <= m; ++j)
        for (int32_t i = 1; i <= m; ++i) {
            const int32_t k = (j - 1) * m + i;
            double diagonal = 0.5 + 0.01 * k / n;
            for (int32_t dj = -1; dj <= 1; ++dj)
                for (int32_t di = -1; di <= 1; ++di) {
                    if ((di == 0 && dj == 0) || i + di < 1 || i + di > m || j + dj < 1 ||
                        j + dj > m)
                        continue;
                    const int32_t l = k + dj * m + di;
                    const double v = coupling(k, l);
                    a.store(k, l, v);
                    diagonal -= v;
                }
            a.store(k, k, diagonal);
        }
}

void fill(dvector &v, int32_t n, double phase) {
    v.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        v[i] = std::cos(phase * i) + 0.25 * std::sin(3.1 * i);
}

bool same_bits(const dvector &a, const dvector &b) {
    return a.length() == b.length() &&
           std::memcmp(a.begin(), b.begin(), sizeof(double) * size_t(a.length())) == 0;
}

} // namespace

// The laid-out sweeps and operator give the factor's own sweeps and the matrix's own product
// to the last bit: the sums run in the same order.
TEST(SplitSweeps, SweepsAndOperatorAreTheMatrixOwnToTheLastBit) {
    SparseMx a, factor;
    varied_grid(a, 23);
    const int32_t n = a.count;
    factor.copy(a, nullptr);
    ASSERT_TRUE(factor.ilu_factor(n));
    a.compact();
    split_sweeps split;
    ASSERT_TRUE(split.build(a, factor));
    ASSERT_TRUE(split.ready());

    dvector b, own, laid_out, y, t;
    fill(b, n, 0.7);
    laid_out.create(n, n);
    factor.ilu_forward(own, b);
    split.forward(laid_out.begin(), b.begin());
    EXPECT_TRUE(same_bits(own, laid_out));

    factor.ilu_backward(own, b);
    split.backward(laid_out.begin(), b.begin());
    EXPECT_TRUE(same_bits(own, laid_out));
    // In place, as Orthomin's last step takes it.
    dvector in_place;
    in_place.create(n, n);
    in_place.copy(b, nullptr);
    split.backward(in_place.begin(), in_place.begin());
    EXPECT_TRUE(same_bits(own, in_place));

    // w = L^-1 A L^-T p
    factor.ilu_backward(y, b);
    a.mv_serial(t, y);
    factor.ilu_forward(own, t);
    dvector through;
    through.create(n, n);
    split.apply(laid_out.begin(), through.begin(), b.begin());
    EXPECT_TRUE(same_bits(own, laid_out));
    EXPECT_TRUE(same_bits(y, through));

    split.release();
    EXPECT_FALSE(split.ready());
}

// A factor with fill beside its matrix, or with a coupling dropped, has lower columns of its
// own: the operator then reads them apart from the matrix's, and still gives the matrices'
// own sweeps and product to the last bit, as it does where the columns are shared.
TEST(SplitSweeps, FactorsWithOtherLowerColumnsGiveTheSameBits) {
    struct variant {
        const char *name;
        int32_t row, column; // a lower entry of the factor added (value) or dropped (0)
        double value;
    };
    const variant variants[] = {
        {"the factor's own", 0, 0, 0.0},
        {"fill in a middle row", 40, 3, -0.0625},
        {"fill before every column of a row", 30, 1, 0.125},
        {"a coupling dropped", 41, 40, 0.0},
    };
    for (const variant &c : variants) {
        SCOPED_TRACE(c.name);
        SparseMx a, factor;
        varied_grid(a, 11);
        const int32_t n = a.count;
        factor.copy(a, nullptr);
        ASSERT_TRUE(factor.ilu_factor(n));
        if (c.row > 0 && c.value != 0.0) factor.store(c.row, c.column, c.value);
        if (c.row > 0 && c.value == 0.0) factor.row[c.row].remove(c.column);
        a.compact();
        split_sweeps split;
        ASSERT_TRUE(split.build(a, factor));

        dvector b, own, laid_out, y, t, through;
        fill(b, n, 0.45);
        laid_out.create(n, n);
        through.create(n, n);
        factor.ilu_forward(own, b);
        split.forward(laid_out.begin(), b.begin());
        EXPECT_TRUE(same_bits(own, laid_out));
        factor.ilu_backward(own, b);
        split.backward(laid_out.begin(), b.begin());
        EXPECT_TRUE(same_bits(own, laid_out));
        factor.ilu_backward(y, b);
        a.mv_serial(t, y);
        factor.ilu_forward(own, t);
        split.apply(laid_out.begin(), through.begin(), b.begin());
        EXPECT_TRUE(same_bits(own, laid_out));
        EXPECT_TRUE(same_bits(y, through));
    }
}

// Rows that do not lie in one block in row order, matrices of different sizes and a factor
// row without its diagonal leave the operator unbuilt, so that the solver keeps to the
// matrices' own sweeps.
TEST(SplitSweeps, OnlyRowsInOneBlockAndAWholeFactorAreLaidOut) {
    SparseMx a, factor;
    varied_grid(a, 6);
    const int32_t n = a.count;
    factor.copy(a, nullptr);
    ASSERT_TRUE(factor.ilu_factor(n));
    split_sweeps split;
    EXPECT_FALSE(split.build(a, factor)); // rows stored one by one
    EXPECT_FALSE(split.ready());
    a.compact();
    EXPECT_TRUE(split.build(a, factor));
    // A row that grows moves out of the block.
    a.add(3, n, 0.0);
    EXPECT_FALSE(split.build(a, factor));
    EXPECT_FALSE(split.ready());
    a.compact();
    EXPECT_TRUE(split.build(a, factor));

    SparseMx smaller;
    varied_grid(smaller, 5);
    smaller.compact();
    EXPECT_FALSE(split.build(smaller, factor));

    SparseMx no_diagonal;
    no_diagonal.copy(factor, nullptr);
    no_diagonal.row[4].remove(4);
    EXPECT_FALSE(split.build(a, no_diagonal));
    EXPECT_FALSE(split.ready());
}

// Orthomin with the incomplete Cholesky factor on one thread takes the laid-out operator when
// the matrix lies in one block and the matrices' own sweeps otherwise: the two solves are the
// same to the last bit, iteration for iteration.
TEST(SplitSweeps, OrthominSolvesTheSameOnEitherLayout) {
    SparseMx scattered, compacted, factor;
    varied_grid(scattered, 30);
    const int32_t n = scattered.count;
    compacted.copy(scattered, nullptr);
    compacted.compact();
    factor.copy(scattered, nullptr);
    ASSERT_TRUE(factor.ilu_factor(n));
    dvector b;
    fill(b, n, 0.3);
    dvector x[2];
    int32_t iterations[2] = {};
    SparseMx *matrices[2] = {&scattered, &compacted};
    for (int32_t k = 0; k < 2; ++k) {
        dvectorpool pool(4, 16);
        sparsecg solver;
        solver.method = 0;
        solver.precond = 4;
        solver.P = &factor;
        solver.rtol = 1e-12;
        solver.pool = &pool;
        ASSERT_TRUE(solver.cg(*matrices[k], x[k], b));
        iterations[k] = solver.iterations;
    }
    EXPECT_GT(iterations[0], 13);
    EXPECT_EQ(iterations[0], iterations[1]);
    EXPECT_TRUE(same_bits(x[0], x[1]));
}
