/*
 * Writes an eigenvalue listing of one matrix to the thread's debug stream and reports its progress
 * through the source interface. A dense copy and its transpose are made first; the QZ method then
 * yields all eigenvalues, which are sorted by modulus and printed, with the vectors on request.
 * Power iteration on both matrices and then on their inverses gives independent estimates of the
 * extreme eigenvalues. The order matters, because the QZ step and the inversions overwrite their
 * operands.
 */
#include "baselib/linalg/matrixmodes.h"

#include <cstdio>

#include "baselib/linalg/dmalgebra.h"
#include "baselib/linalg/qz.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// Every printer of the listing gets these widths.
constexpr int32_t print_digits = 10;
constexpr int32_t print_per_row = 10;

// The estimates start from (1, -1, 1, ...) and stop at a relative change of 0.001.
double dominant(const dmatrix &m) {
    return m.DominantEigen(0.0, 1.0, 0.001);
}

// The inverse of a singular matrix does not exist; the listing reports that as an error
// rather than printing the estimate of a matrix that was not inverted.
void invert(dmatrix &m, dmworkspace &ws) {
    if (!m.Invert(ws)) throw rt_exception("Singular Matrix", rt_error);
}

} // namespace

void matrixmodes::show_modes_of(source &matrix, const char *title, int32_t with_vectors,
                                bool print_matrices) {
    traced trace("matrixmodes::show_modes");
    FILE *out = current_context()->debug;
    fprintf(out, "SHOW_MODES %s\n", title ? title : "");
    int32_t handle = matrix.progress_begin("Analyzing Matrix", 9);

    matrix.to_dense(dense);
    if (print_matrices) dense.Print(out, "EXPLODED", print_digits, print_per_row);
    matrix.progress_step(handle, 1);

    transposed.AssignTranspose(dense);
    if (print_matrices) transposed.Print(out, "TRANSPOSED", print_digits, print_per_row);
    matrix.progress_step(handle, 2);

    int32_t n = dense.rows();
    // The QZ step transforms its B in place, so the identity has to be set up again for each
    // listing.
    if (identity.rows() != n || identity.cols() != n) identity.Resize(n, n, 0);
    identity.SetDiagonal(0.0, 1.0);
    int32_t error = 0;
    // Comparing with 0 before narrowing keeps a flag such as 65536 from being cut to 0 in 16 bits.
    qz_eigen(dense, identity, lambda_r, lambda_i, scale, static_cast<int16_t>(with_vectors != 0),
             vectors, error);
    for (int32_t i = 1; i <= n; ++i) {
        lambda_r[i] /= scale[i];
        lambda_i[i] /= scale[i];
    }
    matrix.progress_step(handle, 3);

    if (with_vectors) {
        vectors.SortComplexEigen(lambda_r, lambda_i);
        lambda_r.print(out, "LambdaR", print_digits, print_per_row);
        lambda_i.print(out, "LambdaI", print_digits, print_per_row);
        vectors.Print(out, "EigeNVectors", print_digits, print_per_row);
        matrix.progress_step(handle, 4);
    } else {
        sort_values();
        lambda_r.print(out, "LambdaR", print_digits, print_per_row);
        lambda_i.print(out, "LambdaI", print_digits, print_per_row);
    }

    // The QZ step destroyed the dense copy, so it is fetched anew; the transpose was not passed to
    // it and still holds.
    matrix.to_dense(dense);
    fprintf(out, "BIGGEST = (%g,%g)\n", dominant(dense), dominant(transposed));
    matrix.progress_step(handle, 5);

    // The dominant eigenvalue of the inverse is the reciprocal of the smallest one: for
    // eigenvalues 4 and 0.5 the listing tends to 4 and 2.
    invert(dense, workspace);
    matrix.progress_step(handle, 6);
    double small_dense = dominant(dense);
    matrix.progress_step(handle, 7);
    invert(transposed, workspace);
    matrix.progress_step(handle, 8);
    fprintf(out, "1/SMALLEST = (%g,%g)\n", small_dense, dominant(transposed));
    matrix.progress_end(handle);
}

void matrixmodes::sort_values() {
    traced trace("matrixmodes::sort_values");
    sort_by_modulus(lambda_r, lambda_i, lambda_r.length(), nullptr);
}
