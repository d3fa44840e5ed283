#pragma once
#include "baselib/containers/basicmatrix.h"

class dvector;
class lvector;
class dvector2;
class dmworkspace;
struct dpoint;
struct dpoint3;

class dmatrix;
struct dmatrix_traits {
    using value_type = double;
    using matrix_type = dmatrix;
    static constexpr const char *name = "dmatrix";
    static constexpr const char *create_name = "dmatrix::Create";
    static constexpr const char *release_name = "dmatrix::Release";
    static constexpr const char *resize_name = "dmatrix::Resize";
    static void print_element(FILE *stream, double value, int32_t digits) {
        matrix_storage::print_real(stream, value, digits);
    }
};
extern template class basic_matrix<dmatrix_traits>;

// A 1-based matrix of doubles: the matrix of the dense algebra, the evaluator's matrix values
// and the per-block matrices of the solvers. Prints take significant digits, not widths.
class dmatrix : public basic_matrix<dmatrix_traits> {
public:
    // Multiply, or flip the sign of, every element of the block, reserved rows included;
    // Negate turns zeros into negative zeros.
    dmatrix &Scale(double factor);
    dmatrix &Negate();

    // ---- Dense algebra (dmalgebra.cpp) ----------------------------------------------------
    // Closed-form solves on the leading 2 x 2 or 3 x 3 block by Cramer's rule: false, with the
    // outputs untouched, when the determinant is exactly 0.
    bool Solve2(dpoint &out, const dpoint &rhs) const;
    bool Solve2(double &x, double &y, double e, double f) const;
    bool Solve2(dvector &out, const dvector &rhs) const;
    bool Solve3(double &x, double &y, double &z, double r1, double r2, double r3) const;
    bool Solve3(dpoint3 &out, const dpoint3 &rhs) const;
    bool Solve3(dvector &out, const dvector &rhs) const;

    // Element-wise sums and products. Operands of different shapes combine over the larger
    // shape, an element outside an operand counting as 0.
    dmatrix &AddAssign(const dmatrix &b);
    dmatrix &SubAssign(const dmatrix &b);
    dmatrix &AddScaled(double c, const dmatrix &b);
    dmatrix &MulElements(const dmatrix &b);
    dmatrix &SetSum(const dmatrix &a1, const dmatrix &b);
    dmatrix &SetSumScaled(const dmatrix &a1, double c, const dmatrix &b);

    dmatrix &Transpose();
    dmatrix &AssignTranspose(const dmatrix &b);
    dmatrix &Symmetrize();
    dmatrix &ScaleRows(const dvector &v);
    dmatrix &ScaleColumns(const dvector &v);
    // x times the diagonal's product: the determinant after LUDecompose, given its parity.
    double DiagProduct(double x) const;

    // Products into this matrix, which may not be an operand.
    dmatrix &Product(const dmatrix &p, const dmatrix &q);
    dmatrix &TransProduct(const dmatrix &p, const dmatrix &q);
    dmatrix &ProductTrans(const dmatrix &p, const dmatrix &q);
    dmatrix &SetElementProduct(const dmatrix &p, const dmatrix &q);

    // y = A x, y += A x, y -= A x, and the same with the transpose of a square A.
    dvector &MulVec(dvector &y, const dvector &x) const;
    dvector &MulVecAdd(dvector &y, const dvector &x) const;
    dvector &MulVecSub(dvector &y, const dvector &x) const;
    dvector &TransMulVec(dvector &y, const dvector &x) const;
    dvector &TransMulVecAdd(dvector &y, const dvector &x) const;
    dvector &TransMulVecSub(dvector &y, const dvector &x) const;
    // Y[j] = sum over l of A(j, l) X[l] (Apply) or A(l, j) X[l] (TransposeApply), entry by
    // entry, for a square A and a stack X of A.cols equally long vectors.
    dvector2 &Apply(dvector2 &y, const dvector2 &x) const;
    dvector2 &TransposeApply(dvector2 &y, const dvector2 &x) const;

    // LU factors in place with implicit row scaling and partial pivoting: the row-exchange
    // parity, or 0.0 for an empty matrix or one with a row of zeros.
    double LUDecompose(dvector &scale, lvector &pivots);
    // Solves with the factors; b is permuted on the way and may be x itself.
    dvector &LUBacksolve(dvector &x, dvector &b, const lvector &pivots) const;
    // Factors and solves; "Singular Matrix" when the factorisation gives 0.0.
    dvector &LUSolve(dvector &x, dvector &b, lvector &pivots);
    // The inverse in place by Gauss-Jordan elimination with full pivoting; false, with the
    // matrix as it was, when it is singular.
    bool Invert(dmworkspace &ws);
    double RowColumnDot(int32_t i, int32_t j, int32_t n) const;
    double RowDot(int32_t i, int32_t j0, const dvector &x, int32_t x0, int32_t n) const;

    // ---- Eigenvalue routines (dmeigen.cpp) ------------------------------------------------
    // Eigenvalues of the symmetric matrix into d, eigenvectors into the columns of v, by
    // cyclic Jacobi rotations; returns the number of rotations. Destroys the upper triangle.
    int32_t JacobiEigen(dvector &d, dmatrix &v, dmworkspace &ws);
    // This matrix becomes V diag(|lambda|^(-1/2^k)) V^T for the symmetric s = V diag(lambda)
    // V^T; s may be this matrix.
    void InverseRoot(const dmatrix &s, int32_t k, dmworkspace &ws);
    // This matrix becomes the Cholesky factor of b (of -b when negate): reciprocal diagonal,
    // the factor mirrored into the upper triangle. False when a pivot is not positive.
    bool Cholesky(const dmatrix &b, bool negate);
    dvector &CholeskyForward(dvector &y, const dvector &b) const;
    dvector &CholeskyBackward(dvector &x, const dvector &y) const;
    // Householder reduction of the symmetric matrix: d the diagonal, e[2..n] the subdiagonal;
    // the matrix becomes the orthogonal transform.
    void Tridiagonalize(dvector &d, dvector &e);
    // Eigenvalues of the tridiagonal (d, e) into d, the rotations applied to this matrix's
    // columns; false after 30 iterations on one eigenvalue.
    bool TridiagonalQL(dvector &d, dvector &e);
    void SortEigen(dvector &d);
    void SortComplexEigen(dvector &re, dvector &im);
    // P x = lambda B x for symmetric P and definite B: eigenvalues by ascending magnitude,
    // unit eigenvectors in the columns of this matrix.
    bool GenSymEigen(dvector &lambda, const dmatrix &p, const dmatrix &b);
    // The power-iteration estimate of the eigenvalue of largest magnitude, or 0.0.
    double DominantEigen(double scale, double offset, double tol) const;
};
