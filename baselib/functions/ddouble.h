#pragma once

// A double-double number: the unevaluated sum hi + lo, carrying about twice the precision of a
// double. Every operator is a fixed sequence of double operations whose results must agree bit
// for bit on every build, so the operands of each step are parenthesised exactly as they are to
// be evaluated; the code relies on round-to-nearest binary64 with no fused multiply-add.
//
// A plain aggregate, so that containers may hold it in zeroed storage and copy it bytewise:
// ddouble{x} is the double x, ddouble{} is zero.
struct ddouble {
    double hi; // leading part; after every operator hi == fl(hi + lo)
    double lo; // trailing part

    ddouble operator*=(ddouble b);
    ddouble operator*=(double x);
    ddouble operator/=(ddouble b);
    ddouble operator+=(ddouble b);
    ddouble operator-=(ddouble b);
};

namespace ddouble_detail {

// Dekker's splitter 2^27 + 1: splits a double into two halves of at most 26 significant bits,
// whose pairwise products are exact.
inline constexpr double splitter = 134217729.0;

inline void split(double v, double &high, double &low) {
    double t = v * splitter;
    high = t - (t - v);
    low = v - high;
}

} // namespace ddouble_detail

inline ddouble operator*(ddouble a, ddouble b) {
    double ah1, ah2, bh1, bh2;
    ddouble_detail::split(a.hi, ah1, ah2);
    ddouble_detail::split(b.hi, bh1, bh2);
    double p = a.hi * b.hi;
    double e =
        ((((ah1 * bh1 - p) + ah1 * bh2) + bh1 * ah2) + ah2 * bh2) + (a.hi * b.lo + b.hi * a.lo);
    double hi = p + e;
    return ddouble{hi, e + (p - hi)};
}

inline ddouble operator*(double x, ddouble a) {
    double x1, x2, a1, a2;
    ddouble_detail::split(x, x1, x2);
    ddouble_detail::split(a.hi, a1, a2);
    double p = x * a.hi;
    double e = ((((x1 * a1 - p) + x1 * a2) + a1 * x2) + x2 * a2) + x * a.lo;
    double hi = p + e;
    return ddouble{hi, e + (p - hi)};
}

inline ddouble operator/(ddouble a, ddouble b) {
    double q = a.hi / b.hi;
    double q1, q2, b1, b2;
    ddouble_detail::split(q, q1, q2);
    ddouble_detail::split(b.hi, b1, b2);
    double p = b.hi * q;
    double e = (((q1 * b1 - p) + q1 * b2) + b1 * q2) + q2 * b2;
    double r = ((((a.hi - p) - e) + a.lo) - q * b.lo) / b.hi;
    double hi = q + r;
    return ddouble{hi, (q - hi) + r};
}

inline ddouble operator+(ddouble a, ddouble b) {
    // Two-sum of the leading parts and of the trailing parts, each error carried into the next.
    double s = a.hi + b.hi;
    double t = b.lo + a.lo;
    double v = s - a.hi;
    double e = ((b.hi - v) + (a.hi - (s - v))) + t;
    double h = s + e;
    double w = t - a.lo;
    double f = ((b.lo - w) + (a.lo - (t - w))) + (e + (s - h));
    double hi = h + f;
    return ddouble{hi, f + (h - hi)};
}

// Negation renormalises rather than flipping both signs, so that a - b is the sum a + (-b) of
// exactly the pair the subtractions have always added.
inline ddouble operator-(ddouble b) {
    double g = -b.hi;
    double k = -b.lo;
    double s = k + g;
    return ddouble{s, (g - s) + k};
}

inline ddouble operator-(ddouble a, ddouble b) {
    return a + (-b);
}

inline ddouble ddouble::operator*=(ddouble b) {
    return *this = *this * b;
}
inline ddouble ddouble::operator*=(double x) {
    return *this = x * *this;
}
inline ddouble ddouble::operator/=(ddouble b) {
    return *this = *this / b;
}
inline ddouble ddouble::operator+=(ddouble b) {
    return *this = *this + b;
}
inline ddouble ddouble::operator-=(ddouble b) {
    return *this = *this + (-b);
}
