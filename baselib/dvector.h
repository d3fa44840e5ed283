#pragma once
#include "baselib/basicvector.h"

class lvector;
struct dvector_traits {
    using value_type = double;
    using index_vector = lvector;
    static constexpr const char *name = "dvector";
    static constexpr const char *create_name = "dvector::create";
    static constexpr unsigned ops = vector_ops::full;
};
extern template class basic_vector<dvector_traits>;

// A 1-based vector of doubles: the system's array of numbers.
class dvector : public basic_vector<dvector_traits> {};
