#pragma once
#include "baselib/containers/dmatrix.h"

// A stack of equally shaped matrices of doubles in one dmatrix: slice k, a rows x cols
// matrix, is rows (k - 1) * rows + 1 to k * rows of the stacked matrix. One allocation holds
// every slice, and reserved slices let the count grow without another.
class dtensor {
public:
    dmatrix data;      // count * rows rows, the slices' cols columns
    int32_t count = 0; // slices
    int32_t slice = 0; // elements per slice, rows * cols
    int32_t rows = 0;  // rows per slice

    dtensor();

    // Element (i, j) of slice k.
    double &operator()(int32_t k, int32_t i, int32_t j) { return data((k - 1) * rows + i, j); }
    const double &operator()(int32_t k, int32_t i, int32_t j) const {
        return data((k - 1) * rows + i, j);
    }

    // count slices of rows x cols, with room for reserved slices in all.
    void create(int32_t count, int32_t rows, int32_t cols, int32_t reserved);
    // The same on a stack that may hold slices: the stacked matrix is resized only when its
    // shape or its reservation changes, keeping what dmatrix::Resize keeps.
    void resize(int32_t count, int32_t rows, int32_t cols, int32_t reserved);
    // Every slice becomes the identity; a non-square slice shape is refused.
    void set_identity();
    // Slice k becomes m, which must have the slice's shape.
    void set(int32_t k, const dmatrix &m);
    // m, which must already have the slice's shape, becomes slice k.
    void get(dmatrix &m, int32_t k) const;
    void print(FILE *stream, const char *label, int32_t digits, int32_t per_block) const;
};
