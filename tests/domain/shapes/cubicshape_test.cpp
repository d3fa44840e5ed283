#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "domain/shapes/crossing.h"
#include "domain/shapes/cubicshape.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"

namespace {

// A segment along x from (0, 0) to (4, 0) that bends down between its ends.
cubic_spec bent() {
    cubic_spec c;
    c.set({0, 0}, {4, 0}, {0, 0.5}, {0, 0.5}, 4);
    return c;
}

TEST(CubicSpec, StraightSegment) {
    cubic_spec c;
    c.set({1, 1}, {5, 1}, {0, 0}, {0, 0}, 4);
    EXPECT_EQ(0.25, c.inv_length);
    dpoint p = c.point_at(1);
    EXPECT_EQ(2, p.x);
    EXPECT_EQ(1, p.y);
    // Beyond the end the cubic runs on.
    EXPECT_EQ(7, c.point_at(6).x);
    EXPECT_EQ(4, c.nearest_param({9, 3}));
    EXPECT_EQ(0, c.nearest_param({0, 1.5}));
    // The search stops once its two probes are 1e-5 L apart, with the bracket about 30 times
    // wider; far from the segment the distance is flat there.
    EXPECT_NEAR(1.2, c.nearest_param({2.2, 6}), 1e-3);
    // Left of the travel is positive.
    EXPECT_NEAR(5, c.signed_distance({2.2, 6}), 1e-7);
    EXPECT_NEAR(-2, c.signed_distance({2.2, -1}), 1e-7);
    dpoint3 n;
    c.normal_at(n, {2.2, 6});
    EXPECT_EQ(0, n.x);
    EXPECT_EQ(-1, n.y);
    EXPECT_EQ(0, n.z);
    EXPECT_EQ(1e37, c.curvature_radius({2, 3}));
    dpoint q{3.3, -7};
    c.project(q);
    EXPECT_NEAR(3.3, q.x, 1e-3);
    EXPECT_DOUBLE_EQ(1, q.y);
}

TEST(CubicSpec, TangentIsTheDerivativeOfThePoint) {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> u(-2, 2);
    for (int trial = 0; trial < 50; ++trial) {
        cubic_spec c;
        c.set({u(random), u(random)}, {u(random), u(random)}, {u(random), u(random)},
              {u(random), u(random)}, 1 + std::fabs(u(random)));
        for (double s : {-0.5, 0.0, 0.3, 0.9, c.length, c.length + 0.4}) {
            const double h = 1e-6;
            dpoint a = c.point_at(s - h), b = c.point_at(s + h), t = c.tangent_at(s);
            EXPECT_NEAR((b.x - a.x) / (2 * h), t.x, 1e-6);
            EXPECT_NEAR((b.y - a.y) / (2 * h), t.y, 1e-6);
        }
        // The moments are the second derivatives at the ends.
        const double h = 1e-4;
        for (auto [s, m] : {std::pair{0.0, c.m0}, std::pair{c.length, c.m1}}) {
            dpoint a = c.point_at(s - h), o = c.point_at(s), b = c.point_at(s + h);
            EXPECT_NEAR(m.x, (a.x - 2 * o.x + b.x) / (h * h), 1e-4);
            EXPECT_NEAR(m.y, (a.y - 2 * o.y + b.y) / (h * h), 1e-4);
        }
        EXPECT_EQ(c.p0.x, c.point_at(0).x);
        EXPECT_EQ(c.p1.y, c.point_at(c.length).y);
    }
}

TEST(CubicSpec, NearestPointIsNoFartherThanAnySample) {
    cubic_spec c = bent();
    std::mt19937 random(2);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 100; ++trial) {
        dpoint p{2 + 2.5 * u(random), u(random)};
        dpoint q;
        double d = c.nearest_point(q, p);
        EXPECT_EQ(d, p.distance(q));
        for (int k = 0; k <= 400; ++k)
            EXPECT_LE(d, p.distance(c.point_at(c.length * k / 400)) + 1e-8);
        // The sign says the side: the cross product of tangent and offset.
        double s = c.nearest_param(p);
        dpoint t = c.tangent_at(s);
        double side = t.x * (p.y - q.y) - t.y * (p.x - q.x);
        double sd = c.signed_distance(p);
        EXPECT_EQ(d, std::fabs(sd));
        if (std::fabs(side) > 1e-9) {
            EXPECT_EQ(side > 0, sd > 0);
        }
        dpoint3 n;
        c.normal_at(n, p);
        EXPECT_EQ(t.y, n.x);
        EXPECT_EQ(-t.x, n.y);
    }
}

TEST(CubicSpec, CurvatureRadius) {
    cubic_spec c = bent();
    // The moment is (0, 0.5) all along: a radius of about 2.
    EXPECT_DOUBLE_EQ(2, c.curvature_radius({2, -3}));
    cubic_spec d;
    d.set({0, 0}, {1, 0}, {0, 0}, {0, 4}, 1);
    EXPECT_DOUBLE_EQ(0.25, d.curvature_radius({2, 0}));
    EXPECT_EQ(1e37, d.curvature_radius({-1, 0}));
}

TEST(CubicSpec, RayCrossings) {
    cubic_spec c = bent();
    // The segment dips below y = 0 between its ends.
    double low = c.point_at(2).y;
    ASSERT_LT(low, -0.5);
    EXPECT_EQ(2, c.ray_crossings({10, low / 2}));
    EXPECT_EQ(1, c.ray_crossings({2, low / 2}));
    EXPECT_EQ(0, c.ray_crossings({-1, low / 2}));
    EXPECT_EQ(0, c.ray_crossings({10, 1}));
    EXPECT_EQ(0, c.ray_crossings({10, low - 0.1}));
    // A straight segment upward: the linear fallback of the root finder.
    cubic_spec v;
    v.set({0, -1}, {0, 1}, {0, 0}, {0, 0}, 2);
    EXPECT_EQ(1, v.ray_crossings({1, 0}));
    EXPECT_EQ(0, v.ray_crossings({-1, 0}));
    EXPECT_EQ(0, v.ray_crossings({1, 2}));
    // Segments meeting at a joint on the ray's line: an end on the line counts as below it,
    // so the chain counts once where it crosses the line there and not at all where it only
    // touches it.
    cubic_spec below, above, back;
    below.set({0, -1}, {0, 0}, {}, {}, 1);
    above.set({0, 0}, {0, 1}, {}, {}, 1);
    back.set({0, 0}, {1, -1}, {0.3, 0.2}, {0, 0}, std::sqrt(2.0));
    EXPECT_EQ(0, below.ray_crossings({1, 0}));
    EXPECT_EQ(1, above.ray_crossings({1, 0}));
    EXPECT_EQ(0, back.ray_crossings({2, 0}));
    // A bent segment whose lowest point lies on the line crosses it twice there or not at
    // all, never once.
    double bottom = c.point_at(2).y;
    EXPECT_EQ(0, c.ray_crossings({10, bottom}) % 2);
}

TEST(Crossing, QuadraticRoots) {
    crossing open(0, 0.5);
    open.quadratic_roots(1, -2, 1);
    ASSERT_EQ(2, open.roots.length());
    EXPECT_EQ(1, open.roots[1]);
    EXPECT_EQ(1, open.roots[2]);
    // The interval's ends are excluded.
    crossing closed(0, 0);
    closed.quadratic_roots(1, -2, 1);
    EXPECT_EQ(0, closed.roots.length());
    // Smaller root first.
    crossing two(0, 0);
    two.quadratic_roots(4, -3, 0.5);
    ASSERT_EQ(2, two.roots.length());
    EXPECT_EQ(0.25, two.roots[1]);
    EXPECT_EQ(0.5, two.roots[2]);
    // Linear when a is 0 or negligible beside b; nothing for a constant.
    crossing linear(0, 0);
    linear.quadratic_roots(0, 2, -1);
    linear.quadratic_roots(1e-9, 1, -0.25);
    linear.quadratic_roots(0, 0, 1);
    linear.quadratic_roots(1, 0, 1);
    ASSERT_EQ(2, linear.roots.length());
    EXPECT_EQ(0.5, linear.roots[1]);
    EXPECT_EQ(0.25, linear.roots[2]);
    crossing wide(1.5, 1.5);
    wide.quadratic_roots(1, 0, -1);
    ASSERT_EQ(2, wide.roots.length());
    EXPECT_EQ(-1, wide.roots[1]);
    EXPECT_EQ(1, wide.roots[2]);
}

TEST(Crossing, CubicRootsSolveTheCubic) {
    std::mt19937 random(4);
    std::uniform_real_distribution<double> u(0.02, 0.98);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<double> r = {u(random), u(random), u(random)};
        double scale = trial % 2 ? 3 : -0.5;
        // scale (t - r1)(t - r2)(t - r3)
        double a = scale, b = -scale * (r[0] + r[1] + r[2]);
        double c = scale * (r[0] * r[1] + r[1] * r[2] + r[0] * r[2]);
        double d = -scale * r[0] * r[1] * r[2];
        crossing x(0, 0);
        x.cubic_roots(a, b, c, d);
        ASSERT_EQ(3, x.roots.length());
        std::vector<double> found(x.roots.begin(), x.roots.end());
        std::sort(found.begin(), found.end());
        std::sort(r.begin(), r.end());
        // Close roots are found only to the square root of the rounding.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r[i], found[i], 2e-5) << trial;
    }
    // One real root: (t - 0.3)(t^2 + 1).
    crossing one(0, 0);
    one.cubic_roots(1, -0.3, 1, -0.3);
    ASSERT_EQ(1, one.roots.length());
    EXPECT_NEAR(0.3, one.roots[1], 1e-12);
    // Quadratic when the cubic term is 0 or negligible.
    crossing fallback(0, 0);
    fallback.cubic_roots(0, 4, -3, 0.5);
    fallback.cubic_roots(1e-12, 4, -3, 0.5);
    ASSERT_EQ(4, fallback.roots.length());
    EXPECT_EQ(0.25, fallback.roots[3]);
}

// The distance and normal functions of a curved boundary hold the edge's segment in their
// node; the evaluator reads it through the segment's spline_segment view and gets the
// segment's own answers, bit for bit.
TEST(CubicSpec, TheEvaluatorReadsTheSegmentThroughItsNode) {
    cubic_spec c = bent();
    const spline_segment &view = c;
    tree *distance = new tree(treeops::cubicf, int16_t(0));
    tree *normal = new tree(treeops::cubicg, int16_t(0));
    modifier context(nullptr, 0, 0);
    for (tree *node : {distance, normal}) {
        node->words[0] = reinterpret_cast<intptr_t>(&view);
        treeclas::classify_value(context, node, 0);
    }
    evaluator ev;
    for (const dpoint &p : {dpoint{1, 1}, dpoint{2, -0.3}, dpoint{3.9, 0.01}, dpoint{-1, 2}}) {
        double d = ev.value_at_point(distance, p.x, p.y);
        EXPECT_EQ(d, c.signed_distance(p)) << p.x << " " << p.y;
        EXPECT_EQ(view.signed_distance(p.x, p.y), d);
        dpoint3 n, expected;
        ev.vector_at_point3(n, normal, dpoint3{p.x, p.y, 0});
        c.normal_at(expected, p);
        EXPECT_EQ(n.x, expected.x);
        EXPECT_EQ(n.y, expected.y);
        EXPECT_EQ(n.z, 0);
        dpoint3 viewed = view.normal_at(p.x, p.y);
        EXPECT_EQ(viewed.x, expected.x);
        EXPECT_EQ(viewed.y, expected.y);
    }
    trees::destroy_tree(distance);
    trees::destroy_tree(normal);
}

} // namespace
