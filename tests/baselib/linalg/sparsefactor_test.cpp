#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/containers/dvector.h"
#include "baselib/linalg/sparsefactor.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/rtexception.h"

namespace {

// The 5-point stencil on an m x m grid with first-order convection cx (unsymmetric for cx != 0)
// and a diagonal that varies along the grid.
void grid(SparseMx &a, int32_t m, double cx) {
    const int32_t n = m * m;
    a.resize(n, n);
    for (int32_t j = 1; j <= m; ++j)
        for (int32_t i = 1; i <= m; ++i) {
            const int32_t k = (j - 1) * m + i;
            const double w = 1.0 + 3.0 * k / n;
            if (j > 1) a.store(k, k - m, -w);
            if (i > 1) a.store(k, k - 1, w * (-1.0 - cx));
            a.store(k, k, w * 4.0);
            if (i < m) a.store(k, k + 1, w * (-1.0 + cx));
            if (j < m) a.store(k, k + m, -w);
        }
}

// A mixed pair on a line of n nodes, the unknowns of each node interleaved: u'' = w and the
// equation of u reading w alone, so that u's rows hold nothing on u's diagonal (the usual
// saddle form of a fourth-order problem). u is held at both ends.
void saddle(SparseMx &a, int32_t n) {
    a.resize(2 * n, 2 * n);
    auto u = [](int32_t k) { return 2 * k - 1; };
    auto w = [](int32_t k) { return 2 * k; };
    for (int32_t k = 1; k <= n; ++k) {
        if (k == 1 || k == n) {
            a.store(u(k), u(k), 1.0);
        } else {
            a.store(u(k), w(k - 1), 1.0);
            a.store(u(k), w(k), -2.0);
            a.store(u(k), w(k + 1), 1.0);
        }
        if (k > 1) a.store(w(k), u(k - 1), 1.0);
        a.store(w(k), u(k), k == 1 || k == n ? -1.0 : -2.0);
        if (k < n) a.store(w(k), u(k + 1), 1.0);
        a.store(w(k), w(k), -0.01);
    }
}

dvector product(const SparseMx &a, const dvector &x) {
    dvector y;
    y.create(a.count, a.count);
    a.mv_serial(y, x);
    return y;
}

dvector numbered(int32_t n) {
    dvector b;
    b.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        b[i] = std::sin(0.37 * i) + 0.5;
    return b;
}

double relative_residual(const SparseMx &a, const dvector &x, const dvector &b) {
    const dvector ax = product(a, x);
    double rr = 0, bb = 0;
    for (int32_t i = 1; i <= b.length(); ++i) {
        rr += (b[i] - ax[i]) * (b[i] - ax[i]);
        bb += b[i] * b[i];
    }
    return std::sqrt(rr / bb);
}

// A matrix whose owner answers the factorisation's polls as a test says.
class watched_matrix : public SparseMx {
public:
    std::function<void()> on_service = [] {};
    std::atomic<bool> stop{false};
    std::atomic<int32_t> polls{0};
    void service() override {
        ++polls;
        on_service();
    }
    bool stop_requested() override { return stop.load(); }
};

TEST(SparseFactor, SolvesTheMatricesTheIterativeMethodsFindHard) {
    const struct {
        const char *name;
        std::function<void(SparseMx &)> build;
    } cases[] = {
        {"symmetric grid", [](SparseMx &a) { grid(a, 30, 0); }},
        {"convection-dominated grid", [](SparseMx &a) { grid(a, 30, 0.95); }},
        {"saddle pair with a zero block", [](SparseMx &a) { saddle(a, 200); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        c.build(a);
        sparsefactor f;
        ASSERT_EQ(f.factor(a, 0), sparsefactor::outcome::factored);
        EXPECT_EQ(f.order(), a.count);
        const dvector b = numbered(a.count);
        dvector x;
        f.solve(x, b);
        EXPECT_LT(relative_residual(a, x, b), 1e-10);
        // x and b may be one vector.
        dvector y;
        y.copy(b);
        f.solve(y, y);
        for (int32_t i = 1; i <= a.count; ++i)
            ASSERT_EQ(y[i], x[i]) << i;
    }
}

// The analysis of a pattern is kept for the next factorisation of the same pattern: the new
// numbers must still be the ones factored, and a new pattern must be analysed anew.
TEST(SparseFactor, RefactorsNewNumbersOnAKeptPatternAndANewPattern) {
    SparseMx a;
    grid(a, 20, 0.3);
    sparsefactor f;
    ASSERT_EQ(f.factor(a, 0), sparsefactor::outcome::factored);
    const dvector b = numbered(a.count);
    for (int32_t i = 1; i <= a.count; ++i)
        a.scale_element(i, i, 1.5);
    ASSERT_EQ(f.factor(a, 0), sparsefactor::outcome::factored);
    dvector x;
    f.solve(x, b);
    EXPECT_LT(relative_residual(a, x, b), 1e-12);
    SparseMx other;
    grid(other, 21, -0.4);
    ASSERT_EQ(f.factor(other, 0), sparsefactor::outcome::factored);
    const dvector c = numbered(other.count);
    f.solve(x, c);
    EXPECT_EQ(x.length(), other.count);
    EXPECT_LT(relative_residual(other, x, c), 1e-12);
}

// Only a factorisation may call a system singular: a zero row, and the Laplacian with natural
// conditions all round (singular but for rounding), are; nothing is held for a solve.
TEST(SparseFactor, FindsSingularSystems) {
    SparseMx zero_row;
    grid(zero_row, 10, 0.2);
    zero_row.zero_row(37);
    SparseMx neumann;
    const int32_t n = 400;
    neumann.resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        const double w = 1.0 + 0.5 * std::sin(0.1 * i);
        if (i > 1) {
            neumann.add(i, i - 1, -w);
            neumann.add(i - 1, i, -w);
            neumann.add(i, i, w);
            neumann.add(i - 1, i - 1, w);
        }
    }
    for (SparseMx *a : {&zero_row, &neumann}) {
        sparsefactor f;
        EXPECT_EQ(f.factor(*a, 0), sparsefactor::outcome::singular);
        EXPECT_FALSE(f.ready());
        dvector x;
        EXPECT_THROW(f.solve(x, numbered(a->count)), rt_exception);
    }
}

TEST(SparseFactor, RefusesFactorsBeyondTheMemoryGiven) {
    SparseMx a;
    grid(a, 40, 0.1);
    sparsefactor f;
    EXPECT_EQ(f.factor(a, 1000), sparsefactor::outcome::too_large);
    EXPECT_FALSE(f.ready());
    EXPECT_GT(f.estimate(), 1000);
    EXPECT_EQ(f.factor(a, sparsefactor::memory_bound()), sparsefactor::outcome::factored);
    EXPECT_GT(sparsefactor::memory_bound(), 0);
}

// A long factorisation answers its owner's stop request and interrupt within a poll or two,
// and the object factors again afterwards. The analysis of the pattern, which is not watched,
// is made first, so that the clock measures the factorisation alone.
TEST(SparseFactor, ALongFactorisationStopsWhenItsOwnerAsks) {
    watched_matrix a;
    grid(a, 300, 0.5);
    {
        sparsefactor f;
        ASSERT_GT(f.cost(a), 0);
        a.stop = true;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(f.factor(a, 0), sparsefactor::outcome::stopped);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
        EXPECT_GE(a.polls.load(), 1);
        EXPECT_FALSE(f.ready());
        a.stop = false;
        a.on_service = [] { throw rt_exception("INTERRUPT", rt_error); };
        EXPECT_THROW(f.factor(a, 0), rt_exception);
        a.on_service = [] {};
        ASSERT_EQ(f.factor(a, 0), sparsefactor::outcome::factored);
        const dvector b = numbered(a.count);
        dvector x;
        f.solve(x, b);
        EXPECT_LT(relative_residual(a, x, b), 1e-12);
    }
}

} // namespace
