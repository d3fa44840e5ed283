#pragma once
#include <cstdint>

// Clipping of a segment to an axis-aligned rectangle (bounds inclusive), shared by the
// rectangles of every coordinate type. Wide is the type the interpolations are computed in
// (the coordinates' own for floating point, int64_t for integers): each multiplies first and
// then divides.
//
// The result: 0 when the segment lies inside, bit 1 when the first end was moved onto the
// border, bit 2 when the second end was, and 4 when the segment lies outside (the outputs
// then hold the ends as far as they were moved, and are not to be drawn). The outputs may
// be the inputs themselves.
//
// One pass suffices: x is clipped before y, and the y sides are classified again after the
// x clips, so a segment that passes outside a corner is caught before the y clips. No
// denominator is zero: an end is only moved towards a bound that the two ends lie on
// different sides of.

namespace clipsegment {

template <class T> int32_t side(T value, T low, T high) {
    if (value < low) return -1;
    if (value > high) return 1;
    return 0;
}

// d * num / den, multiplied first. For 32-bit coordinates the product of two coordinate
// differences can pass 2^63, so it is formed on the magnitudes, which always fit an unsigned
// 64-bit word; the quotient truncates toward zero as a signed division would.
template <class Real> Real scaled(Real d, Real num, Real den) {
    return d * num / den;
}
inline int64_t scaled(int64_t d, int64_t num, int64_t den) {
    auto magnitude = [](int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); };
    uint64_t q = magnitude(d) * magnitude(num) / magnitude(den);
    bool negative = ((d < 0) != (num < 0)) != (den < 0);
    return negative ? -int64_t(q) : int64_t(q);
}

// The coordinate of p at which the segment p-q reaches `to` along the other axis.
template <class Wide, class T> T cross_at(T p_along, T q_along, T p_other, T q_other, T to) {
    Wide moved = scaled(Wide(q_other) - Wide(p_other), Wide(to) - Wide(p_along),
                        Wide(q_along) - Wide(p_along));
    return static_cast<T>(Wide(p_other) + moved);
}

// Moves each end whose side code is not 0 onto the bound of that side along one axis,
// sliding it along the segment; returns bit 1 for a moved first end, bit 2 for the second.
// Both moves start from the (possibly moved) first end.
template <class Wide, class Point, class T>
int32_t clip_axis(Point &p, Point &q, T Point::*along, T Point::*across, int32_t p_side,
                  int32_t q_side, T low, T high) {
    int32_t moved = 0;
    if (p_side != 0) {
        T bound = p_side < 0 ? low : high;
        p.*across = cross_at<Wide>(p.*along, q.*along, p.*across, q.*across, bound);
        p.*along = bound;
        moved |= 1;
    }
    if (q_side != 0) {
        T bound = q_side < 0 ? low : high;
        q.*across = cross_at<Wide>(p.*along, q.*along, p.*across, q.*across, bound);
        q.*along = bound;
        moved |= 2;
    }
    return moved;
}

template <class Wide, class Point, class T>
int32_t clip(Point &out1, Point &out2, const Point &a, const Point &b, T xmin, T ymin, T xmax,
             T ymax) {
    Point p = a;
    Point q = b;
    int32_t result = 4;
    if (side(p.x, xmin, xmax) * side(q.x, xmin, xmax) != 1 &&
        side(p.y, ymin, ymax) * side(q.y, ymin, ymax) != 1) {
        int32_t moved = clip_axis<Wide>(p, q, &Point::x, &Point::y, side(p.x, xmin, xmax),
                                        side(q.x, xmin, xmax), xmin, xmax);
        int32_t py = side(p.y, ymin, ymax);
        int32_t qy = side(q.y, ymin, ymax);
        if (py * qy != 1)
            result = moved | clip_axis<Wide>(p, q, &Point::y, &Point::x, py, qy, ymin, ymax);
    }
    out1 = p;
    out2 = q;
    return result;
}

} // namespace clipsegment
