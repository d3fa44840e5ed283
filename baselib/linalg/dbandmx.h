#pragma once
#include <cstdint>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"

// A band matrix: row i of bandrows holds the entries of matrix row i from column i - lower
// to column i + upper, entry (i, j) at storage column j - i + lower + 1, so that the diagonal
// is storage column lower + 1. Storage places outside the matrix (the top-left and
// bottom-right corners) hold 0. The widths are kept in 16 bits.
class dbandmx {
public:
    dmatrix bandrows; // n rows of width columns
    uint16_t lower = 0;
    uint16_t upper = 0;
    uint16_t width = 0; // lower + upper + 1

    // An n-row band of zeros; a negative upper means upper = lower.
    dbandmx(int32_t n, int32_t lower, int32_t upper);
    ~dbandmx();
    dbandmx(const dbandmx &) = delete;
    dbandmx &operator=(const dbandmx &) = delete;

    int32_t rows() const { return bandrows.rows(); }

    // The band of n rows of zeros; a negative upper means upper = lower.
    void Create(int32_t n, int32_t lower, int32_t upper);
    // Sets the widths and gives the storage n rows of the new width, keeping its contents
    // when the shape is unchanged.
    void SetBand(int32_t n, int32_t lower, int32_t upper);
    void Release();
    void SetIdentity();
    // The transpose in place; both widths must be equal.
    void Transpose();
    // LU factors in place without pivoting (Crout form: L with the pivots, U with a unit
    // diagonal that is not stored).
    void Decompose();
    // Solves A x = b with the factors of Decompose; x may be b.
    dvector &Solve(dvector &x, const dvector &b) const;
    // y = A x over the band.
    dvector &MulVec(dvector &y, const dvector &x) const;
};

// A band matrix with its LU factors and row interchanges. After Factor the band storage
// holds U, row k starting with its pivot in storage column 1; factor(k, i - k) is the
// multiplier of row i at step k, and pivots[k] the row exchanged with row k.
class dbandmxp : public dbandmx {
public:
    dmatrix factor;
    lvector pivots;

    // An empty band of width 1, no factors and no pivots.
    dbandmxp();
    ~dbandmxp();

    // LU factors with partial pivoting, the band kept compact; returns the row-exchange
    // parity (1.0 for an empty matrix).
    double Factor();
    // x = b with the row exchanges and multipliers applied (L^-1 P b); x may be b.
    dvector &Forward(dvector &x, const dvector &b) const;
    // Back substitution with U; x may be y.
    dvector &Backward(dvector &x, const dvector &y) const;
    // Forward then Backward, in x; x may be b.
    dvector &Solve(dvector &x, const dvector &b) const;
    void Release();
};
