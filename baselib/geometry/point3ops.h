#pragma once
#include "baselib/geometry/dpoint.h"

// Vector arithmetic on 3-D points for the geometry modules, written out component by
// component so that every result is the same bit for bit as the formulas it implements.

inline dpoint3 sub3(const dpoint3 &a, const dpoint3 &b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline dpoint3 add3(const dpoint3 &a, const dpoint3 &b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline dpoint3 scale3(const dpoint3 &a, double f) {
    return {a.x * f, a.y * f, a.z * f};
}
inline dpoint3 div3(const dpoint3 &a, double f) {
    return {a.x / f, a.y / f, a.z / f};
}
// a + f * d
inline dpoint3 along3(const dpoint3 &a, double f, const dpoint3 &d) {
    return {a.x + f * d.x, a.y + f * d.y, a.z + f * d.z};
}
inline double dot3(const dpoint3 &a, const dpoint3 &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline dpoint3 cross3(const dpoint3 &a, const dpoint3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
