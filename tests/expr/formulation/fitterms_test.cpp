#include <memory>
#include <string>
#include <vector>

#include "baselib/containers/pvector.h"
#include "expr/evaluation/evaluator.h"
#include "expr/records/fitrec.h"
#include "expr/fakeproblem.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/treecompare.h"
#include "expr/exprtest.h"
#include "expr/infix.h"
#include "expr/paramnames.h"

using namespace exprtest;

namespace {

// Three compartments: 1 and 2 are regions 1 and 2, compartment 3 lies in region 2 but is
// excluded. Integrals restricted by the fixture's region lists cover only those.
class FitTerms : public ::testing::Test, protected param_names {
protected:
    fake_problem fake;
    problemdata data;
    std::unique_ptr<formulas> f;

    problem_view *pde() { return &fake; }

    void SetUp() override {
        fake.fields = 2;
        fake.basis = 2;
        fake.domain.compartments = 3;
        fake.domain.kind = {0, 0, 0, 1};
        fake.domain.region = {0, 1, 2, 2};
        fake.data = &data;
        f = std::make_unique<formulas>(pde());
        use_params(f->params);
        fake.formulation = f.get();
        data.problem = pde();
        data.formulation = f.get();
        data.params = &f->params;
        data.dimension = 2;
    }
    void TearDown() override {
        f.reset();
        set_infix_params({});
    }

    // A record of the kind over the expression; returns its number.
    int32_t record(treeops kind, tree *expr, std::vector<int32_t> regions = {}) {
        const int32_t i = f->fits.new_fit();
        f->fits.define_fit(i, placed(expr), 0, 0.0, static_cast<int32_t>(kind));
        std::vector<std::vector<int32_t>> &lists = fake.fit_code.region_lists;
        if (int32_t(lists.size()) <= i) lists.resize(size_t(i) + 1);
        lists[size_t(i)] = regions;
        return i;
    }
    static tree *leaf_of(treeops kind, int32_t i) {
        return new tree(kind, static_cast<int16_t>(i));
    }

    std::string analysis() {
        chosen_steps steps;
        steps.fits = true;
        return exprtest::debug_written([&] { f->analyze_eq(pde(), steps); });
    }
};

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// An integral restricted to some regions gets trees only where it integrates; a region-
// dependent parameter gives each of them its own tree; an excluded compartment gets none.
TEST_F(FitTerms, IntegralsGetTreesOnlyInTheCompartmentsTheyCover) {
    declare({"K"});
    define(1, "2");
    define(1, "5", 2);
    const int32_t all = record(treeops::volint, parse("K*u"));
    const int32_t second = record(treeops::volint, parse("u+1"), {2});
    analysis();
    EXPECT_EQ(fake.fit_code.prepared, 1);
    const fitrec &a = f->fits[all];
    ASSERT_EQ(a.regiontrees.count, 3);
    EXPECT_EQ(show(a.regiontrees[1]), "(2*u)");
    EXPECT_EQ(show(a.regiontrees[2]), "(5*u)");
    EXPECT_EQ(a.regiontrees[3], nullptr);
    const fitrec &b = f->fits[second];
    EXPECT_EQ(b.regiontrees[1], nullptr);
    EXPECT_EQ(show(b.regiontrees[2]), "(u+1)");
    EXPECT_EQ(b.regiontrees[3], nullptr);
    EXPECT_EQ(fake.fit_code.mapped[size_t(second)], "regions");
    EXPECT_EQ(b.owner, pde());
    EXPECT_EQ(b.complexity, 3);
}

// Each kind starts its values and maps its selectors as its kind needs.
TEST_F(FitTerms, EachKindStartsItsValuesAndMapsItsSelectors) {
    struct kind_case {
        treeops kind;
        int32_t dimension;
        const char *mapping;
    };
    const kind_case cases[] = {
        {treeops::volint, 2, "regions"},     {treeops::surfint, 2, "faces"},
        {treeops::bdryint, 2, "boundaries"}, {treeops::bxposop, 2, "boundaries"},
        {treeops::bxposop, 3, "faces"},      {treeops::byposop, 3, "faces"},
        {treeops::bzposop, 2, "faces"},      {treeops::timemax, 2, ""},
    };
    for (const kind_case &c : cases) {
        f->fits.release();
        fake.fit_code.mapped.clear();
        fake.dimension = c.dimension;
        const int32_t i = record(c.kind, parse("u"));
        analysis();
        const std::string mapped =
            size_t(i) < fake.fit_code.mapped.size() ? fake.fit_code.mapped[size_t(i)] : "";
        EXPECT_EQ(mapped, c.mapping) << treeop_name(int32_t(c.kind)) << " in " << c.dimension;
    }

    f->fits.release();
    fake.dimension = 2;
    const int32_t fit = record(treeops::fitfun, parse("u"));
    const int32_t low = record(treeops::timemin, parse("u"));
    const int32_t high = record(treeops::timemax, parse("0-1-u*u"));
    analysis();
    EXPECT_EQ(f->facts.fit_basis[fit], 2);
    ASSERT_EQ(data.global_count, 3);
    ASSERT_EQ(data.global_values.length(), 3);
    EXPECT_EQ(data.global_values[low], 1e300);
    // A maximum starts below every value, so that one that stays negative is reported.
    EXPECT_EQ(data.global_values[high], -1e300);
    EXPECT_EQ(f->fits[low].timeclass, Timex);
    EXPECT_EQ(f->fits[high].timeclass, Timex);
    EXPECT_EQ(data.global_valid.length(), 3);
    EXPECT_EQ(data.global_where.length(), 3);
    EXPECT_EQ(data.fit_values.count(), 3);
    // Each analysis starts the extrema again.
    data.global_values[high] = 7;
    analysis();
    EXPECT_EQ(data.global_values[high], -1e300);
}

// What a record depends on: the records and variables its trees use, its highest RHS and
// time classes, and whether it reads function arguments.
TEST_F(FitTerms, TheRecordsAndVariablesATreeUsesAreRecorded) {
    const int32_t first = record(treeops::volint, parse("u*u"));
    const int32_t second = record(treeops::volint, parse("v_t*t"));
    tree *uses =
        compose(treeops::addop, tree_ptr(leaf_of(treeops::volint, first)), tree_ptr(parse("x")))
            .release();
    const int32_t third = record(treeops::surfint, uses);
    analysis();
    const fitrec &a = f->fits[first];
    EXPECT_EQ(a.rhsclass, Varex);
    EXPECT_EQ(a.vars.length(), 1);
    EXPECT_EQ(a.vars[1], 1);
    EXPECT_EQ(a.deps.length(), 0);
    const fitrec &b = f->fits[second];
    ASSERT_EQ(b.vars.length(), 1);
    EXPECT_EQ(b.vars[1], 2); // the rate of v
    const fitrec &c = f->fits[third];
    ASSERT_EQ(c.deps.length(), 1);
    EXPECT_EQ(c.deps[1], first);
    // The integral's value depends on the solution; the search for variables follows it.
    EXPECT_EQ(c.rhsclass, Varex);
    ASSERT_EQ(c.vars.length(), 1);
    EXPECT_EQ(c.vars[1], 1);

    // With a moving mesh every record counts as depending on the solution.
    f->facts.moving = 1;
    analysis();
    EXPECT_EQ(f->fits[third].rhsclass, Varex);
}

// A record changes with time wherever t stands: inside its expression, in a definition it
// uses or in a record it reads; the time steps mark such records stale. A record of space and
// variables alone is left to the solution's invalidations.
TEST_F(FitTerms, RecordsThatChangeWithTimeAreMarkedSo) {
    declare({"E"});
    define(1, "x*exp(-t)");
    const int32_t inner = record(treeops::volint, parse("exp(-t)"));
    const int32_t defined = record(treeops::valop, parse("E"));
    tree *reads =
        compose(treeops::mulop, tree_ptr(leaf_of(treeops::valop, defined)), tree_ptr(parse("x")))
            .release();
    const int32_t reader = record(treeops::volint, reads);
    const int32_t space = record(treeops::volint, parse("x*u"));
    analysis();
    EXPECT_EQ(f->fits[inner].timeclass, Timex);
    EXPECT_EQ(f->fits[defined].timeclass, Timex);
    EXPECT_EQ(f->fits[reader].timeclass, Timex);
    EXPECT_NE(f->fits[space].timeclass, Timex);
}

// A definition that reads a user function's arguments is marked, on the record and in the
// problem's per-record flags; the others are not.
TEST_F(FitTerms, ARecordReadingFunctionArgumentsIsMarked) {
    const int32_t plain = record(treeops::volint, parse("u*u"));
    const int32_t argued = record(treeops::volint, compose(treeops::mulop, tree_ptr(parse("u")),
                                                           tree_ptr(leaf_of(treeops::fargop, 1)))
                                                       .release());
    analysis();
    EXPECT_EQ(f->fits[plain].argdep, 0);
    EXPECT_EQ(f->fits[argued].argdep, 1);
    ASSERT_EQ(data.global_argdep.length(), 2);
    EXPECT_EQ(data.global_argdep[plain], 0);
    EXPECT_EQ(data.global_argdep[argued], 1);
}

TEST_F(FitTerms, ANonScalarDefinitionIsRefused) {
    record(treeops::volint, parse("vector(u, v)"));
    rt_exception e = caught([&] { analysis(); });
    EXPECT_STREQ(e.message, "Argument must be scalar");
}

// Records that use each other, or one that uses itself, cannot be computed. They are
// refused before their trees are classified: the classification follows a record's leaf to
// its tree, and would go round the cycle until the stack runs out.
TEST_F(FitTerms, RecordsThatUseEachOtherAreACircularReference) {
    const int32_t first = record(treeops::volint, compose(treeops::mulop, tree_ptr(parse("u")),
                                                          tree_ptr(leaf_of(treeops::volint, 2)))
                                                      .release());
    record(treeops::volint,
           compose(treeops::addop, tree_ptr(leaf_of(treeops::volint, first)), tree_ptr(parse("1")))
               .release());
    rt_exception e = caught([&] { analysis(); });
    EXPECT_STREQ(e.message, "Circular Reference\nA Definition Refers to Itself");

    f->fits.release();
    record(treeops::surfint,
           compose(treeops::addop, tree_ptr(leaf_of(treeops::surfint, 1)), tree_ptr(parse("u")))
               .release());
    e = caught([&] { analysis(); });
    EXPECT_STREQ(e.message, "Circular Reference\nA Definition Refers to Itself");
}

// The HALT condition's records are listed for the time stepper.
TEST_F(FitTerms, TheHaltConditionListsTheRecordsItUses) {
    const int32_t i = record(treeops::volint, parse("u"));
    tree_ptr halt(
        compose(treeops::gtrop, tree_ptr(leaf_of(treeops::volint, i)), tree_ptr(parse("3"))));
    f->facts.halt = halt.get();
    analysis();
    ASSERT_EQ(f->facts.halt_fits.length(), 1);
    EXPECT_EQ(f->facts.halt_fits[1], i);
    f->facts.halt = nullptr;
}

// The summary: one line per record and compartment it covers, BASE before sharing, CSE after;
// no summary at all without records.
TEST_F(FitTerms, TheSummaryShowsEachRecordInTheCompartmentsItCovers) {
    EXPECT_FALSE(has(analysis(), "SUMMARIZE FITS"));
    record(treeops::volint, parse("sin(u*v)+cos(u*v)"), {2});
    f->facts.cse = 1;
    fake.fitting_debug = 1;
    const std::string text = analysis();
    const fitrec &r = f->fits[1];
    EXPECT_EQ(r.complexity, 9);
    EXPECT_LT(r.csecomplexity, r.complexity);
    const size_t at = text.find("\n--------------------------------\nSUMMARIZE FITS");
    ASSERT_NE(at, std::string::npos) << text;
    char line[120];
    snprintf(line, sizeof line, "%6d %20s %10d %14d %10d %12d\n", 1, "Volume Integral", 2, 9,
             r.csecomplexity, r.csecomplexity * 48);
    EXPECT_EQ(text.substr(at),
              "\n--------------------------------\nSUMMARIZE FITS AND INTEGRALS\n"
              "---------------------------------\n"
              "                                  REGION/       BASE        CSE\n"
              "    FIT         KIND            COMPARTMENT  COMPLEXITY  COMPLEXITY    MEMORY\n" +
                  std::string(78, '-') + "\n" + line + "\n==UNUSED== PARAMETER DEFINITIONS:\n\n");
    // The FITTING level alone shows the trees; a coded script shows none.
    EXPECT_TRUE(has(text, "FIT DEFINITIONS")) << text;
    EXPECT_TRUE(has(text, "\nFIT #1  REGION 2\n")) << text;
    fake.coded = true;
    EXPECT_FALSE(has(analysis(), "FIT #1"));
}

} // namespace
