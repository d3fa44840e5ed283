#pragma once
#include "baselib/dnurbcurve.h"
#include "baselib/dpoint.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector2.h"

// The two directions of a tensor-product surface: u along x, v along y.
class dNurbDomain2 {
public:
    dNurbDomain u;
    dNurbDomain v;
};

// Evaluation of tensor-product surfaces whose coefficients are two-level arrays, one row per
// u coefficient, each row a vector along v: C(i, j) is row i, element j.
namespace dnurbsurf {

// The value at p of scalar coefficients.
double interp(dNurbDomain2 &surface, const dpoint &p, const dvector2 &c);
// The value at p of 2-D point coefficients.
dpoint interp3(dNurbDomain2 &surface, const dpoint &p, const dpointvector2 &c);
// Pairs (value, weight): adds the homogeneous sums (sum B w value, sum B w) to result,
// which the caller clears.
void winterp(dNurbDomain2 &surface, dpoint &result, const dpoint &p, const dpointvector2 &c);
// Pairs (value, weight): the rational value.
double rinterp(dNurbDomain2 &surface, const dpoint &p, const dpointvector2 &c);

} // namespace dnurbsurf
