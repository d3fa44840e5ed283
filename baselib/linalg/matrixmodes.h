#pragma once
#include <cstdint>

#include "baselib/containers/dmatrix.h"
#include "baselib/linalg/dmworkspace.h"
#include "baselib/containers/dvector.h"

// A debug listing of the eigenstructure of a system matrix, written to the calling thread's
// debug stream: every eigenvalue (and optionally eigenvector) of the matrix by the QZ method
// with B = I, and power-iteration estimates of the largest and smallest eigenvalues of the
// matrix and of its transpose. Dense O(n^3) work: for small systems only.
class matrixmodes {
public:
    // What the analysis needs of the matrix it examines: its dense form and its progress
    // display. The sparse matrix offers both; show_modes adapts it.
    class source {
    public:
        virtual ~source() = default;
        // m becomes the n x n dense copy (every stored entry placed, the rest 0).
        virtual void to_dense(dmatrix &m) = 0;
        virtual int32_t progress_begin(const char *text, int32_t total) = 0;
        virtual void progress_step(int32_t handle, int32_t position) = 0;
        virtual void progress_end(int32_t handle) = 0;
    };

    dmatrix dense;      // the dense copy, overwritten by the QZ step and made again after it
    dmatrix transposed; // its transpose
    dmatrix identity;   // the B of the eigenproblem
    dmatrix vectors;    // eigenvectors
    dvector lambda_r;   // real parts of the eigenvalues
    dvector lambda_i;   // imaginary parts
    dvector scale;      // the QZ beta values
    dmworkspace workspace;

    // The listing for any matrix with to_dense (m, flags) and the progress hooks
    // progress_begin (text, total), progress_step (handle, position), progress_end (handle).
    template <class Matrix>
    void show_modes(Matrix &matrix, const char *title, int32_t with_vectors, bool print_matrices) {
        struct adapter final : source {
            Matrix &m;
            explicit adapter(Matrix &matrix) : m(matrix) {}
            void to_dense(dmatrix &d) override { m.to_dense(d, 0); }
            int32_t progress_begin(const char *text, int32_t total) override {
                return m.progress_begin(text, total);
            }
            void progress_step(int32_t handle, int32_t position) override {
                m.progress_step(handle, position);
            }
            void progress_end(int32_t handle) override { m.progress_end(handle); }
        } wrapped(matrix);
        show_modes_of(wrapped, title, with_vectors, print_matrices);
    }
    void show_modes_of(source &matrix, const char *title, int32_t with_vectors,
                       bool print_matrices);

    // Sorts lambda_r and lambda_i together by increasing modulus; equal moduli keep their
    // order.
    void sort_values();
};
