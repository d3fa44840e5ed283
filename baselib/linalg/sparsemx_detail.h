#pragma once
#include <array>
#include <cstdint>
#include <type_traits>

#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/ldvector.h"
#include "baselib/runtime/servicepool.h"

// What the modules of SparseMx share and no caller needs.

// The row operations that every sparse-matrix module shares: searches that start after a
// position hint and the insertion that keeps a row's columns strictly ascending.
namespace sparserow {

// A row's column and value arrays, addressed from position 0 so that position p is [p]; only
// for a row that holds entries.
inline const int32_t *columns_of(const ldvector &r) {
    return &const_cast<ldvector &>(r).index(0);
}
inline const double *values_of(const ldvector &r) {
    return &const_cast<ldvector &>(r).value(0);
}

// f(std::integral_constant<int32_t, k>{}) for 1 <= k <= Limit: the kernels that serve several
// vectors at once are compiled for each count, so that their sums stay in registers.
template <int32_t Limit, int32_t K = 1, typename F> inline void for_count(int32_t k, F &&f) {
    if constexpr (K <= Limit) {
        if (k == K)
            f(std::integral_constant<int32_t, K>{});
        else
            for_count<Limit, K + 1>(k, f);
    }
}

// Whether the processor has 256-bit vector registers (AVX2). The block kernels are compiled
// for them and plainly: each lane's multiplications and additions come one by one in the
// same order either way (no fused forms), so both give the same results to the bit, and the
// wide form only takes the K sums of a block four at a time.
inline bool wide_registers() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// The position of column j, searching hint + 1..length first and then, when a hint was
// given, the positions before it; 0 when j is absent.
inline int32_t find_after(const ldvector &r, int32_t j, int32_t hint) {
    int32_t n = r.length();
    if (hint < 0) hint = 0;
    for (int32_t p = hint + 1; p <= n; ++p)
        if (r.index(p) == j) return p;
    if (hint > n) hint = n;
    for (int32_t p = 1; p <= hint; ++p)
        if (r.index(p) == j) return p;
    return 0;
}

// Inserts the absent column j before the first larger column, appending when j exceeds them
// all; returns its position.
inline int32_t insert(ldvector &r, int32_t j, double value) {
    int32_t n = r.length();
    if (n == 0 || r.index(n) < j) return r.append(j, value);
    int32_t p = 1;
    while (r.index(p) < j)
        ++p;
    r.insert_at(p, j, value);
    return p;
}

// The position of the first entry whose column is >= j, or the last position when there is
// none (0 for an empty row).
inline int32_t first_at_or_after(const ldvector &r, int32_t j) {
    int32_t n = r.length();
    int32_t p = 1;
    while (p < n && r.index(p) < j)
        ++p;
    return n > 0 ? p : 0;
}

} // namespace sparserow

namespace sparsework {

// Work vectors borrowed from a pool for one operation, given back on every exit.
class borrowed_vectors {
public:
    explicit borrowed_vectors(dvectorpool *pool) : pool_(pool) {}
    ~borrowed_vectors() {
        for (int32_t k = 1; k <= taken_; ++k)
            pool_->return_work(vectors_[k]);
    }
    borrowed_vectors(const borrowed_vectors &) = delete;
    borrowed_vectors &operator=(const borrowed_vectors &) = delete;
    // A vector of length n; at most one per worker of the largest pool.
    dvector *take(int32_t n) {
        vectors_[++taken_] = pool_->get_work(n, n);
        return vectors_[taken_];
    }

private:
    dvectorpool *pool_;
    std::array<dvector *, ServicePool::max_workers + 1> vectors_{};
    int32_t taken_ = 0;
};

} // namespace sparsework
