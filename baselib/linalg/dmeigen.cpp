// The symmetric eigenvalue routines of dmatrix: cyclic Jacobi, the inverse root built on it,
// the generalized problem by Cholesky reduction, Householder tridiagonalisation and the QL
// method, the orderings of eigenvalues with their vectors, and a power iteration.

#include <algorithm>
#include <cmath>
#include <utility>

#include "baselib/linalg/dmalgebra.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/linalg/dmworkspace.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/tbtable.h"

namespace {

using wide = long double;

// The library-wide tiny value: below it a vector or a Rayleigh numerator counts as zero.
constexpr double tiny = 1e-300;

// The old contents survive when the length already fits, so a caller must fill each element before
// reading it.
void fit_length(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, 0);
}

void fit_square(dmatrix &m, int32_t n) {
    if (m.rows() != n || m.cols() != n) m.Resize(n, n, 0);
}

void swap_columns(dmatrix &a, int32_t c1, int32_t c2) {
    for (int32_t i = 1; i <= a.rows(); ++i)
        std::swap(a(i, c1), a(i, c2));
}

// One Jacobi rotation of the pair (g, h), both read before either is written.
inline void rotate(double &g, double &h, double s, double tau) {
    // Since tau = s / (1 + c), s * tau equals 1 - c, so the two lines give c * g0 - s * h0 and s *
    // g0 + c * h0. Written as corrections to the old values, they lose less to rounding when the
    // angle is small.
    double g0 = g;
    double h0 = h;
    g = g0 - s * (h0 + g0 * tau);
    h = h0 + s * (g0 - h0 * tau);
}

// Solves L y = A(., c) for column c of a, in place, through the vector pair given.
void solve_column(const dmatrix &l, dmatrix &a, int32_t c, dvector &rhs, dvector &sol,
                  bool backward) {
    int32_t n = a.rows();
    for (int32_t i = 1; i <= n; ++i)
        rhs[i] = a(i, c);
    // The backward solve is with L^T instead of L. Both need the factor in the form Cholesky
    // leaves, with reciprocals on its diagonal.
    if (backward)
        l.CholeskyBackward(sol, rhs);
    else
        l.CholeskyForward(sol, rhs);
    for (int32_t i = 1; i <= n; ++i)
        a(i, c) = sol[i];
}

} // namespace

// Reads only the diagonal and the upper triangle, and zeroes the upper triangle as it goes, so the
// matrix is spent afterwards. The eigenvalues end in d in no particular order, column i of v holds
// the vector of d[i], and the result is the number of rotations. The routine works in ws.dvec1 and
// ws.dvec2, so d must be neither of them.
int32_t dmatrix::JacobiEigen(dvector &d, dmatrix &v, dmworkspace &ws) {
    traced trace("dmatrix::JacobiEigen");
    int32_t n = rows_;
    if (n == 0) return 0;
    if (cols_ != n) matrix_storage::refuse_dimension();
    dvector &b = ws.dvec1;
    dvector &z = ws.dvec2;
    fit_length(b, n);
    fit_length(z, n);
    fit_length(d, n);
    fit_square(v, n);
    v.SetDiagonal(0.0, 1.0);
    dmatrix &a = *this;
    for (int32_t i = 1; i <= n; ++i) {
        b[i] = d[i] = a(i, i);
        z[i] = 0;
    }
    int32_t rotations = 0;
    for (int32_t sweep = 1; sweep <= 50; ++sweep) {
        wide off = 0;
        for (int32_t p = 1; p < n; ++p)
            for (int32_t q = p + 1; q <= n; ++q)
                off += std::fabs(a(p, q));
        double sm = static_cast<double>(off);
        // An exact zero is reachable because each rotated or dropped element is set to 0 rather
        // than left at a rounding residue.
        if (sm == 0) return rotations;
        // The first three sweeps rotate only the larger elements: with n = 3 and a sum of 9 the
        // threshold is 0.2 * 9 / 9 = 0.2. From the fourth sweep on, each nonzero element
        // qualifies.
        double threshold = sweep < 4 ? 0.2 * sm / (static_cast<double>(n) * n) : 0.0;
        for (int32_t p = 1; p < n; ++p) {
            for (int32_t q = p + 1; q <= n; ++q) {
                double g = 100.0 * std::fabs(a(p, q));
                // After four sweeps an element too small to change either diagonal entry is
                // dropped without a rotation.
                if (sweep > 4 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
                    std::fabs(d[q]) + g == std::fabs(d[q])) {
                    a(p, q) = 0;
                    continue;
                }
                if (std::fabs(a(p, q)) <= threshold) continue;
                double h = d[q] - d[p];
                double t;
                // When the element is negligible beside the difference of the diagonal entries,
                // theta * theta could overflow; t = a(p, q) / h is the limit of the formula below
                // for large theta.
                if (std::fabs(h) + g == std::fabs(h)) {
                    t = a(p, q) / h;
                } else {
                    // t is the root of t^2 + 2 theta t - 1 = 0 of smaller magnitude, which keeps
                    // the rotation within 45 degrees. For diagonal entries 2 and 2 with a(p, q) =
                    // 1, theta is 0 and t is 1, so the entries become 1 and 3.
                    double theta = 0.5 * h / a(p, q);
                    t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                    if (theta < 0) t = -t;
                }
                double c = 1.0 / std::sqrt(t * t + 1.0);
                double s = t * c;
                double tau = s / (1.0 + c);
                h = t * a(p, q);
                z[p] -= h;
                z[q] += h;
                d[p] -= h;
                d[q] += h;
                a(p, q) = 0;
                // The three loops cover l below p, between p and q, and above q, choosing the
                // indices so that each element touched lies in the upper triangle.
                for (int32_t l = 1; l < p; ++l)
                    rotate(a(l, p), a(l, q), s, tau);
                for (int32_t l = p + 1; l < q; ++l)
                    rotate(a(p, l), a(l, q), s, tau);
                for (int32_t l = q + 1; l <= n; ++l)
                    rotate(a(p, l), a(q, l), s, tau);
                for (int32_t l = 1; l <= n; ++l)
                    rotate(v(l, p), v(l, q), s, tau);
                ++rotations;
            }
        }
        // b holds the diagonal from the start of the sweep and z the sum of its changes.
        // Rebuilding d from them once a sweep keeps the rounding errors of the many small updates
        // from piling up in d.
        for (int32_t i = 1; i <= n; ++i) {
            b[i] += z[i];
            d[i] = b[i];
            z[i] = 0;
        }
    }
    uncle_error("Convergence Failure.");
}

// A zero eigenvalue has no inverse root; its direction is kept with the factor 1, as the
// 1 x 1 case keeps a zero argument, instead of filling the result with infinities.
void dmatrix::InverseRoot(const dmatrix &s, int32_t k, dmworkspace &ws) {
    traced trace("dmatrix::InverseRoot");
    int32_t n = s.rows();
    if (n == 0) return;
    if (s.cols() != n) matrix_storage::refuse_dimension();
    // Takes k square roots of |lambda| and inverts the result: 16 gives 1/4 for k = 1 and 1/2 for
    // k = 2. The sign of lambda is lost.
    auto inverse_root = [k](double lambda) {
        double r = std::fabs(lambda);
        if (r == 0) return 1.0;
        for (int32_t i = 0; i < k; ++i)
            r = std::sqrt(r);
        return 1.0 / r;
    };
    if (n == 1) {
        double value = inverse_root(s(1, 1));
        fit_square(*this, 1);
        (*this)(1, 1) = value;
        return;
    }
    // JacobiEigen takes dvec1 and dvec2 of the same workspace, so the eigenvalues must be kept in
    // another vector.
    dvector &lambda = ws.dvec3;
    dmatrix &vectors = ws.dmat2;
    dmatrix &work = ws.dmat3;
    fit_length(lambda, n);
    fit_square(vectors, n);
    // The copy is taken before this matrix is resized or overwritten, so s may be this matrix
    // itself; it also spares s, since the Jacobi sweeps destroy their input.
    work.Assign(s);
    work.JacobiEigen(lambda, vectors, ws);
    fit_square(*this, n);
    SetDiagonal(0.0, 1.0);
    for (int32_t i = 1; i <= n; ++i)
        (*this)(i, i) = inverse_root(lambda[i]);
    // With V the eigenvectors and F the diagonal of factors, work becomes F V^T and the result V F
    // V^T.
    work.ProductTrans(*this, vectors);
    Product(vectors, work);
}

// Factors b, or -b when negate is set, into L L^T, reading only b's lower triangle. The diagonal
// holds 1 / L(i, i), not L(i, i), which the two solvers rely on. For b = (4 2; 2 5) the stored
// diagonal is 1/2, 1/2 and the element below it is 1. On a false result the contents are no usable
// factor.
bool dmatrix::Cholesky(const dmatrix &b, bool negate) {
    traced trace("dmatrix::Cholesky");
    int32_t n = b.rows();
    if (b.cols() != n) matrix_storage::refuse_dimension();
    fit_square(*this, n);
    double sigma = negate ? -1.0 : 1.0;
    dmatrix &a = *this;
    bool ok = true;
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t j = 1; j <= i; ++j) {
            wide s = sigma * b(i, j);
            for (int32_t k = 1; k < j; ++k)
                s -= static_cast<wide>(a(i, k)) * a(j, k);
            a(i, j) = static_cast<double>(s);
            if (j < i) {
                a(i, j) *= a(j, j);
                continue;
            }
            // A non-positive pivot fails the factorisation, which still runs to its end.
            if (a(i, i) <= 0) ok = false;
            a(i, i) = 1.0 / std::sqrt(std::fabs(a(i, i)));
        }
    }
    // The mirror copy puts L^T in the upper triangle, where CholeskyBackward reads it row by row.
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j < i; ++j)
            a(j, i) = a(i, j);
    return ok;
}

// Solves L y = b from the top down, multiplying by the stored reciprocal pivots. Element b[i] is
// read before y[i] is written and not needed again, so y and b may be the same vector.
dvector &dmatrix::CholeskyForward(dvector &y, const dvector &b) const {
    traced trace("dmatrix::CholeskyForward");
    int32_t n = rows_;
    if (b.length() < n) matrix_storage::refuse_dimension();
    if (y.length() < n) y.resize(n, 0);
    const dmatrix &a = *this;
    for (int32_t i = 1; i <= n; ++i) {
        wide s = b[i];
        for (int32_t j = 1; j < i; ++j)
            s -= static_cast<wide>(a(i, j)) * y[j];
        y[i] = static_cast<double>(s * a(i, i));
    }
    return y;
}

// Solves L^T x = y from the bottom up, using the mirrored upper triangle; x and y may be the same
// vector.
dvector &dmatrix::CholeskyBackward(dvector &x, const dvector &y) const {
    traced trace("dmatrix::CholeskyBackward");
    int32_t n = rows_;
    if (y.length() < n) matrix_storage::refuse_dimension();
    if (x.length() < n) x.resize(n, 0);
    const dmatrix &a = *this;
    for (int32_t i = n; i >= 1; --i) {
        wide s = y[i];
        for (int32_t j = i + 1; j <= n; ++j)
            s -= static_cast<wide>(a(i, j)) * x[j];
        x[i] = static_cast<double>(s * a(i, i));
    }
    return x;
}

// Reduces a symmetric matrix, of which only the lower triangle is read, to tridiagonal form by one
// reflection per row from the last upwards. The diagonal ends in d, the subdiagonal in e[2..n]
// with e[1] = 0, and the matrix itself is replaced by the accumulated orthogonal transformation,
// ready for TridiagonalQL.
void dmatrix::Tridiagonalize(dvector &d, dvector &e) {
    traced trace("dmatrix::Tridiagonalize");
    int32_t n = rows_;
    if (cols_ != n) matrix_storage::refuse_dimension();
    if (d.length() != n || d.capacity() < n) d.resize(n, n);
    if (e.length() != n || e.capacity() < n) e.resize(n, n);
    dmatrix &a = *this;
    for (int32_t i = n; i >= 2; --i) {
        int32_t l = i - 1;
        double h = 0;
        if (l > 1) {
            double scale = 0;
            for (int32_t k = 1; k <= l; ++k)
                scale += std::fabs(a(i, k));
            // The row is already zero left of the diagonal, so no reflection is needed; h stays 0
            // and marks the step as skipped for the accumulation.
            if (scale == 0) {
                e[i] = a(i, l);
            } else {
                // Dividing by the sum of magnitudes keeps the squares from overflowing or
                // underflowing; e[i] is scaled back below.
                for (int32_t k = 1; k <= l; ++k) {
                    a(i, k) /= scale;
                    h += a(i, k) * a(i, k);
                }
                double f = a(i, l);
                // g takes the sign opposite to f, so f - g adds magnitudes and nothing cancels. A
                // row (3, 4) has scale 7, f = 4/7 and g = -5/7, which gives e[i] = -5.
                double g = -asignb(std::sqrt(h), f);
                e[i] = scale * g;
                h -= f * g;
                a(i, l) = f - g;
                f = 0;
                for (int32_t j = 1; j <= l; ++j) {
                    // Column i keeps the reflection vector divided by h, while row i keeps the
                    // vector itself; the accumulation needs both.
                    a(j, i) = a(i, j) / h;
                    g = 0;
                    for (int32_t k = 1; k <= j; ++k)
                        g += a(j, k) * a(i, k);
                    for (int32_t k = j + 1; k <= l; ++k)
                        g += a(k, j) * a(i, k);
                    e[j] = g / h;
                    f += e[j] * a(i, j);
                }
                // The reflection from both sides becomes a symmetric rank-two update. The part of
                // e not yet final serves as its work vector, and only the lower triangle is
                // updated.
                double hh = f / (h + h);
                for (int32_t j = 1; j <= l; ++j) {
                    f = a(i, j);
                    g = e[j] - hh * f;
                    e[j] = g;
                    for (int32_t k = 1; k <= j; ++k)
                        a(j, k) -= f * e[k] + g * a(i, k);
                }
            }
        } else {
            e[i] = a(i, l);
        }
        d[i] = h;
    }
    if (n == 0) return;
    d[1] = 0;
    e[1] = 0;
    // Accumulate the transformations; d[i] still holds the reflection's h.
    for (int32_t i = 1; i <= n; ++i) {
        int32_t l = i - 1;
        // A zero h means that row i had no reflection. Otherwise it is applied to the leading l x
        // l block, which already holds the product of the earlier ones.
        if (d[i] != 0) {
            for (int32_t j = 1; j <= l; ++j) {
                double g = 0;
                for (int32_t k = 1; k <= l; ++k)
                    g += a(i, k) * a(k, j);
                for (int32_t k = 1; k <= l; ++k)
                    a(k, j) -= g * a(k, i);
            }
        }
        d[i] = a(i, i);
        a(i, i) = 1;
        // Row and column i become those of the identity, as the next reflection expects of the
        // block it is applied to.
        for (int32_t j = 1; j <= l; ++j)
            a(j, i) = a(i, j) = 0;
    }
}

// Takes d and e as Tridiagonalize leaves them; the order is the length of d. On success d holds
// the eigenvalues, unsorted, and the columns of this matrix their vectors. It must enter holding
// the accumulated transformation, or the identity for the vectors of the tridiagonal matrix
// itself. e is destroyed. False means that one eigenvalue was not isolated in 30 iterations, with
// d and the columns left partly transformed.
bool dmatrix::TridiagonalQL(dvector &d, dvector &e) {
    traced trace("dmatrix::TridiagonalQL");
    int32_t n = d.length();
    if (e.length() < n || rows_ < n || cols_ < n) matrix_storage::refuse_dimension();
    if (n == 0) return true;
    dmatrix &z = *this;
    // After the move e[i] couples rows i and i + 1, the indexing used by the loops below.
    for (int32_t i = 2; i <= n; ++i)
        e[i - 1] = e[i];
    e[n] = 0;
    for (int32_t l = 1; l <= n; ++l) {
        int32_t iterations = 0;
        for (;;) {
            int32_t m = l;
            for (; m < n; ++m) {
                // An off-diagonal element is negligible when adding it to its two diagonal
                // neighbours changes nothing in double precision; the block l..m can then be
                // treated alone.
                double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                if (std::fabs(e[m]) + dd == dd) break;
            }
            if (m == l) break;
            if (iterations == 30) return false;
            ++iterations;
            // The shift is the eigenvalue of the 2 x 2 block at l that lies nearer d[l]; g becomes
            // d[m] minus that shift.
            double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
            double r = std::sqrt(g * g + 1.0);
            g = d[m] - d[l] + e[l] / (g + asignb(r, g));
            double s = 1.0;
            double c = 1.0;
            double p = 0.0;
            bool underflow = false;
            for (int32_t i = m - 1; i >= l; --i) {
                double f = s * e[i];
                double b = c * e[i];
                // Both rotation components vanishing would make the rotation 0/0: the
                // matrix has split there, so the shift is taken back and the sweep restarts.
                if (f == 0 && g == 0) {
                    d[i + 1] -= p;
                    e[m] = 0;
                    underflow = true;
                    break;
                }
                // Dividing by the larger of f and g keeps the ratio within 1, so its square cannot
                // overflow.
                if (std::fabs(f) >= std::fabs(g)) {
                    c = g / f;
                    r = std::sqrt(c * c + 1.0);
                    e[i + 1] = f * r;
                    s = 1.0 / r;
                    c *= s;
                } else {
                    s = f / g;
                    r = std::sqrt(s * s + 1.0);
                    e[i + 1] = g * r;
                    c = 1.0 / r;
                    s *= c;
                }
                g = d[i + 1] - p;
                r = (d[i] - g) * s + 2.0 * c * b;
                p = s * r;
                d[i + 1] = g + p;
                g = c * r - b;
                // The same plane rotation is applied to columns i and i + 1, keeping the vectors
                // in step with d and e.
                for (int32_t k = 1; k <= n; ++k) {
                    f = z(k, i + 1);
                    z(k, i + 1) = s * z(k, i) + c * f;
                    z(k, i) = c * z(k, i) - s * f;
                }
            }
            if (underflow) continue;
            d[l] -= p;
            e[l] = g;
            e[m] = 0;
        }
    }
    return true;
}

// Orders by increasing magnitude, not by signed value, and moves the columns along: (3, -1, 2)
// becomes (-1, 2, 3).
void dmatrix::SortEigen(dvector &d) {
    traced trace("dmatrix::SortEigen");
    int32_t n = rows_;
    if (d.length() < n) matrix_storage::refuse_dimension();
    for (int32_t a = 1; a < n; ++a)
        for (int32_t b = a + 1; b <= n; ++b)
            if (std::fabs(d[a]) > std::fabs(d[b])) {
                std::swap(d[a], d[b]);
                swap_columns(*this, a, b);
            }
}

void dmatrix::SortComplexEigen(dvector &re, dvector &im) {
    traced trace("dmatrix::SortComplexEigen");
    if (re.length() < rows_ || im.length() < rows_) matrix_storage::refuse_dimension();
    sort_by_modulus(re, im, rows_, this);
}

// The moduli are computed once and exchanged along with the pairs they belong to.
void sort_by_modulus(dvector &re, dvector &im, int32_t n, dmatrix *columns) {
    dvector modulus;
    modulus.create(n, 0);
    for (int32_t i = 1; i <= n; ++i)
        modulus[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    for (int32_t a = 1; a < n; ++a)
        for (int32_t b = a + 1; b <= n; ++b)
            if (modulus[a] > modulus[b]) {
                std::swap(modulus[a], modulus[b]);
                std::swap(re[a], re[b]);
                std::swap(im[a], im[b]);
                if (columns) swap_columns(*columns, a, b);
            }
}

// With B = L L^T (of -B when B(1,1) < 0) the problem becomes the standard symmetric one for
// L^-1 P L^-T, whose eigenvectors map back through L^-T.
bool dmatrix::GenSymEigen(dvector &lambda, const dmatrix &p, const dmatrix &b) {
    traced trace("dmatrix::GenSymEigen");
    int32_t n = p.rows();
    if (b.rows() != n || b.cols() != n || p.cols() != n) uncle_error("Dimension Error");
    fit_square(*this, n);
    fit_length(lambda, n);
    dvector rhs, sol, sub;
    rhs.create(n, 0);
    sol.create(n, 0);
    sub.create(n, 0);
    dmatrix l;
    bool negate = n > 0 && b(1, 1) < 0;
    if (!l.Cholesky(b, negate)) return false;
    // P may be this matrix itself, in which case the reduction works in place and P is lost.
    if (this != &p) Assign(p);
    for (int32_t c = 1; c <= n; ++c)
        solve_column(l, *this, c, rhs, sol, false);
    // The first pass gave L^-1 P. As P is symmetric, its transpose is P L^-T, and the second pass
    // over the columns yields L^-1 P L^-T.
    Transpose();
    for (int32_t c = 1; c <= n; ++c)
        solve_column(l, *this, c, rhs, sol, false);
    Tridiagonalize(lambda, sub);
    if (!TridiagonalQL(lambda, sub)) return false;
    SortEigen(lambda);
    dmatrix &a = *this;
    for (int32_t c = 1; c <= n; ++c) {
        // The reduction used -B, so the sign of each value is turned back; the order by magnitude
        // is unaffected.
        if (negate) lambda[c] = -lambda[c];
        solve_column(l, a, c, rhs, sol, true);
        wide norm2 = 0;
        for (int32_t i = 1; i <= n; ++i)
            norm2 += static_cast<wide>(a(i, c)) * a(i, c);
        // The vectors are scaled to unit Euclidean length, not to x^T B x = 1.
        double norm = std::sqrt(static_cast<double>(norm2));
        for (int32_t i = 1; i <= n; ++i)
            a(i, c) /= norm;
    }
    return true;
}

// Estimates the eigenvalue of largest magnitude from the Rayleigh quotient x.Ax / x.x. For diag(2,
// 1) started from (1, -1) the estimates run 1.5, 1.8, 1.94 towards 2. An empty matrix gives 0.
double dmatrix::DominantEigen(double scale, double offset, double tol) const {
    traced trace("dmatrix::DominantEigen");
    int32_t n = rows_;
    dvector x, y;
    x.create(n, 0);
    for (int32_t i = 1; i <= n; ++i) {
        if (scale != 0)
            x[i] = ranf() * scale + offset;
        else
            x[i] = i % 2 == 1 ? offset : -offset;
    }
    double previous = 1.0;
    for (int32_t iteration = 1;; ++iteration) {
        double nx = 0;
        for (int32_t i = 1; i <= n; ++i)
            nx += x[i] * x[i];
        if (nx < tiny) return 0.0;
        MulVec(y, x);
        double r = 0;
        for (int32_t i = 1; i <= n; ++i)
            r += x[i] * y[i];
        if (std::fabs(r) < tiny) return 0.0;
        double lambda = r / nx;
        double norm = std::sqrt(nx);
        // Dividing by the length of the old x leaves the new one about |lambda| long, so repeated
        // products neither overflow nor vanish.
        for (int32_t i = 1; i <= n; ++i)
            x[i] = y[i] / norm;
        // tol is relative to the current estimate. The 101st pass returns whatever has been
        // reached, with no sign that it did not settle.
        if (std::fabs(lambda - previous) <= std::fabs(lambda) * tol || iteration == 101)
            return lambda;
        previous = lambda;
    }
}
