/*
 * Checks that the expressions held by a problem's plot records come out of equation analysis
 * resolved for each compartment. A script goes through the reader first, then a contour plot and a
 * summary are filled by hand with expression trees, and run control prepares and analyses the
 * formulation. The resulting trees are read back last, because the analysis is what fills them.
 */
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>

#include "expr/fakeproblem.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/records/plotrec.h"
#include "expr/trees/tree.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "run/scriptrun.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"

using namespace runtest;

namespace {

// A script read by the real reader, with plot records made the way the reader's PLOTS
// statements make them, analysed by run control.
class PlotAnalysis : public ScriptRun {
protected:
    // Two compartments, both included: what the domain will answer once it is built.
    void two_compartments() {
        give_compartments(2);
        steps.plots = true;
    }
    exprtest::chosen_steps steps;
    // Searches the parameters by their 1-based number, ignoring case, and returns a new leaf that
    // the caller owns. An unknown name records a test failure and gives null, so check the result
    // before composing with it.
    tree *param_leaf(const char *name) {
        paramtable &params = problem->formulation->params;
        for (int32_t i = 1; i <= params.count; ++i)
            if (strcasecmp(params.record(i)->name_text(), name) == 0)
                return new tree(treeops::param, static_cast<int16_t>(i), params[i].name->name);
        ADD_FAILURE() << "no parameter " << name << " among " << params.count;
        return nullptr;
    }
};

TEST_F(PlotAnalysis, ThePlotsOfTheProblemRecordAreResolvedPerCompartment) {
    ASSERT_EQ(parse("SELECT notips contours 12 loglimit 9\n"
                    "VARIABLES u\n"
                    "DEFINITIONS k = 3\n"
                    "EQUATIONS u: div(k*grad(u)) = 0\n"
                    "END\n"),
              pdeparsed);
    pderec &p = *problem;
    const int32_t index = p.plot_records.push();
    plotrec &plot = p.plot_records[index];
    plot.setup(index, contourplot, 1, &p);
    // The first three values come from the script's SELECT, so the parse has to run before setup;
    // paint is not named there and must still be 1.
    EXPECT_EQ(plot.notips, 1);
    EXPECT_EQ(plot.contours, 12);
    EXPECT_EQ(plot.log_limit, 9);
    EXPECT_EQ(plot.paint, 1);
    bstring u_name("u");
    tree *k = param_leaf("k");
    ASSERT_NE(k, nullptr);
    plot.functions.push(
        compose(treeops::mulop, tree_ptr(k), tree_ptr(new tree(treeops::varble, 1, u_name)))
            .release());
    plot.functions.push(compose(treeops::mulop, tree_ptr(new tree(treeops::error, int16_t(1))),
                                tree_ptr(new tree(2.0)))
                            .release());
    p.eigen_summary = std::make_unique<plotrec>();
    p.eigen_summary->setup(999, summaryplot, 0, &p);
    p.eigen_summary->report_values.push(
        compose(treeops::addop, tree_ptr(param_leaf("k")), tree_ptr(new tree(1.0))).release());

    two_compartments();
    control::prepare_formulation(&p);
    p.formulation->analyze_eq(&p, steps);
    ASSERT_EQ(plot.function_trees.count, 2);
    for (int32_t r = 1; r <= 2; ++r) {
        const tree *t = plot.function_trees[1][r];
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(t->is(treeops::mulop));
        EXPECT_EQ(plot.base_counts[1][r], 3);
        // With k = 3 the product k*u becomes 3*u, and the constant may stand on either side of it.
        const tree *constant = t->child(1)->is_constant() ? t->child(1) : t->child(2);
        EXPECT_EQ(constant->value, 3.0);
    }
    // The plot that uses the error term is listed once, although two compartments were analysed.
    ASSERT_EQ(p.error_plots.length(), 1);
    EXPECT_EQ(p.error_plots[1], index);
    // The summary's k + 1 has no field variable in it, so it folds to the single value 3 + 1 = 4.
    ASSERT_EQ(p.eigen_summary->report_trees.count, 1);
    ASSERT_NE(p.eigen_summary->report_trees[1], nullptr);
    EXPECT_EQ(p.eigen_summary->report_trees[1]->value, 4.0);
}

} // namespace
