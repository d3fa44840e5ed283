#include "baselib/geometry/dsphere.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "baselib/geometry/dplane.h"
#include "baselib/geometry/point3ops.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

void set_row(dmatrix &m, int32_t i, const dpoint3 &row) {
    m(i, 1) = row.x;
    m(i, 2) = row.y;
    m(i, 3) = row.z;
}

void make_work(dmatrix &work) {
    work.Create(0, 0, 0);
    work.Resize(3, 3, 0);
}

} // namespace

// ---- dsphere ----

dsphere::dsphere() {
    make_work(work);
}

double dsphere::set_circumsphere(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                                 const dpoint3 &p4) {
    traced trace("dsphere::set_circumsphere");
    // The centre c = p1 - x is as far from p_i as from p1: 2 (p1 - p_i) . x = |p1 - p_i|^2.
    circumradius = 0;
    const dpoint3 *others[3] = {&p2, &p3, &p4};
    double rhs[3];
    for (int32_t i = 0; i < 3; ++i) {
        dpoint3 d = sub3(p1, *others[i]);
        set_row(work, i + 1, scale3(d, 2));
        rhs[i] = d.magnitude2();
    }
    // A flat tetrahedron leaves x = 0.
    dpoint3 x;
    work.Solve3(x, dpoint3{rhs[0], rhs[1], rhs[2]});
    circumcentre = sub3(p1, x);
    circumradius2 = p1.distance2(circumcentre);
    circumradius = std::sqrt(circumradius2);
    return circumradius;
}

double dsphere::set_insphere(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                             const dpoint3 &p4) {
    traced trace("dsphere::set_insphere");
    // Every face's normal points the same way, inwards or outwards, whatever the order
    // of the corners.
    inradius = 0;
    dplane faces[4];
    faces[0].set(p2, p4, p3);
    faces[1].set(p3, p4, p1);
    faces[2].set(p1, p4, p2);
    faces[3].set(p1, p2, p3);
    for (const dplane &face : faces)
        if (!(face.A > 0)) return 0;
    // The point whose signed distances from the four planes are equal.
    for (int32_t i = 1; i <= 3; ++i)
        set_row(work, i, sub3(faces[i].N, faces[0].N));
    dpoint3 rhs{faces[1].D0 - faces[0].D0, faces[2].D0 - faces[0].D0, faces[3].D0 - faces[0].D0};
    // A flat tetrahedron has no such point; its inscribed sphere has no radius, and the
    // centre of an earlier call must not be taken for one.
    if (!work.Solve3(incentre, rhs)) return 0;
    inradius = std::fabs(faces[0].distance(incentre));
    inradius2 = inradius * inradius;
    return inradius;
}

// ---- dspherevector ----

namespace {

uint64_t sphere_bytes(int32_t capacity) {
    return (uint64_t(capacity) + 1) * sizeof(dsphere);
}

// capacity + 1 records of raw storage, counted on the calling thread; the caller constructs
// them.
dsphere *allocate_spheres(int32_t capacity) {
    void *raw = ::operator new(sizeof(dsphere) * (size_t(capacity) + 1));
    current_context()->bytes_in_use += sphere_bytes(capacity);
    return static_cast<dsphere *>(raw);
}

// Empty records in slots first..capacity of fresh storage. Only their matrices can fail: the
// storage is then given back whole and the error passes on.
void construct_empty(dsphere *storage, int32_t first, int32_t capacity) {
    int32_t made = first;
    try {
        for (; made <= capacity; ++made)
            new (storage + made) dsphere();
    } catch (...) {
        for (int32_t i = first; i < made; ++i)
            storage[i].~dsphere();
        ::operator delete(storage);
        current_context()->bytes_in_use -= sphere_bytes(capacity);
        throw;
    }
}

} // namespace

dspherevector::dspherevector(int32_t new_length, int32_t new_capacity) {
    traced trace("dspherevector::constructor");
    new_capacity = std::max(new_capacity, new_length);
    if (new_capacity > 0) {
        dsphere *storage = allocate_spheres(new_capacity);
        construct_empty(storage, 0, new_capacity);
        elements = storage;
        capacity = new_capacity;
    }
    length = new_length;
}

void dspherevector::resize(int32_t new_length, int32_t new_capacity) {
    traced trace("dspherevector::resize");
    new_capacity = std::max(new_capacity, new_length);
    if (new_capacity > capacity) {
        // The new records first, so that the old ones are still in place if one fails; then
        // the old records move over with their matrices.
        int32_t old_count = elements ? capacity + 1 : 0;
        dsphere *grown = allocate_spheres(new_capacity);
        construct_empty(grown, old_count, new_capacity);
        for (int32_t i = 0; i < old_count; ++i)
            new (grown + i) dsphere(std::move(elements[i]));
        free_storage();
        elements = grown;
        capacity = new_capacity;
    }
    length = new_length;
}

// Not traced: entering a name delivers a pending interrupt as an exception, which must never
// leave a destructor.
dspherevector::~dspherevector() {
    free_storage();
    length = 0;
}

void dspherevector::free_storage() {
    if (elements) {
        for (int32_t i = 0; i <= capacity; ++i)
            elements[i].~dsphere();
        ::operator delete(elements);
        current_context()->bytes_in_use -= sphere_bytes(capacity);
    }
    elements = nullptr;
    capacity = 0;
}

// ---- dcircle3 ----

dcircle3::dcircle3() {
    make_work(work);
}

double dcircle3::set(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &n,
                     double v) {
    traced trace("dcircle3::set");
    double a = p1.distance(p2);
    double b = p2.distance(p3);
    double c = p3.distance(p1);

    // Heron's formula, held above a small fraction of the squared half perimeter so that
    // a flat triangle keeps a finite ratio.
    double s = (a + b + c) / 2;
    if (s == 0) {
        // Three coincident corners: no circles, the worst quality.
        inradius = 0;
        circumradius = 0;
        centroid = p1;
        circumcentre = p1;
        return BIG;
    }
    double least_area = 0.001 * s * s;
    double heron = std::sqrt(s * (s - a) * (s - b) * (s - c));
    double area = heron > least_area ? heron : least_area;

    inradius = area / s;
    centroid = div3(add3(add3(p1, p2), p3), 3);
    circumradius = a * b * c / (4 * area);

    // Newton steps from the centroid towards the point of the plane as far from p2 and
    // from p3 as from p1. (Steps towards the two points of the plane at distance R from p1
    // and p2 would end at the mirror image of the centre, across p1 p2, whenever the angle
    // at p3 is obtuse.)
    dpoint3 x = centroid;
    for (int32_t step = 1; step <= 10; ++step) {
        set_row(work, 1, scale3(sub3(p1, p2), 2));
        set_row(work, 2, scale3(sub3(p1, p3), 2));
        set_row(work, 3, n);
        double r1 = x.distance2(p1);
        dpoint3 rhs{r1 - x.distance2(p2), r1 - x.distance2(p3), v - dot3(n, x)};
        dpoint3 dx;
        work.Solve3(dx, rhs);
        x = add3(x, dx);
        if (dx.magnitude() <= s * 1e-6) break;
    }
    circumcentre = x;

    return circumradius / inradius;
}

// ---- Solid angle ----

double solid_angle_fraction(const dpoint3 &p0, const dpoint3 &p1, const dpoint3 &p2,
                            const dpoint3 &p3) {
    // An edge without length spans nothing.
    dpoint3 u1 = sub3(p1, p0);
    dpoint3 u2 = sub3(p2, p0);
    dpoint3 u3 = sub3(p3, p0);
    if (u1.normalize() == 0 || u2.normalize() == 0 || u3.normalize() == 0) return 0;
    return solid_angle_fraction_units(u1, u2, u3);
}

double solid_angle_fraction_units(const dpoint3 &u1, const dpoint3 &u2, const dpoint3 &u3) {
    double c23 = dot3(u2, u3);
    double c13 = dot3(u3, u1);
    double c12 = dot3(u1, u2);
    const double limit = 0.999999;
    if (std::fabs(c23) > limit || std::fabs(c13) > limit || std::fabs(c12) > limit) return 0;

    double s23 = cross3(u2, u3).magnitude();
    double s13 = cross3(u1, u3).magnitude();
    double s12 = cross3(u1, u2).magnitude();
    if (dot3(u1, cross3(u2, u3)) < 0) {
        s23 = -s23;
        s13 = -s13;
        s12 = -s12;
    }

    // The angles of the spherical triangle that u1, u2, u3 cut out of the unit sphere.
    auto angle = [](double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)); };
    double a1 = angle((c23 - c13 * c12) / (s13 * s12));
    double a2 = angle((c13 - c23 * c12) / (s12 * s23));
    double a3 = angle((c12 - c23 * c13) / (s13 * s23));

    return (a1 + a2 + a3 - PI) / (4 * PI);
}
