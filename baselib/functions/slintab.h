#pragma once
#include "baselib/functions/dlintab.h"
#include "baselib/containers/svector.h"
#include "baselib/containers/svector2.h"

struct slintab_traits {
    using real = float;
    using vector = svector;
    using vector2 = svector2;
    using vector3 = svector3;
    static constexpr int32_t data_digits = 7;
    // Derivatives take any axis up to the dimension: one below 1 is taken as y (as x in a
    // one-dimensional table). The printout titles the Z axis as the X axis.
    static constexpr bool axes_from_one = false;
    static constexpr const char *z_title = "X";
    // A slope outside an axis leaves the index of the last lookup as it was, so that the cell
    // size still answers for the last value.
    static constexpr bool slope_keeps_outer_index = true;
    // insert_y offers the new y to the Y axis first: a y already on it changes nothing, in a
    // table of any dimension; only a new y is refused by a table that is not two-dimensional.
    static constexpr bool insert_y_tolerance_first = true;
    LINTAB_TRACE_NAMES("slintab")
};
extern template class basic_lintab<slintab_traits>;

// The single-precision table: float axes and data, formulas evaluated in float.
class slintab : public basic_lintab<slintab_traits> {
public:
    using basic_lintab::basic_lintab;
    // Sizes the data for nx points along x, ny along y and nz along z, as the dimension uses
    // them; the same as resize.
    void resize_data(int32_t nx, int32_t ny, int32_t nz) { resize(nx, ny, nz); }
    // Raises the refusal of a curvature of a three-dimensional table.
    [[noreturn]] static void no_3d_curvature();
};
