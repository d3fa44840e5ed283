#pragma once
#include "baselib/containers/dmatrix.h"
#include "baselib/geometry/dpoint.h"

// Determinants and closed-form solves of small systems by Cramer's rule, for the callers that
// hold their coefficients in scalars or points (point location in elements, sphere and
// circle constructions). The dense matrix algebra itself is a set of dmatrix methods,
// declared with the class and defined in dmalgebra.cpp.
//
// Determinants are expanded along the first row, so that a solve and the determinant it
// divides by round alike. A solve returns false, leaving its outputs untouched, only when
// the determinant is exactly 0: nearly singular systems give large but finite answers.

// The determinant of the rows (a, b) and (c, d).
inline double det2x2(double a, double b, double c, double d) {
    return a * d - c * b;
}

// The determinant of three rows given element by element.
inline double det3x3(double a11, double a12, double a13, double a21, double a22, double a23,
                     double a31, double a32, double a33) {
    return a11 * (a22 * a33 - a23 * a32) - a12 * (a21 * a33 - a23 * a31) +
           a13 * (a21 * a32 - a22 * a31);
}

// p . (q x r): the determinant of the rows p, q and r.
inline double det3_rows(const dpoint3 &p, const dpoint3 &q, const dpoint3 &r) {
    return p.x * (q.y * r.z - q.z * r.y) + p.y * (q.z * r.x - q.x * r.z) +
           p.z * (q.x * r.y - q.y * r.x);
}

// a x + b y = e, c x + d y = f.
bool solve2x2(double &x, double &y, double a, double b, double c, double d, double e, double f);
// Rows r1 and r2 hold the x and y coefficients; rhs the right-hand sides.
bool solve2x2_rows(dpoint &out, const dpoint &r1, const dpoint &r2, const dpoint &rhs);
// Nine coefficients row by row, then the three right-hand sides.
bool solve3x3(double &x, double &y, double &z, double a11, double a12, double a13, double a21,
              double a22, double a23, double a31, double a32, double a33, double r1, double r2,
              double r3);
bool solve3_rows(dpoint3 &out, const dpoint3 &p, const dpoint3 &q, const dpoint3 &r,
                 const dpoint3 &rhs);

// Sorts the pairs (re[i], im[i]), i = 1..n, by ascending modulus with an exchange sort (equal
// moduli keep their order), exchanging the matching columns of columns when it is given.
void sort_by_modulus(dvector &re, dvector &im, int32_t n, dmatrix *columns);
