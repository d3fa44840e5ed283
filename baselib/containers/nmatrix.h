/*
 * Defines a matrix of unsigned 16-bit integers by giving the generic matrix its element type, its
 * names and an integer print; the member code is instantiated in one source file.
 */
#pragma once
#include "baselib/containers/basicmatrix.h"

// Declared ahead because the traits name the type before it is defined.
class nmatrix;
struct nmatrix_traits {
    using value_type = uint16_t;
    using matrix_type = nmatrix;
    static constexpr const char *name = "nmatrix";
    static constexpr const char *create_name = "nmatrix::Create";
    static constexpr const char *release_name = "nmatrix::Release";
    static constexpr const char *resize_name = "nmatrix::Resize";
    static void print_element(FILE *stream, value_type value, int32_t width) {
        matrix_storage::print_integer(stream, value, width);
    }
};
extern template class basic_matrix<nmatrix_traits>;

// A 1-based matrix of unsigned 16-bit integers.
class nmatrix : public basic_matrix<nmatrix_traits> {};
