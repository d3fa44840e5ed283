#pragma once
#include "baselib/geometry/dpoint.h"
#include "baselib/containers/pointvector.h"

// Vectors of integer points: the point lists of the PostScript replay of drawings
// (`lpointvector`) and the node triples of surface-plot faces (`lpoint3vector`).

struct lpointvector_traits : point_traits<lpoint> {
    static constexpr const char *name = "lpointvector";
    static constexpr const char *create_name = "lpointvector::create";
};
extern template class basic_vector<lpointvector_traits>;

class lpointvector : public point_vector<lpointvector_traits> {};

struct lpoint3vector_traits : point_traits<lpoint3> {
    static constexpr const char *name = "lpoint3vector";
    static constexpr const char *create_name = "lpoint3vector::create";
};
extern template class basic_vector<lpoint3vector_traits>;

class lpoint3vector : public point_vector<lpoint3vector_traits> {
public:
    // The position of the first point equal to p; p is appended when there is none. Unlike
    // the number lists, the zero point is a point like any other.
    int32_t enlist(const lpoint3 &p);
};
