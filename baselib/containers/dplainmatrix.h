#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/basicmatrix.h"

// A 1-based matrix of doubles outside the container family: no byte accounting, no reference
// views, no trace entries, for scratch storage that must stay off the thread's books. The
// storage holds cols * max(rows, capacity) doubles row after row and starts zeroed, like
// every other matrix of the system, so that no caller ever reads leftover memory.
class dplainmatrix {
public:
    dplainmatrix() = default;
    dplainmatrix(const dplainmatrix &) = delete;
    dplainmatrix &operator=(const dplainmatrix &) = delete;
    ~dplainmatrix();

    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    // Rows of storage plus one (allocated / cols + 1), 0 for an empty header.
    int32_t row_capacity() const { return row_capacity_; }
    int32_t allocated() const { return allocated_; }

    double &operator()(int32_t i, int32_t j) { return data_[(i - 1) * cols_ + (j - 1)]; }
    const double &operator()(int32_t i, int32_t j) const {
        return data_[(i - 1) * cols_ + (j - 1)];
    }

    // Storage for max(rows, capacity) rows, all zero; whatever the header held is freed.
    void Create(int32_t rows, int32_t cols, int32_t capacity);
    void Release();
    // Every allocated element, reserved rows included.
    void Fill(double value);
    // New storage of the new shape keeping the overlapping top-left elements, the rest zero.
    void Reshape(int32_t rows, int32_t cols, int32_t capacity);
    // Same column count: grows the storage when needed (new rows zero), never shrinks it.
    void Resize(int32_t rows, int32_t cols, int32_t capacity);
    void Assign(const dplainmatrix &b);
    // Every row on a line, each element as the number formatter writes it.
    void Print(FILE *file, const char *label, int32_t digits) const;
    // Columns in blocks of per_block, each headed by its column numbers.
    void PrintBlocks(FILE *file, const char *label, int32_t digits, int32_t per_block) const;

private:
    template <class M>
    friend void matrix_storage::reshape_keeping_overlap(M &, int32_t, int32_t, int32_t);
    // Takes the source's storage, leaving it empty; only the reshape hands storage over.
    dplainmatrix &operator=(dplainmatrix &&source) noexcept;

    int32_t rows_ = 0;
    int32_t cols_ = 0;
    int32_t row_capacity_ = 0;
    int32_t allocated_ = 0;
    double *data_ = nullptr; // element (1, 1)
};
