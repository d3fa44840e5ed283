#pragma once
#include "baselib/containers/basicmatrix.h"

class lmatrix;
struct lmatrix_traits {
    using value_type = int32_t;
    using matrix_type = lmatrix;
    static constexpr const char *name = "lmatrix";
    static constexpr const char *create_name = "lmatrix::Create";
    static constexpr const char *release_name = "lmatrix::Release";
    static constexpr const char *resize_name = "lmatrix::Resize";
    static void print_element(FILE *stream, value_type value, int32_t width) {
        matrix_storage::print_integer(stream, value, width);
    }
};
extern template class basic_matrix<lmatrix_traits>;

// A 1-based matrix of signed 32-bit integers: the neighbour and cell tables of the meshes and the
// point-location tables.
class lmatrix : public basic_matrix<lmatrix_traits> {};
