#pragma once
#include "baselib/containers/basicvector.h"

// Vectors of pointers to containers (dvectorv, lvectorv, dmatrixv): the one-dimensional
// header and growth of the vector family with a container pointer as the element, and
// extend, which grows the vector and fills every new slot with a new empty container.
// Whether the containers belong to the vector is decided when it is released.
//
// Traits add to the vector traits: using element (the container type);
//   static element *make_empty(); static void release_element(element &);
//   static void assign_element(element &, const element &).
// The bodies are in containervector.cpp, instantiated there for the three members.
template <class Traits> class container_vector : public basic_vector<Traits> {
public:
    using element = typename Traits::element;

    // Frees the pointer array only; the containers stay with whoever else holds them.
    void free() { basic_vector<Traits>::release(); }
    // With the flag set, every container the vector points to, in use or not, is released
    // and deleted first.
    void release(bool delete_containers);
    // The capacity grows to capacity * 5 / 4 + max(8, n), the new slots holding new empty
    // containers; the length stays.
    void extend(int32_t n);
    // Every container in use becomes a copy of v.
    void assign_all(const element &v);
};

// The traits of a vector of vector pointers: what it does to the vectors it holds.
template <class V> struct vector_slots {
    using value_type = V *;
    using element = V;
    using index_vector = lvector;
    static V *make_empty() { return new V; }
    static void release_element(V &e) { e.release(); }
    static void assign_element(V &e, const V &v) { e.assign(v); }
};
