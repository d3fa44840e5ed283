/*
 * Complex arithmetic as free functions that take and return values and share no state. The squares
 * are formed directly, so parts near 1e200 overflow to infinity in the modulus.
 */
#include "baselib/functions/dcomplex.h"

#include <cmath>

dcomplex dcomplex_add(dcomplex a, dcomplex b) {
    return {a.re + b.re, a.im + b.im};
}

dcomplex dcomplex_sub(dcomplex a, dcomplex b) {
    return {a.re - b.re, a.im - b.im};
}

dcomplex dcomplex_mul(dcomplex a, dcomplex b) {
    return {b.re * a.re - b.im * a.im, b.re * a.im + b.im * a.re};
}

dcomplex dcomplex_div(dcomplex a, dcomplex b) {
    double e = b.re * b.re + b.im * b.im;
    return {(a.re * b.re + a.im * b.im) / e, (a.im * b.re - a.re * b.im) / e};
}

double dcomplex_abs(dcomplex z) {
    return std::sqrt(z.re * z.re + z.im * z.im);
}

dcomplex dcomplex_log(dcomplex z) {
    return {0.5 * std::log(z.re * z.re + z.im * z.im), std::atan2(z.im, z.re)};
}

dcomplex dcomplex_exp(dcomplex z) {
    double m = std::exp(z.re);
    return {m * std::cos(z.im), m * std::sin(z.im)};
}

// Uses the half-angle form: for -3 + 4i, c = 5 gives re = 1 and im = 2.
dcomplex dcomplex_sqrt(dcomplex z) {
    double c = std::sqrt(z.re * z.re + z.im * z.im);
    double re = std::sqrt((c + z.re) * 0.5);
    double im = std::sqrt((c - z.re) * 0.5);
    if (z.im < 0) im = -im;
    return {re, im};
}
