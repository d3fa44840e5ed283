#pragma once
#include <cstdint>
#include <vector>

class SparseMx;

// Orthomin's operator with the incomplete Cholesky factor, w = L^-1 A L^-T p, laid out for one
// thread. The factor's rows hold L, 1 / L(i,i) and L^T side by side, so that each sweep
// streams the half it does not use; here the two halves and the diagonal lie apart, and the
// system matrix is read through row offsets into the one block its rows share in place of its
// row records. The product's row i is formed just before the forward sweep needs it, so that
// A L^-T p is never stored. Every sum runs in the order of the matrix's own sweeps and
// product, so that the results are theirs to the last bit.
class split_sweeps {
public:
    // Lays out factor and a; false, and nothing kept, when a's rows do not lie in one block in
    // row order, when the two differ in size, or when a factor row lacks its diagonal.
    bool build(const SparseMx &a, const SparseMx &factor);
    // Frees the copies; the operator is then not ready.
    void release();
    bool ready() const { return n_ > 0; }

    // y = L^-1 b, as SparseMx::ilu_forward; y and b distinct.
    void forward(double *y, const double *b) const;
    // x = L^-T y, as SparseMx::ilu_backward; x may be y.
    void backward(double *x, const double *y) const;
    // w = L^-1 A L^-T p through y: as ilu_backward (y, p), mv (t, y), ilu_forward (w, t).
    // p, y and w distinct; all point at element 1.
    void apply(double *w, double *y, const double *p) const;

private:
    int32_t n_ = 0;
    // Strict lower and upper parts of the factor: row i's entries at [start[i - 1],
    // start[i]) of the column and value arrays (see lower_shared_).
    std::vector<int32_t> lower_start_, lower_columns_, upper_start_, upper_columns_;
    std::vector<double> lower_values_, upper_values_, inverse_pivot_;
    // The system matrix in its own block: row i's entries at (a_start_[i - 1], a_start_[i]).
    std::vector<int32_t> a_start_;
    // The lower columns are those that open each system row; lower_columns_ is then empty.
    bool lower_shared_ = false;
    const int32_t *a_columns_ = nullptr;
    const double *a_values_ = nullptr;
};
