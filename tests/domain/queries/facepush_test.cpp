#include <gtest/gtest.h>

#include <cmath>

#include "domain/outlines.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/tree.h"

using namespace domaintest;

namespace {

tree *coordinate(int axis) {
    return new tree(axis);
}
tree *num(double v) {
    return compose(v).release();
}
tree *constant_vector(double x, double y, double z) {
    tree *v = new tree(x, y, z);
    v->value_class = Vector;
    return v;
}

// A 3D domain with faces on the planes z = 1 + x / 4 and y = x, meeting along edge 1.
struct faced_domain {
    domain d{nullptr};
    evaluator ev;
    int32_t tilted, diagonal, edge;

    faced_domain() {
        d.dimension = 3;
        tilted = d.faces.new_face(facekind::surface);
        d.faces[tilted].function =
            compose(treeops::subop,
                    compose(treeops::subop, tree_ptr(coordinate(3)), tree_ptr(num(1))),
                    compose(treeops::divop, tree_ptr(coordinate(1)), tree_ptr(num(4))))
                .release();
        d.faces[tilted].gradient = constant_vector(-0.25, 0, 1);
        diagonal = d.faces.new_face(facekind::sidewall);
        d.faces[diagonal].function =
            compose(treeops::subop, tree_ptr(coordinate(2)), tree_ptr(coordinate(1))).release();
        d.faces[diagonal].gradient = constant_vector(-1, 1, 0);
        edge = d.edge_list.new_edge(d.joints.new_joint(0, 0, 1), d.joints.new_joint(4, 4, 2));
        d.edge_list[edge].faces.append(diagonal);
        d.edge_list[edge].faces.append(tilted);
    }
};

TEST(FacePush, OntoTheFaceSurface) {
    faced_domain f;
    for (dpoint3 p : {dpoint3{2, 0, 0}, dpoint3{-3, 1, 7}, dpoint3{0, 0, 1}}) {
        f.d.push_to_face(f.tilted, p, 1, f.ev);
        EXPECT_NEAR(0, p.z - 1 - p.x / 4, 1e-8);
        EXPECT_TRUE(f.d.bounds.BOX.contains(p));
    }
    // A face whose normal cannot be computed at the point moves nothing.
    f.d.faces[f.tilted].gradient->value_class = Scalar;
    trees::destroy_tree(f.d.faces[f.tilted].gradient);
    f.d.faces[f.tilted].gradient = constant_vector(NAN, 0, 1);
    dpoint3 p{2, 0, 0};
    f.d.push_to_face(f.tilted, p, 1, f.ev);
    EXPECT_EQ(0, p.z);
}

// The step toward the edge is the mean of the faces' Newton steps: near the edge ten of them
// reach the tolerance, from farther they close most of the distance.
TEST(FacePush, OntoWhereTheEdgeFacesMeet) {
    faced_domain f;
    const double scale = 1;
    const double tau = (1e-4 * scale) * (1e-4 * scale);
    auto squares = [](const dpoint3 &p) {
        double r1 = p.z - 1 - p.x / 4, r2 = p.y - p.x;
        return r1 * r1 + r2 * r2;
    };
    for (dpoint3 p : {dpoint3{1, 1.01, 1.25}, dpoint3{2, 2, 1.505}, dpoint3{-1, -1.003, 0.76}}) {
        f.d.push_to_edge(f.edge, p, scale, f.ev);
        EXPECT_LE(squares(p), tau) << p.x << "," << p.y << "," << p.z;
        EXPECT_TRUE(f.d.bounds.BOX.contains(p));
    }
    for (dpoint3 p : {dpoint3{1, 3, 0}, dpoint3{-2, 0.5, 4}}) {
        double before = squares(p);
        f.d.push_to_edge(f.edge, p, scale, f.ev);
        EXPECT_LE(squares(p), 0.01 * before) << p.x << "," << p.y << "," << p.z;
    }
    // A point on the edge stays.
    dpoint3 on{2, 2, 1.5};
    f.d.push_to_edge(f.edge, on, scale, f.ev);
    EXPECT_EQ(2, on.x);
    EXPECT_EQ(1.5, on.z);
}

TEST(FacePush, LiftFromTheBaseCurve) {
    faced_domain f;
    domain base(nullptr);
    base.dimension = 2;
    int32_t line = base.edge_list.make_line_edge(base.joints, base.joints.new_joint(0, 0),
                                                 base.joints.new_joint(4, 0), base.bounds);
    f.d.edge_list[f.edge].bases[1] = line;
    dpoint3 p{1, 0.3, 0};
    f.d.lift_to_edge(f.edge, p, base, f.ev);
    EXPECT_DOUBLE_EQ(1, p.x);
    EXPECT_DOUBLE_EQ(0, p.y);
    EXPECT_DOUBLE_EQ(1.25, p.z);
    EXPECT_TRUE(f.d.bounds.BOX.contains(p));
    // A vertical edge keeps the point where it is.
    f.d.edge_list[f.edge].shape = edgeshape::vline;
    dpoint3 q{7, 8, 9};
    f.d.lift_to_edge(f.edge, q, base, f.ev);
    EXPECT_EQ(7, q.x);
    EXPECT_EQ(9, q.z);
    EXPECT_TRUE(f.d.bounds.BOX.contains(q));
}

} // namespace
