#pragma once
#include "baselib/containers/basicvector.h"

class lvector;
struct lvector_traits {
    using value_type = int32_t;
    using index_vector = lvector;
    static constexpr const char *name = "lvector";
    static constexpr const char *create_name = "lvector::create";
    static constexpr unsigned ops =
        vector_ops::full | vector_ops::integer_math | vector_ops::members;
};
extern template class basic_vector<lvector_traits>;

// A 1-based vector of signed 32-bit integers: node, cell, edge and region lists and the
// permutations of the index sorts.
class lvector : public basic_vector<lvector_traits> {
public:
    // The receiver becomes the container memory of every thread in KB, indexed by thread
    // slot (slot 0, the main thread, at element 0); returns the total over all threads in KB.
    int32_t memory_by_thread();
};
