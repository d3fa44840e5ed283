#include <memory>
#include <string>
#include <vector>

#include "baselib/containers/pvector.h"
#include "expr/evaluation/evaluator.h"
#include "expr/fakeproblem.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/records/plotrec.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/treecompare.h"
#include "expr/exprtest.h"
#include "expr/infix.h"
#include "expr/paramnames.h"

using namespace exprtest;

namespace {

// What the stand-in problem's plots are: its records, the summary record and the list of
// plots that read the nodal error.
struct plot_run {
    problemdata data;
    plotrecvector plots;
    std::unique_ptr<plotrec> summary;
    nvector error_plots;
};

// Three compartments: 1 and 2 are regions 1 and 2, compartment 3 lies in region 2 but is
// excluded. Joints 1-3 of the domain sit at (0,0), (1,0) and again (1,0), on mesh nodes 11,
// 12 and 13.
class PlotTerms : public ::testing::Test, protected param_names {
protected:
    plot_run fake;
    fake_problem problem;
    std::unique_ptr<formulas> f;
    bstring point_name{"P1"};

    problem_view *pde() { return &problem; }

    void SetUp() override {
        problem.fields = 2;
        problem.domain.compartments = 3;
        problem.domain.kind = {0, 0, 0, 1};
        problem.domain.region = {0, 1, 2, 2};
        const dpoint3 joint_points[4] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
        for (int32_t k = 1; k <= 3; ++k) {
            piece joint;
            joint.at = joint_points[k];
            joint.node = 10 + k;
            problem.domain.joints.push_back(joint);
        }
        problem.plots = &fake.plots;
        problem.error_plots = &fake.error_plots;
        problem.data = &fake.data;
        f = std::make_unique<formulas>(pde());
        use_params(f->params);
        problem.formulation = f.get();
        fake.data.problem = pde();
        fake.data.formulation = f.get();
        fake.data.params = &f->params;
        fake.data.dimension = 2;
    }
    void TearDown() override {
        fake.plots.destruct();
        fake.summary.reset();
        f.reset();
        set_infix_params({});
    }

    plotrec &new_plot(std::initializer_list<const char *> functions) {
        plotrec &p = fake.plots[fake.plots.push()];
        p.setup(fake.plots.count, contourplot, 0, pde());
        for (const char *text : functions)
            p.functions.push(placed(parse(text)));
        return p;
    }

    // Runs the analysis with the plot steps alone and the debug file captured.
    std::string analysis() {
        problem.summary = fake.summary.get();
        chosen_steps steps;
        steps.plots = true;
        return exprtest::debug_written([&] { f->analyze_eq(pde(), steps); });
    }
};

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A region-dependent parameter gives each included compartment its own tree; the excluded
// compartment keeps the script's expression as it stands.
TEST_F(PlotTerms, EachIncludedCompartmentGetsItsOwnResolvedTree) {
    declare({"K"});
    define("K", "2");
    define("K", "5", 2);
    plotrec &p = new_plot({"K*u", "u+K*0"});
    analysis();
    ASSERT_EQ(p.function_trees.count, 2);
    ASSERT_EQ(p.function_trees[1].count, 3);
    EXPECT_EQ(show(p.function_trees[1][1]), "(2*u)");
    EXPECT_EQ(show(p.function_trees[1][2]), "(5*u)");
    EXPECT_EQ(show(p.function_trees[1][3]), "(K*u)");
    EXPECT_EQ(show(p.function_trees[2][1]), "u");
    EXPECT_EQ(show(p.function_trees[2][2]), "u");
    EXPECT_EQ(p.base_counts[1][1], 3);
    EXPECT_EQ(p.base_counts[1][3], 0);
    EXPECT_EQ(p.base_counts[2][1], 1);
    // The plot uses K, so it is not listed as unused; the closure ran over its FIT list.
    EXPECT_NE(f->params.used.find(uint16_t(index_of("K"))), 0);
    EXPECT_EQ(problem.fit_code.closed.size(), 1u);
    EXPECT_TRUE(fake.error_plots.length() == 0);
}

// What the plot code evaluates is a plain value tree: rates of variables, no basis leaves,
// derivatives expanded, and a complex value as the vector of its two parts.
TEST_F(PlotTerms, PlotFunctionsBecomeEvaluableValueTrees) {
    plotrec &p = new_plot({"u_t", "dx(x*x)"});
    bstring cname{"c"};
    p.functions.push(placed(
        compose(treeops::complexval, tree_ptr(parse("u")), tree_ptr(parse("2*v"))).release()));
    analysis();
    tree *rate = p.function_trees[1][1];
    ASSERT_NE(rate, nullptr);
    EXPECT_TRUE(rate->is(treeops::vardot)) << show(rate);
    EXPECT_EQ(show(p.function_trees[2][2]), "(2*x)");
    tree *c = p.function_trees[3][1];
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->is(treeops::vector)) << show(c);
    EXPECT_EQ(c->arity, 2);
    EXPECT_EQ(c->value_class, Vector);
    EXPECT_EQ(show(c->child(2)), "(2*v)");
}

// Only the plots whose functions read the nodal error are listed for the error estimate.
TEST_F(PlotTerms, PlotsReadingTheNodalErrorAreListed) {
    new_plot({"u"});
    plotrec &second = new_plot({"u"});
    second.functions.push(
        placed(compose(treeops::mulop, tree_ptr(new tree(treeops::error, int16_t(1))),
                       tree_ptr(parse("2")))
                   .release()));
    new_plot({"v"});
    analysis();
    ASSERT_EQ(fake.error_plots.length(), 1);
    EXPECT_EQ(fake.error_plots[1], 2);
    EXPECT_EQ(fake.plots[1].uses_error, 0);
    EXPECT_EQ(second.uses_error, 1);
    // A second analysis keeps the list as it is.
    analysis();
    EXPECT_EQ(fake.error_plots.length(), 1);
}

// REPORT items are resolved once with the global definitions; a text-only item stays empty.
// The summary record's items are built the same way.
TEST_F(PlotTerms, ReportItemsAreResolvedOnceAndTextItemsStayEmpty) {
    declare({"K"});
    define("K", "2");
    define("K", "5", 2);
    plotrec &p = new_plot({"u"});
    p.report_values.push(placed(parse("K+1")));
    p.report_values.push(nullptr);
    fake.summary = std::make_unique<plotrec>();
    fake.summary->setup(999, summaryplot, 0, pde());
    fake.summary->report_values.push(placed(parse("3*K")));
    analysis();
    ASSERT_EQ(p.report_trees.count, 2);
    EXPECT_EQ(show(p.report_trees[1]), "3");
    EXPECT_EQ(p.report_trees[2], nullptr);
    ASSERT_EQ(fake.summary->report_trees.count, 1);
    EXPECT_EQ(show(fake.summary->report_trees[1]), "6");
    EXPECT_EQ(problem.fit_code.closed.size(), 2u); // the plot's and the summary's lists
}

// The listing: trees under "PLOT" at level 1, the summary always, with one line per plot,
// argument and included compartment.
TEST_F(PlotTerms, TheSummaryListsEveryFunctionInEveryIncludedCompartment) {
    new_plot({"u*v+1"});
    const std::string quiet = analysis();
    EXPECT_FALSE(has(quiet, "PLOT FUN")) << quiet;
    const size_t at = quiet.find("\nSUMMARIZE PLOT EQUATIONS\n\n");
    ASSERT_NE(at, std::string::npos) << quiet;
    EXPECT_EQ(quiet.substr(at, quiet.find("\n==UNUSED==") - at),
              "\nSUMMARIZE PLOT EQUATIONS\n\n"
              "                                     BASE        CSE\n"
              "   PLOT    ARGUMENT COMPARTMENT  COMPLEXITY  COMPLEXITY    MEMORY\n" +
                  std::string(66, '-') +
                  "\n"
                  "     1          1          1          5          5          240\n"
                  "     1          1          2          5          5          240\n");
    problem.formulas_debug = 1;
    const std::string text = analysis();
    EXPECT_TRUE(has(text, "\n========================================================\n     "
                          "PLOTS\n========================================================\n"))
        << text;
    EXPECT_TRUE(has(text, "\nPLOT FUN 1  REGION 2\n")) << text;
    EXPECT_FALSE(has(text, "PLOT FUN 1  REGION 3")) << text;
}

// With CSE on, a repeated subexpression is shared into the table: the stored tree is smaller
// than its base count, and the summary shows both.
TEST_F(PlotTerms, SharingShrinksTheStoredTreeButNotItsBaseCount) {
    plotrec &p = new_plot({"sin(u*v)*sin(u*v)+cos(u*v)"});
    f->facts.cse = 1;
    problem.formulas_debug = 2;
    const std::string text = analysis();
    const int32_t base = p.base_counts[1][1];
    const int32_t stored = trees::node_count(p.function_trees[1][1]);
    EXPECT_LT(stored, base);
    EXPECT_GT(f->facts.cse_table.length(), 0);
    EXPECT_TRUE(has(text, "CSE PLOT")) << text;
    char line[100];
    snprintf(line, sizeof line, "%6d %10d %10d %10d %10d %12d\n", 1, 1, 1, base, stored,
             stored * 48);
    EXPECT_TRUE(has(text, line)) << text;
}

// A script error in one plot stops the analysis; what was built stays with the record and is
// freed with it, and the next analysis replaces it without growing the thread's bytes.
TEST_F(PlotTerms, ASecondAnalysisReplacesTheTreesOfTheFirst) {
    plotrec &p = new_plot({"u*x", "v"});
    analysis();
    const uint64_t after_first = bytes_now();
    analysis();
    EXPECT_EQ(bytes_now(), after_first);
    EXPECT_EQ(show(p.function_trees[1][1]), "(u*x)");

    p.functions.push(placed(parse("dot(u, 2)"))); // a scalar where a vector belongs
    EXPECT_THROW(analysis(), rt_exception);
}

// With a moving mesh the coordinates of a plot read the mesh-motion variables.
TEST_F(PlotTerms, AMovingMeshPutsItsMotionVariablesInPlaceOfTheCoordinates) {
    plotrec &p = new_plot({"x+y"});
    f->facts.moving = 1;
    f->facts.motion[0] = 3;
    bstring var_names[4] = {bstring(""), bstring("u"), bstring("v"), bstring("xm")};
    bstring *refs[4] = {nullptr, &var_names[1], &var_names[2], &var_names[3]};
    f->facts.variable_names = refs;
    analysis();
    const tree *t = p.function_trees[1][1];
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->is(treeops::addop)) << show(t);
    const tree *motion = t->child(1)->is(treeops::varble) ? t->child(1) : t->child(2);
    EXPECT_TRUE(motion->is(treeops::varble));
    EXPECT_EQ(motion->index, 3);
    ASSERT_NE(motion->name, nullptr);
    EXPECT_STREQ(motion->name->text, "xm");
    f->facts.variable_names = nullptr;
}

tree *point(double x, double y) {
    tree *p = new tree(treeops::pointval, int16_t(0));
    p->child(1) = new tree(x);
    p->child(2) = new tree(y);
    p->arity = 2;
    return p;
}

// A point on a joint follows that joint's mesh node, the later of two coincident joints; a
// point elsewhere gets 0, and a point written out (tag 0) is left alone.
TEST_F(PlotTerms, PointsOnJointsAreTaggedWithTheLastMatchingJointsNode) {
    declare({"P1", "P2", "P3"}, idkind::PointParameter);
    params::define_param(f->params, 1, 0, 0, point(0, 0));
    params::define_param(f->params, 2, 0, 0, point(1, 0));
    params::define_param(f->params, 3, 0, 0, point(0.5, 0.5));
    f->params[3].node_tag = 7;
    f->tag_movable_points();
    EXPECT_EQ(f->params[1].node_tag, 11);
    EXPECT_EQ(f->params[2].node_tag, 13);
    EXPECT_EQ(f->params[3].node_tag, 0);

    treevector points;
    points.push(point(1, 0));
    points.push(point(0, 0));
    points.push(point(0.2, 0));
    points.push(point(0, 0));
    lvector tags;
    tags.append(4);
    tags.append(0);
    tags.append(5);
    f->tag_movable_atpoints(points, tags);
    EXPECT_EQ(tags[1], 13);
    EXPECT_EQ(tags[2], 0); // written out: not a named point
    EXPECT_EQ(tags[3], 0);
    EXPECT_EQ(tags.length(), 3); // the fourth point has no tag and gets none
    points.release(true);
}

} // namespace
