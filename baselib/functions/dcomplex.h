#pragma once

// The complex number of the system: a plain pair of doubles passed by value. Everything is the
// textbook formula in double precision, with no scaling of the squares and no special cases, so
// that a quotient by zero or the logarithm of zero follows the floating-point rules.
struct dcomplex {
    double re;
    double im;

    // The compound forms store into this number and return a copy of it.
    dcomplex operator+=(dcomplex z) {
        re = re + z.re;
        im = im + z.im;
        return *this;
    }
    dcomplex operator-=(dcomplex z) {
        re = re - z.re;
        im = im - z.im;
        return *this;
    }
    dcomplex operator*=(dcomplex z) {
        double r = re * z.re - im * z.im;
        im = im * z.re + re * z.im;
        re = r;
        return *this;
    }
    dcomplex operator/=(dcomplex z) {
        double e = z.re * z.re + z.im * z.im;
        double r = (re * z.re + im * z.im) / e;
        im = (im * z.re - re * z.im) / e;
        re = r;
        return *this;
    }
};

dcomplex dcomplex_add(dcomplex a, dcomplex b);
dcomplex dcomplex_sub(dcomplex a, dcomplex b);
dcomplex dcomplex_mul(dcomplex a, dcomplex b);
dcomplex dcomplex_div(dcomplex a, dcomplex b);
double dcomplex_abs(dcomplex z);
// The principal logarithm: imaginary part in (-pi, pi].
dcomplex dcomplex_log(dcomplex z);
dcomplex dcomplex_exp(dcomplex z);
// The principal square root: real part never negative; the imaginary part takes the sign of
// the argument's, with -0.0 counting as positive.
dcomplex dcomplex_sqrt(dcomplex z);
