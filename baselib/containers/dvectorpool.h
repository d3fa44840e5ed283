#pragma once
#include "baselib/containers/dvectorv.h"
#include "baselib/containers/workpool.h"

struct dvectorpool_traits {
    using container = dvector;
    using slot_vector = dvectorv;
    static constexpr const char *lock_name = "dvectorpool::get_work";
    static void fit(dvector &v, int32_t length, int32_t capacity);
    static void mark_free(dvector &v);
};
extern template class work_pool<dvectorpool_traits>;

// The pool of work vectors of doubles: get_work (length, capacity) lends one of that length
// and at least that capacity.
class dvectorpool : public work_pool<dvectorpool_traits> {
public:
    dvectorpool(int32_t n, int32_t capacity) : work_pool(n, capacity) {}
};
