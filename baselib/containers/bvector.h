#pragma once
#include "baselib/containers/basicvector.h"

class lvector;
struct bvector_traits {
    using value_type = uint8_t;
    using index_vector = lvector;
    static constexpr const char *name = "bvector";
    static constexpr const char *create_name = "bvector::create";
    static constexpr unsigned ops = vector_ops::full | vector_ops::integer_math;
};
extern template class basic_vector<bvector_traits>;

// A 1-based vector of bytes: flags and small codes. Values are taken by their low 8 bits and
// compare unsigned.
class bvector : public basic_vector<bvector_traits> {
public:
    // x[i] = x[i] AND mask, and x[i] = x[i] AND NOT mask, over the elements.
    void keep_bits(uint8_t mask);
    void clear_bits(uint8_t mask);
};
