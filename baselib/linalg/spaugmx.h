#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/linalg/sparsemx.h"

#include "baselib/containers/dmatrix.h"
#include "baselib/runtime/mutex.h"

// A sparse matrix of order n bordered by m dense rows and columns:
//
//     | A  B |    A: the sparse n x n part (the SparseMx base)
//     | R  D |    B: n x m, R: m x n, D: m x m, dense
//
// for systems with a few global equations coupled to every unknown. Its operations work on
// the whole matrix of order n + m and keep the base's names.
class SpaugMx : public SparseMx {
public:
    SpaugMx();
    // n sparse rows and m augmented rows and columns, all zero.
    SpaugMx(int32_t n, int32_t m);
    ~SpaugMx() override;

    void release();
    // New orders; the dense blocks keep what their reshaping keeps and are not zeroed.
    void resize(int32_t n, int32_t m);
    void resize_like(const SpaugMx &other);

    // 0 beyond the order; store ignores positions beyond it.
    double get(int32_t i, int32_t j) const;
    void store(int32_t i, int32_t j, double value);

    // d of length n scales the sparse columns (rows), d of length n + m every column (row);
    // any other length changes nothing.
    void scale_columns(const dvector &d);
    void scale_rows(const dvector &d);

    // x of length n: the sparse part alone; of length n + m: the whole matrix. y takes x's
    // length; any other length leaves it unchanged.
    void mv(dvector &y, const dvector &x);
    void mtv(dvector &y, const dvector &x);

    // This matrix becomes the transpose of other, the bordering blocks included.
    void transpose_of(const SpaugMx &other);

    void print(FILE *file, const char *title) const;

    Mutex auglock;
    int32_t naug = 0;   // m
    int32_t nbase = 0;  // n
    int32_t ntotal = 0; // n + m
    dmatrix rowaug;     // R, m x n
    dmatrix colaug;     // B, n x m
    dmatrix diagaug;    // D, m x m

private:
    void product(dvector &y, const dvector &x, bool transposed);
};
