#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "baselib/geometry/dplane.h"
#include "baselib/geometry/point3ops.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/pointcheck.h"
#include "baselib/written.h"

namespace {

constexpr double pi = 3.1415926535897931;
const double far37 = double(1e37f);

dpoint3 combine(const dpoint3 &w, const dpoint3 &c1, const dpoint3 &c2, const dpoint3 &c3) {
    return {w.x * c1.x + w.y * c2.x + w.z * c3.x, w.x * c1.y + w.y * c2.y + w.z * c3.y,
            w.x * c1.z + w.y * c2.z + w.z * c3.z};
}

// The distance from p to the triangle by sampling it on a fine barycentric grid.
double sampled_triangle_distance(const dpoint3 &p, const dpoint3 &c1, const dpoint3 &c2,
                                 const dpoint3 &c3) {
    const int n = 200;
    double best = 1e300;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; i + j <= n; ++j) {
            dpoint3 w{double(i) / n, double(j) / n, double(n - i - j) / n};
            best = std::min(best, p.distance(combine(w, c1, c2, c3)));
        }
    return best;
}

const dpoint3 o{0, 0, 0}, ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};

TEST(Dplane, SetFromThreePoints) {
    struct {
        dpoint3 p1, p2, p3;
        uint8_t valid;
        dpoint3 normal;
        double offset, area;
    } cases[] = {
        {o, ex, ey, 1, {0, 0, 1}, 0, 1},
        {o, ey, ex, 1, {0, 0, -1}, 0, 1},
        {{0, 0, 2}, {3, 0, 2}, {0, 4, 2}, 1, {0, 0, 1}, 2, 12},
        // Collinear and coincident points: no plane.
        {o, ex, {2, 0, 0}, 0, {0, 0, 0}, 0, 0},
        {ex, ex, ex, 0, {0, 0, 0}, 0, 0},
    };
    for (const auto &c : cases) {
        dplane plane;
        plane.D0 = 5;
        EXPECT_EQ(c.valid, plane.set(c.p1, c.p2, c.p3));
        EXPECT_EQ(c.valid, plane.valid);
        expect_near3(c.normal, plane.N, 0);
        EXPECT_EQ(c.offset, plane.D0);
        EXPECT_EQ(c.area, plane.A);
        dplane made(c.p1, c.p2, c.p3);
        EXPECT_EQ(c.valid, made.valid);
        EXPECT_EQ(c.area, made.A);
    }
}

TEST(Dplane, ProjectionsAndDistancesOfRandomPlanes) {
    random_points rnd(77);
    for (int i = 0; i < 200; ++i) {
        dpoint3 p1 = rnd.point3(), p2 = rnd.point3(), p3 = rnd.point3(), q = rnd.point3();
        dplane plane(p1, p2, p3);
        ASSERT_EQ(1, plane.valid);
        EXPECT_NEAR(1, plane.N.magnitude(), 1e-15);
        for (const dpoint3 &p : {p1, p2, p3})
            EXPECT_NEAR(0, plane.distance(p), 1e-15);
        EXPECT_NEAR(2 * triangle_area3(p1, p2, p3), plane.A, 1e-15);

        // The foot lies on the plane, straight below q.
        dpoint3 foot;
        plane.project(foot, q);
        EXPECT_NEAR(0, plane.distance(foot), 1e-15);
        double d = plane.distance(q);
        expect_near3({foot.x + d * plane.N.x, foot.y + d * plane.N.y, foot.z + d * plane.N.z}, q,
                     1e-15);
        double xy[2];
        plane.project2(xy, q);
        EXPECT_EQ(foot.x, xy[0]);
        EXPECT_EQ(foot.y, xy[1]);

        // The free functions on the same three points.
        EXPECT_EQ(d, plane_distance3(p1, p2, p3, q));
        EXPECT_EQ(-(q.x * plane.N.x + q.y * plane.N.y + q.z * plane.N.z),
                  plane_offset_points3(q, p1, p2, p3));
        dpoint3 normal;
        triangle_normal3(normal, p1, p2, p3);
        EXPECT_NEAR(plane.A, normal.magnitude(), 1e-15);
        EXPECT_NEAR(plane.A * plane.normal_dot(q), triangle_normal_dot(p1, p2, p3, q), 1e-14);

        // Sine and cosine to the normal of a unit vector make a unit pair.
        dpoint3 v = q;
        v.normalize();
        double s = triangle_sine3(v, p1, p2, p3);
        double c = plane.normal_dot(v);
        EXPECT_NEAR(1, s * s + c * c, 1e-14);
    }
    EXPECT_EQ(-32, plane_offset3({1, 2, 3}, {4, 5, 6}));
    EXPECT_EQ(2, component_along3({2, 7, 0}, {1, 1, 1}, {5, 1, 1}));
}

TEST(Dplane, SineToItsOwnNormalIsZero) {
    // The unit normal along (1, 1, 1) has a dot product with itself a rounding above 1.
    dplane plane(ex, ey, ez);
    ASSERT_GT(plane.normal_dot(plane.N), 1);
    EXPECT_EQ(0, plane.sine_to_normal(plane.N));
    dpoint3 down{-plane.N.x, -plane.N.y, -plane.N.z};
    EXPECT_EQ(0, plane.sine_to_normal(down));
    EXPECT_EQ(1, dplane(o, ex, ey).sine_to_normal(ex));
}

TEST(Dplane, CutSegment) {
    dplane floor(o, ex, ey);
    struct {
        dpoint3 p, q;
        bool on_segment;
        dpoint3 out;
    } cases[] = {
        {{1, 2, -1}, {1, 2, 3}, true, {1, 2, 0}},
        {{0, 0, 1}, {2, 2, -1}, true, {1, 1, 0}},
        // The line meets the plane beyond the segment: the point is still given.
        {{0, 0, 1}, {1, 0, 2}, false, {-1, 0, 0}},
        // In the plane: the first end.
        {{3, 4, 0}, {5, 6, 0}, true, {3, 4, 0}},
        // Parallel, off the plane: the single-precision huge point.
        {{3, 4, 1}, {5, 6, 1}, false, {far37, far37, far37}},
    };
    for (const auto &c : cases) {
        dpoint3 out{-9, -9, -9};
        EXPECT_EQ(c.on_segment, floor.cut_segment(out, c.p, c.q));
        expect_near3(c.out, out, 0);
    }
}

TEST(Dplane, Print) {
    dplane plane({0, 0, 2}, {3, 0, 2}, {0, 4, 2});
    EXPECT_EQ("cut N=(0,0,1) D0=2 A=12\n", written([&](FILE *f) { plane.print(f, "cut"); }));
}

TEST(Dplane, PatchHitRay) {
    patchd patch(o, ex, ey);
    EXPECT_EQ(1, patch.valid);
    expect_near3(ey, patch.corners[2], 0);

    EXPECT_EQ(1, patch.hit_ray({0.25, 0.25, 1}, {0, 0, -1}, 10, 0, 0));
    expect_near3({0.25, 0.25, 0}, patch.hitpoint, 0);
    expect_near3({0.5, 0.25, 0.25}, patch.hitbary, 1e-16);

    struct {
        dpoint3 from, direction;
        double tol;
        uint8_t front_only;
        double result;
    } cases[] = {
        // From behind the plane: counted unless only front hits count.
        {{0.25, 0.25, -1}, {0, 0, 1}, 0, 0, 1},
        {{0.25, 0.25, -1}, {0, 0, 1}, 0, 1, 10},
        // Moving away from the plane: a hit behind the ray's start, or none in front.
        {{0.25, 0.25, 1}, {0, 0, 1}, 0, 0, -1},
        {{0.25, 0.25, 1}, {0, 0, 1}, 0, 1, 10},
        // Too far, and within a millionth of dmax.
        {{0.25, 0.25, 20}, {0, 0, -1}, 0, 0, 10},
        {{0.25, 0.25, 1e-6}, {0, 0, -1}, 0, 1, 10},
        // Beside the triangle, unless the tolerance takes it in.
        {{0.6, 0.6, 1}, {0, 0, -1}, 0, 0, 10},
        {{0.6, 0.6, 1}, {0, 0, -1}, 0.25, 0, 1},
        // Along the plane, on it or above it.
        {{0.25, 0.25, 0}, {1, 0, 0}, 0, 0, 10},
        {{0.25, 0.25, 1}, {1, 0, 0}, 0, 0, 10},
        {{-1, 0.25, 0}, {1, 0, 0}, 0, 1, 10},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, patch.hit_ray(c.from, c.direction, 10, c.tol, c.front_only))
            << c.from.x << "," << c.from.y << "," << c.from.z;

    // A degenerate patch is never hit.
    patchd flat({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    EXPECT_EQ(0, flat.valid);
    EXPECT_EQ(10, flat.hit_ray({0, 1, 0}, {0, -1, 0}, 10, 0, 0));
}

TEST(Dplane, RandomRaysHitWhereTheyMeetThePlane) {
    random_points rnd(77);
    int hits = 0;
    for (int i = 0; i < 300; ++i) {
        patchd patch(rnd.point3(), rnd.point3(), rnd.point3());
        dpoint3 from = rnd.point3(), direction = rnd.point3();
        double l = patch.hit_ray(from, direction, 100, 0, 0);
        if (l == 100) continue;
        ++hits;
        const dpoint3 &b = patch.hitbary;
        EXPECT_NEAR(1, b.x + b.y + b.z, 1e-12);
        EXPECT_GE(std::min({b.x, b.y, b.z}), 0);
        expect_near3({from.x + l * direction.x, from.y + l * direction.y, from.z + l * direction.z},
                     patch.hitpoint, 1e-12);
        expect_near3(patch.hitpoint,
                     combine(b, patch.corners[0], patch.corners[1], patch.corners[2]), 1e-9);
        EXPECT_NEAR(0, patch.distance(patch.hitpoint), 1e-12);
    }
    EXPECT_GT(hits, 20);
}

TEST(Dplane, PatchDistance) {
    patchd patch(o, ex, ey);
    const double off = 1e300;
    struct {
        dpoint3 p;
        uint8_t inside_test, edges;
        double distance;
        dpoint3 foot;
    } cases[] = {
        {{0.25, 0.25, 2}, 1, 1, 2, {0.25, 0.25, 0}},
        {{0.25, 0.25, -2}, 1, 1, 2, {0.25, 0.25, 0}},
        {{2, 2, 0}, 1, 1, 1.5 * std::sqrt(2.0), {0.5, 0.5, 0}},
        {{-1, 0.5, 3}, 1, 1, std::sqrt(10.0), {0, 0.5, 0}},
        {{0.5, -4, 0}, 1, 1, 4, {0.5, 0, 0}},
        {{-3, -4, 0}, 1, 1, 5, {0, 0, 0}},
        // Without the inside test the plane's distance counts, whatever the foot.
        {{2, 2, 3}, 0, 0, 3, {2, 2, 0}},
        // With it, and no edges, a foot outside the triangle is no distance at all.
        {{2, 2, 0}, 1, 0, off, {2, 2, 0}},
    };
    for (const auto &c : cases) {
        dpoint3 foot;
        EXPECT_DOUBLE_EQ(c.distance, patch.distance_to(foot, c.p, c.inside_test, c.edges));
        expect_near3(c.foot, foot, 1e-15);
        dpoint3 again;
        EXPECT_EQ(patch.distance_to(foot, c.p, c.inside_test, c.edges),
                  triangle_distance3(again, c.p, o, ex, ey, c.inside_test, c.edges));
    }

    // A degenerate patch is measured by its edges only.
    patchd flat(o, {2, 0, 0}, {1, 0, 0});
    dpoint3 foot;
    EXPECT_EQ(off, flat.distance_to(foot, {1, 3, 0}, 1, 0));
    expect_near3({1, 3, 0}, foot, 0);
    EXPECT_EQ(3, flat.distance_to(foot, {1, 3, 0}, 1, 1));
    expect_near3({1, 0, 0}, foot, 0);
    // Even when an edge is a single point.
    patchd spike(o, o, {0, 2, 0});
    EXPECT_EQ(1, spike.distance_to(foot, {-1, 0, 0}, 1, 1));
    expect_near3(o, foot, 0);
}

// The inside test alone answers as distance_to's with it: a distance other than BIG, on
// random triangles, on feet near their corners and sides, and on the triangle's own points.
TEST(Dplane, FootInsideAnswersAsTheDistanceWithTheInsideTest) {
    random_points rnd(78);
    int inside = 0, outside = 0;
    for (int i = 0; i < 200; ++i) {
        const dpoint3 c1 = rnd.point3(), c2 = rnd.point3(), c3 = rnd.point3();
        patchd patch(c1, c2, c3);
        if (patch.A == 0) continue;
        const dpoint3 w = rnd.point3();
        const dpoint3 points[] = {
            rnd.point3(), combine({w.x, w.y, 1 - w.x - w.y}, c1, c2, c3),          c1, c2,
            c3,           along3(combine({0.5, 0.5, 0}, c1, c2, c3), w.z, patch.N)};
        for (const dpoint3 &p : points) {
            dpoint3 foot;
            const bool expected = patch.distance_to(foot, p, 1, 0) != 1e300;
            EXPECT_EQ(expected, patch.foot_inside(p)) << i;
            (expected ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
}

TEST(Dplane, PatchDistanceIsTheDistanceToTheTriangle) {
    random_points rnd(77);
    for (int i = 0; i < 60; ++i) {
        dpoint3 c1 = rnd.point3(), c2 = rnd.point3(), c3 = rnd.point3(), p = rnd.point3();
        dpoint3 foot;
        double d = triangle_distance3(foot, p, c1, c2, c3, 1, 1);
        EXPECT_NEAR(d, p.distance(foot), 1e-12);
        double sampled = sampled_triangle_distance(p, c1, c2, c3);
        EXPECT_LE(d, sampled + 1e-12);
        EXPECT_GT(d, sampled - 0.02) << "the sampling is 1/200 of the triangle's size";
    }
}

TEST(Dplane, BarycentricCoordinatesRebuildThePoint) {
    random_points rnd(77);
    for (int i = 0; i < 200; ++i) {
        dpoint3 c1 = rnd.point3(), c2 = rnd.point3(), c3 = rnd.point3();
        dpoint3 w{rnd.number(), rnd.number(), 0};
        w.z = 1 - w.x - w.y;
        dpoint3 out;
        barycentric3(out, combine(w, c1, c2, c3), c1, c2, c3);
        expect_near3(w, out, 1e-9);
    }
    dpoint3 out;
    barycentric3(out, ex, o, ex, ey);
    expect_near3({0, 1, 0}, out, 0);
}

TEST(Dplane, TriangleAreas) {
    EXPECT_EQ(0.5, triangle_area2({0, 0}, {1, 0}, {0, 1}));
    EXPECT_EQ(-0.5, triangle_area2({0, 0}, {0, 1}, {1, 0}));
    EXPECT_EQ(6, triangle_area3({0, 0, 5}, {3, 0, 5}, {0, 4, 5}));
    EXPECT_EQ(0, triangle_area3(o, ex, {2, 0, 0}));
}

TEST(Dplane, DihedralAngleOrdersPlanesAroundTheAxis) {
    patchd first(o, ey, ez); // normal (1, 0, 0)
    ASSERT_EQ(1, first.N.x);
    EXPECT_EQ(pi, dihedral_angle(first, first, ez));
    patchd opposite(o, ez, ey);
    EXPECT_EQ(0, dihedral_angle(first, opposite, ez));

    // Turning the second normal about the axis, (pi - angle) mod 2 pi grows with the turn.
    double previous = 0;
    for (int k = 1; k < 72; ++k) {
        double phi = k * 2 * pi / 72;
        dpoint3 n{std::cos(phi), std::sin(phi), 0};
        patchd second(o, ez, {n.y, -n.x, 0});
        double theta = dihedral_angle(first, second, ez);
        EXPECT_GE(theta, 0);
        EXPECT_LT(theta, 2 * pi);
        double order = std::fmod(pi - theta + 2 * pi, 2 * pi);
        EXPECT_GT(order, previous) << k;
        previous = order;
    }
}

TEST(Dplane, TrianglesIntersect) {
    const dpoint3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct {
        dpoint3 q1, q2, q3;
        double len;
        bool cross;
    } cases[] = {
        // In the plane x = 0.5, crossing the first triangle along y in [0, 1.5].
        {{0.5, -1, -1}, {0.5, -1, 1}, {0.5, 3, 0}, 1, true},
        {{0.5, -1, -1}, {0.5, -1, 1}, {0.5, 3, 0}, 1.4, true},
        {{0.5, -1, -1}, {0.5, -1, 1}, {0.5, 3, 0}, 1.6, false},
        // The same plane, but the second triangle's own range along the line is [2, 3].
        {{0.5, 2, -1}, {0.5, 2, 1}, {0.5, 3, 0}, 0, false},
        // The planes meet outside the first triangle.
        {{3, -1, -1}, {3, -1, 1}, {3, 3, 0}, 0, false},
        // Parallel planes.
        {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, 0, false},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(k.cross, triangles_intersect3(a, b, c, k.q1, k.q2, k.q3, k.len));
        EXPECT_EQ(k.cross, triangles_intersect3(k.q1, k.q2, k.q3, a, b, c, k.len));
    }
}

template <class Vector> void check_vector_growth() {
    uint64_t before = current_context()->bytes_in_use;
    using Record = std::remove_reference_t<decltype(*Vector().elements)>;
    {
        Vector v;
        v.resize(3, 0);
        EXPECT_EQ(3, v.length);
        EXPECT_EQ(3, v.capacity);
        EXPECT_EQ(before + 4 * sizeof(Record), current_context()->bytes_in_use);
        for (int i = 0; i <= 3; ++i) {
            EXPECT_EQ(0, v[i].A);
            EXPECT_EQ(0, v[i].valid);
            expect_near3(o, v[i].N, 0);
        }
        v[2].set(o, ex, ey);
        v.resize(5, 10);
        EXPECT_EQ(5, v.length);
        EXPECT_EQ(10, v.capacity);
        EXPECT_EQ(before + 11 * sizeof(Record), current_context()->bytes_in_use);
        EXPECT_EQ(1, v[2].A) << "records are kept";
        EXPECT_EQ(0, v[7].A);
        v.resize(2, 4);
        EXPECT_EQ(2, v.length);
        EXPECT_EQ(10, v.capacity) << "storage never shrinks";
        v.release();
        EXPECT_EQ(0, v.length);
        EXPECT_EQ(0, v.capacity);
        EXPECT_EQ(nullptr, v.elements);
        EXPECT_EQ(before, current_context()->bytes_in_use);
        v.resize(1, 1);
    }
    EXPECT_EQ(before, current_context()->bytes_in_use) << "the destructor releases";
}

TEST(Dplane, VectorsOfPlanesAndPatches) {
    check_vector_growth<dplanevector>();
    check_vector_growth<patchdvector>();
}

} // namespace
