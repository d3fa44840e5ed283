#pragma once
#include "baselib/containers/basicvector.h"

class uvector;
struct uvector_traits {
    using value_type = uint32_t;
    using index_vector = uvector;
    static constexpr const char *name = "uvector";
    static constexpr const char *create_name = "uvector::create";
    static constexpr unsigned ops = vector_ops::full | vector_ops::integer_math;
};
extern template class basic_vector<uvector_traits>;

// A 1-based vector of unsigned 32-bit integers; compares and divides unsigned, and its index
// sort fills a uvector.
class uvector : public basic_vector<uvector_traits> {};
