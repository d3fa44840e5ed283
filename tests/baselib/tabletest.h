#pragma once
// Helpers shared by the table and spline tests.
#include <vector>

#include "baselib/functions/dnurbcurve.h"
#include "baselib/containers/dvector.h"

namespace tabletest {

inline void fill(dvector &v, const std::vector<double> &values) {
    v.resize(int32_t(values.size()), -1);
    for (size_t i = 0; i < values.size(); ++i)
        v[int32_t(i) + 1] = values[i];
}

// A direction of degree d whose spans lie between the given breakpoints: n - d spans over
// n = breakpoints + d - 1 coefficients.
inline void build_domain(dNurbDomain &D, const std::vector<double> &breaks, int32_t d,
                         int32_t end_type) {
    dnurbcurve::resize(D, int32_t(breaks.size()) + d - 1, d);
    for (int32_t i = 1; i <= D.nspan + 1; ++i)
        D.knots.at(i) = breaks[size_t(i - 1)];
    dnurbcurve::end_knots(D, end_type);
    dnurbcurve::coefficients(D);
}

// The mean of the inner knots of coefficient i, which spans t(i - d) .. t(i + 1): as
// coefficients these make the curve the parameter itself.
inline double greville(const dNurbDomain &D, int32_t i) {
    double sum = 0;
    for (int32_t j = i - D.degree + 1; j <= i; ++j)
        sum += D.knots.at(j);
    return sum / D.degree;
}

} // namespace tabletest
