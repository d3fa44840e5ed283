/*
 * Checks complex square root, logarithm, exponential and arithmetic in two ways. Tables of worked
 * cases pin the branch, the side of the cut and the special values, and loops over the points in
 * around test identities such as exp(log z) = z. The identities alone cannot tell one branch from
 * another, so the loops also bound the real part of a root and the imaginary part of a logarithm.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "baselib/functions/dcomplex.h"

namespace {

constexpr double pi = std::numbers::pi;

// The tolerance is absolute and applies to each part, so callers scale it by the size of the
// expected number where that matters.
void expect_near(dcomplex got, dcomplex want, double tol, const char *what) {
    EXPECT_NEAR(got.re, want.re, tol) << what;
    EXPECT_NEAR(got.im, want.im, tol) << what;
}

// One point in each quadrant, on each half axis, and on the negative real axis from both sides
// of the cut.
const dcomplex around[] = {{3, 4}, {-3, 4}, {-3, -4},   {3, -4},   {2, 0},   {-2, 0},
                           {0, 2}, {0, -2}, {-2, -0.0}, {1e-3, 5}, {-7, 0.5}};

TEST(Dcomplex, SquareRootOnEveryBranch) {
    struct {
        dcomplex z, root;
    } cases[] = {
        {{-4, 0}, {0, 2}},  {{-4, -0.0}, {0, 2}}, // -0.0 counts as a positive imaginary part
        {{0, -2}, {1, -1}}, {{0, 2}, {1, 1}},     {{4, 0}, {2, 0}},    {{3, 4}, {2, 1}},
        {{3, -4}, {2, -1}}, {{-3, 4}, {1, 2}},    {{-3, -4}, {1, -2}}, {{0, 0}, {0, 0}},
    };
    for (const auto &c : cases) {
        dcomplex r = dcomplex_sqrt(c.z);
        // Comparison is exact, but 0 equals -0.0 here, so the sign of a zero part is not tested.
        EXPECT_EQ(r.re, c.root.re) << c.z.re << "," << c.z.im;
        EXPECT_EQ(r.im, c.root.im) << c.z.re << "," << c.z.im;
    }
    for (dcomplex z : around) {
        dcomplex r = dcomplex_sqrt(z);
        EXPECT_GE(r.re, 0);
        expect_near(dcomplex_mul(r, r), z, 1e-14 * dcomplex_abs(z), "root squared");
    }
}

TEST(Dcomplex, LogarithmIsThePrincipalValue) {
    // For (-1, -1) the modulus is sqrt(2), whose logarithm is log(2) / 2, and the angle is -3 pi /
    // 4.
    struct {
        dcomplex z, log;
    } cases[] = {
        {{-1, 0}, {0, pi}},           {{1, 0}, {0, 0}},
        {{0, 1}, {0, pi / 2}},        {{0, -1}, {0, -pi / 2}},
        {{-1, -0.0}, {0, -pi}}, // the sign of zero picks the side of the cut
        {{std::exp(2.0), 0}, {2, 0}}, {{-1, -1}, {std::log(2.0) / 2, -3 * pi / 4}},
    };
    for (const auto &c : cases) {
        dcomplex l = dcomplex_log(c.z);
        EXPECT_DOUBLE_EQ(l.re, c.log.re) << c.z.re << "," << c.z.im;
        EXPECT_DOUBLE_EQ(l.im, c.log.im) << c.z.re << "," << c.z.im;
    }
    dcomplex zero = dcomplex_log({0, 0});
    EXPECT_EQ(zero.re, -INFINITY);
    EXPECT_EQ(zero.im, 0.0);
    for (dcomplex z : around) {
        dcomplex l = dcomplex_log(z);
        EXPECT_LE(std::fabs(l.im), pi);
        expect_near(dcomplex_exp(l), z, 1e-14 * dcomplex_abs(z), "exp of log");
    }
}

TEST(Dcomplex, Exponential) {
    dcomplex quarter = dcomplex_exp({0, pi / 2});
    // The double pi / 2 is not quite the true value, so its cosine is a tiny nonzero number and
    // not 0.
    EXPECT_EQ(quarter.re, std::cos(pi / 2));
    EXPECT_EQ(quarter.im, 1.0);
    dcomplex half = dcomplex_exp({0, pi});
    EXPECT_EQ(half.re, -1.0);
    EXPECT_EQ(half.im, std::sin(pi));
    dcomplex real = dcomplex_exp({1, 0});
    EXPECT_EQ(real.re, std::exp(1.0));
    EXPECT_EQ(real.im, 0.0);
    for (dcomplex z : around) {
        dcomplex w = dcomplex_exp(z);
        EXPECT_NEAR(dcomplex_abs(w), std::exp(z.re), 1e-14 * std::exp(z.re));
        // The logarithm returns an angle within pi of zero, so (3, 4) would come back with
        // imaginary part 4 - 2 pi; such points are left out.
        if (std::fabs(z.im) < pi) expect_near(dcomplex_log(w), z, 1e-14, "log of exp");
    }
}

TEST(Dcomplex, ArithmeticOperators) {
    dcomplex q{1, 0};
    dcomplex returned = q /= dcomplex{0, 1};
    EXPECT_EQ(q.re, 0.0);
    EXPECT_EQ(q.im, -1.0);
    EXPECT_EQ(returned.im, -1.0);

    // Both parts of a product in place come from the old values, also when squaring.
    dcomplex z{1, 2};
    z *= z;
    EXPECT_EQ(z.re, -3.0);
    EXPECT_EQ(z.im, 4.0);
    z += dcomplex{3, -1};
    EXPECT_EQ(z.re, 0.0);
    EXPECT_EQ(z.im, 3.0);
    z -= dcomplex{1, 1};
    EXPECT_EQ(z.re, -1.0);
    EXPECT_EQ(z.im, 2.0);

    for (dcomplex a : around)
        for (dcomplex b : around) {
            dcomplex p = a;
            p *= b;
            dcomplex m = dcomplex_mul(a, b);
            EXPECT_EQ(p.re, m.re);
            EXPECT_EQ(p.im, m.im);
            dcomplex d = a;
            d /= b;
            dcomplex v = dcomplex_div(a, b);
            EXPECT_EQ(d.re, v.re);
            EXPECT_EQ(d.im, v.im);
            // No point of around is zero, so this division is defined for every pair.
            expect_near(dcomplex_div(m, b), a, 1e-13 * dcomplex_abs(a), "(a*b)/b");
            // Cancellation leaves an error in proportion to b as well; the 10 covers it, since the
            // largest magnitude in around is just over 7.
            expect_near(dcomplex_sub(dcomplex_add(a, b), b), a, 1e-14 * (dcomplex_abs(a) + 10),
                        "(a+b)-b");
        }
    EXPECT_EQ(dcomplex_abs({3, -4}), 5.0);

    // Division by zero follows the floating-point rules.
    dcomplex n = dcomplex_div({1, 0}, {0, 0});
    EXPECT_TRUE(std::isnan(n.re));
    EXPECT_TRUE(std::isnan(n.im));
}

} // namespace
