#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "baselib/geometry/dpoint.h"

// The quality of a tetrahedral mesh, measured the same way for the 3D mesher's own meshes and
// for the meshes the reference meshers write: the smallest dihedral angle, the mean of each
// tetrahedron's smallest dihedral angle, the mean radius ratio (three times the inscribed over
// the circumscribed radius, 1 for a regular tetrahedron) and a histogram of the smallest angles.
namespace mesh3d_bench {

struct quality {
    uint64_t digest = 1469598103934665603ull; // of the cells' nodes and the nodes' positions
    int32_t tets = 0;
    double min_dihedral = 180, mean_min_dihedral = 0, radius_ratio = 0;
    int32_t histogram[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}; // by 5 degrees, the last 40 and more
};

inline dpoint3 sub(const dpoint3 &a, const dpoint3 &b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline dpoint3 cross(const dpoint3 &a, const dpoint3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(const dpoint3 &a, const dpoint3 &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline double norm(const dpoint3 &a) {
    return std::sqrt(dot(a, a));
}

// FNV-1a over the bytes of a word: two runs built the same mesh when their digests agree.
inline uint64_t mix(uint64_t h, uint64_t word) {
    for (int32_t i = 0; i < 8; ++i) {
        h ^= (word >> (8 * i)) & 0xff;
        h *= 1099511628211ull;
    }
    return h;
}

// Adds one tetrahedron's figures to the sums; finish() turns the sums into means.
inline void add_tet(quality &q, const dpoint3 (&p)[4]) {
    static const int32_t faces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    // Outward face normals, face k opposite vertex k; areas.
    dpoint3 n[4];
    double total_area = 0;
    for (int32_t k = 0; k < 4; ++k) {
        const dpoint3 &a = p[faces[k][0]], &b = p[faces[k][1]], &e = p[faces[k][2]];
        n[k] = cross(sub(b, a), sub(e, a));
        total_area += norm(n[k]) / 2;
    }
    double smallest = 180;
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = i + 1; j < 4; ++j) {
            const double c2 = -dot(n[i], n[j]) / (norm(n[i]) * norm(n[j]));
            smallest = std::min(smallest, std::acos(std::clamp(c2, -1.0, 1.0)) * 180 / M_PI);
        }
    const double volume =
        std::fabs(dot(sub(p[1], p[0]), cross(sub(p[2], p[0]), sub(p[3], p[0])))) / 6;
    // Circumradius from the edge lengths: R = sqrt((aA+bB+cC)(aA+bB-cC)(aA-bB+cC)(-aA+bB+cC))
    // / (24 V) with opposite edge pairs.
    const double a = norm(sub(p[0], p[1])), A = norm(sub(p[2], p[3]));
    const double b = norm(sub(p[0], p[2])), B = norm(sub(p[1], p[3]));
    const double e = norm(sub(p[0], p[3])), E = norm(sub(p[1], p[2]));
    const double x = a * A, y = b * B, z = e * E;
    const double product = (x + y + z) * (x + y - z) * (x - y + z) * (-x + y + z);
    const double circumradius = volume > 0 ? std::sqrt(std::max(0.0, product)) / (24 * volume) : 0;
    const double inradius = total_area > 0 ? 3 * volume / total_area : 0;
    ++q.tets;
    q.min_dihedral = std::min(q.min_dihedral, smallest);
    q.mean_min_dihedral += smallest;
    q.radius_ratio += circumradius > 0 ? 3 * inradius / circumradius : 0;
    ++q.histogram[std::min(8, int32_t(smallest / 5))];
}

inline void finish(quality &q) {
    if (q.tets == 0) return;
    q.mean_min_dihedral /= q.tets;
    q.radius_ratio /= q.tets;
}

// One line of figures and one of the histogram. The wall time and the processor time of the
// build: on a machine shared with other work the processor time is the fairer measure of one
// thread's rate.
inline void print_line(const char *who, const quality &q, double seconds, double cpu) {
    std::printf("  %-34s %8.2f s (%.2f s processor) %8d tets %9.0f tets/s (%.0f per processor "
                "second)  min dihedral %6.2f  mean min dihedral %6.2f  radius ratio %.4f\n",
                who, seconds, cpu, q.tets, seconds > 0 ? q.tets / seconds : 0,
                cpu > 0 ? q.tets / cpu : 0, q.min_dihedral, q.mean_min_dihedral, q.radius_ratio);
    std::printf("  %-34s smallest dihedral angles by 5 degrees:", "");
    for (int32_t k = 0; k < 9; ++k)
        std::printf(" %d", q.histogram[k]);
    std::printf("\n");
}

} // namespace mesh3d_bench
