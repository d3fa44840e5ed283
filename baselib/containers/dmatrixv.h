#pragma once
#include "baselib/containers/containervector.h"
#include "baselib/containers/dmatrix.h"

struct dmatrixv_traits {
    using value_type = dmatrix *;
    using element = dmatrix;
    using index_vector = lvector;
    static constexpr const char *name = "dmatrixv";
    static constexpr const char *create_name = "dmatrixv::create";
    static constexpr unsigned ops = 0;
    static dmatrix *make_empty();
    static void release_element(dmatrix &e);
    static void assign_element(dmatrix &e, const dmatrix &v);
};
extern template class basic_vector<dmatrixv_traits>;
extern template class container_vector<dmatrixv_traits>;

// A vector of pointers to dmatrixes: scratch matrices grown on demand, work pool slots.
class dmatrixv : public container_vector<dmatrixv_traits> {};
