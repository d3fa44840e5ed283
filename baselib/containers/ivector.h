#pragma once
#include "baselib/containers/basicvector.h"

class lvector;
struct ivector_traits {
    using value_type = int16_t;
    using index_vector = lvector;
    static constexpr const char *name = "ivector";
    static constexpr const char *create_name = "ivector::create";
    static constexpr unsigned ops = vector_ops::full | vector_ops::integer_math;
};
extern template class basic_vector<ivector_traits>;

// A 1-based vector of signed 16-bit integers. Values are taken by their low 16 bits.
class ivector : public basic_vector<ivector_traits> {};
