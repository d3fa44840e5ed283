/*
 * Runs the analysis that turns a problem's definitions into the trees of the formulation, and
 * answers the questions about variables, sets and compartments that go with it. analyze_eq binds
 * the rewriter to the problem, refuses recursive parameters, locks the parameters and then calls
 * the analysis steps in a fixed order. The steps work on this one formulation and pass their
 * results on through its records and its facts. set_nonlin and set_nonlin_fits note, both in the
 * facts and in the problem, which variables need iteration. The listing helpers write to the
 * thread context's debug file and do nothing without one.
 */
#include "expr/formulation/formulas.h"

#include <cstring>

#include "baselib/containers/nvector.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/treesurgery.h"
#include "expr/evaluation/fitservices.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/problemview.h"

// The steps mostly forward to the formulation: analyze_eq fixes the order, while the steps object
// it is given carries out the work.
void analysis_steps::build_fits(formulas &f) {
    f.build_fits();
}
void analysis_steps::build_equations(formulas &f) {
    f.build_equations();
}
void analysis_steps::summarize_equations(formulas &f) {
    f.summarize_equations();
}
void analysis_steps::build_bcs(formulas &f) {
    f.build_bcs();
}
void analysis_steps::summarize_bcs(formulas &f) {
    f.summarize_bcs();
}
void analysis_steps::build_scalars(formulas &f) {
    f.build_scalars();
}
void analysis_steps::build_constraints(formulas &f) {
    f.build_constraints();
}
void analysis_steps::build_init(formulas &f) {
    f.build_init();
}
void analysis_steps::fit_closure(formulas &f) {
    // This goes to the problem's fitting services, not to a method of the formulation; without a
    // problem the lists stay as they are.
    if (f.problem) f.problem->fitting().close_equation_fits(f);
}
void analysis_steps::tag_movable_points(formulas &f) {
    f.tag_movable_points();
}
void analysis_steps::build_plots(formulas &f) {
    f.build_plots();
}
void analysis_steps::cse_fits(formulas &f) {
    f.cse_fits();
}
void analysis_steps::summarize_fits(formulas &f) {
    f.summarize_fits();
}
void analysis_steps::summarize_plots(formulas &f) {
    f.summarize_plots();
}
bool analysis_steps::cse_on(formulas &f) {
    return f.facts.cse != 0;
}

namespace {

FILE *debug_file() {
    return current_context()->debug;
}

} // namespace

formulas::formulas(problem_view *problem_record)
    : problem(problem_record), rewriter(new modifier(problem_record, 0, 0)) {
    // The rewriter points back at this object and its parameters, so it must not outlive them; the
    // destructor deletes it first.
    rewriter->formulation = this;
    rewriter->params = &params;
}

formulas::~formulas() {
    delete rewriter;
    rewriter = nullptr;
    // Only the evaluator that constant_evaluator made for this formulation is freed; one it handed
    // out from the thread stays with the thread.
    delete own_evaluator;
    loops.destruct();
    fits.release();
    globals.release();
    constraints.release();
    bcs.release();
    initial_terms.release(true);
    initials.release(true);
    spacings.release(true);
    equations.destruct();
    initial_equations.destruct();
    params.destruct();
}

// A formulation made without a problem (the reader's constants) answers as a problem with no
// variables beyond its equations, no compartments and no listing.
int32_t formulas::field_count() const {
    return problem ? problem->field_count() : equations.count;
}

// Fields and globals are counted together: 3 fields and 2 globals give 5.
int32_t formulas::variable_count() const {
    return field_count() + (problem ? problem->global_count() : 0);
}

int32_t formulas::compartment_count() const {
    return problem ? problem->domain_facts().compartment_count() : 0;
}

bool formulas::included(int32_t k, compartment_info *info) const {
    compartment_info local;
    compartment_info &c = info ? *info : local;
    // The caller's record is reset before the lookup, so what it held is lost even when the answer
    // is false.
    c = compartment_info{};
    c.base_region = k;
    if (problem && !problem->domain_facts().compartment(k, c)) return false;
    return c.kind == 0;
}

int32_t formulas::listing_level() const {
    // A coded script reports level 0, which keeps the header and the parameter listings out of the
    // debug file; the summary of expanded parameters is written at any level.
    if (!problem || problem->coded_script()) return 0;
    return problem->formulas_level();
}

void formulas::banner(const char *title) const {
    if (FILE *f = debug_file())
        fprintf(f,
                "\n========================================================\n     %s\n"
                "========================================================\n",
                title);
}

// ---- equation sets and nonlinearity ------------------------------------------------------

int32_t formulas::set_of(int32_t v) const {
    if (!problem) return -1;
    const int32_t thens = problem->then_count();
    // Sets run from 0 to the THEN count plus 1, so a count of 2 tries sets 0, 1, 2 and 3. The
    // first set holding v wins; -1 means that none does.
    for (int32_t s = 0; s <= thens + 1; ++s)
        if (problem->in_set(s, v)) return s;
    return -1;
}

// Tests the pair set by set instead of comparing set_of results, which name just the first set.
// With a in sets 1 and 2 and b in set 2 alone, set_of gives 1 and 2, yet the pair shares set 2.
bool formulas::common_eqset(int32_t a, int32_t b) const {
    if (!problem) return false;
    const int32_t thens = problem->then_count();
    for (int32_t s = 0; s <= thens + 1; ++s)
        if (problem->in_set(s, a) && problem->in_set(s, b)) return true;
    return false;
}

// The node is judged as a Jacobian entry: if it still refers to a variable of v's own set, the
// matrix changes with the solution. The entry 2*u, from u^2, marks the variable; the entry 3, from
// 3*u, does not.
void formulas::set_nonlin(int32_t v, tree *node, const char * /*label*/) {
    const int32_t s = set_of(v);
    if (s < 0 || !node) return;
    nvector members;
    const int32_t n = variable_count();
    for (int32_t w = 1; w <= n; ++w)
        if (problem->in_set(s, w)) members.append(uint16_t(w));
    tree *found = trees::find_var_ref(node, members);
    if (!found) return;
    // For an eigenvalue problem the dependence is a script error placed at the reference found,
    // raised before anything is marked.
    if (problem->eigen_problem())
        Thrower::reader_error(found, "Tervane cannot solve nonlinear Eigenvalue problems.\n(the "
                                     "Jacobian matrix cannot depend on eigenfunctions)");
    // The range check guards the facts record alone; the problem is told even where v has no slot
    // there.
    if (v >= 1 && v < facts.variable_slots) facts.variables[v].nonlinear = 1;
    problem->mark_nonlinear(v);
}

namespace {

// An EVAL of the unknowns reads them in another cell, which no Jacobian entry of this one
// holds: the term counts only through the residual, which iterating brings up to date.
bool evaluates_unknowns(const tree *node, const nvector &members) {
    if (!node) return false;
    // At an EVAL the first child alone decides, and the other children are not searched. A
    // reference outside an EVAL does not count: 2*u gives false, while an EVAL of u gives true.
    if (node->is(treeops::evalop)) return trees::find_var_ref(node->child(1), members) != nullptr;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (evaluates_unknowns(node->child(i), members)) return true;
    return false;
}

} // namespace

// Finds the dependences on unknowns that pass through an EVAL or a global record, where the node
// itself need not show the variable. The first one found settles the matter. An eigenvalue problem
// is left unmarked and, unlike in set_nonlin, raises no error.
void formulas::set_nonlin_fits(int32_t v, modifier &context, tree *node) {
    if (!problem || !node || problem->eigen_problem()) return;
    const int32_t s = set_of(v);
    if (s < 0) return;
    nvector members;
    const int32_t n = variable_count();
    for (int32_t w = 1; w <= n; ++w)
        if (problem->in_set(s, w)) members.append(uint16_t(w));
    if (evaluates_unknowns(node, members)) {
        if (v >= 1 && v < facts.variable_slots) facts.variables[v].nonlinear = 1;
        problem->mark_nonlinear(v);
        return;
    }
    nvector used;
    treemods::find_fits(context, used, node);
    // A VAL is no exception: the derivatives it keeps are those at its own point, which no
    // Jacobian row of another cell holds.
    for (int32_t k : used) {
        // A record that reads none of the variables in v's set leaves the equation linear, so a
        // FIT of another set's variable does not force iteration.
        if (!record_reads(k, members)) continue;
        if (v >= 1 && v < facts.variable_slots) facts.variables[v].nonlinear = 1;
        problem->mark_nonlinear(v);
        return;
    }
}

bool formulas::record_reads(int32_t k, const nvector &variables) const {
    if (k < 1 || k > fits.count) return false;
    const fitrec &record = fits[k];
    bool built = false;
    // The compartment trees are preferred because build_fits has copied the parameters into them,
    // which can bring in variables the written expression does not show. That expression is
    // searched only when no compartment has a tree.
    for (int32_t r = 1; r <= record.regiontrees.count; ++r) {
        if (!record.regiontrees[r]) continue;
        built = true;
        if (trees::find_var_ref(record.regiontrees[r], variables)) return true;
    }
    return !built && trees::find_var_ref(record.expr, variables) != nullptr;
}

// ---- listing -----------------------------------------------------------------------------

void formulas::dbeqn(int32_t e, int32_t r, int32_t v, tree *node, const char *label) const {
    FILE *f = debug_file();
    if (!f) return;
    char caption[256];
    // A v of 0 means that no variable applies: equation 3 is captioned with [3] alone, and with
    // variable 1 as [3][1].
    if (v == 0)
        snprintf(caption, sizeof caption, "\nREGION %d %s[%d]", r, label, e);
    else
        snprintf(caption, sizeof caption, "\nREGION %d %s[%d][%d]", r, label, e, v);
    trees::print_tree(node, f, caption);
}

void formulas::dbbc(int32_t b, int32_t r, int32_t v, tree *node, const char *label) const {
    FILE *f = debug_file();
    if (!f) return;
    fprintf(f, "\nBC %d  REGION %d ", b, r);
    if (v > 0) fprintf(f, " VARIABLE %d ", v);
    trees::print_tree(node, f, label);
}

// A region or variable of 0 is left out of the heading.
void formulas::dbscal(int32_t g, int32_t r, int32_t v, tree *node, const char *label) const {
    FILE *f = debug_file();
    if (!f) return;
    fprintf(f, "\nGLOBAL %d", g);
    if (r > 0) fprintf(f, "  REGION %d", r);
    if (v > 0) fprintf(f, "  VARIABLE %d", v);
    fprintf(f, "\n");
    trees::print_tree(node, f, label);
}

void formulas::dbpl(int32_t p, int32_t r, tree *node, const char *label) const {
    FILE *f = debug_file();
    if (!f) return;
    fprintf(f, "\nPLOT FUN %d  REGION %d\n", p, r);
    trees::print_tree(node, f, label);
}

void formulas::dbfit(int32_t fit, int32_t r, tree *node, const char *label) const {
    FILE *f = debug_file();
    if (!f) return;
    fprintf(f, "\nFIT #%d  REGION %d\n", fit, r);
    trees::print_tree(node, f, label);
}

namespace {

const char *const header_lines[] = {
    "Equations in the following listings are presented as computation trees turned sideways.\n",
    "Columns represent levels of the tree, and are delimited by '|'\n",
    "In this representation, the expression a+b*c appears as:\n",
    "|   + |   * |   C\n",
    "            |   B\n",
    "      |   A\n",
    "Derivatives are represented by appending a dot and the differentiated coordinate.\n",
    "The operator <V> represents volume integration weighted by basis function.\n",
    "A dotted volume integral represents volume integration weighted by the indicated\n",
    "derivative of the basis function.\n",
    "The operator <S>.c represents surface integration weighted by the indicated\n",
    "direction cosine.\n",
    "Vector components are listed top to bottom as Z,Y,X, so that turning\n",
    "the tree sideways produces X,Y,Z left to right.\n\n\n",
};

void write_header(FILE *f) {
    fprintf(f, "ENCRYPTED=%d\n", 0);
    fprintf(f, "\n----------- EQUATION ANALYSIS ---------------\n");
    for (const char *line : header_lines)
        fputs(line, f);
}

} // namespace

// ---- the analysis ------------------------------------------------------------------------

int32_t formulas::analyze_eq(problem_view *problem_record) {
    analysis_steps steps;
    return analyze_eq(problem_record, steps);
}

int32_t formulas::analyze_eq(problem_view *problem_record, analysis_steps &steps) {
    problem = problem_record;
    rewriter->reinitialize(problem, 0, 0);
    rewriter->formulation = this;
    rewriter->params = &params;
    FILE *f = debug_file();
    const int32_t level = listing_level();
    if (level > 0 && f) write_header(f);
    // Entries from an earlier analysis point at nodes of trees that the builders free as they
    // rebuild, so the table is emptied before any step runs.
    facts.cse_table.Release();
    // EVAL records are taken while this analysis builds its trees, and only then: the trees of
    // an analysis before are gone with it.
    evals.release();
    evals.open = true;
    // Closing in a destructor covers every way out of the function, an exception from a step as
    // well as the normal return. build_evals below still runs with the records open.
    struct close_records {
        evalvector &records;
        ~close_records() { records.open = false; }
    } closing{evals};

    const int32_t recursion = params::param_dependencies(params);
    if (recursion > 0) {
        // The result packs the offending definition into one integer, the index in the low 16 bits
        // and the variant above them: 0x00020005 is index 5, variant 2. A result of 0 or less lets
        // the analysis go on.
        const int32_t index = recursion & 0xFFFF, variant = recursion >> 16;
        char text[300];
        snprintf(text, sizeof text, "Recursive Definition of %s",
                 params.record(index)->name_text());
        tree *where = params.param_tree(index, variant);
        // Only a definition that has a tree can give the error a place in the script.
        if (where)
            Thrower::reader_error(where, text);
        else
            Thrower::parse_error_unplaced(text);
    }
    lock_params();
    if (f) {
        if (level > 0) params::print_params(params, f);
        params::summarize_expanded_params(params, f);
        if (level > 1) params::print_expanded_params(params, f);
    }
    // The FIT records come first because record_reads searches their compartment trees when an
    // equation's nonlinearity is judged; before they are built it would have only the written
    // expressions.
    steps.build_fits(*this);
    steps.build_equations(*this);
    steps.summarize_equations(*this);
    steps.build_bcs(*this);
    steps.summarize_bcs(*this);
    steps.build_scalars(*this);
    steps.build_constraints(*this);
    steps.build_init(*this);
    steps.fit_closure(*this);
    steps.tag_movable_points(*this);
    steps.build_plots(*this);
    // Sharing precedes the summary, whose CSE column prints the node counts cse_fits leaves in the
    // records. With sharing off, that column repeats the base complexity.
    if (steps.cse_on(*this)) steps.cse_fits(*this);
    steps.summarize_fits(*this);
    steps.summarize_plots(*this);
    build_evals();

    if (f) {
        fprintf(f, "\n==UNUSED== PARAMETER DEFINITIONS:\n");
        int32_t counter = 0;
        for (int32_t i = 1; i <= params.count; ++i)
            if (params.used.find(uint16_t(i)) == 0) params::print_pname(params, f, i, counter);
        if (counter > 0) fprintf(f, "\n");
        fprintf(f, "\n");
    }
    return 1;
}

// The caller does not own the result. It is the current thread's first evaluator when that thread
// works on this same problem, and otherwise one made here on first need and kept until the
// destructor.
evaluator &formulas::constant_evaluator() {
    // The evaluator's view of the problem is the one of its last bind: brought up to date, a
    // staged value or STAGE made into numbers here (a constant array or matrix definition)
    // reads this stage's value, not the stage before's.
    if (problem) problem->evaluation_data();
    trvnTLS *tls = trvnTLS::current();
    if (tls && tls->problem == problem && problem) return tls->evaluators[0];
    if (!own_evaluator) {
        own_evaluator = new evaluator;
        own_evaluator->bind_problem(problem);
    }
    return *own_evaluator;
}
