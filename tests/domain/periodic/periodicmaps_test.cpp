#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "baselib/written.h"
#include "domain/outlines.h"
#include "expr/evaluation/evaluator.h"
#include "expr/records/bcrec.h"
#include "expr/trees/tree.h"

using namespace domaintest;

namespace {

textfile *const script = reinterpret_cast<textfile *>(uintptr_t(0x1000));

// Every node of the tree placed at a script position.
tree *placed(tree *node, int32_t line) {
    if (!node) return node;
    node->where = textlocator{script, 1, line};
    for (int i = 1; i <= node->arity; ++i)
        placed(node->child(i), line);
    return node;
}

tree *x() {
    return new tree(1);
}
tree *y() {
    return new tree(2);
}
tree *num(double v) {
    return compose(v).release();
}
tree *add(tree *a, tree *b) {
    return compose(treeops::addop, tree_ptr(a), tree_ptr(b)).release();
}
tree *mul(tree *a, tree *b) {
    return compose(treeops::mulop, tree_ptr(a), tree_ptr(b)).release();
}

// The map (a, b) of the plane, placed on the given script line.
tree *map2(tree *a, tree *b, int32_t line = 5) {
    tree *v = new tree(treeops::vector, int16_t(0));
    v->child(1) = a;
    v->child(2) = b;
    v->child(3) = nullptr;
    return placed(v, line);
}

// The run log and debug file of the thread, caught while a call runs.
struct caught_output {
    std::string text;

    explicit caught_output(const std::function<void()> &call) {
        ThreadContext *context = current_context();
        FILE *saved_debug = context->debug, *saved_log = context->log;
        text = written([&](FILE *f) {
            context->debug = f;
            context->log = nullptr;
            try {
                call();
            } catch (...) {
                context->debug = saved_debug;
                context->log = saved_log;
                throw;
            }
            context->debug = saved_debug;
            context->log = saved_log;
        });
    }
};

// A unit square drawn as four lines: 1 bottom, 2 right, 3 top, 4 left.
struct square {
    plane_domain p;
    int32_t corner[4];
    evaluator ev;

    square() {
        corner[0] = p.joint(0, 0);
        corner[1] = p.joint(1, 0);
        corner[2] = p.joint(1, 1);
        corner[3] = p.joint(0, 1);
        for (int i = 0; i < 4; ++i)
            p.line(corner[i], corner[(i + 1) % 4]);
    }
    // A periodic record with the map, declared on the edges.
    int32_t periodic(tree *map, std::initializer_list<uint16_t> declared) {
        int32_t r = p.d.periodic_records.one_more();
        p.d.periodic_records[r].map = map;
        for (uint16_t e : declared) {
            p.d.periodic_records[r].to_edges.append(e);
            p.edge(e).periodic = r;
        }
        return r;
    }
    periodrec &record(int32_t r) { return p.d.periodic_records[r]; }
    void transforms() { p.d.get_transforms(2, ev); }
};

struct affine_case {
    const char *label;
    tree *(*map)();
    double a[3][3];
    double t[3];
};

TEST(PeriodicTransforms, AffineMaps) {
    const affine_case cases[] = {
        {"shift",
         [] { return map2(add(x(), num(1)), y()); },
         {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         {1, 0, 0}},
        {"swap", [] { return map2(y(), x()); }, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 0, 0}},
        {"general",
         [] { return map2(add(mul(num(2), x()), add(y(), num(3))), add(x(), mul(num(-1), y()))); },
         {{2, 1, 0}, {1, -1, 0}, {0, 0, 1}},
         {3, 0, 0}},
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(-5, 5);
    for (const affine_case &c : cases) {
        square s;
        int32_t r = s.periodic(c.map(), {});
        std::string out = caught_output([&] { s.transforms(); }).text;
        EXPECT_EQ("", out) << c.label;
        const drotation &f = s.record(r).warp_to;
        const double *rows[3] = {f.xrow, f.yrow, f.zrow};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(c.a[i][j], rows[i][j]) << c.label << " " << i << j;
            EXPECT_EQ(c.t[i], rows[i][3]) << c.label << " " << i;
        }
        // The inverse undoes the map.
        for (int k = 0; k < 20; ++k) {
            dpoint3 p{u(random), u(random), 0}, image, back;
            f.apply(image, p);
            s.record(r).warp_from.apply(back, image);
            EXPECT_NEAR(0, back.distance(p), 1e-12) << c.label;
        }
    }
}

// Only the components of the domain's dimension come from the map; the rest of the transform
// stays the identity.
TEST(PeriodicTransforms, ComponentsFollowTheDimension) {
    struct {
        int32_t dimension;
        tree *map;
        double a33, t2, t3;
    } cases[] = {
        {1, placed(add(x(), num(3)), 1), 1, 0, 0},
        {2, map2(x(), add(y(), num(4))), 1, 4, 0},
        {3, map2(x(), add(y(), num(4))), 1, 4, 0},
    };
    // A third component counts only in three dimensions.
    tree *with_z = map2(x(), y());
    with_z->child(3) = placed(add(mul(num(2), new tree(3)), num(1)), 5);
    tree *with_z2 = trees::copy_tree(with_z).release();
    for (auto &c : cases) {
        square s;
        int32_t r = s.periodic(c.map, {});
        s.p.d.get_transforms(c.dimension, s.ev);
        const drotation &f = s.record(r).warp_to;
        EXPECT_EQ(1, f.xrow[0]) << c.dimension;
        EXPECT_EQ(c.a33, f.zrow[2]) << c.dimension;
        EXPECT_EQ(c.t2, f.yrow[3]) << c.dimension;
        EXPECT_EQ(c.t3, f.zrow[3]) << c.dimension;
    }
    for (int32_t dimension : {2, 3}) {
        square s;
        int32_t r = s.periodic(dimension == 2 ? with_z : with_z2, {});
        s.p.d.get_transforms(dimension, s.ev);
        const drotation &f = s.record(r).warp_to;
        EXPECT_EQ(dimension == 3 ? 2 : 1, f.zrow[2]);
        EXPECT_EQ(dimension == 3 ? 1 : 0, f.zrow[3]);
    }
}

// A map with no inverse, or with no value at the unit points, is the script's mistake.
TEST(PeriodicTransforms, SingularMapIsAScriptErrorAtTheMap) {
    for (double first : {0.0, double(NAN)}) {
        square s;
        s.periodic(map2(first == 0 ? num(0) : add(x(), num(first)), y(), 8), {});
        rt_exception e = thrown([&] { s.transforms(); });
        EXPECT_EQ(rt_script, e.kind);
        EXPECT_EQ(
            "Periodic Boundary Transformation is Singular\nTransformations must be invertible",
            message_of(e));
        ASSERT_NE(nullptr, e.location);
        EXPECT_EQ(8, e.location->line);
    }
}

// A map that is not affine is replaced by the affine map through the origin and the unit
// points, and the run is told so.
TEST(PeriodicTransforms, NonlinearMapIsInterpolatedWithAWarning) {
    square s;
    int32_t r = s.periodic(map2(mul(x(), x()), add(y(), num(1))), {});
    std::string out = caught_output([&] { s.transforms(); }).text;
    EXPECT_EQ("Periodic Boundary Transformation is not affine\n"
              "It is taken through its values at the origin and the unit points\n",
              out);
    EXPECT_EQ(1, s.record(r).warp_to.xrow[0]);
    EXPECT_EQ(1, s.record(r).warp_to.yrow[3]);
}

TEST(PeriodicEdges, LeftEdgeMapsOntoTheRight) {
    square s;
    int32_t r = s.periodic(map2(add(x(), num(1)), y()), {4});
    s.transforms();
    EXPECT_EQ(s.corner[2], s.p.d.periodic_joint(s.corner[3], r));
    EXPECT_EQ(0, s.p.d.periodic_joint(s.corner[2], r));
    s.p.d.periodic_edges();
    ASSERT_EQ(1, s.record(r).from_edges.length());
    EXPECT_EQ(2, s.record(r).from_edges[1]);
    EXPECT_EQ(2, s.p.edge(4).pimage);
    EXPECT_EQ(r, s.p.edge(4).periodic);
    EXPECT_EQ(4, s.p.edge(2).rimage);
    const jointrec &top_left = s.p.d.joints[s.corner[3]];
    EXPECT_EQ(r, top_left.periodic);
    EXPECT_EQ(s.corner[2], top_left.pimage);
    EXPECT_EQ(s.corner[3], s.p.d.joints[s.corner[2]].rimage);
    EXPECT_EQ(s.corner[1], s.p.d.joints[s.corner[0]].pimage);
}

// The corner (0, 0) lies on the left edge of one map and the bottom edge of another. Two maps
// that move it the same way must send it to the same joint; a map in x and one in y (a plate
// periodic in both) each send it to its own image, and the corner keeps the later one.
TEST(PeriodicEdges, CornerOnTwoBoundaries) {
    {
        square s;
        s.periodic(map2(add(x(), num(1)), y()), {4});
        s.periodic(map2(add(y(), num(1)), x()), {1});
        s.transforms();
        s.p.d.periodic_edges();
        EXPECT_EQ(2, s.record(2).from_edges[1]);
    }
    {
        square s;
        s.periodic(map2(add(x(), num(1)), y()), {4});
        s.periodic(map2(x(), add(y(), num(1)), 6), {1});
        s.transforms();
        s.p.d.periodic_edges();
        EXPECT_EQ(2, s.record(1).from_edges[1]);
        EXPECT_EQ(3, s.record(2).from_edges[1]);
        const jointrec &origin = s.p.d.joints[s.corner[0]];
        EXPECT_EQ(2, origin.periodic);
        EXPECT_EQ(s.corner[3], origin.pimage);
        EXPECT_EQ(s.corner[2], s.p.d.joints[s.corner[3]].pimage);
        EXPECT_EQ(s.corner[2], s.p.d.joints[s.corner[1]].pimage);
    }
    square s;
    s.p.joint(2, 0);
    s.p.joint(2, 1);
    s.periodic(map2(add(x(), num(1)), y()), {4});
    s.periodic(map2(add(x(), num(2)), y(), 7), {4});
    s.transforms();
    rt_exception e = thrown([&] { s.p.d.periodic_edges(); });
    EXPECT_EQ(rt_script, e.kind);
    EXPECT_EQ("Multiple Periodic Images of Point(0,1)\n\nClick 'Domain'", message_of(e));
    EXPECT_EQ(7, e.location->line);
}

TEST(PeriodicEdges, MissingImages) {
    {
        square s;
        s.periodic(map2(add(x(), num(2)), y()), {4});
        s.transforms();
        rt_exception e = thrown([&] { s.p.d.periodic_edges(); });
        EXPECT_EQ(rt_script, e.kind);
        EXPECT_EQ("Periodic Boundaries Don't Match\nNo Image of Point(0,1)\nClick 'Domain'",
                  message_of(e));
    }
    // Both end joints have images but no edge joins them: the right side is drawn in two.
    plane_domain p;
    polygon_loop(p, {{0, 0}, {1, 0}, {1, 0.5}, {1, 1}, {0, 1}});
    int32_t r = p.d.periodic_records.one_more();
    p.d.periodic_records[r].map = map2(add(x(), num(1)), y());
    p.d.periodic_records[r].to_edges.append(5);
    evaluator ev;
    p.d.get_transforms(2, ev);
    rt_exception e = thrown([&] { p.d.periodic_edges(); });
    EXPECT_EQ(rt_script, e.kind);
    EXPECT_EQ("Periodic Boundaries Don't Match\nNo Image of Segment(0,1)-(0,0)\nClick 'Domain'",
              message_of(e));
    // The periodicity of an extrusion's ends is not paired by edges.
    p.d.periodic_records[r].kind = periodkind::top_to_bottom;
    EXPECT_EQ(rt_empty, thrown([&] { p.d.periodic_edges(); }).kind);
}

TEST(PeriodicEdges, ArcsAndDoubleImages) {
    // Left and right sides bulge to the left: the mapped centre is the image's.
    for (double right_centre : {0.5, 1.5}) {
        plane_domain p;
        int32_t a = p.joint(0, 0), b = p.joint(1, 0), c = p.joint(1, 1), d = p.joint(0, 1);
        p.line(a, b);
        p.centre_arc(b, c, {right_centre, 0.5});
        p.line(c, d);
        int32_t left = p.centre_arc(d, a, {-0.5, 0.5});
        int32_t r = p.d.periodic_records.one_more();
        p.d.periodic_records[r].map = map2(add(x(), num(1)), y());
        p.d.periodic_records[r].to_edges.append(uint16_t(left));
        evaluator ev;
        p.d.get_transforms(2, ev);
        std::string out;
        rt_exception e;
        out = caught_output([&] { e = thrown([&] { p.d.periodic_edges(); }); }).text;
        if (right_centre == 0.5) {
            EXPECT_EQ(rt_empty, e.kind);
            EXPECT_EQ(2, p.edge(left).pimage);
            continue;
        }
        EXPECT_EQ("Periodic Arc Centers Don't Match", message_of(e));
        EXPECT_NE(std::string::npos,
                  out.find("ARC CENTER (-0.5,0.5) MAPS TO (0.5,0.5) IMAGE CENTER IS (1.5,0.5)\n"))
            << out;
    }
    square s;
    int32_t twin = s.p.d.edge_list.new_edge(s.corner[1], s.corner[2]);
    edges::make_line_params(s.p.edge(twin), s.p.joints());
    s.periodic(map2(add(x(), num(1)), y()), {4});
    s.transforms();
    EXPECT_EQ("Multiple Periodic Images of Segment",
              message_of(thrown([&] { s.p.d.periodic_edges(); })));
}

// ---- jump boundaries ----

// A BC table whose tag 1 holds a JUMP condition for variable 1 and tag 2 a value.
struct jump_table {
    bcvector bcs;
    int32_t jump_tag, value_tag;

    jump_table() {
        bcs::set_bc(bcs, bcs::new_bc(bcs), nullptr, bckind::contact, 1, 0);
        bcs::set_bc(bcs, bcs::new_bc(bcs), nullptr, bckind::value, 1, 0);
        nvector row;
        row.create(2, 2);
        row[1] = 0;
        row[2] = 1;
        jump_tag = bcs::find_tag(bcs, row);
        row[2] = 2;
        value_tag = bcs::find_tag(bcs, row);
    }
};

TEST(JumpBoundaries, EdgesNeedTwoSidesInThePlane) {
    jump_table t;
    square s;
    s.p.edge(1).bctag = t.jump_tag;
    s.p.edge(1).left_region = 1;
    s.p.edge(1).right_region = 2;
    s.p.edge(2).bctag = t.value_tag;
    s.p.edge(2).flags |= edgeflag::jump;
    s.p.d.map_jumps2(t.bcs);
    EXPECT_TRUE(s.p.edge(1).flags & edgeflag::jump);
    EXPECT_FALSE(s.p.edge(2).flags & edgeflag::jump);
    ASSERT_EQ(1, s.p.d.jump_edges.length());
    EXPECT_EQ(1, s.p.d.jump_edges[1]);

    s.p.edge(3).bctag = t.jump_tag;
    s.p.edge(3).left_region = 1;
    s.p.edge(3).where = textlocator{script, 4, 12};
    rt_exception e = thrown([&] { s.p.d.map_jumps2(t.bcs); });
    EXPECT_EQ(rt_script, e.kind);
    EXPECT_EQ("JUMP condition on exterior boundary", message_of(e));
    EXPECT_EQ(12, e.location->line);

    // The edges of a 3D domain are not checked; an edge of a jump face is marked, not listed.
    s.p.d.dimension = 3;
    s.p.d.jump_edges.resize(0, 0);
    int32_t f = s.p.d.faces.new_face(facekind::sidewall);
    s.p.d.faces[f].bctag = t.jump_tag;
    s.p.edge(2).faces.append(f);
    s.p.d.map_jumps3(t.bcs);
    EXPECT_EQ(1, s.p.d.faces[f].jump);
    ASSERT_EQ(1, s.p.d.jump_faces.length());
    EXPECT_TRUE(s.p.edge(2).flags & edgeflag::jump);
    EXPECT_TRUE(s.p.edge(3).flags & edgeflag::jump);
    EXPECT_EQ(2, s.p.d.jump_edges.length());
    EXPECT_EQ(0, s.p.d.jump_edges.find(2));
}

TEST(JumpBoundaries, PointsNeedTwoRegions) {
    jump_table t;
    plane_domain p;
    int32_t inner = p.joint(1, 0), outer = p.joint(2, 0);
    p.d.dimension = 1;
    p.d.joints[inner].bctag = t.jump_tag;
    p.d.joints[inner].region_list.append(1);
    p.d.joints[inner].region_list.append(2);
    p.d.joints[outer].bctag = t.value_tag;
    p.d.joints[outer].jump = 7;
    p.d.map_jumps1(t.bcs);
    EXPECT_EQ(7, p.d.joints[inner].jump);
    EXPECT_EQ(0, p.d.joints[outer].jump);
    EXPECT_EQ(1, p.d.jump_joints.length());
    p.d.joints[outer].bctag = t.jump_tag;
    p.d.joints[outer].region_list.append(2);
    EXPECT_EQ("JUMP condition on exterior boundary",
              message_of(thrown([&] { p.d.map_jumps1(t.bcs); })));
}

} // namespace
