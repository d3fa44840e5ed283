#include "baselib/functions/dnurbsurf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/dvectorref.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/linalg/sparsecg.h"
#include "baselib/runtime/tbtable.h"

namespace dnurbsurf {

namespace {

// The spans and basis values of both directions at p, and the tensor sum over them.
struct surface_basis {
    double Bu[4], Bv[4];
    int32_t ku, kv, du, dv;

    surface_basis(dNurbDomain2 &s, const dpoint &p) {
        ku = dnurbcurve::get_basis(s.u, Bu, p.x);
        kv = dnurbcurve::get_basis(s.v, Bv, p.y);
        du = s.u.degree;
        dv = s.v.degree;
    }
    // Calls term(weight, i, j) for each coefficient (i, j) nonzero at the point.
    template <class Term> void each(Term term) const {
        for (int32_t i = 0; i <= du; ++i)
            for (int32_t j = 0; j <= dv; ++j)
                term(Bu[i] * Bv[j], ku + i, kv + j);
    }
};

} // namespace

double interp(dNurbDomain2 &surface, const dpoint &p, const dvector2 &c) {
    traced trace("dnurbsurf::interp");
    double sum = 0.0;
    surface_basis(surface, p).each([&](double B, int32_t i, int32_t j) { sum += B * c[i][j]; });
    return sum;
}

dpoint interp3(dNurbDomain2 &surface, const dpoint &p, const dpointvector2 &c) {
    traced trace("dnurbsurf::interp3");
    dpoint sum;
    surface_basis(surface, p).each([&](double B, int32_t i, int32_t j) {
        sum.x += B * c[i][j].x;
        sum.y += B * c[i][j].y;
    });
    return sum;
}

void interp7(dNurbDomain2 &surface, dvector &result, const dpoint &p, const dtensor &c) {
    traced trace("dnurbsurf::interp7");
    result.fill(0.0);
    int32_t components = result.length();
    surface_basis(surface, p).each([&](double B, int32_t i, int32_t j) {
        for (int32_t k = 1; k <= components; ++k)
            result[k] += B * c(i, j, k);
    });
}

void interp8(dNurbDomain2 &surface, dtensor &result, const dpoint &p, const dtensor &c,
             int32_t order) {
    traced trace("dnurbsurf::interp8");
    int32_t a = std::min({order, int32_t(surface.u.degree), int32_t(surface.v.degree)});
    int32_t components = c.data.cols();
    result.resize(a + 1, a + 1, components, 0);
    result.data.Fill(0.0);
    double Bu[4][4], Bv[4][4];
    int32_t ku = dnurbcurve::lookup(surface.u, p.x);
    int32_t kv = dnurbcurve::lookup(surface.v, p.y);
    dnurbcurve::all_dervs(surface.u, Bu, p.x, ku, a);
    dnurbcurve::all_dervs(surface.v, Bv, p.y, kv, a);
    for (int32_t i = 0; i <= surface.u.degree; ++i)
        for (int32_t j = 0; j <= surface.v.degree; ++j)
            for (int32_t dx = 0; dx <= a; ++dx)
                for (int32_t dy = 0; dy <= a; ++dy) {
                    double B = Bu[i][dx] * Bv[j][dy];
                    for (int32_t k = 1; k <= components; ++k)
                        result(dx + 1, dy + 1, k) += B * c(ku + i, kv + j, k);
                }
}

void winterp(dNurbDomain2 &surface, dpoint &result, const dpoint &p, const dpointvector2 &c) {
    traced trace("dnurbsurf::winterp");
    surface_basis(surface, p).each([&](double B, int32_t i, int32_t j) {
        const dpoint &pw = c[i][j];
        result.x += B * pw.y * pw.x;
        result.y += B * pw.y;
    });
}

double rinterp(dNurbDomain2 &surface, const dpoint &p, const dpointvector2 &c) {
    traced trace("dnurbsurf::rinterp");
    dpoint sums;
    winterp(surface, sums, p, c);
    return sums.y == 0 ? sums.x : sums.x / sums.y;
}

namespace {

// A coefficient or a result point as its K doubles.
template <class Point> const double *doubles(const Point &p) {
    return reinterpret_cast<const double *>(&p);
}
template <class Point> double *doubles(Point &p) {
    return reinterpret_cast<double *>(&p);
}

// result made a cleared n x n matrix, resized only when its shape differs.
template <class Matrix> void clear_square(Matrix &result, int32_t n) {
    if (result.rows() != n || result.cols() != n) result.Resize(n, n, 0);
    result.Fill({});
}

// Sums over the coefficients nonzero at p of Bu^(dx) Bv^(dy) times each coefficient's K
// doubles, for dx, dy = 0..a with a the order limited to both degrees (returned). Weighted
// coefficients carry their weight last: the others are multiplied by it and the weight
// itself is summed.
template <int32_t K> struct derivative_sums {
    double sum[4][4][K] = {};
    int32_t a = 0;

    template <class Array>
    derivative_sums(dNurbDomain2 &s, const dpoint &p, const Array &c, int32_t order,
                    bool weighted) {
        a = std::max(0, std::min({order, int32_t(s.u.degree), int32_t(s.v.degree)}));
        double Bu[4][4], Bv[4][4];
        const int32_t ku = dnurbcurve::lookup(s.u, p.x);
        const int32_t kv = dnurbcurve::lookup(s.v, p.y);
        dnurbcurve::all_dervs(s.u, Bu, p.x, ku, a);
        dnurbcurve::all_dervs(s.v, Bv, p.y, kv, a);
        for (int32_t i = 0; i <= s.u.degree; ++i)
            for (int32_t j = 0; j <= s.v.degree; ++j) {
                const double *P = doubles(c[ku + i][kv + j]);
                double term[K];
                for (int32_t m = 0; m < K; ++m)
                    term[m] = P[m];
                if (weighted)
                    for (int32_t m = 0; m < K - 1; ++m)
                        term[m] *= P[K - 1];
                for (int32_t dx = 0; dx <= a; ++dx)
                    for (int32_t dy = 0; dy <= a; ++dy) {
                        const double B = Bu[i][dx] * Bv[j][dy];
                        for (int32_t m = 0; m < K; ++m)
                            sum[dx][dy][m] += B * term[m];
                    }
            }
    }

    // The sums of orders up to a into a cleared (a + 1) x (a + 1) matrix of K-double
    // elements, resized when its shape differs.
    template <class Matrix> void store(Matrix &result) const {
        clear_square(result, a + 1);
        for (int32_t dx = 0; dx <= a; ++dx)
            for (int32_t dy = 0; dy <= a; ++dy) {
                double *out = doubles(result(dx + 1, dy + 1));
                for (int32_t m = 0; m < K; ++m)
                    out[m] = sum[dx][dy][m];
            }
    }

    // Adds the value sums to a result point.
    template <class Point> void add_value(Point &result) const {
        double *out = doubles(result);
        for (int32_t m = 0; m < K; ++m)
            out[m] += sum[0][0][m];
    }

    // The rational value and derivatives of component m from the homogeneous sums, A / W
    // with W the last sum: element (dx + 1, dy + 1) of orders up to 2 into the cleared
    // (a + 1) x (a + 1) result, component m of each element.
    template <class Matrix> void store_rational(Matrix &result, int32_t m) const {
        const auto A = [&](int32_t dx, int32_t dy) { return sum[dx][dy][m]; };
        const auto W = [&](int32_t dx, int32_t dy) { return sum[dx][dy][K - 1]; };
        const auto put = [&](int32_t dx, int32_t dy, double v) {
            doubles(result(dx + 1, dy + 1))[m] = v;
        };
        const double c = W(0, 0) == 0 ? 1.0 : 1.0 / W(0, 0);
        const double S = A(0, 0) * c;
        put(0, 0, S);
        if (a < 1) return;
        const double Sx = (A(1, 0) - S * W(1, 0)) * c;
        const double Sy = (A(0, 1) - S * W(0, 1)) * c;
        put(1, 0, Sx);
        put(0, 1, Sy);
        if (a < 2) return;
        put(2, 0, (A(2, 0) - 2 * W(1, 0) * Sx - W(2, 0) * S) * c);
        put(0, 2, (A(0, 2) - 2 * W(0, 1) * Sy - W(0, 2) * S) * c);
        put(1, 1, (A(1, 1) - S * W(1, 1) - Sy * W(1, 0) - Sx * W(0, 1)) * c);
    }
};

// The rational derivative forms: K doubles per coefficient give K - 1 components.
template <int32_t K, class Matrix, class Array>
void rational_derivatives(dNurbDomain2 &s, Matrix &result, const dpoint &p, const Array &c,
                          int32_t order) {
    derivative_sums<K> sums(s, p, c, order, true);
    clear_square(result, sums.a + 1);
    for (int32_t m = 0; m < K - 1; ++m)
        sums.store_rational(result, m);
}

// The rational value: K doubles per coefficient give a point of K - 1 coordinates.
template <int32_t K, class Point, class Array>
Point rational_value(dNurbDomain2 &s, const dpoint &p, const Array &c) {
    derivative_sums<K> sums(s, p, c, 0, true);
    const double W = sums.sum[0][0][K - 1];
    const double scale = W == 0 ? 1.0 : 1.0 / W;
    Point value;
    for (int32_t m = 0; m < K - 1; ++m)
        doubles(value)[m] = sums.sum[0][0][m] * scale;
    return value;
}

} // namespace

dpoint3 interp5(dNurbDomain2 &surface, const dpoint &p, const dpoint3vector2 &c) {
    traced trace("dnurbsurf::interp5");
    dpoint3 value;
    derivative_sums<3>(surface, p, c, 0, false).add_value(value);
    return value;
}

void interp2(dNurbDomain2 &surface, dmatrix &result, const dpoint &p, const dvector2 &c,
             int32_t order) {
    traced trace("dnurbsurf::interp2");
    derivative_sums<1>(surface, p, c, order, false).store(result);
}

void interp4(dNurbDomain2 &surface, dpointmatrix &result, const dpoint &p, const dpointvector2 &c,
             int32_t order) {
    traced trace("dnurbsurf::interp4");
    derivative_sums<2>(surface, p, c, order, false).store(result);
}

void interp6(dNurbDomain2 &surface, dpoint3matrix &result, const dpoint &p, const dpoint3vector2 &c,
             int32_t order) {
    traced trace("dnurbsurf::interp6");
    derivative_sums<3>(surface, p, c, order, false).store(result);
}

void winterp(dNurbDomain2 &surface, dpoint3 &result, const dpoint &p, const dpoint3vector2 &c) {
    traced trace("dnurbsurf::winterp");
    derivative_sums<3>(surface, p, c, 0, true).add_value(result);
}

void winterp(dNurbDomain2 &surface, dpoint4 &result, const dpoint &p, const dpoint4vector2 &c) {
    traced trace("dnurbsurf::winterp");
    derivative_sums<4>(surface, p, c, 0, true).add_value(result);
}

void winterp(dNurbDomain2 &surface, dpointmatrix &result, const dpoint &p, const dpointvector2 &c,
             int32_t order) {
    traced trace("dnurbsurf::winterp");
    derivative_sums<2>(surface, p, c, order, true).store(result);
}

void winterp(dNurbDomain2 &surface, dpoint3matrix &result, const dpoint &p, const dpoint3vector2 &c,
             int32_t order) {
    traced trace("dnurbsurf::winterp");
    derivative_sums<3>(surface, p, c, order, true).store(result);
}

void winterp(dNurbDomain2 &surface, dpoint4matrix &result, const dpoint &p, const dpoint4vector2 &c,
             int32_t order) {
    traced trace("dnurbsurf::winterp");
    derivative_sums<4>(surface, p, c, order, true).store(result);
}

dpoint rinterp(dNurbDomain2 &surface, const dpoint &p, const dpoint3vector2 &c) {
    traced trace("dnurbsurf::rinterp");
    return rational_value<3, dpoint>(surface, p, c);
}

dpoint3 rinterp(dNurbDomain2 &surface, const dpoint &p, const dpoint4vector2 &c) {
    traced trace("dnurbsurf::rinterp");
    return rational_value<4, dpoint3>(surface, p, c);
}

void rinterp(dNurbDomain2 &surface, dmatrix &result, const dpoint &p, const dpointvector2 &c,
             int32_t order) {
    traced trace("dnurbsurf::rinterp");
    rational_derivatives<2>(surface, result, p, c, order);
}

void rinterp(dNurbDomain2 &surface, dpointmatrix &result, const dpoint &p, const dpoint3vector2 &c,
             int32_t order) {
    traced trace("dnurbsurf::rinterp");
    rational_derivatives<3>(surface, result, p, c, order);
}

void rinterp(dNurbDomain2 &surface, dpoint3matrix &result, const dpoint &p, const dpoint4vector2 &c,
             int32_t order) {
    traced trace("dnurbsurf::rinterp");
    rational_derivatives<4>(surface, result, p, c, order);
}

namespace {

// The data must hold nx rows of ny values: a short row would be read past its end.
void check_grid(const dvector2 &D, int32_t nx, int32_t ny, const char *operation) {
    if (D.count() != nx) length_error(D.count(), nx, operation);
    for (int32_t i = 1; i <= nx; ++i)
        if (D[i].length() != ny) length_error(D[i].length(), ny, operation);
}

// One row operator of a direction of the cubic fit: weights on coefficients first ..
// first + count - 1.
struct fit_row {
    int32_t first = 1;
    int32_t count = 0;
    double w[3] = {0, 0, 0};
};

// The n + 2 row operators of a direction with n coordinates C, as in the curve fit: the end
// coefficients alone, the second derivatives at the end coordinates, and the values at the
// inner ones.
std::vector<fit_row> fit_rows(const dNurbDomain &D, const dvector &C) {
    const int32_t n = C.length();
    std::vector<fit_row> rows(size_t(n) + 3);
    double B[4];
    rows[1] = {1, 1, {1, 0, 0}};
    dnurbcurve::get_ddbasis(D, B, C[1], 1);
    rows[2] = {1, 3, {B[0], B[1], B[2]}};
    for (int32_t i = 2; i <= n - 1; ++i) {
        dnurbcurve::get_basis(D, B, C[i], i);
        rows[size_t(i) + 1] = {i, 3, {B[0], B[1], B[2]}};
    }
    // Function 0 of the last span vanishes, with its second derivative, at the span's end.
    dnurbcurve::get_ddbasis(D, B, C[n], n - 1);
    rows[size_t(n) + 1] = {n, 3, {B[1], B[2], B[3]}};
    rows[size_t(n) + 2] = {n + 2, 1, {1, 0, 0}};
    return rows;
}

// Picks coefficient i alone.
fit_row unit_row(int32_t i) {
    return {i, 1, {1, 0, 0}};
}

} // namespace

void surfit_matrix(dNurbSurf &surface, dvector &b, const dvector &X, const dvector &Y,
                   const dvector2 &D) {
    traced trace("dnurbsurf::surfit_matrix");
    const int32_t nx = X.length(), ny = Y.length();
    const int32_t mu = nx + 2, mv = ny + 2;
    const std::vector<fit_row> Ax = fit_rows(surface.u, X);
    const std::vector<fit_row> Ay = fit_rows(surface.v, Y);
    SparseMx &A = surface.fitmx;
    A.resize(mu * mv, 0);
    b.resize(mu * mv, -1);

    // Row eq gets P (x) Q: P(i') Q(j') in the column of coefficient (i', j').
    auto put = [&](int32_t eq, const fit_row &P, const fit_row &Q, bool adding) {
        for (int32_t a = 0; a < P.count; ++a)
            for (int32_t c = 0; c < Q.count; ++c) {
                const int32_t column = (P.first + a - 1) * mv + Q.first + c;
                const double value = P.w[a] * Q.w[c];
                if (adding)
                    A.add(eq, column, value);
                else
                    A.store(eq, column, value);
            }
    };
    // The data row or column behind an equation that interpolates: 0 for the second
    // derivative equations.
    auto data_index = [](int32_t i, int32_t n) {
        if (i == 1) return 1;
        if (i == n + 2) return n;
        if (i == 2 || i == n + 1) return 0;
        return i - 1;
    };

    for (int32_t i = 1; i <= mu; ++i)
        for (int32_t j = 1; j <= mv; ++j) {
            const int32_t eq = (i - 1) * mv + j;
            const bool x_end = i == 1 || i == mu, x_curve = i == 2 || i == nx + 1;
            const bool y_end = j == 1 || j == mv, y_curve = j == 2 || j == ny + 1;
            if (x_end) {
                put(eq, unit_row(i), Ay[size_t(j)], false);
            } else if (x_curve) {
                put(eq, Ax[size_t(i)], unit_row(j), false);
                if (y_curve) put(eq, unit_row(i), Ay[size_t(j)], true);
            } else if (y_end) {
                put(eq, Ax[size_t(i)], unit_row(j), false);
            } else if (y_curve) {
                put(eq, unit_row(i), Ay[size_t(j)], false);
            } else {
                put(eq, Ax[size_t(i)], Ay[size_t(j)], false);
            }
            const int32_t r = data_index(i, nx), c = data_index(j, ny);
            b[eq] = r == 0 || c == 0 ? 0.0 : D[r][c];
        }
}

namespace {

// Gives the fit's matrix back however the fit ends.
struct fit_matrix_release {
    SparseMx &matrix;
    ~fit_matrix_release() { matrix.release(); }
};

// r = b - A x; returns the largest backward error of the equations, |r| against
// |A| |x| + |b| row by row. The solver's own test watches the iterate settle, which a slow
// iteration also does short of the answer; this measures how well the equations hold.
double residual(const SparseMx &A, const dvector &x, const dvector &b, dvector &r) {
    A.mv_serial(r, x);
    double worst = 0.0;
    for (int32_t i = 1; i <= b.length(); ++i) {
        double scale = std::fabs(b[i]);
        const ldvector &row = A.row[i];
        for (int32_t p = 1; p <= row.length(); ++p)
            scale += std::fabs(row.value(p) * x[row.index(p)]);
        r[i] = b[i] - r[i];
        const double e = std::fabs(r[i]);
        if (!std::isfinite(e) || !std::isfinite(scale)) return HUGE_VAL;
        if (e > worst * scale) worst = scale > 0 ? e / scale : HUGE_VAL;
    }
    return worst;
}

// Largest magnitude of v's elements: the scale of a right-hand side.
double largest(const dvector &v) {
    double m = 0.0;
    for (int32_t i = 1; i <= v.length(); ++i)
        m = std::max(m, std::fabs(v[i]));
    return m;
}

[[noreturn]] void fit_not_converged(int32_t iterations) {
    char message[120];
    std::snprintf(message, sizeof message, "Spline surface fit did not converge (%d iterations)",
                  iterations);
    throw rt_exception(message, rt_error);
}

} // namespace

void surfit3(dNurbSurf &surface, const dvector &X, const dvector &Y, const dvector2 &D,
             int32_t end_type) {
    traced trace("dnurbsurf::surfit3");
    const int32_t nx = X.length(), ny = Y.length();
    check_grid(D, nx, ny, "dnurbsurf::surfit3");

    // Knots of both directions: nx + 2 and ny + 2 coefficients.
    dnurbcurve::build_fit_param(surface.u, X, 3, end_type);
    dnurbcurve::build_fit_param(surface.v, Y, 3, end_type);

    // The coupled equations and their right-hand side.
    fit_matrix_release releaser{surface.fitmx};
    dvector b;
    surfit_matrix(surface, b, X, Y, D);

    // The solver writes the coefficients in place, in the equations' order.
    const int32_t N = (nx + 2) * (ny + 2);
    surface.coef.resize(nx + 2, ny + 2, 1, 0);
    dvectorref solution(&surface.coef.data(1, 1), N);

    // Grids of at most three values each way (one or two spans) give systems of a few
    // dozen equations, on which the Krylov iteration below breaks down or wanders without
    // end: they are solved directly, which also costs less than a few iterations would.
    if (nx <= 3 && ny <= 3) {
        dmatrix dense;
        dense.Create(N, N, 0);
        for (int32_t i = 1; i <= N; ++i)
            for (int32_t j = 1; j <= N; ++j)
                dense(i, j) = surface.fitmx.get(i, j);
        // The factors permute the right-hand side they are given: they get a copy.
        dvector x, rhs;
        rhs.assign(b);
        lvector pivots;
        try {
            dense.LUSolve(x, rhs, pivots);
        } catch (const rt_exception &) {
            fit_not_converged(0);
        }
        for (int32_t i = 1; i <= N; ++i)
            solution[i] = x[i];
        dvector r;
        if (!(residual(surface.fitmx, solution, b, r) <= 1e-13)) fit_not_converged(0);
        return;
    }

    // Lanczos on the diagonally scaled system: the second-derivative rows carry the
    // inverse squares of the spacings, the others weights below 1, and the scaling brings
    // them to one size. Each solve stops when its iterate has settled to 1e-12 of its own
    // size or of the size of its right-hand side; residual corrections then take the
    // equations to working precision. A solve that breaks down or runs out of iterations,
    // or corrections that do not get there, leave no fit.
    dvectorpool pool(20, 0);
    dvector diag, r, correction;
    surface.fitmx.diag_inverse(diag, false);
    sparsecg solver;
    solver.method = 2;
    solver.precond = 1;
    solver.diag = &diag;
    solver.pool = &pool;
    solver.rtol = 1e-12;
    solver.atol = 1e-12 * largest(b);
    int32_t iterations = 0;
    bool solved = solver.cg(surface.fitmx, solution, b);
    for (int32_t round = 0;; ++round) {
        iterations += solver.iterations;
        if (!solved || solver.stopped_at_limit) fit_not_converged(iterations);
        const double error = residual(surface.fitmx, solution, b, r);
        if (error <= 1e-13) return;
        if (round == 3 || !std::isfinite(error)) fit_not_converged(iterations);
        solver.atol = 1e-12 * largest(r);
        solved = solver.cg(surface.fitmx, correction, r);
        solution.zaxpy(1.0, correction, solution, nullptr);
    }
}

void surfit(dNurbSurf &surface, const dvector &X, const dvector &Y, const dvector2 &D,
            int32_t degree, int32_t end_type) {
    traced trace("dnurbsurf::surfit");
    if (degree == 3) return surfit3(surface, X, Y, D, end_type);
    if (degree != 1) trap_error("Unimplemented Nurb Degree");
    const int32_t nx = X.length(), ny = Y.length();
    check_grid(D, nx, ny, "dnurbsurf::surfit");
    // Knots at the coordinates, as from the coordinates themselves, with the fit's checks.
    dnurbcurve::build_fit_param(surface.u, X, 1, end_type);
    dnurbcurve::build_fit_param(surface.v, Y, 1, end_type);
    surface.coef.resize(nx, ny, 1, 0);
    for (int32_t i = 1; i <= nx; ++i)
        for (int32_t j = 1; j <= ny; ++j)
            surface.coef(i, j, 1) = D[i][j];
}

} // namespace dnurbsurf

double dNurbSurf::interp(const dpoint &p) {
    // A surface never fitted has no knots to look up: it is 0, as an empty linear table is.
    if (coef.count == 0 || u.nspan < 1 || v.nspan < 1) return 0.0;
    double value = 0.0;
    dvectorref result(&value, 1);
    dnurbsurf::interp7(*this, result, p, coef);
    return value;
}
