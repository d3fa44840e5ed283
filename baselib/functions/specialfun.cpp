/*
 * Evaluates scalar special functions by series, continued fractions, fitted polynomials and
 * recurrences, and draws uniform random numbers. Most functions choose their method by the size of
 * the argument, and compound ones build on simpler ones: the incomplete gamma functions take their
 * prefactor from log_gamma, and several integer-order Bessel functions start from orders 0 and 1.
 * Some functions end in uncle_error in place of a return, so they count on that call not coming
 * back. The only changing state kept between calls is the global generator at the end, reached
 * under its lock.
 */
#include "baselib/functions/specialfun.h"

#include <cmath>
#include <ctime>
#include <mutex>

#include "baselib/runtime/rtexception.h"

// Need not be set yet when another file's static initialisers run, as std::log may be called at
// start-up.
const double LN10 = std::log(10.0);

namespace {

// Relative tolerance of every series and continued fraction here.
constexpr double EPS = 1e-9;

// Horner's rule, lowest coefficient first.
template <int N> double poly(const double (&c)[N], double x) {
    // The array length fixes the degree. For c = {1, 2, 3} and x = 2, s goes 3, 2 + 2*3 = 8, 1 +
    // 2*8 = 17.
    double s = c[N - 1];
    for (int i = N - 2; i >= 0; --i)
        s = c[i] + x * s;
    return s;
}

} // namespace

double direction_angle(double x1, double y1, double x2, double y2) {
    double a = std::atan2(y2 - y1, x2 - x1);
    // atan2 answers between -pi and pi, so the lower half-plane is moved up a turn: (0, 0) to (0,
    // -1) gives -pi/2, returned as 3 pi/2.
    if (a < 0) a += TWOPI;
    return a;
}

// ---------------------------------------------------------------------------------------------
// Gamma function

double log_gamma(double x) {
    // Lanczos coefficients; they belong with the 5.5 shift and the leading 1.000000000190015, so
    // none can be changed alone.
    static const double coef[6] = {76.1800917294715,  -86.5053203294168,   24.0140982408309,
                                   -1.23173957245015, 0.00120865097386618, -5.395239384953e-06};
    double t = x + 5.5;
    // t becomes minus the logarithm of the large power and exponential factor, which keeps the
    // result finite where Gamma itself would overflow.
    t = t - (x + 0.5) * std::log(t);
    double s = 1.000000000190015;
    double y = x;
    for (double c : coef) {
        y = y + 1;
        s = s + c / y;
    }
    // The sum stands for Gamma(x + 1); dividing by x brings it down to Gamma(x). 2.506628274631 is
    // sqrt(2 pi).
    return std::log(2.506628274631 * s / x) - t;
}

double gamma_fn(double x) {
    // Overflows to infinity above about x = 171.6, where log_gamma is still finite.
    return std::exp(log_gamma(x));
}

// ---------------------------------------------------------------------------------------------
// Exponential integrals

double expint_ei(double x) {
    if (x <= 0) uncle_error("Ei: Bad Argument");
    if (x < FSMALL) return std::log(x) + EULER;
    // The bound is ln(1e9), about 20.7; above it the smallest asymptotic term is down to about
    // 1e-8 or less.
    if (x <= -std::log(EPS)) {
        // Power series; its terms fall off fast enough below the bound.
        double sum = 0, f = 1;
        for (int k = 1; k <= 100; ++k) {
            f = f * x / k;
            // f holds x^k / k!, so for x = 1 the terms run 1, 1/4, 1/18. All are positive, and the
            // test below needs no absolute value.
            double term = f / k;
            sum = sum + term;
            if (term < EPS * sum) {
                // Convergence first met on the hundredth pass still counts as failure; the other
                // loops with this test do likewise at their last pass.
                if (k > 99) break;
                return sum + std::log(x) + EULER;
            }
        }
        uncle_error("Ei: Series failed");
    }
    // Asymptotic series, summed until its terms stop shrinking.
    double sum = 0, term = 1;
    for (int k = 1; k <= 100; ++k) {
        double prev = term;
        // term is k! / x^k, which shrinks only while k < x. A term that has grown is left out, and
        // the one before it is taken back.
        term = prev * k / x;
        if (term < prev)
            sum = sum + term;
        else
            sum = sum - prev;
        if (term < EPS || term > prev) {
            if (k > 99) break;
            return std::exp(x) * (1 + sum) / x;
        }
    }
    uncle_error("Ei: Series diverges");
}

double expint_en(uint16_t n, double x) {
    int m = n - 1;
    // E_n is infinite at x = 0 for orders 0 and 1. Refusing them also keeps m = 0 and m = -1 away
    // from the 1.0 / m below.
    if (x < 0 || (x == 0 && n <= 1)) uncle_error("Expint: Bad Arguments");
    if (n == 0) return std::exp(-x) / x;
    if (x == 0) return 1.0 / m;
    if (x > 1) {
        // Continued fraction by the modified Lentz method.
        double b = x + n;
        // A huge c makes a / c negligible on the first pass, so c then starts as plain b.
        double c = FBIG;
        double d = 1 / b;
        double h = d;
        for (int i = 1; i <= 100; ++i) {
            double a = -i * (m + i);
            b = b + 2;
            d = 1 / (a * d + b);
            c = b + a / c;
            double delta = c * d;
            h = h * delta;
            if (std::fabs(delta - 1) < EPS) {
                if (i > 99) break;
                return h * std::exp(-x);
            }
        }
        uncle_error("Expint: Continued Fraction failed");
    }
    // This is the term for i = 0. With n = 1, m is 0 and cannot divide, so the logarithmic term
    // stands here and i never equals m below.
    double r = m != 0 ? 1.0 / m : -std::log(x) - EULER;
    double f = 1;
    for (int i = 1; i <= 100; ++i) {
        f = -f * x / i;
        double term;
        if (i != m) {
            term = -f / (i - m);
        } else {
            // At i = m the ordinary term would divide by zero; the logarithmic one replaces it.
            // For n = 3, m = 2 and psi = -0.5772 + 1 + 1/2 = 0.9228.
            double psi = -EULER;
            for (int j = 1; j <= m; ++j)
                psi = psi + 1.0 / j;
            term = f * (psi - std::log(x));
        }
        r = r + term;
        if (std::fabs(term) < EPS * std::fabs(r)) {
            if (i > 99) break;
            return r;
        }
    }
    uncle_error("Expint: Series failed");
}

// ---------------------------------------------------------------------------------------------
// Incomplete gamma functions

double gamma_series(double a, double x, double log_gamma_a) {
    // x = 0 is settled here because the prefactor takes its logarithm.
    if (x <= 0) {
        if (x < 0) uncle_error("Gammap: X < 0");
        return 0;
    }
    double s = 1 / a, d = s, p = a;
    for (int n = 1; n <= 101; ++n) {
        p = p + 1;
        // d is x^n / (a (a+1) ... (a+n)); for a = 1, s grows as 1 + x/2 + x^2/6.
        d = d * x / p;
        s = s + d;
        if (std::fabs(d) < EPS * std::fabs(s)) {
            if (n > 100) break;
            // e^-x x^a / Gamma(a) is formed as one exponent, so factors too large for a double can
            // cancel first.
            return s * std::exp(-x + a * std::log(x) - log_gamma_a);
        }
    }
    uncle_error("Gammap: Iteration failure");
}

double gamma_cfrac(double a, double x, double log_gamma_a) {
    // Modified Lentz; a vanishing denominator is replaced by a tiny one.
    double b = x + 1 - a;
    double c = FBIG;
    // The callers here pass x >= a + 1, so b starts at about 2 or more and this division needs no
    // guard.
    double d = 1 / b;
    double h = d;
    for (int i = 1; i <= 101; ++i) {
        // For a whole a the fraction ends by itself: with a = 2, an is 0 at i = 2, c and d are
        // then reciprocal, and delta is 1 to rounding.
        double an = -i * (i - a);
        b = b + 2;
        d = an * d + b;
        if (std::fabs(d) < FSMALL) d = FSMALL;
        c = b + an / c;
        if (std::fabs(c) < FSMALL) c = FSMALL;
        d = 1 / d;
        double delta = d * c;
        h = h * delta;
        if (std::fabs(delta - 1) < EPS) break;
    }
    return std::exp(-x + a * std::log(x) - log_gamma_a) * h;
}

double gammaq1(double a, double x) {
    double g = log_gamma(a);
    // Written as a negation so that a NaN in either argument is refused too.
    if (!(x >= 0 && a > 0)) uncle_error("Gammaq1: Illegal argument");
    // Below a + 1 the series converges fast but gives P, hence the complement; above it the
    // fraction gives Q directly. The factor exp(g) undoes the division by Gamma(a).
    if (x < a + 1) return (1 - gamma_series(a, x, g)) * std::exp(g);
    return gamma_cfrac(a, x, g) * std::exp(g);
}

double gammaq(double a, double x) {
    if (!(x >= 0 && a > 0)) uncle_error("Gammaq: Illegal argument");
    if (x < a + 1) return 1 - gamma_series(a, x, log_gamma(a));
    return gamma_cfrac(a, x, log_gamma(a));
}

double gammap(double a, double x) {
    if (!(x >= 0 && a > 0)) uncle_error("Gammap: Illegal argument");
    // Same split as gammaq with the complement on the other branch, so the two add up to 1 within
    // rounding.
    if (x < a + 1) return gamma_series(a, x, log_gamma(a));
    return 1 - gamma_cfrac(a, x, log_gamma(a));
}

// ---------------------------------------------------------------------------------------------
// Bessel functions of orders 0 and 1: rational approximations below 8, the asymptotic form with
// polynomial corrections above.

namespace {

// Coefficients in powers of (8 / x)^2. P starts at 1, so far_form tends to the plain damped wave
// as x grows.
const double P0[] = {1.0, -0.001098628627, 2.734510407e-05, -2.073370639e-06, 2.093887211e-07};
const double Q0_J[] = {-0.01562499995, 0.0001430488765, -6.911147651e-06, 7.621095161e-07,
                       -9.34935152e-08};
// The second-kind form has always used this last coefficient.
const double Q0_Y[] = {-0.01562499995, 0.0001430488765, -6.911147651e-06, 7.621095161e-07,
                       -9.34945152e-08};
const double P1[] = {1.0, 0.00183105, -3.516396496e-05, 2.457520174e-06, -2.40337019e-07};
const double Q1[] = {0.04687499995, -0.0002002690873, 8.449199096e-06, -8.8228987e-07,
                     1.05787412e-07};

// The large-argument form sqrt(2 / (pi x)) (P cos(x - phase) - z Q sin(x - phase)), z = 8 / x,
// of the first kind; the second kind takes (P sin + z Q cos).
double far_form(double x, double phase, const double (&p)[5], const double (&q)[5],
                bool second_kind) {
    double z = 8.0 / x;
    double y = z * z;
    // The callers' phases are pi/4 for order 0 and 3 pi/4 for order 1; 0.636619772 below is 2 /
    // pi.
    double theta = x - phase;
    double pt = poly(p, y);
    double qt = z * poly(q, y);
    double wave = second_kind ? pt * std::sin(theta) + qt * std::cos(theta)
                              : pt * std::cos(theta) - qt * std::sin(theta);
    return std::sqrt(0.636619772 / x) * wave;
}

} // namespace

double bessel_j0(double x) {
    double ax = std::fabs(x);
    if (ax < 8.0) {
        static const double n[] = {57568490574.0, -13362590354.0, 651619640.7,
                                   -11214424.18,  77392.33017,    -184.9052456};
        static const double d[] = {57568490411.0, 1029532985.0, 9494680.718,
                                   59272.64853,   267.8532712,  1.0};
        // Squaring drops the sign, as J0 is even. At x = 0 the quotient is 57568490574 /
        // 57568490411, about 1.000000003 and not exactly 1.
        double w = x * x;
        return poly(n, w) / poly(d, w);
    }
    return far_form(ax, 0.785398164, P0, Q0_J, false);
}

double bessel_j1(double x) {
    double ax = std::fabs(x);
    if (ax < 8.0) {
        static const double n[] = {72362614232.0, -7895059235.0, 242396853.1,
                                   -2972611.439,  15704.4826,    -30.16036606};
        static const double d[] = {144725228442.0, 2300535178.0, 18583304.74,
                                   99447.43394,    376.9991397,  1.0};
        double w = x * x;
        return x * poly(n, w) / poly(d, w);
    }
    // J1 is odd: the branch above gets its sign from the factor x, but this one sees only |x| and
    // must put it back.
    double r = far_form(ax, 2.356194491, P1, Q1, false);
    return x < 0 ? -r : r;
}

double bessel_y0(double x) {
    if (x < 8.0) {
        static const double n[] = {-2957821389.0, 7062834065.0, -512359803.6,
                                   10879881.29,   -86327.92757, 228.4622733};
        static const double d[] = {40076544269.0, 745249964.8, 7189466.438,
                                   47447.2647,    226.1030244, 1.0};
        double w = x * x;
        // The logarithmic part is split off, leaving a smooth rest for the fraction. x = 0 gives
        // minus infinity, a negative x a NaN.
        return poly(n, w) / poly(d, w) + 0.636619772 * bessel_j0(x) * std::log(x);
    }
    return far_form(x, 0.785398164, P0, Q0_Y, true);
}

double bessel_y1(double x) {
    if (x < 8.0) {
        static const double n[] = {-4.900604943e12, 1.27527439e12, -51534381390.0,
                                   734926455.1,     -4237922.726,  8511.937935};
        static const double d[] = {2.49958057e13, 4.244419664e11, 3733650367.0, 22459040.02,
                                   102042.605,    354.9632885,    1.0};
        double w = x * x;
        // Y1 also has a pole, so -2 / (pi x) is split off together with the logarithm.
        return x * poly(n, w) / poly(d, w) + 0.636619772 * (bessel_j1(x) * std::log(x) - 1.0 / x);
    }
    return far_form(x, 2.356194491, P1, Q1, true);
}

// The modified functions by the polynomial approximations of Abramowitz and Stegun, 9.8.1 to
// 9.8.8, with their printed coefficients.

double bessel_i0(double x) {
    double ax = std::fabs(x);
    if (ax < 3.75) {
        static const double c[] = {1.0,       3.5156229, 3.0899424, 1.2067492,
                                   0.2659732, 0.0360768, 0.0045813};
        double t = x / 3.75;
        return poly(c, t * t);
    }
    static const double c[] = {0.39894228,  0.01328592, 0.00225319,  -0.00157565, 0.00916281,
                               -0.02057706, 0.02635537, -0.01647633, 0.00392377};
    // The growth is taken out as a factor, leaving a polynomial whose argument is at most 1.
    // std::exp overflows past about 709.8.
    return (std::exp(ax) / std::sqrt(ax)) * poly(c, 3.75 / ax);
}

double bessel_i1(double x) {
    double ax = std::fabs(x);
    double r;
    if (ax < 3.75) {
        static const double c[] = {0.5,        0.87890594, 0.51498869, 0.15084934,
                                   0.02658733, 0.00301532, 0.00032411};
        double t = x / 3.75;
        // Both branches work on |x|; the sign is restored once at the end, as I1 is odd.
        r = ax * poly(c, t * t);
    } else {
        static const double c[] = {0.39894228, -0.03988024, -0.00362018, 0.00163801, -0.01031555,
                                   0.02282967, -0.02895312, 0.01787654,  -0.00420059};
        r = (std::exp(ax) / std::sqrt(ax)) * poly(c, 3.75 / ax);
    }
    return x < 0 ? -r : r;
}

double bessel_k0(double x) {
    if (x <= 2.0) {
        static const double c[] = {-0.57721566, 0.42278420, 0.23069756, 0.03488590,
                                   0.00262698,  0.00010750, 0.00000740};
        double w = x * x / 4.0;
        // The logarithm carries the growth towards x = 0, while w stays within 0..1 for x from 0
        // to 2.
        return (-std::log(x / 2.0) * bessel_i0(x)) + poly(c, w);
    }
    static const double c[] = {1.25331414, -0.07832358, 0.02189568, -0.01062446,
                               0.00587872, -0.00251540, 0.00053208};
    return (std::exp(-x) / std::sqrt(x)) * poly(c, 2.0 / x);
}

double bessel_k1(double x) {
    if (x <= 2.0) {
        static const double c[] = {1.0,         0.15443144,  -0.67278579, -0.18156897,
                                   -0.01919402, -0.00110404, -0.00004686};
        double w = x * x / 4.0;
        // The logarithmic term has the opposite sign to the one in bessel_k0, and 1 / x supplies
        // the pole at 0.
        return (std::log(x / 2.0) * bessel_i1(x)) + (1.0 / x) * poly(c, w);
    }
    static const double c[] = {1.25331414,  0.23498619, -0.03655620, 0.01504268,
                               -0.00780353, 0.00325614, -0.00068245};
    return (std::exp(-x) / std::sqrt(x)) * poly(c, 2.0 / x);
}

// ---------------------------------------------------------------------------------------------
// Bessel functions of integer order

namespace {

constexpr double RESCALE_ABOVE = 1e10; // the downward recurrences rescale past this
constexpr double RESCALE = 1e-10;
constexpr int START_DEPTH = 40; // how far above n the downward recurrences start

} // namespace

double bessel_jn(int n, double x) {
    if (n < 0) return 0;
    if (n == 0) return bessel_j0(x);
    if (n == 1) return bessel_j1(x);
    double ax = std::fabs(x);
    // Settled before 2 / ax is formed; all orders from 2 up are 0 here.
    if (ax == 0) return 0;
    double tox = 2.0 / ax;
    double ans;
    if (ax > n) {
        // Upward recurrence is stable once the order is below the argument.
        double bjm = bessel_j0(ax);
        double bj = bessel_j1(ax);
        for (int j = 1; j < n; ++j) {
            // J(j+1) = (2j / x) J(j) - J(j-1); for n = 3 the passes j = 1 and 2 give J2 and J3.
            double bjp = j * tox * bj - bjm;
            bjm = bj;
            bj = bjp;
        }
        ans = bj;
    } else {
        // Miller's downward recurrence, normalised by 1 = J0 + 2 (J2 + J4 + ...).
        int m = 2 * ((n + static_cast<int>(std::sqrt(double(START_DEPTH * n)))) / 2);
        bool even = false;
        double bjp = 0, bj = 1, sum = 0;
        ans = 0;
        for (int j = m; j > 0; --j) {
            double bjm = j * tox * bj - bjp;
            bjp = bj;
            bj = bjm;
            // All four values share one unknown scale, so they must shrink together or the final
            // quotient would be wrong.
            if (std::fabs(bj) > RESCALE_ABOVE) {
                bj *= RESCALE;
                bjp *= RESCALE;
                ans *= RESCALE;
                sum *= RESCALE;
            }
            // bj now has order j - 1. With m even the flag is set just when that order is even,
            // last at j = 1 for J0.
            if (even) sum += bj;
            even = !even;
            if (j == n) ans = bjp;
        }
        // sum holds J0 once and bj ends as J0, so this divisor is J0 + 2 (J2 + J4 + ...) in the
        // unknown scale.
        ans /= 2.0 * sum - bj;
    }
    return x < 0 && (n & 1) ? -ans : ans;
}

double bessel_in(int n, double x) {
    if (n < 0) return 0;
    if (n == 0) return bessel_i0(x);
    if (n == 1) return bessel_i1(x);
    if (x == 0) return 0;
    double tox = 2.0 / std::fabs(x);
    double bip = 0, bi = 1, ans = 0;
    // Upward recurrence would lose its digits by cancellation here, so even a large x goes
    // downward. For n = 2, sqrt(80) is cut to 8 and m = 20.
    int m = 2 * (n + static_cast<int>(std::sqrt(double(START_DEPTH * n))));
    for (int j = m; j > 0; --j) {
        double bim = bip + j * tox * bi;
        bip = bi;
        bi = bim;
        if (std::fabs(bi) > RESCALE_ABOVE) {
            ans *= RESCALE;
            bi *= RESCALE;
            bip *= RESCALE;
        }
        // Stands after the rescaling so that ans takes bip, the value of order n, at the current
        // scale.
        if (j == n) ans = bip;
    }
    // bi ends as I0 in the unknown scale, so the true I0 over bi sets ans right.
    ans = ans * bessel_i0(x) / bi;
    return x < 0 && (n & 1) ? -ans : ans;
}

double bessel_yn(int n, double x) {
    // Tested before the orders are told apart, so x = 0 gives 0 for orders 0 and 1 too, where
    // bessel_y0 alone gives minus infinity.
    if (n < 0 || x == 0) return 0;
    if (n == 0) return bessel_y0(x);
    if (n == 1) return bessel_y1(x);
    double tox = 2.0 / x;
    double by = bessel_y1(x);
    double bym = bessel_y0(x);
    for (int j = 1; j < n; ++j) {
        // Upward recurrence is stable for the second kind at any positive x, so no downward branch
        // is needed.
        double byp = j * tox * by - bym;
        bym = by;
        by = byp;
    }
    return by;
}

double bessel_kn(int n, double x) {
    if (n < 0 || x == 0) return 0;
    if (n == 0) return bessel_k0(x);
    if (n == 1) return bessel_k1(x);
    double tox = 2.0 / x;
    double bkm = bessel_k0(x);
    double bk = bessel_k1(x);
    for (int j = 1; j < n; ++j) {
        // For positive x both terms are positive and nothing cancels.
        double bkp = bkm + j * tox * bk;
        bkm = bk;
        bk = bkp;
    }
    return bk;
}

// ---------------------------------------------------------------------------------------------
// Error functions (Abramowitz and Stegun 7.1.26)

double erfc_fn(double x) {
    if (!(x < 10.0)) return 0; // also a NaN
    // The fit holds for x >= 0 only; erfc(-x) = 2 - erfc(x) covers the rest, recursing once.
    if (x < 0) return 2 - erfc_fn(-x);
    double t = 1 / (1 + 0.3275911 * x);
    return std::exp(-x * x) * t *
           (0.254829592 +
            t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
}

double half_erfc(double x) {
    double b = 0;
    double ax = std::fabs(x);
    // Unlike in erfc_fn, a NaN goes through the formula and comes back as NaN. Beyond 10 in size b
    // stays 0, giving 0 or 1.
    if (!(ax > 10.0)) {
        // The coefficients below are shorter than those of erfc_fn: x = 0 gives 0.499999976, so
        // erfc_fn(x) / 2 would not reproduce these results.
        double t = 1 / (1 + 0.3275911 * ax);
        b = std::exp(-x * x) * t *
            (0.254829592 + t * (-0.28449674 + t * (1.4214137 + t * (-1.453152 + t * 1.0614054))));
    }
    return x >= 0 ? b / 2 : (2 - b) / 2;
}

// ---------------------------------------------------------------------------------------------

namespace {

// From the square root, Newton's steps reach the cube root of any positive double in fewer
// than 700 steps (the slowest start is a tiny a, whose first step lands near 1/3). The bound
// ends the loop for a negative or non-finite guess or a negative a, which never meet the test.
constexpr int CUBE_ROOT_STEPS = 2000;

} // namespace

double cube_root(double a, double g) {
    // A square-root guess is 0 when a is 0, and the step below would divide 0 by 0.
    if (g == 0) return 0;
    for (int step = 0; step < CUBE_ROOT_STEPS; ++step) {
        // Newton's step for g^3 = a. With a = 8 and g = 2.828, d is (1 - 2.828) / 3 = -0.609, and
        // g goes on to 2.219, 2.021 and towards 2.
        double d = (a / (g * g) - g) * RECIP3;
        g = g + d;
        if (g * EPS >= std::fabs(d)) break;
    }
    return g;
}

// ---------------------------------------------------------------------------------------------
// Random generator. The state stays in 0..modulus-1; the products are formed in 64 bits so that
// a state damaged from outside still gives defined arithmetic and is caught by the slot check.

namespace {

constexpr int32_t M1 = 259200, IA1 = 7141, IC1 = 54772;
constexpr int32_t M2 = 134456, IA2 = 8121, IC2 = 28411;
constexpr int32_t M3 = 243000, IA3 = 4561, IC3 = 51349;

int32_t step(int32_t ix, int32_t ia, int32_t ic, int32_t m) {
    return static_cast<int32_t>((int64_t(ia) * ix + ic) % m);
}

} // namespace

ranfstate::ranfstate() : ix1(0), ix2(0), ix3(0), rm1(0), rm2(0), shuffle{} {
    // Two objects made within the same second draw the same sequence.
    seed(static_cast<uint32_t>(time(nullptr)));
}

void ranfstate::seed(uint32_t s) {
    rm1 = 1.0 / M1;
    rm2 = 1.0 / M2;
    // Only the remainder counts: seeds 0 and 259200 both give 54772 and so the same sequence.
    ix1 = static_cast<int32_t>((s + uint32_t(IC1)) % uint32_t(M1));
    ix1 = step(ix1, IA1, IC1, M1);
    // The other two states are taken from successive values of the first: seed 0 takes ix1 to
    // 48824, kept as ix2, then to 82956, kept as ix3.
    ix2 = ix1 % M2;
    ix1 = step(ix1, IA1, IC1, M1);
    ix3 = ix1 % M3;
    for (double &slot : shuffle) {
        ix1 = step(ix1, IA1, IC1, M1);
        ix2 = step(ix2, IA2, IC2, M2);
        // ix2 * rm2 is below 1 and fills the gaps between multiples of 1 / 259200. Even ix1 =
        // 259199 with ix2 = 134455 stays below 1.
        slot = (ix1 + ix2 * rm2) * rm1;
    }
}

double ranfstate::next() {
    ix1 = step(ix1, IA1, IC1, M1);
    ix2 = step(ix2, IA2, IC2, M2);
    ix3 = step(ix3, IA3, IC3, M3);
    // Maps 0..242999 onto slots 0..96: the largest ix3 gives 96.9996, cut to 96.
    int64_t j = (int64_t(97) * ix3) / M3;
    if (j < 0 || j > 96) uncle_error("BAD RANF");
    // Read before the refill, so a new deviate waits in its slot until ix3 picks that slot again.
    double value = shuffle[j];
    shuffle[j] = (ix1 + ix2 * rm2) * rm1;
    return value;
}

namespace {

// Solver threads of several jobs draw from the global generator at once; a draw must never see
// another's half-updated state.
std::mutex ranf_lock;
ranfstate ranf_state;

} // namespace

double ranf() {
    std::lock_guard<std::mutex> hold(ranf_lock);
    return ranf_state.next();
}

void ranf_seed(uint32_t s) {
    // Seeding rewrites the three states and all 97 slots, so it must exclude draws for its whole
    // length.
    std::lock_guard<std::mutex> hold(ranf_lock);
    ranf_state.seed(s);
}
