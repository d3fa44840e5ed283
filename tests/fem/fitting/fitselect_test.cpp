// The selectors of integral records: region names and numbers, "ALL", boundary loops by name
// or by default, the failures of each lookup at the record's place, and the question on an
// empty selection (answered Abort when no one can be asked; skipped with BLINDINTEGRALS).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/records/constrn.h"
#include "fem/fitting/fitfixture.h"

using namespace fittest;

namespace {

// The unit square in regions "left" (x < 0.5) and "right", a feature "crack" whose loop is
// loop 2 (the bottom edge), and loop 1 "outer" round the square. The domain's edges give
// "right" as the side region of the right edge and "left" of the others.
struct select_problem : fit_problem {
    select_problem() : fit_problem(4, basisfun::tri3, 0.5) {
        domain &d = dom();
        d.regions.new_region(featurereg, 0, 0);
        for (const char *name : {"left", "right", "crack"})
            d.region_names.append(name);
        const int32_t outer = d.loops.new_loop();
        for (int32_t e = 1; e <= 4; ++e)
            d.loops.add_edge(outer, e);
        d.loops[outer].name = bstring("outer");
        const int32_t bottom = d.loops.new_loop();
        d.loops.add_edge(bottom, 1);
        d.regions[3].loops.append(bottom);
        d.edge_list[2].left_region = 2;
        // The regions each edge touches.
        d.edge_list[1].regions.append(1);
        d.edge_list[1].regions.append(2);
        d.edge_list[2].regions.append(2);
        d.edge_list[3].regions.append(1);
        d.edge_list[3].regions.append(2);
        d.edge_list[4].regions.append(1);
    }

    int32_t selected(treeops kind, tree *expr, std::vector<const char *> names, int32_t sel1 = 0,
                     int32_t sel2 = 0) {
        const int32_t k = record(
            kind, expr, {trees::copy_tree(expr).release(), trees::copy_tree(expr).release()});
        fitrec &r = table()[k];
        for (const char *n : names)
            r.names.append(n);
        r.sel1 = sel1;
        r.sel2 = sel2;
        r.where = textlocator{meshtest::script, 7, 3};
        return k;
    }

    void map(int32_t k) {
        fitrec &r = table()[k];
        if (r.kind == int32_t(treeops::volint))
            fits->map_fit_regions(r, r.kind);
        else
            fits->map_fit_boundaries(r, r.kind);
    }

    double value(int32_t k) {
        map(k);
        validate({k});
        return data().global_values[k];
    }

    std::string failure(int32_t k) {
        return femtest::raised([&] { map(k); }).first;
    }

    std::vector<int32_t> members(const bitvector &set) {
        std::vector<int32_t> out;
        for (int32_t i = 1; i <= set.length(); ++i)
            if (set.test(i)) out.push_back(i);
        return out;
    }
};

} // namespace

// Region names and numbers choose the cells of a volume integral; "ALL" and no selector take
// every region.
TEST(FitSelectors, RegionSelectorsOfVolumeIntegrals) {
    select_problem f;
    EXPECT_NEAR(f.value(f.selected(treeops::volint, num(1), {"right"})), 0.5, 1e-12);
    EXPECT_NEAR(f.value(f.selected(treeops::volint, num(1), {""}, 1)), 0.5, 1e-12);
    EXPECT_NEAR(f.value(f.selected(treeops::volint, x_leaf(), {"ALL"})), 0.5, 1e-12);
    EXPECT_NEAR(f.value(f.selected(treeops::volint, num(1), {})), 1.0, 1e-12);
    const int32_t k = f.selected(treeops::volint, num(1), {"left"});
    f.map(k);
    EXPECT_TRUE(f.table()[k].used[1]);
    EXPECT_EQ(f.members(f.table()[k].regions), (std::vector<int32_t>{1}));
}

// Boundary integrals run along loop 1 without a selector, along a named loop, or along a
// feature's first loop; a region selector keeps the edges that touch it.
TEST(FitSelectors, BoundarySelectors) {
    select_problem f;
    EXPECT_NEAR(f.value(f.selected(treeops::bdryint, num(1), {})), 4.0, 1e-12);
    EXPECT_NEAR(f.value(f.selected(treeops::bdryint, num(1), {"outer"})), 4.0, 1e-12);
    const int32_t crack = f.selected(treeops::bdryint, num(1), {"crack"});
    EXPECT_NEAR(f.value(crack), 0.5, 1e-12);
    EXPECT_EQ(f.members(f.table()[crack].edges), (std::vector<int32_t>{1}));
    EXPECT_EQ(f.members(f.table()[crack].regions), (std::vector<int32_t>{1}));
    // Region "right" along loop 1: the edges that touch it, its cells only.
    const int32_t right = f.selected(treeops::bdryint, num(1), {"", "right"}, 1);
    EXPECT_NEAR(f.value(right), 2.0, 1e-12);
    EXPECT_EQ(f.members(f.table()[right].edges), (std::vector<int32_t>{1, 2, 3}));
}

// Each failing selector is a script error at the record's place, never a read outside the
// domain's records.
TEST(FitSelectors, SelectorFailures) {
    select_problem f;
    struct {
        treeops kind;
        std::vector<const char *> names;
        int32_t sel1, sel2;
        const char *message;
    } cases[] = {
        {treeops::volint, {"middle"}, 0, 0, "Can't Find Region middle"},
        {treeops::volint, {"crack"}, 0, 0, "crack Does not Enclose a REGION"},
        {treeops::volint, {""}, 4, 0, "Can't Find Region 4"},
        {treeops::volint, {""}, -1, 0, "Can't Find Region -1"},
        {treeops::bdryint, {"seam"}, 0, 0, "Can't Find Boundary seam"},
        {treeops::bdryint, {"left"}, 0, 0, "left Does not Label a BOUNDARY"},
        {treeops::bdryint, {""}, 3, 0, "Can't Find Boundary 3"},
        {treeops::bdryint, {"", ""}, 1, 4, "Can't Find Region 4"},
        {treeops::bdryint, {"outer", "middle"}, 0, 0, "Can't Find Region middle"},
        {treeops::bdryint, {"outer", "all"}, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const std::string message = f.failure(f.selected(c.kind, num(1), c.names, c.sel1, c.sel2));
        if (*c.message == 0) {
            EXPECT_EQ(message, "");
            continue;
        }
        EXPECT_EQ(message, c.message);
    }
}

// An empty selection asks whether to go on; where no one can be asked the answer is Abort, a
// script error. With BLINDINTEGRALS there is no question and the integral is 0.
TEST(FitSelectors, EmptySelection) {
    select_problem f;
    f.pd.dimension = 3; // a layer that no region record lies in selects nothing
    f.dom().layer_names.append("below");
    f.dom().layer_names.append("above");
    const int32_t k = f.selected(treeops::volint, num(1), {}, 0, 2);
    const std::string message = f.failure(k);
    EXPECT_NE(message.find("No Evaluation Regions Found for"), std::string::npos) << message;
    f.pd.select.blindintegrals = 1;
    EXPECT_EQ(f.failure(k), "");
    f.pd.dimension = 2;
    f.validate({k});
    EXPECT_EQ(f.data().global_values[k], 0);
}

// A constraint collects the sets of the integrals it reads: volume regions, and the regions
// and edges of boundary integrals.
TEST(FitSelectors, ConstraintCollectsIntegralSets) {
    select_problem f;
    const int32_t volume = f.selected(treeops::volint, num(1), {"right"});
    const int32_t along = f.selected(treeops::bdryint, num(1), {"crack"});
    f.map(volume);
    f.map(along);
    constraintrec c;
    c.expression = add(record_leaf(treeops::volint, volume),
                       mul(num(2), record_leaf(treeops::bdryint, along)));
    f.fits->map_constraint_fits(c);
    EXPECT_EQ(f.members(c.fit_sets[0]), (std::vector<int32_t>{2}));
    EXPECT_EQ(f.members(c.fit_sets[1]), (std::vector<int32_t>{1}));
    EXPECT_EQ(f.members(c.fit_sets[3]), (std::vector<int32_t>{1}));
    EXPECT_EQ(c.fit_sets[2].count(), 0);
}
