#include "baselib/containers/workpool.h"

#include "baselib/containers/dmatrixpool.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvectorpool.h"
#include "baselib/runtime/tbtable.h"

// If making the slots fails, the members made so far are destroyed as the error passes.
template <class Traits> work_pool<Traits>::work_pool(int32_t n, int32_t capacity) {
    slots_.create(n, capacity);
    lent_.create(n, slots_.capacity());
}

template <class Traits> work_pool<Traits>::~work_pool() {
    pending_hold hold;
    slots_.release(true);
}

template <class Traits>
auto work_pool<Traits>::lend(int32_t i, int32_t a, int32_t b) -> container * {
    container *&slot = slots_[i];
    if (!slot) slot = new container;
    Traits::fit(*slot, a, b);
    lent_[i] = 1;
    return slot;
}

// The lowest free slot is taken first; without one the slot count grows by one, extending
// the slot vector when it is full.
template <class Traits> auto work_pool<Traits>::get_work(int32_t a, int32_t b) -> container * {
    MutexLock guard(&lock_, Traits::lock_name);
    int32_t n = slots_.length();
    for (int32_t i = 1; i <= n; ++i)
        if (!lent_[i]) return lend(i, a, b);
    int32_t k = n + 1;
    if (k > slots_.capacity()) slots_.extend(k / 2);
    slots_.resize(k, 0);
    lent_.resize(k, slots_.capacity());
    return lend(k, a, b);
}

// A container given back twice is freed once.
template <class Traits> void work_pool<Traits>::return_work(container *c) {
    MutexLock guard(&lock_, Traits::lock_name);
    for (int32_t i = 1; i <= slots_.length(); ++i) {
        if (slots_[i] != c || !lent_[i]) continue;
        Traits::mark_free(*c);
        lent_[i] = 0;
    }
}

void dvectorpool_traits::fit(dvector &v, int32_t length, int32_t capacity) {
    if (v.length() != length || v.capacity() < capacity) v.resize(length, capacity);
}
void dvectorpool_traits::mark_free(dvector &v) {
    v.resize(0, 0);
}

void lvectorpool_traits::fit(lvector &v, int32_t length, int32_t capacity) {
    if (v.length() != length || v.capacity() < capacity) v.resize(length, capacity);
}
void lvectorpool_traits::mark_free(lvector &v) {
    v.resize(0, 0);
}

void dmatrixpool_traits::fit(dmatrix &m, int32_t rows, int32_t cols) {
    if (m.rows() != rows || m.cols() != cols) m.Resize(rows, cols, 0);
}
void dmatrixpool_traits::mark_free(dmatrix &m) {
    m.Resize(0, m.cols(), 0);
}

template class work_pool<dvectorpool_traits>;
template class work_pool<lvectorpool_traits>;
template class work_pool<dmatrixpool_traits>;
