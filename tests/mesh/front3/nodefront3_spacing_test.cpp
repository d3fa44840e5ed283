#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "baselib/runtime/threadcontext.h"
#include "expr/trees/tree.h"
#include "expr/trees/treevector.h"
#include "mesh/front3/front3fixture.h"

using namespace front3test;

namespace {

// A front of a few nodes, standing for target nodes at the same places, with the listed
// border nodes (indices into the points) and spacings. The front has no faces: the spacing
// and the boxes need none.
struct spacing_front {
    target_mesh t;
    nodefront3 f;

    spacing_front(const std::vector<dpoint3> &points, const std::vector<int32_t> &border,
                  const std::vector<double> &sizes, double limit, double growth) {
        f.construct(nullptr, &t.m, nullptr, limit, 4.0);
        f.grow = growth;
        f.layout_nodes.Resize(1, 1);
        f.layout_sizes.Resize(1, 1);
        std::vector<int32_t> targets;
        for (const dpoint3 &p : points) {
            targets.push_back(t.node(p, limit));
            f.new_frontnode(p, targets.back());
            f.front->SCALE[f.front->NODES] = limit;
        }
        for (size_t i = 0; i < border.size(); ++i) {
            f.layout_nodes[1].append(targets[size_t(border[i])]);
            f.layout_sizes[1].append(sizes[i]);
        }
    }
};

} // namespace

// Without border nodes or features the spacing is the size limit everywhere, before and after
// the boxes are laid out.
TEST(Front3Spacing, WithoutBorderNodesTheLimitHoldsEverywhere) {
    spacing_front s({{0, 0, 0}, {3, 1, 2}, {1, 2, 0.5}}, {}, {}, 0.7, 0.25);
    s.f.build_scales();
    s.f.build_boxes();
    for (int32_t n = 1; n <= 3; ++n)
        EXPECT_EQ(0.7, s.f.front->SCALE[n]);
    for (const dpoint3 &p : {dpoint3{0, 0, 0}, dpoint3{1.5, 0.5, 1}, dpoint3{-10, 40, 3}})
        EXPECT_EQ(0.7, s.f.bspace_feature(p));
}

// One border node of spacing s: min(limit, s + g r) at distance r; once the boxes are laid
// out, the box that holds the node still gives that everywhere in it, and every box centre
// gives what the plain lookup gives.
TEST(Front3Spacing, OneBorderNodeGrowsWithDistance) {
    const double s = 0.1, g = 0.25, limit = 1.0;
    spacing_front sf({{0, 0, 0}, {10, 10, 10}}, {0}, {s}, limit, g);
    const struct {
        dpoint3 p;
        double wanted;
    } cases[] = {{{0, 0, 0}, 0.1},
                 {{1, 0, 0}, 0.35},
                 {{0, 2, 0}, 0.6},
                 {{2, 2, 1}, 0.85},
                 {{3.6, 0, 0}, 1.0},
                 {{10, 10, 10}, 1.0},
                 {{-1, -1, -1}, s + g * std::sqrt(3.0)}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(c.wanted, sf.f.bspace_feature(c.p)) << c.p.x << " " << c.p.y;
    std::vector<double> centre_values;
    sf.f.build_boxes();
    const boxarray &b = sf.f.borderboxes;
    ASSERT_GT(b.nx, 1);
    for (const dpoint3 &p : {dpoint3{0, 0, 0}, dpoint3{0.1, 0.2, 0.05}, dpoint3{0.3, 0.01, 0.2}})
        EXPECT_DOUBLE_EQ(std::fmin(limit, s + g * p.magnitude()), sf.f.bspace_feature(p));
    for (int32_t i = 1; i <= b.nx; ++i)
        for (int32_t j = 1; j <= b.ny; ++j)
            for (int32_t k = 1; k <= b.nz; ++k) {
                const dpoint3 c{b.origin.x + (i - 0.5) * b.delta, b.origin.y + (j - 0.5) * b.delta,
                                b.origin.z + (k - 0.5) * b.delta};
                EXPECT_DOUBLE_EQ(std::fmin(limit, s + g * c.magnitude()), sf.f.bspace_feature(c));
            }
}

// The border boxes list, in increasing order, the nodes that matter to them, and a lookup in
// a box never goes below the plain lookup over every border node (it consults fewer of them)
// and equals it at the box centres.
TEST(Front3Spacing, BorderBoxesFilterWithoutGivingASmallerSpacing) {
    std::vector<dpoint3> points;
    std::vector<int32_t> border;
    std::vector<double> sizes;
    for (int32_t i = 0; i < 40; ++i) {
        points.push_back(
            {std::fmod(i * 0.37, 4.0), std::fmod(i * 0.73, 3.0), std::fmod(i * 0.51, 2.0)});
        border.push_back(i);
        sizes.push_back(0.05 + std::fmod(i * 0.13, 0.4));
    }
    spacing_front boxed(points, border, sizes, 2.0, 0.3);
    spacing_front plain(points, border, sizes, 2.0, 0.3);
    boxed.f.build_boxes();
    const boxarray &b = boxed.f.borderboxes;
    for (int32_t i = 1; i <= b.nx; ++i)
        for (int32_t j = 1; j <= b.ny; ++j)
            for (int32_t k = 1; k <= b.nz; ++k) {
                lvector &list = boxed.f.borderboxes.box_list(boxaddress::pack(i, j, k));
                for (int32_t n = 2; n <= list.length(); ++n)
                    EXPECT_LT(list[n - 1], list[n]);
                const dpoint3 c{b.origin.x + (i - 0.5) * b.delta, b.origin.y + (j - 0.5) * b.delta,
                                b.origin.z + (k - 0.5) * b.delta};
                EXPECT_EQ(plain.f.bspace_feature(c), boxed.f.bspace_feature(c));
            }
    for (int32_t i = 0; i < 500; ++i) {
        const dpoint3 p{std::fmod(i * 0.0917, 4.2) - 0.1, std::fmod(i * 0.0611, 3.1),
                        std::fmod(i * 0.0433, 2.1)};
        EXPECT_GE(boxed.f.bspace_feature(p), plain.f.bspace_feature(p));
    }
}

// The border boxes are packed once laid out, and a lookup through the packed copy gives the
// spacing the lists themselves give, inside the boxes and outside them.
TEST(Front3Spacing, PackedBorderBoxesGiveTheListsSpacing) {
    std::vector<dpoint3> points;
    std::vector<int32_t> border;
    std::vector<double> sizes;
    for (int32_t i = 0; i < 60; ++i) {
        points.push_back(
            {std::fmod(i * 0.41, 4.0), std::fmod(i * 0.67, 3.0), std::fmod(i * 0.29, 2.0)});
        border.push_back(i);
        sizes.push_back(0.04 + std::fmod(i * 0.17, 0.3));
    }
    spacing_front s(points, border, sizes, 2.0, 0.3);
    s.f.build_boxes();
    ASSERT_TRUE(s.f.borderboxes.packed());
    std::vector<double> packed;
    std::vector<dpoint3> probes;
    for (int32_t i = 0; i < 600; ++i) {
        probes.push_back({std::fmod(i * 0.0917, 4.6) - 0.3, std::fmod(i * 0.0611, 3.5) - 0.2,
                          std::fmod(i * 0.0433, 2.4) - 0.2});
        packed.push_back(s.f.bspace_feature(probes.back()));
    }
    s.f.borderboxes.box_list(boxaddress::pack(1, 1, 1)); // drops the packed copy
    ASSERT_FALSE(s.f.borderboxes.packed());
    for (size_t i = 0; i < probes.size(); ++i)
        EXPECT_EQ(s.f.bspace_feature(probes[i]), packed[i]) << i;
}

// Three passes bring a large border spacing beside a small one down to at most the small one
// plus the growth over their distance; no spacing grows, and the front nodes take the
// spacing at their places.
TEST(Front3Spacing, ThreePassesLimitNeighbouringBorderSpacings) {
    spacing_front s({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2}, {5.0, 0.1, 3.0}, 10.0, 0.25);
    s.f.build_scales();
    const dvector &sizes = s.f.layout_sizes[1];
    EXPECT_LE(sizes[1], 0.1 + 0.25 * 1);
    EXPECT_EQ(0.1, sizes[2]);
    EXPECT_LE(sizes[3], 0.1 + 0.25 * 1);
    for (int32_t n = 1; n <= 3; ++n)
        EXPECT_EQ(sizes[n], s.f.front->SCALE[n]);
}

// The settled spacings are those of three passes over every border node, whatever the layout
// of the nodes: a large flat surface with graded spacings, nodes at one place, a far node,
// spacings of no number, and no growth at all (where nothing far can be ruled out).
TEST(Front3Spacing, SettledSpacingsAreThoseOfTheWholeScan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct layout {
        const char *name;
        double growth;
        bool spread; // nodes over a plane, else on a sphere
        bool odd;    // with repeated, far and unnumbered entries
    };
    for (const layout &c :
         {layout{"sheet", 0.25, true, false}, layout{"sphere", 0.4, false, false},
          layout{"odd entries", 0.25, true, true}, layout{"no growth", 0.0, false, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<dpoint3> points;
        std::vector<int32_t> border;
        std::vector<double> sizes;
        for (int32_t i = 0; i < 900; ++i) {
            const double u = std::fmod(i * 0.6180339887, 1.0), v = std::fmod(i * 0.4142135623, 1.0);
            if (c.spread)
                points.push_back({4 * u, 3 * v, 0.01 * std::sin(9 * u)});
            else
                points.push_back({std::cos(2 * M_PI * u) * std::sin(M_PI * v),
                                  std::sin(2 * M_PI * u) * std::sin(M_PI * v), std::cos(M_PI * v)});
            border.push_back(i);
            // Small spacings near one corner, large ones elsewhere.
            sizes.push_back(0.02 + 0.5 * std::fmod(i * 0.37, 1.0) * (u + v));
        }
        if (c.odd) {
            points.push_back({40, -30, 7});
            border.push_back(int32_t(points.size()) - 1);
            sizes.push_back(0.001);
            for (int32_t i : {3, 3, 17}) {
                border.push_back(i);
                sizes.push_back(i == 17 ? nan : 0.3);
            }
        }
        spacing_front s(points, border, sizes, 1.5, c.growth);
        s.f.build_scales();
        // The plain scan, in the same order.
        std::vector<double> wanted = sizes;
        for (int32_t pass = 1; pass <= 3; ++pass)
            for (size_t i = 0; i < border.size(); ++i) {
                const dpoint3 &p = points[size_t(border[i])];
                double h = 1.5;
                for (size_t j = 0; j < border.size(); ++j) {
                    const double offer =
                        wanted[j] + c.growth * p.distance(points[size_t(border[j])]);
                    if (offer < h) h = offer;
                }
                wanted[i] = h >= 1.5e-6 ? h : 1.5e-6;
            }
        const dvector &settled = s.f.layout_sizes[1];
        for (size_t i = 0; i < border.size(); ++i)
            ASSERT_EQ(wanted[i], settled[int32_t(i) + 1]) << i;
    }
}

// A size that comes out zero, negative or not a number is raised to the floor, so that every
// walk has a positive step.
TEST(Front3Spacing, ASpacingIsNeverBelowTheFloor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {0.0, -2.0, nan}) {
        spacing_front s({{0, 0, 0}}, {0}, {bad}, 2.0, 0.25);
        const double h = s.f.bspace_feature({0, 0, 0});
        if (std::isnan(bad))
            EXPECT_EQ(2.0, h); // an offer of no number lowers nothing
        else
            EXPECT_EQ(nodefront3::spacing_floor * 2.0, h);
    }
}

// Size expressions lower the spacing, never below the floor of a millionth of the size limit:
// one that gives 0 or a negative size counts as the floor, one that gives no number says
// nothing. The spacing the border sets is kept even far below the floor (small features in a
// wide domain), and one of 0 or below is raised to it.
TEST(Front3Spacing, SizeExpressionsLowerTheSpacingDownToTheFloor) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), floor = 1e-6;
    const struct {
        double feature;
        double border; // the border node's spacing
        double expected;
    } cases[] = {
        {0.05, 0.2, 0.05}, {0.5, 0.2, 0.2},    {0, 0.2, floor},    {-3, 0.2, floor},
        {7, 1e-9, 1e-9},   {1e-9, 1e-8, 1e-8}, {1e-9, 0.2, floor}, {7, 0, floor},
        {7, -1, floor},    {nan, 0.2, 0.2},    {nan, 1e-9, 1e-9},  {0.05, nan, 0.05},
    };
    for (const auto &c : cases) {
        spacing_front s({{0, 0, 0}, {10, 0, 0}}, {0}, {c.border}, 1.0, 0.25);
        treevector controls;
        controls.create(1, 1);
        controls[1] = new tree(c.feature);
        nvector listed;
        listed.append(1);
        s.f.size_controls = &controls;
        s.f.features = &listed;
        EXPECT_EQ(c.expected, s.f.bspace_feature({0, 0, 0})) << c.feature << " " << c.border;
        // Far from the border node: the feature or the floor, never above the limit.
        const double far = s.f.bspace_feature({10, 0, 0});
        EXPECT_LE(far, 1.0);
        if (c.feature > 0) {
            EXPECT_EQ(std::fmin(1.0, std::fmax(c.feature, floor)), far) << c.feature;
        }
        s.f.features = nullptr;
        s.f.size_controls = nullptr;
        controls.release(true);
    }
}

// A bounding box 60 spacings long: 61 boxes would be needed, so the box grows to 61/50 = 1.22
// spacings and the axis gets 50 boxes; the node grid equals the border grid and files every
// node in the box of its place.
TEST(Front3Spacing, ALongRegionGetsFiftyBoxes) {
    std::vector<dpoint3> points;
    for (int32_t i = 0; i <= 60; ++i)
        points.push_back({double(i), 0.5 * (i % 2), 0});
    spacing_front s(points, {}, {}, 1.0, 0.25);
    s.f.build_boxes();
    EXPECT_NEAR(1.22, s.f.borderboxes.delta, 1e-6);
    EXPECT_EQ(50, s.f.borderboxes.nx);
    EXPECT_EQ(1, s.f.borderboxes.ny);
    EXPECT_EQ(s.f.borderboxes.delta, s.f.nodeboxes.delta);
    EXPECT_EQ(50, s.f.nodeboxes.nx);
    EXPECT_EQ(2, s.f.nodeboxes.radius);
    EXPECT_EQ(0, s.f.borderboxes.radius);
    for (int32_t n = 1; n <= s.f.front->NODES; ++n) {
        const uint32_t box = s.f.boxids.box(n);
        EXPECT_EQ(s.f.nodeboxes.box_of(s.f.front->POS[n]), box);
        EXPECT_TRUE(s.f.nodeboxes.box_list(box).find(n));
    }
    // A node moved across boxes is refiled.
    s.f.move_frontnode(1, {60, 0, 0});
    EXPECT_FALSE(s.f.nodeboxes.box_list(boxaddress::pack(1, 1, 1)).find(1));
    EXPECT_TRUE(s.f.nodeboxes.box_list(s.f.boxids.box(1)).find(1));
    EXPECT_EQ(50, boxaddress::x_of(s.f.boxids.box(1)));
}

// In a uniform spacing the walk ends one spacing away, within a step; where the spacing grows
// it goes farther. A start spacing of no use is raised to the floor, and a walk that cannot
// move (no direction) stops after its bounded number of steps.
TEST(Front3Spacing, IntegrateScaleWalksOneLocalSpacing) {
    spacing_front uniform({{0, 0, 0}}, {}, {}, 0.4, 0.25);
    dpoint3 end;
    const dpoint3 u{0, 0.6, 0.8};
    const double d = uniform.f.integrate_scale(end, {1, 1, 1}, u, 0.4);
    EXPECT_NEAR(0.4, d, 0.05 * 0.4);
    EXPECT_NEAR(1 + 0.6 * d, end.y, 1e-12);
    EXPECT_NEAR(1 + 0.8 * d, end.z, 1e-12);
    EXPECT_EQ(1, end.x);

    spacing_front graded({{0, 0, 0}}, {0}, {0.1}, 10.0, 0.5);
    const double g = graded.f.integrate_scale(end, {0, 0, 0}, {1, 0, 0}, 0.1);
    EXPECT_GT(g, 0.1 * 1.05);
    // At the end the spacing is the walked distance's own: 0.1 + 0.5 x, and the distance lies
    // between the spacings at its two ends.
    EXPECT_LT(g, 0.1 + 0.5 * g);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double start : {0.0, -1.0, nan}) {
        const double walked = uniform.f.integrate_scale(end, {0, 0, 0}, {1, 0, 0}, start);
        EXPECT_GT(walked, 0.9 * 0.4) << start;
        EXPECT_LT(walked, 1.1 * 0.4) << start;
        EXPECT_GT(end.x, 0) << start;
    }
    EXPECT_EQ(0, uniform.f.integrate_scale(end, {2, 2, 2}, {0, 0, 0}, 0.4));
    EXPECT_EQ(2, end.x);
}

// The per-node and per-face lists follow the front mesh's counts, new entries zero; the
// record gives back what it counted in the thread's byte total.
TEST(Front3Spacing, ListsFollowTheFrontMeshAndStorageIsGivenBack) {
    const uint64_t before = current_context()->bytes_in_use;
    {
        surface s;
        add_box(s, {0, 0, 0}, {1, 1, 1}, 2, 1);
        target_mesh t;
        front3 fr(t, s, 0.5, 1);
        nodefront3 &f = fr.f;
        const int32_t nodes = f.front->NODES, cells = f.front->NCELLS;
        for (int32_t length :
             {f.target_of.length(), f.nodedir.length(), f.nodetarget.length(), f.nodereach.length(),
              f.nodeangle.length(), f.active.length(), f.rings.count(), f.boxids.item_count()})
            EXPECT_EQ(nodes, length);
        EXPECT_EQ(cells, f.faceplanes.length);
        EXPECT_EQ(cells, f.tacoangle.rows());
        EXPECT_EQ(3, f.tacoangle.cols());
        EXPECT_EQ(cells, f.tacoflag.rows());
        const int32_t n = f.new_frontnode({0.5, 0.5, 0.5}, 0);
        EXPECT_EQ(nodes + 1, f.nodereach.length());
        EXPECT_EQ(0, f.nodereach[n]);
        EXPECT_EQ(0, f.rings[n].length());
        EXPECT_EQ(f.nodeboxes.box_of({0.5, 0.5, 0.5}), f.boxids.box(n));
        // Every face plane runs through its face's corners.
        for (int32_t c = 1; c <= cells; ++c)
            for (int32_t k = 1; k <= 3; ++k)
                EXPECT_NEAR(0, f.faceplanes[c].distance(f.front->POS[f.front->NODIX(c, k)]), 1e-12);
        EXPECT_EQ(100 * M_PI / 180, f.chop_angle);
        EXPECT_EQ(1.7453292519943295, f.chop_angle);
    }
    EXPECT_EQ(before, current_context()->bytes_in_use);
}
