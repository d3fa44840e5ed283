#include <memory>
#include <string>
#include <vector>

#include "baselib/containers/pvector.h"
#include "expr/evaluation/evaluator.h"
#include "expr/records/fitrec.h"
#include "expr/formulation/fittinghooks.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/problemhooks.h"
#include "expr/trees/treecompare.h"
#include "expr/exprtest.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

// Three compartments: 1 and 2 are regions 1 and 2, compartment 3 lies in region 2 but is
// excluded. Integrals restricted by the fixture's region lists cover only those.
struct fit_run {
    formulas *f = nullptr;
    problemdata data;
    int32_t level = 0, fitting_level = 0, dimension = 2;
    bool coded = false;
    std::vector<std::vector<int32_t>> region_lists; // by record: the regions its selectors name
    std::vector<std::string> mapped;                // which mapping ran, by record
    int32_t prepared = 0;                           // make_fitrees calls
};

fit_run &run_of(pderec *p) {
    return *reinterpret_cast<fit_run *>(p);
}

fit_run *current_run = nullptr;

void note_mapping(fitrec &record, const char *how) {
    fit_run &run = *current_run;
    if (int32_t(run.mapped.size()) <= record.index) run.mapped.resize(size_t(record.index) + 1);
    run.mapped[size_t(record.index)] = how;
    if (record.index < int32_t(run.region_lists.size()))
        for (int32_t r : run.region_lists[size_t(record.index)])
            record.regions.set(r);
}

class FitTerms : public ::testing::Test {
protected:
    fit_run fake;
    std::unique_ptr<formulas> f;
    std::vector<std::unique_ptr<idrec>> names;

    pderec *pde() { return reinterpret_cast<pderec *>(&fake); }

    void SetUp() override {
        current_run = &fake;
        problem_hooks ph;
        ph.formulation = [](pderec *p) { return run_of(p).f; };
        ph.params = [](pderec *p) { return run_of(p).f ? &run_of(p).f->params : nullptr; };
        ph.dimension = [](pderec *p) { return run_of(p).dimension; };
        ph.basis_selector = [](pderec *) { return uint8_t(2); };
        ph.find_fit_tree = [](pderec *p, int32_t record, int32_t compartment, int32_t column) {
            return run_of(p).f->fits.find_fit_tree(record, compartment, column);
        };
        set_problem_hooks(ph);
        formulation_hooks h;
        h.field_count = [](pderec *) { return 2; };
        h.compartment_count = [](pderec *) { return 3; };
        h.compartment = [](pderec *, int32_t k, compartment_info &c) {
            c.base_region = k == 3 ? 2 : k;
            c.kind = k == 3 ? 1 : 0;
            return true;
        };
        h.formulas_level = [](pderec *p) { return run_of(p).level; };
        h.fitting_level = [](pderec *p) { return run_of(p).fitting_level; };
        h.coded = [](pderec *p) { return run_of(p).coded; };
        set_formulation_hooks(h);
        fitting_hooks fh;
        fh.make_fitrees = [](pderec *p) { ++run_of(p).prepared; };
        fh.map_fit_regions = [](fitrec &r, int32_t) { note_mapping(r, "regions"); };
        fh.map_fit_faces = [](fitrec &r, int32_t) { note_mapping(r, "faces"); };
        fh.map_fit_boundaries = [](fitrec &r, int32_t) { note_mapping(r, "boundaries"); };
        set_fitting_hooks(fh);
        evaluator_hooks eh = current_evaluator_hooks();
        eh.data = [](pderec *p) { return &run_of(p).data; };
        set_evaluator_hooks(eh);
        f = std::make_unique<formulas>(pde());
        fake.f = f.get();
        fake.data.problem = pde();
        fake.data.formulation = f.get();
        fake.data.params = &f->params;
        fake.data.dimension = 2;
    }
    void TearDown() override {
        f.reset();
        current_run = nullptr;
        set_formulation_hooks(formulation_hooks{});
        set_fitting_hooks(fitting_hooks{});
        set_analysis_steps(default_analysis_steps());
        set_problem_hooks(problem_hooks{});
        evaluator_hooks eh = current_evaluator_hooks();
        eh.data = nullptr;
        set_evaluator_hooks(eh);
        set_infix_params({});
    }

    void declare(std::initializer_list<const char *> list) {
        for (const char *name : list) {
            names.push_back(std::make_unique<idrec>(bstring(name)));
            idrec *entry = names.back().get();
            const int32_t index = f->params.new_param(entry);
            entry->define(idkind::Parameter, index, 0, 0, nullptr);
        }
        std::vector<const char *> all;
        for (auto &n : names)
            all.push_back(n->name.text);
        set_infix_params(all);
    }
    void define(int32_t index, const char *text, int32_t r = 0) {
        params::define_param(f->params, index, r, 0, placed(parse(text)));
    }
    // A record of the kind over the expression; returns its number.
    int32_t record(treeops kind, tree *expr, std::vector<int32_t> regions = {}) {
        const int32_t i = f->fits.new_fit();
        f->fits.define_fit(i, placed(expr), 0, 0.0, static_cast<int32_t>(kind));
        if (int32_t(fake.region_lists.size()) <= i) fake.region_lists.resize(size_t(i) + 1);
        fake.region_lists[size_t(i)] = regions;
        return i;
    }
    static tree *leaf_of(treeops kind, int32_t i) {
        return new tree(kind, static_cast<int16_t>(i));
    }

    std::string analysis() {
        analysis_steps s;
        s.build_fits = [](formulas &g) { g.build_fits(); };
        s.cse_fits = [](formulas &g) { g.cse_fits(); };
        s.summarize_fits = [](formulas &g) { g.summarize_fits(); };
        s.cse_on = [](pderec *p) { return run_of(p).f->facts.cse != 0; };
        set_analysis_steps(s);
        return exprtest::debug_written([&] { f->analyze_eq(pde()); });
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
    EXPECT_EQ(fake.prepared, 1);
    const fitrec &a = f->fits[all];
    ASSERT_EQ(a.regiontrees.count, 3);
    EXPECT_EQ(show(a.regiontrees[1]), "(2*u)");
    EXPECT_EQ(show(a.regiontrees[2]), "(5*u)");
    EXPECT_EQ(a.regiontrees[3], nullptr);
    const fitrec &b = f->fits[second];
    EXPECT_EQ(b.regiontrees[1], nullptr);
    EXPECT_EQ(show(b.regiontrees[2]), "(u+1)");
    EXPECT_EQ(b.regiontrees[3], nullptr);
    EXPECT_EQ(fake.mapped[size_t(second)], "regions");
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
        fake.mapped.clear();
        fake.dimension = c.dimension;
        const int32_t i = record(c.kind, parse("u"));
        analysis();
        const std::string mapped = size_t(i) < fake.mapped.size() ? fake.mapped[size_t(i)] : "";
        EXPECT_EQ(mapped, c.mapping) << treeop_name(int32_t(c.kind)) << " in " << c.dimension;
    }

    f->fits.release();
    fake.dimension = 2;
    const int32_t fit = record(treeops::fitfun, parse("u"));
    const int32_t low = record(treeops::timemin, parse("u"));
    const int32_t high = record(treeops::timemax, parse("0-1-u*u"));
    analysis();
    EXPECT_EQ(f->facts.fit_basis[fit], 2);
    ASSERT_EQ(fake.data.global_count, 3);
    ASSERT_EQ(fake.data.global_values.length(), 3);
    EXPECT_EQ(fake.data.global_values[low], 1e300);
    // A maximum starts from a tiny positive value, not from a huge negative one.
    EXPECT_EQ(fake.data.global_values[high], 1e-300);
    EXPECT_EQ(f->fits[low].timeclass, Timex);
    EXPECT_EQ(f->fits[high].timeclass, Timex);
    EXPECT_EQ(fake.data.global_valid.length(), 3);
    EXPECT_EQ(fake.data.global_where.length(), 3);
    EXPECT_EQ(fake.data.fit_values.count(), 3);
    // Each analysis starts the extrema again.
    fake.data.global_values[high] = 7;
    analysis();
    EXPECT_EQ(fake.data.global_values[high], 1e-300);
}

// What a record depends on: the records and variables its trees use, its highest RHS and
// time classes, and whether it reads function arguments.
TEST_F(FitTerms, TheRecordsAndVariablesATreeUsesAreRecorded) {
    const int32_t first = record(treeops::volint, parse("u*u"));
    const int32_t second = record(treeops::volint, parse("v_t*t"));
    tree *uses = compose(treeops::addop, leaf_of(treeops::volint, first), parse("x"));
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

// A definition that reads a user function's arguments is marked, on the record and in the
// problem's per-record flags; the others are not.
TEST_F(FitTerms, ARecordReadingFunctionArgumentsIsMarked) {
    const int32_t plain = record(treeops::volint, parse("u*u"));
    const int32_t argued =
        record(treeops::volint, compose(treeops::mulop, parse("u"), leaf_of(treeops::fargop, 1)));
    analysis();
    EXPECT_EQ(f->fits[plain].argdep, 0);
    EXPECT_EQ(f->fits[argued].argdep, 1);
    ASSERT_EQ(fake.data.global_argdep.length(), 2);
    EXPECT_EQ(fake.data.global_argdep[plain], 0);
    EXPECT_EQ(fake.data.global_argdep[argued], 1);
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
    const int32_t first =
        record(treeops::volint, compose(treeops::mulop, parse("u"), leaf_of(treeops::volint, 2)));
    record(treeops::volint, compose(treeops::addop, leaf_of(treeops::volint, first), parse("1")));
    rt_exception e = caught([&] { analysis(); });
    EXPECT_STREQ(e.message, "Circular Reference\nA Definition Refers to Itself");

    f->fits.release();
    record(treeops::surfint, compose(treeops::addop, leaf_of(treeops::surfint, 1), parse("u")));
    e = caught([&] { analysis(); });
    EXPECT_STREQ(e.message, "Circular Reference\nA Definition Refers to Itself");
}

// The HALT condition's records are listed for the time stepper.
TEST_F(FitTerms, TheHaltConditionListsTheRecordsItUses) {
    const int32_t i = record(treeops::volint, parse("u"));
    owned halt(compose(treeops::gtrop, leaf_of(treeops::volint, i), parse("3")));
    f->facts.halt = halt.t;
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
    fake.fitting_level = 1;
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
