#pragma once
#include <cstdint>
#include <memory>
#include <vector>

class SparseMx;
class dvector;

// The complete factorisation of a square sparse matrix, for a direct solve: LU with partial
// pivoting after a fill-reducing ordering (UMFPACK's multifrontal method). The analysis of the
// pattern, with its ordering, is kept and reused while the pattern stays the same, as it does
// over the Newton steps and passes of one mesh; only the numbers are factored again.
//
// A factorisation that runs long is not left to finish unwatched: it runs on a thread of its
// own while the caller polls the matrix's hooks, so that an interrupt (service) or a request to
// stop the solver (stop_requested) takes effect within a fraction of a second. A factorisation
// abandoned that way finishes on its own thread, which frees what it made.
class sparsefactor {
public:
    enum class outcome {
        factored,  // solve may be called
        singular,  // a pivot is zero, or negligible beside the largest: no unique solution
        too_large, // the factor would need more memory than allowed
        stopped,   // the owner asked to stop the solver while it ran
    };

    sparsefactor();
    ~sparsefactor();
    sparsefactor(const sparsefactor &) = delete;
    sparsefactor &operator=(const sparsefactor &) = delete;

    // Factors the rows 1..a.count of a (entries with a column outside 1..count are an error),
    // unless the analysis estimates its peak memory above `memory` bytes. An exception that
    // the matrix's service hook throws passes on, the factorisation abandoned.
    outcome factor(SparseMx &a, double memory);
    // x = A^-1 b with the factors of the last successful factor (b of the matrix's order; x is
    // sized to it). x and b may be the same vector.
    void solve(dvector &x, const dvector &b);
    // Whether factors are held for solve.
    bool ready() const;
    // The matrix's order when factored, 0 otherwise.
    int32_t order() const;
    // Frees the factors; the analysis of the pattern stays for the next factor.
    void release();
    // The floating-point operations a factorisation of a would take, estimated by the analysis
    // of its pattern (kept for the factorisation that follows); -1 when even the analysis
    // cannot be made in memory. The estimate's peak memory follows in estimate.
    double cost(const SparseMx &a);
    // The peak memory, in bytes, that the last analysis estimated for a factorisation.
    double estimate() const { return estimate_; }
    // The reciprocal condition estimate of the last factorisation (smallest pivot by the largest).
    double rcond() const { return rcond_; }

    // The memory a factorisation may take on this machine: half of its physical memory (or of
    // the address space a limit leaves the process, where that is smaller), so that the rest
    // of a run keeps room beside it.
    static double memory_bound();

private:
    struct pattern;
    struct numbers;
    // The compressed rows of the matrix last analysed (0-based), and their analysis.
    std::shared_ptr<pattern> pattern_;
    // The factors of the last factorisation.
    std::shared_ptr<numbers> numbers_;
    std::vector<double> solve_rhs_;
    double estimate_ = 0;
    double rcond_ = 0;

    // Analyses a's pattern unless it is the one analysed last, with its values read into
    // values; false when the analysis does not fit in memory.
    bool analyse(const SparseMx &a, std::vector<double> &values);
    // Reads a's rows into compressed form; true when the pattern is the one analysed last.
    bool read_rows(const SparseMx &a, std::vector<int32_t> &starts, std::vector<int32_t> &columns,
                   std::vector<double> &values) const;
};
