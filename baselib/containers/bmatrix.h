#pragma once
#include "baselib/containers/basicmatrix.h"

class bmatrix;
struct bmatrix_traits {
    using value_type = uint8_t;
    using matrix_type = bmatrix;
    static constexpr const char *name = "bmatrix";
    static constexpr const char *create_name = "bmatrix::Create";
    static constexpr const char *release_name = "bmatrix::Release";
    static constexpr const char *resize_name = "bmatrix::Resize";
    static void print_element(FILE *stream, value_type value, int32_t width) {
        matrix_storage::print_integer(stream, value, width);
    }
};
extern template class basic_matrix<bmatrix_traits>;

// A 1-based matrix of bytes: flag and code tables of the problem record, the mesh generator and the
// fitting code. Elements print as their unsigned value.
class bmatrix : public basic_matrix<bmatrix_traits> {};
