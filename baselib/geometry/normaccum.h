#pragma once
#include <cstdint>

// The p-norm mean of many values, (sum |x|^p / count)^(1/p), for the solver's error measures
// and the time stepper's step control. Values above cap = 1e300^(1/p) are not raised to the
// power: they replace the sum by 1e300, which keeps it away from overflow. The norm power
// must lie in 1..16; any other is refused as "Bad Norm Selector" at the first value that is
// raised to it.
struct normaccum {
    int32_t p = 0;     // the norm power
    int32_t count = 0; // values added
    double cap = 0;    // the largest |x| raised to the power
    double sum = 0;    // sum of |x|^p, or 1e300 after an overflow

    explicit normaccum(int32_t power);

    void reset() {
        count = 0;
        sum = 0;
    }
    // |x|^p, or 1e300 above the cap.
    double power(double x) const;
    void add(double x);
    void merge(const normaccum &other) {
        count += other.count;
        sum += other.sum;
    }
    // sum / count, or the sum itself when nothing was added.
    double mean() const { return count != 0 ? sum / count : sum; }
    // root(sum / count), or 0 when nothing was added.
    double norm() const { return count != 0 ? root(sum / count) : 0; }
    // x^(1/p).
    double root(double x) const;
};
