#pragma once
#include <cstdint>

#include "baselib/containers/dmatrix.h"
#include "baselib/geometry/dpoint.h"

// Shape measures of simplices: the inscribed and circumscribed spheres of a tetrahedron, the
// circles of a 3-D triangle with its quality ratio, and the solid angle at a tetrahedron
// corner. The records own a 3x3 matrix for their small solves, so they move but do not copy.

struct dsphere {
    dmatrix work; // the matrix of the solves, 3x3
    dpoint3 incentre;
    dpoint3 circumcentre;
    double inradius = 0;
    double inradius2 = 0;
    double circumradius = 0;
    double circumradius2 = 0;

    dsphere();
    dsphere(dsphere &&other) noexcept = default;

    // The sphere through the four corners; returns its radius. Four coplanar corners have
    // none: the centre is then p1 and the radius 0.
    double set_circumsphere(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                            const dpoint3 &p4);
    // The sphere touching the four faces; returns its radius, or 0 when a face is degenerate
    // or the tetrahedron is flat.
    double set_insphere(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &p4);
};

// A 1-based vector of spheres: elements[1..length] in use, elements[0] unused, storage of
// capacity + 1 records counted on the calling thread.
class dspherevector {
public:
    int32_t length = 0;
    int32_t capacity = 0;
    dsphere *elements = nullptr;

    dspherevector() = default;
    dspherevector(int32_t length, int32_t capacity);
    dspherevector(const dspherevector &) = delete;
    dspherevector &operator=(const dspherevector &) = delete;
    ~dspherevector();

    dsphere &operator[](int32_t i) { return elements[i]; }
    const dsphere &operator[](int32_t i) const { return elements[i]; }

    // Sets the length; grows the storage to max(capacity, length) records when it holds
    // fewer, moving the existing records (with their matrices) and making the rest empty.
    void resize(int32_t length, int32_t capacity);

private:
    void free_storage();
};

// The circles of a triangle in the plane n . x = v.
struct dcircle3 {
    double inradius = 0;
    double circumradius = 0;
    dpoint3 centroid;
    dpoint3 circumcentre;
    dpoint3 spare;
    dmatrix work; // 3x3

    dcircle3();

    // Radii, centroid and circumcentre; returns circumradius / inradius, the quality ratio:
    // 2 for an equilateral triangle, larger for worse shapes. The area is held at
    // s^2 (s the half perimeter) at least, so a flat triangle has a large but finite
    // ratio; three coincident corners give 1e300.
    double set(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &n, double v);
};

// The solid angle at p0 spanned by the edges to p1, p2 and p3, as a fraction of the full
// sphere; 0 when two edges are (nearly) collinear or an edge has no length.
double solid_angle_fraction(const dpoint3 &p0, const dpoint3 &p1, const dpoint3 &p2,
                            const dpoint3 &p3);
// The same from the three edges already divided by their lengths (none of them 0), for a
// caller that spans many angles from one point.
double solid_angle_fraction_units(const dpoint3 &u1, const dpoint3 &u2, const dpoint3 &u3);
