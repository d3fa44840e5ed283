#pragma once
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/containers/dvector.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/threadcontext.h"

// Text written to a stream, collected in memory.
class text_stream {
public:
    text_stream() { file_ = open_memstream(&buffer_, &size_); }
    ~text_stream() {
        if (file_) fclose(file_);
        free(buffer_);
    }
    text_stream(const text_stream &) = delete;
    text_stream &operator=(const text_stream &) = delete;
    FILE *file() { return file_; }
    std::string text() {
        fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    char *buffer_ = nullptr;
    size_t size_ = 0;
    FILE *file_ = nullptr;
};

// The calling thread's debug stream, captured for the life of the object.
class debug_capture : public text_stream {
public:
    debug_capture() : saved_(current_context()->debug) { current_context()->debug = file(); }
    ~debug_capture() { current_context()->debug = saved_; }

private:
    FILE *saved_;
};

// A dense image of a matrix, element (i, j) at [i][j], both from 1.
using dense = std::vector<std::vector<double>>;

inline dense dense_zero(int32_t rows, int32_t cols) {
    return dense(static_cast<size_t>(rows) + 1, std::vector<double>(static_cast<size_t>(cols) + 1));
}

inline dense dense_of(const SparseMx &a, int32_t cols) {
    dense d = dense_zero(a.count, cols);
    for (int32_t i = 1; i <= a.count; ++i)
        for (int32_t p = 1; p <= a.row[i].length(); ++p)
            d[i][a.row[i].index(p)] = a.row[i].value(p);
    return d;
}

// Every row strictly ascending in its columns, all columns in 1..cols.
inline ::testing::AssertionResult rows_sorted(const SparseMx &a, int32_t cols) {
    for (int32_t i = 1; i <= a.count; ++i) {
        const ldvector &r = a.row[i];
        for (int32_t p = 1; p <= r.length(); ++p) {
            if (r.index(p) < 1 || r.index(p) > cols)
                return ::testing::AssertionFailure() << "row " << i << " column " << r.index(p);
            if (p > 1 && r.index(p - 1) >= r.index(p))
                return ::testing::AssertionFailure() << "row " << i << " unsorted at " << p;
        }
    }
    return ::testing::AssertionSuccess();
}

// A square matrix with about density * n entries per row of small integers (so that sums in
// any order are exact), every diagonal entry present, built in random order.
inline void fill_random(SparseMx &a, int32_t n, int32_t per_row, uint32_t seed) {
    a.resize(n, n);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> column(1, n), value(-9, 9);
    for (int32_t i = 1; i <= n; ++i) {
        a.store(i, i, 10 + value(gen) * value(gen));
        for (int32_t k = 1; k < per_row; ++k) {
            // One draw a statement: the order of a call's arguments differs by compiler.
            const int32_t v = value(gen);
            const int32_t c = column(gen);
            a.add(i, c, v);
        }
    }
}

inline void fill_vector(dvector &x, int32_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    x.resize(n, n);
    for (int32_t i = 1; i <= n; ++i)
        x[i] = u(gen);
}

inline std::vector<double> dense_mv(const dense &a, const dvector &x, bool transposed) {
    size_t n = a.size() - 1;
    std::vector<double> y(n + 1);
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= n; ++j)
            y[i] += transposed ? a[j][i] * x[static_cast<int32_t>(j)]
                               : a[i][j] * x[static_cast<int32_t>(j)];
    return y;
}

// The hooks are the derived class's to replace.
class recording_matrix : public SparseMx {
public:
    using SparseMx::SparseMx;
    std::string text;
    int32_t total = 0, steps = 0, ends = 0, services = 0;
    int32_t progress_begin(const char *t, int32_t n) override {
        text = t;
        total = n;
        return 42;
    }
    void progress_step(int32_t handle, int32_t) override { steps += handle == 42; }
    void progress_end(int32_t handle) override { ends += handle == 42; }
    void service() override { ++services; }
};
