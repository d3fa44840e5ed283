#pragma once
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/nestedarray.h"

// An array of matrices of doubles, each with a shape of its own. Every slot starts as an
// empty matrix, also the slots that growth adds.
class dmatrix2 : public nested_array<dmatrix2, dmatrix> {
public:
    static constexpr const char *name = "dmatrix2";
    static constexpr const char *create_name = "dmatrix2::Create";
    static constexpr const char *release_name = "dmatrix2::Release";

    // With the flag set, every matrix that holds a block is released first; a reference view
    // among them refuses.
    void Release(bool release_elements);
    // count matrices, each made a square matrix of the given order.
    void ResizeAll(int32_t count, int32_t order);
    // other's count and capacity, every matrix of its shape and reserved rows, all zero.
    void CreateLike(const dmatrix2 &other);
};
