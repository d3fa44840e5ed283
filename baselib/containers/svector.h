#pragma once
#include "baselib/containers/realvector.h"

class lvector;
struct svector_traits {
    using value_type = float;
    using wide_type = double; // sums and scaled sums in double
    using index_vector = lvector;
    static constexpr const char *name = "svector";
    static constexpr const char *create_name = "svector::create";
    static constexpr unsigned ops = vector_ops::full;
};
extern template class basic_vector<svector_traits>;
extern template class real_vector<svector_traits>;

// A 1-based vector of floats: history samples, playback records and single-precision tables.
class dvector;

class svector : public real_vector<svector_traits> {
public:
    // target becomes source in single precision, element by element (a double beyond the
    // float range becomes an infinity). It grows to the source's length and capacity only
    // when its capacity is too small; otherwise it keeps its storage.
    static void from_dvector(svector &target, const dvector &source);
};
