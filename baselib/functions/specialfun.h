#pragma once
#include <cmath>
#include <cstdint>

// Special functions behind the script's built-in functions, two small helpers shared by the
// geometry, mesh and solver code, the uniform random generator, and the numeric constants of the
// whole program. The functions are plain, reentrant functions of doubles: misuse and failed
// iterations raise internal errors; arguments outside a function's range otherwise give what its
// formula gives.

// Program-wide constants. EULER and LNBIG are stored to ten digits, the values every result of
// the system has been computed with.
inline constexpr double EULER = 0.5772156649;
inline constexpr double DEGREE = 0.017453292519943295;
inline constexpr double RECIP12 = 1.0 / 12;
inline constexpr double RECIP10 = 1.0 / 10;
inline constexpr double RECIP9 = 1.0 / 9;
inline constexpr double RECIP8 = 1.0 / 8;
inline constexpr double RECIP7 = 1.0 / 7;
inline constexpr double RECIP6 = 1.0 / 6;
inline constexpr double RECIP5 = 1.0 / 5;
inline constexpr double RECIP4 = 1.0 / 4;
inline constexpr double RECIP3 = 1.0 / 3;
inline constexpr double RECIP2 = 1.0 / 2;
inline constexpr double TWOPI = 6.2831853071795862;
inline constexpr double HALFPI = 1.5707963267948966;
inline constexpr double PI = 3.1415926535897931;
inline constexpr float FLNBIG = 85.1956482f;
inline constexpr float FSMALL = 1e-37f;
inline constexpr float FBIG = 1e37f;
inline constexpr double LNBIG = 690.7755279;
inline constexpr double SMALL = 1e-300;
inline constexpr double BIG = 1e300;
inline constexpr float FRECIP3 = static_cast<float>(RECIP3);
inline constexpr float FRECIP10 = static_cast<float>(RECIP10);
extern const double LN10; // ln 10 from the standard library

// |a| with the sign of b; b = -0.0 and a NaN b count as positive.
inline double asignb(double a, double b) {
    double m = std::fabs(a);
    return b < 0 ? -m : m;
}

// The angle of the direction from (x1, y1) to (x2, y2), in [0, 2 pi).
double direction_angle(double x1, double y1, double x2, double y2);

// ln Gamma(x) for x > 0, and Gamma(x) from it.
double log_gamma(double x);
double gamma_fn(double x);

// Exponential integrals: Ei(x) for x > 0, and E_n(x).
double expint_ei(double x);
double expint_en(uint16_t n, double x);

// Incomplete gamma functions; log_gamma_a is ln Gamma(a). gamma_series gives P(a, x),
// gamma_cfrac Q(a, x) (used for x >= a + 1, where it converges fast), gammaq1 the
// unnormalised Gamma(a, x) = Q Gamma(a).
double gamma_series(double a, double x, double log_gamma_a);
double gamma_cfrac(double a, double x, double log_gamma_a);
double gammaq1(double a, double x);
double gammaq(double a, double x);
double gammap(double a, double x);

// Bessel functions of the first and second kinds and their modified forms, of orders 0, 1 and
// n. An order below 0 gives 0.
double bessel_j0(double x);
double bessel_j1(double x);
double bessel_y0(double x);
double bessel_y1(double x);
double bessel_i0(double x);
double bessel_i1(double x);
double bessel_k0(double x);
double bessel_k1(double x);
double bessel_jn(int n, double x);
double bessel_yn(int n, double x);
double bessel_in(int n, double x);
double bessel_kn(int n, double x);

// The complementary error function (absolute error below 1.5e-7), and half of it.
double erfc_fn(double x);
double half_erfc(double x);

// a^(1/3) by Newton steps from the guess g (callers pass a >= 0 and g = sqrt(a)); 0 when g is 0.
double cube_root(double a, double g);

// The uniform random generator: three congruential generators, the third of which picks a slot
// of a shuffle table. Deviates lie in [0, 1); reseeding with a value restarts its sequence.
// One object is not locked: a run's generator belongs to its solver thread.
struct ranfstate {
    int32_t ix1; // first generator, modulus 259200
    int32_t ix2; // second generator, modulus 134456
    int32_t ix3; // table-slot chooser, modulus 243000
    double rm1;  // 1 / 259200
    double rm2;  // 1 / 134456
    double shuffle[97];

    // Seeded from the calendar time in seconds.
    ranfstate();
    void seed(uint32_t s);
    double next();
};

// The process-wide generator, made and seeded from the clock before the main routine. Any
// thread may draw from it: each draw takes and leaves a whole generator state.
double ranf();
void ranf_seed(uint32_t s);
