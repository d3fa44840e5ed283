/*
 * Cuts boundary edges at a joint, copies them and looks up sizes in their feature tables, checking
 * the results against curves simple enough to work out by hand. Each test builds its own plane
 * domain, adds joints and then edges between them, and works on edges by number through that
 * domain. The split tests compare the two pieces with the edge as it was before the cut. The table
 * tests fill the sample lists directly, so they exercise the lookup without building any features.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "domain/domaintest.h"
#include "expr/trees/tree.h"

using namespace domaintest;

namespace {

// Edge e keeps its number but becomes the part from j to its old second joint. The returned number
// is that of the added edge, which runs from the old first joint to j.
int32_t split(plane_domain &p, int32_t e, int32_t j) {
    return p.d.edge_list.split(e, p.d.joints, j, p.d.bounds);
}

TEST(EdgeSplit, LineKeepsItsTagAndName) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(4, 0), j = p.joint(1, 0);
    int32_t e = p.line(a, b);
    p.edge(e).bctag = 3;
    p.edge(e).name.assign("rim");
    p.edge(e).bases.append(9);
    int32_t n = split(p, e, j);
    EXPECT_EQ(2, n);
    const edgerec &rest = p.edge(e), &piece = p.edge(n);
    EXPECT_EQ(j, rest.first);
    EXPECT_EQ(b, rest.second);
    EXPECT_EQ(a, piece.first);
    EXPECT_EQ(j, piece.second);
    EXPECT_EQ(3, rest.length);
    EXPECT_EQ(1, piece.length);
    for (const edgerec *x : {&rest, &piece}) {
        EXPECT_EQ(3, x->bctag);
        EXPECT_STREQ("rim", x->name.text);
    }
    // The remaining edge gathers its bases as ancestry; the line coefficients follow each
    // piece.
    EXPECT_EQ(2, rest.ancestry.length());
    EXPECT_EQ(9, rest.ancestry[2]);
    dpoint q;
    // Half a unit along the piece from (0, 0) to (1, 0) is x = 0.5. The box must shrink as well:
    // one still belonging to the old edge would reach x = 4.
    edges::move_dist(piece, p.joints(), 0.5, q);
    EXPECT_EQ(0.5, q.x);
    EXPECT_EQ(0, q.y);
    EXPECT_EQ(0, piece.box.min.x);
    EXPECT_EQ(1, piece.box.max.x);
}

TEST(EdgeSplit, QuarterArcInTwoEighths) {
    plane_domain p;
    // The cut lies at 45 degrees on a circle of radius 2, so each piece sweeps pi/4 and has length
    // 2 * pi/4 = pi/2. The added piece starts at angle 0, the remaining one at pi/4.
    int32_t a = p.joint(2, 0), b = p.joint(0, 2), j = p.joint(std::sqrt(2.0), std::sqrt(2.0));
    int32_t e = p.centre_arc(a, b, {0, 0});
    ASSERT_EQ(edgeshape::arc, p.edge(e).shape);
    int32_t n = split(p, e, j);
    for (const edgerec *x : {&p.edge(e), &p.edge(n)}) {
        EXPECT_EQ(edgeshape::arc, x->shape);
        EXPECT_EQ(0, x->arc.cx);
        EXPECT_EQ(0, x->arc.cy);
        EXPECT_EQ(2, x->arc.rx);
        EXPECT_NEAR(PI / 4, x->arc.sweep, 1e-15);
        EXPECT_NEAR(PI / 2, x->length, 1e-14);
    }
    EXPECT_NEAR(0, p.edge(n).arc.start, 1e-15);
    EXPECT_NEAR(PI / 4, p.edge(e).arc.start, 1e-15);
}

// Random lines, circular and elliptic arcs cut at a random point of their curve: the pieces
// join at the cut and lie on the old curve, with positive lengths that for lines and circles
// add up to the old one.
TEST(EdgeSplit, PiecesFollowTheOldCurve) {
    // The fixed seed repeats the same draws on each run, so a trial number printed by a failure
    // can be run again.
    std::mt19937 random(4);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 300; ++trial) {
        plane_domain p;
        const int kind = trial % 3;
        double cx = u(random), cy = u(random), r = 1 + u(random);
        // The sweep stays within 0.95 pi either way, so arcs run in both directions but fall short
        // of a half turn. A draw of 0.75 gives 0.475 pi.
        double t0 = 2 * PI * u(random), sweep = (u(random) - 0.5) * 1.9 * PI;
        int32_t e;
        if (kind == 0) {
            e = p.line(p.joint(cx, cy), p.joint(cx + 3 * u(random), cy - 3 * u(random)));
        } else {
            double rx = r, ry = kind == 1 ? r : 0.3 + u(random);
            int32_t a = p.joint(cx + rx * std::cos(t0), cy + ry * std::sin(t0));
            int32_t b = p.joint(cx + rx * std::cos(t0 + sweep), cy + ry * std::sin(t0 + sweep));
            e = p.centre_arc(a, b, {cx, cy});
        }
        const double whole = p.edge(e).length;
        dpoint cut;
        // The cut falls between 10% and 90% of the length, which keeps both pieces well away from
        // zero length.
        edges::move_dist(p.edge(e), p.joints(), (0.1 + 0.8 * u(random)) * whole, cut);
        int32_t j = p.joint(cut.x, cut.y);
        // The split rewrites edge e in place, so the shape and coefficients of the old curve are
        // saved first for push_to_bdry to use below.
        edgerec before;
        before.shape = p.edge(e).shape;
        before.line[0] = p.edge(e).line[0], before.line[1] = p.edge(e).line[1];
        before.line[2] = p.edge(e).line[2];
        before.arc = p.edge(e).arc;
        int32_t n = split(p, e, j);
        const edgerec &rest = p.edge(e), &piece = p.edge(n);
        EXPECT_GT(rest.length, 0);
        EXPECT_GT(piece.length, 0);
        // An elliptic arc's length is a one-panel rule, not additive over pieces.
        if (kind < 2) {
            EXPECT_NEAR(whole, rest.length + piece.length, 1e-12 * (1 + whole));
        }
        for (const edgerec *x : {&rest, &piece}) {
            for (double f : {0.25, 0.5, 0.75}) {
                dpoint q, on;
                edges::move_dist(*x, p.joints(), f * x->length, q);
                // A point already on the old curve does not move when pushed onto it, so the
                // distance between q and its pushed copy measures how far the piece strays.
                on = q;
                edges::push_to_bdry(before, on);
                EXPECT_NEAR(0, q.distance(on), 1e-9) << trial;
            }
        }
        dpoint end;
        edges::move_dist(piece, p.joints(), piece.length, end);
        EXPECT_NEAR(0, end.distance(cut), 1e-6) << trial;
    }
}

// A spline segment is refused before anything changes: no copy is left in the list.
TEST(EdgeSplit, SplineIsRefusedWithoutAnOrphan) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(2, 0), j = p.joint(1, 0);
    int32_t e = p.d.edge_list.new_edge(a, b);
    p.edge(e).shape = edgeshape::cubic;
    p.edge(e).spline.set({0, 0}, {2, 0}, {}, {}, 2);
    rt_exception x = thrown([&] { split(p, e, j); });
    EXPECT_EQ("Error: Illegal Spline Split", internal_message(x));
    // A copy made before the shape was checked would bring the count to 2.
    EXPECT_EQ(1, p.d.edge_list.count);
    EXPECT_EQ(a, p.edge(e).first);
}

// The source fields get values other than their defaults, so a field that was copied can be told
// from one left alone. The checks from rimage on cover what a copy must not inherit.
TEST(EdgeCopy, TakesTheListedFieldsOnly) {
    plane_domain p;
    int32_t e = p.line(p.joint(0, 0), p.joint(3, 4));
    edgerec &s = p.edge(e);
    s.bctag = 4;
    s.bases.append(7);
    s.left_region = 1;
    s.right_region = 2;
    s.regions.append(2);
    s.flags |= edgeflag::feature;
    s.sheet = 1;
    s.name.assign("cut");
    s.faces.append(5);
    s.periodic = 2;
    s.spaces.append(6);
    s.pimage = 8;
    s.rimage = 9;
    s.where = textlocator{nullptr, 4, 11};
    s.layer = 3;
    s.merge = 1;
    s.match_below = 2;
    s.merge_region = 1;
    s.bloops.append(1);
    s.ancestry.append(1);
    s.feature_sizes.append(0.5);
    s.expressions[0] = new tree(1.0);
    int32_t c = p.d.edge_list.copy_edge(e);
    const edgerec &k = p.edge(c);
    EXPECT_EQ(2, c);
    EXPECT_EQ(2, k.number);
    EXPECT_EQ(1, k.bases.same_members(s.bases));
    // The copy takes over the source's bases as they are and does not add its own number to them.
    EXPECT_EQ(0, k.bases.find(c));
    EXPECT_EQ(4, k.bctag);
    EXPECT_EQ(1, k.left_region);
    EXPECT_EQ(2, k.right_region);
    EXPECT_EQ(1, k.regions.same_members(s.regions));
    EXPECT_EQ(s.flags, k.flags);
    EXPECT_EQ(1, k.sheet);
    EXPECT_EQ(5, k.length);
    EXPECT_EQ(4, k.box.max.y);
    EXPECT_STREQ("cut", k.name.text);
    EXPECT_EQ(5, k.faces[1]);
    EXPECT_EQ(2, k.periodic);
    EXPECT_EQ(6, k.spaces[1]);
    EXPECT_EQ(8, k.pimage);
    EXPECT_EQ(11, k.where.line);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.line[i], k.line[i]);
    EXPECT_EQ(0, k.rimage);
    EXPECT_EQ(0, k.layer);
    EXPECT_EQ(0, k.merge);
    EXPECT_EQ(0, k.match_below);
    EXPECT_EQ(0, k.merge_region);
    EXPECT_EQ(0, k.bloops.length());
    EXPECT_EQ(0, k.ancestry.length());
    EXPECT_EQ(0, k.feature_sizes.length());
    // Copying this pointer would leave two edges holding the same tree.
    EXPECT_EQ(nullptr, k.expressions[0]);
}

// A line's samples at distances 0, 1 and 4 with sizes 1, 3 and 2.
struct sampled_line {
    plane_domain p;
    int32_t e;

    sampled_line() {
        e = p.line(p.joint(0, 0), p.joint(4, 0));
        edgerec &x = p.edge(e);
        // The three lists run in parallel: entry k of each describes the same sample, and
        // distances ascend from the first joint.
        for (double d : {0.0, 1.0, 4.0}) {
            x.feature_points.append(dpoint3{d, 0, 0});
            x.feature_distances.append(d);
        }
        for (double s : {1.0, 3.0, 2.0})
            x.feature_sizes.append(s);
    }
};

TEST(FeatureTable, LookupAlongTheEdge) {
    sampled_line l;
    const edgerec &e = l.p.edge(l.e);
    // Sizes are interpolated linearly by distance: 2.5 is halfway from 1 to 4, giving 2.5 between
    // sizes 3 and 2. Past the last sample, at 5, both the size and the returned point stay at that
    // sample.
    struct {
        double x, size, out_x;
    } cases[] = {{0, 1, 0}, {0.5, 2, 0.5}, {1, 3, 1}, {2.5, 2.5, 2.5}, {4, 2, 4}, {5, 2, 4}};
    for (const auto &c : cases) {
        dpoint3 out;
        EXPECT_EQ(c.size, edges::interp_feature(e, l.p.joints(), {c.x, 0}, out)) << c.x;
        EXPECT_EQ(c.out_x, out.x) << c.x;
        EXPECT_EQ(c.size, edges::feature_size(e, l.p.joints(), {c.x, 0})) << c.x;
        EXPECT_EQ(c.size, edges::interp_feature(e, c.x)) << c.x;
    }
    // Off the line the distance is taken from the first sample.
    EXPECT_EQ(2, edges::feature_size(e, l.p.joints(), {0.3, 0.4}));
}

TEST(FeatureTable, LookupAlongAnArcAndAnEmptyTable) {
    plane_domain p;
    int32_t e = p.centre_arc(p.joint(2, 0), p.joint(0, 2), {0, 0});
    edgerec &x = p.edge(e);
    for (int k = 0; k < 3; ++k) {
        x.feature_points.append(dpoint3{2 * std::cos(k * PI / 4), 2 * std::sin(k * PI / 4), 0});
        // On radius 2 a step of pi/4 in angle is pi/2 along the arc.
        x.feature_distances.append(k * PI / 2);
        x.feature_sizes.append(k + 1.0);
    }
    // The angle pi/8 is halfway between the first two samples, so the size is midway between 1 and
    // 2. Straight-line distance from the first sample would give about 1.497 and fail.
    EXPECT_NEAR(1.5,
                edges::feature_size(x, p.joints(), {2 * std::cos(PI / 8), 2 * std::sin(PI / 8)}),
                1e-12);
    plane_domain q;
    // This edge never receives samples, and the lookup must throw instead of returning some
    // default size.
    int32_t bare = q.line(q.joint(0, 0), q.joint(1, 0));
    EXPECT_EQ("Error: EMPTY FEATURE TABLE",
              internal_message(thrown([&] { edges::feature_size(q.edge(bare), q.joints(), {}); })));
}

} // namespace
