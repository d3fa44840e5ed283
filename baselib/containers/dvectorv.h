#pragma once
#include "baselib/containers/containervector.h"
#include "baselib/containers/dvector.h"

struct dvectorv_traits : vector_slots<dvector> {
    static constexpr const char *name = "dvectorv";
    static constexpr const char *create_name = "dvectorv::create";
    static constexpr unsigned ops = 0;
};
extern template class basic_vector<dvectorv_traits>;
extern template class container_vector<dvectorv_traits>;

// A vector of pointers to dvectors: scratch vectors grown on demand, work pool slots.
class dvectorv : public container_vector<dvectorv_traits> {};
