#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "baselib/geometry/dplane.h"
#include "baselib/geometry/parline3.h"
#include "baselib/pointcheck.h"

namespace {

constexpr double huge_value = 1e300;

dpoint3 lerp3(const dpoint3 &a, const dpoint3 &b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// The smallest distance from p to sampled points of AB, each refined to within 1e-3 of the
// segment's length: a reference the closest-point routines must never beat by more.
double sampled_distance3(const dpoint3 &p, const dpoint3 &a, const dpoint3 &b) {
    double best = huge_value;
    for (int i = 0; i <= 1000; ++i)
        best = std::min(best, p.distance(lerp3(a, b, i / 1000.0)));
    return best;
}

TEST(Parline3, SegmentIntersectExamples) {
    struct {
        dpoint a, b, s, t;
        double tol;
        bool crosses;
        dpoint at;
    } cases[] = {
        {{0, 0}, {2, 0}, {1, -1}, {1, 1}, 0, true, {1, 0}},
        // The crossing at the end of AB (s = 1) is excluded by a zero tolerance and admitted
        // by a negative one.
        {{0, 0}, {2, 0}, {2, -1}, {2, 1}, 0, false, {}},
        {{0, 0}, {2, 0}, {2, -1}, {2, 1}, -0.01, true, {2, 0}},
        // A positive tolerance keeps crossings away from the ends.
        {{0, 0}, {2, 0}, {0.1, -1}, {0.1, 1}, 0.1, false, {}},
        // Collinear, overlapping or not; parallel; a point for a segment.
        {{0, 0}, {2, 0}, {1, 0}, {3, 0}, 0, false, {}},
        {{0, 0}, {2, 0}, {-1, 0}, {3, 0}, -0.5, false, {}},
        {{0, 0}, {2, 0}, {0, 1}, {2, 1}, 0, false, {}},
        {{0, 0}, {2, 0}, {1, 0}, {1, 0}, 0, false, {}},
        // Segments whose lines cross outside one of them.
        {{0, 0}, {2, 0}, {3, -1}, {3, 1}, 0, false, {}},
    };
    for (const auto &c : cases) {
        dpoint out{-7, -7};
        EXPECT_EQ(c.crosses, segment_intersect2(c.a, c.b, c.s, c.t, out, c.tol));
        EXPECT_EQ(c.crosses,
                  segments_cross2(c.a.x, c.a.y, c.b.x, c.b.y, c.s.x, c.s.y, c.t.x, c.t.y, c.tol));
        if (c.crosses) {
            EXPECT_NEAR(c.at.x, out.x, 1e-15);
            EXPECT_NEAR(c.at.y, out.y, 1e-15);
        }
    }
}

TEST(Parline3, CrossingPointLiesOnBothSegments) {
    random_points rnd(20240611);
    int crossings = 0;
    for (int i = 0; i < 2000; ++i) {
        dpoint a = rnd.point2(), b = rnd.point2(), s = rnd.point2(), t = rnd.point2();
        dpoint out;
        bool crosses = segment_intersect2(a, b, s, t, out, 0);
        // The two forms differ only in what counts as parallel, which random segments never
        // come near.
        EXPECT_EQ(crosses, segments_cross2(a.x, a.y, b.x, b.y, s.x, s.y, t.x, t.y, 0));
        if (!crosses) continue;
        ++crossings;
        EXPECT_LT(segment_distance2(out, a, b), 1e-12);
        EXPECT_LT(segment_distance2(out, s, t), 1e-12);
        EXPECT_TRUE(segment_intersect2(s, t, a, b, out, 0)) << "the test is symmetric";
    }
    EXPECT_GT(crossings, 100);
}

TEST(Parline3, LineCoefficientsAreSignedDistanceToTheRight) {
    double coefs[3];
    line_coefs2(coefs, {0, 0}, {1, 0});
    EXPECT_EQ(0, coefs[0]);
    EXPECT_EQ(-1, coefs[1]);
    EXPECT_EQ(0, coefs[2]);

    random_points rnd(20240611);
    for (int i = 0; i < 200; ++i) {
        dpoint p1 = rnd.point2(), p2 = rnd.point2(), q = rnd.point2();
        line_coefs2(coefs, p1, p2);
        EXPECT_NEAR(1, std::hypot(coefs[0], coefs[1]), 1e-15);
        // Positive to the left for the signed distance, to the right for the line equation.
        double value = coefs[0] * q.x + coefs[1] * q.y + coefs[2];
        EXPECT_NEAR(-line_distance2(q, p1, p2), value, 1e-12);
        // The coordinates along and across rebuild the point.
        double coords[2];
        segment_coords2(coords, q, p1, p2);
        dpoint e{p2.x - p1.x, p2.y - p1.y};
        dpoint rebuilt{p1.x + coords[0] * e.x - coords[1] * e.y,
                       p1.y + coords[0] * e.y + coords[1] * e.x};
        EXPECT_NEAR(q.x, rebuilt.x, 1e-9);
        EXPECT_NEAR(q.y, rebuilt.y, 1e-9);
    }
    EXPECT_EQ(0, segment_along2({0, 5}, {0, 0}, {2, 0}));
    EXPECT_EQ(1, segment_along2({2, -5}, {0, 0}, {2, 0}));
    EXPECT_EQ(2.5, segment_across2({1, 5}, {0, 0}, {2, 0}));
    EXPECT_EQ(-5, line_distance2({1, -5}, {0, 0}, {2, 0}));
}

TEST(Parline3, FootIsTheNearestPointOfTheSegment) {
    random_points rnd(20240611);
    for (int i = 0; i < 300; ++i) {
        dpoint3 p = rnd.point3(), a = rnd.point3(), b = rnd.point3();
        dpoint3 out;
        double d = point_segment_closest3(out, p, a, b);
        EXPECT_NEAR(d, p.distance(out), 1e-15);
        EXPECT_LT(segment_distance3(out, a, b), 1e-15) << "the foot lies on the segment";
        EXPECT_LE(d, sampled_distance3(p, a, b) + 1e-15);
        EXPECT_EQ(d, segment_distance3(p, a, b));

        // The 2-D forms agree with the 3-D one on points of the plane z = 0.
        dpoint p2{p.x, p.y}, a2{a.x, a.y}, b2{b.x, b.y};
        dpoint foot;
        double d2 = segment_foot2(foot, p2, a2, b2);
        dpoint3 out2;
        EXPECT_NEAR(point_segment_closest3(out2, {p.x, p.y, 0}, {a.x, a.y, 0}, {b.x, b.y, 0}), d2,
                    1e-14);
        EXPECT_NEAR(out2.x, foot.x, 1e-14);
        EXPECT_NEAR(out2.y, foot.y, 1e-14);
        EXPECT_EQ(d2, segment_distance2(p2, a2, b2));
    }
}

TEST(Parline3, SegmentThatIsAPointGivesTheDistanceToIt) {
    dpoint foot{9, 9};
    EXPECT_EQ(5, segment_foot2(foot, {3, 4}, {0, 0}, {0, 0}));
    EXPECT_EQ(9, foot.x) << "the foot is left alone";
    EXPECT_EQ(5, segment_distance2({3, 4}, {0, 0}, {0, 0}));
    EXPECT_EQ(5, line_distance2({3, 4}, {0, 0}, {0, 0}));
    dpoint3 out{9, 9, 9};
    EXPECT_EQ(5, point_segment_closest3(out, {3, 4, 0}, {0, 0, 0}, {0, 0, 0}));
    EXPECT_EQ(9, out.x);
}

TEST(Parline3, AngleCosine) {
    EXPECT_NEAR(0, angle_cos3({1, 1, 1}, {2, 1, 1}, {1, 3, 1}), 1e-15);
    EXPECT_NEAR(-1, angle_cos3({0, 0, 0}, {2, 0, 0}, {-1, 0, 0}), 1e-15);
    EXPECT_NEAR(std::sqrt(0.5), angle_cos3({0, 0, 0}, {2, 0, 0}, {1, 0, 1}), 1e-15);
}

TEST(Parline3, ClosestPointsOfSegmentsExamples) {
    struct {
        dpoint3 a, b, s, t;
        dpoint3 p, q;
        double distance;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 2, 0}, {0.5, 0, 0}, {0.5, 1, 0}, 1},
        // Parallel and overlapping: the middle of the overlap.
        {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {3, 1, 0}, {1.5, 0, 0}, {1.5, 1, 0}, 1},
        // Parallel, apart along their direction: the facing ends.
        {{0, 0, 0}, {1, 0, 0}, {3, 1, 0}, {5, 1, 0}, {1, 0, 0}, {3, 1, 0}, std::sqrt(5.0)},
        {{3, 0, 0}, {5, 0, 0}, {0, 1, 0}, {1, 1, 0}, {3, 0, 0}, {1, 1, 0}, std::sqrt(5.0)},
        // Parallel but pointing the other way: still the facing ends, and the overlap.
        {{0, 0, 0}, {1, 0, 0}, {5, 1, 0}, {3, 1, 0}, {1, 0, 0}, {3, 1, 0}, std::sqrt(5.0)},
        {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 1, 0}, {1.5, 0, 0}, {1.5, 1, 0}, 1},
        // Skew lines whose closest points lie inside both segments.
        {{-1, 0, 0}, {1, 0, 0}, {0, -1, 2}, {0, 1, 2}, {0, 0, 0}, {0, 0, 2}, 2},
        // Single points.
        {{1, 1, 1}, {1, 1, 1}, {4, 5, 1}, {4, 5, 1}, {1, 1, 1}, {4, 5, 1}, 5},
        {{0, 3, 0}, {0, 3, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 3, 0}, {0, 0, 0}, 3},
        {{-1, 0, 0}, {1, 0, 0}, {0, 0, 4}, {0, 0, 4}, {0, 0, 0}, {0, 0, 4}, 4},
    };
    for (const auto &c : cases) {
        dpoint3 p, q;
        double d = segments_closest3(p, c.a, c.b, q, c.s, c.t);
        EXPECT_NEAR(c.distance, d, 1e-15);
        expect_near3(c.p, p, 1e-15);
        expect_near3(c.q, q, 1e-15);
        EXPECT_EQ(d, segments_distance3(c.a, c.b, c.s, c.t));
    }
}

TEST(Parline3, ClosestPointsOfSegmentsAreTheNearestPair) {
    // Among them, pairs whose nearest end of one segment projects beyond the end of the
    // other, where holding both ends in turn is needed to find the true distance.
    random_points rnd(20240611);
    for (int i = 0; i < 400; ++i) {
        dpoint3 a = rnd.point3(), b = rnd.point3(), s = rnd.point3(), t = rnd.point3();
        dpoint3 p, q;
        double d = segments_closest3(p, a, b, q, s, t);
        EXPECT_NEAR(d, p.distance(q), 1e-15);
        EXPECT_LT(segment_distance3(p, a, b), 1e-14);
        EXPECT_LT(segment_distance3(q, s, t), 1e-14);
        // No point of AB comes closer to ST.
        double best = huge_value;
        for (int k = 0; k <= 400; ++k)
            best = std::min(best, segment_distance3(lerp3(a, b, k / 400.0), s, t));
        EXPECT_LE(d, best + 1e-12) << i;
        EXPECT_NEAR(d, segments_distance3(s, t, a, b), 1e-12) << "the distance is symmetric";
    }
}

TEST(Parline3, LineThroughTwoPoints) {
    parline3 line;
    EXPECT_EQ(0, line.length);
    line.set({1, 2, 3}, {1, 5, 7});
    EXPECT_EQ(5, line.length);
    expect_near3({1, 2, 3}, line.origin, 0);
    expect_near3({0, 0.6, 0.8}, line.direction, 1e-16);
}

TEST(Parline3, LineOfTwoPlanes) {
    // The planes z = 0 and x = 1.
    dplane floor({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    dplane wall({1, 0, 0}, {1, 1, 0}, {1, 0, 1});
    parline3 line;
    line.length = 42;
    ASSERT_TRUE(line.intersect_planes(floor, wall));
    expect_near3({0, 1, 0}, line.direction, 0);
    expect_near3({1, 0, 0}, line.origin, 0);
    EXPECT_EQ(42, line.length) << "the length is not the line's business here";

    // Parallel planes have no line; the record stays as it was.
    dplane lifted({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
    EXPECT_FALSE(line.intersect_planes(floor, lifted));
    expect_near3({1, 0, 0}, line.origin, 0);

    // Random pairs: the origin lies on both planes, the direction in both, unit length, its
    // largest component positive.
    random_points rnd(20240611);
    for (int i = 0; i < 200; ++i) {
        dplane first(rnd.point3(), rnd.point3(), rnd.point3());
        dplane second(rnd.point3(), rnd.point3(), rnd.point3());
        ASSERT_TRUE(line.intersect_planes(first, second));
        double scale = 1 + line.origin.magnitude();
        EXPECT_NEAR(0, first.distance(line.origin), 1e-14 * scale);
        EXPECT_NEAR(0, second.distance(line.origin), 1e-14 * scale);
        EXPECT_NEAR(0, first.normal_dot(line.direction), 1e-12);
        EXPECT_NEAR(0, second.normal_dot(line.direction), 1e-12);
        EXPECT_NEAR(1, line.direction.magnitude(), 1e-15);
        const dpoint3 &d = line.direction;
        double largest = std::abs(d.x) >= std::abs(d.y) && std::abs(d.x) >= std::abs(d.z) ? d.x
                         : std::abs(d.y) >= std::abs(d.z)                                 ? d.y
                                                                                          : d.z;
        EXPECT_GT(largest, 0);
    }
}

TEST(Parline3, CutSegment) {
    parline3x line;
    line.set({0, 0, 0}, {1, 0, 0});
    EXPECT_EQ(0, line.tmin);
    EXPECT_EQ(0, line.tmax);

    ASSERT_TRUE(line.cut_segment({2, -1, 0}, {2, 1, 0}, 0));
    expect_near3({2, 0, 0}, line.hit, 0);
    EXPECT_EQ(2, line.t);
    EXPECT_EQ(0, line.tmin) << "the range of a new record includes 0";
    EXPECT_EQ(2, line.tmax);

    ASSERT_TRUE(line.cut_segment({-3, 0, -1}, {-3, 0, 1}, 0));
    EXPECT_EQ(-3, line.tmin);
    EXPECT_EQ(2, line.tmax);

    // A crossing beyond the end of the segment: refused without a tolerance, admitted with
    // one; a refusal leaves the record alone.
    EXPECT_FALSE(line.cut_segment({5, 0.5, 0}, {5, 2.5, 0}, 0));
    EXPECT_EQ(-3, line.t);
    expect_near3({-3, 0, 0}, line.hit, 0);
    EXPECT_TRUE(line.cut_segment({5, 0.5, 0}, {5, 2.5, 0}, 0.3));
    EXPECT_EQ(5, line.t);

    // A segment parallel to the line, on it or beside it.
    for (dpoint3 offset : {dpoint3{0, 0, 0}, dpoint3{0, 1, 0}}) {
        EXPECT_FALSE(line.cut_segment({1, offset.y, 0}, {4, offset.y, 0}, 0));
        expect_near3({huge_value, huge_value, huge_value}, line.hit, 0);
        EXPECT_EQ(-3, line.tmin);
        EXPECT_EQ(5, line.tmax);
    }

    // Random skew segments through the line: the hit lies on the segment and on the line at t.
    random_points rnd(20240611);
    for (int i = 0; i < 200; ++i) {
        parline3x through;
        dpoint3 o = rnd.point3();
        through.set(o, rnd.point3());
        dpoint3 on_line = lerp3(
            o, {o.x + through.direction.x, o.y + through.direction.y, o.z + through.direction.z},
            rnd.number());
        dpoint3 away = rnd.point3();
        dpoint3 p1 = lerp3(on_line, away, -0.5);
        dpoint3 p2 = lerp3(on_line, away, 1.5);
        if (!through.cut_segment(p1, p2, 0)) continue;
        EXPECT_LT(segment_distance3(through.hit, p1, p2), 1e-9);
        dpoint3 at_t = {o.x + through.t * through.direction.x,
                        o.y + through.t * through.direction.y,
                        o.z + through.t * through.direction.z};
        expect_near3(at_t, through.hit, 1e-9);
    }
}

TEST(Parline3, SegmentRecord) {
    segment3rec segment;
    segment3_set(segment, {1, 2, 3}, {4, 5, 6});
    expect_near3({1, 2, 3}, segment.start, 0);
    expect_near3({4, 5, 6}, segment.end, 0);
}

} // namespace
