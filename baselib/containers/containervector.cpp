/*
 * Manages vectors whose elements are pointers to heap-allocated containers. The vector's release
 * frees the pointer array and, on request, the containers as well, while extend adds slots that
 * already point to new empty ones. The three pointer vectors are instantiated at the end.
 */
#include "baselib/containers/containervector.h"

#include <algorithm>

#include "baselib/containers/basicvector_impl.h"
#include "baselib/containers/dmatrixv.h"
#include "baselib/containers/dvectorv.h"
#include "baselib/containers/lvectorv.h"

template <class Traits> void container_vector<Traits>::release(bool delete_containers) {
    // Refused before the loop, so no container is deleted on behalf of a vector that is only a
    // reference.
    if (this->is_reference()) vector_storage::refuse_reference(Traits::name, "Release");
    if (delete_containers) {
        // Runs to the capacity because extend also puts containers in the slots beyond the length.
        for (int32_t i = 1; i <= this->capacity(); ++i) {
            element *e = (*this)[i];
            if (!e) continue;
            Traits::release_element(*e);
            delete e;
            (*this)[i] = nullptr;
        }
    }
    free();
}

// The capacity is not tested first: callers extend when they need more slots.
template <class Traits> void container_vector<Traits>::extend(int32_t n) {
    int32_t old_capacity = this->capacity();
    // Capacity 10 with n = 3 grows to 12 + 8 = 20; the integer division rounds down, and an empty
    // vector gets at least 8 slots.
    int32_t grown = old_capacity * (4 + 1) / 4 + std::max(8, n);
    if (old_capacity < grown) this->resize(this->length(), grown);
    for (int32_t i = old_capacity + 1; i <= this->capacity(); ++i)
        (*this)[i] = Traits::make_empty();
}

template <class Traits> void container_vector<Traits>::assign_all(const element &v) {
    // Each slot in 1..length must already point to a container, as the pointers are dereferenced
    // untested.
    for (int32_t i = 1; i <= this->length(); ++i)
        Traits::assign_element(*(*this)[i], v);
}

// A new matrix is made empty by Create, and deleted again when that fails.
dmatrix *dmatrixv_traits::make_empty() {
    dmatrix *m = new dmatrix;
    try {
        m->Create(0, 0, 0);
    } catch (...) {
        delete m;
        throw;
    }
    return m;
}
void dmatrixv_traits::release_element(dmatrix &e) {
    e.Release();
}
void dmatrixv_traits::assign_element(dmatrix &e, const dmatrix &v) {
    e.Assign(v);
}

template class basic_vector<dvectorv_traits>;
template class basic_vector<lvectorv_traits>;
template class basic_vector<dmatrixv_traits>;
template class container_vector<dvectorv_traits>;
template class container_vector<lvectorv_traits>;
template class container_vector<dmatrixv_traits>;
