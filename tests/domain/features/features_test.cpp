#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "baselib/functions/specialfun.h"
#include "domain/construction/buildfixture.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treevector.h"

using namespace domaintest;

namespace {

textfile *const script = reinterpret_cast<textfile *>(uintptr_t(0x1000));

tree *num(double v) {
    return compose(v).release();
}

// Every node of the tree placed at a script line.
tree *placed(tree *node, int32_t line) {
    if (!node) return node;
    node->where = textlocator{script, 1, line};
    for (int i = 1; i <= node->arity; ++i)
        placed(node->child(i), line);
    return node;
}

tree *vector3(tree *a, tree *b, tree *c) {
    tree *v = new tree(treeops::vector, int16_t(0));
    v->child(1) = a;
    v->child(2) = b;
    v->child(3) = c;
    return v;
}

// The tree classified as the analysis leaves the surface gradients.
tree *classified(tree *node) {
    modifier context(nullptr, 0, 0);
    treeclas::classify_value(context, node, 0);
    return node;
}

// A built 2D domain with its features, on a grid count of 1 unless given.
struct featured {
    plane_domain p;
    recording_run run;
    domainbuild build;
    treevector controls;

    featured() {
        p.d.run = &run;
        p.d.size_controls = &controls;
    }
    ~featured() { controls.release(true); }
    // A mesh-spacing expression; returns its number.
    int32_t control(tree *expression) { return controls.push(placed(expression, 40)); }
    void make(int32_t ngrid = 1) {
        end_boundaries(p);
        p.d.build_2d_domain(build);
        p.d.build_features(build, ngrid);
    }
    const edgerec &edge(int32_t e) { return p.edge(e); }
};

// What must hold of every live edge's table: 16 to 2000 samples from 0 up short of the
// second joint, each on the edge, with a positive size no larger than the largest.
void expect_sound_tables(const domain &d, const std::string &label) {
    for (int32_t i = 1; i <= d.edge_list.count; ++i) {
        const edgerec &e = d.edge_list[i];
        if (!e.is_live()) continue;
        const int32_t n = e.feature_sizes.length();
        ASSERT_GE(n, 16) << label << " edge " << i;
        ASSERT_LE(n, 2000) << label << " edge " << i;
        ASSERT_EQ(n, e.feature_distances.length());
        ASSERT_EQ(n, e.feature_points.length());
        EXPECT_EQ(0, e.feature_distances[1]);
        EXPECT_LT(e.feature_distances[n], e.length);
        for (int32_t k = 1; k <= n; ++k) {
            if (k > 1) {
                EXPECT_GT(e.feature_distances[k], e.feature_distances[k - 1]);
            }
            EXPECT_GT(e.feature_sizes[k], 0) << label;
            EXPECT_LE(e.feature_sizes[k], d.default_size) << label;
            dpoint on;
            edges::move_dist(e, d.joints, e.feature_distances[k], on);
            EXPECT_NEAR(0, on.distance({e.feature_points[k].x, e.feature_points[k].y}), 1e-9);
        }
    }
    for (int32_t j = 1; j <= d.joints.count; ++j) {
        EXPECT_GT(d.joints[j].size, 0);
        EXPECT_LE(d.joints[j].size, d.default_size);
    }
}

TEST(Features, UnitEdgesFarFromOtherJoints) {
    featured f;
    polygon_region(f.p, rectangle(0, 0, 1, 1));
    f.make();
    EXPECT_EQ(1, f.p.d.default_size);
    EXPECT_EQ(2, f.p.d.aspect);
    EXPECT_EQ(30, f.p.d.grid_arc);
    for (int32_t i = 1; i <= 4; ++i) {
        const edgerec &e = f.edge(i);
        ASSERT_EQ(16, e.feature_distances.length());
        for (int32_t k = 1; k < 16; ++k)
            EXPECT_DOUBLE_EQ((k - 1) / 15.0, e.feature_distances[k]);
        EXPECT_DOUBLE_EQ(1 - 0.001 / 15, e.feature_distances[16]);
        for (double size : e.feature_sizes)
            EXPECT_EQ(1, size);
    }
    for (int32_t j = 1; j <= 4; ++j)
        EXPECT_EQ(1, f.p.d.joints[j].size);
    expect_sound_tables(f.p.d, "square");
    EXPECT_GT(f.run.polls, 0);
    // The last step shown is the feature pass over the edges.
    EXPECT_EQ(4, f.run.shown.total());
}

// GRIDARC = 30 on an arc of radius 2: no size beyond 2 pi / 6 at its joints or along it.
TEST(Features, ArcsLimitSizesByTheirAngle) {
    featured f;
    int32_t a = f.p.joint(2, 0), b = f.p.joint(-2, 0);
    int32_t loop = f.p.d.loops.new_loop();
    int32_t arc = f.p.centre_arc(a, b, {0, 0});
    f.p.d.loops.add_edge(loop, arc);
    f.p.d.loops.add_edge(loop, f.p.line(b, a));
    region_of(f.p, loop);
    f.make();
    const double cap = 2 * (30 * PI / 180);
    EXPECT_DOUBLE_EQ(cap, f.p.d.joints[a].size);
    EXPECT_DOUBLE_EQ(cap, f.p.d.joints[b].size);
    EXPECT_LE(f.p.d.smallest_size, cap);
    double largest = 0;
    for (double size : f.edge(arc).feature_sizes)
        largest = std::fmax(largest, size);
    EXPECT_LE(largest, cap);
    EXPECT_GT(largest, 0.99 * cap);
    expect_sound_tables(f.p.d, "half disc");
}

TEST(Features, UserSpacing) {
    featured f;
    int32_t r = polygon_region(f.p, rectangle(0, 0, 1, 1));
    f.p.d.regions[r].spaces.append(uint16_t(f.control(num(0.05))));
    f.make();
    expect_sound_tables(f.p.d, "spaced");
    for (int32_t i = 1; i <= 4; ++i) {
        for (double size : f.edge(i).feature_sizes)
            EXPECT_LE(size, 0.05);
    }
    // Sizes anywhere: the nearest edge's size grown by the distance, the region's spacing.
    evaluator ev;
    EXPECT_NEAR(0.05 + 0.3 * 0.1, f.p.d.space_feature({0.5, 0.1, 0}, 0.3), 1e-12);
    EXPECT_NEAR(0.05, f.p.d.gspace_feature({0.5, 0.1, 0}, r, 0.3, ev), 1e-12);
    EXPECT_EQ(f.p.d.default_size, f.p.d.space_feature({0.5, 5, 0}, 0.3));
    f.p.d.size_joints.append(f.p.joint(0.5, 0.5));
    f.p.d.joints[f.p.d.size_joints[1]].size = 0.001;
    EXPECT_NEAR(0.001 + 0.3 * 0.2, f.p.d.space_feature({0.5, 0.7, 0}, 0.3), 1e-12);
    EXPECT_GE(f.p.d.space_feature_calls.load(), 4);
}

TEST(Features, SpacingTooSmallStopsAtTheExpression) {
    for (int32_t on_edge : {0, 1}) {
        featured f;
        int32_t r = polygon_region(f.p, rectangle(0, 0, 10, 10));
        // The largest size is 10: a millionth of it is 1e-5.
        uint16_t k = uint16_t(f.control(num(5e-6)));
        if (on_edge)
            f.p.edge(2).spaces.append(k);
        else
            f.p.d.regions[r].spaces.append(k);
        rt_exception e = thrown([&] { f.make(); });
        EXPECT_EQ("Mesh Control Size is too small!", message_of(e));
        ASSERT_NE(nullptr, e.location);
        EXPECT_EQ(40, e.location->line);
    }
    // Just above the threshold is a size like any other.
    featured f;
    f.p.d.global_spacing = f.control(num(2e-5));
    polygon_region(f.p, rectangle(0, 0, 10, 10));
    EXPECT_EQ(rt_empty, thrown([&] { f.make(); }).kind);
}

// A joint lying on an edge that was not split at it (no feature induction) is too close.
TEST(Features, JointOnABoundary) {
    featured f;
    f.p.d.feature_induction = 0;
    polygon_region(f.p, rectangle(0, 0, 1, 1));
    int32_t fixed = f.p.d.joints.new_joint(0.5, 0);
    f.p.d.joints[fixed].kind = jointkind::fixpoint;
    f.p.d.joints[fixed].where = textlocator{script, 6, 9};
    rt_exception e = thrown([&] { f.make(); });
    EXPECT_EQ("A Boundary Joint is too close to a Boundary(0.5, 0, 0)\nClick 'Domain'",
              message_of(e));
    ASSERT_NE(nullptr, e.location);
    EXPECT_EQ(9, e.location->line);
}

// A joint nearer an edge than a ten-thousandth of its length, but beyond the merge distance:
// the run is warned and goes on, with the densest table there is.
TEST(Features, NearMiss) {
    featured f;
    polygon_region(f.p, rectangle(0, 0, 1, 1));
    int32_t fixed = f.p.joint(0.5, 5e-5);
    f.p.d.joints[fixed].kind = jointkind::fixpoint;
    f.make();
    const std::string warning =
        "pause A near-miss boundary proximity at (0.5, 0)\nDemands extremely dense meshing\nand "
        "may cause mesh generation failure.\n\nYou can use the MERGEDIST selector to control\n"
        "the merging of nearby points.";
    EXPECT_EQ(std::vector<std::string>{warning}, f.run.entries("pause"));
    EXPECT_EQ(2000, f.edge(1).feature_sizes.length());
    // Beside the joint the samples, a 1999th apart, are no larger than their distance to it.
    EXPECT_LE(edges::interp_feature(f.edge(1), 0.5), 1.0 / 1999);
    expect_sound_tables(f.p.d, "near miss");
}

// A fixed point on the boundary becomes a joint of the edges it lies on: their sizes near it
// come from its own size, not from their distance to it, which is 0 at their ends.
TEST(Features, FixedPointOnTheBoundary) {
    featured f;
    polygon_region(f.p, rectangle(0, 0, 1, 1));
    int32_t fixed = f.p.joint(0.5, 0);
    f.p.d.joints[fixed].kind = jointkind::fixpoint;
    f.make();
    ASSERT_EQ(2, f.p.d.joints[fixed].edge_list.length());
    expect_sound_tables(f.p.d, "fixed point on the boundary");
    for (int32_t e : f.p.d.joints[fixed].edge_list) {
        if (!f.edge(e).is_live()) continue;
        EXPECT_LT(f.edge(e).feature_sizes.length(), 2000);
        EXPECT_GE(f.edge(e).feature_sizes[1], 0.25 - 1e-12);
    }
}

TEST(Features, SmallestFeatureFloor) {
    featured f;
    polygon_region(f.p, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2.1}});
    f.build.min_feature = 0.5;
    f.make(100);
    EXPECT_NEAR(0.04, f.p.d.default_size, 1e-15);
    for (int32_t j = 1; j <= f.p.d.joints.count; ++j)
        EXPECT_EQ(0.5, f.p.d.joints[j].size);
    for (int32_t i = 1; i <= f.p.d.edge_list.count; ++i)
        for (double size : f.edge(i).feature_sizes)
            EXPECT_EQ(0.5, size);
}

// Across a narrow channel each wall limits the other's samples to its distance times the
// proximity ratio; without feature induction only the joints feel it.
TEST(Features, InductionAcrossAChannel) {
    for (int32_t induction : {0, 2}) {
        featured f;
        f.p.d.feature_induction = induction;
        polygon_region(f.p, rectangle(0, 0, 10, 0.1));
        f.make();
        const edgerec &bottom = f.edge(1);
        double middle = edges::interp_feature(bottom, 5);
        if (induction == 0)
            EXPECT_GT(middle, 1) << induction;
        else
            EXPECT_LE(middle, 0.2 + 1e-12) << induction;
        EXPECT_NEAR(0.2, f.p.d.joints[1].size, 1e-12);
        expect_sound_tables(f.p.d, "channel");
    }
}

// The two sides of a periodic pair end with the same sizes at points that map onto each
// other, though only one of them lies near a fixed point.
TEST(Features, PeriodicPairsAgree) {
    featured f;
    polygon_region(f.p, rectangle(0, 0, 1, 1));
    int32_t fixed = f.p.joint(0.95, 0.5);
    f.p.d.joints[fixed].kind = jointkind::fixpoint;
    // The left side (edge 4) maps onto the right (edge 2) by x + 1.
    int32_t record = f.p.d.periodic_records.one_more();
    f.p.d.periodic_records[record].map =
        vector3(compose(treeops::addop, tree_ptr(new tree(1)), tree_ptr(num(1))).release(),
                new tree(2), nullptr);
    f.p.d.periodic_records[record].to_edges.append(4);
    f.p.edge(4).periodic = record;
    f.make();
    const periodrec &r = f.p.d.periodic_records[record];
    ASSERT_EQ(2, r.from_edges[1]);
    const edgerec &left = f.edge(4), &right = f.edge(2);
    double smallest_left = 1e300;
    for (int32_t k = 1; k <= left.feature_sizes.length(); ++k) {
        dpoint3 image;
        r.warp_to.apply(image, left.feature_points[k]);
        // Each side took the other's size at its images; interpolating between the other's
        // samples leaves them within a small fraction of each other.
        double there = edges::feature_size(right, f.p.joints(), {image.x, image.y});
        EXPECT_LE(left.feature_sizes[k], there * (1 + 1e-3));
        smallest_left = std::fmin(smallest_left, left.feature_sizes[k]);
    }
    // The fixed point is 0.05 from the right side and 0.95 from the left.
    EXPECT_LT(smallest_left, 0.1);
}

TEST(Features, SurfaceSlope) {
    plane_domain p;
    int32_t r = polygon_region(p, rectangle(0, 0, 1, 1));
    evaluator ev;
    EXPECT_EQ(1, p.d.threed_feature({0.5, 0.5, 0}, {1, 0, 0}, 0, ev));
    // No surface functions: flat.
    EXPECT_EQ(1, p.d.threed_feature({0.5, 0.5, 0}, {1, 0, 0}, r, ev));
    for (treevector &list : p.d.surface_functions)
        list.create(1, 1);
    p.d.surface_functions[0][r] = placed(new tree(3), 50);
    struct {
        tree *gradient;
        dpoint3 chord;
        double cosine;
    } cases[] = {
        {vector3(num(-1), num(0), num(1)), {1, 0, 0}, std::sqrt(0.5)},
        {vector3(num(-1), num(0), num(1)), {0, 2, 0}, 1},
        {vector3(num(-1000), num(0), num(1)), {1, 0, 0}, 0.01},
        // Not computable at the point itself, but beside it.
        {vector3(compose(treeops::recipop,
                         compose(treeops::subop, tree_ptr(new tree(1)), tree_ptr(num(0.5))))
                     .release(),
                 num(1), num(1)),
         {0, 1, 0},
         std::sqrt(0.5)},
    };
    for (auto &c : cases) {
        p.d.surface_functions[1][r] = classified(placed(c.gradient, 51));
        EXPECT_NEAR(c.cosine, p.d.threed_feature({0.5, 0.5, 0}, c.chord, r, ev), 1e-12);
        trees::destroy_tree(p.d.surface_functions[1][r]);
    }
    p.d.surface_functions[1][r] = classified(
        placed(vector3(compose(treeops::recipop, tree_ptr(num(0))).release(), num(0), num(1)), 51));
    rt_exception e = thrown([&] { p.d.threed_feature({0.5, 0.25, 0}, {1, 0, 0}, r, ev); });
    EXPECT_EQ("Surface function is not computable\nat (0.5,0.25)", message_of(e));
    ASSERT_NE(nullptr, e.location);
    EXPECT_EQ(50, e.location->line);
}

// Thinning keeps a table's ends and every sample that is a size's turning point or lies
// farther from its neighbours than half their size.
TEST(Features, ShrinkKeepsWhatMatters) {
    plane_domain p;
    int32_t e = p.line(p.joint(0, 0), p.joint(2, 0));
    edgerec &edge = p.edge(e);
    const double positions[] = {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1.5, 1.9};
    const double sizes[] = {1, 1, 1, 0.05, 1, 1, 1, 1, 1};
    for (int k = 0; k < 9; ++k) {
        edge.feature_distances.append(positions[k]);
        edge.feature_sizes.append(sizes[k]);
        edge.feature_points.append({positions[k], 0, 0});
    }
    p.d.shrink_features();
    const int32_t n = edge.feature_sizes.length();
    EXPECT_LT(n, 9);
    EXPECT_EQ(0, edge.feature_distances[1]);
    EXPECT_EQ(1.9, edge.feature_distances[n]);
    bool turning_kept = false;
    for (double size : edge.feature_sizes)
        turning_kept = turning_kept || size == 0.05;
    EXPECT_TRUE(turning_kept);
    for (int32_t k = 1; k + 2 <= n; ++k) {
        const double a = edge.feature_sizes[k], b = edge.feature_sizes[k + 1],
                     c = edge.feature_sizes[k + 2];
        bool between = (a <= b && b <= c) || (c <= b && b <= a);
        EXPECT_FALSE(between && edge.feature_distances[k + 2] - edge.feature_distances[k] <
                                    0.5 * std::fmin(a, c))
            << k;
    }
    EXPECT_EQ(n, edge.feature_points.length());
    EXPECT_EQ(n, edge.feature_distances.length());
}

// A mix of shapes, a hole and a fixed point: every table is sound.
TEST(Features, SoundTablesOnAMixedDomain) {
    featured f;
    int32_t a = f.p.joint(0, 0), b = f.p.joint(6, 0), c = f.p.joint(6, 3), d = f.p.joint(0, 3);
    int32_t loop = f.p.d.loops.new_loop();
    f.p.d.loops.add_edge(loop, f.p.line(a, b));
    f.p.d.loops.add_edge(loop, f.p.centre_arc(b, c, {6, 1.5}, 0));
    f.p.d.loops.add_edge(loop, f.p.line(c, d));
    f.p.d.loops.add_edge(loop, f.p.line(d, a));
    region_of(f.p, loop);
    polygon_region(f.p, rectangle(2, 1, 2.5, 1.2), excludereg);
    polygon_region(f.p, {{3, 0.5}, {4, 0.5}, {3.5, 2.5}});
    int32_t fixed = f.p.joint(1, 2);
    f.p.d.joints[fixed].kind = jointkind::fixpoint;
    f.make(15);
    expect_sound_tables(f.p.d, "mixed");
    // Near the fixed point the left side's samples are no larger than their distance to it.
    const edgerec &left = f.edge(4);
    for (int32_t k = 1; k <= left.feature_sizes.length(); ++k)
        EXPECT_LE(left.feature_sizes[k],
                  left.feature_points[k].distance(f.p.d.joints[fixed].position) + 1e-12);
}

} // namespace
