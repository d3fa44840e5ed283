#pragma once
#include "baselib/containers/bvector.h"
#include "baselib/runtime/mutex.h"

// Work pools lend work containers and take them back under a lock; the storage stays in the
// pool for the next taker. A pool belongs to its owner (the problem record, an evaluator, a
// fitting routine), not to a thread: any thread that reaches the owner may use it.
//
// Every container lent is marked as lent until it is given back with return_work, so two
// takers never hold one container, whatever its length. A taker gives back every container
// it took, also one whose storage it handed on with a move. Takers use what they hold without
// the lock; the pool never reads a lent container.
//
// Traits: using container, slot_vector; static constexpr const char *lock_name;
//   static void fit(container &, int32_t a, int32_t b): give a container the requested size;
//   static void mark_free(container &): the size of a returned container (length or rows 0).
template <class Traits> class work_pool {
public:
    using container = typename Traits::container;

    // n slots that no taker has reached yet, with room for max(n, capacity).
    work_pool(int32_t n, int32_t capacity);
    ~work_pool();
    work_pool(const work_pool &) = delete;
    work_pool &operator=(const work_pool &) = delete;

    // The lowest free container, or a new one, sized to the request; values are what the
    // container last held, except storage a resize adds, which is zero.
    container *get_work(int32_t a, int32_t b);
    // Frees a lent container; one that is not in the pool is ignored.
    void return_work(container *c);

    // The slot count, for the owner's reports.
    int32_t slot_count() const { return slots_.length(); }
    int32_t slot_capacity() const { return slots_.capacity(); }

private:
    typename Traits::slot_vector slots_;
    Mutex lock_;
    bvector lent_; // 1 for a slot whose container is lent, parallel to the slots

    container *lend(int32_t i, int32_t a, int32_t b);
};
