/*
 * Builds planes from three points by the cross product of two edges, and answers distances, cuts,
 * hits and overlaps from the resulting unit normal and offset. Collinear points leave a zero
 * normal and area, which some steps test for and others carry through as a zero distance. Patches
 * add the corners, whose barycentric coordinates decide whether a foot or hit lies inside. Several
 * triangle functions build a temporary plane or patch and query it. The vectors at the end keep
 * such records in counted storage.
 */
#include "baselib/geometry/dplane.h"

#include <algorithm>
#include <cmath>

#include "baselib/geometry/parline3.h"
#include "baselib/geometry/point3ops.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

// ---- dplane ----

uint8_t dplane::set(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3) {
    dpoint3 n = cross3(sub3(p2, p1), sub3(p3, p1));
    double m = n.magnitude();
    // Only an exact 0 counts as collinear; N and D0 are then both 0. The points (0,0,0), (2,0,0),
    // (0,3,0) give n = (0,0,6), so A = 6 and N = (0,0,1).
    if (m != 0) {
        N = div3(n, m);
        valid = 1;
    } else {
        N = n;
        valid = 0;
    }
    D0 = dot3(N, p1);
    A = m;
    return valid;
}

double dplane::normal_dot(const dpoint3 &v) const {
    return dot3(v, N);
}

void dplane::project(dpoint3 &out, const dpoint3 &q) const {
    // The signed distance is taken back along N, so this works from either side; a degenerate
    // plane returns q itself.
    out = along3(q, -distance(q), N);
}

void dplane::project2(double out[2], const dpoint3 &q) const {
    dpoint3 foot;
    project(foot, q);
    out[0] = foot.x;
    out[1] = foot.y;
}

double dplane::sine_to_normal(const dpoint3 &v) const {
    double c = dot3(v, N);
    // Two unit vectors can have a dot product a rounding above 1: the sine is then 0, not
    // the square root of a negative number.
    return std::sqrt(std::max(0.0, 1 - c * c));
}

bool dplane::cut_segment(dpoint3 &out, const dpoint3 &p, const dpoint3 &q) const {
    dpoint3 d = sub3(q, p);
    double f = dot3(N, d);
    double a = D0 - dot3(N, p);
    if (f != 0) {
        // Solves N . (p + a d) = D0. For the plane z = 1 and a segment from z = 0 to z = 4, a =
        // 1/4. out is set even when a falls outside 0 to 1.
        a = a / f;
        out = along3(p, a, d);
        return 0 <= a && a <= 1;
    }
    // Here a is still the undivided offset of p from the plane, so 0 means that the segment lies
    // in it. A degenerate plane also ends here, with p and true.
    if (a != 0) {
        out = {FBIG, FBIG, FBIG};
        return false;
    }
    out = p;
    return true;
}

void dplane::print(FILE *file, const char *label) const {
    std::fprintf(file, "%s N=(%g,%g,%g) D0=%g A=%g\n", label, N.x, N.y, N.z, D0, A);
}

// ---- patchd ----

uint8_t patchd::set(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3) {
    // The corners are kept even when the points are collinear, because distance_to then measures
    // by the edges.
    corners[0] = p1;
    corners[1] = p2;
    corners[2] = p3;
    return dplane::set(p1, p2, p3);
}

double patchd::hit_inside(const dpoint3 &p, const dpoint3 &v, double l, double dmax, double tol) {
    // hitpoint and hitbary are overwritten before the test, so after a miss they describe the
    // point outside the triangle.
    hitpoint = along3(p, l, v);
    barycentric3(hitbary, hitpoint, corners[0], corners[1], corners[2]);
    if (hitbary.x < -tol || hitbary.y < -tol || hitbary.z < -tol) return dmax;
    return l;
}

double patchd::distance_to(dpoint3 &foot, const dpoint3 &p, uint8_t inside_test, uint8_t edges) {
    if (A != 0) {
        double l = dot3(N, p) - D0;
        foot = along3(p, -l, N);
        if (!inside_test) return std::fabs(l);
        barycentric3(hitbary, foot, corners[0], corners[1], corners[2]);
        if (hitbary.x >= 0 && hitbary.y >= 0 && hitbary.z >= 0) return std::fabs(l);
    } else {
        foot = p;
    }
    // foot then holds the projection outside the triangle, or p itself for a degenerate patch.
    if (!edges) return BIG;
    // An edge that is a single point is its own closest point.
    dpoint3 near1 = corners[1];
    dpoint3 near2 = corners[2];
    dpoint3 near3 = corners[0];
    double d1 = point_segment_closest3(near1, p, corners[1], corners[2]);
    double d2 = point_segment_closest3(near2, p, corners[2], corners[0]);
    double d3 = point_segment_closest3(near3, p, corners[0], corners[1]);
    // On a tie the later edge wins; the distance is the same.
    if (d1 < d2 && d1 < d3) {
        foot = near1;
        return d1;
    }
    if (d2 < d3) {
        foot = near2;
        return d2;
    }
    foot = near3;
    return d3;
}

bool patchd::foot_inside(const dpoint3 &p) const {
    const double l = dot3(N, p) - D0;
    const dpoint3 foot = along3(p, -l, N);
    // barycentric3's coordinates, one at a time.
    const dpoint3 &c1 = corners[0], &c2 = corners[1], &c3 = corners[2];
    const dpoint3 n = cross3(sub3(c2, c1), sub3(c3, c1));
    const double n2 = n.magnitude2();
    // Written as a negated >= so that the NaN from a zero area counts as outside. The operands
    // follow barycentric3 in the same order, so that both tests round alike.
    if (!(dot3(cross3(sub3(c3, c2), sub3(foot, c2)), n) / n2 >= 0)) return false;
    if (!(dot3(cross3(sub3(c1, c3), sub3(foot, c3)), n) / n2 >= 0)) return false;
    return dot3(cross3(sub3(c2, c1), sub3(foot, c1)), n) / n2 >= 0;
}

// ---- Triangles ----

void barycentric3(dpoint3 &out, const dpoint3 &p, const dpoint3 &c1, const dpoint3 &c2,
                  const dpoint3 &c3) {
    dpoint3 n = cross3(sub3(c2, c1), sub3(c3, c1));
    double n2 = n.magnitude2();
    // Each coordinate is the signed area opposite its corner over the whole area. For corners
    // (0,0,0), (1,0,0), (0,1,0) and p = (0.25,0.25,0) the result is (0.5,0.25,0.25). Any offset of
    // p along n drops out in the dot product; collinear corners divide by 0.
    double l1 = dot3(cross3(sub3(c3, c2), sub3(p, c2)), n) / n2;
    double l2 = dot3(cross3(sub3(c1, c3), sub3(p, c3)), n) / n2;
    double l3 = dot3(cross3(sub3(c2, c1), sub3(p, c1)), n) / n2;
    out = {l1, l2, l3};
}

double triangle_area3(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3) {
    return 0.5 * cross3(sub3(p2, p1), sub3(p3, p1)).magnitude();
}

double triangle_area2(const dpoint &a, const dpoint &p2, const dpoint &p3) {
    return 0.5 * ((p2.x - a.x) * (p3.y - a.y) - (p2.y - a.y) * (p3.x - a.x));
}

void triangle_normal3(dpoint3 &out, const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3) {
    out = cross3(sub3(p2, p1), sub3(p3, p1));
}

double triangle_normal_dot(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                           const dpoint3 &v) {
    return dot3(cross3(sub3(p2, p1), sub3(p3, p1)), v);
}

double plane_distance3(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &q) {
    return dplane(p1, p2, p3).distance(q);
}

double plane_offset3(const dpoint3 &a, const dpoint3 &b) {
    // The sign is opposite to D0: this is the offset d of the form N . p + d = 0.
    return -dot3(a, b);
}

double plane_offset_points3(const dpoint3 &q, const dpoint3 &p1, const dpoint3 &p2,
                            const dpoint3 &p3) {
    return -dot3(q, dplane(p1, p2, p3).N);
}

double triangle_sine3(const dpoint3 &v, const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3) {
    return dplane(p1, p2, p3).sine_to_normal(v);
}

double component_along3(const dpoint3 &v, const dpoint3 &a, const dpoint3 &b) {
    dpoint3 d = sub3(b, a);
    // a and b must differ, or this divides 0 by 0.
    return dot3(v, d) / d.magnitude();
}

double triangle_distance3(dpoint3 &foot, const dpoint3 &p, const dpoint3 &p1, const dpoint3 &p2,
                          const dpoint3 &p3, uint8_t inside_test, uint8_t edges) {
    patchd patch(p1, p2, p3);
    return patch.distance_to(foot, p, inside_test, edges);
}

double dihedral_angle(const patchd &first, const patchd &second, const dpoint3 &axis) {
    const dpoint3 &n1 = first.N;
    const dpoint3 &n2 = second.N;
    double f = -dot3(n1, n2);
    // Nearly equal or opposite normals have almost no cross product to divide by, so both cases
    // are answered before it is formed.
    if (f < -0.999999) return PI;
    if (1 - f < 1e-12) return 0;
    dpoint3 c = cross3(n1, n2);
    // The cosine between the axis and the planes' common line, about 1 or -1 when they are
    // aligned, stands in for the sine. With the normals 60 degrees apart, f = -0.5 and y = 1 give
    // about 117 degrees, not 120.
    double y = dot3(axis, c) / (axis.magnitude() * c.magnitude());
    double theta = std::atan2(y, f);
    if (theta < 0) theta += TWOPI;
    return theta;
}

namespace {

// Cuts the line with the three edges of a triangle; the parameter range of the crossings is
// left in tmin and tmax (empty when there are none).
void triangle_range(parline3x &line, const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3) {
    line.tmin = FBIG;
    line.tmax = -FBIG;
    line.cut_segment(p1, p2, 1e-9);
    line.cut_segment(p2, p3, 1e-9);
    line.cut_segment(p3, p1, 1e-9);
}

} // namespace

bool triangles_intersect3(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                          const dpoint3 &q1, const dpoint3 &q2, const dpoint3 &q3, double len) {
    // Two triangles intersect when both meet their planes' common line and their ranges on it
    // overlap by len.
    dplane first(p1, p2, p3);
    dplane second(q1, q2, q3);
    parline3x line;
    if (!line.intersect_planes(first, second)) return false;
    triangle_range(line, p1, p2, p3);
    // Without crossings the width is negative, so a len of 0 or more is refused here.
    if (len > line.tmax - line.tmin) return false;
    // Saved now because the second triangle reuses the same line and resets its range.
    double tmin1 = line.tmin;
    double tmax1 = line.tmax;
    triangle_range(line, q1, q2, q3);
    if (len > line.tmax - line.tmin) return false;
    // Ranges 0 to 5 and 3 to 9 overlap by 2, so a len of 2 passes and 3 does not.
    return len <= std::min(tmax1, line.tmax) - std::max(tmin1, line.tmin);
}

// ---- Vectors of planes and patches ----

template <class Record> void planevector<Record>::resize(int32_t new_length, int32_t new_capacity) {
    traced trace("dplane::resize");
    new_capacity = std::max(new_capacity, new_length);
    if (capacity < new_capacity) {
        Record *grown = new Record[size_t(new_capacity) + 1]();
        current_context()->bytes_in_use += (uint64_t(new_capacity) + 1) * sizeof(Record);
        // Copies slot 0 and the records past length too, and must run before the old storage is
        // freed.
        if (capacity > 0) std::copy(elements, elements + capacity + 1, grown);
        // This clears length and capacity, so both are set again afterwards.
        free_storage();
        elements = grown;
        capacity = new_capacity;
    }
    // Shrinking keeps the storage; records past the length reappear unchanged if it grows again.
    length = new_length;
}

template <class Record> void planevector<Record>::release() {
    traced trace("dplane::release");
    free_storage();
}

template <class Record> void planevector<Record>::free_storage() {
    if (elements) {
        delete[] elements;
        // Needs the old capacity, so it comes before the fields are cleared.
        current_context()->bytes_in_use -= (uint64_t(capacity) + 1) * sizeof(Record);
    }
    elements = nullptr;
    length = 0;
    capacity = 0;
}

// The member bodies are compiled only here; another record type needs its own line here to link.
template class planevector<dplane>;
template class planevector<patchd>;
