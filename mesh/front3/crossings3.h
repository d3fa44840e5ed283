#pragma once
#include <cmath>
#include <cstdint>

#include "baselib/geometry/dpoint.h"
#include "baselib/geometry/point3ops.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/lvector.h"

// The crossing rules of the 3D front's cut tests, shared by the advance and the taco test.
namespace crossings3 {

// Where the edge e-e' (signed heights h and h' over the plane) meets the plane, in x; false
// when it does not count. For a face of three front nodes a crossing up to a tenth beyond
// either end counts and an edge in the plane crosses at its middle; for a face with a new
// point the ends must lie strictly on opposite sides.
inline bool crossing_of_three(dpoint3 &x, const dpoint3 &e, double h, const dpoint3 &e2,
                              double h2) {
    if (h != h2) {
        const double t = -h2 / (h - h2);
        if (!(t > -0.1 && t < 1.1)) return false;
        x = add3(scale3(e, t), scale3(e2, 1 - t));
        return true;
    }
    if (h != 0) return false;
    x = dpoint3{(e.x + e2.x) / 2, (e.y + e2.y) / 2, (e.z + e2.z) / 2};
    return true;
}

inline bool crossing_with_point(dpoint3 &x, const dpoint3 &e, double h, const dpoint3 &e2,
                                double h2) {
    if (!((h > 0 && h2 < 0) || (h < 0 && h2 > 0))) return false;
    const double w = std::fabs(h2) / (std::fabs(h) + std::fabs(h2));
    x = add3(scale3(e, w), scale3(e2, 1 - w));
    return true;
}

// The longest edge the cut tests walk from the node (to its ring nodes of higher number), in
// rad, with a margin for the rounding of those tests near it in slack; false when there is
// none. A node farther than that from where a crossing would count has no edge that counts.
inline bool edge_reach(const dpoint3vector &pos, const lvector &ring, int32_t node, double &rad,
                       double &slack) {
    const dpoint3 &p = pos[node];
    double most = -1;
    for (int32_t other : ring) {
        if (other <= node) continue;
        const double d2 = p.distance2(pos[other]);
        // An edge of no finite length gives no crossing a test could count.
        if (d2 > most) most = d2;
    }
    if (most < 0) return false;
    rad = std::sqrt(most);
    // The heights and crossings the tests compute round by a few units in the last place of
    // the coordinates.
    slack = 1e-9 * rad + 1e-12 * (std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z));
    return true;
}

} // namespace crossings3
