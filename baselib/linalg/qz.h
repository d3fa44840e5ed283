#pragma once
#include <cstdint>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"

// The dense generalized eigenproblem A x = lambda B x for real square matrices by the QZ
// algorithm: A is reduced to upper Hessenberg and B to upper triangular form, A is iterated
// to quasi-triangular form, the eigenvalues are read off the diagonal blocks, and with
// vectors set the eigenvectors are back-substituted and transformed back.
//
// Eigenvalue j is (alfr[j] + i alfi[j]) / beta[j], with beta[j] >= 0; a complex conjugate
// pair takes two consecutive indices, the member with positive imaginary part first. With
// vectors set, column j of z is the eigenvector of a real eigenvalue j, scaled so that its
// largest component in magnitude is +-1; for a pair, columns j and j + 1 hold the real and
// imaginary parts of the first member's eigenvector, scaled so that the largest modulus is 1.
//
// error is 0 on success; when the iteration budget of 30 n steps runs out it is the index of
// the eigenvalue being isolated, the eigenvalues above that index are valid, and z holds the
// accumulated transformations instead of eigenvectors. A and B are overwritten (B(n, 1)
// keeps the tolerance of the triangular form). A B with another shape than A's raises
// "B: Size Mismatch" before anything is changed.
void qz_eigen(dmatrix &a, dmatrix &b, dvector &alfr, dvector &alfi, dvector &beta, int16_t vectors,
              dmatrix &z, int32_t &error);
