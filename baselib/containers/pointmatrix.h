#pragma once
#include "baselib/containers/basicmatrix.h"
#include "baselib/geometry/dpoint.h"

// Matrices of points: the evaluation and interpolation grids of NURBS surfaces. An element
// prints as the point prints itself, on a line of its own with 12 significant digits; the
// width of a block print then only sets the column numbers.
template <class P> struct point_element {
    using value_type = P;
    static void print_element(FILE *stream, const P &p, int32_t) { p.print(stream, "", "\n", 12); }
};

class dpointmatrix;
class dpoint3matrix;
class dpoint4matrix;

struct dpointmatrix_traits : point_element<dpoint> {
    using matrix_type = dpointmatrix;
    static constexpr const char *name = "dpointmatrix";
    static constexpr const char *create_name = "dpointmatrix::Create";
    static constexpr const char *release_name = "dpointmatrix::Release";
    static constexpr const char *resize_name = "dpointmatrix::Resize";
};
struct dpoint3matrix_traits : point_element<dpoint3> {
    using matrix_type = dpoint3matrix;
    static constexpr const char *name = "dpoint3matrix";
    static constexpr const char *create_name = "dpoint3matrix::Create";
    static constexpr const char *release_name = "dpoint3matrix::Release";
    static constexpr const char *resize_name = "dpoint3matrix::Resize";
};
// A four-coordinate point prints its first three coordinates.
struct dpoint4matrix_traits : point_element<dpoint4> {
    using matrix_type = dpoint4matrix;
    static constexpr const char *name = "dpoint4matrix";
    static constexpr const char *create_name = "dpoint4matrix::Create";
    static constexpr const char *release_name = "dpoint4matrix::Release";
    static constexpr const char *resize_name = "dpoint4matrix::Resize";
};
extern template class basic_matrix<dpointmatrix_traits>;
extern template class basic_matrix<dpoint3matrix_traits>;
extern template class basic_matrix<dpoint4matrix_traits>;

// The row print of a point matrix takes no width.
template <class Traits> class point_matrix : public basic_matrix<Traits> {
public:
    void PrintRows(FILE *stream, const char *label) const {
        basic_matrix<Traits>::PrintRows(stream, label, 12);
    }
};

class dpointmatrix : public point_matrix<dpointmatrix_traits> {};
class dpoint3matrix : public point_matrix<dpoint3matrix_traits> {};
class dpoint4matrix : public point_matrix<dpoint4matrix_traits> {};
