#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "baselib/functions/specialfun.h"
#include "domain/construction/buildfixture.h"

using namespace domaintest;

namespace {

textfile *const script = reinterpret_cast<textfile *>(uintptr_t(0x1000));

// A closed path through the points whose corner at `at` is marked as the script reader
// leaves a FILLET or BEVEL: two joints at the corner, the second made apart from the first,
// and a placeholder edge between them with the mark and the size.
struct cornered {
    plane_domain p;
    int32_t a = 0, b = 0, placeholder = 0;
    std::vector<int32_t> path_edges;

    cornered(const std::vector<dpoint> &points, size_t at, int32_t mark, double size) {
        int32_t loop = p.d.loops.new_loop();
        std::vector<int32_t> js;
        for (size_t i = 0; i < points.size(); ++i) {
            js.push_back(p.joint(points[i].x, points[i].y));
            if (i != at) continue;
            a = js.back();
            b = p.d.joints.new_joint(points[i].x, points[i].y);
            js.push_back(b);
        }
        for (size_t i = 0; i < js.size(); ++i) {
            int32_t e = p.line(js[i], js[(i + 1) % js.size()]);
            p.d.loops.add_edge(loop, e);
            path_edges.push_back(e);
            if (js[i] == a) placeholder = e;
        }
        edgerec &f = p.edge(placeholder);
        f.flags |= mark;
        f.arc.rx = f.arc.ry = size;
        f.where = textlocator{script, 3, 17};
        p.d.joints[a].kind = mark == edgeflag::fillet ? jointkind::fillet : jointkind::bevel;
        p.d.joints[b].kind = p.d.joints[a].kind;
        region_of(p, loop);
        end_boundaries(p);
    }
};

const std::vector<dpoint> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};

TEST(Fillets, QuarterCircleAtASquareCorner) {
    cornered c(square, 2, edgeflag::fillet, 1);
    c.p.d.filletize();
    const edgerec &f = c.p.edge(c.placeholder);
    EXPECT_EQ(edgeshape::arc, f.shape);
    EXPECT_NEAR(PI / 2, f.length, 1e-12);
    EXPECT_NEAR(1, f.arc.rx, 1e-12);
    EXPECT_NEAR(3, f.arc.cx, 1e-12);
    EXPECT_NEAR(3, f.arc.cy, 1e-12);
    // Both joints moved by 1 along their edges, which are 1 shorter.
    EXPECT_NEAR(0, c.p.at(c.a).distance({4, 3}), 1e-12);
    EXPECT_NEAR(0, c.p.at(c.b).distance({3, 4}), 1e-12);
    EXPECT_NEAR(3, c.p.edge(c.path_edges[1]).length, 1e-12);
    EXPECT_NEAR(3, c.p.edge(c.path_edges[3]).length, 1e-12);
    // The arc bulges towards the corner: its middle lies at the radius from (3, 3).
    dpoint middle;
    edges::move_dist(f, c.p.joints(), f.length / 2, middle);
    EXPECT_NEAR(3 + std::sqrt(0.5), middle.x, 1e-12);
    // The domain still closes around the rounded corner.
    domainbuild build;
    c.p.d.build_2d_domain(build);
    EXPECT_EQ(1, c.p.d.find_region({3.5, 3.5}));
    EXPECT_EQ(0, c.p.d.find_region({3.9, 3.9}));
}

TEST(Fillets, BevelAtASquareCorner) {
    cornered c(square, 2, edgeflag::bevel, std::sqrt(2.0));
    c.p.d.filletize();
    const edgerec &f = c.p.edge(c.placeholder);
    EXPECT_EQ(edgeshape::line, f.shape);
    EXPECT_NEAR(std::sqrt(2.0), f.length, 1e-12);
    EXPECT_NEAR(0, c.p.at(c.a).distance({4, 3}), 1e-12);
    EXPECT_NEAR(0, c.p.at(c.b).distance({3, 4}), 1e-12);
}

// At an acute or obtuse corner the fillet's arc touches both edges: its centre lies at the
// radius from each.
TEST(Fillets, TangentAtAnyAngle) {
    for (double degrees : {30.0, 60.0, 100.0, 150.0}) {
        const double t = degrees * PI / 180;
        const std::vector<dpoint> wedge = {{0, 0}, {5, 0}, {5 * std::cos(t), 5 * std::sin(t)}};
        // The corner at the origin: the path arrives along the second edge and leaves along
        // the first.
        cornered c(wedge, 0, edgeflag::fillet, 0.5);
        c.p.d.filletize();
        const edgerec &f = c.p.edge(c.placeholder);
        const dpoint centre = f.arc.centre();
        EXPECT_NEAR(0.5, std::fabs(centre.y), 1e-9) << degrees;
        EXPECT_NEAR(0.5, std::fabs(std::sin(t) * centre.x - std::cos(t) * centre.y), 1e-9)
            << degrees;
        EXPECT_NEAR(0.5, c.p.at(c.a).distance(centre), 1e-9);
        EXPECT_NEAR(0.5, c.p.at(c.b).distance(centre), 1e-9);
        // The arc turns through the outside angle.
        EXPECT_NEAR(PI - t, std::fabs(f.arc.sweep), 1e-9) << degrees;
    }
}

// Next to an arc edge the fillet fits the arc again through its moved joint: still a circle
// about the same centre.
TEST(Fillets, NextToAnArc) {
    plane_domain p;
    int32_t o = p.joint(0, 0), r = p.joint(2, 0), a = p.joint(0, 2);
    int32_t b = p.d.joints.new_joint(0, 2);
    int32_t loop = p.d.loops.new_loop();
    int32_t bottom = p.line(o, r);
    int32_t arc = p.centre_arc(r, a, {0, 0});
    int32_t placeholder = p.line(a, b);
    int32_t side = p.line(b, o);
    for (int32_t e : {bottom, arc, placeholder, side})
        p.d.loops.add_edge(loop, e);
    p.edge(placeholder).flags |= edgeflag::fillet;
    p.edge(placeholder).arc.rx = 0.25;
    region_of(p, loop);
    end_boundaries(p);
    p.d.filletize();
    const edgerec &curve = p.edge(arc);
    EXPECT_EQ(edgeshape::arc, curve.shape);
    EXPECT_NEAR(2, curve.arc.rx, 1e-12);
    EXPECT_NEAR(0, curve.arc.cx, 1e-12);
    EXPECT_NEAR(2, p.at(a).magnitude(), 1e-12);
    EXPECT_NEAR(std::fabs(2 * curve.arc.sweep), curve.length, 1e-12);
    EXPECT_GT(curve.arc.sweep, 0);
    EXPECT_LT(p.at(a).x, 2);
    EXPECT_GT(p.at(a).x, 0);
}

// Corners that cannot be rounded are the script's mistakes, reported at the fillet.
TEST(Fillets, CornersThatCannotBeRounded) {
    struct {
        const char *label;
        std::vector<dpoint> points;
        size_t at;
        int32_t mark;
        double size;
        const char *message;
    } cases[] = {
        {"straight",
         {{0, 0}, {2, 0}, {4, 0}, {4, 4}},
         1,
         edgeflag::fillet,
         0.5,
         "FILLET at a straight or zero angle"},
        {"folded back",
         {{0, 0}, {4, 0}, {1, 0}, {0, 4}},
         1,
         edgeflag::bevel,
         0.5,
         "BEVEL at a straight or zero angle"},
        {"longer than an edge", square, 2, edgeflag::fillet, 5,
         "FILLET too large for its boundaries"},
        {"bevel longer than an edge", square, 2, edgeflag::bevel, 6,
         "BEVEL too large for its boundaries"},
        {"no size", square, 2, edgeflag::fillet, 0, "FILLET size must be positive"},
    };
    for (const auto &c : cases) {
        cornered k(c.points, c.at, c.mark, c.size);
        rt_exception e = thrown([&] { k.p.d.filletize(); });
        EXPECT_EQ(rt_script, e.kind) << c.label;
        EXPECT_EQ(c.message, message_of(e)) << c.label;
        ASSERT_NE(nullptr, e.location) << c.label;
        EXPECT_EQ(17, e.location->line);
    }
    // A third edge at the corner.
    cornered k(square, 2, edgeflag::fillet, 1);
    k.p.line(k.a, k.p.joint(2, 2));
    rt_exception e = thrown([&] { k.p.d.filletize(); });
    EXPECT_EQ("fillet joint needs two boundaries", message_of(e));
    EXPECT_EQ(rt_script, e.kind);
}

} // namespace
