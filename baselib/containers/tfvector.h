#pragma once
#include "baselib/containers/basicvector.h"

class lvector;
struct tfvector_traits {
    using value_type = uint8_t;
    using index_vector = lvector;
    static constexpr const char *name = "tfvector";
    static constexpr const char *create_name = "tfvector::create";
    static constexpr unsigned ops = vector_ops::printed;
};
extern template class basic_vector<tfvector_traits>;

// A 1-based vector of true/false bytes; it keeps whatever byte it is given, and fresh storage
// reads 0 (false).
class tfvector : public basic_vector<tfvector_traits> {};
