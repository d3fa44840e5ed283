#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/linalg/sparsemx.h"
#include "baselib/sparsemx_fixture.h"
#include "baselib/sparsemx_solve_fixture.h"

using namespace solvetest;

namespace {

// The incomplete LU as it was first written: for every column, a sweep over every row above
// and every row below it. Quadratic in the row count, but plainly the definition; the
// factorisation proper must agree with it bit for bit, pacing of service calls included.
struct reference_result {
    bool factored = false;
    std::vector<int32_t> step_columns;
};

reference_result reference_lu(SparseMx &m, dvector &pivots) {
    reference_result out;
    const int32_t n = m.count;
    pivots.resize(n, n);
    dvector work;
    work.resize(n, n);
    int32_t operations = 0;
    for (int32_t j = 1; j <= n; ++j) {
        if (operations > n) {
            out.step_columns.push_back(j);
            operations = 0;
        }
        for (int32_t k = 1; k <= j; ++k) {
            ldvector &r = m.row[k];
            const int32_t len = r.length();
            if (len == 0 || r.index(len) < j) {
                work[k] = 0.0;
                continue;
            }
            double s = 0.0;
            int32_t p = 1;
            for (; p <= len && r.index(p) < k; ++p)
                s += r.value(p) * work[r.index(p)];
            while (p <= len && r.index(p) < j)
                ++p;
            ++operations;
            if (p > len || r.index(p) != j) {
                work[k] = -s;
                continue;
            }
            r.value(p) -= s;
            work[k] = r.value(p);
            if (!std::isfinite(work[k])) return out;
        }
        pivots[j] = work[j];
        if (pivots[j] == 0.0 || !std::isfinite(pivots[j])) return out;
        for (int32_t k = j + 1; k <= n; ++k) {
            ldvector &r = m.row[k];
            const int32_t len = r.length();
            if (len == 0 || r.index(1) > j) continue;
            double s = 0.0;
            int32_t p = 1;
            for (; p <= len && r.index(p) < j; ++p)
                s += r.value(p) * work[r.index(p)];
            ++operations;
            if (p > len || r.index(p) != j) continue;
            r.value(p) = (r.value(p) - s) / pivots[j];
            if (!std::isfinite(r.value(p))) return out;
        }
    }
    out.factored = true;
    return out;
}

class stepping_matrix : public SparseMx {
public:
    std::vector<int32_t> step_columns;
    int32_t services = 0;
    void progress_step(int32_t, int32_t position) override { step_columns.push_back(position); }
    void service() override { ++services; }
};

::testing::AssertionResult same_bits(const SparseMx &a, const SparseMx &b) {
    if (a.count != b.count) return ::testing::AssertionFailure() << "row counts differ";
    for (int32_t i = 1; i <= a.count; ++i) {
        const ldvector &x = a.row[i], &y = b.row[i];
        if (x.length() != y.length()) return ::testing::AssertionFailure() << "row " << i;
        for (int32_t p = 1; p <= x.length(); ++p)
            if (x.index(p) != y.index(p) ||
                std::bit_cast<uint64_t>(x.value(p)) != std::bit_cast<uint64_t>(y.value(p)))
                return ::testing::AssertionFailure()
                       << "(" << i << "," << x.index(p) << "): " << x.value(p) << " against "
                       << y.value(p);
    }
    return ::testing::AssertionSuccess();
}

void copy_into(SparseMx &to, const SparseMx &from) {
    to.resize(from.count, from.count);
    for (int32_t i = 1; i <= from.count; ++i) {
        to.row[i].resize(0, -1);
        for (int32_t p = 1; p <= from.row[i].length(); ++p)
            to.row[i].append(from.row[i].index(p), from.row[i].value(p));
    }
}

// Convection-diffusion on a k x k grid with unequal upwind and downwind couplings, the case
// where the unstored fill values of a band run through every later row of it.
dense convection(int32_t k, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    const int32_t n = k * k;
    dense d = dense_zero(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        d[i][i] = 4.0 + u(gen);
        if ((i - 1) % k != 0) {
            d[i][i - 1] = -1.0 - u(gen);
            d[i - 1][i] = -1.0 + 0.5 * u(gen);
        }
        if (i > k) {
            d[i][i - k] = -1.0 - u(gen);
            d[i - k][i] = -0.5 * u(gen);
        }
    }
    return d;
}

struct lu_case {
    std::string name;
    SparseMx *pattern; // the pattern with its values, factored by both
};

} // namespace

// Every fill, and matrices the fills never make (rows without a diagonal, empty rows, rows
// starting right of the diagonal, entries that end the factorisation early): the factors,
// pivots, verdict and the columns where service runs are those of the full sweep.
TEST(SparseMxLUReference, FactorsMatchTheFullSweepBitForBit) {
    std::vector<std::pair<std::string, dense>> sources;
    for (uint32_t seed : {1u, 2u, 3u}) {
        sources.push_back({"dominant " + std::to_string(seed), dominant(40, 4, seed)});
        sources.push_back({"convection " + std::to_string(seed),
                           convection(5 + static_cast<int32_t>(seed), seed)});
    }
    {
        dense odd = convection(6, 9);
        odd[7][7] = 0.0; // a pivot that only the fill keeps from being zero
        for (int32_t j = 1; j <= 36; ++j)
            odd[20][j] = 0.0; // an empty row
        odd[25][25] = 0.0;
        odd[25][31] = 2.0; // a row whose first column lies right of the diagonal
        sources.push_back({"odd rows", odd});
        dense early = dominant(30, 3, 4);
        early[12][12] = std::numeric_limits<double>::infinity();
        sources.push_back({"infinite entry", early});
        dense cancel = dense_zero(3, 3);
        cancel[1][1] = 1.0;
        cancel[1][2] = 2.0;
        cancel[2][1] = 2.0;
        cancel[2][2] = 4.0;
        cancel[3][3] = 1.0;
        sources.push_back({"cancelled pivot", cancel});
    }
    for (const auto &[name, d] : sources) {
        const int32_t n = static_cast<int32_t>(d.size()) - 1;
        SparseMx a;
        from_dense(a, d);
        // from_dense keeps every diagonal entry; take out those that d sets to 0.
        for (int32_t i = 1; i <= n; ++i)
            if (d[i][i] == 0.0) a.row[i].remove(i);
        for (int32_t fill = 0; fill < 4; ++fill) {
            SCOPED_TRACE(name + " fill " + std::to_string(fill));
            stepping_matrix fast;
            SparseMx slow;
            if (fill == 0)
                copy_into(fast, a);
            else if (fill == 3)
                fast.ilu_fill(a);
            else
                fast.level_fill(a, fill);
            copy_into(slow, fast);
            dvector fast_pivots, slow_pivots;
            const bool factored = fast.lu_factor(fast_pivots);
            const reference_result expected = reference_lu(slow, slow_pivots);
            EXPECT_EQ(factored, expected.factored);
            EXPECT_TRUE(same_bits(fast, slow));
            EXPECT_EQ(fast.step_columns, expected.step_columns);
            EXPECT_EQ(fast.services, static_cast<int32_t>(expected.step_columns.size()));
            if (!factored) continue;
            for (int32_t j = 1; j <= n; ++j)
                ASSERT_EQ(std::bit_cast<uint64_t>(fast_pivots[j]),
                          std::bit_cast<uint64_t>(slow_pivots[j]))
                    << j;
        }
    }
}
