#pragma once
#include "baselib/dnurbcurve.h"
#include "baselib/dpoint.h"
#include "baselib/dpointvector.h"
#include "baselib/dtensor.h"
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
// Coefficients in a tensor, coefficient (i, j) component k at slice i, row j, column k: all
// components of the value into result, which keeps its length and is cleared first.
void interp7(dNurbDomain2 &surface, dvector &result, const dpoint &p, const dtensor &c);
// All partial derivatives of orders 0..a in x and in y, a limited to both degrees: result
// becomes a + 1 slices of a + 1 rows and the components' columns, slice p + 1, row q + 1
// holding the derivative of orders p in x and q in y.
void interp8(dNurbDomain2 &surface, dtensor &result, const dpoint &p, const dtensor &c,
             int32_t order);
// Pairs (value, weight): adds the homogeneous sums (sum B w value, sum B w) to result,
// which the caller clears.
void winterp(dNurbDomain2 &surface, dpoint &result, const dpoint &p, const dpointvector2 &c);
// Pairs (value, weight): the rational value.
double rinterp(dNurbDomain2 &surface, const dpoint &p, const dpointvector2 &c);

} // namespace dnurbsurf
