#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "domain/domaintest.h"
#include "domain/queries/levelfield.h"
#include "domain/shapes/facefunction.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"

using namespace domaintest;

namespace {

// A side wall over one edge of a plane domain, its surface built and evaluated at bare points.
struct wall {
    plane_domain p;
    facevec faces;
    evaluator ev;
    modifier context{nullptr, 0, 0};

    wall() { faces.new_face(facekind::sidewall); }
    facerec &face() { return faces[1]; }
    void build(int32_t edge) { mesher3::face_function(face(), p.edge(edge), context); }
    double f(double x, double y) {
        return tree_level_field(ev, face().function, face().gradient).value(dpoint3{x, y, 0});
    }
    dpoint3 grad(double x, double y) {
        dpoint3 g;
        EXPECT_TRUE(
            tree_level_field(ev, face().function, face().gradient).gradient(dpoint3{x, y, 0}, g));
        return g;
    }
    // The gradient tree against central differences of the function.
    void expect_consistent(double x, double y) {
        const double h = 1e-5;
        dpoint3 g = grad(x, y);
        EXPECT_NEAR((f(x + h, y) - f(x - h, y)) / (2 * h), g.x, 1e-6) << x << " " << y;
        EXPECT_NEAR((f(x, y + h) - f(x, y - h)) / (2 * h), g.y, 1e-6) << x << " " << y;
        EXPECT_EQ(0, g.z);
    }
};

const std::vector<dpoint> probes = {{0.3, -0.7}, {2, 1}, {-1.5, 0.25}, {0.9, 3}};

TEST(FaceFunction, LineWallIsTheSignedDistanceRightOfTravel) {
    wall w;
    w.build(w.p.line(w.p.joint(0, 0), w.p.joint(1, 0)));
    for (const dpoint &q : probes) {
        EXPECT_NEAR(-q.y, w.f(q.x, q.y), 1e-15);
        dpoint3 g = w.grad(q.x, q.y);
        EXPECT_EQ(0, g.x);
        EXPECT_EQ(-1, g.y);
        EXPECT_EQ(0, g.z);
    }
    EXPECT_EQ(Scalar, w.face().function->value_class);
    EXPECT_EQ(Vector, w.face().gradient->value_class);
}

TEST(FaceFunction, LinesInEveryDirection) {
    struct {
        double x1, y1, x2, y2;
    } lines[] = {{0, 0, 3, 4}, {1, 2, -2, 2}, {-1, -1, -1, 5}, {2, 0, 0, -3}};
    for (const auto &l : lines) {
        wall w;
        w.build(w.p.line(w.p.joint(l.x1, l.y1), w.p.joint(l.x2, l.y2)));
        const double length = std::hypot(l.x2 - l.x1, l.y2 - l.y1);
        for (const dpoint &q : probes) {
            // The cross product of the travel with the probe's offset: positive on the left.
            const double left =
                ((l.x2 - l.x1) * (q.y - l.y1) - (l.y2 - l.y1) * (q.x - l.x1)) / length;
            EXPECT_NEAR(-left, w.f(q.x, q.y), 1e-12);
            w.expect_consistent(q.x, q.y);
        }
        EXPECT_NEAR(0, w.f(l.x2, l.y2), 1e-12);
    }
}

TEST(FaceFunction, CircularArcWall) {
    for (bool clockwise : {false, true}) {
        wall w;
        int32_t a = w.p.joint(3, 1), b = w.p.joint(1, 3);
        int32_t e = clockwise ? w.p.centre_arc(b, a, {1, 1}) : w.p.centre_arc(a, b, {1, 1});
        ASSERT_EQ(clockwise, w.p.edge(e).arc.sweep < 0);
        w.build(e);
        const double sign = clockwise ? -1 : 1;
        for (const dpoint &q : probes) {
            const double dx = q.x - 1, dy = q.y - 1;
            EXPECT_NEAR(sign * 0.5 * (dx * dx + dy * dy - 4), w.f(q.x, q.y), 1e-12);
            dpoint3 g = w.grad(q.x, q.y);
            EXPECT_NEAR(sign * dx, g.x, 1e-12);
            EXPECT_NEAR(sign * dy, g.y, 1e-12);
            EXPECT_EQ(0, g.z);
        }
        // On the wall F is 0, and outside the circle it has the sign of the right-hand side.
        EXPECT_NEAR(0, w.f(1 + 2 * std::cos(0.5), 1 + 2 * std::sin(0.5)), 1e-12);
        EXPECT_EQ(clockwise, w.f(5, 5) < 0);
    }
}

// Elliptic arcs, upright and tilted: F vanishes on the ellipse, is positive outside it for a
// counter-clockwise arc, and the gradient tree is F's derivative.
TEST(FaceFunction, EllipticArcWalls) {
    for (double tilt : {0.0, 30.0}) {
        wall w;
        const double t = tilt * M_PI / 180, c = std::cos(t), s = std::sin(t);
        const dpoint centre{0.5, -1};
        int32_t a = w.p.joint(centre.x + 2 * c, centre.y + 2 * s);
        int32_t b = w.p.joint(centre.x - s, centre.y + c);
        int32_t e = w.p.centre_arc(a, b, centre, tilt);
        const arc_spec &arc = w.p.edge(e).arc;
        ASSERT_EQ(edgeshape::erc, w.p.edge(e).shape);
        ASSERT_NEAR(2, arc.rx, 1e-12);
        ASSERT_NEAR(1, arc.ry, 1e-12);
        ASSERT_GT(arc.sweep, 0);
        w.build(e);
        for (double theta = 0; theta < 6.3; theta += 0.7) {
            dpoint on = arc.point_at(theta);
            EXPECT_NEAR(0, w.f(on.x, on.y), 1e-12) << theta;
            dpoint out = arc.point_at(theta), in = arc.point_at(theta);
            out.x += 0.2 * (on.x - centre.x);
            out.y += 0.2 * (on.y - centre.y);
            in.x -= 0.2 * (on.x - centre.x);
            in.y -= 0.2 * (on.y - centre.y);
            EXPECT_GT(w.f(out.x, out.y), 0) << theta;
            EXPECT_LT(w.f(in.x, in.y), 0) << theta;
        }
        if (tilt == 0) {
            // (M N / 2)((x - x0)^2 / M^2 + (y - y0)^2 / N^2 - 1) with M = 2, N = 1.
            for (const dpoint &q : probes) {
                const double dx = q.x - centre.x, dy = q.y - centre.y;
                EXPECT_NEAR(dx * dx / 4 + dy * dy - 1, w.f(q.x, q.y), 1e-12);
            }
        }
        for (const dpoint &q : probes)
            w.expect_consistent(q.x, q.y);
    }
}

// A spline wall answers with the segment's own distance and normal, positive right of travel
// as the other walls are, and rising along its gradient: a function against its gradient sent
// every push onto the wall the wrong way, and the cells along it stayed chords.
TEST(FaceFunction, SplineWallReadsTheEdgesSegment) {
    wall w;
    int32_t e = w.p.d.edge_list.new_edge(w.p.joint(0, 0), w.p.joint(4, 0));
    edgerec &edge = w.p.edge(e);
    edge.shape = edgeshape::cubic;
    edge.spline.set({0, 0}, {4, 0}, {0, 0.5}, {0, 0.5}, 4);
    w.build(e);
    for (const dpoint &q : probes) {
        EXPECT_EQ(-edge.spline.signed_distance(q), w.f(q.x, q.y));
        dpoint3 g = w.grad(q.x, q.y), expected;
        edge.spline.normal_at(expected, q);
        EXPECT_EQ(expected.x, g.x);
        EXPECT_EQ(expected.y, g.y);
        const double h = 1e-3;
        EXPECT_GT(w.f(q.x + h * g.x, q.y + h * g.y), w.f(q.x, q.y)) << q.x << " " << q.y;
        EXPECT_LT(w.f(q.x - h * g.x, q.y - h * g.y), w.f(q.x, q.y)) << q.x << " " << q.y;
    }
}

TEST(FaceFunction, OtherShapesAreRefused) {
    for (int32_t shape : {edgeshape::vline, edgeshape::eqn}) {
        wall w;
        int32_t e = w.p.line(w.p.joint(0, 0), w.p.joint(1, 0));
        w.p.edge(e).shape = shape;
        rt_exception error = thrown([&] { w.build(e); });
        EXPECT_EQ(rt_error, error.kind);
        EXPECT_EQ("Error: Illegal Boundary Shape", internal_message(error));
        EXPECT_EQ(nullptr, w.face().function);
        EXPECT_EQ(nullptr, w.face().gradient);
    }
}

// Building again replaces the trees; nothing is left behind when the face goes.
TEST(FaceFunction, RebuildingFreesTheOldTrees) {
    uint64_t before = bytes_now();
    {
        wall w;
        int32_t line = w.p.line(w.p.joint(0, 0), w.p.joint(1, 0));
        int32_t arc = w.p.centre_arc(w.p.joint(3, 1), w.p.joint(1, 3), {1, 1});
        w.build(line);
        w.build(arc);
        w.build(line);
        EXPECT_NEAR(-2, w.f(0.5, 2), 1e-15);
    }
    EXPECT_EQ(before, bytes_now());
}

} // namespace
