#pragma once
#include "baselib/containers/bvector.h"
#include "baselib/containers/nestedarray.h"

// Rows of byte flags and small codes: per-region marks of the domain builders, the problem
// record's switches per equation.
class bvector2 : public nested_array<bvector2, bvector> {
public:
    static constexpr const char *name = "bvector2";
    static constexpr const char *create_name = "bvector2::Create";
    static constexpr const char *release_name = "bvector2::Release";
};
