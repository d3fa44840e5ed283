#pragma once
#include <cstdio>

#include "baselib/geometry/dpoint.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"

// A function tabulated on a rectilinear grid of one, two or three coordinates, interpolated
// linearly. Lookups remember their brackets so that the next lookup nearby starts there: a
// table belongs to one thread at a time. Traits give the number type, the vectors and the
// trace names of a member (double tables, single-precision tables).
template <class Traits> class basic_lintab {
public:
    using real = typename Traits::real;
    using vector = typename Traits::vector;
    using vector2 = typename Traits::vector2;
    using vector3 = typename Traits::vector3;

    int32_t last_ix = 0, last_iy = 0, last_iz = 0;
    int32_t dimension = 0; // 0 empty, else 1, 2 or 3
    int32_t hint_x = 0, hint_y = 0, hint_z = 0;
    bool triangles = false; // two-dimensional tables: four triangles per cell, not bilinear
    real last_x = 0, last_y = 0, last_z = 0;
    vector X, Y, Z;
    vector F1;  // F1[i] at X[i]
    vector2 F2; // F2[j][i] at (X[i], Y[j])
    vector3 F3; // F3[k][j][i] at (X[i], Y[j], Z[k])

    basic_lintab() = default;
    explicit basic_lintab(bool use_triangles) : triangles(use_triangles) {}
    // Members go in reverse order: the data, then the axes.
    ~basic_lintab() = default;
    basic_lintab(const basic_lintab &) = delete;
    basic_lintab &operator=(const basic_lintab &) = delete;

    void resize(int32_t nx, int32_t ny, int32_t nz);
    real value(real x, real y, real z);
    real derivative(real x, real y, real z, int32_t axis);
    real curvature(real x, real y, real z, int32_t axis);
    real cell_size() const;
    void assign(const basic_lintab &other);
    void print(FILE *stream, const char *header) const;
    void merge(basic_lintab &other, real tolerance);
    void insert_x(real x, real tolerance);
    void insert_y(real y, real tolerance);

    // Bracket of x on A[1..n] from hint h: 0 below the axis, n above it, else i with
    // A[i] <= x <= A[i+1].
    static int32_t locate(const vector &A, int32_t hint, real x);
    // The local grid spacing at x on A, whose bracket is k.
    static real axis_spacing(const vector &A, real x, int32_t k);

private:
    real value1(const vector &A, const vector &F, int32_t hint, real x, int32_t &found);
    real slope1(const vector &A, const vector &F, int32_t hint, real x, int32_t &found);
    real curvature1(const vector &A, const vector &F, int32_t hint, real x, int32_t &found);
    real value2(const vector2 &F, real x, real y);
    real value2_triangles(real x, real y);
    real slope2(const vector2 &F, real x, real y, int32_t axis);
    real slope2_triangles(real x, real y, int32_t axis);
    real curvature2(real x, real y, int32_t axis);
    real value3(real x, real y, real z);
    real slope3(real x, real y, real z, int32_t axis);
    void keep_hints(bool raise_to_one);
};

// Trace names of a member: "dlintab::value" and so on.
#define LINTAB_TRACE_NAMES(module)                                                                 \
    static constexpr const char *resize_name = module "::resize";                                  \
    static constexpr const char *value_name = module "::value";                                    \
    static constexpr const char *derivative_name = module "::derivative";                          \
    static constexpr const char *curvature_name = module "::curvature";                            \
    static constexpr const char *cell_size_name = module "::cell_size";                            \
    static constexpr const char *assign_name = module "::assign";                                  \
    static constexpr const char *print_name = module "::print";                                    \
    static constexpr const char *merge_name = module "::merge";                                    \
    static constexpr const char *insert_x_name = module "::insert_x";                              \
    static constexpr const char *insert_y_name = module "::insert_y";

struct dlintab_traits {
    using real = double;
    using vector = dvector;
    using vector2 = dvector2;
    using vector3 = dvector3;
    static constexpr int32_t data_digits = 12;
    static constexpr bool axes_from_one = true; // derivatives along axes 1 to the dimension
    static constexpr const char *z_title = "Z";
    static constexpr bool slope_keeps_outer_index = false;  // every lookup records its index
    static constexpr bool insert_y_tolerance_first = false; // the dimension is checked first
    LINTAB_TRACE_NAMES("dlintab")
};
extern template class basic_lintab<dlintab_traits>;

// The double table: the store of the script's linear table functions.
class dlintab : public basic_lintab<dlintab_traits> {
public:
    using basic_lintab::basic_lintab;
    real linterp(const dpoint &p) { return value(p.x, p.y, 0.0); }
};
