#pragma once
#include "baselib/containers/lvectorv.h"
#include "baselib/containers/workpool.h"

struct lvectorpool_traits {
    using container = lvector;
    using slot_vector = lvectorv;
    static constexpr const char *lock_name = "lvectorpool::get_work";
    static void fit(lvector &v, int32_t length, int32_t capacity);
    static void mark_free(lvector &v);
};
extern template class work_pool<lvectorpool_traits>;

// The pool of work vectors of integers: get_work (length, capacity) lends one of that length
// and at least that capacity.
class lvectorpool : public work_pool<lvectorpool_traits> {
public:
    lvectorpool(int32_t n, int32_t capacity) : work_pool(n, capacity) {}
};
