// The box grid: its build, the box of a point, filing and moving items, the search around a
// point against a scan of every item, renumbering and the prints.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/runtime/threadcontext.h"
#include "mesh/fronts/boxarray.h"
#include "mesh/meshfixture.h"

using meshtest::error_of;
using meshtest::first_line;

namespace {

dbox box_of_bounds(double x0, double y0, double z0, double x1, double y1, double z1) {
    dbox b;
    b.min = dpoint3{x0, y0, z0};
    b.max = dpoint3{x1, y1, z1};
    return b;
}

struct box_index {
    int32_t i, j, k;
    bool operator==(const box_index &) const = default;
};

box_index unpack(uint32_t box) {
    return {boxaddress::x_of(box), boxaddress::y_of(box), boxaddress::z_of(box)};
}

dpoint3 random_point(std::mt19937 &rng, const dbox &b, double margin) {
    std::uniform_real_distribution<double> u(0, 1);
    auto along = [&](double lo, double hi) {
        return lo - margin + u(rng) * (hi - lo + 2 * margin);
    };
    return dpoint3{along(b.min.x, b.max.x), along(b.min.y, b.max.y), along(b.min.z, b.max.z)};
}

// Every item of every box, as item -> how many times it is filed, with the box it is in.
std::multimap<int32_t, box_index> all_items(boxarray &grid) {
    std::multimap<int32_t, box_index> items;
    for (int32_t i = 1; i <= grid.nx; ++i)
        for (int32_t j = 1; j <= grid.ny; ++j)
            for (int32_t k = 1; k <= grid.nz; ++k)
                for (int32_t item : grid.boxes[i][j][k])
                    items.emplace(item, box_index{i, j, k});
    return items;
}

// Every box list in grid order.
std::vector<std::vector<int32_t>> snapshot(boxarray &grid) {
    std::vector<std::vector<int32_t>> lists;
    for (int32_t i = 1; i <= grid.nx; ++i)
        for (int32_t j = 1; j <= grid.ny; ++j)
            for (int32_t k = 1; k <= grid.nz; ++k)
                lists.emplace_back(grid.boxes[i][j][k].begin(), grid.boxes[i][j][k].end());
    return lists;
}

std::string printed(const std::function<void(FILE *)> &print) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    print(stream);
    fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

} // namespace

TEST(BoxArray, BuildKeepsEveryAxisWithinFiftyBoxes) {
    const float widened = 101.0f / 50.0f; // the widening is taken in single precision
    struct {
        dbox bounds;
        double size;
        double used;
        int32_t nx, ny, nz;
    } cases[] = {
        // 101 boxes of the given size along x: widened by 101/50 to 50 boxes; the flat axes
        // get one box each.
        {box_of_bounds(0, 0, 0, 100, 0, 0), 1, double(widened), 50, 1, 1},
        {box_of_bounds(-3, 5, 7, 97, 5, 7), 0.5 * 2, double(widened), 50, 1, 1},
        {box_of_bounds(0, 0, 0, 10, 10, 10), 1, 1, 11, 11, 11},
        {box_of_bounds(0, 0, 0, 49, 1, 2), 1, 1, 50, 2, 3},
        {box_of_bounds(0, 0, 0, 2, 3, 4), 1e-12, -1, 0, 0, 0}, // checked for the limit only
    };
    for (const auto &c : cases) {
        boxarray grid;
        double used = grid.build(c.bounds, c.size, 2);
        EXPECT_LE(std::max({grid.nx, grid.ny, grid.nz}), boxarray::max_boxes);
        EXPECT_GE(std::min({grid.nx, grid.ny, grid.nz}), 1);
        EXPECT_EQ(grid.delta, used);
        EXPECT_EQ(grid.radius, 2);
        EXPECT_EQ(grid.origin.x, c.bounds.min.x - 0.001 * used);
        EXPECT_EQ(grid.origin.z, c.bounds.min.z - 0.001 * used);
        // The grid covers the bounds.
        EXPECT_GE(grid.origin.x + grid.nx * used, c.bounds.max.x);
        EXPECT_GE(grid.origin.y + grid.ny * used, c.bounds.max.y);
        EXPECT_GE(grid.origin.z + grid.nz * used, c.bounds.max.z);
        if (c.used < 0) continue;
        EXPECT_EQ(used, c.used * c.size);
        EXPECT_EQ(grid.nx, c.nx);
        EXPECT_EQ(grid.ny, c.ny);
        EXPECT_EQ(grid.nz, c.nz);
    }
    boxarray grid;
    EXPECT_NEAR(grid.build(box_of_bounds(0, 0, 0, 100, 0, 0), 1, 1), 2.02, 1e-7);
}

TEST(BoxArray, BadSizesAndBoundsAreRefused) {
    const double inf = INFINITY, nan = NAN;
    struct {
        dbox bounds;
        double size;
        const char *error;
    } cases[] = {
        {box_of_bounds(0, 0, 0, 1, 1, 1), 0, "Error: Bad Box Size"},
        {box_of_bounds(0, 0, 0, 1, 1, 1), -1, "Error: Bad Box Size"},
        {box_of_bounds(0, 0, 0, 1, 1, 1), nan, "Error: Bad Box Size"},
        {box_of_bounds(0, 0, 0, 1, 1, 1), inf, "Error: Bad Box Size"},
        {box_of_bounds(0, 0, 0, inf, 1, 1), 1, "Error: Bad Box Bounds"},
        {box_of_bounds(0, nan, 0, 1, 1, 1), 1, "Error: Bad Box Bounds"},
        {box_of_bounds(0, 0, 2, 1, 1, 1), 1, "Error: Bad Box Bounds"},
        {box_of_bounds(-1e308, 0, 0, 1e308, 1, 1), 1, "Error: Bad Box Bounds"},
    };
    for (const auto &c : cases) {
        boxarray grid;
        EXPECT_EQ(first_line(error_of([&] { grid.build(c.bounds, c.size, 1); })), c.error);
        EXPECT_EQ(grid.nx, 0);
    }
}

TEST(BoxArray, ABoxHoldsExactlyThePointsBetweenItsFaces) {
    std::mt19937 rng(7);
    dbox bounds = box_of_bounds(-2, 0.5, 3, 5, 4, 3.25);
    boxarray grid;
    double d = grid.build(bounds, 0.3, 1);
    for (int32_t n = 0; n < 2000; ++n) {
        dpoint3 p = random_point(rng, bounds, 0);
        box_index b = unpack(grid.box_of(p));
        EXPECT_LE(grid.origin.x + (b.i - 1) * d, p.x);
        EXPECT_LT(p.x, grid.origin.x + b.i * d);
        EXPECT_LE(grid.origin.y + (b.j - 1) * d, p.y);
        EXPECT_LT(p.y, grid.origin.y + b.j * d);
        EXPECT_LE(grid.origin.z + (b.k - 1) * d, p.z);
        EXPECT_LT(p.z, grid.origin.z + b.k * d);
    }
    // Just below the minimum, within the grid's margin, is still box 1.
    dpoint3 below{bounds.min.x - 0.0009 * d, bounds.min.y - 0.0009 * d, bounds.min.z};
    EXPECT_EQ(unpack(grid.box_of(below)), (box_index{1, 1, 1}));
}

// A point outside the grid belongs to the border box nearest to it, whatever the operation
// and however far out, instead of an address outside the grid.
TEST(BoxArray, APointOutsideTheGridGoesToTheNearestBorderBox) {
    std::mt19937 rng(11);
    dbox bounds = box_of_bounds(0, 0, 0, 4, 3, 2);
    boxarray grid;
    grid.build(bounds, 0.5, 1);
    auto clamped = [&](const dpoint3 &p) {
        return dpoint3{std::clamp(p.x, bounds.min.x, bounds.max.x),
                       std::clamp(p.y, bounds.min.y, bounds.max.y),
                       std::clamp(p.z, bounds.min.z, bounds.max.z)};
    };
    std::vector<dpoint3> points;
    for (int32_t n = 0; n < 500; ++n)
        points.push_back(random_point(rng, bounds, 3));
    points.push_back(dpoint3{-1e300, 1e300, 0.5});
    points.push_back(dpoint3{1e9, -1e9, 1e30});
    // 40000 boxes below the grid wrap round in a 16-bit index.
    points.push_back(dpoint3{-40000 * grid.delta, 1, 1});
    points.push_back(dpoint3{40000 * grid.delta, 1, 1});
    for (const dpoint3 &p : points) {
        uint32_t expected = grid.box_of(clamped(p));
        EXPECT_EQ(grid.box_of(p), expected);
        EXPECT_EQ(grid.find_near(p, true), expected);
        EXPECT_EQ(grid.add_item(1, p), expected);
        EXPECT_EQ(grid.box_list(expected).length(), 1);
        EXPECT_EQ(grid.move_item(1, expected, clamped(p)), expected);
        grid.box_list(expected).resize(0, -1);
    }
}

// The items that find_near gathers are exactly those a scan of every item finds filed within
// radius boxes of the point's box on each axis, and every item within radius box edges of the
// point on each axis is among them.
TEST(BoxArray, FindNearGathersWhatAScanOfEveryItemFinds) {
    std::mt19937 rng(3);
    dbox bounds = box_of_bounds(0, 0, 0, 6, 4, 5);
    for (int32_t radius = 0; radius <= 3; ++radius) {
        boxarray grid;
        double d = grid.build(bounds, 0.4, radius);
        std::vector<dpoint3> at(1);
        std::vector<box_index> filed(1);
        for (int32_t item = 1; item <= 3000; ++item) {
            at.push_back(random_point(rng, bounds, 0));
            filed.push_back(unpack(grid.add_item(item, at.back())));
        }
        for (int32_t probe = 0; probe < 200; ++probe) {
            dpoint3 p = random_point(rng, bounds, 1);
            box_index b = unpack(grid.find_near(p, true));
            // Own box first, every list once.
            ASSERT_GE(grid.found.length(), 1);
            EXPECT_EQ(grid.found[1], &grid.boxes[b.i][b.j][b.k]);
            std::set<lvector *> lists(grid.found.begin(), grid.found.end());
            EXPECT_EQ(int32_t(lists.size()), grid.found.length());
            std::multiset<int32_t> gathered, scanned;
            for (lvector *list : grid.found)
                gathered.insert(list->begin(), list->end());
            for (int32_t item = 1; item < int32_t(at.size()); ++item) {
                const box_index &f = filed[size_t(item)];
                if (std::abs(f.i - b.i) <= radius && std::abs(f.j - b.j) <= radius &&
                    std::abs(f.k - b.k) <= radius)
                    scanned.insert(item);
                const dpoint3 &q = at[size_t(item)];
                bool inside = bounds.contains(p);
                if (inside && std::abs(q.x - p.x) < radius * d &&
                    std::abs(q.y - p.y) < radius * d && std::abs(q.z - p.z) < radius * d) {
                    EXPECT_TRUE(gathered.count(item)) << "item " << item << " radius " << radius;
                }
            }
            EXPECT_EQ(gathered, scanned) << "radius " << radius;
            if (radius == 0) {
                EXPECT_EQ(grid.found.length(), 1);
            }
        }
    }
}

// The walks that visit the lists in place see the non-empty lists find_near gathers, each once
// (the walk about one box in find_near's order), whatever the items did before: filed, moved
// out of their boxes, renumbered away. A box whose list holds items always counts as filled.
TEST(BoxArray, VisitsWalkTheListsFindNearGathers) {
    std::mt19937 rng(5);
    dbox bounds = box_of_bounds(0, 0, 0, 5, 4, 3);
    boxarray grid;
    grid.build(bounds, 0.3, 2);
    std::vector<dpoint3> at(1);
    std::vector<uint32_t> filed(1);
    for (int32_t item = 1; item <= 1500; ++item) {
        at.push_back(random_point(rng, bounds, 0));
        filed.push_back(grid.add_item(item, at.back()));
    }
    // Half the items move far off (emptying boxes), then every third leaves.
    for (int32_t item = 1; item < int32_t(at.size()); item += 2) {
        at[size_t(item)] = random_point(rng, box_of_bounds(0, 0, 0, 1, 1, 1), 0);
        filed[size_t(item)] = grid.move_item(item, filed[size_t(item)], at[size_t(item)]);
    }
    lvector map;
    for (int32_t item = 1; item < int32_t(at.size()); ++item)
        map.append(item % 3 == 0 ? 0 : item);
    grid.renumber(map);
    auto non_empty = [](const lvectorv &found) {
        std::vector<lvector *> lists;
        for (lvector *list : found)
            if (list->length() != 0) lists.push_back(list);
        return lists;
    };
    for (int32_t i = 1; i <= grid.nx; ++i)
        for (int32_t j = 1; j <= grid.ny; ++j)
            for (int32_t k = 1; k <= grid.nz; ++k)
                if (grid.boxes[i][j][k].length() != 0) {
                    EXPECT_TRUE(grid.maybe_filled(i, j, k));
                }
    for (int32_t probe = 0; probe < 100; ++probe) {
        const dpoint3 p = random_point(rng, bounds, 1), q = random_point(rng, bounds, 1);
        const uint32_t a = grid.find_near(p, true);
        const std::vector<lvector *> near_p = non_empty(grid.found);
        std::vector<lvector *> visited;
        grid.visit_near(a, [&](lvector &list) { visited.push_back(&list); });
        EXPECT_EQ(near_p, visited) << probe;
        const uint32_t b = grid.find_near(q, false);
        std::vector<lvector *> both = non_empty(grid.found);
        visited.clear();
        grid.visit_near2(a, b, [&](lvector &list, int32_t i, int32_t j, int32_t k) {
            EXPECT_EQ(&list, &grid.boxes[i][j][k]);
            visited.push_back(&list);
        });
        std::sort(both.begin(), both.end());
        std::sort(visited.begin(), visited.end());
        EXPECT_EQ(both, visited) << probe;
    }
}

// A walk that meets a box left empty clears its bit, so later walks pass over it unread; an
// item filed there again (added or moved in) sets it, and the walks see the item.
TEST(BoxArray, AWalkForgetsTheBoxesItFindsEmpty) {
    boxarray grid;
    grid.build(box_of_bounds(0, 0, 0, 10, 10, 10), 1, 1);
    const dpoint3 p{2.5, 2.5, 2.5}, far{8.5, 8.5, 8.5}, next{3.5, 2.5, 2.5};
    const uint32_t home = grid.add_item(1, p);
    const uint32_t beside = grid.add_item(2, next);
    const int32_t hi = boxaddress::x_of(home), hj = boxaddress::y_of(home),
                  hk = boxaddress::z_of(home);
    grid.move_item(1, home, far);
    EXPECT_TRUE(grid.maybe_filled(hi, hj, hk)); // not known empty until a walk reads it
    auto seen = [&](bool pair) {
        std::vector<int32_t> items;
        if (pair)
            grid.visit_near2(home, beside, [&](lvector &list, int32_t, int32_t, int32_t) {
                for (int32_t n : list)
                    items.push_back(n);
            });
        else
            grid.visit_near(home, [&](lvector &list) {
                for (int32_t n : list)
                    items.push_back(n);
            });
        std::sort(items.begin(), items.end());
        return items;
    };
    for (bool pair : {false, true}) {
        SCOPED_TRACE(pair);
        EXPECT_EQ(std::vector<int32_t>{2}, seen(pair));
        EXPECT_FALSE(grid.maybe_filled(hi, hj, hk));
        EXPECT_TRUE(grid.maybe_filled(boxaddress::x_of(beside), hj, hk));
        grid.add_item(3, p);
        EXPECT_TRUE(grid.maybe_filled(hi, hj, hk));
        EXPECT_EQ((std::vector<int32_t>{2, 3}), seen(pair));
        grid.move_item(3, home, far);
        grid.move_item(1, grid.box_of(far), p);
        EXPECT_EQ((std::vector<int32_t>{1, 2}), seen(pair));
        grid.move_item(1, home, far);
    }
}

// The packed copy holds each box's list as it was when packed, for points inside the grid and
// outside it; filing, moving, handing out a list, renumbering or clearing drops it.
TEST(BoxArray, APackedGridReadsAsItsLists) {
    std::mt19937 rng(11);
    const dbox bounds = box_of_bounds(0, 0, 0, 4, 3, 2);
    boxarray grid;
    grid.build(bounds, 0.4, 0);
    EXPECT_FALSE(grid.packed());
    for (int32_t item = 1; item <= 600; ++item)
        grid.add_item(item, random_point(rng, bounds, 0));
    grid.pack();
    ASSERT_TRUE(grid.packed());
    for (int32_t probe = 0; probe < 400; ++probe) {
        const dpoint3 p = random_point(rng, bounds, 1);
        const auto [first, last] = grid.packed_at(p);
        const lvector &list = grid.list_at(p);
        EXPECT_EQ(std::vector<int32_t>(list.begin(), list.end()), std::vector<int32_t>(first, last))
            << probe;
    }
    const dpoint3 p{1, 1, 1}, q{3, 2, 1};
    const std::function<void()> changes[] = {[&] { grid.add_item(601, p); },
                                             [&] { grid.add_item_once(602, p); },
                                             [&] { grid.move_item(601, grid.box_of(p), q); },
                                             [&] { grid.box_list(grid.box_of(q)); },
                                             [&] {
                                                 lvector map;
                                                 for (int32_t item = 1; item <= 602; ++item)
                                                     map.append(item);
                                                 grid.renumber(map);
                                             },
                                             [&] { grid.clear(); }};
    for (const auto &change : changes) {
        grid.pack();
        change();
        EXPECT_FALSE(grid.packed());
    }
}

TEST(BoxArray, SearchesWithoutClearingListEachBoxOnce) {
    boxarray grid;
    grid.build(box_of_bounds(0, 0, 0, 10, 10, 10), 1, 1);
    dpoint3 p{2.5, 2.5, 2.5}, q{3.5, 2.5, 2.5};
    grid.find_near(p, true);
    EXPECT_EQ(grid.found.length(), 27);
    grid.find_near(q, false); // shares 18 boxes with the first
    EXPECT_EQ(grid.found.length(), 36);
    std::set<lvector *> lists(grid.found.begin(), grid.found.end());
    EXPECT_EQ(lists.size(), 36u);
    grid.find_near(q, true);
    EXPECT_EQ(grid.found.length(), 27);
    // A corner box has only eight boxes within reach.
    grid.find_near(dpoint3{0, 0, 0}, true);
    EXPECT_EQ(grid.found.length(), 8);
}

// Searches that add to the lists already gathered give the lists in the order a plain
// search of the gathered lists gives them: the point's own box first, then the grid order,
// each list once. A list put into found by its user is searched for, not trusted to marks.
TEST(BoxArray, GatheringWithoutClearingMatchesAPlainSearch) {
    std::mt19937 rng(11);
    dbox bounds = box_of_bounds(0, 0, 0, 5, 4, 3);
    for (int32_t radius = 0; radius <= 2; ++radius) {
        boxarray grid;
        grid.build(bounds, 0.5, radius);
        std::vector<lvector *> expected;
        auto enlist = [&](lvector *list) {
            if (std::find(expected.begin(), expected.end(), list) == expected.end())
                expected.push_back(list);
        };
        for (int32_t probe = 0; probe < 300; ++probe) {
            const bool clear = probe % 7 == 0;
            if (probe % 11 == 5) {
                // The user empties found, or adds a list of its own choosing.
                if (probe % 2 == 0) {
                    grid.found.resize(0, -1);
                    expected.clear();
                } else {
                    lvector *list = &grid.boxes[1][1][1];
                    grid.found.append(list);
                    expected.push_back(list);
                }
            }
            if (clear) expected.clear();
            const dpoint3 p = random_point(rng, bounds, 0.5);
            const box_index b = unpack(grid.find_near(p, clear));
            enlist(&grid.boxes[b.i][b.j][b.k]);
            for (int32_t i = std::max(1, b.i - radius); i <= std::min(grid.nx, b.i + radius); ++i)
                for (int32_t j = std::max(1, b.j - radius); j <= std::min(grid.ny, b.j + radius);
                     ++j)
                    for (int32_t k = std::max(1, b.k - radius);
                         k <= std::min(grid.nz, b.k + radius); ++k)
                        enlist(&grid.boxes[i][j][k]);
            ASSERT_EQ(std::vector<lvector *>(grid.found.begin(), grid.found.end()), expected)
                << "radius " << radius << " probe " << probe;
        }
        // A rebuilt grid starts afresh.
        grid.build(bounds, 1.0, radius);
        grid.find_near(dpoint3{0.1, 0.1, 0.1}, false);
        EXPECT_EQ(grid.found[1], &grid.boxes[1][1][1]);
    }
}

// Items that wander are always filed once, in the box of where they are now; a move within
// the box leaves every list as it was, order included.
TEST(BoxArray, MovedItemsStayFiledOnceInTheirCurrentBox) {
    std::mt19937 rng(5);
    std::normal_distribution<double> step(0, 0.3);
    dbox bounds = box_of_bounds(0, 0, 0, 3, 3, 3);
    boxarray grid;
    grid.build(bounds, 0.5, 1);
    boxitemlist boxes_of(0, 0);
    std::vector<dpoint3> at(1);
    const int32_t count = 400;
    boxes_of.resize_items(count, count);
    for (int32_t item = 1; item <= count; ++item) {
        at.push_back(random_point(rng, bounds, 0));
        boxes_of.set_box(item, grid.add_item(item, at.back()));
    }
    for (int32_t round = 0; round < 20; ++round) {
        for (int32_t item = 1; item <= count; ++item) {
            dpoint3 &p = at[size_t(item)];
            p = dpoint3{p.x + step(rng), p.y + step(rng), p.z + step(rng)};
            uint32_t old = boxes_of.box(item);
            auto before = snapshot(grid);
            uint32_t now = grid.move_item(item, old, p);
            if (now == old) {
                ASSERT_EQ(snapshot(grid), before);
            }
            boxes_of.set_box(item, now);
        }
        auto items = all_items(grid);
        ASSERT_EQ(int32_t(items.size()), count);
        for (int32_t item = 1; item <= count; ++item) {
            ASSERT_EQ(items.count(item), 1u);
            EXPECT_EQ(items.find(item)->second, unpack(grid.box_of(at[size_t(item)])));
            EXPECT_EQ(boxes_of.box(item), grid.box_of(at[size_t(item)]));
        }
    }
}

TEST(BoxArray, AMoveWithinTheBoxTouchesNoList) {
    boxarray grid;
    grid.build(box_of_bounds(0, 0, 0, 4, 4, 4), 1, 1);
    dpoint3 p{1.5, 1.5, 1.5};
    for (int32_t item = 1; item <= 4; ++item)
        grid.add_item(item, p);
    uint32_t box = grid.box_of(p);
    // Unused high bits of the old address do not count as a change.
    EXPECT_EQ(grid.move_item(2, box | 0x7F000000u, dpoint3{1.9, 1.1, 1.2}), box);
    const lvector &list = grid.box_list(box);
    EXPECT_EQ(std::vector<int32_t>(list.begin(), list.end()), (std::vector<int32_t>{1, 2, 3, 4}));
    // A move out removes the first occurrence only and keeps the rest in order.
    grid.add_item(2, p);
    uint32_t to = grid.move_item(2, box, dpoint3{3.5, 1.5, 1.5});
    EXPECT_NE(to, box);
    EXPECT_EQ(std::vector<int32_t>(list.begin(), list.end()), (std::vector<int32_t>{1, 3, 4, 2}));
    EXPECT_EQ(grid.box_list(to).length(), 1);
    // An old address outside the grid is an index error.
    EXPECT_EQ(first_line(error_of([&] { grid.move_item(1, boxaddress::pack(1, 9, 1), p); })),
              "Index Error [9] of 5 in boxarray::move_item");
}

TEST(BoxArray, RenumberMapsEveryItemAndDropsTheRemovedOnes) {
    std::mt19937 rng(9);
    dbox bounds = box_of_bounds(0, 0, 0, 2, 2, 2);
    boxarray grid;
    grid.build(bounds, 0.5, 1);
    const int32_t count = 300;
    lvector map;
    map.create(count, count);
    std::map<int32_t, box_index> box_of_item;
    for (int32_t item = 1; item <= count; ++item) {
        box_of_item[item] = unpack(grid.add_item(item, random_point(rng, bounds, 0)));
        map[item] = rng() % 3 == 0 ? 0 : (item * 7919) % 100000 + 1;
    }
    map[5] = -3; // negative numbers leave too
    std::vector<std::vector<int32_t>> expected;
    for (int32_t i = 1; i <= grid.nx; ++i)
        for (int32_t j = 1; j <= grid.ny; ++j)
            for (int32_t k = 1; k <= grid.nz; ++k) {
                std::vector<int32_t> mapped;
                for (int32_t item : grid.boxes[i][j][k])
                    if (map[item] > 0) mapped.push_back(map[item]);
                expected.push_back(mapped);
            }
    grid.renumber(map);
    size_t b = 0;
    for (int32_t i = 1; i <= grid.nx; ++i)
        for (int32_t j = 1; j <= grid.ny; ++j)
            for (int32_t k = 1; k <= grid.nz; ++k, ++b) {
                const lvector &list = grid.boxes[i][j][k];
                EXPECT_EQ(std::vector<int32_t>(list.begin(), list.end()), expected[b]);
            }
    // An item beyond the map is refused.
    grid.build(bounds, 0.5, 1);
    grid.add_item(500000, dpoint3{1, 1, 1});
    EXPECT_EQ(first_line(error_of([&] { grid.renumber(map); })),
              "Index Error [500000] of 300 in boxarray::renumber");
}

TEST(BoxArray, AddOnceFilesAnItemOnlyOnceAndRefusesZero) {
    boxarray grid;
    grid.build(box_of_bounds(0, 0, 0, 1, 1, 1), 0.5, 0);
    dpoint3 p{0.2, 0.2, 0.2};
    uint32_t box = grid.add_item_once(3, p);
    EXPECT_EQ(grid.add_item_once(3, p), box);
    grid.add_item_once(4, p);
    grid.add_item(3, p); // the plain add files it again
    const lvector &list = grid.box_list(box);
    EXPECT_EQ(std::vector<int32_t>(list.begin(), list.end()), (std::vector<int32_t>{3, 4, 3}));
    EXPECT_EQ(first_line(error_of([&] { grid.add_item_once(0, p); })), "ENLIST 0");
}

TEST(BoxArray, AGridNotBuiltOrClearedFilesNothing) {
    boxarray grid;
    EXPECT_EQ(first_line(error_of([&] { grid.add_item(1, dpoint3{}); })),
              "Index Error [1] of 0 in boxarray::add_item");
    grid.build(box_of_bounds(0, 0, 0, 1, 1, 1), 0.25, 1);
    grid.add_item(1, dpoint3{0.5, 0.5, 0.5});
    grid.find_near(dpoint3{0.5, 0.5, 0.5}, true);
    grid.clear();
    EXPECT_EQ(grid.nx, 0);
    EXPECT_EQ(grid.found.length(), 0);
    EXPECT_FALSE(error_of([&] { grid.find_near(dpoint3{}, true); }).empty());
    // Built again, the grid starts empty.
    grid.build(box_of_bounds(0, 0, 0, 1, 1, 1), 0.25, 1);
    EXPECT_TRUE(all_items(grid).empty());
}

TEST(BoxArray, StorageIsCountedAndGivenBack) {
    uint64_t before = current_context()->bytes_in_use;
    {
        boxarray grid;
        grid.build(box_of_bounds(0, 0, 0, 10, 10, 10), 0.25, 2);
        for (int32_t item = 1; item <= 1000; ++item)
            grid.add_item(item, dpoint3{item % 10 + 0.5, item % 7 + 0.5, item % 3 + 0.5});
        grid.find_near(dpoint3{5, 5, 5}, true);
        EXPECT_GT(current_context()->bytes_in_use, before);
        grid.build(box_of_bounds(0, 0, 0, 1, 1, 1), 0.5, 2);
        boxitemlist list(100, 200);
        EXPECT_GT(current_context()->bytes_in_use, before);
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

TEST(BoxArray, PrintsOfTheGridAndOfAnItemList) {
    boxarray grid;
    grid.build(box_of_bounds(0, 0, 0, 1, 0, 0), 0.5, 1);
    grid.add_item(7, dpoint3{0.1, 0, 0});
    grid.add_item(8, dpoint3{0.9, 0, 0});
    std::string grid_text = printed([&](FILE *f) { grid.print(f, "GRID"); });
    EXPECT_EQ(grid_text.substr(0, grid_text.find('\n') + 1), "GRID (3,1,1) DELTA=0.5\n");
    EXPECT_NE(grid_text.find("BOXES(3)\n"), std::string::npos);

    boxitemlist list(12, 12);
    for (int32_t n = 1; n <= 12; ++n)
        list.set_box(n, boxaddress::pack(n, 50 - n, n % 3 + 1));
    EXPECT_EQ(list.item_count(), 12);
    EXPECT_EQ(list.box(4), boxaddress::pack(4, 46, 2));
    std::string text = printed([&](FILE *f) { boxarray::print_boxids(f, "IDS", list); });
    EXPECT_EQ(text, "IDS\n 1| (1,49,2) (2,48,3) (3,47,1) (4,46,2) (5,45,3) (6,44,1) (7,43,2) "
                    "(8,42,3) (9,41,1) (10,40,2)\n 11| (11,39,3) (12,38,1)\n");
    boxitemlist empty(0, 4);
    EXPECT_EQ(printed([&](FILE *f) { boxarray::print_boxids(f, "IDS", empty); }), "IDS\n");
}
