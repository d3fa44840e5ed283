#pragma once
#include "baselib/containers/pointvector.h"
#include "baselib/geometry/spoint.h"

// Vectors of float points, the single-precision twins of the double point vectors: the point
// lists of drawings and of their display-list playback.

struct spointvector_traits : point_traits<spoint> {
    static constexpr const char *name = "spointvector";
    static constexpr const char *create_name = "spointvector::create";
};
extern template class basic_vector<spointvector_traits>;

class spointvector : public point_vector<spointvector_traits> {
public:
    // The position of the first point within tol of p in x and in y (strictly; differences
    // in single precision); p is appended when there is none.
    int32_t enlist(const spoint &p, float tol);
};

struct spoint3vector_traits : point_traits<spoint3> {
    static constexpr const char *name = "spoint3vector";
    static constexpr const char *create_name = "spoint3vector::create";
};
extern template class basic_vector<spoint3vector_traits>;

class spoint3vector : public point_vector<spoint3vector_traits> {};

// Arrays of float point lists.
class spointvector2 : public point_array<spointvector2, spointvector> {
public:
    static constexpr const char *name = "spointvector2";
    static constexpr const char *create_name = "spointvector2::Create";
    static constexpr const char *release_name = "spointvector2::Release";
};

class spointvector3 : public point_array<spointvector3, spointvector2> {
public:
    static constexpr const char *name = "spointvector3";
    static constexpr const char *create_name = "spointvector3::Create";
    static constexpr const char *release_name = "spointvector3::Release";
};
