#include <cmath>
#include <random>

#include "baselib/runtime/threadcontext.h"
#include "domain/records/domain.h"
#include "expr/trees/treevector.h"
#include "mesh/fronts/front2fixture.h"
#include "problem/pderec.h"

namespace {

using namespace front2test;

uint64_t bytes_now() {
    return current_context()->bytes_in_use;
}

TEST(NodeFront2Spacing, ConstructionAndNodeArrays) {
    const uint64_t before = bytes_now();
    {
        // A target without node sizes gets them: the front reads and writes them.
        compmesh target(nullptr, basisfun::tri3);
        target.new_node2(0, 0, 0);
        target.new_node2(1, 0, 0);
        nodefront2 f;
        f.construct(nullptr, &target, nullptr, 0.5, 4);
        EXPECT_EQ(1, target.scaled);
        EXPECT_EQ(2, target.SCALE.length());
        EXPECT_EQ(0.5, f.size_limit);
        EXPECT_EQ(0, f.has_domain);
        EXPECT_EQ(1.0, f.lens);
        EXPECT_EQ(basisfun::lin2, f.front->basis);
        // The plot plane is the x-y plane.
        EXPECT_EQ(1, f.map_u.x);
        EXPECT_EQ(1, f.map_v.y);
        EXPECT_EQ(1, f.map_normal.z);
        EXPECT_EQ(0.3, f.grow);
        EXPECT_NE(nullptr, f.ev);
        for (int32_t i = 0; i < 5; ++i)
            f.front->new_node2(i, 0, 0);
        f.node_resize();
        EXPECT_EQ(5, f.target_of.length());
        EXPECT_EQ(5, f.angle_cos.length());
        EXPECT_EQ(5, f.target_size.length());
        EXPECT_EQ(5, f.pickable.length());
        EXPECT_EQ(5, f.advance_dir.length());
        EXPECT_EQ(5, f.normal.length());
        EXPECT_EQ(0, f.pickable[5]);
        EXPECT_EQ(0, f.target_of[5]);

        // With a domain the size limit is the domain's.
        domain d(nullptr);
        d.default_size = 0.125;
        nodefront2 g;
        g.construct(nullptr, &target, &d, 0.5, 4);
        EXPECT_EQ(0.125, g.size_limit);
        EXPECT_EQ(1, g.has_domain);
    }
    EXPECT_EQ(before, bytes_now());
}

// The settings come from the problem as run control left them; those it has not set take
// their defaults.
TEST(NodeFront2Spacing, SettingsComeFromTheProblem) {
    struct {
        double grow2, curvefactor, curvature;
        double grow, curve_factor, turn;
    } cases[] = {
        {0.5, 2, 12, 0.5, 2, 12},
        {0, 0, 0, 0.3, 0, 30},
        {-1, 0, -5, 0.3, 0, 30},
    };
    for (const auto &c : cases) {
        pderec problem(nullptr, bstring("job"), bstring(""), 1, true);
        problem.select.grow2 = c.grow2;
        problem.select.curvefactor = c.curvefactor;
        problem.select.curvature = c.curvature;
        compmesh target(&problem, basisfun::tri3, true);
        nodefront2 f;
        f.construct(&problem, &target, nullptr, 1, 4);
        EXPECT_EQ(c.grow, f.grow);
        EXPECT_EQ(c.curve_factor, f.curve_factor);
        EXPECT_EQ(c.turn, f.curvature);
        EXPECT_EQ(&problem, f.problem);
        EXPECT_EQ(nullptr, f.picture);
    }
}

// Boundary nodes at random places with random sizes.
struct scattered_boundary {
    target_mesh target;
    nodefront2 front;
    std::vector<int32_t> nodes;

    scattered_boundary(int32_t count, double size_limit, uint32_t seed) {
        front.construct(nullptr, &target, nullptr, size_limit, 4);
        front.region = 1;
        front.layout_nodes.Resize(1, 1);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> place(-1, 1), size(0.01, 0.2);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t n = target.new_node(dpoint3{place(random), place(random), 0}, 0);
            target.SCALE[n] = size(random);
            front.layout_nodes[1].append(n);
            nodes.push_back(n);
        }
    }
    // The boundary term as its definition states it.
    double expected(const dpoint3 &p) const {
        double h = front.size_limit;
        for (int32_t n : nodes)
            h = std::fmin(h, p.distance(target.POS[n]) * front.grow + target.SCALE[n]);
        return h;
    }
};

TEST(NodeFront2Spacing, BoundaryTermIsTheLeastGrownSpacing) {
    scattered_boundary b(500, 0.5, 7);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> place(-1.5, 1.5);
    for (int32_t i = 0; i < 2000; ++i) {
        const dpoint3 p{place(random), place(random), 0};
        b.front.plain_scans = false;
        const double indexed = b.front.bspace_feature(p);
        b.front.plain_scans = true;
        const double scanned = b.front.bspace_feature(p);
        ASSERT_EQ(b.expected(p), indexed) << i;
        ASSERT_EQ(scanned, indexed) << i;
        ASSERT_LE(indexed, 0.5);
    }
    // At a boundary node, with sizes that grow no faster than the growth, its own size.
    for (int32_t n : b.nodes)
        b.target.SCALE[n] = 0.05;
    b.front.set_layout_size(b.nodes[0], 0.05); // the others follow at the next build
    b.front.layout_changed();
    b.front.plain_scans = false;
    for (int32_t n : b.nodes)
        ASSERT_EQ(0.05, b.front.bspace_feature(b.target.POS[n]));
    // A size changed through the front keeps the index exact.
    b.front.set_layout_size(b.nodes[3], 0.001);
    const dpoint3 near{b.target.POS[b.nodes[3]].x + 0.01, b.target.POS[b.nodes[3]].y, 0};
    EXPECT_EQ(b.expected(near), b.front.bspace_feature(near));
    EXPECT_DOUBLE_EQ(0.001 + 0.01 * 0.3, b.front.bspace_feature(near));
}

// A constant size expression named by a feature number.
struct size_feature {
    treevector controls;
    nvector listed;
    explicit size_feature(double value) {
        controls.create(1, 1);
        controls[1] = new tree(value);
        listed.append(1);
    }
    ~size_feature() { controls.release(true); }
};

TEST(NodeFront2Spacing, FeaturesLimitTheSpacingAndBadSizesAreRaisedToTheFloor) {
    struct {
        double feature;
        double boundary; // the boundary node's spacing
        double expected;
    } cases[] = {
        {0.05, 0.2, 0.05},
        {0.5, 0.2, 0.2}, // the boundary term is smaller
        {7, 0.2, 0.2},
        // A size of 0, a negative size: raised to 1e-6 of the size limit 1.
        {0, 0.2, 1e-6},
        {-3, 0.2, 1e-6},
        {7, 0, 1e-6},
        {7, -1, 1e-6},
        // The floor holds for what the size expressions give: a boundary spacing far below
        // it (unit features in a domain a thousand million across) is kept.
        {7, 1e-9, 1e-9},
        {1e-9, 1e-8, 1e-8},
        // A size that is no number says nothing.
        {NAN, 0.2, 0.2},
        {7, NAN, 1},
    };
    for (const auto &c : cases) {
        scattered_boundary b(0, 1, 1);
        const int32_t n = b.target.new_node(dpoint3{0, 0, 0}, 0);
        b.target.SCALE[n] = c.boundary;
        b.front.layout_nodes[1].append(n);
        size_feature feature(c.feature);
        b.front.size_controls = &feature.controls;
        b.front.features = &feature.listed;
        for (bool plain : {false, true}) {
            b.front.plain_scans = plain;
            EXPECT_EQ(c.expected, b.front.bspace_feature(dpoint3{0, 0, 0}))
                << c.feature << " " << c.boundary;
            // Far from the boundary node, never above the size limit or the feature.
            const double far = b.front.bspace_feature(dpoint3{10, 0, 0});
            EXPECT_LE(far, 1);
            if (c.feature > 0) {
                EXPECT_LE(far, std::fmax(c.feature, 1e-6));
            }
        }
        b.front.features = nullptr;
    }
    // With a size limit that is no number the spacing still is one.
    scattered_boundary b(0, NAN, 1);
    EXPECT_EQ(1e-6, b.front.bspace_feature(dpoint3{0, 0, 0}));
}

TEST(NodeFront2Spacing, CurvatureFactorTerm) {
    target_mesh target;
    nodefront2 f;
    f.construct(nullptr, &target, nullptr, 2, 4);
    f.curve_factor = 1;
    // A flat surface leaves the spacing at the size limit.
    surface_trees flat(0, 0);
    flat.attach(f);
    EXPECT_EQ(2, f.bspace_feature(dpoint3{0.3, 0.2, 0}));
    // z = x^2 / 2 bends with radius 1 at the origin: h = (w + 1) / (1/h + w/R).
    surface_trees bent(0.5, 0);
    bent.attach(f);
    EXPECT_DOUBLE_EQ(2 / (0.5 + 1), f.bspace_feature(dpoint3{0, 0, 0}));
    // Without the weight the term is off.
    f.curve_factor = 0;
    EXPECT_EQ(2, f.bspace_feature(dpoint3{0, 0, 0}));
}

TEST(NodeFront2Spacing, CurvatureResolutionKeepsTheTurnPerCell) {
    target_mesh target;
    nodefront2 f;
    f.construct(nullptr, &target, nullptr, 2, 4);
    f.region = 1;
    f.layout_nodes.Resize(1, 1);
    surface_trees bent(0.5, 0); // radius 1 at x = 0
    bent.attach(f);
    f.resolve_curvature = 1;
    f.curvature = 30;
    // A turn of 30 degrees per cell on radius 1: h = pi/6.
    EXPECT_NEAR(M_PI / 6, f.bspace_feature(dpoint3{0, 0, 0}), 1e-6);
    // Where the two nearest boundary nodes lie within 0.55 spacings, the term is not asked.
    for (double x : {-0.1, 0.1}) {
        const int32_t n = target.new_node(dpoint3{x, 0, 0}, 0);
        target.SCALE[n] = 1;
        f.layout_nodes[1].append(n);
    }
    f.layout_changed();
    EXPECT_EQ(1 + 0.1 * 0.3, f.bspace_feature(dpoint3{0, 0, 0}));
    f.resolve_curvature = 0;
    EXPECT_EQ(1 + 0.1 * 0.3, f.bspace_feature(dpoint3{0, 0, 0}));
}

TEST(NodeFront2Spacing, OneLocalSpacingTakesTwentySteps) {
    for (bool plain : {false, true})
        for (double h : {1e-3, 0.1, 0.3, 1.7, 250.0}) {
            target_mesh target;
            nodefront2 f;
            f.construct(nullptr, &target, nullptr, h, 4);
            f.plain_scans = plain;
            surface_trees flat(0, 0);
            flat.attach(f);
            const dpoint3 u{0.6, -0.8, 0};
            dpoint3 end;
            // Twenty steps of a twentieth end one spacing away; a twenty-first would be 1.05.
            const double walked = f.integrate_scale(dpoint3{1, 2, 0}, u, h, &end);
            EXPECT_NEAR(h, walked, 1e-12 * h) << h;
            EXPECT_NEAR(1 + 0.6 * h, end.x, 1e-12 * (1 + h));
            EXPECT_NEAR(2 - 0.8 * h, end.y, 1e-12 * (2 + h));
            EXPECT_EQ(0, end.z);
            EXPECT_NEAR(h, f.integrate_scale(dpoint3{1, 2, 0}, u, h, nullptr), 1e-12 * h);
        }
}

// A walk that the surface keeps pushing back never adds up to a spacing; it ends after the
// most steps allowed instead of running on.
TEST(NodeFront2Spacing, AWalkPushedBackEnds) {
    target_mesh target;
    nodefront2 f;
    f.construct(nullptr, &target, nullptr, 0.1, 4);
    modifier context(nullptr, 0, 0);
    // The plane x = 1, walked along its own normal.
    tree *function =
        compose(treeops::subop, tree_ptr(new tree(1)), tree_ptr(new tree(1.0))).release();
    treeclas::classify_value(context, function, 0);
    tree *gradient = treedif::gradient3(context, function).release();
    f.surface = function;
    f.surface_grad = gradient;
    dpoint3 end;
    const double walked = f.integrate_scale(dpoint3{1, 0, 0}, dpoint3{1, 0, 0}, 0.1, &end);
    EXPECT_LT(walked, 1e-6);
    EXPECT_NEAR(1, end.x, 1e-6);
    trees::destroy_tree(function);
    trees::destroy_tree(gradient);
}

TEST(NodeFront2Spacing, BuildScalesSetsTheRegionsOwnInteriorNodes) {
    target_mesh target;
    nodefront2 f;
    f.construct(nullptr, &target, nullptr, 0.4, 4);
    f.region = 2;
    f.layout_nodes.Resize(2, 2);
    const int32_t boundary_node = target.new_node(dpoint3{0, 0, 0}, 0);
    target.SCALE[boundary_node] = 0.1;
    f.layout_nodes[2].append(boundary_node);
    const int32_t own = f.front->new_node(dpoint3{1, 0, 0}, 2);
    const int32_t other_region = f.front->new_node(dpoint3{1, 0, 0}, 3);
    const int32_t from_boundary = f.front->new_node(dpoint3{1, 0, 0}, 0);
    const int32_t copy = f.front->new_node(dpoint3{1, 0, 0}, 2);
    f.front->NODEKIND[copy] = meshbits::edge;
    const int32_t dead = f.front->new_node(dpoint3{1, 0, 0}, 2);
    f.front->kill_node(dead);
    for (int32_t k = 1; k <= f.front->NODES; ++k)
        f.front->SCALE[k] = 9;
    f.build_scales();
    EXPECT_DOUBLE_EQ(0.1 + 0.3, f.front->SCALE[own]);
    for (int32_t k : {other_region, from_boundary, copy, dead})
        EXPECT_EQ(9, f.front->SCALE[k]) << k;
}

} // namespace
