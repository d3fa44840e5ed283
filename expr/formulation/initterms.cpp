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
            formbuild::held t(treemods::copy_params(context, trees::copy_tree(initials[v])));
            treesimp::simplify_in_place(context, t.t, &changed);
            treemods::expand_vecops_in_place(context, t.t);
            treeclas::classify_rhs(context, t.t);
            treedif::differ_tree_in_place(context, t.t);
            // A basis function left by differentiation stands for the nodal value itself.
            trees::basis_constants(t.t);
            timenorm::keep_time(context, t.t);
            treesimp::simplify_in_place(context, t.t, &changed);
            treeclas::classify_value(context, t.t, 0);
            treemods::find_fits(context, facts.initial_fits, t.t);
            share_subtrees(t.t);
            formbuild::store(terms, r, t.release());
        }
    }
    if (problem) problem->fitting().fit_closure(facts.initial_fits);
}
