#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <latch>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/functions/specialfun.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// The message of the internal error that f raises, or "" when it returns.
std::string error_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const rt_exception &e) {
        EXPECT_EQ(e.kind, rt_error);
        return e.message;
    }
    return "";
}

// |a - b| measured against the larger of 1 and |b|: relative for large values, absolute near
// the zeros of oscillating functions.
double scaled_error(double a, double b) {
    return std::fabs(a - b) / std::max(1.0, std::fabs(b));
}

double relative_error(double a, double b) {
    return std::fabs(a - b) / std::fabs(b);
}

// E_n(x) from the library's E_1 by the upward recurrence E_{k+1} = (e^-x - x E_k) / k.
double reference_en(int n, double x) {
    if (n == 0) return std::exp(-x) / x;
    double e = -std::expint(-x);
    for (int k = 1; k < n; ++k)
        e = (std::exp(-x) - x * e) / k;
    return e;
}

// Gamma(a, x) for a = 1/2 + k or a = 1 + k from the closed forms of Gamma(1/2, x) and
// Gamma(1, x) and the recurrence Gamma(a + 1, x) = a Gamma(a, x) + x^a e^-x.
double reference_upper_gamma(double a, double x) {
    double b = a - std::floor(a) == 0.5 ? 0.5 : 1.0;
    double g = b == 0.5 ? std::sqrt(PI) * std::erfc(std::sqrt(x)) : std::exp(-x);
    for (; b < a; b += 1)
        g = b * g + std::pow(x, b) * std::exp(-x);
    return g;
}

TEST(Specfun, ModuleConstants) {
    EXPECT_EQ(LN10, 2.302585092994046);
    EXPECT_EQ(PI, std::numbers::pi);
    EXPECT_EQ(TWOPI, 2 * std::numbers::pi);
    EXPECT_EQ(HALFPI, std::numbers::pi / 2);
    EXPECT_EQ(DEGREE, std::numbers::pi / 180);
    EXPECT_EQ(FRECIP3, 1.0f / 3.0f);
    EXPECT_EQ(FRECIP10, 0.1f);
    EXPECT_EQ(RECIP7 * 7, 1.0);
    EXPECT_EQ(EULER, 0.5772156649);
}

TEST(Specfun, Asignb) {
    struct {
        double a, b, result;
    } cases[] = {
        {2, -0.0, 2}, {-2, -1, -2}, {-2, 1, 2}, {2, -1e-300, -2}, {-3, NaN, 3}, {0, -1, -0.0},
    };
    for (const auto &c : cases) {
        double r = asignb(c.a, c.b);
        EXPECT_EQ(r, c.result) << c.a << "," << c.b;
        EXPECT_EQ(std::signbit(r), std::signbit(c.result)) << c.a << "," << c.b;
    }
    EXPECT_FALSE(std::signbit(asignb(-0.0, 1)));
}

TEST(Specfun, DirectionAngle) {
    struct {
        double x1, y1, x2, y2, angle;
    } cases[] = {
        {0, 0, 1, 0, 0},                           // along +x
        {2, 5, 2, 1, 3 * std::numbers::pi / 2},    // straight down
        {0, 0, -1, 0, std::numbers::pi},           // along -x
        {1, 1, 2, 2, std::numbers::pi / 4},        // first quadrant
        {0, 0, 1, -1, 7 * std::numbers::pi / 4},   // fourth quadrant
        {-3, 0, -4, -1, 5 * std::numbers::pi / 4}, // third quadrant
        {0, 0, 0, 0, 0},                           // no direction at all
    };
    for (const auto &c : cases) {
        double a = direction_angle(c.x1, c.y1, c.x2, c.y2);
        EXPECT_NEAR(a, c.angle, 1e-15) << c.x2 << "," << c.y2;
        EXPECT_GE(a, 0);
        EXPECT_LT(a, TWOPI);
    }
}

TEST(Specfun, GammaAgreesWithLibrary) {
    for (double x : {1e-6, 0.01, 0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 50.5, 100.0, 170.5}) {
        EXPECT_LT(relative_error(gamma_fn(x), std::tgamma(x)), 1e-9) << x;
        EXPECT_LT(scaled_error(log_gamma(x), std::lgamma(x)), 1e-9) << x;
    }
    for (double x : {1e3, 1e6, 1e12})
        EXPECT_LT(scaled_error(log_gamma(x), std::lgamma(x)), 1e-9) << x;
}

TEST(Specfun, ExponentialIntegralEi) {
    // The power series serves up to -ln 1e-9 = 20.72..., the asymptotic series above; the
    // latter's truncation error is largest just past the switch.
    for (double x : {1e-30, 1e-9, 0.01, 0.3725, 0.5, 1.0, 5.0, 15.0, 20.7, 20.72})
        EXPECT_LT(scaled_error(expint_ei(x), std::expint(x)), 2e-9) << x;
    for (double x : {20.73, 21.0, 25.0, 50.0, 100.0, 700.0})
        EXPECT_LT(relative_error(expint_ei(x), std::expint(x)), 2e-8) << x;

    // Below the single-precision tiny bound only the logarithmic term is left.
    EXPECT_EQ(expint_ei(1e-40), std::log(1e-40) + 0.5772156649);

    struct {
        double x;
        const char *message;
    } errors[] = {
        {0.0, "Ei: Bad Argument"},
        {-1.0, "Ei: Bad Argument"},
        {-Inf, "Ei: Bad Argument"},
        {NaN, "Ei: Series diverges"},
    };
    for (const auto &e : errors)
        EXPECT_EQ(error_of([&] { expint_ei(e.x); }), e.message) << e.x;
}

TEST(Specfun, ExponentialIntegralEn) {
    // x <= 1 takes the series (with the digamma term when i reaches n - 1), x > 1 the
    // continued fraction.
    for (int n = 0; n <= 6; ++n)
        for (double x : {1e-6, 0.1, 0.5, 0.999, 1.0, 1.001, 2.0, 5.0, 20.0, 50.0})
            EXPECT_LT(relative_error(expint_en(n, x), reference_en(n, x)), 5e-9)
                << "n=" << n << " x=" << x;

    EXPECT_EQ(expint_en(0, 3.0), std::exp(-3.0) / 3.0);
    EXPECT_EQ(expint_en(2, 0.0), 1.0);
    EXPECT_EQ(expint_en(5, 0.0), 0.25);

    struct {
        int n;
        double x;
        const char *message;
    } errors[] = {
        {1, 0.0, "Expint: Bad Arguments"},  {0, 0.0, "Expint: Bad Arguments"},
        {3, -1.0, "Expint: Bad Arguments"}, {2, Inf, "Expint: Continued Fraction failed"},
        {2, NaN, "Expint: Series failed"},
    };
    for (const auto &e : errors)
        EXPECT_EQ(error_of([&] { expint_en(e.n, e.x); }), e.message) << e.n << "," << e.x;
}

TEST(Specfun, IncompleteGamma) {
    // x < a + 1 takes the series, x >= a + 1 the continued fraction; the table crosses the
    // switch for every a.
    for (double a : {0.5, 1.0, 1.5, 2.0, 3.0, 4.5, 8.0})
        for (double x : {0.0, 0.01, 0.5, 1.0, 2.0, 2.5, 4.0, 5.5, 9.0, 12.0, 30.0}) {
            double upper = reference_upper_gamma(a, x);
            double complete = std::tgamma(a);
            EXPECT_LT(relative_error(gammaq1(a, x), upper), 1e-8) << a << "," << x;
            EXPECT_LT(std::fabs(gammaq(a, x) - upper / complete), 1e-9) << a << "," << x;
            EXPECT_LT(std::fabs(gammap(a, x) + gammaq(a, x) - 1), 1e-15) << a << "," << x;
        }
    EXPECT_EQ(gamma_series(2.0, 0.0, 0.0), 0.0);

    struct {
        std::function<double()> call;
        const char *message;
    } errors[] = {
        {[] { return gammaq1(0.0, 1.0); }, "Gammaq1: Illegal argument"},
        {[] { return gammaq1(1.0, -1.0); }, "Gammaq1: Illegal argument"},
        {[] { return gammaq1(1.0, NaN); }, "Gammaq1: Illegal argument"},
        {[] { return gammaq(-1.0, 1.0); }, "Gammaq: Illegal argument"},
        {[] { return gammaq(1.0, -0.5); }, "Gammaq: Illegal argument"},
        {[] { return gammap(0.0, 1.0); }, "Gammap: Illegal argument"},
        {[] { return gammap(1.0, -0.5); }, "Gammap: Illegal argument"},
        {[] { return gamma_series(1.0, -1.0, 0.0); }, "Gammap: X < 0"},
        // Near x = a the series needs about sqrt(a) terms: far more than it may take here.
        {[] { return gammap(1e4, 1e4); }, "Gammap: Iteration failure"},
        {[] { return gammaq1(1e4, 1e4); }, "Gammap: Iteration failure"},
    };
    for (const auto &e : errors)
        EXPECT_EQ(error_of([&] { e.call(); }), e.message);
}

// The edges of every branch: 0, the splits at 2, 3.75 and 8 from both sides, and far out.
const double bessel_points[] = {1e-8, 1e-3, 0.5,    1.0, 1.9999, 2.0,  2.0001, 3.7499, 3.75,
                                5.0,  7.99, 7.9999, 8.0, 8.01,   12.0, 30.0,   100.0};

TEST(Specfun, BesselOrdersZeroAndOne) {
    for (double p : bessel_points)
        for (double x : {p, -p}) {
            EXPECT_LT(scaled_error(bessel_j0(x), j0(x)), 1e-8) << x;
            EXPECT_LT(scaled_error(bessel_j1(x), j1(x)), 1e-8) << x;
            if (std::fabs(x) <= 30) { // beyond, the reference itself overflows or vanishes
                double sign = x < 0 ? -1 : 1;
                EXPECT_LT(relative_error(bessel_i0(x), std::cyl_bessel_i(0.0, p)), 6e-7) << x;
                EXPECT_LT(relative_error(bessel_i1(x), sign * std::cyl_bessel_i(1.0, p)), 6e-7)
                    << x;
            }
        }
    for (double x : bessel_points) {
        EXPECT_LT(scaled_error(bessel_y0(x), y0(x)), 3e-8) << x;
        EXPECT_LT(scaled_error(bessel_y1(x), y1(x)), 3e-8) << x;
        EXPECT_LT(relative_error(bessel_k0(x), std::cyl_bessel_k(0.0, x)), 2.5e-7) << x;
        EXPECT_LT(relative_error(bessel_k1(x), std::cyl_bessel_k(1.0, x)), 2.5e-7) << x;
    }

    // The approximations on either side of a split meet closely.
    double below8 = std::nextafter(8.0, 0.0);
    EXPECT_LT(std::fabs(bessel_j0(below8) - bessel_j0(8.0)), 1e-8);
    EXPECT_LT(std::fabs(bessel_j0(-below8) - bessel_j0(-8.0)), 1e-8);
    double below375 = std::nextafter(3.75, 0.0);
    EXPECT_LT(relative_error(bessel_i0(below375), bessel_i0(3.75)), 1e-7);

    // Outside their ranges the functions give what their formulas give.
    EXPECT_EQ(bessel_y0(0.0), -Inf);
    EXPECT_EQ(bessel_k0(0.0), Inf);
    EXPECT_TRUE(std::isnan(bessel_y0(-1.0)));
    EXPECT_TRUE(std::isnan(bessel_k1(-1.0)));
}

TEST(Specfun, BesselIntegerOrders) {
    for (int n : {2, 3, 4, 7, 10, 25})
        for (double p : {0.1, 1.0, 2.0, 3.0, double(n), n + 0.01, 9.0, 15.0, 40.0})
            for (double x : {p, -p}) {
                // Miller's recurrence starts only about sqrt(40 n) above n: near x = n = 2
                // that leaves an error of about 2e-7.
                EXPECT_LT(scaled_error(bessel_jn(n, x), jn(n, x)), 2e-7) << n << "," << x;
                EXPECT_LT(scaled_error(bessel_yn(n, p), yn(n, p)), 5e-8) << n << "," << p;
                EXPECT_LT(relative_error(bessel_kn(n, p), std::cyl_bessel_k(double(n), p)), 2.5e-7)
                    << n << "," << p;
                if (p <= 10 && n <= 10) { // the recurrence for I starts too low above that
                    double sign = x < 0 && n % 2 ? -1 : 1;
                    double ref = sign * std::cyl_bessel_i(double(n), p);
                    EXPECT_LT(relative_error(bessel_in(n, x), ref), 6e-7) << n << "," << x;
                }
            }

    for (double x : {-3.0, 0.5, 9.0}) {
        EXPECT_EQ(bessel_jn(0, x), bessel_j0(x));
        EXPECT_EQ(bessel_jn(1, x), bessel_j1(x));
        EXPECT_EQ(bessel_in(1, x), bessel_i1(x));
        EXPECT_EQ(bessel_jn(3, -x), -bessel_jn(3, x));
        EXPECT_EQ(bessel_jn(4, -x), bessel_jn(4, x));
        EXPECT_EQ(bessel_in(3, -x), -bessel_in(3, x));
        for (auto f : {bessel_jn, bessel_yn, bessel_in, bessel_kn})
            EXPECT_EQ(f(-1, x), 0.0);
    }
    for (double x : {0.5, 9.0}) {
        EXPECT_EQ(bessel_yn(1, x), bessel_y1(x));
        EXPECT_EQ(bessel_kn(0, x), bessel_k0(x));
    }
    EXPECT_EQ(bessel_jn(3, 0.0), 0.0);
    EXPECT_EQ(bessel_in(2, 0.0), 0.0);
    EXPECT_EQ(bessel_kn(2, 0.0), 0.0);
    // At 0 the order-n forms give 0 even for orders 0 and 1, where the functions are infinite.
    EXPECT_EQ(bessel_yn(0, 0.0), 0.0);
    EXPECT_EQ(bessel_yn(1, 0.0), 0.0);
    EXPECT_EQ(bessel_kn(0, 0.0), 0.0);
    EXPECT_EQ(bessel_y0(0.0), -Inf);
}

TEST(Specfun, ErrorFunctions) {
    for (double x = -12; x <= 12; x += 0.01) {
        // The approximation's bound is 1.5e-7; half_erfc's shorter coefficients stay within it.
        EXPECT_LT(std::fabs(erfc_fn(x) - std::erfc(x)), 1.5e-7) << x;
        EXPECT_LT(std::fabs(half_erfc(x) - std::erfc(x) / 2), 1e-7) << x;
        EXPECT_NEAR(half_erfc(x) + half_erfc(-x), 1.0, 1e-15) << x;
    }
    EXPECT_EQ(erfc_fn(10), 0.0);
    EXPECT_EQ(erfc_fn(Inf), 0.0);
    EXPECT_EQ(erfc_fn(NaN), 0.0);
    EXPECT_EQ(erfc_fn(-10), 2.0);
    EXPECT_EQ(erfc_fn(-Inf), 2.0);
    EXPECT_NEAR(erfc_fn(0), 1.0, 1e-9);
    EXPECT_EQ(half_erfc(11), 0.0);
    EXPECT_EQ(half_erfc(-11), 1.0);
    EXPECT_NEAR(half_erfc(0), 0.5, 1e-7);
}

TEST(Specfun, CubeRoot) {
    EXPECT_NEAR(cube_root(27, std::sqrt(27.0)), 3.0, 3e-9);
    EXPECT_EQ(cube_root(5, 0), 0.0);
    for (double a : {4.9e-324, 1e-300, 1e-20, 0.001, 0.5, 1.0, 2.0, 1e9, 1e100, 1.7e308}) {
        double r = cube_root(a, std::sqrt(a));
        EXPECT_LT(relative_error(r, std::cbrt(a)), 3e-9) << a;
    }
}

TEST(Specfun, CubeRootEndsForGuessesThatNeverMeetItsTest) {
    // A negative a converges to the negative root, which the step test (written for positive
    // roots) never accepts; non-finite guesses never converge. Each must still return.
    EXPECT_NEAR(cube_root(-8, std::sqrt(8.0)), -2.0, 1e-12);
    EXPECT_NEAR(cube_root(8, -1.0), 2.0, 1e-8);
    EXPECT_TRUE(std::isnan(cube_root(8, NaN)));
    EXPECT_TRUE(std::isnan(cube_root(8, Inf)));
    EXPECT_TRUE(std::isnan(cube_root(NaN, 1.0)));
}

// ---------------------------------------------------------------------------------------------

TEST(Ranfstate, FirstValuesForGivenSeeds) {
    struct {
        uint32_t seed;
        double values[5];
    } cases[] = {
        {0,
         {0.018782754932633892, 0.1614057919356059, 0.622316701389348, 0.1065768305233361,
          0.7074568163838261}},
        {1,
         {0.25233513463627, 0.41857152107954726, 0.21020698987098077, 0.46026883183525275,
          0.5073056993505884}},
        {12345,
         {0.8362263541616166, 0.48832468138528223, 0.4780448570949274, 0.47931252634644994,
          0.0992509480188388}},
        // The seed wraps around 2^32 when the increment is added.
        {4294967295u,
         {0.8945211473042813, 0.7653829904117057, 0.8885925975221505, 0.8318025119408928,
          0.00019885168157263988}},
        // Seeds equal modulo the first generator's modulus give the same sequence.
        {259200,
         {0.018782754932633892, 0.1614057919356059, 0.622316701389348, 0.1065768305233361,
          0.7074568163838261}},
    };
    for (const auto &c : cases) {
        ranfstate r;
        r.seed(c.seed);
        for (double v : c.values)
            EXPECT_EQ(r.next(), v) << c.seed;
    }
    ranfstate r;
    r.seed(12345);
    for (int i = 1; i < 1000; ++i)
        r.next();
    EXPECT_EQ(r.next(), 0.7476453119192419);
}

TEST(Ranfstate, ReseedingRestartsTheSequenceOfDeviatesInTheUnitInterval) {
    ranfstate a, b;
    a.seed(77);
    std::vector<double> first;
    int deciles[10] = {};
    for (int i = 0; i < 100000; ++i) {
        double v = a.next();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
        ++deciles[static_cast<int>(v * 10)];
        if (i < 200) first.push_back(v);
    }
    for (int count : deciles)
        EXPECT_NEAR(count, 10000, 500);
    a.seed(77);
    b.seed(77);
    for (double v : first) {
        EXPECT_EQ(a.next(), v);
        EXPECT_EQ(b.next(), v);
    }
}

TEST(Ranfstate, DefaultSeedIsTheClock) {
    // Generators made in the same second draw the same sequence.
    for (int attempt = 0; attempt < 5; ++attempt) {
        time_t before = time(nullptr);
        ranfstate clocked;
        if (time(nullptr) != before) continue;
        ranfstate seeded;
        seeded.seed(static_cast<uint32_t>(before));
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(clocked.next(), seeded.next());
        return;
    }
    FAIL() << "the clock never held still";
}

TEST(Ranfstate, DamagedStateIsCaught) {
    ranfstate r;
    r.seed(5);
    r.ix3 = -100000;
    EXPECT_EQ(error_of([&] { r.next(); }), "BAD RANF");
}

TEST(Ranfstate, GlobalGeneratorDrawsAreWholeAcrossThreads) {
    // Threads drawing at once from the global generator must between them take exactly the
    // values a single drawer takes: no value drawn twice and none lost to a torn update.
    constexpr int threads = 8, draws = 5000;
    ranf_seed(2024);
    std::vector<std::vector<double>> drawn(threads);
    std::vector<std::thread> workers;
    std::latch start(threads); // all draw at once, not one after another as they are made
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&drawn, &start, t] {
            start.arrive_and_wait();
            for (int i = 0; i < draws; ++i)
                drawn[t].push_back(ranf());
        });
    for (auto &w : workers)
        w.join();
    std::vector<double> all;
    for (const auto &d : drawn)
        all.insert(all.end(), d.begin(), d.end());

    ranfstate single;
    single.seed(2024);
    std::vector<double> expected;
    for (int i = 0; i < threads * draws; ++i)
        expected.push_back(single.next());
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    EXPECT_EQ(ranf(), single.next());
}

} // namespace
