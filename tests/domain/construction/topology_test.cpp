/*
 * Overlays random polygons in a plane domain, builds its topology and checks the result by
 * separate geometry. random_overlay draws the regions from the test's generator; the test then
 * ends the boundaries, runs the 2D build and walks the edges. Live edges are compared in pairs
 * through segments_meet, then probed by looking up the region at a point just to either side of
 * the middle. Dead edges need only have the same region on both sides.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "baselib/functions/specialfun.h"
#include "domain/construction/buildfixture.h"

using namespace domaintest;

namespace {

// Random overlays of star-shaped polygons that cross one another, rectangles on a coarse
// grid that touch and share sides, and holes.
struct random_overlay {
    plane_domain p;
    // A reference, so the draws go on from one overlay to the next; a copy would leave the test's
    // own generator behind and repeat much of the sequence.
    std::mt19937 &random;
    std::uniform_real_distribution<double> u{0, 1};

    explicit random_overlay(std::mt19937 &r) : random(r) {}

    std::vector<dpoint> star() {
        dpoint c{1 + 8 * u(random), 1 + 8 * u(random)};
        double r = 0.5 + 3 * u(random);
        int n = 3 + int(random() % 6);
        std::vector<double> angles;
        for (int i = 0; i < n; ++i)
            angles.push_back(2 * PI * u(random));
        // Sorted angles take the corners round the centre in one sense; about half the time the
        // order is then reversed, so both directions of travel are built.
        std::sort(angles.begin(), angles.end());
        if (random() % 2) std::reverse(angles.begin(), angles.end());
        std::vector<dpoint> points;
        for (double t : angles) {
            double radius = r * (0.4 + 0.6 * u(random));
            points.push_back({c.x + radius * std::cos(t), c.y + radius * std::sin(t)});
        }
        return points;
    }

    std::vector<dpoint> grid_rectangle() {
        // Whole-number corners, with sides of 1 to 3, let separate rectangles share corners and
        // sides exactly.
        double x0 = double(random() % 8), y0 = double(random() % 8);
        double x1 = x0 + 1 + double(random() % 3), y1 = y0 + 1 + double(random() % 3);
        std::vector<dpoint> points = rectangle(x0, y0, x1, y1);
        if (random() % 2) std::reverse(points.begin(), points.end());
        return points;
    }

    void add_region() {
        uint32_t pick = random() % 10;
        int32_t kind = pick == 0 ? excludereg : includereg;
        polygon_region(p, random() % 2 ? star() : grid_rectangle(), kind);
    }
};

// Where two segments meet, if they do: a point of both.
bool segments_meet(dpoint a, dpoint b, dpoint c, dpoint d, dpoint &at) {
    const double rx = b.x - a.x, ry = b.y - a.y, sx = d.x - c.x, sy = d.y - c.y;
    // The cross product is zero for parallel segments. For (0,0)-(2,2) and (0,2)-(2,0) it is -8, t
    // and s are both 0.5, and the point is (1,1).
    const double cross = rx * sy - ry * sx;
    const double qx = c.x - a.x, qy = c.y - a.y;
    if (cross == 0) {
        // Parallel: they meet only when collinear and overlapping.
        if (qx * ry - qy * rx != 0) return false;
        const double len2 = rx * rx + ry * ry;
        // Positions of c and d as fractions along a-b, so a and b must differ. For (0,0)-(4,0) and
        // (6,0)-(2,0) they are 1.5 and 0.5, swapped to 0.5 and 1.5; the point returned is the
        // start of the overlap, (2,0).
        double t0 = (qx * rx + qy * ry) / len2;
        double t1 = ((d.x - a.x) * rx + (d.y - a.y) * ry) / len2;
        if (t0 > t1) std::swap(t0, t1);
        if (t1 < 0 || t0 > 1) return false;
        const double t = std::max(t0, 0.0);
        at = {a.x + t * rx, a.y + t * ry};
        return true;
    }
    const double t = (qx * sy - qy * sx) / cross, s = (qx * ry - qy * rx) / cross;
    if (t < 0 || t > 1 || s < 0 || s > 1) return false;
    at = {a.x + t * rx, a.y + t * ry};
    return true;
}

// After the build no two live edges cross but at a joint, and each live edge's sides are the
// regions found beside its middle: one side each, or, for a feature edge, the same one.
TEST(DomainTopology, LiveEdgesMeetAtJointsAndKnowTheirSides) {
    std::mt19937 random(23);
    int32_t live_checked = 0, dead_seen = 0;
    for (int trial = 0; trial < 60; ++trial) {
        random_overlay o(random);
        const int32_t count = 2 + int(random() % 6);
        for (int32_t i = 0; i < count; ++i)
            o.add_region();
        end_boundaries(o.p);
        domainbuild build;
        build.ghost_boundaries = trial % 4 == 3;
        const domain &d = o.p.d;
        ASSERT_EQ(1, o.p.d.build_2d_domain(build)) << trial;
        const double fuzz = 1e-9 * d.bounds.gridrange;
        for (int32_t i = 1; i <= d.edge_list.count; ++i) {
            const edgerec &e = d.edge_list[i];
            if (!e.is_live()) {
                ++dead_seen;
                EXPECT_EQ(e.left_region, e.right_region) << trial << " edge " << i;
                continue;
            }
            const dpoint a = d.joints[e.first].xy(), b = d.joints[e.second].xy();
            EXPECT_EQ(1, d.joints[e.first].live);
            EXPECT_EQ(1, d.joints[e.second].live);
            for (int32_t k = i + 1; k <= d.edge_list.count; ++k) {
                const edgerec &f = d.edge_list[k];
                if (!f.is_live()) continue;
                const dpoint c = d.joints[f.first].xy(), g = d.joints[f.second].xy();
                dpoint at;
                if (!segments_meet(a, b, c, g, at)) continue;
                // Crossings closer to an end than a thousandth of the edge count as the end.
                const double near = 0.0011 * std::max(e.length, f.length) + fuzz;
                bool at_joint = false;
                for (int32_t j : {e.first, e.second, f.first, f.second})
                    at_joint = at_joint || at.distance(d.joints[j].xy()) <= near;
                EXPECT_TRUE(at_joint) << trial << " edges " << i << " and " << k << " meet at ("
                                      << at.x << "," << at.y << ")";
            }
            // The sides beside the middle, closer than any other edge comes.
            const dpoint m{0.5 * (a.x + b.x), 0.5 * (a.y + b.y)};
            // Begins at the edge's own length and shrinks to the distance of the nearest other
            // edge, dead ones included.
            double clear = e.length;
            for (int32_t k = 1; k <= d.edge_list.count; ++k) {
                if (k == i) continue;
                dpoint nearest;
                clear = std::fmin(clear, edges::edge_distance(d.edge_list[k], d.joints, m, nearest,
                                                              d.bounds.fuzz));
            }
            // Too little room here for a point clearly beside this edge, so its side check is
            // skipped.
            if (clear < 1e-6) continue;
            // The offset (-dy, dx) is as long as the edge, so dividing by the length moves the
            // point by 0.01 * clear. For (0,0)-(2,0) with clear 1, step is 0.005 and left is
            // (1,0.01).
            const double step = 0.01 * clear / e.length;
            const dpoint left{m.x - step * (b.y - a.y), m.y + step * (b.x - a.x)};
            const dpoint right{m.x + step * (b.y - a.y), m.y - step * (b.x - a.x)};
            EXPECT_EQ(d.find_region(left), e.left_region) << trial << " edge " << i;
            EXPECT_EQ(d.find_region(right), e.right_region) << trial << " edge " << i;
            if (e.flags & edgeflag::feature)
                EXPECT_EQ(e.left_region, e.right_region);
            else
                EXPECT_NE(e.left_region, e.right_region);
            ++live_checked;
        }
    }
    // Keeps the test from passing when hardly any edge got as far as the side checks.
    EXPECT_GT(live_checked, 1000);
    EXPECT_GT(dead_seen, 50);
}

} // namespace
