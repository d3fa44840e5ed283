#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "domain/outlines.h"
#include "domain/search/regionindex.h"

using namespace domaintest;

namespace {

std::vector<dpoint> rectangle(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Five regions side by side as the script draws them: 2 and 5 share the line x = 1, which
// each draws once. Regions 1, 3 and 4 lie elsewhere.
TEST(RegionSearch, SharedOutlineBelongsToTheLaterRegion) {
    plane_domain p;
    polygon_region(p, rectangle(10, 10, 11, 11));
    int32_t left = polygon_region(p, rectangle(0, 0, 1, 1));
    polygon_region(p, rectangle(20, 10, 21, 11));
    polygon_region(p, rectangle(30, 10, 31, 11));
    int32_t right = polygon_region(p, rectangle(1, 0, 2, 1));
    ASSERT_EQ(2, left);
    ASSERT_EQ(5, right);
    p.d.bound_regions();
    EXPECT_EQ(0, p.d.test_region({1, 0.5}, 2));
    EXPECT_EQ(0, p.d.test_region({1, 0.5}, 5));
    EXPECT_EQ(5, p.d.find_region({1, 0.5}));
    EXPECT_EQ(5, p.d.find_region_1(1, 0.5));
    EXPECT_EQ(2, p.d.find_region({0.5, 0.5}));
    EXPECT_EQ(0, p.d.find_region({5, 5}));
    // A miss at the point is retried at the four neighbours in turn.
    EXPECT_EQ(2, p.d.find_region({-0.1, 0.5}, 0.2, 0.2));
    EXPECT_EQ(0, p.d.find_region({-0.5, 0.5}, 0.2, 0.2));
    EXPECT_EQ(2, p.d.find_region({0.5, 1.1}, 0.3, 0.2));
    EXPECT_TRUE(p.d.check_region(2, 1, 0.5));
    EXPECT_FALSE(p.d.check_region(2, 1.5, 0.5));
}

// A hole cut out of a square: strictly inside it nothing is found, on its outline the square
// is.
TEST(RegionSearch, ExcludedRegionsCutHoles) {
    plane_domain p;
    int32_t square = polygon_region(p, rectangle(0, 0, 4, 4));
    int32_t hole = polygon_region(p, rectangle(1, 1, 2, 2), excludereg);
    p.d.bound_regions();
    EXPECT_EQ(1, p.d.exclude_point({1.5, 1.5}));
    EXPECT_EQ(0, p.d.exclude_point({1, 1.5}));
    EXPECT_EQ(-1, p.d.exclude_point({3, 3}));
    EXPECT_EQ(0, p.d.find_region({1.5, 1.5}));
    EXPECT_EQ(square, p.d.find_region({1, 1.5}));
    EXPECT_EQ(square, p.d.find_region({3, 3}));
    EXPECT_FALSE(p.d.check_region(square, {1.5, 1.5}));
    EXPECT_TRUE(p.d.check_region(square, {2, 2}));
    // The hole itself is never a region a point is in.
    EXPECT_FALSE(p.d.check_region(hole, {1, 1.5}));
}

// A diamond: a corner on the ray where the outline crosses it counts once, a tip where it only
// touches counts twice or not at all, so the points level with the tips beside the diamond
// are outside.
TEST(RegionSearch, RayThroughAJointCountsByCrossing) {
    plane_domain p;
    int32_t r = polygon_region(p, {{0, 1}, {1, 0}, {2, 1}, {1, 2}});
    p.d.bound_regions();
    const struct {
        dpoint q;
        int8_t expected;
    } cases[] = {{{1.5, 1}, 1},  {{0.5, 1}, 1},   {{0, 1}, 0},      {{1, 0}, 0},
                 {{1.5, 0}, -1}, {{1.5, 2}, -1},  {{1.001, 0}, -1}, {{1.999, 2}, -1},
                 {{2, 1}, 0},    {{1.5, 1.5}, 0}, {{1, 1}, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, p.d.test_region(c.q, r)) << c.q.x << "," << c.q.y;
    EXPECT_EQ(0, p.d.find_region({1.5, 0}));
}

// The outline runs along the ray's line: whether it crossed is decided where it leaves it.
TEST(RegionSearch, OutlineAlongTheRay) {
    plane_domain p;
    // A notch whose floor lies on y = 1, and a step whose tread does.
    int32_t notch =
        polygon_region(p, {{0, 0}, {4, 0}, {4, 2}, {3, 2}, {3, 1}, {1, 1}, {1, 2}, {0, 2}});
    int32_t step =
        polygon_region(p, {{10, 0}, {14, 0}, {14, 2}, {13, 2}, {13, 1}, {11, 1}, {11, 0.5}});
    p.d.bound_regions();
    const struct {
        int32_t region;
        dpoint q;
        int8_t expected;
    } cases[] = {{notch, {3.5, 1}, 1},  {notch, {0.5, 1}, 1},  {notch, {2, 1}, 0},
                 {notch, {2, 1.5}, -1}, {notch, {5, 1}, -1},   {notch, {3.5, 1.5}, 1},
                 {step, {13.5, 1}, 1},  {step, {12, 1}, 0},    {step, {12, 1.5}, -1},
                 {step, {15, 1}, -1},   {step, {10.5, 1}, -1}, {step, {12, 0.75}, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, p.d.test_region(c.q, c.region))
            << c.region << " " << c.q.x << "," << c.q.y;
}

TEST(RegionSearch, OnlyIncludedRegionsAreFound) {
    for (int32_t kind : {featurereg, voidreg, pinchedreg}) {
        plane_domain p;
        polygon_region(p, rectangle(0, 0, 4, 4));
        int32_t other = polygon_region(p, rectangle(1, 1, 2, 2), kind);
        p.d.bound_regions();
        EXPECT_EQ(1, p.d.find_region({1.5, 1.5})) << kind;
        EXPECT_EQ(1, p.d.test_region({1.5, 1.5}, other));
        EXPECT_FALSE(p.d.check_region(other, {1.5, 1.5}));
    }
}

TEST(RegionSearch, BoxesWidenByAThousandth) {
    plane_domain p;
    int32_t r = polygon_region(p, rectangle(0, 0, 10, 2));
    // A region of no height: only points on its line pass the box test.
    int32_t flat = region_of(p, polygon_loop(p, {{0, 5}, {10, 5}}));
    int32_t empty = p.d.regions.new_region(includereg, 0, 1);
    p.d.bound_regions();
    const dbox &box = p.d.regions[r].box;
    EXPECT_DOUBLE_EQ(-0.01, box.min.x);
    EXPECT_DOUBLE_EQ(10.01, box.max.x);
    EXPECT_DOUBLE_EQ(-0.002, box.min.y);
    EXPECT_DOUBLE_EQ(2.002, box.max.y);
    EXPECT_EQ(5, p.d.regions[flat].box.min.y);
    EXPECT_EQ(5, p.d.regions[flat].box.max.y);
    EXPECT_EQ(-1, p.d.test_region({5, 5.0001}, flat));
    EXPECT_GE(p.d.test_region({5, 5}, flat), 0);
    // A region without loops has an empty box and holds no point.
    EXPECT_EQ(-1, p.d.test_region({0, 0}, empty));
}

TEST(RegionSearch, JointRegionLists) {
    plane_domain p;
    polygon_region(p, rectangle(0, 0, 4, 4));
    int32_t fixed = p.joint(1, 1);
    p.d.joints[fixed].kind = jointkind::fixpoint;
    int32_t outside = p.joint(9, 9);
    p.d.joints[outside].kind = jointkind::fixpoint;
    p.d.bound_regions();
    for (int32_t e = 1; e <= 4; ++e)
        p.edge(e).regions.append(e == 1 ? 1 : 0);
    p.edge(1).regions.append(3);
    p.d.edge_list.joinings(p.d.joints);
    p.d.find_reglist();
    // Joint 1 meets edges 1 and 4; joint 3 meets edges 2 and 3, which list no region.
    EXPECT_EQ(2, p.d.joints[1].region_list.length());
    EXPECT_EQ(3, p.d.joints[1].region_list[2]);
    EXPECT_EQ(0, p.d.joints[3].region_list.length());
    ASSERT_EQ(1, p.d.joints[fixed].region_list.length());
    EXPECT_EQ(1, p.d.joints[fixed].region_list[1]);
    EXPECT_EQ(0, p.d.joints[outside].region_list.length());
}

TEST(RegionSearch, NamesAndTags) {
    plane_domain p;
    for (int i = 0; i < 4; ++i)
        polygon_region(p, rectangle(i, 0, i + 0.5, 1));
    // Regions of a derived domain: their bases are the regions they came from.
    for (int32_t r = 1; r <= 4; ++r)
        p.d.regions[r].base = 10 + r;
    p.d.regions[4].kind = excludereg;
    p.d.regions[2].tag = 7;
    p.d.regions[3].base = 9;
    p.d.regions[1].tag = 12;
    // Tag 12 is region 1's, not the base of region 2; 0 names no region, though untagged
    // regions hold it.
    struct {
        int32_t value, region;
    } tags[] = {{7, 2}, {9, 3}, {12, 1}, {14, 4}, {1, 1}, {3, 3}, {4, 0}, {5, 0}, {0, 0}, {-1, 0}};
    for (const auto &t : tags)
        EXPECT_EQ(t.region, p.d.find_region_tag(t.value)) << t.value;

    p.d.region_names.append("core");
    p.d.region_names.append("");
    p.d.region_names.append("Shell");
    p.d.layer_names.append("");
    p.d.layer_names.append("top");
    p.d.sheet_names.append("");
    p.d.sheet_names.append("base");
    EXPECT_EQ(3, p.d.find_region_name(bstring("Shell")));
    EXPECT_EQ(0, p.d.find_region_name(bstring("shell")));
    EXPECT_EQ(2, p.d.find_region_name(bstring("")));
    EXPECT_EQ(2, p.d.find_layer_name(bstring("top")));
    EXPECT_EQ(0, p.d.find_layer_name(bstring("")));
    EXPECT_EQ(2, p.d.find_sheet_name(bstring("base")));
    EXPECT_EQ(0, p.d.find_sheet_name(bstring("")));
}

// Regions drawn apart under one name are one place: the name's first region brings the others
// of its kind, in drawing order, while a hole of that name, a name in another case, and an
// unnamed region stay out.
TEST(RegionSearch, RegionsNamedAlike) {
    plane_domain p;
    for (int i = 0; i < 6; ++i)
        polygon_region(p, rectangle(i, 0, i + 0.5, 1));
    p.d.regions[4].kind = excludereg;
    for (const char *name : {"inc", "", "inc", "inc", "Inc", ""})
        p.d.region_names.append(name);
    const struct {
        int32_t region;
        std::vector<int32_t> named;
    } cases[] = {{1, {1, 3}}, {3, {3, 1}}, {4, {4}}, {5, {5}},
                 {2, {2}},    {6, {6}},    {0, {}},  {7, {}}};
    for (const auto &c : cases) {
        const lvector named = p.d.regions_named_as(c.region);
        std::vector<int32_t> got;
        for (int32_t i = 1; i <= named.length(); ++i)
            got.push_back(named[i]);
        EXPECT_EQ(got, c.named) << c.region;
    }
}

// ---- the search against a winding number ----

// One closed outline as the brute force sees it: many points along the true curve.
using outline = std::vector<dpoint>;

// The number of times the outline winds around the point.
int winding(const outline &curve, const dpoint &q) {
    double sum = 0;
    for (size_t i = 0; i < curve.size(); ++i) {
        const dpoint &a = curve[i], &b = curve[(i + 1) % curve.size()];
        double t = std::atan2(a.y - q.y, a.x - q.x), u = std::atan2(b.y - q.y, b.x - q.x);
        double d = u - t;
        if (d > PI) d -= 2 * PI;
        if (d < -PI) d += 2 * PI;
        sum += d;
    }
    return int(std::lround(sum / (2 * PI)));
}

double distance_to(const outline &curve, const dpoint &q) {
    double best = 1e300;
    for (size_t i = 0; i < curve.size(); ++i) {
        const dpoint &a = curve[i], &b = curve[(i + 1) % curve.size()];
        dpoint d{b.x - a.x, b.y - a.y};
        double t = ((q.x - a.x) * d.x + (q.y - a.y) * d.y) / (d.x * d.x + d.y * d.y);
        t = std::fmax(0, std::fmin(1, t));
        best = std::fmin(best, q.distance({a.x + t * d.x, a.y + t * d.y}));
    }
    return best;
}

struct random_domain {
    plane_domain p;
    std::vector<std::vector<outline>> curves; // per region, per loop
    std::mt19937 &random;
    std::uniform_real_distribution<double> u{0, 1};

    explicit random_domain(std::mt19937 &r) : random(r) {}

    // A star-shaped polygon about a random centre.
    int32_t polygon(outline &curve) {
        dpoint c{1 + 8 * u(random), 1 + 8 * u(random)};
        double r = 0.5 + 3 * u(random);
        int n = 3 + int(random() % 7);
        std::vector<double> angles;
        for (int i = 0; i < n; ++i)
            angles.push_back(2 * PI * u(random));
        std::sort(angles.begin(), angles.end());
        if (random() % 2) std::reverse(angles.begin(), angles.end());
        std::vector<dpoint> points;
        for (double t : angles) {
            double radius = r * (0.4 + 0.6 * u(random));
            points.push_back({c.x + radius * std::cos(t), c.y + radius * std::sin(t)});
        }
        // Now and then the corners snap to a grid of halves: edges along the ray's line and
        // joints level with one another.
        if (random() % 3 == 0) {
            std::vector<dpoint> snapped;
            for (const dpoint &q : points) {
                dpoint s{std::round(2 * q.x) / 2, std::round(2 * q.y) / 2};
                if (snapped.empty() || s.distance(snapped.back()) > 0) snapped.push_back(s);
            }
            while (snapped.size() > 1 && snapped.back().distance(snapped.front()) == 0)
                snapped.pop_back();
            if (snapped.size() >= 3) points = snapped;
        }
        curve = points;
        return polygon_loop(p, points);
    }

    // A circle of three arcs, or an axis-aligned ellipse of four.
    int32_t oval(outline &curve) {
        dpoint c{1 + 8 * u(random), 1 + 8 * u(random)};
        bool circle = random() % 2;
        double a = 0.5 + 2.5 * u(random), b = circle ? a : 0.5 + 2.5 * u(random);
        int n = circle ? 3 : 4;
        double t0 = circle ? 2 * PI * u(random) : 0, direction = random() % 2 ? 1 : -1;
        std::vector<int32_t> js;
        for (int i = 0; i < n; ++i) {
            double t = t0 + direction * 2 * PI * i / n;
            js.push_back(p.joint(c.x + a * std::cos(t), c.y + b * std::sin(t)));
        }
        int32_t loop = p.d.loops.new_loop();
        for (int i = 0; i < n; ++i)
            p.d.loops.add_edge(loop, p.centre_arc(js[i], js[(i + 1) % n], c));
        for (int k = 0; k < 4000; ++k) {
            double t = 2 * PI * k / 4000;
            curve.push_back({c.x + a * std::cos(t), c.y + b * std::sin(t)});
        }
        return loop;
    }

    int32_t add_region(int32_t kind) {
        std::vector<outline> loops(1);
        int32_t loop = random() % 3 == 0 ? oval(loops[0]) : polygon(loops[0]);
        int32_t r = region_of(p, loop, kind);
        // Now and then a second loop: a hole where the two overlap an odd number of times.
        if (random() % 4 == 0) {
            loops.emplace_back();
            p.d.regions[r].loops.append(polygon(loops.back()));
        }
        curves.push_back(loops);
        return r;
    }

    // The answer of the overlay and exclude rules over the winding numbers.
    int32_t expected(const dpoint &q) const {
        auto inside = [&](int32_t r) {
            int parity = 0;
            for (const outline &c : curves[r - 1])
                parity += std::abs(winding(c, q));
            return parity % 2 == 1;
        };
        for (int32_t r : p.d.exclude_list)
            if (inside(r)) return 0;
        for (int32_t r = p.d.regions.count; r >= 1; --r)
            if (p.d.regions[r].kind == includereg && inside(r)) return r;
        return 0;
    }

    double clearance(const dpoint &q) const {
        double best = 1e300;
        for (const auto &loops : curves)
            for (const outline &c : loops)
                best = std::fmin(best, distance_to(c, q));
        return best;
    }
};

// Random points, and points level with the joints, where the ray runs through joints and
// along edges.
TEST(RegionSearch, AgreesWithTheWindingNumberAwayFromEdges) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(-1, 11);
    int asked = 0, level = 0;
    for (int trial = 0; trial < 30; ++trial) {
        random_domain d(random);
        const int32_t count = 2 + int(random() % 5);
        for (int32_t i = 0; i < count; ++i) {
            uint32_t pick = random() % 6;
            d.add_region(pick == 0 ? excludereg : pick == 1 ? voidreg : includereg);
        }
        d.p.d.bound_regions();
        for (int k = 0; k < 150; ++k) {
            dpoint q{u(random), u(random)};
            if (d.clearance(q) < 1e-3) continue;
            ++asked;
            ASSERT_EQ(d.expected(q), d.p.d.find_region(q))
                << "trial " << trial << " at (" << q.x << "," << q.y << ")";
        }
        for (int32_t j = 1; j <= d.p.d.joints.count; ++j) {
            for (int k = 0; k < 4; ++k) {
                dpoint q{u(random), d.p.d.joints[j].position.y};
                if (d.clearance(q) < 1e-3) continue;
                ++level;
                ASSERT_EQ(d.expected(q), d.p.d.find_region(q))
                    << "trial " << trial << " level with joint " << j << " at (" << q.x << ","
                    << q.y << ")";
            }
        }
    }
    EXPECT_GT(asked, 4000);
    EXPECT_GT(level, 1000);
}

// The band index of the outlines answers as the walk of the whole outline, on the points
// where the answer is hardest: at joints, level with them, on the edges, at the tops and
// bottoms of circles and ellipses and a hair beyond them (where a ray that touches a curve
// is taken for the touch), off every box, and not a number. Besides the random regions, a
// comb whose teeth run across many bands and a tilted ellipse.
TEST(RegionSearch, TheBandIndexAnswersAsTheWholeOutline) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> u(-1, 11);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int asked = 0, inside = 0, on = 0;
    for (int trial = 0; trial < 40; ++trial) {
        random_domain d(random);
        const int32_t count = 2 + int(random() % 5);
        for (int32_t i = 0; i < count; ++i) {
            uint32_t pick = random() % 6;
            d.add_region(pick == 0 ? excludereg : pick == 1 ? voidreg : includereg);
        }
        plane_domain &p = d.p;
        if (trial % 4 == 0) {
            // 60 teeth of height 5 on a base: their sides cross every band of the region.
            std::vector<dpoint> comb{{0, 0}, {9, 0}};
            for (int t = 59; t >= 0; --t) {
                const double x = 0.15 * t;
                comb.push_back({x + 0.1, 5});
                comb.push_back({x + 0.05, 5});
                comb.push_back({x + 0.05, 1});
                if (t > 0) comb.push_back({x, 1});
            }
            polygon_region(p, comb);
        }
        if (trial % 4 == 1) {
            const dpoint c{5, 5};
            const double tilt = 30 * (trial % 3 + 1);
            std::vector<int32_t> js;
            for (int k = 0; k < 4; ++k) {
                const double t = PI / 2 * k, a = 3 * std::cos(t), b = 1.5 * std::sin(t);
                const double w = tilt * PI / 180;
                js.push_back(p.joint(c.x + a * std::cos(w) - b * std::sin(w),
                                     c.y + a * std::sin(w) + b * std::cos(w)));
            }
            const int32_t loop = p.d.loops.new_loop();
            for (int k = 0; k < 4; ++k)
                p.d.loops.add_edge(loop,
                                   p.centre_arc(js[size_t(k)], js[size_t(k + 1) % 4], c, tilt));
            region_of(p, loop);
        }
        p.d.bound_regions();
        const region_index index(p.d);
        std::vector<dpoint> points;
        for (int k = 0; k < 200; ++k)
            points.push_back({u(random), u(random)});
        for (int32_t j = 1; j <= p.d.joints.count; ++j) {
            const dpoint q = p.at(j);
            points.push_back(q);
            for (int k = 0; k < 3; ++k)
                points.push_back({u(random), q.y});
        }
        for (int32_t e = 1; e <= p.d.edge_list.count; ++e) {
            const edgerec &edge = p.edge(e);
            dpoint half;
            edges::move_dist(edge, p.joints(), 0.5 * edge.length, half);
            points.push_back(half);
            points.push_back({u(random), half.y});
            if (!edge.is_arc()) continue;
            const arc_spec &arc = edge.arc;
            const double r = std::fmax(std::fabs(arc.rx), std::fabs(arc.ry));
            for (double side : {1.0, -1.0})
                for (double beyond : {0.0, 5e-7, 2e-6, 1e-3, 1.0})
                    for (double dx : {0.0, 0.5 * r, -r})
                        points.push_back({arc.cx + dx, arc.cy + side * r * (1 + beyond)});
        }
        points.push_back({nan, 5});
        points.push_back({5, nan});
        points.push_back({nan, nan});
        points.push_back({-1e300, 5});
        points.push_back({5, 1e300});
        for (const dpoint &q : points) {
            ++asked;
            for (int32_t r = 1; r <= p.d.regions.count; ++r) {
                const int8_t k = p.d.test_region(q, r);
                inside += k > 0;
                on += k == 0;
                ASSERT_EQ(k, index.test_region(q, r))
                    << "trial " << trial << " region " << r << " at (" << q.x << "," << q.y << ")";
            }
            ASSERT_EQ(p.d.exclude_point(q), index.exclude_point(q)) << q.x << "," << q.y;
            ASSERT_EQ(p.d.find_region(q), index.find_region(q)) << q.x << "," << q.y;
        }
    }
    // The table reaches every kind of answer, the outline itself many times.
    EXPECT_GT(asked, 20000);
    EXPECT_GT(inside, 5000);
    EXPECT_GT(on, 2000);
}

} // namespace
