#pragma once
#include <cstdint>
#include <functional>
#include <memory>

class SparseMx;

// The Cholesky factorisation of a sparse symmetric definite matrix (CHOLMOD's supernodal
// method after a fill-reducing ordering), for many solves with one matrix: the passes of an
// eigenvalue run solve all their vectors with it in one call. A negative definite matrix is
// factored as -A, and its solves come back with their sign.
//
// Only the lower triangle of the matrix is read: a matrix that is not symmetric to rounding
// would be solved as the symmetric matrix of its lower triangle. The caller makes sure it is.
class sparsecholesky {
public:
    enum class outcome {
        factored,     // solve may be called
        not_definite, // the diagonal changes sign, or a pivot is not positive
        too_large,    // beyond a limit: more memory or work than allowed, or not worth it
    };

    sparsecholesky();
    ~sparsecholesky();
    sparsecholesky(const sparsecholesky &) = delete;
    sparsecholesky &operator=(const sparsecholesky &) = delete;

    // What a factorisation may take, each 0 for no limit: the memory of the factor in bytes,
    // the floating-point operations of the factorisation, and the factor's entries per entry
    // of the matrix's lower triangle (the cost of a solve beside that of a product). With
    // pays, the owner judges the analysis too (matrix_entries, factor_entries, factor_flops).
    struct limits {
        double memory = 0, flops = 0, fill = 0;
        std::function<bool(const sparsecholesky &)> pays;
    };
    // Factors the rows 1..a.count of a, unless the analysis finds it beyond a limit.
    outcome factor(const SparseMx &a, const limits &allowed);
    // Solves A x = b in place for `columns` right-hand sides: x holds them one after another,
    // each of the matrix's order, 0-based, and receives the solutions.
    void solve(double *x, int32_t columns);
    bool ready() const;
    // The matrix's order when factored, 0 otherwise.
    int32_t order() const;
    void release();
    // The last analysis: the entries of the matrix's lower triangle and of the factor, the
    // operations of the factorisation and the memory it needs in bytes.
    double matrix_entries() const { return matrix_entries_; }
    double factor_entries() const { return factor_entries_; }
    double factor_flops() const { return factor_flops_; }
    double estimate() const { return estimate_; }

private:
    struct state;
    std::unique_ptr<state> state_;
    double matrix_entries_ = 0, factor_entries_ = 0, factor_flops_ = 0, estimate_ = 0;
};
