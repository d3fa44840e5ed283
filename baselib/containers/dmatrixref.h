#pragma once
#include "baselib/containers/dmatrix.h"

// A dmatrix that views a row-major array of doubles owned by someone else: a slice of a
// matrix stack, a block of a larger array. It reads and writes the array in place and takes
// an Assign of its own shape; Release, Resize, Reshape and Move refuse it. It counts no bytes
// and frees nothing. The owner keeps the array in place while the view is in use.
class dmatrixref : public dmatrix {
public:
    // A view of rows x cols doubles at p: element (i, j) is p[(i - 1) * cols + (j - 1)].
    dmatrixref(double *p, int32_t rows, int32_t cols) {
        data_ = p;
        rows_ = rows;
        cols_ = cols;
        allocated_ = rows * cols;
        capword_ = (rows << 4) | 1;
    }
    dmatrixref(const dmatrixref &) = delete;
    dmatrixref &operator=(const dmatrixref &) = delete;
    ~dmatrixref() { detach(); }

    // Points the view at another part of the same storage, of the given row count; the
    // columns and the recorded capacity stay.
    void point_at(double *p, int32_t rows) {
        data_ = p;
        rows_ = rows;
        allocated_ = rows * cols_;
    }
    // Empties the header, so that releasing it frees nothing and refuses nothing. A header
    // that owns storage (made by Create on it) keeps it.
    void detach() {
        if (is_reference()) clear_header();
    }
};
