/*
 * Checks the integration rules that quadrature::init sets up for a cell kind and a point count.
 * Points and weights are read from index 1, each point as barycentric coordinates. A rule passes
 * when its weights sum to 1 and its weighted sums give the exact cell means of monomials up to its
 * stated degree. Other tests cover refused counts, storage kept by a repeated init, and the
 * printed form.
 */
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "baselib/runtime/threadcontext.h"
#include "expr/exprtest.h"
#include "expr/evaluation/quadrature.h"

namespace {

struct rule_case {
    // Also the dimension d of the cell, so a point has kind + 1 barycentric coordinates.
    int32_t kind;
    int32_t count;
    int32_t degree;   // polynomials up to this degree are integrated exactly
    double tolerance; // the tables of 13 digits sum to 1 within 1.1e-13
};

const rule_case rules[] = {
    {1, 2, 3, 1e-13},  {1, 3, 5, 1e-13}, {1, 5, 9, 1e-13},  {1, 7, 13, 1e-13},
    {1, 9, 17, 1e-13}, {2, 3, 2, 1e-13}, {2, 4, 3, 1e-13},  {2, 7, 5, 2e-13},
    {2, 13, 7, 2e-13}, {3, 5, 3, 1e-13}, {3, 15, 5, 1e-13},
};

// Gives 1 for 0 and 1. The largest argument here is 17 + 1 = 18, and 18! is about 6.4e15, below
// 2^53, so a double holds it exactly.
double factorial(int n) {
    double f = 1;
    for (int i = 2; i <= n; ++i)
        f *= i;
    return f;
}

// The mean over the reference cell of the product of powers of its barycentric coordinates:
// d! a! b! c! / (a + b + c + d)! for the d-simplex (the last coordinate raised to 0).
double mean_of_monomial(int d, int a, int b, int c) {
    // For a segment L1^2 gives 1! 2! / 3! = 1/3; for a triangle L1 L2 gives 2! / 4! = 1/12.
    return factorial(d) * factorial(a) * factorial(b) * factorial(c) / factorial(a + b + c + d);
}

TEST(Quadrature, WeightsSumToOneAndMonomialsAreExact) {
    for (const rule_case &r : rules) {
        quadrature q;
        q.init(r.kind, r.count);
        ASSERT_EQ(q.count, r.count);
        double sum = 0;
        for (int32_t i = 1; i <= q.count; ++i) {
            sum += q.weights[i];
            double total = 0;
            for (int k = 0; k <= r.kind; ++k)
                total += q.points[i][k];
            EXPECT_NEAR(total, 1, 1e-15);
        }
        EXPECT_NEAR(sum, 1, r.tolerance) << r.kind << "/" << r.count;
        // every monomial L1^a L2^b L3^c of degree a + b + c <= degree
        for (int a = 0; a <= r.degree; ++a)
            for (int b = 0; a + b <= r.degree; ++b)
                for (int c = 0; a + b + c <= r.degree; ++c) {
                    // The coordinates sum to 1, so on a segment or triangle the powers of the
                    // first two already span the polynomials; a tetrahedron needs the third.
                    if (r.kind < 3 && c > 0) continue;
                    double value = 0;
                    for (int32_t i = 1; i <= q.count; ++i) {
                        const double *p = q.points[i];
                        value += q.weights[i] * std::pow(p[0], a) * std::pow(p[1], b) *
                                 (r.kind == 3 ? std::pow(p[2], c) : 1.0);
                    }
                    EXPECT_NEAR(value, mean_of_monomial(r.kind, a, b, c), r.tolerance)
                        << r.kind << "/" << r.count << " L^(" << a << "," << b << "," << c << ")";
                }
    }
}

TEST(Quadrature, UnlistedCountsAreRefused) {
    const rule_case bad[] = {{1, 4, 0, 0}, {3, 7, 0, 0}, {2, 5, 0, 0}, {1, 0, 0, 0}};
    for (const rule_case &r : bad) {
        quadrature q;
        rt_exception e = exprtest::caught([&] { q.init(r.kind, r.count); });
        // Stops the test before strstr could be handed a null message.
        ASSERT_NE(e.message, nullptr);
        EXPECT_NE(strstr(e.message, "Illegal quadrature selector"), nullptr);
    }
}

TEST(Quadrature, PointRuleAndRebuilding) {
    quadrature q;
    // Kind 0 ignores the requested count of 3 and gives one point of weight 1.
    q.init(0, 3);
    EXPECT_EQ(q.count, 1);
    EXPECT_EQ(q.points[1][0], 1);
    EXPECT_EQ(q.weights[1], 1);
    q.init(2, 7);
    double(*kept)[4] = q.points;
    uint64_t bytes = current_context()->bytes_in_use;
    q.init(2, 7);
    EXPECT_EQ(q.points, kept);
    EXPECT_EQ(current_context()->bytes_in_use, bytes);
    // 320 bytes: slots 0 to 7, each with four coordinates and one weight.
    uint64_t before = bytes - uint64_t(8) * 40;
    q.clear();
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

TEST(Quadrature, PrintsEachPointWithItsWeight) {
    quadrature q;
    q.init(1, 3);
    std::string text = exprtest::written([&](FILE *f) { q.print(f); });
    EXPECT_EQ(text, "QUADAC[1]=(0.112702,0.887298) W=0.277778\n"
                    "QUADAC[2]=(0.5,0.5) W=0.444444\n"
                    "QUADAC[3]=(0.887298,0.112702) W=0.277778\n");
}

} // namespace
