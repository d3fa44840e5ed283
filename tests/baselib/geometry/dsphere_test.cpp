#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "baselib/geometry/dplane.h"
#include "baselib/geometry/dsphere.h"
#include "baselib/pointcheck.h"
#include "baselib/runtime/threadcontext.h"

namespace {

const dpoint3 o{0, 0, 0}, x2{2, 0, 0}, y2{0, 2, 0}, z2{0, 0, 2};

// A corner set whose tetrahedron has a volume well away from 0.
bool solid(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &p4) {
    return std::fabs(dplane(p1, p2, p3).distance(p4)) > 0.1;
}

TEST(Dsphere, CircumscribedSphere) {
    dsphere s;
    EXPECT_EQ(3, s.work.rows());
    EXPECT_EQ(3, s.work.cols());
    EXPECT_DOUBLE_EQ(std::sqrt(3.0), s.set_circumsphere(o, x2, y2, z2));
    expect_near3({1, 1, 1}, s.circumcentre, 1e-15);
    EXPECT_DOUBLE_EQ(3, s.circumradius2);

    // Four coplanar corners: the centre is the first corner, the radius 0.
    EXPECT_EQ(0, s.set_circumsphere({1, 1, 0}, x2, y2, {2, 2, 0}));
    expect_near3({1, 1, 0}, s.circumcentre, 0);
    EXPECT_EQ(0, s.circumradius2);

    random_points rnd(4242);
    for (int i = 0; i < 100; ++i) {
        dpoint3 p[4] = {rnd.point3(), rnd.point3(), rnd.point3(), rnd.point3()};
        if (!solid(p[0], p[1], p[2], p[3])) continue;
        double r = s.set_circumsphere(p[0], p[1], p[2], p[3]);
        for (const dpoint3 &corner : p)
            EXPECT_NEAR(r, corner.distance(s.circumcentre), 1e-9 * (1 + r));
    }
}

TEST(Dsphere, InscribedSphere) {
    dsphere s;
    EXPECT_NEAR(2 / (3 + std::sqrt(3.0)), s.set_insphere(o, x2, y2, z2), 1e-15);
    double r = s.inradius;
    expect_near3({r, r, r}, s.incentre, 1e-15);
    EXPECT_DOUBLE_EQ(r * r, s.inradius2);

    // A repeated corner makes a face degenerate; a flat tetrahedron has non-degenerate faces
    // but no point at equal distance from all four: both give 0, whatever an earlier call
    // left in the record.
    EXPECT_EQ(0, s.set_insphere(o, x2, x2, z2));
    EXPECT_EQ(0, s.inradius);
    s.set_insphere(o, x2, y2, z2);
    EXPECT_EQ(0, s.set_insphere(o, x2, y2, {2, 2, 0}));
    EXPECT_EQ(0, s.inradius);

    // The centre is as far from every face as the radius, and inside the tetrahedron.
    random_points rnd(4242);
    for (int i = 0; i < 100; ++i) {
        dpoint3 p[4] = {rnd.point3(), rnd.point3(), rnd.point3(), rnd.point3()};
        if (!solid(p[0], p[1], p[2], p[3])) continue;
        double radius = s.set_insphere(p[0], p[1], p[2], p[3]);
        EXPECT_GT(radius, 0);
        for (int face = 0; face < 4; ++face) {
            const dpoint3 &a = p[face], &b = p[(face + 1) % 4], &c = p[(face + 2) % 4];
            const dpoint3 &opposite = p[(face + 3) % 4];
            dplane plane(a, b, c);
            double d = plane.distance(s.incentre);
            EXPECT_NEAR(radius, std::fabs(d), 1e-9);
            EXPECT_GT(d * plane.distance(opposite), 0) << "the centre is on the corner's side";
        }
        EXPECT_LT(radius, s.set_circumsphere(p[0], p[1], p[2], p[3]));
    }
}

TEST(Dsphere, VectorKeepsItsSpheresWhenItGrows) {
    uint64_t before = current_context()->bytes_in_use;
    {
        dspherevector v(2, 0);
        EXPECT_EQ(2, v.length);
        EXPECT_EQ(2, v.capacity);
        uint64_t with_two = current_context()->bytes_in_use;
        EXPECT_GE(with_two, before + 3 * sizeof(dsphere));
        v[1].set_circumsphere(o, x2, y2, z2);
        v[2].set_insphere(o, x2, y2, z2);
        v.resize(5, 8);
        EXPECT_EQ(5, v.length);
        EXPECT_EQ(8, v.capacity);
        EXPECT_DOUBLE_EQ(std::sqrt(3.0), v[1].circumradius);
        expect_near3({1, 1, 1}, v[1].circumcentre, 1e-15);
        EXPECT_NEAR(2 / (3 + std::sqrt(3.0)), v[2].inradius, 1e-15);
        for (int32_t i = 0; i <= 8; ++i) {
            EXPECT_EQ(3, v[i].work.rows()) << i;
            EXPECT_EQ(3, v[i].work.cols()) << i;
        }
        EXPECT_EQ(0, v[7].circumradius);
        // The moved spheres still solve with their own matrices.
        EXPECT_DOUBLE_EQ(std::sqrt(3.0), v[2].set_circumsphere(o, x2, y2, z2));
        v.resize(1, 3);
        EXPECT_EQ(1, v.length);
        EXPECT_EQ(8, v.capacity) << "storage never shrinks";
    }
    EXPECT_EQ(before, current_context()->bytes_in_use);
    dspherevector empty(0, 0);
    EXPECT_EQ(nullptr, empty.elements);
}

TEST(Dsphere, TriangleCircles) {
    dcircle3 circle;
    EXPECT_EQ(3, circle.work.rows());
    // Equilateral, in the plane z = 1.
    const double h = std::sqrt(3.0);
    const dpoint3 up{0, 0, 1};
    EXPECT_NEAR(2, circle.set({0, 0, 1}, {2, 0, 1}, {1, h, 1}, up, 1), 1e-12);
    expect_near3(circle.centroid, circle.circumcentre, 1e-12);
    EXPECT_NEAR(2 / h, circle.circumradius, 1e-12);
    EXPECT_NEAR(1 / h, circle.inradius, 1e-12);

    // Random triangles in random planes, acute and obtuse alike, with the corners in every
    // order: the centre lies in the plane, as far from each corner as the radius.
    random_points rnd(4242);
    for (int i = 0; i < 200; ++i) {
        dpoint3 p[3] = {rnd.point3(), rnd.point3(), rnd.point3()};
        dplane plane(p[0], p[1], p[2]);
        if (plane.A < 0.2) continue; // keeps the area above its floor
        for (int k = 0; k < 3; ++k) {
            const dpoint3 &a = p[k], &b = p[(k + 1) % 3], &c = p[(k + 2) % 3];
            double ratio = circle.set(a, b, c, plane.N, plane.D0);
            EXPECT_GE(ratio, 2 - 1e-9);
            EXPECT_NEAR(0, plane.distance(circle.circumcentre), 1e-9);
            for (const dpoint3 &corner : p)
                EXPECT_NEAR(circle.circumradius, corner.distance(circle.circumcentre),
                            1e-7 * circle.circumradius)
                    << i << " " << k;
            EXPECT_NEAR(circle.inradius, plane.A / (a.distance(b) + b.distance(c) + c.distance(a)),
                        1e-12);
        }
    }
}

TEST(Dsphere, DegenerateTriangles) {
    dcircle3 circle;
    const dpoint3 up{0, 0, 1};
    // Collinear corners: the area is held at a floor, so the ratio stays finite.
    double ratio = circle.set({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, up, 0);
    EXPECT_TRUE(std::isfinite(ratio));
    EXPECT_GT(ratio, 100);
    // Three coincident corners: the worst quality, and no NaN anywhere.
    EXPECT_EQ(1e300, circle.set({1, 2, 3}, {1, 2, 3}, {1, 2, 3}, up, 3));
    EXPECT_EQ(0, circle.inradius);
    EXPECT_EQ(0, circle.circumradius);
    expect_near3({1, 2, 3}, circle.circumcentre, 0);
}

TEST(Dsphere, SolidAngleAtACorner) {
    const dpoint3 ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
    EXPECT_NEAR(0.125, solid_angle_fraction(o, ex, ey, ez), 1e-15);
    EXPECT_NEAR(0.125, solid_angle_fraction(o, ex, ez, ey), 1e-15) << "either orientation";
    // Collinear edges, a flat corner of collinear directions, and an edge without length.
    EXPECT_EQ(0, solid_angle_fraction(o, ex, ey, {3, 0, 0}));
    EXPECT_EQ(0, solid_angle_fraction(o, ex, ey, {-1, 0, 0}));
    EXPECT_EQ(0, solid_angle_fraction(o, ex, ey, o));
    // A flat corner spans nothing, or half the sphere when it lies inside the triangle.
    EXPECT_NEAR(0, solid_angle_fraction(o, ex, ey, {1, 1, 0}), 1e-7);
    EXPECT_NEAR(0.5, solid_angle_fraction({0.2, 0.2, 0}, ex, ey, {-1, -1, 0}), 1e-7);

    // From a point inside a tetrahedron, its four faces fill the whole sphere.
    random_points rnd(4242);
    for (int i = 0; i < 100; ++i) {
        dpoint3 p[4] = {rnd.point3(), rnd.point3(), rnd.point3(), rnd.point3()};
        if (!solid(p[0], p[1], p[2], p[3])) continue;
        double w[4] = {0.1 + rnd.number() + 1, 0.1 + rnd.number() + 1, 0.1 + rnd.number() + 1,
                       0.1 + rnd.number() + 1};
        double total = w[0] + w[1] + w[2] + w[3];
        dpoint3 inside;
        for (int k = 0; k < 4; ++k) {
            inside.x += w[k] / total * p[k].x;
            inside.y += w[k] / total * p[k].y;
            inside.z += w[k] / total * p[k].z;
        }
        double sum = solid_angle_fraction(inside, p[1], p[2], p[3]) +
                     solid_angle_fraction(inside, p[0], p[2], p[3]) +
                     solid_angle_fraction(inside, p[0], p[1], p[3]) +
                     solid_angle_fraction(inside, p[0], p[1], p[2]);
        EXPECT_NEAR(1, sum, 1e-7) << i;
    }
}

} // namespace
