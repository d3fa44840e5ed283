#include "baselib/linalg/dmalgebra.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "baselib/linalg/dmworkspace.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

namespace {

// Inner products of the products, matrix-vector products and substitutions are summed in
// the x87 extended format and rounded once when stored.
using wide = long double;

[[noreturn]] void refuse_overwrite() {
    uncle_error("MATRIX OVERWRITE");
}

bool inside(const dmatrix &m, int32_t i, int32_t j) {
    return i <= m.rows() && j <= m.cols();
}

bool same_shape(const dmatrix &a, const dmatrix &b) {
    return a.rows() == b.rows() && a.cols() == b.cols();
}

// Gives a product's destination the result's shape; a view of another shape is refused by
// the resize.
void shape_result(dmatrix &a, int32_t rows, int32_t cols) {
    if (a.rows() != rows || a.cols() != cols) a.Resize(rows, cols, 0);
}

void fit_length(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, 0);
}

// The element rule of the element-wise operations: op (x, y, in_b) with x the first
// operand's element (0 outside it) and y B's element (0 outside B).
//
// Equal shapes work in place. Otherwise the result is built over the larger shape in a
// zeroed temporary and assigned, so that either operand may be the destination itself.
template <class Op> dmatrix &combine(dmatrix &dest, const dmatrix &first, const dmatrix &b, Op op) {
    if (same_shape(first, b) && same_shape(dest, first)) {
        for (int32_t i = 1; i <= dest.rows(); ++i)
            for (int32_t j = 1; j <= dest.cols(); ++j)
                dest(i, j) = op(first(i, j), b(i, j), true, true);
        return dest;
    }
    dmatrix result;
    result.Create(std::max(first.rows(), b.rows()), std::max(first.cols(), b.cols()), 0);
    for (int32_t i = 1; i <= result.rows(); ++i)
        for (int32_t j = 1; j <= result.cols(); ++j) {
            bool in_a = inside(first, i, j);
            bool in_b = inside(b, i, j);
            result(i, j) = op(in_a ? first(i, j) : 0.0, in_b ? b(i, j) : 0.0, in_a, in_b);
        }
    dest.Assign(result);
    return dest;
}

// How a matrix-vector product meets the old contents of y.
enum class accumulate { set, add, sub };

// y (op)= A x, or A^T x for a square A. A y that is x itself is computed from a copy of x.
dvector &multiply(const dmatrix &a, dvector &y, const dvector &x, bool transposed,
                  accumulate mode) {
    if (transposed && a.rows() != a.cols()) matrix_storage::refuse_dimension();
    if (x.length() != a.cols()) matrix_storage::refuse_dimension();
    if (&y == &x) {
        dvector copy;
        copy.assign(x);
        return multiply(a, y, copy, transposed, mode);
    }
    fit_length(y, a.rows());
    int32_t n = a.cols();
    for (int32_t i = 1; i <= a.rows(); ++i) {
        wide s = 0;
        if (transposed)
            for (int32_t j = 1; j <= n; ++j)
                s += static_cast<wide>(a(j, i)) * x[j];
        else
            for (int32_t j = 1; j <= n; ++j)
                s += static_cast<wide>(a(i, j)) * x[j];
        switch (mode) {
        case accumulate::set:
            y[i] = static_cast<double>(s);
            break;
        case accumulate::add:
            y[i] = static_cast<double>(y[i] + s);
            break;
        case accumulate::sub:
            y[i] = static_cast<double>(y[i] - s);
            break;
        }
    }
    return y;
}

// Y[j][k] = sum over l of A(j, l) X[l][k], or A(l, j) X[l][k]. Every vector of X must have
// the same length, since each entry k combines entry k of all of them; an element of Y that
// is too short is lengthened. One column k is finished before it is stored, so Y may be X.
dvector2 &apply(const dmatrix &a, dvector2 &y, const dvector2 &x, bool transposed) {
    int32_t n = a.rows();
    if (a.cols() != n || x.count() != n) matrix_storage::refuse_dimension();
    int32_t len = n > 0 ? x[1].length() : 0;
    for (int32_t l = 2; l <= n; ++l)
        if (x[l].length() != len) matrix_storage::refuse_dimension();
    if (&y != &x) y.Resize(x.count(), x.capacity());
    for (int32_t j = 1; j <= n; ++j)
        if (y[j].length() < len) y[j].resize(len, 0);
    dvector column;
    column.create(n, 0);
    for (int32_t k = 1; k <= len; ++k) {
        for (int32_t j = 1; j <= n; ++j) {
            wide s = 0;
            for (int32_t l = 1; l <= n; ++l)
                s += static_cast<wide>(transposed ? a(l, j) : a(j, l)) * x[l][k];
            column[j] = static_cast<double>(s);
        }
        for (int32_t j = 1; j <= n; ++j)
            y[j][k] = column[j];
    }
    return y;
}

void swap_rows(dmatrix &a, int32_t r1, int32_t r2) {
    double *p = a.row(r1);
    double *q = a.row(r2);
    for (int32_t j = 0; j < a.cols(); ++j)
        std::swap(p[j], q[j]);
}

// Gauss-Jordan elimination with full pivoting on a square matrix; the index vectors of the
// workspace keep the pivot bookkeeping. False on a zero pivot, with the matrix partly
// reduced.
bool gauss_jordan(dmatrix &a, dmworkspace &ws) {
    int32_t n = a.rows();
    lvector &uses = ws.ivec1;
    lvector &pivot_rows = ws.ivec2;
    lvector &pivot_cols = ws.ivec3;
    if (uses.length() != n) uses.resize(n, 0);
    if (pivot_rows.length() != n) pivot_rows.resize(n, 0);
    if (pivot_cols.length() != n) pivot_cols.resize(n, 0);
    uses.fill(0);
    for (int32_t s = 1; s <= n; ++s) {
        double big = 0;
        int32_t prow = 0;
        int32_t pcol = 0;
        for (int32_t j = 1; j <= n; ++j) {
            if (uses[j] == 1) continue;
            for (int32_t k = 1; k <= n; ++k) {
                if (uses[k] == 0) {
                    if (std::fabs(a(j, k)) >= big) {
                        big = std::fabs(a(j, k));
                        prow = j;
                        pcol = k;
                    }
                } else if (uses[k] > 1) {
                    return false;
                }
            }
        }
        // Only candidates that are not numbers leave no pivot.
        if (pcol == 0) return false;
        ++uses[pcol];
        if (prow != pcol) swap_rows(a, prow, pcol);
        pivot_rows[s] = prow;
        pivot_cols[s] = pcol;
        if (a(pcol, pcol) == 0) return false;
        double inv = 1.0 / a(pcol, pcol);
        a(pcol, pcol) = 1.0;
        double *prow_data = a.row(pcol);
        for (int32_t k = 0; k < n; ++k)
            prow_data[k] *= inv;
        for (int32_t j = 1; j <= n; ++j) {
            if (j == pcol) continue;
            double f = a(j, pcol);
            a(j, pcol) = 0.0;
            double *row = a.row(j);
            for (int32_t k = 0; k < n; ++k)
                row[k] -= f * prow_data[k];
        }
    }
    for (int32_t s = n; s >= 1; --s) {
        if (pivot_rows[s] == pivot_cols[s]) continue;
        for (int32_t i = 1; i <= n; ++i)
            std::swap(a(i, pivot_rows[s]), a(i, pivot_cols[s]));
    }
    return true;
}

} // namespace

// ---- closed-form solves -------------------------------------------------------------------

bool solve2x2(double &x, double &y, double a, double b, double c, double d, double e, double f) {
    double det = det2x2(a, b, c, d);
    if (det == 0) return false;
    x = det2x2(e, b, f, d) / det;
    y = det2x2(a, e, c, f) / det;
    return true;
}

bool solve2x2_rows(dpoint &out, const dpoint &r1, const dpoint &r2, const dpoint &rhs) {
    return solve2x2(out.x, out.y, r1.x, r1.y, r2.x, r2.y, rhs.x, rhs.y);
}

bool solve3x3(double &x, double &y, double &z, double a11, double a12, double a13, double a21,
              double a22, double a23, double a31, double a32, double a33, double r1, double r2,
              double r3) {
    double det = det3x3(a11, a12, a13, a21, a22, a23, a31, a32, a33);
    if (det == 0) return false;
    x = det3x3(r1, a12, a13, r2, a22, a23, r3, a32, a33) / det;
    y = det3x3(a11, r1, a13, a21, r2, a23, a31, r3, a33) / det;
    z = det3x3(a11, a12, r1, a21, a22, r2, a31, a32, r3) / det;
    return true;
}

bool solve3_rows(dpoint3 &out, const dpoint3 &p, const dpoint3 &q, const dpoint3 &r,
                 const dpoint3 &rhs) {
    return solve3x3(out.x, out.y, out.z, p.x, p.y, p.z, q.x, q.y, q.z, r.x, r.y, r.z, rhs.x, rhs.y,
                    rhs.z);
}

// The matrix forms read only the leading block, which must exist.
bool dmatrix::Solve2(double &x, double &y, double e, double f) const {
    if (rows_ < 2 || cols_ < 2) matrix_storage::refuse_dimension();
    const dmatrix &a = *this;
    return solve2x2(x, y, a(1, 1), a(1, 2), a(2, 1), a(2, 2), e, f);
}

bool dmatrix::Solve2(dpoint &out, const dpoint &rhs) const {
    return Solve2(out.x, out.y, rhs.x, rhs.y);
}

bool dmatrix::Solve2(dvector &out, const dvector &rhs) const {
    if (rhs.length() < 2) matrix_storage::refuse_dimension();
    double x, y;
    if (!Solve2(x, y, rhs[1], rhs[2])) return false;
    if (out.length() < 2) out.resize(2, 0);
    out[1] = x;
    out[2] = y;
    return true;
}

bool dmatrix::Solve3(double &x, double &y, double &z, double r1, double r2, double r3) const {
    if (rows_ < 3 || cols_ < 3) matrix_storage::refuse_dimension();
    const dmatrix &a = *this;
    return solve3x3(x, y, z, a(1, 1), a(1, 2), a(1, 3), a(2, 1), a(2, 2), a(2, 3), a(3, 1), a(3, 2),
                    a(3, 3), r1, r2, r3);
}

bool dmatrix::Solve3(dpoint3 &out, const dpoint3 &rhs) const {
    return Solve3(out.x, out.y, out.z, rhs.x, rhs.y, rhs.z);
}

bool dmatrix::Solve3(dvector &out, const dvector &rhs) const {
    if (rhs.length() < 3) matrix_storage::refuse_dimension();
    double x, y, z;
    if (!Solve3(x, y, z, rhs[1], rhs[2], rhs[3])) return false;
    if (out.length() < 3) out.resize(3, 0);
    out[1] = x;
    out[2] = y;
    out[3] = z;
    return true;
}

// ---- element-wise operations --------------------------------------------------------------

dmatrix &dmatrix::AddAssign(const dmatrix &b) {
    traced trace("dmatrix::AddAssign");
    return combine(*this, *this, b,
                   [](double x, double y, bool, bool in_b) { return in_b ? x + y : x; });
}

dmatrix &dmatrix::SubAssign(const dmatrix &b) {
    traced trace("dmatrix::SubAssign");
    return combine(*this, *this, b,
                   [](double x, double y, bool, bool in_b) { return in_b ? x - y : x; });
}

dmatrix &dmatrix::AddScaled(double c, const dmatrix &b) {
    traced trace("dmatrix::AddScaled");
    return combine(*this, *this, b,
                   [c](double x, double y, bool, bool in_b) { return in_b ? x + c * y : x; });
}

dmatrix &dmatrix::MulElements(const dmatrix &b) {
    traced trace("dmatrix::MulElements");
    return combine(*this, *this, b, [](double x, double y, bool in_a, bool in_b) {
        return in_a && in_b ? x * y : 0.0;
    });
}

// The first operand is read by its own shape, whatever shape this matrix has on entry.
dmatrix &dmatrix::SetSum(const dmatrix &a1, const dmatrix &b) {
    traced trace("dmatrix::SetSum");
    return combine(*this, a1, b,
                   [](double x, double y, bool, bool in_b) { return in_b ? x + y : x; });
}

dmatrix &dmatrix::SetSumScaled(const dmatrix &a1, double c, const dmatrix &b) {
    traced trace("dmatrix::SetSumScaled");
    return combine(*this, a1, b,
                   [c](double x, double y, bool, bool in_b) { return in_b ? x + c * y : x; });
}

dmatrix &dmatrix::Transpose() {
    traced trace("dmatrix::Transpose");
    if (rows_ != cols_) matrix_storage::refuse_dimension();
    dmatrix &a = *this;
    for (int32_t i = 1; i <= rows_; ++i)
        for (int32_t j = i + 1; j <= cols_; ++j)
            std::swap(a(i, j), a(j, i));
    return a;
}

// Any shape: this matrix takes B's transposed shape.
dmatrix &dmatrix::AssignTranspose(const dmatrix &b) {
    traced trace("dmatrix::AssignTranspose");
    if (&b == this) {
        if (rows_ == cols_) return Transpose();
        dmatrix copy;
        copy.Assign(b);
        return AssignTranspose(copy);
    }
    shape_result(*this, b.cols(), b.rows());
    dmatrix &a = *this;
    for (int32_t i = 1; i <= rows_; ++i)
        for (int32_t j = 1; j <= cols_; ++j)
            a(i, j) = b(j, i);
    return a;
}

dmatrix &dmatrix::Symmetrize() {
    traced trace("dmatrix::Symmetrize");
    if (rows_ != cols_) matrix_storage::refuse_dimension();
    dmatrix &a = *this;
    for (int32_t i = 1; i <= rows_; ++i)
        for (int32_t j = i + 1; j <= cols_; ++j)
            a(i, j) = a(j, i) = (a(i, j) + a(j, i)) * 0.5;
    return a;
}

// A scaling vector shorter than the matrix would be read beyond its end: refused.
dmatrix &dmatrix::ScaleRows(const dvector &v) {
    traced trace("dmatrix::ScaleRows");
    if (v.length() < rows_) matrix_storage::refuse_dimension();
    dmatrix &a = *this;
    for (int32_t i = 1; i <= rows_; ++i)
        for (int32_t j = 1; j <= cols_; ++j)
            a(i, j) *= v[i];
    return a;
}

dmatrix &dmatrix::ScaleColumns(const dvector &v) {
    traced trace("dmatrix::ScaleColumns");
    if (v.length() < cols_) matrix_storage::refuse_dimension();
    dmatrix &a = *this;
    for (int32_t i = 1; i <= rows_; ++i)
        for (int32_t j = 1; j <= cols_; ++j)
            a(i, j) *= v[j];
    return a;
}

double dmatrix::DiagProduct(double x) const {
    const dmatrix &a = *this;
    int32_t n = std::min(rows_, cols_);
    for (int32_t i = 1; i <= n; ++i)
        x *= a(i, i);
    return x;
}

// ---- products -----------------------------------------------------------------------------

dmatrix &dmatrix::Product(const dmatrix &p, const dmatrix &q) {
    traced trace("dmatrix::Product");
    if (p.cols() != q.rows()) matrix_storage::refuse_dimension();
    if (this == &p || this == &q) refuse_overwrite();
    shape_result(*this, p.rows(), q.cols());
    dmatrix &a = *this;
    for (int32_t i = 1; i <= rows_; ++i)
        for (int32_t j = 1; j <= cols_; ++j) {
            wide s = 0;
            for (int32_t k = 1; k <= p.cols(); ++k)
                s += static_cast<wide>(p(i, k)) * q(k, j);
            a(i, j) = static_cast<double>(s);
        }
    return a;
}

dmatrix &dmatrix::TransProduct(const dmatrix &p, const dmatrix &q) {
    traced trace("dmatrix::TransProduct");
    if (p.rows() != q.rows()) matrix_storage::refuse_dimension();
    if (this == &p || this == &q) refuse_overwrite();
    shape_result(*this, p.cols(), q.cols());
    dmatrix &a = *this;
    for (int32_t i = 1; i <= rows_; ++i)
        for (int32_t j = 1; j <= cols_; ++j) {
            wide s = 0;
            for (int32_t k = 1; k <= p.rows(); ++k)
                s += static_cast<wide>(p(k, i)) * q(k, j);
            a(i, j) = static_cast<double>(s);
        }
    return a;
}

// Summed in double precision: its callers compare against products formed that way.
dmatrix &dmatrix::ProductTrans(const dmatrix &p, const dmatrix &q) {
    traced trace("dmatrix::ProductTrans");
    if (!same_shape(p, q)) matrix_storage::refuse_dimension();
    if (this == &p || this == &q) refuse_overwrite();
    shape_result(*this, p.rows(), q.rows());
    dmatrix &a = *this;
    for (int32_t i = 1; i <= rows_; ++i)
        for (int32_t j = 1; j <= cols_; ++j) {
            double s = 0;
            for (int32_t k = 1; k <= p.cols(); ++k)
                s += p(i, k) * q(j, k);
            a(i, j) = s;
        }
    return a;
}

// Square operands of one order only: other shapes would reach beyond an operand.
dmatrix &dmatrix::SetElementProduct(const dmatrix &p, const dmatrix &q) {
    traced trace("dmatrix::SetElementProduct");
    if (p.rows() != p.cols() || !same_shape(p, q)) matrix_storage::refuse_dimension();
    if (this == &p || this == &q) refuse_overwrite();
    shape_result(*this, p.rows(), q.cols());
    dmatrix &a = *this;
    for (int32_t i = 1; i <= rows_; ++i)
        for (int32_t j = 1; j <= cols_; ++j)
            a(i, j) = p(i, j) * q(i, j);
    return a;
}

// ---- matrix-vector products ---------------------------------------------------------------

dvector &dmatrix::MulVec(dvector &y, const dvector &x) const {
    traced trace("dmatrix::MulVec");
    return multiply(*this, y, x, false, accumulate::set);
}

dvector &dmatrix::MulVecAdd(dvector &y, const dvector &x) const {
    traced trace("dmatrix::MulVecAdd");
    return multiply(*this, y, x, false, accumulate::add);
}

dvector &dmatrix::MulVecSub(dvector &y, const dvector &x) const {
    traced trace("dmatrix::MulVecSub");
    return multiply(*this, y, x, false, accumulate::sub);
}

dvector &dmatrix::TransMulVec(dvector &y, const dvector &x) const {
    traced trace("dmatrix::TransMulVec");
    return multiply(*this, y, x, true, accumulate::set);
}

dvector &dmatrix::TransMulVecAdd(dvector &y, const dvector &x) const {
    traced trace("dmatrix::TransMulVecAdd");
    return multiply(*this, y, x, true, accumulate::add);
}

dvector &dmatrix::TransMulVecSub(dvector &y, const dvector &x) const {
    traced trace("dmatrix::TransMulVecSub");
    return multiply(*this, y, x, true, accumulate::sub);
}

dvector2 &dmatrix::Apply(dvector2 &y, const dvector2 &x) const {
    traced trace("dmatrix::Apply");
    return apply(*this, y, x, false);
}

dvector2 &dmatrix::TransposeApply(dvector2 &y, const dvector2 &x) const {
    traced trace("dmatrix::TransposeApply");
    return apply(*this, y, x, true);
}

// ---- LU decomposition, solves and inverse -------------------------------------------------

double dmatrix::RowColumnDot(int32_t i, int32_t j, int32_t n) const {
    const dmatrix &a = *this;
    double s = 0;
    for (int32_t k = 1; k <= n; ++k)
        s += a(i, k) * a(k, j);
    return s;
}

double dmatrix::RowDot(int32_t i, int32_t j0, const dvector &x, int32_t x0, int32_t n) const {
    const double *row = this->row(i) + j0;
    wide s = 0;
    for (int32_t k = 0; k < n; ++k)
        s += static_cast<wide>(row[k]) * x[x0 + k + 1];
    return static_cast<double>(s);
}

// Crout's method: column j of U above the diagonal, then column j of L below it, the pivot
// chosen by the element's size relative to its row's largest.
double dmatrix::LUDecompose(dvector &scale, lvector &pivots) {
    traced trace("dmatrix::LUDecompose");
    int32_t n = rows_;
    if (n == 0) return 0.0;
    if (cols_ != n) matrix_storage::refuse_dimension();
    if (pivots.length() != n) pivots.resize(n, 0);
    if (scale.length() != n) scale.resize(n, 0);
    dmatrix &a = *this;
    for (int32_t i = 1; i <= n; ++i) {
        double big = 0;
        for (int32_t j = 1; j <= n; ++j)
            big = std::max(big, std::fabs(a(i, j)));
        if (big == 0) return 0.0;
        scale[i] = 1.0 / big;
    }
    double parity = 1.0;
    for (int32_t j = 1; j <= n; ++j) {
        for (int32_t i = 1; i < j; ++i)
            a(i, j) -= RowColumnDot(i, j, i - 1);
        double big = 0;
        int32_t imax = j;
        for (int32_t i = j; i <= n; ++i) {
            a(i, j) -= RowColumnDot(i, j, j - 1);
            double t = scale[i] * std::fabs(a(i, j));
            if (t > big) {
                big = t;
                imax = i;
            }
        }
        if (imax != j) {
            swap_rows(a, imax, j);
            parity = -parity;
            scale[imax] = scale[j];
        }
        pivots[j] = imax;
        // A column that vanishes below the diagonal still gives a usable, if huge, answer.
        if (a(j, j) == 0) a(j, j) = 1e-20;
        if (j != n) {
            double inv = 1.0 / a(j, j);
            for (int32_t i = j + 1; i <= n; ++i)
                a(i, j) *= inv;
        }
    }
    return parity;
}

dvector &dmatrix::LUBacksolve(dvector &x, dvector &b, const lvector &pivots) const {
    traced trace("dmatrix::LUBacksolve");
    int32_t n = rows_;
    if (n == 0) {
        fit_length(x, 0);
        return x;
    }
    if (b.length() != n || pivots.length() < n) matrix_storage::refuse_dimension();
    for (int32_t i = 1; i <= n; ++i)
        if (pivots[i] < 1 || pivots[i] > n) matrix_storage::refuse_dimension();
    fit_length(x, n);
    const dmatrix &a = *this;
    for (int32_t i = 1; i <= n; ++i) {
        int32_t p = pivots[i];
        double s = b[p];
        b[p] = b[i];
        if (i > 1) s -= RowDot(i, 0, x, 0, i - 1);
        x[i] = s;
    }
    x[n] /= a(n, n);
    for (int32_t i = n - 1; i >= 1; --i)
        x[i] = (x[i] - RowDot(i, i, x, i, n - i)) / a(i, i);
    return x;
}

// x serves as the scaling workspace of the factorisation; when it is b itself a separate
// vector does, so that the right-hand side survives.
dvector &dmatrix::LUSolve(dvector &x, dvector &b, lvector &pivots) {
    traced trace("dmatrix::LUSolve");
    dvector own_scale;
    dvector &scale = &x == &b ? own_scale : x;
    if (LUDecompose(scale, pivots) == 0.0) throw rt_exception("Singular Matrix", rt_error);
    return LUBacksolve(x, b, pivots);
}

// The elimination runs in place with a copy of the matrix kept in the workspace, so that a
// singular matrix is given back as it was instead of half reduced.
bool dmatrix::Invert(dmworkspace &ws) {
    traced trace("dmatrix::Invert");
    int32_t n = rows_;
    if (n == 0) return true;
    if (cols_ != n) return false;
    dmatrix &saved = this == &ws.dmat1 ? ws.dmat2 : ws.dmat1;
    saved.Assign(*this);
    if (gauss_jordan(*this, ws)) return true;
    Assign(saved);
    return false;
}
