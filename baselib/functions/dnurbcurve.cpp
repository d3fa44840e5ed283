#include "baselib/functions/dnurbcurve.h"

#include <algorithm>
#include <cmath>

#include "baselib/linalg/dbandmx.h"
#include "baselib/containers/dmatrixref.h"
#include "baselib/functions/dnurbworkspace.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

namespace dnurbcurve {

namespace {

// Sizes a knot-shaped vector: offset d and n + d + 1 entries, reallocated only when the
// length differs.
void size_knots(dKnotVector &v, int32_t n, int32_t d) {
    v.offset = static_cast<uint8_t>(d);
    if (v.length() != n + d + 1) v.resize(n + d + 1, -1);
}

inline double reciprocal(double difference) {
    return difference > 0 ? 1.0 / difference : 0.0;
}

// The pieces of the closed basis formulas on span k at x. With a = x - t(k),
// b = x - t(k+1), p = x - t(k-1), q = x - t(k+2), e = x - t(k-2), f = x - t(k+3):
// u = r1(k) r2(k) b, v = r1(k) r2(k+1) a, w = -(p u + q v). Every distance grows with x at
// unit rate, so du = r1 r2(k), dv = r1 r2(k+1), dw = -(u + p du + v + q dv), ddw = -2(du + dv).
struct span_terms {
    double a, b, p, q, e, f;
    double r1, r3l, r3, r3r; // r1(k), r3(k-1), r3(k), r3(k+1)
    double u, v, w, du, dv, dw, ddw;
};

span_terms terms(const dNurbDomain &D, double x, int32_t k) {
    span_terms s{};
    int32_t d = D.degree;
    s.a = x - D.knots.at(k);
    s.b = x - D.knots.at(k + 1);
    s.r1 = D.rdiff1.at(k);
    if (d < 2) return s;
    s.p = x - D.knots.at(k - 1);
    s.q = x - D.knots.at(k + 2);
    double r2 = D.rdiff2.at(k), r2r = D.rdiff2.at(k + 1);
    s.u = s.r1 * r2 * s.b;
    s.v = s.r1 * r2r * s.a;
    s.w = -(s.p * s.u + s.q * s.v);
    s.du = s.r1 * r2;
    s.dv = s.r1 * r2r;
    s.dw = -(s.u + s.p * s.du + s.v + s.q * s.dv);
    s.ddw = -2 * (s.du + s.dv);
    if (d < 3) return s;
    s.e = x - D.knots.at(k - 2);
    s.f = x - D.knots.at(k + 3);
    s.r3l = D.rdiff3.at(k - 1);
    s.r3 = D.rdiff3.at(k);
    s.r3r = D.rdiff3.at(k + 1);
    return s;
}

// Derivative of order o (0..3) of the d + 1 basis functions on the span, from the closed
// formulas: each order is the exact derivative of the one before.
void basis_of_order(const dNurbDomain &D, double out[4], double x, int32_t k, int32_t o) {
    span_terms s = terms(D, x, k);
    for (int j = 0; j < 4; ++j)
        out[j] = 0.0;
    switch (D.degree) {
    case 1:
        if (o == 0) {
            out[0] = -s.b * s.r1;
            out[1] = s.a * s.r1;
        } else if (o == 1) {
            out[0] = -s.r1;
            out[1] = s.r1;
        }
        return;
    case 2:
        if (o == 0) {
            out[0] = s.b * s.u;
            out[1] = s.w;
            out[2] = s.a * s.v;
        } else if (o == 1) {
            out[0] = s.u + s.b * s.du;
            out[1] = s.dw;
            out[2] = s.v + s.a * s.dv;
        } else if (o == 2) {
            out[0] = 2 * s.du;
            out[1] = s.ddw;
            out[2] = 2 * s.dv;
        }
        return;
    case 3:
        break;
    default:
        return;
    }
    // B0 = -r3(k-1) u b^2, B1 = r3(k-1) e b u - r3(k) q w, B2 = r3(k) p w - r3(k+1) f a v,
    // B3 = r3(k+1) a^2 v.
    const double a = s.a, b = s.b, p = s.p, q = s.q, e = s.e, f = s.f;
    const double u = s.u, v = s.v, w = s.w, du = s.du, dv = s.dv, dw = s.dw, ddw = s.ddw;
    switch (o) {
    case 0:
        out[0] = -s.r3l * u * b * b;
        out[1] = e * b * u * s.r3l - q * s.r3 * w;
        out[2] = p * s.r3 * w - f * a * v * s.r3r;
        out[3] = a * a * v * s.r3r;
        return;
    case 1:
        out[0] = -s.r3l * (du * b * b + 2 * u * b);
        out[1] = s.r3l * (b * u + e * u + e * b * du) - s.r3 * (w + q * dw);
        out[2] = s.r3 * (w + p * dw) - s.r3r * (a * v + f * v + f * a * dv);
        out[3] = s.r3r * (2 * a * v + a * a * dv);
        return;
    case 2:
        out[0] = -s.r3l * (4 * du * b + 2 * u);
        out[1] = s.r3l * (2 * u + 2 * b * du + 2 * e * du) - s.r3 * (2 * dw + q * ddw);
        out[2] = s.r3 * (2 * dw + p * ddw) - s.r3r * (2 * v + 2 * a * dv + 2 * f * dv);
        out[3] = s.r3r * (2 * v + 4 * a * dv);
        return;
    case 3:
        out[0] = -6 * s.r3l * du;
        out[1] = 6 * s.r3l * du - 3 * s.r3 * ddw;
        out[2] = 3 * s.r3 * ddw - 6 * s.r3r * dv;
        out[3] = 6 * s.r3r * dv;
        return;
    default:
        return;
    }
}

} // namespace

void resize(dNurbDomain &domain, int32_t n, int32_t d) {
    traced trace("dnurbcurve::resize");
    domain.degree = static_cast<uint8_t>(d);
    domain.ncoef = n;
    domain.nspan = n - d;
    domain.hint = 0;
    size_knots(domain.knots, n, d);
    size_knots(domain.rdiff1, n, d);
    if (d > 1) size_knots(domain.rdiff2, n, d);
    if (d > 2) size_knots(domain.rdiff3, n, d);
}

namespace {

// Breakpoints from t(i) of i = 1..m+1, then the end knots and the reciprocals.
template <class Breakpoint>
void set_breakpoints(dNurbDomain &domain, int32_t end_type, Breakpoint t) {
    for (int32_t i = 1; i <= domain.nspan + 1; ++i)
        domain.knots.at(i) = t(i);
    end_knots(domain, end_type);
    coefficients(domain);
}

// Breakpoints at the cumulated chord lengths of a polyline.
template <class Points>
void build_chords(dNurbDomain &domain, const Points &points, int32_t d, int32_t end_type) {
    resize(domain, points.length(), d);
    double length = 0.0;
    domain.knots.at(1) = 0.0;
    for (int32_t i = 1; i <= domain.nspan; ++i) {
        length += points[i].distance(points[i + 1]);
        domain.knots.at(i + 1) = length;
    }
    end_knots(domain, end_type);
    coefficients(domain);
}

} // namespace

void build_param(dNurbDomain &domain, int32_t n, int32_t d, int32_t end_type) {
    traced trace("dnurbcurve::build_param");
    resize(domain, n, d);
    set_breakpoints(domain, end_type, [](int32_t i) { return double(i); });
}

void build_param(dNurbDomain &domain, int32_t n, int32_t d, double spacing, int32_t end_type) {
    traced trace("dnurbcurve::build_param");
    resize(domain, n, d);
    set_breakpoints(domain, end_type, [spacing](int32_t i) { return (i - 1) * spacing; });
}

void build_param(dNurbDomain &domain, const dvector &v, int32_t d, int32_t end_type) {
    traced trace("dnurbcurve::build_param");
    resize(domain, v.length(), d);
    set_breakpoints(domain, end_type, [&v](int32_t i) { return v[i]; });
}

void build_param(dNurbDomain &domain, const dpointvector &points, int32_t d, int32_t end_type) {
    traced trace("dnurbcurve::build_param");
    build_chords(domain, points, d, end_type);
}

void build_param(dNurbDomain &domain, const dpoint3vector &points, int32_t d, int32_t end_type) {
    traced trace("dnurbcurve::build_param");
    build_chords(domain, points, d, end_type);
}

void build_fit_param(dNurbDomain &domain, const dvector &u, int32_t d, int32_t end_type) {
    traced trace("dnurbcurve::build_fit_param");
    int32_t L = u.length();
    // Fit parameters must bound spans of positive length: a repeated or unordered parameter
    // gives a reciprocal knot difference of 0 and a singular fit whose solution would be
    // garbage handed back as a fit.
    if (L < 2) trap_error("Spline fit needs at least two points");
    for (int32_t i = 1; i <= L; ++i) {
        if (!std::isfinite(u[i])) trap_error("Spline fit coordinates must be finite");
        if (i > 1 && !(u[i] > u[i - 1]))
            trap_error("Spline fit coordinates must be strictly increasing");
    }
    resize(domain, d == 1 ? L : L + 2, d);
    // For degree 2 the spans outnumber the parameters by one: the last breakpoint repeats
    // the last parameter, an empty span, so that no knot is left undefined.
    set_breakpoints(domain, end_type, [&u, L](int32_t i) { return u[i <= L ? i : L]; });
}

void end_knots(dNurbDomain &domain, int32_t end_type) {
    traced trace("dnurbcurve::end_knots");
    domain.end_type = static_cast<uint8_t>(end_type);
    dKnotVector &t = domain.knots;
    int32_t m = domain.nspan;
    for (int32_t i = 1; i <= domain.degree; ++i) {
        if (end_type == 0) {
            t.at(1 - i) = t.at(1);
            t.at(m + 1 + i) = t.at(m + 1);
        } else {
            t.at(1 - i) = t.at(2 - i) - (t.at(m + 2 - i) - t.at(m + 1 - i));
            t.at(m + 1 + i) = t.at(m + i) + (t.at(i + 1) - t.at(i));
        }
    }
}

void coefficients(dNurbDomain &domain) {
    traced trace("dnurbcurve::coefficients");
    const dKnotVector &t = domain.knots;
    int32_t m = domain.nspan;
    for (int32_t i = 0; i <= m + 1; ++i)
        domain.rdiff1.at(i) = reciprocal(t.at(i + 1) - t.at(i));
    if (domain.degree > 1)
        for (int32_t i = 0; i <= m + 2; ++i)
            domain.rdiff2.at(i) = reciprocal(t.at(i + 1) - t.at(i - 1));
    if (domain.degree > 2)
        for (int32_t i = -1; i <= m + 2; ++i)
            domain.rdiff3.at(i) = reciprocal(t.at(i + 2) - t.at(i - 1));
}

int32_t lookup(dNurbDomain &domain, double x) {
    traced trace("dnurbcurve::lookup");
    const dKnotVector &t = domain.knots;
    int32_t n = t.length();
    // The last storage position whose knot is at or below x (0 when none), walked from
    // the remembered position.
    int32_t i = domain.hint;
    if (i < 1) i = 1;
    if (i > n) i = n;
    while (i >= 1 && t[i] > x)
        --i;
    while (i < n && t[i + 1] <= x)
        ++i;
    domain.hint = i;
    int32_t span = i - domain.degree;
    if (span > domain.nspan) span = domain.nspan;
    if (span < 2) span = 1;
    return span;
}

namespace {

// The span holding x, looked up, with the basis of the given order on it.
int32_t basis_at_lookup(dNurbDomain &domain, nurb_basis out, double x, int32_t order) {
    int32_t k = lookup(domain, x);
    basis_of_order(domain, out, x, k, order);
    return k;
}

} // namespace

void get_basis(const dNurbDomain &domain, nurb_basis out, double x, int32_t k) {
    basis_of_order(domain, out, x, k, 0);
}

int32_t get_basis(dNurbDomain &domain, nurb_basis out, double x) {
    traced trace("dnurbcurve::get_basis");
    return basis_at_lookup(domain, out, x, 0);
}

void get_dbasis(const dNurbDomain &domain, nurb_basis out, double x, int32_t k) {
    basis_of_order(domain, out, x, k, 1);
}

int32_t get_dbasis(dNurbDomain &domain, nurb_basis out, double x) {
    traced trace("dnurbcurve::get_dbasis");
    return basis_at_lookup(domain, out, x, 1);
}

void get_ddbasis(const dNurbDomain &domain, nurb_basis out, double x, int32_t k) {
    basis_of_order(domain, out, x, k, 2);
}

int32_t get_ddbasis(dNurbDomain &domain, nurb_basis out, double x) {
    // Deliberately traced under the first derivative's name, which tracebacks show for both.
    traced trace("dnurbcurve::get_dbasis");
    return basis_at_lookup(domain, out, x, 2);
}

int32_t select_basis(dNurbDomain &domain, nurb_basis out, double x, int32_t order) {
    traced trace("dnurbcurve::select_basis");
    switch (order) {
    case 0:
        return get_basis(domain, out, x);
    case 1:
        return get_dbasis(domain, out, x);
    case 2:
        return get_ddbasis(domain, out, x);
    default:
        throw rt_exception("Derivative order not supported", rt_error);
    }
}

void all_dervs(const dNurbDomain &domain, nurb_dervs out, double x, int32_t k, int32_t order) {
    traced trace("dnurbcurve::all_dervs");
    double column[4];
    for (int32_t o = 0; o <= order && o <= 3; ++o) {
        basis_of_order(domain, column, x, k, o);
        for (int32_t j = 0; j <= domain.degree; ++j)
            out[j][o] = column[j];
    }
}

void print_basis(const dNurbDomain &domain, FILE *stream, const nurb_basis values,
                 const char *label) {
    traced trace("dnurbcurve::print_basis");
    fputs(label, stream);
    for (int32_t j = 0; j <= domain.degree; ++j)
        fprintf(stream, " %g", values[j]);
    fputc('\n', stream);
}

void print_dervs(FILE *stream, const nurb_dervs table, int32_t order, const char *label) {
    traced trace("dnurbcurve::print_dervs");
    fprintf(stream, "%s\n", label);
    for (int32_t row = 0; row <= order; ++row) {
        for (int32_t o = 0; o <= order; ++o)
            fprintf(stream, " %g", table[row][o]);
        fputc('\n', stream);
    }
}

namespace {

inline void add_scaled(double &sum, double c, double B) {
    sum += B * c;
}
inline void add_scaled(dpoint &sum, const dpoint &c, double B) {
    sum.x += B * c.x;
    sum.y += B * c.y;
}
inline void add_scaled(dpoint3 &sum, const dpoint3 &c, double B) {
    sum.x += B * c.x;
    sum.y += B * c.y;
    sum.z += B * c.z;
}

// Sum of B_j * c[k + j] over the functions of the span holding x.
template <class T, class Coefficients>
T sum_on_span(dNurbDomain &domain, double x, const Coefficients &c, int32_t order) {
    double B[4];
    int32_t k = select_basis(domain, B, x, order);
    T sum{};
    for (int32_t j = 0; j <= domain.degree; ++j)
        add_scaled(sum, c[k + j], B[j]);
    return sum;
}

} // namespace

double interp(dNurbDomain &domain, double x, const dvector &c, int32_t order) {
    traced trace("dnurbcurve::interp");
    return sum_on_span<double>(domain, x, c, order);
}

dpoint interp(dNurbDomain &domain, double x, const dpointvector &c, int32_t order) {
    traced trace("dnurbcurve::interp");
    return sum_on_span<dpoint>(domain, x, c, order);
}

dpoint3 interp(dNurbDomain &domain, double x, const dpoint3vector &c, int32_t order) {
    traced trace("dnurbcurve::interp");
    return sum_on_span<dpoint3>(domain, x, c, order);
}

void interp(dNurbDomain &domain, dvector &result, double x, const dmatrix &c, int32_t order) {
    traced trace("dnurbcurve::interp");
    double B[4];
    int32_t k = select_basis(domain, B, x, order);
    int32_t columns = c.cols();
    if (result.length() != columns) result.resize(columns, -1);
    result.fill(0.0);
    for (int32_t j = 0; j <= domain.degree; ++j)
        for (int32_t col = 1; col <= columns; ++col)
            result[col] += B[j] * c(k + j, col);
}

double interp1(dNurbDomain &domain, double x, const dmatrix &c, int32_t column, int32_t order) {
    traced trace("dnurbcurve::interp1");
    double B[4];
    int32_t k = select_basis(domain, B, x, order);
    double sum = 0.0;
    for (int32_t j = 0; j <= domain.degree; ++j)
        sum += B[j] * c(k + j, column);
    return sum;
}

namespace {

// The homogeneous sums (sum B w v, sum B w) of pairs (value, weight).
dpoint weighted_sums(dNurbDomain &domain, double x, const dpointvector &c, int32_t order) {
    double B[4];
    int32_t k = select_basis(domain, B, x, order);
    dpoint sum;
    for (int32_t j = 0; j <= domain.degree; ++j) {
        const dpoint &pw = c[k + j];
        sum.x += B[j] * pw.y * pw.x;
        sum.y += B[j] * pw.y;
    }
    return sum;
}

} // namespace

dpoint winterp(dNurbDomain &domain, double x, const dpointvector &c, int32_t order) {
    traced trace("dnurbcurve::winterp");
    return weighted_sums(domain, x, c, order);
}

double rinterp(dNurbDomain &domain, double x, const dpointvector &c, int32_t order) {
    traced trace("dnurbcurve::rinterp");
    if (order < 0 || order > 2) throw rt_exception("Derivative order not supported", rt_error);
    dpoint s0 = weighted_sums(domain, x, c, 0);
    double scale = s0.y == 0 ? 1.0 : 1.0 / s0.y;
    double R = scale * s0.x;
    if (order == 0) return R;
    dpoint s1 = weighted_sums(domain, x, c, 1);
    double dR = (s1.x - R * s1.y) * scale;
    if (order == 1) return dR;
    dpoint s2 = weighted_sums(domain, x, c, 2);
    return (s2.x - 2 * s1.y * dR - s2.y * R) * scale;
}

namespace {

// Sums of B_j w_j P_j (the first K - 1 doubles of each coefficient) and of B_j w_j (the last)
// over the span of x, for coefficients of K doubles each: points or matrix rows.
template <int32_t K, class Row>
void homogeneous_sums(dNurbDomain &domain, double *sums, double x, Row row, int32_t order) {
    double B[4];
    int32_t k = select_basis(domain, B, x, order);
    for (int32_t m = 0; m < K; ++m)
        sums[m] = 0.0;
    for (int32_t j = 0; j <= domain.degree; ++j) {
        const double *P = row(k + j);
        const double bw = B[j] * P[K - 1];
        for (int32_t m = 0; m < K - 1; ++m)
            sums[m] += bw * P[m];
        sums[K - 1] += bw;
    }
}

template <class Point> const double *coordinates(const Point &p) {
    return reinterpret_cast<const double *>(&p);
}

template <int32_t K, class Point, class Points>
Point weighted_points(dNurbDomain &domain, double x, const Points &c, int32_t order) {
    Point sum;
    homogeneous_sums<K>(
        domain, reinterpret_cast<double *>(&sum), x, [&c](int32_t i) { return coordinates(c[i]); },
        order);
    return sum;
}

// Sums of a row length n into v, whose length is made n when it differs.
void size_sums(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, -1);
}

// Matrix sums for c columns of any width: the generic form of homogeneous_sums.
void matrix_sums(dNurbDomain &domain, dvector &sums, double x, const dmatrix &c, int32_t order) {
    double B[4];
    int32_t k = select_basis(domain, B, x, order);
    const int32_t columns = c.cols();
    size_sums(sums, columns);
    sums.fill(0.0);
    for (int32_t j = 0; j <= domain.degree; ++j) {
        const double bw = B[j] * c(k + j, columns);
        for (int32_t m = 1; m < columns; ++m)
            sums[m] += bw * c(k + j, m);
        sums[columns] += bw;
    }
}

} // namespace

dpoint3 winterp(dNurbDomain &domain, double x, const dpoint3vector &c, int32_t order) {
    traced trace("dnurbcurve::winterp");
    return weighted_points<3, dpoint3>(domain, x, c, order);
}

dpoint4 winterp(dNurbDomain &domain, double x, const dpoint4vector &c, int32_t order) {
    traced trace("dnurbcurve::winterp");
    return weighted_points<4, dpoint4>(domain, x, c, order);
}

void winterp(dNurbDomain &domain, dvector &result, double x, const dmatrix &c, int32_t order) {
    traced trace("dnurbcurve::winterp");
    matrix_sums(domain, result, x, c, order);
}

void rinterp(dNurbDomain &domain, dvector &result, double x, const dmatrix &c, int32_t order) {
    traced trace("dnurbcurve::rinterp");
    if (order < 0 || order > 2) throw rt_exception("Derivative order not supported", rt_error);
    const int32_t columns = c.cols();
    dnurbworkspace *work = dnurbworkspace::current();
    // A = sums[i], W = sums[columns], their derivatives likewise; R = A / W with 1 / W
    // taken as 1 where the weights sum to 0.
    matrix_sums(domain, work->sums, x, c, 0);
    if (order >= 1) matrix_sums(domain, work->dsums, x, c, 1);
    if (order >= 2) matrix_sums(domain, work->ddsums, x, c, 2);
    size_sums(work->dvalues, columns);
    const dvector &A = work->sums, &dA = work->dsums, &ddA = work->ddsums;
    const double W = A[columns];
    const double scale = W == 0 ? 1.0 : 1.0 / W;
    if (result.length() != columns - 1) result.resize(columns - 1, -1);
    for (int32_t i = 1; i < columns; ++i) {
        const double R = scale * A[i];
        if (order == 0) {
            result[i] = R;
            continue;
        }
        const double dR = (dA[i] - R * dA[columns]) * scale;
        work->dvalues[i] = dR;
        result[i] = order == 1 ? dR : (ddA[i] - 2 * dA[columns] * dR - ddA[columns] * R) * scale;
    }
}

namespace {

// The matrix form over the points' own storage: K coordinates, the last the weight.
template <int32_t K, class Point, class Points>
Point rational_points(dNurbDomain &domain, double x, const Points &c, int32_t order) {
    Point value;
    dmatrixref rows(
        reinterpret_cast<double *>(const_cast<typename Points::value_type *>(c.begin())),
        c.length(), K);
    dvectorref result(&value, K - 1);
    rinterp(domain, result, x, rows, order);
    return value;
}

} // namespace

dpoint rinterp(dNurbDomain &domain, double x, const dpoint3vector &c, int32_t order) {
    traced trace("dnurbcurve::rinterp");
    return rational_points<3, dpoint>(domain, x, c, order);
}

dpoint3 rinterp(dNurbDomain &domain, double x, const dpoint4vector &c, int32_t order) {
    traced trace("dnurbcurve::rinterp");
    return rational_points<4, dpoint3>(domain, x, c, order);
}

namespace {

// The derivative of order o of the single basis function of coefficient s = k - 1 + d
// (degrees 1, 2: support from knot k - 1) or k + 1 (degree 3: support from knot k - 2), on
// the piece of its support that holds x. Pieces are spans 1..m only, where the closed
// formulas have their knots.
double single_basis(const dNurbDomain &D, double x, int32_t k, int32_t o) {
    const int32_t d = D.degree;
    const int32_t first = d == 3 ? k - 2 : k - 1; // first span of the support
    const int32_t last = first + d;               // last span of the support
    const int32_t from = std::max(first, 1), to = std::min(last, D.nspan);
    // Spans are closed on the left, as the lookup takes them, and the last span also on the
    // right.
    if (from > to || x < D.knots.at(from) || x > D.knots.at(to + 1)) return 0.0;
    if (x == D.knots.at(to + 1) && to < D.nspan) return 0.0;
    int32_t span = from;
    while (span < to && x >= D.knots.at(span + 1))
        ++span;
    double B[4];
    basis_of_order(D, B, x, span, o);
    return B[first + d - span];
}

} // namespace

double one_basis(const dNurbDomain &domain, double x, int32_t k) {
    traced trace("dnurbcurve::one_basis");
    return single_basis(domain, x, k, 0);
}

double one_basis(dNurbDomain &domain, double x) {
    traced trace("dnurbcurve::one_basis");
    return single_basis(domain, x, lookup(domain, x), 0);
}

double one_dbasis(const dNurbDomain &domain, double x, int32_t k) {
    traced trace("dnurbcurve::one_dbasis");
    return single_basis(domain, x, k, 1);
}

double one_dbasis(dNurbDomain &domain, double x) {
    traced trace("dnurbcurve::one_dbasis");
    return single_basis(domain, x, lookup(domain, x), 1);
}

double one_ddbasis(const dNurbDomain &domain, double x, int32_t k) {
    traced trace("dnurbcurve::one_ddbasis");
    return single_basis(domain, x, k, 2);
}

double one_ddbasis(dNurbDomain &domain, double x) {
    // Traced under the first derivative's name, as the looked-up second derivative of the
    // whole basis is.
    traced trace("dnurbcurve::one_dbasis");
    return single_basis(domain, x, lookup(domain, x), 2);
}

} // namespace dnurbcurve

double dNurbCurve::interp(double x, int32_t order) {
    // A curve never fitted has no knots to look up: it is 0, as an empty linear table is.
    if (coef.rows() == 0 || domain.nspan < 1) return 0.0;
    double value = 0.0;
    // The view's destructor empties it, also when an exception passes.
    dvectorref result(&value, 1);
    dnurbcurve::interp(domain, result, x, coef, order);
    return value;
}

namespace {

// Entry (i, j) of a tridiagonal band.
inline double &band_entry(dbandmx &A, int32_t i, int32_t j) {
    return A.bandrows(i, j - i + A.lower + 1);
}

} // namespace

void dNurbCurve::datacurfit(dNurbDomain &domain, dmatrix &coef, const dvector &u,
                            const dmatrix &data, int32_t degree, int32_t end_type) {
    traced trace("dNurbCurve::datacurfit");
    if (degree != 1 && degree != 3) trap_error("Unimplemented Nurb Degree");
    const int32_t L = u.length();
    if (data.rows() != L) length_error(data.rows(), L, "dNurbCurve::datacurfit");
    const int32_t columns = data.cols();
    dnurbcurve::build_fit_param(domain, u, degree, end_type);
    if (degree == 1) {
        // The hat functions interpolate their own coefficients.
        if (coef.rows() != L || coef.cols() != columns) coef.Resize(L, columns, 0);
        for (int32_t i = 1; i <= L; ++i)
            for (int32_t j = 1; j <= columns; ++j)
                coef(i, j) = data(i, j);
        return;
    }

    // The tridiagonal system: clamp the end coefficients, zero second derivatives at both
    // ends, and interpolation at the inner parameters.
    const int32_t n = L + 2;
    dbandmx A(n, 1, 1);
    dvector r, x;
    r.resize(n, -1);
    x.resize(n, -1);
    double B[4];
    band_entry(A, 1, 1) = 1.0;
    dnurbcurve::get_ddbasis(domain, B, u[1], 1);
    for (int32_t j = 0; j < 3; ++j)
        band_entry(A, 2, 1 + j) = B[j];
    for (int32_t i = 2; i <= L - 1; ++i) {
        dnurbcurve::get_basis(domain, B, u[i], i);
        for (int32_t j = 0; j < 3; ++j)
            band_entry(A, i + 1, i + j) = B[j];
    }
    // Function 0 of the last span vanishes, with its second derivative, at the span's end.
    dnurbcurve::get_ddbasis(domain, B, u[L], L - 1);
    for (int32_t j = 1; j <= 3; ++j)
        band_entry(A, L + 1, L - 1 + j) = B[j];
    band_entry(A, n, n) = 1.0;
    A.Decompose();

    // One solve per data column with the same factors.
    if (coef.rows() != n || coef.cols() != columns) coef.Resize(n, columns, 0);
    for (int32_t j = 1; j <= columns; ++j) {
        r.fill(0.0);
        r[1] = data(1, j);
        for (int32_t i = 2; i <= L - 1; ++i)
            r[i + 1] = data(i, j);
        r[n] = data(L, j);
        A.Solve(x, r);
        for (int32_t i = 1; i <= n; ++i)
            coef(i, j) = x[i];
    }
}

void dNurbCurve::fit_values(const dvector &u, const dvector &v, int32_t degree, int32_t end_type) {
    traced trace("dNurbCurve::fit_values");
    // The view borrows v's storage and frees nothing when it goes.
    dmatrixref data(const_cast<double *>(v.begin()), v.length(), 1);
    datacurfit(domain, coef, u, data, degree, end_type);
}

namespace {

// Points seen as a matrix of one row per point and one column per coordinate, in place.
template <class Points> struct point_rows : dmatrixref {
    explicit point_rows(const Points &points)
        : dmatrixref(
              reinterpret_cast<double *>(const_cast<typename Points::value_type *>(points.begin())),
              points.length(), int32_t(sizeof(typename Points::value_type) / sizeof(double))) {}
};

// Parameters at the cumulated chord lengths, u[1] = 0.
template <class Points> void chord_parameters(dvector &u, const Points &points) {
    int32_t N = points.length();
    u.resize(N, -1);
    if (N == 0) return;
    u[1] = 0.0;
    for (int32_t i = 1; i < N; ++i)
        u[i + 1] = u[i] + points[i].distance(points[i + 1]);
}

} // namespace

void dNurbCurve::fit_points(const dvector &u, const dpointvector &points, int32_t degree,
                            int32_t end_type) {
    traced trace("dNurbCurve::fit_points");
    point_rows<dpointvector> data(points);
    datacurfit(domain, coef, u, data, degree, end_type);
}

void dNurbCurve::fit_points(const dvector &u, const dpoint3vector &points, int32_t degree,
                            int32_t end_type) {
    traced trace("dNurbCurve::fit_points");
    point_rows<dpoint3vector> data(points);
    datacurfit(domain, coef, u, data, degree, end_type);
}

void dNurbCurve::fit_chord(const dpointvector &points, int32_t degree, int32_t end_type) {
    traced trace("dNurbCurve::fit_chord");
    dvector u;
    chord_parameters(u, points);
    fit_points(u, points, degree, end_type);
}

void dNurbCurve::fit_chord(const dpoint3vector &points, int32_t degree, int32_t end_type) {
    traced trace("dNurbCurve::fit_chord");
    dvector u;
    chord_parameters(u, points);
    fit_points(u, points, degree, end_type);
}
