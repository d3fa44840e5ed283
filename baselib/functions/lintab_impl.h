/*
 * Looks up values, slopes, second derivatives and local node spacing in tables of up to three
 * axes, held flat beyond their end nodes. A lookup brackets a coordinate with locate, interpolates
 * along X, then combines rows across Y and layers across Z. Searches start from the hint_ members
 * and report through the last_ ones, which keep_hints carries over, so even reading a value
 * changes the object. Axes must ascend without repeats; rows are stored as F2[y][x] and
 * F3[z][y][x].
 */
#pragma once
// The body of the linear tables, shared by the double and the single-precision member.
#include <cmath>
#include <utility>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

namespace lintab_detail {

// Linear blend of a and b between c0 (weight of a is 1) and c1 (weight of b is 1).
template <class real> inline real blend(real a, real b, real c0, real c1, real c) {
    // With a = 10 at 2 and b = 20 at 4, c = 3 gives 15; equal c0 and c1 would divide by zero.
    return (a * (c1 - c) + b * (c - c0)) / (c1 - c0);
}

// Second difference at inner node i of the values v(1..n) tabulated on A:
// (s(i) - s(i-1)) * 2 / (A[i+1] - A[i-1]) with s(i) the slope of interval i.
template <class vector, class Values> auto second_difference(const vector &A, Values v, int32_t i) {
    // Nodes 0, 1, 3 with values 0, 1, 9 have slopes 1 and 4, giving 3 * 2 / 3 = 2, exact for a
    // parabola on uneven nodes too.
    auto right = (v(i + 1) - v(i)) / (A[i + 1] - A[i]);
    auto left = (v(i) - v(i - 1)) / (A[i] - A[i - 1]);
    return (right - left) * 2 / (A[i + 1] - A[i - 1]);
}

// The second derivative at x in bracket k of values v on A: the second difference of the
// first or last three points in the end intervals, else the blend of the differences at the
// bracket's two nodes. Axes of fewer than three points have none.
template <class vector, class Values, class real>
real second_derivative(const vector &A, Values v, int32_t k, real x) {
    int32_t n = A.length();
    if (k <= 0 || k >= n || n < 3) return real(0.0);
    // End nodes lack one neighbour, so nodes 2 and n - 1 stand in; with three nodes both intervals
    // use node 2.
    if (k == 1) return second_difference(A, v, 2);
    if (k == n - 1) return second_difference(A, v, n - 1);
    real t = (x - A[k]) / (A[k + 1] - A[k]);
    return second_difference(A, v, k) * (real(1.0) - t) + second_difference(A, v, k + 1) * t;
}

// A row operation blended across the rows bracketing y (ky from locate): the edge row
// outside the Y axis. op(row, first) is told whether it is the first row looked up, which
// starts its X search from the hint rather than from the bracket just found.
template <class vector, class vector2, class real, class RowOp>
real across_rows(const vector &Y, const vector2 &F, int32_t ky, real y, RowOp op) {
    int32_t ny = Y.length();
    if (ky <= 0) return op(F[1], true);
    if (ky >= ny) return op(F[ny], true);
    // Separate statements fix the order: the second search starts from the index the first one
    // stored.
    real f = op(F[ky], true);
    real g = op(F[ky + 1], false);
    return lintab_detail::blend(f, g, Y[ky], Y[ky + 1], y);
}

[[noreturn]] inline void wrong_derivative() {
    uncle_error("WRONG DERIVATIVE");
}

[[noreturn]] inline void illegal_dimensionality() {
    uncle_error("Illegal Dimensionality");
}

[[noreturn]] inline void no_3d_curvature() {
    uncle_error("3D Table Curvature not implemented");
}

// Whether a table of this dimension has a derivative along the axis: false for an empty
// table, whose derivatives are 0; misuse is refused. An axis below 1 is refused only where
// the table's traits say so.
template <class Traits> bool differentiable(int32_t dimension, int32_t axis) {
    if (dimension <= 0) return false;
    if (dimension > 3) illegal_dimensionality();
    if (axis > dimension || (Traits::axes_from_one && axis < 1)) wrong_derivative();
    return true;
}

} // namespace lintab_detail

// dimension must be set beforehand, since it picks the store to size. The axes are left alone, as
// are rows already nx long.
template <class Traits> void basic_lintab<Traits>::resize(int32_t nx, int32_t ny, int32_t nz) {
    traced trace(Traits::resize_name);
    auto size_rows = [nx](vector2 &rows, int32_t count) {
        rows.Resize(count, -1);
        for (int32_t j = 1; j <= count; ++j)
            if (rows[j].length() != nx) rows[j].resize(nx, -1);
    };
    switch (dimension) {
    case 1:
        F1.resize(nx, -1);
        break;
    case 2:
        size_rows(F2, ny);
        break;
    case 3:
        F3.Resize(nz, -1);
        for (int32_t k = 1; k <= nz; ++k)
            size_rows(F3[k], ny);
        break;
    default:
        break;
    }
}

// Returns k with A[k] <= x <= A[k + 1], 0 below the first node, or n above the last, walking step
// by step from the hint. On nodes 1, 2, 4, x = 3 and x = 4 give 2, x = 0 gives 0 and x = 5 gives
// 3. An x on an inner node may land in either adjoining interval, depending on the hint.
template <class Traits>
int32_t basic_lintab<Traits>::locate(const vector &A, int32_t hint, real x) {
    int32_t n = A.length();
    if (n < 2) return n == 1 && A[1] <= x ? 1 : 0; // no interval: below or above the node
    int32_t i = hint;
    if (i <= 0) i = 1;
    // Clamping keeps A[i] and A[i + 1] inside the axis when the hint comes from a lookup outside
    // it or from a longer axis.
    if (i >= n) i = n - 1;
    while (A[i] > x) {
        if (i <= 1) return 0;
        --i;
    }
    while (x > A[i + 1]) {
        if (i + 1 >= n) return n;
        ++i;
    }
    return i;
}

// hint is passed by value and found by reference, so last_ix can serve as both. last_x is recorded
// for cell_size.
template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::value1(const vector &A, const vector &F,
                                                                 int32_t hint, real x,
                                                                 int32_t &found) {
    last_x = x;
    int32_t n = A.length();
    int32_t k = locate(A, hint, x);
    found = k;
    if (k <= 0) return F[1];
    if (k >= n) return F[n];
    return ((A[k + 1] - x) * F[k] + (x - A[k]) * F[k + 1]) / (A[k + 1] - A[k]);
}

// Outside the axis the slope is 0, and slope_keeps_outer_index then leaves found alone, so it
// still names the earlier bracket.
template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::slope1(const vector &A, const vector &F,
                                                                 int32_t hint, real x,
                                                                 int32_t &found) {
    int32_t n = A.length();
    int32_t k = locate(A, hint, x);
    const bool outside = k <= 0 || k >= n;
    if (!outside || !Traits::slope_keeps_outer_index) found = k;
    if (outside) return real(0.0);
    return (F[k + 1] - F[k]) / (A[k + 1] - A[k]);
}

template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::curvature1(const vector &A,
                                                                     const vector &F, int32_t hint,
                                                                     real x, int32_t &found) {
    int32_t k = locate(A, hint, x);
    found = k;
    return lintab_detail::second_derivative(
        A, [&F](int32_t i) { return F[i]; }, k, x);
}

// The second row searches from last_ix, which already brackets the same x, so its search ends at
// once.
template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::value2(const vector2 &F, real x, real y) {
    last_y = y;
    int32_t ky = locate(Y, hint_y, y);
    last_iy = ky;
    return lintab_detail::across_rows(Y, F, ky, y, [&](const vector &row, bool first) {
        return value1(X, row, first ? hint_x : last_ix, x, last_ix);
    });
}

namespace lintab_detail {

// The cell of a four-triangle table: corners e (lower left), f (lower right), g (upper
// right), h (upper left), local coordinates a, b in [0, 1] and centre value L.
template <class real> struct triangle_cell {
    // Each triangle carries the plane through one edge and the centre, so values are continuous
    // across the diagonals while the gradient can jump there.
    real e, f, g, h, a, b, L;
    // Which of the four triangles around the centre holds (a, b): 0 on the edge e-f, 1 on
    // f-g, 2 on g-h, 3 on h-e.
    int side() const {
        // The diagonals a = b and a + b = 1 separate the triangles; a tie such as a = b = 0.25
        // gives 0, and a = b = 0.75 gives 1.
        if (a >= b) return b <= real(1.0) - a ? 0 : 1;
        return b >= real(1.0) - a ? 2 : 3;
    }
    // Each case adds to the centre value a step along its edge and a step between centre and edge.
    // With e = f = h = 0, g = 4 and L = 1, the point (0.25, 0.25) is on side 0 and gives 1 - 0.25
    // * 2 = 0.5, where bilinear interpolation gives 0.25.
    real value() const {
        switch (side()) {
        case 0:
            return (a - real(0.5)) * (f - e) + L + (b - real(0.5)) * (2 * L - f - e);
        case 1:
            return (b - real(0.5)) * (g - f) + L + (real(0.5) - a) * (2 * L - g - f);
        case 2:
            return (real(0.5) - a) * (h - g) + L + (real(0.5) - b) * (2 * L - h - g);
        default:
            return (real(0.5) - b) * (e - h) + L + (a - real(0.5)) * (2 * L - e - h);
        }
    }
    // The gradient in local coordinates (per unit a, per unit b).
    real slope_a() const {
        // These are the derivatives by a of the matching cases in value(), so the two must be
        // changed together.
        switch (side()) {
        case 0:
            return f - e;
        case 1:
            return g + f - 2 * L;
        case 2:
            return g - h;
        default:
            return 2 * L - h - e;
        }
    }
    real slope_b() const {
        switch (side()) {
        case 0:
            return 2 * L - f - e;
        case 1:
            return g - f;
        case 2:
            return g + h - 2 * L;
        default:
            return h - e;
        }
    }
};

// kx and ky must be true brackets, from 1 to the node count less one, because the next row and
// column are read.
template <class vector, class vector2, class real>
triangle_cell<real> make_cell(const vector &X, const vector &Y, const vector2 &F, int32_t kx,
                              int32_t ky, real x, real y) {
    triangle_cell<real> c;
    c.e = F[ky][kx];
    c.f = F[ky][kx + 1];
    c.g = F[ky + 1][kx + 1];
    c.h = F[ky + 1][kx];
    c.a = (x - X[kx]) / (X[kx + 1] - X[kx]);
    c.b = (y - Y[ky]) / (Y[ky + 1] - Y[ky]);
    c.L = (c.e + c.f + c.g + c.h) / 4;
    return c;
}

} // namespace lintab_detail

template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::value2_triangles(real x, real y) {
    last_y = y;
    int32_t nx = X.length();
    int32_t ny = Y.length();
    int32_t ky = locate(Y, hint_y, y);
    last_iy = ky;
    // Beyond an axis the surface reduces to linear interpolation along the edge row or column, so
    // the cell formula is reached only with a full cell around the point.
    if (ky <= 0) return value1(X, F2[1], hint_x, x, last_ix);
    if (ky >= ny) return value1(X, F2[ny], hint_x, x, last_ix);
    int32_t kx = locate(X, hint_x, x);
    if (kx <= 0 || kx >= nx) {
        int32_t column = kx <= 0 ? 1 : nx;
        real low = F2[ky][column];
        real high = F2[ky + 1][column];
        return low + (high - low) * (y - Y[ky]) / (Y[ky + 1] - Y[ky]);
    }
    return lintab_detail::make_cell(X, Y, F2, kx, ky, x, y).value();
}

// Along x the two rows' slopes are blended; along y the rows are interpolated at x and
// differenced, giving 0 beyond Y, where values stay constant.
template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::slope2(const vector2 &F, real x, real y,
                                                                 int32_t axis) {
    int32_t ny = Y.length();
    int32_t ky = locate(Y, hint_y, y);
    last_iy = ky;
    if (axis == 1)
        return lintab_detail::across_rows(Y, F, ky, y, [&](const vector &row, bool first) {
            return slope1(X, row, first ? hint_x : last_ix, x, last_ix);
        });
    if (ky <= 0 || ky >= ny) return real(0.0);
    real f = value1(X, F[ky], hint_x, x, last_ix);
    real g = value1(X, F[ky + 1], last_ix, x, last_ix);
    return (g - f) / (Y[ky + 1] - Y[ky]);
}

template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::slope2_triangles(real x, real y,
                                                                           int32_t axis) {
    int32_t nx = X.length();
    int32_t ny = Y.length();
    int32_t ky = locate(Y, hint_y, y);
    last_iy = ky;
    if (ky <= 0 || ky >= ny) {
        if (axis != 1) return real(0.0);
        return slope1(X, F2[ky <= 0 ? 1 : ny], hint_x, x, last_ix);
    }
    int32_t kx = locate(X, hint_x, x);
    if (kx <= 0 || kx >= nx) return real(0.0);
    auto cell = lintab_detail::make_cell(X, Y, F2, kx, ky, x, y);
    // Cell slopes are per unit of a and b, so they are divided by the cell's width: a slope_a of 3
    // over a width of 0.5 is 6 per unit of x.
    if (axis == 1) return cell.slope_a() / (X[kx + 1] - X[kx]);
    return cell.slope_b() / (Y[ky + 1] - Y[ky]);
}

template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::curvature2(real x, real y, int32_t axis) {
    int32_t ky = locate(Y, hint_y, y);
    last_iy = ky;
    if (axis == 1)
        return lintab_detail::across_rows(Y, F2, ky, y, [&](const vector &row, bool first) {
            return curvature1(X, row, first ? hint_x : last_ix, x, last_ix);
        });
    // Interpolates row j at x on demand, so that second_derivative can treat the results as a
    // one-dimensional table on Y.
    auto column = [&](int32_t j) { return value1(X, F2[j], hint_x, x, last_ix); };
    return lintab_detail::second_derivative(Y, column, ky, y);
}

// Blends the results of the two layers around z. Layers are read through value2, so the triangles
// flag has no effect in three dimensions.
template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::value3(real x, real y, real z) {
    last_z = z;
    int32_t nz = Z.length();
    int32_t kz = locate(Z, hint_z, z);
    last_iz = kz;
    if (kz <= 0) return value2(F3[1], x, y);
    if (kz >= nz) return value2(F3[nz], x, y);
    real f = value2(F3[kz], x, y);
    real g = value2(F3[kz + 1], x, y);
    return lintab_detail::blend(f, g, Z[kz], Z[kz + 1], z);
}

template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::slope3(real x, real y, real z,
                                                                 int32_t axis) {
    int32_t nz = Z.length();
    int32_t kz = locate(Z, hint_z, z);
    last_iz = kz;
    if (axis == 3) {
        if (kz <= 0 || kz >= nz) return real(0.0);
        // The two calls may run in either order, because value2 starts each time from hint_x and
        // hint_y, which stay unchanged here.
        return (value2(F3[kz + 1], x, y) - value2(F3[kz], x, y)) / (Z[kz + 1] - Z[kz]);
    }
    if (kz <= 0) return slope2(F3[1], x, y, axis);
    if (kz >= nz) return slope2(F3[nz], x, y, axis);
    real f = slope2(F3[kz], x, y, axis);
    real g = slope2(F3[kz + 1], x, y, axis);
    return lintab_detail::blend(f, g, Z[kz], Z[kz + 1], z);
}

// Makes the brackets just found the start of the next search and the cell that cell_size measures.
// Value lookups raise 0 to 1, the others keep it; locate accepts both because it clamps hints.
template <class Traits> void basic_lintab<Traits>::keep_hints(bool raise_to_one) {
    auto kept = [raise_to_one](int32_t found) { return raise_to_one && found < 2 ? 1 : found; };
    hint_x = kept(last_ix);
    if (dimension >= 2) hint_y = kept(last_iy);
    if (dimension >= 3) hint_z = kept(last_iz);
}

template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::value(real x, real y, real z) {
    traced trace(Traits::value_name);
    real result;
    switch (dimension) {
    case 0:
        return real(0.0);
    case 1:
        result = value1(X, F1, hint_x, x, last_ix);
        break;
    case 2:
        result = triangles ? value2_triangles(x, y) : value2(F2, x, y);
        break;
    case 3:
        result = value3(x, y, z);
        break;
    default:
        if (dimension < 0) return real(0.0);
        lintab_detail::illegal_dimensionality();
    }
    keep_hints(true);
    return result;
}

template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::derivative(real x, real y, real z,
                                                                     int32_t axis) {
    traced trace(Traits::derivative_name);
    if (!lintab_detail::differentiable<Traits>(dimension, axis)) return real(0.0);
    real result;
    if (dimension == 1)
        result = slope1(X, F1, hint_x, x, last_ix);
    else if (dimension == 2)
        result = triangles ? slope2_triangles(x, y, axis) : slope2(F2, x, y, axis);
    else
        result = slope3(x, y, z, axis);
    keep_hints(false);
    return result;
}

template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::curvature(real x, real y, real z,
                                                                    int32_t axis) {
    traced trace(Traits::curvature_name);
    (void)z;
    if (!lintab_detail::differentiable<Traits>(dimension, axis)) return real(0.0);
    if (dimension == 3) lintab_detail::no_3d_curvature();
    real result = dimension == 1 ? curvature1(X, F1, hint_x, x, last_ix) : curvature2(x, y, axis);
    keep_hints(false);
    return result;
}

// Gives a width that varies smoothly with x, where the raw width of bracket k would jump at the
// nodes. On nodes 0, 1, 3, 7 the widths 1, 2, 4 sit at midpoints 0.5, 2, 5; x = 1.5 in bracket 2
// lies before midpoint 2, so the result is 1 + 1 * 1 / 1.5, about 1.67. Beyond the outermost
// midpoints the end width holds.
template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::axis_spacing(const vector &A, real x,
                                                                       int32_t k) {
    int32_t n = A.length();
    if (n < 2) return real(0.0);
    auto h = [&A](int32_t j) { return A[j + 1] - A[j]; };
    if (n == 2) return h(1);
    auto m = [&A](int32_t j) { return (A[j] + A[j + 1]) / 2; };
    // The spacing varies linearly from interval j's width at its midpoint to the next one's.
    auto between = [&](int32_t j, real at) {
        return h(j) + (h(j + 1) - h(j)) * (at - m(j)) / (m(j + 1) - m(j));
    };
    if (k < 1) return h(1);
    if (k >= n) return h(n - 1);
    if (k == 1) return x < m(1) ? h(1) : between(1, x);
    if (k == n - 1) return x < m(n - 1) ? between(n - 2, x) : h(n - 1);
    return x < m(k) ? between(k - 1, x) : between(k, x);
}

// Performs no search and relies on the coordinates and brackets left by earlier lookups. Two
// dimensions give the mean of both spacings; one and three give the x spacing alone.
template <class Traits>
typename basic_lintab<Traits>::real basic_lintab<Traits>::cell_size() const {
    traced trace(Traits::cell_size_name);
    if (dimension <= 0) return real(0.0);
    real along_x = axis_spacing(X, last_x, hint_x);
    if (dimension != 2) return along_x;
    return (along_x + axis_spacing(Y, last_y, hint_y)) / 2;
}

// Copies just the axes and values the dimension uses; further axes keep their old contents. Hints
// are not copied, which locate tolerates because it clamps them.
template <class Traits> void basic_lintab<Traits>::assign(const basic_lintab &other) {
    traced trace(Traits::assign_name);
    dimension = other.dimension;
    auto copy_rows = [](vector2 &to, const vector2 &from) {
        to.Resize(from.count(), -1);
        for (int32_t j = 1; j <= from.count(); ++j)
            to[j].assign(from[j]);
    };
    if (dimension >= 1) X.assign(other.X);
    if (dimension >= 2) Y.assign(other.Y);
    if (dimension >= 3) Z.assign(other.Z);
    switch (dimension) {
    case 1:
        F1.assign(other.F1);
        break;
    case 2:
        copy_rows(F2, other.F2);
        break;
    case 3:
        F3.Resize(other.F3.count(), -1);
        for (int32_t k = 1; k <= other.F3.count(); ++k)
            copy_rows(F3[k], other.F3[k]);
        break;
    default:
        break;
    }
}

template <class Traits> void basic_lintab<Traits>::print(FILE *stream, const char *header) const {
    traced trace(Traits::print_name);
    fputs(header, stream);
    switch (dimension) {
    case 1:
        X.print(stream, "X", 10, 10);
        F1.print(stream, "F1", 10, 10);
        return;
    case 2:
        X.print(stream, "X", 10, 10);
        Y.print(stream, "Y", 10, 10);
        F2.Print(stream, "F2", Traits::data_digits, 10);
        return;
    case 3:
        X.print(stream, "X", 10, 10);
        Y.print(stream, "Y", 10, 10);
        Z.print(stream, Traits::z_title, 10, 10);
        F3.Print(stream, "F3", Traits::data_digits, 10);
        return;
    default:
        fprintf(stream, "ILLEGAL TABLE DIMENSION %d\n", dimension);
    }
}

namespace lintab_detail {

// Whether x lies within w of the nodes bracketing it (k from locate).
template <class vector, class real> bool near_node(const vector &A, int32_t k, real x, real w) {
    // k = 0 has no node on its left and k = n none on its right. The comparison is strict, so a w
    // of 0 matches nothing, not even an exact hit.
    if (k >= 1 && std::fabs(A[k] - x) < w) return true;
    return k < A.length() && std::fabs(A[k + 1] - x) < w;
}

} // namespace lintab_detail

// Adds a node whose value is interpolated from the table itself. The tolerance is a fraction of
// the axis length: from 0 to 10, 0.001 drops an x closer than 0.01 to a neighbouring node. Other
// dimensions are ignored without an error.
template <class Traits> void basic_lintab<Traits>::insert_x(real x, real tolerance) {
    traced trace(Traits::insert_x_name);
    if (dimension != 1 && dimension != 2) return;
    int32_t nx = X.length();
    int32_t k = locate(X, 0, x);
    if (lintab_detail::near_node(X, k, x, (X[nx] - X[1]) * tolerance)) return;
    if (dimension == 1) {
        F1.insert_at(k + 1, value1(X, F1, 0, x, last_ix));
    } else {
        for (int32_t j = 1; j <= F2.count(); ++j)
            F2[j].insert_at(k + 1, value1(X, F2[j], 0, x, last_ix));
    }
    // X grows last, because value1 needs the axis and the rows still to be extended to agree. On
    // nodes 1, 2, 4, x = 3 has k = 2 and becomes node 3; k = 0 puts it in front.
    X.insert_at(k + 1, x);
}

template <class Traits> void basic_lintab<Traits>::insert_y(real y, real tolerance) {
    traced trace(Traits::insert_y_name);
    // insert_y_tolerance_first decides whether a wrong dimension is reported at once or after the
    // nearness test, where a y close to a node returns without complaint.
    if (!Traits::insert_y_tolerance_first && dimension != 2) trap_error("insert_y bad dimension");
    int32_t nx = X.length();
    int32_t ny = Y.length();
    int32_t ky = locate(Y, 0, y);
    // An empty Y axis (a table of one dimension) holds no y near the new one.
    if (ny >= 1 && lintab_detail::near_node(Y, ky, y, (Y[ny] - Y[1]) * tolerance)) return;
    if (dimension != 2) trap_error("insert_y bad dimension");
    vector row;
    row.resize(nx, -1);
    // The new row must be computed while F2 and Y still match, before either is enlarged.
    for (int32_t i = 1; i <= nx; ++i)
        row[i] = value2(F2, X[i], y);
    F2.Resize(ny + 1, -1);
    // Running downwards moves each row before its slot is reused: with ny = 3 and ky = 1, row 3
    // goes to 4, then 2 to 3, which frees slot 2.
    for (int32_t j = ny; j >= ky + 1; --j)
        F2[j + 1] = std::move(F2[j]);
    F2[ky + 1] = std::move(row);
    Y.insert_at(ky + 1, y);
}

// Refines this table's axes with the nodes of other, whose values are never read. Each insertion
// is tested against the axis as extended so far, so nodes of other that lie close together are
// thinned as well.
template <class Traits> void basic_lintab<Traits>::merge(basic_lintab &other, real tolerance) {
    traced trace(Traits::merge_name);
    if (dimension <= 0) return;
    if (dimension == 3) trap_error("unimplemented Table Merge");
    for (int32_t i = 1; i <= other.X.length(); ++i)
        insert_x(other.X[i], tolerance);
    if (dimension != 2) return;
    for (int32_t j = 1; j <= other.Y.length(); ++j)
        insert_y(other.Y[j], tolerance);
}
