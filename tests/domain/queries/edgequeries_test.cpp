#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "baselib/written.h"
#include "domain/domaintest.h"

using namespace domaintest;

namespace {

// A domain holding one random line, circular arc or elliptic arc (tilted or not).
struct random_edge {
    plane_domain p;
    int32_t e = 0;

    // kind 0 line, 1 circular arc, 2 elliptic arc; false when the drawn joints made no arc.
    bool make(std::mt19937 &random, int kind) {
        std::uniform_real_distribution<double> u(-1, 1);
        dpoint centre{u(random), u(random)};
        if (kind == 0) {
            e = p.line(p.joint(5 * u(random), 5 * u(random)),
                       p.joint(5 * u(random), 5 * u(random)));
            return true;
        }
        if (kind == 1) {
            double r = 0.5 + 3 * std::fabs(u(random));
            double t0 = PI * u(random), sweep = 0.95 * PI * u(random);
            int32_t a = p.joint(centre.x + r * std::cos(t0), centre.y + r * std::sin(t0));
            int32_t b =
                p.joint(centre.x + r * std::cos(t0 + sweep), centre.y + r * std::sin(t0 + sweep));
            return thrown([&] { e = p.centre_arc(a, b, centre); }).kind == rt_empty;
        }
        int32_t a = p.joint(centre.x + 3 * u(random), centre.y + 3 * u(random));
        int32_t b = p.joint(centre.x + 3 * u(random), centre.y + 3 * u(random));
        double tilt = random() % 2 ? 80 * u(random) : 0;
        if (thrown([&] { e = p.centre_arc(a, b, centre, tilt); }).kind != rt_empty) return false;
        return p.edge(e).shape == edgeshape::erc;
    }
    const edgerec &edge() { return p.edge(e); }
    dpoint at(double s) {
        dpoint q;
        edges::move_dist(edge(), p.joints(), s, q);
        return q;
    }
    double scale() { return 1 + edge().length; }
};

TEST(EdgeQueries, DistanceAlongALine) {
    plane_domain p;
    int32_t a = p.joint(1, 1), b = p.joint(5, 4);
    const edgerec &e = p.edge(p.line(a, b));
    // The straight distance from the first joint, not a projection.
    EXPECT_EQ(5, edges::get_dist(e, p.joints(), {4, 5}));
    dpoint q;
    edges::move_dist(e, p.joints(), 7, q);
    EXPECT_DOUBLE_EQ(5, q.x);
    EXPECT_DOUBLE_EQ(4, q.y);
    edges::move_dist(e, p.joints(), -5, q);
    EXPECT_DOUBLE_EQ(-3, q.x);
    EXPECT_DOUBLE_EQ(-2, q.y);
    edges::move_dist(e, p.joints(), 2.5, q);
    EXPECT_DOUBLE_EQ(3, q.x);
    EXPECT_DOUBLE_EQ(2.5, q.y);
}

TEST(EdgeQueries, DistanceToTheEndOfAnArcIsItsLength) {
    plane_domain p;
    double t = 2 * PI / 3;
    int32_t a = p.joint(1, 0), b = p.joint(std::cos(t), std::sin(t));
    const edgerec &circle = p.edge(p.centre_arc(a, b, {0, 0}));
    EXPECT_EQ(edgeshape::arc, circle.shape);
    EXPECT_EQ(circle.length, edges::get_dist(circle, p.joints(), p.at(b)));
    EXPECT_NEAR(2 * PI / 3, circle.length, 1e-14);

    plane_domain q;
    int32_t c = q.joint(2, 0), d = q.joint(-1, std::sqrt(0.75));
    const edgerec &ellipse = q.edge(q.centre_arc(c, d, {0, 0}));
    ASSERT_EQ(edgeshape::erc, ellipse.shape);
    EXPECT_EQ(ellipse.length, edges::get_dist(ellipse, q.joints(), q.at(d)));
    // A clockwise elliptic arc measures negative distances.
    plane_domain r;
    int32_t f = r.joint(-1, std::sqrt(0.75)), g = r.joint(2, 0);
    const edgerec &back = r.edge(r.centre_arc(f, g, {0, 0}));
    EXPECT_EQ(-back.length, edges::get_dist(back, r.joints(), r.at(g)));
    // The way along it counts from its start as move_dist does.
    EXPECT_EQ(back.length, edges::way_along(back, r.joints(), r.at(g)));
}

TEST(EdgeQueries, MoveAndGetDistInvertEachOther) {
    std::mt19937 random(21);
    std::uniform_real_distribution<double> u(0, 1);
    int32_t made[3] = {0, 0, 0};
    for (int trial = 0; trial < 300; ++trial) {
        int kind = trial % 3;
        random_edge r;
        if (!r.make(random, kind)) continue;
        ++made[kind];
        const edgerec &e = r.edge();
        const double length = e.length;
        for (int k = 0; k < 10; ++k) {
            double s = length * u(random);
            dpoint q = r.at(s);
            // Elliptic arcs measure with the sign of their sweep.
            EXPECT_NEAR(s, std::fabs(edges::get_dist(e, r.p.joints(), q)), 1e-9 * r.scale())
                << "kind " << kind;
            EXPECT_NEAR(s, edges::way_along(e, r.p.joints(), q), 1e-9 * r.scale())
                << "kind " << kind;
            // The point is on the curve: pushing it there again does not move it.
            dpoint again = q;
            edges::push_to_bdry(e, again);
            EXPECT_NEAR(0, q.distance(again), 1e-12 * r.scale());
        }
        // The ends are the joints.
        EXPECT_NEAR(0, r.at(0).distance(r.p.at(e.first)), 1e-9 * r.scale());
        EXPECT_NEAR(0, r.at(length).distance(r.p.at(e.second)), 1e-6 * r.scale());
        EXPECT_NEAR(0, r.at(2 * length).distance(r.p.at(e.second)), 1e-6 * r.scale());
    }
    for (int count : made)
        EXPECT_GT(count, 15);
}

// A distance behind the start of an arc (a negative one, as the walk allows) on an ellipse of
// radii 4 and 101 run clockwise lies outside the bracket of the arc's ends, where Newton's
// steps on the nearly flat length cycled until the walk stopped as an internal error. The
// point lies on the ellipse, the distance behind the start, and a distance on the arc still
// comes back from get_dist.
TEST(EdgeQueries, DistancesBehindTheStartOfAnEccentricEllipseAreWalked) {
    plane_domain p;
    const dpoint centre{-1, 2};
    const edgerec &e = p.edge(p.centre_arc(p.joint(0, 100), p.joint(3, 3), centre));
    ASSERT_EQ(edgeshape::erc, e.shape);
    ASSERT_LT(e.arc.sweep, 0);
    std::vector<double> distances{0.0, 20.0, e.length / 2};
    for (int32_t k = 1; k <= 40; ++k)
        distances.push_back(-e.length * k / 40);
    for (double s : distances) {
        dpoint q;
        EXPECT_EQ(rt_empty, thrown([&] { edges::move_dist(e, p.joints(), s, q); }).kind) << s;
        const dpoint f = e.arc.frame(q);
        EXPECT_NEAR(1, std::hypot(f.x / e.arc.rx, f.y / e.arc.ry), 1e-9) << s;
        // Behind the start the length runs against the sweep: its sign is the other one.
        EXPECT_NEAR(-s, edges::get_dist(e, p.joints(), q), 1e-6 * (1 + std::fabs(s))) << s;
    }
}

// An elliptic arc whose radii were lost to rounding (a fillet of 1e-9 a thousand million out)
// has no curve to walk along: the walk stays at its start instead of dividing by the radii and
// stopping as an internal error.
TEST(EdgeQueries, AnEllipseWithoutRadiiIsWalkedNowhere) {
    plane_domain p;
    edgerec &e = p.edge(p.line(p.joint(5e8, 5e8), p.joint(5e8 + 3, 5e8)));
    e.shape = edgeshape::erc;
    e.arc = arc_spec{};
    e.arc.cx = 5e8 + 1.5;
    e.arc.cy = 5e8;
    e.arc.start = PI;
    for (double s : {0.0, 1.0}) {
        dpoint q;
        EXPECT_EQ(rt_empty, thrown([&] { edges::move_dist(e, p.joints(), s, q); }).kind) << s;
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y)) << s;
    }
}

TEST(EdgeQueries, NearestPointIsNoFartherThanAnySample) {
    std::mt19937 random(8);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 200; ++trial) {
        random_edge r;
        if (!r.make(random, trial % 2)) continue;
        const edgerec &e = r.edge();
        for (int k = 0; k < 10; ++k) {
            dpoint p{6 * u(random), 6 * u(random)};
            dpoint q;
            double d = edges::edge_distance(e, r.p.joints(), p, q, 1e-9);
            EXPECT_NEAR(d, p.distance(q), 1e-12 * r.scale());
            for (int j = 0; j <= 200; ++j)
                EXPECT_LE(d, p.distance(r.at(e.length * j / 200)) + 1e-9 * r.scale())
                    << "line or arc " << trial % 2;
        }
    }
    // Elliptic arcs: the point is pushed along the ray from the centre, which lands on the
    // curve and is no nearer than the true foot.
    for (int trial = 0; trial < 100; ++trial) {
        random_edge r;
        if (!r.make(random, 2)) continue;
        const edgerec &e = r.edge();
        dpoint p{6 * u(random), 6 * u(random)};
        dpoint q;
        double d = edges::edge_distance(e, r.p.joints(), p, q, 1e-9);
        EXPECT_NEAR(d, p.distance(q), 1e-12 * r.scale());
        dpoint on = q;
        edges::push_to_bdry(e, on);
        EXPECT_NEAR(0, q.distance(on), 1e-9 * r.scale());
    }
}

TEST(EdgeQueries, EdgeDistanceCases) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(4, 0);
    const edgerec &line = p.edge(p.line(a, b));
    dpoint q;
    EXPECT_EQ(3, edges::edge_distance(line, p.joints(), {2, 3}, q, 0.01));
    EXPECT_EQ(2, q.x);
    EXPECT_EQ(0, q.y);
    // Beyond the second joint by more than the tolerance: the distance to that joint.
    EXPECT_EQ(5, edges::edge_distance(line, p.joints(), {7, 4}, q, 0.01));
    EXPECT_EQ(4, q.x);
    EXPECT_DOUBLE_EQ(std::sqrt(10.0), edges::edge_distance(line, p.joints(), {5, 3}, q, 0.01));
    // A tolerance far above the edge's length (a domain reaching a thousand million out) does
    // not make the line's far extension part of the edge: a point hundreds of lengths beyond
    // the second joint and just beside the line is measured to that joint, not to the line.
    EXPECT_DOUBLE_EQ(std::hypot(1596.0, 1.0),
                     edges::edge_distance(line, p.joints(), {1600, 1}, q, 1e9));
    EXPECT_EQ(4, q.x);
    EXPECT_EQ(0, q.y);
    // Within one length beyond the joint the tolerance still lets the foot count.
    EXPECT_EQ(1, edges::edge_distance(line, p.joints(), {6, 1}, q, 1e9));
    EXPECT_EQ(6, q.x);

    // The centre of an arc (within the tolerance) takes the nearer end joint; ties go to the
    // second joint.
    int32_t c = p.joint(0, 2), d = p.joint(-2, 0);
    const edgerec &arc = p.edge(p.centre_arc(c, d, {0, 0}));
    EXPECT_EQ(2, edges::edge_distance(arc, p.joints(), {0, 0}, q, 0.01));
    EXPECT_EQ(-2, q.x);
    EXPECT_DOUBLE_EQ(2 - std::sqrt(0.5), edges::edge_distance(arc, p.joints(), {-0.5, 0.5}, q, 0));
    EXPECT_NEAR(0, q.distance({-std::sqrt(2.0), std::sqrt(2.0)}), 1e-15);
    // Outside the arc's angles: the nearer end.
    EXPECT_DOUBLE_EQ(1, edges::edge_distance(arc, p.joints(), {0, 3}, q, 0));
    EXPECT_DOUBLE_EQ(std::sqrt(5.0), edges::edge_distance(arc, p.joints(), {1, 0}, q, 0));
    EXPECT_EQ(0, q.x);
    EXPECT_EQ(2, q.y);

    // Vertical lines measure from their ends.
    domain v(nullptr);
    int32_t v1 = v.joints.new_joint(1, 1, 0), v2 = v.joints.new_joint(1, 1, 5);
    const edgerec &vl = v.edge_list[v.edge_list.make_vline_edge(v.joints, v1, v2, v.bounds)];
    EXPECT_EQ(1, edges::edge_distance(vl, v.joints, {1, 2}, q, 0));
}

TEST(EdgeQueries, UnhandledShapesAreInternalErrors) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(1, 0);
    edgerec &e = p.edge(p.d.edge_list.make_vline_edge(p.d.joints, a, b, p.d.bounds));
    dpoint q;
    auto first_line = [](const rt_exception &x) { return internal_message(x); };
    for (int32_t shape : {edgeshape::vline, edgeshape::eqn}) {
        e.shape = shape;
        EXPECT_EQ("Error: BAD EDGE SHAPE",
                  first_line(thrown([&] { edges::get_dist(e, p.joints(), q); })));
        EXPECT_EQ("Error: BAD CURVETYPE",
                  first_line(thrown([&] { edges::move_dist(e, p.joints(), 0.5, q); })));
        EXPECT_EQ("Error: ILLEGAL CURVE TYPE",
                  first_line(thrown([&] { edges::push_to_bdry(e, q); })));
    }
    e.shape = edgeshape::eqn;
    FILE *saved = current_context()->debug;
    std::string debug = written([&](FILE *f) {
        current_context()->debug = f;
        EXPECT_EQ("Error: ILLEGAL SHAPE",
                  first_line(thrown([&] { edges::edge_distance(e, p.joints(), q, q, 0); })));
        current_context()->debug = saved;
    });
    EXPECT_EQ(0u, debug.find("ILLEGAL SHAPE=5\n"));
    EXPECT_EQ(-1, edges::cross_yline(e, p.joints(), {0.5, 0}));
}

TEST(EdgeQueries, SegmentCrossings) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(4, 0);
    const edgerec &line = p.edge(p.line(a, b));
    dpointvector &scratch = p.d.edge_list.scratch;
    EXPECT_EQ(1, edges::cross_edge(line, scratch, p.joints(), {1, -1}, {3, 1}, 0.01));
    EXPECT_EQ(1, scratch.length());
    EXPECT_DOUBLE_EQ(2, scratch[1].x);
    EXPECT_EQ(0, edges::cross_edge(line, scratch, p.joints(), {1, 1}, {3, 2}, 0.01));
    EXPECT_EQ(0, scratch.length());
    // Coincident ends: nothing, and the list is left as it was.
    scratch.resize(3, 3);
    EXPECT_EQ(0, edges::cross_edge(line, scratch, p.joints(), {1, 1}, {1, 1}, 0.01));
    EXPECT_EQ(3, scratch.length());

    // A half circle of radius 2 over the top about (0, 0).
    int32_t c = p.joint(2, 0), d = p.joint(-2, 0);
    const edgerec &arc = p.edge(p.arc(2, c, d, 0, {}, 2, 0));
    ASSERT_EQ(PI, arc.arc.sweep);
    // Across both sides: two crossings, the nearer to the first joint first.
    EXPECT_EQ(2, edges::cross_edge(arc, scratch, p.joints(), {-3, 1}, {3, 1}, 1e-6));
    EXPECT_EQ(2, scratch.length());
    EXPECT_DOUBLE_EQ(std::sqrt(3.0), scratch[1].x);
    EXPECT_DOUBLE_EQ(-std::sqrt(3.0), scratch[2].x);
    EXPECT_EQ(2, edges::cross_edge(arc, scratch, p.joints(), {3, 1}, {-3, 1}, 1e-6));
    EXPECT_DOUBLE_EQ(std::sqrt(3.0), scratch[1].x);
    // Below the chord the circle is crossed outside the arc.
    EXPECT_EQ(0, edges::cross_edge(arc, scratch, p.joints(), {-3, -1}, {3, -1}, 1e-6));
    // A tangent touch is no crossing.
    EXPECT_EQ(0, edges::cross_edge(arc, scratch, p.joints(), {-3, 2}, {3, 2}, 1e-6));
    // A crossing within the tolerance of the segment's own end is none.
    EXPECT_EQ(1, edges::cross_edge(arc, scratch, p.joints(), {0, 0}, {0, 2.001}, 1e-6));
    EXPECT_EQ(0, edges::cross_edge(arc, scratch, p.joints(), {0, 0}, {0, 2.001}, 0.01));
    // The arc's own ends are left out by the tolerance times the sweep.
    EXPECT_EQ(1, edges::cross_edge(arc, scratch, p.joints(), {1, 0.02}, {3, 0.02}, 1e-6));
    EXPECT_EQ(0, edges::cross_edge(arc, scratch, p.joints(), {1, 0.02}, {3, 0.02}, 0.01));

    // A spline segment never reports a crossing.
    edgerec spline;
    spline.shape = edgeshape::cubic;
    spline.first = a;
    spline.second = b;
    spline.spline.set({0, 0}, {4, 0}, {}, {}, 4);
    EXPECT_EQ(0, edges::cross_edge(spline, scratch, p.joints(), {1, -1}, {1, 1}, 0));
    EXPECT_EQ(0, scratch.length());
}

TEST(EdgeQueries, TiltedEllipseCrossings) {
    std::mt19937 random(13);
    std::uniform_real_distribution<double> u(-1, 1);
    int32_t found = 0;
    for (int trial = 0; trial < 200; ++trial) {
        random_edge r;
        if (!r.make(random, 2)) continue;
        const edgerec &e = r.edge();
        // A segment through a point of the arc's middle crosses it there.
        dpoint mid = r.at(e.length / 2);
        dpoint dir{u(random), u(random)};
        dpoint p{mid.x - dir.x, mid.y - dir.y}, q{mid.x + dir.x, mid.y + dir.y};
        dpointvector scratch;
        int32_t n = edges::cross_edge(e, scratch, r.p.joints(), p, q, 1e-9);
        ASSERT_GE(n, 1);
        double nearest = 1e300;
        for (int32_t i = 1; i <= n; ++i) {
            nearest = std::fmin(nearest, scratch[i].distance(mid));
            dpoint on = scratch[i];
            edges::push_to_bdry(e, on);
            EXPECT_NEAR(0, on.distance(scratch[i]), 1e-9 * r.scale());
        }
        EXPECT_NEAR(0, nearest, 1e-9 * r.scale());
        ++found;
    }
    EXPECT_GT(found, 30);
}

TEST(EdgeQueries, ArcsCrossingEachOther) {
    plane_domain p;
    // Two half circles of radius 2 about (0, 0) and (2, 0) over the top cross at (1, sqrt 3).
    int32_t e1 = p.arc(2, p.joint(2, 0), p.joint(-2, 0), 0, {}, 2, 0);
    int32_t e2 = p.arc(2, p.joint(4, 0), p.joint(0, 0), 0, {}, 2, 0);
    dpointvector scratch;
    ASSERT_EQ(1, edges::arc_crossing(scratch, p.edge(e1), p.edge(e2), p.joints(), 0.001));
    EXPECT_EQ(1, scratch.length());
    // Found on a chord of the walk, then pushed onto each arc twice in turn: near the crossing,
    // and on the walked arc.
    EXPECT_NEAR(1, scratch[1].x, 1e-3);
    EXPECT_NEAR(std::sqrt(3.0), scratch[1].y, 1e-3);
    EXPECT_NEAR(2, scratch[1].magnitude(), 1e-12);
    // Arcs that do not meet.
    int32_t e3 = p.arc(2, p.joint(10, 0), p.joint(8, 0), 0, {}, 1, 0);
    EXPECT_EQ(0, edges::arc_crossing(scratch, p.edge(e1), p.edge(e3), p.joints(), 0.001));
    // A walk with no length to cover ends at once.
    EXPECT_EQ(0, edges::arc_crossing(scratch, p.edge(e1), p.edge(e2), p.joints(), 0.5));

    // A tilted arc is the one walked; two tilted arcs are not compared.
    plane_domain t;
    int32_t ell = t.centre_arc(t.joint(0, 2), t.joint(3, 0), {0, 0}, 30);
    int32_t ring = t.centre_arc(t.joint(-1, 2), t.joint(2, -1), {0, 0});
    ASSERT_TRUE(t.edge(ell).arc.tilted);
    ASSERT_FALSE(t.edge(ring).arc.tilted);
    ASSERT_EQ(1, edges::arc_crossing(scratch, t.edge(ring), t.edge(ell), t.joints(), 0.001));
    dpoint hit = scratch[1];
    EXPECT_NEAR(std::sqrt(5.0), hit.magnitude(), 1e-3);
    dpoint on = hit;
    edges::push_to_bdry(t.edge(ell), on);
    EXPECT_NEAR(0, on.distance(hit), 1e-12);
    ASSERT_EQ(1, edges::arc_crossing(scratch, t.edge(ell), t.edge(ring), t.joints(), 0.001));
    EXPECT_EQ(hit.x, scratch[1].x);
    EXPECT_EQ(hit.y, scratch[1].y);
    EXPECT_EQ(0, edges::arc_crossing(scratch, t.edge(ell), t.edge(ell), t.joints(), 0.001));
}

TEST(EdgeQueries, RayTestOnLines) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(2, 2), c = p.joint(4, 0), d = p.joint(6, 2);
    int32_t e = p.joint(8, 2), f = p.joint(9, 4), g = p.joint(9, 0);
    const edgerec &ab = p.edge(p.line(a, b));
    const edgerec &bc = p.edge(p.line(b, c));
    const edgerec &cd = p.edge(p.line(c, d));
    const edgerec &de = p.edge(p.line(d, e));
    const edgerec &ef = p.edge(p.line(e, f));
    const edgerec &eg = p.edge(p.line(e, g));
    auto ray = [&](const edgerec &edge, dpoint q) {
        return edges::cross_yline(edge, p.joints(), q);
    };
    EXPECT_EQ(0, ray(ab, {1, 1}));
    EXPECT_EQ(1, ray(ab, {1.5, 1}));
    EXPECT_EQ(-1, ray(ab, {0.5, 1}));
    EXPECT_EQ(-1, ray(ab, {1, 3}));
    // A joint to the right at the point's height does not count.
    EXPECT_EQ(-1, ray(bc, {1, 2}));
    // A joint on the ray counts as lying below it: the peak b, where the outline only
    // touches the ray, counts for neither edge; the valley c counts for both.
    EXPECT_EQ(-1, ray(ab, {3, 2}));
    EXPECT_EQ(-1, ray(bc, {3, 2}));
    EXPECT_EQ(1, ray(bc, {5, 0}));
    EXPECT_EQ(1, ray(cd, {5, 0}));
    // The outline c-d-e rises to the ray's line and runs along it; where it leaves the line
    // decides: up (to f) it has crossed once, down (to g) it has only touched.
    EXPECT_EQ(-1, ray(cd, {10, 2}));
    EXPECT_EQ(-1, ray(de, {10, 2}));
    EXPECT_EQ(1, ray(ef, {10, 2}));
    EXPECT_EQ(-1, ray(eg, {10, 2}));
    // An edge along the ray holds the points between its joints.
    EXPECT_EQ(0, ray(de, {7, 2}));
    EXPECT_EQ(-1, ray(de, {7.5, 2.5}));
    // The point at a joint itself is on the edge.
    EXPECT_EQ(0, ray(cd, {4, 0}));
    EXPECT_EQ(0, ray(de, {8, 2}));
    EXPECT_EQ(-1, ray(cd, {3, 0}));
}

TEST(EdgeQueries, RayTestOnArcs) {
    plane_domain p;
    // The upper half of the circle of radius 2 about (0, 0), from (2, 0) to (-2, 0).
    int32_t a = p.joint(2, 0), b = p.joint(-2, 0);
    const edgerec &arc = p.edge(p.arc(2, a, b, 0, {}, 2, 0));
    auto ray = [&](dpoint q) { return edges::cross_yline(arc, p.joints(), q); };
    EXPECT_EQ(1, ray({0, 1}));   // inside: the left branch only
    EXPECT_EQ(-1, ray({3, 1}));  // right of both branches
    EXPECT_EQ(-1, ray({-3, 1})); // left of both
    EXPECT_EQ(-1, ray({0, -1})); // the lower half is not part of the arc
    EXPECT_EQ(-1, ray({0, 3}));
    EXPECT_EQ(0, ray({std::sqrt(3.0), 1}));
    // The line through the top touches the circle: only the touching point is on the arc.
    EXPECT_EQ(-1, ray({1, 2}));
    EXPECT_EQ(0, ray({0, 2}));
    // On the height of the joints, which count as below the ray: the arc rises from both.
    EXPECT_EQ(1, ray({0, 0}));
    EXPECT_EQ(0, ray({2, 0}));
    EXPECT_EQ(-1, ray({3, 0}));
}

// A region outlined by a line along the bottom and a half circle over it: the ray test over
// its edges counts an odd number of crossings exactly for points inside.
TEST(EdgeQueries, RayParityFindsTheInside) {
    plane_domain p;
    int32_t a = p.joint(-2, 0), b = p.joint(2, 0);
    const edgerec &bottom = p.edge(p.line(a, b));
    const edgerec &top = p.edge(p.arc(2, b, a, 0, {}, 2, 0));
    std::mt19937 random(9);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int trial = 0; trial < 2000; ++trial) {
        dpoint q{u(random), u(random)};
        // Points very near the outline are not asked about.
        double r = q.magnitude();
        if (std::fabs(r - 2) < 1e-9 || std::fabs(q.y) < 1e-9) continue;
        bool inside = r < 2 && q.y > 0;
        int32_t count = 0;
        for (const edgerec *e : {&bottom, &top}) {
            int8_t k = edges::cross_yline(*e, p.joints(), q);
            ASSERT_NE(0, k);
            if (k > 0) ++count;
        }
        EXPECT_EQ(inside, count % 2 == 1) << q.x << "," << q.y;
    }
    // A spline segment answers by parity only.
    edgerec spline;
    spline.shape = edgeshape::cubic;
    spline.spline.set({0, -1}, {0, 1}, {}, {}, 2);
    EXPECT_EQ(1, edges::cross_yline(spline, p.joints(), {1, 0}));
    EXPECT_EQ(-1, edges::cross_yline(spline, p.joints(), {-1, 0}));
}

// The quarter of an ellipse of radii 4 and 2 turned by 30 degrees, closed by its chord: in the
// ellipse's own frame the inside is x/4 + y/2 > 1 within the ellipse.
TEST(EdgeQueries, RayParityInsideATiltedEllipse) {
    plane_domain p;
    const double c = std::cos(PI / 6), s = std::sin(PI / 6);
    int32_t a = p.joint(4 * c, 4 * s), b = p.joint(-2 * s, 2 * c);
    const edgerec &arc = p.edge(p.centre_arc(a, b, {0, 0}, 30));
    ASSERT_EQ(edgeshape::erc, arc.shape);
    EXPECT_NEAR(4, arc.arc.rx, 1e-12);
    EXPECT_NEAR(2, arc.arc.ry, 1e-12);
    const edgerec &chord = p.edge(p.line(b, a));
    std::mt19937 random(10);
    std::uniform_real_distribution<double> u(-5, 5);
    int32_t inside_count = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        dpoint q{u(random), u(random)};
        dpoint f{q.x * c + q.y * s, q.y * c - q.x * s};
        double ellipse = f.x * f.x / 16 + f.y * f.y / 4 - 1, line = f.x / 4 + f.y / 2 - 1;
        if (std::fabs(ellipse) < 1e-6 || std::fabs(line) < 1e-6) continue;
        bool inside = ellipse < 0 && line > 0;
        inside_count += inside;
        int32_t count = 0;
        for (const edgerec *e : {&arc, &chord}) {
            int8_t k = edges::cross_yline(*e, p.joints(), q);
            ASSERT_NE(0, k);
            if (k > 0) ++count;
        }
        EXPECT_EQ(inside, count % 2 == 1) << q.x << "," << q.y;
    }
    EXPECT_GT(inside_count, 50);
    // The touching point of the line through the ellipse's top is on the arc.
    double top = std::sqrt(16 * s * s + 4 * c * c);
    dpoint peak{(16 - 4) * c * s / top, top};
    EXPECT_EQ(-1, edges::cross_yline(arc, p.joints(), {peak.x + 1, peak.y}));
}

TEST(EdgeQueries, PushToBoundary) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(4, 4);
    const edgerec &line = p.edge(p.line(a, b));
    dpoint q{0, 4};
    edges::push_to_bdry(line, q);
    EXPECT_DOUBLE_EQ(2, q.x);
    EXPECT_DOUBLE_EQ(2, q.y);
    const edgerec &arc = p.edge(p.centre_arc(p.joint(1, 0), p.joint(0, 1), {0, 0}));
    q = {3, 4};
    edges::push_to_bdry(arc, q);
    EXPECT_DOUBLE_EQ(0.6, q.x);
    EXPECT_DOUBLE_EQ(0.8, q.y);
    // Beyond the arc's angles the point lands on the circle all the same.
    q = {-3, -4};
    edges::push_to_bdry(arc, q);
    EXPECT_DOUBLE_EQ(-0.6, q.x);
    // The centre goes to the first joint.
    q = {0, 0};
    edges::push_to_bdry(arc, q);
    EXPECT_EQ(1, q.x);
    EXPECT_EQ(0, q.y);
    const edgerec &ell = p.edge(p.centre_arc(p.joint(2, 0), p.joint(0, 1), {0, 0}));
    q = {4, 0};
    edges::push_to_bdry(ell, q);
    EXPECT_EQ(2, q.x);
    EXPECT_EQ(0, q.y);
    q = {0, 0};
    edges::push_to_bdry(ell, q);
    EXPECT_EQ(2, q.x);
}

TEST(EdgeQueries, Joinings) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(1, 0), c = p.joint(1, 1);
    p.line(b, c);
    p.line(a, b);
    p.line(c, a);
    p.d.joints[a].edge_list.append(99);
    p.d.edge_list.new_edge(0, b);
    p.edge(4).flags = 0;
    p.d.edge_list.joinings(p.d.joints);
    const lvector &at_b = p.d.joints[b].edge_list;
    ASSERT_EQ(3, at_b.length());
    EXPECT_EQ(1, at_b[1]);
    EXPECT_EQ(2, at_b[2]);
    EXPECT_EQ(4, at_b[3]);
    ASSERT_EQ(2, p.d.joints[a].edge_list.length());
    EXPECT_EQ(2, p.d.joints[a].edge_list[1]);
    EXPECT_EQ(3, p.d.joints[a].edge_list[2]);
}

} // namespace
