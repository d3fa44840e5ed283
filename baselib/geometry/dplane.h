#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "baselib/geometry/dpoint.h"

// Planes through three points, triangular plane patches with ray hits, barycentric
// coordinates and distances, free functions on triangles, and the vectors of planes and
// patches that the 3-D mesh generator and mesh relaxation keep.
//
// The plane and triangle primitives run in the generators' inner loops and are not traced;
// degenerate input is answered through results (0, dmax, 1e300), never raised.

// The plane N . p = D0.
struct dplane {
    dpoint3 N;         // unit normal; zero when the defining points are collinear
    double D0 = 0;     // offset
    double A = 0;      // |(p2 - p1) x (p3 - p1)|: twice the area of the defining triangle
    uint8_t valid = 0; // 0 when the defining points are collinear

    dplane() = default;
    dplane(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3) { set(p1, p2, p3); }

    // The plane through the three points, its normal along (p2 - p1) x (p3 - p1); returns
    // valid.
    uint8_t set(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3);
    // N . q - D0: positive on the side the normal points to.
    double distance(const dpoint3 &q) const { return N.x * q.x + N.y * q.y + N.z * q.z - D0; }
    double normal_dot(const dpoint3 &v) const;
    // The foot of q on the plane, and its x and y.
    void project(dpoint3 &out, const dpoint3 &q) const;
    void project2(double out[2], const dpoint3 &q) const;
    // The sine of the angle between the unit vector v and the normal.
    double sine_to_normal(const dpoint3 &v) const;
    // Where the line through p and q meets the plane, in out; true when that point lies on
    // the segment. A segment in the plane gives p and true; one parallel to the plane off
    // it gives (1e37, 1e37, 1e37) and false.
    bool cut_segment(dpoint3 &out, const dpoint3 &p, const dpoint3 &q) const;
    // "label N=(x,y,z) D0=d A=a"
    void print(FILE *file, const char *label) const;
};

// A triangle of the plane, with the results of its last ray hit or inside test.
struct patchd : dplane {
    dpoint3 corners[3];
    dpoint3 hitpoint; // where the last ray met the plane
    dpoint3 hitbary;  // barycentric coordinates of the last hit or projected foot

    patchd() = default;
    patchd(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3) { set(p1, p2, p3); }

    uint8_t set(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3);
    // The ray parameter at which p + l v meets the triangle (barycentric coordinates down
    // to -tol), or dmax for no hit closer than dmax. With front_only, only rays that start on
    // the normal's side and move towards the plane count, and hits closer than a millionth
    // of dmax are ignored. Keeps hitpoint and hitbary.
    // The tests on the plane alone are taken here, so that the rays that miss the plane, or
    // with front_only meet it from behind, cost no call.
    double hit_ray(const dpoint3 &p, const dpoint3 &v, double dmax, double tol,
                   uint8_t front_only) {
        const double h = (N.x * p.x + N.y * p.y + N.z * p.z) - D0;
        const double c = N.x * v.x + N.y * v.y + N.z * v.z;
        // No hit closer than dmax; this also covers a ray parallel to the plane (c = 0) and a
        // degenerate patch.
        if (std::fabs(h) >= std::fabs(c) * dmax) return dmax;
        const double l = -h / c;
        // With front_only, a ray must start on the normal side and move towards the plane.
        if (front_only && (h <= 0 || c >= 0 || l <= dmax * 1e-6)) return dmax;
        return hit_inside(p, v, l, dmax, tol);
    }
    // The distance from p to the plane, with its foot. With inside_test, a foot outside the
    // triangle does not count: with edges the nearest edge gives the distance and foot,
    // without it the result is 1e300. A degenerate patch is measured by its edges only.
    double distance_to(dpoint3 &foot, const dpoint3 &p, uint8_t inside_test, uint8_t edges);
    // Whether the foot of p on the plane lies in the triangle, as distance_to's inside test
    // decides it (every barycentric coordinate at least 0), for a patch of non-zero area;
    // the coordinates are not kept.
    bool foot_inside(const dpoint3 &p) const;

private:
    // hit_ray's steps on the triangle: the hit at ray parameter l, or dmax outside.
    double hit_inside(const dpoint3 &p, const dpoint3 &v, double l, double dmax, double tol);
};

// Barycentric coordinates of p (taken in the triangle's plane) with respect to c1, c2, c3.
void barycentric3(dpoint3 &out, const dpoint3 &p, const dpoint3 &c1, const dpoint3 &c2,
                  const dpoint3 &c3);
double triangle_area3(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3);
// Signed: positive when a, p2, p3 run counter-clockwise.
double triangle_area2(const dpoint &a, const dpoint &p2, const dpoint &p3);
// (p2 - p1) x (p3 - p1), not normalised.
void triangle_normal3(dpoint3 &out, const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3);
double triangle_normal_dot(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                           const dpoint3 &v);
double plane_distance3(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &q);
double plane_offset3(const dpoint3 &a, const dpoint3 &b);
double plane_offset_points3(const dpoint3 &q, const dpoint3 &p1, const dpoint3 &p2,
                            const dpoint3 &p3);
double triangle_sine3(const dpoint3 &v, const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3);
// The component of v along the direction from a to b.
double component_along3(const dpoint3 &v, const dpoint3 &a, const dpoint3 &b);
double triangle_distance3(dpoint3 &foot, const dpoint3 &p, const dpoint3 &p1, const dpoint3 &p2,
                          const dpoint3 &p3, uint8_t inside_test, uint8_t edges);
// A pseudo-angle in [0, 2 pi) that orders planes around the axis; not the geometric angle.
// Equal normals give pi, opposite normals 0.
double dihedral_angle(const patchd &first, const patchd &second, const dpoint3 &axis);
// True when the two triangles cross along a segment at least len long.
bool triangles_intersect3(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                          const dpoint3 &q1, const dpoint3 &q2, const dpoint3 &q3, double len);

// A 1-based vector of planes or patches: elements[1..length] in use, elements[0] unused,
// storage of capacity + 1 records counted on the calling thread. Not copyable.
template <class Record> class planevector {
public:
    int32_t length = 0;
    int32_t capacity = 0;
    Record *elements = nullptr;

    planevector() = default;
    planevector(const planevector &) = delete;
    planevector &operator=(const planevector &) = delete;
    ~planevector() { free_storage(); }

    Record &operator[](int32_t i) { return elements[i]; }
    const Record &operator[](int32_t i) const { return elements[i]; }

    // Sets the length; grows the storage to max(capacity, length) records when it holds
    // fewer, keeping the old ones. New records are zero.
    void resize(int32_t new_length, int32_t new_capacity);
    void release();

private:
    // Not traced, for the destructor: entering a name delivers a pending interrupt as an
    // exception, which must never leave a destructor.
    void free_storage();
};

using dplanevector = planevector<dplane>;
using patchdvector = planevector<patchd>;
extern template class planevector<dplane>;
extern template class planevector<patchd>;
