#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "baselib/functions/specialfun.h"
#include "domain/construction/buildfixture.h"

using namespace domaintest;

namespace {

// A SPLINE path through the points as the script reader leaves it: joints, and new edges
// from each to the next.
struct spline_path {
    plane_domain p;
    lvector joints, path;

    explicit spline_path(const std::vector<dpoint> &points) {
        for (const dpoint &q : points)
            joints.append(p.joint(q.x, q.y));
        for (int32_t k = 1; k < joints.length(); ++k)
            path.append(p.d.edge_list.new_edge(joints[k], joints[k + 1]));
    }
    const edgerec &segment(int32_t k) { return p.edge(path[k]); }
};

TEST(SplinePaths, CollinearPointsGiveStraightSegments) {
    spline_path s({{0, 0}, {1, 0}, {3, 0}});
    s.p.d.make_spline_edges(s.joints, s.path);
    const double chords[2] = {1, 2};
    for (int32_t k = 1; k <= 2; ++k) {
        const edgerec &e = s.segment(k);
        EXPECT_EQ(edgeshape::cubic, e.shape);
        EXPECT_NEAR(chords[k - 1], e.length, 1e-12);
        EXPECT_EQ(e.length, e.spline.length);
        EXPECT_EQ(0, e.spline.m0.x);
        EXPECT_EQ(0, e.spline.m0.y);
        EXPECT_EQ(0, e.spline.m1.x);
        EXPECT_EQ(0, e.spline.m1.y);
    }
    EXPECT_EQ(jointkind::spline, s.p.d.joints[s.joints[2]].kind);
    EXPECT_EQ(jointkind::plain, s.p.d.joints[s.joints[1]].kind);
    EXPECT_EQ(jointkind::plain, s.p.d.joints[s.joints[3]].kind);
}

// Through points on a circle the chain runs through every point, its segments join smoothly,
// and its lengths are the lengths of the curve: close to the circle's arcs.
TEST(SplinePaths, ThroughPointsOfACircle) {
    std::vector<dpoint> points;
    for (int k = 0; k <= 8; ++k)
        points.push_back({2 * std::cos(k * PI / 8), 2 * std::sin(k * PI / 8)});
    spline_path s(points);
    recording_run run;
    s.p.d.run = &run;
    s.p.d.make_spline_edges(s.joints, s.path);
    EXPECT_TRUE(run.log.empty());
    double total = 0;
    for (int32_t k = 1; k <= 8; ++k) {
        const edgerec &e = s.segment(k);
        EXPECT_NEAR(0, e.spline.point_at(0).distance(points[k - 1]), 1e-12);
        EXPECT_NEAR(0, e.spline.point_at(e.length).distance(points[k]), 1e-12);
        if (k > 1) {
            dpoint before = s.segment(k - 1).spline.tangent_at(s.segment(k - 1).length);
            dpoint after = e.spline.tangent_at(0);
            // The lengths are those of the last measure, the curvatures those of the last
            // fit: the joins are smooth to within what the lengths moved by then.
            EXPECT_NEAR(before.x, after.x, 1e-3);
            EXPECT_NEAR(before.y, after.y, 1e-3);
        }
        // Each segment's box holds its joints.
        EXPECT_LE(e.box.min.x, std::fmin(points[k - 1].x, points[k].x));
        total += e.length;
    }
    // The natural spline straightens towards its free ends: a little short of the circle.
    EXPECT_NEAR(PI * 2, total, 1e-2);
    EXPECT_LT(total, PI * 2);
    // The tangent has unit length: the parameter is the arc length.
    const edgerec &mid = s.segment(4);
    EXPECT_NEAR(1, mid.spline.tangent_at(mid.length / 2).magnitude(), 1e-3);
}

// A path whose lengths keep changing after ten passes is built as it stands, with a message;
// one that settles says nothing, even when it settles only at the tenth pass.
TEST(SplinePaths, MessageOnlyWithoutConvergence) {
    // A zigzag of growing swings: each fit by the last lengths is a different curve.
    std::vector<dpoint> wild;
    for (int k = 0; k < 8; ++k)
        wild.push_back({double(k % 2) * (1 + k), 0.01 * k});
    spline_path s(wild);
    recording_run run;
    s.p.d.run = &run;
    s.p.d.make_spline_edges(s.joints, s.path);
    EXPECT_EQ(std::vector<std::string>{"pause Build_Spline Can't Converge on Length"}, run.log);
    for (int32_t k = 1; k <= 7; ++k)
        EXPECT_GT(s.segment(k).length, 0);
    for (const std::vector<dpoint> &settles :
         {std::vector<dpoint>{{0, 0}, {1, 0.2}, {2, 0}, {3, -0.2}},
          std::vector<dpoint>{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.0001}, {0.5, 0.5}}}) {
        spline_path gentle(settles);
        recording_run quiet;
        gentle.p.d.run = &quiet;
        gentle.p.d.make_spline_edges(gentle.joints, gentle.path);
        EXPECT_TRUE(quiet.log.empty());
    }
}

} // namespace
