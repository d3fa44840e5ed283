#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/containers/dvector.h"
#include "baselib/linalg/sparsecholesky.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/rtexception.h"

namespace {

// The 5-point stencil of div(k grad u) on an m x m grid, k varying from edge to edge, with a
// shift on the diagonal: symmetric, and positive definite for shift >= 0. Each row's entries
// are stored from its last column to its first, and the diagonal in two parts, so that the
// factorisation must sort and sum what it reads. The whole matrix is multiplied by sign.
void grid(SparseMx &a, int32_t m, double shift, double sign = 1) {
    const int32_t n = m * m;
    a.resize(n, n);
    auto edge = [](int32_t k, int32_t l) { return 1.0 + 0.5 * std::sin(0.3 * (k + l)); };
    for (int32_t j = 1; j <= m; ++j)
        for (int32_t i = 1; i <= m; ++i) {
            const int32_t k = (j - 1) * m + i;
            double diagonal = shift;
            std::vector<int32_t> neighbours;
            if (j > 1) neighbours.push_back(k - m);
            if (i > 1) neighbours.push_back(k - 1);
            if (i < m) neighbours.push_back(k + 1);
            if (j < m) neighbours.push_back(k + m);
            for (int32_t l : neighbours)
                diagonal += edge(k, l);
            // The sides are held: their missing neighbours still weigh on the diagonal.
            diagonal += 4 - double(neighbours.size());
            for (auto at = neighbours.rbegin(); at != neighbours.rend(); ++at)
                a.store(k, *at, -sign * edge(k, *at));
            a.add(k, k, 0.5 * sign * diagonal);
            a.add(k, k, 0.5 * sign * diagonal);
        }
}

double relative_residual(const SparseMx &a, const double *x, const double *b) {
    const int32_t n = a.count;
    dvector in, ax;
    in.create(n, n);
    ax.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        in[i] = x[i - 1];
    a.mv_serial(ax, in);
    double rr = 0, bb = 0;
    for (int32_t i = 1; i <= n; ++i) {
        rr += (b[i - 1] - ax[i]) * (b[i - 1] - ax[i]);
        bb += b[i - 1] * b[i - 1];
    }
    return std::sqrt(rr / bb);
}

// Columns right-hand sides one after another, each different.
std::vector<double> right_sides(int32_t n, int32_t columns) {
    std::vector<double> b(size_t(n) * size_t(columns));
    for (int32_t c = 0; c < columns; ++c)
        for (int32_t i = 0; i < n; ++i)
            b[size_t(c) * size_t(n) + size_t(i)] = std::sin(0.37 * (i + 1) * (c + 1)) + 0.5 * c;
    return b;
}

// Every column of a block solve meets its right-hand side, and is the column that a solve of
// that right-hand side alone gives, to rounding; a negative definite matrix solves with its
// sign.
TEST(SparseCholesky, SolvesBlocksOfRightHandSides) {
    const struct {
        const char *name;
        std::function<void(SparseMx &)> build;
    } cases[] = {
        {"positive definite", [](SparseMx &a) { grid(a, 30, 0.01); }},
        {"negative definite", [](SparseMx &a) { grid(a, 30, 0.01, -1); }},
        {"positive definite, no shift", [](SparseMx &a) { grid(a, 41, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        c.build(a);
        const int32_t n = a.count;
        sparsecholesky f;
        ASSERT_EQ(f.factor(a, {}), sparsecholesky::outcome::factored);
        EXPECT_EQ(f.order(), n);
        EXPECT_GT(f.factor_entries(), f.matrix_entries());
        const int32_t columns = 5;
        const std::vector<double> b = right_sides(n, columns);
        std::vector<double> x = b;
        f.solve(x.data(), columns);
        for (int32_t k = 0; k < columns; ++k) {
            const size_t first = size_t(k) * size_t(n);
            EXPECT_LT(relative_residual(a, &x[first], &b[first]), 1e-12) << k;
            std::vector<double> alone(b.begin() + ptrdiff_t(first),
                                      b.begin() + ptrdiff_t(first + size_t(n)));
            f.solve(alone.data(), 1);
            double largest = 0;
            for (int32_t i = 0; i < n; ++i)
                largest = std::fmax(largest, std::fabs(alone[size_t(i)]));
            for (int32_t i = 0; i < n; ++i)
                ASSERT_NEAR(alone[size_t(i)], x[first + size_t(i)], 1e-12 * largest)
                    << k << " " << i;
        }
    }
}

// A matrix that is not definite is refused and leaves nothing to solve with: a diagonal of
// both signs, and one of a single sign whose matrix is still indefinite.
TEST(SparseCholesky, RefusesMatricesThatAreNotDefinite) {
    SparseMx mixed;
    grid(mixed, 10, 0.5);
    mixed.store(50, 50, -3.0);
    SparseMx indefinite;
    grid(indefinite, 10, -1.0);
    for (SparseMx *a : {&mixed, &indefinite}) {
        SCOPED_TRACE(a == &mixed ? "diagonal of both signs" : "indefinite");
        sparsecholesky f;
        EXPECT_EQ(f.factor(*a, {}), sparsecholesky::outcome::not_definite);
        EXPECT_FALSE(f.ready());
        EXPECT_EQ(f.order(), 0);
        std::vector<double> x(size_t(a->count), 1.0);
        EXPECT_THROW(f.solve(x.data(), 1), rt_exception);
    }
}

// The analysis measures the factor before it is made: beyond any of the limits, or where the
// owner finds it not worth making, nothing is factored; within them the same object factors.
TEST(SparseCholesky, RefusesFactorsBeyondItsLimits) {
    SparseMx a;
    grid(a, 40, 0.1);
    const struct {
        const char *name;
        sparsecholesky::limits allowed;
    } cases[] = {
        {"memory", {1000, 0, 0, nullptr}},
        {"operations", {0, 1000, 0, nullptr}},
        {"fill", {0, 0, 1.0, nullptr}},
        {"not worth it",
         {0, 0, 0, [](const sparsecholesky &f) { return f.factor_flops() < 1000; }}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sparsecholesky f;
        EXPECT_EQ(f.factor(a, c.allowed), sparsecholesky::outcome::too_large);
        EXPECT_FALSE(f.ready());
        EXPECT_GT(f.estimate(), 1000);
        EXPECT_GT(f.factor_flops(), 1000);
        EXPECT_GT(f.factor_entries(), f.matrix_entries());
        ASSERT_EQ(f.factor(a, {}), sparsecholesky::outcome::factored);
        EXPECT_EQ(f.order(), a.count);
    }
}

// One object factors matrices of other orders in turn; release lets go of the factors.
TEST(SparseCholesky, FactorsOneMatrixAfterAnother) {
    sparsecholesky f;
    for (int32_t m : {12, 7, 20}) {
        SparseMx a;
        grid(a, m, 0.2);
        ASSERT_EQ(f.factor(a, {}), sparsecholesky::outcome::factored);
        EXPECT_EQ(f.order(), a.count);
        const std::vector<double> b = right_sides(a.count, 1);
        std::vector<double> x = b;
        f.solve(x.data(), 1);
        EXPECT_LT(relative_residual(a, x.data(), b.data()), 1e-12) << m;
    }
    f.release();
    EXPECT_FALSE(f.ready());
}

} // namespace
