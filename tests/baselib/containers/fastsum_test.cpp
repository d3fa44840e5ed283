#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/containers/dvector.h"
#include "baselib/containers/fastsum.h"

namespace {

dvector vector_of(const std::vector<double> &v) {
    dvector x;
    const int32_t n = static_cast<int32_t>(v.size());
    x.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        x[i] = v[static_cast<size_t>(i - 1)];
    return x;
}

long double extended_dot(const std::vector<double> &x, const std::vector<double> &y) {
    long double sum = 0;
    for (size_t i = 0; i < x.size(); ++i)
        sum += static_cast<long double>(x[i]) * static_cast<long double>(y[i]);
    return sum;
}

// Terms of 2^70 that cancel in pairs among small integers, shuffled: the exact sum is the
// sum of the integers, which an 80-bit accumulator loses beside 2^70. With products whose
// factors are arbitrary doubles, the rounding error of every product matters too.
struct cancelling {
    std::vector<double> x, y;
    double exact = 0.0;
    cancelling(int32_t pairs, bool inexact_products, uint32_t seed) {
        std::mt19937_64 gen(seed);
        std::uniform_real_distribution<double> u(1.0, 2.0);
        std::uniform_int_distribution<int32_t> small(-8, 8);
        struct entry {
            double x, y;
        };
        std::vector<entry> e;
        for (int32_t k = 0; k < pairs; ++k) {
            const double big = std::ldexp(u(gen), 70);
            const double factor = inexact_products ? u(gen) : 1.0;
            e.push_back({big, factor});
            e.push_back({-big, factor});
            const int32_t s = small(gen);
            e.push_back({static_cast<double>(s), 1.0});
            exact += s;
        }
        std::shuffle(e.begin(), e.end(), gen);
        for (const entry &t : e) {
            x.push_back(t.x);
            y.push_back(t.y);
        }
    }
};

} // namespace

// Where the 80-bit sum fails, the compensated one is exact: the serial and pooled dot
// products and the plain total of a long vector.
TEST(Fastsum, IllConditionedSumsBeatTheExtendedAccumulator) {
    for (bool inexact : {false, true}) {
        SCOPED_TRACE(inexact ? "inexact products" : "exact products");
        const cancelling c(20000, inexact, 7);
        ASSERT_GE(static_cast<int64_t>(c.x.size()), fastsum::min_length);
        // The case defeats the accumulator it replaces.
        ASSERT_GT(std::fabs(static_cast<double>(extended_dot(c.x, c.y)) - c.exact), 16.0);
        const dvector x = vector_of(c.x), y = vector_of(c.y);
        // Products of 2^71 carry bits down to 2^-35, where even 106 bits end.
        const double tolerance = inexact ? 1e-6 : 0.0;
        EXPECT_NEAR(x.dot_serial(y), c.exact, tolerance);
        EXPECT_NEAR(x.dot(y, 0, nullptr), c.exact, tolerance);
        EXPECT_NEAR(dvector::dot_range(x, y, 1, x.length()), c.exact, tolerance);
        if (!inexact) {
            EXPECT_EQ(x.total(), c.exact);
        }
    }
}

// The vector instructions and the plain form give the same bits for every kind of term,
// lengths that are no multiple of the lanes included.
TEST(Fastsum, VectorAndPlainFormsAgreeToTheBit) {
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int32_t> scale(-40, 40);
    for (int64_t n :
         {int64_t{1}, int64_t{15}, int64_t{16}, int64_t{17}, int64_t{1000}, int64_t{16384 + 7}}) {
        std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            x[static_cast<size_t>(i)] = std::ldexp(u(gen), scale(gen));
            y[static_cast<size_t>(i)] = std::ldexp(u(gen), scale(gen));
        }
        for (fastsum::term kind :
             {fastsum::term::product, fastsum::term::square, fastsum::term::rounded_square,
              fastsum::term::value, fastsum::term::magnitude}) {
            SCOPED_TRACE(static_cast<int>(kind));
            SCOPED_TRACE(n);
            const fastsum::dd fast = fastsum::accumulate(kind, x.data(), y.data(), n);
            const fastsum::dd plain = fastsum::accumulate_plain(kind, x.data(), y.data(), n);
            EXPECT_EQ(std::bit_cast<uint64_t>(fast.hi), std::bit_cast<uint64_t>(plain.hi));
            EXPECT_EQ(std::bit_cast<uint64_t>(fast.lo), std::bit_cast<uint64_t>(plain.lo));
        }
    }
}

// Infinities, NaNs and products beyond the double range sum as the 80-bit loop sums them.
TEST(Fastsum, NonFiniteSumsKeepTheirAccustomedResults) {
    const double inf = std::numeric_limits<double>::infinity();
    const size_t n = static_cast<size_t>(fastsum::min_length) + 3;
    struct nonfinite_case {
        const char *name;
        double a, b; // placed at two positions among ones
        double ya, yb;
    };
    const nonfinite_case cases[] = {
        {"infinity", inf, 1.0, 1.0, 1.0},
        {"opposite infinities", inf, -inf, 1.0, 1.0},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0, 1.0},
        {"products that overflow and cancel", 1e300, -1e300, 1e300, 1e300},
    };
    for (const nonfinite_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(n, 1.0), y(n, 1.0);
        x[5] = c.a;
        x[n - 2] = c.b;
        y[5] = c.ya;
        y[n - 2] = c.yb;
        const double expected = static_cast<double>(extended_dot(x, y));
        const double got = vector_of(x).dot_serial(vector_of(y));
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, expected);
    }
}
