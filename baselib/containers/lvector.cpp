#include "baselib/containers/lvector.h"

#include "baselib/containers/basicvector_impl.h"
#include "baselib/runtime/threadcontext.h"

template class basic_vector<lvector_traits>;

// The counters of other threads are read without a lock: the figures are for display. Element
// 0 lies outside the vector and is written only when the receiver holds storage.
int32_t lvector::memory_by_thread() {
    int32_t highest = threadtable::slots_in_use() - 1;
    if (length_ != highest) resize(highest, -1);
    uint64_t total = 0;
    for (int32_t slot = 0; slot <= highest; ++slot) {
        ThreadContext *context = threadtable::context_at(slot);
        if (!context) continue;
        uint64_t bytes = context->bytes_in_use;
        total += bytes;
        if (capacity() > 0) storage()[slot] = static_cast<int32_t>(bytes / 1024);
    }
    return static_cast<int32_t>(total / 1024);
}
