/*
 * Compares three lookup structures with brute-force models fed the same random data: layout_tree
 * with a scan over the points, front_grid with a list of segments, and pick_queue with a sorted
 * vector. Structure and model are filled side by side and asked the same questions, also after a
 * change such as a lowered size, a moved item or a compaction. The generators have fixed seeds, so
 * a failure can be repeated. Nodes and items count from 1, while the vector of points counts from
 * 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "mesh/fronts/frontindex.h"

namespace {

const dpoint3 x_axis{1, 0, 0}, y_axis{0, 1, 0};

// The boundary term and the two nearest distances, as a scan finds them.
void scanned(const std::vector<dpoint3> &points, const dvector &sizes, const dpoint3 &p,
             double growth, double &best, double &d1, double &d2) {
    for (size_t i = 0; i < points.size(); ++i) {
        const double d = p.distance(points[i]);
        // A distance equal to d1 falls through to the second branch, so repeated points fill both
        // places: 0.5, 0.2, 0.2 ends with d1 = d2 = 0.2.
        if (d < d1) {
            d2 = d1;
            d1 = d;
        } else if (d < d2) {
            d2 = d;
        }
        // The shift by one goes from the vector's index to the node number. A NaN size makes the
        // candidate NaN, the comparison below is then false and best stays, though the point has
        // already counted for d1 and d2.
        const double candidate = d * growth + sizes[int32_t(i) + 1];
        if (candidate < best) best = candidate;
    }
}

TEST(FrontIndex, LayoutTreeAnswersAsTheScan) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> place(-2, 2), size(0.001, 0.3);
    for (int32_t count : {1, 7, 8, 9, 100, 1000}) {
        std::vector<dpoint3> points;
        dpoint3vector positions;
        dvector sizes;
        lvector nodes;
        for (int32_t i = 1; i <= count; ++i) {
            // Clusters and exact repeats as well as scattered points.
            dpoint3 p{place(random), place(random), 0.1 * place(random)};
            // For i = 10 this repeats points[5], the place of node 6, so two nodes lie at distance
            // zero from each other.
            if (i % 5 == 0) p = points[size_t(i) / 2];
            points.push_back(p);
            positions.append(p);
            sizes.append(size(random));
            nodes.append(i);
        }
        sizes[1] = NAN; // a size that is no number takes no part
        for (double growth : {0.0, 0.3, 2.0}) {
            layout_tree tree;
            tree.build(nodes, positions, sizes, x_axis, y_axis);
            ASSERT_TRUE(tree.matches(nodes));
            for (int32_t q = 0; q < 300; ++q) {
                // The first queries stand exactly on listed points, where the nearest distance is
                // 0; once those run out, the places are random.
                const dpoint3 p =
                    q < count ? points[size_t(q)] : dpoint3{place(random), place(random), 0};
                for (bool want_near : {false, true}) {
                    // The starting values are part of the question: best is only ever lowered from
                    // 0.25, and with a single point d2 keeps its 1e37.
                    double best = 0.25, d1 = 1e37, d2 = 1e37;
                    double expected = 0.25, e1 = 1e37, e2 = 1e37;
                    tree.query(p, growth, best, want_near, d1, d2);
                    scanned(points, sizes, p, growth, expected, e1, e2);
                    ASSERT_EQ(expected, best) << count << " " << growth << " " << q;
                    if (want_near) {
                        ASSERT_EQ(e1, d1);
                        ASSERT_EQ(e2, d2);
                    }
                }
            }
            // A size lowered through size_changed is found at once.
            sizes[count] = 1e-5;
            // The call passes only the node number, so the new value must be in sizes before it.
            // It stays there for the remaining growths, each of which builds its own tree.
            tree.size_changed(count);
            double best = 1, d1 = 1e37, d2 = 1e37, expected = 1, e1 = 1e37, e2 = 1e37;
            tree.query(points.back(), growth, best, false, d1, d2);
            scanned(points, sizes, points.back(), growth, expected, e1, e2);
            EXPECT_EQ(expected, best);
            // The query stands on the last point, so its term is 0 * growth + 1e-5, and the other
            // sizes are at least 0.001.
            EXPECT_EQ(1e-5, best);
        }
    }
    // A list of another length, or other ends, is not the tree's.
    lvector nodes, other;
    dpoint3vector positions;
    dvector sizes;
    for (int32_t i = 1; i <= 3; ++i) {
        nodes.append(i);
        positions.append(dpoint3{double(i), 0, 0});
        sizes.append(1);
    }
    layout_tree tree;
    // A tree that was never built matches no list.
    EXPECT_FALSE(tree.matches(nodes));
    tree.build(nodes, positions, sizes, x_axis, y_axis);
    other.append(1);
    other.append(3);
    EXPECT_FALSE(tree.matches(other));
    // Now as long as the tree's list and with the same first node, but ending in 2 instead of 3.
    other.append(2);
    EXPECT_FALSE(tree.matches(other));
}

TEST(FrontIndex, GridSearchVisitsEveryItemMeetingTheBoxOnce) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> place(-3, 3), length(0, 0.4);
    front_grid grid;
    grid.start(0.25, x_axis, y_axis);
    struct segment {
        dpoint3 a, b;
        bool in = false;
    };
    std::vector<segment> items(3001);
    // Putting an item that is already in the grid moves it: the second round below calls this
    // without a drop, and the item must still be visited at most once.
    auto put = [&](int32_t i) {
        const dpoint3 a{place(random), place(random), 0};
        dpoint3 b{a.x + length(random), a.y - length(random), 0};
        if (i % 97 == 0) b = dpoint3{a.x + 4, a.y + 3, 0}; // larger than a few cells
        if (i % 499 == 0) b.x = NAN;                       // nowhere
        items[size_t(i)] = {a, b, true};
        grid.put_segment(i, a, b);
    };
    for (int32_t i = 1; i <= 3000; ++i)
        put(i);
    // Some move, some leave.
    for (int32_t i = 1; i <= 3000; i += 7)
        put(i);
    for (int32_t i = 2; i <= 3000; i += 11) {
        grid.drop(i);
        items[size_t(i)].in = false;
    }
    for (int32_t q = 0; q < 200; ++q) {
        const double x = place(random), y = place(random), r = length(random);
        // A multiset keeps repeats, so an item reported from two cells would show as a count of 2.
        std::multiset<int32_t> seen;
        ASSERT_TRUE(grid.search(x - r, y - r, x + r, y + r, [&](int32_t i) { seen.insert(i); }));
        for (int32_t i = 1; i <= 3000; ++i) {
            const segment &s = items[size_t(i)];
            const size_t times = seen.count(i);
            ASSERT_LE(times, 1u) << i;
            if (!s.in) {
                ASSERT_EQ(0u, times) << i;
                continue;
            }
            const bool meets = std::isfinite(s.b.x) ? std::min(s.a.x, s.b.x) <= x + r &&
                                                          std::max(s.a.x, s.b.x) >= x - r &&
                                                          std::min(s.a.y, s.b.y) <= y + r &&
                                                          std::max(s.a.y, s.b.y) >= y - r
                                                    : true;
            // Only a missed item fails here. The search may also report items whose boxes lie
            // outside the query, so its callers get candidates and not exact hits. Items with a
            // NaN end have no box to compare and must turn up in every search.
            if (meets) {
                ASSERT_EQ(1u, times) << i;
            }
        }
    }
    // A box without a finite place is left to the caller.
    EXPECT_FALSE(grid.search(NAN, 0, 1, 1, [](int32_t) {}));
    EXPECT_FALSE(grid.search(-1e30, -1e30, 1e30, 1e30, [](int32_t) {}));
}

TEST(FrontIndex, PickQueueOrdersByCosineThenNode) {
    std::mt19937 random(9);
    std::uniform_int_distribution<int32_t> cosine(-8, 8), node(1, 50);
    pick_queue queue;
    std::vector<std::pair<double, int32_t>> entries;
    for (int32_t i = 0; i < 500; ++i) {
        // Eighths are exact in binary and there are only 17 of them, so 500 entries bring many
        // equal cosines and the node has to decide.
        const double c = cosine(random) / 8.0;
        const int32_t n = node(random);
        queue.push(c, n, i);
        entries.push_back({c, n});
    }
    // Drop the entries of even nodes.
    queue.compact([](double, int32_t n, int32_t) { return n % 2 == 1; });
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const auto &e) { return e.second % 2 == 0; }),
                  entries.end());
    // Largest cosine first, then smallest node: (0.5, 7), (0.5, 3), (0.75, 9) come out as 9, 3, 7.
    // Entries equal in both may come in either order, since the third value is not compared.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    ASSERT_EQ(int32_t(entries.size()), queue.size());
    for (const auto &e : entries) {
        ASSERT_FALSE(queue.empty());
        EXPECT_EQ(e.first, queue.top_cosine());
        EXPECT_EQ(e.second, queue.top_node());
        queue.pop();
    }
    EXPECT_TRUE(queue.empty());
}

} // namespace
