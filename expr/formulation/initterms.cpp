#include <vector>

#include "expr/formulation/formbuild.h"
#include "expr/evaluation/fitservices.h"
#include "expr/trees/problemview.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/modifier.h"
#include "expr/rewriting/timenorm.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"
#include "expr/rewriting/vecops.h"

// The initial values, resolved per compartment into the trees that start a time-dependent run
// or a Newton iteration at the nodes.
void formulas::build_init() {
    const int32_t nvars = variable_count();
    const int32_t compartments = compartment_count();
    formbuild::size_list(initials, nvars);
    formbuild::size_rows(initial_terms, nvars);
    modifier context(problem, 0, 0);
    uint8_t changed = 0;
    for (int32_t v = 1; v <= nvars; ++v) {
        // A variable without an initial value starts at 0.
        if (!initials[v]) initials[v] = new tree(treeops::realzero, int16_t(0));
        treevector &terms = initial_terms[v];
        formbuild::size_list(terms, compartments);
        params::trace_params(params, initials[v], params.used);
        for (int32_t r = 1; r <= compartments; ++r) {
            if (!included(r)) {
                formbuild::store(terms, r, nullptr);
                continue;
            }
            formbuild::prepare(context, *this, r);
            tree_ptr t = treemods::copy_params(context, trees::copy_tree(initials[v]));
            treesimp::simplify_in_place(context, t, &changed);
            treemods::expand_vecops_in_place(context, t);
            treeclas::classify_rhs(context, t.get());
            treedif::differ_tree_in_place(context, t);
            // A basis function left by differentiation stands for the nodal value itself.
            trees::basis_constants(t.get());
            timenorm::keep_time(context, t);
            treesimp::simplify_in_place(context, t, &changed);
            treeclas::classify_value(context, t.get(), 0);
            treemods::find_fits(context, facts.initial_fits, t.get());
            share_subtrees(t.get());
            formbuild::store(terms, r, t.release());
        }
    }
    if (problem) problem->fitting().fit_closure(facts.initial_fits);
    order_initials(context);
}

namespace {

// Marks in `row` (1..count) every variable the tree refers to.
void note_variables(const tree *node, std::vector<uint8_t> &row) {
    if (!node) return;
    switch (node->code()) {
    case treeops::varble:
    case treeops::vardot:
    case treeops::jump:
    case treeops::varrayref:
    case treeops::eigvec:
    case treeops::error:
        if (node->index >= 1 && size_t(node->index) < row.size()) row[size_t(node->index)] = 1;
        return;
    default:
        break;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        note_variables(node->child(i), row);
}

} // namespace

// The initial values are evaluated all at once, each reading the values the variables hold
// before; then again in rounds, each variable's once those it reads, directly, through EVAL
// or through the records it uses, hold their initial values. Variables that read each other
// in a circle share a round and read each other's values from before, as one that reads
// itself does.
void formulas::order_initials(modifier &context) {
    const int32_t nvars = variable_count();
    facts.size_variables(nvars);
    const size_t width = size_t(nvars) + 1;
    // reads[v][w]: v's initial value reads w.
    std::vector<std::vector<uint8_t>> reads(width, std::vector<uint8_t>(width, 0));
    bool any = false;
    for (int32_t v = 1; v <= nvars; ++v) {
        std::vector<uint8_t> &row = reads[size_t(v)];
        const treevector &terms = initial_terms[v];
        for (int32_t r = 1; r <= terms.count; ++r) {
            tree *t = terms[r];
            if (!t) continue;
            note_variables(t, row);
            context.compartment = r;
            nvector used;
            treemods::find_fits(context, used, t);
            for (int32_t k : used) {
                if (k < 1 || k > fits.count) continue;
                const fitrec &record = fits[k];
                bool built = false;
                for (int32_t c = 1; c <= record.regiontrees.count; ++c)
                    if (record.regiontrees[c]) {
                        built = true;
                        note_variables(record.regiontrees[c], row);
                    }
                if (!built) note_variables(record.expr, row);
            }
        }
        for (int32_t w = 1; w <= nvars; ++w)
            any = any || (w != v && row[size_t(w)]);
    }
    context.compartment = 0;
    for (int32_t v = 1; v <= nvars; ++v)
        facts.variables[v].initial_round = 0;
    if (!any) return;
    // What each reads through the others.
    std::vector<std::vector<uint8_t>> reach = reads;
    for (size_t u = 1; u < width; ++u)
        for (size_t v = 1; v < width; ++v)
            if (reach[v][u])
                for (size_t w = 1; w < width; ++w)
                    if (reach[u][w]) reach[v][w] = 1;
    const auto circle = [&](size_t v, size_t w) { return v == w || (reach[v][w] && reach[w][v]); };
    // A circle's round follows the latest round of what its members read outside it.
    std::vector<int32_t> round(width, 0);
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t v = 1; v < width; ++v)
            for (size_t u = 1; u < width; ++u) {
                if (!circle(v, u)) continue;
                for (size_t w = 1; w < width; ++w)
                    if (reads[u][w] && !circle(v, w) && round[w] + 1 > round[v]) {
                        round[v] = round[w] + 1;
                        changed = true;
                    }
            }
    }
    for (int32_t v = 1; v <= nvars; ++v)
        facts.variables[v].initial_round = round[size_t(v)];
}
