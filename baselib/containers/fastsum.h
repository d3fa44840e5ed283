#pragma once
#include <cstdint>

// Sums of many doubles at memory speed and beyond the accuracy of an 80-bit accumulator.
//
// Every term is formed exactly as a pair of doubles (a product and its rounding error) and
// added into one of 16 running double-double sums by an error-free addition; the 16 sums are
// combined in a fixed order at the end. The vector instructions of the machine, when it has
// them, run the 16 sums side by side; the plain form gives the same bits, so a result does
// not depend on the machine it was computed on.
namespace fastsum {

// The length from which the vectors sum this way.
constexpr int64_t min_length = 16384;

// A value hi + lo, |lo| at most half an ulp of hi once normalised.
struct dd {
    double hi = 0.0;
    double lo = 0.0;
};

enum class term {
    product,        // x[i] * y[i], exactly
    square,         // x[i] * x[i], exactly
    rounded_square, // x[i] * x[i] rounded to double first
    value,          // x[i]
    magnitude,      // |x[i]|
};

// The sum of the n terms of the kind over x[0..n-1] (and y[0..n-1] for products). A sum that
// comes out infinite or NaN is redone with 80-bit accumulation, which gives such inputs their
// accustomed result.
dd accumulate(term kind, const double *x, const double *y, int64_t n);

// The same sum without vector instructions: the same bits, slower.
dd accumulate_plain(term kind, const double *x, const double *y, int64_t n);

// a + b as a normalised pair.
dd add(dd a, dd b);

inline double round(dd a) {
    return a.hi + a.lo;
}

} // namespace fastsum
