#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/dmatrix.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvectorref.h"

// A knot vector: entry i is element offset + i of the vector, so indices may start below 1.
class dKnotVector : public dvector {
public:
    uint8_t offset = 0;

    double &at(int32_t i) { return (*this)[offset + i]; }
    double at(int32_t i) const { return (*this)[offset + i]; }
};

// One parametric direction of degree d: n coefficients, m = n - d spans, knots t(1-d) ..
// t(n+1) (breakpoints t(1) .. t(m+1), span k is [t(k), t(k+1)]) and the reciprocal knot
// differences r1(i) = 1/(t(i+1) - t(i)), r2(i) = 1/(t(i+1) - t(i-1)),
// r3(i) = 1/(t(i+2) - t(i-1)) that the closed basis formulas use (0 where not positive).
class dNurbDomain {
public:
    uint8_t end_type = 0; // 0 clamped, else periodic extension of the knot spacing
    uint8_t degree = 0;
    int32_t ncoef = 0;
    int32_t nspan = 0;
    int32_t hint = 0; // storage position of the latest lookup
    dKnotVector knots;
    dKnotVector rdiff1, rdiff2, rdiff3;

    dNurbDomain() = default;
    ~dNurbDomain() = default; // the reciprocals go first, the knots last
    dNurbDomain(const dNurbDomain &) = delete;
    dNurbDomain &operator=(const dNurbDomain &) = delete;
};

// Basis values or derivatives of the d + 1 functions nonzero on a span, indexed 0..d; the
// table of all derivatives holds four orders per function.
using nurb_basis = double[4];
using nurb_dervs = double[4][4];

namespace dnurbcurve {

// Knot construction.
void resize(dNurbDomain &domain, int32_t n, int32_t d);
void build_param(dNurbDomain &domain, int32_t n, int32_t d, int32_t end_type);
void build_param(dNurbDomain &domain, int32_t n, int32_t d, double spacing, int32_t end_type);
void build_param(dNurbDomain &domain, const dvector &v, int32_t d, int32_t end_type);
void build_param(dNurbDomain &domain, const dpointvector &points, int32_t d, int32_t end_type);
void build_param(dNurbDomain &domain, const dpoint3vector &points, int32_t d, int32_t end_type);
void build_fit_param(dNurbDomain &domain, const dvector &u, int32_t d, int32_t end_type);
void end_knots(dNurbDomain &domain, int32_t end_type);
void coefficients(dNurbDomain &domain);

// Evaluation on a domain.
int32_t lookup(dNurbDomain &domain, double x);
void get_basis(const dNurbDomain &domain, nurb_basis out, double x, int32_t k);
int32_t get_basis(dNurbDomain &domain, nurb_basis out, double x);
void get_dbasis(const dNurbDomain &domain, nurb_basis out, double x, int32_t k);
int32_t get_dbasis(dNurbDomain &domain, nurb_basis out, double x);
void get_ddbasis(const dNurbDomain &domain, nurb_basis out, double x, int32_t k);
int32_t get_ddbasis(dNurbDomain &domain, nurb_basis out, double x);
int32_t select_basis(dNurbDomain &domain, nurb_basis out, double x, int32_t order);
void all_dervs(const dNurbDomain &domain, nurb_dervs out, double x, int32_t k, int32_t order);
void print_basis(const dNurbDomain &domain, FILE *stream, const nurb_basis values,
                 const char *label);
void print_dervs(FILE *stream, const nurb_dervs table, int32_t order, const char *label);

// Curves from coefficients: the value (order 0) or a derivative (1, 2) at x.
double interp(dNurbDomain &domain, double x, const dvector &c, int32_t order);
dpoint interp(dNurbDomain &domain, double x, const dpointvector &c, int32_t order);
dpoint3 interp(dNurbDomain &domain, double x, const dpoint3vector &c, int32_t order);
// Matrix coefficients, one row per coefficient: all components into result (resized to the
// column count when its length differs), or the one component of the given column.
void interp(dNurbDomain &domain, dvector &result, double x, const dmatrix &c, int32_t order);
double interp1(dNurbDomain &domain, double x, const dmatrix &c, int32_t column, int32_t order);
// Pairs (value, weight): the homogeneous sums (sum B w v, sum B w) and the rational value.
dpoint winterp(dNurbDomain &domain, double x, const dpointvector &c, int32_t order);
double rinterp(dNurbDomain &domain, double x, const dpointvector &c, int32_t order);
// Weighted points whose last coordinate is the weight: the homogeneous sums of the others
// times the weight, and the weight sum last. The matrix form takes rows of c - 1 values and
// a weight into result (c components).
dpoint3 winterp(dNurbDomain &domain, double x, const dpoint3vector &c, int32_t order);
dpoint4 winterp(dNurbDomain &domain, double x, const dpoint4vector &c, int32_t order);
void winterp(dNurbDomain &domain, dvector &result, double x, const dmatrix &c, int32_t order);
// The rational value or derivative of rows of c - 1 values and a weight, into result
// (c - 1 components); the sums go through the thread's NURBS workspace. The point forms
// are the matrix form over (x, y, w) and (x, y, z, w).
void rinterp(dNurbDomain &domain, dvector &result, double x, const dmatrix &c, int32_t order);
dpoint rinterp(dNurbDomain &domain, double x, const dpoint3vector &c, int32_t order);
dpoint3 rinterp(dNurbDomain &domain, double x, const dpoint4vector &c, int32_t order);

// One basis function, the one whose support starts at knot k - 1 (degrees 1 and 2) or k - 2
// (degree 3), and its first and second derivatives at x: 0 outside its support. The forms
// without k take the span of the looked-up x.
double one_basis(const dNurbDomain &domain, double x, int32_t k);
double one_basis(dNurbDomain &domain, double x);
double one_dbasis(const dNurbDomain &domain, double x, int32_t k);
double one_dbasis(dNurbDomain &domain, double x);
double one_ddbasis(const dNurbDomain &domain, double x, int32_t k);
double one_ddbasis(dNurbDomain &domain, double x);

} // namespace dnurbcurve

// A curve: its direction and one coefficient row per basis function, one column per
// component of its values.
class dNurbCurve {
public:
    dNurbDomain domain;
    dmatrix coef;
    dvectorref view{0, 0}; // empty; never frees what it is pointed at

    dNurbCurve() { coef.Create(0, 0, 0); }
    ~dNurbCurve() { view.detach(); }
    dNurbCurve(const dNurbCurve &) = delete;
    dNurbCurve &operator=(const dNurbCurve &) = delete;

    // The value (order 0) or a derivative (1, 2) of a scalar curve at x; 0 before a fit.
    double interp(double x, int32_t order);

    // Interpolating fits. The cubic (degree 3) passes through every data row at its
    // parameter, with second derivative 0 at the first and the last parameter: L + 2
    // coefficients for L parameters. Degree 1 joins the data by straight lines, one
    // coefficient per parameter. Parameters must be finite and strictly increasing, at least
    // two of them; every data column is fitted with the same factors.
    static void datacurfit(dNurbDomain &domain, dmatrix &coef, const dvector &u,
                           const dmatrix &data, int32_t degree, int32_t end_type);
    // Scalar values v[i] at parameters u[i].
    void fit_values(const dvector &u, const dvector &v, int32_t degree, int32_t end_type);
    // Points at parameters u[i], one coefficient column per coordinate.
    void fit_points(const dvector &u, const dpointvector &points, int32_t degree, int32_t end_type);
    void fit_points(const dvector &u, const dpoint3vector &points, int32_t degree,
                    int32_t end_type);
    // Points at their cumulated chord lengths from the first point.
    void fit_chord(const dpointvector &points, int32_t degree, int32_t end_type);
    void fit_chord(const dpoint3vector &points, int32_t degree, int32_t end_type);
};
