#pragma once
#include "baselib/containers/dmatrixv.h"
#include "baselib/containers/workpool.h"

struct dmatrixpool_traits {
    using container = dmatrix;
    using slot_vector = dmatrixv;
    static constexpr const char *lock_name = "matrixpool::get_work";
    static void fit(dmatrix &m, int32_t rows, int32_t cols);
    static void mark_free(dmatrix &m);
};
extern template class work_pool<dmatrixpool_traits>;

// The pool of work matrices: get_work (rows, cols) lends one of that shape.
class dmatrixpool : public work_pool<dmatrixpool_traits> {
public:
    dmatrixpool(int32_t n, int32_t capacity) : work_pool(n, capacity) {}
};
