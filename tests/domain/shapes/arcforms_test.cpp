#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "domain/domaintest.h"

using namespace domaintest;

namespace {

const char *const ambiguous = "Arc is ambiguous\n(More than one ellipse fits the arc statement)";

void expect_script_error(const rt_exception &e, const char *message) {
    EXPECT_EQ(rt_script, e.kind);
    EXPECT_EQ(message, message_of(e));
    ASSERT_NE(nullptr, e.location);
    EXPECT_EQ(3, e.location->line);
    EXPECT_EQ(7, e.location->column);
}

TEST(LineEdges, DrawnTwiceIsOneEdge) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(3, 4);
    int32_t e = p.line(a, b);
    EXPECT_EQ(1, e);
    EXPECT_EQ(-e, p.line(b, a));
    EXPECT_EQ(e, p.line(a, b));
    EXPECT_EQ(1, p.d.edge_list.count);
    const edgerec &r = p.edge(e);
    EXPECT_EQ(5, r.length);
    // The unit normal points right of the travel from a to b.
    EXPECT_EQ(0.8, r.line[0]);
    EXPECT_EQ(-0.6, r.line[1]);
    EXPECT_EQ(0, r.line[2]);
    EXPECT_EQ(0, r.box.min.x);
    EXPECT_EQ(3, r.box.max.x);
    EXPECT_EQ(4, r.box.max.y);
    EXPECT_EQ(5, p.d.bounds.shortseg);

    // Only edges of the same shape count; dead ones do.
    int32_t v = p.d.edge_list.make_vline_edge(p.d.joints, a, b, p.d.bounds);
    EXPECT_EQ(2, v);
    EXPECT_EQ(-v, p.d.edge_list.make_vline_edge(p.d.joints, b, a, p.d.bounds));
    EXPECT_EQ(edgeshape::vline, p.edge(v).shape);
    EXPECT_EQ(3, p.edge(v).vertical.end.x);
    p.edge(e).flags &= ~edgeflag::live;
    EXPECT_EQ(-e, p.line(b, a));
}

TEST(LineEdges, VerticalLineLengthIsThreeDimensional) {
    domain d(nullptr);
    int32_t a = d.joints.new_joint(1, 1, 0), b = d.joints.new_joint(1, 1, 2);
    int32_t v = d.edge_list.make_vline_edge(d.joints, a, b, d.bounds);
    EXPECT_EQ(2, d.edge_list[v].length);
    EXPECT_EQ(2, d.edge_list[v].vertical.end.z);
    EXPECT_EQ(2, d.bounds.shortseg);
}

TEST(ArcForms, RadiusFormPlacesTheCentre) {
    const double root3 = std::sqrt(3.0);
    struct {
        double r;
        double cx, cy;
    } cases[] = {{1, 1, 0}, {2, 1, root3}, {-2, 1, -root3}};
    for (auto &c : cases) {
        plane_domain p;
        int32_t a = p.joint(0, 0), b = p.joint(2, 0);
        int32_t e = p.arc(2, a, b, 0, {}, c.r, 0);
        ASSERT_EQ(1, e);
        const arc_spec &arc = p.edge(e).arc;
        EXPECT_EQ(edgeshape::arc, p.edge(e).shape);
        EXPECT_EQ(c.cx, arc.cx) << c.r;
        EXPECT_EQ(c.cy, arc.cy) << c.r;
        EXPECT_EQ(std::fabs(c.r), arc.rx);
        EXPECT_EQ(std::fabs(c.r), arc.ry);
        EXPECT_TRUE(p.edge(e).flags & edgeflag::curved);
    }
    // An exact half turn is not folded, and turns the way the radius's sign says: a positive
    // radius anticlockwise, a negative one clockwise.
    for (double r : {1.0, -1.0}) {
        plane_domain p;
        int32_t e = p.arc(2, p.joint(0, 0), p.joint(2, 0), 0, {}, r, 0);
        EXPECT_EQ(PI, p.edge(e).arc.start) << r;
        EXPECT_EQ(r * PI, p.edge(e).arc.sweep) << r;
        EXPECT_EQ(PI, p.edge(e).length) << r;
    }
}

TEST(ArcForms, RadiusTooShortIsAScriptError) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(2, 0);
    expect_script_error(thrown([&] { p.arc(2, a, b, 0, {}, 0.5, 0); }),
                        "Radius too small for distance.");
    expect_script_error(thrown([&] { p.arc(2, a, b, 0, {}, -0.999, 0); }),
                        "Radius too small for distance.");
    EXPECT_EQ(0, p.d.edge_list.count);
    // Short of the half chord by less than the fuzz: the centre lies on the chord's middle.
    int32_t e = p.arc(2, a, b, 0, {}, 1 - 0.1 * p.d.bounds.fuzz, 0);
    EXPECT_EQ(1, p.edge(e).arc.cx);
    EXPECT_NEAR(0, p.edge(e).arc.cy, 1e-3);
    // Coincident ends have no centre.
    expect_script_error(thrown([&] { p.arc(2, a, a, 0, {}, 1, 0); }), ambiguous);
}

TEST(ArcForms, CentreFormCircleAndEllipse) {
    {
        plane_domain p;
        int32_t a = p.joint(1, 0), b = p.joint(0, 1);
        int32_t e = p.centre_arc(a, b, {0, 0});
        const arc_spec &arc = p.edge(e).arc;
        EXPECT_EQ(edgeshape::arc, p.edge(e).shape);
        EXPECT_EQ(1, arc.rx);
        EXPECT_EQ(1, arc.ry);
        EXPECT_EQ(0, arc.start);
        EXPECT_EQ(HALFPI, arc.sweep);
        // The same arc the other way round is the same edge.
        EXPECT_EQ(-e, p.centre_arc(b, a, {0, 0}));
    }
    {
        plane_domain p;
        int32_t e = p.centre_arc(p.joint(0, 1), p.joint(1, 0), {0, 0});
        EXPECT_EQ(HALFPI, p.edge(e).arc.start);
        EXPECT_EQ(-HALFPI, p.edge(e).arc.sweep);
    }
    {
        plane_domain p;
        int32_t e = p.centre_arc(p.joint(2, 0), p.joint(0, 1), {0, 0});
        const edgerec &r = p.edge(e);
        EXPECT_EQ(edgeshape::erc, r.shape);
        EXPECT_EQ(2, r.arc.rx);
        EXPECT_EQ(1, r.arc.ry);
        EXPECT_EQ(0, r.arc.start);
        EXPECT_EQ(HALFPI, r.arc.sweep);
        // Its length is the three-point Gauss value of its range, near the exact quarter
        // perimeter (2.4221...) but not equal to it.
        EXPECT_EQ(std::fabs(arc_spec::ellipse_length(0, HALFPI, 2, 1)), r.length);
        EXPECT_NEAR(2.4221120551, r.length, 0.02);
    }
}

TEST(ArcForms, CentreFormWithoutASingleEllipseIsAmbiguous) {
    struct {
        dpoint a, b;
    } cases[] = {
        {{2, 0}, {-2, 1}}, // equal |x|, unequal distances
        {{0, 1}, {2, 1}},  // equal |y|
        // On a hyperbola through both joints no ellipse fits at all.
        {{1, 0}, {2, 1}},
    };
    for (auto &c : cases) {
        plane_domain p;
        int32_t a = p.joint(c.a.x, c.a.y), b = p.joint(c.b.x, c.b.y);
        expect_script_error(thrown([&] { p.centre_arc(a, b, {0, 0}); }), ambiguous);
        EXPECT_EQ(0, p.d.edge_list.count);
    }
}

TEST(ArcForms, TiltedEllipsesPassThroughBothJoints) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> u(-1, 1);
    int32_t made = 0;
    for (int trial = 0; trial < 200; ++trial) {
        plane_domain p;
        dpoint a{3 * u(random), 3 * u(random)}, b{3 * u(random), 3 * u(random)};
        dpoint c{u(random), u(random)};
        double tilt = 90 * u(random);
        int32_t ja = p.joint(a.x, a.y), jb = p.joint(b.x, b.y);
        rt_exception e = thrown([&] { p.centre_arc(ja, jb, c, tilt); });
        if (e.kind != rt_empty) {
            EXPECT_EQ(ambiguous, message_of(e));
            continue;
        }
        ++made;
        const arc_spec &arc = p.edge(1).arc;
        dpoint start = arc.point_at(arc.start), end = arc.point_at(arc.start + arc.sweep);
        EXPECT_NEAR(0, start.distance(a), 1e-9 * (1 + arc.rx + arc.ry));
        EXPECT_NEAR(0, end.distance(b), 1e-9 * (1 + arc.rx + arc.ry));
        EXPECT_LE(std::fabs(arc.sweep), PI);
    }
    EXPECT_GT(made, 50);
}

TEST(ArcForms, ThreePointForm) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(1, 1), c = p.joint(2, 2);
    expect_script_error(thrown([&] { p.arc(0, a, b, c, {}, 0, 0); }), ambiguous);

    // The middle point lies on the long way round: the arc still takes the short way.
    const dpoint centre{1, 2};
    auto on_circle = [&](double degrees) {
        double t = degrees * DEGREE;
        return p.joint(centre.x + 3 * std::cos(t), centre.y + 3 * std::sin(t));
    };
    int32_t ja = on_circle(0), jb = on_circle(60), je = on_circle(200);
    int32_t e = p.arc(0, ja, jb, je, {}, 0, 0);
    const arc_spec &arc = p.edge(e).arc;
    EXPECT_NEAR(1, arc.cx, 1e-12);
    EXPECT_NEAR(2, arc.cy, 1e-12);
    EXPECT_NEAR(3, arc.rx, 1e-12);
    EXPECT_NEAR(PI / 3, arc.sweep, 1e-12);

    // Any three joints off a line lie on the circle found.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int trial = 0; trial < 200; ++trial) {
        jointrec j[3];
        for (jointrec &k : j)
            k.position = {u(random), u(random), 0};
        arc_spec s;
        ASSERT_EQ(arc_fit::fits, s.three_point_arc(j[0], j[1], j[2]));
        for (jointrec &k : j)
            EXPECT_NEAR(s.rx, k.xy().distance(s.centre()), 1e-9 * s.rx);
    }
}

TEST(ArcForms, CentreAngleFormMakesItsEndJoint) {
    plane_domain p;
    int32_t a = p.joint(1, 0);
    p.d.joints[a].where = {nullptr, 4, 11};
    const double angle = 2 * PI / 3;
    int32_t e = p.arc(3, a, 0, 0, {0, 0}, 0, angle);
    const edgerec &r = p.edge(e);
    ASSERT_EQ(2, r.second);
    EXPECT_EQ(std::cos(angle), p.at(2).x);
    EXPECT_EQ(std::sin(angle), p.at(2).y);
    EXPECT_EQ(11, p.d.joints[2].where.line);
    EXPECT_EQ(4, p.d.joints[2].where.column);
    EXPECT_EQ(0, r.arc.start);
    EXPECT_EQ(angle, r.arc.sweep);
    EXPECT_EQ(1, r.arc.rx);

    // An end within the merge distances of an existing joint lands on it.
    plane_domain q;
    int32_t start = q.joint(0, 2);
    q.joint(-2, 1e-9);
    q.d.bounds.axisgridlock = {1e-6, 1e-6, 1e-6};
    int32_t half = q.arc(3, start, 0, 0, {0, 0}, 0, HALFPI);
    EXPECT_EQ(2, q.edge(half).second);
    EXPECT_EQ(2, q.d.joints.count);
}

TEST(ArcForms, ZeroRadiusAndFailuresAddNothing) {
    plane_domain p;
    int32_t a = p.joint(1, 1);
    expect_script_error(thrown([&] { p.centre_arc(a, a, {1, 1}); }), "Zero-Radius arc");
    EXPECT_EQ(0, p.d.edge_list.count);
    // The joint the centre-and-angle form makes stays when the arc then fails.
    p.d.feature_induction = 0;
    expect_script_error(thrown([&] { p.arc(3, a, 0, 0, {1, 1}, 0, 1); }), "Zero-Radius arc");
    EXPECT_EQ(2, p.d.joints.count);
    EXPECT_EQ(0, p.d.edge_list.count);
    rt_exception e = thrown([&] { p.arc(4, a, a, a, {}, 1, 1); });
    EXPECT_EQ("Error: BAD ARC FORM", internal_message(e));
}

TEST(ArcForms, TheSameArcTwiceIsOneEdge) {
    plane_domain p;
    int32_t a = p.joint(1, 0), b = p.joint(0, 1);
    int32_t e = p.centre_arc(a, b, {0, 0});
    // Centre and radii within 1% of the smaller of the mean radius and the chord.
    EXPECT_EQ(e, p.arc(2, a, b, 0, {}, 1, 0));
    EXPECT_EQ(-e, p.arc(2, b, a, 0, {}, -1, 0));
    EXPECT_EQ(e, p.arc(2, a, b, 0, {}, 1.009, 0));
    int32_t other = p.arc(2, a, b, 0, {}, 1.02, 0);
    EXPECT_EQ(2, other);
    EXPECT_EQ(2, p.d.edge_list.count);
    // A line between the same joints is no arc.
    EXPECT_EQ(3, p.line(a, b));
    // An ellipse is reused as well.
    int32_t c = p.joint(2, 0), d = p.joint(0, -1);
    int32_t ell = p.centre_arc(c, d, {0, 0});
    EXPECT_EQ(-ell, p.centre_arc(d, c, {0, 0}));
}

TEST(ArcForms, BoxesAndBounds) {
    plane_domain p;
    int32_t e = p.centre_arc(p.joint(1, 0), p.joint(0, 1), {0, 0});
    const dbox &quarter = p.edge(e).box;
    EXPECT_EQ(0, quarter.min.x);
    EXPECT_EQ(0, quarter.min.y);
    EXPECT_EQ(1, quarter.max.x);
    EXPECT_EQ(1, quarter.max.y);

    // A half circle over the top reaches y = 1 between its joints, and so do the bounds.
    plane_domain h;
    int32_t top = h.arc(2, h.joint(1, 0), h.joint(-1, 0), 0, {}, 1, 0);
    EXPECT_EQ(1, h.edge(top).box.max.y);
    EXPECT_EQ(0, h.edge(top).box.min.y);
    EXPECT_EQ(1, h.d.bounds.BOX.max.y);
    EXPECT_EQ(0.5, h.d.bounds.REF.y);
    EXPECT_EQ(PI, h.d.bounds.shortseg);

    // A tilted elliptic arc: the box holds every point of the arc and is no larger.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(-1, 1);
    int32_t checked = 0;
    for (int trial = 0; trial < 100; ++trial) {
        plane_domain t;
        int32_t ja = t.joint(3 * u(random), 3 * u(random));
        int32_t jb = t.joint(3 * u(random), 3 * u(random));
        if (thrown([&] { t.centre_arc(ja, jb, {0, 0}, 60 * u(random)); }).kind != rt_empty)
            continue;
        ++checked;
        const edgerec &r = t.edge(1);
        dbox seen{{1e300, 1e300, 0}, {-1e300, -1e300, 0}};
        for (int k = 0; k <= 2000; ++k) {
            dpoint q = r.arc.point_at(r.arc.start + r.arc.sweep * k / 2000);
            seen.include_point2(q);
            EXPECT_TRUE(r.box.min.x <= q.x + 1e-12 && q.x <= r.box.max.x + 1e-12);
            EXPECT_TRUE(r.box.min.y <= q.y + 1e-12 && q.y <= r.box.max.y + 1e-12);
        }
        double size = r.arc.rx + r.arc.ry;
        EXPECT_NEAR(seen.min.x, r.box.min.x, 1e-5 * size);
        EXPECT_NEAR(seen.max.y, r.box.max.y, 1e-5 * size);
    }
    EXPECT_GT(checked, 20);
}

TEST(ArcForms, EllipseCurvatureRadius) {
    edgerec e;
    e.shape = edgeshape::erc;
    e.arc.rx = 2;
    e.arc.ry = 1;
    EXPECT_DOUBLE_EQ(0.5, edges::erc_rad(e, {2, 0}));
    EXPECT_DOUBLE_EQ(4, edges::erc_rad(e, {0, 1}));
    // The same ellipse turned a quarter about (1, 1).
    e.arc.cx = e.arc.cy = 1;
    e.arc.tilted = 1;
    e.arc.tilt = HALFPI;
    e.arc.tilt_cos = std::cos(HALFPI);
    e.arc.tilt_sin = 1;
    EXPECT_NEAR(0.5, edges::erc_rad(e, {1, 3}), 1e-12);
    EXPECT_NEAR(4, edges::erc_rad(e, {0, 1}), 1e-12);
}

TEST(ArcForms, AnglePosition) {
    arc_spec arc;
    arc.rx = arc.ry = 1;
    arc.start = 0;
    arc.sweep = HALFPI;
    auto at = [&](double degrees, double tolerance) {
        double t = degrees * DEGREE;
        return arc.angle_position({std::cos(t), std::sin(t)}, tolerance);
    };
    EXPECT_EQ(1, at(0, 0));
    EXPECT_EQ(3, at(45, 0));
    EXPECT_EQ(2, at(90, 0));
    EXPECT_EQ(0, at(91, 0));
    EXPECT_EQ(0, at(-1, 0));
    EXPECT_EQ(1, at(-1, 0.1));
    EXPECT_EQ(2, at(98, 0.1));
    // A negative tolerance shrinks the arc at both ends: no answer 1 or 2.
    EXPECT_EQ(0, at(0, -0.01));
    EXPECT_EQ(0, at(90, -0.01));
    EXPECT_EQ(3, at(2, -0.01));
    // Clockwise arcs read the angle the other way.
    arc.start = HALFPI;
    arc.sweep = -HALFPI;
    EXPECT_EQ(1, at(90, 0));
    EXPECT_EQ(2, at(0, 0));
    EXPECT_EQ(3, at(30, 0));
    EXPECT_EQ(0, at(100, 0));
}

} // namespace
