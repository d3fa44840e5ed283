/*
 * Checks when two plot mesh records describe the same place, what setup resets, and how the
 * plot-time vector grows. The comparison tests push two records, give both the same settings
 * through contour_place, change one or both, and read the index that assign_plot_mesh returns: 1
 * when the newer record merged into the first, 2 when it stayed. Records are numbered from 1. A
 * change has to come after setup, because setup empties what the change would set.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "baselib/runtime/threadcontext.h"
#include "expr/records/plotbase.h"
#include "expr/trees/tree.h"

namespace {

// The release gives up the smart pointer's ownership, so the result has to be stored in a field
// that takes over the tree.
tree *sum(double a, double b) {
    return compose(treeops::addop, tree_ptr(new tree(a)), tree_ptr(new tree(b))).release();
}

// A plot mesh as the reader sets one up for a contour plot.
void contour_place(plotbase &m, int32_t number) {
    // The 51 ends up in points[0], so the sample count case has to pick another number, 52, to
    // differ.
    m.setup(number, 51, 1, textlocator{});
}

using change = std::function<void(plotbase &)>;

// Each change of a fresh record against an unchanged one: whether the two still describe the
// same place.
TEST(PlotMesh, RecordsOfTheSamePlaceMerge) {
    // One change and its expected outcome; what only labels a failure.
    struct variation {
        const char *what;
        change apply;
        bool same;
    } cases[] = {
        {"nothing", [](plotbase &) {}, true},
        {"sample count", [](plotbase &m) { m.points[0] = 52; }, false},
        {"second sample count", [](plotbase &m) { m.points[1] = 3; }, false},
        {"path", [](plotbase &m) { m.loop = 1; }, false},
        {"region", [](plotbase &m) { m.regions.append(2); }, false},
        {"layer", [](plotbase &m) { m.layers.append(1); }, false},
        {"surface", [](plotbase &m) { m.surface = 2; }, false},
        {"array grid", [](plotbase &m) { m.array_grid = 1; }, false},
        {"matrix", [](plotbase &m) { m.matrix = 1; }, false},
        {"not sampled", [](plotbase &m) { m.sampled = 0; }, false},
        {"zoom to the data", [](plotbase &m) { m.zoom = m.zoom_only = 1; }, false},
        {"frame", [](plotbase &m) { m.framed = 1; }, false},
        {"vector grid", [](plotbase &m) { m.vector = 1; }, false},
        {"paint regions", [](plotbase &m) { m.paint_regions = 1; }, false},
        {"cut",
         [](plotbase &m) {
             // The flag and its tree are set together, so the case describes a complete cut.
             m.cut = 1;
             m.cut_equation = sum(1, 2);
         },
         false},
        {"path between points",
         [](plotbase &m) {
             m.fromto = 1;
             m.from_point = new tree(0.0);
             m.to_point = new tree(1.0);
         },
         false},
        // What describes the plot, not its place, takes no part; nor does a grid that only one
        // expression would move.
        {"type and caption",
         [](plotbase &m) {
             m.type = 9;
             m.caption.assign("x");
         },
         true},
        {"bounds", [](plotbase &m) { m.bounds[0] = 0; }, true},
        {"flat projection", [](plotbase &m) { m.flat_coeffs[2] = 1; }, true},
        {"one grid expression", [](plotbase &m) { m.grid_x = new tree(1.0); }, true},
        {"both grid expressions",
         [](plotbase &m) {
             // With both expressions present the grid counts as moved, while the case above sets
             // only grid_x and still merges.
             m.grid_x = new tree(1.0);
             m.grid_y = new tree(2.0);
         },
         false},
    };
    // Only the newer record is changed. A match removes that record, so the returned index and the
    // count are both 1; without a match both are 2.
    for (const variation &c : cases) {
        plotbasevector v;
        contour_place(v[v.push()], 1);
        // The two records carry different numbers, yet the unchanged pair merges, so the number
        // takes no part in the comparison.
        contour_place(v[v.push()], 2);
        c.apply(v[2]);
        EXPECT_EQ(v.assign_plot_mesh(), c.same ? 1 : 2) << c.what;
        EXPECT_EQ(v.count, c.same ? 1 : 2) << c.what;
    }
}

// Trees compare by structure, lists by their members, windows exactly.
TEST(PlotMesh, PlacesCompareTheirContents) {
    // Here both records change, which tests the contents of the fields and not merely whether they
    // are set.
    struct pair {
        const char *what;
        change earlier, newer;
        bool same;
    } cases[] = {
        {"regions in another order",
         [](plotbase &m) {
             m.regions.append(1);
             m.regions.append(3);
         },
         [](plotbase &m) {
             m.regions.append(3);
             m.regions.append(1);
         },
         true},
        {"equal zoom windows",
         [](plotbase &m) {
             m.zoom = 1;
             m.zoom_exprs[0] = sum(1, 2);
             m.zoom_exprs[3] = new tree(4.0);
         },
         [](plotbase &m) {
             m.zoom = 1;
             // The operands are swapped, 2+1 against 1+2 in the earlier record, and the windows
             // still have to match.
             m.zoom_exprs[0] = sum(2, 1);
             m.zoom_exprs[3] = new tree(4.0);
         },
         true},
        {"a 3D window against a 2D one",
         [](plotbase &m) {
             m.zoom = 1;
             m.zoom_exprs[0] = new tree(1.0);
         },
         [](plotbase &m) {
             m.zoom = 1;
             m.zoom_exprs[0] = new tree(1.0);
             // The earlier record leaves this entry null. A null entry and a constant 0 are
             // different, so a missing bound does not pass for zero.
             m.zoom_exprs[2] = new tree(0.0);
         },
         false},
        {"equal frames", [](plotbase &m) { m.framed = 1; }, [](plotbase &m) { m.framed = 1; },
         true},
        {"frames apart in the last place",
         [](plotbase &m) {
             m.framed = 1;
             m.frame[3] = 1;
         },
         [](plotbase &m) {
             m.framed = 1;
             // Doubles just above 1 are about 2.2e-16 apart, so 1 + 1e-15 is a distinct value.
             // Comparing with a looser tolerance would merge these frames.
             m.frame[3] = 1 + 1e-15;
         },
         false},
        {"equal cut planes",
         [](plotbase &m) {
             m.cut = 1;
             m.cut_equation = sum(1, 2);
         },
         [](plotbase &m) {
             m.cut = 1;
             m.cut_equation = sum(1, 2);
         },
         true},
        {"other points",
         [](plotbase &m) {
             m.fromto = 1;
             m.from_point = new tree(0.0);
             m.to_point = new tree(1.0);
         },
         [](plotbase &m) {
             m.fromto = 1;
             m.from_point = new tree(0.0);
             m.to_point = new tree(2.0);
         },
         false},
        {"grids moved alike",
         [](plotbase &m) {
             m.grid_x = sum(1, 1);
             m.grid_y = new tree(2.0);
         },
         [](plotbase &m) {
             m.grid_x = sum(1, 1);
             m.grid_y = new tree(2.0);
         },
         true},
        {"a grid moved against one only half moved",
         [](plotbase &m) {
             m.grid_x = new tree(1.0);
             m.grid_y = new tree(2.0);
         },
         [](plotbase &m) { m.grid_x = new tree(1.0); }, false},
        // Array axes never belong to two statements.
        {"array grids with equal axes",
         [](plotbase &m) {
             // Even identical axis trees must not merge here; the flag alone keeps the records
             // apart.
             m.array_grid = 1;
             m.vs_exprs[0] = new tree(1.0);
         },
         [](plotbase &m) {
             m.array_grid = 1;
             m.vs_exprs[0] = new tree(1.0);
         },
         false},
    };
    for (const pair &c : cases) {
        plotbasevector v;
        contour_place(v[v.push()], 1);
        contour_place(v[v.push()], 2);
        c.earlier(v[1]);
        c.newer(v[2]);
        EXPECT_EQ(v.assign_plot_mesh(), c.same ? 1 : 2) << c.what;
    }
}

// The newest record goes when an earlier one matches: the first in index order; the byte total
// comes back to where it was once the vector is released.
TEST(PlotMesh, AssignKeepsTheFirstMatch) {
    const uint64_t before = current_context()->bytes_in_use;
    {
        plotbasevector v;
        // An empty vector has no newest record to assign, and 0 is no valid index.
        EXPECT_EQ(v.assign_plot_mesh(), 0);
        for (int32_t i = 1; i <= 40; ++i) {
            // From the fourth round on this is 4 each time, because the record pushed in the round
            // before was dropped again.
            const int32_t n = v.push();
            contour_place(v[n], n);
            v[n].points[0] = i % 3; // three places, each met again and again
            const int32_t kept = v.assign_plot_mesh();
            // The first three rounds each bring a new place and keep their own index. After that
            // the place repeats: i = 4 gives 3 % 3 + 1 = 1, and i = 6 gives 5 % 3 + 1 = 3.
            EXPECT_EQ(kept, i <= 3 ? i : (i - 1) % 3 + 1) << i;
        }
        EXPECT_EQ(v.count, 3);
        // Unlike an index known to be valid, at() may be given one outside 1..count and answers
        // null.
        EXPECT_EQ(v.at(4), nullptr);
        EXPECT_EQ(v.at(0), nullptr);
        for (int32_t i = 1; i <= 3; ++i)
            EXPECT_EQ(v[i].index, i);
        v.release();
        EXPECT_EQ(v.count, 0);
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

TEST(PlotMesh, SetupEmptiesTheDescription) {
    plotbase m;
    // The record is filled first, so that the checks after setup prove a reset and not just the
    // initial values.
    m.regions.append(4);
    m.loop = 2;
    m.zoom = 1;
    m.zoom_exprs[1] = new tree(1.0);
    m.cut = 1;
    m.cut_equation = new tree(2.0);
    m.vs_exprs[0] = new tree(3.0);
    m.setup(5, 401, 1, textlocator{nullptr, 7, 3});
    EXPECT_EQ(m.index, 5);
    EXPECT_EQ(m.points[0], 401);
    EXPECT_EQ(m.sampled, 1);
    EXPECT_EQ(m.statement_location.column, 7);
    EXPECT_EQ(m.regions.length(), 0);
    EXPECT_EQ(m.loop, 0);
    EXPECT_EQ(m.zoom, 0);
    EXPECT_EQ(m.zoom_exprs[1], nullptr);
    EXPECT_EQ(m.cut, 0);
    EXPECT_EQ(m.cut_equation, nullptr);
    EXPECT_EQ(m.vs_exprs[0], nullptr);
    EXPECT_EQ(m.auto_bounds, 1);
    for (int32_t k = 0; k < 3; ++k) {
        // The lower bounds start far above the upper ones. In such an inverted box the first
        // ordinary value taken by minimum and maximum replaces both ends.
        EXPECT_EQ(m.bounds[k], 1e300);
        EXPECT_EQ(m.bounds[k + 3], -1e300);
    }
}

// The plot-time vector grows to capacity * 6 / 5 + 10 and keeps its records.
TEST(PlotTimes, VectorGrowsAndKeepsItsRecords) {
    plottimevector v;
    std::vector<int32_t> capacities;
    for (int32_t i = 1; i <= 40; ++i) {
        const int32_t n = v.push();
        EXPECT_EQ(n, i);
        v[n].cycle = i;
        v[n].times.append(i * 0.5);
        // Notes each capacity once, when it first appears, so the list shows the growth steps.
        if (capacities.empty() || capacities.back() != v.capacity) capacities.push_back(v.capacity);
    }
    // The division is whole-number: 0 gives 10, 10 gives 12 + 10 = 22, 22 gives 26 + 10 = 36, and
    // 36 gives 43 + 10 = 53, which holds all 40 records.
    EXPECT_EQ(capacities, (std::vector<int32_t>{10, 22, 36, 53}));
    // Read back only after the last growth, so a record or its list lost in a move would show
    // here.
    for (int32_t i = 1; i <= 40; ++i) {
        EXPECT_EQ(v[i].cycle, i);
        EXPECT_EQ(v[i].times[1], i * 0.5);
    }
    v[3].plots.append(7);
    v[3].clear();
    EXPECT_EQ(v[3].times.length(), 0);
    EXPECT_EQ(v[3].plots.length(), 0);
    EXPECT_EQ(v.at(41), nullptr);
}

} // namespace
