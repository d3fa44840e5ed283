#pragma once
#include "baselib/functions/dnurbcurve.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dtensor.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/pointmatrix.h"
#include "baselib/linalg/sparsemx.h"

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

    // The value (first component) at p; 0 before a fit.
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
// The value at p of 3-D point coefficients.
dpoint3 interp5(dNurbDomain2 &surface, const dpoint &p, const dpoint3vector2 &c);
// Partial derivatives of orders 0..a in x and in y, a limited to both degrees, of scalar, 2-D
// and 3-D point coefficients: element (p + 1, q + 1) of the (a + 1) x (a + 1) result holds
// the derivative of orders p in x and q in y. The result is resized when its shape differs,
// then cleared.
void interp2(dNurbDomain2 &surface, dmatrix &result, const dpoint &p, const dvector2 &c,
             int32_t order);
void interp4(dNurbDomain2 &surface, dpointmatrix &result, const dpoint &p, const dpointvector2 &c,
             int32_t order);
void interp6(dNurbDomain2 &surface, dpoint3matrix &result, const dpoint &p, const dpoint3vector2 &c,
             int32_t order);

// Weighted coefficients whose last coordinate is the weight: pairs (value, w), triples
// (x, y, w), quadruples (x, y, z, w). The value forms add the homogeneous sums
// (sum B w value..., sum B w) to result, which the caller clears; the derivative forms fill
// a cleared (a + 1) x (a + 1) matrix of them as the forms above.
void winterp(dNurbDomain2 &surface, dpoint &result, const dpoint &p, const dpointvector2 &c);
void winterp(dNurbDomain2 &surface, dpoint3 &result, const dpoint &p, const dpoint3vector2 &c);
void winterp(dNurbDomain2 &surface, dpoint4 &result, const dpoint &p, const dpoint4vector2 &c);
void winterp(dNurbDomain2 &surface, dpointmatrix &result, const dpoint &p, const dpointvector2 &c,
             int32_t order);
void winterp(dNurbDomain2 &surface, dpoint3matrix &result, const dpoint &p, const dpoint3vector2 &c,
             int32_t order);
void winterp(dNurbDomain2 &surface, dpoint4matrix &result, const dpoint &p, const dpoint4vector2 &c,
             int32_t order);
// The rational value of weighted coefficients (1 / W taken as 1 where the weights sum to
// 0), and its derivatives in a cleared (a + 1) x (a + 1) matrix, a limited to both degrees:
// orders up to 2 are written, higher ones stay 0.
double rinterp(dNurbDomain2 &surface, const dpoint &p, const dpointvector2 &c);
dpoint rinterp(dNurbDomain2 &surface, const dpoint &p, const dpoint3vector2 &c);
dpoint3 rinterp(dNurbDomain2 &surface, const dpoint &p, const dpoint4vector2 &c);
void rinterp(dNurbDomain2 &surface, dmatrix &result, const dpoint &p, const dpointvector2 &c,
             int32_t order);
void rinterp(dNurbDomain2 &surface, dpointmatrix &result, const dpoint &p, const dpoint3vector2 &c,
             int32_t order);
void rinterp(dNurbDomain2 &surface, dpoint3matrix &result, const dpoint &p, const dpoint4vector2 &c,
             int32_t order);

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
