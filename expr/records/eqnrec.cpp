/*
 * Holds the equation records of a section in a 1-based array of owned pointers that grows by 8
 * slots. new_equation must append a record before set_equation, set_trees or get_tree can use its
 * index, since record refuses an index outside the list. Trees handed to the first two pass into
 * the record, whose destructor frees them along with its lists. Record and array sizes are booked
 * in the current context's byte count and taken off in destruct.
 */
#include "expr/records/eqnrec.h"

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/tree.h"

namespace {

void count_bytes(int64_t bytes) {
    current_context()->bytes_in_use += uint64_t(bytes);
}

} // namespace

equationrec::~equationrec() {
    trees::destroy_tree(equation);
    trees::destroy_tree(second);
    for (treevector *list :
         {&lhs, &source, &galerkin, &surface, &time_galerkin, &spare1, &lagrange, &spare2,
          &upwind_residual, &upwind_diffusion, &upwind_velocity, &upwind_second})
        list->release(true);
    for (treevector2 *rows :
         {&volume_jacobians, &surface_jacobians, &mesh_jacobians, &time_jacobians,
          &mesh_time_jacobians, &lagrange_jacobians, &lagrange_time_jacobians, &upwind_jacobians})
        rows->release(true);
}

equationrec &eqnvector::record(int32_t i) const {
    // A reader that skipped new_equation would otherwise write through a null slot.
    if (i < 1 || i > count || !items[i]) Thrower::internal_error("BAD EQUATION INDEX");
    return *items[i];
}

void eqnvector::set_equation(int32_t index, tree *equation) {
    equationrec &r = record(index);
    trees::destroy_tree(r.equation);
    r.equation = equation;
    r.second = nullptr;
}

void eqnvector::set_trees(int32_t index, tree *equation, tree *second) {
    equationrec &r = record(index);
    trees::destroy_tree(r.equation);
    r.equation = equation;
    r.second = second;
}

tree *eqnvector::get_tree(int32_t index, int32_t k) const {
    const equationrec &r = record(index);
    if (k == 0) return r.equation;
    // A region without a slot in lhs, such as any k before that list is filled, yields null; only
    // a bad equation index is an error.
    if (k < 1 || k > r.lhs.count) return nullptr;
    return r.lhs[k];
}

void eqnvector::set_initial(treevector &initials, int32_t index, tree *value) {
    if (index < 1) Thrower::internal_error("BAD EQUATION INDEX");
    if (initials.count < index) {
        int32_t c = initials.capacity;
        // For index 10 and capacity 0, c goes to 8 and then 16: the list gets count 10 with room
        // for 16.
        while (c < index)
            c += 8;
        const int32_t old = initials.count;
        initials.resize(index, c);
        // The new slots must be null before the destroy below reads one of them.
        for (int32_t i = old + 1; i <= index; ++i)
            initials[i] = nullptr;
    }
    trees::destroy_tree(initials[index]);
    initials[index] = value;
}

void eqnvector::destruct() {
    for (int32_t i = 1; i <= count; ++i) {
        delete items[i];
        count_bytes(-int64_t(sizeof(equationrec)));
    }
    if (items) {
        delete[] items;
        count_bytes(-int64_t(capacity + 1) * int64_t(sizeof(equationrec *)));
    }
    items = nullptr;
    count = capacity = 0;
}

namespace eqns {

int32_t new_equation(eqnvector &list) {
    if (list.count >= list.capacity) {
        const int32_t grown = list.capacity + 8;
        auto **array = new equationrec *[grown + 1]();
        count_bytes(int64_t(grown + 1) * int64_t(sizeof(equationrec *)));
        // On the first growth capacity is 0 and items is null; without the items test, i = 0 would
        // read through null.
        for (int32_t i = 0; i <= list.capacity && list.items; ++i)
            array[i] = list.items[i];
        if (list.items) {
            delete[] list.items;
            count_bytes(-int64_t(list.capacity + 1) * int64_t(sizeof(equationrec *)));
        }
        list.items = array;
        list.capacity = grown;
    }
    list.items[++list.count] = new equationrec;
    count_bytes(int64_t(sizeof(equationrec)));
    return list.count;
}

} // namespace eqns
