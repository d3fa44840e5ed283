/*
 * Adds up p-th powers of absolute values and takes the p-th root for a norm, replacing terms too
 * large to raise by BIG.
 */
#include "baselib/geometry/normaccum.h"

#include <cmath>

#include "baselib/runtime/rtexception.h"
#include "baselib/functions/specialfun.h"

normaccum::normaccum(int32_t power) : p(power) {
    // The largest |x| whose power stays within BIG: for p = 2, its square root.
    cap = p > 1 ? std::exp(std::log(BIG) / p) : BIG;
}

double normaccum::power(double x) const {
    double a = std::fabs(x);
    if (a > cap) return BIG;
    if (p < 1 || p > 16) uncle_error("Bad Norm Selector");
    // Products of |x|, x^2, x^4, x^8 and x^16 by the bits of p; odd powers take |x| itself,
    // so no result is negative.
    double result = 1;
    double factor = a;
    for (int32_t bits = p; bits != 0; bits >>= 1) {
        if (bits & 1) result *= factor;
        // For p = 3 and x = -2 the factors 2 and 4 give 8. The squaring after the last bit is
        // never used, so its overflow cannot reach the result.
        factor *= factor;
    }
    return result;
}

void normaccum::add(double x) {
    ++count;
    if (std::fabs(x) > cap) {
        sum = BIG;
        return;
    }
    sum += power(x);
}

double normaccum::root(double x) const {
    switch (p) {
    case 1:
        return x;
    case 2:
        return std::sqrt(x);
    case 3:
        return cube_root(x, std::sqrt(x));
    case 4:
        return std::sqrt(std::sqrt(x));
    case 6: {
        double y = std::sqrt(x);
        return cube_root(y, std::sqrt(y));
    }
    case 8:
        return std::sqrt(std::sqrt(std::sqrt(x)));
    case 16:
        return std::sqrt(std::sqrt(std::sqrt(std::sqrt(x))));
    default:
        return std::exp(std::log(x) / p);
    }
}
