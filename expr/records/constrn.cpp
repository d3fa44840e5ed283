/*
 * Keeps two 1-based lists of owned pointers, constraint records and a stack of open loops, on
 * shared helpers for growth and release. Record objects and pointer arrays are charged to the
 * current context's byte count and taken off again when freed, so both sides must use the same
 * sizes. A loop is pushed with its start value, stepped at the end of each pass and popped once it
 * runs past its limit.
 */
#include "expr/records/constrn.h"

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/tree.h"

namespace {

// A negative amount wraps in the unsigned conversion, and the modular addition then subtracts it.
void count_bytes(int64_t bytes) {
    current_context()->bytes_in_use += uint64_t(bytes);
}

// Grows a 1-based pointer array by `step` array, slot 0 included, the rest null.
template <class T> void grow(T **&items, int32_t &capacity, int32_t step) {
    const int32_t grown = capacity + step;
    // From capacity 0 with step 8 this makes 9 slots, so index 8 is valid; the trailing () sets
    // them all to null.
    T **array = new T *[grown + 1]();
    count_bytes(int64_t(grown + 1) * int64_t(sizeof(T *)));
    if (items) {
        for (int32_t i = 0; i <= capacity; ++i)
            array[i] = items[i];
        delete[] items;
        count_bytes(-int64_t(capacity + 1) * int64_t(sizeof(T *)));
    }
    items = array;
    capacity = grown;
}

template <class T> void free_all(T **&items, int32_t &used, int32_t &capacity) {
    for (int32_t i = 1; i <= used; ++i) {
        if (!items[i]) continue;
        delete items[i];
        count_bytes(-int64_t(sizeof(T)));
    }
    if (items) {
        delete[] items;
        count_bytes(-int64_t(capacity + 1) * int64_t(sizeof(T *)));
    }
    // With pointer and counters cleared, the destructor does nothing more after an explicit
    // release.
    items = nullptr;
    used = capacity = 0;
}

} // namespace

constraintrec::~constraintrec() {
    trees::destroy_tree(expression);
    trees::destroy_tree(spatial_residual);
    trees::destroy_tree(time_residual);
    region_jacobians.release(true);
    time_jacobians.release(true);
}

constraintrec &constrn::record(int32_t i) const {
    if (i < 1 || i > count || !items[i]) Thrower::internal_error("BAD CONSTRAINT INDEX");
    return *items[i];
}

int32_t constrn::new_constraint(constrn &list) {
    if (list.count >= list.capacity) grow(list.items, list.capacity, 8);
    list.items[++list.count] = new constraintrec;
    count_bytes(int64_t(sizeof(constraintrec)));
    return list.count;
}

void constrn::define_constraint(constrn &list, int32_t index, tree *expression) {
    constraintrec &r = list.record(index);
    // Passing the tree already stored keeps it; a different one frees the old, and the record owns
    // it from here on.
    if (r.expression != expression) trees::destroy_tree(r.expression);
    r.expression = expression;
}

void constrn::release() {
    free_all(items, count, capacity);
}

forlooprec &forloops::innermost() const {
    if (depth < 1 || !items[depth]) Thrower::internal_error("BAD LOOP DEPTH");
    return *items[depth];
}

int32_t forloops::new_forloop(forloops &stack, const char *name, double start, double step,
                              double limit, const textlocator &location) {
    if (stack.depth >= stack.capacity) grow(stack.items, stack.capacity, 32);
    auto *loop = new forlooprec;
    count_bytes(int64_t(sizeof(forlooprec)));
    loop->name.assign(name ? name : "");
    loop->value = start;
    loop->start = start;
    loop->step = step;
    loop->limit = limit;
    loop->location = location;
    stack.items[++stack.depth] = loop;
    return stack.depth;
}

void forloops::pop(forloops &stack) {
    if (stack.depth < 1) Thrower::internal_error("BAD LOOP DEPTH");
    delete stack.items[stack.depth];
    count_bytes(-int64_t(sizeof(forlooprec)));
    stack.items[stack.depth--] = nullptr;
}

bool forloops::next_pass(forloops &stack) {
    forlooprec &loop = stack.innermost();
    loop.value += loop.step;
    // The limit itself still gets a pass: from 1 by 1 to 3, the value becomes 2, then 3, then 4
    // pops the loop. The sign of step picks the side tested.
    if ((loop.step > 0 && loop.value > loop.limit) || (loop.step < 0 && loop.value < loop.limit)) {
        pop(stack);
        return false;
    }
    return true;
}

void forloops::destruct() {
    free_all(items, depth, capacity);
}
