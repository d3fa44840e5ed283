// The triangulation of an edge's node ring: the table of every triangulation of a polygon,
// and the choice among them against an independent enumeration.
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/meshfixture.h"
#include "mesh/model/cutpolygon.h"

using meshtest::error_of;
using meshtest::first_line;
using meshtest::hooked_mesh;

namespace {

using triangle = std::array<int32_t, 3>; // (first, middle, last)

std::vector<triangle> table_entry(int32_t n, int32_t k) {
    const uint16_t *t = cutpolygon::triangulation(n, k);
    std::vector<triangle> tris;
    for (int32_t m = 0; m < n - 2; ++m)
        tris.push_back(
            {cutpolygon::first_of(t[m]), cutpolygon::middle_of(t[m]), cutpolygon::last_of(t[m])});
    return tris;
}

// The ring of an interior edge from `below` to `above` (0, 0, -+height): ring node j at
// angle and radius given, counter-clockwise seen from above, with the ring's cells around
// the edge. Nodes 1 and 2 are the edge's ends, the ring follows.
struct ring_mesh {
    hooked_mesh mesh{basisfun::tet4};
    int32_t below = 0, above = 0;
    lvector ring;

    explicit ring_mesh(const std::vector<dpoint3> &points, double height = 1) {
        below = mesh.new_node3(0, 0, -height, 0);
        above = mesh.new_node3(0, 0, height, 0);
        for (const dpoint3 &p : points)
            ring.append(mesh.new_node(p, 0));
        int32_t n = ring.length();
        for (int32_t j = 1; j <= n; ++j) {
            int32_t a = ring[j], b = ring[j % n + 1];
            if (coremesh3::node_volume(mesh, below, above, a, b) > 0)
                mesh.new_tet(below, above, a, b, 1);
            else
                mesh.new_tet(below, above, b, a, 1);
        }
    }
    const dpoint3 &at(int32_t node) const { return mesh.POS[node]; }
};

std::vector<dpoint3> regular_ring(int32_t n, double radius = 1) {
    std::vector<dpoint3> points;
    for (int32_t j = 0; j < n; ++j) {
        double a = 2 * M_PI * j / n;
        points.push_back(dpoint3{radius * std::cos(a), radius * std::sin(a), 0});
    }
    return points;
}

double area2(const dpoint3 &a, const dpoint3 &b, const dpoint3 &c) {
    return ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
}

// Every triangulation of the polygon of positions 1..n, found by splitting on the triangle
// over the edge (1, n), each as a list of position triples in ascending order.
void enumerate(const std::vector<int32_t> &polygon, std::vector<triangle> &partial,
               const std::function<void(const std::vector<triangle> &)> &visit,
               std::vector<std::vector<int32_t>> pending) {
    if (polygon.size() >= 3) pending.push_back(polygon);
    if (pending.empty()) {
        visit(partial);
        return;
    }
    std::vector<int32_t> p = pending.back();
    pending.pop_back();
    for (size_t k = 1; k + 1 < p.size(); ++k) {
        triangle t{p.front(), p[k], p.back()};
        std::sort(t.begin(), t.end());
        partial.push_back(t);
        std::vector<std::vector<int32_t>> next = pending;
        std::vector<int32_t> left(p.begin(), p.begin() + long(k) + 1);
        std::vector<int32_t> right(p.begin() + long(k), p.end());
        if (left.size() >= 3) next.push_back(left);
        enumerate(right, partial, visit, next);
        partial.pop_back();
    }
}

void each_triangulation(int32_t n,
                        const std::function<void(const std::vector<triangle> &)> &visit) {
    std::vector<int32_t> polygon;
    for (int32_t j = 1; j <= n; ++j)
        polygon.push_back(j);
    std::vector<triangle> partial;
    enumerate(polygon, partial, visit, {});
}

// The pairs (i, j), i < j, of a triangulation that are not sides of the polygon.
std::set<std::pair<int32_t, int32_t>> diagonals(int32_t n, const std::vector<triangle> &tris) {
    std::set<std::pair<int32_t, int32_t>> d;
    for (const triangle &t : tris)
        for (int32_t a = 0; a < 3; ++a)
            for (int32_t b = a + 1; b < 3; ++b) {
                int32_t i = std::min(t[a], t[b]), j = std::max(t[a], t[b]);
                if (j - i != 1 && !(i == 1 && j == n)) d.insert({i, j});
            }
    return d;
}

// What an acceptable triangulation must satisfy, judged independently of the table: the
// tetrahedra on the apex of its triangles, in ring order, are positive and none smaller than
// a tenth of the largest; no diagonal is blocked and every joined pair is a diagonal. Its
// score is the root-mean-square diagonal length; -1 when not acceptable.
double judge(const ring_mesh &r, int32_t apex, const std::vector<triangle> &tris,
             const std::set<std::pair<int32_t, int32_t>> &blocked,
             const std::set<std::pair<int32_t, int32_t>> &joined) {
    int32_t n = r.ring.length();
    double smallest = 1e300, largest = 0;
    for (const triangle &t : tris) {
        double v = coremesh3::node_volume(r.mesh, r.ring[t[0]], r.ring[t[2]], r.ring[t[1]], apex);
        smallest = std::min(smallest, v);
        largest = std::max(largest, v);
    }
    if (!(smallest > 0) || !(smallest > 0.1 * largest)) return -1;
    auto d = diagonals(n, tris);
    for (const auto &pair : blocked)
        if (d.count(pair)) return -1;
    for (const auto &pair : joined)
        if (!d.count(pair)) return -1;
    double sum = 0;
    for (const auto &[i, j] : d)
        sum += r.at(r.ring[i]).distance2(r.at(r.ring[j]));
    return n == 3 ? 0 : std::sqrt(sum / (n - 3));
}

std::vector<triangle> chosen(const cutpolygon &cut) {
    std::vector<triangle> rows;
    for (int32_t m = 1; m <= cut.triangles.rows(); ++m)
        rows.push_back({cut.triangles(m, 1), cut.triangles(m, 2), cut.triangles(m, 3)});
    return rows;
}

lvector list_of(const std::vector<int32_t> &values) {
    lvector v;
    for (int32_t x : values)
        v.append(x);
    return v;
}

} // namespace

// The table holds every triangulation of each polygon once: as many as the Catalan number,
// all distinct, each of n - 2 triangles that turn the same way and cover the regular n-gon
// exactly, the last repeating the cut edge of the one before.
TEST(CutPolygon, TheTableHoldsEveryTriangulationOnce) {
    const int32_t catalan[] = {0, 0, 0, 1, 2, 5, 14, 42, 132, 429, 1430};
    EXPECT_EQ(cutpolygon::triangulation_count(2), 0);
    EXPECT_EQ(cutpolygon::triangulation_count(11), 0);
    for (int32_t n = 3; n <= 10; ++n) {
        ASSERT_EQ(cutpolygon::triangulation_count(n), catalan[n]) << n;
        auto polygon = regular_ring(n);
        double area = 0;
        for (int32_t j = 1; j < n - 1; ++j)
            area += area2(polygon[0], polygon[size_t(j)], polygon[size_t(j) + 1]);
        std::set<std::set<std::vector<int32_t>>> seen;
        for (int32_t k = 1; k <= catalan[n]; ++k) {
            auto tris = table_entry(n, k);
            double covered = 0;
            std::set<std::vector<int32_t>> as_sets;
            for (const triangle &t : tris) {
                for (int32_t v : t)
                    ASSERT_TRUE(v >= 1 && v <= n);
                double a = area2(polygon[size_t(t[0]) - 1], polygon[size_t(t[1]) - 1],
                                 polygon[size_t(t[2]) - 1]);
                EXPECT_GT(a, 1e-9) << "n " << n << " k " << k;
                covered += a;
                std::vector<int32_t> s(t.begin(), t.end());
                std::sort(s.begin(), s.end());
                as_sets.insert(s);
            }
            EXPECT_NEAR(covered, area, 1e-12);
            EXPECT_EQ(int32_t(as_sets.size()), n - 2);
            EXPECT_EQ(int32_t(diagonals(n, tris).size()), n - 3);
            if (n > 3) {
                const triangle &last = tris[size_t(n) - 3], &before = tris[size_t(n) - 4];
                EXPECT_EQ(std::minmax(last[0], last[2]), std::minmax(before[0], before[2]));
            }
            seen.insert(as_sets);
        }
        EXPECT_EQ(int32_t(seen.size()), catalan[n]);
    }
}

TEST(CutPolygon, TheTableBeginsInItsFixedOrder) {
    EXPECT_EQ(table_entry(3, 1), (std::vector<triangle>{{3, 1, 2}}));
    EXPECT_EQ(table_entry(4, 1), (std::vector<triangle>{{4, 1, 2}, {2, 3, 4}}));
    EXPECT_EQ(table_entry(4, 2), (std::vector<triangle>{{1, 2, 3}, {3, 4, 1}}));
    EXPECT_EQ(table_entry(5, 1), (std::vector<triangle>{{5, 1, 2}, {5, 2, 3}, {3, 4, 5}}));
    EXPECT_EQ(table_entry(5, 2), (std::vector<triangle>{{5, 1, 2}, {2, 3, 4}, {4, 5, 2}}));
    EXPECT_EQ(table_entry(5, 3), (std::vector<triangle>{{1, 2, 3}, {1, 3, 4}, {4, 5, 1}}));
}

// On random rings (flat and bent, nearly regular and ragged), whatever the apex: the choice
// is acceptable, no acceptable triangulation is clearly better, and one is chosen exactly
// when one exists. Flat rings are covered without overlap by the chosen triangles, and the
// tetrahedra on both ends of the edge fill the double cone.
TEST(CutPolygon, TheChoiceIsTheBestAcceptableTriangulation) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1, 1);
    int32_t found = 0, none = 0;
    for (int32_t round = 0; round < 300; ++round) {
        int32_t n = 3 + round % 7;
        const double raggedness[] = {0.05, 0.35, 0.9};
        double ragged = raggedness[round % 3];
        bool flat = round % 2 == 0;
        std::vector<dpoint3> points;
        for (int32_t j = 0; j < n; ++j) {
            double a = 2 * M_PI * (j + ragged * 0.5 * u(rng)) / n;
            double radius = 1 + ragged * u(rng);
            points.push_back(
                dpoint3{radius * std::cos(a), radius * std::sin(a), flat ? 0 : 0.3 * u(rng)});
        }
        ring_mesh r(points, 0.5 + 0.5 * (u(rng) + 1));
        int32_t apex = r.below;
        cutpolygon cut;
        lvector blocked;
        int32_t t = cut.cut(r.mesh, apex, r.ring, blocked, 0);

        double best = -1;
        each_triangulation(n, [&](const std::vector<triangle> &tris) {
            double q = judge(r, apex, tris, {}, {});
            if (q >= 0 && (best < 0 || q < best)) best = q;
        });
        if (best < 0) {
            ++none;
            EXPECT_EQ(t, 0);
            EXPECT_EQ(cut.quality, 1e300);
            EXPECT_EQ(cut.triangles.rows(), 0);
            continue;
        }
        ++found;
        ASSERT_EQ(t, n - 2) << "round " << round;
        ASSERT_EQ(cut.triangles.rows(), n - 2);
        // Back to ring positions, to judge the choice as the enumeration does.
        std::vector<triangle> positions;
        for (const triangle &row : chosen(cut)) {
            triangle p;
            for (int32_t c = 0; c < 3; ++c)
                p[size_t(c)] = r.ring.find(row[size_t(c)]);
            std::sort(p.begin(), p.end());
            positions.push_back(p);
        }
        double q = judge(r, apex, positions, {}, {});
        EXPECT_GE(q, 0) << "round " << round;
        EXPECT_NEAR(cut.quality, q, 1e-12 * (1 + q));
        EXPECT_LE(cut.quality, 1.01 * best) << "round " << round;
        double longest = 0;
        for (int32_t m = 1; m <= t; ++m) {
            double length = r.at(cut.triangles(m, 1)).distance(r.at(cut.triangles(m, 3)));
            EXPECT_EQ(cut.cut_lengths[m], length);
            longest = std::max(longest, length);
        }
        EXPECT_EQ(cut.longest, longest);
        if (!flat) continue;
        double area = 0, covered = 0, volume = 0;
        for (int32_t j = 1; j < n - 1; ++j)
            area += area2(points[0], points[size_t(j)], points[size_t(j) + 1]);
        for (const triangle &row : chosen(cut)) {
            const dpoint3 &f = r.at(row[0]), &m = r.at(row[1]), &l = r.at(row[2]);
            double a = area2(f, m, l);
            EXPECT_GT(a, 0);
            covered += a;
            double below = coremesh3::node_volume(r.mesh, row[1], row[0], row[2], r.below);
            double above = coremesh3::node_volume(r.mesh, row[1], row[2], row[0], r.above);
            EXPECT_GT(below, 0);
            EXPECT_GT(above, 0);
            volume += below + above;
        }
        EXPECT_NEAR(covered, area, 1e-12);
        double height = r.at(r.above).z - r.at(r.below).z;
        EXPECT_NEAR(volume, area * height / 3, 1e-12);
    }
    // Both outcomes were met.
    EXPECT_GT(found, 100);
    EXPECT_GT(none, 2);
}

TEST(CutPolygon, AThreeNodeRingIsItsOwnTriangle) {
    ring_mesh r(regular_ring(3));
    cutpolygon cut;
    lvector blocked;
    ASSERT_EQ(cut.cut(r.mesh, r.below, r.ring, blocked, 0), 1);
    EXPECT_EQ(chosen(cut), (std::vector<triangle>{{r.ring[3], r.ring[1], r.ring[2]}}));
    EXPECT_EQ(cut.quality, 0);
    EXPECT_EQ(cut.longest, r.at(r.ring[3]).distance(r.at(r.ring[2])));
    // Seen from the other end every tetrahedron is inverted.
    EXPECT_EQ(cut.cut(r.mesh, r.above, r.ring, blocked, 0), 0);
    EXPECT_EQ(cut.quality, 1e300);
}

// A square's two diagonals are equally long and make equally even tetrahedra: the first
// triangulation stays.
TEST(CutPolygon, ASquareKeepsTheFirstTriangulation) {
    ring_mesh r(regular_ring(4));
    cutpolygon cut;
    lvector blocked;
    ASSERT_EQ(cut.cut(r.mesh, r.below, r.ring, blocked, 0), 2);
    const lvector &g = r.ring;
    EXPECT_EQ(chosen(cut), (std::vector<triangle>{{g[4], g[1], g[2]}, {g[2], g[3], g[4]}}));
    EXPECT_NEAR(cut.quality, 2, 1e-15);
}

// Within 0.1 % of the best quality, a later triangulation wins only by volumes that are more
// than 0.1 % more even.
TEST(CutPolygon, NearTiesGoToTheMoreEvenVolumes) {
    // In both rings diagonal 1-3 is 0.05 % shorter than diagonal 2-4. In the first the
    // triangles on 1-3 are equal and those on 2-4 are not; in the second it is the other way.
    struct {
        std::vector<dpoint3> points;
        bool later_wins;
    } cases[] = {
        {{{0.999, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, true},
        {{{0.9995, 0, 0}, {0, 1.2, 0}, {-0.9995, 0, 0}, {0, -0.8, 0}}, false},
    };
    for (const auto &c : cases) {
        const std::vector<dpoint3> &points = c.points;
        ring_mesh r(points);
        const lvector &g = r.ring;
        auto spread = [&](std::vector<triangle> tris) {
            double lo = 1e300, hi = 0;
            for (const triangle &t : tris) {
                double v = coremesh3::node_volume(r.mesh, g[t[0]], g[t[2]], g[t[1]], r.below);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            return hi - lo;
        };
        double first = spread(table_entry(4, 1)), second = spread(table_entry(4, 2));
        ASSERT_EQ(second < 0.999 * first, c.later_wins) << "the fixture's own assumption";
        cutpolygon cut;
        lvector blocked;
        ASSERT_EQ(cut.cut(r.mesh, r.below, r.ring, blocked, 0), 2);
        if (c.later_wins)
            EXPECT_EQ(chosen(cut), (std::vector<triangle>{{g[1], g[2], g[3]}, {g[3], g[4], g[1]}}));
        else
            EXPECT_EQ(chosen(cut), (std::vector<triangle>{{g[4], g[1], g[2]}, {g[2], g[3], g[4]}}));
    }
}

TEST(CutPolygon, BlockedPairsAreNeverJoined) {
    ring_mesh r(regular_ring(4));
    const lvector &g = r.ring;
    cutpolygon cut;
    lvector blocked = list_of({2 << 8 | 4});
    ASSERT_EQ(cut.cut(r.mesh, r.below, r.ring, blocked, 0), 2);
    EXPECT_EQ(chosen(cut), (std::vector<triangle>{{g[1], g[2], g[3]}, {g[3], g[4], g[1]}}));
    // Either order of a code blocks the pair.
    blocked = list_of({2 << 8 | 4, 3 << 8 | 1});
    EXPECT_EQ(cut.cut(r.mesh, r.below, r.ring, blocked, 0), 0);
    EXPECT_EQ(cut.quality, 1e300);
    EXPECT_EQ(cut.triangles.rows(), 0);
    EXPECT_EQ(std::vector<int32_t>(blocked.begin(), blocked.end()),
              (std::vector<int32_t>{2 << 8 | 4, 3 << 8 | 1}));

    // On a random hexagon the choice is the best triangulation that avoids the blocked pairs.
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int32_t round = 0; round < 40; ++round) {
        std::vector<dpoint3> points = regular_ring(6);
        for (dpoint3 &p : points)
            p = dpoint3{p.x + 0.1 * u(rng), p.y + 0.1 * u(rng), 0.05 * u(rng)};
        ring_mesh h(points);
        std::set<std::pair<int32_t, int32_t>> pairs;
        lvector codes;
        for (int32_t k = 0; k < 3; ++k) {
            int32_t i = 1 + int32_t(rng() % 6), j = 1 + int32_t(rng() % 6);
            if (std::abs(i - j) < 2 || std::abs(i - j) == 5) continue;
            pairs.insert(std::minmax(i, j));
            codes.append(i << 8 | j);
        }
        double best = -1;
        each_triangulation(6, [&](const std::vector<triangle> &tris) {
            double q = judge(h, h.below, tris, pairs, {});
            if (q >= 0 && (best < 0 || q < best)) best = q;
        });
        int32_t t = cut.cut(h.mesh, h.below, h.ring, codes, 0);
        ASSERT_EQ(t > 0, best >= 0) << "round " << round;
        if (t == 0) continue;
        std::vector<triangle> positions;
        for (const triangle &row : chosen(cut)) {
            triangle p{h.ring.find(row[0]), h.ring.find(row[1]), h.ring.find(row[2])};
            std::sort(p.begin(), p.end());
            positions.push_back(p);
        }
        EXPECT_GE(judge(h, h.below, positions, pairs, {}), 0);
        EXPECT_LE(cut.quality, 1.01 * best);
    }
}

// Ring nodes that a mesh edge already joins must end up joined by a diagonal; the pair is
// taken out of the blocked pairs and reported. A pair that closes off an ear whose
// tetrahedron on the apex would be inverted does not count.
TEST(CutPolygon, PairsAlreadyJoinedBecomeDiagonals) {
    ring_mesh r(regular_ring(5));
    const lvector &g = r.ring;
    int32_t far = r.mesh.new_node3(0, 0, 5, 0);
    meshtest::add_cell(r.mesh, {g[2], g[4], far, r.above});
    cutpolygon cut;
    lvector blocked = list_of({2 << 8 | 4, 4 << 8 | 2, 1 << 8 | 3});
    ASSERT_EQ(cut.cut(r.mesh, r.below, r.ring, blocked, 0), 3);
    EXPECT_EQ(std::vector<int32_t>(blocked.begin(), blocked.end()),
              (std::vector<int32_t>{1 << 8 | 3}));
    EXPECT_EQ(std::vector<int32_t>(cut.joined.begin(), cut.joined.end()),
              (std::vector<int32_t>{2 << 8 | 4}));
    EXPECT_EQ(cut.joined_first[1], g[2]);
    EXPECT_EQ(cut.joined_second[1], g[4]);
    std::set<std::pair<int32_t, int32_t>> made;
    for (const triangle &row : chosen(cut))
        made.insert(std::minmax(row[0], row[2]));
    EXPECT_TRUE(made.count(std::minmax(g[2], g[4])));

    // Seen from above, the ear (2, 3, 4) would be inverted: the pair stays blocked, and with
    // the volume tests forced off the choice avoids it.
    blocked = list_of({2 << 8 | 4});
    ASSERT_EQ(cut.cut(r.mesh, r.above, r.ring, blocked, 1), 3);
    EXPECT_EQ(cut.joined.length(), 0);
    EXPECT_EQ(blocked.length(), 1);
    made.clear();
    for (const triangle &row : chosen(cut))
        made.insert(std::minmax(row[0], row[2]));
    EXPECT_FALSE(made.count(std::minmax(g[2], g[4])));
}

// A nine-node ring all of whose 27 pairs share cells: every pair is recorded, beyond any
// fixed room, and since no triangulation has them all as diagonals none is chosen.
TEST(CutPolygon, EveryPairOfANineNodeRingJoined) {
    ring_mesh r(regular_ring(9));
    const lvector &g = r.ring;
    int32_t far = r.mesh.new_node3(0, 0, 5, 0);
    for (int32_t i = 1; i <= 9; ++i)
        for (int32_t j = i + 2; j <= (i == 1 ? 8 : 9); ++j)
            meshtest::add_cell(r.mesh, {g[i], g[j], far, r.above});
    cutpolygon cut;
    lvector blocked;
    EXPECT_EQ(cut.cut(r.mesh, r.below, r.ring, blocked, 0), 0);
    EXPECT_EQ(cut.joined.length(), 27);
    EXPECT_EQ(cut.quality, 1e300);
}

TEST(CutPolygon, RingsOutOfRangeAreNotAttempted) {
    ring_mesh r(regular_ring(10));
    cutpolygon cut;
    lvector blocked = list_of({1 << 8 | 3});
    EXPECT_EQ(cut.cut(r.mesh, r.below, r.ring, blocked, 1), 0);
    EXPECT_EQ(blocked.length(), 1);
    EXPECT_EQ(cut.joined.length(), 21); // as constructed: untouched
    lvector two = list_of({r.ring[1], r.ring[2]});
    EXPECT_EQ(cut.cut(r.mesh, r.below, two, blocked, 1), 0);

    lvector bad = list_of({r.ring[1], r.ring[2], r.mesh.NODES + 1});
    EXPECT_EQ(first_line(error_of([&] { cut.cut(r.mesh, r.below, bad, blocked, 0); })),
              "Index Error [13] of 12 in cutpolygon::cut");
    lvector three = list_of({r.ring[1], r.ring[2], r.ring[3]});
    EXPECT_EQ(first_line(error_of([&] { cut.cut(r.mesh, 0, three, blocked, 0); })),
              "Index Error [0] of 12 in cutpolygon::cut");
}
