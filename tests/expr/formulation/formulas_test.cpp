/*
 * Drives the formulation analysis with a fake problem and checks the captured debug text, the
 * trees left in the parameter records and the errors raised. The fixture wires the fake problem,
 * its data and a fresh formulas object to one another; a typical test declares names, defines
 * them, runs the analysis and reads the records back by name. Other tests call the locking,
 * printing or condition-sharing functions directly. The analysis takes its builders from a steps
 * object, so one test can trace parameter use in a builder and another can log the builders' order
 * in a shared string.
 */
#include <memory>
#include <string>
#include <vector>

#include "expr/evaluation/evaluator.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/evaluation/problemdata.h"
#include "expr/fakeproblem.h"
#include "expr/exprtest.h"
#include "expr/infix.h"
#include "expr/paramnames.h"

using namespace exprtest;

namespace {

// The stand-in problem: three compartments (compartment 3 lies in region 2 but is excluded),
// variables u, v, w in equation sets given per variable.
class Formulation : public ::testing::Test, protected param_names {
protected:
    fake_problem fake;
    problemdata data;
    // Held by pointer so that a test can replace it midway; fake and data keep raw pointers to it.
    std::unique_ptr<formulas> f;
    FILE *saved_debug = nullptr;

    problem_view *pde() { return &fake; }

    // Resets just the fields assigned here. A test that calls it a second time gets new formulas,
    // but other fields, such as fake.coded or data.stage, keep what the test left in them.
    void SetUp() override {
        fake.fields = 2;
        fake.formulas_debug = 1;
        // Variables and compartments count from 1, so entry 0 of these lists is filler: in kind
        // {0, 0, 0, 1} the last entry excludes compartment 3, and region {0, 1, 2, 2} puts
        // compartments 2 and 3 in region 2.
        fake.set_of_var = {0, 0, 0, 0};
        fake.domain.compartments = 3;
        fake.domain.kind = {0, 0, 0, 1};
        fake.domain.region = {0, 1, 2, 2};
        fake.data = &data;
        f = std::make_unique<formulas>(pde());
        use_params(f->params);
        fake.formulation = f.get();
        // These pointers lead to f and into its params, so they have to be set again whenever f is
        // replaced.
        data.problem = pde();
        data.formulation = f.get();
        data.params = &f->params;
        data.dimension = 2;
    }
    // Tests also call this themselves, followed by SetUp, to start over with an empty formulation.
    // Between the two calls f is null and the pointers in fake and data lead nowhere, so no
    // analysis may run there.
    void TearDown() override {
        f.reset();
        set_infix_params({});
    }

    // Goes through f on each call, so the same name finds the new record after f has been
    // replaced. A reference taken earlier belongs to the old formulas.
    paramrec &param(const char *name) { return f->params[index_of(name)]; }

    // Runs the analysis with the debug file captured.
    std::string analysis() {
        return exprtest::debug_written([&] { f->analyze_eq(pde()); });
    }
    // The steps object stays with the caller, which can change it between two analyses, as the
    // builder order test does with its cse flag.
    std::string analysis(analysis_steps &steps) {
        return exprtest::debug_written([&] { f->analyze_eq(pde(), steps); });
    }
    // Joins the elements with single blanks, starting at index 1; an empty list gives an empty
    // string.
    std::string list_of(const treevector &list) {
        std::string s;
        for (int32_t i = 1; i <= list.count; ++i)
            s += (i > 1 ? " " : "") + show(list[i]);
        return s;
    }
};

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// One Poisson equation div(grad(u)) + S = 0 with a source parameter and one unused one.
TEST_F(Formulation, PoissonListingShowsTheHeaderParametersAndTheUnusedOnes) {
    declare({"S", "K", "UNUSED"});
    define("S", "K*2");
    define("K", "3");
    define("UNUSED", "x");
    eqns::new_equation(f->equations);
    f->equations.set_equation(1, parse("u_xx+u_yy+S"));
    // The equation builder records what the equation uses; no other builder runs.
    struct tracing_steps : chosen_steps {
        void build_equations(formulas &g) override {
            params::trace_params(g.params, g.equations[1].equation, g.params.used);
        }
    } steps;
    const std::string text = analysis(steps);
    // Searching backwards from position 0 can only match at position 0, so this checks that the
    // text begins with the header, not merely that it contains it.
    EXPECT_EQ(text.rfind("ENCRYPTED=0\n\n----------- EQUATION ANALYSIS ---------------\n"
                         "Equations in the following listings are presented as computation "
                         "trees turned sideways.\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(has(text, "the tree sideways produces X,Y,Z left to right.\n\n\n")) << text;
    EXPECT_TRUE(has(text, "\n========================================================\n     "
                          "PARAMETER DEFINITIONS\n"
                          "========================================================\n"));
    EXPECT_TRUE(has(text, "SUMMARIZE 3 PARAMETERS"));
    const size_t unused = text.find("\n==UNUSED== PARAMETER DEFINITIONS:\n");
    ASSERT_NE(unused, std::string::npos) << text;
    const std::string tail = text.substr(unused);
    // The leading blank matters: the heading itself contains "==UNUSED==", which would satisfy a
    // search for the bare name.
    EXPECT_TRUE(has(tail, " UNUSED")) << tail;
    EXPECT_FALSE(has(tail, " S ")) << tail; // used by the equation, K through S
    EXPECT_FALSE(has(tail, " K ")) << tail;
    EXPECT_EQ(tail.substr(tail.size() - 2), "\n\n");
    // S is expanded with K substituted and simplified.
    EXPECT_EQ(show(param("S").expanded), "6");
}

TEST_F(Formulation, ACodedScriptKeepsOnlyTheSummariesAndTheUnusedList) {
    declare({"P"});
    define("P", "1");
    fake.coded = true;
    fake.formulas_debug = 2;
    const std::string text = analysis();
    EXPECT_FALSE(has(text, "EQUATION ANALYSIS"));
    // The newline and equals sign single out the banner. The heading of the unused list also says
    // PARAMETER DEFINITIONS, but a colon follows it there.
    EXPECT_FALSE(has(text, "PARAMETER DEFINITIONS\n="));
    EXPECT_TRUE(has(text, "SUMMARIZE 1 PARAMETERS"));
    EXPECT_TRUE(has(text, "==UNUSED== PARAMETER DEFINITIONS:\n P")) << text;
    // With the script no longer coded, level 0 by itself must silence the header.
    fake.coded = false;
    fake.formulas_debug = 0;
    EXPECT_FALSE(has(analysis(), "ENCRYPTED"));
}

// P needs Q and Q needs P. The null expanded trees show that the cycle is found while ordering the
// definitions, before any substitution that could follow it endlessly.
TEST_F(Formulation, ACycleStopsBeforeAnyParameterIsExpanded) {
    declare({"P", "Q"});
    define("P", "Q+1");
    define("Q", "P*2");
    rt_exception e = caught([&] { analysis(); });
    EXPECT_TRUE(e.message && has(e.message, "Recursive Definition of P")) << e.message;
    EXPECT_EQ(param("P").expanded, nullptr);
    EXPECT_EQ(param("Q").expanded, nullptr);
}

// A chain of definitions, each using the one before: ordered and expanded in one analysis,
// without a cycle where there is none, and with one where its end closes it.
TEST_F(Formulation, ALongChainOfDefinitionsIsOrderedAndACycleThroughItFound) {
    const int n = 4200;
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        // The formulas go before the names, because params was handed raw pointers to the name
        // records that the names list owns.
        TearDown();
        SetUp();
        names.clear();
        for (int i = 0; i < n; ++i) {
            names.push_back(std::make_unique<idrec>(bstring(("A" + std::to_string(i)).c_str())));
            idrec *entry = names.back().get();
            const int32_t index = f->params.new_param(entry);
            entry->define(idkind::Parameter, index, 0, 0, nullptr);
            // Index of the parameter this one refers to, with 0 for none. Numbers are handed out
            // from 1, so A0 is parameter 1 and refers to nothing in the open chain, or to
            // parameter 4200 in the closed one. The cast holds because 4200 fits in 16 bits.
            const int16_t before = static_cast<int16_t>(i == 0 ? (closed ? n : 0) : index - 1);
            tree *t = before == 0
                          ? new tree(1.0)
                          : compose(treeops::addop, tree_ptr(new tree(treeops::param, before)),
                                    tree_ptr(new tree(1.0)))
                                .release();
            params::define_param(f->params, index, 0, 0, placed(t));
        }
        if (!closed) {
            analysis();
            ASSERT_NE(f->params[n].expanded, nullptr);
            // A0 is 1 and each later parameter adds 1 to the one before, so parameter n expands to
            // the constant n, here 4200. A link lost or counted twice would change the sum.
            EXPECT_EQ(f->params[n].expanded->value, n);
            EXPECT_EQ(f->params.order.length(), n);
            EXPECT_EQ(f->params.order[1], 1);
            continue;
        }
        rt_exception e = caught([&] { analysis(); });
        EXPECT_TRUE(e.message && has(e.message, "Recursive Definition of A0")) << e.message;
    }
}

// A two-variable system: u and v in the leading set, w after THEN.
TEST_F(Formulation, EquationSetsDecideNonlinearity) {
    fake.fields = 3;
    fake.thens = 1;
    // Variables 1 and 2 (u and v) share set 0, while variable 3 (w) is in set 1.
    fake.set_of_var = {0, 0, 0, 1};
    EXPECT_TRUE(f->common_eqset(1, 2));
    EXPECT_FALSE(f->common_eqset(1, 3));
    EXPECT_TRUE(f->common_eqset(3, 3));
    tree_ptr other(parse("w*x"));
    f->set_nonlin(1, other.get(), "test"); // w belongs to another set: still linear
    EXPECT_TRUE(fake.nonlinear.empty());
    // The tree for variable 1 depends on v, which is in the same set, so variable 1 is flagged.
    tree_ptr own(parse("2*v"));
    f->set_nonlin(1, own.get(), "test");
    EXPECT_EQ(fake.nonlinear, std::vector<int>{1});
    fake.set_of_var = {0, -1, 0, 1};
    f->set_nonlin(1, own.get(), "test"); // a variable in no set is never flagged
    EXPECT_EQ(fake.nonlinear, std::vector<int>{1});
    fake.set_of_var = {0, 0, 0, 1};
    fake.eigen = true;
    // The same dependency that merely sets a flag in an ordinary problem is an error in an
    // eigenvalue problem.
    rt_exception e = caught([&] { f->set_nonlin(2, placed(own.get()), "test"); });
    EXPECT_TRUE(e.message && has(e.message, "Tervane cannot solve nonlinear Eigenvalue problems.\n"
                                            "(the Jacobian matrix cannot depend on "
                                            "eigenfunctions)"));
}

TEST_F(Formulation, TreePrintersWriteTheirCaptions) {
    tree_ptr t(parse("u"));
    const std::string text = exprtest::debug_written([&] {
        // A last index of 0 leaves out the second bracket, giving "Galerkin[1]"; with 3 the next
        // call gives "Jacobian[1][3]".
        f->dbeqn(1, 2, 0, t.get(), "Galerkin");
        f->dbeqn(1, 2, 3, t.get(), "Jacobian");
        f->dbbc(4, 1, 2, t.get(), "BC");
        f->dbscal(1, 0, 2, t.get(), "G");
        f->dbpl(5, 1, t.get(), "PL");
        f->dbfit(6, 2, t.get(), "FT");
        f->banner("EQUATIONS");
    });
    for (const char *part :
         {"\nREGION 2 Galerkin[1]\n", "\nREGION 2 Jacobian[1][3]\n",
          "\nBC 4  REGION 1  VARIABLE 2 BC\n", "\nGLOBAL 1  VARIABLE 2\nG\n",
          "\nPLOT FUN 5  REGION 1\nPL\n", "\nFIT #6  REGION 2\nFT\n",
          "\n========================================================\n     EQUATIONS\n"})
        EXPECT_TRUE(has(text, part)) << part << "\n" << text;
}

// The definition for region 2 gives P its own tree per compartment: A+1 is 3 in compartment 1, and
// A*10 is 20 in compartment 2. The general definition still fills P's common expanded tree.
TEST_F(Formulation, ParametersLockGloballyAndPerIncludedCompartment) {
    declare({"A", "P"});
    define("A", "2");
    define("P", "A+1");
    define("P", "A*10", 2); // region 2 only
    analysis();
    EXPECT_EQ(param("A").by_compartment.count, 0); // the same everywhere: one tree
    EXPECT_EQ(show(param("A").expanded), "2");
    EXPECT_EQ(show(param("P").expanded), "3");
    // Asserted rather than expected, since the next lines index entries 1 and 2.
    ASSERT_GE(param("P").by_compartment.count, 2);
    EXPECT_EQ(show(param("P").by_compartment[1]), "3");
    EXPECT_EQ(show(param("P").by_compartment[2]), "20");
    // compartment 3 is excluded: nothing is prepared for it
    EXPECT_TRUE(param("P").by_compartment.count < 3 || !param("P").by_compartment[3]);
}

TEST_F(Formulation, ArraysLockOnceAndNameTheirMissingElements) {
    declare({"C"}, idkind::ArrayName);
    declare({"E"}, idkind::ArrayName);
    // A generated array that varies in space: its elements expanded one by one.
    paramrec &c = param("C");
    // Element i of C is this definition with element i of E put in place of the array: 2 and x
    // become 2+x and x+x.
    c.definition =
        compose(treeops::addop, tree_ptr(new tree(treeops::arrayref, int16_t(index_of("E")))),
                tree_ptr(parse("x")))
            .release();
    paramrec &e = param("E");
    e.explicit_elements = 1;
    e.array_elements.create(2, 2);
    e.array_elements[1] = parse("1+1");
    e.array_elements[2] = parse("x");
    f->lock_array_param(e);
    EXPECT_EQ(list_of(e.array_elements), "2 x");
    tree *first = e.array_elements[1];
    f->lock_array_param(e); // locked: nothing changes
    EXPECT_EQ(e.array_elements[1], first);
    f->lock_array_param(c);
    EXPECT_EQ(list_of(c.array_elements), "(2+x) (x+x)");

    declare({"G"}, idkind::ArrayName);
    paramrec &g = param("G");
    g.definition = placed(parse("1"));
    // The array has explicit elements, so its definition does not stand in for the null second
    // one; locking stops with an error that names the array and the element.
    g.explicit_elements = 1;
    g.array_elements.create(2, 2);
    g.array_elements[1] = parse("3");
    g.array_elements[2] = nullptr;
    rt_exception missing = caught([&] { f->lock_array_param(g); });
    EXPECT_TRUE(missing.message && has(missing.message, "Array G Element 2 Has No Definition."))
        << missing.message;

    declare({"H"}, idkind::ArrayName);
    paramrec &h = param("H");
    h.explicit_elements = 1;
    // Elements marked constant must reduce to numbers: 4 does, but u depends on the solution and
    // is refused.
    h.constant_elements = 1;
    h.array_elements.create(2, 2);
    h.array_elements[1] = placed(parse("4"));
    h.array_elements[2] = placed(parse("u"));
    rt_exception varying = caught([&] { f->lock_array_param(h); });
    EXPECT_TRUE(varying.message && has(varying.message, "expression is not constant"));
}

TEST_F(Formulation, AConstantGeneratedArrayIsEvaluatedOnce) {
    declare({"E"}, idkind::ArrayName);
    declare({"C"}, idkind::ArrayName);
    paramrec &e = param("E");
    e.explicit_elements = 1;
    e.array_elements.create(3, 3);
    for (int i = 1; i <= 3; ++i)
        e.array_elements[i] = new tree(double(i));
    f->lock_array_param(e);
    paramrec &c = param("C");
    // Twice the elements 1, 2 and 3 must give plain constant nodes 2, 4 and 6, not product trees
    // to be evaluated again at each use.
    c.definition = compose(treeops::mulop, tree_ptr(new tree(2.0)),
                           tree_ptr(new tree(treeops::arrayref, int16_t(index_of("E")))))
                       .release();
    f->lock_array_param(c);
    ASSERT_EQ(c.array_elements.count, 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(c.array_elements[i]->is_constant());
        EXPECT_EQ(c.array_elements[i]->value, 2.0 * i);
    }
}

// The evaluator's on-demand preparation used to rebuild a matrix on every call while other
// threads read its rows: after the analysis the rows stay the very same trees.
TEST_F(Formulation, MatricesLockOnceSoThatEvaluationOnlyReads) {
    declare({"M"}, idkind::MatrixName);
    paramrec &m = param("M");
    m.explicit_elements = 1;
    m.matrix_elements.create(2, 2);
    for (int i = 1; i <= 2; ++i) {
        m.matrix_elements[i].create(2, 2);
        // Both elements change when they are simplified, x+0 to x and 2*3 to 6, so the checks
        // after the analysis can tell a locked matrix from an untouched one.
        m.matrix_elements[i][1] = parse("x+0");
        m.matrix_elements[i][2] = parse("2*3");
    }
    analysis();
    EXPECT_EQ(show(m.matrix_elements[1][1]), "x");
    EXPECT_EQ(show(m.matrix_elements[2][2]), "6");
    // Compares the address, not the printed form: a rebuilt row would show the same text but be a
    // different tree.
    tree *kept = m.matrix_elements[1][1];
    formulas_lock_matrix(f.get(), index_of("M"), 2);
    f->lock_matrix_param(m);
    EXPECT_EQ(m.matrix_elements[1][1], kept);

    // Declared after the analysis, so it is locked by a direct call. Being regional, it gets a
    // matrix for each compartment number, indexed by compartment, row and column.
    declare({"R"}, idkind::MatrixName);
    paramrec &r = param("R");
    r.regional = 1;
    r.definition = new tree(treeops::matrixref, int16_t(index_of("M")));
    f->lock_matrix_param(r);
    ASSERT_EQ(r.matrix_by_compartment.count, 3);
    EXPECT_EQ(show(r.matrix_by_compartment[2][1][1]), "x");
    tree *regional = r.matrix_by_compartment[2][1][1];
    formulas_lock_matrix(f.get(), index_of("R"), 3);
    EXPECT_EQ(r.matrix_by_compartment[2][1][1], regional);
}

// Arrays and matrices whose elements depend on the stage: explicit ones with constant
// elements, explicit ones expanded in place, and generated constant ones.
struct staged_lists {
    // Builds stageval*k, whose value is known only once a stage is set: with k = 2 it is 2 in
    // stage 1 and 4 in stage 2.
    static tree *stage_times(double k) {
        return compose(treeops::mulop, tree_ptr(new tree(treeops::stageval, int16_t(0))),
                       tree_ptr(new tree(k)))
            .release();
    }
    // Constant elements lock to numbers, so stage 1 gives 2 and 3. The others keep the stage as a
    // symbol, (stageval*2) and (x+1), and read the same in each stage.
    static void explicit_array(paramrec &p, bool constant) {
        p.explicit_elements = 1;
        p.constant_elements = constant;
        p.array_elements.create(2, 2);
        p.array_elements[1] = placed(stage_times(2));
        p.array_elements[2] = placed(parse(constant ? "3" : "x + 1"));
    }
    // Row i starts with stageval*i, so the rows differ: constant elements lock to [1 3] [2 3] in
    // stage 1 and [2 3] [4 3] in stage 2.
    static void explicit_matrix(paramrec &p, bool constant) {
        p.explicit_elements = 1;
        p.constant_elements = constant;
        p.matrix_elements.create(2, 2);
        for (int i = 1; i <= 2; ++i) {
            p.matrix_elements[i].create(2, 2);
            p.matrix_elements[i][1] = placed(stage_times(i));
            p.matrix_elements[i][2] = placed(parse(constant ? "3" : "y"));
        }
    }
};

// Each analysis locks the arrays and matrices afresh: the next stage of a run analyses the
// same record again, and must see the elements it would see in a record of its own.
TEST_F(Formulation, ASecondAnalysisLocksTheArraysAndMatricesOfItsStage) {
    // Looks each record up by name, so it can fill a second formulas object with the same
    // definitions later.
    auto define_all = [&] {
        declare({"E", "F", "C"}, idkind::ArrayName);
        declare({"M", "N", "G"}, idkind::MatrixName);
        staged_lists::explicit_array(param("E"), true);
        staged_lists::explicit_array(param("F"), false);
        // The stage enters twice, once as a factor here and once in E's first element. Stage 1
        // gives 2 and 3; stage 2 gives 2*4 = 8 and 2*3 = 6. Reusing the old lock of either array
        // would show.
        param("C").definition =
            placed(compose(treeops::mulop, tree_ptr(staged_lists::stage_times(1)),
                           tree_ptr(new tree(treeops::arrayref, int16_t(index_of("E")))))
                       .release());
        staged_lists::explicit_matrix(param("M"), true);
        staged_lists::explicit_matrix(param("N"), false);
        param("G").definition =
            placed(compose(treeops::mulop, tree_ptr(staged_lists::stage_times(1)),
                           tree_ptr(new tree(treeops::matrixref, int16_t(index_of("M")))))
                       .release());
    };
    auto locked = [&] {
        std::string text;
        for (const char *name : {"E", "F", "C"})
            text += std::string(name) + ": " + list_of(param(name).array_elements) + "\n";
        for (const char *name : {"M", "N", "G"}) {
            const treevector2 &rows = param(name).matrix_elements;
            text += name;
            for (int32_t i = 1; i <= rows.count; ++i)
                text += " [" + list_of(rows[i]) + "]";
            text += "\n";
        }
        return text;
    };
    define_all();
    data.stage = 1;
    analysis();
    const std::string first = locked();
    EXPECT_EQ(first, "E: 2 3\nF: (stageval*2) (x+1)\nC: 2 3\n"
                     "M [1 3] [2 3]\nN [stageval y] [(stageval*2) y]\nG [1 3] [2 3]\n");
    data.stage = 2;
    analysis();
    const std::string second = locked();

    // The reference result: a new formulas object that has never seen stage 1, analysed in stage 2
    // alone.
    TearDown();
    SetUp();
    names.clear();
    define_all();
    data.stage = 2;
    analysis();
    EXPECT_EQ(second, locked());
    // Makes sure that the stage matters at all; if both stages gave the same text, the comparison
    // above would prove nothing.
    EXPECT_NE(second, first);
}

// A REPEAT-built list: the body runs once per loop value and states a condition each time.
TEST_F(Formulation, ARepeatLoopBuildsConditionsThatShareTags) {
    textlocator where;
    forloops::new_forloop(f->loops, "i", 1, 1, 3, where);
    std::vector<int32_t> made;
    // The new loop already stands on its first value, so the body runs before next_pass is asked
    // for another.
    do {
        const double i = f->loops.innermost().value;
        tree *formula = new tree(i < 3 ? 1.0 : 2.0);
        // The count has to be taken before the call, because its growth is the sign that the list
        // took the formula. If it did not grow, an equal condition was found and the formula must
        // be destroyed here.
        const int32_t before = f->bcs.count;
        const int32_t index = bcs::share_bc(f->bcs, formula, bckind::value, 1, 0);
        if (f->bcs.count == before) trees::destroy_tree(formula); // shared: the caller keeps it
        made.push_back(index);
    } while (forloops::next_pass(f->loops));
    // Passes 1 and 2 state the value 1 and share condition 1; pass 3 states the value 2 and gets
    // condition 2. The loop then closes itself, which brings the depth back to 0.
    EXPECT_EQ(made, (std::vector<int32_t>{1, 1, 2}));
    EXPECT_EQ(f->loops.depth, 0);
    nvector a, b;
    a.append(1);
    b.append(2);
    const int32_t ta = bcs::find_tag(f->bcs, a), tb = bcs::find_tag(f->bcs, b);
    EXPECT_EQ(bcs::merge_tags(f->bcs, ta, tb), ta); // two values of one level: the first stays
}

} // namespace

namespace {

// Outlives the steps objects and is only appended to by them, so a test must clear it before each
// analysis.
std::string step_trace;

// Each builder only says that it ran.
struct traced_steps : analysis_steps {
    // Answers cse_on; changing it between two analyses switches the cse_fits step on.
    bool cse = false;
    void build_fits(formulas &) override { step_trace += "fits "; }
    void build_equations(formulas &) override { step_trace += "eqs "; }
    void summarize_equations(formulas &) override { step_trace += "sumeqs "; }
    void build_bcs(formulas &) override { step_trace += "bcs "; }
    void summarize_bcs(formulas &) override { step_trace += "sumbcs "; }
    void build_scalars(formulas &) override { step_trace += "scalars "; }
    void build_constraints(formulas &) override { step_trace += "constraints "; }
    void build_init(formulas &) override { step_trace += "init "; }
    void fit_closure(formulas &) override { step_trace += "closure "; }
    void tag_movable_points(formulas &) override { step_trace += "points "; }
    void build_plots(formulas &) override { step_trace += "plots "; }
    void cse_fits(formulas &) override { step_trace += "csefits "; }
    void summarize_fits(formulas &) override { step_trace += "sumfits "; }
    // Has no trailing blank because it runs last, which lets the expected string end there.
    void summarize_plots(formulas &) override { step_trace += "sumplots"; }
    bool cse_on(formulas &) override { return cse; }
};

TEST_F(Formulation, BuildersRunInTheirOrderAndCseFitsOnlyWithCse) {
    traced_steps s;
    step_trace.clear();
    analysis(s);
    // Compares the whole trace, so a builder that is missing, repeated or out of place fails, as
    // does a csefits entry while cse is off.
    EXPECT_EQ(step_trace, "fits eqs sumeqs bcs sumbcs scalars constraints init closure points "
                          "plots sumfits sumplots");
    s.cse = true;
    step_trace.clear();
    analysis(s);
    // Sharing comes after the plots are built and before the fits are summarized.
    EXPECT_TRUE(has(step_trace, "plots csefits sumfits")) << step_trace;
}

} // namespace
