// Boundary gridding and 1D meshes: joint nodes, the layout of an edge by its size features, by
// a table's grid lines and by the edge of the sheet below, crease nodes, the size-joint list,
// and whole 1D and 2D domains gridded through the feature build.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "domain/construction/domainbuild.h"
#include "domain/domaintest.h"
#include "domain/outlines.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "mesh/model/compmesh1.h"
#include "mesh/model/compmeshfixture.h"
#include "problem/pderec.h"

using namespace meshtest;
using domaintest::plane_domain;
using domaintest::polygon_region;
using domaintest::region_of;

namespace {

tree *num(double v) {
    return compose(v).release();
}
std::vector<dpoint> rectangle(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}
bool same_place(const dpoint3 &a, const dpoint3 &b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
tree *x() {
    return new tree(1);
}
tree *z() {
    return new tree(3);
}
tree *add(tree *a, tree *b) {
    return compose(treeops::addop, tree_ptr(a), tree_ptr(b)).release();
}
tree *sub(tree *a, tree *b) {
    return compose(treeops::subop, tree_ptr(a), tree_ptr(b)).release();
}
tree *mul(tree *a, tree *b) {
    return compose(treeops::mulop, tree_ptr(a), tree_ptr(b)).release();
}
tree *vector3(tree *a, tree *b, tree *c) {
    tree *v = new tree(treeops::vector, int16_t(0));
    v->child(1) = a;
    v->child(2) = b;
    v->child(3) = c;
    modifier context(nullptr, 0, 0);
    treeclas::classify_value(context, v, 0);
    return v;
}

// Surface functions for regions 1..n of the domain: f and its gradient for region 1, none
// for the others. The domain owns the trees.
void set_surface(domain &d, int32_t regions, tree *f, tree *gradient) {
    for (treevector &list : d.surface_functions) {
        list.release(true);
        list.create(regions, regions);
        for (int32_t r = 1; r <= regions; ++r)
            list[r] = nullptr;
    }
    d.surface_functions[0][1] = f;
    d.surface_functions[1][1] = gradient;
}

// A straight edge from (0, 0) to (length, 0) in region 1 with a hand-made feature table.
struct line_edge {
    plane_domain p;
    compmesh m{nullptr, basisfun::tri3, true, false};
    int32_t e = 0;

    line_edge(double length, const std::vector<double> &distances, const std::vector<double> &sizes,
              double end_y = 0) {
        const int32_t a = p.joint(0, 0), b = p.joint(length, end_y);
        e = p.line(a, b);
        edgerec &edge = p.edge(e);
        edge.regions.append(1);
        edge.left_region = 1;
        for (size_t k = 0; k < distances.size(); ++k) {
            dpoint q;
            edges::move_dist(edge, p.d.joints, distances[k], q);
            edge.feature_points.append({q.x, q.y, 0});
            edge.feature_distances.append(distances[k]);
            edge.feature_sizes.append(sizes[k]);
        }
        m.attach_domain(&p.d);
        compmesh1::joint_nodes(m);
    }
    const lvector &list() const { return m.BLIST[e]; }
    std::vector<double> interior_x() const {
        std::vector<double> xs;
        for (int32_t k = 2; k < list().length(); ++k)
            xs.push_back(m.POS[list()[k]].x);
        return xs;
    }
};

void lay_out(line_edge &l) {
    l.m.BLIST.Resize(l.p.d.edge_list.count, -1);
    compmesh1::edge_layout(l.m, l.e);
}

} // namespace

// ---- one edge by its features ----------------------------------------------------------------

// Nodes go where the size count along the edge reaches whole shares: a constant size h = 1
// puts them at 1, 2, ...; counts of 0.4 and 0.5 give no interior node, 1.5 one at the middle
// count, which lies where the sizes say, not at the middle of the edge.
TEST(EdgeLayout, NodesAtEqualShares) {
    struct layout_case {
        const char *label;
        double length;
        std::vector<double> distances, sizes;
        std::vector<double> expected_x, expected_scale;
    } cases[] = {
        {"h = 1 over 10",
         10,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         std::vector<double>(11, 1),
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         std::vector<double>(9, 1)},
        {"count 0.4", 0.4, {0, 0.4}, {1, 1}, {}, {}},
        {"count 0.5", 0.5, {0, 0.5}, {1, 1}, {}, {}},
        {"count 1.5", 1.5, {0, 1.5}, {1, 1}, {0.75}, {1}},
        {"graded count 1.5", 2, {0, 0.5, 2}, {0.5, 0.5, 5.5}, {0.375}, {0.5}},
    };
    for (const layout_case &t : cases) {
        line_edge l(t.length, t.distances, t.sizes);
        lay_out(l);
        const std::vector<double> xs = l.interior_x();
        ASSERT_EQ(xs.size(), t.expected_x.size()) << t.label;
        for (size_t k = 0; k < xs.size(); ++k) {
            EXPECT_NEAR(xs[k], t.expected_x[k], 1e-12) << t.label;
            const int32_t node = l.list()[int32_t(k) + 2];
            EXPECT_NEAR(l.m.SCALE[node], t.expected_scale[k], 1e-12) << t.label;
            EXPECT_EQ(l.m.NODEKIND[node], meshbits::edge) << t.label;
            EXPECT_EQ(l.m.KINDEX[node], l.e) << t.label;
        }
        const edgerec &edge = l.p.edge(l.e);
        ASSERT_GE(l.list().length(), 2);
        const int32_t start = l.list()[1], end = l.list()[l.list().length()];
        EXPECT_EQ(start, l.m.joint_node(edge.first));
        EXPECT_EQ(end, l.m.joint_node(edge.second));
        EXPECT_EQ(l.m.NODEKIND[start], meshbits::joint);
        EXPECT_EQ(l.m.KINDEX[start], edge.first);
        EXPECT_EQ(l.m.SCALE[start], t.sizes.front()) << t.label;
        EXPECT_EQ(l.m.SCALE[end], t.sizes.back()) << t.label;
    }
}

// An edge whose sizes ask for far more nodes than the mesh may hold fails the generation
// before it lays out a node: beyond twice the run's node limit, naming the nodes it would
// take, and, for a mesh of no run, beyond what a 32-bit node count can number (where the
// rounded count would overflow). Within twice the limit it is laid out: the mesh it belongs
// to is counted whole, side nodes and all, once it is made.
TEST(EdgeLayout, MoreNodesThanTheMeshMayHoldFailTheGeneration) {
    pderec record{nullptr, bstring("job"), bstring(""), 1, false};
    record.select.node_limit = 1000;
    const struct {
        const char *label;
        double length;
        pderec *problem;
        const char *message;
    } cases[] = {
        {"past twice the node limit", 3000, &record,
         "The first mesh would need about 3000 nodes,\nmore than NODELIMIT = 1000 allows"},
        {"past a 32-bit count", 1e12, nullptr, "Mesh Generation Failed"},
    };
    for (const auto &c : cases) {
        line_edge l(c.length, {0, c.length}, {1, 1});
        l.m.problem = c.problem;
        const int32_t before = l.m.NODES;
        rt_exception raised;
        try {
            lay_out(l);
        } catch (const rt_exception &e) {
            raised = e;
        }
        EXPECT_EQ(rt_script, raised.kind) << c.label;
        EXPECT_STREQ(c.message, raised.message ? raised.message : "") << c.label;
        EXPECT_EQ(before, l.m.NODES) << c.label;
    }
    // Within twice the limit the edge is laid out as ever.
    for (int32_t length : {900, 1500}) {
        line_edge l(length, {0, double(length)}, {1, 1});
        l.m.problem = &record;
        lay_out(l);
        EXPECT_EQ(length + 1, l.list().length());
    }
}

// On a sloping surface the count runs along the surface, and the nodes lie on it: the line
// z = x under an edge of length 5 sqrt 2 asks for 10 cells of size 1.
TEST(EdgeLayout, CountsAlongASlopingSurface) {
    const double length = 5 * std::sqrt(2.0);
    line_edge l(length, {0, length / 2, length}, {1, 1, 1});
    set_surface(l.p.d, 1, sub(z(), x()), vector3(num(-1), num(0), num(1)));
    lay_out(l);
    const std::vector<double> xs = l.interior_x();
    ASSERT_EQ(xs.size(), 9u);
    for (size_t k = 0; k < xs.size(); ++k) {
        EXPECT_NEAR(xs[k], (double(k) + 1) * length / 10, 1e-9);
        EXPECT_NEAR(l.m.POS[l.list()[int32_t(k) + 2]].z, xs[k], 1e-12);
    }
}

TEST(EdgeLayout, EdgeWithoutRegion) {
    line_edge l(4, {0, 4}, {1, 1});
    edgerec &edge = l.p.edge(l.e);
    edge.regions.resize(0, -1);
    edge.left_region = 3;
    edge.right_region = 4;
    std::string error;
    const std::string written = debug_written([&] { error = error_of([&] { lay_out(l); }); });
    EXPECT_EQ(before_error(written), "EDGE 1 LREGION=0 (3,4)\n");
    EXPECT_EQ(first_line(error), "Error: No Region Attached to Edge");
}

// ---- joint nodes and the size-joint list ------------------------------------------------------

// Every live joint gets a node with its size; once the edges are gridded, the size-joint list
// names the joints no edge uses, by joint number, as the size features read it.
TEST(JointNodes, SizeJointsAreTheFreeJoints) {
    plane_domain p;
    const int32_t dead = p.joint(-5, -5);
    const int32_t a = p.joint(0, 0), b = p.joint(4, 0), free_point = p.joint(2, 1);
    p.d.joints[dead].live = 0;
    const int32_t e = p.line(a, b);
    edgerec &edge = p.edge(e);
    edge.regions.append(1);
    for (double s : {0.0, 4.0}) {
        edge.feature_points.append({s, 0, 0});
        edge.feature_distances.append(s);
        edge.feature_sizes.append(1);
    }
    const double sizes[] = {9, 0.5, 0.7, 0.01};
    for (int32_t j = 1; j <= 4; ++j)
        p.d.joints[j].size = sizes[j - 1];
    compmesh m{nullptr, basisfun::tri3, false, false};
    m.attach_domain(&p.d);
    compmesh1::joint_nodes(m);
    ASSERT_EQ(m.NODES, 3);
    EXPECT_EQ(m.joint_node(dead), 0);
    for (int32_t j : {a, b, free_point}) {
        const int32_t n = m.joint_node(j);
        ASSERT_NE(n, 0);
        EXPECT_EQ(m.NODEKIND[n], meshbits::joint);
        EXPECT_EQ(m.KINDEX[n], j);
        EXPECT_EQ(m.SCALE[n], sizes[j - 1]);
        EXPECT_TRUE(same_place(m.POS[n], p.d.joints[j].position));
    }
    EXPECT_EQ(std::vector<int32_t>(p.d.size_joints.begin(), p.d.size_joints.end()),
              (std::vector<int32_t>{a, b, free_point}));
    compmesh1::grid_edges(m, 0);
    EXPECT_EQ(std::vector<int32_t>(p.d.size_joints.begin(), p.d.size_joints.end()),
              std::vector<int32_t>{free_point});
    // The point-size feature measures from the free point.
    p.d.default_size = 10;
    EXPECT_NEAR(p.d.space_feature({2.5, 1, 0}, 0.3), 0.01 + 0.3 * 0.5, 1e-12);
}

// ---- creases ----------------------------------------------------------------------------------

namespace {

// The course of a creased edge: the x axis from 0 to 4, or the elliptic arc of radii 3 and 2
// about the origin between the parameter angles 80 and 10 degrees, run either way.
enum class course { line, clockwise, counterclockwise };

// y on the course at x.
double course_y(course k, double x) {
    return k == course::line ? 0 : 2 * std::sqrt(1 - x * x / 9);
}

// An edge under a surface creased along the normal of the course at x = c: z = 1 + |g| with
// g = t . (P - C), t the course's unit tangent and C its point at x = c (on the line, just
// z = 1 + |x - c|). Edge nodes at x = 1 and 2 lie between its joint nodes, all on the surface.
struct creased_edge {
    plane_domain p;
    compmesh m{nullptr, basisfun::tri3, true, false};
    int32_t e = 0;

    explicit creased_edge(double c, course kind = course::line) {
        if (kind == course::line) {
            const int32_t a = p.joint(0, 0), b = p.joint(4, 0);
            e = p.line(a, b);
        } else {
            // Joint 1 is the arc's start.
            double t0 = 80 * PI / 180, t1 = 10 * PI / 180;
            if (kind == course::counterclockwise) std::swap(t0, t1);
            const int32_t a = p.joint(3 * std::cos(t0), 2 * std::sin(t0));
            const int32_t b = p.joint(3 * std::cos(t1), 2 * std::sin(t1));
            e = p.centre_arc(a, b, {0, 0});
        }
        p.edge(e).regions.append(1);
        const dpoint C{c, course_y(kind, c)};
        dpoint t{1, 0};
        if (kind != course::line) {
            t = {-C.y / 4, C.x / 9};
            const double m = std::hypot(t.x, t.y);
            t = {t.x / m, t.y / m};
        }
        crease = C;
        tangent = t;
        auto g = [&] {
            return add(mul(num(t.x), sub(x(), num(C.x))),
                       mul(num(t.y), sub(new tree(2), num(C.y))));
        };
        // f = z - 1 - |g|, its gradient (-sign(g) t, 1) with sign = 2 step(g) - 1.
        tree *f = sub(sub(z(), num(1)), compose(treeops::abs, tree_ptr(g())).release());
        auto minus_sign = [&](double factor) {
            tree *sign =
                sub(mul(num(2), compose(treeops::ustepf, tree_ptr(g())).release()), num(1));
            return mul(num(-factor), sign);
        };
        set_surface(p.d, 1, f, vector3(minus_sign(t.x), minus_sign(t.y), num(1)));
        m.attach_domain(&p.d);
        compmesh1::joint_nodes(m);
        m.BLIST.Resize(1, -1);
        lvector &list = m.BLIST[1];
        list.append(m.joint_node(1));
        for (double at :
             kind == course::counterclockwise ? std::vector{2.0, 1.0} : std::vector{1.0, 2.0}) {
            const int32_t n = m.new_node({at, course_y(kind, at), 0}, e);
            m.NODEKIND[n] = meshbits::edge;
            list.append(n);
        }
        list.append(m.joint_node(2));
        for (int32_t k = 1; k <= m.NODES; ++k) {
            m.POS[k].z = height(m.POS[k]);
            m.SCALE[k] = 1;
        }
    }
    dpoint crease, tangent;
    // The surface's height at the point's place.
    double height(const dpoint3 &q) const {
        return 1 + std::fabs(tangent.x * (q.x - crease.x) + tangent.y * (q.y - crease.y));
    }
};

} // namespace

// A crease a tenth of an interval from an edge node moves the node onto it; 15% from a joint
// node it changes nothing; in the middle of an interval it gets a node of its own.
TEST(FindBreaks, MoveKeepOrInsert) {
    struct crease_case {
        const char *label;
        double crease;
        std::vector<double> expected_x;
    } cases[] = {
        {"near an edge node", 1.1, {0, 1.1, 2, 4}},
        {"near a joint node", 0.15, {0, 1, 2, 4}},
        {"mid-interval", 1.5, {0, 1, 1.5, 2, 4}},
        {"mid-interval at a joint", 3, {0, 1, 2, 3, 4}},
        {"no crease", 7, {0, 1, 2, 4}},
    };
    for (const crease_case &t : cases) {
        creased_edge c(t.crease);
        compmesh1::find_breaks(c.m, 1);
        const lvector &list = c.m.BLIST[1];
        ASSERT_EQ(list.length(), int32_t(t.expected_x.size())) << t.label;
        for (int32_t k = 1; k <= list.length(); ++k) {
            const dpoint3 &q = c.m.POS[list[k]];
            EXPECT_NEAR(q.x, t.expected_x[size_t(k) - 1], 0.002) << t.label << " node " << k;
            EXPECT_NEAR(q.z, 1 + std::fabs(q.x - t.crease), 1e-12) << t.label << " node " << k;
        }
        EXPECT_EQ(c.m.joint_node(1), list[1]);
        EXPECT_EQ(c.m.joint_node(2), list[list.length()]);
    }
}

// Along an elliptic arc the crease is found between the nodes and its node lies on the arc,
// run either way round; clockwise the bisection once walked behind the arc's start.
TEST(FindBreaks, AlongAnEllipticArc) {
    struct arc_case {
        const char *label;
        course k;
        double crease;
        std::vector<double> interior_x;
    } cases[] = {
        {"clockwise, mid-interval", course::clockwise, 1.5, {1, 1.5, 2}},
        {"clockwise, near an edge node", course::clockwise, 1.9, {1, 1.9}},
        {"counter-clockwise, mid-interval", course::counterclockwise, 1.5, {2, 1.5, 1}},
    };
    for (const arc_case &t : cases) {
        creased_edge c(t.crease, t.k);
        ASSERT_EQ(c.p.edge(c.e).shape, edgeshape::erc) << t.label;
        compmesh1::find_breaks(c.m, 1);
        const lvector &list = c.m.BLIST[1];
        ASSERT_EQ(list.length(), int32_t(t.interior_x.size()) + 2) << t.label;
        for (size_t k = 0; k < t.interior_x.size(); ++k) {
            const dpoint3 &q = c.m.POS[list[int32_t(k) + 2]];
            EXPECT_NEAR(q.x, t.interior_x[k], 0.002) << t.label << " node " << k;
            EXPECT_NEAR(q.y, course_y(t.k, q.x), 1e-9) << t.label << " node " << k;
            EXPECT_NEAR(q.z, c.height(q), 1e-12) << t.label << " node " << k;
        }
    }
}

// A surface that cannot be evaluated between two nodes has no crease there.
TEST(FindBreaks, UnevaluableSurfaceHasNoCrease) {
    creased_edge c(1.5);
    trees::destroy_tree(c.p.d.surface_functions[1][1]);
    c.p.d.surface_functions[1][1] =
        vector3(compose(treeops::recipop, tree_ptr(sub(x(), num(1.5)))).release(), num(0), num(1));
    compmesh1::find_breaks(c.m, 1);
    EXPECT_EQ(c.m.BLIST[1].length(), 4);
}

// ---- table surfaces ---------------------------------------------------------------------------

namespace {

// A table z = x + 2y on the grid x = 0, 1, 2, 3 and y = 0, 1, 2, and one edge: a line, or an
// arc about the centre when one is given.
struct table_edge {
    plane_domain p;
    compmesh m{nullptr, basisfun::tri3, true, false};

    table_edge(dpoint from, dpoint to, const dpoint *centre = nullptr) {
        const int32_t a = p.joint(from.x, from.y), b = p.joint(to.x, to.y);
        const int32_t e = centre ? p.centre_arc(a, b, *centre) : p.line(a, b);
        p.edge(e).regions.append(1);
        p.d.table_surface = 1;
        dlintab &t = p.d.sheet_table;
        t.dimension = 2;
        t.X.resize(4, 4);
        t.Y.resize(3, 3);
        for (int32_t i = 1; i <= 4; ++i)
            t.X[i] = i - 1;
        for (int32_t j = 1; j <= 3; ++j)
            t.Y[j] = j - 1;
        t.resize(4, 3, 0);
        for (int32_t j = 1; j <= 3; ++j)
            for (int32_t i = 1; i <= 4; ++i)
                t.F2[j][i] = t.X[i] + 2 * t.Y[j];
        m.attach_domain(&p.d);
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
    }
};

} // namespace

// The nodes of an edge sit where it crosses the grid lines, each once, at the table's height,
// with 1.4 cells as their size; the joint nodes take one cell.
TEST(EdgeTable, NodesAtTheGridCrossings) {
    struct table_case {
        const char *label;
        dpoint from, to;
        std::vector<dpoint> expected;
    } cases[] = {
        {"diagonal", {0.5, 0.5}, {2.5, 1.5}, {{1, 0.75}, {1.5, 1}, {2, 1.25}}},
        {"inside a cell", {0.2, 0.2}, {0.8, 0.4}, {}},
        {"through a grid vertex", {0.5, 0.5}, {1.5, 1.5}, {{1, 1}}},
        {"from line to line", {1, 0.5}, {2, 0.5}, {}},
    };
    for (const table_case &t : cases) {
        table_edge te(t.from, t.to);
        const lvector &list = te.m.BLIST[1];
        ASSERT_EQ(list.length(), int32_t(t.expected.size()) + 2) << t.label;
        EXPECT_EQ(list[1], te.m.joint_node(1));
        EXPECT_EQ(list[list.length()], te.m.joint_node(2));
        EXPECT_EQ(te.m.SCALE[list[1]], 1) << t.label;
        for (size_t k = 0; k < t.expected.size(); ++k) {
            const int32_t n = list[int32_t(k) + 2];
            const dpoint3 &q = te.m.POS[n];
            EXPECT_NEAR(q.x, t.expected[k].x, 1e-9) << t.label;
            EXPECT_NEAR(q.y, t.expected[k].y, 1e-9) << t.label;
            EXPECT_NEAR(q.z, q.x + 2 * q.y, 1e-9) << t.label;
            EXPECT_NEAR(te.m.SCALE[n], 1.4, 1e-12) << t.label;
            EXPECT_EQ(te.m.NODEKIND[n], meshbits::edge);
        }
    }
}

// An elliptic arc (radii 3 and 2 about the origin) gets its nodes at the grid crossings in its
// own order, run either way round; clockwise its distances once all came out negative and it
// got no node at all.
TEST(EdgeTable, EllipticArcInEitherSense) {
    const double t0 = 80 * PI / 180, t1 = 10 * PI / 180;
    const dpoint high{3 * std::cos(t0), 2 * std::sin(t0)}, low{3 * std::cos(t1), 2 * std::sin(t1)};
    // Where the arc crosses x = 1, x = 2 and y = 1, from its high end.
    const std::vector<dpoint> crossings{
        {1, 2 * std::sqrt(8.0 / 9)}, {2, 2 * std::sqrt(5.0 / 9)}, {1.5 * std::sqrt(3.0), 1}};
    const dpoint origin{0, 0};
    for (bool clockwise : {true, false}) {
        table_edge te(clockwise ? high : low, clockwise ? low : high, &origin);
        const edgerec &edge = te.p.edge(1);
        ASSERT_EQ(edge.shape, edgeshape::erc);
        ASSERT_EQ(edge.arc.sweep < 0, clockwise);
        const lvector &list = te.m.BLIST[1];
        ASSERT_EQ(list.length(), int32_t(crossings.size()) + 2) << clockwise;
        for (size_t k = 0; k < crossings.size(); ++k) {
            const dpoint &expected = crossings[clockwise ? k : crossings.size() - 1 - k];
            const dpoint3 &q = te.m.POS[list[int32_t(k) + 2]];
            EXPECT_NEAR(q.x, expected.x, 1e-6) << clockwise << " node " << k;
            EXPECT_NEAR(q.y, expected.y, 1e-6) << clockwise << " node " << k;
            EXPECT_NEAR(q.z, q.x + 2 * q.y, 1e-9) << clockwise << " node " << k;
        }
    }
}

// ---- the sheet below --------------------------------------------------------------------------

namespace {

// A mesh of the sheet below whose edge 1 holds two joint nodes and three edge nodes along y = 0.
struct sheet_below {
    plane_domain p;
    compmesh m{nullptr, basisfun::tri3, true, false};

    sheet_below() {
        const int32_t a = p.joint(0, 0), b = p.joint(4, 0);
        p.line(a, b);
        p.edge(1).regions.append(1);
        m.attach_domain(&p.d);
        compmesh1::joint_nodes(m);
        m.BLIST.Resize(1, -1);
        m.BLIST[1].append(m.joint_node(1));
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t n = m.new_node({double(k), 0, -7}, 1);
            m.SCALE[n] = 0.1 * k;
            m.BLIST[1].append(n);
        }
        m.BLIST[1].append(m.joint_node(2));
    }
};

} // namespace

// An edge unified with the edge below repeats its interior nodes and sizes, lifted onto its
// own surface z = 2 + x.
TEST(CopyBlist, UnifiedEdgeRepeatsTheEdgeBelow) {
    sheet_below below;
    plane_domain p;
    const int32_t a = p.joint(0, 0), b = p.joint(4, 0);
    p.line(a, b);
    edgerec &edge = p.edge(1);
    edge.match_below = 1;
    edge.left_region = 1;
    set_surface(p.d, 1, sub(z(), add(num(2), x())), vector3(num(-1), num(0), num(1)));
    compmesh m{nullptr, basisfun::tri3, true, false};
    m.attach_domain(&p.d);
    compmesh1::joint_nodes(m);
    for (int32_t sheet : {0, 1})
        EXPECT_EQ(first_line(error_of([&] { compmesh1::grid_edges(m, sheet, &below.m); })),
                  "Error: Illegal Sheet Unification");
    EXPECT_EQ(first_line(error_of([&] { compmesh1::grid_edges(m, 2, nullptr); })),
              "Error: Illegal Sheet Unification");
    compmesh1::grid_edges(m, 2, &below.m);
    const lvector &list = m.BLIST[1];
    ASSERT_EQ(list.length(), 5);
    EXPECT_EQ(list[1], m.joint_node(1));
    EXPECT_EQ(list[5], m.joint_node(2));
    for (int32_t k = 2; k <= 4; ++k) {
        const dpoint3 &q = m.POS[list[k]];
        EXPECT_EQ(q.x, k - 1);
        EXPECT_NEAR(q.z, 2 + q.x, 1e-12);
        EXPECT_NEAR(m.SCALE[list[k]], 0.1 * (k - 1), 1e-15);
        EXPECT_EQ(m.NODEKIND[list[k]], meshbits::edge);
        EXPECT_EQ(m.KINDEX[list[k]], 1);
    }
}

// ---- whole domains ----------------------------------------------------------------------------

namespace {

// The count of sizes from the edge's start to the distance, by the edge's feature table on a
// flat surface: what the layout divides into equal shares.
double size_count(const edgerec &e, double s) {
    const dvector &d = e.feature_distances, &h = e.feature_sizes;
    double count = 0;
    for (int32_t j = 2; j <= d.length(); ++j) {
        const double segment = (d[j] - d[j - 1]) / ((h[j] + h[j - 1]) / 2);
        if (s >= d[j] && j < d.length()) {
            count += segment;
            continue;
        }
        return count + segment * (s - d[j - 1]) / (d[j] - d[j - 1]);
    }
    return count;
}

// Every live edge's list runs from its start joint's node to its end joint's node through
// edge nodes on the edge, in order; a laid-out edge's nodes split its size count into equal
// shares of about one size each.
void expect_gridded(const compmesh &m, const domain &d, bool laid_out_only_if_no_image) {
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        const edgerec &edge = d.edge_list[e];
        if (!edge.is_live()) continue;
        const lvector &list = m.BLIST[e];
        ASSERT_GE(list.length(), 2) << e;
        EXPECT_EQ(list[1], m.joint_node(edge.first)) << e;
        EXPECT_EQ(list[list.length()], m.joint_node(edge.second)) << e;
        std::vector<double> along;
        for (int32_t k = 1; k <= list.length(); ++k) {
            const int32_t n = list[k];
            const dpoint3 &q = m.POS[n];
            dpoint nearest;
            EXPECT_LT(edges::edge_distance(edge, d.joints, {q.x, q.y}, nearest, 1e-12), 1e-9);
            if (k > 1 && k < list.length()) {
                EXPECT_EQ(m.NODEKIND[n], meshbits::edge) << e;
                EXPECT_EQ(m.KINDEX[n], e) << e;
            }
            // The table ends just short of the end joint, where the layout puts its last count.
            along.push_back(k == list.length()
                                ? edge.feature_distances[edge.feature_distances.length()]
                                : edges::way_along(edge, d.joints, {q.x, q.y}));
        }
        for (size_t k = 1; k < along.size(); ++k)
            EXPECT_GT(along[k], along[k - 1]) << e;
        if (laid_out_only_if_no_image && edge.pimage != 0) continue;
        const int32_t N = list.length() - 1;
        if (N < 2) continue;
        const double step = size_count(edge, along[1]) - size_count(edge, along[0]);
        EXPECT_LE(std::fabs(step - 1), 0.5 / N + 1e-9) << e;
        for (size_t k = 1; k + 1 < along.size(); ++k)
            EXPECT_NEAR(size_count(edge, along[k]) - size_count(edge, along[k - 1]), step, 1e-9)
                << e << " interval " << k;
    }
}

} // namespace

// A 2 x 1 rectangle with a small square hole near its right side: the sizes vary along the
// edges, every joint node is shared by the edges at it, and no joint is left free.
TEST(GridEdges, PlaneDomainFollowsItsFeatures) {
    plane_domain p;
    polygon_region(p, rectangle(0, 0, 2, 1));
    polygon_region(p, rectangle(1.7, 0.4, 1.8, 0.5), excludereg);
    p.d.joints.set_tolerance(p.d.bounds);
    domainbuild build;
    p.d.phoney_sheets();
    p.d.build_2d_domain(build);
    p.d.build_features(build, 5);
    compmesh m{nullptr, basisfun::tri3, true, false};
    m.attach_domain(&p.d);
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    expect_gridded(m, p.d, false);
    EXPECT_EQ(p.d.size_joints.length(), 0);
    // The hole's sides are short and near the outline: their nodes are closer than the
    // outline's far side's.
    double hole = 1e300, far = 0;
    for (int32_t e = 1; e <= p.d.edge_list.count; ++e) {
        const lvector &list = m.BLIST[e];
        const double spacing = p.d.edge_list[e].length / (list.length() - 1);
        if (m.POS[list[1]].x > 1.6 && m.POS[list[1]].y > 0.3 && m.POS[list[1]].y < 0.6)
            hole = std::fmin(hole, spacing);
        else
            far = std::fmax(far, spacing);
    }
    EXPECT_LT(hole, far / 4);
}

// The left side of the unit square is declared periodic with the right one as its image: it
// is gridded from the right side's nodes, node for node, each new node naming its image (the
// pairing both ways comes with the 2D build).
TEST(GridEdges, PeriodicEdgeFromItsImage) {
    plane_domain p;
    polygon_region(p, rectangle(0, 0, 1, 1));
    const int32_t r = p.d.periodic_records.one_more();
    tree *map = new tree(treeops::vector, int16_t(0));
    map->child(1) = add(x(), num(1));
    map->child(2) = new tree(2);
    map->child(3) = nullptr;
    p.d.periodic_records[r].map = map;
    p.d.periodic_records[r].to_edges.append(4);
    p.edge(4).periodic = r;
    p.d.joints.set_tolerance(p.d.bounds);
    domainbuild build;
    p.d.phoney_sheets();
    p.d.build_2d_domain(build);
    ASSERT_EQ(p.edge(4).pimage, 2);
    p.d.build_features(build, 7);
    compmesh m{nullptr, basisfun::tri3, true, false};
    m.attach_domain(&p.d);
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    expect_gridded(m, p.d, true);
    const lvector &declared = m.BLIST[4], &image = m.BLIST[2];
    ASSERT_EQ(declared.length(), image.length());
    ASSERT_GT(declared.length(), 3);
    const periodrec &record = p.d.periodic_records[r];
    for (int32_t k = 1; k <= declared.length(); ++k) {
        const int32_t a = declared[k], b = image[declared.length() + 1 - k];
        if (k > 1 && k < declared.length()) {
            EXPECT_EQ(m.IMAGE[a], b) << k;
        }
        dpoint3 mapped;
        record.warp_to.apply(mapped, m.POS[a]);
        EXPECT_LT(mapped.distance(m.POS[b]), 1e-12) << k;
    }
}

// ---- 1D meshes --------------------------------------------------------------------------------

namespace {

tree *shift_map(double by) {
    tree *v = new tree(treeops::vector, int16_t(0));
    v->child(1) = add(x(), num(by));
    v->child(2) = num(0);
    v->child(3) = nullptr;
    return v;
}

// The line from 0 to the last point, a region between each pair of points; with a shift the
// first point is periodic with the last. Built, with its features, for a grid count.
struct line_domain {
    plane_domain p;
    problemdata data;

    line_domain(const std::vector<double> &points, double shift, int32_t ngrid) {
        p.d.dimension = 1;
        std::vector<int32_t> joints;
        for (double at : points)
            joints.push_back(p.joint(at, 0));
        for (size_t k = 0; k + 1 < joints.size(); ++k) {
            const int32_t r = region_of(p, p.d.loops.new_loop());
            p.d.loops.add_edge(p.d.regions[r].loops[1], p.line(joints[k], joints[k + 1]));
            p.d.regions[r].active.create(1, 1);
            p.d.regions[r].active[1] = 1;
        }
        if (shift != 0) {
            const int32_t r = p.d.periodic_records.one_more();
            p.d.periodic_records[r].map = shift_map(shift);
            p.d.periodic_records[r].point = joints.front();
            p.d.periodic_records[r].point_flag = 1;
        }
        p.d.joints.set_tolerance(p.d.bounds);
        domainbuild build;
        build.variable_count = 1;
        build.data = &data;
        p.d.phoney_sheets();
        p.d.build_1d_domain(build);
        p.d.build_features(build, ngrid);
    }
};

double total_length(compmesh &m) {
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        const double length = m.own_measure(c);
        EXPECT_GT(length, 0) << c;
        sum += length;
    }
    return sum;
}

} // namespace

// A line cell of order k has k - 1 nodes inside it, evenly spaced: one segment of n cells has
// k n + 1 nodes.
TEST(OnedCells, NodesPerCellByBasis) {
    struct basis_case {
        uint8_t basis;
        int32_t order;
    } cases[] = {{basisfun::lin2, 1}, {basisfun::lin3, 2}, {basisfun::lin4, 3}};
    for (const basis_case &t : cases) {
        line_domain l({0, 2}, 0, 6);
        compmesh m{nullptr, t.basis, true, false};
        m.attach_domain(&l.p.d);
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
        compmesh1::oned_cells(m);
        const int32_t cells = m.NCELLS;
        EXPECT_GE(cells, 6);
        EXPECT_EQ(m.NODES, t.order * cells + 1);
        EXPECT_EQ(mesh_faults(m), "");
        EXPECT_NEAR(total_length(m), 2, 1e-12);
        for (int32_t c = 1; c <= cells; ++c) {
            const double a = m.POS[m.NODIX(c, 1)].x, b = m.POS[m.NODIX(c, 2)].x;
            for (int32_t j = 1; j < t.order; ++j) {
                const int32_t n = m.NODIX(c, 2 + j);
                EXPECT_NEAR(m.POS[n].x, a + (b - a) * j / t.order, 1e-12);
                EXPECT_EQ(m.NODEKIND[n], meshbits::edge);
            }
        }
    }
}

// Two regions, the first point periodic with the last: the mesh passes the consistency check,
// its cells fill the line, the cells at the joints carry them as boundary ids, the regions'
// cells meet at the middle joint, and the two end nodes are each other's images.
TEST(OnedCells, TwoRegionsWithAPeriodicPoint) {
    line_domain l({0, 1, 3}, 3, 10);
    compmesh m{nullptr, basisfun::lin2, true, false};
    m.attach_domain(&l.p.d);
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    compmesh1::oned_cells(m);
    EXPECT_EQ(mesh_faults(m), "");
    const std::string written = check_written(m, basisfun::lin2, 127);
    EXPECT_EQ(written.find("EEK!"), std::string::npos) << written;
    EXPECT_NEAR(total_length(m), 3, 1e-12);
    const int32_t first = m.joint_node(1), middle = m.joint_node(2), last = m.joint_node(3);
    ASSERT_TRUE(m.imaging);
    EXPECT_EQ(m.IMAGE[first], last);
    EXPECT_EQ(m.IMAGE[last], first);
    EXPECT_EQ(m.IMAGE[middle], 0);
    int32_t ends = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        const edgerec &edge = l.p.edge(m.POS[m.NODIX(c, 1)].x < 1 ? 1 : 2);
        EXPECT_EQ(m.CELLREG[c], edge.left_region) << c;
        for (int32_t side : {1, 2}) {
            const int32_t node = m.NODIX(c, 3 - side);
            const int32_t joint = m.NODEKIND[node] == meshbits::joint ? m.KINDEX[node] : 0;
            EXPECT_EQ(m.BDID(c, side), joint) << c;
            // Only the two ends of the line have no neighbour.
            if (m.NABOR(c, side) == 0) {
                ++ends;
                EXPECT_TRUE(node == first || node == last) << c;
            }
        }
    }
    EXPECT_EQ(ends, 2);
    ASSERT_EQ(m.NODECELLS[middle].length(), 2);
    const int32_t left = m.NODECELLS[middle][1], right = m.NODECELLS[middle][2];
    EXPECT_NE(m.CELLREG[left], m.CELLREG[right]);
    EXPECT_EQ(std::abs(m.NABOR(left, m.nabor_index(left, right))), right);
}

TEST(OnedCells, BoundaryIdsCannotBeInferred) {
    compmesh m{nullptr, basisfun::lin2, true, false};
    EXPECT_EQ(first_line(error_of([&] { compmesh1::infer_bdid1(m, 1); })), "Error: Unimplemented");
}
