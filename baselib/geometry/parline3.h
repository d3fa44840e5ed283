#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"

// Line and segment geometry on the double points: crossings of 2-D segments with a tolerance
// on their parameters, feet and distances of points on lines and segments, the closest
// approach of two 3-D segments, and the parametric 3-D line with its cut record.
//
// These are the primitives of the mesh generators' inner loops: none of them is traced, and
// none raises. Degenerate input is answered through the result (false, a fallback distance,
// or a hit point of 1e300).

struct dplane;

// 2-D operations; only x and y are read.

// True when AB and ST cross with both segment parameters strictly inside (tol, 1 - tol);
// out is then the crossing. A positive tol keeps crossings away from the ends, a negative
// one admits crossings slightly beyond them. Parallel, collinear and degenerate segments
// never cross.
bool segment_intersect2(const dpoint &a, const dpoint &b, const dpoint &s, const dpoint &t,
                        dpoint &out, double tol);
// The same test on coordinates, without the point; only an exactly zero determinant counts as
// parallel.
bool segments_cross2(double ax, double ay, double bx, double by, double sx, double sy, double tx,
                     double ty, double tol);
// The line a x + b y + c = 0 through p1 and p2 with a unit normal pointing to the right of
// p1 -> p2. p1 and p2 must differ.
void line_coefs2(double out[3], const dpoint &p1, const dpoint &p2);
// The parameter of the foot of p along AB: 0 at A, 1 at B. A and B must differ.
double segment_along2(const dpoint &p, const dpoint &a, const dpoint &b);
// The offset of p across AB in units of |B - A|, positive to the left of A -> B.
double segment_across2(const dpoint &p, const dpoint &a, const dpoint &b);
// out = (along, across).
void segment_coords2(double out[2], const dpoint &p, const dpoint &a, const dpoint &b);
// The distance from p to the segment AB, and its closest point in foot. When A = B the
// distance is |p - A| and foot is left as it was.
double segment_foot2(dpoint &foot, const dpoint &p, const dpoint &a, const dpoint &b);
double segment_distance2(const dpoint &p, const dpoint &a, const dpoint &b);
// The signed distance of p from the line AB, positive to the left of A -> B; |p - A| when
// A = B.
double line_distance2(const dpoint &p, const dpoint &a, const dpoint &b);

// 3-D operations.

struct segment3rec {
    dpoint3 start;
    dpoint3 end;
};

void segment3_set(segment3rec &segment, const dpoint3 &p1, const dpoint3 &p2);
// The cosine of the angle at p between the directions to a and to b.
double angle_cos3(const dpoint3 &p, const dpoint3 &a, const dpoint3 &b);
// The distance from p to the segment AB, and its closest point in out. When A = B the
// distance is |p - A| and out is left as it was.
double point_segment_closest3(dpoint3 &out, const dpoint3 &p, const dpoint3 &a, const dpoint3 &b);
double segment_distance3(const dpoint3 &p, const dpoint3 &a, const dpoint3 &b);
// The closest points p on AB and q on ST, and their distance.
double segments_closest3(dpoint3 &p, const dpoint3 &a, const dpoint3 &b, dpoint3 &q,
                         const dpoint3 &s, const dpoint3 &t);
double segments_distance3(const dpoint3 &a, const dpoint3 &b, const dpoint3 &s, const dpoint3 &t);

// The line origin + lambda * direction, direction of unit length.
struct parline3 {
    double length = 0; // the distance between the two points it was set from
    dpoint3 origin;
    dpoint3 direction;

    // Through p1 and p2, which must differ.
    void set(const dpoint3 &p1, const dpoint3 &p2);
    // The line where two planes meet, its direction's largest component made positive;
    // false, changing nothing, when the planes are parallel. length is not touched.
    bool intersect_planes(const dplane &first, const dplane &second);
};

// A line that collects its crossings with segments: the last hit, its parameter, and the
// range of parameters met so far. A caller that wants the range of its own crossings sets
// tmin and tmax to suitable extremes first.
struct parline3x : parline3 {
    dpoint3 hit;
    double tmin = 0;
    double tmax = 0;
    double t = 0;

    // True when the line crosses the segment p1 p2 with segment parameter in
    // [-tol, 1 + tol]; records hit, t and widens [tmin, tmax]. A segment parallel to the line
    // sets hit to 1e300 in every coordinate; any other miss leaves the record alone.
    bool cut_segment(const dpoint3 &p1, const dpoint3 &p2, double tol);
};
