#pragma once
#include "baselib/dnurbcurve.h"
#include "baselib/dpoint.h"
#include "baselib/dpointvector.h"
#include "baselib/dtensor.h"
#include "baselib/dvector2.h"
#include "baselib/sparsemx.h"

// The two directions of a tensor-product surface: u along x, v along y.
class dNurbDomain2 {
public:
    dNurbDomain u;
    dNurbDomain v;
};

// A tensor-product spline surface: coefficient (i, j) component k is element (j, k) of slice
// i of coef. fitmx holds the system of the cubic fit during a fit and is empty otherwise.
class dNurbSurf : public dNurbDomain2 {
public:
    dtensor coef;
    SparseMx fitmx;

    dNurbSurf() = default;
    dNurbSurf(const dNurbSurf &) = delete;
    dNurbSurf &operator=(const dNurbSurf &) = delete;

    // The value (first component) at p.
    double interp(const dpoint &p);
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

// Fits the surface to gridded data, D[i][j] at (X[i], Y[j]) with nx rows of ny values.
// Degree 1 gives the bilinear interpolant; degree 3 (surfit3) the bicubic that passes through
// every grid value with second derivative 0 across the boundary. Coordinates must be finite
// and strictly increasing, at least two in each direction. A cubic system that the iterative
// solver does not solve to working precision is an error, never a fit.
void surfit(dNurbSurf &surface, const dvector &X, const dvector &Y, const dvector2 &D,
            int32_t degree, int32_t end_type);
void surfit3(dNurbSurf &surface, const dvector &X, const dvector &Y, const dvector2 &D,
             int32_t end_type);
// The cubic fit's equations into fitmx and their right-hand side into b, the equation of
// coefficient (i, j) numbered (i - 1) (ny + 2) + j.
void surfit_matrix(dNurbSurf &surface, dvector &b, const dvector &X, const dvector &Y,
                   const dvector2 &D);

} // namespace dnurbsurf
