#pragma once
#include "baselib/containers/basicvector.h"

class lvector;
struct nvector_traits {
    using value_type = uint16_t;
    using index_vector = lvector;
    static constexpr const char *name = "nvector";
    static constexpr const char *create_name = "nvector::create";
    static constexpr unsigned ops =
        vector_ops::full | vector_ops::integer_math | vector_ops::members;
};
extern template class basic_vector<nvector_traits>;

// A 1-based vector of unsigned 16-bit integers: identifier lists of equations, variables,
// boundary tags and plot groups. Values are taken by their low 16 bits.
class nvector : public basic_vector<nvector_traits> {};
